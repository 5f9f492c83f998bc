// The JSON detail of one meeting event: an object built key by key with the kinds the program
// reads (u64, u32, i32, text), written compactly with the keys in byte order and a line feed at
// the end; texts come out in ASCII, other characters as \u escapes with lowercase hex digits.
#pragma once

#include <cstdint>
#include <string>

#include <json/value.h>

namespace confkit {

class EventJson {
public:
    EventJson& u64(const char* key, uint64_t value);
    EventJson& u32(const char* key, uint32_t value);
    EventJson& i32(const char* key, int32_t value);
    EventJson& str(const char* key, const std::string& value);
    // Appends an object to the array under key; an array that never gets one stays absent.
    EventJson& append(const char* key, const EventJson& element);

    std::string text() const;

private:
    Json::Value m_root{Json::objectValue};
};

// The compact form above of any value.
std::string writeEventText(const Json::Value& value);

}  // namespace confkit
