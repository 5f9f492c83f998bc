// Test streams for the jitter buffer: numbered frames cut into packets whose payload bytes tell
// which user, channel, frame and packet they belong to, so a released frame can be checked
// byte for byte.
#pragma once

#include <sightkit/video_stream.h>

#include <algorithm>
#include <cstdint>
#include <vector>

namespace kelo {
namespace video {
namespace test {

struct TestPacket {
    VideoStreamPacket header;
    std::vector<uint8_t> payload;

    // The record as the transport hands it over: data points at the payload.
    VideoStreamPacket view() const {
        VideoStreamPacket packet = header;
        packet.data = const_cast<uint8_t*>(payload.data());
        packet.len = static_cast<uint32_t>(payload.size());
        return packet;
    }
};

inline uint8_t payloadByte(uint64_t uid, uint32_t channel, uint32_t frameId, uint32_t index, uint32_t offset) {
    return static_cast<uint8_t>(uid * 31 + channel * 101 + frameId * 7 + index * 13 + offset);
}

// Lengths differ per packet so that a join in the wrong order or with a missing packet shows.
inline uint32_t payloadLength(uint32_t frameId, uint32_t index) {
    return 40 + (frameId * 5 + index * 11) % 60;
}

inline std::vector<uint8_t> frameBytes(uint64_t uid, uint32_t channel, uint32_t frameId, uint16_t packets) {
    std::vector<uint8_t> bytes;
    for (uint32_t index = 0; index < packets; ++index) {
        const uint32_t length = payloadLength(frameId, index);
        for (uint32_t offset = 0; offset < length; ++offset) {
            bytes.push_back(payloadByte(uid, channel, frameId, index, offset));
        }
    }
    return bytes;
}

// One publisher's stream of one channel: frame ids and sequence numbers as the transport counts them.
class TestStream {
public:
    static constexpr uint64_t kFirstStamp = 1'700'000'000'000ULL;

    TestStream(uint64_t uid, uint8_t channel, uint16_t dt = 1) : m_uid(uid), m_channel(channel), m_dt(dt) {}

    // The packets of the next frame, in sequence order, stamped 40 ms after the previous frame.
    std::vector<TestPacket> nextFrame(bool key, uint16_t packets) {
        return frameAt(key, packets, kFirstStamp + 40ULL * m_nextFrameId);
    }

    std::vector<TestPacket> frameAt(bool key, uint16_t packets, uint64_t stamp) {
        const uint32_t frameId = ++m_nextFrameId;
        std::vector<TestPacket> out;
        for (uint32_t index = 0; index < packets; ++index) {
            TestPacket packet;
            packet.header.uid = m_uid;
            packet.header.dt = m_dt;
            packet.header.channel = m_channel;
            packet.header.layer = 0;
            packet.header.frameType = key ? kVideoFrameTypeKey : 0;
            packet.header.frameId = frameId;
            packet.header.baseSeq = m_lastSeq;
            packet.header.seq = m_lastSeq + 1 + index;
            packet.header.packets = packets;
            packet.header.width = 640;
            packet.header.height = 360;
            packet.header.stamp = stamp;
            const uint32_t length = payloadLength(frameId, index);
            for (uint32_t offset = 0; offset < length; ++offset) {
                packet.payload.push_back(payloadByte(m_uid, m_channel, frameId, index, offset));
            }
            out.push_back(packet);
        }
        m_lastSeq += packets;
        return out;
    }

    uint64_t uid() const { return m_uid; }
    uint8_t channel() const { return m_channel; }
    uint32_t lastFrameId() const { return m_nextFrameId; }
    uint32_t lastSeq() const { return m_lastSeq; }

private:
    uint64_t m_uid;
    uint8_t m_channel;
    uint16_t m_dt;
    uint32_t m_nextFrameId = 0;
    uint32_t m_lastSeq = 0;
};

// True when the frame holds exactly the bytes its stream sent for it.
inline bool holdsSentBytes(const VideoFrame& frame, uint64_t uid, uint16_t packets) {
    const std::vector<uint8_t> expected = frameBytes(uid, frame.channel, frame.frameId, packets);
    return frame.len == expected.size() && std::equal(expected.begin(), expected.end(), frame.data);
}

} // namespace test
} // namespace video
} // namespace kelo
