// A meeting listener that keeps every event it is given, for any thread to read back.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include <confkit/confkit.h>

struct RecordedMeetingEvent {
    uint64_t mid = 0;
    int type = 0;
    std::string detail;
};

// One mutex guards the list, and the readers return copies, so a result stays valid while other
// threads add events or clear the list.
class RecordingMeetingListener : public confkit::IMeetingListener {
public:
    void onMeetingEvent(uint64_t meetingId, int eventType, std::string detail) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_events.push_back({meetingId, eventType, std::move(detail)});
        // Wakes all waiters because each may wait for a different type or count and checks its own
        // condition again.
        m_changed.notify_all();
    }

    std::vector<RecordedMeetingEvent> events() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_events;
    }

    std::vector<int> types() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        std::vector<int> list;
        for (const RecordedMeetingEvent& e : m_events) list.push_back(e.type);
        return list;
    }

    std::vector<RecordedMeetingEvent> ofType(int type) const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        std::vector<RecordedMeetingEvent> list;
        for (const RecordedMeetingEvent& e : m_events) {
            if (e.type == type) list.push_back(e);
        }
        return list;
    }

    std::size_t size() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_events.size();
    }

    // Later waits count only what arrives after this, so clear before the action whose event is
    // awaited, not after it.
    void clear()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_events.clear();
    }

    // Waits until an event of type has arrived (count of them at least).
    bool waitFor(int type, std::size_t count = 1,
                 std::chrono::milliseconds timeout = std::chrono::milliseconds(20000)) const
    {
        // The wait releases this lock while it sleeps; otherwise onMeetingEvent could not add the
        // event.
        std::unique_lock<std::mutex> lock(m_mutex);
        // Counts the whole list at each check, so events already recorded satisfy the wait
        // immediately. The result is false if the count is still short at the timeout.
        return m_changed.wait_for(lock, timeout, [&] {
            std::size_t n = 0;
            for (const RecordedMeetingEvent& e : m_events) n += e.type == type ? 1 : 0;
            return n >= count;
        });
    }

private:
    mutable std::mutex m_mutex;
    mutable std::condition_variable m_changed;
    std::vector<RecordedMeetingEvent> m_events;
};
