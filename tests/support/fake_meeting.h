// FakeMeeting: a scripted meeting library (confkit::IMeeting) for the program's tests.
//
// It records every call as one line of text in arrival order ("joinMeeting 77 pw 1 0 Ann",
// "startPlayVideo 9001-4 share=0"), answers with scripted values, returns a scripted reply to the
// meeting-code query, and fires events at the registered listener, on the calling thread or from
// plain threads of its own:
//
//     kelo::test::FakeMeeting meeting;
//     NCSDKAdapter adapter(&meeting, nullptr);            // registers itself through init
//     meeting.setCodeReply(R"({"code":0,"data":{"id":77}})");
//     meeting.fire(77, 5, R"({"status":7})");              // on this thread
//     meeting.fireFromThread({{77, 100, join}, {77, 101, leave}});  // in order, on a new thread
//     meeting.joinThreads();
//     EXPECT_TRUE(meeting.waitForCall("startPlayVideo 9001-4 share=0"));
//
// A gate holds calls of one name until the test opens it, so a test sees requests that are still
// queued behind a slow one. Every member may be called from any thread. No Qt.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <confkit/confkit.h>

namespace kelo {
namespace test {

class FakeMeeting : public confkit::IMeeting {
public:
    struct Event {
        uint64_t mid = 0;
        int type = 0;
        std::string detail;
    };

    FakeMeeting() = default;
    // Joins the event threads.
    ~FakeMeeting() override;
    FakeMeeting(const FakeMeeting&) = delete;
    FakeMeeting& operator=(const FakeMeeting&) = delete;

    // ---- the test's side

    confkit::IMeetingListener* listener() const;
    // Calls the listener now, on this thread.
    void fire(uint64_t mid, int type, const std::string& detail);
    // Starts a thread that fires the events in order, then ends; joinThreads waits for all.
    void fireFromThread(std::vector<Event> events);
    void joinThreads();

    // Calls so far, each as "name args".
    std::vector<std::string> calls() const;
    // Calls whose text starts with prefix.
    std::vector<std::string> calls(const std::string& prefix) const;
    size_t count(const std::string& prefix) const;
    void clearCalls();
    // Waits until count calls starting with prefix were made.
    bool waitForCall(const std::string& prefix, size_t count = 1,
                     std::chrono::milliseconds timeout = std::chrono::milliseconds(30000)) const;

    // The meeting-code query's reply text.
    void setCodeReply(const std::string& reply);
    // What getMeetingStatus answers (0 at first).
    void setStatus(int status);
    // What the boolean queries answer (false at first) and getMeetingNetLevel (0).
    void setAnswer(const std::string& name, bool value);
    void setNetLevel(int level);
    void setUserCount(int count);
    void setUidList(const std::list<uint64_t>& uids);
    void setDevices(std::vector<confkit::MediaDeviceItem> cameras, std::vector<confkit::MediaDeviceItem> microphones,
                    std::vector<confkit::MediaDeviceItem> loudspeakers);
    // What getWindowList fills in (nothing at first).
    void setWindows(std::vector<confkit::WindowInfo> windows);
    // Runs after a call named name was recorded, on the caller's thread (e.g. to fire the status
    // event that the real library raises inside joinMeeting).
    void onCall(const std::string& name, std::function<void()> action);

    // Calls named name wait until the gate opens; openGate lets the held and later ones through.
    void closeGate(const std::string& name);
    void openGate(const std::string& name);
    // Calls of that name currently held at the gate.
    size_t heldAt(const std::string& name) const;
    bool waitForHeld(const std::string& name, size_t count,
                     std::chrono::milliseconds timeout = std::chrono::milliseconds(30000)) const;
    // How often a meeting-replacing call (join, leave, create, share start and stop) and another
    // call ran at the same time, which the real library does not allow.
    int overlapsWithReplacingCalls() const;

    // ---- confkit::IMeeting

    bool init(confkit::IMeetingListener* listener) override;
    void setAppInfo(uint32_t appid, uint32_t dt, int os, int env, const std::string& deviceId,
                    const std::string& model) override;
    void setLoginInfo(uint64_t uid, const std::string& cookie, int tenant) override;
    void setLocalIPInfo(const std::string& ip, const std::string& ssid) override;
    void setNetType(int netType) override;
    void setconfig(const confkit::MeetingConfig* config) override;
    void startAudioRecording(std::string path, int quality) override;
    void stopAudioRecording() override;
    void createMeeting() override;
    int joinMeeting(uint64_t meetingId, const std::string& password, bool openCamera, bool openMic,
                    const std::string& name) override;
    void leaveMeeting() override;
    int getMeetingStatus() override;
    int getMeetingNetLevel(bool flag, const confkit::UserKey& user) override;
    std::string getRtmpUrlPrefix(bool isPpt) override;
    void startCaptureVideo(int quality, int fps, int deviceId) override;
    void stopCaptureVideo() override;
    bool isVideoCapturing() override;
    void switchCamera() override;
    bool startPlayVideo(confkit::UserKey user, kelo::video::IVideoWidget* widget, bool isShare) override;
    bool stopPlayVideo(confkit::UserKey user, bool isShare) override;
    bool isPlaying(confkit::UserKey user) override;
    void setShowDebugInfo(bool show) override;
    bool reservedQuery() override;
    void startShare(uint64_t meetingId, int shareType, const std::string& password) override;
    void stopShare() override;
    bool isSharing() override;
    bool startAudioCapture(confkit::MediaDeviceItem device) override;
    bool stopAudioCapture() override;
    void notifyMicstatus(bool status) override;
    bool isAudioCapturing() override;
    bool startAudioPlay(confkit::MediaDeviceItem device) override;
    bool stopAudioPlay() override;
    int audioEngineRequest(int a, int b, int c) override;
    bool setSpeakerphoneEnable(bool enable) override;
    void subscribeVideo(const std::vector<confkit::UserKey>& users, bool isShare) override;
    bool getMeetingUser(uint64_t uid, int dt, confkit::MeetingUser* out) override;
    std::string getMeetingIdByCode(const std::string& code) override;
    void getDeviceList(std::vector<confkit::MediaDeviceItem>* cameras, std::vector<confkit::MediaDeviceItem>* microphones,
                       std::vector<confkit::MediaDeviceItem>* loudspeakers) override;
    void adminOperation(confkit::UserKey user, int operateType, uint64_t value) override;
    void sendImMsg(const std::string& text, bool broadcast, uint64_t toUid) override;
    std::string getShareStreamUrl() override;
    void call(uint64_t callee, int os, const std::string& title, const std::string& data) override;
    void recordAclRequest() override;
    void recordAclApprove(uint64_t uid, int value) override;
    void recordAclQuery() override;
    void handRequest(int value) override;
    void handApprove(uint64_t uid, int value) override;
    void startRecording(int windowId, const std::string& videoFilePath, int option) override;
    void stopRecording() override;
    void getWindowList(std::vector<confkit::WindowInfo>* out) override;
    void adjustRecording(int windowId) override;
    int getMeetingUserCount(int type) override;
    void getUidList(std::list<uint64_t>* out, int type) override;
    void queryMeetingUserByUids(const std::list<uint64_t>* uids, int type) override;
    void setUserName(const std::string& name) override;

private:
    // Records the call, waits at its gate, runs its action; counts it as running meanwhile.
    void record(const std::string& name, const std::string& args, bool replacing = false);
    bool answer(const std::string& name) const;

    mutable std::mutex m_mutex;
    mutable std::condition_variable m_changed;
    confkit::IMeetingListener* m_listener = nullptr;
    std::vector<std::string> m_calls;
    std::string m_codeReply;
    int m_status = 0;
    int m_netLevel = 0;
    int m_userCount = 0;
    std::list<uint64_t> m_uids;
    std::map<std::string, bool> m_answers;
    std::vector<confkit::MediaDeviceItem> m_cameras, m_microphones, m_loudspeakers;
    std::vector<confkit::WindowInfo> m_windows;
    std::map<std::string, std::function<void()>> m_actions;
    std::set<std::string> m_closedGates;
    std::map<std::string, size_t> m_held;
    int m_running = 0;
    int m_replacingRunning = 0;
    int m_overlaps = 0;
    std::vector<std::thread> m_threads;
};

} // namespace test
} // namespace kelo
