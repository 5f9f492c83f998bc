// Splits a fuzz input into the values of a sequence of calls: numbers from its front, byte runs of
// a length the input itself gives. Past the end every number reads as 0 and every run as empty,
// so a target never needs to check how much is left before it takes.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <type_traits>

class FuzzInput {
public:
    FuzzInput(const uint8_t* data, size_t size) : m_data(data), m_size(data ? size : 0) {}

    bool empty() const { return m_pos >= m_size; }
    size_t left() const { return m_size - m_pos; }

    template <typename T>
    T take()
    {
        static_assert(std::is_integral_v<T>);
        T value = 0;
        const size_t n = std::min(sizeof(T), left());
        if (n)
            std::memcpy(&value, m_data + m_pos, n);
        m_pos += n;
        return value;
    }
    bool takeBool() { return take<uint8_t>() & 1; }
    // A number in [lo, hi].
    template <typename T>
    T takeIn(T lo, T hi)
    {
        const uint64_t span = uint64_t(hi) - uint64_t(lo) + 1;
        const uint64_t raw = take<uint64_t>();
        return span == 0 ? T(raw) : T(uint64_t(lo) + raw % span);
    }
    // The next n bytes, or what is left when fewer.
    std::string takeBytes(size_t n)
    {
        n = std::min(n, left());
        std::string bytes(reinterpret_cast<const char*>(m_data + m_pos), n);
        m_pos += n;
        return bytes;
    }
    // A run whose length, up to maxLen, is read from the input first.
    std::string takeRun(size_t maxLen) { return takeBytes(take<uint16_t>() % (maxLen + 1)); }
    std::string takeRest() { return takeBytes(left()); }

private:
    const uint8_t* m_data;
    size_t m_size;
    size_t m_pos = 0;
};
