// Numbers from outside text: the whole text or nothing, never an exception, never a value cut to
// fit the type.
#include <norvicore/number_text.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace {

// Texts that no integer reader takes, whatever its type.
const std::vector<std::string> kNoInteger = {
    "", "-", "+", "+12", " 12", "12 ", "1 2", "\t7", "1e99", "1.0", "0x10", "12a", "--1", "-+1", "٣",
    std::string("12\0", 3), "18446744073709551616", "99999999999999999999999999999",
};

// One text and what the reader under test must make of it; an expected value of std::nullopt means
// the text has to be refused.
template <class T>
struct IntegerCase {
    std::string text;
    std::optional<T> expected;
};

// Runs one reader over its own cases, then over the shared kNoInteger texts. T can't be deduced
// from a braced list, so callers name it: checkIntegers<int32_t>(...). The reader argument only
// labels failures, and EXPECT_EQ lets the remaining texts run after one fails.
template <class T, class Reader>
void checkIntegers(const char* reader, Reader read, const std::vector<IntegerCase<T>>& cases)
{
    for (const auto& c : cases) {
        EXPECT_EQ(read(c.text), c.expected) << reader << "(\"" << c.text << "\")";
    }
    // These must fail for every T, so a text belongs there only if the widest type refuses it too:
    // 18446744073709551616 is 2^64, one more than uint64_t holds. A limit of a narrower type goes
    // in that type's own cases.
    for (const std::string& text : kNoInteger) {
        EXPECT_EQ(read(text), std::nullopt) << reader << "(\"" << text << "\")";
    }
}

TEST(NumberText, Int32)
{
    // Each limit is paired with the first value beyond it. 9999999999 cut to 32 bits would give
    // 1410065407, a plausible positive number, so a check of the sign alone would not notice the
    // overflow.
    checkIntegers<int32_t>("toInt32", numtext::toInt32,
                           {
                               {"0", 0},
                               {"12", 12},
                               {"007", 7},
                               {"-5", -5},
                               {"-0", 0},
                               {"2147483647", std::numeric_limits<int32_t>::max()},
                               {"-2147483648", std::numeric_limits<int32_t>::min()},
                               {"2147483648", std::nullopt},
                               {"-2147483649", std::nullopt},
                               {"9999999999", std::nullopt},
                           });
}

TEST(NumberText, Int64)
{
    // 9007199254740993 is 2^53 + 1, which a double can't hold: a reader going through double would
    // return 9007199254740992.
    checkIntegers<int64_t>("toInt64", numtext::toInt64,
                           {
                               {"0", 0},
                               {"-1", -1},
                               {"9007199254740993", 9007199254740993LL},
                               {"9223372036854775807", std::numeric_limits<int64_t>::max()},
                               {"-9223372036854775808", std::numeric_limits<int64_t>::min()},
                               {"9223372036854775808", std::nullopt},
                           });
}

TEST(NumberText, UnsignedTakeNoSign)
{
    // "-0" is refused for its sign, although its value would fit; toInt32 accepts the same text as
    // 0.
    checkIntegers<uint16_t>("toUInt16", numtext::toUInt16,
                            {
                                {"0", 0},
                                {"65535", 65535},
                                {"65536", std::nullopt},
                                {"-1", std::nullopt},
                                {"-0", std::nullopt},
                            });
    // Wrapped to 32 bits, "-1" would equal the valid maximum in the first row and 4294967296 would
    // become 0.
    checkIntegers<uint32_t>("toUInt32", numtext::toUInt32,
                            {
                                {"4294967295", std::numeric_limits<uint32_t>::max()},
                                {"4294967296", std::nullopt},
                                {"-1", std::nullopt},
                            });
    checkIntegers<uint64_t>("toUInt64", numtext::toUInt64,
                            {
                                {"18446744073709551615", std::numeric_limits<uint64_t>::max()},
                                {"9007199254740993", 9007199254740993ULL},
                                {"-1", std::nullopt},
                            });
}

TEST(NumberText, Double)
{
    // Out of range counts in both directions: 1e-999 must be refused, not rounded to 0. 2^64,
    // refused by the integer readers, is an exact double here.
    const std::vector<std::pair<std::string, std::optional<double>>> cases = {
        {"0", 0.0},
        {"12", 12.0},
        {"-0.5", -0.5},
        {"1e99", 1e99},
        {"2.5E-3", 2.5e-3},
        {"18446744073709551616", 18446744073709551616.0},
        {"1.7976931348623157e308", std::numeric_limits<double>::max()},
        {"1e999", std::nullopt},
        {"-1e999", std::nullopt},
        {"1e-999", std::nullopt},
        {"inf", std::nullopt},
        {"-infinity", std::nullopt},
        {"nan", std::nullopt},
        {"", std::nullopt},
        {"-", std::nullopt},
        {"+1", std::nullopt},
        {" 12", std::nullopt},
        {"12 ", std::nullopt},
        {"1.5x", std::nullopt},
        {"0x1p3", std::nullopt},
        {"1,5", std::nullopt},
        {"e5", std::nullopt},
    };
    for (const auto& [text, expected] : cases) {
        // Compared without tolerance, so the result must match the compiler's own rounding of the
        // literal.
        EXPECT_EQ(numtext::toDouble(text), expected) << "toDouble(\"" << text << "\")";
    }
}

// The reader sees only the view it is given: a number followed by more text in the same buffer
// is read up to the view's end, never beyond it.
TEST(NumberText, ReadsOnlyTheGivenView)
{
    const std::string buffer = "4096x";
    EXPECT_EQ(numtext::toUInt32(std::string_view(buffer).substr(0, 4)), 4096u);
    EXPECT_EQ(numtext::toUInt32(buffer), std::nullopt);
    // The view is "40" but the next byte in the buffer is the digit 9, so a reader running past
    // the end would not stop at 40.
    EXPECT_EQ(numtext::toDouble(std::string_view(buffer).substr(0, 2)), 40.0);
}

} // namespace
