// The records the meeting library hands to the video library: who publishes in which meeting,
// and the camera or share configuration. Header-only, so the meeting library includes them
// without linking the video library; one definition serves both sides.
#pragma once

#include <sightkit/video_stream.h>

#include <viewpolicy/video_stream_info.h>

#include <cstdint>
#include <string>

namespace kelo {
namespace video {

struct VideoUserInfo {
    UserKey key;
    std::string cookie; // the signed-in user's cookie, for the video session service
    uint64_t mid = 0;
};

struct VideoConfig {
    int32_t deviceid = -1; // camera index; negative: none chosen
    // 0: quality follows the network; 2: it does not; 3: as 0, starting over from the first
    // definition of the camera ladder.
    int32_t flag = 0;
    VideoStreamInfo hd; // its channel says what is configured: 1 the camera, 2 the screen share
    VideoStreamInfo ld; // the camera's second layer; a bitrate of 0 or less: none

    std::string toString() const;
};

} // namespace video
} // namespace kelo
