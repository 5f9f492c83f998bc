// The process-wide pool of packet buffers of the media transports.
//
// Every datagram a transport receives or queues is copied into a packet from the pool and handed
// back when done, so that steady traffic does not allocate. The pool holds a fixed set of buffers
// in four size classes made at creation; it never grows, and a request that finds no fitting free
// buffer gets a packet from the heap, freed again on return.
//
//   class 0: 51200 bytes x 30    class 1: 1024 bytes x 300 (lengths below 1024)
//   class 2:   512 bytes x 30    class 3:  256 bytes x 30  class 4: heap, exactly the length
#pragma once

#include <norvicore/thread.h>

#include <atomic>
#include <cstdint>
#include <deque>
#include <map>

class TaskMemPool {
public:
    struct TaskPacket {
        char* data;
        uint32_t len;       // bytes in use
        uint32_t sizeClass; // 0 to 3 pooled, kHeapClass from the heap
    };

    static constexpr uint32_t kHeapClass = 4;

    // The pool of the process, made on the first call (once, whichever threads call at once).
    static TaskMemPool* Instance();
    // Destroys the pool when every packet has come back. While callers still hold packets the pool
    // stays (their return would otherwise reach freed memory) and lives until the process ends.
    static void Release();

    // A packet holding a copy of the bytes, owned by the caller until freePacket; null only when
    // the length does not fit 32 bits or the heap is exhausted.
    TaskPacket* newPacket(const char* data, uint64_t len);
    // Takes a packet back; pooled buffers are zeroed over their used bytes and queued at the back
    // of their class, heap ones freed. Null is ignored.
    void freePacket(TaskPacket* packet);

    // Free buffers of the class of that buffer size (256, 512, 1024 or 51200).
    uint32_t freeBuffers(uint32_t bufferSize);
    // Packets handed out and not yet returned, heap ones included.
    uint64_t packetsOut();

    static std::atomic<TaskMemPool*> m_pInstance;

private:
    TaskMemPool();
    ~TaskMemPool();
    TaskMemPool(const TaskMemPool&) = delete;
    TaskMemPool& operator=(const TaskMemPool&) = delete;

    void addBuffer(uint32_t sizeClass);
    TaskPacket* takeFree(uint64_t len);

    std::map<uint32_t, std::deque<TaskPacket*>> m_freeBySize;
    Mutex* m_pMutex;
    uint64_t m_nOut = 0;
};
