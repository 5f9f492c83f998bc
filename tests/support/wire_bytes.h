// Hand-built big-endian bytes for wire-format tests, written field by field as the protocol's
// tables list them, independently of the marshalling code under test.
#pragma once

#include <cstdint>
#include <string>

namespace kelo {
namespace test {

class WireBytes {
public:
    WireBytes& u8(uint8_t v) { return put(v, 1); }
    WireBytes& u16(uint16_t v) { return put(v, 2); }
    WireBytes& u32(uint32_t v) { return put(v, 4); }
    WireBytes& u64(uint64_t v) { return put(v, 8); }
    WireBytes& raw(const std::string& s) {
        m_bytes += s;
        return *this;
    }
    // A whole datagram: the 10-byte header (total length, uri, app id) in front of this body.
    std::string datagram(uint32_t uri, uint16_t appid) const {
        WireBytes header;
        header.u32(static_cast<uint32_t>(m_bytes.size() + 10)).u32(uri).u16(appid);
        return header.m_bytes + m_bytes;
    }
    const std::string& str() const { return m_bytes; }

private:
    WireBytes& put(uint64_t v, int n) {
        for (int i = n - 1; i >= 0; --i) {
            m_bytes.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
        }
        return *this;
    }
    std::string m_bytes;
};

} // namespace test
} // namespace kelo
