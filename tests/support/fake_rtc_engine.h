// FakeRtcEngine: a scripted stand-in for the second vendor's RTC engine (platform/agora), for
// tests of the bridge. It records every engine call as a line ("joinChannel 42 7"), answers with
// the results a test sets, lists the microphones and loudspeakers set with setMicrophones and
// setLoudspeakers, and fires the engine's callbacks on the test's thread through handler().
//
//     kelo::test::FakeRtcEngine::Installer engines;   // createRtcEngine() now makes fakes
//     auto bridge = AgrFactory::CreateAgrInterface(&listener, settings);
//     bridge->init(16000, 1);
//     engines.last()->handler()->onUserJoined(7, 0);
//     EXPECT_TRUE(engines.last()->called("enableVideo"));
//
// The engine object stays alive until the Installer goes, also after release(), so a test can
// read what happened during teardown.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <agora/rtc_engine.h>

namespace kelo {
namespace test {

class FakeRtcEngine : public agora::IRtcEngine {
public:
    using Device = std::pair<std::string, std::string>; // name, id

    // Installs the fake engine maker while it lives.
    class Installer {
    public:
        Installer();
        ~Installer();
        Installer(const Installer&) = delete;
        Installer& operator=(const Installer&) = delete;
        // The engine made last, or null.
        FakeRtcEngine* last();
        std::size_t made();
        // Devices and manager presence of engines made from now on.
        void setMicrophones(std::vector<Device> devices);
        void setLoudspeakers(std::vector<Device> devices);
        void setHasDeviceManager(bool has);

    private:
        std::mutex m_mutex;
        std::vector<std::unique_ptr<FakeRtcEngine>> m_engines;
        std::vector<Device> m_mics;
        std::vector<Device> m_speakers;
        bool m_hasManager = true;
    };

    FakeRtcEngine(std::vector<Device> mics, std::vector<Device> speakers, bool hasManager);
    ~FakeRtcEngine() override;

    // What initialize was given.
    agora::IRtcEngineEventHandler* handler() const { return m_handler; }
    std::string appId() const;
    // The calls in order, one line each.
    std::vector<std::string> calls() const;
    // True when a call line starts with prefix.
    bool called(const std::string& prefix) const;
    void clearCalls();
    // The result of the named operation from now on (0 by default).
    void setResult(const std::string& operation, int result);
    // Changes the devices the next enumeration lists.
    void setMicrophones(std::vector<Device> devices);
    bool released() const;
    // Collections handed out and not yet released.
    int openCollections() const;

    int initialize(const agora::RtcEngineContext& context) override;
    void release(bool sync) override;
    int enableVideo() override;
    int setDefaultMuteAllRemoteVideoStreams(bool mute) override;
    int setDefaultMuteAllRemoteAudioStreams(bool mute) override;
    int muteAllRemoteVideoStreams(bool mute) override;
    int setLogFile(const char* path) override;
    int setChannelProfile(int profile) override;
    int setClientRole(int role) override;
    int setAudioProfile(int profile, int scenario) override;
    int enableAudioVolumeIndication(int intervalMs, int smooth, bool reportVad) override;
    agora::IAudioDeviceManager* queryAudioDeviceManager() override;
    int joinChannel(const char* token, const char* channel, const char* info, uint32_t uid) override;
    int leaveChannel() override;
    int muteLocalAudioStream(bool mute) override;
    int adjustRecordingSignalVolume(int volume) override;
    int startAudioRecording(const char* path, int quality) override;
    int stopAudioRecording() override;
    int enableLocalVideo(bool enable) override;
    int setupLocalVideo(const agora::VideoCanvas& canvas) override;
    int setupRemoteVideo(const agora::VideoCanvas& canvas) override;
    int startPreview() override;
    int muteRemoteVideoStream(uint32_t uid, bool mute) override;
    int startScreenCaptureByWindowId(void* window, const agora::Rectangle& region,
                                     const agora::ScreenCaptureParameters& params) override;
    int stopScreenCapture() override;

    // Recorded by the device objects.
    void record(const std::string& line);
    int resultOf(const std::string& operation) const;
    void collectionOpened();
    void collectionReleased();

private:
    class Manager;
    class Collection;

    int call(const std::string& operation, const std::string& args);

    mutable std::mutex m_mutex;
    std::vector<std::string> m_calls;
    std::map<std::string, int> m_results;
    std::vector<Device> m_mics;
    std::vector<Device> m_speakers;
    bool m_hasManager;
    bool m_released = false;
    int m_openCollections = 0;
    std::string m_appId;
    agora::IRtcEngineEventHandler* m_handler = nullptr;
    std::unique_ptr<Manager> m_manager;
};

} // namespace test
} // namespace kelo
