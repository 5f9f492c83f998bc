// Assembling one frame: every packet is checked against the frame before it is stored, and the
// joined bytes follow the sequence order whatever the arrival order.
#include "vjt_frame.h"
#include "vjt_pools.h"

#include "jitter_stream.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <ostream>
#include <string>

namespace kelo {
namespace video {
namespace {

using test::TestPacket;
using test::TestStream;

// A pooled copy of the packet, as the jitter buffer makes it.
VideoStreamPacket* pooledCopy(const VideoStreamPacket& packet) {
    VideoStreamPacket* copy = VJTPacketPool::instance().getFree(packet.len);
    uint8_t* data = copy->data;
    const uint32_t capacity = copy->capacity;
    *copy = packet;
    copy->data = data;
    copy->capacity = capacity;
    std::copy(packet.data, packet.data + packet.len, copy->data);
    return copy;
}

TEST(FrameTest, JoinsPacketsInSequenceOrderWhateverTheArrivalOrder) {
    TestStream stream(9, kVideoChannelCamera);
    const std::vector<TestPacket> packets = stream.nextFrame(true, 5);
    VJTFrame frame(32768);
    for (int index : {3, 0, 4, 2, 1}) {
        EXPECT_TRUE(frame.addPacket(pooledCopy(packets[index].view()), 500));
        EXPECT_EQ(frame.isComplete(), index == 1);
    }
    EXPECT_TRUE(test::holdsSentBytes(frame.picture(), 9, 5));
    EXPECT_EQ(frame.picture().frameType, kVideoFrameTypeKey);
    EXPECT_EQ(frame.firstArrival(), 500u);
    EXPECT_EQ(frame.stamp(), packets[0].header.stamp);
    // A complete frame takes nothing more.
    EXPECT_FALSE(frame.addPacket(pooledCopy(packets[2].view()), 600));
}

// Payloads go straight into the frame's buffer: in order at their final offsets, ahead of a gap
// in their stride slots until the join. Every arrival order gives the sent bytes.
TEST(FrameTest, PayloadsCopiedInPlaceJoinInSequenceOrder) {
    const std::vector<std::vector<int>> orders = {
        {0, 1, 2, 3, 4}, {4, 3, 2, 1, 0}, {1, 0, 2, 4, 3}, {0, 2, 4, 1, 3}, {3, 0, 1, 4, 2}};
    for (const std::vector<int>& order : orders) {
        SCOPED_TRACE(::testing::PrintToString(order));
        TestStream stream(9, kVideoChannelCamera);
        const std::vector<TestPacket> packets = stream.nextFrame(true, 5);
        VJTFrame frame(32768);
        for (size_t i = 0; i < order.size(); ++i) {
            EXPECT_TRUE(frame.addPayload(packets[static_cast<size_t>(order[i])].view(), 500));
            EXPECT_EQ(frame.isComplete(), i + 1 == order.size());
        }
        EXPECT_TRUE(test::holdsSentBytes(frame.picture(), 9, 5));
        EXPECT_FALSE(frame.addPayload(packets[0].view(), 600)); // complete: takes nothing more
    }
}

// A packet that came before is refused wherever its bytes went: at their final offset (before or
// after a later packet waits in its stride slot) or in a stride slot; the frame stays whole. The
// same frame record, cleared, then assembles the next frame of another packet count.
TEST(FrameTest, RepeatedPacketIsRefusedWhereverItsBytesWent) {
    struct Row {
        std::vector<int> order; // arrival order; an index seen before is a duplicate
    };
    const std::vector<Row> rows = {
        {{0, 0, 1, 2, 3, 4}},       // final, nothing waiting
        {{0, 1, 1, 2, 3, 4}},       // final, nothing waiting, not the first
        {{0, 3, 0, 1, 2, 4}},       // final, a later packet waiting in its slot
        {{0, 3, 1, 0, 1, 2, 4}},    // final after the gap began
        {{0, 3, 3, 1, 2, 4}},       // in its stride slot
        {{2, 4, 4, 2, 0, 1, 3}},    // in stride slots, before any is final
        {{0, 1, 4, 2, 3, 1, 0, 4}}, // final after the last stride packet
    };
    TestStream stream(9, kVideoChannelCamera);
    VJTFrame frame(32768);
    for (const Row& row : rows) {
        SCOPED_TRACE(::testing::PrintToString(row.order));
        const std::vector<TestPacket> packets = stream.nextFrame(false, 5);
        std::vector<bool> seen(packets.size(), false);
        for (int index : row.order) {
            const bool fresh = !seen[static_cast<size_t>(index)];
            EXPECT_EQ(frame.addPayload(packets[static_cast<size_t>(index)].view(), 0), fresh && !frame.isComplete());
            seen[static_cast<size_t>(index)] = true;
        }
        ASSERT_TRUE(frame.isComplete());
        EXPECT_TRUE(test::holdsSentBytes(frame.picture(), 9, 5));
        frame.clear();
        // The next frame, of more packets, arrives out of order in the cleared record.
        const std::vector<TestPacket> next = stream.nextFrame(false, 7);
        for (int index : {6, 0, 5, 1, 2, 4, 3}) {
            EXPECT_TRUE(frame.addPayload(next[static_cast<size_t>(index)].view(), 0));
        }
        ASSERT_TRUE(frame.isComplete());
        EXPECT_TRUE(test::holdsSentBytes(frame.picture(), 9, 7));
        frame.clear();
    }
}

// A first packet refused after the frame set up its slots (too long for its stride slot and for
// a pooled packet) leaves nothing behind: the next packet starts the frame anew, with its own
// packet count.
TEST(FrameTest, FirstPacketRefusedByThePoolLeavesNoSlotsBehind) {
    TestStream stream(9, kVideoChannelCamera);
    VJTFrame frame(32768);
    std::vector<TestPacket> wide = stream.nextFrame(false, 30); // stride slots of 1092 bytes
    wide[3].payload.assign(1600, 0x5A);                         // longer than a pooled packet
    EXPECT_FALSE(frame.addPayload(wide[3].view(), 0));
    EXPECT_EQ(frame.receivedPackets(), 0u);

    const std::vector<TestPacket> packets = stream.nextFrame(false, 40);
    for (size_t i = packets.size(); i-- > 0;) {
        EXPECT_TRUE(frame.addPayload(packets[i].view(), 0));
    }
    ASSERT_TRUE(frame.isComplete());
    EXPECT_TRUE(test::holdsSentBytes(frame.picture(), 9, 40));
}

// A payload longer than its stride slot (the packet size grew after the frame began) is held in a
// pooled packet while shorter ones wait in the buffer; the join still puts all in order and gives
// the pooled packet back.
TEST(FrameTest, PayloadLongerThanItsSlotJoinsWithTheOthers) {
    TestStream stream(9, kVideoChannelCamera);
    std::vector<TestPacket> packets = stream.nextFrame(false, 4);
    packets[1].payload.assign(600, 0xC3); // 1000 bytes over 4 packets: slots of 250
    VJTFrame frame(1000);
    const std::size_t freeBefore = VJTPacketPool::instance().freeCount();
    for (int index : {2, 0, 3, 1}) {
        EXPECT_TRUE(frame.addPayload(packets[static_cast<size_t>(index)].view(), 0));
    }
    ASSERT_TRUE(frame.isComplete());
    std::vector<uint8_t> expected;
    for (const TestPacket& packet : packets) {
        expected.insert(expected.end(), packet.payload.begin(), packet.payload.end());
    }
    ASSERT_EQ(frame.picture().len, expected.size());
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), frame.picture().data));
    EXPECT_EQ(VJTPacketPool::instance().freeCount(), std::max<std::size_t>(freeBefore, 1));
}

struct RefusalRow {
    const char* name;
    std::function<void(VideoStreamPacket&)> spoil;
};

void PrintTo(const RefusalRow& row, std::ostream* os) {
    *os << row.name;
}

class FrameRefusalTest : public ::testing::TestWithParam<RefusalRow> {};

TEST_P(FrameRefusalTest, SpoiledSecondPacketIsRefusedAndTheFrameStaysWhole) {
    TestStream stream(9, kVideoChannelCamera);
    stream.nextFrame(true, 4);
    const std::vector<TestPacket> packets = stream.nextFrame(false, 3);
    // A 1500-byte buffer: room for exactly the frame's three payloads plus a little.
    VJTFrame frame(1500);
    ASSERT_TRUE(frame.addPacket(pooledCopy(packets[0].view()), 0));

    VideoStreamPacket spoiled = packets[1].view();
    std::vector<uint8_t> big(1500, 0xEE);
    spoiled.data = big.data();
    GetParam().spoil(spoiled);
    VideoStreamPacket* copy = pooledCopy(spoiled);
    const std::size_t freeBefore = VJTPacketPool::instance().freeCount();
    EXPECT_FALSE(frame.addPacket(copy, 0));
    EXPECT_EQ(VJTPacketPool::instance().freeCount(), freeBefore + 1); // handed back, not leaked

    EXPECT_TRUE(frame.addPacket(pooledCopy(packets[1].view()), 0));
    EXPECT_TRUE(frame.addPacket(pooledCopy(packets[2].view()), 0));
    ASSERT_TRUE(frame.isComplete());
    EXPECT_TRUE(test::holdsSentBytes(frame.picture(), 9, 3));
}

INSTANTIATE_TEST_SUITE_P(
    Packets, FrameRefusalTest,
    ::testing::Values(RefusalRow{"SeqBeyondPacketCount", [](VideoStreamPacket& p) { p.seq = p.baseSeq + 4; }},
                      RefusalRow{"SeqAtBaseSeq", [](VideoStreamPacket& p) { p.seq = p.baseSeq; }},
                      RefusalRow{"SeqBelowBaseSeq", [](VideoStreamPacket& p) { p.seq = p.baseSeq - 1; }},
                      RefusalRow{"BytesPastTheBuffer", [](VideoStreamPacket& p) { p.len = 1451; }},
                      RefusalRow{"Duplicate", [](VideoStreamPacket& p) { p.seq = p.baseSeq + 1; }},
                      RefusalRow{"ZeroLength", [](VideoStreamPacket& p) { p.len = 0; }},
                      RefusalRow{"ZeroFrameId", [](VideoStreamPacket& p) { p.frameId = 0; }}),
    [](const ::testing::TestParamInfo<RefusalRow>& info) { return std::string(info.param.name); });

TEST(FrameTest, FirstPacketOutsideItsOwnFrameLeavesTheFrameUnset) {
    TestStream stream(9, kVideoChannelCamera);
    const std::vector<TestPacket> packets = stream.nextFrame(false, 2);
    VideoStreamPacket wrong = packets[0].view();
    wrong.seq = wrong.baseSeq + 3;
    VJTFrame frame(32768);
    EXPECT_FALSE(frame.addPacket(pooledCopy(wrong), 0));
    EXPECT_EQ(frame.receivedPackets(), 0u);
    EXPECT_TRUE(frame.addPacket(pooledCopy(packets[1].view()), 0));
    EXPECT_TRUE(frame.addPacket(pooledCopy(packets[0].view()), 0));
    EXPECT_TRUE(test::holdsSentBytes(frame.picture(), 9, 2));
}

} // namespace
} // namespace video
} // namespace kelo
