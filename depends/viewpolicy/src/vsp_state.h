// The state shared by the policies: network records, the scene and the peers' reported streams.
#pragma once

#include <sightkit/video_stream.h>
#include <viewpolicy/video_stream_info.h>

#include <cstdint>
#include <map>
#include <set>
#include <vector>

namespace kelo {
namespace video {

// The video transport's view of one direction.
struct VSPNetMgr {
    explicit VSPNetMgr(bool isUpload) : upload(isUpload) {}

    bool isGood() const { return score > 85; }

    bool upload;
    int32_t net_status = 1;
    int32_t score = 100;
    int32_t bitrate = 300000;
    int32_t max_bitrate = 0;
};

// The meeting as the policies see it.
struct VSPSceneMgr {
    int memberCount() const { return static_cast<int>(users.size()) + 1; }
    bool isSelfSharing() const { return sharing && sharingUid == uid; }
    bool isSelfSpeaking() const { return speaking && speakerUid == uid; }
    bool hasDeviceType1User() const;
    bool isPeer(uint64_t peerUid) const;

    uint64_t uid = 0;
    uint32_t dt = 0;
    std::set<UserKey> users;  // the other members
    std::set<UserKey> peers;  // the members whose video is watched
    bool sharing = false;
    uint64_t sharingUid = 0;
    bool speaking = false;
    uint64_t speakerUid = 0;
    uint32_t netType = 0;
};

// The streams every peer publishes, in the order reported.
class VSPPeerMgr {
public:
    void setPeerInfos(uint64_t uid, const std::vector<VideoStreamInfo>& infos);
    void removePeer(uint64_t uid);
    void clear();
    bool getPeer(uint64_t uid, std::vector<VideoStreamInfo>& infos) const;
    // The lower of the peer's first two streams (the first when they are equal).
    bool getPeerSvc(uint64_t uid, VideoStreamInfo& info) const;
    bool hasSvc(uint64_t uid) const;
    size_t size() const { return m_peers.size(); }

private:
    std::map<uint64_t, std::vector<VideoStreamInfo>> m_peers;
};

} // namespace video
} // namespace kelo
