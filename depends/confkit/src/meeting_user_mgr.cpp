#include "meeting_user_mgr.h"

#include <algorithm>
#include <unordered_set>
#include <utility>

#include <journal/xlog.h>

#include "meeting_context.h"
#include "meeting_event_mgr.h"

namespace confkit {

namespace {

using Lock = std::lock_guard<std::mutex>;

unsigned long long ull(uint64_t value) { return static_cast<unsigned long long>(value); }

}  // namespace

MeetingUserMgr::MeetingUserMgr(RosterHost& host, std::function<void(const std::vector<uint64_t>&)> queryRemote)
    : m_host(host),
      m_queryRemote(std::move(queryRemote)),
      m_normal(host, [this] { return isLogEnabled(); }),
      m_guests(host, [this] { return isLogEnabled(); })
{
}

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
        n = normal + 1 - static_cast<int>(castUids().size());
    } else if (type == 2) {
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
    out.clear();
    const uint64_t own = m_host.ownKey().uid;
    const std::vector<uint64_t> casts = castUids();
    const std::unordered_set<uint64_t> castSet(casts.begin(), casts.end());
    const bool guest = m_host.context().joinFlag() == MEETING_USER_FLAG_GUEST;
    if (type == 0) {
        std::vector<uint64_t> all;
        {
            Lock lock(m_mutex);
            all = m_uids.values();
        }
        for (uint64_t uid : all) {
            if (includeCasts || castSet.count(uid) == 0) {
                out.push_back(uid);
            }
        }
        if (std::find(out.begin(), out.end(), own) == out.end()) {
            out.push_back(own);
        }
    } else if (type == 1) {
        for (uint64_t uid : m_normal.getUids()) {
            if (includeCasts || castSet.count(uid) == 0) {
                out.push_back(uid);
            }
        }
        if (!guest && std::find(out.begin(), out.end(), own) == out.end()) {
            out.push_back(own);
        }
    } else if (type == 2) {
        std::list<uint64_t> all;
        std::list<uint64_t> normal;
        getUidList(0, all, includeCasts);
        getUidList(1, normal, includeCasts);
        const std::unordered_set<uint64_t> normalSet(normal.begin(), normal.end());
        for (uint64_t uid : all) {
            if (normalSet.count(uid) == 0 && (uid != own || guest)) {
                out.push_back(uid);
            }
        }
        return;
    }
    xlog::logi("[%s]: get uids.size=%d list type=%d", "MeetingUserMgr::getUidList", static_cast<int>(out.size()), type);
}

void MeetingUserMgr::queryMeetingUserByUids(const std::list<uint64_t>& uids, int type)
{
    if (uids.empty() || type < 0) {
        return;
    }
    xlog::logi("[%s]: get meeting user by uids.size(%d) type=%d", "MeetingUserMgr::queryMeetingUserByUids",
               static_cast<int>(uids.size()), type);
    std::list<uint64_t> knownList;
    getUidList(type, knownList, false);
    const std::unordered_set<uint64_t> known(knownList.begin(), knownList.end());
    const uint64_t own = m_host.ownKey().uid;
    bool answered = std::all_of(uids.begin(), uids.end(), [&](uint64_t uid) { return uid == own || known.count(uid); });
    std::vector<VmtUserItem> records;
    if (answered) {
        for (uint64_t uid : uids) {
            if (uid == own) {
                continue;
            }
            VmtUserItem item;
            const bool found = (type != 2 && m_normal.fillVmtUserItem(uid, &item)) ||
                               (type != 1 && m_guests.fillVmtUserItem(uid, &item));
            if (!found) {
                answered = false;
                records.clear();
                break;
            }
            records.push_back(item);
        }
    }
    xlog::logi("[%s]: get meeting user by uids query=%d type=%d  bHave=%d", "MeetingUserMgr::queryMeetingUserByUids",
               answered ? 0 : 1, type, answered ? 1 : 0);
    if (answered) {
        std::vector<VmtUserItem*> pointers;
        for (VmtUserItem& item : records) {
            pointers.push_back(&item);
        }
        m_host.events().fireQueryUserResEvent(0, m_host.context().meetingId(), pointers);
        return;
    }
    m_host.context().setUidQueryType(type);
    if (m_queryRemote) {
        m_queryRemote(std::vector<uint64_t>(uids.begin(), uids.end()));
    }
}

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
    bool known = false;
    {
        Lock lock(m_mutex);
        known = m_uids.contains(member.uid);
    }
    bool added = false;
    if (member.flag == MEETING_USER_FLAG_GUEST) {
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
    removeOfflineUid(member.uid);
    if (added && !known) {
        int count = 0;
        {
            Lock lock(m_mutex);
            m_uids.add(member.uid);
            count = m_userCount;
        }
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

void MeetingUserMgr::syncUserList(const std::vector<VmtUserItem*>& items, bool notify)
{
    const SplitList split = splitByRoster(items);
    m_normal.syncUserList(split.normal, notify);
    m_guests.syncUserList(split.guests, notify);
    addUids(split.uids);
}

void MeetingUserMgr::syncAddUserList(const std::vector<VmtUserItem*>& items, bool notify)
{
    const SplitList split = splitByRoster(items);
    m_normal.syncAddUserList(split.normal, notify);
    m_guests.syncAddUserList(split.guests, notify);
    addUids(split.uids);
}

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
    for (uint64_t uid : uids) {
        m_uids.add(uid);
    }
}

void MeetingUserMgr::removeUids(const std::vector<uint64_t>& uids)
{
    Lock lock(m_mutex);
    for (uint64_t uid : uids) {
        if (m_uids.remove(uid)) {
            xlog::logi("[%s]: remove uid =%llu", "MeetingUserMgr::removeUids", ull(uid));
        }
    }
}

void MeetingUserMgr::addOfflineUid(uint64_t uid, int count)
{
    {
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

}  // namespace confkit
