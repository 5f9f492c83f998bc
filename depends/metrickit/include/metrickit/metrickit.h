// Metrickit: named statistics instances with global and per-member counters, counted in minute
// buckets and in a 10-second window, and named events with start and end times. Everything is
// read back as one JSON text. No threads, no timers: all work runs on the caller's thread, and
// every operation may be called from any thread.
#pragma once

#include <sightkit/video_stream.h>

#include <cstdint>
#include <string>

class IMetrickit {
public:
    virtual ~IMetrickit() = default;

    virtual void addCounter(const kelo::video::UserKey& key, const std::string& name) = 0;
    virtual void addCounter(const std::string& name) = 0;
    // Counting into a counter that was never added does nothing.
    virtual void count(const kelo::video::UserKey& key, const std::string& name) = 0;
    virtual void count(const std::string& name) = 0;
    // The count of the last 10-second window the counter saw.
    virtual uint64_t getBy10Sec(const kelo::video::UserKey& key, const std::string& name) = 0;
    virtual uint64_t getBy10Sec(const std::string& name) = 0;
    // The sum of the kept minute buckets.
    virtual uint64_t getTotal(const kelo::video::UserKey& key, const std::string& name) = 0;
    virtual uint64_t getTotal(const std::string& name) = 0;

    virtual void addEvent(const std::string& name) = 0;
    // An occurrence that starts and ends now.
    virtual void trackEvent(const std::string& name) = 0;
    virtual void trackEventStart(const std::string& name) = 0;
    // Ends the last occurrence when it is still open.
    virtual void trackEventEnd(const std::string& name) = 0;

    // {"data":..., "events":..., "name":..., "users":...}, every value a JSON string.
    virtual std::string toJson() = 0;
    virtual std::string getEvents() = 0;

    virtual void clear(const kelo::video::UserKey& key) = 0;
    virtual void clear() = 0;
};

class MetrickitFactory {
public:
    // The instance of that name; a second creation hands out the same instance and counts one
    // more holder.
    static IMetrickit* createMetrickit(const std::string& name);
    // Gives up one holder's share; the instance is freed when its last holder releases it.
    static void releaseMetrickit(const std::string& name);
};
