#include <norvicore/packet_pool.h>

#include <journal/xlog.h>

#include <cstring>
#include <limits>
#include <mutex>
#include <new>

namespace {

constexpr uint32_t kClassSize[] = {51200, 1024, 512, 256};
constexpr int kBigAndSmallCount = 30; // of classes 0, 2 and 3
constexpr int kMidCount = 300;        // of class 1

std::mutex& instanceLock()
{
    static std::mutex lock;
    return lock;
}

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

TaskMemPool::TaskMemPool() : m_pMutex(new Mutex())
{
    for (int i = 0; i < kBigAndSmallCount; ++i) {
        addBuffer(0);
        addBuffer(2);
        addBuffer(3);
    }
    for (int i = 0; i < kMidCount; ++i) {
        addBuffer(1);
    }
}

TaskMemPool::~TaskMemPool()
{
    {
        AutoLockWrap lock(m_pMutex);
        for (auto& entry : m_freeBySize) {
            for (TaskPacket* packet : entry.second) {
                delete[] packet->data;
                delete packet;
            }
        }
        m_freeBySize.clear();
    }
    delete m_pMutex;
}

void TaskMemPool::addBuffer(uint32_t sizeClass)
{
    const uint32_t size = kClassSize[sizeClass];
    auto* packet = new TaskPacket{new char[size](), 0, sizeClass};
    m_freeBySize[size].push_back(packet);
}

// Under the lock: the front buffer of the smallest class that fits and has one free, or null.
TaskMemPool::TaskPacket* TaskMemPool::takeFree(uint64_t len)
{
    // The 1024-byte class takes lengths below 1024 only; 1024 itself goes to the big class.
    const struct {
        uint32_t size;
        bool fits;
    } order[] = {{256, len <= 256}, {512, len <= 512}, {1024, len < 1024}, {51200, len <= 51200}};
    for (const auto& option : order) {
        if (!option.fits) {
            continue;
        }
        std::deque<TaskPacket*>& free = m_freeBySize[option.size];
        if (!free.empty()) {
            TaskPacket* packet = free.front();
            free.pop_front();
            return packet;
        }
    }
    return nullptr;
}

TaskMemPool::TaskPacket* TaskMemPool::newPacket(const char* data, uint64_t len)
{
    if (len > std::numeric_limits<uint32_t>::max()) {
        return nullptr;
    }
    TaskPacket* packet;
    {
        AutoLockWrap lock(m_pMutex);
        packet = takeFree(len);
        ++m_nOut;
    }
    if (packet == nullptr) {
        char* buffer = new (std::nothrow) char[len == 0 ? 1 : len];
        packet = buffer == nullptr ? nullptr : new (std::nothrow) TaskPacket{buffer, 0, kHeapClass};
        if (packet == nullptr) {
            delete[] buffer;
            AutoLockWrap lock(m_pMutex);
            --m_nOut;
            return nullptr;
        }
    }
    // The packet is the caller's alone now: copy outside the lock.
    if (len > 0 && data != nullptr) {
        std::memcpy(packet->data, data, len);
    }
    packet->len = static_cast<uint32_t>(len);
    return packet;
}

void TaskMemPool::freePacket(TaskPacket* packet)
{
    if (packet == nullptr) {
        return;
    }
    if (packet->sizeClass >= kHeapClass) {
        delete[] packet->data;
        delete packet;
        AutoLockWrap lock(m_pMutex);
        --m_nOut;
        return;
    }
    // Only the used part is cleared: the rest was never written since the last clear.
    std::memset(packet->data, 0, packet->len);
    packet->len = 0;
    AutoLockWrap lock(m_pMutex);
    m_freeBySize[kClassSize[packet->sizeClass]].push_back(packet);
    --m_nOut;
}

uint32_t TaskMemPool::freeBuffers(uint32_t bufferSize)
{
    AutoLockWrap lock(m_pMutex);
    auto found = m_freeBySize.find(bufferSize);
    return found == m_freeBySize.end() ? 0 : static_cast<uint32_t>(found->second.size());
}

uint64_t TaskMemPool::packetsOut()
{
    AutoLockWrap lock(m_pMutex);
    return m_nOut;
}
