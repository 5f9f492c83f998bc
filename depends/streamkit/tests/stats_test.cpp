// The pacing estimate on the manual clock, for the buffer states the play loop meets.
#include "rtmp_stats.h"

#include "support/manual_clock.h"

#include <gtest/gtest.h>

namespace kelo {
namespace video {
namespace {

class StatsTest : public ::testing::Test {
protected:
    // One frame with stream time stamp ts, arriving `after` ms after the previous one.
    void frameAt(uint64_t ts, int after) {
        clock.advance(static_cast<uint64_t>(after));
        stats.logVideoFrame(1000, 640, 360, ts);
    }
    // Frames arriving every 40 ms with stream time stamps 40 ms apart.
    void feed(int frames) {
        for (int i = 0; i < frames; ++i) {
            frameAt(stamp, 40);
            stamp += 40;
        }
    }

    kelo::test::ManualClock clock;
    RtmpStats stats{UserKey(1001, 1, 2), 5000};
    uint64_t stamp = 90000;
};

TEST_F(StatsTest, BeforeAnyFrameAPassLasts80Ms) {
    EXPECT_EQ(stats.estimateFrameDuration(), 80u);
    EXPECT_DOUBLE_EQ(stats.fps(), 10.0);
    EXPECT_EQ(stats.missCount(), 0u) << "no frame yet: nothing is missed";
    EXPECT_DOUBLE_EQ(stats.missFactor(), 0.0) << "the first call ends the initial window";
}

TEST_F(StatsTest, RatesFollowTheStreamTimeStamps) {
    frameAt(1000, 0);
    EXPECT_DOUBLE_EQ(stats.fps(), 10.0) << "one frame: no span yet";
    EXPECT_EQ(stats.bps(), 0u);
    frameAt(1200, 40);
    frameAt(1400, 40);
    EXPECT_DOUBLE_EQ(stats.fps(), 7.5); // 3 frames over 400 ms
    EXPECT_EQ(stats.bps(), 7500u);
    EXPECT_EQ(stats.frameCount(), 3u);
    EXPECT_EQ(stats.width(), 640u);
    frameAt(6300, 40); // 1000 and 1200 fall out of the 5-s window
    EXPECT_DOUBLE_EQ(stats.fps(), 2 * 1000.0 / 4900);

    // A restarted stream clock empties the window down to the new frame.
    frameAt(10, 40);
    EXPECT_DOUBLE_EQ(stats.fps(), 10.0);
    EXPECT_EQ(stats.bps(), 0u);
}

// 25 fps (three frames over 120 ms), three left, the next one due in 20 ms:
// d = 0.2 x 20 + 0.8 x 1.0 x 40 = 36.
TEST_F(StatsTest, PaceFollowsTheExpectedWait) {
    frameAt(0, 0);
    frameAt(60, 40);
    frameAt(120, 40); // arrival gap: sqrt(0.6 x 40^2 + 0.4 x 30^2) = 36
    clock.advance(16);
    EXPECT_EQ(stats.estimateFrameDuration(), 36u);
}

// 25 fps with 60 frames left: k = 30 / 60 raised to 0.6: d = 0.8 x 0.6 x 40 = 19.
TEST_F(StatsTest, ManyFramesBufferedPaceFaster) {
    for (int i = 0; i < 59; ++i) {
        frameAt(40 * static_cast<uint64_t>(i), 40);
    }
    frameAt(2400, 40);
    ASSERT_DOUBLE_EQ(stats.fps(), 25.0);
    EXPECT_EQ(stats.estimateFrameDuration(), 19u);
}

TEST_F(StatsTest, MissesRaiseThePace) {
    feed(30);
    for (int i = 0; i < 30; ++i) {
        stats.estimateFrameDuration(); // drain: the buffer runs down to nothing
    }
    for (int i = 0; i < 10; ++i) {
        EXPECT_GE(stats.estimateFrameDuration(), 15u);
    }
    EXPECT_EQ(stats.missCount(), 10u);
    EXPECT_GT(stats.missPercent(), 0.0);
    clock.advance(5000); // the window closes with misses: the long-term factor rises
    stats.estimateFrameDuration();
    EXPECT_GT(stats.missFactor(), 0.0);
    // A frame now: one left, and waits are longer than the plain 32 ms of a clean stream.
    stats.logVideoFrame(1000, 640, 360, stamp);
    EXPECT_GT(stats.estimateFrameDuration(), 32u);
}

TEST_F(StatsTest, FastStreamIsPacedAtSixtyFramesASecond) {
    for (int i = 0; i < 100; ++i) {
        stats.logVideoFrame(100, 64, 36, stamp);
        stamp += 10; // 100 fps
        clock.advance(10);
    }
    const uint32_t d = stats.estimateFrameDuration();
    EXPECT_GE(d, 15u);
    EXPECT_LE(d, 32u);
}

} // namespace
} // namespace video
} // namespace kelo
