/*
 * Checks how tasks get their ids and when a timer counts as expired. Ids come from one shared
 * counter, rise with each constructed task and are carried along by copying and assignment instead
 * of being drawn anew. A timer compares the time it is given with its last update plus its
 * interval, and one started at construction takes that last update from the installed clock.
 */
#include <norvicore/proto_task.h>

#include "support/manual_clock.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <thread>
#include <vector>

using kelo::test::ManualClock;

namespace {

class NamedTask : public ProtoTask {
public:
    explicit NamedTask(const char* name) : ProtoTask(name) {}
    void run() override {}
};

} // namespace

// Ids are process-wide: other tests of this program take ids too, so only their order is fixed.
TEST(ProtoTask, IdsFollowConstructionAndACopyKeepsItsSource) {
    NamedTask first("first");
    NamedTask second("second");
    EXPECT_GE(first.getTaskId(), 1);
    EXPECT_EQ(second.getTaskId(), first.getTaskId() + 1);
    // The counter holds the id that the next task will get, one past the last handed out.
    EXPECT_EQ(ProtoTask::s_nLastTaskId.load(), second.getTaskId() + 1);
    EXPECT_EQ(second.getName(), "second");

    NamedTask copy(second);
    EXPECT_EQ(copy.getTaskId(), second.getTaskId());
    EXPECT_EQ(copy.getName(), "second");

    first = second;
    EXPECT_EQ(first.getTaskId(), second.getTaskId());
    EXPECT_EQ(first.getName(), "second");
}

TEST(ProtoTask, IdsStayUniqueWhenTasksAreMadeOnManyThreads) {
    constexpr int kThreads = 8;
    constexpr int kPerThread = 500;
    // One inner vector per thread, all made up front, so the threads append without sharing a
    // vector.
    std::vector<std::vector<int>> ids(kThreads);
    std::vector<std::thread> makers;
    for (int t = 0; t < kThreads; ++t) {
        makers.emplace_back([&ids, t] {
            for (int i = 0; i < kPerThread; ++i) {
                ids[t].push_back(NamedTask("made").getTaskId());
            }
        });
    }
    for (auto& maker : makers) {
        maker.join();
    }
    std::set<int> unique;
    for (const auto& perThread : ids) {
        // Later tasks of one thread get higher ids. Duplicates across threads would shrink the set
        // below 8 * 500 = 4000.
        EXPECT_TRUE(std::is_sorted(perThread.begin(), perThread.end()));
        unique.insert(perThread.begin(), perThread.end());
    }
    EXPECT_EQ(unique.size(), static_cast<size_t>(kThreads * kPerThread));
}

TEST(TimerTask, ExpiresStrictlyAfterTheInterval) {
    // With interval 1000 and last update 5000, 6000 is still in time and 6001 is late. A time
    // before the last update must not expire, though an unsigned now - last would wrap to a huge
    // value. The last pair needs a 64-bit sum: 1 + 0xFFFFFFFF is 0x100000000, which 32 bits would
    // turn into 0.
    const struct {
        uint32_t interval;
        uint64_t lastUpdate;
        uint64_t now;
        bool expired;
    } cases[] = {
        {1000, 5000, 6000, false}, {1000, 5000, 6001, true}, {1000, 5000, 4000, false},
        {0, 5000, 5000, false},    {0, 5000, 5001, true},    {0, 5000, 4999, false},
        {1000, 0, 1000, false},    {1000, 0, 1001, true},
        {0xFFFFFFFFu, 1, 0x100000000ull, false}, {0xFFFFFFFFu, 1, 0x100000001ull, true},
    };
    for (const auto& c : cases) {
        TimerTask timer(0, true, "timer", false, false);
        timer.setInterval(c.interval);
        timer.setLastUpdate(c.lastUpdate);
        EXPECT_EQ(timer.expire(c.now), c.expired)
            << "interval " << c.interval << " last " << c.lastUpdate << " now " << c.now;
    }
}

TEST(TimerTask, StartNowStampsTheMonotonicClockAndCopiesKeepEveryField) {
    // Set up before the timers, because a timer that starts at once reads the clock while it is
    // constructed. The two times differ widely, so a stamp of 77000 cannot be wall time.
    ManualClock clock(1'700'000'000'000ULL, 77'000);
    TimerTask started(250, true, "started", false, true);
    TimerTask unstarted(250, false, "unstarted", true, false);
    EXPECT_EQ(started.getLastUpdate(), 77'000u);
    EXPECT_EQ(unstarted.getLastUpdate(), 0u);
    EXPECT_EQ(started.getInterval(), 250u);
    EXPECT_TRUE(started.isRepeat());
    EXPECT_FALSE(started.isNeedDeleteTask());
    EXPECT_TRUE(unstarted.isNeedDeleteTask());

    TimerTask copy(unstarted);
    EXPECT_EQ(copy.getTaskId(), unstarted.getTaskId());
    EXPECT_FALSE(copy.isRepeat());
    EXPECT_TRUE(copy.isNeedDeleteTask());

    // The target differs from the source in both flags, the name and the last update, so a field
    // that assignment skipped would show.
    copy = started;
    EXPECT_EQ(copy.getTaskId(), started.getTaskId());
    EXPECT_EQ(copy.getName(), "started");
    EXPECT_EQ(copy.getLastUpdate(), 77'000u);
    EXPECT_TRUE(copy.isRepeat());
    EXPECT_FALSE(copy.isNeedDeleteTask());
}
