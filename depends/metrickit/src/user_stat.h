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
    // The member's set, created on first use; the caller holds m_mutex.
    StatMgr& getStatMgrByUser(const UserKey& key);

    std::map<UserKey, std::unique_ptr<StatMgr>> m_users;
    Mutex m_mutex;
};

} // namespace metrickit
