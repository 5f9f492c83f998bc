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
// Buffers an empty batch takes from the thread's own returns, or from what it took from the shelf.
// Few, so that a thread cycles through few buffers (a window of packets in flight plus a handful)
// and those stay in the processor's cache; the shelf is still reached a whole batch at a time.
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
// go out eight at a time, so that a few threads each have some at hand: a thread without any
// passes over them on every small packet, a branch that goes either way from one packet to the
// next.
constexpr ShelfPlan kShelves[] = {
    {256, 3, 30, true, 8},
    {512, 2, 30, true, 8},
    {1024, 1, 300, false, 16},
    {1536, 0, 512, true, 16},
    {51200, 0, 30, true, 4},
};
constexpr std::size_t kShelfCount = TaskMemPool::kShelfCount;
static_assert(sizeof kShelves / sizeof kShelves[0] == kShelfCount, "one plan per shelf");

std::mutex& instanceLock()
{
    static std::mutex lock;
    return lock;
}

std::atomic<uint64_t> g_generations{0};

// The smallest shelf a length fits, or kShelfCount when none does. Datagram lengths jump between
// the shelves from one packet to the next, so those up to a video buffer's size look their shelf
// up instead of branching on it: nibble i of the table holds the shelf of the lengths above
// 256 * (i - 1) and up to 256 * i, and 1024 itself goes to the video buffers.
inline std::size_t firstShelf(uint64_t len)
{
    if (__builtin_expect(len > 1536, 0)) {
        return len <= 51200 ? 4 : kShelfCount;
    }
    constexpr uint64_t kByQuarterKiB = 0x3322100;
    return static_cast<std::size_t>((kByQuarterKiB >> (((len + 255) >> 8) * 4)) & 0xf) + (len == 1024 ? 1 : 0);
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
// the counts): a batch to hand out, oldest first, the buffers the thread gave back, in the order
// it gave them, and what is left of the last run of buffers it took from the shelf. An empty
// batch is refilled with the oldest kOwnBatch of the thread's own returns once there are that
// many, so a buffer mostly stays with the thread (and the processor cache) that uses it; else with
// the next kOwnBatch of the run, the run itself taken from the shelf a batch at a time; else with
// what the thread returned. Returns past two batches go back to the shelf, oldest first.
//
// The run waits outside the cycle of batch and returns: a thread with few packets in flight goes
// round those and a few more, not round every buffer it took from the shelf, so that the buffers
// it writes stay in the processor's cache.
//
// The batch and the returns sit in one ring, the batch at the front and the returns behind it, so
// that handing out is taking the front and a refill from the thread's own returns moves no
// pointer, only the line between the two. Positions in the ring count on and wrap only at 2^32;
// a slot is a position modulo kRing.
struct alignas(64) TaskMemPool::ThreadCache {
    // A count one thread writes and others only read (for the counting functions).
    class OwnCount {
    public:
        operator uint32_t() const { return m_value.load(std::memory_order_relaxed); }
        OwnCount& operator=(uint32_t value)
        {
            m_value.store(value, std::memory_order_relaxed);
            return *this;
        }
        OwnCount& operator=(const OwnCount& other) { return *this = static_cast<uint32_t>(other); }

    private:
        std::atomic<uint32_t> m_value{0};
    };

    struct alignas(64) PerShelf {
        // A batch (at most kOwnBatch) ahead of up to two shelf batches of returns.
        static constexpr uint32_t kRing = 2 * kMaxBatch;
        // Positions wrap at 2^32, so a slot stays position % kRing across the wrap only for a
        // power of two.
        static_assert((kRing & (kRing - 1)) == 0, "the ring's size divides 2^32");
        OwnCount head;     // the front: the next buffer handed out
        OwnCount split;    // the batch is [head, split), the returns [split, tail)
        OwnCount tail;
        OwnCount runLeft;  // run[runNext, runNext + runLeft) not handed out yet
        uint32_t runNext = 0;
        uint32_t spillAt = 0; // returns at which a batch of them goes back to the shelf
        TaskPacket* ring[kRing];
        TaskPacket* run[kMaxBatch];

        uint32_t freeCount() const { return tail - head + runLeft; }
        // The front of the batch, the batch refilled from the thread's own returns when empty and
        // there are enough, or null. Chosen without a branch on the batch's state, which changes
        // from one take to the next in a pattern of shelves no predictor follows.
        TaskPacket* takeAtHand()
        {
            const uint32_t front = head;
            const uint32_t line = split;
            const uint32_t end = line + (front == line ? kOwnBatch : 0);
            if (__builtin_expect(tail - front < end - front, 0)) {
                return nullptr;
            }
            split = end;
            head = front + 1;
            return ring[front % kRing];
        }
    };

    ThreadCache()
    {
        for (std::size_t s = 0; s < kShelfCount; ++s) {
            shelves[s].spillAt = 2 * kShelves[s].batch;
        }
    }

    PerShelf shelves[kShelfCount];
};

namespace {
constexpr bool ringHoldsBatchAndReturns()
{
    for (const ShelfPlan& plan : kShelves) {
        if (plan.batch > kMaxBatch || kOwnBatch + 2 * plan.batch > TaskMemPool::ThreadCache::PerShelf::kRing) {
            return false;
        }
    }
    return true;
}
static_assert(ringHoldsBatchAndReturns(), "a thread's ring holds its batch and two batches of returns");
} // namespace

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
        m_shelves[s] = std::move(shelf);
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
    // Under the lock the counting functions take, so that they see each buffer once.
    std::lock_guard<std::mutex> caches(m_cachesMutex);
    for (std::size_t s = 0; s < kShelfCount; ++s) {
        ThreadCache::PerShelf& mine = cache->shelves[s];
        Shelf& shelf = *m_shelves[s];
        std::lock_guard<SpinLock> lock(shelf.lock);
        // The batch, the rest of the run, then the returns.
        for (uint32_t at = mine.head; at != mine.split; ++at) {
            shelf.pushBack(mine.ring[at % ThreadCache::PerShelf::kRing]);
        }
        for (uint32_t i = 0; i < mine.runLeft; ++i) {
            shelf.pushBack(mine.run[mine.runNext + i]);
        }
        for (uint32_t at = mine.split; at != mine.tail; ++at) {
            shelf.pushBack(mine.ring[at % ThreadCache::PerShelf::kRing]);
        }
        mine.head = mine.tail;
        mine.split = mine.tail;
        mine.runLeft = 0;
    }
    m_caches.erase(std::find(m_caches.begin(), m_caches.end(), cache));
    delete cache;
}

// The oldest free buffer at hand of the smallest shelf that fits and has one, or null.
TaskMemPool::TaskPacket* TaskMemPool::takeFree(ThreadCache& cache, uint64_t len)
{
    constexpr uint32_t kRing = ThreadCache::PerShelf::kRing;
    // A length that fits a shelf fits every larger one.
    for (std::size_t s = firstShelf(len); s < kShelfCount; ++s) {
        ThreadCache::PerShelf& mine = cache.shelves[s];
        if (TaskPacket* packet = mine.takeAtHand()) {
            return packet;
        }
        // The batch is empty and fewer than kOwnBatch returns wait.
        Shelf& shelf = *m_shelves[s];
        if (mine.runLeft == 0 && shelf.size.load(std::memory_order_relaxed) > 0) {
            std::lock_guard<SpinLock> lock(shelf.lock);
            const uint32_t count = std::min(kShelves[s].batch, shelf.size.load(std::memory_order_relaxed));
            for (uint32_t i = 0; i < count; ++i) {
                mine.run[i] = shelf.popFront();
            }
            mine.runNext = 0;
            mine.runLeft = count;
        }
        if (mine.runLeft > 0) {
            // In front of the thread's returns, in the shelf's order. The run shrinks first, so
            // that the counting functions never see these buffers twice.
            const uint32_t count = std::min<uint32_t>(kOwnBatch, mine.runLeft);
            const uint32_t front = mine.head - count;
            for (uint32_t i = 0; i < count; ++i) {
                mine.ring[(front + i) % kRing] = mine.run[mine.runNext + i];
            }
            mine.runLeft = mine.runLeft - count;
            mine.runNext += count;
            mine.head = front;
        } else {
            // The few returns become the batch.
            mine.split = mine.tail;
        }
        if (TaskPacket* packet = mine.takeAtHand()) {
            return packet;
        }
    }
    return nullptr;
}

// Every take the thread's buffers at hand of the first fitting shelf cannot serve: a refill, a
// larger shelf, the heap, or the thread's first take from this pool.
TaskMemPool::TaskPacket* TaskMemPool::takeSlow(uint64_t len)
{
    if (len > std::numeric_limits<uint32_t>::max()) {
        return nullptr;
    }
    TaskPacket* packet = takeFree(threadCache(), len);
    if (packet == nullptr) {
        char* buffer = new (std::nothrow) char[len == 0 ? 1 : len];
        packet = buffer == nullptr ? nullptr : new (std::nothrow) TaskPacket{buffer, 0, kHeapClass, kShelfCount};
        if (packet == nullptr) {
            delete[] buffer;
            return nullptr;
        }
        m_heapOut.fetch_add(1, std::memory_order_relaxed);
    }
    return packet;
}

TaskMemPool::TaskPacket* TaskMemPool::newPacket(const char* data, uint64_t len)
{
    // Most takes: the oldest buffer at hand of the smallest shelf that fits. Shelves of which the
    // thread has no free buffer while the shelf itself is empty are passed over here, as takeFree
    // would; the rest, whose order takeFree keeps, stays out of line so that this path saves few
    // registers. Lengths past the largest shelf (those past 32 bits among them) go there too.
    TaskPacket* packet = nullptr;
    if (ThreadCache* const cache = currentCache()) {
        for (std::size_t s = firstShelf(len); s < kShelfCount; ++s) {
            ThreadCache::PerShelf& mine = cache->shelves[s];
            packet = mine.takeAtHand();
            if (packet != nullptr || mine.freeCount() != 0 ||
                m_shelves[s]->size.load(std::memory_order_relaxed) != 0) {
                break;
            }
        }
    }
    if (__builtin_expect(packet == nullptr, 0)) {
        packet = takeSlow(len);
        if (packet == nullptr) {
            return nullptr;
        }
    }
    packet->len = static_cast<uint32_t>(len);
    if (len > 0 && data != nullptr) {
        std::memcpy(packet->data, data, len);
    }
    return packet;
}

// Moves the oldest batch of the thread's returns of a shelf to the back of the shelf's queue.
void TaskMemPool::spill(ThreadCache& cache, uint32_t shelfIndex)
{
    constexpr uint32_t kRing = ThreadCache::PerShelf::kRing;
    ThreadCache::PerShelf& mine = cache.shelves[shelfIndex];
    const uint32_t batch = kShelves[shelfIndex].batch;
    const uint32_t front = mine.head;
    const uint32_t line = mine.split;
    TaskPacket* moving[kMaxBatch];
    for (uint32_t i = 0; i < batch; ++i) {
        moving[i] = mine.ring[(line + i) % kRing];
    }
    // The batch moves up behind the front to close the gap; the thread lets go of the buffers
    // before the shelf has them, so that the counting functions never see them twice.
    for (uint32_t at = line; at-- != front;) {
        mine.ring[(at + batch) % kRing] = mine.ring[at % kRing];
    }
    mine.head = front + batch;
    mine.split = line + batch;
    Shelf& shelf = *m_shelves[shelfIndex];
    std::lock_guard<SpinLock> lock(shelf.lock);
    for (uint32_t i = 0; i < batch; ++i) {
        shelf.pushBack(moving[i]);
    }
}

inline void TaskMemPool::giveBack(ThreadCache& cache, TaskPacket* packet)
{
#ifndef NDEBUG
    // Debug builds clear at once, so that a use after the return reads zeros.
    std::memset(packet->data, 0, packet->len);
#endif
    packet->len = 0;
    ThreadCache::PerShelf& mine = cache.shelves[packet->shelf];
    const uint32_t back = mine.tail;
    if (__builtin_expect(back - mine.split >= mine.spillAt, 0)) {
        spillThenGive(cache, packet);
        return;
    }
    mine.ring[back % ThreadCache::PerShelf::kRing] = packet;
    mine.tail = back + 1;
}

// A return that finds two batches of returns waiting: the older of them goes to the shelf first.
void TaskMemPool::spillThenGive(ThreadCache& cache, TaskPacket* packet)
{
    spill(cache, packet->shelf);
    giveBack(cache, packet);
}

// A heap packet, or the thread's first return to this pool.
void TaskMemPool::freeSlow(TaskPacket* packet)
{
    if (packet->shelf >= kShelfCount) {
        m_heapOut.fetch_sub(1, std::memory_order_relaxed);
        delete[] packet->data;
        delete packet;
        return;
    }
    giveBack(threadCache(), packet);
}

void TaskMemPool::freePacket(TaskPacket* packet)
{
    if (packet == nullptr) {
        return;
    }
    ThreadCache* const cache = currentCache();
    if (__builtin_expect(cache == nullptr || packet->shelf >= kShelfCount, 0)) {
        freeSlow(packet);
        return;
    }
    giveBack(*cache, packet);
}

uint32_t TaskMemPool::freeBuffers(uint32_t bufferSize)
{
    uint32_t total = 0;
    std::lock_guard<std::mutex> lock(m_cachesMutex);
    for (std::size_t s = 0; s < kShelfCount; ++s) {
        if (kShelves[s].bufferSize != bufferSize) {
            continue;
        }
        total += m_shelves[s]->size.load(std::memory_order_relaxed);
        for (ThreadCache* cache : m_caches) {
            total += cache->shelves[s].freeCount();
        }
    }
    return total;
}

// Every pooled buffer is on its shelf, free in a thread's cache or out; heap packets are counted
// as they come and go.
uint64_t TaskMemPool::packetsOut()
{
    std::lock_guard<std::mutex> lock(m_cachesMutex);
    int64_t out = m_heapOut.load(std::memory_order_relaxed);
    for (std::size_t s = 0; s < kShelfCount; ++s) {
        out += kShelves[s].count;
        out -= m_shelves[s]->size.load(std::memory_order_relaxed);
        for (ThreadCache* cache : m_caches) {
            out -= cache->shelves[s].freeCount();
        }
    }
    return static_cast<uint64_t>(out);
}
