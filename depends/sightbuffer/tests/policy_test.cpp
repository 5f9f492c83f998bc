// The wait and duration policy: its bounds per status and channel, and how its spans and score
// follow loss and round-trip time from one adjustment period to the next.
#include "vjt_policy.h"

#include <gtest/gtest.h>

#include <vector>

namespace kelo {
namespace video {
namespace {

// Feeds frame drops, expired sequence numbers and network status to a VJTPolicy, then admits a
// packet at a chosen time and checks the spans and score that result. The packet is what closes a
// period, so losses have to be reported before it, and bounds read earlier belong to the period
// still open. PolicyDriver keeps the clock for tests that run through many periods, while others
// pass times or status directly. runningAverage is checked apart, against the plain formula. The
// constant is 1001 because exactly 1000 ms since the last adjustment does not yet bring another.
constexpr uint64_t kPeriodMs = 1001;

// Drives one policy through adjustment periods on its own clock.
class PolicyDriver {
public:
    explicit PolicyDriver(int channel) : policy(UserKey(7, 0, 1), channel) {}

    // Counts the drops and expired packets into the period, then closes it with one packet.
    void period(uint32_t drops = 0, uint32_t keyDrops = 0, std::vector<uint32_t> expired = {}) {
        for (uint32_t i = 0; i < drops; ++i) {
            policy.onFrameDropped();
        }
        for (uint32_t i = 0; i < keyDrops; ++i) {
            policy.onKeyFrameDropped();
        }
        for (uint32_t seq : expired) {
            policy.onExpiredPacket(seq);
        }
        // The clock moves before the packet is admitted, so each call closes one period, and the
        // losses reported above are counted in it.
        now += kPeriodMs;
        policy.onPacketAdmitted(now);
    }

    // Public so that a test can set the status, report drops or read bounds without closing the
    // period.
    VJTPolicy policy;
    uint64_t now = 0;
};

// Expected bounds for one channel and status, in a period without losses.
struct BoundsRow {
    int channel;
    int status;
    uint64_t minDuration;
    uint64_t minWait;
    uint64_t maxWait;
    uint64_t maxDuration;
    uint64_t holdUnit;
};

class PolicyBoundsTest : public ::testing::TestWithParam<BoundsRow> {};

TEST_P(PolicyBoundsTest, FollowStatusAndChannelAtRtt50) {
    const BoundsRow& row = GetParam();
    VJTPolicy policy(UserKey(7, 0, 1), row.channel);
    policy.setNetStatus(row.status, 50);
    EXPECT_EQ(policy.minDuration(), row.minDuration);
    EXPECT_EQ(policy.minWait(), row.minWait);
    EXPECT_EQ(policy.maxWait(), row.maxWait);
    EXPECT_EQ(policy.maxDuration(), row.maxDuration);
    EXPECT_EQ(policy.holdUnit(), row.holdUnit);
}

// Without drops, the first row's waits are 2 x 50 = 100 and 8 x 50 = 400. maxDuration and holdUnit
// depend on the channel alone, and on channel 2 minWait does not go below 120: the 100 and 60 of
// channel 1 become 120, while 150 and 200 stay.
INSTANTIATE_TEST_SUITE_P(Statuses, PolicyBoundsTest,
                         ::testing::Values(BoundsRow{1, 1, 120, 100, 400, 2000, 300},
                                           BoundsRow{1, 2, 120, 60, 300, 2000, 300},
                                           BoundsRow{1, 3, 120, 60, 200, 2000, 300},
                                           BoundsRow{1, 4, 250, 150, 500, 2000, 300},
                                           BoundsRow{1, 5, 300, 200, 800, 2000, 300},
                                           BoundsRow{1, 6, 120, 60, 1000, 2000, 300},
                                           BoundsRow{2, 1, 300, 120, 400, 3500, 500},
                                           BoundsRow{2, 2, 200, 120, 300, 3500, 500},
                                           BoundsRow{2, 3, 120, 120, 200, 3500, 500},
                                           BoundsRow{2, 4, 300, 150, 600, 3500, 500},
                                           BoundsRow{2, 5, 300, 200, 800, 3500, 500},
                                           BoundsRow{2, 6, 120, 120, 2000, 3500, 500}));

// The other tests count from these starting values: for the camera, a clean first period gives 75
// + 3 = 78 and one dropped key frame gives 75 - 30 = 45.
TEST(PolicyTest, StartsWithTheChannelsSpans) {
    const VJTPolicy camera(UserKey(7, 0, 1), kVideoChannelCamera);
    const VJTPolicy share(UserKey(7, 0, 1), kVideoChannelShare);
    EXPECT_EQ(camera.durationMs(), 900u);
    EXPECT_EQ(camera.waitMs(), 360u);
    EXPECT_EQ(share.durationMs(), 1500u);
    EXPECT_EQ(share.waitMs(), 900u);
    EXPECT_EQ(camera.netscore(), 75);
    EXPECT_EQ(camera.rtt(), 50);
}

// No packet is admitted here, so the period stays open and the bounds must reflect its drops at
// once. A key frame drop weighs as much as two frame drops, which is the first 2 in each sum
// below.
TEST(PolicyTest, DropsOfThePeriodWidenTheBounds) {
    PolicyDriver driver(kVideoChannelCamera);
    driver.policy.setNetStatus(1, 100);
    for (int i = 0; i < 3; ++i) {
        driver.policy.onFrameDropped();
    }
    driver.policy.onKeyFrameDropped();
    EXPECT_EQ(driver.policy.minDuration(), 300u); // (3 + 2 + 2) x 100 = 700, held to 300
    EXPECT_EQ(driver.policy.minWait(), 300u);     // (3 + 2 + 2) x 100
    EXPECT_EQ(driver.policy.maxWait(), 1000u);    // (3 + 2 + 8) x 100 = 1300, held to 1000
}

// The maximum does not come from the key frame drop itself, since that period is already closed.
// The camera differs: in the key frame test below its wait is held to 400 at an equally low score.
TEST(PolicyTest, ShareMaxWaitIsFullWhenTheScoreIsLow) {
    PolicyDriver driver(kVideoChannelShare);
    driver.period(0, 1); // 75 - 30 = 45
    ASSERT_EQ(driver.policy.netscore(), 45);
    EXPECT_EQ(driver.policy.maxWait(), 2000u);
}

TEST(PolicyTest, RttIsHeldBetween10And100) {
    VJTPolicy policy(UserKey(7, 0, 1), kVideoChannelCamera);
    policy.setNetStatus(4, 5);
    EXPECT_EQ(policy.rtt(), 10);
    EXPECT_EQ(policy.netstatus(), 4);
    // Only the round-trip time is limited. Status 9 lies outside the 1 to 6 of the bounds rows and
    // is still stored as given.
    policy.setNetStatus(9, 250);
    EXPECT_EQ(policy.rtt(), 100);
    EXPECT_EQ(policy.netstatus(), 9);
}

TEST(PolicyTest, KeyFrameDropRaisesSpansAndLowScoreMaximisesThem) {
    PolicyDriver driver(kVideoChannelCamera);
    driver.period(0, 1);
    EXPECT_EQ(driver.policy.netscore(), 45);
    EXPECT_EQ(driver.policy.durationMs(), 2000u);
    EXPECT_EQ(driver.policy.waitMs(), 500u); // maxWait of the closed period: (2 + 8) x 50

    // Clean periods raise the score by 3 but keep both spans at their maxima while it is below 60.
    for (int score = 48; score < 60; score += 3) {
        driver.period();
        EXPECT_EQ(driver.policy.netscore(), score);
        EXPECT_EQ(driver.policy.durationMs(), 2000u);
        EXPECT_EQ(driver.policy.waitMs(), 400u);
    }
    driver.period();
    EXPECT_EQ(driver.policy.netscore(), 60);
    EXPECT_EQ(driver.policy.durationMs(), 2000u); // at the maximum already: the clamp holds it
}

// The fourth clean period takes 50 off both spans, the next two leave them alone and the seventh
// takes off 50 again. The score rises by 3 in every one of them: 75 + 4 x 3 = 87 and 75 + 7 x 3 =
// 96.
TEST(PolicyTest, CleanPeriodsLowerSpansEveryThirdPeriodAfterTheFourth) {
    PolicyDriver driver(kVideoChannelCamera);
    for (int i = 0; i < 3; ++i) {
        driver.period();
        EXPECT_EQ(driver.policy.durationMs(), 900u);
    }
    driver.period();
    EXPECT_EQ(driver.policy.netscore(), 87);
    EXPECT_EQ(driver.policy.durationMs(), 850u);
    EXPECT_EQ(driver.policy.waitMs(), 310u);
    driver.period();
    driver.period();
    EXPECT_EQ(driver.policy.durationMs(), 850u);
    driver.period();
    EXPECT_EQ(driver.policy.durationMs(), 800u);
    EXPECT_EQ(driver.policy.waitMs(), 260u);
    EXPECT_EQ(driver.policy.netscore(), 96);
}

TEST(PolicyTest, AdjustsAtMostOnceASecondAndNotWithoutPackets) {
    VJTPolicy policy(UserKey(7, 0, 1), kVideoChannelCamera);
    policy.onPacketAdmitted(5000); // first adjustment: 78
    policy.onPacketAdmitted(5500);
    policy.onPacketAdmitted(6000); // exactly 1000 later: not yet
    EXPECT_EQ(policy.netscore(), 78);
    // Time runs from the last adjustment at 5000, not from the last packet: 6001 is only 1 ms
    // after the packet before it, yet 1001 ms after that adjustment.
    policy.onPacketAdmitted(6001);
    EXPECT_EQ(policy.netscore(), 81);
}

struct DropScoreRow {
    uint32_t drops;
    int score;
};

class PolicyDropScoreTest : public ::testing::TestWithParam<DropScoreRow> {};

TEST_P(PolicyDropScoreTest, FrameDropsLowerTheScore) {
    PolicyDriver driver(kVideoChannelCamera);
    driver.period(GetParam().drops);
    EXPECT_EQ(driver.policy.netscore(), GetParam().score);
}

// The score does not fall steadily with the number of drops. One drop costs 3 and five cost 15,
// but six and forty both cost a flat 5, so the rows for 5 and 6 pin the point where the rule
// changes.
INSTANTIATE_TEST_SUITE_P(Drops, PolicyDropScoreTest,
                         ::testing::Values(DropScoreRow{0, 78}, DropScoreRow{1, 72}, DropScoreRow{5, 60},
                                           DropScoreRow{6, 70}, DropScoreRow{40, 70}));

// Three periods with a drop leave the duration at 900; only the fourth in a row raises it, to 900
// + 350 = 1250.
TEST(PolicyTest, EveryFourthDropPeriodRaisesSpans) {
    PolicyDriver driver(kVideoChannelCamera);
    for (int i = 0; i < 3; ++i) {
        driver.period(1);
        EXPECT_EQ(driver.policy.durationMs(), 900u);
    }
    driver.period(1);
    EXPECT_EQ(driver.policy.durationMs(), 900u + 7 * 50);
    EXPECT_EQ(driver.policy.waitMs(), 450u); // 360 + 5 x 50, held to maxWait (1 + 8) x 50
}

TEST(PolicyTest, ExpiredSequenceNumbersCountOnce) {
    PolicyDriver once(kVideoChannelCamera);
    once.period(0, 0, {500, 500});
    EXPECT_EQ(once.policy.durationMs(), 950u); // + 1 x rtt
    EXPECT_EQ(once.policy.waitMs(), 400u);     // 360 + 1 + 50, held to maxWait 400

    // Two different numbers add 2 x 50, which shows that the single step above came from the
    // repeated number and not from a limit of one per period.
    PolicyDriver twice(kVideoChannelCamera);
    twice.period(0, 0, {500, 501});
    EXPECT_EQ(twice.policy.durationMs(), 1000u);
}

TEST(PolicyTest, ExpiredSetForgetsTheOldestBeyond50) {
    PolicyDriver driver(kVideoChannelCamera);
    std::vector<uint32_t> seqs;
    // One number more than the set remembers, so 1 is pushed out and 2 to 51 stay.
    for (uint32_t seq = 1; seq <= 51; ++seq) {
        seqs.push_back(seq);
    }
    driver.period(0, 0, seqs);
    const uint64_t afterFirst = driver.policy.durationMs();
    driver.period(0, 0, {1}); // 1 was pushed out of the set: counts again
    // The min covers a span that already stands at the camera's maximum, where one more step of 50
    // cannot show.
    EXPECT_EQ(driver.policy.durationMs(), std::min<uint64_t>(afterFirst + 50, 2000u));
    const uint64_t afterSecond = driver.policy.durationMs();
    driver.period(0, 0, {30}); // still remembered: counts nothing
    EXPECT_LE(driver.policy.durationMs(), afterSecond);
}

struct NetPeriod {
    int status;
    int rtt;
    uint32_t drops;
    uint32_t keyDrops;
};

// Loss and rtt rise, then fall: after every adjustment both spans lie within the bounds of the
// period just closed, the target rises while losses last and falls once they stop.
TEST(PolicyTest, SpansFollowLossAndRttWithinTheirBounds) {
    // The script has 3 clean periods, 10 with losses and 40 clean ones, long enough for the spans
    // to climb to their maximum and come down again.
    std::vector<NetPeriod> periods;
    for (int i = 0; i < 3; ++i) {
        periods.push_back({1, 50, 0, 0});
    }
    for (int i = 0; i < 8; ++i) {
        // The round-trip time climbs from 60 to 95, with two frame drops in each period.
        periods.push_back({4, 60 + 5 * i, 2, 0});
    }
    periods.push_back({5, 100, 3, 1});
    periods.push_back({5, 100, 1, 1});
    for (int i = 0; i < 40; ++i) {
        // The status changes from 2 to 3 halfway, and integer division lets the round-trip time
        // fall by 1 every second period, from 40 to 21.
        periods.push_back({i < 20 ? 2 : 3, 40 - i / 2, 0, 0});
    }

    PolicyDriver driver(kVideoChannelCamera);
    uint64_t peak = 0;
    uint64_t previous = driver.policy.durationMs();
    for (std::size_t i = 0; i < periods.size(); ++i) {
        const NetPeriod& p = periods[i];
        driver.policy.setNetStatus(p.status, p.rtt);
        for (uint32_t d = 0; d < p.drops; ++d) {
            driver.policy.onFrameDropped();
        }
        for (uint32_t d = 0; d < p.keyDrops; ++d) {
            driver.policy.onKeyFrameDropped();
        }
        // The bounds must be read before the packet is admitted: they include the drops of the
        // open period, and the adjustment clamps to them. Read afterwards, they would describe the
        // next, still empty period.
        const uint64_t minDuration = driver.policy.minDuration();
        const uint64_t maxDuration = driver.policy.maxDuration();
        const uint64_t minWait = driver.policy.minWait();
        const uint64_t maxWait = driver.policy.maxWait();
        driver.now += kPeriodMs;
        driver.policy.onPacketAdmitted(driver.now);

        const uint64_t duration = driver.policy.durationMs();
        const uint64_t wait = driver.policy.waitMs();
        SCOPED_TRACE(::testing::Message() << "period " << i << " duration " << duration << " wait " << wait);
        EXPECT_GE(duration, minDuration);
        EXPECT_LE(duration, maxDuration);
        EXPECT_LE(wait, maxWait);
        // The second condition admits a period whose minWait lies above its maxWait; the upper
        // bound then wins.
        EXPECT_TRUE(wait >= minWait || wait == maxWait);
        // A clean period with a score below 60 is compared with nothing, because a low score
        // pushes the duration to its maximum even without new losses.
        if (p.drops + p.keyDrops > 0) {
            EXPECT_GE(duration, previous);
        } else if (driver.policy.netscore() >= 60) {
            EXPECT_LE(duration, previous);
        }
        peak = std::max(peak, duration);
        previous = duration;
    }
    EXPECT_EQ(peak, 2000u);
    EXPECT_LT(previous + 100, peak);
    // Forty clean periods at 3 points each would add 120, so the score has to end at its upper
    // limit.
    EXPECT_EQ(driver.policy.netscore(), 100);
}

// The play-delay averages step without a division where they can: every shortcut must give the
// integer result of (value + average x count) / (count + 1), the truncation included.
TEST(RunningAverageTest, EveryStepMatchesTheIntegerFormula) {
    // The count is the number of values already averaged, so with count 0 the result is the new
    // value itself. Truncation matters: average 10, count 2 and value 5 give 25 / 3 = 8.
    const auto plain = [](uint64_t average, uint64_t count, uint64_t value) {
        return (value + average * count) / (count + 1);
    };
    for (uint64_t count = 0; count < 40; ++count) {
        for (uint64_t average = 0; average < 120; ++average) {
            for (uint64_t value = 0; value < 240; ++value) {
                ASSERT_EQ(runningAverage(average, count, value), plain(average, count, value))
                    << average << " " << count << " " << value;
            }
        }
    }
    // The operands keep value + average x count within 64 bits, since the reference would wrap
    // otherwise. The last row gives 1026, not 1027, because the division truncates.
    struct Row {
        uint64_t average, count, value;
    } rows[] = {
        {5000, 100000, 4899},                    // just beyond count + 1 below
        {5000, 100000, 105001},                  // just beyond count above
        {(1ULL << 31) - 1, (1ULL << 31) - 1, 0}, // the largest shortcut operands
        {1ULL << 31, 7, 3},                      // past them: the plain division
        {70000, 70000, 4'000'000'000ULL},        // a sum past 32 bits
        {3, 1ULL << 40, 1ULL << 50},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(runningAverage(row.average, row.count, row.value), plain(row.average, row.count, row.value))
            << row.average << " " << row.count << " " << row.value;
    }
    // A long run of delays as a stream plays them, against the formula step by step.
    uint64_t fast = 0;
    uint64_t reference = 0;
    // Each result feeds the next step, so a single wrong rounding would carry on. The delays
    // repeat exactly on each run: the first is 80, the second 80 + 319 = 399, and their average is
    // 479 / 2 = 239.
    for (uint64_t count = 0; count < 20000; ++count) {
        const uint64_t delay = 80 + (count * 7919) % 400;
        fast = runningAverage(fast, count, delay);
        reference = plain(reference, count, delay);
        ASSERT_EQ(fast, reference) << count;
    }
}

} // namespace
} // namespace video
} // namespace kelo
