// Small text helpers used at the libraries' edges: Base64, numbers as decimal text, dotted IPv4
// addresses, and the local port of a datagram socket. All functions are reentrant.
#pragma once

#include <cstdint>
#include <string>

// Standard Base64 (RFC 4648 alphabet, '=' padding) over byte strings of any value.
class Base64Helper {
public:
    static std::string encode(const std::string& bytes);
    // An empty result for text whose length is below 4 or not a multiple of 4, or that holds any
    // byte outside the alphabet and '=' (white space included). '=' counts as 0 wherever it stands.
    static std::string decode(const std::string& text);
};

// Decimal text of numbers, and unsigned numbers read from text the way formatted stream input
// reads them: leading blanks skipped, reading stops at the first character that cannot continue
// the number, no number at the start gives 0.
class format {
public:
    static std::string int2string(int32_t value);
    static std::string int2string64(uint64_t value);
    static uint16_t str2uint16(const std::string& text);
    static uint32_t str2uint32(const std::string& text);
    static uint64_t str2uint64(const std::string& text);
};

// IPv4 addresses as 32-bit numbers in network byte order: the first number of the dotted text is
// the byte at the lowest address of the value.
class nethelper {
public:
    static constexpr uint32_t kInvalidAddress = 0xffffffffu;

    // kInvalidAddress for text that is not an IPv4 address (also the value of 255.255.255.255).
    static uint32_t addr_aton(const std::string& dotted);
    static std::string addr_ntoa(uint32_t address);

    // Binds the datagram socket fd to a port of its own on every local address, then lets it
    // reuse addresses (SO_REUSEADDR); returns the port, or 0 when the bind failed (the option is
    // then still set). The order matters: the kernel may hand a socket that already allows reuse
    // a port that another such socket holds, and then one of the two never hears its datagrams.
    static uint16_t bindOwnUdpPort(int fd);
};
