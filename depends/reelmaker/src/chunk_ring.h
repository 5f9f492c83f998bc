// A first-in first-out queue of byte chunks that feeds an FFmpeg demuxer from memory.
//
// The piece conversion writes whole access units and ADTS frames; FFmpeg pulls them through
// the read callback. A write never overwrites unread bytes: when every slot is taken the ring
// gets more slots, so a large key frame or audio that waits for the video is kept whole.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <vector>

namespace kelo {
namespace video {

class ChunkRing {
public:
    ChunkRing(size_t slotCount, size_t slotSize);

    // Queues the bytes in slots of at most slotSize bytes; false on null bytes or no length.
    bool write(const uint8_t* data, size_t length);
    // Copies at most wanted bytes, oldest first, from as many slots as hold them; 0 when the ring
    // is empty.
    size_t read(uint8_t* destination, size_t wanted);
    // Bytes written and not yet read.
    size_t pendingBytes() const { return m_pending; }
    size_t slotSize() const { return m_slotSize; }

    // While more is to come, an empty ring answers "try again" instead of end-of-file, so the
    // demuxer keeps its parser and what it has parsed; finish() lets the last read see the end.
    void expectMore(bool more) { m_expectMore = more; }

    // Read callback of an FFmpeg I/O context whose opaque pointer is a ChunkRing: end-of-file
    // (or "try again", see expectMore) while the ring is empty. The reader clears the end and
    // error marks of its I/O context before it reads again, so data written later is read.
    static int readPacket(void* opaque, uint8_t* buffer, int size);

private:
    struct Slot {
        std::vector<uint8_t> bytes;
        size_t offset = 0;
    };

    Slot takeFreeSlot();

    size_t m_slotSize;
    std::deque<Slot> m_filled;
    std::vector<Slot> m_free;
    size_t m_pending = 0;
    bool m_expectMore = false;
};

} // namespace video
} // namespace kelo
