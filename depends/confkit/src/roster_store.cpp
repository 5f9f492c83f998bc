/*
 * Guards one roster's member records and its uid list with a single mutex. Each accessor takes the
 * lock itself and hands results out as copies, so no pointer into the table outlives the lock.
 * Records and uids are changed by separate calls, and only clear empties both; callers keep the
 * two in step. The log gate is asked before the lock is taken, so the callback never runs under
 * it.
 */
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
    const MemberTable::Entry* entry = m_members.first(uid);
    // A default key stands for "not found"; removeUser recognises it by its uid of 0.
    return entry != nullptr ? entry->key : kelo::video::UserKey();
}

bool RosterStore::hasUser(uint64_t uid, uint32_t dt) const
{
    Lock lock(m_mutex);
    // The table keys device types in 16 bits, so the higher bits of dt are dropped here.
    return m_members.contains(uid, static_cast<uint16_t>(dt));
}

bool RosterStore::getMeetingUser(uint64_t uid, uint32_t dt, MeetingUser& out) const
{
    Lock lock(m_mutex);
    const MeetingUser* user = m_members.find(uid, static_cast<uint16_t>(dt));
    if (user == nullptr) {
        return false;
    }
    out = *user;
    return true;
}

void RosterStore::getUserByKey(const kelo::video::UserKey& key, MeetingUser& out) const
{
    Lock lock(m_mutex);
    if (const MeetingUser* user = m_members.find(key)) {
        out = *user;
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
    const MemberTable::Entry* entry = m_members.first(uid);
    // A uid of 0 is refused even if a record is stored under it, and item is then left untouched.
    if (entry == nullptr || uid == 0) {
        return false;
    }
    const MeetingUser& user = entry->user;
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
    out.clear();
    // The records come in storage order; the map sorts them by key.
    m_members.forEach([&out](const MemberTable::Entry& entry) { out.emplace(entry.key, entry.user); });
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
    // The lookup compares only uid and device type, so the other fields of key play no part in the
    // match. A missing member is not added.
    MeetingUser* user = m_members.find(key);
    if (user == nullptr) {
        return false;
    }
    *user = record;
    return true;
}

void RosterStore::addUserlist(RecordList&& users)
{
    Lock lock(m_mutex);
    m_members.commit(std::move(users));
}

void RosterStore::addUids(const std::vector<uint64_t>& uids)
{
    const bool logged = gate();
    Lock lock(m_mutex);
    // Sized for the longer of the two lists, not their sum, since the incoming uids may largely
    // repeat stored ones. With 100 stored and 120 given, room is made for 120; if more turn out to
    // be new, add grows the table itself.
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
    // Only the record goes; the uid stays listed until removeUids is called.
    return m_members.erase(uid, static_cast<uint16_t>(dt));
}

void RosterStore::removeUser(uint64_t uid, bool notify)
{
    // The lock is not held across this method: each call below takes it, and locking a std::mutex
    // twice on one thread is not allowed.
    const kelo::video::UserKey key = getUserKey(uid);
    if (key.uid == 0) {
        xlog::logi("[%s]: remove user uid=%llu no find", m_name, static_cast<unsigned long long>(uid));
        return;
    }
    MeetingUser record;
    // The record is copied before removal because the leave event needs its device.
    getUserByKey(key, record);
    // The cast selects the per-device overload rather than the one taking a bool. The event fires
    // only if that removal reports success.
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
