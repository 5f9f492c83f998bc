/*
 * Turns the room server's answers into meeting state, application events and calls to the media
 * engine and the video policy. The state sits in the meeting context reached through m_biz, and
 * the event manager carries results to the application. The create and join answers do the heavy
 * work: they store the meeting, set up the engine, fill the counts or the roster, settle the
 * status and start the periodic checks. Join also reconciles this client's idea of who is sharing
 * with the room's, and replays cached events after a rejoin. The other answers report an error or
 * pass their result on, some of them updating share or speaker state first.
 */
#include "vmt_event_handler.h"

#include <algorithm>

#include <journal/xlog.h>
#include <norvicore/clock.h>

#include "meeting_biz.h"
#include "meeting_context.h"
#include "meeting_event_mgr.h"
#include "meeting_status.h"
#include "meeting_user_mgr.h"
#include "video_policy_bridge.h"
#include "video_policy_context.h"
#include "vmt_payloads.h"

namespace confkit {

namespace {

using xlog::ull;

}  // namespace


// The error carries the meeting id held by the context when the answer arrives, not one taken from
// the answer itself.
void VmtEventHandler::fireError(int error) { m_biz->events().fireErrorEvent(m_biz->context().meetingId(), error); }

void VmtEventHandler::onCreate(int rescode, VmtMeetingItem* meeting, const char*)
{
    const uint64_t mid = meeting != nullptr ? meeting->id : 0;
    xlog::logi("[%s]: vmt create res, rescode=%d, mid=%llu , start=%llu", "VmtEventHandler::onCreate", rescode,
               ull(mid), ull(meeting != nullptr ? meeting->start : 0));
    MeetingContext& context = m_biz->context();
    // A null meeting counts as a failure even with rescode 0, so the code below may use the
    // pointer freely.
    if (rescode != 0 || meeting == nullptr) {
        xlog::loge("[%s]: vmt create failed, rescode=%d", "VmtEventHandler::onCreate", rescode);
        applyStatusTrigger(context, &m_biz->events(), StatusTrigger::CreateFailed);
        m_biz->events().fireCreateResEvent(0, "", 0, 0, rescode, 0);
        return;
    }
    // A create answer may arrive after the meeting has been stopped. Returning here keeps it from
    // storing an id, building an engine or starting checks for a meeting that is no longer run.
    if (!m_biz->isRunning()) {
        xlog::logw("[%s]: vmt create failed, m_bRunning==false. rescode:%u, meetingId:%llu, inviteCode:%s",
                   "VmtEventHandler::onCreate", 0u, ull(mid), meeting->code.c_str());
        return;
    }
    // Stored before the engine is made and the event fired, so that whatever reads the id from the
    // context during those calls finds the new meeting.
    context.setMeetingId(mid);
    // A created meeting has no join answer whose stamp could be kept; onJoin stores the stamp it
    // receives in this same place.
    context.setSessionJoinStamp(0);
    context.setAvd(static_cast<int>(meeting->avd));
    context.setVvd(static_cast<int>(meeting->vvd));
    context.setMeetingInfo(*meeting);
    m_biz->createMediaEngine(static_cast<int>(meeting->avd), static_cast<int>(meeting->vvd), meeting->video_url,
                             meeting->ppt_url, true);
    m_biz->events().fireCreateResEvent(mid, meeting->code, meeting->avd, meeting->vvd, 0, meeting->start);
    // The creator is the only member at this point, so the count starts at 1 without waiting for a
    // member list.
    m_biz->users().setUserCount(1, true);
    applyStatusTrigger(context, &m_biz->events(), StatusTrigger::CreateOk);
    // The alive mark is refreshed and the ping history cleared before the checks start, so they do
    // not begin from values left by an earlier meeting. onJoin keeps the same order.
    refreshAlive();
    m_lastGoodPing.store(0);
    startCheckAlive();
    startCheckCacheEvent();
    m_biz->users().startCheckSyncUserList();
}

// Works in stages: drop answers that do not belong here, handle failure, rebuild the roster and
// engine, settle the own share, join the media sessions, compare the room's share with the local
// one, set the status, start the checks and finally replay cached events. The later stages read
// what the earlier ones stored, so they cannot be reordered freely. The users vector is a copy,
// but its pointers lead to shared items, whose role may be changed here.
void VmtEventHandler::onJoin(int rescode, uint64_t mid, uint64_t stamp, VmtMeetingItem* meeting, VmtSharingItem* sharing,
                             std::vector<VmtUserItem*> users, std::vector<VmtRuleItem*> rules, const char*,
                             uint32_t userCount)
{
    xlog::logi("[%s]: vmt join res, rescode=%d, mid=%llu, vmtUsers=%d , vmtRules=%d, start=%llu, sharingItem=%p "
               "userCount=%d",
               "VmtEventHandler::onJoin", rescode, ull(mid), static_cast<int>(users.size()),
               static_cast<int>(rules.size()), ull(meeting != nullptr ? meeting->start : 0),
               static_cast<void*>(sharing), static_cast<int>(userCount));
    MeetingContext& context = m_biz->context();
    MeetingEventMgr& events = m_biz->events();
    if (!m_biz->isRunning()) {
        xlog::loge("[%s]: vmt join failed, biz not in running, mid=%llu", "VmtEventHandler::onJoin",
                   ull(context.meetingId()));
        return;
    }
    // The answer to an earlier join of another meeting must not change this one.
    const uint64_t asked = context.meetingId();
    // Runs before the result code is looked at, so even a failed answer for another meeting leaves
    // the status alone. With 100 asked, an answer for 200 is dropped; an answer with id 0, or any
    // answer while no id is stored yet, goes on.
    if (asked != 0 && mid != 0 && mid != asked) {
        xlog::loge("[%s]: onjoin res dropped by current mid != mid  currentMid(%llu) mid=%llu",
                   "VmtEventHandler::onJoin", ull(asked), ull(mid));
        return;
    }
    if (rescode != 0) {
        xlog::logi("[%s]: vmt join fail! meetingId=%llu rescode=%d  rejoin=%d", "VmtEventHandler::onJoin", ull(mid),
                   rescode, context.isRejoin() ? 1 : 0);
        applyStatusTrigger(context, &events, StatusTrigger::JoinFailed);
        // A rejoin refused with code 2 ends without a join event, and the alive check and the
        // media are left as they are.
        if (context.isRejoin() && rescode == 2) {
            context.setRejoin(false);
            return;
        }
        events.fireJoinResEvent(rescode, meeting, users, rules);
        // With code 2 the checks and the media are left alone; any other failure stops the alive
        // check and leaves the media.
        if (rescode != 2) {
            stopCheckAlive();
            leaveMedia("VmtEventHandler::onJoin");
        }
        // Code 2 on a rejoin has already returned above, so this ends a rejoin that failed for
        // another reason. The flag is dropped before the cached events are replayed.
        if (context.isRejoin()) {
            context.setRejoin(false);
            processAllCachedVmtEvent();
        }
        return;
    }
    MeetingUserMgr& roster = m_biz->users();
    VideoPolicyBridge& policy = m_biz->videoPolicyBridge();
    // The roster, the pending selections and the peers are emptied before the new member list is
    // applied; otherwise entries of the session before this join would mix with the members named
    // in this answer.
    roster.clear();
    policy.clearSelectReqs();
    policy.clearPeers();
    if (asked == 0) {
        context.setMeetingId(mid);
    }
    // Room events about the own member from before this join belong to an earlier session.
    context.setSessionJoinStamp(stamp);
    const kelo::video::UserKey own = m_biz->ownKey();
    // Both uid and device type must match: the same account joined from another device counts as
    // another member here.
    auto isOwn = [&own](const VmtUserItem* user) {
        return user != nullptr && user->uid == own.uid && user->dt == own.dt;
    };
    // A reply without members still shows the own member.
    VmtUserItem self;
    // The placeholder is built from local state, with camera and mic set to 1 when closed or
    // muted. It lives on this stack frame, so the pointer pushed into users is good only until
    // onJoin returns. The query asked for afterwards brings the real list.
    if (users.empty()) {
        const AppInfo info = m_biz->appInfo();
        self.uid = own.uid;
        self.dt = own.dt;
        self.os = static_cast<uint32_t>(info.os);
        self.device = info.deviceId;
        self.camera = context.isCameraClosed() ? 1 : 0;
        self.mic = context.isMute() ? 1 : 0;
        self.flag = static_cast<uint32_t>(context.joinFlag());
        self.name = context.name();
        users.push_back(&self);
        m_biz->users().queryUidsLater(0, 100);
        xlog::logi("[%s]: get vmtuser.size = 0 ,need to request get user info.", "VmtEventHandler::onJoin");
    }
    if (meeting != nullptr) {
        context.setAvd(static_cast<int>(meeting->avd));
        context.setVvd(static_cast<int>(meeting->vvd));
        // A client that casts its own screen does not start the audio side.
        const bool selfShare = context.isSharing() && std::any_of(users.begin(), users.end(), [&](const VmtUserItem* u) {
                                   return isOwn(u) && (u->flag == 1 || u->flag == 2);
                               });
        m_biz->createMediaEngine(static_cast<int>(meeting->avd), static_cast<int>(meeting->vvd), meeting->video_url,
                                 meeting->ppt_url, !selfShare);
    }
    policy.updateStreamInfos();
    // Hosts: every member with role 4 is on the host list; only the last of them keeps role 4.
    VmtUserItem* lastHost = nullptr;
    // Walks the list and takes role 4 away from the previous host each time another turns up. With
    // roles 4, 0, 4 for A, B, C, both A and C enter the host list, A's role becomes 0 and C stays
    // host.
    for (VmtUserItem* user : users) {
        if (user != nullptr && user->role == MEETING_ROLE_HOST) {
            context.addRole4User(user->uid, user->dt);
            if (lastHost != nullptr) {
                xlog::logi("[%s]: clear role ==4 uid=%llu dt=%u", "VmtEventHandler::onJoin", ull(lastHost->uid),
                           lastHost->dt);
                lastHost->role = 0;
            }
            lastHost = user;
        }
    }
    // Comes after the host loop so that the roster takes in at most one member with role 4. The
    // join event below is given the same items and therefore shows the same single host.
    roster.syncUserList(users, false);
    if (meeting != nullptr) {
        context.setMeetingInfo(*meeting);
        events.fireJoinResEvent(0, meeting, users, rules);
    }
    int count = 0;
    bool cast = false;
    for (const VmtUserItem* user : users) {
        count += user != nullptr ? 1 : 0;
        cast = cast || (user != nullptr && (user->flag == 1 || user->flag == 2));
    }
    // Null entries are not counted, and one is taken off when any member has flag 1 or 2, however
    // many do. Five entries with one null and one of flag 2 give a count of 4, and 3 is stored.
    roster.setUserCount(cast ? count - 1 : count, true);

    // Read before the own share may stop: the stop's answer clears the share type.
    const bool casting = context.shareType() == 1;
    const OwnShare ownShare = resumeOwnShare(sharing);
    // Only a share that was kept shields the own state: with this true, noteSharerAndSpeaker and
    // reconcileSharing do not put another member's share in its place.
    const bool selfShareOk = ownShare == OwnShare::Kept;
    // A cast whose place another member's share took joins no session, not even for that share;
    // the status, the checks and the rejoin still settle below.
    const bool castTakenOver = ownShare == OwnShare::TakenOver && casting;
    bool containsMe = false;
    int members = 0;
    for (const VmtUserItem* user : users) {
        if (user == nullptr) {
            xlog::logi("[%s]: contain null user item.", "VmtEventHandler::onJoin");
            continue;
        }
        ++members;
        if (isOwn(user)) {
            xlog::logi("[%s]: contain myself, uid=%llu, flag=%u,isSharing=%d", "VmtEventHandler::onJoin",
                       ull(user->uid), user->flag, context.isSharing() ? 1 : 0);
            containsMe = true;
            noteOwnCast(*user);
        } else {
            noteSharerAndSpeaker(*user, selfShareOk);
        }
    }
    // Tested before the share type, which may still be 1 here until the answer to the stop clears
    // it; the next branch could then join a video session for a cast that is over.
    if (castTakenOver) {
        xlog::logi("[%s]: the cast was taken over by another share, no session joined, mid=%llu",
                   "VmtEventHandler::onJoin", ull(mid));
    } else if (context.shareType() == 1) {
        // A cast with join flag 2 joins the video session only; a cast with another flag joins
        // neither session at this point.
        if (context.joinFlag() == 2) {
            xlog::logi("[%s]: vp cast screen, connect VP, not AP.", "VmtEventHandler::onJoin");
            m_biz->joinVideoSession();
        } else {
            xlog::logi("[%s]: local cast screen, need allocate session to get mid", "VmtEventHandler::onJoin");
        }
    } else if (members > (containsMe ? 1 : 0)) {
        xlog::logi("[%s]: member count more than one, allocate session, vmtUsers.size=%d", "VmtEventHandler::onJoin",
                   static_cast<int>(users.size()));
        m_biz->joinVideoSession();
        m_biz->joinAudioSession();
    } else {
        xlog::logi("[%s]: only myself in the meeting, not allocateSession, mid=%llu", "VmtEventHandler::onJoin",
                   ull(mid));
    }
    xlog::logi("[%s]: m_pBiz->getContext()->isSharing() = %d, SharingUid=%llu", "VmtEventHandler::onJoin",
               context.isSharing() ? 1 : 0, ull(context.shareUid()));
    // Runs after the member loop, since it relies on the share state that loop has just recorded
    // in the context. Without a sharing item the flags of the members have the last word.
    if (sharing != nullptr) {
        reconcileSharing(*sharing, users, selfShareOk);
    }
    // Read after the session joins above, so that a connection they have already brought up is
    // taken into account.
    const bool media = context.isAudioConnected() && context.isVideoConnected();
    // The join answer settles the join: the session join above may already have moved the status.
    const int status = context.status();
    // From status 1 the move goes through the trigger. From another status the value is set
    // directly: 7 when audio and video are both connected, otherwise 3.
    if (status == 1) {
        applyStatusTrigger(context, &events, media ? StatusTrigger::JoinOkWithMedia : StatusTrigger::JoinOk);
    } else {
        setMeetingStatus(context, &events, media ? 7 : 3);
    }
    refreshAlive();
    // The pings' history starts again with this join: the first good answer after a rejoin that
    // followed a silence is no dropped line of its own.
    m_lastGoodPing.store(0);
    startCheckAlive();
    startCheckCacheEvent();
    roster.startCheckSyncUserList();
    // A running share, own or another member's, needs the engine in the session even where the
    // branches above joined none. A cast that was taken over is left out, and so is the case
    // without an engine or a meeting id.
    if (context.isSharing() && !castTakenOver) {
        xlog::logi("[%s]:  join meeting success, it is need to share, start join session,  m_uMid=%llu",
                   "VmtEventHandler::onJoin", ull(context.meetingId()));
        kelo::video::IMediaEngine* engine = m_biz->mediaEngine();
        if (context.meetingId() != 0 && engine != nullptr) {
            engine->joinSession(context.meetingId());
        }
    }
    // Kept for the end on purpose: resumeOwnShare still needs the rejoin flag, and the cached
    // events should meet a roster, share state and status that are already settled.
    if (context.isRejoin()) {
        context.setRejoin(false);
        processAllCachedVmtEvent();
    }
}

// Decides what becomes of this client's own share at a join. None means there was no own share,
// TakenOver that it was stopped in favour of another member's, and Kept that it goes on, restarted
// first when this is a rejoin.
VmtEventHandler::OwnShare VmtEventHandler::resumeOwnShare(const VmtSharingItem* sharing)
{
    MeetingContext& context = m_biz->context();
    const kelo::video::UserKey own = m_biz->ownKey();
    if (!context.isSharing() || context.shareUid() != own.uid) {
        return OwnShare::None;
    }
    // Only a rejoin can lose the share this way. With own uid 3, a sharing item naming uid 7 ends
    // it; one naming uid 3 or uid 0, or no item at all, lets it continue.
    if (context.isRejoin() && sharing != nullptr && sharing->uid != 0 && sharing->uid != own.uid) {
        // Another member's share began while this client was away: the own share is over.
        m_biz->stopShare(false);
        m_biz->events().fireStopSharingEvent(own.uid, own.dt, context.meetingId());
        return OwnShare::TakenOver;
    }
    // On a rejoin the share is asked for again with the type and password still held in the
    // context. On a first join it is kept without a new request.
    if (context.isRejoin()) {
        xlog::logi("[%s]: I'm sharing, auto restart share now.", "VmtEventHandler::onJoin");
        m_biz->startShare(context.meetingId(), context.shareType(), context.password(), false);
    }
    return OwnShare::Kept;
}

void VmtEventHandler::noteOwnCast(const VmtUserItem& user)
{
    // Flags 1, 2 and 4 all mark a sharing member here, while the member count and the audio choice
    // in onJoin look at 1 and 2 only.
    if (user.flag != 1 && user.flag != 2 && user.flag != 4) {
        return;
    }
    MeetingContext& context = m_biz->context();
    if (!context.isSharing()) {
        // The room still lists the own member as casting, but nothing is shared here.
        m_biz->stopShare(false);
        clearSharing();
        context.setShareSourceKind(0, 0, 0);
        m_biz->videoPolicyBridge().setSharing(false, user.uid, false);
        return;
    }
    shareBy(user.uid, user.dt, user.flag);
    m_biz->videoPolicyBridge().setSharing(true, user.uid, false);
}

// Records one member as the sharer. The source kind follows from the flag: flag 1 gives 2, the
// other sharing flags 2 and 4 give 1.
void VmtEventHandler::shareBy(uint64_t uid, uint32_t dt, uint32_t flag)
{
    MeetingContext& context = m_biz->context();
    context.setSharing(true);
    context.setShareUid(uid);
    context.setShareDt(static_cast<int>(dt));
    context.setShareSourceKind(uid, dt, flag == 1 ? 2 : 1);
}

// Leaves the share type and the source kind alone; callers that need those cleared do it
// themselves, as noteOwnCast does for the source kind.
void VmtEventHandler::clearSharing()
{
    MeetingContext& context = m_biz->context();
    context.setSharing(false);
    context.setShareUid(0);
    context.setShareDt(0);
}

void VmtEventHandler::noteSharerAndSpeaker(const VmtUserItem& user, bool selfShareOk)
{
    MeetingContext& context = m_biz->context();
    // Skipped while the own share is kept, so another member's flag cannot overwrite it. onJoin
    // calls this member by member, so if several carry a sharing flag, the last one in the list
    // stays recorded.
    if ((user.flag == 1 || user.flag == 2 || user.flag == 4) && !selfShareOk) {
        xlog::logi("[%s]: ignore join event, uid/dt/mid/flag=%llu/%u/%llu/%u", "VmtEventHandler::onJoin", ull(user.uid),
                   user.dt, ull(context.meetingId()), user.flag);
        shareBy(user.uid, user.dt, user.flag);
        m_biz->videoPolicyBridge().setSharing(true, user.uid, false);
    }
    // A uid of 0 stands for no speaker in the context, as onSetSpeaker shows, so an entry with
    // that uid is never taken as one.
    if (user.uid == 0) {
        xlog::logi("[%s]: ignore join event uid = 0, uid/dt/mid/flag=%llu/%u/%llu/%u", "VmtEventHandler::onJoin",
                   ull(user.uid), user.dt, ull(context.meetingId()), user.flag);
    } else if (user.speaker == 1) {
        context.setSpeakerUid(user.uid);
        m_biz->videoPolicyBridge().setSpeaker(true, user.uid, false);
    }
}

void VmtEventHandler::reconcileSharing(const VmtSharingItem& sharing, const std::vector<VmtUserItem*>& users,
                                       bool selfShareOk)
{
    MeetingContext& context = m_biz->context();
    const kelo::video::UserKey own = m_biz->ownKey();
    kelo::video::IMediaEngine* engine = m_biz->mediaEngine();
    // Status 0 together with a meeting id is treated as a share in progress. The steps below then
    // sort it into one to stop, one to leave alone and one to take over into local state.
    if (sharing.status == 0 && sharing.mid != 0) {
        if (!context.isSharing() && sharing.uid == own.uid) {
            xlog::logw("[%s]: vmt share status is not the same with client, client is not sharing, so stop it.",
                       "VmtEventHandler::onJoin");
            m_biz->stopShare(true);
            return;
        }
        xlog::logi("[%s]: %llu is sharing, status=%u, mid=%llu", "VmtEventHandler::onJoin", ull(sharing.uid),
                   sharing.status, ull(sharing.mid));
        // The sharer has to be among the members of this answer with the same uid, device type and
        // device. The same account listed on a different device does not count as a match.
        const bool exists = std::any_of(users.begin(), users.end(), [&](const VmtUserItem* user) {
            return user != nullptr && user->uid == sharing.uid && user->dt == sharing.dt &&
                   user->device == sharing.device;
        });
        xlog::logi("[%s]: bShareDeviceIsExist = %d, isSelfSharing = %d", "VmtEventHandler::onJoin", exists ? 1 : 0,
                   selfShareOk ? 1 : 0);
        // A share whose sharer is not in the list is not shown, and a kept own share is not
        // replaced.
        if (!exists || selfShareOk) {
            return;
        }
        // The context is brought up to date before the start event goes out, so a listener that
        // looks there sees the new sharer. The engine may be null; the event and the policy update
        // still happen then.
        context.updateShareSourceInfo(sharing);
        context.setSharing(true);
        context.setShareUid(sharing.uid);
        context.setShareDt(static_cast<int>(sharing.dt));
        if (engine != nullptr) {
            engine->addUser(rosterKey(sharing.uid, sharing.dt), 2, 0, 0);
        }
        m_biz->events().fireStartSharingEvent(sharing.uid, sharing.dt, sharing.mid);
        m_biz->videoPolicyBridge().setSharing(true, sharing.uid, false);
        return;
    }
    // The opposite case: the room names no sharer while the context still holds another member's
    // share. The application is told it stopped and the engine drops that member's share stream.
    // An own share is excluded.
    if (sharing.uid == 0 && context.isSharing() && context.shareUid() != own.uid) {
        const uint64_t uid = context.shareUid();
        const uint32_t dt = static_cast<uint32_t>(context.shareDt());
        xlog::logi("[%s]: sharing state is not the same with vmt, notify app the sharing stopped, "
                   "m_pBiz->getContext()->shareUid()=%llu",
                   "VmtEventHandler::onJoin", ull(uid));
        m_biz->events().fireStopSharingEvent(uid, dt, context.meetingId());
        if (engine != nullptr) {
            engine->removeUser(rosterKey(uid, dt), 2);
        }
    }
}

// Only logs; the local state is not changed by this answer.
void VmtEventHandler::onLeave(int rescode, VmtMeetingItem* meeting, const char*)
{
    if (meeting != nullptr) {
        xlog::logi("[%s]: vmt leave, rescode=%d, mid=%llu", "VmtEventHandler::onLeave", rescode, ull(meeting->id));
    }
}

void VmtEventHandler::onCall(int rescode, uint64_t callee, uint32_t calleeOs, const char*)
{
    xlog::logi("[%s]: rescode/callee/os=%d/%llu/%d", "VmtEventHandler::onCall", rescode, ull(callee),
               static_cast<int>(calleeOs));
    // Fired for success and failure alike; the application tells them apart by the rescode.
    m_biz->events().fireCallRespEvent(m_biz->context().meetingId(), callee, calleeOs, rescode);
}

void VmtEventHandler::onStartSharing(int rescode, VmtSharingItem* sharing, const char*)
{
    MeetingContext& context = m_biz->context();
    // State changes only on success with an item, but the result event below is sent in either
    // case. A share of type 1 does not refresh the video selection.
    if (rescode == 0 && sharing != nullptr) {
        xlog::logi("[%s]:  on start sharing  uid:%llu, dt=%u, device=%s", "VmtEventHandler::onStartSharing",
                   ull(sharing->uid), sharing->dt, sharing->device.c_str());
        context.setSharing(true);
        context.setShareUid(sharing->uid);
        context.setShareDt(static_cast<int>(sharing->dt));
        m_biz->videoPolicyBridge().setSharing(true, sharing->uid, true);
        if (context.shareType() != 1) {
            refreshSelect(false);
        }
    }
    m_biz->events().fireStartSharingResEvent(context.meetingId(), rescode);
}

void VmtEventHandler::onStopSharing(int rescode, VmtSharingItem* sharing, const char*)
{
    MeetingContext& context = m_biz->context();
    if (rescode == 0) {
        xlog::logi("[%s]:  on stop sharing  uid:%llu, dt=%u, device=%s", "VmtEventHandler::onStopSharing",
                   ull(sharing != nullptr ? sharing->uid : 0), sharing != nullptr ? sharing->dt : 0,
                   sharing != nullptr ? sharing->device.c_str() : "");
        // The stop request clears the sharing flag at once; the answer clears it again, since a
        // start answer that came back after the stop was asked marked the share once more (the
        // room server answers the meeting's requests in the order they were sent).
        context.setSharing(false);
        context.setShareUid(0);
        context.setShareDt(0);
        context.setShareSourceKind(0, 0, 0);
        // onJoin reads the share type before it may stop the own share, because this line sets it
        // back to 0.
        context.setShareType(0);
        refreshSelect(false);
    }
    m_biz->events().fireStopSharingResEvent(context.meetingId(), rescode);
}

void VmtEventHandler::onSetMic(int rescode, VmtUserItem* user, const char*)
{
    if (rescode != 0 || user == nullptr) {
        xlog::loge("[%s]: set mic failed, rescode=%d", "VmtEventHandler::onSetMic", rescode);
        fireError(MEETING_ERROR_SET_MIC);
    }
}

void VmtEventHandler::onSetCamera(int rescode, VmtUserItem* user, const char*)
{
    if (rescode != 0 || user == nullptr) {
        xlog::loge("[%s]: set camera failed, rescode=%d", "VmtEventHandler::onSetCamera", rescode);
        fireError(MEETING_ERROR_SET_CAMERA);
    }
}

void VmtEventHandler::onSetRole(int rescode, VmtUserItem* user, const char*)
{
    if (rescode != 0 || user == nullptr) {
        xlog::loge("[%s]: set role failed, rescode=%d", "VmtEventHandler::onSetRole", rescode);
        fireError(MEETING_ERROR_SET_ROLE);
        return;
    }
    // Reached only with a user item present; the event carries the role from the answer, not the
    // one that was asked for.
    m_biz->events().fireRoleEvent(user->uid, user->dt, m_biz->context().meetingId(), static_cast<int>(user->role));
}

void VmtEventHandler::onSetLock(int rescode, VmtMeetingItem* meeting, const char*)
{
    if (rescode != 0 || meeting == nullptr) {
        xlog::loge("[%s]: set lock failed, rescode=%d", "VmtEventHandler::onSetLock", rescode);
        fireError(MEETING_ERROR_SET_LOCK);
        return;
    }
    m_biz->events().fireLockEvent(meeting->uid, meeting->dt, meeting->id, meeting->status, meeting->locked);
}

void VmtEventHandler::onSetRule(int rescode, VmtRuleItem* rule, const char*)
{
    if (rescode != 0 || rule == nullptr) {
        xlog::loge("[%s]: set rule failed, rescode=%d", "VmtEventHandler::onSetRule", rescode);
        fireError(MEETING_ERROR_SET_RULE);
        return;
    }
    m_biz->events().fireRuleEvent(rule->mid, rule->rule, rule->value, rule->status);
}

void VmtEventHandler::onSetType(int rescode, VmtMeetingItem* meeting, const char*)
{
    if (rescode != 0 || meeting == nullptr) {
        xlog::loge("[%s]: set type failed, rescode=%d", "VmtEventHandler::onSetType", rescode);
        fireError(MEETING_ERROR_SET_TYPE);
        return;
    }
    m_biz->events().fireTypeEvent(meeting->uid, meeting->dt, "", meeting->id, meeting->status);
}

void VmtEventHandler::onKick(int rescode, VmtMeetingItem* meeting, const char*)
{
    if (rescode != 0 || meeting == nullptr) {
        xlog::loge("[%s]: kick failed, rescode=%d", "VmtEventHandler::onKick", rescode);
        fireError(MEETING_ERROR_KICK);
        return;
    }
    m_biz->events().fireKickEvent(meeting->uid, static_cast<int32_t>(meeting->dt), meeting->id, 0, "");
}

// The member-list, uid-list and member-by-uid replies all end in the roster's sync; a failed one
// changes nothing there, except that a program query waiting on members is answered (code 2).
void VmtEventHandler::onQueryUsers(int rescode, const std::vector<VmtUserItem*>& users, const char* msg, int)
{
    // The message may be null and is logged as an empty text, since a null pointer must not reach
    // the %s format.
    xlog::logi("[%s]: onQueryUsers rescode=%d, users.size()=%d, msg=%s", "VmtEventHandler::onQueryUsers", rescode,
               static_cast<int>(users.size()), msg != nullptr ? msg : "");
    if (rescode == 0) {
        m_biz->users().syncUserList(users, true);
    }
}

void VmtEventHandler::onQueryUids(int rescode, const std::vector<uint64_t>& uids, const char* msg, int kind)
{
    xlog::logi("[%s]: onQueryUids rescode=%d, uids.size()=%d, kind=%d, msg=%s", "VmtEventHandler::onQueryUids",
               rescode, static_cast<int>(uids.size()), kind, msg != nullptr ? msg : "");
    if (rescode == 0) {
        // The kind from the answer is handed on together with the uids, leaving it to the roster
        // to treat the lists differently.
        m_biz->users().syncUidList(uids, kind);
    }
}

void VmtEventHandler::onQueryUsersByUids(int rescode, const std::vector<VmtUserItem*>& users, const char* msg)
{
    xlog::logi("[%s]: onQueryUsersByUids rescode=%d, users.size()=%d, msg=%s", "VmtEventHandler::onQueryUsersByUids",
               rescode, static_cast<int>(users.size()), msg != nullptr ? msg : "");
    if (rescode == 0) {
        m_biz->users().syncUsersByUids(users);
    } else {
        m_biz->users().failUsersByUids();
    }
}

// The counts are logged and go no further: the roster's own user count is not touched by this
// answer.
void VmtEventHandler::onQueryUserCount(int rescode, uint32_t count, uint32_t guests, const char*)
{
    xlog::logi("[%s]: query user count  rescode=%d nCount=%d nGuest=%d", "VmtEventHandler::onQueryUserCount",
               rescode, static_cast<int>(count), static_cast<int>(guests));
}

void VmtEventHandler::onQueryRules(int rescode, const std::vector<VmtRuleItem*>& rules, const char* msg)
{
    xlog::logi("[%s]: onQueryRules rescode=%d, rules.size()=%d, msg=%s", "VmtEventHandler::onQueryRules", rescode,
               static_cast<int>(rules.size()), msg != nullptr ? msg : "");
    // A failed rule query ends with the log line, without the error event that a failed onSetRule
    // sends.
    if (rescode != 0) {
        return;
    }
    // Each rule becomes an event of its own, in the order of the list; null entries are skipped
    // and an empty list sends nothing.
    for (const VmtRuleItem* rule : rules) {
        if (rule != nullptr) {
            m_biz->events().fireRuleEvent(rule->mid, rule->rule, rule->value, rule->status);
        }
    }
}

void VmtEventHandler::onIm(int rescode, VmtImItem* im, const char*)
{
    if (rescode != 0 || im == nullptr) {
        xlog::logi("[%s]: onIm failed, rescode=%d", "VmtEventHandler::onIm", rescode);
        fireError(MEETING_ERROR_SEND_IM);
        return;
    }
    m_biz->events().fireImEvent(im->uid, static_cast<int32_t>(im->dt), im->mid, im->text, im->cts);
}

void VmtEventHandler::onSetSpeaker(int rescode, VmtSpeakerItem* speaker, const char*)
{
    if (rescode != 0 || speaker == nullptr) {
        xlog::logi("[%s]: onSetSpeaker failed, rescode=%d", "VmtEventHandler::onSetSpeaker", rescode);
        fireError(MEETING_ERROR_SET_SPEAKER);
        return;
    }
    xlog::logi("[%s]: onSetSpeaker OK", "VmtEventHandler::onSetSpeaker");
    m_biz->events().fireSpeakerEvent(speaker->uid, speaker->dt, static_cast<uint32_t>(speaker->speaker),
                                     speaker->mid);
    // Speaker 0 means the member stopped speaking. For uid 42, speaker 1 stores 42 and tells the
    // policy true with 42; speaker 0 stores 0, but the policy still gets uid 42 along with false,
    // so it knows whom the change concerns.
    m_biz->context().setSpeakerUid(speaker->speaker == 0 ? 0 : speaker->uid);
    policySpeaker(speaker->speaker != 0, speaker->uid);
}

// Booking answers are accepted and dropped here, as are the net report and video selection answers
// further down.
void VmtEventHandler::onAddBooking(int, VmtBookingItem*) {}

void VmtEventHandler::onQueryBooking(int, const std::vector<VmtBookingItem>&) {}

void VmtEventHandler::onQueryBookingByAid(int, uint64_t, const std::vector<VmtBookingItem>&) {}

void VmtEventHandler::onRecordAclRequest(int rescode, const char*)
{
    // Success is silent: this answer has no item to pass on, so only a failure reaches the
    // application.
    if (rescode != 0) {
        xlog::loge("[%s]: record acl request failed, rescode=%d", "VmtEventHandler::onRecordAclRequest", rescode);
        fireError(MEETING_ERROR_RECORD_ACL_REQUEST);
    }
}

void VmtEventHandler::onRecordAclApprove(int rescode, VmtRecordAclItem* acl, const char*)
{
    if (rescode != 0 || acl == nullptr) {
        xlog::loge("[%s]: record acl approve failed, rescode=%d", "VmtEventHandler::onRecordAclApprove", rescode);
        fireError(MEETING_ERROR_RECORD_ACL_APPROVE);
        return;
    }
    // This event and the one for the query differ in their type constant alone; the other fields
    // come from the acl item in the same way.
    m_biz->events().fireRecordAclResEvent(acl->uid, acl->id, acl->mid, acl->stamp,
                                          MEETING_EVENT_RECORD_ACL_APPROVE_RES, 0);
}

void VmtEventHandler::onRecordAclQuery(int rescode, VmtRecordAclItem* acl, const char*)
{
    if (rescode != 0 || acl == nullptr) {
        xlog::loge("[%s]: record acl query failed, rescode=%d", "VmtEventHandler::onRecordAclQuery", rescode);
        fireError(MEETING_ERROR_RECORD_ACL_QUERY);
        return;
    }
    m_biz->events().fireRecordAclResEvent(acl->uid, acl->id, acl->mid, acl->stamp, MEETING_EVENT_RECORD_ACL_QUERY_RES,
                                          0);
}

void VmtEventHandler::onHandRequest(int rescode, const char*)
{
    if (rescode != 0) {
        xlog::loge("[%s]: hand request failed, rescode=%d", "VmtEventHandler::onHandRequest", rescode);
        fireError(MEETING_ERROR_HAND_REQUEST);
    }
}

void VmtEventHandler::onHandApprove(int rescode, const char*)
{
    if (rescode != 0) {
        xlog::loge("[%s]: hand approve failed, rescode=%d", "VmtEventHandler::onHandApprove", rescode);
        fireError(MEETING_ERROR_HAND_APPROVE);
    }
}

void VmtEventHandler::onNotifyNet(int) {}

void VmtEventHandler::onVideoSelect(int) {}

void VmtEventHandler::onSetUserName(int rescode, const char*)
{
    if (rescode != 0) {
        xlog::loge("[%s]: set user name failed, rescode=%d", "VmtEventHandler::onSetUserName", rescode);
        // A refused name must not linger in the context, since onJoin copies it into the
        // placeholder for the own member. It is replaced before the error is fired.
        m_biz->context().setName("");
        fireError(MEETING_ERROR_SET_NAME);
    }
}


void VmtEventHandler::clearEventCache() { m_biz->context().clearEventCache(); }


// The context owns the cached events and does the work. The reading passed in comes from a
// monotonic clock, so setting the system time does not disturb the ages.
void VmtEventHandler::checkDealExpireEvent() { m_biz->context().checkDealExpireEvent(protoMonotonicTime64(), 60000); }



// Goes further than clearEventCache: the record of expired kicks is emptied as well.
void VmtEventHandler::clearCache()
{
    m_biz->context().clearEventCache();
    m_biz->context().clearKickExpireCache();
}

}  // namespace confkit
