// One user's jitter buffer on the manual clock: release pacing, the share channel, expired and
// anomalous packets, refused packets and the trimming of a buffer nobody plays from.
#include <sightbuffer/sightbuffer.h>

#include "vjt_buffer.h"
#include "vjt_pools.h"

#include "jitter_stream.h"
#include "support/log_capture.h"
#include "support/manual_clock.h"

#include <norvicore/clock.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

namespace kelo {
namespace video {
namespace {

using test::TestPacket;
using test::TestStream;

class BufferTest : public ::testing::Test {
protected:
    ~BufferTest() override { std::free(out.data); }

    void add(const std::vector<TestPacket>& packets) {
        for (const TestPacket& packet : packets) {
            buffer.addPacket(packet.view());
        }
    }
    uint64_t now() const { return protoMonotonicTime64(); }

    ::kelo::test::ManualClock clock;
    ::kelo::test::LogCapture log;
    VJTBuffer buffer{UserKey(77, 0, 1), kVideoChannelCamera};
    VideoFrame out;
};

struct PaceRow {
    uint64_t span;       // buffered span once the first frame is out
    uint64_t intervalMs; // time the next frame needs since the last release
};

class PacingTest : public BufferTest, public ::testing::WithParamInterface<PaceRow> {};

// Target 900 ms, 40 ms a frame: ahead of the target frames go faster, behind it slower.
TEST_P(PacingTest, ReleasesAfterTheIntervalOfTheBufferedSpan) {
    TestStream stream(77, kVideoChannelCamera);
    const uint64_t stamp = TestStream::kFirstStamp;
    add(stream.frameAt(true, 2, stamp));
    add(stream.frameAt(false, 2, stamp));
    add(stream.frameAt(false, 2, stamp + GetParam().span));
    ASSERT_EQ(buffer.policy().durationMs(), 900u);

    const uint64_t start = now();
    ASSERT_TRUE(buffer.getFrame(start, &out));
    ASSERT_EQ(buffer.bufferedSpan(), GetParam().span);
    EXPECT_FALSE(buffer.getFrame(start + GetParam().intervalMs - 1, &out));
    EXPECT_TRUE(buffer.getFrame(start + GetParam().intervalMs, &out));
    EXPECT_EQ(out.frameId, 2u);
}

INSTANTIATE_TEST_SUITE_P(Spans, PacingTest,
                         ::testing::Values(PaceRow{1000, 28}, PaceRow{880, 40}, PaceRow{840, 44},
                                           PaceRow{950, 36}, PaceRow{700, 52}, PaceRow{600, 60},
                                           PaceRow{300, 68}, PaceRow{1300, 20}, PaceRow{1400, 12}));

TEST_F(BufferTest, CameraWaitsForTheMinimumSpanBeforeStarting) {
    TestStream stream(77, kVideoChannelCamera);
    add(stream.nextFrame(true, 3));
    for (int i = 0; i < 3; ++i) {
        add(stream.nextFrame(false, 1)); // stamps 40, 80, 120 after the first
    }
    EXPECT_FALSE(buffer.getFrame(now(), &out)); // 120 is not above the minimum of 120
    add(stream.nextFrame(false, 1));
    EXPECT_TRUE(buffer.getFrame(now(), &out));
    EXPECT_EQ(out.frameId, 1u);
    EXPECT_EQ(out.frameType, kVideoFrameTypeKey);
    EXPECT_TRUE(log.contains("start play, uid=77, channel=VIDEO"));
}

TEST_F(BufferTest, ShareFramesStartAtOnceAndAreNotPaced) {
    VJTBuffer share(UserKey(77, 0, 1), kVideoChannelShare);
    TestStream stream(77, kVideoChannelShare);
    for (int i = 0; i < 3; ++i) {
        for (const TestPacket& packet : stream.nextFrame(i == 0, 2)) {
            share.addPacket(packet.view());
        }
    }
    for (uint32_t id = 1; id <= 3; ++id) {
        ASSERT_TRUE(share.getFrame(now(), &out));
        EXPECT_EQ(out.frameId, id);
        EXPECT_EQ(out.channel, kVideoChannelShare);
        EXPECT_TRUE(test::holdsSentBytes(out, 77, 2));
    }
    EXPECT_TRUE(log.contains("channel=PPT"));
}

TEST_F(BufferTest, GrowsTheCallersBufferWithHeadroomOnlyWhenTooSmall) {
    TestStream stream(77, kVideoChannelShare);
    VJTBuffer share(UserKey(77, 0, 1), kVideoChannelShare);
    for (const TestPacket& packet : stream.nextFrame(true, 4)) {
        share.addPacket(packet.view());
    }
    for (const TestPacket& packet : stream.nextFrame(false, 1)) {
        share.addPacket(packet.view());
    }
    ASSERT_TRUE(share.getFrame(now(), &out));
    const uint32_t length = out.len;
    EXPECT_EQ(out.capacity, length * 12 / 10);
    uint8_t* grown = out.data;
    ASSERT_TRUE(share.getFrame(now(), &out)); // a smaller frame fits the grown buffer
    EXPECT_EQ(out.data, grown);
    EXPECT_EQ(out.capacity, length * 12 / 10);
}

struct TradeRow {
    uint32_t capacity; // of the caller's record, from malloc
    bool traded;       // takes the frame's buffer instead of a copy
    bool back;         // holds its own buffer again after the next frame
};

void PrintTo(const TradeRow& row, std::ostream* os) {
    *os << "record of " << row.capacity << " bytes";
}

class RecordTradeTest : public BufferTest, public ::testing::WithParamInterface<TradeRow> {};

// A record with room for any frame of the frame's class (32768 bytes here) and no larger than the
// pool keeps takes the frame's buffer; its own goes to the pool, where a buffer of that class
// holds the next frame and comes back with it. Any other record keeps its buffer and takes a copy.
TEST_P(RecordTradeTest, RecordTradesBuffersOnlyWithinTheFramesClass) {
    TestStream stream(77, kVideoChannelShare);
    VJTBuffer share(UserKey(77, 0, 1), kVideoChannelShare);
    out.data = static_cast<uint8_t*>(std::malloc(GetParam().capacity));
    ASSERT_NE(out.data, nullptr);
    out.capacity = GetParam().capacity;
    uint8_t* const own = out.data;
    for (const TestPacket& packet : stream.nextFrame(true, 4)) {
        share.addPacket(packet.view());
    }
    ASSERT_TRUE(share.getFrame(now(), &out));
    EXPECT_TRUE(test::holdsSentBytes(out, 77, 4));
    if (GetParam().traded) {
        EXPECT_NE(out.data, own);
        EXPECT_EQ(out.capacity, VJTFramePool::kSmallFrame);
    } else {
        EXPECT_EQ(out.data, own);
        EXPECT_EQ(out.capacity, GetParam().capacity);
    }
    for (const TestPacket& packet : stream.nextFrame(false, 3)) {
        share.addPacket(packet.view());
    }
    ASSERT_TRUE(share.getFrame(now(), &out));
    EXPECT_TRUE(test::holdsSentBytes(out, 77, 3));
    if (GetParam().back) {
        EXPECT_EQ(out.data, own);
        EXPECT_EQ(out.capacity, GetParam().capacity);
    } else {
        EXPECT_NE(out.data, own);
        EXPECT_EQ(out.capacity, VJTFramePool::kSmallFrame);
    }
}

INSTANTIATE_TEST_SUITE_P(Capacities, RecordTradeTest,
                         ::testing::Values(TradeRow{VJTFramePool::kSmallFrame - 1, false, true},
                                           TradeRow{VJTFramePool::kSmallFrame, true, true},
                                           TradeRow{262144, true, false}, // a video player's work record
                                           TradeRow{VJTFramePool::kLargestKeptBuffer, true, false},
                                           TradeRow{VJTFramePool::kLargestKeptBuffer + 1, false, true}));

// Thirty seconds on the clock: clean, then lossy with a long round trip, then clean with a short
// one. The target span and the wait stay within their bounds throughout, rise with the losses and
// come down again afterwards, and the network level follows.
TEST_F(BufferTest, SpansFollowLossAndRttWithinTheirBounds) {
    TestStream stream(77, kVideoChannelCamera);
    uint64_t phaseOneEnd = 0;
    uint64_t peak = 0;
    int worstLevel = kNetLevelNormal;
    uint32_t lastReleased = 0;
    for (uint32_t frameId = 1; frameId <= 750; ++frameId) {
        const bool lossy = frameId > 200 && frameId <= 400;
        if (frameId == 201) {
            buffer.setNetStatus(4, 100);
        } else if (frameId == 401) {
            buffer.setNetStatus(2, 20);
        }
        std::vector<TestPacket> packets = stream.nextFrame(frameId % 25 == 1, 3);
        if (lossy && frameId % 4 == 0 && frameId % 25 != 1) {
            packets.pop_back(); // never recovered
        }
        add(packets);
        for (int poll = 0; poll < 3; ++poll) { // every 15 ms or so within the frame's 40 ms
            if (buffer.getFrame(now(), &out)) {
                EXPECT_GT(out.frameId, lastReleased);
                EXPECT_TRUE(test::holdsSentBytes(out, 77, 3));
                lastReleased = out.frameId;
            }
            clock.advance(poll == 2 ? 10 : 15);
        }
        const uint64_t duration = buffer.policy().durationMs();
        const uint64_t wait = buffer.policy().waitMs();
        ASSERT_GE(duration, 120u);
        ASSERT_LE(duration, 2000u);
        ASSERT_GE(wait, 60u);
        ASSERT_LE(wait, 1000u);
        if (frameId == 200) {
            phaseOneEnd = duration;
            EXPECT_TRUE(buffer.netLevel() == kNetLevelGood || buffer.netLevel() == kNetLevelBest)
                << buffer.policy().netscore();
        }
        if (lossy) {
            worstLevel = std::max(worstLevel, buffer.netLevel());
        }
        peak = std::max(peak, duration);
    }
    EXPECT_LT(phaseOneEnd, 900u);             // clean seconds lowered the target
    EXPECT_GT(peak, phaseOneEnd + 500);       // losses at 100 ms rtt raised it
    EXPECT_LT(buffer.policy().durationMs(), peak); // and clean ones lower it again
    EXPECT_GE(worstLevel, kNetLevelBad); // bad or poor
    EXPECT_GT(lastReleased, 700u);
}

// ---- expired and anomalous packets ----

struct AnomalyRow {
    const char* name;
    // Builds the packets to add from one packet of the first of two played frames.
    std::function<std::vector<VideoStreamPacket>(VideoStreamPacket played, uint32_t maxSeq)> packets;
    uint32_t exceptionCount;
    bool resets;
    const char* expectLog;
};

void PrintTo(const AnomalyRow& row, std::ostream* os) {
    *os << row.name;
}

class AnomalyTest : public BufferTest, public ::testing::WithParamInterface<AnomalyRow> {};

TEST_P(AnomalyTest, ExpiredAndJumpingPacketsCountAsTheyShould) {
    TestStream stream(77, kVideoChannelCamera);
    std::vector<TestPacket> first = stream.nextFrame(true, 2);
    add(first);
    for (int i = 0; i < 7; ++i) {
        add(stream.nextFrame(false, 2));
    }
    ASSERT_TRUE(buffer.getFrame(now(), &out));
    clock.advance(100);
    ASSERT_TRUE(buffer.getFrame(now(), &out));
    ASSERT_EQ(buffer.lastPlayFrameId(), 2u);
    const std::size_t frames = buffer.frameCount();

    for (const VideoStreamPacket& packet : GetParam().packets(first[0].view(), stream.lastSeq())) {
        buffer.addPacket(packet);
    }
    EXPECT_EQ(buffer.exceptionCount(), GetParam().exceptionCount);
    if (GetParam().resets) {
        EXPECT_EQ(buffer.frameCount(), 0u);
        EXPECT_TRUE(buffer.isWaitingForStart());
        EXPECT_EQ(buffer.lastPlayFrameId(), 0u);
        EXPECT_TRUE(log.contains("video jitter reset, uid=77"));
    } else {
        EXPECT_EQ(buffer.frameCount(), frames);
        EXPECT_FALSE(buffer.isWaitingForStart());
    }
    EXPECT_TRUE(log.contains(GetParam().expectLog)) << GetParam().expectLog;
}

std::vector<VideoStreamPacket> times(int count, VideoStreamPacket packet) {
    return std::vector<VideoStreamPacket>(count, packet);
}

VideoStreamPacket resent(VideoStreamPacket packet) {
    packet.resend = 1;
    return packet;
}

INSTANTIATE_TEST_SUITE_P(
    Packets, AnomalyTest,
    ::testing::Values(
        AnomalyRow{"ResendOfPlayedFrame", [](VideoStreamPacket p, uint32_t) { return times(3, resent(p)); }, 0,
                   false, "expired packet, uid=77"},
        AnomalyRow{"LateCopyOfPlayedFrame", [](VideoStreamPacket p, uint32_t) { return times(3, p); }, 0, false,
                   "expired packet, uid=77"},
        AnomalyRow{"ExpiredWithFarSequence",
                   [](VideoStreamPacket p, uint32_t) {
                       p.seq += 2500;
                       return times(1, p);
                   },
                   1, false, "expired packet, invalid packet="},
        AnomalyRow{"ExpiredWithFarStamp",
                   [](VideoStreamPacket p, uint32_t) {
                       p.stamp += 20000;
                       return times(2, p);
                   },
                   2, false, "expired packet, invalid packet="},
        AnomalyRow{"OneSequenceJump",
                   [](VideoStreamPacket p, uint32_t maxSeq) {
                       p.frameId = 50;
                       p.seq = maxSeq + 2001;
                       p.baseSeq = p.seq - 1;
                       return times(1, p);
                   },
                   1, false, "exception packet, reset!"},
        AnomalyRow{"TwoSequenceJumps",
                   [](VideoStreamPacket p, uint32_t maxSeq) {
                       p.frameId = 50;
                       p.seq = maxSeq + 3000;
                       return times(2, p);
                   },
                   2, false, "exception packet, reset!"},
        AnomalyRow{"ThreeSequenceJumpsReset",
                   [](VideoStreamPacket p, uint32_t maxSeq) {
                       p.frameId = 50;
                       p.seq = maxSeq + 3000;
                       return times(3, p);
                   },
                   0, true, "exception packet, reset!"},
        AnomalyRow{"ResentSequenceJumpIsNoAnomaly",
                   [](VideoStreamPacket p, uint32_t maxSeq) {
                       p.frameId = 50;
                       p.seq = maxSeq + 3000;
                       return times(3, resent(p));
                   },
                   0, false, "resend recv too late"}),
    [](const ::testing::TestParamInfo<AnomalyRow>& info) { return std::string(info.param.name); });

// A jump within 2000 sequence numbers is ordinary loss, not an anomaly.
TEST_F(BufferTest, SequenceGapUpTo2000IsAdmitted) {
    TestStream stream(77, kVideoChannelCamera);
    add(stream.nextFrame(true, 1));
    const std::vector<TestPacket> next = stream.nextFrame(false, 1);
    VideoStreamPacket packet = next[0].view();
    std::vector<uint8_t> payload(packet.data, packet.data + packet.len);
    packet.seq += 1999;
    packet.baseSeq += 1999;
    packet.data = payload.data();
    buffer.addPacket(packet);
    EXPECT_EQ(buffer.exceptionCount(), 0u);
    EXPECT_EQ(buffer.frameCount(), 2u);
}

struct RefusedRow {
    const char* name;
    std::function<void(VideoStreamPacket&)> spoil;
    const char* expectLog;
};

void PrintTo(const RefusedRow& row, std::ostream* os) {
    *os << row.name;
}

class RefusedPacketTest : public BufferTest, public ::testing::WithParamInterface<RefusedRow> {};

TEST_P(RefusedPacketTest, MakesNoFrame) {
    TestStream stream(77, kVideoChannelCamera);
    VideoStreamPacket packet = stream.nextFrame(true, 3)[0].view();
    std::vector<uint8_t> payload(2000, 0x5A);
    packet.data = payload.data();
    GetParam().spoil(packet);
    buffer.addPacket(packet);
    EXPECT_EQ(buffer.frameCount(), 0u);
    EXPECT_EQ(buffer.bufferedSpan(), 0u);
    EXPECT_TRUE(log.contains(GetParam().expectLog)) << GetParam().expectLog;
}

INSTANTIATE_TEST_SUITE_P(
    Packets, RefusedPacketTest,
    ::testing::Values(RefusedRow{"ZeroFrameId", [](VideoStreamPacket& p) { p.frameId = 0; }, "invalid frameId=0"},
                      RefusedRow{"ZeroSeq", [](VideoStreamPacket& p) { p.seq = 0; }, "invalid frameId="},
                      RefusedRow{"ZeroPacketCount", [](VideoStreamPacket& p) { p.packets = 0; },
                                 "invalid packet count 0"},
                      RefusedRow{"PayloadLargerThanPacketSize", [](VideoStreamPacket& p) { p.len = 1501; },
                                 "size too large, size=1501"},
                      RefusedRow{"FrameLargerThanLargestClass", [](VideoStreamPacket& p) { p.packets = 350; },
                                 "get free VJTFrame failed"},
                      RefusedRow{"SeqOutsideItsFrame", [](VideoStreamPacket& p) { p.seq = p.baseSeq + 9; },
                                 "packet outside its frame"},
                      RefusedRow{"ZeroLength", [](VideoStreamPacket& p) { p.len = 0; }, "invalid packet!!!!"}),
    [](const ::testing::TestParamInfo<RefusedRow>& info) { return std::string(info.param.name); });

TEST_F(BufferTest, FrameOf22PacketsGetsTheMiddleClass) {
    TestStream stream(77, kVideoChannelCamera);
    VJTFramePool::instance().reset();
    VJTFramePool::instance().release(VJTFramePool::instance().getFree(VJTFramePool::kMiddleFrame));
    add({stream.nextFrame(true, 22)[0]});
    EXPECT_EQ(VJTFramePool::instance().freeCount(VJTFramePool::kMiddleFrame), 0u); // taken for 22 x 1500
    EXPECT_EQ(buffer.frameCount(), 1u);
}

TEST_F(BufferTest, UnplayedBufferIsTrimmedBelowOneAndAHalfMaxDuration) {
    TestStream stream(77, kVideoChannelCamera);
    for (int i = 0; i < 250; ++i) { // ten seconds, a key frame every 25
        add(stream.nextFrame(i % 25 == 0, 2));
        clock.advance(40);
        EXPECT_LT(buffer.bufferedSpan(), 3000u);
    }
    EXPECT_TRUE(log.contains("trim for uid=77"));
    EXPECT_GT(buffer.frameCount(), 0u);
}

TEST_F(BufferTest, TenTrimsWithinASecondResetTheBuffer) {
    TestStream stream(77, kVideoChannelCamera);
    // Key frames stamped 3.1 s apart: from the second on, each one sets off a trim down to itself.
    for (int i = 0; i < 11; ++i) {
        add(stream.frameAt(true, 1, TestStream::kFirstStamp + 3100ULL * i));
    }
    EXPECT_FALSE(log.contains("trim for 10 times, reset"));
    EXPECT_EQ(buffer.frameCount(), 1u);
    add(stream.frameAt(true, 1, TestStream::kFirstStamp + 3100ULL * 11)); // the eleventh trim
    EXPECT_TRUE(log.contains("trim for 10 times, reset, uid=77"));
    EXPECT_EQ(buffer.frameCount(), 0u);
    EXPECT_TRUE(buffer.isWaitingForStart());
}

TEST_F(BufferTest, SpanLengthenedByAReleaseIsTrimmedAtTheNextPacketOfAHeldFrame) {
    // A publisher whose clock stepped back: the first frame is stamped after the two behind it,
    // so the span counts from the second frame only once the first has gone.
    VJTBuffer share(UserKey(77, 0, 1), kVideoChannelShare);
    TestStream stream(77, kVideoChannelShare);
    const std::vector<TestPacket> first = stream.frameAt(true, 1, TestStream::kFirstStamp + 6000);
    const std::vector<TestPacket> second = stream.frameAt(true, 2, TestStream::kFirstStamp);
    const std::vector<TestPacket> third = stream.frameAt(false, 1, TestStream::kFirstStamp + 5500);
    for (const TestPacket& packet : {first[0], second[0], third[0]}) {
        share.addPacket(packet.view());
    }
    ASSERT_TRUE(share.getFrame(now(), &out));
    ASSERT_EQ(out.frameId, 1u);
    ASSERT_EQ(share.bufferedSpan(), 5500u); // past 1.5 x the share's longest duration of 3500 ms
    EXPECT_FALSE(log.contains("trim for uid=77"));
    // No new frame comes, only the rest of one already held: the trim is due all the same.
    share.addPacket(second[1].view());
    EXPECT_TRUE(log.contains("trim for uid=77"));
    EXPECT_LT(share.bufferedSpan(), 5250u);
}

TEST(WaitCtlTest, KeepsAt25WaitsAndGivesUpTheOldest) {
    ::kelo::test::LogCapture log;
    VJTWaitCtl waits(UserKey(77, 0, 1));
    for (uint32_t id = 1; id <= 25; ++id) {
        waits.wait(id, 1000);
        waits.wait(id, 1010);
    }
    EXPECT_EQ(waits.size(), 25u);
    EXPECT_EQ(waits.find(3)->calls, 2u);
    EXPECT_EQ(waits.find(3)->last, 1010u);
    waits.wait(26, 1020);
    EXPECT_EQ(waits.size(), 25u);
    EXPECT_FALSE(waits.has(1));
    EXPECT_EQ(waits.failCount(), 1u);
    EXPECT_TRUE(log.contains("wait failed!!! uid=77, seq=1"));
    waits.accept(26, 1120);
    EXPECT_FALSE(waits.has(26));
    EXPECT_TRUE(log.contains("wait accept, uid=77, seq=26, wait_time=100"));
}

TEST_F(BufferTest, LateFrameAtThePlayPositionDoesNotBlockPlayback) {
    VJTBuffer share(UserKey(77, 0, 1), kVideoChannelShare);
    TestStream stream(77, kVideoChannelShare);
    auto addTo = [&share](const std::vector<TestPacket>& packets) {
        for (const TestPacket& packet : packets) {
            share.addPacket(packet.view());
        }
    };
    addTo(stream.nextFrame(true, 1));
    const std::vector<TestPacket> lost = stream.nextFrame(false, 2);
    addTo(stream.frameAt(false, 1, TestStream::kFirstStamp + 1000));
    ASSERT_TRUE(share.getFrame(now(), &out));
    EXPECT_FALSE(share.getFrame(now(), &out)); // frame 2 is waited for ...
    addTo(stream.frameAt(false, 1, TestStream::kFirstStamp + 2600));
    EXPECT_FALSE(share.getFrame(now(), &out)); // ... then given up
    ASSERT_EQ(share.lastPlayFrameId(), 2u);

    // Only the sequence number could expire a packet of the frame at the play position, and this
    // one is newer than the last played packet: it is admitted, behind the play position.
    share.addPacket(lost[1].view());
    ASSERT_TRUE(share.getFrame(now(), &out));
    EXPECT_EQ(out.frameId, 3u);
    ASSERT_TRUE(share.getFrame(now(), &out));
    EXPECT_EQ(out.frameId, 4u);
}

// A camera buffer that ran dry restarts: it builds its cushion up again before playing on. A
// frame lost just then is still the next to play; its resend, later than the frames after it,
// is waited for (the frames after it are useless to the decoder without it).
TEST_F(BufferTest, ARestartAfterRunningDryKeepsThePlayPosition) {
    TestStream stream(77, kVideoChannelCamera);
    add(stream.nextFrame(true, 2));
    for (int i = 0; i < 4; ++i) {
        add(stream.nextFrame(false, 1));
    }
    for (uint32_t id = 1; id <= 5; ++id) {
        clock.advance(100);
        ASSERT_TRUE(buffer.getFrame(now(), &out));
        ASSERT_EQ(out.frameId, id);
    }
    ASSERT_TRUE(buffer.isWaitingForStart());
    ASSERT_TRUE(log.contains("reset at frames=0"));

    const std::vector<TestPacket> lost = stream.nextFrame(false, 1); // frame 6
    for (int i = 0; i < 5; ++i) {
        add(stream.nextFrame(false, 1)); // 7..11: 160 ms buffered, above the minimum
    }
    clock.advance(100);
    EXPECT_FALSE(buffer.getFrame(now(), &out));
    EXPECT_FALSE(buffer.isWaitingForStart());
    EXPECT_EQ(buffer.lastPlayFrameId(), 5u);
    add(lost);
    for (uint32_t id = 6; id <= 11; ++id) {
        clock.advance(id == 11 ? 3000 : 100); // restarts come at most every three seconds
        ASSERT_TRUE(buffer.getFrame(now(), &out));
        EXPECT_EQ(out.frameId, id);
    }

    // Further than a second of frames ahead, the restart starts at the head as before.
    for (int i = 0; i < 30; ++i) {
        (void)stream.nextFrame(false, 1); // 12..41 never come
    }
    for (int i = 0; i < 5; ++i) {
        add(stream.nextFrame(false, 1)); // 42..46
    }
    ASSERT_TRUE(buffer.isWaitingForStart());
    clock.advance(100);
    ASSERT_TRUE(buffer.getFrame(now(), &out));
    EXPECT_EQ(out.frameId, 42u);
}

} // namespace
} // namespace video
} // namespace kelo
