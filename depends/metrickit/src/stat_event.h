// Named events and their occurrences.
#pragma once

#include <norvicore/thread.h>

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <string>

namespace metrickit {

struct StatEventItem {
    std::string name;
    uint64_t start = 0; // ms since the epoch
    uint64_t end = 0;   // 0 while the occurrence is open
};

class StatEvent {
public:
    static constexpr size_t kMaxItems = 1240;

    explicit StatEvent(const std::string& name) : m_name(name) {}

    void track();
    void trackStart();
    void trackEnd();
    // The occurrences, oldest first, as a JSON array; "null" without any.
    std::string toJson();

private:
    void append(uint64_t start, uint64_t end);

    const std::string m_name;
    std::deque<StatEventItem> m_items;
    Mutex m_mutex;
};

class StatEventMgr {
public:
    void addEvent(const std::string& name);
    void trackEvent(const std::string& name);
    void trackEventStart(const std::string& name);
    void trackEventEnd(const std::string& name);
    std::string toJson();
    void clear();

private:
    StatEvent* findEvent(const std::string& name);

    std::map<std::string, std::unique_ptr<StatEvent>> m_events;
    Mutex m_mutex;
};

} // namespace metrickit
