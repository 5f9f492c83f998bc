// Loss detection and resend requests on the manual clock.
#include "video_lost_checker.h"

#include "support/log_capture.h"
#include "support/manual_clock.h"

#include <norvicore/clock.h>

#include <gtest/gtest.h>

#include <cstdlib>

#include <map>
#include <set>
#include <vector>

using namespace sightlink;

namespace {

struct FakeContext : ILossContext {
    uint32_t rto = 150;
    int score = 70;
    uint32_t givenUp = 0;
    uint32_t getRto() override { return rto; }
    uint32_t getLastRtt() override { return 60; }
    uint32_t getSrtt() override { return 55; }
    int downloadScore() override { return score; }
    uint32_t downloadStatus() override { return 1; }
    void onLostGivenUp(uint64_t) override { ++givenUp; }
};

struct LossFixture : ::testing::Test {
    kelo::test::ManualClock clock;
    FakeContext context;
    VideoLostMgr mgr{context};
    uint64_t stamp = 1700000000000ull;

    VideoPacket packet(uint32_t seq, bool resend = false) {
        VideoPacket p;
        p.uid = 77;
        p.channel = 1;
        p.layer = 0;
        p.seq = seq;
        p.frameId = seq; // one packet per frame unless a test says otherwise
        p.packets = 1;
        p.baseSeq = seq - 1;
        p.frameType = 2;
        p.stamp = stamp;
        p.recvTime = protoMonotonicTime64();
        p.resend = resend ? 1 : 0;
        return p;
    }

    // What the link does for every received packet: update, then one scan with maximum 1.
    std::set<uint32_t> receive(const VideoPacket& p) {
        mgr.update(p);
        return scan();
    }
    std::set<uint32_t> scan() {
        std::set<uint32_t> out;
        mgr.getLostSeqs(77, protoMonotonicTime64(), 1, 0, out, 1);
        return out;
    }
    VideoLostChecker& checker() { return *mgr.find(77, 1, 0); }
};

using Seqs = std::set<uint32_t>;

TEST_F(LossFixture, GapsAreRequestedAfter30msExceptTheOneBeforeTheNewest) {
    receive(packet(1));
    receive(packet(2));
    EXPECT_EQ(receive(packet(5)), Seqs{});
    ASSERT_EQ(checker().entries().size(), 2u);
    EXPECT_EQ(checker().entries().at(3).tries, 0u);
    EXPECT_EQ(checker().entries().at(4).tries, 0u);

    // Scans are at most every 20 ms at this score; the one at arrival requested nothing.
    clock.advance(19);
    EXPECT_EQ(scan(), Seqs{});
    clock.advance(11);
    EXPECT_EQ(scan(), Seqs{3}); // 4 is last seq - 1: it may still come
    clock.advance(30);
    EXPECT_EQ(receive(packet(6)), Seqs{4});
    // 4 arrives late: its entry goes; 3 waits for its second try.
    receive(packet(4, true));
    EXPECT_EQ(checker().entries().count(4), 0u);
    EXPECT_EQ(checker().entries().at(3).tries, 1u);
}

TEST_F(LossFixture, BothGapsGoInOneRequestWhenANewerPacketArrives) {
    receive(packet(1));
    receive(packet(2));
    receive(packet(5));
    clock.advance(30);
    EXPECT_EQ(receive(packet(6)), (Seqs{3, 4}));
}

TEST_F(LossFixture, RetriesArePacedByTheClampedRtoAndGivenUpAfterTheLimits) {
    struct Case {
        std::string name;
        uint32_t rto;
        bool key;
        uint32_t tries;
    };
    for (const Case& c : {Case{"non-key, rto 150", 150, false, 2}, Case{"key, rto 150", 150, true, 6},
                          Case{"key, rto clamped up to 100", 20, true, 6},
                          Case{"non-key, rto clamped down to 200", 900, false, 2}}) {
        SCOPED_TRACE(c.name);
        VideoLostMgr local{context};
        context.rto = c.rto;
        context.givenUp = 0;
        local.update(packet(9));
        VideoPacket first = packet(10);
        if (c.key) { // a key frame of 4 packets, 10..13, whose first packet arrives
            first.frameType = 1;
            first.frameId = 100;
            first.baseSeq = 9;
            first.packets = 4;
        }
        local.update(first);
        local.update(packet(12));
        local.update(packet(13));
        const uint32_t spacing = std::min<uint32_t>(std::max<uint32_t>(c.rto, 100), 200) * 12 / 10;
        const uint64_t start = protoMonotonicTime64();
        uint32_t requests = 0;
        uint64_t lastRequest = 0;
        for (uint64_t t = 0; t <= 1300; ++t) {
            std::set<uint32_t> out;
            local.getLostSeqs(77, start + t, 1, 0, out, 1);
            if (out.count(11)) {
                // Scans come every 20 ms at this score, so a due request waits up to 20 ms.
                if (requests > 0) {
                    EXPECT_GT(t - lastRequest, spacing);
                    EXPECT_LE(t - lastRequest, spacing + 20);
                } else {
                    EXPECT_GE(t, 30u);
                    EXPECT_LE(t, 50u);
                }
                lastRequest = t;
                ++requests;
            }
        }
        EXPECT_EQ(requests, c.tries);
        EXPECT_EQ(local.find(77, 1, 0)->entries().count(11), 0u);
        EXPECT_EQ(context.givenUp, 1u);
    }
}

// On a good network the packets of the last key frame are asked for at once; the others wait for
// their group's parity (groups of ten: 21..30 here), at most kParityWaitMaxMs when the group does
// not fill up. Every entry is given up after 1200 ms at the latest.
TEST_F(LossFixture, GoodNetworksRequestKeyFramePacketsAtOnceAndTheRestAfterTheParityWait) {
    kelo::test::LogCapture log;
    context.score = 90;
    context.rto = 900; // clamped to 200: retries more than 240 ms apart
    receive(packet(19));
    VideoPacket key = packet(20);
    key.frameType = 1;
    key.frameId = 5;
    key.baseSeq = 19;
    key.packets = 3; // 20..22 belong to the key frame
    receive(key);
    receive(packet(25)); // 21, 22 key; 23, 24 not
    const uint64_t lostAt = protoMonotonicTime64();
    clock.advance(30);
    EXPECT_EQ(receive(packet(26)), (Seqs{21, 22}));
    std::map<uint32_t, std::vector<uint64_t>> requests; // seq -> times after the loss
    while (protoMonotonicTime64() < lostAt + 1200) {
        clock.advance(10);
        for (uint32_t seq : scan())
            requests[seq].push_back(protoMonotonicTime64() - lostAt);
    }
    // 21 and 22 were asked for four more times; 23 and 24 once the parity wait was over, then
    // once more, and given up after their two tries.
    EXPECT_EQ(requests[21], (std::vector<uint64_t>{280, 530, 780, 1030}));
    EXPECT_EQ(requests[22], requests[21]);
    EXPECT_EQ(requests[23], (std::vector<uint64_t>{VideoLostChecker::kParityWaitMaxMs, 550}));
    EXPECT_EQ(requests[24], requests[23]);
    EXPECT_TRUE(log.contains("resend max times, drop it! uid=77, seq=23"));
    EXPECT_EQ(checker().entries().size(), 2u);
    EXPECT_EQ(context.givenUp, 2u);
    clock.advance(10); // the next scan, 1210 ms after the loss
    scan();
    EXPECT_TRUE(checker().entries().empty());
    EXPECT_EQ(context.givenUp, 4u);
    EXPECT_TRUE(log.contains("resend too long time, drop it! uid=77, seq=21, diff=1210, rtt=60 srtt=55"));
}

// The age bound is a setting (KELO_VIDEO_RESEND_GIVE_UP_MS, read when a stream's checker is
// made): with 3000 ms the key frame's packets are still asked for after 1200 ms, until their
// tries run out; the age bound itself then no longer decides.
TEST_F(LossFixture, TheResendAgeBoundIsASetting) {
    kelo::test::LogCapture log;
    setenv("KELO_VIDEO_RESEND_GIVE_UP_MS", "3000", 1);
    context.score = 90;
    context.rto = 900;
    receive(packet(19));
    unsetenv("KELO_VIDEO_RESEND_GIVE_UP_MS");
    VideoPacket key = packet(20);
    key.frameType = 1;
    key.frameId = 5;
    key.baseSeq = 19;
    key.packets = 3;
    receive(key);
    receive(packet(23));
    const uint64_t lostAt = protoMonotonicTime64();
    clock.advance(30);
    EXPECT_EQ(receive(packet(24)), (Seqs{21, 22}));
    std::vector<uint64_t> requests;
    while (protoMonotonicTime64() < lostAt + 1210) {
        clock.advance(10);
        if (scan().count(21) != 0)
            requests.push_back(protoMonotonicTime64() - lostAt);
    }
    EXPECT_EQ(checker().entries().count(21), 1u);
    EXPECT_FALSE(log.contains("resend too long time"));
    while (protoMonotonicTime64() < lostAt + 3010) {
        clock.advance(10);
        if (scan().count(21) != 0)
            requests.push_back(protoMonotonicTime64() - lostAt);
    }
    // Six tries in all (the first at 30 ms), the last one later than 1200 ms.
    EXPECT_EQ(requests.size(), static_cast<std::size_t>(VideoLostChecker::kKeyTries - 1));
    ASSERT_FALSE(requests.empty());
    EXPECT_GT(requests.back(), VideoLostChecker::kGiveUpAfterMs);
    EXPECT_TRUE(checker().entries().empty());
    EXPECT_FALSE(log.contains("resend too long time"));
    EXPECT_TRUE(log.contains("resend max times, drop it! uid=77, seq=21"));
}

// On a good network a lost packet outside the key frame is left to its group's parity packet
// (groups of ten: 1..10, 11..20, ...), and asked for once the group is over and 30 ms later
// still missing: two losses in one group, or a lost parity, would otherwise freeze the picture
// until the next key frame. A sparse stream (a slow camera: one small packet a frame) fills a
// group in a second or more; its losses are asked for once they waited kParityWaitMaxMs, while
// the player still waits for their frame.
TEST_F(LossFixture, GoodNetworksAskForOtherPacketsOnceTheirParityCouldNotBringThemBack) {
    context.score = 90;
    Seqs requested;
    auto take = [&](const Seqs& out) { requested.insert(out.begin(), out.end()); };
    receive(packet(1));
    receive(packet(2));
    for (uint32_t seq = 5; seq <= 10; ++seq) { // 3 and 4 lost, the group still open
        clock.advance(40);
        take(receive(packet(seq)));
    }
    EXPECT_EQ(requested, Seqs{});
    clock.advance(40);
    take(receive(packet(11))); // the group is over: its parity could rebuild one, not two
    EXPECT_EQ(requested, Seqs{});
    clock.advance(30);
    take(receive(packet(12)));
    EXPECT_EQ(requested, (Seqs{3, 4}));

    receive(packet(3, true));
    receive(packet(4, true));

    // A lone loss the parity rebuilds within the wait is never asked for.
    requested.clear();
    for (uint32_t seq = 14; seq <= 21; ++seq) { // 13 lost
        clock.advance(40);
        take(receive(packet(seq)));
    }
    clock.advance(20);
    take(receive(packet(13, true)));
    clock.advance(20);
    take(receive(packet(22)));
    EXPECT_EQ(requested, Seqs{});
    EXPECT_TRUE(checker().entries().empty());

    // Packets 130 ms apart: 24 is lost, its group 21..30 stays open for another second.
    receive(packet(23));
    clock.advance(130);
    receive(packet(25));
    const uint64_t lostAt = protoMonotonicTime64();
    std::vector<uint64_t> asked; // times after the loss was seen
    for (uint32_t seq = 26; seq <= 29; ++seq) {
        clock.advance(130);
        if (receive(packet(seq)).count(24))
            asked.push_back(protoMonotonicTime64() - lostAt);
    }
    EXPECT_EQ(asked, std::vector<uint64_t>{390}); // the first packet after 300 ms
}

TEST_F(LossFixture, ScansRunAtMostEvery100msOnABadNetwork) {
    context.score = 40;
    receive(packet(1));
    receive(packet(4));
    receive(packet(5));
    clock.advance(30);
    EXPECT_EQ(scan(), Seqs{}); // due, but the last scan was 30 ms ago
    clock.advance(70);
    EXPECT_EQ(scan(), (Seqs{2, 3}));
    clock.advance(99);
    receive(packet(8));
    clock.advance(30); // 129 ms after the last scan
    EXPECT_EQ(scan(), Seqs{6});
    clock.advance(50);
    EXPECT_EQ(scan(), Seqs{});
}

TEST_F(LossFixture, KeyFramePacketsSurviveTheTrim) {
    receive(packet(10));
    VideoPacket key = packet(11);
    key.frameType = 1;
    key.frameId = 3;
    key.baseSeq = 10;
    key.packets = 30; // 11..40
    receive(key);
    receive(packet(160)); // 148 missing, 29 of them key-frame packets
    const auto& entries = checker().entries();
    ASSERT_EQ(entries.size(), 29u);
    EXPECT_EQ(entries.begin()->first, 12u);
    EXPECT_EQ(entries.rbegin()->first, 40u);
    for (const auto& e : entries)
        EXPECT_TRUE(e.second.isKey);

    // More than 100 key-frame entries: the oldest go, down to 100.
    VideoLostMgr big{context};
    big.update(packet(10));
    VideoPacket bigKey = packet(11);
    bigKey.frameType = 1;
    bigKey.frameId = 4;
    bigKey.baseSeq = 10;
    bigKey.packets = 130; // 11..140
    big.update(bigKey);
    big.update(packet(160));
    const auto& rest = big.find(77, 1, 0)->entries();
    ASSERT_EQ(rest.size(), 100u);
    EXPECT_EQ(rest.begin()->first, 41u);
    EXPECT_EQ(rest.rbegin()->first, 140u);
}

TEST_F(LossFixture, BurstsAndJumpsResetTheChecker) {
    kelo::test::LogCapture log;
    // 201 missing at once: no request goes out for them.
    receive(packet(1));
    receive(packet(203));
    EXPECT_TRUE(checker().entries().empty());
    EXPECT_EQ(checker().lastSeq(), 0u);
    EXPECT_TRUE(log.contains("video reset resend"));
    clock.advance(100);
    receive(packet(204)); // starts afresh
    EXPECT_EQ(receive(packet(206)), Seqs{});
    EXPECT_EQ(checker().entries().size(), 1u);

    // Re-sent packets far out of line are ignored and do not count toward the reset.
    for (int i = 0; i < 5; ++i)
        receive(packet(2000, true));
    EXPECT_EQ(checker().lastSeq(), 206u);
    // Three fresh packets far out of line reset it.
    receive(packet(5000));
    receive(packet(5001));
    EXPECT_EQ(checker().lastSeq(), 206u);
    receive(packet(5002));
    EXPECT_EQ(checker().lastSeq(), 0u);
    EXPECT_TRUE(checker().entries().empty());

    // A stamp 5 s away is out of line as well.
    receive(packet(10));
    stamp += 5001;
    receive(packet(11));
    EXPECT_EQ(checker().lastSeq(), 10u);
}

TEST_F(LossFixture, AKeyFrameOfTheLargestCountKeepsItsNewestThousandNumbers) {
    receive(packet(64530));
    VideoPacket key = packet(64531);
    key.frameType = 1;
    key.frameId = 7;
    key.baseSeq = 0;
    key.packets = 65535; // 1..65535; the set keeps 64536..65535
    receive(key);
    receive(packet(64540));
    const auto& entries = checker().entries();
    ASSERT_EQ(entries.size(), 8u);
    for (const auto& e : entries) {
        SCOPED_TRACE(e.first);
        EXPECT_EQ(e.second.isKey, e.first >= 64536u);
    }
}

TEST_F(LossFixture, LateAndRepeatedPacketsAtTheTopOfTheSequenceSpaceAreNoGap) {
    const uint32_t top = 0xffffffffu;
    receive(packet(top - 3));
    receive(packet(top - 1)); // top - 2 is lost
    receive(packet(top));
    ASSERT_EQ(checker().entries().size(), 1u);
    receive(packet(top));     // repeated
    receive(packet(top - 2)); // late
    EXPECT_TRUE(checker().entries().empty());
    EXPECT_EQ(checker().lastSeq(), top);
    receive(packet(top - 1)); // repeated, older than the newest
    EXPECT_TRUE(checker().entries().empty());
    EXPECT_EQ(checker().lastSeq(), top);
}

TEST_F(LossFixture, ResetAndClearForgetStreams) {
    kelo::test::LogCapture log;
    receive(packet(1));
    mgr.reset(77, 2);
    EXPECT_TRUE(log.contains("lost checker Not exist, uid=77, channel=2"));
    mgr.reset(77, 1);
    EXPECT_EQ(mgr.find(77, 1, 0), nullptr);
    mgr.reset(77, 1);
    EXPECT_TRUE(log.contains("lost checker Not exist, uid=77"));
    receive(packet(1));
    mgr.clear();
    std::set<uint32_t> out;
    mgr.getLostSeqs(77, protoMonotonicTime64(), 1, 0, out, 1);
    EXPECT_TRUE(out.empty());
}

} // namespace
