// One frame under assembly: the packets received so far, then, once all arrived, the joined bytes.
#pragma once

#include <sightkit/video_stream.h>

#include <cstdint>
#include <memory>
#include <vector>

namespace kelo {
namespace video {

class VJTFrame {
public:
    // A frame whose byte buffer holds bufferSize bytes.
    explicit VJTFrame(uint32_t bufferSize);
    ~VJTFrame();
    VJTFrame(const VJTFrame&) = delete;
    VJTFrame& operator=(const VJTFrame&) = delete;

    // Takes the pooled packet over: stores it, or gives it back to the packet pool when it is
    // invalid, a duplicate, or does not fit this frame (its index outside the frame's packet count
    // or its bytes past the buffer). Joins the frame when the last packet arrives. True when stored.
    bool addPacket(VideoStreamPacket* packet, uint64_t now);

    // Back to a fresh frame of the same buffer; held packets return to the packet pool.
    void clear();

    bool isComplete() const { return m_complete; }
    bool isKeyFrame() const { return m_picture.frameType == kVideoFrameTypeKey; }
    uint32_t bufferSize() const { return m_picture.capacity; }
    const VideoFrame& picture() const { return m_picture; }
    uint32_t frameId() const { return m_picture.frameId; }
    uint16_t packets() const { return m_packets; }
    uint32_t baseSeq() const { return m_baseSeq; }
    uint64_t stamp() const { return m_stamp; }
    uint64_t firstArrival() const { return m_firstArrival; }
    uint32_t receivedPackets() const { return m_received; }

private:
    void start(const VideoStreamPacket& packet, uint64_t now);
    bool fits(const VideoStreamPacket& packet) const;
    void join();

    std::unique_ptr<uint8_t[]> m_buffer;
    VideoFrame m_picture;
    // Slot i holds the packet of sequence number baseSeq + 1 + i, so ascending slots are
    // ascending sequence numbers. Kept allocated across reuse of the frame.
    std::vector<VideoStreamPacket*> m_slots;
    uint32_t m_received = 0;
    uint64_t m_storedBytes = 0;
    bool m_started = false;
    bool m_complete = false;
    uint16_t m_packets = 0;
    uint32_t m_baseSeq = 0;
    uint64_t m_stamp = 0;
    uint64_t m_firstArrival = 0;
};

} // namespace video
} // namespace kelo
