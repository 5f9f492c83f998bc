// A log line's text is the C library's to the byte, whether the logger writes the conversions
// itself or hands the format to vsnprintf.
#include "text_format.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <string>

namespace text_format_test {

struct Formatted {
    int result;
    std::string text; // the bytes written, when result says they are the whole text
};

Formatted ours(std::size_t capacity, const char* format, ...)
{
    std::string out(capacity, '\x7f');
    va_list args;
    va_start(args, format);
    const int result = xlog::formatText(out.data(), capacity, format, args);
    va_end(args);
    return {result, result >= 0 && static_cast<std::size_t>(result) < capacity ? out.substr(0, result) : std::string()};
}

Formatted library(std::size_t capacity, const char* format, ...)
{
    std::string out(capacity, '\x7f');
    va_list args;
    va_start(args, format);
    const int result = std::vsnprintf(out.data(), capacity, format, args);
    va_end(args);
    return {result, result >= 0 && static_cast<std::size_t>(result) < capacity ? out.substr(0, result) : std::string()};
}

// Same text when it fits; otherwise both say "too long", or both fail.
template <typename... Args>
void expectSame(std::size_t capacity, const char* format, Args... args)
{
    SCOPED_TRACE(std::string("format \"") + format + "\", capacity " + std::to_string(capacity));
    const Formatted expected = library(capacity, format, args...);
    const Formatted got = ours(capacity, format, args...);
    const int room = static_cast<int>(capacity) - 1;
    if (expected.result < 0) {
        EXPECT_LT(got.result, 0);
    } else if (expected.result > room) {
        EXPECT_GT(got.result, room);
    } else {
        EXPECT_EQ(got.result, expected.result);
        EXPECT_EQ(got.text, expected.text);
    }
}

constexpr std::size_t kRoom = 4087;

TEST(TextFormat, DirectConversionsWriteTheLibrarysBytes)
{
    const char* none = nullptr;
    const void* nowhere = nullptr;
    expectSame(kRoom, "plain text, no conversion");
    expectSame(kRoom, "100%% sure, %%%s%%", "x");
    expectSame(kRoom, "[%s]: bench line %d payload %s", "LoggerBench::run", 42, std::string(80, 'p').c_str());
    expectSame(kRoom, "[%s] [%s] [%s]", "", "one", none);
    expectSame(kRoom, "%d %d %d %d %i", 0, -1, INT_MIN, INT_MAX, -7);
    expectSame(kRoom, "%u %u", 0u, UINT_MAX);
    expectSame(kRoom, "%d %d %d %d %d %u %lu %llu", 9, 10, 99, 100, -1000, 10001u, 999999ul, 1000000000000000000ULL);
    expectSame(kRoom, "%ld %ld %lu", LONG_MIN, LONG_MAX, ULONG_MAX);
    expectSame(kRoom, "%lld %lld %llu %llu", LLONG_MIN, LLONG_MAX, 0ULL, ULLONG_MAX);
    expectSame(kRoom, "%zu %zu %zd", std::size_t{0}, SIZE_MAX, static_cast<ssize_t>(-5));
    expectSame(kRoom, "%x %X %x %lx %llX %zx", 0xdeadbeefu, 0xdeadbeefu, 0u, ULONG_MAX, 0xABCDEFULL, SIZE_MAX);
    expectSame(kRoom, "%p %p %p", reinterpret_cast<const void*>(0x1234), nowhere, reinterpret_cast<const void*>(UINTPTR_MAX));
    expectSame(kRoom, "%c%c%c", 'A', '\xE9', 0); // a NUL byte is part of the text
    expectSame(kRoom, "\xE2\x80\xBC %s \xE2\x80\xBC", "\xC3\xA9t\xC3\xA9");
}

TEST(TextFormat, AnythingElseIsTheLibrarysOwnFormatting)
{
    expectSame(kRoom, "%08X|%5d|%-5s|%.3s|%+d|% d|%#x", 0xBEEFu, 42, "ab", "abcdef", 3, 4, 255u);
    expectSame(kRoom, "%f %.2f %lf %g %e", 1.5, 2.345, 3.25, 0.0001, 12345.678);
    expectSame(kRoom, "%hd %hhu %jd %td", 70000, 300, static_cast<intmax_t>(-9), static_cast<ptrdiff_t>(8));
    expectSame(kRoom, "%2$s %1$s", "world", "hello");
    expectSame(kRoom, "%*d|%.*s", 6, 12, 2, "xyz");
    expectSame(kRoom, "[%s] %d%% done, then %5.1f", "a", 50, 9.87); // direct first, then handed over
    expectSame(kRoom, "%ls", L"\u00e9"); // the "C" locale cannot convert it: both fail
    expectSame(kRoom, "%s trailing %", "x");
}

TEST(TextFormat, TextThatDoesNotFitSaysSoLikeTheLibrary)
{
    const std::string ten = "0123456789";
    const struct {
        std::size_t capacity;
        const char* format;
    } cases[] = {
        {11, "%s"},         // exactly fits
        {10, "%s"},         // one byte too many
        {1, "%s"},          // no room at all
        {12, "[%s]"},       // the closing literal fits
        {11, "[%s]"},       // the closing literal does not
        {8, "%s%5d"},       // too long before a conversion that is handed over
    };
    for (const auto& c : cases) {
        expectSame(c.capacity, c.format, ten.c_str(), 1);
    }
    expectSame(5, "%d", -1234);
    expectSame(5, "%d", -12345);
    expectSame(4, "ab%c", 'c');
    expectSame(4, "abc%c", 'd');
    expectSame(kRoom, std::string(4086, 'm').c_str());
    expectSame(kRoom, std::string(4087, 'm').c_str());
}

} // namespace text_format_test
