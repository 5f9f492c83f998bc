#include "stat_counter.h"

#include <journal/xlog.h>
#include <norvicore/clock.h>
#include <norvicore/json_util.h>

#include <atomic>

namespace metrickit {
namespace {

constexpr uint64_t kWindowSeconds = 10;

// The second clock pays a calendar conversion (and the C library's time-zone lock) on every
// reading, which would cost far more than the count itself. Within one wall-clock second its
// value cannot change, so the last conversion is reused until the wall clock shows another
// second. Packed as wall second (high half) and converted second (low half).
uint64_t currentSecond()
{
    static std::atomic<uint64_t> s_cache{0};
    const uint64_t wallSecond = (protoSystemTime64() / 1000) & 0xffffffffu;
    const uint64_t cached = s_cache.load(std::memory_order_relaxed);
    if (cached != 0 && (cached >> 32) == wallSecond) {
        return cached & 0xffffffffu;
    }
    const uint32_t second = protoSystemTimeInSecond();
    s_cache.store((wallSecond << 32) | second, std::memory_order_relaxed);
    return second;
}

} // namespace

StatTimeCounter::StatTimeCounter(const std::string& name) : m_name(name), m_windowStart(currentSecond())
{
}

void StatTimeCounter::count()
{
    AutoLockWrap lock(&m_mutex);
    uint64_t second = currentSecond();
    ++m_buckets[second / 60];
    // Counted before pruning: when the clock went back past every kept minute, the new bucket is
    // the oldest and goes at once instead of being touched after it was freed.
    pruneOldest();
    // An unsigned difference: a clock that went back starts a new window as well.
    if (second - m_windowStart < kWindowSeconds) {
        ++m_windowCount;
    } else {
        m_windowCount = 1;
        m_windowStart = second;
    }
}

void StatTimeCounter::pruneOldest()
{
    while (m_buckets.size() > kMaxBuckets) {
        auto oldest = m_buckets.begin();
        xlog::logi("[%s]: time counter get, remove counter=%llu", "StatTimeCounter::getCounter",
                   static_cast<unsigned long long>(oldest->first));
        m_buckets.erase(oldest);
    }
}

uint64_t StatTimeCounter::getBy10Sec()
{
    AutoLockWrap lock(&m_mutex);
    return m_windowCount;
}

uint64_t StatTimeCounter::getTotal()
{
    AutoLockWrap lock(&m_mutex);
    uint64_t total = 0;
    for (const auto& bucket : m_buckets) {
        total += bucket.second;
    }
    return total;
}

std::map<uint64_t, uint64_t> StatTimeCounter::getTimeline()
{
    AutoLockWrap lock(&m_mutex);
    return m_buckets;
}

void StatMgr::addCounter(const std::string& name)
{
    AutoLockWrap lock(&m_mutex);
    if (m_counters.count(name) != 0) {
        return;
    }
    m_counters[name] = std::make_unique<StatTimeCounter>(name);
    xlog::logi("[%s]: stat mgr, time counter add, name=%s", "StatMgr::addCounter", name.c_str());
}

StatTimeCounter* StatMgr::findCounter(const std::string& name)
{
    auto it = m_counters.find(name);
    return it == m_counters.end() ? nullptr : it->second.get();
}

void StatMgr::count(const std::string& name)
{
    AutoLockWrap lock(&m_mutex);
    if (StatTimeCounter* counter = findCounter(name)) {
        counter->count();
    }
}

uint64_t StatMgr::getBy10Sec(const std::string& name)
{
    AutoLockWrap lock(&m_mutex);
    StatTimeCounter* counter = findCounter(name);
    if (counter == nullptr) {
        xlog::loge("[%s]: stat mgr, get by 10 sec FAILED, counter not exist, counter=%s",
                   "StatMgr::getBy10Sec", name.c_str());
        return 0;
    }
    return counter->getBy10Sec();
}

uint64_t StatMgr::getTotal(const std::string& name)
{
    AutoLockWrap lock(&m_mutex);
    StatTimeCounter* counter = findCounter(name);
    return counter == nullptr ? 0 : counter->getTotal();
}

std::string StatMgr::getTimelines()
{
    AutoLockWrap lock(&m_mutex);
    if (m_counters.empty()) {
        return std::string();
    }
    Json::Value timelines(Json::objectValue);
    for (const auto& entry : m_counters) {
        std::map<uint64_t, uint64_t> buckets = entry.second->getTimeline();
        timelines[entry.first] = buckets.empty() ? std::string() : JsonUtil::toString(buckets);
    }
    std::string text = JsonUtil::toString(timelines);
    xlog::logi("[%s]: start mgr return timeline=%s", "StatMgr::getTimelines", text.c_str());
    return text;
}

void StatMgr::clear()
{
    AutoLockWrap lock(&m_mutex);
    m_counters.clear();
}

} // namespace metrickit
