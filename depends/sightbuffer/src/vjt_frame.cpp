#include "vjt_frame.h"

#include "vjt_pools.h"

#include <journal/xlog.h>

#include <cstring>

namespace kelo {
namespace video {

VJTFrame::VJTFrame(uint32_t bufferSize) : m_buffer(new uint8_t[bufferSize]) {
    m_picture.data = m_buffer.get();
    m_picture.capacity = bufferSize;
    m_picture.format = kVideoFormatH264;
}

VJTFrame::~VJTFrame() {
    clear();
}

bool VJTFrame::addPacket(VideoStreamPacket* packet, uint64_t now) {
    VJTPacketPool& pool = VJTPacketPool::instance();
    if (packet->frameId == 0 || packet->seq == 0 || packet->len == 0) {
        xlog::loge("[%s]: add packet, invalid packet!!!!, uid=%llu, channnel=%d, frameId=%d, seq=%d, packets=%d, len=%d",
                   "VJTFrame::addPacket", static_cast<unsigned long long>(packet->uid), packet->channel,
                   static_cast<int>(packet->frameId), static_cast<int>(packet->seq), packet->packets,
                   static_cast<int>(packet->len));
        pool.release(packet);
        return false;
    }
    if (m_complete) {
        pool.release(packet);
        return false;
    }
    if (!m_started) {
        start(*packet, now);
    }
    if (!fits(*packet)) {
        xlog::logw("[%s]: video jitter buffer, packet outside its frame, uid=%llu, frameId=%u, seq=%u, baseSeq=%u, "
                   "packets=%u, len=%u, stored=%llu, capacity=%u",
                   "VJTFrame::addPacket", static_cast<unsigned long long>(packet->uid), packet->frameId, packet->seq,
                   m_baseSeq, static_cast<unsigned>(m_packets), packet->len,
                   static_cast<unsigned long long>(m_storedBytes), m_picture.capacity);
        pool.release(packet);
        if (m_received == 0) {
            // A first packet that does not fit its own frame leaves the frame unset, so the next
            // packet may start it properly.
            m_started = false;
        }
        return false;
    }
    VideoStreamPacket*& slot = m_slots[packet->seq - m_baseSeq - 1];
    if (slot != nullptr) {
        xlog::logw("[%s]: video jitter buffer, duplicate packet, frameId=%d, seq=%u", "VJTFrame::addPacket",
                   static_cast<int>(packet->frameId), packet->seq);
        pool.release(packet);
        return false;
    }
    slot = packet;
    ++m_received;
    m_storedBytes += packet->len;
    if (m_received == m_packets) {
        join();
    }
    return true;
}

void VJTFrame::start(const VideoStreamPacket& packet, uint64_t now) {
    m_started = true;
    m_picture.key = UserKey(packet.uid, 0, packet.dt);
    m_picture.frameType = packet.frameType;
    m_picture.frameId = packet.frameId;
    m_picture.channel = packet.channel;
    m_picture.layer = packet.layer;
    m_picture.width = packet.width;
    m_picture.height = packet.height;
    m_picture.fps = packet.fps;
    m_picture.stamp = packet.stamp;
    m_picture.format = kVideoFormatH264;
    m_packets = packet.packets;
    m_baseSeq = packet.baseSeq;
    m_stamp = packet.stamp;
    m_firstArrival = now;
    m_slots.assign(m_packets, nullptr);
}

bool VJTFrame::fits(const VideoStreamPacket& packet) const {
    // The sequence number must name one of the frame's packets: baseSeq + 1 to baseSeq + packets
    // (unsigned arithmetic, so a frame across the 32-bit wrap works as well).
    const uint32_t index = packet.seq - m_baseSeq - 1;
    if (index >= m_packets) {
        return false;
    }
    return m_storedBytes + packet.len <= m_picture.capacity;
}

void VJTFrame::join() {
    VJTPacketPool& pool = VJTPacketPool::instance();
    uint32_t offset = 0;
    for (VideoStreamPacket*& packet : m_slots) {
        std::memcpy(m_picture.data + offset, packet->data, packet->len);
        offset += packet->len;
        pool.release(packet);
        packet = nullptr;
    }
    m_picture.len = offset;
    m_received = 0;
    m_storedBytes = 0;
    m_complete = true;
}

void VJTFrame::clear() {
    VJTPacketPool& pool = VJTPacketPool::instance();
    for (VideoStreamPacket*& packet : m_slots) {
        if (packet != nullptr) {
            pool.release(packet);
            packet = nullptr;
        }
    }
    m_slots.clear();
    uint8_t* data = m_picture.data;
    const uint32_t capacity = m_picture.capacity;
    m_picture = VideoFrame();
    m_picture.data = data;
    m_picture.capacity = capacity;
    m_picture.format = kVideoFormatH264;
    m_received = 0;
    m_storedBytes = 0;
    m_started = false;
    m_complete = false;
    m_packets = 0;
    m_baseSeq = 0;
    m_stamp = 0;
    m_firstArrival = 0;
}

} // namespace video
} // namespace kelo
