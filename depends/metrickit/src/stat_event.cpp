/*
 * Keeps a bounded list of timed occurrences for each named event and renders them as JSON.
 * StatEventMgr looks the event up by name under its own mutex and, still holding it, calls into
 * the StatEvent, which locks a second one; the order is manager first, then event. A name has to
 * be added before it can be tracked: an unknown one is logged and otherwise ignored.
 */
#include "stat_event.h"

#include <journal/xlog.h>
#include <norvicore/clock.h>
#include <norvicore/json_util.h>

namespace metrickit {

void StatEvent::track()
{
    AutoLockWrap lock(&m_mutex);
    // One clock reading serves as both start and end, so the occurrence is already closed when it
    // is stored.
    uint64_t now = protoSystemTime64();
    append(now, now);
}

void StatEvent::trackStart()
{
    AutoLockWrap lock(&m_mutex);
    append(protoSystemTime64(), 0);
}

// The caller holds m_mutex. Past kMaxItems the oldest occurrence goes: the 1241st pushes out the
// first.
void StatEvent::append(uint64_t start, uint64_t end)
{
    m_items.push_back(StatEventItem{m_name, start, end});
    while (m_items.size() > kMaxItems) {
        m_items.pop_front();
    }
}

// Only the last occurrence is ever closed: a start followed by another start stays open.
void StatEvent::trackEnd()
{
    AutoLockWrap lock(&m_mutex);
    // An occurrence stored by track() after a start is then the last one, so that start stays open
    // too.
    if (!m_items.empty() && m_items.back().end == 0) {
        m_items.back().end = protoSystemTime64();
    }
}

std::string StatEvent::toJson()
{
    AutoLockWrap lock(&m_mutex);
    if (m_items.empty()) {
        return "null";
    }
    Json::Value items(Json::arrayValue);
    for (const StatEventItem& item : m_items) {
        Json::Value entry(Json::objectValue);
        entry["end"] = Json::Value(static_cast<Json::UInt64>(item.end));
        entry["name"] = item.name;
        entry["start"] = Json::Value(static_cast<Json::UInt64>(item.start));
        items.append(entry);
    }
    return JsonUtil::toString(items);
}

void StatEventMgr::addEvent(const std::string& name)
{
    AutoLockWrap lock(&m_mutex);
    // Adding a known name again keeps the occurrences it already has.
    if (m_events.count(name) != 0) {
        return;
    }
    xlog::logi("[%s]: event mgr add event, name=%s", "StatEventMgr::addEvent", name.c_str());
    m_events[name] = std::make_unique<StatEvent>(name);
}

// Takes no lock itself: the caller holds m_mutex and keeps it while using the pointer, because
// clear() destroys the events.
StatEvent* StatEventMgr::findEvent(const std::string& name)
{
    auto it = m_events.find(name);
    return it == m_events.end() ? nullptr : it->second.get();
}

void StatEventMgr::trackEvent(const std::string& name)
{
    AutoLockWrap lock(&m_mutex);
    if (StatEvent* event = findEvent(name)) {
        event->track();
        return;
    }
    xlog::loge("[%s]: track event, not found name=%s", "StatEventMgr::trackEvent", name.c_str());
}

void StatEventMgr::trackEventStart(const std::string& name)
{
    AutoLockWrap lock(&m_mutex);
    if (StatEvent* event = findEvent(name)) {
        event->trackStart();
        return;
    }
    xlog::loge("[%s]: track event start, not found name=%s", "StatEventMgr::trackEventStart", name.c_str());
}

void StatEventMgr::trackEventEnd(const std::string& name)
{
    AutoLockWrap lock(&m_mutex);
    if (StatEvent* event = findEvent(name)) {
        event->trackEnd();
        return;
    }
    xlog::loge("[%s]: track event end, not found name=%s", "StatEventMgr::trackEventEnd", name.c_str());
}

std::string StatEventMgr::toJson()
{
    AutoLockWrap lock(&m_mutex);
    std::map<std::string, std::string> events;
    for (const auto& entry : m_events) {
        events[entry.first] = entry.second->toJson();
    }
    return JsonUtil::toString(events);
}

void StatEventMgr::clear()
{
    AutoLockWrap lock(&m_mutex);
    m_events.clear();
}

} // namespace metrickit
