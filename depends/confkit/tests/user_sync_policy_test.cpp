// The user sync policy: the check intervals of every size tier, the check that queries the uid
// list once its interval has passed (on the meeting worker and the manual clock), what a uid list
// fetches by meeting size, the third-miss drop and the one retry of an empty uid list.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <norvicore/worker.h>

#include "meeting_context.h"
#include "support/log_capture.h"
#include "support/manual_clock.h"
#include "worker_drain.h"
#include "user_sync_policy.h"

using confkit::UserSyncPolicy;

namespace {

class RecordingSyncHost : public confkit::UserSyncHost {
public:
    explicit RecordingSyncHost(IWorker* worker) : worker(worker) {}

    IWorker* syncWorker() override { return worker; }
    confkit::MeetingContext* syncContext() override { return &context; }
    int syncMemberCount() override { return members.load(); }
    void syncQueryUids(int type) override { add("uids " + std::to_string(type)); }
    void syncQueryUsersByUids(const std::vector<uint64_t>& uids) override
    {
        std::string line = "users";
        for (uint64_t uid : uids) line += " " + std::to_string(uid);
        add(line);
    }
    // Counted once the check is over, so a test that sees the tick also sees its query.
    void syncCheckTick() override
    {
        if (policy != nullptr) policy->checkSyncUserList();
        ++ticks;
    }

    std::vector<std::string> queries() const
    {
        std::lock_guard<std::mutex> lock(mutex);
        return calls;
    }
    void clear()
    {
        std::lock_guard<std::mutex> lock(mutex);
        calls.clear();
    }

    IWorker* worker;
    confkit::MeetingContext context{5150};
    std::atomic<int> members{10};
    std::atomic<int> ticks{0};
    UserSyncPolicy* policy = nullptr;

private:
    void add(std::string line)
    {
        std::lock_guard<std::mutex> lock(mutex);
        calls.push_back(std::move(line));
    }
    mutable std::mutex mutex;
    std::vector<std::string> calls;
};

class UserSyncPolicyTest : public ::testing::Test {
protected:
    kelo::test::LogCapture log;
    kelo::test::ManualClock clock;
    RecordingSyncHost host{nullptr};
    UserSyncPolicy policy{host};
};

// Ticks the check until it queries; returns the number of ticks.
int ticksUntilQuery(UserSyncPolicy& policy, RecordingSyncHost& host, int limit = 400)
{
    for (int tick = 1; tick <= limit; ++tick) {
        policy.checkSyncUserList();
        if (!host.queries().empty()) return tick;
    }
    return -1;
}

}  // namespace

TEST_F(UserSyncPolicyTest, EachTierDrawsItsWholeIntervalRangeAndNothingElse)
{
    struct Case {
        int members;
        int tier;
        int low;
        int high;
    };
    const Case cases[] = {
        {0, 0, 15, 25},     {15, 0, 15, 25},     {16, 1, 25, 30},     {50, 1, 25, 30},
        {51, 2, 35, 60},    {100, 2, 35, 60},    {101, 3, 60, 120},   {300, 3, 60, 120},
        {301, 4, 120, 240}, {500, 4, 120, 240},  {501, 5, 300, 420},  {1000, 5, 300, 420},
        {1001, 6, 420, 900}, {100000, 6, 420, 900},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("members " + std::to_string(c.members));
        EXPECT_EQ(UserSyncPolicy::tierOf(c.members), c.tier);
        int lowest = 1 << 30;
        int highest = -1;
        // One draw per wall second, over enough seconds to meet both ends of the range.
        for (int second = 0; second < 6000; ++second) {
            clock.advance(1000);
            const int drawn = UserSyncPolicy::computeSyncInterval(c.members);
            lowest = std::min(lowest, drawn);
            highest = std::max(highest, drawn);
        }
        EXPECT_EQ(lowest, c.low);
        EXPECT_EQ(highest, c.high);
    }
}

TEST_F(UserSyncPolicyTest, DrawsWithinOneSecondAgree)
{
    const int first = UserSyncPolicy::randomInRange(420, 900);
    clock.advance(999 - (clock.wallMs() % 1000));
    EXPECT_EQ(UserSyncPolicy::randomInRange(420, 900), first);
}

TEST_F(UserSyncPolicyTest, CheckQueriesAllMembersOnceItsIntervalHasPassed)
{
    struct Case {
        int members;
        int minTicks;
        int maxTicks;
    };
    // 10 members: 15 to 25 s, three to five 5-second ticks; 2000 members: 420 to 900 s.
    const Case cases[] = {{10, 3, 5}, {40, 5, 6}, {2000, 84, 180}};
    for (const Case& c : cases) {
        SCOPED_TRACE("members " + std::to_string(c.members));
        host.members = c.members;
        host.clear();
        for (int round = 0; round < 20; ++round) {
            clock.advance(7000);
            policy.updateCheckSyncUserInterval();
            host.context.setUserCountChanged(true);
            const int interval = host.context.syncInterval();
            const int ticks = ticksUntilQuery(policy, host);
            EXPECT_EQ(ticks, (interval + 4) / 5) << "interval " << interval;
            EXPECT_GE(ticks, c.minTicks);
            EXPECT_LE(ticks, c.maxTicks);
            EXPECT_EQ(host.queries(), std::vector<std::string>{"uids 0"});
            EXPECT_FALSE(host.context.userCountChanged());
            EXPECT_EQ(policy.secondsCounter(), 0);
            host.clear();
        }
    }
}

TEST_F(UserSyncPolicyTest, CheckNeverWaitsLongerThan900Seconds)
{
    host.context.setSyncInterval(5000);  // a stored interval beyond the cap
    EXPECT_EQ(ticksUntilQuery(policy, host), 180);
}

TEST_F(UserSyncPolicyTest, UidListFetchesByMeetingSize)
{
    const std::vector<uint64_t> listed = {1, 2, 3, 4};
    const std::vector<uint64_t> fresh = {3, 4};
    struct Case {
        int members;
        int type;
        std::vector<std::string> queries;
        bool notifyAll;
    };
    const Case cases[] = {
        {0, 0, {"users 1 2 3 4"}, true},
        {100, 0, {"users 1 2 3 4"}, true},
        {100, 2, {"users 1 2 3 4"}, true},
        {200, 0, {"uids 2", "users 3 4"}, false},  // narrowed to the normal members, new uids only
        {200, 2, {"users 3 4"}, false},
        {500, 0, {"uids 2", "users 3 4"}, false},
        {800, 0, {"uids 2"}, false},  // the flag keeps its value
        {800, 2, {}, false},
        {2000, 0, {"uids 2"}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("members " + std::to_string(c.members) + " type " + std::to_string(c.type));
        host.clear();
        host.context.setSyncInterval(1);
        policy.syncUsersByUidList(c.members, c.type, listed, fresh);
        EXPECT_EQ(host.queries(), c.queries);
        EXPECT_EQ(policy.isNotifyUsers(), c.notifyAll);
        // A new interval is drawn for the count.
        const int tier = UserSyncPolicy::tierOf(c.members);
        const int bounds[][2] = {{15, 25}, {25, 30}, {35, 60}, {60, 120}, {120, 240}, {300, 420}, {420, 900}};
        EXPECT_GE(host.context.syncInterval(), bounds[tier][0]);
        EXPECT_LE(host.context.syncInterval(), bounds[tier][1]);
    }
    // Above 500 members the all-listed mark stays as a smaller meeting left it.
    policy.syncUsersByUidList(10, 0, listed, fresh);
    policy.syncUsersByUidList(800, 2, listed, fresh);
    EXPECT_TRUE(policy.isNotifyUsers());
}

TEST_F(UserSyncPolicyTest, TypeMinusOneQueriesNothing)
{
    policy.queryUidList(-1);
    policy.queryUsersList(-1, {1, 2});
    policy.syncUsersByUidList(10, -1, {1, 2}, {2});
    EXPECT_TRUE(host.queries().empty());
}

TEST_F(UserSyncPolicyTest, MemberIsDroppedAtItsThirdMiss)
{
    int misses = 0;
    UserSyncPolicy::MissStep step = UserSyncPolicy::onUidMissed(misses);
    EXPECT_FALSE(step.drop);
    EXPECT_EQ(step.newMissCount, 1);
    step = UserSyncPolicy::onUidMissed(step.newMissCount);
    EXPECT_FALSE(step.drop);
    EXPECT_EQ(step.newMissCount, 2);
    step = UserSyncPolicy::onUidMissed(step.newMissCount);
    EXPECT_TRUE(step.drop);
    // A count beyond the limit (kept from an earlier meeting) drops at once.
    EXPECT_TRUE(UserSyncPolicy::onUidMissed(7).drop);
}

TEST_F(UserSyncPolicyTest, EmptyUidListIsRetriedOnceUntilMembersArrive)
{
    // Two empty lists in a row: one retry.
    EXPECT_TRUE(policy.onUidListArrived(true));
    EXPECT_FALSE(policy.onUidListArrived(true));
    EXPECT_FALSE(policy.onUidListArrived(true));
    // A list with members arms the retry again.
    EXPECT_FALSE(policy.onUidListArrived(false));
    EXPECT_TRUE(policy.onUidListArrived(true));
    EXPECT_FALSE(policy.onUidListArrived(true));
    EXPECT_EQ(UserSyncPolicy::kEmptyUidListRetryMs, 3000);
}

TEST(UserSyncPolicyWorkerTest, CheckRunsEveryFiveSecondsOnTheWorkerUntilStopped)
{
    kelo::test::LogCapture log;
    kelo::test::ManualClock clock;
    IWorker* worker = WorkerMgr::createWorker("meetingworker");
    {
        RecordingSyncHost host(worker);
        host.members = 10;
        UserSyncPolicy policy(host);
        host.policy = &policy;
        policy.startCheckSyncUserList();
        const int interval = host.context.syncInterval();
        EXPECT_GE(interval, 15);
        EXPECT_LE(interval, 25);

        // Armed on the worker; no tick before 5000 ms have passed.
        drain(worker);
        clock.advance(4990);
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        EXPECT_EQ(host.ticks.load(), 0);

        const int expectedTicks = (interval + 4) / 5;
        for (int tick = 1; tick <= expectedTicks; ++tick) {
            clock.advance(tick == 1 ? 11 : 5001);  // the worker scans at most every 10 ms of the clock
            ASSERT_TRUE(kelo::test::waitUntil([&] { return host.ticks.load() == tick; })) << "tick " << tick;
        }
        EXPECT_EQ(host.queries(), std::vector<std::string>{"uids 0"});

        policy.stopCheckSyncUserList();
        drain(worker);
        const int ticks = host.ticks.load();
        clock.advance(20000);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        EXPECT_EQ(host.ticks.load(), ticks);

        // Started again and destroyed while armed: the task leaves the worker first.
        policy.startCheckSyncUserList();
    }
    WorkerMgr::releaseWorker(worker);
}
