// Which streams the local client publishes: the scene's default bounded definition, shaped by
// the merged requests of the watching members.
#pragma once

#include <viewpolicy/video_stream_info.h>

#include <cstdint>
#include <vector>

namespace kelo {
namespace video {

class VSPMgr;

class VSPULPolicy {
public:
    explicit VSPULPolicy(VSPMgr& mgr) : m_mgr(mgr) {}

    bool adjust(uint32_t channel, std::vector<VideoStreamInfo>& infos);
    static int getDefaultDefinition(uint32_t dt, int members, bool sharing, bool selfSharing,
                                    bool speaking, bool selfSpeaking, bool hasDeviceType1User);

private:
    void realAdjust(std::vector<VideoStreamInfo>& infos);
    bool changedSinceLast(const std::vector<VideoStreamInfo>& infos) const;

    VSPMgr& m_mgr;
    std::vector<VideoStreamInfo> m_lastInfos;
};

} // namespace video
} // namespace kelo
