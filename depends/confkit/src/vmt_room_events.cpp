// The event side of the room-server listener: the gate that drops stale, foreign and repeated
// room events, the cache that holds events until their sender is known, the handling of each
// event type before the dispatch, the kick-expire settling, the ping results and the alive check.
#include <algorithm>
#include <climits>
#include <map>

#include <journal/xlog.h>
#include <norvicore/clock.h>

#include "meeting_biz.h"
#include "meeting_context.h"
#include "meeting_event_mgr.h"
#include "meeting_tasks.h"
#include "meeting_user_mgr.h"
#include "vmt_biz.h"
#include "vmt_event_handler.h"
#include "vmt_payloads.h"
#include "video_policy_bridge.h"
#include "video_policy_context.h"

namespace confkit {

namespace {

using xlog::ull;

// A size or rate of the room server as the policy's int; a value past its range is cut there.
int32_t clampToInt(uint64_t value) { return static_cast<int32_t>(std::min<uint64_t>(value, INT32_MAX)); }

}  // namespace

// Both tasks are only built here; startCheckAlive and startCheckCacheEvent post them. Their
// callbacks hold biz and look up vmtBiz() when they run, so it need not be ready while this
// constructor runs.
VmtEventHandler::VmtEventHandler(MeetingBiz* biz)
    : m_biz(biz),
      m_aliveTask(std::make_unique<CheckTimerTask>("CheckMeetingAliveTask", 5000,
                                                   [biz] { biz->vmtBiz().checkMeetingAlive(); })),
      m_cacheTask(std::make_unique<CheckTimerTask>("CheckCacheEventTask", 6000, [biz] {
          // Kick expiries have no timer of their own. One that has come due stays pending until
          // this check runs.
          biz->vmtBiz().clearEventCache();
          biz->vmtBiz().checkKickExpireEvent();
      }))
{
}

VmtEventHandler::~VmtEventHandler()
{
    // The worker gives the checks back before they go.
    if (IWorker* worker = m_biz->worker()) {
        // The worker was given raw pointers to tasks that m_aliveTask and m_cacheTask own. Both
        // must be removed in the destructor body, because the members are destroyed right after
        // it.
        worker->remove(m_aliveTask.get());
        worker->remove(m_cacheTask.get());
    }
}

// Moves the stamp that checkMeetingAlive measures from. A ping with code 0 refreshes it, and so
// does every call of onEvent, even for an event that is then dropped.
void VmtEventHandler::refreshAlive() { m_lastAlive.store(protoMonotonicTime64()); }

// Leaves the channel first and then the session; without an engine it does nothing. The meeting
// id, the roster and the share state are left to the caller, and where only labels the log lines.
void VmtEventHandler::leaveMedia(const char* where)
{
    if (kelo::video::IMediaEngine* engine = m_biz->mediaEngine()) {
        engine->leaveChannel();
        xlog::logi("[%s]: m_pAudioEngine->leaveChannel() success", where);
        engine->leaveSession();
        xlog::logi("[%s]: m_pSightkit->leaveSession() success", where);
    }
}

void VmtEventHandler::startCheckAlive()
{
    // Takes back an earlier posting first, so that starting twice restarts the delay instead of
    // leaving the same task posted twice.
    stopCheckAlive();
    xlog::logi("[%s]:  m_pBiz->getContext()->currentMid():%llu, task=%p", "VmtEventHandler::startCheckAlive",
               ull(m_biz->context().meetingId()), static_cast<void*>(m_aliveTask.get()));
    m_biz->worker()->postDelay(m_aliveTask.get());
}

void VmtEventHandler::stopCheckAlive()
{
    xlog::logi("[%s]:  m_pBiz->getContext()->currentMid():%llu, task=%p", "VmtEventHandler::stopCheckAlive",
               ull(m_biz->context().meetingId()), static_cast<void*>(m_aliveTask.get()));
    m_biz->worker()->remove(m_aliveTask.get());
    xlog::logi("[%s]: complete.", "VmtEventHandler::stopCheckAlive");
}

void VmtEventHandler::startCheckCacheEvent()
{
    // Same pattern as startCheckAlive: remove, then post, so that a repeated start leaves one
    // pending check.
    stopCheckCacheEvent();
    m_biz->worker()->postDelay(m_cacheTask.get());
}

void VmtEventHandler::stopCheckCacheEvent()
{
    m_biz->worker()->remove(m_cacheTask.get());
    xlog::logi("[%s]: stop CheckCacheEventTask complete.", "VmtEventHandler::stopCheckCacheEvent");
}

void VmtEventHandler::checkMeetingAlive()
{
    const uint64_t now = protoMonotonicTime64();
    const uint64_t last = m_lastAlive.load();
    // The first test guards the unsigned subtraction. The stamp can be refreshed between the two
    // reads: with now=100 and last=101, now - last would wrap to a huge number and force a rejoin.
    // A silence of exactly kAliveLimitMs still counts as alive.
    if (now <= last || now - last <= kAliveLimitMs) {
        return;
    }
    xlog::logi("[%s]:  need rejoin, now:%llu, lastActive:%llu, meetingId:%llu", "VmtEventHandler::checkMeetingAlive",
               ull(now), ull(last), ull(m_biz->context().meetingId()));
    m_biz->reJoinMeeting();
}

// Second half of the kick-expire handling. handleKickExpire stores the event and keeps it from the
// event manager; here the ones that have come due remove the member and are then passed on. A
// member who joined again in time is not among them, since onEvent clears the pending entry on
// event 2.
void VmtEventHandler::checkKickExpireEvent()
{
    std::vector<VmtEventItem> expired;
    MeetingContext& context = m_biz->context();
    VideoPolicyBridge& policy = m_biz->videoPolicyBridge();
    context.getKickExpireEvent(protoMonotonicTime64(), expired);
    bool refresh = false;
    for (const VmtEventItem& item : expired) {
        policy.removeUser(rosterKey(item.uid, item.dt));
        m_biz->users().removeUser(item.uid, item.dt);
        context.removeRole4User(item.uid, item.dt);
        // The speaker is held by uid alone, so dt plays no part in this match. The share below is
        // held with its dt and must match in both.
        if (context.speakerUid() == item.uid) {
            context.setSpeakerUid(0);
            policy.setSpeaker(false, item.uid, false);
        }
        if (context.shareUid() == item.uid && static_cast<uint32_t>(context.shareDt()) == item.dt) {
            clearSharing();
            policy.setSharing(false, item.uid, true);
            context.setShareSourceKind(0, 0, 0);
        }
        // handleKickExpire returned false for this event, so onEvent did not report it. This call
        // is its only report from here, made after the member's state is gone.
        m_biz->events().handleVmtEvent(&item);
        const uint32_t type = item.event;
        refresh = refresh || type == 4 || type == 7 || type == 10 || type == 11 || type == 12 || type == 25;
    }
    // The need to refresh is gathered over the loop and met once: ten expired members cost one
    // forced reselection, made when all of them are out of the policy.
    if (refresh) {
        refreshSelect(true);
    }
}

void VmtEventHandler::refreshSelect(bool force) { m_biz->videoPolicyBridge().resetSelect(force); }

void VmtEventHandler::policySpeaker(bool speaker, uint64_t uid)
{
    // A live speaker change carries the current auto-adjust setting. The paths that clear the
    // speaker because the member is gone call the bridge directly with false instead.
    m_biz->videoPolicyBridge().setSpeaker(speaker, uid, m_biz->videoPolicy().autoAdjustVideo());
}

// Returns true when the event may go on. It only reads: the id is recorded later by markEventSeen
// in onEvent, so an event that passes here and is then cached can pass again on replay. For a
// sender not in the roster there is no join stamp to compare with, and just the id is tested.
bool VmtEventHandler::checkDealEvent(const VmtEventItem* item)
{
    if (item == nullptr) {
        xlog::logi("[%s]: checkDealEvent pVmtEvent Empty", "VmtEventHandler::checkDealEvent");
        return false;
    }
    MeetingUser member;
    if (m_biz->users().getMeetingUser(item->uid, item->dt, member, 0)) {
        // An event without a server stamp is judged by the local clock at the time of handling. It
        // is dropped only if that clock reads earlier than the member's local join, for example
        // joined at 5000 and now 4000.
        if (item->stamp == 0 && protoSystemTime64() < member.joinLocalStamp) {
            xlog::logi("[%s]: checkDealEvent LocalStampError joinLocalStamp:%llu, EventLocalStap:%llu",
                       "VmtEventHandler::checkDealEvent", ull(member.joinLocalStamp), ull(protoSystemTime64()));
            return false;
        }
        // Drops what the server stamped before the member's current join. The comparison is
        // strict: with a join at 900, an event of 899 is dropped and one of 900 passes.
        if (item->stamp != 0 && item->stamp < member.joinSvrStamp) {
            xlog::logi("[%s]: checkDealEvent SvrStampError joinSvrStamp:%llu, EventStap:%llu",
                       "VmtEventHandler::checkDealEvent", ull(member.joinSvrStamp), ull(item->stamp));
            return false;
        }
    }
    if (m_biz->context().hasEventStamp(item->id)) {
        xlog::logi("[%s]: checkDealEvent Id Exist return false id:%llu", "VmtEventHandler::checkDealEvent",
                   ull(item->id));
        return false;
    }
    return true;
}

// Returns true when the event was stored, which tells onEvent to stop; false means handle it now.
// While the meeting is being joined every type is stored, the own events and event 2 included.
// After that an event waits only if its sender is not in the roster.
bool VmtEventHandler::cacheVmtEvent(const VmtEventItem* item)
{
    if (item == nullptr) {
        return false;
    }
    MeetingContext& context = m_biz->context();
    if (context.status() != MEETING_STATUS_JOINING) {
        const kelo::video::UserKey own = m_biz->ownKey();
        const uint32_t type = item->event;
        // These types must not wait for a known sender. Event 2 is what puts the sender in the
        // roster and triggers the replay, so holding it would leave it waiting for itself. Events
        // 29, 65 and 66 need no roster entry to be handled.
        if (type == 2 || type == 29 || type == 65 || type == 66) {
            return false;
        }
        if (item->uid == own.uid && item->dt == own.dt) {
            return false;
        }
        MeetingUser member;
        if (m_biz->users().getMeetingUser(item->uid, item->dt, member, 0)) {
            return false;
        }
    }
    // An event delivered again while it waits replaces the stored copy under the same id, so it is
    // replayed once. Its id has not been marked as seen yet, since onEvent marks after this call.
    if (context.hasVmtEventItem(item->id)) {
        return context.updateVmtEventItem(item->id, *item);
    }
    return context.addVmtEventItem(item->id, *item);
}

void VmtEventHandler::processCachedVmtEvent(const VmtEventItem& item)
{
    MeetingContext& context = m_biz->context();
    const int size = context.getEventCacheSize();
    xlog::logi("[%s]: processCachedVmtEvent uid=%llu  dt = %u  mid= %llu, nSize=%d",
               "VmtEventHandler::processCachedVmtEvent", ull(item.uid), item.dt, ull(item.mid), size);
    // The count is taken before the loop and bounds it. A replayed event goes through the whole of
    // onEvent and may land in the cache again; looping until the cache had no match could then run
    // forever.
    for (int i = 0; i < size; ++i) {
        VmtEventItem cached;
        // Matches uid, dt and mid, so events of the member's other devices stay in the cache until
        // their own join.
        if (!context.popEventItem(item.uid, item.dt, item.mid, cached)) {
            break;
        }
        onEvent(&cached);
    }
}

// Replays everything held, whoever sent it. It has to run after the status has left
// MEETING_STATUS_JOINING, or cacheVmtEvent would store each event again. An event whose sender is
// still unknown goes back to the cache.
void VmtEventHandler::processAllCachedVmtEvent()
{
    std::map<uint64_t, VmtEventItem> all;
    m_biz->context().takeAllEventItems(all);
    xlog::logi("[%s]: process all cache vmt event.size()=%d", "VmtEventHandler::processAllCachedVmtEvent",
               static_cast<int>(all.size()));
    // The walk is over a local map, so events that onEvent puts back in the cache do not disturb
    // it. They run in ascending key order.
    for (auto& entry : all) {
        xlog::logi("[%s]: do all VmtEvent pEventItem->event=%u", "VmtEventHandler::processAllCachedVmtEvent",
                   entry.second.event);
        onEvent(&entry.second);
    }
}

// The one entrance for live and replayed events. An event passes the meeting test, the stale and
// repeat test, the cache and the id mark, in that order; then handleByType updates the local state
// and decides whether the event manager hears of it. The order matters: marking an id before
// caching would make the replay look like a repeat and lose the event.
void VmtEventHandler::onEvent(VmtEventItem* item)
{
    refreshAlive();
    if (item == nullptr || !m_biz->isRunning()) {
        return;
    }
    MeetingContext& context = m_biz->context();
    // Once handleMemberGone has set the meeting id to 0, the rest of the same batch still carries
    // the old mid and is dropped here.
    if (item->mid != context.meetingId()) {
        return;
    }
    if (!checkDealEvent(item) || cacheVmtEvent(item)) {
        return;
    }
    // The test above and this insert race with the same event on another channel; only one of
    // them records the id, and only that one goes on.
    if (!context.markEventSeen(item->id, protoMonotonicTime64())) {
        return;
    }
    // A join withdraws the sender's pending kick expiry. Without this the cache check would later
    // remove a member who has just come back.
    if (item->event == 2) {
        context.clearKickExpireEvent(*item);
    }
    // The handler runs first, so the event manager is told when the roster and policy already
    // reflect the event.
    if (handleByType(*item)) {
        m_biz->events().handleVmtEvent(item);
    }
    // The replay comes last because handleMemberJoined has to put the sender in the roster first;
    // any earlier and the held events would be cached again. It also lets the join be reported
    // before the events that depend on it.
    if (item->event == 2) {
        processCachedVmtEvent(*item);
    }
}

// Handles events 3 and 7. For the own user it ends the media and the meeting; for another member
// it removes the roster, policy, role and speaker entries. False means the event is dropped
// without a report.
bool VmtEventHandler::handleMemberGone(const VmtEventItem& item)
{
    UserLeavePayload p;
    parseUserLeave(item.data, p);
    const kelo::video::UserKey own = m_biz->ownKey();
    const std::string ownDevice = m_biz->appInfo().deviceId;
    if (p.uid == own.uid) {
        // The own uid on another device is passed on without touching this device's session. An
        // event that names no device counts as meant for this one.
        if (!p.device.empty() && p.device != ownDevice) {
            xlog::logw("[%s]: vmt event not belong to this device, device=%s, myDevice=%s", "VmtEventHandler::onEvent",
                       p.device.c_str(), ownDevice.c_str());
            return true;
        }
        if (item.event == 3) {
            // A leave of an earlier session of this device (left, then joined the same meeting
            // again) ends nothing now: the server took it before the current join.
            LeavePayload leave;
            // Parsed a second time because UserLeavePayload carries no time.
            parseLeave(item.data, leave);
            const uint64_t joined = m_biz->context().sessionJoinStamp();
            // The drop needs both stamps; if either is 0 the order is unknown and the leave is
            // obeyed. With joined=2000, a leave of 1500 is dropped while one of 2000 ends the
            // meeting.
            if (leave.time != 0 && joined != 0 && leave.time < joined) {
                xlog::logw("[%s]: own leave of an earlier session dropped, time=%llu, joined=%llu",
                           "VmtEventHandler::onEvent", ull(leave.time), ull(joined));
                return false;
            }
        }
        leaveMedia("VmtEventHandler::onEvent");
        m_biz->context().setMeetingId(0);
        return true;
    }
    MeetingUser member;
    // A leave naming a device other than the one in the roster must not remove the member who is
    // there now. A leave without a device applies to whatever entry matches uid and dt.
    if (!m_biz->users().getMeetingUser(item.uid, item.dt, member, 0) ||
        (!p.device.empty() && p.device != member.device)) {
        return false;
    }
    m_biz->videoPolicyBridge().removeUser(rosterKey(item.uid, item.dt));
    m_biz->users().removeUser(item.uid, item.dt);
    m_biz->context().removeRole4User(item.uid, item.dt);
    if (m_biz->context().speakerUid() == item.uid) {
        m_biz->context().setSpeakerUid(0);
        m_biz->videoPolicyBridge().setSpeaker(false, item.uid, false);
    }
    refreshSelect(false);
    return true;
}

// The own expiry is acted on at once and passed on. Another member's is only stored and returns
// false, so neither the roster nor the event manager sees it until checkKickExpireEvent settles
// it.
bool VmtEventHandler::handleKickExpire(VmtEventItem& item)
{
    const kelo::video::UserKey own = m_biz->ownKey();
    if (item.uid == own.uid && item.dt == own.dt && item.mid == m_biz->context().meetingId()) {
        xlog::logi("[%s]: Receive myself VMT_EVENT_TYPE_KICK_EXPIRE, now need rejoin meeting",
                   "VmtEventHandler::onEvent");
        // The old channel and session are left before the rejoin begins, so that this cleanup
        // cannot hit what the rejoin sets up.
        leaveMedia("VmtEventHandler::onEvent");
        m_biz->reJoinMeeting();
        refreshSelect(false);
        return true;
    }
    // Settled by the cache check after 10 s, unless the member joins again before.
    m_biz->context().addKickExpireItem(item.uid, item, protoMonotonicTime64());
    return false;
}

// Returns false when the host changed, because the role events were already fired here and passing
// the event on would report it twice. Example: A is host and B gets the role, so A is reported
// with 0 and then B as host. When B falls back to 0, B is reported with 0 and A, again last in the
// list, as host.
bool VmtEventHandler::handleRole(const VmtEventItem& item)
{
    RolePayload p;
    parseRole(item.data, p);
    MeetingContext& context = m_biz->context();
    MeetingEventMgr& events = m_biz->events();
    const uint64_t mid = context.meetingId();
    m_biz->users().setUserRole(item.uid, item.dt, static_cast<int>(p.role), false);
    std::vector<kelo::video::UserKey> hosts;
    // Read before the list is changed, so that hosts.back() below is the previous host and not the
    // new one.
    context.getRole4Users(hosts);
    const bool isHost = context.hasRole4User(item.uid, item.dt);
    if (isHost && p.role == 0) {
        context.removeRole4User(item.uid, item.dt);
        events.fireRoleEvent(item.uid, item.dt, mid, 0);
        // Read again after the removal; the last remaining entry takes over as the reported host.
        // If it has the same uid, no second event is fired.
        context.getRole4Users(hosts);
        if (!hosts.empty() && hosts.back().uid != item.uid) {
            events.fireRoleEvent(hosts.back().uid, hosts.back().dt, mid, MEETING_ROLE_HOST);
        }
        return false;
    }
    if (!isHost && p.role == MEETING_ROLE_HOST) {
        xlog::logi("[%s]: need to cancle old role is 4 users.size()=%d", "VmtEventHandler::onEvent",
                   static_cast<int>(hosts.size()));
        context.addRole4User(item.uid, item.dt);
        if (!hosts.empty() && hosts.back().uid != item.uid) {
            events.fireRoleEvent(hosts.back().uid, hosts.back().dt, mid, 0);
        }
        events.fireRoleEvent(item.uid, item.dt, mid, MEETING_ROLE_HOST);
        return false;
    }
    return true;
}

// Event 10 begins a share, 11 and 12 end one. The result again says whether the event manager is
// told; the own start and the own plain stop are not passed on.
bool VmtEventHandler::handleSharing(const VmtEventItem& item)
{
    MeetingContext& context = m_biz->context();
    VideoPolicyBridge& policy = m_biz->videoPolicyBridge();
    const kelo::video::UserKey own = m_biz->ownKey();
    const kelo::video::UserKey key = rosterKey(item.uid, item.dt);
    kelo::video::IMediaEngine* engine = m_biz->mediaEngine();
    if (item.event == 10) {
        StartSharingPayload p;
        parseStartSharing(item.data, p);
        context.setSharing(true);
        context.updateShareSourceInfo(p.uid, p.dt, p.vendor, p.url);
        context.setShareUid(item.uid);
        policy.setSharing(true, item.uid, true);
        if (engine != nullptr) {
            // Paired with removeUser(key, 2) on the ending events; the second argument has to stay
            // the same in both calls.
            engine->addUser(key, 2, 0, 0);
        }
        refreshSelect(true);
        return item.uid != own.uid;
    }
    // Done before the test for a late end, so the engine drops the ended sharer's entry even when
    // another share goes on.
    if (engine != nullptr) {
        engine->removeUser(key, 2);
    }
    const uint64_t sharer = context.shareUid();
    // Example: 5 shares, then 7 starts and shareUid becomes 7. A late end for 5 removes only the
    // engine entry of 5 and is passed on, while the share state of 7 stays. An end for the own uid
    // does not take this way out.
    if (item.uid != own.uid && context.isSharing() && sharer != 0 && sharer != item.uid) {
        // The end of a share that is no longer the meeting's (an event that came late, after
        // another share began): the share under way, the own one above all, stays as it is, so
        // that its own stop still reaches the room server.
        xlog::logi("[%s]: sharing of uid=%llu ended, the share of uid=%llu goes on", "VmtEventHandler::onEvent",
                   ull(item.uid), ull(sharer));
        refreshSelect(true);
        return true;
    }
    const int joinFlag = context.joinFlag();
    // With these join flags the context's share state and the engine's own share are left alone.
    // An own end is turned into a kick-sharing event and replaces the original; another member's
    // end is simply passed on.
    if (joinFlag == 1 || joinFlag == 2) {
        if (item.uid == own.uid) {
            m_biz->events().fireKickSharingEvent(own.uid, own.dt, context.meetingId(), m_biz->appInfo().deviceId);
            return false;
        }
        refreshSelect(true);
        return true;
    }
    clearSharing();
    policy.setSharing(false, item.uid, true);
    bool passOn = true;
    if (item.uid == own.uid && engine != nullptr) {
        engine->stopShare();
        // The own event 11 is not reported, like the own start, but an own event 12 is, since
        // there the share was ended by a kick.
        passOn = item.event != 11;
    }
    context.setShareSourceKind(0, 0, 0);
    refreshSelect(true);
    return passOn;
}

// Brings up the media sessions the join calls for, then adds the member to the roster. The roster
// step does not depend on the media branch taken, because onEvent replays the sender's held events
// right after and they need the entry.
bool VmtEventHandler::handleMemberJoined(const VmtEventItem& item)
{
    MeetingContext& context = m_biz->context();
    VideoPolicyBridge& policy = m_biz->videoPolicyBridge();
    UserJoinPayload p;
    parseUserJoin(item.data, p);
    xlog::logi("[%s]: vmt join event res, flag=%u", "VmtEventHandler::onEvent", p.flag);
    // The sessions are skipped only when audio and video are both connected; with one of them
    // missing, the branch for the flag runs.
    if (!(context.isAudioConnected() && context.isVideoConnected())) {
        if (p.flag == 2) {
            // A cast device that connects through the video proxy: its picture is the share.
            shareBy(p.uid, p.dt, p.flag);
            policy.setSharing(true, p.uid, false);
            if (kelo::video::IMediaEngine* engine = m_biz->mediaEngine()) {
                engine->stopShare();
            }
            m_biz->joinVideoSession();
        } else if (p.flag == 1) {
            xlog::logi("[%s]: local screen cast, don't need to connect vp.", "VmtEventHandler::onEvent");
            shareBy(p.uid, p.dt, p.flag);
            policy.setSharing(true, p.uid, false);
        } else if ((p.flag == 0 || p.flag == 4) && context.shareType() != 1) {
            // Flags 0 and 4 need both sessions, flag 2 just the video session and flag 1 none.
            // With a share type of 1, flags 0 and 4 join nothing and end in the warning below.
            m_biz->joinVideoSession();
            m_biz->joinAudioSession();
        } else {
            xlog::logw("[%s]: unhandled flag: %u, uid=%s", "VmtEventHandler::onEvent", p.flag,
                       rosterKey(p.uid, p.dt).toString().c_str());
        }
    }
    JoinedMember member;
    member.uid = p.uid;
    member.dt = p.dt;
    member.device = p.device;
    member.flag = static_cast<int32_t>(p.flag);
    member.camera = static_cast<int32_t>(p.camera);
    member.mic = static_cast<int32_t>(p.mic);
    member.tenant = static_cast<int32_t>(p.tenant);
    member.os = static_cast<int32_t>(p.os);
    // The server's join time, which checkDealEvent later uses to reject older events of this
    // member.
    member.joinSvrStamp = p.time;
    member.vvd = 1;
    member.name = p.name;
    m_biz->users().addUser(member);
    refreshSelect(false);
    return true;
}

void VmtEventHandler::handleVideoSelect(const VmtEventItem& item)
{
    xlog::logi("[%s]: viewpolicy: VMT_EVENT_TYPE_VIDEO_SELECT item->data=%s", "VmtEventHandler::onEvent",
               item.data.c_str());
    std::vector<VideoSelectItem> selects;
    parseVideoSelect(item.data, selects);
    VideoPolicyBridge& policy = m_biz->videoPolicyBridge();
    xlog::logi("[%s]: viewpolicy: clear all video select request.", "VmtEventHandler::onEvent");
    // Each event replaces the whole set of requests, whoever sent the earlier ones. A list that is
    // empty or cannot be read therefore leaves no requests at all.
    policy.clearSelectReqs();
    for (const VideoSelectItem& select : selects) {
        kelo::video::VideoStreamInfo info;
        // The cut keeps large values from turning negative: 4294967295 becomes 2147483647.
        info.width = clampToInt(select.width);
        info.height = clampToInt(select.height);
        info.fps = clampToInt(select.fps);
        info.bitrate = clampToInt(select.bitrate);
        xlog::logi("[%s]: viewpolicy: add video select request for uid:%llu, info=%s", "VmtEventHandler::onEvent",
                   ull(item.uid), streamInfoText(info).c_str());
        // Width and height go on as received; only fps and bitrate are the cut values. The cut
        // width and height serve the log line.
        policy.addSelectReq(select.width, select.height, info.fps, info.bitrate);
    }
    m_biz->startVideoAdjustTask();
}

// Turns a peer's network report into at most two definitions for the policy, main (1) and lower
// (2).
void VmtEventHandler::handleNetChange(const VmtEventItem& item)
{
    xlog::logi("[%s]: VMT_EVENT_TYPE_NET_CHANGE item->data=%s", "VmtEventHandler::onEvent", item.data.c_str());
    NetChangePayload p;
    parseNetChange(item.data, p);
    const VmtNetInfo& r = p.report;
    std::vector<kelo::video::VideoStreamInfo> kept;
    // The last parameter is a printf format and has to take exactly a string, an unsigned long
    // long and a string, in that order.
    auto definition = [&](int type, uint32_t width, uint32_t height, uint32_t fps, uint64_t bitrate,
                          const char* line) {
        if (width == 0 || height == 0) {
            return;
        }
        kelo::video::VideoStreamInfo info;
        info.channel = 0;
        info.type = type;
        info.width = clampToInt(width);
        info.height = clampToInt(height);
        info.fps = clampToInt(fps);
        info.bitrate = clampToInt(bitrate);
        // A definition with a size but no bitrate is logged yet not reported: 1280x720 at bitrate
        // 0 shows in the log and adds nothing to kept.
        if (info.bitrate != 0) {
            kept.push_back(info);
        }
        xlog::logi(line, "VmtEventHandler::onEvent", ull(item.uid), streamInfoText(info).c_str());
    };
    definition(1, r.hd_width, r.hd_height, r.hd_fps, r.hd_bitrate,
               "[%s]: viewpolicy: add peer report, hd: uid=%llu, peerInfo=%s");
    definition(2, r.ld_width, r.ld_height, r.ld_fps, r.ld_bitrate,
               "[%s]: viewpolicy: add peer report, ld: uid=%llu, peerInfo=%s");
    // With nothing kept, this method makes no call, so a report without usable definitions does
    // not reach the policy as an empty one.
    if (!kept.empty()) {
        m_biz->videoPolicyBridge().addPeerReport(item.uid, kept);
    }
}

// True lets onEvent pass the event to the event manager; false means the handler dropped it,
// stored it or fired its own events. Types without a case need no local state and are passed on.
bool VmtEventHandler::handleByType(VmtEventItem& item)
{
    MeetingContext& context = m_biz->context();
    MeetingUserMgr& roster = m_biz->users();
    switch (item.event) {
    case 2:
        return handleMemberJoined(item);
    case 3:
    case 7:
        return handleMemberGone(item);
    case 4:
        return handleKickExpire(item);
    case 6:
        return handleRole(item);
    case 10:
    case 11:
    case 12:
        return handleSharing(item);
    case 21: {
        CameraPayload p;
        parseCamera(item.data, p);
        roster.setUserCamera(p.uid, p.dt, static_cast<int>(p.camera), static_cast<int>(p.vendor), p.url, false);
        return true;
    }
    case 25: {
        SpeakerPayload p;
        parseSpeaker(item.data, p);
        // A speaker value of 0 clears the current speaker whichever uid the event names; any other
        // value makes that uid the speaker.
        context.setSpeakerUid(p.speaker == 0 ? 0 : p.uid);
        policySpeaker(p.speaker != 0, p.uid);
        roster.setUserSpeaker(p.uid, static_cast<uint32_t>(p.dt), static_cast<int>(p.speaker), false);
        refreshSelect(true);
        return true;
    }
    case 26: {
        StreamUrlPayload p;
        parseStreamUrl(item.data, p);
        if (kelo::video::IMediaEngine* engine = m_biz->mediaEngine()) {
            engine->handleVideoStream(rosterKey(item.uid, item.dt), item.mid, static_cast<int>(p.vendor), p.url);
        }
        return true;
    }
    case 27: {
        MemberListPayload p;
        parseMemberList(item.data, p);
        std::vector<VmtUserItem*> items;
        for (VmtUserItem& user : p.users) {
            // The pointers lead into p.users, which must not grow or shrink while items is in use.
            // They are valid only until this case ends.
            items.push_back(&user);
        }
        roster.syncAddUserList(items, true);
        return true;
    }
    case 28:
        // A peer asks for other definitions of our video: one adjustment after the burst.
        handleVideoSelect(item);
        return true;
    case 29: {
        UserCountPayload p;
        parseUserCount(item.data, p);
        roster.userCountChangePolicy(static_cast<int>(p.count));
        return true;
    }
    case 50:
        handleNetChange(item);
        return true;
    default:
        return true;
    }
}

// Counts consecutive pings with code 2 and reports the first five. Seven failures give events with
// counts 1 to 5 and two silent ones; the next code 0 fires a single recovery event. Other codes
// neither raise nor reset the count.
void VmtEventHandler::notifyPingStatus(int rescode)
{
    MeetingContext& context = m_biz->context();
    if (rescode == 2) {
        const int count = context.pingFailCount() + 1;
        context.setPingFailCount(count);
        if (count <= 5) {
            m_biz->events().firePingStatusEvent(context.meetingId(), MEETING_EVENT_PING_STATUS, 1, count);
        }
    } else if (rescode == 0) {
        if (context.pingFailCount() > 0) {
            m_biz->events().firePingStatusEvent(context.meetingId(), MEETING_EVENT_PING_STATUS, 0, 0);
        }
        context.setPingFailCount(0);
    }
}

void VmtEventHandler::onPing(int rescode, uint64_t, uint32_t, uint32_t, std::vector<VmtEventItem*> events, const char*)
{
    // The event objects are the handler's: freed on every path.
    std::vector<std::unique_ptr<VmtEventItem>> owned;
    // Ownership is taken before the running test, so the early returns free the events too. The
    // raw list stays usable beside it and can be sorted freely; a pointer must not appear in it
    // twice, or it would be freed twice.
    for (VmtEventItem* event : events) {
        owned.emplace_back(event);
    }
    if (!m_biz->isRunning()) {
        return;
    }
    if (rescode == 0) {
        refreshAlive();
        const uint64_t now = protoMonotonicTime64();
        const uint64_t lastGood = m_lastGoodPing.load();
        // A value of 0 means there is no earlier good ping to measure from, so the first one
        // cannot trigger a rejoin. A gap of exactly the limit does trigger it here, unlike in
        // checkMeetingAlive.
        if (lastGood != 0 && now >= lastGood + kAliveLimitMs) {
            xlog::logi("[%s]: dropped the line for 15 seconds, now rejoin meeting.", "VmtEventHandler::onPing");
            // Forgets the old mark, so the next good ping starts a new measure instead of finding
            // the same gap and rejoining again.
            m_lastGoodPing.store(0);
            m_biz->reJoinMeeting();
            // The rejoin is under way: the reply's events go to the cache and are replayed after it.
            MeetingEventMgr::sortVmtEvents(events);
            for (VmtEventItem* event : events) {
                onEvent(event);
            }
            return;
        }
        m_lastGoodPing.store(now);
    }
    xlog::log("[%s]: vmtping, rescode=%d, stamp:%llu", "VmtEventHandler::onPing", rescode, ull(m_lastAlive.load()));
    notifyPingStatus(rescode);
    if (rescode == 2006) {
        // Code 2006 is read with the help of its events: without a kick among them the client
        // rejoins, with one it stays out. The kicked branch does not return, so the events still
        // reach onEvent below.
        if (!MeetingEventMgr::checkUserKicked(events)) {
            xlog::logi("[%s]: user is not exist in vmt for a long time, need to rejoin meeting.",
                       "VmtEventHandler::onPing");
            m_biz->reJoinMeeting();
            return;
        }
        xlog::logi("[%s]: user is kicked and not rejoin meeting", "VmtEventHandler::onPing");
        // Otherwise the alive check would later find the line silent and rejoin a meeting the user
        // was removed from.
        stopCheckAlive();
        leaveMedia("VmtEventHandler::onPing");
    } else if (rescode == VMT_ERROR_CLOSED) {
        xlog::logi("[%s]: rescode == 2002  Need leave meeting.", "VmtEventHandler::onPing");
        fireError(VMT_ERROR_CLOSED);
        stopCheckAlive();
        leaveMedia("VmtEventHandler::onPing");
        return;
    } else if (rescode != 0) {
        // In a failing reply, an event 9 stands in for the error. The first one found goes
        // straight to the event manager, past the tests of onEvent, and the other events of the
        // reply are not handled.
        for (VmtEventItem* event : events) {
            if (event != nullptr && event->event == 9) {
                m_biz->events().handleVmtEvent(event);
                return;
            }
        }
        xlog::log("[%s]: vmtping, fireErrorEvent rescode=%d", "VmtEventHandler::onPing", rescode);
        fireError(rescode);
        return;
    }
    // Reached with code 0 and after a kick. The events are sorted first because onEvent depends on
    // their order, for instance a join ahead of what the new member does.
    MeetingEventMgr::sortVmtEvents(events);
    for (VmtEventItem* event : events) {
        if (event != nullptr) {
            xlog::log("[%s]: vmtping-onEvent, item->eventType=%u", "VmtEventHandler::onPing", event->event);
            onEvent(event);
        }
    }
}

}  // namespace confkit
