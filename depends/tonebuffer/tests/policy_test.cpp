// The buffer size policy: each 5-s round grows the base by the weighted loss and lateness of the
// round, five clean rounds in a row shrink it, always within 120..2000 ms.
#include "ajt_policy.h"

#include "support/log_capture.h"

#include <gtest/gtest.h>

namespace kelo {
namespace video {
namespace {

struct AdjustRow {
    uint32_t packets;
    uint32_t lost;
    uint32_t late;
    uint32_t expectedBase; // from 250 after one round
};

class PolicyAdjust : public ::testing::TestWithParam<AdjustRow> {};

TEST_P(PolicyAdjust, OneRoundGrowsByTheLossStep) {
    test::LogCapture log;
    AJTPolicy policy(UserKey(5, 1, 2));
    const AdjustRow& row = GetParam();
    for (uint32_t i = 0; i < row.packets; ++i) {
        policy.countPacket();
    }
    for (uint32_t i = 0; i < row.lost; ++i) {
        policy.countRealLost();
    }
    for (uint32_t i = 0; i < row.late; ++i) {
        policy.countLate();
    }
    policy.tryAdjust();
    EXPECT_EQ(policy.baseCacheMs(), row.expectedBase);
}

INSTANTIATE_TEST_SUITE_P(Rows, PolicyAdjust,
                         ::testing::Values(AdjustRow{0, 5, 5, 250},     // no packets: nothing
                                           AdjustRow{100, 0, 0, 250},   // first clean round
                                           AdjustRow{100, 1, 0, 300},   // 8
                                           AdjustRow{100, 0, 1, 300},   // 2
                                           AdjustRow{100, 7, 2, 300},   // 56 + 4 = 60
                                           AdjustRow{100, 7, 3, 350},   // 56 + 6 = 62
                                           AdjustRow{100, 9, 4, 350},   // 72 + 8 = 80
                                           AdjustRow{100, 10, 1, 400},  // 80 + 2 = 82
                                           AdjustRow{100, 100, 0, 400}));

TEST(Policy, FiveCleanRoundsShrinkAndBoundsHold) {
    test::LogCapture log;
    AJTPolicy policy(UserKey(5, 1, 2));
    auto cleanRound = [&] {
        policy.countPacket();
        policy.tryAdjust();
    };
    for (int i = 0; i < 4; ++i) {
        cleanRound();
    }
    EXPECT_EQ(policy.baseCacheMs(), 250u);
    cleanRound();
    EXPECT_EQ(policy.baseCacheMs(), 200u);
    EXPECT_TRUE(log.contains("dec size, lossExpire=0"));
    for (int i = 0; i < 100; ++i) {
        cleanRound();
    }
    EXPECT_EQ(policy.baseCacheMs(), 120u);

    for (int i = 0; i < 4; ++i) {
        cleanRound(); // a lossy round in between starts the clean count afresh
    }
    for (int i = 0; i < 100; ++i) {
        policy.countPacket();
    }
    policy.countRealLost(); // 10 per mille lost: one small step up
    policy.tryAdjust();
    EXPECT_EQ(policy.baseCacheMs(), 170u);
    cleanRound();
    EXPECT_EQ(policy.baseCacheMs(), 170u);

    for (int i = 0; i < 50; ++i) {
        policy.countPacket();
        policy.countRealLost();
        policy.tryAdjust();
    }
    EXPECT_EQ(policy.baseCacheMs(), 2000u);
}

TEST(Policy, LongRoundTripDoublesTargetAndStartSpan) {
    AJTPolicy policy(UserKey(5, 1, 2));
    EXPECT_EQ(policy.cacheWaitMs(), 250u);
    EXPECT_EQ(policy.startSpanMs(), 120u);
    EXPECT_EQ(policy.frameWaitMs(), 250u);
    policy.setRtt(600);
    EXPECT_EQ(policy.cacheWaitMs(), 500u);
    EXPECT_EQ(policy.startSpanMs(), 240u);
    // Smoothed from the seed sample of 100 ms: 100 + (600 - 100) / 8.
    EXPECT_EQ(policy.frameWaitMs(), 162u + 40u);
    policy.setRtt(500);
    EXPECT_EQ(policy.cacheWaitMs(), 250u);
}

} // namespace
} // namespace video
} // namespace kelo
