// One frame under assembly: each payload goes straight into the frame's own buffer as it arrives,
// and once all packets arrived the buffer holds the joined bytes.
#pragma once

#include <sightkit/video_stream.h>

#include <cstdint>
#include <vector>

namespace kelo {
namespace video {

class VJTFrame {
public:
    // A frame whose byte buffer (from malloc) holds bufferSize bytes.
    explicit VJTFrame(uint32_t bufferSize);
    ~VJTFrame();
    VJTFrame(const VJTFrame&) = delete;
    VJTFrame& operator=(const VJTFrame&) = delete;

    // Copies the packet's payload into its place in the frame. Refused (false) when the packet is
    // invalid, a duplicate, or does not fit this frame (its index outside the frame's packet count
    // or its bytes past the buffer). Joins the frame when the last packet arrives.
    bool addPayload(const VideoStreamPacket& packet, uint64_t now);
    // The same for a pooled packet copy, which the frame takes over: kept until the frame is joined
    // or cleared, or given back to the packet pool at once when refused.
    bool addPacket(VideoStreamPacket* packet, uint64_t now);

    // Back to a fresh frame of the same buffer; held packets return to the packet pool.
    void clear();

    bool isComplete() const { return m_complete; }
    bool isKeyFrame() const { return m_picture.frameType == kVideoFrameTypeKey; }
    // Bytes the frame's buffer holds: its size class, or more after an exchange.
    uint32_t bufferSize() const { return m_picture.capacity; }
    const VideoFrame& picture() const { return m_picture; }
    uint32_t frameId() const { return m_picture.frameId; }
    uint16_t packets() const { return m_packets; }
    uint32_t baseSeq() const { return m_baseSeq; }
    uint64_t stamp() const { return m_stamp; }
    uint64_t firstArrival() const { return m_firstArrival; }
    uint32_t receivedPackets() const { return m_received; }

    // Trades buffers with a caller's frame record instead of copying the bytes out: the record
    // takes this frame's buffer (its data, with the buffer's capacity) and the frame takes the
    // record's, which must come from malloc and hold at least the size class the frame is pooled
    // under, so that the frame still serves every request of that class.
    void exchangeBuffer(VideoFrame& record);

private:
    // Where a received packet's bytes are. A packet whose predecessors all arrived is written at
    // its final offset and needs no slot (the leading m_finalPackets); one that arrives ahead of a
    // gap waits in its stride slot of the buffer (index x bufferSize / packets) and moves down
    // when the frame is joined. A payload longer than the stride, and every pooled packet, is held
    // outside the buffer.
    enum class Place : uint8_t { Empty, Stride, Held };
    struct Slot {
        Place place = Place::Empty;
        uint32_t length = 0;
        VideoStreamPacket* held = nullptr;
    };

    // Checks the packet against the frame (starting it with the first one); the slot index, or -1
    // when refused (logged).
    int accept(const VideoStreamPacket& packet, uint64_t now);
    void start(const VideoStreamPacket& packet, uint64_t now);
    // The slot of a packet not written at its final offset; the slots are set up at the first.
    Slot& slotAt(uint32_t index);
    bool fits(const VideoStreamPacket& packet) const;
    void stored(uint32_t length);
    void join();

    // The picture's data is the frame's buffer, from malloc; freed with the frame.
    VideoFrame m_picture;
    // Slot i holds the packet of sequence number baseSeq + 1 + i, so ascending slots are
    // ascending sequence numbers; a slot of the leading packets at their final offsets is never
    // read. Empty until a packet goes elsewhere than its final offset (most frames arrive in
    // order and never need them); the storage is kept across reuse of the frame.
    std::vector<Slot> m_slots;
    uint32_t m_received = 0;
    uint64_t m_storedBytes = 0;
    uint32_t m_stride = 0;
    uint32_t m_finalPackets = 0; // the leading slots already at their final offsets
    uint32_t m_finalBytes = 0;
    uint32_t m_strideCount = 0;
    uint32_t m_heldCount = 0;
    bool m_started = false;
    bool m_complete = false;
    uint16_t m_packets = 0;
    uint32_t m_baseSeq = 0;
    uint64_t m_stamp = 0;
    uint64_t m_firstArrival = 0;
};

} // namespace video
} // namespace kelo
