// The process-wide packet and frame pools: size classes, limits, reuse order and how init's
// packet size keeps every handed-out buffer large enough.
#include "vjt_frame.h"
#include "vjt_pools.h"

#include "support/log_capture.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

namespace kelo {
namespace video {
namespace {

// Takes packets and frames from the two pools, gives them back and takes them again, judging by
// free counts, buffer sizes and pointer identity what was kept and what is served next. Both pools
// are single instances shared by the whole process, so the fixture puts back their default sizes
// and empties them before and after each test; the exact free counts rely on that. The pools also
// meet in one place: a frame holds the packets added to it, and releasing the frame returns them
// to the packet pool.
class PoolsTest : public ::testing::Test {
protected:
    void SetUp() override { restoreDefaults(); }
    void TearDown() override { restoreDefaults(); }

    // The packet pool needs its sizes set and its free list drained separately, while the frame
    // pool's reset does both, as a test below checks.
    static void restoreDefaults() {
        VJTPacketPool::instance().configure(VJTPacketPool::kDefaultPacketSize, VJTPacketPool::kDefaultPoolSize);
        VJTPacketPool::instance().drain();
        VJTFramePool::instance().reset();
    }

    VJTPacketPool& packets = VJTPacketPool::instance();
    VJTFramePool& frames = VJTFramePool::instance();
};

struct ClassRow {
    uint64_t request;
    uint32_t bufferSize; // 0: refused
};

class FrameClassTest : public PoolsTest, public ::testing::WithParamInterface<ClassRow> {};

TEST_P(FrameClassTest, RequestGetsTheSmallestClassThatHoldsIt) {
    VJTFrame* frame = frames.getFree(GetParam().request);
    // A refused request yields a null pointer, so there is nothing to release.
    if (GetParam().bufferSize == 0) {
        EXPECT_EQ(frame, nullptr);
        return;
    }
    ASSERT_NE(frame, nullptr);
    EXPECT_EQ(frame->bufferSize(), GetParam().bufferSize);
    EXPECT_EQ(frame->picture().format, kVideoFormatH264);
    frames.release(frame);
}

// The sizes sit on and just past each class limit: 22 x 1500 = 33000 no longer fits 32768, and 350
// x 1500 = 525000 exceeds the largest class. A request of 0 gets the largest class. The last
// product, 6553500000, does not fit in 32 bits, so its factor is widened before multiplying.
INSTANTIATE_TEST_SUITE_P(Sizes, FrameClassTest,
                         ::testing::Values(ClassRow{1, 32768}, ClassRow{32768, 32768}, ClassRow{32769, 262144},
                                           ClassRow{22 * 1500, 262144}, ClassRow{262144, 262144},
                                           ClassRow{262145, 524288}, ClassRow{524288, 524288},
                                           ClassRow{0, 524288}, ClassRow{524289, 0}, ClassRow{350 * 1500, 0},
                                           ClassRow{uint64_t{65535} * 100000, 0}));

TEST_F(PoolsTest, PacketLargerThanThePacketSizeIsRefused) {
    kelo::test::LogCapture log;
    EXPECT_EQ(packets.getFree(1501), nullptr);
    EXPECT_TRUE(log.contains("get frame video packet, size too large, size=1501, m_nPacketSize=1500"));
    VideoStreamPacket* packet = packets.getFree(1500);
    ASSERT_NE(packet, nullptr);
    EXPECT_EQ(packet->capacity, 1500u);
    EXPECT_EQ(packet->layer, kVideoLayerUnset);
    EXPECT_EQ(packet->fps, 25);
    packets.release(packet);
}

TEST_F(PoolsTest, RaisedPacketSizeNeverHandsOutSmallerBuffers) {
    // Stays out while the packet size changes, to cover a packet that returns with a buffer of the
    // old size. All requests here ask for 100 bytes but get the full 1500.
    VideoStreamPacket* heldOld = packets.getFree(100);
    std::vector<VideoStreamPacket*> old;
    for (int i = 0; i < 5; ++i) {
        old.push_back(packets.getFree(100));
    }
    for (VideoStreamPacket* packet : old) {
        packets.release(packet);
    }
    ASSERT_EQ(packets.freeCount(), 5u);

    packets.configure(4000, 200);
    EXPECT_EQ(packets.freeCount(), 0u); // the free 1500-byte packets are gone
    packets.release(heldOld);           // and one that comes back later is not kept either
    EXPECT_EQ(packets.freeCount(), 0u);

    // If an old 1500-byte packet were still in the list, this request could receive it and writing
    // 4000 bytes would overrun the buffer.
    VideoStreamPacket* packet = packets.getFree(4000);
    ASSERT_NE(packet, nullptr);
    EXPECT_GE(packet->capacity, 4000u);
    packets.release(packet);
    EXPECT_EQ(packets.freeCount(), 1u);
}

TEST_F(PoolsTest, PacketsAreReusedOldestFirstAndZeroed) {
    VideoStreamPacket* first = packets.getFree(10);
    VideoStreamPacket* second = packets.getFree(10);
    // Dirties the buffer and the header fields, so that the zeroes checked after reuse can only
    // come from the pool. The capacity has to survive that clearing.
    first->data[0] = 0xAB;
    first->seq = 99;
    first->len = 10;
    packets.release(first);
    packets.release(second);
    VideoStreamPacket* again = packets.getFree(10);
    EXPECT_EQ(again, first);
    EXPECT_EQ(again->data[0], 0);
    EXPECT_EQ(again->seq, 0u);
    EXPECT_EQ(again->len, 0u);
    EXPECT_EQ(again->capacity, 1500u);
    packets.release(again);
}

TEST_F(PoolsTest, FreeListsKeepOneMoreThanThePoolSize) {
    packets.configure(1500, 3);
    std::vector<VideoStreamPacket*> taken;
    // All packets are taken before any is released; taking and releasing in turn would reuse the
    // same one. Of the six, four are kept, as the list still accepts one when it holds exactly 3.
    for (int i = 0; i < 6; ++i) {
        taken.push_back(packets.getFree(10));
    }
    for (VideoStreamPacket* packet : taken) {
        packets.release(packet);
    }
    EXPECT_EQ(packets.freeCount(), 4u);

    frames.setPoolSize(2);
    std::vector<VJTFrame*> held;
    for (int i = 0; i < 5; ++i) {
        held.push_back(frames.getFree(1000));
    }
    for (VJTFrame* frame : held) {
        frames.release(frame);
    }
    EXPECT_EQ(frames.freeCount(VJTFramePool::kSmallFrame), 3u);
}

TEST_F(PoolsTest, ResetEmptiesTheFramePoolAndRestoresItsSize) {
    frames.setPoolSize(5);
    // 40000 bytes are too many for the small class of 32768, so the frame is filed under the
    // middle one.
    frames.release(frames.getFree(40000));
    ASSERT_EQ(frames.freeCount(VJTFramePool::kMiddleFrame), 1u);
    frames.reset();
    EXPECT_EQ(frames.freeCount(VJTFramePool::kMiddleFrame), 0u);
    EXPECT_EQ(frames.poolSize(), 90u);
}

// Trimming keeps the frames given back last in each class and frees the rest; the pool then
// grows again up to its size.
TEST_F(PoolsTest, TrimKeepsTheNewestFreeFramesOfEachClass) {
    // Above the ten frames released per class, so the pool size drops none of them before the
    // trim.
    frames.setPoolSize(20);
    for (uint64_t size : {1000u, 40000u, 300000u}) {
        std::vector<VJTFrame*> held;
        for (int i = 0; i < 10; ++i) {
            held.push_back(frames.getFree(size));
        }
        for (VJTFrame* frame : held) {
            frames.release(frame);
        }
    }
    // Taking any small frame and giving it back makes it the newest of its class, whichever one it
    // was.
    VJTFrame* newestSmall = frames.getFree(1000);
    frames.release(newestSmall);
    frames.trim(3);
    for (uint32_t classSize : {VJTFramePool::kSmallFrame, VJTFramePool::kMiddleFrame, VJTFramePool::kLargeFrame}) {
        EXPECT_EQ(frames.freeCount(classSize), 3u) << classSize;
    }
    // Three small frames are left and the last one returned is served first, so frames are reused
    // newest first, unlike packets.
    EXPECT_EQ(frames.getFree(1000), newestSmall);
    frames.release(newestSmall);
    frames.trim(0);
    EXPECT_EQ(frames.freeCount(VJTFramePool::kSmallFrame), 0u);
    // Trimming to 0 must not lower the pool size: all five frames released now are kept again.
    std::vector<VJTFrame*> held;
    for (int i = 0; i < 5; ++i) {
        held.push_back(frames.getFree(1000));
    }
    for (VJTFrame* frame : held) {
        frames.release(frame);
    }
    EXPECT_EQ(frames.freeCount(VJTFramePool::kSmallFrame), 5u);
}

// A frame that took a caller's larger buffer in exchange is filed under the largest class that
// buffer serves, and served for that class; one beyond what the pool keeps is destroyed.
TEST_F(PoolsTest, TradedFrameIsFiledByItsBuffer) {
    const struct {
        uint32_t buffer;
        uint32_t filedUnder; // 0: destroyed
    } rows[] = {{VJTFramePool::kSmallFrame + 1, VJTFramePool::kSmallFrame},
                {VJTFramePool::kMiddleFrame, VJTFramePool::kMiddleFrame},
                {VJTFramePool::kLargestKeptBuffer, VJTFramePool::kLargeFrame},
                {VJTFramePool::kLargestKeptBuffer + 1, 0}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.buffer);
        // Each row starts with empty lists, since the counts below must come from this one frame.
        frames.reset();
        VJTFrame* frame = frames.getFree(1000);
        VideoFrame record;
        // Allocated with malloc because ownership changes hands: the frame keeps this buffer, and
        // the record leaves with the frame's old one of 32768 bytes, which the test frees.
        record.data = static_cast<uint8_t*>(std::malloc(row.buffer));
        record.capacity = row.buffer;
        // Remembered before the exchange, which replaces record.data.
        uint8_t* const traded = record.data;
        frame->exchangeBuffer(record);
        EXPECT_EQ(record.capacity, VJTFramePool::kSmallFrame);
        std::free(record.data);
        frames.release(frame);
        for (uint32_t classSize : {VJTFramePool::kSmallFrame, VJTFramePool::kMiddleFrame, VJTFramePool::kLargeFrame}) {
            EXPECT_EQ(frames.freeCount(classSize), classSize == row.filedUnder ? 1u : 0u) << classSize;
        }
        // The destroyed frame of the last row must not be touched again. For the others, the
        // request is for the class size, yet the frame reports its whole buffer: 32769 bytes in
        // the first row.
        if (row.filedUnder != 0) {
            VJTFrame* again = frames.getFree(row.filedUnder);
            EXPECT_EQ(again, frame);
            EXPECT_EQ(again->picture().data, traded);
            EXPECT_EQ(again->bufferSize(), row.buffer);
            frames.release(again);
        }
    }
}

TEST_F(PoolsTest, ReleasedFrameReturnsItsPacketsAndComesBackEmpty) {
    // 4500 bytes and the later request for 100 both fall into the small class, which is why the
    // same frame can come back.
    VJTFrame* frame = frames.getFree(3 * 1500);
    VideoStreamPacket* packet = packets.getFree(10);
    packet->uid = 1;
    packet->frameId = 5;
    // With base 10 and three packets the frame spans 10 to 12, so this is the middle one and the
    // frame stays incomplete.
    packet->seq = 11;
    packet->baseSeq = 10;
    packet->packets = 3;
    packet->len = 10;
    ASSERT_TRUE(frame->addPacket(packet, 100));
    EXPECT_EQ(packets.freeCount(), 0u);
    // The packet goes back together with its frame, so the test does not release it itself.
    frames.release(frame);
    EXPECT_EQ(packets.freeCount(), 1u);
    VJTFrame* again = frames.getFree(100);
    EXPECT_EQ(again, frame);
    EXPECT_EQ(again->receivedPackets(), 0u);
    EXPECT_FALSE(again->isComplete());
    EXPECT_EQ(again->frameId(), 0u);
    frames.release(again);
}

} // namespace
} // namespace video
} // namespace kelo
