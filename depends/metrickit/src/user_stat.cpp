/*
 * Keeps a counter set per member and routes counts and reads to it. m_users owns the sets, while
 * m_byKey holds plain pointers to them for fast look-up, so both must change together under the
 * write lock. Counting and reading try the read lock first and take the write lock only to create
 * a set for a member that has none.
 */
#include "user_stat.h"

#include <journal/xlog.h>
#include <norvicore/json_util.h>

namespace metrickit {
namespace {

using xlog::ull;

// A place in a table of 2^bits places.
std::size_t placeOf(uint64_t uid, uint16_t dt, std::size_t places)
{
    // The mask picks a place only because places is a power of two. Different keys can land on the
    // same place, so look-ups compare uid and dt as well.
    const uint64_t mixed = (uid ^ (static_cast<uint64_t>(dt) << 48)) * 0x9E3779B97F4A7C15ull;
    return static_cast<std::size_t>(mixed >> 32) & (places - 1);
}

} // namespace

StatMgr* UserStatMgr::findStatMgr(const UserKey& key) const
{
    const std::size_t places = m_byKey.size();
    if (places == 0) {
        return nullptr;
    }
    // Probing stops at the member or at the first empty place. It is sure to end because the table
    // is at most half full.
    for (std::size_t at = placeOf(key.uid, key.dt, places);; at = (at + 1) & (places - 1)) {
        const Indexed& place = m_byKey[at];
        if (place.stats == nullptr) {
            return nullptr;
        }
        if (place.uid == key.uid && place.dt == key.dt) {
            return place.stats;
        }
    }
}

void UserStatMgr::indexLocked(const UserKey& key, StatMgr* stats)
{
    // The caller has already put the member into m_users, so the size includes it and a rebuild
    // picks it up without a separate insert. The fifth member gives 10 > 8 and moves the table
    // from 8 places to 16.
    if (2 * (m_users.size()) > m_byKey.size()) {
        reindexLocked();
        return;
    }
    const std::size_t places = m_byKey.size();
    std::size_t at = placeOf(key.uid, key.dt, places);
    while (m_byKey[at].stats != nullptr) {
        at = (at + 1) & (places - 1);
    }
    m_byKey[at] = Indexed{key.uid, key.dt, stats};
}

void UserStatMgr::reindexLocked()
{
    std::size_t places = 8;
    while (places < 2 * m_users.size()) {
        places *= 2;
    }
    m_byKey.assign(places, Indexed());
    for (const auto& entry : m_users) {
        std::size_t at = placeOf(entry.first.uid, entry.first.dt, places);
        while (m_byKey[at].stats != nullptr) {
            at = (at + 1) & (places - 1);
        }
        m_byKey[at] = Indexed{entry.first.uid, entry.first.dt, entry.second.get()};
    }
}

StatMgr& UserStatMgr::getStatMgrByUser(const UserKey& key)
{
    auto it = m_users.find(key);
    if (it != m_users.end()) {
        return *it->second;
    }
    xlog::logi("[%s]: user stat, add stat mgr for uid=%llu, dt=%d, size=%d", "UserStatMgr::getStatMgrByUser",
               ull(key.uid), key.dt, static_cast<int>(m_users.size()));
    // Stored in m_users before indexing, since indexLocked() may rebuild the table from that map.
    StatMgr& made = *(m_users[key] = std::make_unique<StatMgr>());
    indexLocked(key, &made);
    return made;
}

template <typename Use>
auto UserStatMgr::withStatMgr(const UserKey& key, Use use)
{
    {
        ShardedLock::Read lock(m_lock);
        if (StatMgr* stats = findStatMgr(key)) {
            return use(*stats);
        }
    }
    // The read lock is released before this one is taken, so another thread may have added the
    // member in between; getStatMgrByUser() therefore looks again. A mere read of an unknown
    // member also leaves an empty set behind.
    ShardedLock::Write lock(m_lock);
    return use(getStatMgrByUser(key));
}

void UserStatMgr::addCounter(const UserKey& key, const std::string& name)
{
    ShardedLock::Write lock(m_lock);
    xlog::logi("[%s]: user stat, counter add, uid=%llu, counter=%s", "UserStatMgr::addCounter", ull(key.uid),
               name.c_str());
    getStatMgrByUser(key).addCounter(name);
}

void UserStatMgr::count(const UserKey& key, const std::string& name)
{
    // A member's set changes only under this manager's write lock: its read lock covers the set.
    const std::size_t slot = threadSlot();
    {
        ShardedLock::Read lock(m_lock, slot);
        if (StatMgr* stats = findStatMgr(key)) {
            stats->countHeld(name, slot);
            return;
        }
    }
    ShardedLock::Write lock(m_lock);
    getStatMgrByUser(key).countHeld(name, slot);
}

uint64_t UserStatMgr::getBy10Sec(const UserKey& key, const std::string& name)
{
    return withStatMgr(key, [&](StatMgr& stats) { return stats.getBy10Sec(name); });
}

uint64_t UserStatMgr::getTotal(const UserKey& key, const std::string& name)
{
    return withStatMgr(key, [&](StatMgr& stats) { return stats.getTotal(name); });
}

std::string UserStatMgr::getTimelines()
{
    ShardedLock::Read lock(m_lock);
    if (m_users.empty()) {
        return std::string();
    }
    Json::Value timelines(Json::objectValue);
    for (const auto& entry : m_users) {
        std::string text = entry.second->getTimelines();
        // Quoted once more than the global counters: readers of this text expect it so.
        timelines[entry.first.toString()] = text.empty() ? text : JsonUtil::toString(Json::Value(text));
    }
    std::string result = JsonUtil::toString(timelines);
    xlog::logi("[%s]: user stat, get timeline=%s", "UserStatMgr::getTimelines", result.c_str());
    return result;
}

void UserStatMgr::clear(const UserKey& key)
{
    ShardedLock::Write lock(m_lock);
    xlog::logi("[%s]: user stat clear, uid=%llu, dt=%d", "UserStatMgr::clear", ull(key.uid), key.dt);
    // If A and B both hash to place 3 and B sits in 4, blanking 3 would end the search for B too
    // early. The rebuild also drops the pointer to the set just destroyed.
    if (m_users.erase(key) != 0) {
        reindexLocked(); // open addressing: a place is not simply emptied
    }
}

void UserStatMgr::clear()
{
    ShardedLock::Write lock(m_lock);
    xlog::logi("[%s]: user stat clear", "UserStatMgr::clear");
    m_users.clear();
    m_byKey.clear();
}

} // namespace metrickit
