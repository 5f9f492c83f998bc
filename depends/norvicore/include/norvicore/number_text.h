// Numbers read from text that comes from outside (replies, events, files, arguments, names on
// disk) without exceptions: every reader gives std::nullopt where std::stoi and its kin would
// throw, and also where they would quietly accept a part of the text.
//
// The whole text is the number: no blanks before or after, no '+', no trailing characters, no
// hexadecimal. Integers are decimal digits with a '-' in front only for the signed types, and a
// value outside the type's range is refused, not cut. Doubles take the decimal and exponent forms
// ("12", "-0.5", "1e99") and refuse "inf", "nan" and values that overflow or underflow a double.
//
// Header-only: the libraries that sit below the base library, or that do not link it, read
// numbers the same way through the norvicore_text target.
#pragma once

#include <charconv>
#include <cmath>
#include <cstdint>
#include <optional>
#include <string_view>
#include <system_error>
#include <type_traits>

namespace numtext {

namespace detail {

template <class T>
std::optional<T> readInteger(std::string_view text)
{
    static_assert(std::is_integral_v<T> && !std::is_same_v<T, bool>, "integers only");
    if (text.empty()) {
        return std::nullopt;
    }
    T value{};
    const char* const end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, value, 10);
    if (error != std::errc() || stop != end) {
        return std::nullopt;
    }
    return value;
}

} // namespace detail

inline std::optional<int32_t> toInt32(std::string_view text) { return detail::readInteger<int32_t>(text); }
inline std::optional<int64_t> toInt64(std::string_view text) { return detail::readInteger<int64_t>(text); }
inline std::optional<uint16_t> toUInt16(std::string_view text) { return detail::readInteger<uint16_t>(text); }
inline std::optional<uint32_t> toUInt32(std::string_view text) { return detail::readInteger<uint32_t>(text); }
inline std::optional<uint64_t> toUInt64(std::string_view text) { return detail::readInteger<uint64_t>(text); }

inline std::optional<double> toDouble(std::string_view text)
{
    if (text.empty()) {
        return std::nullopt;
    }
    double value = 0;
    const char* const end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, value, std::chars_format::general);
    if (error != std::errc() || stop != end || !std::isfinite(value)) {
        return std::nullopt;
    }
    return value;
}

} // namespace numtext
