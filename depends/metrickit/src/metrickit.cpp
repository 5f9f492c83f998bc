/*
 * Routes each call on a statistics instance to one of three parts: counters per user key, global
 * counters, or events. Instances are handed out by name from a process-wide registry that counts
 * their holders, so every create needs one matching release. The instance takes no lock of its own
 * around the calls it passes on; the registry's mutex covers only creation and release.
 */
#include "metrickit_impl.h"

#include <journal/xlog.h>
#include <norvicore/json_util.h>

#include <map>
#include <memory>
#include <mutex>

namespace metrickit {

Metrickit::Metrickit(const std::string& name) : m_name(name)
{
    xlog::logi("[%s]: create metrickit, name=%s", "Metrickit::Metrickit", name.c_str());
}

void Metrickit::addCounter(const UserKey& key, const std::string& name) { m_userStats.addCounter(key, name); }
void Metrickit::addCounter(const std::string& name) { m_globalStats.addCounter(name); }
void Metrickit::count(const UserKey& key, const std::string& name) { m_userStats.count(key, name); }
void Metrickit::count(const std::string& name) { m_globalStats.count(name); }

uint64_t Metrickit::getBy10Sec(const UserKey& key, const std::string& name)
{
    return m_userStats.getBy10Sec(key, name);
}

uint64_t Metrickit::getBy10Sec(const std::string& name) { return m_globalStats.getBy10Sec(name); }

uint64_t Metrickit::getTotal(const UserKey& key, const std::string& name)
{
    return m_userStats.getTotal(key, name);
}

uint64_t Metrickit::getTotal(const std::string& name) { return m_globalStats.getTotal(name); }
void Metrickit::addEvent(const std::string& name) { m_events.addEvent(name); }
void Metrickit::trackEvent(const std::string& name) { m_events.trackEvent(name); }
void Metrickit::trackEventStart(const std::string& name) { m_events.trackEventStart(name); }
void Metrickit::trackEventEnd(const std::string& name) { m_events.trackEventEnd(name); }

std::string Metrickit::toJson()
{
    // The parts are already JSON text and go in as strings, so a reader parses the result once and
    // then each part again. They are read one after another, so counts made meanwhile may show in
    // a later part only.
    Json::Value stats(Json::objectValue);
    stats["name"] = m_name;
    stats["data"] = m_globalStats.getTimelines();
    stats["users"] = m_userStats.getTimelines();
    stats["events"] = m_events.toJson();
    return JsonUtil::toString(stats);
}

std::string Metrickit::getEvents() { return m_events.toJson(); }
void Metrickit::clear(const UserKey& key) { m_userStats.clear(key); }

void Metrickit::clear()
{
    // Removes the global counters rather than setting them to zero: counting into one does nothing
    // until it is added again.
    m_globalStats.clear();
    m_userStats.clear();
    m_events.clear();
}

namespace {

// Instances by name, each with the number of holders that created it and have not released it.
struct Registry {
    struct Entry {
        std::unique_ptr<Metrickit> instance;
        size_t holders = 0;
    };

    // Guards the map and every holder count in it.
    std::mutex mutex;
    std::map<std::string, Entry> entries;
};

// Lives until the process ends, so a release during exit never meets a destroyed registry.
Registry& registry()
{
    static Registry* instance = new Registry();
    return *instance;
}

} // namespace

} // namespace metrickit

IMetrickit* MetrickitFactory::createMetrickit(const std::string& name)
{
    metrickit::Registry& registry = metrickit::registry();
    std::lock_guard<std::mutex> lock(registry.mutex);
    // A new name gets an empty entry here, and its null instance marks the first creation.
    metrickit::Registry::Entry& entry = registry.entries[name];
    if (entry.instance) {
        xlog::logi("maybe create a duplicate named metrickit.");
    } else {
        entry.instance = std::make_unique<metrickit::Metrickit>(name);
    }
    ++entry.holders;
    // The registry keeps ownership: callers must not delete the pointer, and it stays valid until
    // the last holder releases the name.
    return entry.instance.get();
}

void MetrickitFactory::releaseMetrickit(const std::string& name)
{
    metrickit::Registry& registry = metrickit::registry();
    std::lock_guard<std::mutex> lock(registry.mutex);
    auto it = registry.entries.find(name);
    if (it == registry.entries.end()) {
        return;
    }
    // After two creations the first release leaves one holder and the second erases the entry,
    // which destroys the instance while the mutex is held.
    if (--it->second.holders == 0) {
        registry.entries.erase(it);
    }
}
