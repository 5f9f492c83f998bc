// One member's jitter buffer on the manual clock. A sender makes a 20-ms frame every 20 ms; the
// network delivers each one after its own delay (or never, or twice); the player asks for a frame
// every 20 ms. Each row says which sequence numbers must come out, in ascending order, and which
// must not.
#include "ajt_buffer.h"
#include "ajt_frame.h"

#include "support/log_capture.h"
#include "support/manual_clock.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <ostream>
#include <set>
#include <vector>

namespace kelo {
namespace video {
namespace {

// The uid 77 reappears in the log texts the rows below expect.
const UserKey kKey(77, 1, 2);

// Takes a frame from the shared pool and fills it with the low two bytes of the sequence number.
// The tests hand it on to addFrame() and themselves put back only what getFrame() returns.
AJTFrame* makeFrame(uint64_t stamp, uint32_t seq, bool mute = false) {
    AJTFrame* frame = AJTFramePool::instance().get();
    const uint8_t payload[2] = {static_cast<uint8_t>(seq), static_cast<uint8_t>(seq >> 8)};
    frame->assign(kKey, stamp, seq, payload, sizeof(payload), 0, mute ? 1 : 0);
    return frame;
}

struct Delivery {
    uint32_t seq;
    uint64_t delayMs; // after the frame's send time
};

// One row of the table: what the network does to a stream, and what must come out. The defaults
// describe fifty frames, numbered from 1, that arrive on time.
struct Scenario {
    const char* name = "";
    uint32_t frames = 50;
    uint32_t firstSeq = 1;
    std::map<uint32_t, int64_t> delays; // seq -> extra delay; -1: never arrives
    std::vector<Delivery> extra;        // second copies
    // Zero means no jump, so a jump cannot be placed before frame 1.
    uint32_t jumpAfter = 0;             // frames after this one carry seq + jump
    uint32_t jump = 0;
    std::set<uint32_t> absent;
    // Left empty, it stands for every frame sent, less those in absent.
    std::set<uint32_t> mustPlay;
    const char* expectLog = nullptr;
    size_t expectLogCount = 0; // 0: at least once
};

void PrintTo(const Scenario& s, std::ostream* os) {
    *os << s.name;
}

// Clock and log capture are fresh for each row, so log counts cover that row alone.
class BufferScenario : public ::testing::TestWithParam<Scenario> {
protected:
    test::ManualClock clock;
    test::LogCapture log;
};

// Lays out the whole delivery schedule first, then steps the clock through it while adding and
// playing frames, and at the end compares what was played with the row.
TEST_P(BufferScenario, PlaysInOrderWhatItShould) {
    const Scenario& s = GetParam();
    const uint64_t t0 = clock.wallMs();
    // A multimap, since two frames may arrive in the same millisecond: frame 20 delayed by 200 ms
    // arrives at t0+580, just when frame 30 does.
    std::multimap<uint64_t, std::pair<uint32_t, uint64_t>> arrivals; // at -> (seq, stamp)
    std::set<uint32_t> sent;
    for (uint32_t i = 0; i < s.frames; ++i) {
        const uint32_t index = s.firstSeq + i;
        // With jumpAfter 30 and jump 970, frame 30 keeps its number and frame 31 goes out as 1001.
        const uint32_t seq = s.jumpAfter != 0 && index > s.jumpAfter ? index + s.jump : index;
        // Frames that never arrive are recorded as sent too, so a row that loses one must list it
        // in absent.
        sent.insert(seq);
        const uint64_t sendAt = t0 + 20ULL * i;
        auto delay = s.delays.find(seq);
        if (delay != s.delays.end() && delay->second < 0) {
            continue;
        }
        const uint64_t extra = delay == s.delays.end() ? 0 : static_cast<uint64_t>(delay->second);
        arrivals.emplace(sendAt + extra, std::make_pair(seq, sendAt));
        for (const Delivery& copy : s.extra) {
            if (copy.seq == seq) {
                arrivals.emplace(sendAt + copy.delayMs, std::make_pair(seq, sendAt));
            }
        }
    }

    AJTBuffer buffer(kKey);
    std::vector<uint32_t> played;
    // Three more seconds after the last send slot let the longest delay, 1000 ms, run out and the
    // buffer empty itself.
    const uint64_t end = t0 + 20ULL * s.frames + 3000;
    // The clock must move in steps of 1 ms because arrivals are looked up by exact time; in steps
    // of 20 a frame due at t0+210 would be skipped.
    for (uint64_t now = t0; now <= end; now = clock.wallMs()) {
        auto due = arrivals.equal_range(now);
        for (auto it = due.first; it != due.second; ++it) {
            buffer.addFrame(now, makeFrame(now, it->second.first));
        }
        // Arrivals of this millisecond have gone in before the tick, so a frame that comes exactly
        // at its turn can still be played.
        if ((now - t0) % 20 == 0) {
            if (AJTFrame* frame = buffer.getFrame(now)) {
                played.push_back(frame->seq);
                AJTFramePool::instance().put(frame);
            }
        }
        clock.advance(1);
    }

    EXPECT_TRUE(std::is_sorted(played.begin(), played.end()));
    // is_sorted() accepts equal neighbours, so repeats need their own check. In an ascending list,
    // equal numbers stand next to each other, where adjacent_find() sees them.
    EXPECT_EQ(std::adjacent_find(played.begin(), played.end()), played.end()) << "a frame played twice";
    const std::set<uint32_t> playedSet(played.begin(), played.end());
    for (uint32_t seq : s.absent) {
        EXPECT_EQ(playedSet.count(seq), 0u) << "seq " << seq << " must not play";
    }
    const std::set<uint32_t>& expected = s.mustPlay.empty() ? sent : s.mustPlay;
    for (uint32_t seq : expected) {
        if (s.absent.count(seq) == 0) {
            EXPECT_EQ(playedSet.count(seq), 1u) << "seq " << seq << " must play";
        }
    }
    if (s.expectLog != nullptr) {
        if (s.expectLogCount == 0) {
            EXPECT_TRUE(log.contains(s.expectLog)) << s.expectLog;
        } else {
            EXPECT_EQ(log.count(s.expectLog), s.expectLogCount) << s.expectLog;
        }
    }
}

std::set<uint32_t> range(uint32_t first, uint32_t last) {
    std::set<uint32_t> seqs;
    for (uint32_t seq = first; seq <= last; ++seq) {
        seqs.insert(seq);
    }
    return seqs;
}

Scenario inOrder() {
    Scenario s;
    s.name = "InOrder";
    s.expectLog = "start to play";
    s.expectLogCount = 1;
    return s;
}

// Frame 10 arrives at t0+210, after 11; frame 20 arrives at t0+430, after 21 and 22. Both are back
// before their turn, so the order must be restored without losing either.
Scenario reordered() {
    Scenario s;
    s.name = "Reordered";
    s.delays = {{10, 30}, {20, 50}};
    return s;
}

// Playing starts with the eighth frame at t0+140, which puts the turn of frame 20 at t0+520. It
// arrives at t0+580, so the player has to hold back for 60 ms and then go on with 20 rather than
// 21.
Scenario awaited() {
    Scenario s;
    s.name = "AwaitedPastTheBufferDepth";
    s.delays = {{20, 200}};
    s.expectLog = "wait accept, uid=77, seq=20";
    s.expectLogCount = 1;
    return s;
}

// Frame 20 never comes, so the wait for it must run out and 21 be played in its place.
Scenario lostGivenUp() {
    Scenario s;
    s.name = "LostGivenUp";
    s.delays = {{20, -1}};
    s.absent = {20};
    s.expectLog = "don't wait, uid=77, want_play=20, real_play=21";
    return s;
}

// Frame 20 arrives at t0+1380, long after the wait for it has ended and later frames have played.
// It must be refused, as playing it would break the order. The expected text stops before the last
// played number, which depends on the timing.
Scenario late() {
    Scenario s;
    s.name = "LateAfterItsTurn";
    s.delays = {{20, 1000}};
    s.absent = {20};
    s.expectLog = "frame too late, uid=77, seq=20 lastPlaySeq=";
    return s;
}

// The copy of frame 15 comes at t0+285, 5 ms after the first and well before its turn at t0+420.
// The first is therefore still held, and the copy counts as a duplicate and not as late.
Scenario duplicate() {
    Scenario s;
    s.name = "Duplicate";
    s.extra = {{15, 5}};
    s.expectLog = "audio jitter add duplicate frame";
    s.expectLogCount = 1;
    return s;
}

// Frames 31 to 60 go out as 1001 to 1030, too far ahead of 30 to be accepted. The first five are
// refused, the fifth refusal resets the buffer, and 1006 is then taken as the start of a new
// stream. Frames 1 to 30 are not checked, since the reset may drop some that are still held.
Scenario jumpResets() {
    Scenario s;
    s.name = "JumpResets";
    s.frames = 60;
    s.jumpAfter = 30;
    s.jump = 970;
    s.absent = range(1001, 1005);
    s.mustPlay = range(1006, 1030);
    s.expectLog = "reset for too many errors";
    s.expectLogCount = 1;
    return s;
}

INSTANTIATE_TEST_SUITE_P(Rows, BufferScenario,
                         ::testing::Values(inOrder(), reordered(), awaited(), lostGivenUp(), late(), duplicate(), jumpResets()),
                         [](const ::testing::TestParamInfo<Scenario>& info) { return info.param.name; });

// The distance is measured from the highest number held: 210 is 200 above 10 and goes in, then 411
// is 201 above 210 and is refused, leaving the count at two.
TEST(BufferJump, TwoHundredOverMaxIsAcceptedTwoHundredOneIsNot) {
    test::ManualClock clock;
    test::LogCapture log;
    AJTBuffer buffer(kKey);
    const uint64_t now = clock.wallMs();
    buffer.addFrame(now, makeFrame(now, 10));
    buffer.addFrame(now, makeFrame(now, 210));
    EXPECT_EQ(buffer.frameCount(), 2u);
    buffer.addFrame(now, makeFrame(now, 411));
    EXPECT_EQ(buffer.frameCount(), 2u);
    EXPECT_EQ(log.count("late 200 seqs"), 1u);
}

// Zero is not a valid sequence number, and a null frame is refused in the same way, with the same
// log line.
TEST(BufferInput, SeqZeroAndNullAreRejected) {
    test::ManualClock clock;
    test::LogCapture log;
    AJTBuffer buffer(kKey);
    buffer.addFrame(clock.wallMs(), makeFrame(clock.wallMs(), 0));
    buffer.addFrame(clock.wallMs(), nullptr);
    EXPECT_EQ(buffer.frameCount(), 0u);
    EXPECT_EQ(log.count("invalid paramter!!!, uid=77"), 2u);
}

TEST(BufferInput, FifthConsecutiveLateFrameResetsAndDropsFrames) {
    test::ManualClock clock;
    test::LogCapture log;
    AJTBuffer buffer(kKey);
    const uint64_t t0 = clock.wallMs();
    for (uint32_t seq = 1; seq <= 12; ++seq) {
        buffer.addFrame(t0 + 20 * seq, makeFrame(t0 + 20 * seq, seq));
    }
    // The twelve stamps span 220 ms, more than the start span of 120 ms, so the first call already
    // plays.
    AJTFrame* frame = buffer.getFrame(t0 + 300);
    ASSERT_NE(frame, nullptr);
    EXPECT_EQ(frame->seq, 1u);
    AJTFramePool::instance().put(frame);
    for (int i = 0; i < 4; ++i) {
        buffer.addFrame(t0 + 300, makeFrame(t0 + 300, 1)); // equal to lastPlaySeq: late
    }
    // Four late frames change nothing: eleven of the twelve are still held and playing goes on.
    // The fifth in a row empties the buffer and sends it back to buffering.
    EXPECT_EQ(buffer.frameCount(), 11u);
    EXPECT_FALSE(buffer.isWaitingToStart());
    buffer.addFrame(t0 + 300, makeFrame(t0 + 300, 1));
    EXPECT_EQ(buffer.frameCount(), 0u);
    EXPECT_TRUE(buffer.isWaitingToStart());
    EXPECT_EQ(log.count("frame too late"), 5u);
    // Frame 1 has been played and is no longer held, so its copies are late and not duplicates.
    EXPECT_EQ(log.count("add duplicate"), 0u);
}

TEST(BufferInput, LateFirstFrameDoesNotFakeALongSpan) {
    // Frame 1 arrives after 2..6, so the first frame's stamp lies after the last one's: the span
    // is not negative-turned-huge, and the buffer keeps buffering.
    test::ManualClock clock;
    AJTBuffer buffer(kKey);
    const uint64_t t0 = clock.wallMs();
    for (uint32_t seq = 2; seq <= 6; ++seq) {
        buffer.addFrame(t0 + 20 * seq, makeFrame(t0 + 20 * seq, seq));
    }
    // The first stamp is now t0+200 and the last t0+120. Their difference of -80 ms, taken as
    // unsigned, would be close to 2^64 and would start playing at once.
    buffer.addFrame(t0 + 200, makeFrame(t0 + 200, 1));
    EXPECT_EQ(buffer.frameCount(), 6u);
    EXPECT_EQ(buffer.getFrame(t0 + 200), nullptr);
    EXPECT_TRUE(buffer.isWaitingToStart());
}

TEST(BufferWait, SixthNewWaitInOneRoundIsRefused) {
    test::ManualClock clock;
    test::LogCapture log;
    AJTBuffer buffer(kKey);
    const uint64_t t0 = clock.wallMs();
    for (uint32_t seq = 1; seq <= 9; ++seq) {
        buffer.addFrame(t0 + 20 * seq, makeFrame(t0 + 20 * seq, seq));
    }
    // Plays the buffer empty while the clock stands still, so that 10 is the next number wanted
    // when the holes begin.
    for (uint32_t seq = 1; seq <= 9; ++seq) {
        AJTFrame* frame = buffer.getFrame(t0);
        ASSERT_NE(frame, nullptr);
        AJTFramePool::instance().put(frame);
    }
    // Holes at 10, 12, ..., 20: each time only the frame after the hole is there, just arrived.
    for (uint32_t round = 0; round < 6; ++round) {
        const uint32_t hole = 10 + 2 * round;
        const uint64_t now = clock.wallMs();
        buffer.addFrame(now, makeFrame(now, hole + 1));
        if (round < 5) {
            EXPECT_EQ(buffer.getFrame(now), nullptr) << "waits for " << hole;
            if (round == 0) {
                // Asking again for the same hole must not use up another wait, so waitTimes() is
                // still 1 after this round.
                EXPECT_EQ(buffer.getFrame(now), nullptr) << "the same wait again, not a new one";
            }
            EXPECT_EQ(buffer.policy().waitTimes(), round + 1);
            clock.advance(251); // longer than a frame may be waited for
        }
        AJTFrame* frame = buffer.getFrame(clock.wallMs());
        ASSERT_NE(frame, nullptr) << "round " << round;
        EXPECT_EQ(frame->seq, hole + 1);
        AJTFramePool::instance().put(frame);
    }
    EXPECT_EQ(log.count("don't wait because wait_times>=3"), 1u);
    EXPECT_EQ(log.count("start wait"), 5u);
}

struct StartRow {
    int rtt;
    size_t framesHeldAtStart;
};

class BufferStart : public ::testing::TestWithParam<StartRow> {};

// Feeds one frame every 20 ms and asks for one after each, until the first comes out; the frames
// held at that moment show the start span in use.
TEST_P(BufferStart, FirstFrameWaitsForTheStartSpan) {
    test::ManualClock clock;
    AJTBuffer buffer(kKey);
    if (GetParam().rtt > 0) {
        buffer.setRtt(static_cast<uint32_t>(GetParam().rtt));
    }
    for (uint32_t seq = 1; seq <= 30; ++seq) {
        const uint64_t now = clock.wallMs();
        buffer.addFrame(now, makeFrame(now, seq));
        // Read before getFrame(), which takes the played frame out of the count.
        const size_t held = buffer.frameCount();
        if (AJTFrame* frame = buffer.getFrame(now)) {
            EXPECT_EQ(held, GetParam().framesHeldAtStart);
            EXPECT_EQ(frame->seq, 1u);
            AJTFramePool::instance().put(frame);
            return;
        }
        clock.advance(20);
    }
    ADD_FAILURE() << "never started";
}

// The span has to exceed the limit, not just reach it. Seven frames span exactly 120 ms, so
// playing starts at eight, with 140 ms. An rtt of 600 doubles the limit to 240 ms: thirteen frames
// reach it and the fourteenth passes it.
INSTANTIATE_TEST_SUITE_P(Rows, BufferStart, ::testing::Values(StartRow{0, 8}, StartRow{600, 14}));

TEST(BufferEat, MuteRunOfFiveKeepsItsEndsAndRunOfFourStays) {
    test::ManualClock clock;
    test::LogCapture log;
    AJTBuffer buffer(kKey);
    const uint64_t now = clock.wallMs();
    // All the stamps lie 600 to 980 ms in the past, so the buffer begins with a backlog of 380 ms
    // and has reason to shorten silence.
    const uint64_t base = now - 1000;
    for (uint32_t seq = 1; seq <= 20; ++seq) {
        // Two silent runs, 5 to 9 and 12 to 15. Of the first only the inner frames 6, 7 and 8 go;
        // the second is one frame too short to be touched.
        const bool mute = (seq >= 5 && seq <= 9) || (seq >= 12 && seq <= 15);
        buffer.addFrame(base + 20 * seq, makeFrame(base + 20 * seq, seq, mute));
    }
    std::vector<uint32_t> played;
    for (int tick = 0; tick < 40; ++tick) {
        if (AJTFrame* frame = buffer.getFrame(now + 20 * tick)) {
            played.push_back(frame->seq);
            AJTFramePool::instance().put(frame);
        }
        if (tick == 0) {
            EXPECT_EQ(buffer.eaten(), (std::set<uint32_t>{6, 7, 8}));
            // Of twenty frames, three were eaten and one was played by this tick.
            EXPECT_EQ(buffer.frameCount(), 16u);
        }
    }
    const std::vector<uint32_t> expected = {1, 2, 3, 4, 5, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20};
    EXPECT_EQ(played, expected);
    EXPECT_TRUE(log.contains("mutes=[5-9]"));
    EXPECT_FALSE(log.contains("mutes=[12-15]"));
    EXPECT_FALSE(log.contains("should wait")) << "eaten frames are not waited for";
}

// Frames 1 to 5 are speech and 6 to 8 silence. Once 5 is played, the next frame is silent and only
// three are left, so the buffer goes back to buffering, and it does so within the call that
// returned 5.
TEST(BufferTalkSpurt, SilenceNextWithFewFramesLeftRestartsBuffering) {
    test::ManualClock clock;
    test::LogCapture log;
    AJTBuffer buffer(kKey);
    const uint64_t t0 = clock.wallMs();
    for (uint32_t seq = 1; seq <= 8; ++seq) {
        buffer.addFrame(t0 + 20 * seq, makeFrame(t0 + 20 * seq, seq, seq >= 6));
    }
    clock.advance(2000); // no reset lately
    const uint64_t now = clock.wallMs();
    for (uint32_t expected = 1; expected <= 5; ++expected) {
        AJTFrame* frame = buffer.getFrame(now + 20 * expected);
        ASSERT_NE(frame, nullptr);
        EXPECT_EQ(frame->seq, expected);
        AJTFramePool::instance().put(frame);
    }
    EXPECT_TRUE(buffer.isWaitingToStart());
    EXPECT_EQ(buffer.frameCount(), 3u) << "the silent frames stay";
    EXPECT_TRUE(log.contains("new paragraph, reset!!! uid=77, frames=3"));
}

} // namespace
} // namespace video
} // namespace kelo
