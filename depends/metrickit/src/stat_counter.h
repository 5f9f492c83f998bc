// Counters: one counter's minute buckets and 10-second window, and sets of named counters.
#pragma once

#include <norvicore/thread.h>

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace metrickit {

// Per-thread slots. Each of the first kOwnedSlots threads alive at once owns a slot, given back
// when the thread ends; every thread beyond them shares the last one. A slot's owner writes its
// cells with plain stores, where the shared slot needs atomic read-modify-writes.
constexpr std::size_t kOwnedSlots = 8;
constexpr std::size_t kSlots = kOwnedSlots + 1;
constexpr std::size_t kSharedSlot = kOwnedSlots;

// The calling thread's slot, below kSlots.
std::size_t threadSlot();

// A counter cell of one slot, in a cache line of its own.
struct alignas(64) SlotCell {
    std::atomic<uint64_t> value{0};

    void add(std::size_t slot, uint64_t delta)
    {
        if (slot < kOwnedSlots) {
            value.store(value.load(std::memory_order_relaxed) + delta, std::memory_order_relaxed);
        } else {
            value.fetch_add(delta, std::memory_order_relaxed);
        }
    }
};

// A reader-writer lock whose readers count themselves in the cell of their thread's slot: readers
// on several threads never write to one line, and a reader leaves with a plain store. A writer
// (rare: adding and removing) raises its flag, and waits until every cell is empty; readers that
// see the flag step back until it drops.
//
// Each side marks first and looks at the other's mark second. Where the system can make every
// thread of the process pass a full memory barrier at once, the writer (rare) does so between
// its mark and its look, and a reader of an owned slot marks with a plain store: no locked
// instruction on the readers' path. Elsewhere (and in the shared slot) a reader marks with a
// sequentially consistent read-modify-write.
class ShardedLock {
public:
    class Read {
    public:
        explicit Read(ShardedLock& lock);
        // threadSlot() of the calling thread
        Read(ShardedLock& lock, std::size_t threadSlot)
            : m_readers(lock.m_readers[threadSlot].value), m_owned(threadSlot < kOwnedSlots)
        {
            if (!markAndLook(lock)) {
                waitForWriter(lock);
            }
        }
        ~Read() { unmark(); }
        Read(const Read&) = delete;
        Read& operator=(const Read&) = delete;

    private:
        // Marks this thread as reading, then looks at the writer's flag: true when no writer
        // holds the lock.
        bool markAndLook(const ShardedLock& lock)
        {
            if (m_owned && s_processBarrier) {
                // The writer's process-wide barrier stands in for a fence here; the compiler
                // must still keep the mark before the look.
                m_readers.store(m_readers.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
                std::atomic_signal_fence(std::memory_order_seq_cst);
                return !lock.m_writing.load(std::memory_order_acquire);
            }
            m_readers.fetch_add(1, std::memory_order_seq_cst);
            return !lock.m_writing.load(std::memory_order_seq_cst);
        }
        // Only this thread writes an owned cell, so it leaves with a plain store.
        void unmark()
        {
            if (m_owned) {
                m_readers.store(m_readers.load(std::memory_order_relaxed) - 1, std::memory_order_release);
            } else {
                m_readers.fetch_sub(1, std::memory_order_release);
            }
        }
        // Steps back while a writer holds the lock, and marks again until no writer does.
        void waitForWriter(const ShardedLock& lock);

        std::atomic<uint64_t>& m_readers;
        bool m_owned;
    };

    class Write {
    public:
        explicit Write(ShardedLock& lock);
        ~Write();
        Write(const Write&) = delete;
        Write& operator=(const Write&) = delete;

    private:
        ShardedLock& m_lock;
    };

private:
    // Whether writers make every thread of the process pass a full memory barrier, so that
    // readers of owned slots may mark with plain stores (set once, when the library is loaded).
    static const bool s_processBarrier;

    SlotCell m_readers[kSlots];
    alignas(64) std::atomic<bool> m_writing{false};
    std::mutex m_writers; // one writer at a time
};

// One counter. Counting in the minute and the window it already counts in is one increment of the
// calling thread's slot cell, at the second of the coarse wall clock; the
// first count of another minute takes the lock to close the previous bucket, the first of another
// window to restart the window. The cells only grow: the pending counts of the minute and those
// of the window are what they hold beyond the sums taken when the minute and the window began.
class StatTimeCounter {
public:
    // 1240 minutes: 20 hours and 40 minutes of counting.
    static constexpr size_t kMaxBuckets = 1240;

    explicit StatTimeCounter(const std::string& name);

    void count() { count(threadSlot()); }
    void count(std::size_t threadSlot);
    uint64_t getBy10Sec();
    uint64_t getTotal();
    std::map<uint64_t, uint64_t> getTimeline();

private:
    static constexpr uint64_t kNoMinute = ~uint64_t{0};

    void turnLocked(uint64_t second, uint64_t minute);
    void moveToMinuteLocked(uint64_t minute);
    void pruneOldest();
    uint64_t pendingLocked() const;
    uint64_t countedSum() const;

    const std::string m_name;
    std::map<uint64_t, uint64_t> m_buckets; // minute -> count, without the pending counts
    // The minute counted in now (its bucket is in m_buckets, its pending counts in the cells);
    // kNoMinute when there is none or its bucket was pruned at once.
    std::atomic<uint64_t> m_minute{kNoMinute};
    std::atomic<uint64_t> m_windowStart; // second the window began
    // The seconds in both m_minute and the window, as first second (high half) and their number
    // (low half): a count in them goes straight to its cell. Set with every turn; 0 for none.
    std::atomic<uint64_t> m_steady{0};
    uint64_t m_minuteBase = 0;             // the cells' sum when m_minute began
    std::atomic<uint64_t> m_windowBase{0}; // the cells' sum when the window began
    SlotCell m_counted[kSlots]; // every count made in each slot
    Mutex m_mutex; // guards m_buckets and every change of m_minute and of the window's start
};

class StatMgr {
public:
    void addCounter(const std::string& name);
    void count(const std::string& name);
    // Counts without taking this set's lock: the caller keeps every writer of the set out (the
    // members' sets change only under their owner's write lock).
    void countHeld(const std::string& name, std::size_t threadSlot);
    uint64_t getBy10Sec(const std::string& name);
    uint64_t getTotal(const std::string& name);
    // An object of counter name -> the counter's buckets as JSON text; "" without counters.
    std::string getTimelines();
    void clear();

private:
    StatTimeCounter* findCounter(const std::string& name) const;

    struct Named {
        std::string name;
        StatTimeCounter* counter;
    };

    std::map<std::string, std::unique_ptr<StatTimeCounter>> m_counters;
    // The same counters in a flat list, for the look-up of every count: a set holds a few, and a
    // scan that compares lengths first beats a walk of the map's nodes.
    std::vector<Named> m_byName;
    ShardedLock m_lock; // read to use the counters, written to add or remove them
};

} // namespace metrickit
