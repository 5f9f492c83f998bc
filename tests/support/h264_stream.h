// H.264 test streams made with the codec layer's encoder, and their packets as the video
// transport hands them to the jitter buffer. Header-only: a test or bench that includes it links
// the codec layer (sightpress).
//
//     kelo::test::H264Stream stream(50, 160, 120, {0, 25}); // 50 pictures, key frames at 0 and 25
//     kelo::test::StreamPackets packets(1001, 1, 1);        // user 1001, device type 1, camera
//     for (const auto& packet : packets.frame(stream.units[0], 1'700'000'000'000ULL))
//         sightbuffer->addPacket(packet.view());
#pragma once

#include <sightkit/video_stream.h>
#include <sightpress/sightpress.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <set>
#include <vector>

namespace kelo {
namespace test {

class H264Stream : public video::IVideoEncodeListener {
public:
    struct Unit {
        std::vector<uint8_t> bytes;
        int frameType; // video::kEncodedFrameKey or video::kEncodedFrameDelta
    };

    // pictures access units of width x height, a moving pattern, key frames at the given indexes
    // (the first picture is always one).
    H264Stream(int pictures, int width, int height, std::set<int> keyFrames = {0}, int fps = 25,
               int bitrate = 300000)
        : width(width), height(height) {
        video::IVideoEncoder* encoder = video::SightpressFactory::CreateVideoEncoder(video::kVideoCodecH264, this);
        std::vector<unsigned char> picture(static_cast<size_t>(video::i420Size(width, height)));
        for (int i = 0; i < pictures; ++i) {
            for (std::size_t p = 0; p < picture.size(); ++p) {
                picture[p] = static_cast<unsigned char>((p * 7 + static_cast<std::size_t>(i) * 13) & 0xff);
            }
            encoder->encode(width, height, fps, bitrate, picture.data(), static_cast<int>(picture.size()),
                            i == 0 || keyFrames.count(i) != 0);
        }
        video::SightpressFactory::ReleaseVideoEncoder(encoder);
    }

    void onEncodeData(const unsigned char* data, int len, int frameType, int, int, int) override {
        units.push_back({std::vector<uint8_t>(data, data + len), frameType});
    }
    void onEncodeError(int) override {}

    int width;
    int height;
    std::vector<Unit> units;
};

// One received packet that owns its payload; view() is the record the transport passes on.
struct OwnedPacket {
    video::VideoStreamPacket header;
    std::vector<uint8_t> payload;

    video::VideoStreamPacket view() const {
        video::VideoStreamPacket packet = header;
        packet.data = const_cast<uint8_t*>(payload.data());
        packet.len = static_cast<uint32_t>(payload.size());
        return packet;
    }
};

// Cuts a publisher's access units into numbered packets of at most 1200 bytes, counting frame
// ids from 1 and sequence numbers across frames as the transport does.
class StreamPackets {
public:
    static constexpr std::size_t kPayload = 1200;

    StreamPackets(uint64_t uid, uint16_t dt, uint8_t channel) : m_uid(uid), m_dt(dt), m_channel(channel) {}

    std::vector<OwnedPacket> frame(const H264Stream::Unit& unit, int width, int height, uint64_t stamp) {
        const uint32_t frameId = ++m_frameId;
        const std::size_t count = std::max<std::size_t>(1, (unit.bytes.size() + kPayload - 1) / kPayload);
        std::vector<OwnedPacket> out;
        for (std::size_t index = 0; index < count; ++index) {
            OwnedPacket packet;
            packet.header.uid = m_uid;
            packet.header.dt = m_dt;
            packet.header.channel = m_channel;
            packet.header.layer = video::kVideoLayerMain;
            packet.header.frameType = unit.frameType == video::kEncodedFrameKey ? video::kVideoFrameTypeKey : 0;
            packet.header.frameId = frameId;
            packet.header.baseSeq = m_lastSeq;
            packet.header.seq = m_lastSeq + 1 + static_cast<uint32_t>(index);
            packet.header.packets = static_cast<uint16_t>(count);
            packet.header.width = static_cast<uint16_t>(width);
            packet.header.height = static_cast<uint16_t>(height);
            packet.header.stamp = stamp;
            const std::size_t begin = index * kPayload;
            const std::size_t end = std::min(unit.bytes.size(), begin + kPayload);
            packet.payload.assign(unit.bytes.begin() + static_cast<std::ptrdiff_t>(begin),
                                  unit.bytes.begin() + static_cast<std::ptrdiff_t>(end));
            out.push_back(packet);
        }
        m_lastSeq += static_cast<uint32_t>(count);
        return out;
    }

    uint32_t lastFrameId() const { return m_frameId; }

private:
    uint64_t m_uid;
    uint16_t m_dt;
    uint8_t m_channel;
    uint32_t m_frameId = 0;
    uint32_t m_lastSeq = 0;
};

} // namespace test
} // namespace kelo
