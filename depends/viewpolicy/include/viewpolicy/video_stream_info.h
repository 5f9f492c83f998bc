// One video definition's stream parameters, shared by the meeting library, the video library and
// the video select policy. Header-only; the field order and widths cross library boundaries.
#pragma once

#include <cstdint>

namespace kelo {
namespace video {

struct VideoStreamInfo {
    int32_t channel = 0;    // 1 camera video, 2 screen share
    int32_t type = 0;       // 1 a publisher's main stream, 2 its lower stream; 0 in the built-in table
    int32_t width = 0;
    int32_t height = 0;
    int32_t fps = 0;
    int32_t bitrate = 0;    // bits per second
    int32_t maxBitrate = 0;
    int32_t minBitrate = 0;
};

inline bool operator==(const VideoStreamInfo& a, const VideoStreamInfo& b)
{
    return a.channel == b.channel && a.type == b.type && a.width == b.width && a.height == b.height &&
           a.fps == b.fps && a.bitrate == b.bitrate && a.maxBitrate == b.maxBitrate &&
           a.minBitrate == b.minBitrate;
}
inline bool operator!=(const VideoStreamInfo& a, const VideoStreamInfo& b) { return !(a == b); }

} // namespace video
} // namespace kelo
