// The statistics instance behind IMetrickit.
#pragma once

#include "stat_counter.h"
#include "stat_event.h"
#include "user_stat.h"

#include <metrickit/metrickit.h>

#include <string>

namespace metrickit {

// Keeps three separate parts that share no state here. The overload decides the part: a call with
// a key reaches m_userStats, the same call without one m_globalStats, so a counter must be added
// through the same overload that later counts it.
class Metrickit : public IMetrickit {
public:
    explicit Metrickit(const std::string& name);

    void addCounter(const UserKey& key, const std::string& name) override;
    void addCounter(const std::string& name) override;
    void count(const UserKey& key, const std::string& name) override;
    void count(const std::string& name) override;
    uint64_t getBy10Sec(const UserKey& key, const std::string& name) override;
    uint64_t getBy10Sec(const std::string& name) override;
    uint64_t getTotal(const UserKey& key, const std::string& name) override;
    uint64_t getTotal(const std::string& name) override;
    void addEvent(const std::string& name) override;
    void trackEvent(const std::string& name) override;
    void trackEventStart(const std::string& name) override;
    void trackEventEnd(const std::string& name) override;
    std::string toJson() override;
    std::string getEvents() override;
    void clear(const UserKey& key) override;
    void clear() override;

private:
    // Never changes after construction, so toJson reads it without a lock.
    const std::string m_name;
    StatMgr m_globalStats;
    UserStatMgr m_userStats;
    StatEventMgr m_events;
};

} // namespace metrickit
