// Counters: one counter's minute buckets and 10-second window, and sets of named counters.
#pragma once

#include <norvicore/thread.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>

namespace metrickit {

class StatTimeCounter {
public:
    // 1240 minutes: 20 hours and 40 minutes of counting.
    static constexpr size_t kMaxBuckets = 1240;

    explicit StatTimeCounter(const std::string& name);

    void count();
    uint64_t getBy10Sec();
    uint64_t getTotal();
    std::map<uint64_t, uint64_t> getTimeline();

private:
    void pruneOldest();

    const std::string m_name;
    std::map<uint64_t, uint64_t> m_buckets; // minute -> count
    uint64_t m_windowStart;                 // second the window began
    uint64_t m_windowCount = 0;
    Mutex m_mutex;
};

class StatMgr {
public:
    void addCounter(const std::string& name);
    void count(const std::string& name);
    uint64_t getBy10Sec(const std::string& name);
    uint64_t getTotal(const std::string& name);
    // An object of counter name -> the counter's buckets as JSON text; "" without counters.
    std::string getTimelines();
    void clear();

private:
    StatTimeCounter* findCounter(const std::string& name);

    std::map<std::string, std::unique_ptr<StatTimeCounter>> m_counters;
    Mutex m_mutex;
};

} // namespace metrickit
