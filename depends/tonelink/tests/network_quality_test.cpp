// Status levels of the member estimator and of the own uplink, with their thresholds as tables.
#include "tonelink_quality.h"

#include "support/log_capture.h"
#include "support/manual_clock.h"

#include <norvicore/clock.h>

#include <gtest/gtest.h>

#include <limits>
#include <vector>

using namespace tonelink;

namespace {

// Windows with a steady delay score 85 (21 of the total) once the mean is known; lost and steps
// pick the rest of the score.
struct Window {
    uint32_t lost;
    uint32_t steps;
};
// Lost and steps are looked up in their score tables and added to the 21 from delay: 31 lost and
// 70 steps give 0 + 0 + 21, and 4 lost with 50 steps give 37 + 11 + 21 = 69. Changing a band in
// those tables moves these sums, so the names must be checked again.
const Window kScore21{31, 70};
const Window kScore58{4, 70};
const Window kScore69{4, 50};
const Window kScore80{4, 15};
const Window kScore89{0, 20};
constexpr uint64_t kDelay = 100;

// An estimator past its recording window and its first rating, still normal.
TonelinkEstimator primedEstimator() {
    // The first window leaves no mean delay yet, so the second is rated with the neutral delay
    // score 75 instead of 85. That makes it 66 rather than 69, which is still in the normal band,
    // so no good or bad run is pending when a test starts feeding windows.
    TonelinkEstimator estimator(UserKey{1001, 1, 2});
    estimator.estimate(150, 0, 40, kDelay); // records only
    estimator.estimate(150, 4, 50, kDelay); // 37 + 75/4 + 11 = 66: normal
    return estimator;
}

TEST(MemberEstimator, LevelsFollowTheScoreBandsAndTheirRuns) {
    struct Case {
        const char* name;
        std::vector<Window> windows;
        int status;
    };
    // Broken takes effect after a single window, bad needs two in a row, and good or best needs a
    // run of three. The last window of that run picks the level: 80, 80, 89 ends as best although
    // two of the three were merely good. A normal window resets either run.
    const std::vector<Case> cases = {
        {"one bad window", {kScore58}, kNetNormal},
        {"two bad windows in a row", {kScore58, kScore58}, kNetBad},
        {"bad windows between normal ones", {kScore69, kScore58, kScore69, kScore58}, kNetNormal},
        {"two good windows", {kScore80, kScore80}, kNetNormal},
        {"three good windows", {kScore80, kScore80, kScore80}, kNetGood},
        {"two good then a better one", {kScore80, kScore80, kScore89}, kNetBest},
        {"a better one alone", {kScore89, kScore89}, kNetNormal},
        {"good run broken by a normal one", {kScore80, kScore80, kScore69, kScore89}, kNetNormal},
        {"broken at once", {kScore21}, kNetBroken},
        {"broken, then normal", {kScore21, kScore69}, kNetNormal},
        {"bad, then good", {kScore58, kScore58, kScore80, kScore80, kScore80}, kNetGood},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new estimator per case keeps the runs of one row from leaking into the next.
        TonelinkEstimator estimator = primedEstimator();
        for (const Window& w : c.windows)
            estimator.estimate(150, w.lost, w.steps, kDelay);
        EXPECT_EQ(estimator.status(), c.status);
    }
}

TEST(MemberEstimator, ScoreTables) {
    // Neighbouring rows sit on both sides of a band edge, such as 2 and 3 or 30 and 31, so an edge
    // that shifts by one fails here.
    const std::vector<std::pair<uint32_t, int>> lost = {
        {0, 50}, {2, 50}, {3, 37}, {5, 37}, {6, 30}, {14, 30}, {15, 22}, {30, 22}, {31, 0}};
    for (const auto& row : lost)
        EXPECT_EQ(TonelinkEstimator::lostScore(row.first), row.second) << "lost " << row.first;
    const std::vector<std::pair<uint32_t, int>> steps = {
        {0, 25}, {9, 25}, {10, 22}, {19, 22}, {20, 18}, {29, 18}, {30, 16}, {49, 16}, {50, 11},
        {69, 11}, {70, 0}, {0xffffffffu, 0}};
    for (const auto& row : steps)
        EXPECT_EQ(TonelinkEstimator::stepsScore(row.first), row.second) << "steps " << row.first;
    struct DelayRow {
        uint64_t delay, avg;
        int score;
    };
    // The score depends on the delay relative to the mean: 800 against 1000 is 80 % and scores
    // 100, while 801 already drops to 90. A mean of 0 stands for "not known yet" and gives 75. In
    // the last row the delay times 1000 still fits into 64 bits.
    const std::vector<DelayRow> delays = {
        {100, 0, 75},  {800, 1000, 100}, {801, 1000, 90}, {950, 1000, 90}, {951, 1000, 85},
        {1000, 1000, 85}, {1099, 1000, 70}, {1100, 1000, 60}, {1199, 1000, 60}, {1200, 1000, 45},
        {std::numeric_limits<uint64_t>::max() / 1001, 1000, 45}};
    for (const DelayRow& row : delays)
        EXPECT_EQ(TonelinkEstimator::delayScore(row.delay, row.avg), row.score) << row.delay;
}

TEST(MemberEstimator, GaplessStreamIsRatedAndEverySixtiethStartsOver) {
    TonelinkEstimator estimator(UserKey{1001, 1, 2});
    // Zero steps and zero delay are real measurements of a perfect stream with loss, so they must
    // not be mistaken for a window without data.
    estimator.estimate(150, 31, 0, 0); // no gaps, no delay: still the recording window
    estimator.estimate(150, 31, 0, 0); // 0 + 75/4 + 25 = 43
    EXPECT_EQ(estimator.lastScore(), 43);
    EXPECT_EQ(estimator.status(), kNetBroken);

    // With the two calls above, this brings the estimator to exactly 60 windows. Starting the loop
    // at another number would move the restart away from the call that follows it.
    for (int i = 3; i <= 60; ++i)
        estimator.estimate(150, 4, 50, kDelay);
    EXPECT_EQ(estimator.status(), kNetNormal);
    // These values would turn the status to broken if they were rated, so an unchanged normal
    // status shows that the window was merely recorded.
    estimator.estimate(150, kScore21.lost, kScore21.steps, kDelay); // 61st: records only
    EXPECT_EQ(estimator.status(), kNetNormal);
    // Lost and steps both add 0 here and delay can add at most 100/4 = 25, so the result is broken
    // whatever mean the restart left behind.
    estimator.estimate(150, kScore21.lost, kScore21.steps, kDelay);
    EXPECT_EQ(estimator.status(), kNetBroken);
}

class MemberWindows : public ::testing::Test {
protected:
    // One 20-ms frame with a steady 30-ms delay against the sender's stamp.
    void frame(uint32_t seq) {
        // The stamp lies 30 ms before the receive time on the same manual clock, so the delay is
        // identical for every frame and the score varies with loss and steps alone. The clock
        // moves after the call, which puts the first frame at the start of its window.
        mgr.addPacket(key, protoMonotonicTime64(), protoSystemTime64(), protoSystemTime64() - 30, seq);
        clock.advance(20);
    }

    // The clock and the log capture are declared before the manager, so they are in place when it
    // is constructed and outlive it on destruction.
    kelo::test::ManualClock clock;
    kelo::test::LogCapture log;
    const UserKey key{1001, 1, 2};
    TonelinkEQMgr mgr{nullptr};
};

TEST_F(MemberWindows, LostFramesInThreeSecondWindowsMakeAMemberBroken) {
    mgr.addUser(key);
    uint32_t seq = 1;
    // 150 frames of 20 ms fill 3000 ms, but a window closes when a later frame arrives. The third
    // pass supplies the frame that closes the second window, the first one to be rated.
    for (int window = 0; window < 3; ++window) {
        // 31 is the lowest count that scores 0. The same number is reported each time and still
        // counts 31 times; counted once, the window would score 50 + 18 + 25 = 93 and not be
        // broken.
        for (uint32_t i = 0; i < 31; ++i)
            mgr.addLost(key, seq);
        for (int i = 0; i < 150; ++i)
            frame(seq++);
    }
    // windows 1 and 2 closed: the first recorded, the second rated 0 + 75/4 + 25
    EXPECT_EQ(mgr.getStatus(key), kNetBroken);
    EXPECT_TRUE(log.contains("audio neteq, net is broken!!! uid=1001, score=43"));
    mgr.removeUser(key);
    // A removed member reads as normal, not as its last status, and the lookup leaves a log line.
    EXPECT_EQ(mgr.getStatus(key), kNetNormal);
    EXPECT_TRUE(log.contains("get status, user not exist, uid=1001"));
}

TEST_F(MemberWindows, WildNumbersAndStampsAreCountedSafely) {
    TonelinkEQ eq(key);
    const uint64_t now = protoMonotonicTime64();
    eq.addPacket(now, 1000, 1000, 10);
    // far ahead, far behind, across a wrap: five in a row clear the record
    const std::vector<uint32_t> invalid = {211, 0xfffffd00u, 0x80000010u, 4000000000u, 1000};
    for (uint32_t seq : invalid)
        eq.addPacket(now, 1000, 1000, seq);
    EXPECT_EQ(eq.lastSeq(), 0u);

    // a sender stamp at either end of the range does not overflow the window's delay
    eq.addPacket(now, 1000, 1000, 20);
    eq.addPacket(now + 20, 1000, std::numeric_limits<uint64_t>::max(), 21);
    eq.addPacket(now + 40, std::numeric_limits<uint64_t>::max(), 1, 22);
    // This is 3100 ms after number 20, which began a new window once the record was cleared, so it
    // passes the 3000 ms span and closes exactly one window.
    eq.addPacket(now + 3100, 1000, 1000, 23);
    EXPECT_EQ(eq.windows(), 1u);
    EXPECT_EQ(eq.lastSeq(), 23u);
    // far ahead is not taken; across the wrap, 0xffffffff to 2 is a small step that is
    eq.addPacket(now + 3120, 1000, 1000, 224);
    EXPECT_EQ(eq.lastSeq(), 23u);
    eq.addPacket(now + 3140, 1000, 1000, 0xffffffffu);
    // In unsigned 32-bit arithmetic 2 - 0xffffffff is 3, so the wrap looks like an ordinary short
    // gap.
    eq.addPacket(now + 3160, 1000, 1000, 2);
    EXPECT_EQ(eq.lastSeq(), 2u);
}

TEST(SelfEstimator, StatusOfScoreTable) {
    // Both ends of the bands are listed: 85 to 99 is good, 70 to 84 normal, 60 to 69 bad, 1 to 59
    // poor. Best needs the full 100, and zero or less is broken.
    const std::vector<std::pair<int, int>> table = {
        {100, kNetBest}, {99, kNetGood}, {85, kNetGood}, {84, kNetNormal}, {70, kNetNormal},
        {69, kNetBad}, {60, kNetBad}, {59, kNetPoor}, {1, kNetPoor}, {0, kNetBroken}, {-3, kNetBroken}};
    for (const auto& row : table)
        EXPECT_EQ(TonelinkSelfEQ::statusOfScore(row.first), row.second) << "score " << row.first;
}

TEST(SelfEstimator, LossAndDlsrScoreTables) {
    struct LossRow {
        uint32_t packets, lost;
        int score;
    };
    // Packets and lost add up to 1000 in all but the last row, so lost reads directly as permille
    // of the total: 20 scores 90 and 21 scores 85. The last row has a sum beyond 32 bits and a
    // loss of one half.
    const std::vector<LossRow> losses = {
        {1000, 0, 100}, {980, 20, 90}, {979, 21, 85}, {960, 40, 85}, {940, 60, 75},
        {900, 100, 60}, {899, 101, 45}, {850, 150, 45}, {849, 151, 0},
        {0xffffffffu, 0xffffffffu, 0}};
    for (const LossRow& row : losses)
        EXPECT_EQ(TonelinkSelfEQ::lossScore(row.packets, row.lost), row.score) << row.lost;
    struct DlsrRow {
        uint64_t dlsr;
        int score;
        int64_t permille;
    };
    // The permille is how far dlsr falls short of the 1000 ms interval: 900 gives 100 and 1020
    // gives -20. It is limited to -1000, so 5000 and the largest 64-bit value end up the same
    // instead of running out of range.
    const std::vector<DlsrRow> dlsrs = {
        {900, 100, 100}, {901, 90, 99}, {950, 90, 50}, {980, 85, 20}, {990, 75, 10},
        {991, 60, 9}, {1000, 60, 0}, {1019, 60, -19}, {1020, 45, -20}, {1050, 30, -50},
        {1100, 0, -100}, {5000, 0, -1000}, {std::numeric_limits<uint64_t>::max(), 0, -1000}};
    for (const DlsrRow& row : dlsrs) {
        int64_t permille = 0;
        EXPECT_EQ(TonelinkSelfEQ::dlsrScore(1000, row.dlsr, permille), row.score) << row.dlsr;
        EXPECT_EQ(permille, row.permille) << row.dlsr;
    }
}

class Uplink : public ::testing::Test, public ISelfStatusListener {
protected:
    void onSelfStatus(int status) override { told.push_back(status); }
    void rtts(uint32_t rtt, int count) {
        for (int i = 0; i < count; ++i)
            mgr.addRtt(rtt);
    }
    void senderReports(int count) {
        for (int i = 0; i < count; ++i) {
            // The counter is raised before use, so it afterwards holds the number of the latest
            // sender report, which the tests pass on to addReceiverReport. Advancing the clock by
            // 1000 makes two consecutive reports 1000 ms apart.
            mgr.addSenderReport(++counter, protoMonotonicTime64(), 2, 150);
            clock.advance(1000);
        }
    }

    kelo::test::ManualClock clock;
    kelo::test::LogCapture log;
    TonelinkEQMgr mgr{this};
    std::vector<int> told;
    uint32_t counter = 1;
};

TEST_F(Uplink, KeepAliveRttAloneRatesAfterSevenSamples) {
    rtts(520, 6);
    EXPECT_TRUE(told.empty());
    rtts(520, 1); // mean 520: score 50, poor
    EXPECT_EQ(told, (std::vector<int>{kNetPoor}));
    // The first seven samples no longer count: averaged together, 520 and 300 would give 410
    // instead of the 300 that scores 70.
    rtts(300, 7); // mean 300: score 70, normal
    EXPECT_EQ(told, (std::vector<int>{kNetPoor, kNetNormal}));
    EXPECT_EQ(mgr.getSelfStatus(), kNetNormal);
    EXPECT_TRUE(log.contains("audio selfeq, status change, old_status=5, status=1, score=70"));
}

TEST_F(Uplink, ReceiverReportsNeedTwoSenderReportsAndAllFields) {
    const uint64_t now = protoMonotonicTime64();
    senderReports(1);
    mgr.addReceiverReport(counter, now, 150, 0, 7, 800); // no interval yet
    EXPECT_TRUE(told.empty());
    senderReports(1); // interval 1000 ms
    // These three calls zero the packets, the round trip and dlsr in turn, and none may cause a
    // rating. A lost count of 0 is different: it is a valid value, as the first row below shows.
    mgr.addReceiverReport(counter, now, 0, 0, 7, 800);
    mgr.addReceiverReport(counter, now, 150, 0, 0, 800);
    mgr.addReceiverReport(counter, now, 150, 0, 7, 0);
    EXPECT_TRUE(told.empty());

    struct Row {
        uint32_t packets, lost;
        uint64_t dlsr;
        int status;
    };
    const std::vector<Row> rows = {
        {150, 0, 800, kNetBest},              // (100 + 100 + 2 * 100) / 4 = 100
        {150, 0, 1000, kNetGood},             // (100 + 60 + 200) / 4 = 90
        {150, 150, 1000, kNetBad},            // (0 + 60 + 200) / 4 = 65
        {150, 150, ~0ull, kNetPoor},          // (0 + 0 + 200) / 4 = 50
    };
    // No sender report is added between the rows, so the interval stays at 1000 ms and dlsr 800
    // means 200 permille, while 1000 means 0 and scores 60.
    for (const Row& row : rows) {
        mgr.addReceiverReport(counter, now, row.packets, row.lost, 7, row.dlsr);
        EXPECT_EQ(mgr.getSelfStatus(), row.status) << row.dlsr;
    }
    EXPECT_EQ(told, (std::vector<int>{kNetBest, kNetGood, kNetBad, kNetPoor}));

    mgr.reset();
    EXPECT_EQ(mgr.getSelfStatus(), kNetNormal);
    // With the old interval this report would rate as best, like the first row, so a normal status
    // proves that the reset dropped it.
    mgr.addReceiverReport(counter, now, 150, 0, 7, 800); // the interval is gone with the reset
    EXPECT_EQ(mgr.getSelfStatus(), kNetNormal);
}

TEST_F(Uplink, UnknownMembersAreLoggedNotCreated) {
    const UserKey stranger{77, 1, 2};
    mgr.addLost(stranger, 5);
    mgr.addPacket(stranger, 1, 1, 1, 1);
    EXPECT_TRUE(log.contains("add lost, user not exist, uid/seq=77/5"));
    EXPECT_EQ(mgr.getStatus(stranger), kNetNormal);
}

} // namespace
