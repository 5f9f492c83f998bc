// RecordingMediaEngine: a media engine that records every call the meeting library makes, for
// tests of the meeting controller without audio or video.
//
// Each call is kept as one line, "name arg arg ...", in a MediaCallLog that the test shares with
// the engine, so the calls stay readable after the controller has deleted its engine (the
// destructor adds "destroyed"):
//
//     auto calls = std::make_shared<kelo::test::MediaCallLog>();
//     confkit::setMediaEngineMaker([calls](confkit::MediaHost&, int avd, int vvd) {
//         return new kelo::test::RecordingMediaEngine(calls, avd, vvd);
//     });
//     ...
//     EXPECT_TRUE(calls->contains("joinSession 880000001"));
//
// Answers of the query operations are set on the log (answers()) before the call. Every member
// may be called from any thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <confkit/media_engine.h>

namespace kelo {
namespace test {

class MediaCallLog {
public:
    struct Answers {
        bool audioCapturing = false;
        bool videoCapturing = false;
        bool startResult = true;
        int audioQuery = 7;
        std::vector<confkit::MediaDeviceItem> cameras;
        std::vector<confkit::MediaDeviceItem> microphones;
        std::vector<confkit::MediaDeviceItem> loudspeakers;
        std::vector<confkit::WindowInfo> windows;
        std::vector<video::VideoStreamInfo> streamInfos;     // getStreamInfos
        std::vector<video::VideoStreamInfo> qosStreamInfos;  // getQosStreamInfos
        // The video link per direction, [0] download, [1] upload.
        int linkStatus[2] = {0, 0};
        int bitrate[2] = {0, 0};
        int maxBitrate[2] = {0, 0};
        int linkScore[2] = {0, 0};
        // getVPInfo: the proxy, answered only when proxyKnown.
        bool proxyKnown = false;
        video::VideoProxyInfo proxy;
        bool videoPlaying = false;  // isVideoPlaying
    };

    void add(std::string call);
    std::vector<std::string> calls() const;
    // The calls whose line starts with prefix, in order.
    std::vector<std::string> calls(const std::string& prefix) const;
    bool contains(const std::string& call) const;
    std::size_t count(const std::string& prefix) const;
    bool waitFor(const std::string& call, std::chrono::milliseconds timeout = std::chrono::milliseconds(20000)) const;
    void clear();

    Answers answers() const;
    void setAnswers(Answers answers);

    // Every configuration handed to setVideoConfig, in order (the call line holds only the
    // device id and the flag).
    std::vector<video::VideoConfig> videoConfigs() const;
    void addVideoConfig(const video::VideoConfig& config);
    // Runs after each call is recorded, on the calling thread and outside the log's lock: a test
    // may hold the thread of one call there (e.g. the controller's worker) to force an order.
    void setOnCall(std::function<void(const std::string&)> hook);

private:
    mutable std::mutex m_mutex;
    mutable std::condition_variable m_changed;
    std::vector<std::string> m_calls;
    std::vector<video::VideoConfig> m_videoConfigs;
    Answers m_answers;
    std::function<void(const std::string&)> m_onCall;
};

class RecordingMediaEngine : public video::IMediaEngine {
public:
    RecordingMediaEngine(std::shared_ptr<MediaCallLog> log, int avd, int vvd);
    ~RecordingMediaEngine() override;

    void initAudio(const video::UserKey& user, int sampleRate, int channels) override;
    void enableTestFile(bool enable) override;
    void joinChannel(uint64_t mid) override;
    void leaveChannel() override;
    bool startAudioCapture(const confkit::MediaDeviceItem& device) override;
    bool stopAudioCapture() override;
    bool isAudioCapturing() override;
    bool startAudioPlay(const confkit::MediaDeviceItem& device) override;
    bool stopAudioPlay() override;
    bool isAudioPlaying() override;
    void audioReserved1() override;
    void audioReserved2(int value) override;
    int audioQuery1(int a, int b, int c) override;
    void getDeviceList(std::vector<confkit::MediaDeviceItem>* cameras, std::vector<confkit::MediaDeviceItem>* microphones,
                       std::vector<confkit::MediaDeviceItem>* loudspeakers) override;
    void startAudioRecording(const std::string& path, int quality) override;
    void stopAudioRecording() override;
    bool setSpeakerphoneEnable(bool enable) override;
    void addUser(const video::UserKey& user, int channel, int camera, int mic) override;
    void removeUser(const video::UserKey& user, int channel) override;
    std::string audioInfoText() override;
    int getAudioEngineNetLevel() override;
    int audioQuery2(int a, int b, int c) override;
    void resetVideo() override;
    void resetAudio(int a, int b, int c) override;
    void setVideoConfig(const video::VideoConfig& config) override;
    bool initVideo(const video::VideoUserInfo& info) override;
    void joinSession(uint64_t mid) override;
    void leaveSession() override;
    void subscribe(const std::vector<video::UserKey>& hdUsers, const std::vector<video::UserKey>& ldUsers,
                   uint64_t uid, int isShare) override;
    void startShare() override;
    void stopShare() override;
    void startVideoCapture(int quality, int fps, int deviceId) override;
    void stopVideoCapture() override;
    bool isVideoCapturing() override;
    void switchCamera() override;
    bool startVideoPlay(const video::UserKey& user, int vvd, video::IVideoWidget* widget, bool isShare, int vendor,
                        const std::string& url) override;
    bool stopVideoPlay(const video::UserKey& user, int vvd, bool isShare) override;
    bool isVideoPlaying(const video::UserKey& user, int vvd) override;
    int getVideoLinkStatus(bool upload) override;
    int getVideoBitrate(bool upload) override;
    int getVideoMaxBitrate(bool upload) override;
    int getVideoLinkScore(bool upload) override;
    void setVideoFlag(int flag) override;
    void enableVideoDebugInfo(bool show) override;
    void handleVideoStream(const video::UserKey& user, uint64_t mid, int vendor, const std::string& url) override;
    bool getVPInfo(video::VideoProxyInfo& out) override;
    void getStreamInfos(std::vector<video::VideoStreamInfo>& out) override;
    std::vector<video::VideoStreamInfo> getQosStreamInfos(int a, int b) override;
    void startRecording(int windowId, const std::string& path, int option) override;
    void stopRecording() override;
    void getWindowList(std::vector<confkit::WindowInfo>& out) override;
    void adjustRecording(int windowId) override;

private:
    void record(const std::string& call) { m_log->add(call); }

    std::shared_ptr<MediaCallLog> m_log;
};

}  // namespace test
}  // namespace kelo
