#include <norvicore/rtt_helper.h>

#include <gtest/gtest.h>

#include <vector>

namespace {

struct Figures {
    uint32_t srtt, devRtt, rto, deviation, maxRtt, minRtt, lastRtt;
};

Figures figuresOf(const RttHelper& rtt)
{
    return {rtt.getSrtt(), rtt.getDevRtt(), rtt.getRto(), rtt.getDeviation(),
            rtt.getMaxRtt(), rtt.getMinRtt(), rtt.getLastRtt()};
}

void expectFigures(const RttHelper& rtt, const Figures& want)
{
    const Figures got = figuresOf(rtt);
    EXPECT_EQ(got.srtt, want.srtt);
    EXPECT_EQ(rtt.getRtt(), want.srtt);
    EXPECT_EQ(got.devRtt, want.devRtt);
    EXPECT_EQ(got.rto, want.rto);
    EXPECT_EQ(got.deviation, want.deviation);
    EXPECT_EQ(got.maxRtt, want.maxRtt);
    EXPECT_EQ(got.minRtt, want.minRtt);
    EXPECT_EQ(got.lastRtt, want.lastRtt);
}

} // namespace

TEST(RttHelper, NewEstimatorReportsTheInitialGuessOnly)
{
    RttHelper rtt;
    expectFigures(rtt, {40, 0, 0, 0, 0, 0, 0});
}

// Worked by hand. srtt += (s - srtt) / 8 truncating toward zero; devRtt = |s - srtt'| / 4 +
// 3 * devRtt / 4; rto = srtt + 4 * devRtt; deviation = isqrt(sum (s - mean)^2 / n).
//   100: first sample, srtt 100.                        deviation 0
//   200: srtt 100 + 100/8 = 112; dev 88/4 + 0 = 22;     mean 150, var 5000/2 = 2500 -> 50
//    50: srtt 112 + (-62/8 = -7) = 105; dev 55/4 + 66/4 = 13 + 16 = 29
//                                                      mean 116, var (256+7056+4356)/3 = 3889 -> 62
TEST(RttHelper, FollowsTheHandComputedSequence)
{
    const struct {
        uint32_t sample;
        Figures want;
    } steps[] = {
        {100, {100, 0, 100, 0, 100, 100, 100}},
        {200, {112, 22, 200, 50, 200, 100, 200}},
        {50, {105, 29, 221, 62, 200, 50, 50}},
    };
    RttHelper rtt;
    for (const auto& step : steps) {
        SCOPED_TRACE(step.sample);
        rtt.addRtt(step.sample);
        expectFigures(rtt, step.want);
    }
}

// 1000 and then 24 samples of 10 fill the window: mean 1240/25 = 49, variance
// (951^2 + 24 * 39^2) / 25 = 940905 / 25 = 37636, deviation 194. The 26th sample pushes the 1000
// out: the window is 25 tens, deviation 0, while the largest sample seen stays 1000.
TEST(RttHelper, DeviationCoversTheLast25SamplesOnly)
{
    RttHelper rtt;
    rtt.addRtt(1000);
    for (int i = 0; i < 24; ++i) {
        rtt.addRtt(10);
    }
    EXPECT_EQ(rtt.getDeviation(), 194u);

    rtt.addRtt(10);
    EXPECT_EQ(rtt.getDeviation(), 0u);
    EXPECT_EQ(rtt.getLastRtt(), 10u);
    EXPECT_EQ(rtt.getMaxRtt(), 1000u);
    EXPECT_EQ(rtt.getMinRtt(), 10u);
}

TEST(RttHelper, SampleOfZeroCountsAsNoMinimum)
{
    RttHelper rtt;
    rtt.addRtt(0);
    EXPECT_EQ(rtt.getMinRtt(), 0u);
    rtt.addRtt(30);
    EXPECT_EQ(rtt.getMinRtt(), 30u);
    EXPECT_EQ(rtt.getMaxRtt(), 30u);
}

TEST(RttHelper, IgnoresSamplesFromTwoToTheThirtyFirstMinusOne)
{
    RttHelper rtt;
    rtt.addRtt(100);
    rtt.addRtt(2147483647u);
    rtt.addRtt(4000000000u);
    expectFigures(rtt, {100, 0, 100, 0, 100, 100, 100});

    rtt.addRtt(2147483646u);
    EXPECT_EQ(rtt.getLastRtt(), 2147483646u);
    EXPECT_EQ(rtt.getMaxRtt(), 2147483646u);
}

TEST(RttHelper, ResetStartsOverAndTheNextSampleReplacesTheGuess)
{
    RttHelper rtt;
    for (uint32_t sample : {120u, 80u, 300u}) {
        rtt.addRtt(sample);
    }
    const RttHelper copy = rtt;

    rtt.reset();
    expectFigures(rtt, {40, 0, 0, 0, 0, 0, 0});
    rtt.addRtt(70);
    expectFigures(rtt, {70, 0, 70, 0, 70, 70, 70});

    // A copy taken before keeps its own window and figures.
    EXPECT_EQ(copy.getLastRtt(), 300u);
    EXPECT_EQ(copy.getMaxRtt(), 300u);
    EXPECT_EQ(copy.getMinRtt(), 80u);
}
