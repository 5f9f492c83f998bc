// Video select policy: which definitions the local client publishes and which definition it asks
// of every watched member, from the meeting's scene, the peers' streams and the network state.
//
// The engine has no thread and calls nobody back; any thread may call it, and every operation
// runs under the engine's one lock.
#pragma once

#include <sightkit/video_stream.h>
#include <viewpolicy/video_stream_info.h>

#include <cstdint>
#include <map>
#include <set>
#include <vector>

namespace kelo {
namespace video {

// Policy configuration handed over by the meeting library; copied field by field.
struct VSPConfig {
    bool forceHd = false;          // publish 720p whatever the scene
    bool auxFlag = false;          // stored, read by no policy
    uint32_t auxValue1 = 1572864;  // stored, read by no policy
    uint32_t auxValue2 = 3145728;  // stored, read by no policy
};

class IViewpolicy {
public:
    virtual void init(uint64_t uid, uint32_t dt) = 0;
    virtual void setNetType(uint32_t netType) = 0;
    virtual void setConfig(const VSPConfig& config) = 0;
    virtual void addUser(const UserKey& key) = 0;
    virtual void removeUser(const UserKey& key) = 0;
    virtual void setPeers(const std::vector<UserKey>& peers) = 0;
    // The third value (an automatic-adjust switch of the caller) is not taken into account.
    virtual void setSharing(bool sharing, uint64_t uid, bool autoAdjust = false) = 0;
    virtual void setSpeaker(bool speaker, uint64_t uid, bool autoAdjust = false) = 0;
    // Fills the definition to request of every peer whose request changes; true when the number
    // of such peers differs from the previous adjustment.
    virtual bool adjustDownload(uint32_t channel, std::map<uint64_t, VideoStreamInfo>& infos) = 0;
    // Fills the streams to publish on the channel (1 camera, 2 share); true when they changed.
    virtual bool adjustUpload(uint32_t channel, std::vector<VideoStreamInfo>& infos) = 0;
    // Adds every selected peer to the set of main-stream or of lower-stream subscriptions.
    virtual void getHDUids(std::set<uint64_t>& mainUids, std::set<uint64_t>& lowerUids) = 0;
    virtual void addSelectReq(uint32_t width, uint32_t height, int32_t fps, int32_t bitrate) = 0;
    virtual void clearSelectReqs() = 0;
    virtual void addPeerReport(uint64_t uid, const std::vector<VideoStreamInfo>& infos) = 0;
    virtual void clearPeers() = 0;
    virtual void setUploadNetStatus(uint32_t netStatus, uint32_t score, uint32_t bitrate, uint32_t maxBitrate) = 0;
    virtual void setDownloadNetStatus(uint32_t netStatus, uint32_t score, uint32_t bitrate, uint32_t maxBitrate) = 0;
    virtual void initStreamInfosForDft(const std::vector<VideoStreamInfo>& infos) = 0;
    virtual void getDftInfoByBitrate(int32_t bitrate, VideoStreamInfo& info) = 0;
    virtual ~IViewpolicy() = default;
};

class ViewpolicyFactory {
public:
    static IViewpolicy* createViewpolicy();
    static void releaseViewpolicy(IViewpolicy* policy);
};

} // namespace video
} // namespace kelo
