// Plain helpers of the bridge: event texts, the network level map and device names.
#pragma once

#include <cstdint>
#include <string>

#include <agora/rtc_engine.h>

namespace kelo {
namespace video {

// {"uid":U} and a line feed.
std::string agrUidText(uint32_t uid);
// {"users":[{"uid":U,"volume":V},...]} and a line feed, speakers in the given order.
std::string agrVolumesText(const agora::AudioVolumeInfo* speakers, unsigned int count);
// The engine's quality (1 excellent .. 6 down) on the system's network levels; others normal (1).
int agrNetLevel(int quality);
// The device name without any "(default)".
std::string agrDeviceName(std::string name);
// Decimal text of an unsigned 32-bit number; false for anything else.
bool agrParseUid(const std::string& text, uint32_t* uid);

} // namespace video
} // namespace kelo
