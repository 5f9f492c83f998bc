/*
 * Recycles packet copies and frame buffers through free lists, so taking one allocates only when
 * no fitting entry is free. Each pool wipes what comes back and then either files it or frees it.
 * Entries handed out are not tracked: the taker holds them until release(), so limits are checked
 * on return, against the settings then in force. List changes happen under the pool's own lock,
 * while allocation, wiping and deletion run outside it.
 */
#include "vjt_pools.h"

#include "vjt_frame.h"

#include <journal/xlog.h>

#include <climits>
#include <cstring>
#include <vector>

namespace kelo {
namespace video {

// ---- VJTPacketPool ----

VJTPacketPool& VJTPacketPool::instance() {
    // Never destroyed: buffers of any instance may come back to it until the process ends.
    static VJTPacketPool* pool = new VJTPacketPool();
    return *pool;
}

// Empties the list and puts the fitting packets back in their old order. Packets in use are left
// alone until release() checks them. A lower poolSize does not shorten the list here.
void VJTPacketPool::configure(uint32_t packetSize, uint32_t poolSize) {
    std::vector<VideoStreamPacket*> smaller;
    {
        AutoLockWrap lock(&m_mutex);
        m_packetSize = packetSize;
        m_poolSize = poolSize;
        std::vector<VideoStreamPacket*> all;
        m_free.takeAll(all);
        for (VideoStreamPacket* packet : all) {
            if (packet->capacity >= m_packetSize) {
                m_free.pushBack(packet);
            } else {
                smaller.push_back(packet);
            }
        }
    }
    for (VideoStreamPacket* packet : smaller) {
        destroy(packet);
    }
}

VideoStreamPacket* VJTPacketPool::getFree(uint32_t size) {
    uint32_t packetSize = 0;
    VideoStreamPacket* packet = nullptr;
    {
        AutoLockWrap lock(&m_mutex);
        // Copied because the check and the allocation below run without the lock. If configure()
        // raises the size meanwhile, the packet made here is too small and release() destroys it.
        packetSize = m_packetSize;
        if (size <= packetSize && !m_free.empty()) {
            packet = m_free.front();
            m_free.popFront();
        }
    }
    if (size > packetSize) {
        xlog::loge("[%s]: get frame video packet, size too large, size=%d, m_nPacketSize=%d",
                   "VJTPacketPool::getFree", static_cast<int>(size), static_cast<int>(packetSize));
        return nullptr;
    }
    // configure() drops smaller free packets, so a pooled buffer is never below the size in force.
    if (packet != nullptr) {
        return packet;
    }
    packet = new VideoStreamPacket();
    packet->data = new uint8_t[packetSize]();
    packet->capacity = packetSize;
    return packet;
}

void VJTPacketPool::release(VideoStreamPacket* packet) {
    if (packet == nullptr) {
        return;
    }
    // The assignment below resets the whole record, so buffer pointer and capacity are set aside
    // first and put back after; otherwise the buffer would leak.
    uint8_t* data = packet->data;
    const uint32_t capacity = packet->capacity;
    std::memset(data, 0, capacity);
    *packet = VideoStreamPacket();
    packet->data = data;
    packet->capacity = capacity;
    {
        AutoLockWrap lock(&m_mutex);
        // The size is compared before the push, so a pool size of 200 lets the list reach 201.
        if (capacity >= m_packetSize && m_free.size() <= m_poolSize) {
            m_free.pushBack(packet);
            return;
        }
    }
    destroy(packet);
}

void VJTPacketPool::drain() {
    std::vector<VideoStreamPacket*> freed;
    {
        AutoLockWrap lock(&m_mutex);
        m_free.takeAll(freed);
    }
    for (VideoStreamPacket* packet : freed) {
        destroy(packet);
    }
}

uint32_t VJTPacketPool::packetSize() {
    AutoLockWrap lock(&m_mutex);
    return m_packetSize;
}

uint32_t VJTPacketPool::poolSize() {
    AutoLockWrap lock(&m_mutex);
    return m_poolSize;
}

std::size_t VJTPacketPool::freeCount() {
    AutoLockWrap lock(&m_mutex);
    return m_free.size();
}

// The packet owns its buffer, so both go. It must not be null and must already be off the free
// list.
void VJTPacketPool::destroy(VideoStreamPacket* packet) {
    delete[] packet->data;
    delete packet;
}

// ---- VJTFramePool ----

VJTFramePool& VJTFramePool::instance() {
    static VJTFramePool* pool = new VJTFramePool();
    return *pool;
}

void VJTFramePool::setPoolSize(uint32_t poolSize) {
    AutoLockWrap lock(&m_mutex);
    m_poolSize = poolSize;
}

VJTFrame* VJTFramePool::getFree(uint64_t size) {
    // A request for 33000 bytes (22 packets of 1500) gets the 262144 class. With 0 refused here,
    // listOf() below cannot return null.
    const uint32_t classSize = classServing(size);
    if (classSize == 0) {
        xlog::loge("[%s]: get free, size>512K, don't allocate, size=%d", "VJTFramePool::getFree",
                   size > INT32_MAX ? INT32_MAX : static_cast<int>(size));
        return nullptr;
    }
    {
        AutoLockWrap lock(&m_mutex);
        FreeList<VJTFrame*>* list = listOf(classSize);
        if (!list->empty()) {
            VJTFrame* frame = list->back();
            list->popBack();
            return frame;
        }
    }
    return new VJTFrame(classSize);
}

void VJTFramePool::release(VJTFrame* frame) {
    if (frame == nullptr) {
        return;
    }
    // Comes before the lock because it hands the frame's packets to the packet pool, which takes a
    // lock of its own.
    frame->clear();
    {
        AutoLockWrap lock(&m_mutex);
        // Filed by the buffer held now: 300000 bytes goes to the middle list and 629145 to the
        // large one, while 629146, or anything under 32768, finds no list and the frame is
        // deleted.
        FreeList<VJTFrame*>* list = listOf(classFiling(frame->bufferSize()));
        if (list != nullptr && list->size() <= m_poolSize) {
            list->pushBack(frame);
            return;
        }
    }
    delete frame;
}

void VJTFramePool::reset() {
    std::vector<VJTFrame*> freed;
    {
        AutoLockWrap lock(&m_mutex);
        for (FreeList<VJTFrame*>* list : {&m_small, &m_middle, &m_large}) {
            list->takeAll(freed);
        }
        m_poolSize = kDefaultPoolSize;
    }
    for (VJTFrame* frame : freed) {
        delete frame;
    }
}

void VJTFramePool::trim(std::size_t keep) {
    std::vector<VJTFrame*> freed;
    {
        AutoLockWrap lock(&m_mutex);
        for (FreeList<VJTFrame*>* list : {&m_small, &m_middle, &m_large}) {
            // The limit applies per list: with keep 5 and lists of 8, 3 and 6, the oldest 3, 0 and
            // 1 frames go.
            list->takeOldest(keep, freed);
        }
    }
    for (VJTFrame* frame : freed) {
        delete frame;
    }
}

uint32_t VJTFramePool::poolSize() {
    AutoLockWrap lock(&m_mutex);
    return m_poolSize;
}

std::size_t VJTFramePool::freeCount(uint32_t classSize) {
    AutoLockWrap lock(&m_mutex);
    FreeList<VJTFrame*>* list = listOf(classSize);
    return list == nullptr ? 0 : list->size();
}

// Matches exact class sizes only, so 40000 gives null. Callers hold m_mutex, since they go on to
// use the shared list.
FreeList<VJTFrame*>* VJTFramePool::listOf(uint32_t classSize) {
    switch (classSize) {
    case kSmallFrame:
        return &m_small;
    case kMiddleFrame:
        return &m_middle;
    case kLargeFrame:
        return &m_large;
    default:
        return nullptr;
    }
}

} // namespace video
} // namespace kelo
