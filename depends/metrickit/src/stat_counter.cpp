#include "stat_counter.h"

#include <journal/xlog.h>
#include <norvicore/clock.h>
#include <norvicore/json_util.h>

#include <atomic>
#include <thread>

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

// A small number per thread, handed out in the order threads first ask.
std::size_t threadSlot()
{
    static std::atomic<std::size_t> next{0};
    thread_local const std::size_t slot = next.fetch_add(1, std::memory_order_relaxed);
    return slot;
}

} // namespace

ShardedLock::Read::Read(ShardedLock& lock) : m_readers(lock.m_shards[threadSlot() % kShards].readers)
{
    for (;;) {
        // Both sides mark first and look at the other's mark second (sequentially consistent),
        // so a reader and a writer never both go ahead.
        m_readers.fetch_add(1, std::memory_order_seq_cst);
        if (!lock.m_writing.load(std::memory_order_seq_cst)) {
            return;
        }
        m_readers.fetch_sub(1, std::memory_order_release);
        while (lock.m_writing.load(std::memory_order_acquire)) {
            std::this_thread::yield();
        }
    }
}

ShardedLock::Write::Write(ShardedLock& lock) : m_lock(lock)
{
    m_lock.m_writers.lock();
    m_lock.m_writing.store(true, std::memory_order_seq_cst);
    for (Shard& shard : m_lock.m_shards) {
        while (shard.readers.load(std::memory_order_seq_cst) != 0) {
            std::this_thread::yield();
        }
    }
}

ShardedLock::Write::~Write()
{
    m_lock.m_writing.store(false, std::memory_order_release);
    m_lock.m_writers.unlock();
}

StatTimeCounter::StatTimeCounter(const std::string& name) : m_name(name), m_windowStart(currentSecond())
{
}

StatTimeCounter::Shard& StatTimeCounter::myShard()
{
    return m_shards[threadSlot() % kShards];
}

void StatTimeCounter::count()
{
    const uint64_t second = currentSecond();
    const uint64_t minute = second / 60;
    Shard& shard = myShard();
    if (m_minute.load(std::memory_order_acquire) == minute) {
        // A count that meets a concurrent move to the next minute lands in either bucket, never
        // in none.
        shard.pending.fetch_add(1, std::memory_order_relaxed);
    } else {
        AutoLockWrap lock(&m_mutex);
        if (m_minute.load(std::memory_order_relaxed) != minute) {
            moveToMinuteLocked(minute);
        }
        // A bucket pruned as soon as it was made (the clock went back past every kept minute)
        // takes its count with it.
        if (m_minute.load(std::memory_order_relaxed) == minute) {
            shard.pending.fetch_add(1, std::memory_order_relaxed);
        }
    }
    // An unsigned difference: a clock that went back starts a new window as well.
    if (second - m_windowStart.load(std::memory_order_acquire) < kWindowSeconds) {
        shard.window.fetch_add(1, std::memory_order_relaxed);
        return;
    }
    AutoLockWrap lock(&m_mutex);
    if (second - m_windowStart.load(std::memory_order_relaxed) >= kWindowSeconds) {
        for (Shard& each : m_shards) {
            each.window.store(0, std::memory_order_relaxed);
        }
        m_windowStart.store(second, std::memory_order_release);
    }
    shard.window.fetch_add(1, std::memory_order_relaxed);
}

// Adds the pending counts to the bucket of the minute counted in so far and makes the bucket of
// the new one, pruning the oldest past the limit.
void StatTimeCounter::moveToMinuteLocked(uint64_t minute)
{
    uint64_t pending = 0;
    for (Shard& shard : m_shards) {
        pending += shard.pending.exchange(0, std::memory_order_relaxed);
    }
    const uint64_t previous = m_minute.load(std::memory_order_relaxed);
    if (previous != kNoMinute) {
        m_buckets[previous] += pending;
    }
    m_buckets.emplace(minute, 0);
    // Made before pruning: when the clock went back past every kept minute, the new bucket is the
    // oldest and goes at once.
    pruneOldest();
    m_minute.store(m_buckets.count(minute) != 0 ? minute : kNoMinute, std::memory_order_release);
}

uint64_t StatTimeCounter::pendingLocked() const
{
    if (m_minute.load(std::memory_order_relaxed) == kNoMinute) {
        return 0;
    }
    uint64_t pending = 0;
    for (const Shard& shard : m_shards) {
        pending += shard.pending.load(std::memory_order_relaxed);
    }
    return pending;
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
    uint64_t count = 0;
    for (const Shard& shard : m_shards) {
        count += shard.window.load(std::memory_order_relaxed);
    }
    return count;
}

uint64_t StatTimeCounter::getTotal()
{
    AutoLockWrap lock(&m_mutex);
    uint64_t total = pendingLocked();
    for (const auto& bucket : m_buckets) {
        total += bucket.second;
    }
    return total;
}

std::map<uint64_t, uint64_t> StatTimeCounter::getTimeline()
{
    AutoLockWrap lock(&m_mutex);
    std::map<uint64_t, uint64_t> buckets = m_buckets;
    const uint64_t minute = m_minute.load(std::memory_order_relaxed);
    if (minute != kNoMinute) {
        buckets[minute] += pendingLocked();
    }
    return buckets;
}

void StatMgr::addCounter(const std::string& name)
{
    ShardedLock::Write lock(m_lock);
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
    ShardedLock::Read lock(m_lock);
    if (StatTimeCounter* counter = findCounter(name)) {
        counter->count();
    }
}

uint64_t StatMgr::getBy10Sec(const std::string& name)
{
    ShardedLock::Read lock(m_lock);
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
    ShardedLock::Read lock(m_lock);
    StatTimeCounter* counter = findCounter(name);
    return counter == nullptr ? 0 : counter->getTotal();
}

std::string StatMgr::getTimelines()
{
    ShardedLock::Read lock(m_lock);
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
    ShardedLock::Write lock(m_lock);
    m_counters.clear();
}

} // namespace metrickit
