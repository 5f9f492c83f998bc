/*
 * Maintains the table of remote members and keeps the media engine, the video policy and the event
 * listeners in step with it. Single joins, leaves and state changes act at once, whereas member
 * lists are merged item by item through mergeItem, where a camera, mic, role or speaker value that
 * differs from the stored one must turn up repeatedly before it is believed. The counters for that
 * live beside the table, and m_mutex guards both. The mutex is not recursive, so methods here
 * release it before they call another locking method, the engine, the policy or an event.
 */
#include "meeting_normal_user_mgr.h"

#include <algorithm>

#include <norvicore/clock.h>
#include <journal/xlog.h>

#include "meeting_context.h"
#include "meeting_event_mgr.h"
#include "video_policy_bridge.h"
#include "vmt_payloads.h"

namespace confkit {

namespace {

using Lock = std::lock_guard<std::mutex>;
using kelo::video::UserKey;
using kelo::video::VideoStreamInfo;

using xlog::ull;

// Both parts must match: the own account on a second device is a remote member like others.
bool isOwn(const UserKey& own, uint64_t uid, uint32_t dt) { return own.uid == uid && own.dt == dt; }

// The line of a known member's update: always from a full list, when logged from another.
void logUpdate(const VmtUserItem& item, bool full, bool logged)
{
    if (full || logged) {
        xlog::logi("[%s]: update user, uid=%llu,dt=%u, os=%u,camera=%u,mic=%u, role=%u, speaker=%u, vvd=%u,vurl=%s",
                   full ? "MeetingNormalUserMgr::syncUserList" : "MeetingNormalUserMgr::syncAddUserList",
                   ull(item.uid), item.dt, item.os, item.camera, item.mic, item.role, item.speaker, item.vvd,
                   item.vurl.c_str());
    }
}

// The member's network report into its record; streams the main then the lower definition.
void applyNetDetail(const NetDetail& net, MeetingUser& user)
{
    // The whole report overwrites the record's previous one. Streams are replaced rather than
    // appended, so there are two entries after each call, hd at index 0 and ld at index 1.
    const VmtNetInfo& report = net.report;
    user.net_type = static_cast<int32_t>(report.net_type);
    user.up_netstatus = static_cast<int32_t>(report.up_netstatus);
    user.up_bitrate = report.up_bitrate;
    user.up_max_bitrate = report.up_max_bitrate;
    user.up_netscore = static_cast<int32_t>(report.up_netscore);
    user.dl_netstatus = static_cast<int32_t>(report.dl_netstatus);
    user.dl_bitrate = report.dl_bitrate;
    user.dl_max_bitrate = report.dl_max_bitrate;
    user.dl_netscore = static_cast<int32_t>(report.dl_netscore);
    user.streams = {net.hd, net.ld};
}

}  // namespace

MeetingNormalUserMgr::MeetingNormalUserMgr(RosterHost& host, std::function<bool()> logGate)
    : RosterStore(host, std::move(logGate), "MeetingNormalUserMgr")
{
}

// Only the uid is compared, so each device of the account that shares gets channel 2. The answer
// follows the context's share uid at the time of the call.
int MeetingNormalUserMgr::mediaChannel(uint64_t uid) { return uid == m_host.context().shareUid() ? 2 : 1; }

// Camera 0 is the value that puts a member under the video policy; with 1 or another nonzero value
// the member is taken out. The logged flag affects only the lines, not the calls.
void MeetingNormalUserMgr::tellPolicy(const UserKey& key, int camera, bool logged)
{
    if (camera == 0) {
        if (logged) {
            xlog::logi("[%s]: viewpolicy: add user:%llu, dt=%d", "MeetingNormalUserMgr::tellPolicy", ull(key.uid),
                       key.dt);
        }
        m_host.policyAddUser(key);
    } else {
        if (logged) {
            xlog::logi("[%s]: viewpolicy: remove user:%llu, dt=%d", "MeetingNormalUserMgr::tellPolicy", ull(key.uid),
                       key.dt);
        }
        m_host.policyRemoveUser(key);
    }
}

bool MeetingNormalUserMgr::addUserInfo(const JoinedMember& m)
{
    // The own device and guests are refused before anything is built or locked, so the caller sees
    // false and tells nobody about them.
    if (isOwn(m_host.ownKey(), m.uid, m.dt) || m.flag == MEETING_USER_FLAG_GUEST) {
        return false;
    }
    MeetingUser user(m.uid, static_cast<int32_t>(m.dt), m.camera);
    user.mic = m.mic;
    user.tenant = m.tenant;
    user.flag = m.flag;
    user.os = m.os;
    user.joinSvrStamp = m.joinSvrStamp;
    user.vvd = m.vvd;
    user.vurl = m.vurl;
    user.name = m.name;
    user.device = m.device;
    user.joinLocalStamp = protoSystemTime64();
    // gate() is asked before m_mutex is taken, as in the other methods here, so the log decision
    // does not run under the lock.
    const bool logged = gate();
    Lock lock(m_mutex);
    // One check and one store under the lock: two threads adding the same member store it once.
    if (firstKeyLocked(m.uid).uid != 0) {
        // The lookup takes the uid without the device type, and a key with uid 0 means that
        // nothing was found. A refused member leaves the stored record as it was.
        xlog::logi("[%s]: user already exist, and ignore it.", "MeetingNormalUserMgr::addUserInfo");
        return false;
    }
    // The add has to stand before the log flag in this condition: the other way round, the uid
    // would not be stored whenever the gate is closed.
    if (m_uids.add(m.uid) && logged) {
        xlog::logi("[%s]: add normal user uid=%llu", "MeetingNormalUserMgr::addUserInfo", ull(m.uid));
    }
    m_members.assign(rosterKey(m.uid, m.dt), std::move(user));
    return true;
}

// The record is stored first, and only a newly stored member reaches the engine and the policy, so
// a repeated join cannot register twice there. Both calls run after addUserInfo has released the
// lock. No join event is raised here.
bool MeetingNormalUserMgr::addUser(const JoinedMember& m)
{
    if (!addUserInfo(m)) {
        return false;
    }
    xlog::logi("[%s]: add normal user uid=%llu dt=%u camera=%d mic=%d name=%s", "MeetingNormalUserMgr::addUser",
               ull(m.uid), m.dt, m.camera, m.mic, m.name.c_str());
    const UserKey key = rosterKey(m.uid, m.dt);
    // The engine may be missing; the member is then still stored and the policy still told.
    if (kelo::video::IMediaEngine* engine = m_host.mediaEngine()) {
        engine->addUser(key, mediaChannel(m.uid), m.camera, m.mic);
    }
    tellPolicy(key, m.camera, gate());
    return true;
}

bool MeetingNormalUserMgr::removeUser(uint64_t uid, uint32_t dt)
{
    const bool removed = eraseUser(uid, dt);
    xlog::logi("[%s]: removeUser:%llu, dt=%u bRet=%d", "MeetingNormalUserMgr::removeUser", ull(uid), dt,
               removed ? 1 : 0);
    // The rest follows only when a record was really erased, so removing an unknown member has no
    // effect beyond the log line. The counters go too, otherwise a member who comes back would
    // start with old disagreements and have a differing list value taken too early.
    if (removed) {
        const UserKey key = rosterKey(uid, dt);
        delUserStatus(key);
        removeUids({uid});
        if (kelo::video::IMediaEngine* engine = m_host.mediaEngine()) {
            engine->removeUser(key, mediaChannel(uid));
        }
        m_host.policyRemoveUser(key);
        m_host.policyRemoveSubscribeUser(key);
    }
    return removed;
}

// Applies a camera change at once, without the repeated sightings that a list value needs. The
// comparison and the write share one lock, so of two threads bringing the same new value only one
// sees a change and raises the event.
void MeetingNormalUserMgr::setUserCamera(uint64_t uid, uint32_t dt, int camera, int vvd, const std::string& vurl,
                                         bool notify)
{
    const bool logged = gate();
    if (logged) {
        xlog::logi("[%s]: setUserCamera, uid/camera/vendor/url=%llu/%d/%d/%s", "MeetingNormalUserMgr::setUserCamera",
                   ull(uid), camera, vvd, vurl.c_str());
    }
    const UserKey key = rosterKey(uid, dt);
    bool changed = false;
    {
        Lock lock(m_mutex);
        if (MeetingUser* user = m_members.find(key)) {
            changed = user->camera != camera;
            // Vendor and url are stored even when the camera value is the same, but a change in
            // them alone raises no event.
            user->camera = camera;
            user->vvd = vvd;
            user->vurl = vurl;
        }
    }
    if (changed) {
        // This takes m_mutex itself and must therefore stay outside the block above, or the thread
        // would deadlock. Clearing the count keeps earlier disagreements with the old value from
        // counting against the new one.
        clearUserStatusCount(key, kCamera);
        if (notify) {
            m_host.events().fireCameraEvent(uid, dt, m_host.context().meetingId(), camera);
        }
    }
    // The policy is told on every call, also when the camera did not change or the member is not
    // in the table.
    tellPolicy(key, camera, logged);
}

// Follows the pattern of setUserCamera: compare and store under the lock, then clear the counter
// and raise the event outside it. An unknown member leaves changed false, so nothing is announced.
// The context's host list is not touched here; applyHostRule does that for roles that come from
// lists.
void MeetingNormalUserMgr::setUserRole(uint64_t uid, uint32_t dt, int role, bool notify)
{
    if (gate()) {
        xlog::logi("[%s]: setUserRole, uid = %llu role = %d bNotify=%d", "MeetingNormalUserMgr::setUserRole", ull(uid),
                   role, notify ? 1 : 0);
    }
    const UserKey key = rosterKey(uid, dt);
    bool changed = false;
    {
        Lock lock(m_mutex);
        if (MeetingUser* user = m_members.find(key)) {
            changed = user->role != role;
            user->role = role;
        }
    }
    if (changed) {
        clearUserStatusCount(key, kRole);
        if (notify) {
            m_host.events().fireRoleEvent(uid, dt, m_host.context().meetingId(), role);
        }
    }
}

// Same steps as setUserRole, for the speaker state: setting the stored value again neither clears
// the counter nor raises an event.
void MeetingNormalUserMgr::setUserSpeaker(uint64_t uid, uint32_t dt, int speaker, bool notify)
{
    if (gate()) {
        xlog::logi("[%s]: setUserSpeaker, uid = %llu speaker= %d bNotify=%d", "MeetingNormalUserMgr::setUserSpeaker",
                   ull(uid), speaker, notify ? 1 : 0);
    }
    const UserKey key = rosterKey(uid, dt);
    bool changed = false;
    {
        Lock lock(m_mutex);
        if (MeetingUser* user = m_members.find(key)) {
            changed = user->speaker != speaker;
            user->speaker = speaker;
        }
    }
    if (changed) {
        clearUserStatusCount(key, kSpeaker);
        if (notify) {
            m_host.events().fireSpeakerEvent(uid, dt, static_cast<uint32_t>(speaker), m_host.context().meetingId());
        }
    }
}

// The type indexes an array of four, so anything outside 0 to 3 is answered with 0 before the
// lookup. A member without counters also reads as 0, and no entry is made for it.
int MeetingNormalUserMgr::getUserStatusCount(const UserKey& key, int type) const
{
    if (type < 0 || type > 3) {
        return 0;
    }
    Lock lock(m_mutex);
    auto it = m_counters.find(key);
    return it == m_counters.end() ? 0 : it->second[type];
}

void MeetingNormalUserMgr::setUserStatusCount(const UserKey& key, int type, int value)
{
    if (type < 0 || type > 3) {
        return;
    }
    Lock lock(m_mutex);
    // emplace keeps an existing entry, so the counts of the other three states survive; only a
    // member without an entry starts from four zeros.
    auto it = m_counters.emplace(key, std::array<int, 4>{0, 0, 0, 0}).first;
    it->second[type] = value;
}

void MeetingNormalUserMgr::clearUserStatusCount(const UserKey& key, int type)
{
    xlog::logi("[%s]: clear user status count uid=%llu dt=%d type=%d", "MeetingNormalUserMgr::clearUserStatusCount",
               ull(key.uid), key.dt, type);
    if (type < 0 || type > 3) {
        return;
    }
    Lock lock(m_mutex);
    // find rather than emplace: a member without counters already reads as 0 and needs no entry.
    auto it = m_counters.find(key);
    if (it != m_counters.end()) {
        it->second[type] = 0;
    }
}

void MeetingNormalUserMgr::delUserStatus(const UserKey& key)
{
    xlog::logi("[%s]: delete user status uid=%s", "MeetingNormalUserMgr::delUserStatus", key.toString().c_str());
    Lock lock(m_mutex);
    m_counters.erase(key);
}

uint16_t MeetingNormalUserMgr::getUserDt(uint64_t uid) const
{
    const uint16_t dt = getUserKey(uid).dt;
    xlog::logi("[%s]: getUserDt=%d for uid=%llu", "MeetingNormalUserMgr::getUserDt", dt, ull(uid));
    return dt;
}

// On false the two output values are left untouched, so the caller must check the result before
// using them.
bool MeetingNormalUserMgr::getUserVideoVendor(const UserKey& key, int& vvd, std::string& vurl) const
{
    Lock lock(m_mutex);
    const MeetingUser* user = m_members.find(key);
    if (user == nullptr) {
        return false;
    }
    vvd = user->vvd;
    vurl = user->vurl;
    return true;
}

void MeetingNormalUserMgr::getCastUsers(std::vector<MeetingUser>& out) const
{
    // Pointers are sorted instead of whole records. They point into the table and hold only while
    // the lock does, so the copying into out must finish before it is released.
    std::vector<const MemberTable::Entry*> casts;
    Lock lock(m_mutex);
    m_members.forEach([&casts](const MemberTable::Entry& entry) {
        if (entry.user.flag == MEETING_USER_FLAG_SCREEN_CAST) {
            casts.push_back(&entry);
        }
    });
    // In key order, uid then device type.
    std::sort(casts.begin(), casts.end(),
              [](const MemberTable::Entry* a, const MemberTable::Entry* b) { return a->key < b->key; });
    // Appends to out without clearing it; what the caller already had there stays in front.
    for (const MemberTable::Entry* entry : casts) {
        out.push_back(entry->user);
    }
}

uint32_t MeetingNormalUserMgr::getVideoUserCount() const
{
    Lock lock(m_mutex);
    uint32_t count = 0;
    // Any camera value except 1 counts, not just 0.
    m_members.forEach([&count](const MemberTable::Entry& entry) { count += entry.user.camera != 1 ? 1 : 0; });
    return count;
}

bool MeetingNormalUserMgr::isCastUser(uint64_t uid, uint32_t dt) const
{
    Lock lock(m_mutex);
    // The device type is narrowed to 16 bits to fit the table's key.
    const MeetingUser* user = m_members.find(uid, static_cast<uint16_t>(dt));
    return user != nullptr && user->flag == MEETING_USER_FLAG_SCREEN_CAST;
}

void MeetingNormalUserMgr::clear()
{
    RosterStore::clear();
    Lock lock(m_mutex);
    // The counters are kept apart from the base class's data and need their own clearing, or a
    // returning member would inherit old counts.
    m_counters.clear();
}

// Decides whether a differing list value is believed. With stored 1, incoming 0 and notify set,
// the first call raises the count from 0 to 1, the second to 2, and the third stores 0 and returns
// true. Without notify the value is not taken, though the count still rises. An agreeing value
// leaves the count alone, so the sightings need not be consecutive.
bool MeetingNormalUserMgr::takeState(const UserKey& key, int type, int32_t& stored, int32_t incoming, bool notify)
{
    if (incoming == stored) {
        return false;
    }
    const int count = getUserStatusCount(key, type);
    if (count >= 2 && notify) {
        stored = incoming;
        return true;
    }
    setUserStatusCount(key, type, count + 1);
    return false;
}

// Keeps the context's host list and announces one host at a time. Say A is the only listed host
// and B is reported as host: A is announced with role 0 but stays listed, and B is added and
// announced. When B later drops to 0, B is removed and A is announced as host again. A role that
// changes nothing in the list raises no event.
void MeetingNormalUserMgr::applyHostRule(const UserKey& key, int role)
{
    MeetingContext& context = m_host.context();
    MeetingEventMgr& events = m_host.events();
    const uint64_t mid = context.meetingId();
    const bool isHost = context.hasRole4User(key.uid, key.dt);
    if (!isHost && role == MEETING_ROLE_HOST) {
        std::vector<UserKey> hosts;
        // Read before the new host is added, so the last entry is an earlier host and not the new
        // one.
        context.getRole4Users(hosts);
        if (!hosts.empty()) {
            events.fireRoleEvent(hosts.back().uid, hosts.back().dt, mid, 0);
        }
        context.addRole4User(key.uid, key.dt);
        events.fireRoleEvent(key.uid, key.dt, mid, MEETING_ROLE_HOST);
    } else if (isHost && role == 0) {
        context.removeRole4User(key.uid, key.dt);
        events.fireRoleEvent(key.uid, key.dt, mid, 0);
        std::vector<UserKey> hosts;
        context.getRole4Users(hosts);
        // A remaining host entry with the same uid, on another device, is not announced.
        if (!hosts.empty() && hosts.back().uid != key.uid) {
            events.fireRoleEvent(hosts.back().uid, hosts.back().dt, mid, MEETING_ROLE_HOST);
        }
    }
}

// Handles the common case under a single lock, without copying the record out and back. kAbsent
// and kAnnounce both return before anything is written, so mergeItem can start over from unchanged
// data. kDone means the item is fully merged and there is no event to raise.
MeetingNormalUserMgr::QuietMerge MeetingNormalUserMgr::mergeQuietly(const UserKey& key, const VmtUserItem& item,
                                                                    const NetDetail& net, bool notify)
{
    Lock lock(m_mutex);
    MeetingUser* const found = m_members.find(key);
    if (found == nullptr) {
        return QuietMerge::kAbsent;
    }
    MeetingUser& user = *found;
    // The array positions are the counter types, which lets one loop cover all four states; the
    // static_assert below guards that order.
    const int32_t incoming[4] = {static_cast<int32_t>(item.camera), static_cast<int32_t>(item.mic),
                                 static_cast<int32_t>(item.role), static_cast<int32_t>(item.speaker)};
    const int32_t stored[4] = {user.camera, user.mic, user.role, user.speaker};
    static_assert(kCamera == 0 && kMic == 1 && kRole == 2 && kSpeaker == 3, "states in counter order");
    auto counters = m_counters.find(key);
    bool disagrees = false;
    for (int type = 0; type < 4; ++type) {
        if (incoming[type] == stored[type]) {
            continue;
        }
        disagrees = true;
        // takeState would take it now and an event would follow.
        if (notify && counters != m_counters.end() && counters->second[type] >= 2) {
            return QuietMerge::kAnnounce;
        }
    }
    if (disagrees) {
        if (counters == m_counters.end()) {
            counters = m_counters.emplace(key, std::array<int, 4>{0, 0, 0, 0}).first;
        }
        // Counted in a second pass, after no state asked for an announcement. Counting in the
        // first loop would raise a count here and again in takeState for the same item.
        for (int type = 0; type < 4; ++type) {
            if (incoming[type] != stored[type]) {
                ++counters->second[type];
            }
        }
    }
    // These fields need no repeated sightings and are taken at once. Camera, mic, role and speaker
    // keep their stored values even though the item disagreed.
    user.vvd = static_cast<int32_t>(item.vvd);
    user.vurl = item.vurl;
    user.os = static_cast<int32_t>(item.os);
    user.name = item.name;
    user.flag = static_cast<int32_t>(item.flag);
    applyNetDetail(net, user);
    return QuietMerge::kDone;
}

// Merges one list item, with three outcomes: a quiet update in place, a new member collected in
// added, or a known member with at least one change to announce. New members are not stored here;
// the caller does that once for the whole list.
void MeetingNormalUserMgr::mergeItem(const VmtUserItem& item, const NetDetail& net, bool notify, bool full,
                                     Additions& added, bool logged)
{
    const UserKey key = rosterKey(item.uid, item.dt);
    const UserKey own = m_host.ownKey();
    const uint64_t mid = m_host.context().meetingId();
    // A known member whose list brings nothing to announce is updated where it is stored.
    const QuietMerge quiet = mergeQuietly(key, item, net, notify);
    if (quiet == QuietMerge::kDone) {
        logUpdate(item, full, logged);
        if (logged) {
            xlog::logi("[%s]: update Meeting User uid=%s", m_name, key.toString().c_str());
        }
        return;
    }
    MeetingUser record;
    // The lock was released after mergeQuietly, so a member that was known there can be gone by
    // now. The copy then fails and the item is handled as a new member.
    if (quiet == QuietMerge::kAbsent || !getMeetingUser(item.uid, item.dt, record)) {
        MeetingUser user(item.uid, static_cast<int32_t>(item.dt), static_cast<int32_t>(item.camera));
        user.os = static_cast<int32_t>(item.os);
        user.device = item.device;
        user.mic = static_cast<int32_t>(item.mic);
        user.role = static_cast<int32_t>(item.role);
        user.speaker = static_cast<int32_t>(item.speaker);
        user.flag = static_cast<int32_t>(item.flag);
        user.name = item.name;
        user.vvd = static_cast<int32_t>(item.vvd);
        user.vurl = item.vurl;
        user.joinLocalStamp = protoSystemTime64();
        applyNetDetail(net, user);
        if (full) {
            user.syncVvd = user.vvd;
            xlog::logi("[%s]: user joined: uid=%llu, dt=%u, camera=%u, mic=%u, role=%u, speaker=%u, flag=%u, name=%s, "
                       "notify=%d",
                       "MeetingNormalUserMgr::syncUserList", ull(item.uid), item.dt, item.camera, item.mic, item.role,
                       item.speaker, item.flag, item.name.c_str(), notify ? 1 : 0);
        } else {
            if (logged) {
                xlog::logi("[%s]: syncAddUserList user joined: uid=%llu, dt=%u,os=%u, camera=%u, mic=%u, flag=%u "
                           "name=%s",
                           "MeetingNormalUserMgr::syncAddUserList", ull(item.uid), item.dt, item.os, item.camera,
                           item.mic, item.flag, item.name.c_str());
            }
            // The own member is never stored, and not reported as a remote member either.
            if (!isOwn(own, item.uid, item.dt)) {
                // With a partial list the engine and the policy are told right here; with a full
                // list syncUserList does it after storing the records.
                if (kelo::video::IMediaEngine* engine = m_host.mediaEngine()) {
                    engine->addUser(key, mediaChannel(item.uid), static_cast<int>(item.camera),
                                    static_cast<int>(item.mic));
                }
                tellPolicy(key, static_cast<int>(item.camera), logged);
            }
        }
        // Leaves before anything is collected, so the own device gets neither a record nor a join
        // event.
        if (isOwn(own, item.uid, item.dt)) {
            return;
        }
        // These values must be copied before the record is moved away below.
        added.joined.push_back(Additions::Joined{user.uid, static_cast<uint32_t>(user.dt), user.camera, user.mic});
        added.uids.push_back(item.uid);
        added.records.add(key, std::move(user));
        // The event is raised while the record is still waiting in added; the caller stores it
        // after the loop.
        if (notify) {
            m_host.events().fireJoinEvent(item.uid, static_cast<int32_t>(item.dt), mid,
                                          static_cast<int32_t>(item.camera), static_cast<int32_t>(item.mic),
                                          static_cast<int32_t>(item.role), static_cast<int32_t>(item.flag),
                                          item.device, static_cast<int32_t>(item.speaker), item.name);
        }
        return;
    }

    logUpdate(item, full, logged);
    // takeState writes to the local copy, so record.camera already holds the new value when the
    // event is raised. The table sees the copy only through updateMeetingUser at the end, so every
    // field has to be set before that call.
    if (takeState(key, kCamera, record.camera, static_cast<int32_t>(item.camera), notify)) {
        m_host.events().fireCameraEvent(item.uid, item.dt, mid, record.camera);
    }
    record.vvd = static_cast<int32_t>(item.vvd);
    record.vurl = item.vurl;
    if (takeState(key, kMic, record.mic, static_cast<int32_t>(item.mic), notify)) {
        m_host.events().fireMicEvent(item.uid, item.dt, mid, record.mic);
    }
    // A role change may concern a second member, the previous or next host, so it goes through
    // applyHostRule instead of raising a single event.
    if (takeState(key, kRole, record.role, static_cast<int32_t>(item.role), notify)) {
        applyHostRule(key, record.role);
    }
    if (takeState(key, kSpeaker, record.speaker, static_cast<int32_t>(item.speaker), notify)) {
        m_host.events().fireSpeakerEvent(item.uid, item.dt, static_cast<uint32_t>(record.speaker), mid);
    }
    record.os = static_cast<int32_t>(item.os);
    record.name = item.name;
    record.flag = static_cast<int32_t>(item.flag);
    applyNetDetail(net, record);
    updateMeetingUser(key, record);
}

// Merges a partial list. Null entries are skipped, and stored members that the list does not name
// are left alone. New members are gathered first and stored in one step after the loop.
void MeetingNormalUserMgr::syncAddUserList(const std::vector<VmtUserItem*>& items, bool notify)
{
    xlog::logi("[%s]: sync normal user add users.size(%d) notify=%d", "MeetingNormalUserMgr::syncAddUserList",
               static_cast<int>(items.size()), notify ? 1 : 0);
    const bool logged = gate();
    Additions added;
    MemberNetReader reader;
    for (const VmtUserItem* item : items) {
        if (item != nullptr) {
            // Fresh for each item, so one member's network values cannot carry over to the next;
            // the reader is shared by the whole list.
            NetDetail net;
            net.read(reader, item->net_data);
            mergeItem(*item, net, notify, false, added, logged);
        }
    }
    if (!added.records.empty()) {
        addUserlist(std::move(added.records));
    }
    if (!added.uids.empty()) {
        addUids(added.uids);
    }
}

// Merges a full list and also passes each remote account's stream report to the policy. Nothing in
// these steps removes a stored member that the list lacks.
void MeetingNormalUserMgr::syncUserList(const std::vector<VmtUserItem*>& items, bool notify)
{
    xlog::logi("[%s]: syncUserList___start users.size=%d notify=%d", "MeetingNormalUserMgr::syncUserList",
               static_cast<int>(items.size()), notify ? 1 : 0);
    const bool logged = gate();
    const UserKey own = m_host.ownKey();
    Additions added;
    MemberNetReader reader;
    for (const VmtUserItem* item : items) {
        if (item == nullptr) {
            continue;
        }
        NetDetail net;
        net.read(reader, item->net_data);
        // Only the uid is compared, so the own account's other devices make no peer report either,
        // though they are still merged below.
        if (item->uid != own.uid) {
            std::vector<VideoStreamInfo> peers;
            for (const VideoStreamInfo* stream : {&net.hd, &net.ld}) {
                // A bitrate of 0 drops the stream: with hd at 800000 and ld at 0 only hd is
                // reported, and with both at 0 no report is made.
                if (stream->bitrate != 0) {
                    peers.push_back(*stream);
                }
            }
            if (!peers.empty()) {
                m_host.policyAddPeerReport(item->uid, peers);
            }
            xlog::logi("[%s]: viewpolicy: add peer report, uid=%llu, hd_videoStream=" CONFKIT_STREAM_INFO_FORMAT
                       ", ld_videostream=" CONFKIT_STREAM_INFO_FORMAT,
                       "MeetingNormalUserMgr::syncUserList", ull(item->uid), CONFKIT_STREAM_INFO_ARGS(net.hd),
                       CONFKIT_STREAM_INFO_ARGS(net.ld));
        }
        mergeItem(*item, net, notify, true, added, logged);
    }
    if (!added.uids.empty()) {
        addUids(added.uids);
    }
    if (!added.records.empty()) {
        addUserlist(std::move(added.records));
    }
    // Runs after the records are stored, so the engine and the policy are told of members that are
    // already in the table. It walks joined because added.records has been moved away.
    for (const Additions::Joined& user : added.joined) {
        const UserKey key = rosterKey(user.uid, user.dt);
        if (kelo::video::IMediaEngine* engine = m_host.mediaEngine()) {
            engine->addUser(key, mediaChannel(user.uid), user.camera, user.mic);
        }
        // The key as UserKey::toString writes it, formatted only when the line is written.
        if (user.camera == 0) {
            // Same camera rule as in tellPolicy, but these lines are written whatever the gate
            // says.
            xlog::logi("[%s]: viewpolicy: add user:%llu-%u", "MeetingNormalUserMgr::syncUserList", ull(key.uid),
                       static_cast<unsigned>(key.dt));
            m_host.policyAddUser(key);
        } else {
            xlog::logi("[%s]: viewpolicy: remove user:%llu-%u", "MeetingNormalUserMgr::syncUserList", ull(key.uid),
                       static_cast<unsigned>(key.dt));
            m_host.policyRemoveUser(key);
        }
    }
    xlog::logi("[%s]: syncUserList___end", "MeetingNormalUserMgr::syncUserList");
}

}  // namespace confkit
