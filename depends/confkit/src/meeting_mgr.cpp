/*
 * Turns the program's meeting calls into calls on a single MeetingBiz, held in m_runningBiz, or on
 * that controller's media engine. Creating, joining and sharing obtain the controller through
 * pGetMeetingBiz, which builds one when needed; the other calls use what is there and fall back to
 * a warning, a default result or no action. Login, device and server data live in m_appInfo, which
 * outlasts each controller and is given to the next. leaveMeeting ends the controller, and with it
 * the engine that engine() hands out.
 */
#include "meeting_mgr.h"

#include <utility>

#include <journal/xlog.h>
#include <roomkit/roomkit.h>

#include "meeting_biz.h"
#include "meeting_context.h"
#include "vmt_helper.h"

namespace confkit {

namespace {

using xlog::ull;

}  // namespace

// No controller is made here; the listener and settings are kept for when pGetMeetingBiz first
// needs them.
MeetingMgr::MeetingMgr(IMeetingListener* listener, ConfkitSettings settings)
    : m_listener(listener), m_settings(std::move(settings))
{
}

MeetingMgr::~MeetingMgr()
{
    // The controller goes first, so that its room client is already released when the wait below
    // starts; otherwise the wait could not cover it.
    m_runningBiz.reset();
    // The library ends: a leave request still on its way (its client released without waiting
    // for the room server) is given its time before the program can end.
    if (!RoomkitFactory::waitForReleasedRoomkits(kReleasedClientsWaitMs)) {
        xlog::logw("[%s]: the room server has not answered the leave within %d ms: it is given up",
                   "MeetingMgr::~MeetingMgr", kReleasedClientsWaitMs);
        // After the first wait runs out, the remaining clients are told to give up and get a
        // second, also limited wait. Its result is not used, so the destructor goes on either way.
        RoomkitFactory::giveUpReleasedRoomkits();
        RoomkitFactory::waitForReleasedRoomkits(kGivenUpClientsWaitMs);
    }
}

void MeetingMgr::warnNoBiz(const char* where) const { xlog::logw("[%s]: m_pRunningBiz == NULL", where); }

// Null without a controller, and possibly null with one, so each caller tests it. Fetch the
// pointer anew for each call rather than storing it, since leaveMeeting and pGetMeetingBiz can
// destroy the controller behind it.
kelo::video::IMediaEngine* MeetingMgr::engine() const
{
    return m_runningBiz ? m_runningBiz->mediaEngine() : nullptr;
}

// Never returns null, but the pointer is good only until the controller is replaced or left. A
// controller that exists but has stopped running counts as absent and is replaced.
MeetingBiz* MeetingMgr::pGetMeetingBiz()
{
    if (m_runningBiz && m_runningBiz->isRunning()) {
        return m_runningBiz.get();
    }
    // Destroys the stopped controller before the new one is built. With the assignment below
    // alone, the new one would be constructed while the old one still existed.
    m_runningBiz.reset();
    xlog::logi("[%s]:  create meetingbiz", "MeetingMgr::pGetMeetingBiz");
    m_runningBiz = std::make_unique<MeetingBiz>(m_listener, m_appInfo, m_settings);
    return m_runningBiz.get();
}

void MeetingMgr::setAppInfo(uint32_t appid, uint32_t dt, int os, int env, const std::string& deviceId,
                            const std::string& model)
{
    xlog::logi("[%s]: MeetingMgr::setAppInfo: appid=%d, dt=%d, os=%d, env=%d, device=%s, model=%s",
               "MeetingMgr::setAppInfo", static_cast<int>(appid), static_cast<int>(dt), os, env, deviceId.c_str(),
               model.c_str());
    // All fields change within one update call, so they are stored as a set rather than one by
    // one.
    m_appInfo.update([&](AppInfo& info) {
        info.appid = static_cast<int32_t>(appid);
        info.dt = static_cast<int32_t>(dt);
        info.os = os;
        info.env = env;
        info.deviceId = deviceId;
        info.model = model;
    });
    VmtHelper::setEnv(env);
}

void MeetingMgr::notifyLogined(uint64_t uid, const std::string& cookie, int tenant)
{
    xlog::logi("[%s]: uid=%llu, tenant=%d", "MeetingMgr::notifyLogined", ull(uid), tenant);
    // Stored even when a controller is running, because a later controller is built from m_appInfo
    // and needs the same login.
    m_appInfo.update([&](AppInfo& info) {
        info.uid = uid;
        info.cookie = cookie;
        info.tenant = tenant;
    });
    if (m_runningBiz) {
        m_runningBiz->notifyLogined(uid, cookie, tenant);
    } else {
        xlog::logw("[%s]: m_pRunningBiz == NULL, m_pCallingBiz == NULL", "MeetingMgr::notifyLogined");
    }
}

void MeetingMgr::setNetType(int netType)
{
    xlog::logi("[%s]: meeting set net type=%d", "MeetingMgr::setNetType", netType);
    m_appInfo.update([&](AppInfo& info) { info.netType = netType; });
    if (m_runningBiz) {
        m_runningBiz->setNetType(netType);
    }
}

// Unlike the net type, these values are not kept in m_appInfo: without a controller the call has
// no effect, and a later controller does not get them from here.
void MeetingMgr::setLocalIPInfo(const std::string& ip, const std::string& ssid)
{
    xlog::logi("[%s]:  ipAddress=%s", "MeetingMgr::setLocalIPInfo", ip.c_str());
    if (m_runningBiz) {
        m_runningBiz->setLocalIPInfo(ip, ssid);
    }
}

// Call this before joinMeeting when joining by code: the servers it stores are the ones
// joinMeeting passes on. The reply text is returned for a failed query as well, so the caller has
// to read the outcome from it.
std::string MeetingMgr::getMeetingIdByCode(const std::string& code)
{
    // Works on a copy, so the query runs outside any update of m_appInfo.
    const AppInfo info = m_appInfo.get();
    const CodeQueryResult result = VmtHelper::queryByCode(m_settings, info.uid, info.dt, info.cookie, code, info.tenant);
    if (result.ok()) {
        // Only a successful query replaces the servers; after a failure the earlier ones stay in
        // use.
        m_appInfo.update([&](AppInfo& stored) { stored.servers = result.servers; });
    }
    return result.reply;
}

void MeetingMgr::createMeeting()
{
    xlog::logi("createMeeting");
    pGetMeetingBiz()->createMeeting();
}

// The return value is 0 on every path and says only that the request was handed to the controller,
// not that the join succeeded.
int MeetingMgr::joinMeeting(uint64_t meetingId, const std::string& password, bool openCamera, bool openMic,
                            const std::string& name)
{
    MeetingBiz* biz = pGetMeetingBiz();
    const uint64_t old = biz->context().meetingId();
    // Id 0 means the controller has no meeting yet. With 100 current, a join of 200 leaves 100
    // first, while another join of 100 keeps the same controller.
    if (old != 0 && old != meetingId) {
        xlog::logw("[%s]:  bizid=%u try to join another meeting. oldMeetingId = %llu", "MeetingMgr::joinMeeting",
                   static_cast<unsigned>(meetingId), ull(old));
        leaveMeeting();
    }
    // Fetched again because leaveMeeting destroys the controller the first pointer refers to; this
    // call then builds a new one.
    biz = pGetMeetingBiz();
    // The context holds the closed state, the reverse of the arguments: openCamera true stores
    // false. Both states are set before the join starts, so they are in place while it runs.
    biz->context().setCameraState(!openCamera);
    biz->context().setMute(!openMic);
    biz->joinMeeting(meetingId, password, m_appInfo.get().servers, openCamera, openMic, name);
    return 0;
}

void MeetingMgr::leaveMeeting()
{
    // Ownership moves to a local first, so m_runningBiz is already null while the leave runs. A
    // call that comes back into this class meanwhile finds no controller instead of one being torn
    // down.
    std::unique_ptr<MeetingBiz> biz = std::move(m_runningBiz);
    xlog::logi("[%s]: ExitMeeting deleteLater, set m_pRunningBiz null runningBiz=%p", "MeetingMgr::leaveMeeting",
               static_cast<void*>(biz.get()));
    if (!biz) {
        xlog::logw("[%s]: runningBiz == NULL", "MeetingMgr::leaveMeeting");
        return;
    }
    xlog::logi("[%s]: ExitMeeting deleteLater start leaveMeeting", "MeetingMgr::leaveMeeting");
    // A controller that has already stopped is not asked to leave again, only destroyed.
    if (biz->isRunning()) {
        biz->leaveMeeting();
    }
    xlog::logi("[%s]: ExitMeeting deleteLater end leaveMeeting", "MeetingMgr::leaveMeeting");
    // Destroyed explicitly rather than at the end of the scope, so that the last log line is
    // written after the destruction is complete.
    biz.reset();
    xlog::logi("[%s]: ExitMeeting deleteLater end", "MeetingMgr::leaveMeeting");
}

void MeetingMgr::startShare(uint64_t meetingId, int shareType, const std::string& password)
{
    // A screen cast can start without a join: it gets its controller here.
    pGetMeetingBiz()->startShare(meetingId, shareType, password, true);
}

void MeetingMgr::stopShare()
{
    if (!m_runningBiz) {
        return;
    }
    // Read before stopShare, so the choice below rests on the share that was active and not on
    // what stopping leaves behind.
    const int shareType = m_runningBiz->context().shareType();
    xlog::logi("[%s]: stop screen cast, then delete meetingbiz obj.m_pRunningBiz->shareType()=%d",
               "MeetingMgr::stopShare", shareType);
    m_runningBiz->stopShare(true);
    // Share type 1 is the screen cast, whose controller ends with it. For other types the
    // controller stays and the meeting goes on.
    if (shareType == 1) {
        leaveMeeting();
    }
}

std::string MeetingMgr::getRtmpUrlPrefix(bool isPpt)
{
    if (!m_runningBiz) {
        xlog::loge("[%s]: m_pRunningBiz == NULL, this function should not be called now.",
                   "MeetingMgr::getRtmpUrlPrefix");
        return "rtmp://" + m_settings.rtmpHost + (isPpt ? "/ppt/" : "/video/");
    }
    return m_runningBiz->getRtmpUrlPrefix(isPpt);
}

void MeetingMgr::startCaptureVideo(int quality, int fps, int deviceId)
{
    if (!m_runningBiz) {
        warnNoBiz("MeetingMgr::startCaptureVideo");
        return;
    }
    m_runningBiz->startCaptureVideo(quality, fps, deviceId, true);
}

void MeetingMgr::stopCaptureVideo()
{
    if (!m_runningBiz) {
        warnNoBiz("MeetingMgr::stopCaptureVideo");
        return;
    }
    m_runningBiz->stopCaptureVideo();
}

// False covers three cases: no controller, no engine, or an engine that isn't capturing. Only the
// first is logged.
bool MeetingMgr::isVideoCapturing()
{
    if (!m_runningBiz) {
        warnNoBiz("MeetingMgr::isVideoCapturing");
        return false;
    }
    kelo::video::IMediaEngine* e = engine();
    return e != nullptr && e->isVideoCapturing();
}

void MeetingMgr::switchCamera()
{
    if (!m_runningBiz) {
        warnNoBiz("MeetingMgr::switchCamera");
        return;
    }
    m_runningBiz->switchCamera();
}

bool MeetingMgr::startPlayVideo(const UserKey& user, kelo::video::IVideoWidget* widget, bool isShare)
{
    if (!m_runningBiz) {
        warnNoBiz("MeetingMgr::startPlayVideo");
        return false;
    }
    return m_runningBiz->startPlayVideo(user, widget, isShare);
}

bool MeetingMgr::stopPlayVideo(const UserKey& user, bool isShare)
{
    if (!m_runningBiz) {
        warnNoBiz("MeetingMgr::stopPlayVideo");
        return false;
    }
    return m_runningBiz->stopPlayVideo(user, isShare);
}

bool MeetingMgr::isPlaying(const UserKey& user) { return m_runningBiz && m_runningBiz->isPlaying(user); }

void MeetingMgr::setShowDebugInfo(bool show)
{
    if (!m_runningBiz) {
        warnNoBiz("MeetingMgr::setShowDebugInfo");
        return;
    }
    m_runningBiz->setShowDebugInfo(show);
}

bool MeetingMgr::startAudioCapture(const MediaDeviceItem& device)
{
    xlog::logi("[%s]: deviceId=%d", "MeetingMgr::startAudioCapture", device.index);
    kelo::video::IMediaEngine* e = engine();
    return e != nullptr && e->startAudioCapture(device);
}

// True means that a controller exists, not that capture was running: it is returned even when the
// engine is null and nothing was stopped.
bool MeetingMgr::stopAudioCapture()
{
    xlog::logi("[%s]: stopAudioCapture", "MeetingMgr::stopAudioCapture");
    if (!m_runningBiz) {
        return false;
    }
    if (kelo::video::IMediaEngine* e = engine()) {
        e->stopAudioCapture();
    }
    return true;
}

bool MeetingMgr::isAudioCapturing()
{
    kelo::video::IMediaEngine* e = engine();
    return e != nullptr && e->isAudioCapturing();
}

bool MeetingMgr::startAudioPlay(const MediaDeviceItem& device)
{
    kelo::video::IMediaEngine* e = engine();
    return e != nullptr && e->startAudioPlay(device);
}

bool MeetingMgr::stopAudioPlay()
{
    kelo::video::IMediaEngine* e = engine();
    return e != nullptr && e->stopAudioPlay();
}

// A result of 0 may be the engine's own answer or may mean there is no engine; the caller can't
// tell which.
int MeetingMgr::audioEngineRequest(int a, int b, int c)
{
    kelo::video::IMediaEngine* e = engine();
    return e != nullptr ? e->audioQuery1(a, b, c) : 0;
}

bool MeetingMgr::setSpeakerphoneEnable(bool enable)
{
    kelo::video::IMediaEngine* e = engine();
    return e != nullptr && e->setSpeakerphoneEnable(enable);
}

void MeetingMgr::startAudioRecording(const std::string& path, int quality)
{
    // An empty path is refused before the engine is looked up, so the engine never gets a
    // recording without a target.
    if (path.empty()) {
        xlog::logi("[%s]: failed to start audio recording by strLocalFilePath is empty!",
                   "MeetingMgr::startAudioRecording");
        return;
    }
    xlog::logi("[%s]: startAudioRecording=%s", "MeetingMgr::startAudioRecording", path.c_str());
    if (kelo::video::IMediaEngine* e = engine()) {
        e->startAudioRecording(path, quality);
    }
}

void MeetingMgr::stopAudioRecording()
{
    xlog::logi("[%s]: stopAudioRecording", "MeetingMgr::stopAudioRecording");
    if (kelo::video::IMediaEngine* e = engine()) {
        e->stopAudioRecording();
    }
}

// Without an engine the three lists are left as they were, so a caller that reuses them may see
// old entries. getWindowList differs: it clears its list first.
void MeetingMgr::getDeviceList(std::vector<MediaDeviceItem>* cameras, std::vector<MediaDeviceItem>* microphones,
                               std::vector<MediaDeviceItem>* loudspeakers)
{
    if (kelo::video::IMediaEngine* e = engine()) {
        e->getDeviceList(cameras, microphones, loudspeakers);
    }
}

void MeetingMgr::startRecording(int windowId, const std::string& path, int option)
{
    if (kelo::video::IMediaEngine* e = engine()) {
        e->startRecording(windowId, path, option);
    }
}

void MeetingMgr::stopRecording()
{
    if (kelo::video::IMediaEngine* e = engine()) {
        e->stopRecording();
    }
}

void MeetingMgr::getWindowList(std::vector<WindowInfo>* out)
{
    if (out == nullptr) {
        return;
    }
    // Cleared before the controller is checked, so that without one the caller gets an empty list
    // rather than earlier contents.
    out->clear();
    if (m_runningBiz) {
        m_runningBiz->getWindowList(out);
    }
}

std::string MeetingMgr::getShareStreamUrl()
{
    return m_runningBiz ? m_runningBiz->getShareStreamUrl() : std::string();
}

void MeetingMgr::adjustRecording(int windowId)
{
    if (kelo::video::IMediaEngine* e = engine()) {
        e->adjustRecording(windowId);
    }
}

// Reports 0 when there is no controller, for example right after leaveMeeting.
int MeetingMgr::getMeetingStatus() { return m_runningBiz ? m_runningBiz->context().status() : 0; }

bool MeetingMgr::isSharing() { return m_runningBiz && m_runningBiz->context().isSharing(); }

}  // namespace confkit
