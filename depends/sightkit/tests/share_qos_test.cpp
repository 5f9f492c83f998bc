// Share quality: the flat 1280x720, 2 fps ladder, lowering to the floor, ten-percent raises up
// to the ceiling, the broken-bitrate cap and the default definition.
#include "share_qos.h"

#include "support/log_capture.h"
#include "support/manual_clock.h"

#include <gtest/gtest.h>

#include <vector>

using namespace sightkit;

namespace {

// Report codes fed to setNetStatus. The tests build a ShareQOS on the fixture's manual clock, set
// a start bitrate, feed it some of these codes, and then read the outcome from shouldAdjust,
// current() and the captured log. In these tests kGood and kBest lead to raises, kBad and kPoor to
// lowering, and kNormal alone never raises.
constexpr int kNormal = 1, kGood = 2, kBest = 3, kBad = 4, kPoor = 5, kBroken = 6;

// The type defaults to 1 because setDefinition leaves the current share untouched for type 2, as
// the last test shows.
VideoStreamInfo shareAt(int bitrate, int type = 1) {
    VideoStreamInfo info;
    info.channel = 2;
    info.type = type;
    info.width = 1280;
    info.height = 720;
    info.fps = 2;
    info.bitrate = bitrate;
    return info;
}

struct ShareQosFixture : ::testing::Test {
    kelo::test::ManualClock clock;
    kelo::test::LogCapture log;

    // Feeds all the reports first and asks for a decision once, so the result covers their
    // combined weight. When it is true, the new bitrate can be read from current().
    static bool report(ShareQOS& qos, const std::vector<int>& statuses) {
        for (int status : statuses) {
            qos.setNetStatus(status);
        }
        return qos.shouldAdjust();
    }
};

TEST_F(ShareQosFixture, FreshControllerSitsAtTheLowRungAndReportsNothing) {
    ShareQOS qos(UserKey(1, 0, 2));
    EXPECT_EQ(qos.ceiling(), (ShareDefinition{1280, 720, 2, 819200}));
    EXPECT_EQ(qos.current(), (ShareDefinition{1280, 720, 2, 512000}));
    EXPECT_EQ(qos.history().score, 70);
    EXPECT_FALSE(qos.shouldAdjust()); // no first-time announcement
    EXPECT_FALSE(report(qos, {kPoor}));
    EXPECT_TRUE(log.contains("share qos lower bitrate, already reach the lowest bitrate, m_shareRealQos.bitrate=512000"));

    const std::vector<VideoStreamInfo> list = qos.getDefinitionList();
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].bitrate, 819200);
    EXPECT_EQ(list[1].bitrate, 512000);
    EXPECT_EQ(list[1].type, 1);
    EXPECT_EQ(qos.defaultShareInfo().bitrate, 1024000);
}

TEST_F(ShareQosFixture, LoweringTable) {
    struct Row {
        const char* what;
        int start;
        std::vector<int> statuses;
        // Counted from the controller's construction, not from the start of the test.
        bool early; // within 7 s of construction
        bool changed;
        int result;
    };
    // Worked figures: 819200 * 0.85 = 696320; half of 819200 is 409600, below the floor, so
    // 512000; 700000 * 0.9 = 630000; 560000 * 0.9 = 504000, again lifted to 512000.
    const std::vector<Row> rows = {
        {"poor: 85 percent", 819200, {kPoor}, false, true, 696320},
        {"poor early: half, lifted to the floor", 819200, {kPoor}, true, true, 512000},
        {"two bad reports: 90 percent", 700000, {kBad, kBad}, false, true, 630000},
        {"the floor holds", 560000, {kBad, kBad}, false, true, 512000},
        {"one bad report does not lower", 700000, {kGood, kBad}, false, false, 700000},
        {"old weight under a broken status", 700000, {kBad, kBad, kBroken}, false, false, 700000},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // A new controller for each row keeps weights from carrying over and restarts the 7 s
        // window, although the clock keeps the time added by earlier rows.
        ShareQOS qos(UserKey(1, 0, 2));
        qos.setDefinition(shareAt(row.start));
        if (!row.early) {
            clock.advance(7001);
        }
        EXPECT_EQ(report(qos, row.statuses), row.changed);
        EXPECT_EQ(qos.current(), (ShareDefinition{1280, 720, 2, row.result}));
    }
    // The log gathers lines from all rows, so these checks don't tell which row wrote them.
    EXPECT_TRUE(log.contains("share qos lower bitrate, *->FLOOR"));
    EXPECT_TRUE(log.contains("share qos lower bitrate, *->HIGH_LD"));
}

TEST_F(ShareQosFixture, RaisesTenPercentUpToTheCeiling) {
    ShareQOS qos(UserKey(1, 0, 2));
    // Each step is the last times 1.1 with the fraction dropped: 681472 gives 749619.2, kept as
    // 749619. The next would be about 824580 and is cut to 819200.
    const std::vector<int> steps = {563200, 619520, 681472, 749619, 819200};
    for (int expected : steps) {
        EXPECT_TRUE(report(qos, {kGood, kGood, kGood})); // no time lock between raises
        EXPECT_EQ(qos.current().bitrate, expected);
    }
    EXPECT_TRUE(log.contains("share qos upper bitrate, *->HIGH_FHD"));
    EXPECT_FALSE(report(qos, {kBest, kBest}));
    EXPECT_TRUE(log.contains("share qos upper bitrate, max bitrate, do nothing.!!!"));
    EXPECT_FALSE(report(qos, {kNormal, kNormal, kNormal})); // no good weight, no raise
}

TEST_F(ShareQosFixture, BrokenBitrateCapsRaisesForFifteenSeconds) {
    ShareQOS qos(UserKey(1, 0, 2));
    qos.setDefinition(shareAt(600000));
    EXPECT_FALSE(report(qos, {kNormal, kBad})); // broken at 600000, weight 2
    EXPECT_TRUE(log.contains("share qos record broken, broken bitrate=600000"));
    // 85 % of 600000 is 510000, lifted to the floor: the "raise" lowers the share.
    EXPECT_TRUE(report(qos, {kGood, kGood, kGood}));
    EXPECT_EQ(qos.current().bitrate, 512000);

    // Just past the 15 s cap, so the raise is a plain ten percent again: 512000 * 1.1 = 563200.
    clock.advance(15001);
    EXPECT_TRUE(report(qos, {kGood, kGood, kGood})); // still close to broken, but no change for 10 s
    EXPECT_EQ(qos.current().bitrate, 563200);
}

TEST_F(ShareQosFixture, SlowsDownNearTheBrokenBitrateWithinTenSecondsOfAChange) {
    ShareQOS qos(UserKey(1, 0, 2));
    qos.setDefinition(shareAt(800000));
    // Leaves the early window; inside it kPoor would halve 800000 to 400000 and end at the floor
    // instead of 680000.
    clock.advance(7001);
    EXPECT_TRUE(report(qos, {kPoor})); // broken at 800000, lowered to 680000
    EXPECT_EQ(qos.current().bitrate, 680000);
    // The clock hasn't moved since the lowering, so the raise is held back.
    EXPECT_FALSE(report(qos, {kBest, kBest}));
    EXPECT_TRUE(log.contains("share qos, slow down when close broken bitrate, bitrate=680000"));
    clock.advance(15001);
    EXPECT_TRUE(report(qos, {kBest}));
    EXPECT_EQ(qos.current().bitrate, 748000);
}

TEST_F(ShareQosFixture, DefaultDefinitionIsCutToTheCeilingAndOtherTypesAreIgnored) {
    ShareQOS qos(UserKey(1, 0, 2));
    qos.setDefinition(shareAt(700000, 2));
    EXPECT_EQ(qos.current().bitrate, 512000);
    // A zero bitrate is ignored as well, and the starting 512000 stays.
    qos.setDefinition(shareAt(0));
    EXPECT_EQ(qos.current().bitrate, 512000);

    // The default lies above the ceiling and is stored uncut; the next shouldAdjust brings it down
    // to 819200 and returns true without any status report.
    qos.setDefinition(qos.defaultShareInfo());
    EXPECT_EQ(qos.current().bitrate, 1024000);
    EXPECT_TRUE(qos.shouldAdjust());
    EXPECT_EQ(qos.current(), (ShareDefinition{1280, 720, 2, 819200}));
}

} // namespace
