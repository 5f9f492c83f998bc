/*
 * Keeps the membership of one meeting consistent across two rosters, a meeting-wide uid list and a
 * member count. Join and leave events change one member at a time, while lists from the room
 * server are split by guest flag, merged into the rosters and then into the uid list. A uid list
 * that shows unknown uids leads, through the sync policy, to a member query whose reply returns
 * via syncUsersByUids. A program query that local data cannot answer parks its type in the meeting
 * context until that reply or a failure arrives.
 */
#include "meeting_user_mgr.h"

#include <algorithm>
#include <unordered_set>
#include <utility>

#include <journal/xlog.h>
#include <norvicore/clock.h>

#include "meeting_context.h"
#include "meeting_event_mgr.h"
#include "meeting_tasks.h"

namespace confkit {

namespace {

using Lock = std::lock_guard<std::mutex>;

using xlog::ull;

}  // namespace

// Both rosters get a callback into isLogEnabled, which locks m_mutex. That mutex is not recursive,
// so calling a roster with it held would deadlock as soon as the roster asks whether to log.
MeetingUserMgr::MeetingUserMgr(RosterHost& host, std::function<void(const std::vector<uint64_t>&)> queryRemote)
    : m_host(host),
      m_queryRemote(std::move(queryRemote)),
      m_normal(host, [this] { return isLogEnabled(); }),
      m_guests(host, [this] { return isLogEnabled(); }),
      m_policy(*this)
{
    if (IWorker* worker = m_host.rosterWorker()) {
        m_queryTask = std::make_unique<QueryUsersTask>(&m_host, worker);
    }
}

MeetingUserMgr::~MeetingUserMgr()
{
    // Both have to stop in the body. The mutex, count and uid list are declared after m_policy and
    // m_queryTask and are therefore destroyed before them, so a tick arriving during member
    // destruction would reach dead fields.
    m_policy.stopCheckSyncUserList();
    m_queryTask.reset();
}

// The rosters are emptied before the lock is taken because they may ask isLogEnabled. The count is
// written directly, since setUserCount refuses 0, and no count event goes out.
void MeetingUserMgr::clear()
{
    m_normal.clear();
    m_guests.clear();
    xlog::logi("[%s]: clear user uids ...", "MeetingUserMgr::clearUids");
    Lock lock(m_mutex);
    m_uids.clear();
    m_offline.clear();
    m_userCount = 0;
}

bool MeetingUserMgr::isLogEnabled() const
{
    Lock lock(m_mutex);
    return m_userCount >= 1 && m_userCount <= 15;
}

int MeetingUserMgr::getUserCount() const
{
    Lock lock(m_mutex);
    return m_userCount;
}

// Gives one uid per cast entry of the normal roster, without removing repeats; other methods use
// the size of the result as the number of casts.
std::vector<uint64_t> MeetingUserMgr::castUids() const
{
    std::vector<MeetingUser> casts;
    m_normal.getCastUsers(casts);
    std::vector<uint64_t> uids;
    for (const MeetingUser& cast : casts) {
        uids.push_back(cast.uid);
    }
    return uids;
}

int MeetingUserMgr::getMeetingUserCount(int type)
{
    const int count = getUserCount();
    const int normal = static_cast<int>(m_normal.getUidCount());
    int n = 0;
    if (type == 0) {
        n = count;
    } else if (type == 1) {
        // The roster's uids plus one for the own member, less the casts: 5 uids of which 1 is a
        // cast give 5 + 1 - 1 = 5.
        n = normal + 1 - static_cast<int>(castUids().size());
    } else if (type == 2) {
        // Guests are not counted in their roster but derived: a member count of 10 with 6 normal
        // uids gives 4. It is only as current as m_userCount.
        n = count - normal;
    }
    if (type == 0 && n < 0) {
        n = 1;
    }
    xlog::logi("[%s]: get Meeting user type=%d count=%d", "MeetingUserMgr::getMeetingUserCount", type, n);
    return n;
}

void MeetingUserMgr::getUidList(int type, std::list<uint64_t>& out, bool includeCasts)
{
    const std::vector<uint64_t> uids = uidList(type, includeCasts);
    out.assign(uids.begin(), uids.end());
}

// The own uid is appended when the stored list lacks it: to type 0 in any case, to type 1 unless
// the own member joined as a guest. An unknown type gives an empty list.
std::vector<uint64_t> MeetingUserMgr::uidList(int type, bool includeCasts)
{
    const uint64_t own = m_host.ownKey().uid;
    const std::vector<uint64_t> casts = includeCasts ? std::vector<uint64_t>() : castUids();
    const std::unordered_set<uint64_t> castSet(casts.begin(), casts.end());
    // The uids of a roster's list, the casts taken out when they are not wanted.
    const auto withoutCasts = [&castSet](std::vector<uint64_t> uids) {
        if (!castSet.empty()) {
            uids.erase(std::remove_if(uids.begin(), uids.end(), [&castSet](uint64_t uid) { return castSet.count(uid) != 0; }),
                       uids.end());
        }
        return uids;
    };
    const bool guest = m_host.context().joinFlag() == MEETING_USER_FLAG_GUEST;
    std::vector<uint64_t> out;
    if (type == 0) {
        std::vector<uint64_t> all;
        {
            // Only the copy is made under the lock; the casts are filtered out of the copy
            // afterwards.
            Lock lock(m_mutex);
            all = m_uids.values();
        }
        out = withoutCasts(std::move(all));
        if (std::find(out.begin(), out.end(), own) == out.end()) {
            out.push_back(own);
        }
    } else if (type == 1) {
        out = withoutCasts(m_normal.getUids());
        if (!guest && std::find(out.begin(), out.end(), own) == out.end()) {
            out.push_back(own);
        }
    } else if (type == 2) {
        // Guests are whatever is in the full list but not in the normal one: all {1, 2, 3, 9} and
        // normal {1, 2} give {3, 9}. The own uid passes only if it joined as a guest. The two
        // inner calls write their own log lines, so this branch returns before the one below.
        const std::vector<uint64_t> all = uidList(0, includeCasts);
        const UidList normal = uidSet(uidList(1, includeCasts));
        for (uint64_t uid : all) {
            if (!normal.contains(uid) && (uid != own || guest)) {
                out.push_back(uid);
            }
        }
        return out;
    }
    xlog::logi("[%s]: get uids.size=%d list type=%d", "MeetingUserMgr::getUidList", static_cast<int>(out.size()), type);
    return out;
}

UidList MeetingUserMgr::uidSet(const std::vector<uint64_t>& uids)
{
    UidList set;
    set.reserve(uids.size());
    for (uint64_t uid : uids) {
        set.add(uid);
    }
    return set;
}

// The answer is all or nothing: it comes from the rosters only if each uid asked for is listed and
// its record found, otherwise the whole list goes to the server. An empty list or a negative type
// ends here without any event.
void MeetingUserMgr::queryMeetingUserByUids(const std::list<uint64_t>& uids, int type)
{
    if (uids.empty() || type < 0) {
        return;
    }
    xlog::logi("[%s]: get meeting user by uids.size(%d) type=%d", "MeetingUserMgr::queryMeetingUserByUids",
               static_cast<int>(uids.size()), type);
    const UidList known = uidSet(uidList(type, false));
    const uint64_t own = m_host.ownKey().uid;
    bool answered =
        std::all_of(uids.begin(), uids.end(), [&](uint64_t uid) { return uid == own || known.contains(uid); });
    // Each member goes into the answer as it is found; one the rosters lack sends the query on.
    MeetingEventMgr::UserAnswer answer(0, m_host.context().meetingId(), answered ? uids.size() : 0);
    if (answered) {
        VmtUserItem item;  // fillVmtUserItem sets every field an answer writes
        for (uint64_t uid : uids) {
            // The own uid counts as answered but adds no item, so the answer can hold fewer items
            // than uids were asked for.
            if (uid == own) {
                continue;
            }
            // Type 1 looks only in the normal roster, type 2 only in the guest roster, and type 0
            // tries the normal one first.
            const bool found = (type != 2 && m_normal.fillVmtUserItem(uid, &item)) ||
                               (type != 1 && m_guests.fillVmtUserItem(uid, &item));
            if (!found) {
                answered = false;
                break;
            }
            answer.add(item);
        }
    }
    xlog::logi("[%s]: get meeting user by uids query=%d type=%d  bHave=%d", "MeetingUserMgr::queryMeetingUserByUids",
               answered ? 0 : 1, type, answered ? 1 : 0);
    if (answered) {
        m_host.events().fireQueryUserResEvent(answer);
        return;
    }
    // The type must be stored before the query is sent: syncUsersByUids and failUsersByUids read
    // it to tell a waiting program query from a background one, for which it is -1.
    m_host.context().setUidQueryType(type);
    if (m_queryRemote) {
        m_queryRemote(std::vector<uint64_t>(uids.begin(), uids.end()));
    }
}

// For type 0 a match in the normal roster wins over one among the guests; a type other than 0 and
// 1 is looked up among the guests.
bool MeetingUserMgr::getMeetingUser(uint64_t uid, uint32_t dt, MeetingUser& out, int type) const
{
    if (type == 0) {
        return m_normal.getMeetingUser(uid, dt, out) || m_guests.getMeetingUser(uid, dt, out);
    }
    if (type == 1) {
        return m_normal.getMeetingUser(uid, dt, out);
    }
    return m_guests.getMeetingUser(uid, dt, out);
}

void MeetingUserMgr::addUser(const JoinedMember& member)
{
    // Read before the rosters change, so that a uid is counted once however many devices it joins
    // with: if uid 7 joins on a second device, the roster may add it, but known is true and the
    // count stays.
    bool known = false;
    {
        Lock lock(m_mutex);
        known = m_uids.contains(member.uid);
    }
    bool added = false;
    if (member.flag == MEETING_USER_FLAG_GUEST) {
        // A guest is stored with camera and mic set to 1 whatever the event carried. The log line
        // below still prints the event's own values.
        JoinedMember closed = member;
        closed.camera = 1;
        closed.mic = 1;
        added = m_guests.addUser(closed);
    } else {
        added = m_normal.addUser(member);
    }
    if (isLogEnabled()) {
        xlog::logi("[%s]: add user add=%d uid=%llu dt=%u flag=%d camera=%d mic=%d name=%s", "MeetingUserMgr::addUser",
                   added ? 1 : 0, ull(member.uid), member.dt, member.flag, member.camera, member.mic,
                   member.name.c_str());
    }
    // A join wipes the misses counted for this uid, so a later absence from the uid list starts
    // again from zero.
    removeOfflineUid(member.uid);
    if (added && !known) {
        int count = 0;
        {
            Lock lock(m_mutex);
            m_uids.add(member.uid);
            count = m_userCount;
        }
        // A screen cast enters the uid list but not the member count. setUserCount locks m_mutex
        // itself and so has to run after the block above has released it.
        if (member.flag != MEETING_USER_FLAG_SCREEN_CAST) {
            setUserCount(count + 1, true);
        }
    }
}

void MeetingUserMgr::removeUser(uint64_t uid, uint32_t dt)
{
    bool known = false;
    {
        Lock lock(m_mutex);
        known = m_uids.contains(uid);
    }
    // Asked before the removal, because afterwards the roster has no record left from which to
    // tell a cast. Casts were not counted on joining, so they must not lower the count on leaving.
    const bool cast = isCastUser(uid, dt);
    if (isLogEnabled()) {
        xlog::logi("[%s]: start removeUser uid=%llu dt=%u bHas=%d isCastUser=%d", "MeetingUserMgr::removeUser",
                   ull(uid), dt, known ? 1 : 0, cast ? 1 : 0);
    }
    m_normal.removeUser(uid, dt);
    m_guests.removeUser(uid, dt);
    removeOfflineUid(uid);
    removeUids({uid});
    if (known && !cast) {
        setUserCount(getUserCount() - 1, true);
    }
}

// The new count is stored even when notify is false; only the event depends on notify and on a
// real change. The event is fired after the lock is released, so its handlers can call
// getUserCount.
void MeetingUserMgr::setUserCount(int count, bool notify)
{
    if (count <= 0) {
        xlog::logi("[%s]: return by set user count=%d notify=%d", "MeetingUserMgr::setUserCount", count, notify ? 1 : 0);
        return;
    }
    int old = 0;
    {
        Lock lock(m_mutex);
        old = m_userCount;
        m_userCount = count;
    }
    const bool changed = old != count;
    xlog::logi("[%s]: set user m_nUserCount=%d count=%d notify=%d change=%d", "MeetingUserMgr::setUserCount", old, count,
               notify ? 1 : 0, changed ? 1 : 0);
    if (changed && notify) {
        const kelo::video::UserKey own = m_host.ownKey();
        m_host.events().fireSyncUserCountEvent(own.uid, own.dt, m_host.context().meetingId(), count);
    }
}

// Extends the rosters and the uid list but leaves the member count alone, unlike syncAddUserList.
void MeetingUserMgr::syncUserList(const std::vector<VmtUserItem*>& items, bool notify)
{
    const SplitList split = splitByRoster(items);
    removeOfflineUids(split.uids);
    m_normal.syncUserList(split.normal, notify);
    m_guests.syncUserList(split.guests, notify);
    addUids(split.uids);
}

void MeetingUserMgr::syncAddUserList(const std::vector<VmtUserItem*>& items, bool notify)
{
    const SplitList split = splitByRoster(items);
    uint64_t castUid = 0;
    bool hasCast = false;
    for (VmtUserItem* item : items) {
        if (item != nullptr && item->flag == MEETING_USER_FLAG_SCREEN_CAST) {
            castUid = item->uid;
            hasCast = true;
        }
    }
    removeOfflineUids(split.uids);
    m_normal.syncAddUserList(split.normal, notify);
    m_guests.syncAddUserList(split.guests, notify);

    // Taken from the meeting-wide list, which this method extends only at addUids below, so it
    // still shows the state before this reply. Casts are included so that a known cast does not
    // look new, and the own uid is in it in any case.
    const UidList known = uidSet(uidList(0, true));
    std::vector<uint64_t> newAdd;
    bool castAdded = false;
    for (uint64_t uid : split.uids) {
        if (!known.contains(uid)) {
            newAdd.push_back(uid);
            castAdded = castAdded || (hasCast && uid == castUid);
        }
    }
    addUids(newAdd);
    xlog::logi("[%s]: sync user count oldCount=%d  newAdd=%d  normal_users.size=%d guests.size=%d",
               "MeetingUserMgr::syncAddUserList", static_cast<int>(known.size()), static_cast<int>(newAdd.size()),
               static_cast<int>(split.normal.size()), static_cast<int>(split.guests.size()));
    if (!newAdd.empty()) {
        // A newly added cast is taken off again: a count of 10 with 3 new uids, one of them the
        // cast, becomes 12.
        setUserCount(getUserCount() + static_cast<int>(newAdd.size()) - (castAdded ? 1 : 0), notify);
    }
}

void MeetingUserMgr::queryUidsLater(int type, int delayMs)
{
    if (!m_queryTask) {
        return;
    }
    // The lambda holds a raw pointer to the task that m_queryTask owns, so it must not run after
    // the destructor has reset it.
    QueryUsersTask* task = m_queryTask.get();
    task->rearm([task, type, delayMs] { task->update(type, delayMs); });
}

void MeetingUserMgr::syncQueryUsersByUids(const std::vector<uint64_t>& uids)
{
    if (m_queryRemote) {
        m_queryRemote(uids);
    }
}

void MeetingUserMgr::syncUidList(const std::vector<uint64_t>& uids, int type)
{
    // Only a full list moves the time stamp, which userCountChangePolicy uses to space out its
    // queries.
    if (type == UserSyncPolicy::kUidListAll) {
        Lock lock(m_mutex);
        m_lastUidQueryMs = protoSystemTime64();
    }
    xlog::logi("[%s]: sync uid list uids.size = %d query type =%d", "MeetingUserMgr::syncUidList",
               static_cast<int>(uids.size()), type);
    if (m_policy.onUidListArrived(uids.empty())) {
        queryUidsLater(type, UserSyncPolicy::kEmptyUidListRetryMs);
    }
    // An empty list must not reach the comparison below, where each member held would count as
    // missed.
    if (uids.empty()) {
        return;
    }
    // Room types and local types number differently: the room's guest list, type 3, becomes local
    // type 2. Other values are treated as the full list.
    const int localType = type == UserSyncPolicy::kUidListNormal ? 1 : type == UserSyncPolicy::kUidListGuests ? 2 : 0;

    const std::vector<uint64_t> oldList = uidList(localType, true);
    const UidList oldSet = uidSet(oldList);
    const UidList roomSet = uidSet(uids);
    // With {1, 2, 3} held and {2, 3, 4} listed, newDiffs is {4} and oldDiffs is {1}.
    std::vector<uint64_t> newDiffs;
    for (uint64_t uid : uids) {
        if (!oldSet.contains(uid)) {
            newDiffs.push_back(uid);
        }
    }
    std::vector<uint64_t> oldDiffs;
    for (uint64_t uid : oldList) {
        if (!roomSet.contains(uid)) {
            oldDiffs.push_back(uid);
        }
    }
    xlog::logi("[%s]: newDiffs.size=%d oldDiffs.size()=%d oldUids.size()=%d", "MeetingUserMgr::syncUidList",
               static_cast<int>(newDiffs.size()), static_cast<int>(oldDiffs.size()), static_cast<int>(oldList.size()));

    const uint64_t own = m_host.ownKey().uid;
    std::vector<uint64_t> dropped;
    for (uint64_t uid : oldDiffs) {
        if (uid == own) {
            continue;  // the own member is always in the meeting it is in
        }
        int misses = 0;
        {
            Lock lock(m_mutex);
            const auto it = m_offline.find(uid);
            misses = it != m_offline.end() ? it->second : 0;
        }
        // The policy turns the misses so far into either a higher count to store or a drop. Until
        // the drop the member stays in its roster and in the uid list.
        const UserSyncPolicy::MissStep step = UserSyncPolicy::onUidMissed(misses);
        if (!step.drop) {
            addOfflineUid(uid, step.newMissCount);
            continue;
        }
        // Only the rosters this list covers lose the member: a guest list says nothing about
        // normal members.
        if (localType == 0 || localType == 1) {
            m_normal.removeUser(uid, true);
        }
        if (localType == 0 || localType == 2) {
            m_guests.removeUser(uid, true);
        }
        removeOfflineUid(uid);
        dropped.push_back(uid);
    }
    removeUids(dropped);
    // A full list does not tell guests from normal members, so its new uids go only into the
    // meeting-wide list; the rosters learn of them from the member reply.
    if (localType == 1) {
        m_normal.addUids(newDiffs);
    } else if (localType == 2) {
        m_guests.addUids(newDiffs);
    }
    addUids(newDiffs);

    int count = getUserCount();
    if (localType == 0) {
        const int listed = static_cast<int>(uids.size());
        // A count that already reaches the list's length is kept. Otherwise, if there are new uids
        // or the count is below the old list, it follows the list less the casts: a count of 8, 12
        // uids listed and 2 casts give 10.
        if (count < listed && (!newDiffs.empty() || count < static_cast<int>(oldList.size()))) {
            count = listed - static_cast<int>(castUids().size());
        }
    }
    // The policy is handed the new count as an argument, because syncMemberCount returns the old
    // one until setUserCount runs below.
    m_policy.syncUsersByUidList(count, type, uids, newDiffs);
    if (localType == 0) {
        setUserCount(count, true);
    }
}

void MeetingUserMgr::syncUsersByUids(const std::vector<VmtUserItem*>& items)
{
    MeetingContext& context = m_host.context();
    const int pending = context.uidQueryType();
    const bool notify = pending == -1;
    const bool all = m_policy.isNotifyUsers();
    xlog::logi("[%s]: sync Users By Uids usertype=%d  bAll=%d notify=%d users.size=%d",
               "MeetingUserMgr::syncUsersByUids", pending, all ? 1 : 0, notify ? 1 : 0,
               static_cast<int>(items.size()));
    const SplitList split = splitByRoster(items);
    if (split.uids.empty()) {
        if (!notify) {
            // With a count of 1 or less an empty reply is a valid result, code 0. With more
            // members it is reported as code 2, the code a failed query gets.
            m_host.events().fireQueryUserResEvent(getUserCount() <= 1 ? 0 : 2, context.meetingId(), {});
            context.setUidQueryType(-1);
        }
        return;
    }
    removeOfflineUids(split.uids);
    // A reply to a waiting program query covers just the uids it asked for, so it is merged as an
    // addition even when the policy expects all members.
    if (all && notify) {
        m_normal.syncUserList(split.normal, notify);
        m_guests.syncUserList(split.guests, notify);
    } else {
        m_normal.syncAddUserList(split.normal, notify);
        m_guests.syncAddUserList(split.guests, notify);
    }
    addUids(split.uids);
    // With several screen-cast devices the count is the members the uid list holds, casts left
    // out: the same reply again leaves it as it is.
    const std::vector<uint64_t> casts = castUids();
    if (casts.size() >= 2) {
        setUserCount(static_cast<int>(uidList(0, false).size()), true);
    }
    if (!notify) {
        const std::vector<VmtUserItem*>* chosen = nullptr;
        // Declared outside the branches because chosen may point to it until the event has been
        // fired.
        std::vector<VmtUserItem*> every;
        if (pending == 0) {
            every = split.normal;
            every.insert(every.end(), split.guests.begin(), split.guests.end());
            chosen = &every;
        } else if (pending == 1) {
            chosen = &split.normal;
        } else if (pending == 2) {
            chosen = &split.guests;
        }
        if (chosen != nullptr) {
            m_host.events().fireQueryUserResEvent(0, context.meetingId(), *chosen);
        }
        context.setUidQueryType(-1);
    }
}

void MeetingUserMgr::failUsersByUids()
{
    MeetingContext& context = m_host.context();
    const int pending = context.uidQueryType();
    xlog::logw("[%s]: member query failed, waiting query type=%d", "MeetingUserMgr::failUsersByUids", pending);
    // A failed background query has nobody waiting for it and ends with the log line.
    if (pending != -1) {
        context.setUidQueryType(-1);
        m_host.events().fireQueryUserResEvent(2, context.meetingId(), {});
    }
}

// The room's count is used only as a hint that something changed. It is not stored; the member
// count follows later from the uid list.
void MeetingUserMgr::userCountChangePolicy(int count)
{
    const int current = getUserCount();
    m_host.context().setUserCountChanged(count != current);
    if (count == current) {
        xlog::logi("[%s]: user count not change nCurrentCount=%d nCount=%d", "MeetingUserMgr::userCountChangePolicy",
                   current, count);
        return;
    }
    // The interval is converted from seconds to milliseconds. If it is 10 and the last stamp is
    // 50000, changes before 60000 start no query; a stamp of 0 means no query has been noted yet.
    const uint64_t intervalMs = static_cast<uint64_t>(UserSyncPolicy::computeSyncInterval(current)) * 1000;
    const uint64_t now = protoSystemTime64();
    {
        Lock lock(m_mutex);
        if (m_lastUidQueryMs != 0 && now < m_lastUidQueryMs + intervalMs) {
            return;
        }
        // Stamped when the query is scheduled, not when it runs, so further count changes during
        // the five seconds of delay are held to the same interval.
        m_lastUidQueryMs = now;
    }
    xlog::logi("[%s]: user count change start to query uids by five seconds later .",
               "MeetingUserMgr::userCountChangePolicy");
    queryUidsLater(0, 5000);
    m_policy.updateCheckSyncUserInterval();
}

void MeetingUserMgr::checkSyncMeetingUsers()
{
    m_host.checkDealExpireEvent();
    m_policy.checkSyncUserList();
}

// Null items are skipped, and whatever is not a guest, casts included, goes to the normal list.
// The lists borrow the caller's pointers, so the items must outlive the result.
MeetingUserMgr::SplitList MeetingUserMgr::splitByRoster(const std::vector<VmtUserItem*>& items)
{
    SplitList split;
    for (VmtUserItem* item : items) {
        if (item != nullptr) {
            (item->flag == MEETING_USER_FLAG_GUEST ? split.guests : split.normal).push_back(item);
            split.uids.push_back(item->uid);
        }
    }
    return split;
}

void MeetingUserMgr::addUids(const std::vector<uint64_t>& uids)
{
    Lock lock(m_mutex);
    // Reserves for the larger size, not the sum, since a list often repeats uids already held: 100
    // held and 100 listed reserve 100.
    m_uids.reserve(std::max(m_uids.size(), uids.size()));
    for (uint64_t uid : uids) {
        m_uids.add(uid);
    }
}

void MeetingUserMgr::removeUids(const std::vector<uint64_t>& uids)
{
    Lock lock(m_mutex);
    for (uint64_t uid : uids) {
        if (m_uids.remove(uid)) {
            // Logged without asking isLogEnabled, which would lock m_mutex a second time here.
            xlog::logi("[%s]: remove uid =%llu", "MeetingUserMgr::removeUids", ull(uid));
        }
    }
}

void MeetingUserMgr::addOfflineUid(uint64_t uid, int count)
{
    {
        // The inner block releases the lock before isLogEnabled takes it again. The count given
        // replaces the stored one and is not added to it.
        Lock lock(m_mutex);
        m_offline[uid] = count;
    }
    if (isLogEnabled()) {
        xlog::logi("[%s]: add Offline uid=%llu ncount=%d", "MeetingUserMgr::addOfflineUid", ull(uid), count);
    }
}

bool MeetingUserMgr::isOfflineUid(uint64_t uid) const
{
    Lock lock(m_mutex);
    return m_offline.count(uid) != 0;
}

bool MeetingUserMgr::removeOfflineUid(uint64_t uid)
{
    Lock lock(m_mutex);
    return m_offline.erase(uid) != 0;
}

void MeetingUserMgr::removeOfflineUids(const std::vector<uint64_t>& uids)
{
    Lock lock(m_mutex);
    // Stops as soon as the table is empty, so a long member list costs almost nothing when nobody
    // is being missed.
    for (auto it = uids.begin(); it != uids.end() && !m_offline.empty(); ++it) {
        m_offline.erase(*it);
    }
}

}  // namespace confkit
