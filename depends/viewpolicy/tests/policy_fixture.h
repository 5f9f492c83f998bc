// Small builders shared by the policy tests.
#pragma once

#include "viewpolicy_impl.h"

#include <viewpolicy/viewpolicy.h>

#include <cstdint>
#include <vector>

namespace kelo {
namespace video {
namespace testing {

constexpr uint64_t kSelf = 1;

inline VideoStreamInfo stream(int type, int width, int height, int bitrate, int maxBitrate = 0,
                              int minBitrate = 0, int channel = 1)
{
    VideoStreamInfo info;
    info.channel = channel;
    info.type = type;
    info.width = width;
    info.height = height;
    info.fps = 15;
    info.bitrate = bitrate;
    info.maxBitrate = maxBitrate;
    info.minBitrate = minBitrate;
    return info;
}

inline UserKey key(uint64_t uid, uint16_t dt = 4)
{
    UserKey result;
    result.uid = uid;
    result.appid = 1;
    result.dt = dt;
    return result;
}

// An engine for the local user kSelf whose random picks come from a value the test sets.
struct Engine {
    explicit Engine(uint32_t dt = 4) : policy([this]() { return randomValue; })
    {
        policy.init(kSelf, dt);
    }

    VSPMgr& mgr() { return policy.mgr(); }

    uint32_t randomValue = 0;
    Viewpolicy policy;
};

} // namespace testing
} // namespace video
} // namespace kelo
