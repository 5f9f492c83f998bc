// The text of a log line from its printf-style format, on the logging thread.
//
// The conversions that log calls use almost always (%s, %d, %i, %u, %x, %X, %c, %p and %%, with
// the l, ll and z sizes, no flags, width or precision) are written here directly; a format with
// anything else is handed whole to vsnprintf. Either way the bytes are the C library's: "(null)"
// for a null string, "(nil)" for a null pointer, "0x" and lowercase digits for any other.
#pragma once

#include <cstdarg>
#include <cstddef>

namespace xlog {

namespace text_format_detail {
// "00" to "99": the two digits of each value below 100, so that numbers are written two digits
// per division.
struct DigitPairs {
    char text[200];
    constexpr DigitPairs() : text()
    {
        for (int i = 0; i < 100; ++i) {
            text[2 * i] = static_cast<char>('0' + i / 10);
            text[2 * i + 1] = static_cast<char>('0' + i % 10);
        }
    }
};
inline constexpr DigitPairs kDigitPairs{};
} // namespace text_format_detail

// The two decimal digits of value (below 100) at out.
inline void writeTwoDigits(char* out, unsigned value)
{
    out[0] = text_format_detail::kDigitPairs.text[2 * value];
    out[1] = text_format_detail::kDigitPairs.text[2 * value + 1];
}

// Writes the text into out (capacity bytes, at least 1) and returns its length when it fits in
// capacity - 1 bytes; a value above capacity - 1 when it does not (out then holds a part of it);
// negative when the C library cannot format it. args is left as vsnprintf leaves it.
int formatText(char* out, std::size_t capacity, const char* format, va_list args);

} // namespace xlog
