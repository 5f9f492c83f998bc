#include "user_stat.h"

#include <journal/xlog.h>
#include <norvicore/json_util.h>

namespace metrickit {
namespace {

using xlog::ull;

} // namespace

StatMgr& UserStatMgr::getStatMgrByUser(const UserKey& key)
{
    auto it = m_users.find(key);
    if (it != m_users.end()) {
        return *it->second;
    }
    xlog::logi("[%s]: user stat, add stat mgr for uid=%llu, dt=%d, size=%d", "UserStatMgr::getStatMgrByUser",
               ull(key.uid), key.dt, static_cast<int>(m_users.size()));
    return *(m_users[key] = std::make_unique<StatMgr>());
}

template <typename Use>
auto UserStatMgr::withStatMgr(const UserKey& key, Use use)
{
    {
        ShardedLock::Read lock(m_lock);
        auto it = m_users.find(key);
        if (it != m_users.end()) {
            return use(*it->second);
        }
    }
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
        auto it = m_users.find(key);
        if (it != m_users.end()) {
            it->second->countHeld(name, slot);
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
    m_users.erase(key);
}

void UserStatMgr::clear()
{
    ShardedLock::Write lock(m_lock);
    xlog::logi("[%s]: user stat clear", "UserStatMgr::clear");
    m_users.clear();
}

} // namespace metrickit
