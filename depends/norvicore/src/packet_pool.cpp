#include <norvicore/packet_pool.h>

#include <journal/xlog.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>
#include <thread>
#include <vector>

namespace {

// A lock held only while a batch of pointers moves: waiting threads spin briefly instead of
// sleeping in the kernel, and yield when the holder was preempted.
class SpinLock {
public:
    void lock()
    {
        for (int spins = 0; m_locked.exchange(true, std::memory_order_acquire); ++spins) {
            while (m_locked.load(std::memory_order_relaxed)) {
                if (++spins < 64) {
                    __builtin_ia32_pause();
                } else {
                    std::this_thread::yield();
                }
            }
        }
    }
    void unlock() { m_locked.store(false, std::memory_order_release); }

private:
    std::atomic<bool> m_locked{false};
};

constexpr uint32_t kMaxBatch = 32;
// Buffers an empty batch takes from the thread's own returns. Few, so that a thread cycles
// through few buffers (a window of packets in flight plus a handful) and those stay in the
// processor's cache; the shelf is still reached a whole batch at a time.
constexpr uint32_t kOwnBatch = 4;

struct ShelfPlan {
    uint32_t bufferSize;
    uint32_t sizeClass;
    uint32_t count;
    bool takesBufferSize; // whether a length equal to bufferSize fits
    uint32_t batch;       // buffers a thread moves to or from the shelf at once
};

// Smallest first: a request tries each shelf its length fits, in this order. The 1024-byte class
// takes lengths below 1024 only; 1024 itself goes to the 1536-byte buffers. The two small shelves
// go to their first thread whole (a lone thread so reuses them strictly oldest first; other
// threads' small packets take the 1024-byte buffers).
constexpr ShelfPlan kShelves[] = {
    {256, 3, 30, true, 30},
    {512, 2, 30, true, 30},
    {1024, 1, 300, false, 16},
    {1536, 0, 512, true, 16},
    {51200, 0, 30, true, 4},
};
constexpr std::size_t kShelfCount = sizeof kShelves / sizeof kShelves[0];

std::mutex& instanceLock()
{
    static std::mutex lock;
    return lock;
}

std::atomic<uint64_t> g_generations{0};

// The smallest shelf a length fits, or kShelfCount when none does.
inline std::size_t firstShelf(uint64_t len)
{
    return len <= 256 ? 0 : len <= 512 ? 1 : len < 1024 ? 2 : len <= 1536 ? 3 : len <= 51200 ? 4 : kShelfCount;
}
static_assert(kShelfCount == 5 && kShelves[0].bufferSize == 256 && kShelves[1].bufferSize == 512 &&
                  kShelves[2].bufferSize == 1024 && !kShelves[2].takesBufferSize && kShelves[3].bufferSize == 1536 &&
                  kShelves[4].bufferSize == 51200,
              "firstShelf follows the shelf table");

} // namespace

struct TaskMemPool::Shelf {
    explicit Shelf(const ShelfPlan& plan)
        : plan(plan), bytes(new CacheLine[static_cast<std::size_t>(plan.bufferSize) * plan.count / sizeof(CacheLine)]()),
          packets(new Record[plan.count]), queue(new TaskPacket*[plan.count])
    {
    }

    // Buffers and records start on cache lines of their own, so that threads using neighbours
    // do not write to one line: a record is a whole line, as neighbouring records are mostly held
    // by different threads, each writing its packet's length.
    struct alignas(64) CacheLine {
        char bytes[64];
    };
    struct alignas(64) Record {
        TaskPacket packet;
    };

    const ShelfPlan plan;
    std::unique_ptr<CacheLine[]> bytes;
    std::unique_ptr<Record[]> packets;

    // The free buffers no thread holds, oldest first.
    SpinLock lock; // guards the queue
    std::unique_ptr<TaskPacket*[]> queue;
    uint32_t head = 0;
    std::atomic<uint32_t> size{0}; // read without the lock by the counting functions

    void pushBack(TaskPacket* packet)
    {
        const uint32_t held = size.load(std::memory_order_relaxed);
        queue[(head + held) % plan.count] = packet;
        size.store(held + 1, std::memory_order_relaxed);
    }
    TaskPacket* popFront()
    {
        TaskPacket* packet = queue[head];
        head = (head + 1) % plan.count;
        size.store(size.load(std::memory_order_relaxed) - 1, std::memory_order_relaxed);
        return packet;
    }
};

// One thread's free buffers of each shelf, touched by that thread alone (other threads only read
// the counts): a batch to hand out, oldest first, and the buffers the thread gave back, in the
// order it gave them. An empty batch is refilled with the oldest kOwnBatch of the thread's own
// returns once there are that many, so a buffer mostly stays with the thread (and the processor
// cache) that uses it; else from the shelf; else from what the thread returned. Returns past two
// batches go back to the shelf, oldest first.
//
// Both sit in one ring, the batch at the front and the returns behind it, so that handing out is
// taking the front and a refill from the thread's own returns moves no pointer, only the line
// between the two.
struct alignas(64) TaskMemPool::ThreadCache {
    struct PerShelf {
        // A batch (at most kMaxBatch) ahead of up to two batches of returns.
        static constexpr uint32_t kRing = 4 * kMaxBatch;
        TaskPacket* ring[kRing];
        uint32_t head = 0;       // the front: the next buffer handed out
        uint32_t batchCount = 0; // the batch, from the front on
        uint32_t givenCount = 0; // the returns, right behind the batch
        std::atomic<uint32_t> held{0}; // free buffers here, for the counting functions

        void publish() { held.store(batchCount + givenCount, std::memory_order_relaxed); }
        TaskPacket*& at(uint32_t offset) { return ring[(head + offset) % kRing]; }
        TaskPacket* popFront()
        {
            TaskPacket* packet = ring[head];
            head = (head + 1) % kRing;
            return packet;
        }
        // The batch once empty, taken from the thread's own returns when there are enough.
        bool batchFromOwn()
        {
            if (givenCount < kOwnBatch) {
                return false;
            }
            batchCount = kOwnBatch;
            givenCount -= kOwnBatch;
            return true;
        }
    };
    PerShelf shelves[kShelfCount];
    std::atomic<int64_t> out{0}; // taken minus returned by this thread
    void addOut(int64_t delta) { out.store(out.load(std::memory_order_relaxed) + delta, std::memory_order_relaxed); }
};

// The calling thread's cache of the current pool; hands it back when the thread ends.
struct TaskMemPool::CacheHandle {
    uint64_t generation = 0;
    ThreadCache* cache = nullptr;

    ~CacheHandle()
    {
        if (cache == nullptr) {
            return;
        }
        std::lock_guard<std::mutex> lock(instanceLock());
        TaskMemPool* pool = m_pInstance.load(std::memory_order_relaxed);
        // A cache of a pool already destroyed went with it.
        if (pool != nullptr && pool->m_generation == generation) {
            pool->retireCache(cache);
        }
    }
};

namespace {
// Read on every take and return: plain values in the thread's static block, without the lookup
// a thread-local object with a destructor costs. The handle that ends with the thread is set up
// once per thread and pool, on the slow path.
__thread uint64_t t_generation __attribute__((tls_model("initial-exec"))) = 0;
__thread TaskMemPool::ThreadCache* t_cache __attribute__((tls_model("initial-exec"))) = nullptr;
thread_local TaskMemPool::CacheHandle t_handle;
} // namespace

std::atomic<TaskMemPool*> TaskMemPool::m_pInstance{nullptr};

TaskMemPool* TaskMemPool::Instance()
{
    TaskMemPool* pool = m_pInstance.load(std::memory_order_acquire);
    if (pool != nullptr) {
        return pool;
    }
    std::lock_guard<std::mutex> lock(instanceLock());
    pool = m_pInstance.load(std::memory_order_relaxed);
    if (pool == nullptr) {
        pool = new TaskMemPool();
        m_pInstance.store(pool, std::memory_order_release);
    }
    return pool;
}

void TaskMemPool::Release()
{
    std::lock_guard<std::mutex> lock(instanceLock());
    TaskMemPool* pool = m_pInstance.load(std::memory_order_relaxed);
    if (pool == nullptr) {
        return;
    }
    const uint64_t out = pool->packetsOut();
    if (out != 0) {
        xlog::logw("[%s]: %llu packets still out, the pool is kept", "TaskMemPool::Release",
                   static_cast<unsigned long long>(out));
        return;
    }
    m_pInstance.store(nullptr, std::memory_order_release);
    delete pool;
}

TaskMemPool::TaskMemPool() : m_generation(g_generations.fetch_add(1) + 1)
{
    for (std::size_t s = 0; s < kShelfCount; ++s) {
        const ShelfPlan& plan = kShelves[s];
        auto shelf = std::make_unique<Shelf>(plan);
        for (uint32_t i = 0; i < plan.count; ++i) {
            TaskPacket& packet = shelf->packets[i].packet;
            char* const buffer = shelf->bytes[0].bytes + static_cast<std::size_t>(i) * plan.bufferSize;
            packet = TaskPacket{buffer, 0, plan.sizeClass, static_cast<uint32_t>(s)};
            shelf->pushBack(&packet);
        }
        m_shelves.push_back(std::move(shelf));
    }
}

TaskMemPool::~TaskMemPool()
{
    std::lock_guard<std::mutex> lock(m_cachesMutex);
    for (ThreadCache* cache : m_caches) {
        delete cache;
    }
}

inline TaskMemPool::ThreadCache* TaskMemPool::currentCache() const
{
    return __builtin_expect(t_generation == m_generation, 1) ? t_cache : nullptr;
}

TaskMemPool::ThreadCache& TaskMemPool::threadCache()
{
    if (ThreadCache* cache = currentCache()) {
        return *cache;
    }
    // First use by this thread, or its cache belonged to an earlier pool (freed with it).
    auto* cache = new ThreadCache();
    {
        std::lock_guard<std::mutex> lock(m_cachesMutex);
        m_caches.push_back(cache);
    }
    t_handle.generation = m_generation;
    t_handle.cache = cache;
    t_generation = m_generation;
    t_cache = cache;
    return *cache;
}

void TaskMemPool::retireCache(ThreadCache* cache)
{
    for (std::size_t s = 0; s < kShelfCount; ++s) {
        ThreadCache::PerShelf& mine = cache->shelves[s];
        Shelf& shelf = *m_shelves[s];
        std::lock_guard<SpinLock> lock(shelf.lock);
        // The batch, then the returns: the ring's order.
        for (uint32_t left = mine.batchCount + mine.givenCount; left > 0; --left) {
            shelf.pushBack(mine.popFront());
        }
        mine.batchCount = 0;
        mine.givenCount = 0;
    }
    std::lock_guard<std::mutex> lock(m_cachesMutex);
    m_retiredOut += cache->out.load(std::memory_order_relaxed);
    m_caches.erase(std::find(m_caches.begin(), m_caches.end(), cache));
    delete cache;
}

// The oldest free buffer at hand of the smallest shelf that fits and has one, or null.
inline TaskMemPool::TaskPacket* TaskMemPool::takeFree(ThreadCache& cache, uint64_t len)
{
    // A length that fits a shelf fits every larger one.
    for (std::size_t s = firstShelf(len); s < kShelfCount; ++s) {
        ThreadCache::PerShelf& mine = cache.shelves[s];
        if (mine.batchCount == 0 && !mine.batchFromOwn()) {
            Shelf& shelf = *m_shelves[s];
            if (shelf.size.load(std::memory_order_relaxed) > 0) {
                std::lock_guard<SpinLock> lock(shelf.lock);
                // In front of the thread's returns, in the shelf's order.
                const uint32_t count = std::min(kShelves[s].batch, shelf.size.load(std::memory_order_relaxed));
                mine.head = (mine.head + ThreadCache::PerShelf::kRing - count) % ThreadCache::PerShelf::kRing;
                for (uint32_t i = 0; i < count; ++i) {
                    mine.at(i) = shelf.popFront();
                }
                mine.batchCount = count;
            }
            if (mine.batchCount == 0) {
                mine.batchCount = mine.givenCount;
                mine.givenCount = 0;
            }
        }
        if (mine.batchCount > 0) {
            --mine.batchCount;
            TaskPacket* packet = mine.popFront();
            mine.publish();
            return packet;
        }
    }
    return nullptr;
}

// Every take the thread's batch of the first fitting shelf cannot serve: a refill, a larger
// shelf, the heap, or the thread's first take from this pool.
TaskMemPool::TaskPacket* TaskMemPool::takeSlow(uint64_t len)
{
    ThreadCache& cache = threadCache();
    TaskPacket* packet = takeFree(cache, len);
    if (packet == nullptr) {
        char* buffer = new (std::nothrow) char[len == 0 ? 1 : len];
        packet = buffer == nullptr ? nullptr : new (std::nothrow) TaskPacket{buffer, 0, kHeapClass, 0};
        if (packet == nullptr) {
            delete[] buffer;
            return nullptr;
        }
    }
    cache.addOut(1);
    return packet;
}

TaskMemPool::TaskPacket* TaskMemPool::newPacket(const char* data, uint64_t len)
{
    if (len > std::numeric_limits<uint32_t>::max()) {
        return nullptr;
    }
    // Most takes: the oldest buffer of the thread's batch of the smallest shelf that fits. The
    // rest, whose order takeFree keeps, stay out of line so that this path saves few registers.
    TaskPacket* packet;
    ThreadCache* const cache = currentCache();
    const std::size_t s = firstShelf(len);
    if (__builtin_expect(cache != nullptr && s < kShelfCount &&
                             (cache->shelves[s].batchCount > 0 || cache->shelves[s].batchFromOwn()),
                         1)) {
        ThreadCache::PerShelf& mine = cache->shelves[s];
        --mine.batchCount;
        packet = mine.popFront();
        mine.publish();
        cache->addOut(1);
    } else {
        packet = takeSlow(len);
        if (packet == nullptr) {
            return nullptr;
        }
    }
    if (len > 0 && data != nullptr) {
        std::memcpy(packet->data, data, len);
    }
    packet->len = static_cast<uint32_t>(len);
    return packet;
}

// Moves the oldest batch of the thread's returns of a shelf to the back of the shelf's queue.
void TaskMemPool::spill(ThreadCache& cache, uint32_t shelfIndex)
{
    ThreadCache::PerShelf& mine = cache.shelves[shelfIndex];
    Shelf& shelf = *m_shelves[shelfIndex];
    const uint32_t batch = kShelves[shelfIndex].batch;
    {
        std::lock_guard<SpinLock> lock(shelf.lock);
        for (uint32_t i = 0; i < batch; ++i) {
            shelf.pushBack(mine.at(mine.batchCount + i));
        }
    }
    // The batch moves up behind the front to close the gap.
    for (uint32_t i = mine.batchCount; i-- > 0;) {
        mine.at(batch + i) = mine.at(i);
    }
    mine.head = (mine.head + batch) % ThreadCache::PerShelf::kRing;
    mine.givenCount -= batch;
}

inline void TaskMemPool::giveBack(ThreadCache& cache, TaskPacket* packet)
{
#ifndef NDEBUG
    // Debug builds clear at once, so that a use after the return reads zeros.
    std::memset(packet->data, 0, packet->len);
#endif
    packet->len = 0;
    const uint32_t shelfIndex = packet->shelf;
    ThreadCache::PerShelf& mine = cache.shelves[shelfIndex];
    if (__builtin_expect(mine.givenCount == 2 * kShelves[shelfIndex].batch, 0)) {
        spill(cache, shelfIndex);
    }
    mine.at(mine.batchCount + mine.givenCount++) = packet;
    mine.publish();
    cache.addOut(-1);
}

// A heap packet, or the thread's first return to this pool.
void TaskMemPool::freeSlow(TaskPacket* packet)
{
    ThreadCache& cache = threadCache();
    if (packet->sizeClass >= kHeapClass) {
        cache.addOut(-1);
        delete[] packet->data;
        delete packet;
        return;
    }
    giveBack(cache, packet);
}

void TaskMemPool::freePacket(TaskPacket* packet)
{
    if (packet == nullptr) {
        return;
    }
    ThreadCache* const cache = currentCache();
    if (__builtin_expect(cache == nullptr || packet->sizeClass >= kHeapClass, 0)) {
        freeSlow(packet);
        return;
    }
    giveBack(*cache, packet);
}

uint32_t TaskMemPool::freeBuffers(uint32_t bufferSize)
{
    uint32_t total = 0;
    for (std::size_t s = 0; s < kShelfCount; ++s) {
        if (m_shelves[s]->plan.bufferSize != bufferSize) {
            continue;
        }
        total += m_shelves[s]->size.load(std::memory_order_relaxed);
        std::lock_guard<std::mutex> lock(m_cachesMutex);
        for (ThreadCache* cache : m_caches) {
            total += cache->shelves[s].held.load(std::memory_order_relaxed);
        }
    }
    return total;
}

uint64_t TaskMemPool::packetsOut()
{
    std::lock_guard<std::mutex> lock(m_cachesMutex);
    int64_t out = m_retiredOut;
    for (ThreadCache* cache : m_caches) {
        out += cache->out.load(std::memory_order_relaxed);
    }
    return static_cast<uint64_t>(out);
}
