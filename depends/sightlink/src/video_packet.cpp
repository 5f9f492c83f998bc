/*
 * Holds the bytes and header fields of a video datagram and recycles such packets through a shared
 * free list. A user takes a packet with getFree(), fills it with assign() and hands it back with
 * free(), which clears the fields but keeps the buffer for the next user. The list and the call
 * counter are guarded by the pool's lock; a packet in use belongs to its holder alone.
 */
#include "video_packet.h"

#include <journal/xlog.h>

#include <cstring>
#include <vector>

namespace sightlink {

VideoPacket::VideoPacket(uint32_t bufferCapacity)
    : data(bufferCapacity ? new uint8_t[bufferCapacity] : nullptr), capacity(bufferCapacity) {}

// Null or empty input returns true and leaves the packet as it was; only an oversized length gives
// false.
bool VideoPacket::assign(uint32_t seq_, const uint8_t* bytes, uint32_t length, uint32_t isFec_) {
    if (bytes == nullptr || length == 0)
        return true;
    if (length > kMaxPacketLength) {
        xlog::loge("[%s]: video assign, TOO LARGE packet, seq=%d, len=%d, isFec=%d",
                   "VideoPacket::assign", seq_, length, isFec_);
        return false;
    }
    // The buffer only grows. Its old bytes are not carried over, since the copy below overwrites
    // them.
    if (length > capacity) {
        data.reset(new uint8_t[length]);
        capacity = length;
    }
    std::memcpy(data.get(), bytes, length);
    seq = seq_;
    len = length;
    isFec = isFec_;
    return true;
}

// data and capacity stay, so a reused packet needs no new allocation unless its next datagram is
// larger.
void VideoPacket::reset() {
    sid = uid = 0;
    dt = seq = frameId = packets = baseSeq = frameType = 0;
    stamp = recvTime = 0;
    channel = layer = width = height = resend = 0;
    len = 0;
    isFec = 0;
}

VideoPacketPool& VideoPacketPool::instance() {
    // Deliberately never destroyed: caches of links still alive at exit return packets to it.
    static VideoPacketPool* pool = new VideoPacketPool();
    return *pool;
}

// Frees only packets on the list, and without the lock: nobody may use the pool any more.
VideoPacketPool::~VideoPacketPool() {
    for (VideoPacket* packet : m_free)
        delete packet;
}

void VideoPacketPool::trim(size_t keep) {
    std::vector<VideoPacket*> freed;
    {
        // Packets are only unhooked under the lock and deleted after it, so other threads do not
        // wait for the deletes.
        AutoLockWrap guard(&m_lock);
        while (m_free.size() > keep) {
            freed.push_back(m_free.front());
            m_free.pop_front();
        }
    }
    for (VideoPacket* packet : freed)
        delete packet;
}

VideoPacket* VideoPacketPool::getFree() {
    AutoLockWrap guard(&m_lock);
    ++m_getCount;
    if (m_getCount % 100 == 0) {
        xlog::logi("[%s]: get packet, count=%llu, pool.size=%zu", "VideoPacketPool::getFree",
                   static_cast<unsigned long long>(m_getCount), m_free.size());
    }
    // An empty list means a new packet, so callers never wait for one to come back.
    if (m_free.empty())
        return new VideoPacket(kPooledPacketCapacity);
    VideoPacket* packet = m_free.front();
    m_free.pop_front();
    return packet;
}

void VideoPacketPool::free(VideoPacket* packet) {
    if (packet == nullptr)
        return;
    // Done before taking the lock, while the packet still belongs to the caller. It must be handed
    // back only once, or two later users would share it.
    packet->reset();
    AutoLockWrap guard(&m_lock);
    if (m_getCount % 100 == 0) {
        xlog::logi("[%s]: free packet, count=%llu, pool.size=%zu", "VideoPacketPool::free",
                   static_cast<unsigned long long>(m_getCount), m_free.size());
    }
    if (m_free.size() <= kMaxFree)
        m_free.push_back(packet);
    else
        delete packet;
}

size_t VideoPacketPool::freeCount() {
    AutoLockWrap guard(&m_lock);
    return m_free.size();
}

} // namespace sightlink
