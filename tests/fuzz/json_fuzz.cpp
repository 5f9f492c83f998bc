// Text from the services as the base library reads it: the parsed value, the lenient getters over
// every member, and the compact form written back.
#include <norvicore/json_util.h>

#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    const Json::Value value = JsonUtil::fromStringToValue(text);
    for (const auto& [name, member] : JsonUtil::fromString(text)) {
        JsonUtil::getJsonString(member);
        JsonUtil::getJsonUInt16(member);
        JsonUtil::getJsonUInt32(member);
        JsonUtil::getJsonUInt64(member);
        JsonUtil::getMember(member, name);
    }
    JsonUtil::toString(value);
    return 0;
}
