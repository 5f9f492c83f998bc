/*
 * Keeps the guest records of a meeting in the storage inherited from RosterStore, fed from two
 * sides. A single join event goes through addUser, which builds the record and stores it under
 * m_mutex; member lists go through merge, which both sync methods share and which tells new guests
 * from known ones by uid and dt. Changes found in a list reach the program through the host's
 * MeetingEventMgr. Nothing in merge removes a guest that a list no longer names, so removal needs
 * a removeUser call.
 */
#include "meeting_guest_mgr.h"

#include <journal/xlog.h>
#include <norvicore/clock.h>

#include "meeting_context.h"
#include "meeting_event_mgr.h"

namespace confkit {

namespace {

using Lock = std::lock_guard<std::mutex>;
using kelo::video::UserKey;

using xlog::ull;

}  // namespace

MeetingGuestMgr::MeetingGuestMgr(RosterHost& host, std::function<bool()> logGate)
    : RosterStore(host, std::move(logGate), "MeetingGuestMgr")
{
}

// Returns false both for a non-guest and for a uid already stored, so the caller can't tell the
// two apart from the result. No event is fired here, unlike in merge.
bool MeetingGuestMgr::addUser(const JoinedMember& m)
{
    if (m.flag != MEETING_USER_FLAG_GUEST) {
        return false;
    }
    MeetingUser user(m.uid, static_cast<int32_t>(m.dt), 1);
    user.mic = 1;
    user.tenant = m.tenant;
    user.os = m.os;
    user.joinSvrStamp = m.joinSvrStamp;
    user.vvd = m.vvd;
    user.vurl = m.vurl;
    user.name = m.name;
    user.device = m.device;
    user.flag = MEETING_USER_FLAG_GUEST;
    user.joinLocalStamp = protoSystemTime64();
    user.streams.resize(2);
    // The gate is asked before m_mutex is taken, so it doesn't run while the lock is held.
    const bool logged = gate();
    Lock lock(m_mutex);
    // A key with uid 0 means nothing was found. The check looks at the uid alone: with uid 7
    // stored for dt 1, a join of uid 7 with dt 2 is refused too. It shares one lock with the
    // insertion below, so two joins of the same uid can't both pass.
    if (firstKeyLocked(m.uid).uid != 0) {
        xlog::logi("[%s]: guest user already exist, and ignore it.", "MeetingGuestMgr::addUser");
        return false;
    }
    xlog::logi("[%s]: add guest user uid=%llu dt=%u camera=%d mic=%d name=%s", "MeetingGuestMgr::addUser", ull(m.uid),
               m.dt, m.camera, m.mic, m.name.c_str());
    if (m_uids.add(m.uid) && logged) {
        xlog::logi("[%s]: add guest user uid=%llu", "MeetingGuestMgr::addUser", ull(m.uid));
    }
    m_members.assign(rosterKey(m.uid, m.dt), std::move(user));
    return true;
}

// The uid list and the record are separate stores, so both are cleared; the result tells only
// about the record.
bool MeetingGuestMgr::removeUser(uint64_t uid, uint32_t dt)
{
    removeUids({uid});
    return eraseUser(uid, dt);
}

// Takes no lock of its own, because the events it fires run the listener on this thread. The
// item's flag is copied without a test, so the caller has to pass guests only. A full sync differs
// from an incremental one in its log lines and in firing no speaker events.
void MeetingGuestMgr::merge(const std::vector<VmtUserItem*>& items, bool notify, bool incremental)
{
    const char* name = incremental ? "MeetingGuestMgr::syncAddUserList" : "MeetingGuestMgr::syncUserList";
    if (incremental) {
        xlog::logi("[%s]: sync add user list users.size=%d, notify=%d", name, static_cast<int>(items.size()),
                   notify ? 1 : 0);
    } else {
        xlog::logi("[%s]: sync guest User List___start users.size=%d notify=%d", name, static_cast<int>(items.size()),
                   notify ? 1 : 0);
    }
    const bool logged = gate();
    const UserKey own = m_host.ownKey();
    const uint64_t mid = m_host.context().meetingId();
    RecordList added;
    std::vector<uint64_t> addedUids;
    for (const VmtUserItem* item : items) {
        if (item == nullptr) {
            continue;
        }
        const UserKey key = rosterKey(item->uid, item->dt);
        MeetingUser record;
        // Fills record with a copy, so the update branch below edits that copy and has to hand it
        // back through updateMeetingUser.
        if (!getMeetingUser(item->uid, item->dt, record)) {
            if (logged) {
                xlog::logi("[%s]: guest joined: uid=%llu, dt=%u, camera=%u, mic=%u, flag=%u, name=%s", name,
                           ull(item->uid), item->dt, item->camera, item->mic, item->flag, item->name.c_str());
            }
            MeetingUser user(item->uid, static_cast<int32_t>(item->dt), 1);
            user.mic = 1;
            user.os = static_cast<int32_t>(item->os);
            user.device = item->device;
            user.role = static_cast<int32_t>(item->role);
            user.speaker = static_cast<int32_t>(item->speaker);
            user.flag = static_cast<int32_t>(item->flag);
            user.name = item->name;
            user.vvd = static_cast<int32_t>(item->vvd);
            user.vurl = item->vurl;
            user.joinLocalStamp = protoSystemTime64();
            user.streams.resize(2);
            // The signed-in user's own device is never added as a guest, nor announced. Both parts
            // of the key count: if own is uid 7 with dt 1, an item of uid 7 with dt 2 is still
            // added.
            if (own.uid == item->uid && own.dt == item->dt) {
                continue;
            }
            // New guests are collected and stored together after the loop, so a listener that
            // handles the join event below runs before the guest is in the roster.
            added.add(key, std::move(user));
            addedUids.push_back(item->uid);
            if (notify) {
                // The program hears the camera and microphone the guest asked for.
                m_host.events().fireJoinEvent(item->uid, static_cast<int32_t>(item->dt), mid,
                                              static_cast<int32_t>(item->camera), static_cast<int32_t>(item->mic),
                                              static_cast<int32_t>(item->role), static_cast<int32_t>(item->flag),
                                              item->device, static_cast<int32_t>(item->speaker), item->name);
            }
            continue;
        }
        if (logged) {
            xlog::logi("[%s]: update guest, uid=%llu,dt=%u, os=%u, role=%u, speaker=%u, vvd=%u,vurl=%s name=%s", name,
                       ull(item->uid), item->dt, item->os, item->role, item->speaker, item->vvd, item->vurl.c_str(),
                       item->name.c_str());
        }
        const int32_t speaker = static_cast<int32_t>(item->speaker);
        // Has to come before record.speaker is overwritten, or the change could no longer be seen.
        // With 0 stored and 1 in the item the event carries 1; the next list with 1 fires nothing.
        if (incremental && notify && speaker != record.speaker) {
            m_host.events().fireSpeakerEvent(item->uid, item->dt, item->speaker, mid);
        }
        // A known guest is put back to the closed state with zeroed network figures and two empty
        // streams, whatever the item says. Fields not assigned here, such as device, tenant and
        // the join stamps, keep their stored values.
        record.camera = 1;
        record.mic = 1;
        record.vvd = static_cast<int32_t>(item->vvd);
        record.vurl = item->vurl;
        record.role = static_cast<int32_t>(item->role);
        record.os = static_cast<int32_t>(item->os);
        record.name = item->name;
        record.flag = static_cast<int32_t>(item->flag);
        record.speaker = speaker;
        record.net_type = 0;
        record.up_netstatus = 0;
        record.up_bitrate = 0;
        record.up_max_bitrate = 0;
        record.up_netscore = 0;
        record.dl_netstatus = 0;
        record.dl_bitrate = 0;
        record.dl_max_bitrate = 0;
        record.dl_netscore = 0;
        record.streams.assign(2, kelo::video::VideoStreamInfo());
        updateMeetingUser(key, record);
    }
    if (!addedUids.empty()) {
        addUids(addedUids);
    }
    if (!added.empty()) {
        addUserlist(std::move(added));
    }
    if (!incremental) {
        xlog::logi("[%s]: sync guest User List___end", name);
    }
}

void MeetingGuestMgr::syncAddUserList(const std::vector<VmtUserItem*>& items, bool notify)
{
    merge(items, notify, true);
}

void MeetingGuestMgr::syncUserList(const std::vector<VmtUserItem*>& items, bool notify)
{
    merge(items, notify, false);
}

}  // namespace confkit
