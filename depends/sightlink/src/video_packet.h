// Pooled packet buffers of the video transport: every cached datagram and parity packet lives in
// a VideoPacket taken from the process-wide VideoPacketPool.
#pragma once

#include <norvicore/thread.h>

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>

namespace sightlink {

constexpr uint32_t kPooledPacketCapacity = 1300;
constexpr uint32_t kMaxPacketLength = 1600;

// A packet buffer with the descriptor of the packet it holds.
struct VideoPacket {
    uint64_t sid = 0;
    uint64_t uid = 0;
    uint32_t dt = 0;
    uint32_t seq = 0;      // for a parity packet: its startSeq
    uint32_t frameId = 0;
    uint32_t packets = 0;
    uint32_t baseSeq = 0;
    uint32_t frameType = 0;
    uint64_t stamp = 0;    // publisher's stamp
    uint64_t recvTime = 0; // local ms
    uint32_t channel = 0;
    uint32_t layer = 0;
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t resend = 0;
    std::unique_ptr<uint8_t[]> data;
    uint32_t len = 0;
    uint32_t capacity = 0;
    uint32_t isFec = 0;

    explicit VideoPacket(uint32_t bufferCapacity = 0);

    // Copies the bytes in; refuses (false, error line) more than 1600 bytes. An empty input is
    // ignored (true, nothing changes).
    bool assign(uint32_t seq, const uint8_t* bytes, uint32_t length, uint32_t isFec);
    // Descriptor fields and length back to 0; the buffer stays.
    void reset();
};

// The process-wide pool: a first-in first-out list of free packets under one lock.
class VideoPacketPool {
public:
    static constexpr size_t kMaxFree = 2000;

    // Created on first use and kept until the process ends: no link ever frees it.
    static VideoPacketPool& instance();

    VideoPacketPool() = default;
    ~VideoPacketPool();
    VideoPacketPool(const VideoPacketPool&) = delete;
    VideoPacketPool& operator=(const VideoPacketPool&) = delete;

    // The oldest free packet, or a new one with a 1300-byte buffer.
    VideoPacket* getFree();
    // Resets the packet and keeps it while 2000 or fewer wait, otherwise destroys it.
    void free(VideoPacket* packet);
    // Destroys the free packets beyond `keep`, the oldest first: for when a user's caches went and
    // gave back their packets all at once, which the pool would otherwise keep for good.
    void trim(size_t keep);
    size_t freeCount();

private:
    Mutex m_lock;
    std::deque<VideoPacket*> m_free;
    uint64_t m_getCount = 0;
};

} // namespace sightlink
