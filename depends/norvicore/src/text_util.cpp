/*
 * Converts between text and bytes, numbers and IPv4 addresses, and binds a UDP socket to a free
 * port. Base64 encoding and decoding share one alphabet: the reverse table is built from it at
 * compile time, so the two cannot drift apart. Addresses are kept in network byte order, so
 * addr_aton and addr_ntoa fit together without a swap.
 */
#include <norvicore/text_util.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <array>
#include <cstring>
#include <locale>
#include <sstream>

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr char kPad = '=';
constexpr uint8_t kInvalid = 0xff;

constexpr std::array<uint8_t, 256> makeReverseTable()
{
    std::array<uint8_t, 256> table{};
    for (auto& entry : table) {
        entry = kInvalid;
    }
    for (uint8_t i = 0; i < 64; ++i) {
        table[static_cast<unsigned char>(kAlphabet[i])] = i;
    }
    // Padding counts as a valid character with value 0, so decode can treat it like the others and
    // drop the surplus bytes at the end.
    table[static_cast<unsigned char>(kPad)] = 0;
    return table;
}

constexpr std::array<uint8_t, 256> kReverse = makeReverseTable();

// Reading stops at the first character that does not fit: "80abc" gives 80, text without a number
// gives 0, and an overflow gives the largest value, so "70000" read as uint16_t is 65535.
template <class T>
T readUnsigned(const std::string& text)
{
    std::istringstream in(text);
    in.imbue(std::locale::classic());
    T value = 0;
    in >> value;
    return value;
}

} // namespace

std::string Base64Helper::encode(const std::string& bytes)
{
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    const auto* in = reinterpret_cast<const unsigned char*>(bytes.data());
    const std::size_t full = bytes.size() / 3 * 3;
    for (std::size_t i = 0; i < full; i += 3) {
        const uint32_t group = (uint32_t(in[i]) << 16) | (uint32_t(in[i + 1]) << 8) | in[i + 2];
        out.push_back(kAlphabet[(group >> 18) & 0x3f]);
        out.push_back(kAlphabet[(group >> 12) & 0x3f]);
        out.push_back(kAlphabet[(group >> 6) & 0x3f]);
        out.push_back(kAlphabet[group & 0x3f]);
    }
    const std::size_t left = bytes.size() - full;
    if (left == 1) {
        // One byte left over gives two characters and two pads: 0x4D becomes "TQ==".
        const uint32_t group = uint32_t(in[full]) << 16;
        out.push_back(kAlphabet[(group >> 18) & 0x3f]);
        out.push_back(kAlphabet[(group >> 12) & 0x3f]);
        out.append(2, kPad);
    } else if (left == 2) {
        const uint32_t group = (uint32_t(in[full]) << 16) | (uint32_t(in[full + 1]) << 8);
        out.push_back(kAlphabet[(group >> 18) & 0x3f]);
        out.push_back(kAlphabet[(group >> 12) & 0x3f]);
        out.push_back(kAlphabet[(group >> 6) & 0x3f]);
        out.push_back(kPad);
    }
    return out;
}

// Malformed text gives an empty string: a length that is zero or no multiple of 4, or a character
// outside the alphabet and the pad.
std::string Base64Helper::decode(const std::string& text)
{
    const std::size_t length = text.size();
    if (length < 4 || length % 4 != 0) {
        return std::string();
    }
    for (const char c : text) {
        if (kReverse[static_cast<unsigned char>(c)] == kInvalid) {
            return std::string();
        }
    }
    std::string out;
    out.reserve(length / 4 * 3);
    for (std::size_t i = 0; i < length; i += 4) {
        const uint32_t group = (uint32_t(kReverse[static_cast<unsigned char>(text[i])]) << 18) |
                               (uint32_t(kReverse[static_cast<unsigned char>(text[i + 1])]) << 12) |
                               (uint32_t(kReverse[static_cast<unsigned char>(text[i + 2])]) << 6) |
                               uint32_t(kReverse[static_cast<unsigned char>(text[i + 3])]);
        out.push_back(static_cast<char>((group >> 16) & 0xff));
        out.push_back(static_cast<char>((group >> 8) & 0xff));
        out.push_back(static_cast<char>(group & 0xff));
    }
    // Each pad stands for one byte that was not in the input: "TQ==" first decodes to 0x4D, 0, 0,
    // and both zeros go.
    if (text[length - 1] == kPad) {
        out.pop_back();
        if (text[length - 2] == kPad) {
            out.pop_back();
        }
    }
    return out;
}

std::string format::int2string(int32_t value)
{
    return std::to_string(value);
}

std::string format::int2string64(uint64_t value)
{
    return std::to_string(value);
}

uint16_t format::str2uint16(const std::string& text)
{
    return readUnsigned<uint16_t>(text);
}

uint32_t format::str2uint32(const std::string& text)
{
    return readUnsigned<uint32_t>(text);
}

uint64_t format::str2uint64(const std::string& text)
{
    return readUnsigned<uint64_t>(text);
}

uint32_t nethelper::addr_aton(const std::string& dotted)
{
    // inet_addr reads a C string: text with a NUL inside is not an address.
    if (dotted.find('\0') != std::string::npos) {
        return kInvalidAddress;
    }
    return inet_addr(dotted.c_str());
}

std::string nethelper::addr_ntoa(uint32_t address)
{
    unsigned char bytes[4];
    // Copying the bytes in memory order prints the first octet first on big- and little-endian
    // machines alike.
    std::memcpy(bytes, &address, sizeof bytes);
    return std::to_string(bytes[0]) + "." + std::to_string(bytes[1]) + "." + std::to_string(bytes[2]) +
           "." + std::to_string(bytes[3]);
}

uint16_t nethelper::bindOwnUdpPort(int fd)
{
    // Port 0, left by the zeroed struct, asks the kernel to pick a free port; getsockname then
    // reads back which one it chose.
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(INADDR_ANY);
    const bool bound = ::bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof local) == 0;
    // Set after the bind, so the option plays no part in the choice of port.
    const int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    socklen_t length = sizeof local;
    if (!bound || ::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length) != 0) {
        return 0;
    }
    return ntohs(local.sin_port);
}
