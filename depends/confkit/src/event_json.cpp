#include "event_json.h"

#include <json/writer.h>

namespace confkit {

EventJson& EventJson::u64(const char* key, uint64_t value)
{
    m_root[key] = Json::Value(static_cast<Json::UInt64>(value));
    return *this;
}

EventJson& EventJson::u32(const char* key, uint32_t value)
{
    m_root[key] = Json::Value(static_cast<Json::UInt>(value));
    return *this;
}

EventJson& EventJson::i32(const char* key, int32_t value)
{
    m_root[key] = Json::Value(static_cast<Json::Int>(value));
    return *this;
}

EventJson& EventJson::str(const char* key, const std::string& value)
{
    m_root[key] = Json::Value(value);
    return *this;
}

EventJson& EventJson::append(const char* key, const EventJson& element)
{
    m_root[key].append(element.m_root);
    return *this;
}

std::string EventJson::text() const { return writeEventText(m_root); }

std::string writeEventText(const Json::Value& value)
{
    // The compact writer of jsoncpp is what the program's parser has always been given; it is
    // marked deprecated in favour of the stream writers, whose output differs (no line feed).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    Json::FastWriter writer;
    return writer.write(value);
#pragma GCC diagnostic pop
}

}  // namespace confkit
