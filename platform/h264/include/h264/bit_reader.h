// A bit reader over the RBSP of an H.264 NAL unit (emulation-prevention bytes already removed,
// see removeEmulationBytes): fixed-width fields and Exp-Golomb codes, MSB first. It never reads
// outside the bytes it is given; once a read runs past the end, or a code is longer than 32 bits,
// it fails and every later read fails too.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kelo {
namespace h264 {

class BitReader {
public:
    BitReader(const uint8_t* data, size_t size) : m_data(data), m_bits(size * 8) {}

    bool ok() const { return m_ok; }
    void fail() { m_ok = false; }

    // count is 0..32.
    uint32_t bits(int count)
    {
        uint32_t value = 0;
        for (int i = 0; i < count; ++i)
            value = (value << 1) | bit();
        return value;
    }

    uint32_t bit()
    {
        if (!m_ok || m_pos >= m_bits) {
            m_ok = false;
            return 0;
        }
        const uint32_t value = (m_data[m_pos / 8] >> (7 - m_pos % 8)) & 1u;
        ++m_pos;
        return value;
    }

    bool flag() { return bit() != 0; }

    void skip(size_t count)
    {
        if (!m_ok || count > m_bits - m_pos) {
            m_ok = false;
            return;
        }
        m_pos += count;
    }

    // Exp-Golomb ue(v): zeros, a 1, then as many bits as zeros were counted. A code longer than
    // 32 bits fails.
    uint32_t ue()
    {
        int zeros = 0;
        while (m_ok && bit() == 0) {
            if (++zeros > 31) {
                m_ok = false;
                return 0;
            }
        }
        if (!m_ok)
            return 0;
        const uint64_t value = (uint64_t{1} << zeros) - 1 + bits(zeros);
        return m_ok ? static_cast<uint32_t>(value) : 0;
    }

    // se(v): k maps to ceil(k / 2), positive for odd k and negative for even k. Every ue(v) value
    // fits: the largest, 2^32 - 2, maps to -(2^31 - 1).
    int32_t se()
    {
        const uint32_t k = ue();
        const int64_t magnitude = (static_cast<int64_t>(k) + 1) / 2;
        return static_cast<int32_t>((k & 1u) ? magnitude : -magnitude);
    }

private:
    const uint8_t* m_data;
    size_t m_bits;
    size_t m_pos = 0;
    bool m_ok = true;
};

} // namespace h264
} // namespace kelo
