// Sightkit: the video library as the meeting library sees it. One object, made by
// SightkitFactory, driven through ISightkit; its events come back through IVideoListener on the
// thread that delivered them to the library (the transport's threads, the capture threads, or
// the thread that started a player), so the listener must accept calls from all of these.
#pragma once

#include <lenskit/lenskit.h>
#include <sightkit/video_config.h>
#include <sightkit/video_stream.h>
#include <sightkit/video_widget.h>
#include <sightkit/vp_info.h>

#include <viewpolicy/video_stream_info.h>

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace kelo {
namespace video {

class IVideoListener {
public:
    virtual void onVideoError(int32_t code, uint64_t uid) = 0;
    virtual void onLenskitError(int32_t code) = 0;
    virtual void onCaptureDevStatus(int32_t status) = 0;
    virtual void onVNetConnected() = 0;
    virtual void onVNetDisConnected() = 0;
    virtual void onVNetJoinSession(uint32_t result, uint64_t sid) = 0;
    virtual void onShareKickOff(uint32_t reason) = 0;
    virtual void onVNetStatusChanged(bool upload, uint32_t status) = 0;

protected:
    virtual ~IVideoListener() = default;
};

// The order of the operations is part of the interface: callers bind by position.
class ISightkit {
public:
    virtual bool init(VideoUserInfo& info, IVideoListener* listener) = 0;
    virtual void setConfig(VideoConfig& config) = 0;
    virtual void joinSession(uint64_t mid) = 0;
    virtual void leaveSession() = 0;
    // True while the member count (the local user included) is below 11.
    virtual bool addUser(UserKey& key, uint32_t channel, bool hasVideo) = 0;
    virtual void removeUser(UserKey& key, uint32_t channel) = 0;
    virtual void subscribe(std::vector<UserKey>& hdUsers, std::vector<UserKey>& ldUsers, uint64_t shareUid,
                           bool share) = 0;
    virtual void startShare() = 0;
    virtual void stopShare() = 0;
    virtual void startCapture() = 0;
    virtual void changeCamera() = 0;
    virtual void stopCapture() = 0;
    virtual bool isCapturing() = 0;
    virtual bool startPlay(UserKey key, IVideoWidget* widget, int32_t vendor, std::string url) = 0;
    virtual bool stopPlay(UserKey key) = 0;
    virtual bool isPlaying(UserKey key) = 0;
    virtual bool startPlayPPT(UserKey key, IVideoWidget* widget, int32_t vendor, std::string url) = 0;
    virtual bool stopPlayPPT(UserKey key) = 0;
    virtual void setNetType(int32_t type) = 0;
    virtual int32_t getNetStatus(bool upload) = 0;
    virtual int32_t getNetScore(bool upload) = 0;
    virtual int32_t getBitrate(bool upload) = 0;
    virtual int32_t getMaxBitrate(bool upload) = 0;
    virtual int32_t getSrtt() = 0;
    virtual void setFlag(bool flag) = 0;
    virtual void enableDebugInfo(bool on) = 0;
    // Closes the decoders of every user in the map (only the keys are read).
    virtual void reset(std::map<UserKey, int32_t>& users) = 0;
    virtual void handleVideoStream(UserKey key, uint64_t mid, int64_t vendor, std::string url) = 0;
    virtual void getVPInfo(VPInfo& info) = 0;
    virtual void getStreamInfos(bool upload, std::vector<VideoStreamInfo>& infos) = 0;
    virtual std::vector<VideoStreamInfo> getQosStreamInfos() = 0;
    // 1: the microphone is closed; anything else: open.
    virtual void setAudioStatus(int32_t status) = 0;
    // Window recording into a raw H.264 file; value is kept for the callers and not used.
    virtual void startRecording(int64_t windowId, const std::string& path, int32_t value) = 0;
    virtual void adjustRecording(int64_t windowId, const std::string& path, int32_t value) = 0;
    virtual void stopRecording() = 0;
    virtual std::vector<WindowInfo> getWindowList() = 0;
    virtual ~ISightkit() = default;
};

class SightkitFactory {
public:
    static ISightkit* CreateSightkitInterface();
    // The same over a capture library of the caller's instead of the camera library's own: made
    // with the object, given back to release when the object goes (after its last call). A
    // program that sends one camera for many members of a meeting hands each member's object one.
    static ISightkit* CreateSightkitInterface(std::function<ILenskit*()> createCapture,
                                              std::function<void(ILenskit*)> releaseCapture);
    static void ReleaseSightkitInterface(ISightkit* sdk);
};

} // namespace video
} // namespace kelo
