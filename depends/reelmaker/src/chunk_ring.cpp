/*
 * Bytes enter as slot-sized pieces at the back of the filled queue and leave from its front. An
 * emptied slot then goes to the free list with its buffer, so that later writes can reuse the
 * memory. The pending count moves with each piece stored or copied. Nothing here locks, so calls
 * on one ring from several threads must be serialised by the caller.
 */
#include "chunk_ring.h"

#include <algorithm>
#include <cstring>

extern "C" {
#include <libavutil/error.h>
}

namespace kelo {
namespace video {

// A slot size of zero becomes 1; otherwise write would take zero bytes per round and never end.
ChunkRing::ChunkRing(size_t slotCount, size_t slotSize) : m_slotSize(slotSize == 0 ? 1 : slotSize)
{
    m_free.resize(slotCount);
    for (Slot& slot : m_free)
        slot.bytes.reserve(m_slotSize);
}

ChunkRing::Slot ChunkRing::takeFreeSlot()
{
    if (m_free.empty()) {
        Slot slot;
        slot.bytes.reserve(m_slotSize);
        return slot;
    }
    Slot slot = std::move(m_free.back());
    m_free.pop_back();
    return slot;
}

bool ChunkRing::write(const uint8_t* data, size_t length)
{
    if (data == nullptr || length == 0)
        return false;
    // With slots of 4 bytes, a write of 10 queues pieces of 4, 4 and 2.
    while (length > 0) {
        Slot slot = takeFreeSlot();
        const size_t amount = std::min(length, m_slotSize);
        slot.bytes.assign(data, data + amount);
        slot.offset = 0;
        m_filled.push_back(std::move(slot));
        m_pending += amount;
        data += amount;
        length -= amount;
    }
    return true;
}

size_t ChunkRing::read(uint8_t* destination, size_t wanted)
{
    if (destination == nullptr)
        return 0;
    size_t copied = 0;
    while (copied < wanted && !m_filled.empty()) {
        Slot& slot = m_filled.front();
        const size_t amount = std::min(slot.bytes.size() - slot.offset, wanted - copied);
        std::memcpy(destination + copied, slot.bytes.data() + slot.offset, amount);
        copied += amount;
        slot.offset += amount;
        m_pending -= amount;
        // The slot is moved out before the pop, because pop_front destroys the element that slot
        // refers to.
        if (slot.offset == slot.bytes.size()) {
            slot.bytes.clear();
            slot.offset = 0;
            m_free.push_back(std::move(slot));
            m_filled.pop_front();
        }
    }
    return copied;
}

int ChunkRing::readPacket(void* opaque, uint8_t* buffer, int size)
{
    auto* ring = static_cast<ChunkRing*>(opaque);
    if (size <= 0)
        return AVERROR_EOF;
    const size_t copied = ring->read(buffer, static_cast<size_t>(size));
    if (copied == 0)
        return ring->m_expectMore ? AVERROR(EAGAIN) : AVERROR_EOF;
    return static_cast<int>(copied);
}

} // namespace video
} // namespace kelo
