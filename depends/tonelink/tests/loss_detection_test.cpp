// Loss detection, resend pacing and the send cache, on the manual clock.
#include "tonelink_lost_checker.h"

#include "support/log_capture.h"
#include "support/manual_clock.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

using namespace tonelink;

namespace {

// Feeds the loss code a settable round-trip time and records the calls it makes back.
class FakeContext : public ILossContext {
public:
    uint32_t smoothedRtt() override { return srtt; }
    void resetRtt() override { ++rttResets; }
    void countStat(const UserKey&, const char* name) override { ++stats[name]; }
    void onLostGivenUp(const UserKey&, uint32_t seq) override { givenUp.push_back(seq); }

    uint32_t srtt = 50;
    int rttResets = 0;
    std::map<std::string, int> stats;
    std::vector<uint32_t> givenUp;
};

using Seqs = std::vector<uint32_t>;

class LossDetection : public ::testing::Test {
protected:
    // Returns the answer for the last number only; answers for earlier ones are overwritten.
    bool feed(const Seqs& seqs) {
        bool missing = false;
        for (uint32_t seq : seqs)
            missing = mgr.onAudioSeq(sender, seq);
        return missing;
    }
    Seqs ask() {
        Seqs out;
        mgr.getLostSeq(sender, out);
        return out;
    }

    kelo::test::ManualClock clock;
    kelo::test::LogCapture log;
    FakeContext context;
    TonelinkLostMgr mgr{context};
    const UserKey sender{1001, 1, 2};
};

TEST_F(LossDetection, GapIsAskedForAtOnceAndALateArrivalLeavesTheMap) {
    EXPECT_FALSE(feed({1, 2}));
    EXPECT_TRUE(feed({5}));
    EXPECT_EQ(mgr.missing(sender), (Seqs{3, 4}));
    EXPECT_EQ(context.stats[kStatLost], 2);
    EXPECT_EQ(ask(), (Seqs{3, 4}));

    // Still true although 3 has arrived: the answer tells whether anything is missing, and 4 is.
    EXPECT_TRUE(feed({3}));
    EXPECT_EQ(mgr.missing(sender), (Seqs{4}));
    EXPECT_EQ(context.stats[kStatResendReceive], 1);
    EXPECT_FALSE(feed({4}));
    EXPECT_TRUE(log.contains("audio lost check, need resend uid=1001 lost seq=[3 4 ]"));
}

TEST_F(LossDetection, RepeatIntervalFollowsTheRttWithinLimits) {
    // The rows fit the RTT plus 20 ms, held between 40 and 100: 50 gives 70, while 90 would give
    // 110 and is cut to 100.
    const std::vector<std::pair<uint32_t, uint64_t>> table = {
        {0, 40}, {10, 40}, {20, 40}, {50, 70}, {80, 100}, {90, 100}, {4000000000u, 100}};
    for (const auto& row : table) {
        SCOPED_TRACE(row.first);
        EXPECT_EQ(TonelinkLostChecker::repeatInterval(row.first), row.second);
    }
}

TEST_F(LossDetection, RequestsArePacedAndGivenUpAfterFiveTries) {
    context.srtt = 50; // 70 ms between requests
    feed({1, 3});
    EXPECT_EQ(ask(), (Seqs{2}));
    for (int times = 2; times <= 5; ++times) {
        // One millisecond short of the 70 ms interval nothing may be asked; the next millisecond
        // makes it due.
        clock.advance(69);
        EXPECT_TRUE(ask().empty());
        clock.advance(1);
        EXPECT_EQ(ask(), (Seqs{2})) << "request " << times;
    }
    clock.advance(70);
    EXPECT_TRUE(ask().empty()); // no sixth request: given up
    EXPECT_TRUE(mgr.missing(sender).empty());
    EXPECT_EQ(context.stats[kStatResendExpire], 1);
    EXPECT_EQ(context.givenUp, (Seqs{2}));
}

TEST_F(LossDetection, ANumberTooFarBehindIsGivenUp) {
    feed({1, 3});
    Seqs inOrder;
    // In-order numbers move the newest one to 101 without opening another gap, so 2 is 99 behind
    // and still wanted.
    for (uint32_t seq = 4; seq <= 101; ++seq)
        inOrder.push_back(seq);
    feed(inOrder);
    EXPECT_EQ(mgr.missing(sender), (Seqs{2})); // 101 < 2 + 100
    // 102 is exactly 100 past 2, the first distance that counts as too late.
    feed({102});
    EXPECT_TRUE(ask().empty());
    EXPECT_EQ(context.givenUp, (Seqs{2}));
    EXPECT_TRUE(log.contains("audio lost because too late, uid=1001, seq=2, last_seq=102"));
}

TEST_F(LossDetection, OutOfRangeNumbersResetOnlyWhenFiveComeInARow) {
    feed({10});
    // Four repeats, since the fifth in a row triggers the reset. Each stays out of range because a
    // rejected number does not become the newest.
    EXPECT_FALSE(feed({111, 111, 111, 111})); // 101 ahead: not a gap
    EXPECT_TRUE(mgr.missing(sender).empty());
    feed({11}); // an in-order packet ends the run
    // The newest number is now 11, so 112 is again 101 ahead. The four earlier strays no longer
    // count, or the first of these would already reset.
    feed({112, 112, 112, 112});
    EXPECT_EQ(context.rttResets, 0);
    feed({112}); // the fifth in a row
    EXPECT_EQ(context.rttResets, 1);
    EXPECT_TRUE(log.contains("seems restart"));

    // after the reset the next number starts the sequence anew
    EXPECT_FALSE(feed({5000}));
    // Had the old position survived, 5000 would be out of range and 5001 would not be listed.
    EXPECT_TRUE(feed({5002}));
    EXPECT_EQ(mgr.missing(sender), (Seqs{5001}));
}

TEST_F(LossDetection, FarBehindNumbersCountTowardsTheReset) {
    feed({1000});
    // 990 behind is out of range just like a jump too far ahead, so these count towards a run of
    // five as well.
    feed({10, 10, 10, 10});
    EXPECT_EQ(context.rttResets, 0);
    feed({10});
    EXPECT_EQ(context.rttResets, 1);
    // late but near: neither a gap nor a reset
    feed({2000, 1950});
    EXPECT_TRUE(mgr.missing(sender).empty());
}

TEST_F(LossDetection, HugeJumpsNeverCreateLongLists) {
    // Distances run around the 2^32 circle: the second row jumps exactly 2^31, and in the fourth
    // 0xffffffff - 50 lies 56 behind 5, not billions ahead.
    const std::vector<std::pair<uint32_t, uint32_t>> jumps = {
        {1, 0x7fffffff}, {1, 0x80000001}, {0x80000000, 1}, {5, 0xffffffff - 50}, {7, 4000000000u}};
    for (const auto& jump : jumps) {
        SCOPED_TRACE(jump.second);
        // Each row needs a sequence of its own; otherwise its first number would be measured
        // against the previous row's numbers.
        mgr.reset(sender);
        feed({jump.first, jump.second});
        EXPECT_TRUE(mgr.missing(sender).empty());
        EXPECT_EQ(context.stats[kStatLost], 0);
    }
}

TEST_F(LossDetection, SequenceWrapsAroundLikeAnyOtherStep) {
    feed({0xfffffffdu, 0xfffffffeu});
    // From 0xfffffffe to 2 is a step of four, leaving three numbers out across the wrap.
    EXPECT_TRUE(feed({2}));
    EXPECT_EQ(mgr.missing(sender), (Seqs{0xffffffffu, 0, 1})); // oldest first
    EXPECT_EQ(ask(), (Seqs{0xffffffffu, 0, 1}));
    feed({0});
    EXPECT_EQ(mgr.missing(sender), (Seqs{0xffffffffu, 1}));
    EXPECT_EQ(context.stats[kStatResendReceive], 1);
    feed({3, 4});
    EXPECT_EQ(mgr.missing(sender), (Seqs{0xffffffffu, 1}));
}

TEST_F(LossDetection, MapIsTrimmedToFiftyAndRequestsHoldTen) {
    feed({1});
    EXPECT_TRUE(feed({100})); // 98 missing: 2..99
    EXPECT_EQ(context.stats[kStatLost], 98);
    const Seqs missing = mgr.missing(sender);
    ASSERT_EQ(missing.size(), 50u);
    EXPECT_EQ(missing.front(), 50u); // the oldest 48 were trimmed and count as lost
    EXPECT_EQ(context.givenUp.size(), 48u);
    EXPECT_EQ(context.givenUp.front(), 2u);
    EXPECT_EQ(ask(), (Seqs{50, 51, 52, 53, 54, 55, 56, 57, 58, 59}));
    // The clock has not moved, so the first ten are still waiting out their interval and the next
    // ten get their turn.
    EXPECT_EQ(ask(), (Seqs{60, 61, 62, 63, 64, 65, 66, 67, 68, 69}));
}

TEST_F(LossDetection, ResetForgetsOneSenderOrAll) {
    const UserKey other{2002, 1, 2};
    feed({1, 3});
    mgr.onAudioSeq(other, 1);
    mgr.onAudioSeq(other, 4);
    mgr.reset(sender);
    EXPECT_TRUE(mgr.missing(sender).empty());
    EXPECT_EQ(mgr.missing(other), (Seqs{2, 3}));
    // Against the old newest number 3 this would open a gap of 46, from 4 to 49.
    EXPECT_FALSE(feed({50})); // starts anew, no gap from 3
    mgr.resetAll();
    EXPECT_TRUE(mgr.missing(other).empty());
    Seqs none;
    mgr.getLostSeq(UserKey{9, 1, 9}, none);
    EXPECT_TRUE(none.empty());
}

TEST_F(LossDetection, MadeUpSendersAreNotWatchedPastTheLimit) {
    for (uint64_t uid = 1; uid <= TonelinkLostMgr::kMaxSenders; ++uid) {
        mgr.onAudioSeq(UserKey{uid, 1, 2}, 1);
        // Skipping 2 leaves one number missing, which shows that the sender is watched.
        mgr.onAudioSeq(UserKey{uid, 1, 2}, 3);
    }
    EXPECT_EQ(mgr.missing(UserKey{TonelinkLostMgr::kMaxSenders, 1, 2}), (Seqs{2}));
    const UserKey late{100000, 1, 2};
    EXPECT_FALSE(mgr.onAudioSeq(late, 1));
    EXPECT_FALSE(mgr.onAudioSeq(late, 3));
    EXPECT_TRUE(mgr.missing(late).empty());
    EXPECT_TRUE(log.contains("too many senders, not watched, uid=100000-2"));
}

TEST(SendCache, KeepsFirstCopyEvictsOldestAndCopiesOut) {
    TonelinkSendCache cache;
    cache.put(7, 1, "first", 5);
    cache.put(7, 2, "second", 6);
    std::string out;
    ASSERT_TRUE(cache.find(7, out));
    EXPECT_EQ(out, "first");

    // With 7 already held this is one entry more than fits, so exactly one is pushed out.
    for (uint32_t seq = 100; seq < 100 + TonelinkSendCache::kCapacity; ++seq)
        cache.put(seq, seq, "x", 1);
    EXPECT_EQ(cache.size(), TonelinkSendCache::kCapacity);
    EXPECT_FALSE(cache.find(7, out)); // the oldest went first
    EXPECT_TRUE(cache.find(100, out));

    const std::string big(3000, 'b'); // larger than the first buffer, put into a reused one
    cache.put(5, 0, big.data(), big.size());
    EXPECT_TRUE(cache.find(5, out));
    EXPECT_EQ(out, big);
    // 100 goes although 5 is the smaller number: eviction follows the order of insertion.
    EXPECT_FALSE(cache.find(100, out));

    cache.clear();
    EXPECT_EQ(cache.size(), 0u);
    EXPECT_FALSE(cache.find(5, out));
}

TEST(SendCache, RequestsAreAnsweredForTheTenLargest) {
    // Twelve asked, ten answered from the largest down, so 2 and 1 fall out.
    const Seqs asked = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    EXPECT_EQ(TonelinkSendCache::answerOrder(asked), (Seqs{12, 11, 10, 9, 8, 7, 6, 5, 4, 3}));
    EXPECT_EQ(TonelinkSendCache::answerOrder({4, 4, 2}), (Seqs{4, 2}));
    EXPECT_TRUE(TonelinkSendCache::answerOrder({}).empty());
}

} // namespace
