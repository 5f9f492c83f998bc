// The member rosters without threads: routing of members and guests, the count rules, the
// three-list rule of the status counters, the host rule, guests' closed devices, merges of
// incremental and full lists, and the program's member questions.
#include <gtest/gtest.h>

#include <list>
#include <memory>
#include <string>
#include <vector>

#include "meeting_context.h"
#include "meeting_event_mgr.h"
#include "meeting_user_mgr.h"
#include "recording_meeting_listener.h"
#include "support/log_capture.h"
#include "support/recording_media_engine.h"
#include "roster_fixture.h"

namespace {

using namespace roster_fixture;

using namespace confkit;
using kelo::video::UserKey;

class Rosters : public ::testing::Test {
protected:
    MeetingContext& context() { return host.contextObject; }

    kelo::test::LogCapture log;
    RecordingRosterHost host;
    std::vector<std::vector<uint64_t>> remoteQueries;
    MeetingUserMgr users{host, [this](const std::vector<uint64_t>& uids) { remoteQueries.push_back(uids); }};
};

TEST_F(Rosters, JoinEventsRouteAndCount)
{
    users.setUserCount(1, true);
    users.addUser(joined(12, 4));
    users.addUser(joined(13, 4, 32, 0, 0));  // a guest: stored with devices closed
    users.addUser(joined(14, 4, 2));         // a screen-cast device: stored, not counted
    users.addUser(joined(12, 3));            // a second device of a stored uid: refused
    users.addUser(joined(kOwn, 4));          // the own user: never stored
    EXPECT_EQ(users.getUserCount(), 3);
    EXPECT_EQ(users.getMeetingUserCount(0), 3);
    EXPECT_EQ(users.getMeetingUserCount(1), 2);  // 12, 14 and the own user, less the cast
    EXPECT_EQ(users.getMeetingUserCount(2), 1);

    MeetingUser guest;
    ASSERT_TRUE(users.getMeetingUser(13, 4, guest, 0));
    EXPECT_EQ(guest.camera, 1);
    EXPECT_EQ(guest.mic, 1);
    EXPECT_FALSE(users.getMeetingUser(13, 4, guest, 1));
    EXPECT_FALSE(users.getMeetingUser(12, 3, guest, 0));
    EXPECT_FALSE(users.getMeetingUser(kOwn, 4, guest, 0));

    // Media engine and video policy hear of normal members only.
    EXPECT_TRUE(host.media->contains("addUser 12-4 1 0 0"));
    EXPECT_TRUE(host.media->contains("addUser 14-4 1 0 0"));
    EXPECT_EQ(host.media->count("addUser 13-4"), 0u);
    EXPECT_EQ(host.policy, (std::vector<std::string>{"add 12-4", "add 14-4"}));

    // Events 29 for each counted change.
    const auto counts = host.listener.ofType(MEETING_EVENT_SYNC_USER_COUNT);
    ASSERT_EQ(counts.size(), 3u);
    EXPECT_EQ(counts.back().detail, "{\"count\":3,\"dt\":4,\"mid\":77,\"uid\":5150}\n");

    users.removeUser(14, 4);  // the cast leaves: the count stays
    users.removeUser(12, 4);
    EXPECT_EQ(users.getUserCount(), 2);
    EXPECT_TRUE(host.media->contains("removeUser 12-4 1"));
    users.setUserCount(0, true);
    EXPECT_EQ(users.getUserCount(), 2);
}

TEST_F(Rosters, ThirdDisagreeingListWins)
{
    VmtUserItem first = item(12, 4, 0, 0);
    users.syncUserList({&first}, false);
    users.setUserCamera(12, 4, 1, 1, "", false);  // an event closed the camera
    MeetingNormalUserMgr& normal = users.normal();
    const UserKey key = rosterKey(12, 4);
    MeetingUser stored;

    VmtUserItem open = item(12, 4, 0, 0);
    for (int list = 1; list <= 2; ++list) {
        normal.syncAddUserList({&open}, true);
        normal.getUserByKey(key, stored);
        EXPECT_EQ(stored.camera, 1) << list;
        EXPECT_EQ(normal.getUserStatusCount(key, MeetingNormalUserMgr::kCamera), list);
    }
    EXPECT_TRUE(host.listener.ofType(MEETING_EVENT_USER_CAMERA).empty());
    normal.syncAddUserList({&open}, true);
    normal.getUserByKey(key, stored);
    EXPECT_EQ(stored.camera, 0);
    ASSERT_EQ(host.listener.ofType(MEETING_EVENT_USER_CAMERA).size(), 1u);
    EXPECT_EQ(host.listener.ofType(MEETING_EVENT_USER_CAMERA)[0].detail,
              "{\"camera\":0,\"dt\":4,\"mid\":77,\"uid\":12}\n");

    // An event that changes the state starts the count again; lists without notify never win.
    normal.setUserCamera(12, 4, 1, 1, "", false);
    EXPECT_EQ(normal.getUserStatusCount(key, MeetingNormalUserMgr::kCamera), 0);
    for (int list = 0; list < 4; ++list) normal.syncUserList({&open}, false);
    normal.getUserByKey(key, stored);
    EXPECT_EQ(stored.camera, 1);
}

TEST_F(Rosters, HostRuleWhenAListMovesTheHost)
{
    VmtUserItem a = item(12, 4, 0, 0, 0, 4);
    VmtUserItem b = item(13, 4, 0, 0, 0, 0);
    users.syncUserList({&a, &b}, false);
    context().addRole4User(12, 4);
    host.listener.clear();

    VmtUserItem bHost = item(13, 4, 0, 0, 0, 4);
    for (int list = 0; list < 3; ++list) users.normal().syncAddUserList({&bHost}, true);
    const auto roles = host.listener.ofType(MEETING_EVENT_USER_ROLE);
    ASSERT_EQ(roles.size(), 2u);
    EXPECT_EQ(roles[0].detail, "{\"dt\":4,\"mid\":77,\"role\":0,\"uid\":12}\n");
    EXPECT_EQ(roles[1].detail, "{\"dt\":4,\"mid\":77,\"role\":4,\"uid\":13}\n");
    std::vector<UserKey> hosts;
    context().getRole4Users(hosts);
    ASSERT_EQ(hosts.size(), 2u);
    EXPECT_EQ(hosts.back().uid, 13u);
}

TEST_F(Rosters, GuestsTakeListValuesAtOnceWithDevicesClosed)
{
    VmtUserItem g = item(20, 4, 0, 0, 32, 0);
    users.syncAddUserList({&g}, true);
    const auto joins = host.listener.ofType(MEETING_EVENT_USER_JOIN);
    ASSERT_EQ(joins.size(), 1u);
    EXPECT_NE(joins[0].detail.find("\"camera\":0"), std::string::npos);  // as the guest asked
    MeetingUser stored;
    ASSERT_TRUE(users.getMeetingUser(20, 4, stored, 2));
    EXPECT_EQ(stored.camera, 1);
    EXPECT_EQ(stored.mic, 1);

    VmtUserItem promoted = item(20, 4, 0, 0, 32, 4);
    promoted.speaker = 1;
    users.syncAddUserList({&promoted}, true);
    ASSERT_TRUE(users.getMeetingUser(20, 4, stored, 2));
    EXPECT_EQ(stored.role, 4);
    EXPECT_TRUE(host.listener.ofType(MEETING_EVENT_USER_ROLE).empty());
    EXPECT_EQ(host.listener.ofType(MEETING_EVENT_SPEAKER).size(), 1u);
    EXPECT_EQ(host.media->count("addUser 20-4"), 0u);
    EXPECT_TRUE(host.policy.empty());
}

TEST_F(Rosters, OwnUserInAnIncrementalListIsNeitherStoredNorReported)
{
    VmtUserItem own = item(kOwn, 4);
    VmtUserItem other = item(12, 4);
    users.syncAddUserList({&own, nullptr, &other}, true);
    MeetingUser stored;
    EXPECT_FALSE(users.getMeetingUser(kOwn, 4, stored, 0));
    EXPECT_TRUE(users.getMeetingUser(12, 4, stored, 0));
    EXPECT_EQ(host.media->count("addUser 5150-4"), 0u);
    EXPECT_EQ(host.media->count("addUser 12-4"), 1u);
    EXPECT_EQ(host.policy, (std::vector<std::string>{"add 12-4"}));
    EXPECT_EQ(host.listener.ofType(MEETING_EVENT_USER_JOIN).size(), 1u);
}

TEST_F(Rosters, UidListsForTheProgram)
{
    users.setUserCount(1, false);
    users.addUser(joined(12, 4));
    users.addUser(joined(13, 4, 32));
    users.addUser(joined(14, 4, 2));
    std::list<uint64_t> all, normal, guests;
    users.getUidList(0, all, false);
    users.getUidList(1, normal, false);
    users.getUidList(2, guests, false);
    EXPECT_EQ(all, (std::list<uint64_t>{12, 13, kOwn}));
    EXPECT_EQ(normal, (std::list<uint64_t>{12, kOwn}));
    EXPECT_EQ(guests, (std::list<uint64_t>{13}));

    // A local guest: not among the normal members, among the guests.
    context().setJoinFlag(32);
    users.getUidList(1, normal, false);
    users.getUidList(2, guests, false);
    EXPECT_EQ(normal, (std::list<uint64_t>{12}));
    EXPECT_EQ(guests, (std::list<uint64_t>{13, kOwn}));
}

TEST_F(Rosters, MemberQueriesAnsweredLocallyOrAsked)
{
    users.addUser(joined(12, 4));
    users.addUser(joined(14, 4, 2));
    users.queryMeetingUserByUids({kOwn}, 0);
    users.queryMeetingUserByUids({12, kOwn}, 0);
    users.queryMeetingUserByUids({12, 14}, 0);  // a cast is not known locally: asked
    users.queryMeetingUserByUids({}, 0);
    users.queryMeetingUserByUids({12}, -1);
    const auto answers = host.listener.ofType(MEETING_EVENT_QUERY_USER_RES);
    ASSERT_EQ(answers.size(), 2u);
    EXPECT_EQ(answers[0].detail, "{\"code\":0,\"mid\":77}\n");
    EXPECT_NE(answers[1].detail.find("\"uid\":12"), std::string::npos);
    ASSERT_EQ(remoteQueries.size(), 1u);
    EXPECT_EQ(remoteQueries[0], (std::vector<uint64_t>{12, 14}));
    EXPECT_EQ(context().uidQueryType(), 0);
}

TEST_F(Rosters, LoggingGateFollowsTheCount)
{
    users.setUserCount(16, false);
    EXPECT_FALSE(users.isLogEnabled());
    users.setUserCount(15, false);
    EXPECT_TRUE(users.isLogEnabled());
    users.clear();
    EXPECT_FALSE(users.isLogEnabled());
    EXPECT_EQ(users.getMeetingUserCount(0), 0);
}

}  // namespace
