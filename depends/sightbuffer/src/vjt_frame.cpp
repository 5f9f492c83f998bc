#include "vjt_frame.h"

#include "vjt_pools.h"

#include <journal/xlog.h>

#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>

namespace kelo {
namespace video {

VJTFrame::VJTFrame(uint32_t bufferSize) {
    m_picture.data = static_cast<uint8_t*>(std::malloc(bufferSize == 0 ? 1 : bufferSize));
    if (m_picture.data == nullptr) {
        throw std::bad_alloc();
    }
    m_picture.capacity = bufferSize;
    m_picture.format = kVideoFormatH264;
}

VJTFrame::~VJTFrame() {
    clear();
    std::free(m_picture.data);
}

void VJTFrame::exchangeBuffer(VideoFrame& record) {
    std::swap(m_picture.data, record.data);
    std::swap(m_picture.capacity, record.capacity);
}

int VJTFrame::accept(const VideoStreamPacket& packet, uint64_t now) {
    if (packet.frameId == 0 || packet.seq == 0 || packet.len == 0) {
        xlog::loge("[%s]: add packet, invalid packet!!!!, uid=%llu, channnel=%d, frameId=%d, seq=%d, packets=%d, len=%d",
                   "VJTFrame::addPacket", static_cast<unsigned long long>(packet.uid), packet.channel,
                   static_cast<int>(packet.frameId), static_cast<int>(packet.seq), packet.packets,
                   static_cast<int>(packet.len));
        return -1;
    }
    if (m_complete) {
        return -1;
    }
    if (!m_started) {
        start(packet, now);
    }
    if (!fits(packet)) {
        xlog::logw("[%s]: video jitter buffer, packet outside its frame, uid=%llu, frameId=%u, seq=%u, baseSeq=%u, "
                   "packets=%u, len=%u, stored=%llu, capacity=%u",
                   "VJTFrame::addPacket", static_cast<unsigned long long>(packet.uid), packet.frameId, packet.seq,
                   m_baseSeq, static_cast<unsigned>(m_packets), packet.len,
                   static_cast<unsigned long long>(m_storedBytes), m_picture.capacity);
        if (m_received == 0) {
            // A first packet that does not fit its own frame leaves the frame unset, so the next
            // packet may start it properly.
            m_started = false;
        }
        return -1;
    }
    const uint32_t index = packet.seq - m_baseSeq - 1;
    // The leading packets at their final offsets have no slot of their own: while no packet came
    // ahead of a gap the slots are not even set up, and every index past them is free.
    if (index < m_finalPackets || (!m_slots.empty() && m_slots[index].place != Place::Empty)) {
        xlog::logw("[%s]: video jitter buffer, duplicate packet, frameId=%d, seq=%u", "VJTFrame::addPacket",
                   static_cast<int>(packet.frameId), packet.seq);
        return -1;
    }
    return static_cast<int>(index);
}

bool VJTFrame::addPayload(const VideoStreamPacket& packet, uint64_t now) {
    const int index = accept(packet, now);
    if (index < 0) {
        return false;
    }
    const uint32_t length = packet.len;
    if (length <= m_stride && m_heldCount == 0 && static_cast<uint32_t>(index) == m_finalPackets) {
        // Every packet before it is in place: so is this one. Its end stays below the stride slot
        // of the next packet, since no payload is longer than the stride.
        std::memcpy(m_picture.data + m_finalBytes, packet.data, length);
        ++m_finalPackets;
        m_finalBytes += length;
        stored(length);
        return true;
    }
    Slot& slot = slotAt(static_cast<uint32_t>(index));
    if (length <= m_stride && m_heldCount == 0) {
        std::memcpy(m_picture.data + static_cast<size_t>(index) * m_stride, packet.data, length);
        slot.place = Place::Stride;
        ++m_strideCount;
    } else {
        // Longer than its stride slot (the packet size grew after the frame began): held in a
        // pooled packet, and so is everything after it in this frame.
        VideoStreamPacket* copy = VJTPacketPool::instance().getFree(length);
        if (copy == nullptr) {
            if (m_received == 0) {
                m_started = false;
            }
            return false;
        }
        std::memcpy(copy->data, packet.data, length);
        copy->len = length;
        slot.place = Place::Held;
        slot.held = copy;
        ++m_heldCount;
    }
    slot.length = length;
    stored(length);
    return true;
}

bool VJTFrame::addPacket(VideoStreamPacket* packet, uint64_t now) {
    const int index = accept(*packet, now);
    if (index < 0) {
        VJTPacketPool::instance().release(packet);
        return false;
    }
    Slot& slot = slotAt(static_cast<uint32_t>(index));
    slot.place = Place::Held;
    slot.held = packet;
    slot.length = packet->len;
    ++m_heldCount;
    stored(packet->len);
    return true;
}

void VJTFrame::stored(uint32_t length) {
    ++m_received;
    m_storedBytes += length;
    if (m_received == m_packets) {
        join();
    }
}

void VJTFrame::start(const VideoStreamPacket& packet, uint64_t now) {
    m_started = true;
    m_picture.key.uid = packet.uid;
    m_picture.key.appid = 0;
    m_picture.key.dt = packet.dt;
    m_picture.key.deviceId.clear();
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
    m_stride = m_packets == 0 ? 0 : m_picture.capacity / m_packets;
    // Slots set up for an earlier start whose first packet was refused are of its packet count.
    m_slots.clear();
}

VJTFrame::Slot& VJTFrame::slotAt(uint32_t index) {
    if (m_slots.empty()) {
        m_slots.assign(m_packets, Slot());
    }
    return m_slots[index];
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

// Moves every payload not yet at its final offset there, in sequence order. A stride payload
// moves down (its final offset is at most its stride offset) and never onto a payload still to
// move, which all lie above the end of its final place; held payloads come from outside the
// buffer. When both kinds are present a long held payload could reach a stride payload not yet
// moved, so the stride payloads are set aside first.
void VJTFrame::join() {
    VJTPacketPool& pool = VJTPacketPool::instance();
    uint8_t* data = m_picture.data;
    std::vector<uint8_t> aside;
    if (m_heldCount != 0 && m_strideCount != 0) {
        for (uint32_t i = m_finalPackets; i < m_packets; ++i) {
            if (m_slots[i].place == Place::Stride) {
                const uint8_t* from = data + static_cast<size_t>(i) * m_stride;
                aside.insert(aside.end(), from, from + m_slots[i].length);
            }
        }
    }
    size_t asideOffset = 0;
    uint32_t offset = m_finalBytes;
    for (uint32_t i = m_finalPackets; i < m_packets; ++i) {
        Slot& slot = m_slots[i];
        if (slot.place == Place::Held) {
            std::memcpy(data + offset, slot.held->data, slot.length);
            pool.release(slot.held);
            slot.held = nullptr;
        } else if (!aside.empty()) {
            std::memcpy(data + offset, aside.data() + asideOffset, slot.length);
            asideOffset += slot.length;
        } else {
            std::memmove(data + offset, data + static_cast<size_t>(i) * m_stride, slot.length);
        }
        offset += slot.length;
    }
    m_picture.len = offset;
    m_received = 0;
    m_storedBytes = 0;
    m_heldCount = 0;
    m_strideCount = 0;
    m_complete = true;
}

void VJTFrame::clear() {
    if (m_heldCount != 0) {
        VJTPacketPool& pool = VJTPacketPool::instance();
        for (Slot& slot : m_slots) {
            if (slot.held != nullptr) {
                pool.release(slot.held);
                slot.held = nullptr;
            }
        }
    }
    m_slots.clear();
    // Back to a fresh picture on the same buffer, field by field: the buffer keeps its bytes.
    m_picture.key.uid = 0;
    m_picture.key.appid = 0;
    m_picture.key.dt = 0;
    m_picture.key.deviceId.clear();
    m_picture.stamp = 0;
    m_picture.width = 0;
    m_picture.height = 0;
    m_picture.fps = 0;
    m_picture.len = 0;
    m_picture.format = kVideoFormatH264;
    m_picture.frameType = 0;
    m_picture.bitrate = 0;
    m_picture.channel = 0;
    m_picture.layer = 0;
    m_picture.frameId = 0;
    m_received = 0;
    m_storedBytes = 0;
    m_stride = 0;
    m_finalPackets = 0;
    m_finalBytes = 0;
    m_strideCount = 0;
    m_heldCount = 0;
    m_started = false;
    m_complete = false;
    m_packets = 0;
    m_baseSeq = 0;
    m_stamp = 0;
    m_firstArrival = 0;
}

} // namespace video
} // namespace kelo
