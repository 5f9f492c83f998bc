#include "roster_store.h"

#include <algorithm>
#include <utility>

#include <journal/xlog.h>

#include "meeting_context.h"
#include "meeting_event_mgr.h"

namespace confkit {

using Lock = std::lock_guard<std::mutex>;

RosterStore::RosterStore(RosterHost& host, std::function<bool()> logGate, const char* name)
    : m_host(host), m_logGate(std::move(logGate)), m_name(name)
{
}

kelo::video::UserKey RosterStore::firstKeyLocked(uint64_t uid) const
{
    auto it = m_members.lower_bound(kelo::video::UserKey(uid, 0, 0));
    if (it != m_members.end() && it->first.uid == uid) {
        return it->first;
    }
    return kelo::video::UserKey();
}

bool RosterStore::hasUser(uint64_t uid, uint32_t dt) const
{
    Lock lock(m_mutex);
    return m_members.count(rosterKey(uid, dt)) != 0;
}

bool RosterStore::getMeetingUser(uint64_t uid, uint32_t dt, MeetingUser& out) const
{
    Lock lock(m_mutex);
    auto it = m_members.find(rosterKey(uid, dt));
    if (it == m_members.end()) {
        return false;
    }
    out = it->second;
    return true;
}

void RosterStore::getUserByKey(const kelo::video::UserKey& key, MeetingUser& out) const
{
    Lock lock(m_mutex);
    auto it = m_members.find(key);
    if (it != m_members.end()) {
        out = it->second;
    }
}

kelo::video::UserKey RosterStore::getUserKey(uint64_t uid) const
{
    Lock lock(m_mutex);
    return firstKeyLocked(uid);
}

bool RosterStore::fillVmtUserItem(uint64_t uid, VmtUserItem* item) const
{
    if (item == nullptr) {
        return false;
    }
    Lock lock(m_mutex);
    // The first device of uid, as firstKeyLocked finds it.
    const auto it = m_members.lower_bound(kelo::video::UserKey(uid, 0, 0));
    if (it == m_members.end() || it->first.uid != uid || uid == 0) {
        return false;
    }
    const MeetingUser& user = it->second;
    item->uid = user.uid;
    item->dt = static_cast<uint32_t>(user.dt);
    item->os = static_cast<uint32_t>(user.os);
    item->device = user.device;
    item->mic = static_cast<uint32_t>(user.mic);
    item->camera = static_cast<uint32_t>(user.camera);
    item->role = static_cast<uint32_t>(user.role);
    item->flag = static_cast<uint32_t>(user.flag);
    item->speaker = static_cast<uint32_t>(user.speaker);
    item->name = user.name;
    item->status = 0;
    return true;
}

void RosterStore::getUsers(MemberMap& out) const
{
    Lock lock(m_mutex);
    out = m_members;
}

std::vector<uint64_t> RosterStore::getUids() const
{
    Lock lock(m_mutex);
    return m_uids.values();
}

std::size_t RosterStore::getUidCount() const
{
    Lock lock(m_mutex);
    return m_uids.size();
}

bool RosterStore::updateMeetingUser(const kelo::video::UserKey& key, const MeetingUser& record)
{
    if (gate()) {
        xlog::logi("[%s]: update Meeting User uid=%s", m_name, key.toString().c_str());
    }
    Lock lock(m_mutex);
    auto it = m_members.find(key);
    if (it == m_members.end()) {
        return false;
    }
    it->second = record;
    return true;
}

void RosterStore::addUserlist(std::vector<MeetingUser>&& users)
{
    {
        Lock lock(m_mutex);
        for (MeetingUser& user : users) {
            m_members.insert_or_assign(rosterKey(user.uid, static_cast<uint32_t>(user.dt)), std::move(user));
        }
    }
    users.clear();
}

void RosterStore::addUsers(MemberMap&& users)
{
    {
        Lock lock(m_mutex);
        m_members.merge(users);
        // What is left had a record under its key already: the list's record replaces it.
        for (auto& entry : users) {
            m_members.insert_or_assign(entry.first, std::move(entry.second));
        }
    }
    users.clear();
}

void RosterStore::addUids(const std::vector<uint64_t>& uids)
{
    const bool logged = gate();
    Lock lock(m_mutex);
    m_uids.reserve(std::max(m_uids.size(), uids.size()));
    for (uint64_t uid : uids) {
        if (m_uids.add(uid) && logged) {
            xlog::logi("[%s]: add user uid=%llu", m_name, static_cast<unsigned long long>(uid));
        }
    }
}

void RosterStore::removeUids(const std::vector<uint64_t>& uids)
{
    const bool logged = gate();
    Lock lock(m_mutex);
    for (uint64_t uid : uids) {
        if (m_uids.remove(uid) && logged) {
            xlog::logi("[%s]: remove user uid=%llu", m_name, static_cast<unsigned long long>(uid));
        }
    }
}

bool RosterStore::eraseUser(uint64_t uid, uint32_t dt)
{
    Lock lock(m_mutex);
    return m_members.erase(rosterKey(uid, dt)) != 0;
}

void RosterStore::removeUser(uint64_t uid, bool notify)
{
    const kelo::video::UserKey key = getUserKey(uid);
    if (key.uid == 0) {
        xlog::logi("[%s]: remove user uid=%llu no find", m_name, static_cast<unsigned long long>(uid));
        return;
    }
    MeetingUser record;
    getUserByKey(key, record);
    if (removeUser(key.uid, static_cast<uint32_t>(key.dt)) && notify) {
        m_host.events().fireLeaveEvent(key.uid, key.dt, m_host.context().meetingId(), record.device);
    }
}

void RosterStore::clear()
{
    Lock lock(m_mutex);
    m_members.clear();
    m_uids.clear();
}

}  // namespace confkit
