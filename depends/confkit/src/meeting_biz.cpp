#include "meeting_biz.h"

#include <journal/xlog.h>
#include <norvicore/text_util.h>

#include "media_engine_factory.h"
#include "meeting_context.h"
#include "meeting_event_mgr.h"
#include "meeting_net_status_mgr.h"
#include "meeting_status.h"
#include "meeting_tasks.h"
#include "meeting_user_mgr.h"
#include "report_task_mgr.h"
#include "vmt_biz.h"

namespace confkit {

namespace {

unsigned long long ull(uint64_t value) { return static_cast<unsigned long long>(value); }

}  // namespace

// What the network-level notifier reads of this meeting. The video policy context is not part of
// this controller yet: every definition threshold is 0 until it is.
class MeetingBiz::NetLevelHostImpl : public NetLevelHost {
public:
    explicit NetLevelHostImpl(MeetingBiz* biz) : m_biz(biz) {}

    int videoUserCount() override { return static_cast<int>(m_biz->users().getVideoUserCount(false)); }
    bool isSharing() override { return m_biz->context().isSharing(); }
    bool isShareSelf() override { return m_biz->context().isShareSelf(); }
    int realUploadBitrate() override { return 0; }
    int expectedUploadBitrate() override { return 0; }
    int lowestCameraMinBitrate() override { return 0; }
    int lowestShareMinBitrate() override { return 0; }
    int cameraMinBitrate1280() override { return 0; }
    uint64_t downloadNotifyStamp() override { return m_dlStamp.load(); }
    void setDownloadNotifyStamp(uint64_t ms) override { m_dlStamp.store(ms); }
    uint64_t uploadNotifyStamp() override { return m_ulStamp.load(); }
    void setUploadNotifyStamp(uint64_t ms) override { m_ulStamp.store(ms); }
    bool fireNetLevel(bool upload, int level) override
    {
        const kelo::video::UserKey own = m_biz->ownKey();
        m_biz->events().fireNetLevelChangeEvent(own.uid, own.dt, m_biz->context().meetingId(), upload ? 1 : 0, level);
        return true;
    }

private:
    MeetingBiz* const m_biz;
    std::atomic<uint64_t> m_dlStamp{0};
    std::atomic<uint64_t> m_ulStamp{0};
};

MeetingBiz::MeetingBiz(IMeetingListener* listener, const AppInfoStore& appInfo, const ConfkitSettings& settings)
    : m_listener(listener), m_appInfo(appInfo), m_settings(settings)
{
    m_worker = WorkerMgr::createWorker("meetingworker");
    // The shared workers live as long as the process; one meeting neither starts nor stops them.
    WorkerMgr::globalWorker();
    WorkerMgr::globalHighWorker();
    WorkerMgr::globalLowWorker();
    WorkerMgr::globalHttpWorker();

    const AppInfo info = m_appInfo.get();
    m_context = std::make_unique<MeetingContext>(info.uid, m_settings.rtmpHost);
    m_events = std::make_unique<MeetingEventMgr>(m_listener, info.uid);
    m_netLevelHost = std::make_unique<NetLevelHostImpl>(this);
    m_netStatus = std::make_unique<MeetingNetStatusMgr>(m_netLevelHost.get());
    m_users = std::make_unique<MeetingUserMgr>(*this, [this](const std::vector<uint64_t>& uids) {
        m_vmtBiz->queryUsersByUids(uids);
    });
    m_vmtBiz = std::make_unique<VmtBiz>(this, m_settings.room);
    m_reports = std::make_unique<ReportTaskMgr>(m_worker);
    m_vmtBiz->init(info.uid, info.dt, info.cookie, info.os, info.deviceId, info.tenant, info.env);
    setNetType(info.netType);
}

MeetingBiz::~MeetingBiz()
{
    xlog::logi("[%s]: delete obj=%p, enter", "MeetingBiz::~MeetingBiz", static_cast<void*>(this));
    xlog::logi("[%s]: stop worker.", "MeetingBiz::~MeetingBiz");
    m_worker->stopWorker();
    // The room-server client goes first: its threads are joined and its last callbacks have
    // returned before anything they reach is freed.
    m_vmtBiz.reset();
    xlog::logi("[%s]:  enter media engine", "MeetingBiz::~MeetingBiz");
    delete m_mediaEngine.exchange(nullptr);
    xlog::logi("[%s]:  exit media engine", "MeetingBiz::~MeetingBiz");
    m_setMicTask.reset();
    m_setCameraTask.reset();
    m_adjustVideoTask.reset();
    m_reports.reset();
    m_users.reset();
    m_netStatus.reset();
    m_netLevelHost.reset();
    m_events.reset();
    m_context.reset();
    WorkerMgr::releaseWorker(m_worker);
    m_worker = nullptr;
    xlog::logi("[%s]: release worker.", "MeetingBiz::~MeetingBiz");
    xlog::logi("[%s]: delete, this=%p, exit", "MeetingBiz::~MeetingBiz", static_cast<void*>(this));
}

void MeetingBiz::setRunning(bool running)
{
    const bool old = m_running.exchange(running);
    xlog::logi("[%s]: meeting biz set running, old=%d, new=%d", "MeetingBiz::setRunning", old ? 1 : 0,
               running ? 1 : 0);
}

kelo::video::UserKey MeetingBiz::ownKey()
{
    const AppInfo info = m_appInfo.get();
    return kelo::video::UserKey(info.uid, static_cast<uint16_t>(info.appid), static_cast<uint16_t>(info.dt));
}

void MeetingBiz::setMeetingStatus(int status) { confkit::setMeetingStatus(*m_context, m_events.get(), status); }

void MeetingBiz::setNetType(int netType)
{
    xlog::logi("[%s]: meeting set net type=%d", "MeetingBiz::setNetType", netType);
    m_context->setNetType(netType);
}

void MeetingBiz::createMeeting()
{
    xlog::logi("[%s]: create meeting start...", "MeetingBiz::createMeeting");
    setRunning(true);
    applyStatusTrigger(*m_context, m_events.get(), StatusTrigger::Create);
    m_worker->post(new CreateMeetingTask(this));
}

void MeetingBiz::joinMeeting(uint64_t meetingId, const std::string& password, const std::string& servers,
                             bool openCamera, bool openMic, const std::string& name)
{
    if (m_context->status() == MEETING_STATUS_JOINING) {
        xlog::logw("[%s]: join meeting failed! by meeting status is joining.", "MeetingBiz::joinMeeting");
        return;
    }
    xlog::logi("[%s]: join meeting start, mid=%llu, joinMeetingFlag=%d, running=%s, EnableOpenCamera=%d "
               "EnableOpenMic=%d name=%s",
               "MeetingBiz::joinMeeting", ull(meetingId), m_context->joinFlag(), isRunning() ? "true" : "false",
               openCamera ? 1 : 0, openMic ? 1 : 0, name.c_str());
    setRunning(true);
    m_context->setMeetingId(meetingId);
    m_context->setPassword(password);
    m_context->setServers(servers);
    m_context->setCameraState(!openCamera);
    m_context->setMute(!openMic);
    m_context->setName(name);
    if (!applyStatusTrigger(*m_context, m_events.get(), StatusTrigger::Join)) {
        return;  // another thread started a join in between
    }
    m_worker->post(new JoinMeetingTask(this, meetingId, password, m_context->joinFlag(), servers, openCamera,
                                       openMic, name));
}

void MeetingBiz::reJoinMeeting()
{
    const uint64_t mid = m_context->meetingId();
    if (mid == 0) {
        xlog::loge("[%s]: rejoin meeting failed and current mid == 0.", "MeetingBiz::reJoinMeeting");
        return;
    }
    xlog::logi("[%s]: start rejoin meeting...", "MeetingBiz::reJoinMeeting");
    if (m_context->status() == MEETING_STATUS_JOINING) {
        xlog::logw("[%s]: join meeting failed! by meeting status is joining.", "MeetingBiz::reJoinMeeting");
        return;
    }
    m_context->setRejoin(true);
    joinMeeting(mid, m_context->password(), m_context->servers(), !m_context->isCameraClosed(), !m_context->isMute(),
                m_context->name());
}

void MeetingBiz::notifyLogined(uint64_t uid, const std::string& cookie, int tenant)
{
    const int status = m_context->status();
    xlog::logi("[%s]: uid=%llu, tenant=%d, status=%d", "MeetingBiz::notifyLogined", ull(uid), tenant, status);
    const AppInfo info = m_appInfo.get();
    m_vmtBiz->init(uid, info.dt, cookie, info.os, info.deviceId, tenant, info.env);
    if (m_context->meetingId() != 0 && (status == MEETING_STATUS_IDLE || status == MEETING_STATUS_JOIN_FAILED)) {
        reJoinMeeting();
    }
}

void MeetingBiz::createMediaEngine(int avd, int vvd, const std::string& videoUrlPrefix,
                                   const std::string& pptUrlPrefix, bool initAudio)
{
    const AppInfo info = m_appInfo.get();
    const uint64_t mid = m_context->meetingId();
    xlog::logi("[%s]: avd=%d, vvd=%d, uid=%llu, mid=%llu, video=%s, ppt=%s, initAudio=%d",
               "MeetingBiz::createMediaEngine", avd, vvd, ull(info.uid), ull(mid), videoUrlPrefix.c_str(),
               pptUrlPrefix.c_str(), initAudio ? 1 : 0);
    std::lock_guard<std::mutex> lock(m_engineMutex);
    if (m_mediaEngine.load() != nullptr) {
        xlog::logi("[%s]: media engine exists", "MeetingBiz::createMediaEngine");
        return;
    }
    kelo::video::IMediaEngine* engine = makeMediaEngine(avd, vvd);
    if (engine == nullptr) {
        xlog::logw("[%s]: no media engine for avd=%d, vvd=%d", "MeetingBiz::createMediaEngine", avd, vvd);
        return;
    }
    const kelo::video::UserKey own(info.uid, static_cast<uint16_t>(info.appid), static_cast<uint16_t>(info.dt));
    kelo::video::VideoUserInfo video;
    video.key = own;
    video.cookie = info.cookie;
    video.mid = mid;
    engine->initVideo(video);
    if (initAudio) {
        engine->initAudio(own, 16000, 1);
        if (avd == kelo::video::kMediaVendorAgora) {
            engine->joinChannel(mid);
        }
    }
    m_mediaEngine.store(engine);
}

void MeetingBiz::joinVideoSession()
{
    const uint64_t mid = m_context->meetingId();
    xlog::logi("[%s]: allocate session for mid=%llu, meetingStatus=%d", "MeetingBiz::joinVideoSession", ull(mid),
               m_context->status());
    if (!applyStatusTrigger(*m_context, m_events.get(), StatusTrigger::MediaJoin)) {
        return;
    }
    xlog::logi("[%s]: join video session start", "MeetingBiz::joinVideoSession");
    if (kelo::video::IMediaEngine* engine = mediaEngine()) {
        engine->joinSession(mid);
    }
}

void MeetingBiz::joinAudioSession()
{
    xlog::logi("[%s]: join audio session start", "MeetingBiz::joinAudioSession");
    if (kelo::video::IMediaEngine* engine = mediaEngine()) {
        engine->joinChannel(m_context->meetingId());
    }
    xlog::logi("[%s]: join audio session end", "MeetingBiz::joinAudioSession");
}

void MeetingBiz::leaveMeeting()
{
    if (!isRunning()) {
        xlog::logi("[%s]: not runing return", "MeetingBiz::leaveMeeting");
        return;
    }
    xlog::logi("[%s]: leave meeting start to clear subscribe video", "MeetingBiz::leaveMeeting");
    m_worker->post(new SubscribeVideoTask(this, {}, {}, 0, false));
    if (kelo::video::IMediaEngine* engine = mediaEngine()) {
        engine->leaveChannel();
        xlog::logi("[%s]: m_pAudioEngine->leaveChannel() success", "MeetingBiz::leaveMeeting");
    }
    const int flag = m_context->joinFlag();
    xlog::logi("[%s]: leave meeting start, mid=%llu, flag=%u", "MeetingBiz::leaveMeeting", ull(m_context->meetingId()),
               static_cast<unsigned>(flag));
    setRunning(false);
    m_vmtBiz->stopCheckAlive();
    m_vmtBiz->stopCheckCacheEvent();
    m_users->stopCheckSyncUserList();

    // The leave request goes out on the worker; it gets a bounded time to be handed over.
    auto sent = std::make_shared<LeaveSignal>();
    m_worker->post(new LeaveMeetingTask(this, flag, sent));
    if (!sent->waitFor(kLeaveWaitMs)) {
        xlog::logw("[%s]: leave request not handed over within %d ms", "MeetingBiz::leaveMeeting", kLeaveWaitMs);
    }
    innerLeavemeeting();
    m_context->setMeetingId(0);
}

void MeetingBiz::clear()
{
    xlog::logi("[%s]: meeting biz clear, starting...", "MeetingBiz::clear");
    xlog::logi("[%s]: meeting biz clear, starting..., address:%p", "MeetingBiz::clear", static_cast<void*>(this));
    kelo::video::IMediaEngine* engine = mediaEngine();
    if (engine != nullptr) {
        engine->stopAudioRecording();
        xlog::logi("[%s]: meeting biz clear, reset AudioEngine", "MeetingBiz::clear");
        engine->resetAudio(0, 0, 0);
        xlog::logi("[%s]: meeting biz clear, stop audio capture", "MeetingBiz::clear");
        engine->stopAudioCapture();
        xlog::logi("[%s]: meeting biz clear, stop audio Play", "MeetingBiz::clear");
        engine->stopAudioPlay();
        xlog::logi("[%s]: meeting biz clear, stop video capture_begin", "MeetingBiz::clear");
        engine->stopVideoCapture();
        xlog::logi("[%s]: meeting biz clear, stop video capture_end", "MeetingBiz::clear");
    }
    xlog::logi("[%s]: meeting biz clear, stop ping and check alive.", "MeetingBiz::clear");
    m_vmtBiz->stopCheckAlive();
    m_vmtBiz->stopCheckCacheEvent();
    m_reports->stopAll();
    stopVideoAdjustTask();
    if (engine != nullptr) {
        engine->stopShare();
    }
    m_vmtBiz->clearCache();
    xlog::logi("[%s]: clear complete.", "MeetingBiz::clear");
}

void MeetingBiz::innerLeavemeeting()
{
    clear();
    if (kelo::video::IMediaEngine* engine = mediaEngine()) {
        engine->leaveChannel();
        xlog::logi("[%s]: m_pAudioEngine->leaveChannel() success", "MeetingBiz::innerLeavemeeting");
        engine->leaveSession();
        xlog::logi("[%s]: m_pSightkit->leaveSession() success", "MeetingBiz::innerLeavemeeting");
    }
    applyStatusTrigger(*m_context, m_events.get(), StatusTrigger::Leave);
    m_users->clear();
    m_context->reset();
}

void MeetingBiz::queryRoomUids(int type) { m_vmtBiz->queryUids(type); }

void MeetingBiz::checkDealExpireEvent() { m_vmtBiz->checkDealExpireEvent(); }

void MeetingBiz::startCaptureVideo(int quality, int fps, int deviceId, bool allowHd)
{
    kelo::video::IMediaEngine* engine = mediaEngine();
    if (engine == nullptr) {
        xlog::logw("[%s]: start video capture, m_pMediaEngine == NULL, ignore, quality=%d, deviceId=%d",
                   "MeetingBiz::startCaptureVideo", quality, deviceId);
        return;
    }
    const int flag = m_context->joinFlag();
    if (flag == 1 || flag == 2 || flag == MEETING_USER_FLAG_GUEST) {
        xlog::logw("[%s]: start video capture, joinFlag() == %d , ignore, quality=%d, deviceId=%d",
                   "MeetingBiz::startCaptureVideo", flag, quality, deviceId);
        return;
    }
    if (deviceId < 0) {
        xlog::loge("[%s]: invalid camera deviceId, set it to default deviceId = 0.", "MeetingBiz::startCaptureVideo");
        deviceId = 0;
    }
    m_context->setCameraDeviceId(deviceId);
    xlog::logi("[%s]: start capture quality=%d fps=%d deviceId=%d allowHd=%d", "MeetingBiz::startCaptureVideo",
               quality, fps, deviceId, allowHd ? 1 : 0);
    engine->startVideoCapture(quality, fps, deviceId);
    setCamera(false);
}

void MeetingBiz::stopCaptureVideo()
{
    xlog::logi("[%s]: stop capture", "MeetingBiz::stopCaptureVideo");
    if (kelo::video::IMediaEngine* engine = mediaEngine()) {
        setCamera(true);
        engine->stopVideoCapture();
    }
}

void MeetingBiz::setCamera(bool closed)
{
    xlog::logi("[%s]: set closed = %d", "MeetingBiz::setCamera", closed ? 1 : 0);
    if (m_context->meetingId() == 0) {
        return;
    }
    if (m_context->isCameraClosed() == closed) {
        xlog::logi("[%s]: set camera, camera status is not changed, closed=%d", "MeetingBiz::setCamera",
                   closed ? 1 : 0);
        return;
    }
    const int camera = closed ? 1 : 0;
    {
        std::lock_guard<std::mutex> lock(m_taskMutex);
        if (!m_setCameraTask) {
            m_setCameraTask = std::make_unique<SetCameraTask>(this, m_worker, camera, 1, std::string());
        }
        SetCameraTask* task = m_setCameraTask.get();
        task->rearm([task, camera] { task->updateCameraStatus(camera); });
    }
    m_context->setCameraState(closed);
}

void MeetingBiz::setMic(bool muted)
{
    xlog::logi("[%s]: set mic = %d", "MeetingBiz::setMic", muted ? 1 : 0);
    if (m_context->meetingId() == 0) {
        return;
    }
    const int mic = muted ? 1 : 0;
    std::lock_guard<std::mutex> lock(m_taskMutex);
    if (!m_setMicTask) {
        m_setMicTask = std::make_unique<SetMicTask>(this, m_worker, mic);
    }
    SetMicTask* task = m_setMicTask.get();
    task->rearm([task, mic] { task->updateMicStatus(mic); });
}

void MeetingBiz::startVLStatTask()
{
    xlog::logi("[%s]: start VL stat task", "MeetingBiz::startVLStatTask");
    m_reports->startVLStatTask();
}

void MeetingBiz::startVideoAdjustTask()
{
    std::lock_guard<std::mutex> lock(m_taskMutex);
    if (!m_adjustVideoTask) {
        xlog::logi("[%s]: m_pRequestVideoAdjustTask is NULL need new ....", "MeetingBiz::startVideoAdjustTask");
        m_adjustVideoTask = std::make_unique<AdjustVideoTask>(this, m_worker);
    }
    xlog::logi("[%s]: try to adjust video after 1s ...", "MeetingBiz::startVideoAdjustTask");
    m_adjustVideoTask->rearm({});
}

void MeetingBiz::stopVideoAdjustTask()
{
    xlog::logi("[%s]: stop request video adjust, mid=%llu", "MeetingBiz::stopVideoAdjustTask",
               ull(m_context->meetingId()));
    std::lock_guard<std::mutex> lock(m_taskMutex);
    if (m_adjustVideoTask) {
        m_adjustVideoTask->cancel();
    }
}

void MeetingBiz::adjustVideo(bool upload, bool allowHd)
{
    xlog::logi("[%s]: adjust video upload=%d allowHd=%d", "MeetingBiz::adjustVideo", upload ? 1 : 0,
               allowHd ? 1 : 0);
}

std::string MeetingBiz::deviceIdOf(const kelo::video::UserKey& user)
{
    MeetingUser member;
    if (m_users->getMeetingUser(user.uid, user.dt, member, 0)) {
        return member.device;
    }
    return std::string();
}

void MeetingBiz::adminOperation(const kelo::video::UserKey& user, int operateType, uint64_t value)
{
    xlog::logi("[%s]: adminOperation AdminOperateType= %d", "MeetingBiz::adminOperation", operateType);
    m_worker->post(new AdminOperationTask(this, user, operateType, value));
}

void MeetingBiz::sendImMsg(const std::string& text, bool broadcast, uint64_t toUid)
{
    xlog::logi("[%s]: sendImMsg strInfo= %s, broadcast=%d, broadcast=%llu", "MeetingBiz::sendImMsg", text.c_str(),
               broadcast ? 1 : 0, ull(toUid));
    m_worker->post(new SendImMsgTask(this, Base64Helper::encode(text), broadcast, toUid));
}

void MeetingBiz::handRequest(int value) { m_worker->post(new HandRequestTask(this, value)); }

void MeetingBiz::handApprove(uint64_t uid, int value) { m_worker->post(new HandApproveTask(this, uid, value)); }

void MeetingBiz::recordAclRequest() { m_worker->post(new RecordAclRequestTask(this)); }

void MeetingBiz::recordAclApprove(uint64_t uid, int value)
{
    m_worker->post(new RecordAclApproveTask(this, uid, value));
}

void MeetingBiz::recordAclQuery() { m_worker->post(new RecordAclQueryTask(this)); }

void MeetingBiz::call(uint64_t callee, int os, const std::string& title, const std::string& data)
{
    const uint64_t mid = m_context->meetingId();
    xlog::logi("[%s]: mid/callee/os/title/data=%llu/%llu/%d/%s/%s", "MeetingBiz::call", ull(mid), ull(callee), os,
               title.c_str(), data.c_str());
    if (mid == 0) {
        xlog::logw("[%s]: mid == 0", "MeetingBiz::call");
        return;
    }
    m_vmtBiz->call(callee, os, title, data);
}

void MeetingBiz::setUserName(const std::string& name)
{
    m_context->setName(name);
    m_vmtBiz->setUserName(name);
}

}  // namespace confkit
