// MediaEngine: the meeting's one entry point for audio and video. By the meeting's vendor codes it
// routes every audio operation to the own audio engine (AudioEngine over Tonekit, avd 0 and 1) or
// to the second vendor's bridge (AgrEngine, avd 2), and every video operation to the video library
// (ISightkit, vvd 0, 1 and 3) or to the bridge (vvd 2). Its MediaHandler hears the video library's
// and the bridge's callbacks.
//
// Threads: the engines are made by initVideo and initAudio (serialised), which the controller
// calls before it publishes the engine; the pointers are atomics, so an operation on another
// thread sees an engine whole or not at all. Nothing else is locked: the engines behind it keep
// their own thread safety. The destructor frees the bridge, the video library, the audio engine
// and the handler in that order; each joins its threads before the next goes.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <confkit/media_engine.h>

#include "agr_engine.h"
#include "ap_alloc_mgr.h"
#include "audio_engine.h"

namespace kelo {
namespace video {
class ISightkit;
}
} // namespace kelo

namespace confkit {

class MediaHandler;
class MediaHost;

// How the video library is made and given back; SightkitFactory unless a test gives its own.
struct SightkitMaker {
    std::function<kelo::video::ISightkit*()> create;
    std::function<void(kelo::video::ISightkit*)> release;

    static SightkitMaker factory();
};

// The engines behind a media engine and where the audio access points are allocated.
struct MediaEngineParts {
    TonekitMaker tonekit = TonekitMaker::factory();
    SightkitMaker sightkit = SightkitMaker::factory();
    RtcbridgeMaker bridge = rtcbridgeFactory();
    APAllocSettings alloc = APAllocSettings::fromEnvironment();
};

class MediaEngine : public kelo::video::IMediaEngine, public kelo::video::IMediaEngineListener {
public:
    MediaEngine(MediaHost* host, int avd, int vvd, MediaEngineParts parts = MediaEngineParts());
    ~MediaEngine() override;
    MediaEngine(const MediaEngine&) = delete;
    MediaEngine& operator=(const MediaEngine&) = delete;

    int instanceId() const { return m_instanceId; }
    int avd() const { return m_avd; }
    int vvd() const { return m_vvd; }
    MediaHandler* handler() { return m_handler.get(); }

    void initAudio(const kelo::video::UserKey& user, int sampleRate, int channels) override;
    void enableTestFile(bool enable) override;
    void joinChannel(uint64_t mid) override;
    void leaveChannel() override;
    bool startAudioCapture(const MediaDeviceItem& device) override;
    bool stopAudioCapture() override;
    bool isAudioCapturing() override;
    bool startAudioPlay(const MediaDeviceItem& device) override;
    bool stopAudioPlay() override;
    bool isAudioPlaying() override;
    void audioReserved1() override {}
    void audioReserved2(int) override {}
    int audioQuery1(int a, int b, int c) override;
    void getDeviceList(std::vector<MediaDeviceItem>* cameras, std::vector<MediaDeviceItem>* microphones,
                       std::vector<MediaDeviceItem>* loudspeakers) override;
    void startAudioRecording(const std::string& path, int quality) override;
    void stopAudioRecording() override;
    bool setSpeakerphoneEnable(bool enable) override;
    void addUser(const kelo::video::UserKey& user, int channel, int camera, int mic) override;
    void removeUser(const kelo::video::UserKey& user, int channel) override;
    std::string audioInfoText() override { return std::string(); }
    int getAudioEngineNetLevel() override;
    int audioQuery2(int a, int b, int c) override;
    void resetVideo() override;
    void resetAudio(int a, int b, int c) override;
    void setVideoConfig(const kelo::video::VideoConfig& config) override;
    bool initVideo(const kelo::video::VideoUserInfo& info) override;
    void joinSession(uint64_t mid) override;
    void leaveSession() override;
    void subscribe(const std::vector<kelo::video::UserKey>& hdUsers, const std::vector<kelo::video::UserKey>& ldUsers,
                   uint64_t uid, int isShare) override;
    void startShare() override;
    void stopShare() override;
    void startVideoCapture(int quality, int fps, int deviceId) override;
    void stopVideoCapture() override;
    bool isVideoCapturing() override;
    void switchCamera() override;
    bool startVideoPlay(const kelo::video::UserKey& user, int vvd, kelo::video::IVideoWidget* widget, bool isShare,
                        int vendor, const std::string& url) override;
    bool stopVideoPlay(const kelo::video::UserKey& user, int vvd, bool isShare) override;
    bool isVideoPlaying(const kelo::video::UserKey& user, int vvd) override;
    int getVideoLinkStatus(bool upload) override;
    int getVideoBitrate(bool upload) override;
    int getVideoMaxBitrate(bool upload) override;
    int getVideoLinkScore(bool upload) override;
    void setVideoFlag(int flag) override;
    void enableVideoDebugInfo(bool show) override;
    void handleVideoStream(const kelo::video::UserKey& user, uint64_t mid, int vendor, const std::string& url) override;
    bool getVPInfo(kelo::video::VideoProxyInfo& out) override;
    void getStreamInfos(std::vector<kelo::video::VideoStreamInfo>& out) override;
    std::vector<kelo::video::VideoStreamInfo> getQosStreamInfos(int a, int b) override;
    void startRecording(int windowId, const std::string& path, int option) override;
    void stopRecording() override;
    void getWindowList(std::vector<WindowInfo>& out) override;
    void adjustRecording(int windowId) override;

    // The bridge's events, handed to the media handler.
    void onMediaEvent(int code, const std::string& text) override;

private:
    // The engine behind each kind of operation, or null (see the vendor codes).
    AudioEngine* ownAudio() const;
    AgrEngine* bridgeAudio() const;
    kelo::video::ISightkit* ownVideo() const;
    AgrEngine* bridgeVideo() const;
    // The video library whatever the vendor code, or null.
    kelo::video::ISightkit* sightkit() const { return m_sightkit.load(); }
    AgrEngine* agrEngine();
    // A link value of the video library for a direction; 0 without it.
    int linkValue(int32_t (kelo::video::ISightkit::*query)(bool), bool upload) const;

    MediaHost* const m_host;
    const int m_instanceId;
    const int m_avd;
    const int m_vvd;
    MediaEngineParts m_parts;

    std::mutex m_initMutex; // one initAudio or initVideo at a time
    std::atomic<AgrEngine*> m_agr{nullptr};
    std::atomic<AudioEngine*> m_audio{nullptr};
    std::unique_ptr<MediaHandler> m_handler;
    std::atomic<kelo::video::ISightkit*> m_sightkit{nullptr};

    std::mutex m_recordingMutex;
    std::string m_recordingPath; // guarded by m_recordingMutex: the file an adjustment goes on with
    int m_recordingOption = 0;   // guarded by m_recordingMutex
};

} // namespace confkit
