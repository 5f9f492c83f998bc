// ShareQOS: the bitrate of the local screen-share encoder. The share always runs at 1280x720
// and 2 fps; only the bitrate moves, between 512000 and 819200, by the camera's status
// bookkeeping: multiplicative raises (10 %), a cap near the broken bitrate for 15 s after it was
// recorded, and no time lock, no first-time announcement, no reset and no SVC layer.
//
// No thread, timer or lock of its own: the owner's calls must not overlap (it holds its own lock
// around every call and every copy of current()).
#pragma once

#include "qos_history.h"

#include <sightkit/video_stream.h>
#include <viewpolicy/video_stream_info.h>

#include <cstdint>
#include <map>
#include <vector>

namespace sightkit {

using kelo::video::UserKey;
using kelo::video::VideoStreamInfo;

struct ShareDefinition {
    int32_t width = 0;
    int32_t height = 0;
    int32_t fps = 0;
    int32_t bitrate = 0;
};

inline bool operator==(const ShareDefinition& a, const ShareDefinition& b) {
    return a.width == b.width && a.height == b.height && a.fps == b.fps && a.bitrate == b.bitrate;
}

class ShareQOS {
public:
    static constexpr int kFloor = 1;
    static constexpr int kHighLd = 4;
    static constexpr int kHighFhd = 6;
    static constexpr uint64_t kBrokenCapMs = 15000;
    static constexpr uint64_t kSlowDownMs = 10000;
    static constexpr uint64_t kNetTypeHalvingMs = 7000;

    explicit ShareQOS(const UserKey& key);

    // A record of type 1 with a bitrate above 0 becomes the current definition; others are ignored.
    void setDefinition(const VideoStreamInfo& info);
    void setNetStatus(int status);
    // Whether the current definition changed and must be applied to the share encoder.
    bool shouldAdjust();
    void setRealBitrate(int32_t width, int32_t height, int32_t fps, int32_t bitrate);
    std::vector<VideoStreamInfo> getDefinitionList() const { return m_definitionList; }

    const ShareDefinition& ceiling() const { return m_shareQos; }
    const ShareDefinition& current() const { return m_shareRealQos; }
    const VideoStreamInfo& defaultShareInfo() const { return m_defaultShareInfo; }
    const QosHistory& history() const { return m_history; }

private:
    bool lowerBitrate();
    bool upperBitrate();
    void logDefinition(const char* method) const;

    QosHistory m_history;
    uint64_t m_netTypeTime;
    std::map<int, ShareDefinition> m_definitions;
    std::vector<VideoStreamInfo> m_definitionList;
    ShareDefinition m_shareQos;
    ShareDefinition m_shareRealQos;
    VideoStreamInfo m_hdShareInfo;
    VideoStreamInfo m_ldShareInfo;
    VideoStreamInfo m_defaultShareInfo;
};

} // namespace sightkit
