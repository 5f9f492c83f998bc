/*
 * Turns text into jsoncpp values, reads members out of them as strings or unsigned numbers, and
 * writes values and maps back as text. Reading is lenient: text that does not parse becomes a null
 * value, and the getters answer null, missing or unsuitable values with an empty string or 0, so
 * callers can chain fromStringToValue, getMember and a getter without checks in between.
 */
#include <norvicore/json_util.h>

#include <norvicore/text_util.h>

#include <cstring>
#include <memory>

namespace {

// Built once; both builders are only read afterwards, so every thread may share them.
const Json::CharReaderBuilder& readerBuilder()
{
    static const Json::CharReaderBuilder builder;
    return builder;
}

const Json::StreamWriterBuilder& writerBuilder()
{
    static const Json::StreamWriterBuilder builder = [] {
        Json::StreamWriterBuilder compact;
        compact["indentation"] = "";
        return compact;
    }();
    return builder;
}

// Writes a map as an array with one single-member object per entry, in key order: a=1, b=2 becomes
// [{"a":1},{"b":2}].
template <class Map, class MakeMember>
std::string mapToString(const Map& map, MakeMember makeMember)
{
    // Starts as null and turns into an array at the first append, so an empty map is written as
    // null.
    Json::Value array;
    for (const auto& entry : map) {
        array.append(makeMember(entry));
    }
    return JsonUtil::toString(array);
}

} // namespace

Json::Value JsonUtil::fromStringToValue(const std::string& text)
{
    const char* begin = text.c_str();
    // Parsing stops at the first zero byte, even when the string is longer.
    const char* end = begin + std::strlen(begin);
    const std::unique_ptr<Json::CharReader> reader(readerBuilder().newCharReader());
    Json::Value value;
    try {
        if (!reader->parse(begin, end, &value, nullptr)) {
            // Returns a fresh null value, because a failed parse may have filled part of the other
            // one.
            return Json::Value();
        }
    } catch (const Json::Exception&) {
        // jsoncpp throws instead of failing on some inputs, e.g. nesting beyond its stack limit.
        return Json::Value();
    }
    return value;
}

JsonUtil::MemberMap JsonUtil::fromString(const std::string& text)
{
    MemberMap members;
    Json::Value value = fromStringToValue(text);
    // An array or a bare number has no named members and gives an empty map, like text that does
    // not parse.
    if (!value.isObject()) {
        return members;
    }
    // Members come in name order, so each one goes at the end of the map.
    for (auto member = value.begin(); member != value.end(); ++member) {
        members.emplace_hint(members.end(), member.name(), std::move(*member));
    }
    return members;
}

const Json::Value& JsonUtil::getMember(const Json::Value& value, const std::string& name)
{
    // Static, so the returned reference stays valid. A member that is found is a reference into
    // value and lives only as long as value does.
    static const Json::Value null;
    if (!value.isObject()) {
        return null;
    }
    const Json::Value* member = value.find(name.data(), name.data() + name.size());
    return member != nullptr ? *member : null;
}

std::string JsonUtil::getJsonString(const Json::Value& value)
{
    // True for null and for empty arrays and objects but not for the number 0, which therefore
    // comes out as "0".
    if (value.empty()) {
        return std::string();
    }
    switch (value.type()) {
    case Json::intValue:
        return std::to_string(value.asLargestInt());
    case Json::uintValue:
        return std::to_string(value.asLargestUInt());
    case Json::stringValue:
        return value.asString();
    default:
        return std::string();
    }
}

uint16_t JsonUtil::getJsonUInt16(const Json::Value& value)
{
    if (!value.empty() && value.isString()) {
        return format::str2uint16(value.asString());
    }
    // Numbers keep only their low 16 bits, so 65537 gives 1.
    return static_cast<uint16_t>(getJsonUInt64(value));
}

uint32_t JsonUtil::getJsonUInt32(const Json::Value& value)
{
    if (!value.empty() && value.isString()) {
        return format::str2uint32(value.asString());
    }
    return static_cast<uint32_t>(getJsonUInt64(value));
}

uint64_t JsonUtil::getJsonUInt64(const Json::Value& value)
{
    if (value.empty()) {
        return 0;
    }
    switch (value.type()) {
    case Json::intValue:
        // A negative number wraps around: -1 becomes 18446744073709551615.
        return static_cast<uint64_t>(value.asLargestInt());
    case Json::uintValue:
        return value.asLargestUInt();
    case Json::stringValue:
        return format::str2uint64(value.asString());
    default:
        return 0;
    }
}

std::string JsonUtil::toString(const Json::Value& value)
{
    return Json::writeString(writerBuilder(), value);
}

std::string JsonUtil::toString(const std::map<std::string, std::string>& map)
{
    return mapToString(map, [](const auto& entry) {
        Json::Value member(Json::objectValue);
        member[entry.first] = entry.second;
        return member;
    });
}

std::string JsonUtil::toString(const std::map<std::string, Json::Value>& map)
{
    return mapToString(map, [](const auto& entry) {
        Json::Value member(Json::objectValue);
        member[entry.first] = entry.second;
        return member;
    });
}

std::string JsonUtil::toString(const std::map<uint64_t, uint64_t>& map)
{
    return mapToString(map, [](const auto& entry) {
        Json::Value member(Json::objectValue);
        // JSON names are strings, so the key is written in decimal: 1 mapped to 2 gives {"1":2}.
        member[std::to_string(entry.first)] = Json::Value(static_cast<Json::UInt64>(entry.second));
        return member;
    });
}
