#include "stat_counter.h"

#include <journal/xlog.h>
#include <norvicore/clock.h>
#include <norvicore/json_util.h>

#include <linux/membarrier.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <thread>

namespace metrickit {
namespace {

constexpr uint64_t kWindowSeconds = 10;

// The second clock pays a calendar conversion (and the C library's time-zone lock) on every
// reading, which would cost far more than the count itself. Within one wall-clock second its
// value cannot change, so the last conversion is reused until the wall clock shows another
// second. Packed as wall second (high half) and converted second (low half). The wall second is
// read from the coarse clock: a count at the turn of a second may land in the second before.
uint64_t currentSecond()
{
    static std::atomic<uint64_t> s_cache{0};
    const uint64_t wallSecond = protoSystemSecondsCoarse() & 0xffffffffu;
    const uint64_t cached = s_cache.load(std::memory_order_relaxed);
    if (cached != 0 && (cached >> 32) == wallSecond) {
        return cached & 0xffffffffu;
    }
    const uint32_t second = protoSystemTimeInSecond();
    s_cache.store((wallSecond << 32) | second, std::memory_order_relaxed);
    return second;
}

constexpr std::size_t kNoSlot = ~std::size_t{0};
// Static TLS: a plain load, where a thread_local with an initializer goes through a call.
__thread std::size_t t_slot __attribute__((tls_model("initial-exec"))) = kNoSlot;

// Which owned slots running threads hold.
std::mutex g_slotsMutex;
bool g_slotTaken[kOwnedSlots] = {};

// Gives the thread's owned slot back when the thread ends. Counts made after it (by other objects
// that end with the thread) go to the shared slot.
struct SlotHandle {
    bool owns = false;
    ~SlotHandle()
    {
        if (!owns) {
            return;
        }
        std::lock_guard<std::mutex> lock(g_slotsMutex);
        g_slotTaken[t_slot] = false;
        t_slot = kSharedSlot;
    }
};
thread_local SlotHandle t_slotHandle;

std::size_t takeSlot()
{
    std::lock_guard<std::mutex> lock(g_slotsMutex);
    for (std::size_t slot = 0; slot < kOwnedSlots; ++slot) {
        if (!g_slotTaken[slot]) {
            g_slotTaken[slot] = true;
            t_slotHandle.owns = true;
            return slot;
        }
    }
    return kSharedSlot;
}

// Counter names are short: compared in words where the library's compare is a call and a byte
// loop costs a compare and a branch per character.
template <typename Word>
Word loadWord(const char* at)
{
    Word word;
    std::memcpy(&word, at, sizeof word);
    return word;
}

bool sameName(const std::string& a, const std::string& b)
{
    std::size_t length = a.size();
    if (length != b.size()) {
        return false;
    }
    const char* x = a.data();
    const char* y = b.data();
    for (; length >= 8; length -= 8, x += 8, y += 8) {
        if (loadWord<uint64_t>(x) != loadWord<uint64_t>(y)) {
            return false;
        }
    }
    if (length >= 4) {
        if (loadWord<uint32_t>(x) != loadWord<uint32_t>(y)) {
            return false;
        }
        length -= 4;
        x += 4;
        y += 4;
    }
    if (length >= 2) {
        if (loadWord<uint16_t>(x) != loadWord<uint16_t>(y)) {
            return false;
        }
        length -= 2;
        x += 2;
        y += 2;
    }
    return length == 0 || *x == *y;
}

// Whether the system makes every running thread of this process pass a full memory barrier on
// request (registered once, when the library is loaded, before any lock is used).
bool registerProcessBarrier()
{
    const long commands = ::syscall(SYS_membarrier, MEMBARRIER_CMD_QUERY, 0, 0);
    return commands > 0 && (commands & MEMBARRIER_CMD_PRIVATE_EXPEDITED) != 0 &&
           ::syscall(SYS_membarrier, MEMBARRIER_CMD_REGISTER_PRIVATE_EXPEDITED, 0, 0) == 0;
}

// The writer's side of the readers' plain marks: once it returns, every mark a reader made before
// the reader's own look at the writer's flag is visible here.
void processBarrier()
{
    if (::syscall(SYS_membarrier, MEMBARRIER_CMD_PRIVATE_EXPEDITED, 0, 0) != 0) {
        std::atomic_thread_fence(std::memory_order_seq_cst); // registered: does not fail
    }
}

} // namespace

std::size_t threadSlot()
{
    if (__builtin_expect(t_slot == kNoSlot, 0)) {
        t_slot = takeSlot();
    }
    return t_slot;
}

const bool ShardedLock::s_processBarrier = registerProcessBarrier();

ShardedLock::Read::Read(ShardedLock& lock) : Read(lock, threadSlot()) {}

void ShardedLock::Read::waitForWriter(const ShardedLock& lock)
{
    do {
        unmark();
        while (lock.m_writing.load(std::memory_order_acquire)) {
            std::this_thread::yield();
        }
    } while (!markAndLook(lock));
}

ShardedLock::Write::Write(ShardedLock& lock) : m_lock(lock)
{
    m_lock.m_writers.lock();
    m_lock.m_writing.store(true, std::memory_order_seq_cst);
    if (s_processBarrier) {
        processBarrier();
    }
    for (SlotCell& cell : m_lock.m_readers) {
        while (cell.value.load(std::memory_order_seq_cst) != 0) {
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

void StatTimeCounter::count(std::size_t threadSlot)
{
    const uint64_t second = currentSecond();
    // An unsigned difference: a clock that went back leaves the steady seconds as well.
    const uint64_t steady = m_steady.load(std::memory_order_acquire);
    if (static_cast<uint32_t>(second - (steady >> 32)) >= static_cast<uint32_t>(steady)) {
        AutoLockWrap lock(&m_mutex);
        turnLocked(second, second / 60);
    }
    // A count that meets a concurrent turn to the next minute or window lands in either one,
    // never in none.
    m_counted[threadSlot].add(threadSlot, 1);
}

uint64_t StatTimeCounter::countedSum() const
{
    uint64_t sum = 0;
    for (const SlotCell& cell : m_counted) {
        sum += cell.value.load(std::memory_order_relaxed);
    }
    return sum;
}

// Closes the minute and the window that second lies outside of. A bucket pruned as soon as it was
// made (the clock went back past every kept minute) leaves no minute to count in: the counts go
// to the window only, until another minute comes.
void StatTimeCounter::turnLocked(uint64_t second, uint64_t minute)
{
    if (m_minute.load(std::memory_order_relaxed) != minute) {
        moveToMinuteLocked(minute);
    }
    if (second - m_windowStart.load(std::memory_order_relaxed) >= kWindowSeconds) {
        m_windowBase.store(countedSum(), std::memory_order_release);
        m_windowStart.store(second, std::memory_order_release);
    }
    // The seconds that lie in both the minute and the window: counts in them need no turn.
    // Without a minute to count in, every count comes here, as the next one must make it.
    uint64_t steady = 0;
    const uint64_t counting = m_minute.load(std::memory_order_relaxed);
    if (counting != kNoMinute) {
        const uint64_t windowStart = m_windowStart.load(std::memory_order_relaxed);
        const uint64_t first = std::max(counting * 60, windowStart);
        const uint64_t end = std::min(counting * 60 + 60, windowStart + kWindowSeconds);
        if (end > first && first <= 0xffffffffu) {
            steady = (first << 32) | (end - first);
        }
    }
    m_steady.store(steady, std::memory_order_release);
}

// Adds the pending counts to the bucket of the minute counted in so far and makes the bucket of
// the new one, pruning the oldest past the limit.
void StatTimeCounter::moveToMinuteLocked(uint64_t minute)
{
    const uint64_t sum = countedSum();
    const uint64_t pending = sum - m_minuteBase;
    m_minuteBase = sum;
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
    return countedSum() - m_minuteBase;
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
    // The base first: the cells only grow, so the sum read after it is never below it.
    const uint64_t base = m_windowBase.load(std::memory_order_acquire);
    return countedSum() - base;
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
    auto made = std::make_unique<StatTimeCounter>(name);
    m_byName.push_back(Named{name, made.get()});
    m_counters[name] = std::move(made);
    xlog::logi("[%s]: stat mgr, time counter add, name=%s", "StatMgr::addCounter", name.c_str());
}

StatTimeCounter* StatMgr::findCounter(const std::string& name) const
{
    for (const Named& named : m_byName) {
        if (sameName(named.name, name)) {
            return named.counter;
        }
    }
    return nullptr;
}

void StatMgr::count(const std::string& name)
{
    const std::size_t slot = threadSlot();
    ShardedLock::Read lock(m_lock, slot);
    countHeld(name, slot);
}

void StatMgr::countHeld(const std::string& name, std::size_t threadSlot)
{
    if (StatTimeCounter* counter = findCounter(name)) {
        counter->count(threadSlot);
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
    m_byName.clear();
    m_counters.clear();
}

} // namespace metrickit
