// Network rating: download windows, upload receiver reports, bandwidth and the send budget.
#include "sightlink_quality.h"

#include "support/log_capture.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

using namespace sightlink;

namespace {

// The windows run as one sequence through a single estimator, and the status depends on that
// history as well as on the score. A score of 95 leaves status 4 in place for two windows and
// gives 2 on the third.
TEST(SightlinkEstimator, ScoresWindowsAndMovesTheStatusWithHysteresis) {
    struct Step {
        const char* what;
        uint32_t lossRate; // per mille
        uint64_t delay;    // mean delay of the window
        int score;
        uint32_t status;
    };
    // Order matters here, because each row inherits the delay mean and status left by the rows
    // above. Near the end a score of 96 still leaves status 5, while the following 81 brings it
    // straight back to 1.
    const std::vector<Step> steps = {
        {"first window only sets the delay", 0, 1000, 85, 1},
        {"no running mean yet: delay scores 75", 0, 1000, 93, 1},       // good 1
        {"delay 4% above the mean", 0, 520, 95, 1},                      // good 2
        {"delay 20% below the mean with good 2", 0, 400, 100, 3},
        {"61..85 leaves the counts", 20, 470, 66, 1},
        {"one bad window", 35, 470, 54, 1},
        {"two bad windows in a row", 35, 470, 54, 4},
        {"three good windows for status 2", 0, 480, 95, 4},
        {"", 0, 480, 95, 4},
        {"", 0, 480, 95, 2},
        {"loss above 45 per mille breaks at once", 46, 474, 21, 5},
        {"loss of 1 per mille scores 75", 1, 474, 96, 5},
        {"4..5 per mille", 5, 474, 81, 1},
        {"6..14 per mille", 14, 474, 77, 1},
        {"15..29 per mille", 15, 474, 66, 1},
        {"2..3 per mille, delay 60% above", 3, 762, 67 + 11, 1},
    };
    SightlinkEstimator estimator;
    for (const Step& s : steps) {
        SCOPED_TRACE(s.what);
        EXPECT_EQ(estimator.estimate(30, s.lossRate, s.delay, s.delay), s.score);
        EXPECT_EQ(estimator.status(), s.status);
    }
}

// 30 packets of the given delay, lost ones first, through the download side.
struct DownloadFixture : ::testing::Test {
    // Declared before quality, whose callback writes into it through this, so it is built first
    // and destroyed last.
    std::vector<std::pair<bool, uint32_t>> notes;
    SightlinkQuality quality{[this](bool upload, uint32_t status) { notes.emplace_back(upload, status); }};
    uint64_t now = 1700000000000ull;
    uint32_t seq = 0;

    // Losses do not move the clock and received packets move it 33 ms each, so every packet shows
    // exactly the given delay. Lost and received add up to 30; with lost = 30 no packet is added
    // at all.
    void window(uint64_t delay, int lost) {
        for (int i = 0; i < lost; ++i)
            quality.addLost(now);
        for (int i = lost; i < 30; ++i) {
            now += 33;
            quality.addPacket(now, now - delay, ++seq);
        }
    }
};

TEST_F(DownloadFixture, WindowsOfThirtyPacketsReportStatusAndMoveTheNetScore) {
    quality.addLost(now); // the first packet gives no delay: count a loss in its place
    quality.addPacket(now, now - 100, ++seq);
    window(100, 1);
    ASSERT_EQ(notes.size(), 1u); // evaluated on the 30th packet after the first
    EXPECT_EQ(notes[0], std::make_pair(false, 1u));
    EXPECT_EQ(quality.getNetScore(false), 100);

    // Two losses in 30 give 2 * 1000 / 30 = 66 per mille in whole numbers.
    window(100, 2); // 66 per mille: broken, score 100 - 50
    ASSERT_EQ(notes.size(), 2u);
    EXPECT_EQ(notes[1], std::make_pair(false, 5u));
    EXPECT_EQ(quality.getNetStatus(false), 5u);
    EXPECT_EQ(quality.getNetScore(false), 50);
    window(100, 2);
    window(100, 2);
    // Three broken windows at 50 points each would take 100 to -50; the score stops at 0.
    EXPECT_EQ(quality.getNetScore(false), 0); // clamped

    // One note from the first window and three from the broken ones: a status is reported per
    // evaluated window, even when it stays at 5.
    EXPECT_EQ(notes.size(), 4u);

    quality.reset();
    EXPECT_EQ(quality.getNetScore(false), 100);
    EXPECT_EQ(quality.getNetStatus(false), 5u); // the estimator keeps its level
    // A window of losses only evaluates nothing.
    window(100, 30);
    EXPECT_EQ(notes.size(), 4u);
}

// Sender reports are laid down first, then receiver reports are matched to them by tick. The time
// between the matched report and the next one is the interval that dlsr is compared with.
struct UploadFixture : ::testing::Test {
    std::vector<std::pair<bool, uint32_t>> notes;
    SightlinkQuality quality{[this](bool upload, uint32_t status) { notes.emplace_back(upload, status); }};
    uint64_t now = 1700000000000ull;

    // Sender reports 0..count-1, `interval` ms apart, 30 packets each; held under 1..count.
    void senderReports(uint32_t first, uint32_t count, uint64_t interval) {
        for (uint32_t k = first; k < first + count; ++k) {
            quality.addReport(k + 1, now, 30);
            now += interval;
        }
    }
};

TEST_F(UploadFixture, ReceiverReportsRateTheUpload) {
    struct Case {
        const char* what;
        uint32_t packets, lost;
        uint64_t dlsr;
        uint32_t status;
        int score;
    };
    // Reports 2 s apart; each case reads the report before it.
    const std::vector<Case> cases = {
        {"no loss, dlsr equal to the interval", 120, 0, 2000, 3, 100},
        {"2% loss, dlsr 1% longer: h = 0.75*90 + 0.25*90 = 90", 98, 2, 2020, 2, 100},
        {"5% loss, dlsr shorter: h = 0.75*60 + 0.25*100 = 70", 95, 5, 1000, 1, 100},
        {"10% loss, dlsr 15% longer: h = 0.75*45 + 0.25*50 = 46", 90, 10, 2300, 4, 75},
        {"20% loss: loss score 0 gives h 0", 80, 20, 2000, 5, 25},
        {"dlsr double the interval: h 0", 100, 0, 4000, 5, 0},
        {"good again: 0.75*100 + 0.25*90 = 97", 100, 0, 2030, 3, 3},
    };
    // Nine reports cover the seven cases: the last uses tick 7 and needs the report under 8 as its
    // successor. Nine also stays within the ten that are held.
    senderReports(0, 9, 2000);
    uint64_t tick = 1;
    // Loss is lost / (packets + lost), for example 2 / (98 + 2) = 2%. The status follows each
    // report directly, going from 5 to 3 in the last row, but the score accumulates: status 4
    // takes 25, status 5 takes 50 and status 3 adds 3, so it runs 100, 75, 25, 0 (clamped), 3.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        quality.addReceiverReport(tick, now, c.packets, c.lost, 5, c.dlsr);
        EXPECT_EQ(quality.getNetStatus(true), c.status);
        EXPECT_EQ(quality.getNetScore(true), c.score);
        ASSERT_FALSE(notes.empty());
        EXPECT_EQ(notes.back(), std::make_pair(true, c.status));
        ++tick;
    }
    // Two neighbouring cases both end in status 5 and each still produces a note.
    EXPECT_EQ(notes.size(), cases.size());
}

TEST_F(UploadFixture, ReportsThatCannotBeMatchedChangeNothing) {
    kelo::test::LogCapture log;
    senderReports(0, 15, 2000); // only reports 5..14 are held (under 6..15)
    // Ticks 7 and 8 are both held, so it is the zero dlsr, and in the next call the zero packet
    // count, that gets the report ignored, not a failed lookup.
    quality.addReceiverReport(7, now, 100, 0, 5, 0);       // dlsr 0
    quality.addReceiverReport(7, now, 0, 0, 5, 2000);      // no packets
    quality.addReceiverReport(3, now, 100, 0, 5, 2000);    // older than the last ten
    EXPECT_TRUE(log.contains("video selfeq, tick not FOUND!!!, tick=3"));
    quality.addReceiverReport(15, now, 100, 0, 5, 2000);   // newest: the next one is missing
    EXPECT_TRUE(log.contains("video selfeq, tick not MATCH!!!, tick=15"));
    EXPECT_TRUE(notes.empty());
    EXPECT_EQ(quality.getNetStatus(true), 1u);
    // Tick 14 has its successor 15, so it rates normally: the rejected reports left nothing behind
    // that blocks a later match.
    quality.addReceiverReport(14, now, 100, 0, 5, 2000);
    EXPECT_EQ(quality.getNetStatus(true), 3u);
}

TEST_F(UploadFixture, HugeDlsrFromTheWireRatesAsBrokenWithoutOverflow) {
    // dlsr is a u64 off the wire: values past int64, or whose product with 1000 would overflow,
    // must still rate as "far longer than the interval".
    senderReports(0, 6, 2000);
    // Read as signed, ~0 would be -1 and look shorter than the 2000 ms interval. In 64 bits, (1 <<
    // 63) * 1000 wraps to 0, and 1 << 60 overflows in the product as well.
    for (uint64_t dlsr : {~0ull, 1ull << 63, 1ull << 60}) {
        SCOPED_TRACE(dlsr);
        quality.addReceiverReport(2, now, 100, 0, 5, dlsr);
        EXPECT_EQ(quality.getNetStatus(true), 5u);
    }
}

TEST_F(UploadFixture, ReportsStillMatchAfterTheSixteenBitCounterWraps) {
    // The reports are added under 65531..65540, across the 16-bit limit. The receiver report
    // carries 65537 & 0xffff = 1 and must still find the one added as 65537, with 65538 as its
    // successor.
    senderReports(65530, 10, 2000);
    quality.addReceiverReport(65537 & 0xffff, now, 100, 0, 5, 2000);
    EXPECT_EQ(notes.size(), 1u);
    EXPECT_EQ(quality.getNetStatus(true), 3u);
}

TEST(SightlinkBW, EstimatesFromSamplesInAFiveSecondWindow) {
    kelo::test::LogCapture log;
    SightlinkBW bw;
    bw.add(10000, 30, 100);
    bw.add(10050, 30, 100);
    EXPECT_TRUE(log.contains("sightlink bw estimate failed, diff invalid!!! diff=50"));
    EXPECT_EQ(bw.bitrate(), 0u);
    // The sample that failed at 50 ms still counts, hence 90 packets and not 60. The result is
    // scaled by n / (n + 1) for n samples: 3/4 here, 4/5 with four samples, 2/3 with two.
    bw.add(11000, 30, 100); // 90 packets over 1000 ms, three samples
    EXPECT_EQ(bw.bitrate(), 90u * 10160000 / 1000 * 3 / 4);
    EXPECT_FALSE(bw.limited());
    bw.add(12000, 30, 70); // one bad sample
    const uint32_t rate = 120u * 10160000 / 2000 * 4 / 5;
    EXPECT_EQ(bw.bitrate(), rate);
    EXPECT_TRUE(bw.limited());
    // The share left of the bitrate shrinks with the bad samples in the window: 0.85 after one,
    // 0.75 after two.
    EXPECT_EQ(bw.limitedBitrate(), static_cast<uint32_t>(rate * 0.85));
    bw.add(13000, 30, 10); // two bad
    EXPECT_EQ(bw.limitedBitrate(), static_cast<uint32_t>(bw.bitrate() * 0.75));
    // The bad samples go with the old window, which lifts the limit; the next estimate counts only
    // the 60 packets added from here on, over 500 ms.
    bw.add(15000, 30, 100); // five seconds on: a new window with one sample
    bw.add(15500, 30, 100);
    EXPECT_FALSE(bw.limited());
    EXPECT_EQ(bw.bitrate(), 60u * 10160000 / 500 * 2 / 3);
}

TEST(SightlinkSendPolicy, BudgetFollowsTheLimitedUploadBitrate) {
    struct Case {
        bool limited;
        uint32_t limitedBitrate, bitrate;
        int budget;
    };
    // A nonzero limited bitrate decides even beside a much larger bitrate. When it is 0 the plain
    // bitrate is used, and with both 0 the budget is the same 15 as without a limit.
    for (const Case& c : {Case{false, 0, 0, 15}, Case{true, 600000, 9000000, 2},
                          Case{true, 200000, 9000000, 1}, Case{true, 0, 1016000, 4},
                          Case{true, 0, 0, 15}}) {
        EXPECT_EQ(SightlinkSendPolicy::budgetFor(c.limited, c.limitedBitrate, c.bitrate), c.budget)
            << c.limitedBitrate << " " << c.bitrate;
    }
    SightlinkQuality quality;
    EXPECT_EQ(SightlinkSendPolicy(quality).getBudget(), 15);
}

TEST(SightlinkStat, BitratesOverTheSecondsSinceEachSumStarted) {
    SightlinkStat& stat = SightlinkStat::instance();
    // The instance is shared by the whole process, so sums left by other tests are dropped first.
    stat.printAndClear(0);
    stat.addSent(1, 0, 1000, 10000);
    stat.addSent(2, 0, 1000, 11000);
    stat.addResent(1, 0, 100, 11500);
    const auto rates = stat.printAndClear(12000);
    // The sent sum started at 10000, so its 2000 bytes are spread over 2 s: 8000. The resent sum
    // started at 11500, and its half second counts as a full one: 800.
    EXPECT_EQ(rates.first, 2000u * 8 / 2);
    EXPECT_EQ(rates.second, 100u * 8 / 1);
    EXPECT_EQ(stat.printAndClear(13000), std::make_pair(0u, 0u));
}

} // namespace
