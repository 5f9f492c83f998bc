// The rosters against the room's lists: the third-miss drop of a uid list, the one retry of an
// empty uid list on the manual clock, how the count follows the lists, the member-query replies
// and the program's waiting member query (event 382), and the member-count event.
#include <gtest/gtest.h>

#include <list>
#include <string>
#include <vector>

#include <norvicore/worker.h>

#include "roster_fixture.h"
#include "support/log_capture.h"
#include "support/manual_clock.h"

namespace roster_sync_test {

using namespace roster_fixture;

class RosterSync : public ::testing::Test {
protected:
    void SetUp() override
    {
        host.worker = worker;
        users = std::make_unique<MeetingUserMgr>(host, [this](const std::vector<uint64_t>& uids) {
            std::lock_guard<std::mutex> lock(host.mutex);
            byUids.push_back(uids);
        });
        // The own member, 12, 13 and the guest 20.
        std::vector<VmtUserItem> list = {item(kOwn, 4), item(12, 4), item(13, 4), item(20, 4, 0, 0, 32)};
        std::vector<VmtUserItem*> pointers;
        for (VmtUserItem& i : list) pointers.push_back(&i);
        users->syncUserList(pointers, false);
        users->setUserCount(4, false);
    }

    void TearDown() override
    {
        users.reset();
        WorkerMgr::releaseWorker(worker);
    }

    bool has(uint64_t uid)
    {
        MeetingUser out;
        return users->getMeetingUser(uid, 4, out, 0);
    }

    // Every step posted to the worker before this call has run once it returns.
    void drainWorker()
    {
        struct Mark : ProtoTask {
            explicit Mark(std::atomic<bool>* done) : ProtoTask("Mark"), done(done) {}
            void run() override { done->store(true); }
            std::atomic<bool>* done;
        };
        std::atomic<bool> done{false};
        worker->post(new Mark(&done));
        ASSERT_TRUE(kelo::test::waitUntil([&] { return done.load(); }));
    }

    std::size_t leaves() { return host.listener.ofType(MEETING_EVENT_USER_LEAVE).size(); }

    kelo::test::LogCapture log;
    kelo::test::ManualClock clock;
    IWorker* worker = WorkerMgr::createWorker("meetingworker");
    RecordingRosterHost host;
    std::vector<std::vector<uint64_t>> byUids;
    std::unique_ptr<MeetingUserMgr> users;
};

TEST_F(RosterSync, AMemberLeavesAtTheThirdMissOnly)
{
    const std::vector<uint64_t> without13 = {kOwn, 12, 20};
    users->syncUidList(without13, 0);
    users->syncUidList(without13, 0);
    EXPECT_TRUE(has(13));
    EXPECT_TRUE(users->isOfflineUid(13));
    EXPECT_EQ(leaves(), 0u);
    users->syncUidList(without13, 0);
    EXPECT_FALSE(has(13));
    EXPECT_FALSE(users->isOfflineUid(13));
    EXPECT_EQ(leaves(), 1u);
    std::list<uint64_t> uids;
    users->getUidList(0, uids, true);
    EXPECT_EQ(std::count(uids.begin(), uids.end(), 13u), 0);

    // Two misses, then a member list that holds it: it stays and its misses start again.
    const std::vector<uint64_t> without12 = {kOwn, 20};
    users->syncUidList(without12, 0);
    users->syncUidList(without12, 0);
    VmtUserItem again = item(12, 4);
    users->syncAddUserList({&again, nullptr}, true);
    EXPECT_FALSE(users->isOfflineUid(12));
    users->syncUidList(without12, 0);
    users->syncUidList(without12, 0);
    EXPECT_TRUE(has(12));
    EXPECT_EQ(leaves(), 1u);
}

TEST_F(RosterSync, NormalListComparesOnlyWithTheNormalMembers)
{
    // The guest 20 is not on a normal-member list and is never missed there; the count stays.
    for (int i = 0; i < 3; ++i) users->syncUidList({kOwn, 12, 13}, 2);
    EXPECT_TRUE(has(20));
    EXPECT_EQ(users->getUserCount(), 4);
    for (int i = 0; i < 3; ++i) users->syncUidList({kOwn, 12}, 2);
    EXPECT_FALSE(has(13));
    EXPECT_TRUE(has(20));
}

TEST_F(RosterSync, CountFollowsLongerListsNeverShorterOnes)
{
    struct Case {
        std::vector<uint64_t> uids;
        int count;
    };
    // 30 is a screen-cast device in the roster: a list raises the count to its size less casts.
    VmtUserItem cast = item(30, 4, 0, 0, 2);
    users->syncAddUserList({&cast}, true);
    EXPECT_EQ(users->getUserCount(), 4);
    const std::vector<Case> cases = {
        {{kOwn, 12, 13, 20, 30, 41, 42}, 6},  // two new uids: 7 listed, less the cast
        {{kOwn, 12, 13}, 6},                  // shorter: never lowers
        {{kOwn, 12, 13, 20, 30, 41, 42}, 6},  // nothing new and the count covers the list
    };
    for (const Case& c : cases) {
        users->syncUidList(c.uids, 0);
        EXPECT_EQ(users->getUserCount(), c.count);
    }
    // New uids are fetched (a small meeting fetches every listed uid).
    ASSERT_FALSE(byUids.empty());
    EXPECT_EQ(byUids.front().size(), 7u);
}

TEST_F(RosterSync, AnEmptyUidListIsAskedAgainOnce)
{
    host.contextObject.setUserCountChanged(true);
    users->syncUidList({}, 0);
    users->syncUidList({}, 0);
    EXPECT_TRUE(has(12));  // an empty list removes no one
    drainWorker();
    clock.advance(3001);
    ASSERT_TRUE(kelo::test::waitUntil([&] { return host.uidQueryTypes().size() == 1; }));
    clock.advance(3001);
    users->syncUidList({}, 2);
    drainWorker();
    clock.advance(3001);
    // A list with members resets the retry: the next empty one is asked again, by its own type.
    users->syncUidList({kOwn, 12, 13, 20}, 0);
    users->syncUidList({}, 2);
    drainWorker();
    clock.advance(3001);
    ASSERT_TRUE(kelo::test::waitUntil([&] { return host.uidQueryTypes().size() == 2; }));
    EXPECT_EQ(host.uidQueryTypes(), (std::vector<int>{0, 2}));
}

TEST_F(RosterSync, MemberQueryRepliesAnswerTheWaitingProgramQuery)
{
    VmtUserItem normal = item(41, 4);
    VmtUserItem guest = item(42, 4, 0, 0, 32);
    // A program query for guests waits: the reply answers it with the guests only.
    host.contextObject.setUidQueryType(2);
    users->syncUsersByUids({&normal, nullptr, &guest});
    auto answers = host.listener.ofType(MEETING_EVENT_QUERY_USER_RES);
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_NE(answers[0].detail.find("\"code\":0"), std::string::npos);
    EXPECT_NE(answers[0].detail.find("\"uid\":42"), std::string::npos);
    EXPECT_EQ(answers[0].detail.find("\"uid\":41"), std::string::npos);
    EXPECT_EQ(host.contextObject.uidQueryType(), -1);
    EXPECT_TRUE(has(41));
    EXPECT_TRUE(has(42));

    // A failed reply answers a waiting query with code 2 and clears it; the next good reply is
    // nobody's answer.
    host.contextObject.setUidQueryType(1);
    users->failUsersByUids();
    answers = host.listener.ofType(MEETING_EVENT_QUERY_USER_RES);
    ASSERT_EQ(answers.size(), 2u);
    EXPECT_NE(answers[1].detail.find("\"code\":2"), std::string::npos);
    EXPECT_EQ(host.contextObject.uidQueryType(), -1);
    VmtUserItem late = item(43, 4);
    users->syncUsersByUids({&late});
    users->failUsersByUids();
    EXPECT_EQ(host.listener.ofType(MEETING_EVENT_QUERY_USER_RES).size(), 2u);
    EXPECT_TRUE(has(43));

    // An empty reply still answers: code 2 in a meeting of several members.
    host.contextObject.setUidQueryType(0);
    users->syncUsersByUids({});
    answers = host.listener.ofType(MEETING_EVENT_QUERY_USER_RES);
    ASSERT_EQ(answers.size(), 3u);
    EXPECT_NE(answers[2].detail.find("\"code\":2"), std::string::npos);
}

TEST_F(RosterSync, CountEventQueriesTheUidListLater)
{
    users->userCountChangePolicy(4);
    EXPECT_FALSE(host.contextObject.userCountChanged());
    EXPECT_TRUE(log.contains("user count not change"));
    users->userCountChangePolicy(6);
    EXPECT_TRUE(host.contextObject.userCountChanged());
    // Inside the check interval a second change asks nothing more.
    users->userCountChangePolicy(7);
    drainWorker();
    clock.advance(4000);
    drainWorker();
    EXPECT_TRUE(host.uidQueryTypes().empty());
    clock.advance(1001);
    ASSERT_TRUE(kelo::test::waitUntil([&] { return host.uidQueryTypes().size() == 1; }));
    EXPECT_EQ(host.uidQueryTypes(), std::vector<int>{0});
    EXPECT_EQ(log.count("start to query uids by five seconds later"), 1u);
}

}  // namespace roster_sync_test
