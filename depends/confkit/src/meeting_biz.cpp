/*
 * Runs one meeting for the signed-in user, turning app calls into tasks on the meeting's worker,
 * calls on the media engine and requests through the room-server client. The context holds the
 * meeting id, status and flags that nearly every step reads first. Subscriptions pass through the
 * video policy, which picks HD and LD members, and reach the worker when the picked lists change
 * or the call is forced. Camera and share configs take the opposite way, from the policy to the
 * engine. Leaving sends the request, waits a bounded time, then clears local state; destruction
 * stops the worker before freeing what its tasks use.
 */
#include "meeting_biz.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <optional>
#include <set>

#include <journal/xlog.h>
#include <norvicore/clock.h>
#include <norvicore/text_util.h>

#include "media_engine_factory.h"
#include "meeting_context.h"
#include "meeting_event_mgr.h"
#include "meeting_net_status_mgr.h"
#include "meeting_status.h"
#include "meeting_tasks.h"
#include "meeting_user_mgr.h"
#include "report_task_mgr.h"
#include "video_policy_context.h"
#include "vmt_biz.h"

namespace confkit {

namespace {

using xlog::ull;

// Users with these join flags send no camera: startCaptureVideo and the upload half of adjustVideo
// return early for them. Flag 2 is the one startShare sets for a cast.
bool isCastOrWatchFlag(int flag) { return flag == 1 || flag == 2 || flag == MEETING_USER_FLAG_GUEST; }

// Same length and the same uid at every position.
bool sameUids(const std::vector<kelo::video::UserKey>& a, const std::vector<kelo::video::UserKey>& b)
{
    // Order counts, so uids 5, 9 against 9, 5 are a change, while the same uid with another dt is
    // not. The lists from policyUserKeys come out in ascending uid order, so an unchanged choice
    // compares equal.
    return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                      [](const kelo::video::UserKey& x, const kelo::video::UserKey& y) { return x.uid == y.uid; });
}

}  // namespace

// What the network-level notifier reads of this meeting: the video users and the sharing state,
// the published and the configured camera bitrates, and the definition thresholds and analysis
// stamps the video policy context keeps.
class MeetingBiz::NetLevelHostImpl : public NetLevelHost {
public:
    // Holds a plain pointer and reads the controller's parts at each call, so the notifier that
    // uses this host has to be destroyed before them. The controller's destructor keeps that
    // order.
    explicit NetLevelHostImpl(MeetingBiz* biz) : m_biz(biz) {}

    int videoUserCount() override { return static_cast<int>(m_biz->users().getVideoUserCount(false)); }
    bool isSharing() override { return m_biz->context().isSharing(); }
    bool isShareSelf() override { return m_biz->context().isShareSelf(); }
    // Adds the two camera streams by channel and type: channel 1 with types 1 and 2, the same
    // pairs startCaptureVideo writes into the HD and LD halves of its config.
    int realUploadBitrate() override
    {
        kelo::video::VideoStreamInfo hd;
        kelo::video::VideoStreamInfo ld;
        m_biz->videoPolicyBridge().getStreamInfo(1, 1, hd);
        m_biz->videoPolicyBridge().getStreamInfo(1, 2, ld);
        return saturatedSum(hd.bitrate, ld.bitrate);
    }
    int expectedUploadBitrate() override
    {
        // This is the config startCaptureVideo stores once it has started the camera, so it tells
        // what the camera was asked to send, where realUploadBitrate tells what the bridge reports
        // as published.
        const kelo::video::VideoConfig config = m_biz->videoPolicy().videoConfig();
        return saturatedSum(config.hd.bitrate, config.ld.bitrate);
    }
    int lowestCameraMinBitrate() override { return m_biz->videoPolicy().minCameraBitrate(); }
    int lowestShareMinBitrate() override { return m_biz->videoPolicy().minShareBitrate(); }
    int cameraMinBitrate1280() override { return m_biz->videoPolicy().min1280Bitrate(); }
    uint64_t downloadNotifyStamp() override { return m_biz->videoPolicy().downloadLevelStart(); }
    void setDownloadNotifyStamp(uint64_t ms) override { m_biz->videoPolicy().setDownloadLevelStart(ms); }
    uint64_t uploadNotifyStamp() override { return m_biz->videoPolicy().uploadLevelStart(); }
    void setUploadNotifyStamp(uint64_t ms) override { m_biz->videoPolicy().setUploadLevelStart(ms); }
    bool fireNetLevel(bool upload, int level) override
    {
        const kelo::video::UserKey own = m_biz->ownKey();
        m_biz->events().fireNetLevelChangeEvent(own.uid, own.dt, m_biz->context().meetingId(), upload ? 1 : 0, level);
        return true;
    }

private:
    // The video library's bitrates are its own numbers: a sum past INT32_MAX stays there.
    static int saturatedSum(int a, int b)
    {
        // Adds in 64 bits and counts a negative bitrate as 0. So 2000000000 + 2000000000 gives
        // 2147483647 instead of overflowing, and -5 + 300 gives 300.
        const int64_t sum = static_cast<int64_t>(a > 0 ? a : 0) + (b > 0 ? b : 0);
        return static_cast<int>(std::min<int64_t>(sum, INT32_MAX));
    }

    MeetingBiz* const m_biz;
};

// Builds the parts in the order they need each other: the worker first because the tasks and
// reports take it, the context and events next, then the policy before the bridge that refers to
// it. Initialising the room-server client comes near the end, when the parts around it exist.
MeetingBiz::MeetingBiz(IMeetingListener* listener, const AppInfoStore& appInfo, const ConfkitSettings& settings)
    : m_listener(listener), m_appInfo(appInfo), m_settings(settings)
{
    m_worker = WorkerMgr::createWorker("meetingworker");
    // The shared workers live as long as the process; one meeting neither starts nor stops them.
    WorkerMgr::globalWorker();
    WorkerMgr::globalHighWorker();
    WorkerMgr::globalLowWorker();
    WorkerMgr::globalHttpWorker();

    // One copy of the app info serves the whole constructor, so every part starts with the same
    // uid, dt and cookie even if the store changes meanwhile.
    const AppInfo info = m_appInfo.get();
    m_context = std::make_unique<MeetingContext>(info.uid, m_settings.rtmpHost);
    m_events = std::make_unique<MeetingEventMgr>(m_listener, info.uid);
    m_videoPolicy = std::make_unique<VideoPolicyContext>();
    m_vsp = std::make_unique<VideoPolicyBridge>(*this, *m_videoPolicy);
    m_vsp->init(info.uid, static_cast<uint32_t>(info.dt));
    m_netLevelHost = std::make_unique<NetLevelHostImpl>(this);
    m_netStatus = std::make_unique<MeetingNetStatusMgr>(m_netLevelHost.get());
    // The callback looks m_vmtBiz up only when it is called, which is why the user manager can be
    // built before the client. It must not be called until the client exists.
    m_users = std::make_unique<MeetingUserMgr>(*this, [this](const std::vector<uint64_t>& uids) {
        m_vmtBiz->queryUsersByUids(uids);
    });
    m_vmtBiz = std::make_unique<VmtBiz>(this, m_settings.room);
    m_roomBridgeUp.store(true);
    m_reports = std::make_unique<ReportTaskMgr>(m_worker);
    // The select and net-report tasks are made here with empty data and re-armed later with real
    // data. The policyArm methods therefore use them without a null check or a lock, unlike the
    // camera and microphone tasks, which are made on first use.
    m_selectVideoTask = std::make_unique<SelectVideoTask>(this, m_worker, std::vector<VideoSelectItem>());
    m_notifyNetTask = std::make_unique<NotifyNetTask>(this, m_worker, VmtNetInfo());
    m_vmtBiz->init(info.uid, info.dt, info.cookie, info.os, info.deviceId, info.tenant, info.env);
    // Goes through the setter so that the context and the policy bridge both get the type; both
    // have to exist by this point.
    setNetType(info.netType);
}

MeetingBiz::~MeetingBiz()
{
    xlog::logi("[%s]: delete obj=%p, enter", "MeetingBiz::~MeetingBiz", static_cast<void*>(this));
    xlog::logi("[%s]: stop worker.", "MeetingBiz::~MeetingBiz");
    // Nothing may be torn down before this: queued tasks carry a pointer to this controller and
    // would reach freed parts. It also settles whether the worker got to the leave request, which
    // the next step asks.
    m_worker->stopWorker();
    // A leave the worker did not reach (held up by a slow task, it dropped the leave with its
    // queue) is handed over here, after every task before it and before no task after it; a
    // leave the user asked for never goes with the queue, however slow the machine.
    if (m_leaveSent && m_leaveSent->take()) {
        xlog::logi("[%s]: the leave request is handed over on release", "MeetingBiz::~MeetingBiz");
        // The signal carries the join flag saved when the leave began. The context has been reset
        // since then, so the flag is not read from there.
        m_vmtBiz->leaveMeeting(m_leaveSent->flag());
        m_leaveSent->set();
    }
    m_roomBridgeUp.store(false);
    // The room-server client goes first: its threads are joined and its last callbacks have
    // returned before anything they reach is freed. Those callbacks reach the client again
    // through m_vmtBiz (a uid-list answer asks for the members it names), so the client is
    // released while m_vmtBiz still holds it, and only then is m_vmtBiz let go.
    m_vmtBiz->releaseClient();
    m_vmtBiz.reset();
    xlog::logi("[%s]:  enter media engine", "MeetingBiz::~MeetingBiz");
    // The exchange empties the shared pointer before the delete begins, so a thread that loads it
    // meanwhile gets null. The engine was built with this controller as its host, so it goes
    // before the context, events and policy its calls can reach. With no engine the delete does
    // nothing.
    delete m_mediaEngine.exchange(nullptr);
    xlog::logi("[%s]:  exit media engine", "MeetingBiz::~MeetingBiz");
    // These tasks were given the worker pointer and this controller, so they go after the worker
    // has stopped and before it is released.
    m_setMicTask.reset();
    m_setCameraTask.reset();
    m_adjustVideoTask.reset();
    m_selectVideoTask.reset();
    m_notifyNetTask.reset();
    m_reports.reset();
    m_users.reset();
    // The notifier holds a raw pointer to the host freed on the next line, so the two must stay in
    // this order.
    m_netStatus.reset();
    m_netLevelHost.reset();
    // The bridge refers to the policy context, so it is freed first.
    m_vsp.reset();
    m_videoPolicy.reset();
    m_events.reset();
    m_context.reset();
    // Released last because the tasks and the report manager were built on this pointer.
    WorkerMgr::releaseWorker(m_worker);
    m_worker = nullptr;
    xlog::logi("[%s]: release worker.", "MeetingBiz::~MeetingBiz");
    xlog::logi("[%s]: delete, this=%p, exit", "MeetingBiz::~MeetingBiz", static_cast<void*>(this));
}

// The exchange stores the new value and returns the old one in a single step, so the log shows the
// true transition when two threads call. Create and join raise the flag; leaveMeeting lowers it
// and returns early when it is already down.
void MeetingBiz::setRunning(bool running)
{
    const bool old = m_running.exchange(running);
    xlog::logi("[%s]: meeting biz set running, old=%d, new=%d", "MeetingBiz::setRunning", old ? 1 : 0,
               running ? 1 : 0);
}

// Reads the app info afresh on each call, so a changed login shows at once. The appid and dt are
// narrowed to 16 bits to fit the key.
kelo::video::UserKey MeetingBiz::ownKey()
{
    const AppInfo info = m_appInfo.get();
    return kelo::video::UserKey(info.uid, static_cast<uint16_t>(info.appid), static_cast<uint16_t>(info.dt));
}

// The namespace qualifier is needed: a bare name would find this one-argument member before the
// free function, and the call would not compile.
void MeetingBiz::setMeetingStatus(int status) { confkit::setMeetingStatus(*m_context, m_events.get(), status); }

void MeetingBiz::setNetType(int netType)
{
    xlog::logi("[%s]: meeting set net type=%d", "MeetingBiz::setNetType", netType);
    // Has to be read before the next line overwrites it, since the test below compares the old
    // type with the new one.
    const int previous = m_context->netType();
    m_context->setNetType(netType);
    // The bridge takes an unsigned type, so a negative one becomes 0; -1 would otherwise arrive as
    // 4294967295. The context keeps the value as given.
    m_vsp->setNetType(netType > 0 ? static_cast<uint32_t>(netType) : 0u);
    // Selects again only when an open camera moves from type 1 to a higher one. A change from 1 to
    // 4 qualifies; 4 to 1, 0 to 4 and 1 to 0 do not.
    if (!m_context->isCameraClosed() && previous == 1 && netType > previous) {
        xlog::logi("[%s]: net change from WIFI to non-WIFI, adjust video", "MeetingBiz::setNetType");
        m_vsp->resetSelect(false);
    }
}

// Applies the app's video switches for dt 4 and 8 and ignores them for other device types. The
// camera is adjusted only if a camera switch really changed, while an own share gets its config
// again on each call.
void MeetingBiz::setconfig(const MeetingConfig& config)
{
    const int dt = m_appInfo.get().dt;
    xlog::logi("[%s]: dt = %d autoAdjustShare= %d  autoAdjustVideo= %d, enableHdMode=%d", "MeetingBiz::setconfig", dt,
               config.autoAdjustShare ? 1 : 0, config.autoAdjustVideo ? 1 : 0, config.enableHdMode ? 1 : 0);
    if (dt != 4 && dt != 8) {
        return;
    }
    // Must be worked out before the setters below, because the policy still holds the old values
    // here. The share switch is left out since it does not affect the camera and is handled at the
    // end.
    const bool changed =
        config.enableHdMode != m_videoPolicy->hdMode() || config.autoAdjustVideo != m_videoPolicy->autoAdjustVideo();
    kelo::video::VSPConfig vsp;
    vsp.forceHd = config.enableHdMode;
    m_vsp->setConfig(vsp);
    m_videoPolicy->setAutoAdjustShare(config.autoAdjustShare);
    m_videoPolicy->setAutoAdjustVideo(config.autoAdjustVideo);
    m_videoPolicy->setHdMode(config.enableHdMode);
    if (changed) {
        // Runs after the setters because startCaptureVideo, reached from here, reads the
        // auto-adjust switch back from the policy to choose its config flag.
        adjustVideo(true, false);
    }
    kelo::video::IMediaEngine* engine = mediaEngine();
    // Equal uids mean the current share is our own; only then does the engine get a share config
    // with the new switch.
    if (engine != nullptr && m_context->ownUid() == m_context->shareUid()) {
        engine->setVideoConfig(shareConfig(config.autoAdjustShare));
    }
}

// Raises the running flag and the Create status before posting, so the task finds both in place
// when the worker picks it up.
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
    // Leaves before anything is written, so a repeated call does not replace the id, password and
    // device states of the join already under way.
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
    // The context keeps closed and muted, the opposite of the arguments: openCamera = true is
    // stored as closed = false. reJoinMeeting turns both round again when it calls back in here.
    m_context->setCameraState(!openCamera);
    m_context->setMute(!openMic);
    m_context->setName(name);
    if (!applyStatusTrigger(*m_context, m_events.get(), StatusTrigger::Join)) {
        return;  // another thread started a join in between
    }
    // The join flag is not an argument but comes from the context, where startShare has put 2
    // before it calls this method for a cast.
    m_worker->post(new JoinMeetingTask(this, meetingId, password, m_context->joinFlag(), servers, openCamera,
                                       openMic, name));
}

// Repeats the join from what the context still holds: id, password, servers, name and device
// states. An id of 0, as leaveMeeting leaves it, means there is nothing to go back to.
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
    // Set only after both checks have passed, so a call they turn away leaves the flag as it was.
    m_context->setRejoin(true);
    joinMeeting(mid, m_context->password(), m_context->servers(), !m_context->isCameraClosed(), !m_context->isMute(),
                m_context->name());
}

// Gives the room-server client the new login: uid, cookie and tenant come from the caller, the
// rest from the stored app info. Only then may it start a rejoin, which depends on that login.
void MeetingBiz::notifyLogined(uint64_t uid, const std::string& cookie, int tenant)
{
    const int status = m_context->status();
    xlog::logi("[%s]: uid=%llu, tenant=%d, status=%d", "MeetingBiz::notifyLogined", ull(uid), tenant, status);
    const AppInfo info = m_appInfo.get();
    m_vmtBiz->init(uid, info.dt, cookie, info.os, info.deviceId, tenant, info.env);
    // An id kept while the status is idle or failed marks a meeting that was wanted but is not
    // running, so signing in tries it again. In any other status the meeting is left alone, and
    // after a normal leave the id is 0.
    if (m_context->meetingId() != 0 && (status == MEETING_STATUS_IDLE || status == MEETING_STATUS_JOIN_FAILED)) {
        reJoinMeeting();
    }
}

// Makes the meeting's one engine and prepares its video, and audio if asked. The meeting id must
// already be in the context, because it goes into the video user info and names the channel.
void MeetingBiz::createMediaEngine(int avd, int vvd, const std::string& videoUrlPrefix,
                                   const std::string& pptUrlPrefix, bool initAudio)
{
    const AppInfo info = m_appInfo.get();
    const uint64_t mid = m_context->meetingId();
    xlog::logi("[%s]: avd=%d, vvd=%d, uid=%llu, mid=%llu, video=%s, ppt=%s, initAudio=%d",
               "MeetingBiz::createMediaEngine", avd, vvd, ull(info.uid), ull(mid), videoUrlPrefix.c_str(),
               pptUrlPrefix.c_str(), initAudio ? 1 : 0);
    // Held across check, creation and store, so two threads cannot both build an engine; the
    // second finds the first one's and returns.
    std::lock_guard<std::mutex> lock(m_engineMutex);
    if (m_mediaEngine.load() != nullptr) {
        xlog::logi("[%s]: media engine exists", "MeetingBiz::createMediaEngine");
        return;
    }
    kelo::video::IMediaEngine* engine = makeMediaEngine(*this, avd, vvd);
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
        // For the Agora vendor the channel is joined as part of the set-up. For other vendors this
        // method leaves that out, and joinAudioSession does it when called.
        if (avd == kelo::video::kMediaVendorAgora) {
            engine->joinChannel(mid);
        }
    }
    // Stored only after initialisation, because other methods read the pointer without this lock
    // and would otherwise call an engine that is half set up.
    m_mediaEngine.store(engine);
}

// The status trigger acts as the gate: if the present status does not allow a media join, the
// engine is not asked for a session.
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

// Ends the meeting from the user's side: drops the subscriptions, sends the leave on the worker,
// waits a bounded time for it, then clears the local state whether or not it went out in time. A
// second call finds the running flag down and returns.
void MeetingBiz::leaveMeeting()
{
    if (!isRunning()) {
        xlog::logi("[%s]: not runing return", "MeetingBiz::leaveMeeting");
        return;
    }
    xlog::logi("[%s]: leave meeting start to clear subscribe video", "MeetingBiz::leaveMeeting");
    // Empty lists with share uid 0 drop all videos. Posted ahead of the leave request, so it
    // enters the queue first.
    m_worker->post(new SubscribeVideoTask(this, {}, {}, 0, false));
    if (kelo::video::IMediaEngine* engine = mediaEngine()) {
        engine->leaveChannel();
        xlog::logi("[%s]: m_pAudioEngine->leaveChannel() success", "MeetingBiz::leaveMeeting");
    }
    // Read now because innerLeavemeeting resets the context further down, while the request may
    // still be sent after that.
    const int flag = m_context->joinFlag();
    xlog::logi("[%s]: leave meeting start, mid=%llu, flag=%u", "MeetingBiz::leaveMeeting", ull(m_context->meetingId()),
               static_cast<unsigned>(flag));
    // Lowered before the wait below, so another leave that arrives in the meantime returns at once
    // and sends no second request.
    setRunning(false);
    m_vmtBiz->stopCheckAlive();
    m_vmtBiz->stopCheckCacheEvent();
    m_users->stopCheckSyncUserList();

    // The leave request goes out on the worker; it gets a bounded time to be handed over.
    // Should it not be, releasing the controller hands it over once the worker has stopped.
    auto sent = std::make_shared<LeaveSignal>(flag);
    // The signal is shared by the task, the wait here and the destructor. Keeping it in a member
    // lets the destructor find an unsent leave, and shared ownership keeps it alive when this wait
    // gives up first.
    m_leaveSent = sent;
    m_worker->post(new LeaveMeetingTask(this, sent));
    if (!sent->waitFor(kLeaveWaitMs)) {
        xlog::logw("[%s]: leave request not handed over within %d ms", "MeetingBiz::leaveMeeting", kLeaveWaitMs);
    }
    innerLeavemeeting();
    // From here 0 stands for no meeting: setCamera, setMic, subscribeVideo, call and reJoinMeeting
    // all return when they see it.
    m_context->setMeetingId(0);
}

// Stops local capture, playout, periodic work and the share, but leaves the session, the status
// and the context to innerLeavemeeting. It takes the task mutex through stopVideoAdjustTask, so a
// caller must not hold that mutex.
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
    // Uses the pointer read at the top, so the share stops on the same engine as the capture. The
    // check is repeated because the steps between also run without an engine.
    if (engine != nullptr) {
        engine->stopShare();
    }
    m_vmtBiz->clearCache();
    xlog::logi("[%s]: clear complete.", "MeetingBiz::clear");
}

// The order matters: media and tasks stop first, then the engine leaves its channel and session,
// and the Leave trigger runs while the context still holds the meeting's data. Only after that are
// users, context and policy reset.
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
    m_videoPolicy->reset();
}

void MeetingBiz::queryRoomUids(int type) { m_vmtBiz->queryUids(type); }

void MeetingBiz::checkDealExpireEvent() { m_vmtBiz->checkDealExpireEvent(); }

// Starts the camera, or applies a new policy choice to one already running, which is how
// adjustVideo uses it. The policy proposes the streams, they are sorted into HD and LD, and the
// engine is touched only if the bridge finds the config in need of change.
void MeetingBiz::startCaptureVideo(int quality, int fps, int deviceId, bool allowHd)
{
    kelo::video::IMediaEngine* engine = mediaEngine();
    if (engine == nullptr) {
        xlog::logw("[%s]: start video capture, m_pMediaEngine == NULL, ignore, quality=%d, deviceId=%d",
                   "MeetingBiz::startCaptureVideo", quality, deviceId);
        return;
    }
    const int flag = m_context->joinFlag();
    if (isCastOrWatchFlag(flag)) {
        xlog::logw("[%s]: start video capture, joinFlag() == %d , ignore, quality=%d, deviceId=%d",
                   "MeetingBiz::startCaptureVideo", flag, quality, deviceId);
        return;
    }
    if (deviceId < 0) {
        xlog::loge("[%s]: invalid camera deviceId, set it to default deviceId = 0.", "MeetingBiz::startCaptureVideo");
        // A negative id falls back to the first device instead of failing the call.
        deviceId = 0;
    }
    // Kept so that a later adjustVideo starts the same device again.
    m_context->setCameraDeviceId(deviceId);

    std::vector<kelo::video::VideoStreamInfo> infos;
    m_vsp->adjustUpload(1, infos);
    kelo::video::VideoConfig config;
    config.deviceid = deviceId;
    // With auto-adjust off the flag is 2 whatever allowHd says. With it on, the flag is 3 when HD
    // is allowed and 0 otherwise.
    config.flag = !m_videoPolicy->autoAdjustVideo() ? 2 : (allowHd ? 3 : 0);
    if (infos.empty()) {
        xlog::logw("[%s]: can not get videostreaminfo from viewpolicy, pass default to sightkit.",
                   "MeetingBiz::startCaptureVideo");
    } else if (infos.size() == 1 || infos[0].bitrate == infos[1].bitrate) {
        // A single stream, or two with equal bitrates, fills only the HD half; with 600 and 600
        // the LD half keeps its default values.
        config.hd = infos[0];
    } else {
        // The policy's order does not matter: 300 and 900 give HD 900 and LD 300, and so do 900
        // and 300. Entries past the second are not looked at.
        const bool firstHigher = infos[0].bitrate > infos[1].bitrate;
        config.hd = firstHigher ? infos[0] : infos[1];
        config.ld = firstHigher ? infos[1] : infos[0];
    }
    // Written after the streams are copied, since the sorting above may have put either one in
    // either half. Channel 1 is the camera and the type tells HD from LD, also when the policy
    // gave no stream.
    config.hd.channel = 1;
    config.hd.type = 1;
    config.ld.channel = 1;
    config.ld.type = 2;

    // When the bridge sees no need, the running capture goes on undisturbed, and the stored start
    // time and config still describe it.
    if (m_vsp->isNeedAdjustUpload(config)) {
        engine->setVideoConfig(config);
        xlog::logi("[%s]: viewpolicy: MeetingBiz::startCaptureVideo, config detail:%s", "MeetingBiz::startCaptureVideo",
                   videoConfigText(config).c_str());
        engine->startVideoCapture(quality, fps, deviceId);
        m_videoPolicy->setCameraStartTime(protoSystemTime64());
        m_videoPolicy->setVideoConfig(config);
    }
    // Runs even when the engine was not touched. setCamera returns if the context already has the
    // camera open, so repeated adjustments send no further reports.
    setCamera(false);
}

// Without an engine neither the context nor the room server is told that the camera closed.
void MeetingBiz::stopCaptureVideo()
{
    xlog::logi("[%s]: stop capture", "MeetingBiz::stopCaptureVideo");
    if (kelo::video::IMediaEngine* engine = mediaEngine()) {
        setCamera(true);
        engine->stopVideoCapture();
    }
}

void MeetingBiz::switchCamera()
{
    xlog::logi("[%s]: switch camera", "MeetingBiz::switchCamera");
    if (kelo::video::IMediaEngine* engine = mediaEngine()) {
        engine->switchCamera();
    }
}

void MeetingBiz::setShowDebugInfo(bool show)
{
    xlog::logi("[%s]: isShow = %d", "MeetingBiz::setShowDebugInfo", show ? 1 : 0);
    if (kelo::video::IMediaEngine* engine = mediaEngine()) {
        engine->enableVideoDebugInfo(show);
    }
}

// Reports the camera to the room server only on a real change inside a meeting. The report goes
// out through a task, while the context takes the new state before this method returns.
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
        // Covers both the first creation and the re-arm, so two threads cannot make two tasks or
        // re-arm one that is being replaced.
        std::lock_guard<std::mutex> lock(m_taskMutex);
        if (!m_setCameraTask) {
            m_setCameraTask = std::make_unique<SetCameraTask>(this, m_worker, camera, 1, std::string());
        }
        SetCameraTask* task = m_setCameraTask.get();
        // The new value goes in through the closure given to rearm, not by a direct call
        // beforehand. The raw pointer stays valid because the member keeps the task until the
        // destructor, which first stops the worker.
        task->rearm([task, camera] { task->updateCameraStatus(camera); });
    }
    m_context->setCameraState(closed);
}

// Unlike setCamera it neither compares with the current state nor writes the mute state to the
// context: each call made inside a meeting re-arms the report with the given value.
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

// Makes the task once and re-arms it afterwards, so repeated requests share a single object. There
// is no data to update, hence the empty closure.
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
        // Cancels but keeps the object, so startVideoAdjustTask can arm it again. If it was never
        // made there is nothing to cancel.
        m_adjustVideoTask->cancel();
    }
}

// Applies the policy's present choice in one direction. Download selects members again and
// subscribes them; upload restarts the camera with a fresh config, and only then does allowHd
// matter.
void MeetingBiz::adjustVideo(bool upload, bool allowHd)
{
    if (!upload) {
        // Held from the selection to the dispatch, so a concurrent subscribeVideo cannot change
        // the lists between choosing them and recording them.
        std::lock_guard<std::mutex> lock(m_subscribeMutex);
        m_vsp->selectVideo();
        std::vector<kelo::video::UserKey> hd;
        std::vector<kelo::video::UserKey> ld;
        // Passing false takes the policy's whole choice, including members the app has not
        // subscribed.
        policyUserKeys(false, hd, ld);
        dispatchSubscribe(hd, ld, m_videoPolicy->shareSubscribed(), false);
        return;
    }
    const int flag = m_context->joinFlag();
    const bool cameraClosed = m_context->isCameraClosed();
    xlog::logi("[%s]: adjust video, uses=%d, sharing=%d upload=%d joinflag=%d camera=%d, inited_bitrate=%d",
               "MeetingBiz::adjustVideo", m_users->getUserCount(), m_context->isSharing() ? 1 : 0, 1, flag,
               cameraClosed ? 1 : 0, allowHd ? 1 : 0);
    // Cast and watch users send no camera, so there is no upload to adjust.
    if (isCastOrWatchFlag(flag)) {
        return;
    }
    kelo::video::IMediaEngine* engine = mediaEngine();
    const bool capturing = engine != nullptr && engine->isVideoCapturing();
    // Only a camera that is open and really capturing is adjusted, so a policy change does not
    // switch on one the user has closed.
    if (!cameraClosed && capturing) {
        startCaptureVideo(0, 30, m_context->cameraDeviceId(), allowHd);
    } else {
        xlog::logi("[%s]: viewpolicy: adjust video no need adjust by isCameraClosed=%d or isVideoCapturing=%d",
                   "MeetingBiz::adjustVideo", cameraClosed ? 1 : 0, capturing ? 1 : 0);
    }
}

// Turns the uids the policy chose into roster keys. With admit set, only subscribed uids pass: for
// a choice of 5 and 9 with only 5 subscribed, true gives 5 and false gives 5 and 9.
void MeetingBiz::policyUserKeys(bool admit, std::vector<kelo::video::UserKey>& hd,
                                std::vector<kelo::video::UserKey>& ld)
{
    std::set<uint64_t> hdUids;
    std::set<uint64_t> ldUids;
    m_vsp->getHDUids(hdUids, ldUids);
    // The sets iterate in ascending uid order and the keys keep it, which the position-by-position
    // comparison in dispatchSubscribe needs.
    auto keys = [&](const std::set<uint64_t>& uids, std::vector<kelo::video::UserKey>& out) {
        for (uint64_t uid : uids) {
            if (admit && !m_videoPolicy->isSubscribed(uid)) {
                continue;
            }
            // A uid the roster does not know has no stream to subscribe to.
            const kelo::video::UserKey key = m_users->getUserKey(uid);
            if (key.uid != 0) {
                out.push_back(key);
            }
        }
    };
    keys(hdUids, hd);
    keys(ldUids, ld);
}

// Posts a subscription when either list differs from the last one sent, or when forced. The
// callers hold the subscribe mutex, which makes the comparison and the recording below a single
// step.
void MeetingBiz::dispatchSubscribe(const std::vector<kelo::video::UserKey>& hd,
                                   const std::vector<kelo::video::UserKey>& ld, bool isShare, bool force)
{
    const bool hdChanged = !sameUids(hd, m_videoPolicy->hdSubscribers());
    const bool ldChanged = !sameUids(ld, m_videoPolicy->ldSubscribers());
    // Without an engine the lists are not recorded either, so the first call after one exists
    // still sees them as changed.
    if (mediaEngine() == nullptr || !(hdChanged || ldChanged || force)) {
        return;
    }
    m_worker->post(new SubscribeVideoTask(this, hd, ld, isShare ? m_context->shareUid() : 0, isShare));
    // Recorded together with the post, because these lists are what the next call compares
    // against.
    m_videoPolicy->setHdSubscribers(hd);
    m_videoPolicy->setLdSubscribers(ld);
}

// Takes the app's wanted list, lets the policy split it into HD and LD and sends the outcome. Our
// own uid is dropped first, and outside a meeting nothing is stored or sent.
void MeetingBiz::subscribeVideo(const std::vector<kelo::video::UserKey>& users, bool isShare, bool force)
{
    xlog::logi("[%s]: subscribe video, user list: users.size(%d), bShare=%d bForce=%d", "MeetingBiz::subscribeVideo",
               static_cast<int>(users.size()), isShare ? 1 : 0, force ? 1 : 0);
    const uint64_t own = m_context->ownUid();
    std::vector<kelo::video::UserKey> list;
    for (const kelo::video::UserKey& user : users) {
        xlog::logi("[%s]:  users list: uid=%s", "MeetingBiz::subscribeVideo", user.toString().c_str());
        if (user.uid == own) {
            xlog::logw("[%s]: should not subscribe myself video.", "MeetingBiz::subscribeVideo");
            continue;
        }
        list.push_back(user);
    }
    if (m_context->meetingId() == 0) {
        xlog::logi("[%s]: subscribeVideo fail. vlid is 0", "MeetingBiz::subscribeVideo");
        return;
    }
    std::lock_guard<std::mutex> lock(m_subscribeMutex);
    // Must be asked before setSubscribers below, which would make every list look the same.
    const bool same = m_videoPolicy->isSameSubscribers(list);
    // A share now or before forces the request, since the share part can change while the users do
    // not: user 5 with the share, then user 5 without it, is the same list but a different
    // subscription.
    if (isShare || m_videoPolicy->shareSubscribed()) {
        force = true;
    }
    if (same && !force) {
        xlog::logi("[%s]: give up same subscribeVideo", "MeetingBiz::subscribeVideo");
        return;
    }
    // The order counts: policyUserKeys(true) filters by these subscribers, and selectVideo has to
    // see the new peers before its choice is read.
    m_videoPolicy->setSubscribers(list);
    m_videoPolicy->setShareSubscribed(isShare);
    m_vsp->setPeers(list);
    m_vsp->selectVideo();
    std::vector<kelo::video::UserKey> hd;
    std::vector<kelo::video::UserKey> ld;
    policyUserKeys(true, hd, ld);
    dispatchSubscribe(hd, ld, isShare, force);
}

// Asks the policy for channel 2 and uses its first stream only. With no stream offered the default
// one is used, and in both cases the channel is set to 2.
kelo::video::VideoStreamInfo MeetingBiz::shareStreamInfo()
{
    std::vector<kelo::video::VideoStreamInfo> infos;
    m_vsp->adjustUpload(2, infos);
    kelo::video::VideoStreamInfo info = infos.empty() ? kelo::video::VideoStreamInfo() : infos.front();
    info.channel = 2;
    return info;
}

// A share has a single stream, so only the HD half is filled. The flag follows the camera's rule:
// 0 with auto-adjust, 2 without.
kelo::video::VideoConfig MeetingBiz::shareConfig(bool autoAdjustShare)
{
    kelo::video::VideoConfig config;
    config.deviceid = 0;
    config.flag = autoAdjustShare ? 0 : 2;
    config.hd = shareStreamInfo();
    return config;
}

// Records the own share in the policy and the context, then acts by status: in a meeting it starts
// at once, in a room it joins the video session first, and a cast from outside joins the meeting.
// In other cases only the state is recorded.
void MeetingBiz::startShare(uint64_t meetingId, int shareType, const std::string& password, bool autoAdjust)
{
    const uint64_t current = m_context->meetingId();
    const bool cast = shareType == 1;
    xlog::logi("[%s]:  meetingId = %llu, shareType = %d-%s, currentMid=%llu", "MeetingBiz::startShare", ull(meetingId),
               shareType, cast ? "投屏" : "分享", ull(current));
    // A cast into a meeting other than the current one is refused before any state changes. A cast
    // has type 1, so the event carries the code 105.
    if (cast && current != 0 && current != meetingId) {
        xlog::loge("[%s]: mid incorrect, notify app.", "MeetingBiz::startShare");
        m_events->fireStartSharingResEvent(current, shareType + 104);
        return;
    }
    const uint64_t own = m_context->ownUid();
    // Comes before shareConfig below, so the policy already knows of the share when it is asked
    // for the share stream.
    m_vsp->setSharing(true, own, autoAdjust);
    // A cast joins on its own account, so its target id and password replace the stored ones. Flag
    // 2 then goes out with the join and keeps the camera off.
    if (cast) {
        m_context->setMeetingId(meetingId);
        m_context->setPassword(password);
        m_context->setJoinFlag(2);
    }
    m_context->setSharing(true);
    m_context->setShareUid(own);
    m_context->setShareType(shareType);
    const int status = m_context->status();
    xlog::logi("[%s]:  start share meeting status=%d", "MeetingBiz::startShare", status);

    kelo::video::IMediaEngine* engine = mediaEngine();
    if (status == MEETING_STATUS_IN_MEETING || status == MEETING_STATUS_IN_ROOM) {
        if (engine == nullptr) {
            xlog::logi("[%s]: fail to start share by m_pMediaEngine==NULL, status=%d", "MeetingBiz::startShare",
                       status);
        } else if (status == MEETING_STATUS_IN_MEETING) {
            // The engine gets its config before it starts sharing, and the room server hears of
            // the share, with its stream address, only after the engine was told to start.
            engine->setVideoConfig(shareConfig(m_videoPolicy->autoAdjustShare()));
            engine->startShare();
            m_vmtBiz->startSharing(1, getShareStreamUrl());
        } else {
            // The share starts once the video session is joined.
            engine->joinSession(m_context->meetingId());
        }
        return;
    }
    // During a join nothing more is done here. Otherwise the cast enters the meeting with the
    // device states and the name the context holds.
    if (cast && status != MEETING_STATUS_JOINING) {
        joinMeeting(m_context->meetingId(), password, m_appInfo.get().servers, !m_context->isCameraClosed(),
                    !m_context->isMute(), m_context->name());
    }
}

// Clears the share state and tells the room server only when the sharer is ourselves, so another
// member's share stays recorded. The engine is told to stop in either case.
void MeetingBiz::stopShare(bool autoAdjust)
{
    const uint64_t own = m_context->ownUid();
    const uint64_t sharer = m_context->shareUid();
    xlog::logi("[%s]: stop share, mid=%llu myUid=%llu shareUid=%llu autoAdjust=%d", "MeetingBiz::stopShare",
               ull(m_context->meetingId()), ull(own), ull(sharer), autoAdjust ? 1 : 0);
    if (sharer == own) {
        m_vsp->setSharing(false, own, autoAdjust);
        m_context->setShareUid(0);
        m_context->setSharing(false);
        m_vmtBiz->stopSharing();
    }
    if (kelo::video::IMediaEngine* engine = mediaEngine()) {
        engine->stopShare();
    }
}

std::string MeetingBiz::getShareStreamUrl() { return m_context->shareStreamUrl(); }

// Starts from the context's prefix for slides or video and moves it to the cluster the video proxy
// reports. Without usable proxy info, or with a cluster of 0 or less, the context's prefix is
// returned unchanged.
std::string MeetingBiz::getRtmpUrlPrefix(bool isPpt)
{
    std::string prefix = isPpt ? m_context->getPptUrlPrefix() : m_context->getVideoUrlPrefix();
    xlog::logi("[%s]: rtmp url prefix is:%s", "MeetingBiz::getRtmpUrlPrefix", prefix.c_str());
    kelo::video::IMediaEngine* engine = mediaEngine();
    kelo::video::VideoProxyInfo proxy;
    const bool known = engine != nullptr && engine->getVPInfo(proxy);
    // The broadcast address and port 0 cannot name a real proxy, so both count as unknown.
    if (!known || proxy.address == "255.255.255.255" || proxy.port == 0) {
        xlog::loge("[%s]: invalid video proxy info.", "MeetingBiz::getRtmpUrlPrefix");
        return prefix;
    }
    xlog::logi("[%s]: video profix info cluster=%d", "MeetingBiz::getRtmpUrlPrefix", proxy.cluster);
    if (proxy.cluster <= 0) {
        return prefix;
    }
    // The cluster's own host is "rtmp" + cluster + the domain of the default host; a prefix on
    // another cluster (rtmp70 is not rtmp7) moves there.
    const std::string clusterHost = "rtmp" + std::to_string(proxy.cluster);
    const std::string head = "rtmp://" + clusterHost;
    const bool onCluster = prefix.compare(0, head.size(), head) == 0 &&
                           (prefix.size() == head.size() || !std::isdigit(static_cast<unsigned char>(prefix[head.size()])));
    if (!onCluster) {
        // Builds the prefix from scratch, so the path becomes /ppt/ or /video/ whatever the old
        // prefix had after its host.
        prefix = head + rtmpDomainSuffix() + (isPpt ? "/ppt/" : "/video/");
        xlog::logi("[%s]: rtmp url prefix by video proxy info is:%s", "MeetingBiz::getRtmpUrlPrefix", prefix.c_str());
    }
    return prefix;
}

// Gives the part of the default host that follows its first label: "rtmp.a.b" and "live.a.b" both
// give ".a.b". A host with neither a leading "rtmp" nor a dot gives empty text.
std::string MeetingBiz::rtmpDomainSuffix() const
{
    const std::string& host = m_settings.rtmpHost;
    if (host.compare(0, 4, "rtmp") == 0) {
        return host.substr(4);
    }
    const std::size_t dot = host.find('.');
    return dot == std::string::npos ? std::string() : host.substr(dot);
}

void MeetingBiz::setLocalIPInfo(const std::string& ip, const std::string& ssid)
{
    if (m_appInfo.get().dt != 8) {
        return;
    }
    xlog::logi("[%s]: ipAddress=%s port=%u", "MeetingBiz::setLocalIPInfo", ip.c_str(),
               static_cast<unsigned>(m_localServerPort));
    const bool sent = m_vmtBiz->reportIPInfo(ip, m_localServerPort, ssid);
    xlog::logi("[%s]:  reportLocalServerInfo result=%d", "MeetingBiz::setLocalIPInfo", sent ? 1 : 0);
}

void MeetingBiz::getWindowList(std::vector<WindowInfo>* out)
{
    kelo::video::IMediaEngine* engine = mediaEngine();
    if (out == nullptr || engine == nullptr) {
        return;
    }
    // The engine fills a list of its own, which is then appended, so entries the caller already
    // has are kept.
    std::vector<WindowInfo> windows;
    engine->getWindowList(windows);
    out->insert(out->end(), windows.begin(), windows.end());
}

// Starts playing one member's camera or the share in the given widget. Vendor 1 is the default and
// 3 replaces it for certain member systems; a member the roster does not know keeps 1. The result
// is false when there is no engine.
bool MeetingBiz::startPlayVideo(const kelo::video::UserKey& user, kelo::video::IVideoWidget* widget, bool isShare)
{
    MeetingUser member;
    const bool known = m_users->getMeetingUser(user.uid, user.dt, member, 0);
    const int vvd = m_context->vvd();
    const std::string key = user.toString();
    int vendor = 1;
    std::string url;
    if (!isShare) {
        if (user.uid != m_context->ownUid()) {
            int memberVendor = 0;
            std::string memberUrl;
            m_users->getUserVideoVendor(user, memberVendor, memberUrl);
            xlog::logi("[%s]: video type: uid=%s, vvd=%d, vendor = %d, url=%s, user.uid=%llu, user.os=%d",
                       "MeetingBiz::startPlayVideo", key.c_str(), vvd, memberVendor, memberUrl.c_str(),
                       ull(member.uid), member.os);
        }
        if (known && member.os == 3) {
            xlog::logi("[%s]: reset  vendor rtmp type 3, origin=%d", "MeetingBiz::startPlayVideo", vendor);
            vendor = 3;
        }
    } else {
        int origin = 0;
        // Only a share gets a play address, taken from the context. Without a known source the
        // address stays empty and the engine is still asked.
        if (const std::optional<ShareSource> source = m_context->getShareSourceInfo()) {
            url = source->rtmpUrl;
            origin = source->vendor;
        }
        xlog::logi("[%s]: share type: uid=%s, vvd=%d, vendor = %d, url=%s, user.uid=%llu, user.os=%d",
                   "MeetingBiz::startPlayVideo", key.c_str(), vvd, origin, url.c_str(), ull(member.uid), member.os);
        if (known && member.os == 2) {
            xlog::logi("[%s]: reset iOS vendor rtmp type 3, origin=%d", "MeetingBiz::startPlayVideo", origin);
            vendor = 3;
        }
    }
    kelo::video::IMediaEngine* engine = mediaEngine();
    return engine != nullptr && engine->startVideoPlay(user, vvd, widget, isShare, vendor, url);
}

// Finds the vvd that stopping and querying need: the context's for our own device, the roster's
// for a known member, 0 for an unknown one. The dt is compared too, so the same user on another
// device is looked up like any other member.
int MeetingBiz::playVendorOf(const kelo::video::UserKey& user, const char* where)
{
    const kelo::video::UserKey own = ownKey();
    MeetingUser member;
    const bool known = m_users->getMeetingUser(user.uid, user.dt, member, 0);
    int vvd = 0;
    if (user.uid == own.uid && user.dt == own.dt) {
        vvd = m_context->vvd();
    } else if (known) {
        vvd = member.vvd;
    }
    xlog::logi("[%s]: uid=%s, vvd=%d, user.uid=%llu, user.os=%d", where, user.toString().c_str(), vvd,
               ull(member.uid), member.os);
    return vvd;
}

bool MeetingBiz::stopPlayVideo(const kelo::video::UserKey& user, bool isShare)
{
    const int vvd = playVendorOf(user, "MeetingBiz::stopPlayVideo");
    kelo::video::IMediaEngine* engine = mediaEngine();
    return engine != nullptr && engine->stopVideoPlay(user, vvd, isShare);
}

bool MeetingBiz::isPlaying(const kelo::video::UserKey& user)
{
    const int vvd = playVendorOf(user, "MeetingBiz::isPlaying");
    kelo::video::IMediaEngine* engine = mediaEngine();
    return engine != nullptr && engine->isVideoPlaying(user, vvd);
}

// The bridge has to know the member before the second step, which reads the policy's choice and
// may select again.
void MeetingBiz::policyAddUser(const kelo::video::UserKey& key)
{
    m_vsp->addUser(key);
    reselectSubscribed(key);
}

// Handles a member the app subscribed but the policy has not chosen. It selects once more with the
// stored subscribers and sends the result if it differs. It takes the subscribe mutex, so callers
// must not hold it.
void MeetingBiz::reselectSubscribed(const kelo::video::UserKey& key)
{
    std::lock_guard<std::mutex> lock(m_subscribeMutex);
    if (!m_videoPolicy->isSubscribed(key.uid)) {
        return;
    }
    std::set<uint64_t> hdUids;
    std::set<uint64_t> ldUids;
    m_vsp->getHDUids(hdUids, ldUids);
    // A member already in the HD or LD choice needs no new selection.
    if (hdUids.count(key.uid) != 0 || ldUids.count(key.uid) != 0) {
        return;
    }
    // Otherwise the next download adjustment would subscribe the policy's choice without the
    // member, and the caller's unchanged list would be given up as the same.
    xlog::logi("[%s]: viewpolicy: select subscribed user again:%llu, dt=%d", "MeetingBiz::reselectSubscribed",
               ull(key.uid), key.dt);
    m_vsp->setPeers(m_videoPolicy->subscribers());
    m_vsp->selectVideo();
    std::vector<kelo::video::UserKey> hd;
    std::vector<kelo::video::UserKey> ld;
    policyUserKeys(true, hd, ld);
    dispatchSubscribe(hd, ld, m_videoPolicy->shareSubscribed(), false);
}

void MeetingBiz::policyRemoveUser(const kelo::video::UserKey& key) { m_vsp->removeUser(key); }

void MeetingBiz::policyAddPeerReport(uint64_t uid, const std::vector<kelo::video::VideoStreamInfo>& infos)
{
    m_vsp->addPeerReport(uid, infos);
}

void MeetingBiz::policyRemoveSubscribeUser(const kelo::video::UserKey& key)
{
    m_videoPolicy->removeSubscribeUser(key);
}

uint64_t MeetingBiz::policyOwnUid() { return m_context->ownUid(); }

int MeetingBiz::policyVideoUserCount() { return static_cast<int>(m_users->getVideoUserCount(false)); }

int MeetingBiz::policyMemberCount() { return m_users->getUserCount(); }

uint32_t MeetingBiz::policyUserDt(uint64_t uid) { return m_users->getUserDt(uid); }

void MeetingBiz::policyArmVideoSelect(const std::vector<VideoSelectItem>& items)
{
    SelectVideoTask* task = m_selectVideoTask.get();
    // The closure holds its own copy of the items, so the caller's list need not outlive this
    // call.
    task->rearm([task, items] { task->update(items); });
}

void MeetingBiz::policyArmNetReport(const VmtNetInfo& report)
{
    NotifyNetTask* task = m_notifyNetTask.get();
    task->rearm([task, report] { task->update(report); });
}

std::string MeetingBiz::deviceIdOf(const kelo::video::UserKey& user)
{
    MeetingUser member;
    if (m_users->getMeetingUser(user.uid, user.dt, member, 0)) {
        return member.device;
    }
    // Empty text stands for a member the roster does not know.
    return std::string();
}

void MeetingBiz::adminOperation(const kelo::video::UserKey& user, int operateType, uint64_t value)
{
    xlog::logi("[%s]: adminOperation AdminOperateType= %d", "MeetingBiz::adminOperation", operateType);
    // Runs on the worker, so the caller does not wait and gets no result here.
    m_worker->post(new AdminOperationTask(this, user, operateType, value));
}

void MeetingBiz::sendImMsg(const std::string& text, bool broadcast, uint64_t toUid)
{
    xlog::logi("[%s]: sendImMsg strInfo= %s, broadcast=%d, broadcast=%llu", "MeetingBiz::sendImMsg", text.c_str(),
               broadcast ? 1 : 0, ull(toUid));
    // The text is encoded on the caller's thread, before the task is posted, so the task receives
    // it ready to send.
    m_worker->post(new SendImMsgTask(this, Base64Helper::encode(text), broadcast, toUid));
}

// Like the approval and recording requests below, this only queues a task, so returning says
// nothing about whether the request was sent.
void MeetingBiz::handRequest(int value) { m_worker->post(new HandRequestTask(this, value)); }

void MeetingBiz::handApprove(uint64_t uid, int value) { m_worker->post(new HandApproveTask(this, uid, value)); }

void MeetingBiz::recordAclRequest() { m_worker->post(new RecordAclRequestTask(this)); }

void MeetingBiz::recordAclApprove(uint64_t uid, int value)
{
    m_worker->post(new RecordAclApproveTask(this, uid, value));
}

void MeetingBiz::recordAclQuery() { m_worker->post(new RecordAclQueryTask(this)); }

// Goes straight to the room-server client on the caller's thread instead of through the worker,
// and only inside a meeting.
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
    // Also kept in the context, because reJoinMeeting takes the name from there and would
    // otherwise join under the old one.
    m_context->setName(name);
    m_vmtBiz->setUserName(name);
}

}  // namespace confkit
