/*
 * Stands in for a media engine in tests: it plays and captures nothing, but turns calls into lines
 * of text and answers from values the test has set. MediaCallLog holds the lines, the video
 * configurations, the answers and an optional hook, all behind one mutex, so a test may look at
 * them from another thread. The engine shares ownership of the log, which can therefore be read
 * after the engine is destroyed. Several plain queries leave no line and only return their answer.
 */
#include "support/recording_media_engine.h"

#include <algorithm>
#include <utility>

namespace kelo {
namespace test {

namespace {

std::string key(const video::UserKey& user) { return user.toString(); }

// Gives "[a,b]" for two users and "[]" for none. The text is longer than 1 only once a user
// follows the bracket, so the first gets no comma.
std::string keys(const std::vector<video::UserKey>& users)
{
    std::string text = "[";
    for (const video::UserKey& user : users) {
        text += (text.size() > 1 ? "," : "") + key(user);
    }
    return text + "]";
}

// Flags come out as 1 or 0. The unsigned 64-bit ids go to std::to_string directly instead, since a
// value above the signed range would turn negative here.
std::string n(long long value) { return std::to_string(value); }

}  // namespace

void MediaCallLog::add(std::string call)
{
    // The hook is copied under the lock but called after it is released, so it may call calls() or
    // even add() without deadlocking on m_mutex. It runs on the caller's thread, and the call is
    // already in the list by then. A hook that was just replaced can still run once for a call in
    // progress.
    std::function<void(const std::string&)> hook;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_calls.push_back(call);
        m_changed.notify_all();
        hook = m_onCall;
    }
    if (hook) {
        hook(call);
    }
}

void MediaCallLog::setOnCall(std::function<void(const std::string&)> hook)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_onCall = std::move(hook);
}

std::vector<std::string> MediaCallLog::calls() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_calls;
}

// Matches only at the start of a line, in recorded order: "startAudio" finds startAudioCapture,
// startAudioPlay and startAudioRecording alike. An empty prefix returns everything.
std::vector<std::string> MediaCallLog::calls(const std::string& prefix) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    std::vector<std::string> list;
    for (const std::string& call : m_calls) {
        if (call.rfind(prefix, 0) == 0) list.push_back(call);
    }
    return list;
}

// Compares the whole line, arguments included: "joinChannel" does not find "joinChannel 5".
bool MediaCallLog::contains(const std::string& call) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return std::find(m_calls.begin(), m_calls.end(), call) != m_calls.end();
}

std::size_t MediaCallLog::count(const std::string& prefix) const { return calls(prefix).size(); }

// Looks at the list before sleeping, so a call recorded earlier returns true at once; false means
// the time ran out. The match is exact, as in contains(). If clear() removes the line before the
// waiter has looked, it goes on waiting.
bool MediaCallLog::waitFor(const std::string& call, std::chrono::milliseconds timeout) const
{
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_changed.wait_for(lock, timeout,
                              [&] { return std::find(m_calls.begin(), m_calls.end(), call) != m_calls.end(); });
}

// Forgets what was recorded but keeps the answers and the hook, so a test can clear between steps
// without setting them again.
void MediaCallLog::clear()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_calls.clear();
    m_videoConfigs.clear();
}

std::vector<video::VideoConfig> MediaCallLog::videoConfigs() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_videoConfigs;
}

void MediaCallLog::addVideoConfig(const video::VideoConfig& config)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_videoConfigs.push_back(config);
}

// Returns a copy, so callers use it without the lock and a later setAnswers() does not change what
// they hold.
MediaCallLog::Answers MediaCallLog::answers() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_answers;
}

// Replaces the whole set. To change one answer, take answers(), edit the copy and pass it back;
// two threads doing so at once can lose one edit.
void MediaCallLog::setAnswers(Answers answers)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_answers = std::move(answers);
}

// The log must not be null, as the answering methods dereference it unchecked.
RecordingMediaEngine::RecordingMediaEngine(std::shared_ptr<MediaCallLog> log, int avd, int vvd)
    : m_log(std::move(log))
{
    record("created " + n(avd) + " " + n(vvd));
}

RecordingMediaEngine::~RecordingMediaEngine() { record("destroyed"); }

void RecordingMediaEngine::initAudio(const video::UserKey& user, int sampleRate, int channels)
{
    record("initAudio " + key(user) + " " + n(sampleRate) + " " + n(channels));
}

void RecordingMediaEngine::enableTestFile(bool enable) { record("enableTestFile " + n(enable)); }

void RecordingMediaEngine::joinChannel(uint64_t mid) { record("joinChannel " + std::to_string(mid)); }

void RecordingMediaEngine::leaveChannel() { record("leaveChannel"); }

bool RecordingMediaEngine::startAudioCapture(const confkit::MediaDeviceItem& device)
{
    record("startAudioCapture " + n(device.index));
    // Read after the call is recorded, so a start that is told to fail still leaves its line.
    return m_log->answers().startResult;
}

bool RecordingMediaEngine::stopAudioCapture()
{
    record("stopAudioCapture");
    return true;
}

// Leaves no line, and does not follow startAudioCapture() or stopAudioCapture(): the value changes
// only through setAnswers().
bool RecordingMediaEngine::isAudioCapturing() { return m_log->answers().audioCapturing; }

bool RecordingMediaEngine::startAudioPlay(const confkit::MediaDeviceItem& device)
{
    record("startAudioPlay " + n(device.index));
    return m_log->answers().startResult;
}

bool RecordingMediaEngine::stopAudioPlay()
{
    record("stopAudioPlay");
    return true;
}

// Fixed at false, even after startAudioPlay() has returned true.
bool RecordingMediaEngine::isAudioPlaying() { return false; }

void RecordingMediaEngine::audioReserved1() { record("audioReserved1"); }

void RecordingMediaEngine::audioReserved2(int value) { record("audioReserved2 " + n(value)); }

int RecordingMediaEngine::audioQuery1(int a, int b, int c)
{
    record("audioQuery1 " + n(a) + " " + n(b) + " " + n(c));
    return m_log->answers().audioQuery;
}

void RecordingMediaEngine::getDeviceList(std::vector<confkit::MediaDeviceItem>* cameras,
                                         std::vector<confkit::MediaDeviceItem>* microphones,
                                         std::vector<confkit::MediaDeviceItem>* loudspeakers)
{
    record("getDeviceList");
    // One snapshot fills all three lists, so they belong to the same answers even if another
    // thread sets new ones meanwhile. A null list is skipped.
    const MediaCallLog::Answers a = m_log->answers();
    if (cameras) *cameras = a.cameras;
    if (microphones) *microphones = a.microphones;
    if (loudspeakers) *loudspeakers = a.loudspeakers;
}

void RecordingMediaEngine::startAudioRecording(const std::string& path, int quality)
{
    record("startAudioRecording " + path + " " + n(quality));
}

void RecordingMediaEngine::stopAudioRecording() { record("stopAudioRecording"); }

bool RecordingMediaEngine::setSpeakerphoneEnable(bool enable)
{
    record("setSpeakerphoneEnable " + n(enable));
    return true;
}

void RecordingMediaEngine::addUser(const video::UserKey& user, int channel, int camera, int mic)
{
    record("addUser " + key(user) + " " + n(channel) + " " + n(camera) + " " + n(mic));
}

void RecordingMediaEngine::removeUser(const video::UserKey& user, int channel)
{
    record("removeUser " + key(user) + " " + n(channel));
}

std::string RecordingMediaEngine::audioInfoText() { return std::string(); }

int RecordingMediaEngine::getAudioEngineNetLevel() { return 0; }

int RecordingMediaEngine::audioQuery2(int a, int b, int c)
{
    record("audioQuery2 " + n(a) + " " + n(b) + " " + n(c));
    return 0;
}

void RecordingMediaEngine::resetVideo() { record("resetVideo"); }

void RecordingMediaEngine::resetAudio(int a, int b, int c) { record("resetAudio " + n(a) + " " + n(b) + " " + n(c)); }

void RecordingMediaEngine::setVideoConfig(const video::VideoConfig& config)
{
    // The line carries only the device and the flag; the full configuration goes to
    // videoConfigs(). It is stored first, so whoever sees the line also finds the configuration.
    m_log->addVideoConfig(config);
    record("setVideoConfig " + n(config.deviceid) + " " + n(config.flag));
}

bool RecordingMediaEngine::initVideo(const video::VideoUserInfo& info)
{
    // The cookie is a secret: only whether one was given is recorded.
    record("initVideo " + key(info.key) + " " + std::to_string(info.mid) + (info.cookie.empty() ? " -" : " cookie"));
    return true;
}

void RecordingMediaEngine::joinSession(uint64_t mid) { record("joinSession " + std::to_string(mid)); }

void RecordingMediaEngine::leaveSession() { record("leaveSession"); }

void RecordingMediaEngine::subscribe(const std::vector<video::UserKey>& hdUsers,
                                     const std::vector<video::UserKey>& ldUsers, uint64_t uid, int isShare)
{
    // HD users come first, then LD users: with two HD users a and b, no LD users, uid 7 and no
    // share the line is "subscribe [a,b] [] 7 0".
    record("subscribe " + keys(hdUsers) + " " + keys(ldUsers) + " " + std::to_string(uid) + " " + n(isShare));
}

void RecordingMediaEngine::startShare() { record("startShare"); }

void RecordingMediaEngine::stopShare() { record("stopShare"); }

void RecordingMediaEngine::startVideoCapture(int quality, int fps, int deviceId)
{
    record("startVideoCapture " + n(quality) + " " + n(fps) + " " + n(deviceId));
}

void RecordingMediaEngine::stopVideoCapture() { record("stopVideoCapture"); }

bool RecordingMediaEngine::isVideoCapturing() { return m_log->answers().videoCapturing; }

void RecordingMediaEngine::switchCamera() { record("switchCamera"); }

bool RecordingMediaEngine::startVideoPlay(const video::UserKey& user, int vvd, video::IVideoWidget*, bool isShare,
                                          int vendor, const std::string& url)
{
    // The widget is left out of the line. An empty url leaves a space at the end, which an exact
    // comparison must include.
    record("startVideoPlay " + key(user) + " " + n(vvd) + " " + n(isShare) + " " + n(vendor) + " " + url);
    return m_log->answers().startResult;
}

bool RecordingMediaEngine::stopVideoPlay(const video::UserKey& user, int vvd, bool isShare)
{
    record("stopVideoPlay " + key(user) + " " + n(vvd) + " " + n(isShare));
    return true;
}

// Unlike the audio queries this one is recorded, so polling it adds lines. The answer is the same
// for every user and vvd.
bool RecordingMediaEngine::isVideoPlaying(const video::UserKey& user, int vvd)
{
    record("isVideoPlaying " + key(user) + " " + n(vvd));
    return m_log->answers().videoPlaying;
}

// Index 1 holds the upload value and index 0 the other direction, here and in the three getters
// below.
int RecordingMediaEngine::getVideoLinkStatus(bool upload) { return m_log->answers().linkStatus[upload ? 1 : 0]; }

int RecordingMediaEngine::getVideoBitrate(bool upload) { return m_log->answers().bitrate[upload ? 1 : 0]; }

int RecordingMediaEngine::getVideoMaxBitrate(bool upload) { return m_log->answers().maxBitrate[upload ? 1 : 0]; }

int RecordingMediaEngine::getVideoLinkScore(bool upload) { return m_log->answers().linkScore[upload ? 1 : 0]; }

void RecordingMediaEngine::setVideoFlag(int flag) { record("setVideoFlag " + n(flag)); }

void RecordingMediaEngine::enableVideoDebugInfo(bool show) { record("enableVideoDebugInfo " + n(show)); }

void RecordingMediaEngine::handleVideoStream(const video::UserKey& user, uint64_t mid, int vendor,
                                             const std::string& url)
{
    record("handleVideoStream " + key(user) + " " + std::to_string(mid) + " " + n(vendor) + " " + url);
}

bool RecordingMediaEngine::getVPInfo(video::VideoProxyInfo& out)
{
    const MediaCallLog::Answers answers = m_log->answers();
    // Without a known proxy the caller's out keeps its former content.
    if (!answers.proxyKnown) return false;
    out = answers.proxy;
    return true;
}

void RecordingMediaEngine::getStreamInfos(std::vector<video::VideoStreamInfo>& out) { out = m_log->answers().streamInfos; }

// Both arguments are ignored: the list that was set comes back whatever is asked for.
std::vector<video::VideoStreamInfo> RecordingMediaEngine::getQosStreamInfos(int, int)
{
    return m_log->answers().qosStreamInfos;
}

void RecordingMediaEngine::startRecording(int windowId, const std::string& path, int option)
{
    record("startRecording " + n(windowId) + " " + path + " " + n(option));
}

void RecordingMediaEngine::stopRecording() { record("stopRecording"); }

void RecordingMediaEngine::getWindowList(std::vector<confkit::WindowInfo>& out)
{
    record("getWindowList");
    // Replaces whatever the caller's list held, so with no windows set it comes back empty.
    out = m_log->answers().windows;
}

void RecordingMediaEngine::adjustRecording(int windowId) { record("adjustRecording " + n(windowId)); }

}  // namespace test
}  // namespace kelo
