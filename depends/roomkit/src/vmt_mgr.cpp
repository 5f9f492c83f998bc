/*
 * Carries the client's calls to the room server and brings answers and events back to the
 * listener. A call builds its path and body on the caller's thread and queues a task; on the
 * worker the request engine picks the host, retries and passes the outcome to the response
 * handler. queryIPInfo instead blocks its caller and uses a second HTTP client. Both sides read
 * identity, meeting and hosts as snapshots of one context. The leave flags and counters keep a
 * leave alive while a create is unanswered, and failed posts can switch the event channel to UDP.
 */
#include "vmt_mgr.h"

#include <algorithm>
#include <utility>

#include <journal/xlog.h>
#include <norvicore/clock.h>
#include <norvicore/json_util.h>
#include <norvicore/thread.h>
#include <norvicore/worker.h>

#include "vmt_http_link.h"
#include "vmt_item_reader.h"
#include "vmt_log_mask.h"
#include "vmt_retired.h"
#include "vmt_tasks.h"
#include "vmt_ws_channel.h"

namespace {

using namespace vmt_api;

// Given to the listener as the response text when a call is refused locally and there is no server
// reply to show.
const char* const kNullText = "NULL";
// Compared with the whole flag, not tested as a bit: 32 is a guest join, 33 is not.
constexpr uint32_t kGuestJoinFlag = 32;
// Below the timer's shortest interval of 3000 ms, so that regular ticks pass and only additional
// pings in between are dropped.
constexpr uint64_t kMinPingGapMs = 2000;

// Bounds of the time-outs, in ms.
constexpr int kAddressMinMs = 300;
constexpr int kAddressMaxMs = 2000;
constexpr int kDomainMinMs = 3000;
constexpr int kDomainMaxMs = 5000;
constexpr int kResolveFailedMs = 5000;
constexpr int kTimedOutMs = 6000;
constexpr int kMeetingMinMs = 5000;  // create and join wait longer on every try
constexpr int kMeetingMaxMs = 10000;
constexpr int kDomainTries = 2;

// GET requests and the blocking query.
constexpr int kGetConnectMs = 2000;
constexpr int kGetTimeoutMs = 3000;
constexpr int kGetAttempts = 3;

// Destruction waits this long for queued requests before the worker stops.
constexpr int kQuitWaitRounds = 20;
// 20 rounds of 20 ms make 400 ms at most. The wait for a leave polls in the same steps, up to 500
// of them.
constexpr int kQuitWaitMs = 20;
// ... and at most this long for a leave still on its way, as long as the websocket may take to stop.
constexpr int kLeaveWaitMs = 10000;
// A create or join waits at most this long for the leave of a client released before.
constexpr int kRetiredWaitMs = VmtRetiredClients::kGiveUpMs + kLeaveWaitMs;

// Channel switch.
constexpr int kErrorsForUdp = 2;
constexpr int kBacklogForUdp = 3;
constexpr int kPingsForHttp = 2;

bool isMeetingCall(int code) {
    return code == kCreate || code == kJoin;
}

// These GET queries go to the user list host instead of the room host. kQueryUsersByUids goes
// there too, but it is a POST and is singled out where the POST address is chosen.
bool usesUserList(int code) {
    return code == kQueryUids || code == kQueryNormalUids || code == kQueryGuestUids ||
           code == kQueryUserCount;
}

// Calls that need no meeting: create and the bookings.
bool needsNoMeeting(int code) {
    // The range relies on the booking codes being adjacent in their enum: a code inserted between
    // the two ends would also be let through without a meeting.
    return code == kCreate || (code >= kAddBooking && code <= kQueryBookingByAid);
}

// Any other code makes a create or join try again: 2007 ends the request, 2008 does not.
bool isFinalMeetingCode(uint32_t code) {
    return code == 0 || (code >= 2001 && code <= 2007) || code == 2011;
}

// The client comes from the factory, so the factory's release function is the deleter instead of
// plain delete.
HttpClientPtr makeCurlClient(const std::string& caFile) {
    return HttpClientPtr(kelo::video::HttpFactory::createHttpClient(caFile),
                         &kelo::video::HttpFactory::releaseHttpClient);
}

VmtChannelSettings channelSettings(const RoomkitSettings& settings) {
    VmtChannelSettings channel;
    channel.websocketScheme = settings.websocketScheme;
    channel.websocketHost = settings.websocketHost;
    channel.caFile = settings.caFile;
    return channel;
}

using xlog::ull;

}  // namespace

// makeHttpClient is called twice and has to return a separate client each time, one for the worker
// and one for queryIPInfo. *m_worker is dereferenced while m_link is built, so the class must
// declare m_worker before m_link. A negative minimumTryMs becomes 0, which leaves the built-in
// time-outs as they are.
VmtMgr::VmtMgr(IVmtListener* listener, const RoomkitSettings& settings, VmtMgrDeps deps)
    : m_listener(listener),
      m_worker(WorkerMgr::createWorker("vmt_worker"), &WorkerMgr::releaseWorker),
      m_httpClient(deps.makeHttpClient ? deps.makeHttpClient() : makeCurlClient(settings.caFile)),
      m_queryClient(deps.makeHttpClient ? deps.makeHttpClient() : makeCurlClient(settings.caFile)),
      m_context(settings.userListHost, settings.scheme),
      m_roomHost(settings.roomHost),
      m_scheme(settings.scheme),
      m_minimumTryMs(std::max(settings.minimumTryMs, 0)),
      m_link(std::make_unique<VmtHttpLink>(*m_worker, m_context, [this] { ping(); })),
      m_requestFactory(m_context),
      m_responseHandler(m_context, *this, m_listener),
      m_taskMgr(std::make_unique<VmtTaskMgr>()),
      m_channel(deps.makeEventChannel
                    ? deps.makeEventChannel(*this)
                    : std::make_unique<VmtThread>(
                          m_context, [this](VmtEventItem& event) { handleWSEvent(event); },
                          channelSettings(settings))),
      m_onLeaveHandedOver(std::move(deps.onLeaveHandedOver)) {}

// Shuts down in a fixed order: the event channel first, then a short wait for queued requests, a
// longer one for a leave, and only then the worker. The listener is cut after the worker has
// stopped, so unless detach ran before, answers that arrive during the waits still reach it.
VmtMgr::~VmtMgr() {
    m_channel->stop();
    int round = 0;
    int pending = m_taskMgr->getTaskCount();
    while (pending > 0 && round < kQuitWaitRounds) {
        Thread::sleep(kQuitWaitMs);
        ++round;
        pending = m_taskMgr->getTaskCount();
    }
    xlog::logi("[%s]: quit wait task i=%d nTaskCount=%d", "VmtMgr::~VmtMgr", round, pending);
    // A leave queued behind an unanswered create or join, or waiting for the create's meeting id,
    // would go with the worker, and the server would keep the member: it is let out first.
    int waited = 0;
    // Ends as soon as the leave has been answered, whether it succeeded or failed, because
    // httpPostRequestAsync lowers the counters in both cases.
    while (waited < kLeaveWaitMs && leaveOnItsWay()) {
        Thread::sleep(kQuitWaitMs);
        waited += kQuitWaitMs;
    }
    if (waited > 0) {
        xlog::logi("[%s]: waited %d ms for the leave request, answered=%d", "VmtMgr::~VmtMgr", waited,
                   static_cast<int>(!leaveOnItsWay()));
    }
    // Tasks still queued are dropped (and unregistered) here; none runs after this line.
    m_worker->stopWorker();
    // The link's destructor removes its timer from the worker, so the worker object has to outlive
    // it and is freed last.
    m_link.reset();
    m_listener.cut();
    m_worker.reset();
}

// Silences the client while its queued requests go on. Once this returns the owner may free the
// listener. It must not be called from a listener callback, since cut() would then wait for the
// very callback it runs in.
void VmtMgr::detach() {
    // From here on a create or join that is still queued skips the wait for released clients in
    // httpPostRequestAsync.
    m_detached.store(true);
    m_channel->stop();
    m_listener.cut();
    xlog::logi("[%s]: the listener hears no more of this client", "VmtMgr::detach");
}

void VmtMgr::giveUp() {
    xlog::logi("[%s]: requests of this client wait for the room server no more", "VmtMgr::giveUp");
    // Both clients are cancelled because each can hold up a different thread: this one the worker,
    // the other a caller blocked in queryIPInfo.
    m_httpClient->cancel();
    m_queryClient->cancel();
}

// ---- identity and meeting -------------------------------------------------------------------

void VmtMgr::init(uint64_t uid, int dt, const std::string& cookie, int os,
                  const std::string& device, int tenant, int env) {
    // The cookie is left out of this line; the other arguments are logged as given.
    xlog::logi("[%s]: init, uid=%llu, dt=%d, os=%d, device=%s, tenant=%d, env=%d", "VmtMgr::init",
               ull(uid), dt, os, device.c_str(), tenant, env);
    m_context.setIdentity(uid, dt, cookie, os, device, tenant, env);
    // One room host serves the three environments; any other leaves every try by domain to fail.
    const bool known = env >= 0 && env <= 2;
    m_context.setBaseUrl(known ? m_scheme + "://" + m_roomHost + VmtContext::kApiPath
                               : std::string());
}

bool VmtMgr::createMeeting() {
    {
        // Clears what a leave of the previous meeting left behind. Otherwise meetingAnswered would
        // take the new meeting for one already left.
        std::lock_guard<std::mutex> guard(m_leaveMutex);
        m_leaveAsked = false;
        m_leaveFlagForCreate = -1;
    }
    // Raised before the task is queued, so a leave asked right after this call finds the create
    // pending, and the worker cannot lower the count before it was raised.
    ++m_createsUnanswered;
    return postRequest(kCreate, "/create", m_requestFactory.createMeeting());
}

bool VmtMgr::joinMeeting(uint64_t mid, const std::string& password, int flag,
                         const std::string& servers, int camera, int mic,
                         const std::string& name) {
    // A value of 0 asks for an open camera or microphone, which a guest may not have. Flag 32 with
    // camera 0 and mic 1 is refused; with both at 1 it is sent. The refusal reaches the listener
    // on the calling thread, before false is returned.
    if (static_cast<uint32_t>(flag) == kGuestJoinFlag && (camera == 0 || mic == 0)) {
        xlog::logi("[%s]: fail join meeting by guest mode no allow camera=%d and mic=%d  open",
                   "VmtMgr::joinMeeting", camera, mic);
        m_listener.call([&](IVmtListener& listener) {
            listener.onJoin(vmt_result::kClientFailure, mid, 0, nullptr, nullptr, {}, {}, kNullText, 0);
        });
        return false;
    }
    if (!servers.empty()) {
        // The address becomes the host of every later request, which carry the cookie.
        if (isServerAddress(servers)) {
            m_context.setServerAddress(servers);
        } else {
            xlog::logw("[%s]: ignore servers, not host or host:port, servers=%s",
                       "VmtMgr::joinMeeting", servers.c_str());
        }
    }
    {
        std::lock_guard<std::mutex> guard(m_leaveMutex);
        m_leaveAsked = false;
        m_leaveFlagForCreate = -1;
    }
    // Set before the request is queued, because the worker refuses a join while the context's
    // meeting id is 0. It also lets a leave asked before the join's answer go out with this id.
    m_context.setMid(mid);
    return postRequest(kJoin, "/join",
                       m_requestFactory.joinMeeting(mid, password, static_cast<uint32_t>(flag),
                                                    servers, camera, mic, name));
}

// Handles three cases. With no meeting id and no create pending there is nothing to leave, and it
// returns false. With no id but a create pending, the flag is stored and meetingAnswered sends the
// leave later. With an id, say 77, the leave is counted and queued at once.
bool VmtMgr::leaveMeeting(int flag) {
    std::unique_lock<std::mutex> guard(m_leaveMutex);
    const VmtContextValues ctx = m_context.snapshot();
    xlog::logi("[%s]: leave meeting, uid/dt/mid/flag=%llu/%d/%llu/%u", "VmtMgr::leaveMeeting",
               ull(ctx.uid), ctx.dt, ull(ctx.mid), static_cast<unsigned>(flag));
    if (ctx.mid == 0 && m_createsUnanswered.load() == 0) {
        xlog::loge("[%s]: already left, mid==0.", "VmtMgr::leaveMeeting");
        return false;
    }
    m_leaveAsked = true;
    // The meeting being created has no id yet: the leave goes out with the create's answer.
    const bool afterCreate = ctx.mid == 0;
    if (afterCreate) {
        xlog::logi("[%s]: leave asked while the create is unanswered, it follows the answer",
                   "VmtMgr::leaveMeeting");
        // Holds one flag only: a second leave asked before the create's answer replaces the first,
        // and a single request goes out.
        m_leaveFlagForCreate = flag;
    } else {
        // Counted under the lock and before posting, so leaveOnItsWay sees this leave from now on.
        ++m_leavesUnanswered;
    }
    // Stopping the channel can take seconds. Holding the lock that long would block the worker in
    // meetingAnswered and any thread that asks leaveOnItsWay.
    guard.unlock();
    m_channel->stop();
    m_link->stopPing();
    // Back to the member state and the 3000 ms interval, so the next meeting does not start with a
    // guest's settings.
    m_context.setGuest(false);
    m_link->setPingInterval(false);
    return afterCreate || postLeave(flag);
}

// The caller must have raised m_leavesUnanswered beforehand, since httpPostRequestAsync lowers it
// once for each leave it finishes.
bool VmtMgr::postLeave(int flag) {
    return postRequest(kLeave, "/leave", m_requestFactory.leaveMeeting(static_cast<uint32_t>(flag)));
}

// Tells whether an answered meeting still stands: true when no leave was asked since the create or
// join, false otherwise. The leave body is built from the context and the worker refuses id 0, so
// the new meeting's id must be in the context before this is called; the parameter is only logged.
bool VmtMgr::meetingAnswered(uint64_t mid) {
    int flag = -1;
    {
        std::lock_guard<std::mutex> guard(m_leaveMutex);
        if (!m_leaveAsked) {
            return true;
        }
        // Takes the stored flag and puts -1 in its place, so a leave is sent once at most. After a
        // join the flag is -1 already, because that leave was queued directly by leaveMeeting.
        std::swap(flag, m_leaveFlagForCreate);
        // Counted in the step that takes it from the create: a release looking in between would
        // find no leave at all, free the client and drop the leave with the worker.
        if (flag >= 0) {
            ++m_leavesUnanswered;
        }
    }
    xlog::logi("[%s]: meeting answered after a leave was asked, mid=%llu, leave now=%d",
               "VmtMgr::meetingAnswered", ull(mid), static_cast<int>(flag >= 0));
    if (flag >= 0) {
        if (m_onLeaveHandedOver) {
            m_onLeaveHandedOver();
        }
        postLeave(flag);
    }
    return false;
}

// Without a meeting there is nothing to leave, so the stored leave is dropped. m_leaveAsked stays
// set until the next create or join clears it.
void VmtMgr::meetingRefused() {
    std::lock_guard<std::mutex> guard(m_leaveMutex);
    m_leaveFlagForCreate = -1;
}

// A stored flag counts only while a create is pending, because only the answer to a create can
// turn it into a request. Without that condition the destructor could wait its full 10 seconds for
// nothing.
bool VmtMgr::leaveOnItsWay() {
    // Both halves under the lock the hand-over holds, so the leave is always in one of them.
    std::lock_guard<std::mutex> guard(m_leaveMutex);
    return m_leavesUnanswered.load() > 0 ||
           (m_leaveFlagForCreate >= 0 && m_createsUnanswered.load() > 0);
}

// Returns true when the caller has to give up. This is an early check on the caller's thread; the
// worker checks the id again, as the meeting may end while the request is queued.
bool VmtMgr::refuseWithoutMeeting(const char* name) {
    if (m_context.snapshot().mid != 0) {
        return false;
    }
    xlog::loge("[%s]: already left, mid==0.", name);
    return true;
}

bool VmtMgr::call(uint64_t callee, int calleeOs, const std::string& title,
                  const std::string& data) {
    xlog::logi("[%s]: call user, callee/os/title=%llu/%d/%s", "VmtMgr::call", ull(callee),
               calleeOs, title.c_str());
    if (refuseWithoutMeeting("VmtMgr::call")) {
        return false;
    }
    return postRequest(kCall, "/call",
                       m_requestFactory.call(callee, static_cast<uint32_t>(calleeOs), title, data));
}

// ---- calls that are only posted -------------------------------------------------------------

bool VmtMgr::startSharing(int vendor, std::string url) {
    return postRequest(kStartSharing, "/sharing/start", m_requestFactory.startSharing(vendor, url));
}

// Like its neighbours, this makes no check for a meeting. The true it returns means queued, and
// outside a meeting the worker refuses the request and passes result 1 to the response handler.
bool VmtMgr::stopSharing() {
    return postRequest(kStopSharing, "/sharing/stop", m_requestFactory.stopSharing());
}

bool VmtMgr::reportIPInfo(const std::string& ip, int port, const std::string& ssid) {
    return postRequest(kReportIPInfo, "/sharing/ip/report",
                       m_requestFactory.reportIPInfo(ip, port, ssid));
}

bool VmtMgr::notifyNet(const VmtNetInfo& report) {
    return postRequest(kNotifyNet, "/notify/net", m_requestFactory.notifyNet(report));
}

bool VmtMgr::videoSelect(const std::vector<VideoSelectItem>& selections) {
    return postRequest(kVideoSelect, "/video/select", m_requestFactory.videoSelect(selections));
}

bool VmtMgr::queryUsersByUids(const std::vector<uint64_t>& uids) {
    xlog::logi("[%s]: query users by uids.size(%d)", "VmtMgr::queryUsersByUids",
               static_cast<int>(uids.size()));
    return postRequest(kQueryUsersByUids, "/user/query", m_requestFactory.queryUsersByUids(uids));
}

bool VmtMgr::sendStatInfo(const std::string& data) {
    const VmtContextValues ctx = m_context.snapshot();
    xlog::logi("[%s]: send stat info, uid/dt/mid=%llu/%d/%llu", "VmtMgr::sendStatInfo",
               ull(ctx.uid), ctx.dt, ull(ctx.mid));
    return postRequest(kSendStatInfo, "/stat/add", m_requestFactory.sendStatInfo(data));
}

// Locking and unlocking share one request code, so only the path tells them apart.
bool VmtMgr::setLock(bool lock) {
    return postRequest(kSetLock, lock ? "/lock" : "/unlock", m_requestFactory.setLock());
}

bool VmtMgr::setRule(int rule, const std::string& value) {
    return postRequest(kSetRule, "/admin/rule/set", m_requestFactory.setRule(rule, value));
}

bool VmtMgr::setRole(uint64_t uid, int dt, const std::string& device, int role) {
    return postRequest(kSetRole, "/admin/role/set", m_requestFactory.setRole(uid, dt, device, role));
}

bool VmtMgr::kick(uint64_t uid, int dt, std::string device) {
    return postRequest(kKick, "/admin/kick", m_requestFactory.kick(uid, dt, device));
}

void VmtMgr::clearCache() {}

bool VmtMgr::sendImMsg(const std::string& text, uint64_t to) {
    return postRequest(kSendImMsg, "/im/send", m_requestFactory.sendImMsg(text, to));
}

bool VmtMgr::broadcastImMsg(const std::string& text) {
    const VmtContextValues ctx = m_context.snapshot();
    xlog::logi("[%s]: broadcast im, uid/dt/mid=%llu/%d/%llu", "VmtMgr::broadcastImMsg",
               ull(ctx.uid), ctx.dt, ull(ctx.mid));
    return postRequest(kBroadcastImMsg, "/im/broadcast", m_requestFactory.broadcastImMsg(text));
}

bool VmtMgr::setSpeaker(uint64_t uid, int dt, const std::string& device, bool speaker) {
    const VmtContextValues ctx = m_context.snapshot();
    xlog::logi("[%s]: set speaker, uid/mid=%llu/%llu, speaker uid/dt/device=%llu/%d/%s/%d",
               "VmtMgr::setSpeaker", ull(ctx.uid), ull(ctx.mid), ull(uid), dt, device.c_str(),
               speaker ? 1 : 0);
    return postRequest(kSetSpeaker, "/admin/set/speaker", m_requestFactory.setSpeaker(uid, dt, speaker));
}

bool VmtMgr::startCloudRecord() {
    const VmtContextValues ctx = m_context.snapshot();
    xlog::logi("[%s]: startCloudRecord, uid/mid=%llu/%llu", "VmtMgr::startCloudRecord",
               ull(ctx.uid), ull(ctx.mid));
    return postRequest(kStartCloudRecord, "/record/start", m_requestFactory.startCloudRecord());
}

bool VmtMgr::stopCloudRecord() {
    return postRequest(kStopCloudRecord, "/record/stop", m_requestFactory.stopCloudRecord());
}

bool VmtMgr::addBooking(uint64_t aid, uint64_t actid, const std::string& subject,
                        std::vector<uint64_t> uids, uint64_t start, uint64_t end) {
    // needsNoMeeting lets the booking calls through, so this one and the next three work without a
    // meeting. They still need a signed-in user.
    return postRequest(kAddBooking, "/booking/add",
                       m_requestFactory.addBooking(aid, actid, subject, uids, start, end));
}

bool VmtMgr::removeBooking(uint64_t bid) {
    return postRequest(kRemoveBooking, "/booking/remove", m_requestFactory.removeBooking(bid));
}

bool VmtMgr::queryBooking(uint64_t start, uint64_t end) {
    return postRequest(kQueryBooking, "/booking/query", m_requestFactory.queryBooking(start, end));
}

bool VmtMgr::queryBookingByAid(uint64_t aid, uint64_t start, uint64_t end) {
    return postRequest(kQueryBookingByAid, "/alias/bookings",
                       m_requestFactory.queryBookingByAid(aid, start, end));
}

bool VmtMgr::recordAclRequest() {
    return postRequest(kRecordAclRequest, "/record/acl/request", m_requestFactory.recordAclRequest());
}

bool VmtMgr::recordAclApprove(uint64_t peer, int action) {
    return postRequest(kRecordAclApprove, "/record/acl/approve",
                       m_requestFactory.recordAclApprove(peer, action));
}

bool VmtMgr::recordAclQuery() {
    return postRequest(kRecordAclQuery, "/record/acl/query", m_requestFactory.recordAclQuery());
}

bool VmtMgr::handRequest(int action) {
    return postRequest(kHandRequest, "/hand/request", m_requestFactory.handRequest(action));
}

bool VmtMgr::handApprove(uint64_t peer, int action) {
    return postRequest(kHandApprove, "/hand/approve", m_requestFactory.handApprove(peer, action));
}

bool VmtMgr::setUserName(const std::string& name) {
    return postRequest(kSetUserName, "/user/set/name", m_requestFactory.setUserName(name));
}

// ---- microphone and camera ------------------------------------------------------------------

bool VmtMgr::setMic(int mic) {
    // Both checks below use this one snapshot, so they judge the same state even if the meeting
    // changes meanwhile.
    const VmtContextValues ctx = m_context.snapshot();
    // A refusal is reported twice: through the callback, on the calling thread, and by the false
    // that setMic returns.
    auto refuse = [&] {
        m_listener.call([](IVmtListener& listener) {
            listener.onSetMic(vmt_result::kClientFailure, nullptr, kNullText);
        });
        return false;
    };
    if (ctx.mid == 0) {
        xlog::loge("[%s]: setMic exit, mid==0.", "VmtMgr::setMic");
        return refuse();
    }
    if (ctx.guest && mic == 0) {
        xlog::loge("[%s]: guset mode no allow mic=%d open", "VmtMgr::setMic", mic);
        return refuse();
    }
    return postRequest(kSetMic, "/mic/set", m_requestFactory.setMic(mic));
}

bool VmtMgr::setCamera(int camera, int vendor, std::string url) {
    const VmtContextValues ctx = m_context.snapshot();
    auto refuse = [&] {
        m_listener.call([](IVmtListener& listener) {
            listener.onSetCamera(vmt_result::kClientFailure, nullptr, kNullText);
        });
        return false;
    };
    if (ctx.mid == 0) {
        xlog::loge("[%s]: setCamera exit, mid==0.", "VmtMgr::setCamera");
        return refuse();
    }
    // The same rule as for the microphone: 0 means open, so a guest may switch the camera off but
    // not on.
    if (ctx.guest && camera == 0) {
        xlog::loge("[%s]: guset mode no allow camera=%d open", "VmtMgr::setCamera", camera);
        return refuse();
    }
    return postRequest(kSetCamera, "/camera/set", m_requestFactory.setCamera(camera, vendor, url));
}

// ---- GET calls ------------------------------------------------------------------------------

bool VmtMgr::queryUsers(int type) {
    const VmtContextValues ctx = m_context.snapshot();
    xlog::logi("[%s]: query users, uid/dt/mid=%llu/%d/%llu", "VmtMgr::queryUsers", ull(ctx.uid),
               ctx.dt, ull(ctx.mid));
    // The meeting id is fixed here, not when the task runs: for meeting 77, type 2 gives
    // "/77/users/normal". An unknown type returns false without any callback.
    const std::string base = "/" + std::to_string(ctx.mid) + "/users";
    switch (type) {
    case 0: return getRequest(kQueryUsers, base);
    case 1: return getRequest(kQueryVipUsers, base + "/vips");
    case 2: return getRequest(kQueryNormalUsers, base + "/normal");
    case 3: return getRequest(kQueryGuestUsers, base + "/guests");
    default: return false;
    }
}

bool VmtMgr::queryUids(int type) {
    const VmtContextValues ctx = m_context.snapshot();
    xlog::logi("[%s]: query uids, uid/dt/mid/nType=%llu/%d/%llu/%d", "VmtMgr::queryUids",
               ull(ctx.uid), ctx.dt, ull(ctx.mid), type);
    const std::string base = "/ulist/" + std::to_string(ctx.mid) + "/uids";
    // There is no type 1 here, although queryUsers has one for "/vips". The guest path also ends
    // in "/guest", not in "/guests" as it does there.
    switch (type) {
    case 0: return getRequest(kQueryUids, base);
    case 2: return getRequest(kQueryNormalUids, base + "/normal");
    case 3: return getRequest(kQueryGuestUids, base + "/guest");
    default: return false;
    }
}

bool VmtMgr::queryUserCount() {
    const uint64_t mid = m_context.snapshot().mid;
    return getRequest(kQueryUserCount, "/ulist/" + std::to_string(mid) + "/users/count");
}

bool VmtMgr::queryRules() {
    const VmtContextValues ctx = m_context.snapshot();
    xlog::logi("[%s]: query rules, uid/dt/mid=%llu/%d/%llu", "VmtMgr::queryRules", ull(ctx.uid),
               ctx.dt, ull(ctx.mid));
    return getRequest(kQueryRules, "/" + std::to_string(ctx.mid) + "/rules");
}

// ---- IP-info query, at once -----------------------------------------------------------------

bool VmtMgr::queryIPInfo(std::vector<VmtIPInfoItem*>& items) {
    // Blocks the calling thread until the server has answered or the attempts are used up. Found
    // records are appended to what items already holds, and the caller becomes the owner of each
    // pointer.
    const char* const name = "VmtMgr::queryIPInfo";
    const VmtContextValues ctx = m_context.snapshot();
    if (ctx.mid == 0) {
        xlog::logi("[%s]: invalid mid == 0.", name);
        return false;
    }
    const std::string url = ctx.baseUrl + "/sharing/ip/query";
    const std::string body = m_requestFactory.queryIPInfo();
    std::string response;
    // A client of its own: the worker may be using its client right now.
    const int result = kelo::video::serviceResult(
        m_queryClient->post(url, body, response, std::max(kGetConnectMs, m_minimumTryMs),
                            std::max(kGetTimeoutMs, m_minimumTryMs), kGetAttempts),
        response);
    if (result != 0) {
        xlog::loge("[%s]: query ip info failed, url=%s and json=%s", name, url.c_str(),
                   maskSecrets(body).c_str());
        return false;
    }
    if (response.empty()) {
        xlog::loge("[%s]: query ip info failed, response==null. url=%s and json=%s", name,
                   url.c_str(), maskSecrets(body).c_str());
        return false;
    }
    const Json::Value root = JsonUtil::fromStringToValue(response);
    // Text that is no JSON object and an empty object both end here, before any member is looked
    // up.
    if (!root.isObject() || root.empty()) {
        xlog::loge("[%s]: query ip info failed, values==null. url=%s and json=%s", name,
                   url.c_str(), maskSecrets(body).c_str());
        return false;
    }
    if (JsonUtil::getJsonUInt32(JsonUtil::getMember(root, "code")) != 0) {
        xlog::loge("[%s]: query ip info failed, response=%s", name, maskSecrets(response).c_str());
        return false;
    }
    const Json::Value& ips = JsonUtil::getMember(JsonUtil::getMember(root, "data"), "ips");
    // An answer without a list is a success that adds nothing.
    if (!ips.isArray()) {
        return true;
    }
    for (const Json::Value& node : ips) {
        if (!node.isObject()) {
            continue;
        }
        auto item = std::make_unique<VmtIPInfoItem>();
        parseIPInfoItem(node, *item);
        // Records of another meeting are freed with the unique_ptr. One without an id reads as 0
        // and cannot match, since id 0 was turned away at the top.
        if (item->mid == ctx.mid) {
            items.push_back(item.release());
        }
    }
    return true;
}

// ---- HTTP ping ------------------------------------------------------------------------------

bool VmtMgr::ping() {
    const char* const name = "VmtMgr::ping";
    // Checked before the slot is claimed, so a ping refused for want of a meeting does not use one
    // up.
    if (m_context.snapshot().mid == 0) {
        xlog::logw("[%s]: invalid ping request, mid == 0.", name);
        return false;
    }
    uint64_t gap = 0;
    // Applies to every ping, from the timer or from a direct call. With a ping at 10000 ms, one at
    // 11500 is dropped with a gap of 1500, and one at 13000 goes out.
    if (!m_context.claimPingSlot(protoMonotonicTime64(), kMinPingGapMs, gap)) {
        xlog::logw("[%s]: http ping interval is too short, diff=%d", name, static_cast<int>(gap));
        return false;
    }
    return postRequest(kPing, "/ping", m_requestFactory.ping());
}

// Flips the switch and leaves the timer alone. stopPing does nothing while the switch is off, so a
// running timer has to be stopped before pinging is disabled.
void VmtMgr::setPing(bool enable) {
    xlog::logi("[%s]: set roomkit ping enable=%d", "VmtMgr::setPing", enable ? 1 : 0);
    m_context.setPingEnabled(enable);
}

uint32_t VmtMgr::pingInterval() const {
    return m_link->interval();
}

void VmtMgr::startPing() {
    m_link->startPing();
}

void VmtMgr::stopPing() {
    m_link->stopPing();
}

void VmtMgr::setPingInterval(bool guest) {
    m_link->setPingInterval(guest);
}

// ---- event channel --------------------------------------------------------------------------

void VmtMgr::restartEventChannel(uint64_t mid, uint64_t uid, int32_t dt, const std::string& cookie,
                                 const std::string& device, const std::string& server) {
    m_channel->start(VmtChannelTarget{mid, uid, dt, cookie, device, server});
}

void VmtMgr::stopEventChannel() {
    m_channel->stop();
}

// Receives the websocket's events. One that carries another meeting's id, such as a late event of
// a meeting already left, is logged and dropped before it can touch the timer or the listener.
void VmtMgr::handleWSEvent(VmtEventItem& item) {
    const char* const name = "VmtMgr::handleWSEvent";
    xlog::logi("[%s]: handle websocket event, mid=%llu, uid=%llu, event=%d, data=%s", name,
               ull(item.mid), ull(item.uid), static_cast<int>(item.event),
               maskSecrets(item.data).c_str());
    const VmtContextValues ctx = m_context.snapshot();
    if (item.mid != ctx.mid) {
        xlog::loge("[%s]: handle websocket event, invalid mid, mid=%llu, uid=%llu", name,
                   ull(ctx.mid), ull(ctx.uid));
        return;
    }
    // Left or kicked: the server no longer wants this client's pings.
    if (item.uid == ctx.uid && (item.event == 7 || item.event == 4)) {
        m_link->stopPing();
    }
    m_listener.call([&](IVmtListener& listener) { listener.onEvent(&item); });
}

// ---- posting --------------------------------------------------------------------------------

bool VmtMgr::postRequest(int code, const std::string& path, const std::string& body) {
    // Only the path travels with the task. The host is chosen when the task runs, so a room server
    // learned in the meantime is used, while the body stays as it was built at the time of the
    // call.
    m_worker->post(new HttpPostTask(*this, *m_taskMgr, code, path, body));
    xlog::logi("[%s]: post request, api=%s, task count=%d, body=%s", "VmtMgr::handlePostRequest",
               path.c_str(), m_taskMgr->getTaskCount(), maskSecrets(body).c_str());
    return true;
}

// The counterpart of postRequest without a body. True again means only that the task was queued.
bool VmtMgr::getRequest(int code, const std::string& path) {
    m_worker->post(new HttpGetTask(*this, *m_taskMgr, code, path));
    xlog::logi("[%s]: get request, api=%s, task count=%d", "VmtMgr::handleGetRequest",
               path.c_str(), m_taskMgr->getTaskCount());
    return true;
}

// ---- request engine, on the worker ----------------------------------------------------------

bool VmtMgr::checkResponseValid(int code, const std::string& response) {
    const char* const name = "VmtMgr::checkResponseValid";
    if (response.empty()) {
        xlog::logw("[%s]: response == NULL.", name);
        return false;
    }
    const JsonUtil::MemberMap members = JsonUtil::fromString(response);
    // A reply needs a "code" member to count at all. For most calls its value does not matter
    // here: code 2008 is a valid reply to a microphone request, but sends a join into another try.
    const auto found = members.find("code");
    if (found == members.end()) {
        xlog::logw("[%s]: response does not contain code.", name);
        return false;
    }
    // Create and join take only final answers; anything else is worth another try.
    return !isMeetingCall(code) || isFinalMeetingCode(JsonUtil::getJsonUInt32(found->second));
}

// Takes one queued POST from its checks to the response handler. A refused request goes the same
// way with result 1 and an empty response, so each request is reported and the counters below are
// lowered on every path.
void VmtMgr::httpPostRequestAsync(int code, const std::string& path, const std::string& body) {
    const char* const name = "VmtMgr::httpPostRequestAsync";
    const VmtContextValues ctx = m_context.snapshot();
    std::string url = (code == kQueryUsersByUids ? ctx.userListBaseUrl : m_context.currentBase()) + path;
    std::string response;
    int result = 1;
    if (ctx.uid == 0) {
        xlog::logi("[%s]: refuse request without a signed-in user, uid == 0, url=%s", name,
                   url.c_str());
    } else if (ctx.mid == 0 && !needsNoMeeting(code)) {
        xlog::logi("[%s]: refuse request outside a meeting, mid == 0, url=%s", name, url.c_str());
    } else {
        if (isMeetingCall(code) && !m_detached.load()) {
            // A meeting left by a client released before is let go on the server before another
            // one is created or joined, as when the release waited for it.
            VmtRetiredClients::waitUntilFreed(kRetiredWaitMs);
        }
        // url goes in by reference and comes back as the address of the last try, which is what
        // the response handler is then given.
        result = httpPostRequestAsyncImp(code, url, path, body, response);
    }
    m_responseHandler.handleResponse(code, result, url, body, response);
    // Lowered only after the answer has been handled. While it is, meetingAnswered may move a
    // stored leave over to m_leavesUnanswered; lowering this count earlier would let leaveOnItsWay
    // miss the leave and the destructor stop the worker.
    if (code == kCreate) {
        --m_createsUnanswered;
    } else if (code == kLeave) {
        --m_leavesUnanswered;
    }
}

// Makes a single attempt at one address. consumedMs reports how long it took, and response holds
// this attempt's reply only, as it is cleared first.
int VmtMgr::tryPost(int code, const std::string& url, const std::string& body, int timeoutMs,
                    bool byAddress, std::string& response, uint64_t& consumedMs) {
    response.clear();
    const uint64_t start = protoMonotonicTime64();
    // The configured minimum wins over every time-out computed by the caller: with a minimum of
    // 8000, a try planned for 300 ms gets 8000.
    timeoutMs = std::max(timeoutMs, m_minimumTryMs);
    const int result =
        kelo::video::serviceResult(m_httpClient->post(url, body, response, timeoutMs, timeoutMs, 1), response);
    consumedMs = protoMonotonicTime64() - start;
    // Failed tries are measured too. Times by address and by domain are recorded apart, since each
    // kind of try takes its time-out from its own estimate.
    m_rtt.addRtt(consumedMs, byAddress);
    // A reply without a usable code is a failure even when the transfer itself succeeded, so the
    // caller moves on to its next try.
    if (!checkResponseValid(code, response)) {
        return 1;
    }
    return result;
}

// Makes up to three tries, one at the preferred address and two by domain, and stops at the first
// that succeeds. Otherwise it returns the result of the last one.
int VmtMgr::httpPostRequestAsyncImp(int code, std::string& url, const std::string& path,
                                    const std::string& body, std::string& response) {
    const char* const name = "VmtMgr::httpPostRequestAsyncImp";
    const VmtContextValues ctx = m_context.snapshot();
    uint64_t consumed = 0;

    // First try: the meeting's own server while one is known.
    int timeout = std::clamp(m_rtt.getRto(true), kAddressMinMs, kAddressMaxMs);
    // The clamp above turns an estimate of 150 ms into 300 and leaves 900 alone. As it allows 2000
    // at most, a create or join comes out at exactly 5000 on this first try.
    if (isMeetingCall(code)) {
        timeout = std::clamp(timeout, kMeetingMinMs, kMeetingMaxMs);
    }
    // A create has no meeting yet, and thus no room server of its own, so its first try already
    // goes to the domain. Other calls keep the address they came with, apart from the user query
    // below.
    if (code == kCreate) {
        url = ctx.baseUrl + path;
    } else if (code == kQueryUsersByUids) {
        url = ctx.userListBaseUrl + path;
    }
    int result = tryPost(code, url, body, timeout, true, response, consumed);
    if (result == 0) {
        onPostSucceeded(code, true);
        return 0;
    }
    xlog::loge("[%s]: handlePostRequest by IP invalid response,  nTryCount=%d requestResult=%d "
               "nConsumedTime=%d nTimeOut=%d url=%s, response=%s",
               name, 1, result, static_cast<int>(consumed), timeout, url.c_str(),
               maskSecrets(response).c_str());

    // Then the domain.
    url = (code == kQueryUsersByUids ? ctx.userListBaseUrl : ctx.baseUrl) + path;
    for (int attempt = 1; attempt <= kDomainTries; ++attempt) {
        // The second try waits twice the estimate within the bounds: an estimate of 2000 ms gives
        // 3000 on the first try, raised from 2000, and 4000 on the second.
        timeout = std::clamp(attempt * m_rtt.getRto(false), kDomainMinMs, kDomainMaxMs);
        if (result == kelo::video::kHttpResolveFailed) {
            timeout = kResolveFailedMs;
        } else if (result == kelo::video::kHttpTimeout) {
            timeout = kTimedOutMs;
        }
        if (isMeetingCall(code)) {
            // Raises a shorter wait to 5000 for create and join, for example the 4000 of a second
            // try.
            timeout = std::clamp(timeout, kMeetingMinMs, kMeetingMaxMs);
        }
        result = tryPost(code, url, body, timeout, false, response, consumed);
        if (result == 0) {
            onPostSucceeded(code, false);
            return 0;
        }
        xlog::logi("[%s]: handlePostRequest by domain invalid response, nTryCount =%d "
                   "nConsumedTime=%d nTimeOut=%d requestResult =%d url=%s, response=%s ",
                   name, attempt, static_cast<int>(consumed), timeout, result, url.c_str(),
                   maskSecrets(response).c_str());
    }
    xlog::loge("[%s]: http request failed, response is invalid.", name);
    // Counts once per request, after all of its tries have failed, not once per try.
    onPostFailed();
    return result;
}

// Runs one queued GET. Unlike a POST it does not try the meeting's own server, and its outcome
// feeds neither the time-out estimates nor the switch between UDP and HTTP.
void VmtMgr::handleGetRequestAsync(int code, const std::string& path) {
    const char* const name = "VmtMgr::handleGetRequestAsync";
    const VmtContextValues ctx = m_context.snapshot();
    const std::string url = (usesUserList(code) ? ctx.userListBaseUrl : ctx.baseUrl) + path;
    std::string response;
    int result = 1;
    if (ctx.uid == 0) {
        xlog::logi("[%s]: refuse request without a signed-in user, uid == 0, url=%s", name,
                   url.c_str());
    } else if (ctx.mid == 0 && !needsNoMeeting(code)) {
        xlog::logi("[%s]: refuse request outside a meeting, mid == 0, url=%s", name, url.c_str());
    } else {
        result = kelo::video::serviceResult(
            m_httpClient->get(url, response, std::max(kGetConnectMs, m_minimumTryMs),
                              std::max(kGetTimeoutMs, m_minimumTryMs), kGetAttempts),
            response);
        xlog::logi("[%s]: handleGetRequest, url=%s, response=%s ", name, url.c_str(),
                   maskSecrets(response).c_str());
        // A failed transfer or a reply without a code earns one more round with the same limits.
        // The response is cleared first, so nothing of the earlier reply is left in it.
        if (result != 0 || !checkResponseValid(code, response)) {
            response.clear();
            result = kelo::video::serviceResult(
                m_httpClient->get(url, response, std::max(kGetConnectMs, m_minimumTryMs),
                                  std::max(kGetTimeoutMs, m_minimumTryMs), kGetAttempts),
                response);
            xlog::logi("[%s]: handleGetRequest ,retry get url=%s , response=%s ", name,
                       url.c_str(), maskSecrets(response).c_str());
        }
    }
    // A GET has no body, so the url also fills the place where a POST passes its body.
    m_responseHandler.handleResponse(code, result, url, url, response);
}

// ---- channel switch, on the worker ----------------------------------------------------------

void VmtMgr::onPostFailed() {
    const int errors = ++m_nHttpErrors;
    const int pending = m_taskMgr->getTaskCount();
    // Either sign is enough: a second failure, or more than three tasks waiting behind a slow
    // server. A first failure with four tasks pending switches, with three it does not.
    if (errors >= kErrorsForUdp || pending > kBacklogForUdp) {
        xlog::logw("[%s]: http ping may be broken, switch to udp, m_nHttpErrors=%d, current task "
                   "count=%d",
                   "VmtMgr::onPostFailed", errors, pending);
        m_channel->enableUdp(true);
    }
    // The way back to HTTP starts over after any failed request: two more pings must succeed
    // before UDP is switched off.
    m_nPingSuccess = 0;
}

// Only pings answered on the first try count towards HTTP. One that needed the domain tries
// neither adds to the count nor resets it.
void VmtMgr::onPostSucceeded(int code, bool firstTry) {
    if (code == kPing && firstTry) {
        ++m_nPingSuccess;
    }
    // Tested after every successful POST, not only after pings, so once two pings are counted each
    // further success switches UDP off again until a failure resets the count.
    if (m_nPingSuccess >= kPingsForHttp) {
        m_channel->enableUdp(false);
    }
}
