/*
 * Builds the JSON lines sent with bridge events and converts engine quality values, device names
 * and uid texts; the functions are independent and keep no state.
 */
#include "agr_events.h"


namespace kelo {
namespace video {

std::string agrUidText(uint32_t uid)
{
    return "{\"uid\":" + std::to_string(uid) + "}\n";
}

std::string agrVolumesText(const agora::AudioVolumeInfo* speakers, unsigned int count)
{
    std::string text = "{\"users\":[";
    for (unsigned int i = 0; i < count; ++i) {
        if (i > 0) {
            text += ',';
        }
        text += "{\"uid\":" + std::to_string(speakers[i].uid) + ",\"volume\":" + std::to_string(speakers[i].volume) +
                "}";
    }
    text += "]}\n";
    return text;
}

// Quality 3 and unknown values such as 0 take the default, 1.
int agrNetLevel(int quality)
{
    switch (quality) {
    case 1:
        return 3;
    case 2:
        return 2;
    case 4:
        return 4;
    case 5:
        return 5;
    case 6:
        return 6;
    default:
        return 1;
    }
}

std::string agrDeviceName(std::string name)
{
    static const std::string kDefault = "(default)";
    // The search resumes where the text was cut, so in "Mic(default)(default)" both matches are
    // found at 3.
    for (std::string::size_type at = name.find(kDefault); at != std::string::npos; at = name.find(kDefault, at)) {
        name.erase(at, kDefault.size());
    }
    return name;
}

bool agrParseUid(const std::string& text, uint32_t* uid)
{
    // Ten digits cannot overflow the 64-bit sum; the later range check then refuses 4294967296.
    if (text.empty() || text.size() > 10) {
        return false;
    }
    uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') {
            return false;
        }
        value = value * 10 + static_cast<uint64_t>(c - '0');
    }
    if (value > UINT32_MAX) {
        return false;
    }
    *uid = static_cast<uint32_t>(value);
    return true;
}

} // namespace video
} // namespace kelo
