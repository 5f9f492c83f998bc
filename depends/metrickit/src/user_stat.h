// One counter set per member of the meeting.
#pragma once

#include "stat_counter.h"

#include <sightkit/video_stream.h>

#include <norvicore/thread.h>

#include <map>
#include <memory>
#include <string>

namespace metrickit {

using kelo::video::UserKey;

class UserStatMgr {
public:
    void addCounter(const UserKey& key, const std::string& name);
    void count(const UserKey& key, const std::string& name);
    uint64_t getBy10Sec(const UserKey& key, const std::string& name);
    uint64_t getTotal(const UserKey& key, const std::string& name);
    // An object of "uid-dt" -> the member's counters as a quoted JSON text; "" without members.
    std::string getTimelines();
    void clear(const UserKey& key);
    void clear();

private:
    // The member's set, created on first use; the caller holds m_lock for writing.
    StatMgr& getStatMgrByUser(const UserKey& key);
    // Calls use with the member's set: found under the read lock, or created under the write lock.
    template <typename Use>
    auto withStatMgr(const UserKey& key, Use use);

    std::map<UserKey, std::unique_ptr<StatMgr>> m_users;
    ShardedLock m_lock; // read to use a member's set, written to add or remove members
};

} // namespace metrickit
