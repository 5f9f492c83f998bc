// The meeting's door to audio and video: IMediaEngine, implemented once per meeting over the own
// video library and audio engine or the Agora bridge, and IMediaEngineListener for the engine's
// events. The meeting controller drives only this interface.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <confkit/meeting_types.h>
#include <sightkit/video_config.h>
#include <sightkit/video_stream.h>
#include <sightkit/video_widget.h>
#include <viewpolicy/video_stream_info.h>

namespace kelo {
namespace video {

// Vendor codes of a meeting (avd: audio, vvd: video) and of each member (vvd).
constexpr int kMediaVendorOwn = 0;      // 0 and 1: the own audio engine and video library
constexpr int kMediaVendorOwnAlt = 1;
constexpr int kMediaVendorAgora = 2;    // the Agora bridge
constexpr int kMediaVendorOwnVideo = 3; // own video library; audio: engine made, otherwise unsupported

// 0, 1 and 3 select the own video library.
inline bool isOwnVideoVendor(int vvd) { return vvd == 0 || vvd == 1 || vvd == 3; }
// 0 and 1 select the own audio engine.
inline bool isOwnAudioVendor(int avd) { return avd == 0 || avd == 1; }

// Where the video proxy of the session is.
struct VideoProxyInfo {
    std::string address;
    int port = 0;
    int cluster = 0;
};

class IMediaEngineListener {
public:
    // An engine event: the Agora bridge's codes 600 to 609 with their text.
    virtual void onMediaEvent(int code, const std::string& text) = 0;

protected:
    ~IMediaEngineListener() = default;
};

class IMediaEngine {
public:
    virtual ~IMediaEngine() = default;
    virtual void initAudio(const UserKey& user, int sampleRate, int channels) = 0;
    virtual void enableTestFile(bool enable) = 0;
    virtual void joinChannel(uint64_t mid) = 0;
    virtual void leaveChannel() = 0;
    virtual bool startAudioCapture(const confkit::MediaDeviceItem& device) = 0;
    virtual bool stopAudioCapture() = 0;
    virtual bool isAudioCapturing() = 0;
    virtual bool startAudioPlay(const confkit::MediaDeviceItem& device) = 0;
    virtual bool stopAudioPlay() = 0;
    virtual bool isAudioPlaying() = 0;
    virtual void audioReserved1() = 0;
    virtual void audioReserved2(int value) = 0;
    virtual int audioQuery1(int a, int b, int c) = 0;
    // Fills the three lists; a list the engine cannot tell is left as it is.
    virtual void getDeviceList(std::vector<confkit::MediaDeviceItem>* cameras,
                               std::vector<confkit::MediaDeviceItem>* microphones,
                               std::vector<confkit::MediaDeviceItem>* loudspeakers) = 0;
    virtual void startAudioRecording(const std::string& path, int quality) = 0;
    virtual void stopAudioRecording() = 0;
    virtual bool setSpeakerphoneEnable(bool enable) = 0;
    // channel: 1 camera, 2 share; camera and mic: 0 open, 1 closed.
    virtual void addUser(const UserKey& user, int channel, int camera, int mic) = 0;
    virtual void removeUser(const UserKey& user, int channel) = 0;
    virtual std::string audioInfoText() = 0;
    virtual int getAudioEngineNetLevel() = 0;
    virtual int audioQuery2(int a, int b, int c) = 0;
    virtual void resetVideo() = 0;
    virtual void resetAudio(int a, int b, int c) = 0;
    virtual void setVideoConfig(const VideoConfig& config) = 0;
    virtual bool initVideo(const VideoUserInfo& info) = 0;
    virtual void joinSession(uint64_t mid) = 0;
    virtual void leaveSession() = 0;
    virtual void subscribe(const std::vector<UserKey>& hdUsers, const std::vector<UserKey>& ldUsers, uint64_t uid,
                           int isShare) = 0;
    virtual void startShare() = 0;
    virtual void stopShare() = 0;
    virtual void startVideoCapture(int quality, int fps, int deviceId) = 0;
    virtual void stopVideoCapture() = 0;
    virtual bool isVideoCapturing() = 0;
    virtual void switchCamera() = 0;
    virtual bool startVideoPlay(const UserKey& user, int vvd, IVideoWidget* widget, bool isShare, int vendor,
                                const std::string& url) = 0;
    virtual bool stopVideoPlay(const UserKey& user, int vvd, bool isShare) = 0;
    virtual bool isVideoPlaying(const UserKey& user, int vvd) = 0;
    virtual int getVideoLinkStatus(bool upload) = 0;
    virtual int getVideoBitrate(bool upload) = 0;
    virtual int getVideoMaxBitrate(bool upload) = 0;
    virtual int getVideoLinkScore(bool upload) = 0;
    virtual void setVideoFlag(int flag) = 0;
    virtual void enableVideoDebugInfo(bool show) = 0;
    virtual void handleVideoStream(const UserKey& user, uint64_t mid, int vendor, const std::string& url) = 0;
    virtual bool getVPInfo(VideoProxyInfo& out) = 0;
    // The definitions the own camera publishes.
    virtual void getStreamInfos(std::vector<VideoStreamInfo>& out) = 0;
    virtual std::vector<VideoStreamInfo> getQosStreamInfos(int a, int b) = 0;
    virtual void startRecording(int windowId, const std::string& path, int option) = 0;
    virtual void stopRecording() = 0;
    // Replaces out with the recordable windows; leaves it as it is without a video library.
    virtual void getWindowList(std::vector<confkit::WindowInfo>& out) = 0;
    virtual void adjustRecording(int windowId) = 0;
};

}  // namespace video
}  // namespace kelo
