/*
 * Implements the public meeting interface by passing calls on to a MeetingMgr, which exists from a
 * successful init() until release(). The factory hands out one Confkit per process and its release
 * only drops the manager, so the same pointer can be initialised again. While there is no manager
 * the passed-on calls do nothing and answer false, 0 or an empty string. Calls that act on a
 * meeting's users, messages or permissions go through runningBiz() to the current MeetingBiz and
 * are dropped when there is none.
 */
#include "confkit_impl.h"

#include <mutex>

#include <journal/xlog.h>

#include "meeting_biz.h"
#include "meeting_context.h"
#include "meeting_mgr.h"
#include "meeting_user_mgr.h"

namespace confkit {

namespace {

// Covers creation and release in the factory, not the calls made through the returned pointer:
// those read m_manager without taking this lock, so callers have to keep init and release from
// overlapping them.
std::mutex g_instanceMutex;
Confkit* g_instance = nullptr;  // lives until the process ends

}  // namespace

IMeeting* ConfkitFactory::getMeetingInterface()
{
    std::lock_guard<std::mutex> lock(g_instanceMutex);
    if (g_instance == nullptr) {
        xlog::logi("Create a new Confkit");
        g_instance = new Confkit();
    }
    return g_instance;
}

void ConfkitFactory::releaseMeetingInterface()
{
    std::lock_guard<std::mutex> lock(g_instanceMutex);
    // Releasing before the first get creates nothing. The object itself stays allocated, so
    // pointers already handed out remain valid and only lose their manager.
    if (g_instance != nullptr) {
        g_instance->release();
    }
}

Confkit::Confkit() = default;

Confkit::~Confkit()
{
    release();
    xlog::logi("[%s]: Confkit has been destory", "Confkit::~Confkit");
}

void Confkit::release() { m_manager.reset(); }

bool Confkit::init(IMeetingListener* listener)
{
    if (listener == nullptr) {
        xlog::logw("[%s]: Confkit.init, init fail by pMeetingListener == NULL", "Confkit::init");
        return false;
    }
    // A second init keeps the running manager and its first listener; release() has to come before
    // a change of listener.
    if (m_manager) {
        xlog::logw("[%s]: Confkit.init, init fail!", "Confkit::init");
        return false;
    }
    xlog::logi(" init with pMeetingListener:%p", static_cast<void*>(listener));
    // The settings are taken from the environment at each init(), so a changed variable is picked
    // up here after release() and another init().
    m_manager = std::make_unique<MeetingMgr>(listener, ConfkitSettings::fromEnvironment());
    return true;
}

void Confkit::setAppInfo(uint32_t appid, uint32_t dt, int os, int env, const std::string& deviceId,
                         const std::string& model)
{
    // Nothing is remembered without a manager: identity given before init() is lost, and after
    // release() it has to be set again on the new one.
    if (m_manager) m_manager->setAppInfo(appid, dt, os, env, deviceId, model);
}

void Confkit::setLoginInfo(uint64_t uid, const std::string& cookie, int tenant)
{
    xlog::logi("[%s]: uid=%llu, tenant=%d", "Confkit::setLoginInfo", static_cast<unsigned long long>(uid), tenant);
    if (m_manager) m_manager->notifyLogined(uid, cookie, tenant);
}

void Confkit::setLocalIPInfo(const std::string& ip, const std::string& ssid)
{
    if (m_manager) m_manager->setLocalIPInfo(ip, ssid);
}

void Confkit::setNetType(int netType)
{
    if (m_manager) m_manager->setNetType(netType);
}

void Confkit::setconfig(const MeetingConfig* config)
{
    MeetingBiz* biz = runningBiz();
    // Needs a running meeting, not just a manager; a config given earlier is dropped. The null
    // test comes before *config is formed.
    if (biz != nullptr && config != nullptr) biz->setconfig(*config);
}

void Confkit::startAudioRecording(std::string path, int quality)
{
    if (m_manager) m_manager->startAudioRecording(path, quality);
}

void Confkit::stopAudioRecording()
{
    if (m_manager) m_manager->stopAudioRecording();
}

void Confkit::createMeeting()
{
    if (m_manager) m_manager->createMeeting();
}

int Confkit::joinMeeting(uint64_t meetingId, const std::string& password, bool openCamera, bool openMic,
                         const std::string& name)
{
    // The answer is 0 without a manager, so a caller has to know that init() succeeded to tell
    // this from the manager's own answer.
    return m_manager ? m_manager->joinMeeting(meetingId, password, openCamera, openMic, name) : 0;
}

void Confkit::leaveMeeting()
{
    if (m_manager) m_manager->leaveMeeting();
}

int Confkit::getMeetingStatus() { return m_manager ? m_manager->getMeetingStatus() : 0; }

int Confkit::getMeetingNetLevel(bool, const UserKey&) { return 0; }

std::string Confkit::getRtmpUrlPrefix(bool isPpt) { return m_manager ? m_manager->getRtmpUrlPrefix(isPpt) : ""; }

void Confkit::startCaptureVideo(int quality, int fps, int deviceId)
{
    if (m_manager) m_manager->startCaptureVideo(quality, fps, deviceId);
}

void Confkit::stopCaptureVideo()
{
    if (m_manager) m_manager->stopCaptureVideo();
}

// The && stops at an absent manager, so the call is not made and the answer is false; the bool
// calls below that start with m_manager work the same way.
bool Confkit::isVideoCapturing() { return m_manager && m_manager->isVideoCapturing(); }

void Confkit::switchCamera()
{
    if (m_manager) m_manager->switchCamera();
}

bool Confkit::startPlayVideo(UserKey user, kelo::video::IVideoWidget* widget, bool isShare)
{
    return m_manager && m_manager->startPlayVideo(user, widget, isShare);
}

bool Confkit::stopPlayVideo(UserKey user, bool isShare) { return m_manager && m_manager->stopPlayVideo(user, isShare); }

bool Confkit::isPlaying(UserKey user) { return m_manager && m_manager->isPlaying(user); }

void Confkit::setShowDebugInfo(bool show)
{
    if (m_manager) m_manager->setShowDebugInfo(show);
}

bool Confkit::reservedQuery() { return false; }

void Confkit::startShare(uint64_t meetingId, int shareType, const std::string& password)
{
    if (m_manager) m_manager->startShare(meetingId, shareType, password);
}

void Confkit::stopShare()
{
    if (m_manager) m_manager->stopShare();
}

bool Confkit::isSharing() { return m_manager && m_manager->isSharing(); }

bool Confkit::startAudioCapture(MediaDeviceItem device) { return m_manager && m_manager->startAudioCapture(device); }

bool Confkit::stopAudioCapture() { return m_manager && m_manager->stopAudioCapture(); }

void Confkit::notifyMicstatus(bool) {}

bool Confkit::isAudioCapturing() { return m_manager && m_manager->isAudioCapturing(); }

bool Confkit::startAudioPlay(MediaDeviceItem device) { return m_manager && m_manager->startAudioPlay(device); }

bool Confkit::stopAudioPlay() { return m_manager && m_manager->stopAudioPlay(); }

int Confkit::audioEngineRequest(int a, int b, int c) { return m_manager ? m_manager->audioEngineRequest(a, b, c) : 0; }

bool Confkit::setSpeakerphoneEnable(bool enable) { return m_manager && m_manager->setSpeakerphoneEnable(enable); }

void Confkit::subscribeVideo(const std::vector<UserKey>& users, bool isShare)
{
    if (MeetingBiz* biz = runningBiz()) biz->subscribeVideo(users, isShare, false);
}

bool Confkit::getMeetingUser(uint64_t uid, int dt, MeetingUser* out)
{
    MeetingBiz* biz = m_manager ? m_manager->runningBiz() : nullptr;
    // Evaluated left to right, so biz and out are tested before *out is formed; without a meeting,
    // or with a null out, the answer is false and the lookup does not run.
    return biz != nullptr && out != nullptr && biz->users().getMeetingUser(uid, static_cast<uint32_t>(dt), *out, 0);
}

std::string Confkit::getMeetingIdByCode(const std::string& code)
{
    return m_manager ? m_manager->getMeetingIdByCode(code) : std::string();
}

void Confkit::getDeviceList(std::vector<MediaDeviceItem>* cameras, std::vector<MediaDeviceItem>* microphones,
                            std::vector<MediaDeviceItem>* loudspeakers)
{
    if (m_manager) m_manager->getDeviceList(cameras, microphones, loudspeakers);
}

void Confkit::adminOperation(UserKey user, int operateType, uint64_t value)
{
    // Dropped without a sign to the caller when no meeting runs; the same goes for the messages,
    // calls, record and hand requests below.
    if (MeetingBiz* biz = runningBiz()) biz->adminOperation(user, operateType, value);
}

void Confkit::sendImMsg(const std::string& text, bool broadcast, uint64_t toUid)
{
    if (MeetingBiz* biz = runningBiz()) biz->sendImMsg(text, broadcast, toUid);
}

std::string Confkit::getShareStreamUrl()
{
    return m_manager ? m_manager->getShareStreamUrl() : std::string();
}

void Confkit::call(uint64_t callee, int os, const std::string& title, const std::string& data)
{
    if (MeetingBiz* biz = runningBiz()) biz->call(callee, os, title, data);
}

void Confkit::recordAclRequest()
{
    if (MeetingBiz* biz = runningBiz()) biz->recordAclRequest();
}

void Confkit::recordAclApprove(uint64_t uid, int value)
{
    if (MeetingBiz* biz = runningBiz()) biz->recordAclApprove(uid, value);
}

void Confkit::recordAclQuery()
{
    if (MeetingBiz* biz = runningBiz()) biz->recordAclQuery();
}

void Confkit::handRequest(int value)
{
    if (MeetingBiz* biz = runningBiz()) biz->handRequest(value);
}

void Confkit::handApprove(uint64_t uid, int value)
{
    if (MeetingBiz* biz = runningBiz()) biz->handApprove(uid, value);
}

void Confkit::startRecording(int windowId, const std::string& videoFilePath, int option)
{
    if (m_manager) m_manager->startRecording(windowId, videoFilePath, option);
}

void Confkit::stopRecording()
{
    if (m_manager) m_manager->stopRecording();
}

void Confkit::getWindowList(std::vector<WindowInfo>* out)
{
    if (m_manager) {
        m_manager->getWindowList(out);
    } else if (out != nullptr) {
        // Emptied so that windows from an earlier call are not taken for current ones. With a
        // manager, a null out is passed on as it is.
        out->clear();
    }
}

void Confkit::adjustRecording(int windowId)
{
    if (m_manager) m_manager->adjustRecording(windowId);
}

int Confkit::getMeetingUserCount(int type)
{
    MeetingBiz* biz = m_manager ? m_manager->runningBiz() : nullptr;
    return biz != nullptr ? biz->users().getMeetingUserCount(type) : 0;
}

void Confkit::getUidList(std::list<uint64_t>* out, int type)
{
    MeetingBiz* biz = m_manager ? m_manager->runningBiz() : nullptr;
    // Without a meeting *out is left as it was, not emptied, so a caller reusing a list has to
    // clear it first.
    if (biz != nullptr && out != nullptr) {
        biz->users().getUidList(type, *out, false);
    }
}

void Confkit::queryMeetingUserByUids(const std::list<uint64_t>* uids, int type)
{
    MeetingBiz* biz = m_manager ? m_manager->runningBiz() : nullptr;
    if (biz != nullptr && uids != nullptr) {
        biz->users().queryMeetingUserByUids(*uids, type);
    }
}

void Confkit::setUserName(const std::string& name)
{
    if (MeetingBiz* biz = runningBiz()) biz->setUserName(name);
}

// Fetched anew at each use and not stored, so a call acts on the meeting running at that moment;
// callers must test for null.
MeetingBiz* Confkit::runningBiz() const { return m_manager ? m_manager->runningBiz() : nullptr; }

}  // namespace confkit
