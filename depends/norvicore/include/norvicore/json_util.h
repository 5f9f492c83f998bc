// JSON helpers over jsoncpp: parse into a map of top-level members, lenient getters that read a
// number given either as a JSON number or as a decimal string, and one compact output form.
//
// Nothing here throws or ends the program on what a service sends: text that is not JSON gives a
// null value (an empty map), and a value of an unexpected kind reads as "" or 0.
#pragma once

#include <json/json.h>

#include <cstdint>
#include <map>
#include <string>

class JsonUtil {
public:
    using MemberMap = std::map<std::string, Json::Value>;

    // The top-level members of an object; an empty map for text that is not JSON or whose top
    // level is not an object. The text is read up to its first NUL byte.
    static MemberMap fromString(const std::string& text);
    // The parsed value; null for text that is not (complete) JSON.
    static Json::Value fromStringToValue(const std::string& text);

    // A member of an object, or null when value is not an object or has no such member; unlike
    // jsoncpp's operator[], safe on arrays, numbers and strings.
    static const Json::Value& getMember(const Json::Value& value, const std::string& name);

    // Integers as decimal text, strings as they are; anything else "".
    static std::string getJsonString(const Json::Value& value);
    // Integers cut to the width (negative ones in two's complement), strings read as decimal
    // numbers; anything else 0. 64-bit values never pass through a double.
    static uint16_t getJsonUInt16(const Json::Value& value);
    static uint32_t getJsonUInt32(const Json::Value& value);
    static uint64_t getJsonUInt64(const Json::Value& value);

    // Compact one-line JSON: ':' between name and value, no blanks, no line breaks, object
    // members in name order, non-ASCII characters as \u escapes.
    static std::string toString(const Json::Value& value);
    // An array of one-member objects, one per entry in key order; "null" for an empty map.
    static std::string toString(const std::map<std::string, std::string>& map);
    static std::string toString(const std::map<std::string, Json::Value>& map);
    static std::string toString(const std::map<uint64_t, uint64_t>& map);
};
