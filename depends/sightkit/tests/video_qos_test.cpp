// Camera quality: the definition ladder, first definitions, lowering and stepped raising with
// their time locks, the broken-bitrate memory, the SVC rule and the reset.
#include "video_qos.h"

#include "support/log_capture.h"
#include "support/manual_clock.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace sightkit;

namespace {

// These numbers go straight into setNetStatus, and their order is not an order of quality: bad and
// poor follow best. The score table below shows their effect. Good adds 1 to the score and to the
// good weight, best adds 2 to both, bad takes 30 from the score and adds 2 to the bad weight, and
// poor takes 50 and adds 3.
constexpr int kLevelNormal = 1, kLevelGood = 2, kLevelBest = 3, kLevelBad = 4, kLevelPoor = 5, kLevelBroken = 6;

struct Def {
    int width, height, fps, bitrate;
};

// Channel, type and the minimum and maximum bitrates are not compared, so a test that depends on
// them has to check them itself.
void expectDef(const VideoStreamInfo& info, const Def& def) {
    EXPECT_EQ(info.width, def.width);
    EXPECT_EQ(info.height, def.height);
    EXPECT_EQ(info.fps, def.fps);
    EXPECT_EQ(info.bitrate, def.bitrate);
}

// Callers keep the result in a named variable because setDefinition writes the bitrate it settled
// on back into the record.
VideoStreamInfo hd(int bitrate, int maxBitrate, int minBitrate) {
    VideoStreamInfo info;
    info.channel = 1;
    info.type = 1;
    info.bitrate = bitrate;
    info.maxBitrate = maxBitrate;
    info.minBitrate = minBitrate;
    return info;
}

// gtest builds a new fixture for each test, but the rows of a table share one clock and one log.
// Time runs on from row to row, and a log check after the loop can be met by any row.
struct VideoQosFixture : ::testing::Test {
    kelo::test::ManualClock clock;
    kelo::test::LogCapture log;

    // An adjusted controller running at current under the ceiling, with the floor given; raises
    // are locked for 10 s from here, as after any new definition.
    std::unique_ptr<VideoQOS> primed(int current, int ceiling, int minBitrate = 102400, uint16_t dt = 2) {
        // Two definitions are needed because a first HD definition under automatic adjustment may
        // start far below its maximum. With adjustment off the maximum is taken as it is, so
        // passing current as both bitrate and maximum plants that exact value. The second
        // definition, with adjustment on, is no longer the first and moves the ceiling while
        // current stays.
        auto qos = std::make_unique<VideoQOS>(UserKey(1, 0, dt));
        qos->setAutoAdjust(false);
        VideoStreamInfo fixed = hd(current, current, minBitrate);
        qos->setDefinition(VideoQOS::kTypeHD, fixed);
        qos->setAutoAdjust(true);
        VideoStreamInfo configured = hd(current, ceiling, minBitrate);
        qos->setDefinition(VideoQOS::kTypeHD, configured);
        // The rows' arithmetic starts from these two values, so a priming that went wrong shows up
        // here. ASSERT macros cannot be used in a function that returns a value.
        EXPECT_EQ(qos->current().bitrate, current);
        EXPECT_EQ(qos->ceiling().bitrate, ceiling);
        return qos;
    }

    // All statuses are fed in before the single shouldAdjust call, so their weights add up with no
    // bitrate change in between. A test that needs a decision after each step has to call this
    // once per step.
    static bool report(VideoQOS& qos, const std::vector<int>& statuses) {
        for (int status : statuses) {
            qos.setNetStatus(status);
        }
        return qos.shouldAdjust();
    }
};

TEST_F(VideoQosFixture, DefaultDefinitionFollowsTheDeviceTypeAndTheLadderIsReported) {
    struct Row {
        uint16_t dt;
        Def def;
    };
    // Types 4 and 8 share the 720p default and type 2 gets 360p, while the SVC layer is the same
    // for all three. No definition has been set yet, so ceiling and current are equal.
    for (const Row& row : {Row{4, {1280, 720, 25, 512000}}, Row{8, {1280, 720, 25, 512000}},
                           Row{2, {640, 360, 20, 256000}}}) {
        SCOPED_TRACE(row.dt);
        VideoQOS qos(UserKey(1, 0, row.dt));
        expectDef(qos.ceiling(), row.def);
        expectDef(qos.current(), row.def);
        expectDef(qos.svc(), {320, 180, 15, 153600});
        const std::vector<VideoStreamInfo> list = qos.getDefinitionList();
        ASSERT_EQ(list.size(), 6u);
        // Entry 0 follows the device type, so its bitrate is 512000 or 256000 depending on the
        // row.
        EXPECT_EQ(list[0].bitrate, row.def.bitrate);
        EXPECT_EQ(list[1].fps, 12); // code 1 is only reported
        EXPECT_EQ(list[5].maxBitrate, 3072000);
        for (const VideoStreamInfo& info : list) {
            EXPECT_EQ(info.channel, 1);
            EXPECT_EQ(info.type, 1);
        }
    }
    EXPECT_TRUE(log.contains("video qos, width=1280, height=720, fps=25, bitrate=512000"));
    EXPECT_TRUE(log.contains("video qos, svc_width=320, svc_height=180, svc_fps=15, svc_bitrate=153600"));
}

TEST_F(VideoQosFixture, DefinitionOfABitrateIsTheHighestRungItReaches) {
    // The values come in pairs around each threshold: 225279 still gives 3 and 225280 gives 4, so
    // a rung includes its lower bound. There is no code for "too low", as 0 also gives 3, and
    // nothing above 6.
    const std::vector<std::pair<int, int>> rows = {{0, 3},       {225279, 3}, {225280, 4},  {460799, 4},
                                                   {460800, 5},  {1126399, 5}, {1126400, 6}, {5000000, 6}};
    for (const auto& row : rows) {
        EXPECT_EQ(VideoQOS::queryDefinitionByBitrate(row.first), row.second) << row.first;
    }
}

TEST_F(VideoQosFixture, FirstHdDefinitionStartsLowAndSetsTheCeiling) {
    struct Row {
        const char* what;
        bool autoAdjust;
        int bitrate, maxBitrate, minBitrate;
        Def ceiling, current;
        int clampedBitrate; // the record's bitrate after the call
    };
    // The resolution of the ceiling comes from maxBitrate: 3072000 gives 1080p, 409600 gives 360p.
    // The starting point is chosen apart from it. In the first row 1228800 becomes 256000 even
    // though the row's minimum is 1126400. In the third, 90000 is replaced by the 256000 the new
    // controller already had, yet the resolution is 180p.
    const std::vector<Row> rows = {
        {"1080p starts at 360p", true, 1228800, 3072000, 1126400, {1920, 1080, 30, 3072000}, {640, 360, 20, 256000}, 256000},
        {"between the 180p and 360p floors keeps its bitrate", true, 150000, 409600, 102400,
         {640, 360, 20, 409600}, {320, 180, 15, 150000}, 150000},
        {"below 102400 takes the current bitrate", true, 90000, 409600, 102400, {640, 360, 20, 409600},
         {320, 180, 15, 256000}, 256000},
        {"without automatic adjustment the maximum is used", false, 300000, 1024000, 460800,
         {1280, 720, 25, 1024000}, {1280, 720, 25, 1024000}, 300000},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        VideoQOS qos(UserKey(1, 0, 2));
        // This has to come before setDefinition, which picks between a low start and the maximum
        // at the moment of the call.
        qos.setAutoAdjust(row.autoAdjust);
        VideoStreamInfo info = hd(row.bitrate, row.maxBitrate, row.minBitrate);
        qos.setDefinition(VideoQOS::kTypeHD, info);
        expectDef(qos.ceiling(), row.ceiling);
        expectDef(qos.current(), row.current);
        // With automatic adjustment the record ends up holding the bitrate now in use. Without it
        // the record keeps its 300000, although current runs at 1024000.
        EXPECT_EQ(info.bitrate, row.clampedBitrate);
    }
}

TEST_F(VideoQosFixture, AnSvcDefinitionChangesNothing) {
    VideoQOS qos(UserKey(1, 0, 2));
    // 600000 differs from both the current 256000 and the SVC layer's 153600, so a definition that
    // was applied by mistake would show in either check. The call is still logged.
    VideoStreamInfo ld = hd(600000, 600000, 600000);
    ld.type = 2;
    qos.setDefinition(2, ld);
    expectDef(qos.current(), {640, 360, 20, 256000});
    expectDef(qos.svc(), {320, 180, 15, 153600});
    EXPECT_TRUE(log.contains("set LD definition bitrate = 600000"));
}

TEST_F(VideoQosFixture, FirstShouldAdjustAnnouncesAndACurrentAboveTheCeilingIsCut) {
    VideoQOS qos(UserKey(1, 0, 2));
    EXPECT_TRUE(qos.shouldAdjust()); // not adjusted yet: announce once
    EXPECT_FALSE(qos.shouldAdjust());

    // Priming leaves the controller already announced, so the true result below can come from the
    // cut alone and not from the first-call announcement.
    auto cut = primed(512000, 1024000);
    VideoStreamInfo lower = hd(512000, 409600, 225280); // the ceiling drops below the current bitrate
    cut->setDefinition(VideoQOS::kTypeHD, lower);
    expectDef(cut->current(), {1280, 720, 25, 512000});
    // The new ceiling is enforced here and not in setDefinition, which left current at 512000. No
    // status was reported and no time has passed, so the cut needs neither a bad network nor an
    // open raise lock.
    EXPECT_TRUE(cut->shouldAdjust());
    expectDef(cut->current(), {640, 360, 20, 409600});
}

TEST_F(VideoQosFixture, StatusReportsWeighTheScoreAndCounts) {
    struct Row {
        const char* what;
        std::vector<int> statuses;
        int score, bad, good;
    };
    // Worked through for the fourth row: bad gives 100 - 30 = 70 with bad weight 2, good gives 71
    // and clears that weight, best gives 73 with good weight 1 + 2 = 3. Clearing works both ways,
    // as the last row shows, but the score is carried on and not reset.
    const std::vector<Row> rows = {
        {"poor", {kLevelPoor}, 50, 3, 0},
        {"bad twice", {kLevelBad, kLevelBad}, 40, 4, 0},
        {"poor twice floors the score at 0", {kLevelPoor, kLevelPoor, kLevelPoor}, 0, 9, 0},
        {"good and best add weight and clear the bad one", {kLevelBad, kLevelGood, kLevelBest}, 73, 0, 3},
        {"the score stops at 100", {kLevelBest, kLevelBest}, 100, 0, 4},
        {"normal and broken weigh nothing", {kLevelNormal, kLevelBroken, 7}, 100, 0, 0},
        {"bad clears the good weight", {kLevelBest, kLevelBad}, 70, 2, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        VideoQOS qos(UserKey(1, 0, 2));
        for (int status : row.statuses) {
            qos.setNetStatus(status);
        }
        EXPECT_EQ(qos.history().score, row.score);
        EXPECT_EQ(qos.history().badCount, row.bad);
        EXPECT_EQ(qos.history().goodCount, row.good);
    }
}

TEST_F(VideoQosFixture, LoweringFollowsTheLadder) {
    struct Row {
        const char* what;
        int current, ceiling, minBitrate;
        std::vector<int> statuses;
        // Chooses between a network change just before the reports, which halves the bitrate, and
        // a pause that leaves the usual percentages.
        bool netTypeJustChanged;
        bool changed;
        Def result;
    };
    // Each result is a percentage cut, then a limit, then a resolution. 512000 * 0.85 = 435200 and
    // 512000 * 0.90 = 460800, both at 360p. 160000 * 0.85 = 136000 is lifted to 153600, and 250000
    // * 0.90 = 225000 is kept but shown at 180p. 256000 * 0.85 = 217600 falls under that row's
    // minimum, so 225280 is used and 360p stays.
    const std::vector<Row> rows = {
        {"poor: 85 percent", 512000, 1024000, 102400, {kLevelPoor}, false, true, {640, 360, 20, 435200}},
        {"poor right after a network change: half", 512000, 1024000, 102400, {kLevelPoor}, true, true,
         {640, 360, 20, 256000}},
        {"one bad report does not lower", 512000, 1024000, 102400, {kLevelGood, kLevelBad}, false, false,
         {1280, 720, 25, 512000}},
        {"two bad reports lower by 10 percent", 512000, 1024000, 102400, {kLevelBad, kLevelBad}, false, true,
         {640, 360, 20, 460800}},
        {"at most 153600 takes the whole 180p rung", 160000, 409600, 102400, {kLevelPoor}, false, true,
         {320, 180, 15, 153600}},
        {"at most 225280 keeps its bitrate at 180p", 250000, 409600, 102400, {kLevelBad, kLevelBad}, false, true,
         {320, 180, 15, 225000}},
        {"the floor holds", 256000, 409600, 225280, {kLevelPoor}, false, true, {640, 360, 20, 225280}},
        {"1080p to 720p", 1228800, 3072000, 102400, {kLevelBad, kLevelBad}, false, true, {1280, 720, 25, 1105920}},
        {"above 1126400 the resolution stays", 3072000, 3072000, 102400, {kLevelPoor}, false, true,
         {1920, 1080, 30, 2611200}},
        {"the lowest bitrate goes no lower", 153600, 409600, 102400, {kLevelPoor}, false, false, {320, 180, 15, 153600}},
        {"old weight under a broken status keeps the bitrate", 512000, 1024000, 102400, {kLevelBad, kLevelBad, kLevelBroken}, false,
         false, {1280, 720, 25, 512000}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        auto qos = primed(row.current, row.ceiling, row.minBitrate);
        if (row.netTypeJustChanged) {
            qos->setNetType(1);
        } else {
            // 7001 ms is still inside the 10 s raise lock that priming started, so these rows also
            // show that the lock does not hold back a lowering.
            clock.advance(7001);
        }
        // The return value and the definition are checked together: where no lowering takes place,
        // shouldAdjust has to return false and current has to keep its old values.
        EXPECT_EQ(report(*qos, row.statuses), row.changed);
        expectDef(qos->current(), row.result);
    }
    EXPECT_TRUE(log.contains("video qos,use minBitrate=225280"));
    EXPECT_TRUE(log.contains("already reach the lowest bitrate, m_videoRealQos.bitrate=153600"));
}

TEST_F(VideoQosFixture, RaisesStepByBitrateAndTimeAndRespectTheScoreCap) {
    struct Row {
        const char* what;
        int current, ceiling;
        std::vector<int> statuses; // before the three good reports
        Def result;
    };
    // The step depends on the current bitrate: 256000 gains ten percent and becomes 281600, while
    // 600000 gains a flat 10240. The limits come after the step: 1020000 + 10240 = 1030240 is cut
    // to the ceiling 1024000, and 346000 + 5120 = 351120 is cut to 348160 because two poor reports
    // left the score at 0.
    const std::vector<Row> rows = {
        {"ten percent below 327680", 256000, 1024000, {}, {640, 360, 20, 281600}},
        {"5120 between 327680 and 409600", 340000, 1024000, {}, {640, 360, 20, 345120}},
        {"ten percent up to 51200", 450000, 1024000, {}, {640, 360, 20, 495000}},
        {"10240 from 512000", 600000, 1024000, {}, {1280, 720, 25, 610240}},
        {"5120 above 1024000", 1100000, 3072000, {}, {1280, 720, 25, 1105120}},
        {"above 1228800 at 1080p", 1225000, 3072000, {}, {1920, 1080, 30, 1230120}},
        {"ten percent below 163840", 150000, 409600, {}, {320, 180, 15, 165000}},
        {"the ceiling is the end", 1020000, 1024000, {}, {1280, 720, 25, 1024000}},
        {"a low score caps at 348160", 346000, 409600, {kLevelPoor, kLevelPoor}, {640, 360, 20, 348160}},
        {"a low score caps at 409600 under a high ceiling", 405000, 1024000, {kLevelPoor, kLevelPoor}, {640, 360, 20, 409600}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        auto qos = primed(row.current, row.ceiling);
        // One millisecond more than the 10 s lock that the definitions in primed started. Without
        // it every raise in the table would be refused.
        clock.advance(10001);
        // These reports go in without a shouldAdjust call, so they pull the score down but cause
        // no lowering. The three good reports that follow clear the bad weight and lift the score
        // from 0 to just 3, which leaves the cap in force.
        for (int status : row.statuses) {
            qos->setNetStatus(status);
        }
        EXPECT_TRUE(report(*qos, {kLevelGood, kLevelGood, kLevelGood}));
        expectDef(qos->current(), row.result);
    }
}

TEST_F(VideoQosFixture, RaisesWaitTenSecondsAfterADefinitionAndPauseAfterLargeSteps) {
    auto qos = primed(450000, 1024000);
    EXPECT_FALSE(report(*qos, {kLevelBest, kLevelBest})); // two best reports weigh 4, but the lock holds
    EXPECT_TRUE(log.contains("video qos,time limit,can't upper bitrate"));
    EXPECT_EQ(qos->current().bitrate, 450000);

    // 45000 + 49500 + 10240 + 10240 + 10240 = 125220 > 122880: a new 10 s pause begins.
    const std::vector<int> steps = {495000, 544500, 554740, 564980, 575220};
    // The first two steps are ten percent, 45000 and 49500. From 544500 on the bitrate is above
    // 512000 and the step is 10240. After four steps the sum is 114980, still under 122880, so the
    // fifth goes through and starts the pause.
    clock.advance(10001);
    for (int expected : steps) {
        EXPECT_TRUE(report(*qos, {kLevelGood, kLevelGood, kLevelGood}));
        EXPECT_EQ(qos->current().bitrate, expected);
        clock.advance(5000);
    }
    // The loop's last advance put the clock 5000 ms after the fifth raise, halfway through the
    // pause. The 5001 ms below bring it to 10001, and 575220 + 10240 = 585460 is allowed.
    EXPECT_FALSE(report(*qos, {kLevelBest, kLevelBest}));
    EXPECT_EQ(qos->current().bitrate, 575220);
    clock.advance(5001);
    EXPECT_TRUE(report(*qos, {kLevelBest, kLevelBest}));
    EXPECT_EQ(qos->current().bitrate, 585460);
}

TEST_F(VideoQosFixture, BrokenBitrateSlowsRaisesDownForTenSecondsAfterAChange) {
    auto qos = primed(500000, 1024000);
    clock.advance(10001);
    // Turning poor records the average of the recent samples and lowers at once (score 50).
    EXPECT_TRUE(report(*qos, {kLevelNormal, kLevelNormal, kLevelGood, kLevelPoor}));
    EXPECT_TRUE(log.contains("video qos record broken, broken bitrate=500000"));
    // 500000 * 0.85 = 425000. All samples so far were taken at 500000, so their average, the
    // broken bitrate, is 500000 too.
    EXPECT_EQ(qos->current().bitrate, 425000);

    // The limit is 500000 * 0.75 = 375000, and 425000 lies above it. The lowering a moment ago is
    // the change that the ten seconds count from.
    EXPECT_FALSE(report(*qos, {kLevelBest, kLevelBest, kLevelBest})); // 425000 is at least 75 % of 500000
    EXPECT_TRUE(log.contains("video qos, slow down when close broken bitrate, bitrate=425000"));
    EXPECT_EQ(qos->current().bitrate, 425000);
    clock.advance(10001);
    // Four best reports since the poor one make 50 + 4 * 2 = 58. At that score the 409600 cap seen
    // in the raise table no longer applies, as 425000 * 1.1 = 467500 passes in full.
    EXPECT_TRUE(report(*qos, {kLevelBest})); // the weights stayed; score 58
    expectDef(qos->current(), {640, 360, 20, 467500});
}

TEST_F(VideoQosFixture, BrokenRecordsAreSpacedAndKeepTheLastThree) {
    auto qos = primed(512000, 1024000);
    qos->setNetStatus(kLevelBad);                         // record 1
    qos->setNetStatus(kLevelGood);
    qos->setNetStatus(kLevelBad);                         // within 5 s: none
    EXPECT_EQ(qos->history().brokenBitrates.size(), 1u);
    // A record is made on turning bad or poor, so a good report has to come first in each round,
    // and 5001 ms keep the rounds outside the 5 s spacing. Four more records make five in total,
    // of which three are kept. The eleven reports likewise leave five recent samples.
    for (int i = 0; i < 4; ++i) {
        clock.advance(5001);
        qos->setNetStatus(kLevelGood);
        qos->setNetStatus(kLevelPoor);
    }
    EXPECT_EQ(qos->history().brokenBitrates.size(), 3u);
    EXPECT_EQ(qos->history().recentBitrates.size(), 5u);
}

TEST_F(VideoQosFixture, SvcRunsOnlyWithHeadroomAboveItsLayer) {
    struct Row {
        const char* what;
        int current;
        std::vector<int> statuses;
        bool netTypeJustChanged;
        int result;
        bool active;
    };
    // The SVC layer itself takes 153600. In these rows 400000 ends inactive when reached by
    // halving 800000 and active when reached by raising 394880 by 5120, so the outcome depends on
    // more than the bitrate. 378880 is 153600 + 225280 and is not yet enough to start.
    const std::vector<Row> rows = {
        {"lowering to 400000 stops it", 800000, {kLevelPoor}, true, 400000, false},
        {"lowering to 900000 keeps it", 1000000, {kLevelBad, kLevelBad}, false, 900000, true},
        {"raising to 400000 starts it", 394880, {kLevelGood, kLevelGood, kLevelGood}, false, 400000, true},
        {"raising to 378880 does not", 373760, {kLevelGood, kLevelGood, kLevelGood}, false, 378880, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        auto qos = primed(row.current, 3072000);
        // Enabling only permits SVC. Whether it is active is read after shouldAdjust has moved the
        // bitrate, and disabling it below ends it at once, with no further adjustment.
        qos->setSvcEnabled(true);
        if (row.netTypeJustChanged) {
            qos->setNetType(3);
        } else {
            clock.advance(10001);
        }
        EXPECT_TRUE(report(*qos, row.statuses));
        EXPECT_EQ(qos->current().bitrate, row.result);
        EXPECT_EQ(qos->isSvcActive(), row.active);
        qos->setSvcEnabled(false);
        EXPECT_FALSE(qos->isSvcActive());
    }
}

TEST_F(VideoQosFixture, ResetReturnsToTheDefaultDefinitionOnlyWhenAdjusted) {
    VideoQOS fresh(UserKey(1, 0, 2));
    // No definition was set and shouldAdjust was not called, so there is nothing to undo and reset
    // logs nothing. This check has to precede the second controller, whose reset writes that very
    // line into the shared log.
    fresh.reset();
    EXPECT_FALSE(log.contains("video qos reset definition to default"));

    auto qos = primed(512000, 1024000, 460800);
    clock.advance(10001);
    qos->setNetStatus(kLevelBad);
    qos->setNetStatus(kLevelPoor);
    // Bad and poor leave the score at 20 and a broken record behind, and this call lowers the
    // bitrate, so reset has real state to clear.
    EXPECT_TRUE(qos->shouldAdjust());
    ASSERT_FALSE(qos->history().brokenBitrates.empty());
    qos->reset();
    EXPECT_TRUE(log.contains("video qos reset definition to default"));
    EXPECT_EQ(qos->history().score, 100);
    EXPECT_TRUE(qos->history().brokenBitrates.empty());
    EXPECT_TRUE(qos->history().recentBitrates.empty());
    EXPECT_TRUE(qos->shouldAdjust()); // announces the default again
    // The ceiling after a reset is 409600, not the 256000 that a newly built controller for the
    // same device type starts with.
    expectDef(qos->ceiling(), {640, 360, 20, 409600});
    EXPECT_EQ(qos->current().width, 640);
}

TEST_F(VideoQosFixture, AnEqualNetworkTypeChangesNothing) {
    auto qos = primed(512000, 1024000);
    // Enough time for the usual 85 percent to apply. If setNetType counted the equal type as a
    // change, the poor report would halve 512000 to 256000 and not give 435200.
    clock.advance(8000);
    qos->setNetType(0); // the initial type: no change, so no halving
    EXPECT_TRUE(report(*qos, {kLevelPoor}));
    EXPECT_EQ(qos->current().bitrate, 435200);
}

} // namespace
