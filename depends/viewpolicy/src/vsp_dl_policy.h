// What the local client asks of every watched peer: the peer's main or lower stream when it is
// added, then raised or lowered bitrates by the download network status.
#pragma once

#include <viewpolicy/video_stream_info.h>

#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <vector>

namespace kelo {
namespace video {

class VSPMgr;

// Source of the random pick among raised peers; injectable so that runs are repeatable.
using RandomSource = std::function<uint32_t()>;

class VSPDLPolicy {
public:
    VSPDLPolicy(VSPMgr& mgr, RandomSource random);

    void addPeer(uint64_t uid, const std::vector<VideoStreamInfo>& infos);
    void removePeer(uint64_t uid);
    void clear();
    bool hasSelect(uint64_t uid) const { return m_mapSelects.count(uid) != 0; }
    bool getSelect(uint64_t uid, VideoStreamInfo& info) const;
    bool adjust(uint32_t channel, std::map<uint64_t, VideoStreamInfo>& infos);
    void getHDUids(std::set<uint64_t>& mainUids, std::set<uint64_t>& lowerUids) const;

private:
    void realAdjust(std::map<uint64_t, VideoStreamInfo>& infos);
    bool raise(std::map<uint64_t, VideoStreamInfo>& infos);
    bool lower(int netStatus, std::map<uint64_t, VideoStreamInfo>& infos);
    void selectIncPeers(std::set<uint64_t>& uids, size_t limit);
    void selectDecPeers(std::set<uint64_t>& uids, size_t limit);
    bool isGoodToInc(uint64_t uid, const VideoStreamInfo& info, bool isSpeaker) const;
    bool isGoodToDec(uint64_t uid, const VideoStreamInfo& info) const;
    VideoStreamInfo lowerBitrate(uint64_t uid, int netStatus, int32_t minStep) const;
    VideoStreamInfo chooseUpper(const std::vector<VideoStreamInfo>& infos) const;
    static VideoStreamInfo chooseLower(const std::vector<VideoStreamInfo>& infos);
    bool sitsAtLowerStream(uint64_t uid, const VideoStreamInfo& select) const;

    VSPMgr& m_mgr;
    RandomSource m_random;
    std::map<uint64_t, VideoStreamInfo> m_mapSelects;
    std::map<uint64_t, VideoStreamInfo> m_lastResult;
    std::set<uint64_t> m_loweredUids; // the rotation of lowered peers
};

} // namespace video
} // namespace kelo
