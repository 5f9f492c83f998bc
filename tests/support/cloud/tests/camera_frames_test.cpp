// The frames the RTMP relay publishes, joined from the packets that reach the proxy: whole, in
// frame order, from a key frame on; a lost frame holds the stream back until the next key frame.
#include "camera_frames.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using kelo::cloud::CameraFrames;
using kelo::test::FakeVideoProxy;

// One packet of a frame: the frame id, whether it is a key frame, its index among the frame's
// packets and their count. Frame f's packets follow those of the frames before it, 3 each.
struct Piece {
    uint32_t frameId;
    bool key;
    uint16_t index;
    // The default of 3 matches the spacing of sequence numbers in feed, which gives each frame id
    // a range of three.
    uint16_t packets = 3;
    uint8_t channel = 1;
};

// The payload of a packet: the frame id and index, repeated (the last packet is short).
std::string payloadOf(const Piece& piece) {
    // Only the last packet may be short. Of three packets, indexes 0 and 1 carry kPayloadMax bytes
    // and index 2 carries 100.
    const std::size_t size = piece.index + 1 < piece.packets ? CameraFrames::kPayloadMax : 100;
    // The fill letter depends on frame and index, so a swapped or foreign packet shows in the
    // joined bytes: frame 1 is made of h, i and j, while frame 2 starts at o.
    return std::string(size, static_cast<char>('a' + (piece.frameId * 7 + piece.index) % 26));
}

std::string frameBytes(uint32_t frameId, uint16_t packets = 3) {
    std::string bytes;
    for (uint16_t index = 0; index < packets; ++index) {
        // The key flag is false for key frames too, since payloadOf does not look at it.
        bytes += payloadOf({frameId, false, index, packets});
    }
    return bytes;
}

struct Fed {
    std::vector<uint32_t> out; // frame ids, in the order they went out
    bool wantsKey = false;
    // Once one frame differs from frameBytes this stays false for the rest of the run.
    bool bytesRight = true;
};

// Feeds the pieces; a piece of frame id 0 stands for a pause of the given milliseconds.
Fed feed(const std::vector<Piece>& pieces) {
    CameraFrames frames;
    Fed run;
    // Time is simulated: it moves only at a pause, so a case needs no sleep, and the packets
    // between two pauses all arrive at the same instant.
    auto now = CameraFrames::Clock::now();
    for (const Piece& piece : pieces) {
        if (piece.frameId == 0) {
            now += std::chrono::milliseconds(piece.index);
            continue;
        }
        const std::string payload = payloadOf(piece);
        FakeVideoProxy::VideoPacket packet;
        packet.uid = 1001;
        packet.head.channel = piece.channel;
        packet.head.frameId = piece.frameId;
        packet.head.packets = piece.packets;
        // Frame 2 has base 3 and sequence numbers 4, 5 and 6. The base depends on the id alone, so
        // a frame that is left out leaves a gap of three numbers.
        packet.head.baseSeq = (piece.frameId - 1) * 3;
        packet.head.seq = packet.head.baseSeq + 1 + piece.index;
        // The frame type sits from bit 25 up, 1 for a key frame and 3 for the others.
        packet.head.flags = (static_cast<uint32_t>(piece.key ? 1 : 3) << 25) | (1u << 28);
        packet.head.payloadLen = static_cast<uint32_t>(payload.size());
        // The pointer is good only until this iteration ends, so frames joined from several
        // packets come out right only if their bytes were copied by then.
        packet.payload = payload.data();
        std::vector<CameraFrames::Frame> out;
        frames.add(packet, now, out);
        // One packet can release several frames: when the missing piece of frame 2 comes after
        // frame 3 is whole, both go out here.
        for (const CameraFrames::Frame& frame : out) {
            run.out.push_back(frame.frameId);
            // The expected size uses the packet count of the piece just fed, so all frames of a
            // case that go out must have the same count.
            run.bytesRight = run.bytesRight && frame.bytes == frameBytes(frame.frameId, piece.packets);
        }
    }
    run.wantsKey = frames.wantsKeyFrame();
    EXPECT_LE(frames.held(), CameraFrames::kMaxHeld);
    return run;
}

std::vector<Piece> whole(uint32_t frameId, bool key) {
    return {{frameId, key, 0}, {frameId, key, 1}, {frameId, key, 2}};
}

std::vector<Piece> join(std::initializer_list<std::vector<Piece>> parts) {
    std::vector<Piece> all;
    for (const auto& part : parts) {
        all.insert(all.end(), part.begin(), part.end());
    }
    return all;
}

// The milliseconds travel in the index field, so a pause is at most 65535 ms.
Piece pause(uint16_t ms) { return {0, false, ms}; }

TEST(CameraFrames, JoinsWholeFramesInOrderFromAKeyFrameOn) {
    struct Case {
        const char* what;
        std::vector<Piece> pieces;
        std::vector<uint32_t> out;
        bool wantsKey;
    };
    // The pause reaches CameraFrames only as the time of the next add, so both loss cases feed a
    // whole frame after it. The key frame is still wanted at the end where none follows the loss;
    // in the lost packet case, key frame 5 has ended the wait.
    const std::vector<Case> cases = {
        {"in order", join({whole(1, true), whole(2, false), whole(3, false)}), {1, 2, 3}, false},
        {"packets of a frame out of order, one twice",
         {{1, true, 2}, {1, true, 0}, {1, true, 2}, {1, true, 1}, {2, false, 1}, {2, false, 0}, {2, false, 2}},
         {1, 2},
         false},
        {"a frame completed after a later one waits for it",
         join({whole(1, true), {{2, false, 0}, {2, false, 1}}, whole(3, false), {{2, false, 2}}}),
         {1, 2, 3},
         false},
        {"delta frames before the first key frame are not sent", join({whole(1, false), whole(2, false), whole(3, true),
                                                                       whole(4, false)}),
         {3, 4},
         false},
        {"a lost packet: nothing more until the next key frame",
         join({whole(1, true), {{2, false, 0}, {2, false, 2}}, whole(3, false), {pause(500)}, whole(4, false),
               whole(5, true), whole(6, false)}),
         {1, 5, 6},
         false},
        {"a frame lost whole: the same",
         join({whole(1, true), whole(3, false), {pause(500)}, whole(4, false)}), {1}, true},
        {"a late packet of a frame already out is dropped",
         join({whole(1, true), whole(2, false), {{1, true, 1}}, whole(3, false)}), {1, 2, 3}, false},
        {"the share channel is not the camera", {{1, true, 0, 1, 2}}, {}, true},
    };
    for (const Case& c : cases) {
        const Fed run = feed(c.pieces);
        EXPECT_EQ(run.out, c.out) << c.what;
        EXPECT_EQ(run.wantsKey, c.wantsKey) << c.what;
        EXPECT_TRUE(run.bytesRight) << c.what;
    }
}

TEST(CameraFrames, RefusesPacketsThatDoNotFitTheirFrameAndKeepsBoundedHistory) {
    CameraFrames frames;
    // One byte over the limit, so the longest length claimed below still has real bytes behind it.
    const std::string payload(CameraFrames::kPayloadMax + 1, 'x');
    std::vector<CameraFrames::Frame> out;
    FakeVideoProxy::VideoPacket packet;
    packet.head.channel = 1;
    packet.head.frameId = 1;
    // Marked as a key frame, so a refusal does not come from waiting for the first one.
    packet.head.flags = (1u << 25) | (1u << 28);
    packet.payload = payload.data();
    // A packet's index is seq - baseSeq - 1: 5 over base 0 gives index 4 of 3 packets, and 1 over
    // base 4 wraps around to a huge unsigned number.
    struct Bad {
        const char* what;
        uint32_t seq, baseSeq;
        uint16_t packets;
        uint32_t length;
    };
    for (const Bad& bad : {Bad{"index past the count", 5, 0, 3, 100}, Bad{"seq before the base", 1, 4, 3, 100},
                           Bad{"payload too long", 3, 0, 3, CameraFrames::kPayloadMax + 1},
                           Bad{"short packet not last", 1, 0, 3, 100}, Bad{"no packets", 1, 0, 0, 100},
                           Bad{"too many packets", 1, 0, CameraFrames::kMaxPackets + 1, 100}}) {
        packet.head.seq = bad.seq;
        packet.head.baseSeq = bad.baseSeq;
        packet.head.packets = bad.packets;
        packet.head.payloadLen = bad.length;
        frames.add(packet, CameraFrames::Clock::now(), out);
        EXPECT_EQ(frames.held(), 0u) << bad.what;
    }
    // Frames that never complete: at most kMaxHeld wait.
    packet.head.packets = 2;
    // A full first packet of two fits its frame, so it is held; the second is never sent.
    packet.head.payloadLen = CameraFrames::kPayloadMax;
    for (uint32_t id = 1; id <= 100; ++id) {
        packet.head.frameId = id;
        packet.head.baseSeq = (id - 1) * 2;
        packet.head.seq = packet.head.baseSeq + 1;
        frames.add(packet, CameraFrames::Clock::now(), out);
    }
    EXPECT_EQ(frames.held(), CameraFrames::kMaxHeld);
    EXPECT_TRUE(out.empty());
    EXPECT_TRUE(frames.wantsKeyFrame());
}

} // namespace
