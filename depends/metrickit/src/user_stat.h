// One counter set per member of the meeting.
#pragma once

#include "stat_counter.h"

#include <sightkit/video_stream.h>

#include <norvicore/thread.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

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

    // The member's set by the key's uid and device type, as m_users orders them; nullptr when the
    // member has none. The caller holds m_lock.
    StatMgr* findStatMgr(const UserKey& key) const;
    // Puts a set into m_byKey, making the table anew (twice the members, at least) when it is
    // more than half full; the caller holds m_lock for writing.
    void indexLocked(const UserKey& key, StatMgr* stats);
    void reindexLocked();

    std::map<UserKey, std::unique_ptr<StatMgr>> m_users;
    // The same sets in an open-addressed table, for the look-up of every count: a hash and mostly
    // one probe, where the map walks a node per level.
    struct Indexed {
        uint64_t uid = 0;
        uint16_t dt = 0;
        StatMgr* stats = nullptr; // nullptr: an empty place
    };
    std::vector<Indexed> m_byKey; // empty, or a power of two of places
    ShardedLock m_lock; // read to use a member's set, written to add or remove members
};

} // namespace metrickit
