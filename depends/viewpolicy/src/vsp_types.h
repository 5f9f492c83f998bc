// Constants shared by the parts of the policy engine.
#pragma once

#include <cstdint>

namespace kelo {
namespace video {

// Definition codes.
constexpr int kDftDefault = 0;
constexpr int kDft180p = 2;
constexpr int kDft240p = 3;
constexpr int kDft480p = 4; // 360p or 480p
constexpr int kDft720p = 5;
constexpr int kDft1080p = 6;

constexpr int kChannelCamera = 1;
constexpr int kChannelShare = 2;

constexpr int kStreamMain = 1;
constexpr int kStreamLower = 2;

// Network status levels reported by the video transport.
enum VideoNetStatus {
    VIDEO_NET_ESTIMAT_NORMAL = 1,
    VIDEO_NET_ESTIMAT_GOOD = 2,
    VIDEO_NET_ESTIMAT_BEST = 3,
    VIDEO_NET_ESTIMAT_BAD = 4,
    VIDEO_NET_ESTIMAT_POOR = 5,
    VIDEO_NET_ESTIMAT_BROKEN = 6,
};

constexpr uint32_t kDeviceTypePhone = 1;
constexpr uint32_t kDeviceTypeDesktop = 4;
constexpr uint32_t kDeviceTypeRoom = 8;

constexpr int32_t k30K = 30720;
constexpr int32_t k90K = 92160;
constexpr int32_t k100K = 102400;
constexpr int32_t k300K = 307200;
constexpr int32_t k2M = 2097152;
constexpr int32_t k3M = 3145728;

} // namespace video
} // namespace kelo
