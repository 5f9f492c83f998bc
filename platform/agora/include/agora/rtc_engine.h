// The second vendor's RTC engine as the Rtcbridge drives it: the engine, its audio device
// manager and device collections, and the event handler through which the engine reports.
//
// The vendor ships this engine for Windows only. On Linux createRtcEngine() returns null unless a
// maker was installed (tests install a scripted fake engine), so a meeting whose room server
// chooses this vendor has no media here. Results follow the vendor's convention: 0 is success.
#pragma once

#include <cstdint>
#include <functional>

namespace kelo {
namespace agora {

// Where a user's video is drawn. renderMode 1: hidden (fill and crop).
struct VideoCanvas {
    void* view = nullptr;
    int renderMode = 1;
    uint32_t uid = 0;
    void* privateData = nullptr;
};

struct Rectangle {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
};

struct ScreenCaptureParameters {
    int width = 0;
    int height = 0;
    int frameRate = 0;
    int bitrate = 0;
    bool captureMouseCursor = false;
};

// Statistics of a call, as onLeaveChannel and onRtcStats give them.
struct RtcStats {
    unsigned int duration = 0;
    unsigned int userCount = 0;
};

// One speaker of a volume report.
struct AudioVolumeInfo {
    uint32_t uid = 0;
    uint32_t volume = 0;
    uint32_t vad = 0;
};

constexpr int kMaxDeviceIdLength = 512;

class IAudioDeviceCollection {
public:
    virtual int getCount() = 0;
    // Copies the name (UTF-8) and id of device index into buffers of kMaxDeviceIdLength bytes.
    virtual int getDevice(int index, char name[kMaxDeviceIdLength], char id[kMaxDeviceIdLength]) = 0;
    virtual int setDevice(const char* id) = 0;
    virtual void release() = 0;

protected:
    virtual ~IAudioDeviceCollection() = default;
};

class IAudioDeviceManager {
public:
    virtual IAudioDeviceCollection* enumerateRecordingDevices() = 0;
    virtual IAudioDeviceCollection* enumeratePlaybackDevices() = 0;
    virtual void release() = 0;

protected:
    virtual ~IAudioDeviceManager() = default;
};

// Connection states of onConnectionStateChanged.
constexpr int kConnectionDisconnected = 1;
constexpr int kConnectionConnecting = 2;
constexpr int kConnectionConnected = 3;
constexpr int kConnectionReconnecting = 4;
constexpr int kConnectionFailed = 5;

// The engine's callbacks; every one does nothing unless overridden.
class IRtcEngineEventHandler {
public:
    virtual void onError(int /*err*/, const char* /*msg*/) {}
    virtual void onJoinChannelSuccess(const char* /*channel*/, uint32_t /*uid*/, int /*elapsed*/) {}
    virtual void onRejoinChannelSuccess(const char* /*channel*/, uint32_t /*uid*/, int /*elapsed*/) {}
    virtual void onLeaveChannel(const RtcStats& /*stats*/) {}
    virtual void onUserJoined(uint32_t /*uid*/, int /*elapsed*/) {}
    virtual void onUserOffline(uint32_t /*uid*/, int /*reason*/) {}
    virtual void onLastmileProbeResult(int /*state*/) {}
    virtual void onConnectionInterrupted() {}
    virtual void onConnectionLost() {}
    virtual void onConnectionBanned() {}
    virtual void onApiCallExecuted(int /*err*/, const char* /*api*/, const char* /*result*/) {}
    virtual void onRtcStats(const RtcStats& /*stats*/) {}
    virtual void onNetworkQuality(uint32_t /*uid*/, int /*txQuality*/, int /*rxQuality*/) {}
    virtual void onAudioVolumeIndication(const AudioVolumeInfo* /*speakers*/, unsigned int /*count*/,
                                         int /*totalVolume*/)
    {
    }
    virtual void onAudioDeviceStateChanged(const char* /*deviceId*/, int /*type*/, int /*state*/) {}
    virtual void onConnectionStateChanged(int /*state*/, int /*reason*/) {}

protected:
    virtual ~IRtcEngineEventHandler() = default;
};

struct RtcEngineContext {
    IRtcEngineEventHandler* eventHandler = nullptr;
    const char* appId = nullptr;
    void* context = nullptr;
};

class IRtcEngine {
public:
    virtual int initialize(const RtcEngineContext& context) = 0;
    // sync false: the engine is freed in the background.
    virtual void release(bool sync) = 0;
    virtual int enableVideo() = 0;
    virtual int setDefaultMuteAllRemoteVideoStreams(bool mute) = 0;
    virtual int setDefaultMuteAllRemoteAudioStreams(bool mute) = 0;
    virtual int muteAllRemoteVideoStreams(bool mute) = 0;
    virtual int setLogFile(const char* path) = 0;
    virtual int setChannelProfile(int profile) = 0;
    virtual int setClientRole(int role) = 0;
    virtual int setAudioProfile(int profile, int scenario) = 0;
    virtual int enableAudioVolumeIndication(int intervalMs, int smooth, bool reportVad) = 0;
    // The audio device manager, or null when the engine has none.
    virtual IAudioDeviceManager* queryAudioDeviceManager() = 0;
    virtual int joinChannel(const char* token, const char* channel, const char* info, uint32_t uid) = 0;
    virtual int leaveChannel() = 0;
    virtual int muteLocalAudioStream(bool mute) = 0;
    virtual int adjustRecordingSignalVolume(int volume) = 0;
    virtual int startAudioRecording(const char* path, int quality) = 0;
    virtual int stopAudioRecording() = 0;
    virtual int enableLocalVideo(bool enable) = 0;
    virtual int setupLocalVideo(const VideoCanvas& canvas) = 0;
    virtual int setupRemoteVideo(const VideoCanvas& canvas) = 0;
    virtual int startPreview() = 0;
    virtual int muteRemoteVideoStream(uint32_t uid, bool mute) = 0;
    virtual int startScreenCaptureByWindowId(void* window, const Rectangle& region,
                                             const ScreenCaptureParameters& params) = 0;
    virtual int stopScreenCapture() = 0;

protected:
    virtual ~IRtcEngine() = default;
};

// A new engine, or null when the vendor's engine is not available (always so on Linux unless a
// maker is installed).
IRtcEngine* createRtcEngine();

// Replaces the engine maker (tests install a fake engine); an empty maker restores the default.
using RtcEngineMaker = std::function<IRtcEngine*()>;
void setRtcEngineMaker(RtcEngineMaker maker);

} // namespace agora
} // namespace kelo
