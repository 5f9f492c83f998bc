/*
 * Stands in for a meeting engine in tests: it writes down the calls made to it as text and answers
 * with values the test has set. Most interface methods format their arguments into one line and
 * pass it to record, which logs it, may hold the caller at a closed gate, and then runs an action
 * registered for that name. Events travel the other way, through fire or fireFromThread, to the
 * listener given to init. One mutex guards the shared state, and one condition variable wakes both
 * held calls and waiting tests. The mutex is released before listeners or actions run, so they can
 * call back into the fake.
 */
#include "support/fake_meeting.h"

#include <algorithm>
#include <sstream>
#include <utility>

namespace kelo {
namespace test {

namespace {

// Puts a space before a part only when the text so far is not empty. Leading empty parts therefore
// vanish, while a later one leaves its space behind: "7", "", "1" gives "7  1" with two spaces.
// Expected strings in tests must match this.
std::string join(std::initializer_list<std::string> parts) {
    std::string out;
    for (const std::string& part : parts) {
        if (!out.empty()) out += ' ';
        out += part;
    }
    return out;
}

std::string num(uint64_t value) { return std::to_string(value); }
std::string flag(bool value) { return value ? "1" : "0"; }

} // namespace

// The event threads capture this, so they must end before the members go away. A thread still held
// at a closed gate makes this wait until the gate is opened.
FakeMeeting::~FakeMeeting() { joinThreads(); }

confkit::IMeetingListener* FakeMeeting::listener() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_listener;
}

// The pointer is fetched under the lock but used after its release, because a listener that calls
// back into the fake would otherwise lock the same mutex twice. With no listener set the event is
// dropped.
void FakeMeeting::fire(uint64_t mid, int type, const std::string& detail) {
    confkit::IMeetingListener* target = listener();
    if (target != nullptr) target->onMeetingEvent(mid, type, detail);
}

// One call delivers its events in order on one new thread; events from separate calls may
// interleave. The thread starts at once, so events can arrive before this method returns.
void FakeMeeting::fireFromThread(std::vector<Event> events) {
    std::thread thread([this, events = std::move(events)] {
        for (const Event& event : events) fire(event.mid, event.type, event.detail);
    });
    std::lock_guard<std::mutex> lock(m_mutex);
    m_threads.push_back(std::move(thread));
}

void FakeMeeting::joinThreads() {
    std::vector<std::thread> threads;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Takes the threads out so that joining happens without the mutex. The threads need that
        // mutex in listener(), so joining under it would deadlock. Threads added after the swap
        // are left for the next joinThreads.
        threads.swap(m_threads);
    }
    for (std::thread& thread : threads) thread.join();
}

std::vector<std::string> FakeMeeting::calls() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_calls;
}

// Matches the start of the recorded line, not the whole method name: "startAudio" finds
// startAudioCapture, startAudioPlay and startAudioRecording, and "setNetType 1" also finds
// "setNetType 12". An empty prefix matches everything.
std::vector<std::string> FakeMeeting::calls(const std::string& prefix) const {
    std::vector<std::string> out;
    for (const std::string& call : calls()) {
        if (call.compare(0, prefix.size(), prefix) == 0) out.push_back(call);
    }
    return out;
}

size_t FakeMeeting::count(const std::string& prefix) const { return calls(prefix).size(); }

// Empties the log only. The overlap count, gates, actions and set answers stay as they are.
void FakeMeeting::clearCalls() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_calls.clear();
}

// Counts matching lines already in the log as well as new ones, so a call made before the wait
// still satisfies it. Returns false if the timeout passes first. The count is done inline because
// count() would lock the mutex already held here.
bool FakeMeeting::waitForCall(const std::string& prefix, size_t wanted, std::chrono::milliseconds timeout) const {
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_changed.wait_for(lock, timeout, [&] {
        return static_cast<size_t>(std::count_if(m_calls.begin(), m_calls.end(), [&](const std::string& call) {
                   return call.compare(0, prefix.size(), prefix) == 0;
               })) >= wanted;
    });
}

void FakeMeeting::setCodeReply(const std::string& reply) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_codeReply = reply;
}

void FakeMeeting::setStatus(int status) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_status = status;
}

// Names that were never set answer false. The value is independent of the recorded calls: starting
// a capture, for example, does not turn isVideoCapturing true.
void FakeMeeting::setAnswer(const std::string& name, bool value) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_answers[name] = value;
}

void FakeMeeting::setNetLevel(int level) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_netLevel = level;
}

void FakeMeeting::setUserCount(int count) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_userCount = count;
}

void FakeMeeting::setUidList(const std::list<uint64_t>& uids) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_uids = uids;
}

void FakeMeeting::setDevices(std::vector<confkit::MediaDeviceItem> cameras,
                             std::vector<confkit::MediaDeviceItem> microphones,
                             std::vector<confkit::MediaDeviceItem> loudspeakers) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_cameras = std::move(cameras);
    m_microphones = std::move(microphones);
    m_loudspeakers = std::move(loudspeakers);
}

// The action runs on the calling thread inside record, after any gate. A later registration for
// the same name replaces the earlier one, and an empty function switches it off.
void FakeMeeting::onCall(const std::string& name, std::function<void()> action) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_actions[name] = std::move(action);
}

// Holds later calls of this name inside record; calls already past the gate check go on. Gates are
// a set, so closing one twice still takes a single openGate.
void FakeMeeting::closeGate(const std::string& name) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_closedGates.insert(name);
}

void FakeMeeting::openGate(const std::string& name) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_closedGates.erase(name);
    // Waiters for different names and purposes share this condition variable, so all must wake and
    // recheck their own condition. If the gate is closed again before a held call rechecks, that
    // call stays held.
    m_changed.notify_all();
}

size_t FakeMeeting::heldAt(const std::string& name) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    const auto at = m_held.find(name);
    return at == m_held.end() ? 0 : at->second;
}

// Lets a test know that calls are really parked at the gate before it goes on. waitForCall alone
// cannot show this, since it also counts calls that have passed or never met a gate.
bool FakeMeeting::waitForHeld(const std::string& name, size_t wanted, std::chrono::milliseconds timeout) const {
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_changed.wait_for(lock, timeout, [&] {
        const auto at = m_held.find(name);
        return at != m_held.end() && at->second >= wanted;
    });
}

int FakeMeeting::overlapsWithReplacingCalls() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_overlaps;
}

// Central path for recorded calls. Replacing marks the calls that must not run alongside any other
// recorded call: createMeeting, joinMeeting, leaveMeeting, startShare and stopShare. A call counts
// as running from its log entry until its action returns, including time held at a gate.
void FakeMeeting::record(const std::string& name, const std::string& args, bool replacing) {
    std::function<void()> action;
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_calls.push_back(args.empty() ? name : name + " " + args);
        // Checked before this call is counted, so it never overlaps with itself. If createMeeting
        // is held and setNetType arrives, m_replacingRunning is 1 and one overlap is added; two
        // ordinary calls at once add none. A call made from within an action also meets its outer
        // call here.
        if (replacing ? m_running > 0 : m_replacingRunning > 0) ++m_overlaps;
        ++m_running;
        if (replacing) ++m_replacingRunning;
        // The line is in the log before the gate is checked, so waitForCall can see a call that is
        // still held.
        m_changed.notify_all();
        if (m_closedGates.count(name) != 0) {
            ++m_held[name];
            m_changed.notify_all();
            // Waiting releases the mutex, which lets other threads record calls, change answers
            // and open the gate.
            m_changed.wait(lock, [&] { return m_closedGates.count(name) == 0; });
            --m_held[name];
        }
        // Looked up after the gate, so an action registered while the call was held still takes
        // effect. It is copied so that it can run unlocked, even if onCall replaces it meanwhile.
        const auto at = m_actions.find(name);
        if (at != m_actions.end()) action = at->second;
    }
    if (action) action();
    std::lock_guard<std::mutex> lock(m_mutex);
    --m_running;
    if (replacing) --m_replacingRunning;
}

bool FakeMeeting::answer(const std::string& name) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    const auto at = m_answers.find(name);
    return at != m_answers.end() && at->second;
}

// The listener is stored before recording, so an action on "init" can already fire events to it. A
// null listener is recorded too, clears the previous one and makes the result false.
bool FakeMeeting::init(confkit::IMeetingListener* listener) {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_listener = listener;
    }
    record("init", "");
    return listener != nullptr;
}

void FakeMeeting::setAppInfo(uint32_t appid, uint32_t dt, int os, int env, const std::string& deviceId,
                             const std::string& model) {
    record("setAppInfo", join({num(appid), num(dt), std::to_string(os), std::to_string(env), deviceId, model}));
}

void FakeMeeting::setLoginInfo(uint64_t uid, const std::string& cookie, int tenant) {
    // The cookie is a secret: only whether one came is recorded.
    record("setLoginInfo", join({num(uid), cookie.empty() ? "no-cookie" : "cookie", std::to_string(tenant)}));
}

void FakeMeeting::setLocalIPInfo(const std::string& ip, const std::string& ssid) { record("setLocalIPInfo", join({ip, ssid})); }
void FakeMeeting::setNetType(int netType) { record("setNetType", std::to_string(netType)); }

void FakeMeeting::setconfig(const confkit::MeetingConfig* config) {
    record("setconfig", config == nullptr ? "null"
                                          : join({flag(config->autoAdjustShare), flag(config->autoAdjustVideo),
                                                  flag(config->enableHdMode)}));
}

void FakeMeeting::startAudioRecording(std::string path, int quality) {
    record("startAudioRecording", join({path, std::to_string(quality)}));
}
void FakeMeeting::stopAudioRecording() { record("stopAudioRecording", ""); }
void FakeMeeting::createMeeting() { record("createMeeting", "", true); }

// An empty password leaves two spaces in the log: meeting 42 with no password, camera on,
// microphone off and name "x" gives "joinMeeting 42  1 0 x".
int FakeMeeting::joinMeeting(uint64_t meetingId, const std::string& password, bool openCamera, bool openMic,
                             const std::string& name) {
    record("joinMeeting", join({num(meetingId), password, flag(openCamera), flag(openMic), name}), true);
    return 0;
}

void FakeMeeting::leaveMeeting() { record("leaveMeeting", "", true); }

// Not recorded, so gates and actions do not apply and polling does not fill the log.
int FakeMeeting::getMeetingStatus() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_status;
}

int FakeMeeting::getMeetingNetLevel(bool flagValue, const confkit::UserKey& user) {
    record("getMeetingNetLevel", join({flag(flagValue), user.toString()}));
    // Locked only after record returns, since record takes the same mutex. Reading the reply this
    // late means a value set by the action, or while the call was held, is the one returned.
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_netLevel;
}

std::string FakeMeeting::getRtmpUrlPrefix(bool isPpt) { return isPpt ? "rtmp://fake/ppt/" : "rtmp://fake/live/"; }

void FakeMeeting::startCaptureVideo(int quality, int fps, int deviceId) {
    record("startCaptureVideo", join({std::to_string(quality), std::to_string(fps), std::to_string(deviceId)}));
}
void FakeMeeting::stopCaptureVideo() { record("stopCaptureVideo", ""); }
bool FakeMeeting::isVideoCapturing() { return answer("isVideoCapturing"); }
void FakeMeeting::switchCamera() { record("switchCamera", ""); }

bool FakeMeeting::startPlayVideo(confkit::UserKey user, kelo::video::IVideoWidget* widget, bool isShare) {
    std::ostringstream w;
    // The cast makes the stream print the address, so a test can tell which widget was passed.
    w << static_cast<const void*>(widget);
    record("startPlayVideo", join({user.toString(), "share=" + flag(isShare), "widget=" + w.str()}));
    return true;
}

bool FakeMeeting::stopPlayVideo(confkit::UserKey user, bool isShare) {
    record("stopPlayVideo", join({user.toString(), "share=" + flag(isShare)}));
    return true;
}

bool FakeMeeting::isPlaying(confkit::UserKey) { return answer("isPlaying"); }
void FakeMeeting::setShowDebugInfo(bool show) { record("setShowDebugInfo", flag(show)); }
bool FakeMeeting::reservedQuery() { return false; }

void FakeMeeting::startShare(uint64_t meetingId, int shareType, const std::string& password) {
    record("startShare", join({num(meetingId), std::to_string(shareType), password}), true);
}
void FakeMeeting::stopShare() { record("stopShare", "", true); }
bool FakeMeeting::isSharing() { return answer("isSharing"); }

// The reply is read after recording and is false until setAnswer("startAudioCapture", true), so a
// test that needs success must set it first. The other audio capture and playback start and stop
// methods work the same way.
bool FakeMeeting::startAudioCapture(confkit::MediaDeviceItem device) {
    record("startAudioCapture", join({std::to_string(device.index), device.id}));
    return answer("startAudioCapture");
}
bool FakeMeeting::stopAudioCapture() {
    record("stopAudioCapture", "");
    return answer("stopAudioCapture");
}
void FakeMeeting::notifyMicstatus(bool status) { record("notifyMicstatus", flag(status)); }
bool FakeMeeting::isAudioCapturing() { return answer("isAudioCapturing"); }
bool FakeMeeting::startAudioPlay(confkit::MediaDeviceItem device) {
    record("startAudioPlay", join({std::to_string(device.index), device.id}));
    return answer("startAudioPlay");
}
bool FakeMeeting::stopAudioPlay() {
    record("stopAudioPlay", "");
    return answer("stopAudioPlay");
}
int FakeMeeting::audioEngineRequest(int a, int b, int c) {
    record("audioEngineRequest", join({std::to_string(a), std::to_string(b), std::to_string(c)}));
    return 0;
}
bool FakeMeeting::setSpeakerphoneEnable(bool enable) {
    record("setSpeakerphoneEnable", flag(enable));
    return true;
}

// Keys are joined with commas inside brackets, so an empty list still shows, as "[] share=0".
void FakeMeeting::subscribeVideo(const std::vector<confkit::UserKey>& users, bool isShare) {
    std::string keys;
    for (const confkit::UserKey& user : users) keys += (keys.empty() ? "" : ",") + user.toString();
    record("subscribeVideo", join({"[" + keys + "]", "share=" + flag(isShare)}));
}

// Always reports no user and leaves the output untouched, without recording the call.
bool FakeMeeting::getMeetingUser(uint64_t, int, confkit::MeetingUser*) { return false; }

std::string FakeMeeting::getMeetingIdByCode(const std::string& code) {
    record("getMeetingIdByCode", code);
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_codeReply;
}

// Each list is replaced, not extended, and a null pointer skips just that list.
void FakeMeeting::getDeviceList(std::vector<confkit::MediaDeviceItem>* cameras,
                                std::vector<confkit::MediaDeviceItem>* microphones,
                                std::vector<confkit::MediaDeviceItem>* loudspeakers) {
    record("getDeviceList", "");
    std::lock_guard<std::mutex> lock(m_mutex);
    if (cameras != nullptr) *cameras = m_cameras;
    if (microphones != nullptr) *microphones = m_microphones;
    if (loudspeakers != nullptr) *loudspeakers = m_loudspeakers;
}

void FakeMeeting::adminOperation(confkit::UserKey user, int operateType, uint64_t value) {
    record("adminOperation", join({user.toString(), std::to_string(operateType), num(value)}));
}

void FakeMeeting::sendImMsg(const std::string& text, bool broadcast, uint64_t toUid) {
    record("sendImMsg", join({text, flag(broadcast), num(toUid)}));
}

std::string FakeMeeting::getShareStreamUrl() { return std::string(); }
// The last argument is left out of the log, so tests cannot check it there.
void FakeMeeting::call(uint64_t callee, int os, const std::string& title, const std::string&) {
    record("call", join({num(callee), std::to_string(os), title}));
}
void FakeMeeting::recordAclRequest() { record("recordAclRequest", ""); }
void FakeMeeting::recordAclApprove(uint64_t uid, int value) { record("recordAclApprove", join({num(uid), std::to_string(value)})); }
void FakeMeeting::recordAclQuery() { record("recordAclQuery", ""); }
void FakeMeeting::handRequest(int value) { record("handRequest", std::to_string(value)); }
void FakeMeeting::handApprove(uint64_t uid, int value) { record("handApprove", join({num(uid), std::to_string(value)})); }
void FakeMeeting::startRecording(int windowId, const std::string& videoFilePath, int option) {
    record("startRecording", join({std::to_string(windowId), videoFilePath, std::to_string(option)}));
}
void FakeMeeting::stopRecording() { record("stopRecording", ""); }
void FakeMeeting::getWindowList(std::vector<confkit::WindowInfo>* out) {
    record("getWindowList", "");
    // Comes after recording, so a call with a null output is still logged and still obeys gates
    // and actions.
    if (out == nullptr) return;
    std::lock_guard<std::mutex> lock(m_mutex);
    *out = m_windows;
}

void FakeMeeting::setWindows(std::vector<confkit::WindowInfo> windows) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_windows = std::move(windows);
}
void FakeMeeting::adjustRecording(int windowId) { record("adjustRecording", std::to_string(windowId)); }

int FakeMeeting::getMeetingUserCount(int type) {
    record("getMeetingUserCount", std::to_string(type));
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_userCount;
}

void FakeMeeting::getUidList(std::list<uint64_t>* out, int type) {
    record("getUidList", std::to_string(type));
    std::lock_guard<std::mutex> lock(m_mutex);
    // Appends to the caller's list instead of replacing it: a list holding 5 with set uids 7 and 8
    // ends as 5, 7, 8. The type is logged but does not filter.
    if (out != nullptr) out->insert(out->end(), m_uids.begin(), m_uids.end());
}

// A null list and an empty one are both logged as "[]", so the log cannot tell them apart.
void FakeMeeting::queryMeetingUserByUids(const std::list<uint64_t>* uids, int type) {
    std::string list;
    if (uids != nullptr) {
        for (uint64_t uid : *uids) list += (list.empty() ? "" : ",") + num(uid);
    }
    record("queryMeetingUserByUids", join({"[" + list + "]", std::to_string(type)}));
}

void FakeMeeting::setUserName(const std::string& name) { record("setUserName", name); }

} // namespace test
} // namespace kelo
