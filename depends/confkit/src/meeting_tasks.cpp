/*
 * Carries meeting requests over to the worker thread, where they become calls on the room-server
 * client, the media engine or the roster host. One-shot tasks own copies of their arguments and
 * run once. Re-armed tasks hold only their latest values, replaced through rearm(), while report
 * and check tasks call a function supplied by their creator. The request tasks keep bare pointers
 * to the controller or host, which must outlive them. A leave is also shared through a
 * LeaveSignal, which settles who sends it and lets another thread wait for that.
 */
#include "meeting_tasks.h"

#include <chrono>
#include <cstdio>
#include <utility>

#include <journal/xlog.h>

#include "meeting_biz.h"
#include "meeting_context.h"
#include "meeting_user_mgr.h"
#include "roster_host.h"
#include "timer_rearm.h"
#include "vmt_biz.h"

namespace confkit {

// Keeps the className pointer without copying the text, and the destructor logs it again, so the
// string must outlive the task, as the literals passed by the tasks below do.
ConfkitTask::ConfkitTask(const char* className, const char* taskName) : ProtoTask(taskName), m_className(className)
{
    xlog::logi("[%s]: confkit-task %s create, this = %p", m_className, m_className, static_cast<void*>(this));
}

ConfkitTask::~ConfkitTask()
{
    xlog::logi("[%s]: confkit-task %s release, this = %p", m_className, m_className, static_cast<void*>(this));
}

CreateMeetingTask::CreateMeetingTask(MeetingBiz* biz)
    : ConfkitTask("CreateMeetingTask", "CreateMeetingTask"), m_biz(biz)
{
}

void CreateMeetingTask::run() { m_biz->vmtBiz().createMeeting(); }

// The base task gets the name "MeeingJoinTask", while the log lines say "JoinMeetingTask", so a
// search for one does not find the other.
JoinMeetingTask::JoinMeetingTask(MeetingBiz* biz, uint64_t mid, std::string password, int flag, std::string servers,
                                 bool openCamera, bool openMic, std::string name)
    : ConfkitTask("JoinMeetingTask", "MeeingJoinTask"),
      m_biz(biz),
      m_mid(mid),
      m_password(std::move(password)),
      m_flag(flag),
      m_servers(std::move(servers)),
      m_openCamera(openCamera),
      m_openMic(openMic),
      m_name(std::move(name))
{
}

void JoinMeetingTask::run()
{
    xlog::logi("[%s]: JoinMeetingTask enter", "JoinMeetingTask::run");
    // Camera and microphone go out as numbers with the sense reversed: open becomes 0 and closed
    // becomes 1.
    m_biz->vmtBiz().joinMeeting(m_mid, m_password, m_flag, m_servers, m_openCamera ? 0 : 1, m_openMic ? 0 : 1,
                                m_name);
    xlog::logi("[%s]: JoinMeetingTask exit", "JoinMeetingTask::run");
}

// The flag changes under the mutex, so a waiter that has just tested it and is about to sleep
// cannot miss the wake-up. It is never cleared, so a later waitFor() returns true at once.
void LeaveSignal::set()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_set = true;
    m_cv.notify_all();
}

// The predicate covers both a set() that came before the wait and a spurious wake-up. On timeout
// the result is the flag's value at that moment, so a timeout of 0 merely asks for the current
// state.
bool LeaveSignal::waitFor(int timeoutMs)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_cv.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] { return m_set; });
}

LeaveMeetingTask::LeaveMeetingTask(MeetingBiz* biz, std::shared_ptr<LeaveSignal> leave)
    : ConfkitTask("LeaveMeetingTask", "LeaveMeetingTask"), m_biz(biz), m_leave(std::move(leave))
{
}

void LeaveMeetingTask::run()
{
    xlog::logi("[%s]: LeaveMeetingTask m_nFlag=%u", "LeaveMeetingTask::run", static_cast<unsigned>(m_leave->flag()));
    // When the controller has already taken the leave, this run neither sends it a second time nor
    // signals, since both belong to whoever took it.
    if (!m_leave->take()) {
        return;
    }
    m_biz->vmtBiz().leaveMeeting(m_leave->flag());
    // Signalled only after leaveMeeting() has returned, so a successful wait means that the call
    // was made and not just that the task had started.
    m_leave->set();
}

SubscribeVideoTask::SubscribeVideoTask(MeetingBiz* biz, std::vector<kelo::video::UserKey> hdUsers,
                                       std::vector<kelo::video::UserKey> ldUsers, uint64_t uid, bool isShare)
    : ConfkitTask("SubscribeVideoTask", "SubscribeVideoTask"),
      m_biz(biz),
      m_hdUsers(std::move(hdUsers)),
      m_ldUsers(std::move(ldUsers)),
      m_uid(uid),
      m_isShare(isShare)
{
}

void SubscribeVideoTask::run()
{
    xlog::logi("[%s]: SubscribeVideoTask enter m_hdUsers.size(%d),m_ldUsers.size(%d) m_uid=%llu, m_bIsShare=%d",
               "SubscribeVideoTask::run", static_cast<int>(m_hdUsers.size()), static_cast<int>(m_ldUsers.size()),
               static_cast<unsigned long long>(m_uid), m_isShare ? 1 : 0);
    // The engine is looked up when the task runs, not when it was posted. Without one the request
    // is dropped, and only the entry line above shows that it existed.
    if (kelo::video::IMediaEngine* engine = m_biz->mediaEngine()) {
        engine->subscribe(m_hdUsers, m_ldUsers, m_uid, m_isShare ? 1 : 0);
    }
}

SendImMsgTask::SendImMsgTask(MeetingBiz* biz, std::string text, bool broadcast, uint64_t toUid)
    : ConfkitTask("SendImMsgTask", "SendImMsgTask"),
      m_biz(biz),
      m_text(std::move(text)),
      m_broadcast(broadcast),
      m_toUid(toUid)
{
}

void SendImMsgTask::run()
{
    xlog::logi("[%s]: SendImMsgTask enter m_bIsBroadcast=%u", "SendImMsgTask::run", m_broadcast ? 1u : 0u);
    // A broadcast ignores m_toUid; the uid matters only on the other branch.
    if (m_broadcast) {
        m_biz->vmtBiz().broadcastImMsg(m_text);
    } else {
        m_biz->vmtBiz().sendImMsg(m_text, m_toUid);
    }
}

AdminOperationTask::AdminOperationTask(MeetingBiz* biz, const kelo::video::UserKey& user, int operateType,
                                       uint64_t value)
    : ConfkitTask("AdminOperationTask", "AdminOperationTask"),
      m_biz(biz),
      m_user(user),
      m_operateType(operateType),
      m_value(value)
{
}

void AdminOperationTask::run()
{
    VmtBiz& vmt = m_biz->vmtBiz();
    // Resolved on the worker at run time, for every operate type, though only role, kick and
    // speaker pass it on.
    const std::string device = m_biz->deviceIdOf(m_user);
    const std::string decimal = std::to_string(m_value);
    // A value of 2 gives "2" and "[2]". Rule 1001 takes the bare form, and the two must not be
    // swapped there: MeetingRuleMgr::parseLeadingInt() reads "[2]" as -1.
    const std::string bracketed = "[" + decimal + "]";
    const uint64_t uid = m_user.uid;
    const int dt = m_user.dt;
    switch (m_operateType) {
    case 6: vmt.setRole(uid, dt, device, static_cast<int>(m_value)); break;
    case 7: vmt.kick(uid, dt, device); break;
    // Any nonzero value locks and 0 unlocks; the speaker operation reads its value the same way.
    case 8: vmt.setLock(m_value != 0); break;
    case 1001: vmt.setRule(1001, decimal); break;
    case 2011: vmt.setRule(2011, bracketed); break;
    case 2012: vmt.setRule(2012, bracketed); break;
    // 9001 and 9002 are the numbers the program sees. They are turned back into the host rules
    // 1011 and 1012, the reverse of MeetingRuleMgr::mapRuleForApplication(), which also folds the
    // server's 2003 and 2004 into them.
    case 9001: vmt.setRule(1011, bracketed); break;
    case 9002: vmt.setRule(1012, bracketed); break;
    case 9060: vmt.setSpeaker(uid, dt, device, m_value != 0); break;
    default:
        xlog::logw("[%s]: unknown operate type %d", "AdminOperationTask::run", m_operateType);
        break;
    }
}

HandRequestTask::HandRequestTask(MeetingBiz* biz, int action)
    : ConfkitTask("HandRequestTask", "HandRequestTask"), m_biz(biz), m_action(action)
{
}

// The action number is passed on unchecked, as in the two approve tasks.
void HandRequestTask::run() { m_biz->vmtBiz().handRequest(m_action); }

HandApproveTask::HandApproveTask(MeetingBiz* biz, uint64_t uid, int action)
    : ConfkitTask("HandApproveTask", "HandApproveTask"), m_biz(biz), m_uid(uid), m_action(action)
{
}

void HandApproveTask::run() { m_biz->vmtBiz().handApprove(m_uid, m_action); }

RecordAclRequestTask::RecordAclRequestTask(MeetingBiz* biz)
    : ConfkitTask("RecordAclRequestTask", "RecordAclRequestTask"), m_biz(biz)
{
}

void RecordAclRequestTask::run() { m_biz->vmtBiz().recordAclRequest(); }

RecordAclApproveTask::RecordAclApproveTask(MeetingBiz* biz, uint64_t uid, int action)
    : ConfkitTask("RecordAclApproveTask", "RecordAclApproveTask"), m_biz(biz), m_uid(uid), m_action(action)
{
}

void RecordAclApproveTask::run() { m_biz->vmtBiz().recordAclApprove(m_uid, m_action); }

RecordAclQueryTask::RecordAclQueryTask(MeetingBiz* biz)
    : ConfkitTask("RecordAclQueryTask", "RecordAclQueryTask"), m_biz(biz)
{
}

void RecordAclQueryTask::run() { m_biz->vmtBiz().recordAclQuery(); }

RearmedTask::RearmedTask(const char* name, int intervalMs, IWorker* worker)
    : TimerTask(intervalMs, false, name, false, false),
      m_className(name),
      m_rearm(std::make_unique<TimerRearm>(worker, this))
{
    xlog::logi("[%s]: confkit-task %s create, this = %p", m_className, m_className, static_cast<void*>(this));
}

RearmedTask::~RearmedTask()
{
    m_rearm->shutdown();
    xlog::logi("[%s]: confkit-task %s release, this = %p", m_className, m_className, static_cast<void*>(this));
}

// The derived tasks' update methods write their fields without a lock, so they belong inside the
// function passed here, which puts them on the same thread as run().
void RearmedTask::rearm(std::function<void()> update) { m_rearm->rearm(std::move(update)); }

void RearmedTask::cancel() { m_rearm->cancel(); }

SetMicTask::SetMicTask(MeetingBiz* biz, IWorker* worker, int mic)
    : RearmedTask("SetMicTask", 50, worker), m_biz(biz), m_mic(mic)
{
}

void SetMicTask::updateMicStatus(int mic)
{
    xlog::logi("[%s]: updateMicStatus, mic = %d", "SetMicTask::updateMicStatus", mic);
    m_mic = mic;
}

void SetMicTask::run()
{
    xlog::logi("[%s]: SetMicTask enter m_nMic=%d", "SetMicTask::run", m_mic);
    m_biz->vmtBiz().setMic(m_mic);
}

SetCameraTask::SetCameraTask(MeetingBiz* biz, IWorker* worker, int camera, int vendor, std::string url)
    : RearmedTask("SetCameraTask", 50, worker), m_biz(biz), m_camera(camera), m_vendor(vendor), m_url(std::move(url))
{
}

// Replaces only the camera state. The vendor and url stay as given to the constructor and are sent
// again with each later change.
void SetCameraTask::updateCameraStatus(int camera)
{
    xlog::logi("[%s]: updateCameraStatus camera=%d", "SetCameraTask::updateCameraStatus", camera);
    m_camera = camera;
}

void SetCameraTask::run()
{
    xlog::logi("[%s]: SetCameraTask enter m_nCamera=%d", "SetCameraTask::run", m_camera);
    m_biz->vmtBiz().setCamera(m_camera, m_vendor, m_url);
}

NotifyNetTask::NotifyNetTask(MeetingBiz* biz, IWorker* worker, const VmtNetInfo& report)
    : RearmedTask("NotifyNetTask", 50, worker), m_biz(biz), m_report(report)
{
}

// snprintf cuts the text at 511 characters and still terminates it, so a very long version string
// costs the figures after it but cannot overrun the buffer. The casts make the 64-bit fields match
// %llu on platforms where uint64_t is unsigned long.
std::string NotifyNetTask::detail(const VmtNetInfo& r)
{
    char text[512];
    std::snprintf(text, sizeof(text),
                  "version=%s, net_type=%u, dl_netstatus=%u, dl_bitrate=%llu, dl_max_bitrate=%llu, dl_netscore=%u, "
                  "up_netstatus=%u, up_bitrate=%llu, up_max_bitrate=%llu, up_netscore=%u, hd_width=%u, "
                  "hd_height=%u, hd_fps=%u, hd_bitrate=%llu",
                  r.version.c_str(), r.net_type, r.dl_netstatus, static_cast<unsigned long long>(r.dl_bitrate),
                  static_cast<unsigned long long>(r.dl_max_bitrate), r.dl_netscore, r.up_netstatus,
                  static_cast<unsigned long long>(r.up_bitrate), static_cast<unsigned long long>(r.up_max_bitrate),
                  r.up_netscore, r.hd_width, r.hd_height, r.hd_fps, static_cast<unsigned long long>(r.hd_bitrate));
    return text;
}

void NotifyNetTask::run()
{
    // Tested when the task fires, so the last stored report decides. If one with bitrate 800 is
    // replaced by one with 0 before the run, nothing is sent, because the earlier report is
    // already overwritten.
    if (m_report.hd_bitrate == 0) {
        xlog::logw("[%s]: invalide notify net task,  hd_bitrate==0, drop it, detail=%s", "NotifyNetTask::run",
                   detail(m_report).c_str());
        return;
    }
    m_biz->vmtBiz().notifyNet(m_report);
    xlog::logi("[%s]: notify net, detail=%s", "NotifyNetTask::run", detail(m_report).c_str());
}

SelectVideoTask::SelectVideoTask(MeetingBiz* biz, IWorker* worker, std::vector<VideoSelectItem> items)
    : RearmedTask("SelectVideoTask", 50, worker), m_biz(biz), m_items(std::move(items))
{
}

void SelectVideoTask::run()
{
    xlog::logi("[%s]: SelectVideoTask enter.", "SelectVideoTask::run");
    // An empty selection makes no call, so it does not withdraw a selection sent earlier.
    if (!m_items.empty()) {
        m_biz->vmtBiz().videoSelect(m_items);
    }
    for (const VideoSelectItem& item : m_items) {
        xlog::logi("[%s]: select uid=%llu, width=%u, height=%u, fps=%u, bitrate=%u", "SelectVideoTask::run",
                   static_cast<unsigned long long>(item.uid), item.width, item.height, item.fps, item.bitrate);
    }
    xlog::logi("[%s]: SelectVideoTask exit.", "SelectVideoTask::run");
}

QueryUsersTask::QueryUsersTask(RosterHost* host, IWorker* worker)
    : RearmedTask("QueryUsersTask", 50, worker), m_host(host)
{
}

void QueryUsersTask::update(int type, int delayMs)
{
    m_type = type;
    // Clamped before the unsigned cast below, where -1 would otherwise become an interval of
    // 4294967295 ms. The new interval counts for the coming wait because rearm() runs its update
    // before arming the timer.
    m_delayMs = delayMs < 0 ? 0 : delayMs;
    setInterval(static_cast<uint32_t>(m_delayMs));
}

void QueryUsersTask::run()
{
    xlog::logi("[%s]: QueryUsersTask enter", "QueryUsersTask::run");
    // Read when the timer fires rather than when it was armed, so a pending query is skipped if
    // the count is no longer marked as changed by then.
    const bool changed = m_host->context().userCountChanged();
    if (changed) {
        xlog::logi("[%s]: start query users type=%d task by m_delayTime=%d userCountChange=%d", "QueryUsersTask::run",
                   m_type, m_delayMs, changed ? 1 : 0);
        m_host->queryRoomUids(m_type);
    }
    xlog::logi("[%s]: QueryUsersTask exit", "QueryUsersTask::run");
}

ReportTask::ReportTask(const char* name, std::function<void()> report)
    : TimerTask(60000, true, name, false, false), m_className(name), m_report(std::move(report))
{
    xlog::logi("[%s]: confkit-task %s create, this = %p", m_className, m_className, static_cast<void*>(this));
}

ReportTask::~ReportTask()
{
    xlog::logi("[%s]: confkit-task %s release, this = %p", m_className, m_className, static_cast<void*>(this));
}

void ReportTask::run()
{
    xlog::logi("[%s]: %s enter", m_className, m_className);
    // An empty function is allowed and leaves only the log lines; calling it untested would throw
    // std::bad_function_call.
    if (m_report) {
        m_report();
    }
    xlog::logi("[%s]: %s exit", m_className, m_className);
}

// Creation and release are logged as "DelayVideoAdjustTask", while the lines from run() say
// "AdjustVideoTask".
AdjustVideoTask::AdjustVideoTask(MeetingBiz* biz, IWorker* worker)
    : RearmedTask("DelayVideoAdjustTask", 1000, worker), m_biz(biz)
{
}

void AdjustVideoTask::run()
{
    xlog::logi("[%s]: adjustvideotask enter.", "AdjustVideoTask::run");
    const int count = m_biz->users().getUserCount();
    // The count is taken after the delay, so a meeting that grows from 4 to 5 members during the
    // wait gets no adjustment, and neither does one whose count has dropped to 0.
    if (count >= 1 && count <= 4) {
        m_biz->adjustVideo(true, false);
    }
    xlog::logi("[%s]: adjustvideotask exit.", "AdjustVideoTask::run");
}

CheckTimerTask::CheckTimerTask(const char* name, int intervalMs, std::function<void()> check)
    : TimerTask(intervalMs, true, name, false, true), m_className(name), m_check(std::move(check))
{
    xlog::logi("[%s]: confkit-task %s create, this = %p", m_className, m_className, static_cast<void*>(this));
}

CheckTimerTask::~CheckTimerTask()
{
    xlog::logi("[%s]: confkit-task %s release, this = %p", m_className, m_className, static_cast<void*>(this));
}

void CheckTimerTask::run()
{
    xlog::logi("[%s]: %s enter", m_className, m_className);
    // The creator must pass a non-empty function, and whatever it captures has to stay valid until
    // the task is taken off the worker, since the check is called again on each period.
    m_check();
    xlog::logi("[%s]: %s exit", m_className, m_className);
}

}  // namespace confkit
