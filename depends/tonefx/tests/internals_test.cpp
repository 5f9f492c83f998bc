/*
 * Tests the pool of reusable audio frames, the frame's own size check, and the cost counters kept
 * for the capture and remote sides. The pool is one shared instance, while frames and cost
 * managers are made fresh in the tests that need them. Time comes from a manual clock, so each
 * measured cost is exact, and refusals and summaries are checked through captured log text.
 */
#include "audio_cost_mgr.h"
#include "audio_frame.h"

#include "support/log_capture.h"
#include "support/manual_clock.h"

#include <gtest/gtest.h>

#include <vector>

namespace kelo {
namespace video {
namespace {

TEST(AudioFramePoolTest, KeepsAtMostOneHundredAndOneClearedFrames) {
    AudioFramePool& pool = AudioFramePool::instance();
    std::vector<AudioFrame*> frames;
    // Taking 150 frames before giving any back puts more frames out than the pool may keep, so the
    // limit is reached whatever it held before.
    for (int i = 0; i < 150; ++i) {
        frames.push_back(pool.take());
    }
    const char block[4] = {1, 2, 3, 4};
    // Dirties the first frame, so that its clearing can be seen when it comes out again.
    ASSERT_TRUE(frames.front()->assign(block, sizeof(block)));
    for (AudioFrame* frame : frames) {
        pool.giveBack(frame);
    }
    EXPECT_EQ(pool.idleCount(), AudioFramePool::kMaxIdle + 1);

    // First in, first out: the frame given back first comes out first, cleared.
    AudioFrame* again = pool.take();
    EXPECT_EQ(again, frames.front());
    EXPECT_EQ(again->length(), 0);
    EXPECT_EQ(again->data()[0], 0);
    pool.giveBack(again);
}

TEST(AudioFramePoolTest, RefusesBlocksThatDoNotFit) {
    kelo::test::LogCapture log;
    AudioFrame frame;
    std::vector<char> big(AudioFrame::kCapacity + 1, 7);
    struct Case {
        const char* pcm;
        int len;
        bool fits;
    };
    const Case cases[] = {
        {big.data(), AudioFrame::kCapacity, true},
        {big.data(), AudioFrame::kCapacity + 1, false},
        {big.data(), -1, false},
        {nullptr, 10, false},
        {big.data(), 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.len);
        EXPECT_EQ(frame.assign(c.pcm, c.len), c.fits);
        // The same frame is used for all cases: a refused block must leave length 0, not the 1600
        // of the first case.
        EXPECT_EQ(frame.length(), c.fits ? c.len : 0);
    }
    EXPECT_TRUE(log.contains("audio frame assign, invalid packet assign, len=1601 m_nCapacity=1600"));
}

TEST(AudioCostMgrTest, KeepsAverageAndMaximumPerSide) {
    kelo::test::ManualClock clock;
    AudioCostMgr costs;
    costs.startProcessCapture();
    clock.advance(5);
    costs.stopProcessCapture();
    costs.startProcessCapture();
    clock.advance(15);
    costs.stopProcessCapture();
    costs.startProcessRemote();
    clock.advance(2);
    costs.stopProcessRemote();

    // Capture blocks took 5 and 15 ms: average (5 + 15) / 2 = 10, maximum 15. The remote block
    // must not count here.
    EXPECT_EQ(costs.capture().count, 2u);
    EXPECT_EQ(costs.capture().avgCost, 10u);
    EXPECT_EQ(costs.capture().maxCost, 15u);
    EXPECT_EQ(costs.remote().count, 1u);
    EXPECT_EQ(costs.remote().avgCost, 2u);

    // A clock set back while a block ran gives no time.
    costs.startProcessCapture();
    clock.setWallMs(kelo::test::ManualClock::kDefaultWallMs);
    costs.stopProcessCapture();
    EXPECT_EQ(costs.capture().count, 2u);
}

TEST(AudioCostMgrTest, LogsAndStartsOverEveryThreeThousandBlocks) {
    kelo::test::LogCapture log;
    kelo::test::ManualClock clock;
    AudioCostMgr costs;
    for (uint64_t i = 0; i < AudioCostMgr::kLogEvery - 1; ++i) {
        costs.startProcessRemote();
        // One block takes 9 ms and the other 2999 take 1 ms: 3008 / 3000 is 1 in whole numbers,
        // while the maximum stays 9.
        clock.advance(i == 10 ? 9 : 1);
        costs.stopProcessRemote();
    }
    // One block short of the limit nothing may be logged yet; the next block triggers the line and
    // clears the counters.
    EXPECT_FALSE(log.contains("tonefx process remote, count="));
    costs.startProcessRemote();
    clock.advance(1);
    costs.stopProcessRemote();

    EXPECT_TRUE(log.contains("tonefx process remote, count=3000, max_cost=9, avg_cost=1"));
    EXPECT_EQ(costs.remote().count, 0u);
    EXPECT_EQ(costs.remote().maxCost, 0u);
    EXPECT_EQ(costs.remote().avgCost, 0u);
}

} // namespace
} // namespace video
} // namespace kelo
