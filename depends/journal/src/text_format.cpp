/*
 * Turns a printf-style format and its arguments into the text of one log line. formatText first
 * lets formatDirect walk the format, copying literal runs and writing the simple conversions
 * through an Output laid over the caller's buffer. Output keeps the write position and a flag for
 * text that did not fit. When formatDirect meets something it does not cover, its partial text is
 * abandoned and vsnprintf formats the whole line again from the first argument.
 */
#include "text_format.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <type_traits>

namespace xlog {
namespace text_format_detail {

// Appends bytes while they fit; once they do not, the text is too long and nothing more is kept.
class Output {
public:
    // The last byte is held back for the terminating zero, so capacity must be at least 1; with 0
    // the end would lie before the start.
    Output(char* out, std::size_t capacity) : m_at(out), m_begin(out), m_end(out + capacity - 1) {}

    // A piece goes in whole or not at all. The overflow flag is never cleared, so a later, shorter
    // piece that still fits cannot make the text pass for complete.
    void append(const char* bytes, std::size_t count)
    {
        if (count > static_cast<std::size_t>(m_end - m_at)) {
            m_overflow = true;
            return;
        }
        std::memcpy(m_at, bytes, count);
        m_at += count;
    }
    void append(char byte)
    {
        if (m_at == m_end) {
            m_overflow = true;
            return;
        }
        *m_at++ = byte;
    }
    void appendUnsigned(unsigned long long value)
    {
        // Room for the largest 64-bit value, 18446744073709551615. Digits are filled from the
        // back: 12345 gives 45, then 23, and the step after the loop puts 1 in front.
        char digits[20];
        char* first = digits + sizeof digits;
        while (value >= 100) {
            first -= 2;
            writeTwoDigits(first, static_cast<unsigned>(value % 100));
            value /= 100;
        }
        // Below 100 here. A single digit goes alone, so 7 does not become 07 and 0 still gives one
        // digit.
        if (value >= 10) {
            first -= 2;
            writeTwoDigits(first, static_cast<unsigned>(value));
        } else {
            *--first = static_cast<char>('0' + value);
        }
        append(first, static_cast<std::size_t>(digits + sizeof digits - first));
    }
    void appendSigned(long long value)
    {
        if (value < 0) {
            append('-');
            // Negated as unsigned, so that the most negative value has its digits too.
            appendUnsigned(0ULL - static_cast<unsigned long long>(value));
        } else {
            appendUnsigned(static_cast<unsigned long long>(value));
        }
    }
    void appendHex(unsigned long long value, bool upper)
    {
        const char* const alphabet = upper ? "0123456789ABCDEF" : "0123456789abcdef";
        char digits[16];
        char* first = digits + sizeof digits;
        // Runs at least once, so 0 gives one digit. 31 gives F first, then 1 before it.
        do {
            *--first = alphabet[value & 0xF];
            value >>= 4;
        } while (value != 0);
        append(first, static_cast<std::size_t>(digits + sizeof digits - first));
    }

    bool overflow() const { return m_overflow; }
    std::size_t length() const { return static_cast<std::size_t>(m_at - m_begin); }
    // Any value above the room, as vsnprintf returns the whole text's length.
    int tooLong() const { return static_cast<int>(m_end - m_begin) + 1; }

private:
    char* m_at;
    char* const m_begin;
    char* const m_end;
    bool m_overflow = false;
};

enum class Size { Int, Long, LongLong, SizeT };

// Formats what the direct conversions cover; false (the output unusable) at the first thing they
// do not, after which the caller formats the whole text with vsnprintf.
bool formatDirect(Output& output, const char* format, va_list args)
{
    const char* at = format;
    while (*at != '\0') {
        if (*at != '%') {
            const char* const run = at;
            // Without a further '%' this is the terminating zero, so the rest of the format is
            // copied and the loop ends.
            at = strchrnul(at, '%');
            output.append(run, static_cast<std::size_t>(at - run));
            continue;
        }
        ++at;
        Size size = Size::Int;
        if (*at == 'l') {
            ++at;
            size = Size::Long;
            if (*at == 'l') {
                ++at;
                size = Size::LongLong;
            }
        } else if (*at == 'z') {
            ++at;
            size = Size::SizeT;
        }
        // After a lone '%' at the end this is the terminating zero; the default branch returns on
        // it, so the step past the conversion never leaves the string.
        const char conversion = *at;
        switch (conversion) {
        case 'd':
        case 'i':
            // The type read must match the size prefix, or the arguments after this one would be
            // misread too.
            switch (size) {
            case Size::Int: output.appendSigned(va_arg(args, int)); break;
            case Size::Long: output.appendSigned(va_arg(args, long)); break;
            case Size::LongLong: output.appendSigned(va_arg(args, long long)); break;
            case Size::SizeT: output.appendSigned(static_cast<long long>(va_arg(args, std::make_signed_t<std::size_t>))); break;
            }
            break;
        case 'u':
        case 'x':
        case 'X': {
            unsigned long long value = 0;
            switch (size) {
            case Size::Int: value = va_arg(args, unsigned int); break;
            case Size::Long: value = va_arg(args, unsigned long); break;
            case Size::LongLong: value = va_arg(args, unsigned long long); break;
            case Size::SizeT: value = va_arg(args, std::size_t); break;
            }
            if (conversion == 'u') {
                output.appendUnsigned(value);
            } else {
                output.appendHex(value, conversion == 'X');
            }
            break;
        }
        case 's': {
            if (size != Size::Int) {
                return false; // wide strings: the C library converts them
            }
            const char* text = va_arg(args, const char*);
            if (text == nullptr) {
                text = "(null)";
            }
            output.append(text, std::strlen(text));
            break;
        }
        case 'c':
            if (size != Size::Int) {
                return false;
            }
            // A char passed through "..." arrives promoted to int, so it is read as one and
            // narrowed again.
            output.append(static_cast<char>(static_cast<unsigned char>(va_arg(args, int))));
            break;
        case 'p': {
            if (size != Size::Int) {
                return false;
            }
            const void* pointer = va_arg(args, const void*);
            if (pointer == nullptr) {
                output.append("(nil)", 5);
            } else {
                output.append("0x", 2);
                output.appendHex(reinterpret_cast<std::uintptr_t>(pointer), false);
            }
            break;
        }
        case '%':
            if (size != Size::Int) {
                return false;
            }
            output.append('%');
            break;
        default:
            return false; // flags, width, precision, other sizes and conversions, or a lone '%'
        }
        ++at;
        if (output.overflow()) {
            return true; // too long already: the rest cannot make it fit
        }
    }
    return true;
}

} // namespace text_format_detail

int formatText(char* out, std::size_t capacity, const char* format, va_list args)
{
    using text_format_detail::Output;
    Output output(out, capacity);
    // The direct pass consumes a copy, so that args still stands at the first argument if
    // vsnprintf has to take over.
    va_list direct;
    va_copy(direct, args);
    const bool done = text_format_detail::formatDirect(output, format, direct);
    va_end(direct);
    if (!done) {
        return std::vsnprintf(out, capacity, format, args);
    }
    if (output.overflow()) {
        // This equals capacity, not the length needed: in 16 bytes 15 characters fit, and a longer
        // text returns 16.
        return output.tooLong();
    }
    out[output.length()] = '\0';
    return static_cast<int>(output.length());
}

} // namespace xlog
