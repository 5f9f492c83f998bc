// VideoQOS: resolution, frame rate and bitrate of the local camera's main encoder, and whether
// the second (SVC) layer is worth encoding. It walks a fixed ladder of definitions: down at once
// when the upload network turns poor (or twice bad), up in measured steps with time locks when
// it is good or best, and it holds raises back near the bitrate at which the network last broke.
//
// No thread, timer or lock of its own: the owner calls it from its configuration call, the
// upload status callback, the network type call and the member removal, which run on different
// threads, and holds its own lock around every call and every copy of current() or svc().
// Times are monotonic milliseconds.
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

class VideoQOS {
public:
    static constexpr int kTypeHD = 1;
    // The ladder's codes; there is no code 2, and code 1 is only reported.
    static constexpr int kDefaultCode = 0;
    static constexpr int kCode180p12 = 1;
    static constexpr int kCode180p = 3;
    static constexpr int kCode360p = 4;
    static constexpr int kCode720p = 5;
    static constexpr int kCode1080p = 6;

    static constexpr uint64_t kRaiseLockMs = 10000;       // no raise this long after a new definition
    static constexpr uint64_t kSlowDownMs = 10000;        // no raise near the broken bitrate this soon after a change
    static constexpr uint64_t kNetTypeHalvingMs = 7000;   // a poor status this soon after a network change halves
    static constexpr int32_t kRaisePauseStepSum = 122880; // raise steps beyond this sum start a new pause

    explicit VideoQOS(const UserKey& key);

    // type 1 (HD) takes the configured main definition (its bitrate may be clamped in place);
    // any other type (the SVC layer) is only logged: that layer always runs at the code 3 values.
    void setDefinition(int type, VideoStreamInfo& info);
    void setNetType(int type);
    void setNetStatus(int status);
    // Whether the current definition changed and must be applied to the encoder.
    bool shouldAdjust();
    // Back to the default definition when the local user is left alone.
    void reset();

    void setQosBitrate(int32_t width, int32_t height, int32_t fps, int32_t bitrate);
    void setRealBitrate(int32_t width, int32_t height, int32_t fps, int32_t bitrate);
    void setAdjusted(bool adjusted) { m_bAdjusted = adjusted; }
    // false also stops the SVC layer.
    void setSvcEnabled(bool enabled);
    void setAutoAdjust(bool on) { m_bAutoAdjust = on; }
    bool isSvcActive() const { return m_bSvcActive; }
    std::vector<VideoStreamInfo> getDefinitionList() const { return m_definitionList; }

    // The ceiling (highest allowed), the current definition, and the SVC layer's definition.
    const VideoStreamInfo& ceiling() const { return m_videoQos; }
    const VideoStreamInfo& current() const { return m_videoRealQos; }
    const VideoStreamInfo& svc() const { return m_svcRealQos; }
    const QosHistory& history() const { return m_history; }

    // The ladder code of a bitrate: the highest code whose minBitrate it reaches, at least 3.
    static int queryDefinitionByBitrate(int32_t bitrate);

private:
    bool lowerBitrate();
    bool upperBitrate();
    int32_t queryUpperStepByBitrate(int32_t bitrate);
    // Sets the current definition to the code's width, height and fps with the bitrate given.
    void setCurrent(int code, int32_t bitrate);
    void logDefinition(const char* method) const;

    UserKey m_userKey;
    QosHistory m_history;
    int m_netType = 0;
    uint64_t m_netTypeTime;
    uint64_t m_lastRealTime = 0;
    VideoStreamInfo m_videoQos;
    VideoStreamInfo m_videoRealQos;
    VideoStreamInfo m_svcRealQos;
    int32_t m_minBitrate = 102400;
    int m_upperTimes = 0;
    bool m_bAdjusted = false;
    bool m_bSvcEnabled = false;
    bool m_bSvcActive = false;
    bool m_bAutoAdjust = true;
    std::map<int, VideoStreamInfo> m_definitions;
    std::vector<VideoStreamInfo> m_definitionList;
    int32_t m_upperStepSum = 0;
    uint64_t m_lastUpperTime = 0;
};

} // namespace sightkit
