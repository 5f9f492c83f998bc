// The process-wide pool of packet buffers of the media transports.
//
// Every datagram a transport receives or queues is copied into a packet from the pool and handed
// back when done, so that steady traffic does not allocate. The pool holds a fixed set of buffers
// in size classes made at creation; it never grows, and a request that finds no fitting free
// buffer gets a packet from the heap, freed again on return.
//
//   class 0: 51200 bytes x 30, and 1536 bytes x 512 for datagrams of 1024 to 1536 bytes (video)
//   class 1:  1024 bytes x 300 (lengths below 1024)
//   class 2:   512 bytes x 30    class 3:  256 bytes x 30    class 4: heap, exactly the length
//
// Free buffers are reused oldest first. Each thread keeps a few batches of the buffers it took
// and returned, so a buffer mostly stays with the thread (and the processor cache) that uses it,
// and moves buffers to and from the pool's shared queues a batch at a time: taking and returning
// a packet mostly touches no lock and no count shared with other threads. A thread's buffers go
// back to the shared queues when the thread ends.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

class TaskMemPool {
public:
    struct TaskPacket {
        char* data;
        uint32_t len;       // bytes in use
        uint32_t sizeClass; // 0 to 3 pooled, kHeapClass from the heap
        uint32_t shelf;     // the pool's own: which buffers it belongs to
    };

    static constexpr uint32_t kHeapClass = 4;
    static constexpr std::size_t kShelfCount = 5; // the pool's own: sets of buffers of one size

    // The pool of the process, made on the first call (once, whichever threads call at once).
    static TaskMemPool* Instance();
    // Destroys the pool when every packet has come back. While callers still hold packets the pool
    // stays (their return would otherwise reach freed memory) and lives until the process ends.
    static void Release();

    // A packet holding a copy of the bytes, owned by the caller until freePacket; null only when
    // the length does not fit 32 bits or the heap is exhausted. Only the first len bytes are the
    // caller's: the rest of a pooled buffer holds whatever an earlier packet left there.
    TaskPacket* newPacket(const char* data, uint64_t len);
    // Takes a packet back and sets its len to 0; pooled buffers are queued at the back of their
    // shelf, heap ones freed. Debug builds also zero the bytes the packet held, so that a use
    // after the return reads zeros. Null is ignored.
    void freePacket(TaskPacket* packet);

    // Free buffers of that buffer size (256, 512, 1024, 1536 or 51200), thread caches included.
    uint32_t freeBuffers(uint32_t bufferSize);
    // Packets handed out and not yet returned, heap ones included.
    uint64_t packetsOut();

    static std::atomic<TaskMemPool*> m_pInstance;

    struct ThreadCache; // a thread's own buffers
    struct CacheHandle; // a thread's link to its cache, ended with the thread

private:
    struct Shelf;

    TaskMemPool();
    ~TaskMemPool();
    TaskMemPool(const TaskMemPool&) = delete;
    TaskMemPool& operator=(const TaskMemPool&) = delete;

    // Internal to the library (hidden), so that the per-packet calls stay direct. The common take
    // and return are inlined; the rest stays out of line (see newPacket).
    [[gnu::visibility("hidden")]] ThreadCache* currentCache() const; // null before the thread's first use
    [[gnu::visibility("hidden")]] ThreadCache& threadCache();
    [[gnu::visibility("hidden")]] TaskPacket* takeFree(ThreadCache& cache, uint64_t len);
    [[gnu::visibility("hidden"), gnu::noinline]] TaskPacket* takeSlow(uint64_t len);
    [[gnu::visibility("hidden")]] void giveBack(ThreadCache& cache, TaskPacket* packet);
    [[gnu::visibility("hidden"), gnu::noinline]] void freeSlow(TaskPacket* packet);
    [[gnu::visibility("hidden"), gnu::noinline]] void spill(ThreadCache& cache, uint32_t shelfIndex);
    [[gnu::visibility("hidden"), gnu::noinline]] void spillThenGive(ThreadCache& cache, TaskPacket* packet);
    // Under the instance lock, when the thread that owns the cache ends.
    void retireCache(ThreadCache* cache);

    const uint64_t m_generation; // tells a thread's cache of an earlier pool from one of this
    std::unique_ptr<Shelf> m_shelves[kShelfCount];
    std::atomic<int64_t> m_heapOut{0}; // packets from the heap not yet returned

    std::mutex m_cachesMutex; // guards m_caches
    std::vector<ThreadCache*> m_caches;
};
