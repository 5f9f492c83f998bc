// The two process-wide pools of the jitter buffers: pooled packet copies and frame buffers.
//
// Both live until the process ends, so no buffer instance's destruction can free what another
// instance still returns to them; each guards itself with its own lock, taken only for the
// moment of a list operation (never while it calls out), so they are safe from any thread.
#pragma once

#include <norvicore/thread.h>
#include <sightkit/video_stream.h>

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace kelo {
namespace video {

class VJTFrame;

// A list of free entries in a ring that grows by doubling and never shrinks, taken from either
// end (oldest or newest first): taking and giving back allocates nothing once it has held its
// most.
template <typename T>
class FreeList {
public:
    bool empty() const { return m_size == 0; }
    std::size_t size() const { return m_size; }
    T front() const { return m_ring[m_head]; }
    void popFront() {
        m_head = (m_head + 1) & (m_ring.size() - 1);
        --m_size;
    }
    T back() const { return m_ring[(m_head + m_size - 1) & (m_ring.size() - 1)]; }
    void popBack() { --m_size; }
    void pushBack(T value) {
        if (m_size == m_ring.size()) {
            std::vector<T> larger(m_ring.empty() ? 64 : 2 * m_ring.size());
            for (std::size_t i = 0; i < m_size; ++i) {
                larger[i] = m_ring[(m_head + i) & (m_ring.size() - 1)];
            }
            m_ring.swap(larger);
            m_head = 0;
        }
        m_ring[(m_head + m_size) & (m_ring.size() - 1)] = value;
        ++m_size;
    }
    // Moves the oldest entries to out until `keep` are left.
    void takeOldest(std::size_t keep, std::vector<T>& out) {
        while (m_size > keep) {
            out.push_back(front());
            popFront();
        }
    }
    // Moves every entry, oldest first, to out.
    void takeAll(std::vector<T>& out) {
        while (!empty()) {
            out.push_back(front());
            popFront();
        }
    }

private:
    std::vector<T> m_ring;
    std::size_t m_head = 0;
    std::size_t m_size = 0;
};

class VJTPacketPool {
public:
    static constexpr uint32_t kDefaultPacketSize = 1500;
    static constexpr uint32_t kDefaultPoolSize = 200;

    static VJTPacketPool& instance();

    // Packets taken afterwards carry buffers of packetSize bytes; free packets with smaller
    // buffers are dropped, never handed out.
    void configure(uint32_t packetSize, uint32_t poolSize);
    // A free packet whose buffer holds at least the packet size in force, which must be at least
    // size; null (with a log line) when size is larger.
    VideoStreamPacket* getFree(uint32_t size);
    // Zeroes the packet and keeps it while the free list is not over the pool size.
    void release(VideoStreamPacket* packet);
    // Frees every free packet.
    void drain();

    uint32_t packetSize();
    uint32_t poolSize();
    std::size_t freeCount();

private:
    VJTPacketPool() = default;
    static void destroy(VideoStreamPacket* packet);

    Mutex m_mutex;
    uint32_t m_packetSize = kDefaultPacketSize;
    uint32_t m_poolSize = kDefaultPoolSize;
    FreeList<VideoStreamPacket*> m_free;
};

class VJTFramePool {
public:
    static constexpr uint32_t kSmallFrame = 32768;
    static constexpr uint32_t kMiddleFrame = 262144;
    static constexpr uint32_t kLargeFrame = 524288;
    static constexpr uint32_t kDefaultPoolSize = 90;
    // The largest buffer a frame is kept with: that of a caller's record the jitter buffer grew
    // for a frame of the largest class.
    static constexpr uint32_t kLargestKeptBuffer = kLargeFrame * 12 / 10;

    static VJTFramePool& instance();

    // The largest size class a buffer of that many bytes serves; 0 below the smallest class.
    static uint32_t classHolding(uint32_t bufferSize) {
        return bufferSize >= kLargeFrame ? kLargeFrame
               : bufferSize >= kMiddleFrame ? kMiddleFrame
               : bufferSize >= kSmallFrame  ? kSmallFrame
                                            : 0;
    }

    // The size class getFree serves a request of size bytes from (0 asks for the largest); 0
    // above the largest class.
    static uint32_t classServing(uint64_t size) {
        return size == 0 || (size > kMiddleFrame && size <= kLargeFrame) ? kLargeFrame
               : size > kLargeFrame                                     ? 0
               : size > kSmallFrame                                     ? kMiddleFrame
                                                                        : kSmallFrame;
    }
    // The class list a frame with a buffer of that many bytes is filed under when given back; 0
    // when none keeps it.
    static uint32_t classFiling(uint32_t bufferSize) {
        return bufferSize <= kLargestKeptBuffer ? classHolding(bufferSize) : 0;
    }

    void setPoolSize(uint32_t poolSize);
    // A free frame of the smallest class that holds size bytes (0 asks for the largest class);
    // null (with a log line) above 524288 bytes. The frame given back last goes out first: its
    // record and buffer are the likeliest to be still in the processor's cache.
    VJTFrame* getFree(uint64_t size);
    // Clears the frame (its packets go back to the packet pool) and keeps it while its class
    // list is not over the pool size. A frame is filed under the largest class its buffer serves
    // (a buffer taken in exchange from a caller may be larger than the one it was made with); a
    // frame whose buffer serves no class, or is far beyond the largest, is destroyed.
    void release(VJTFrame* frame);
    // Frees every free frame and restores the default pool size.
    void reset();
    // Frees the free frames beyond `keep` in each class, the ones given back first going first.
    // For when a user's buffer went: its frames all come back at once, and the pool would
    // otherwise keep that many for good (a middle or large frame's buffer is a mapping of its
    // own, 256 or 512 KB).
    void trim(std::size_t keep);

    uint32_t poolSize();
    // Free frames of the class of that buffer size.
    std::size_t freeCount(uint32_t classSize);

private:
    VJTFramePool() = default;
    FreeList<VJTFrame*>* listOf(uint32_t classSize);

    Mutex m_mutex;
    uint32_t m_poolSize = kDefaultPoolSize;
    FreeList<VJTFrame*> m_small;
    FreeList<VJTFrame*> m_middle;
    FreeList<VJTFrame*> m_large;
};

} // namespace video
} // namespace kelo
