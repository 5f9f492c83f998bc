// The member rosters without threads: routing of members and guests, the count rules, the
// three-list rule of the status counters, the host rule, guests' closed devices, merges of
// incremental and full lists, and the program's member questions.
#include <gtest/gtest.h>

#include <algorithm>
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

namespace roster_test {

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

// A known member in a later list: its name, os, video vendor, flag and network report are taken
// at once, the device it was stored with stays, disagreeing states are only counted (no event),
// and the update lines are written.
TEST_F(Rosters, KnownMemberTakesTheListsFieldsAndCountsItsStates)
{
    users.setUserCount(2, false);
    VmtUserItem first = item(12, 4, 0, 0);
    users.syncUserList({&first}, false);
    host.listener.clear();

    VmtUserItem later = item(12, 4, 1, 1, 2, 0);
    later.device = "another";
    later.name = "renamed";
    later.os = 3;
    later.vvd = 2;
    later.vurl = "rtmp://v";
    later.net_data = R"({"net_type":4,"hd_width":640,"hd_bitrate":500})";
    users.syncUserList({&later}, true);

    MeetingUser stored;
    ASSERT_TRUE(users.getMeetingUser(12, 4, stored, 1));
    EXPECT_EQ(stored.name, "renamed");
    EXPECT_EQ(stored.device, "d-12");
    EXPECT_EQ(stored.os, 3);
    EXPECT_EQ(stored.vvd, 2);
    EXPECT_EQ(stored.vurl, "rtmp://v");
    EXPECT_EQ(stored.flag, 2);
    EXPECT_EQ(stored.net_type, 4);
    ASSERT_EQ(stored.streams.size(), 2u);
    EXPECT_EQ(stored.streams[0].width, 640);
    EXPECT_EQ(stored.camera, 0);
    EXPECT_EQ(stored.mic, 0);
    const UserKey key = rosterKey(12, 4);
    const MeetingNormalUserMgr& normal = users.normal();
    EXPECT_EQ(normal.getUserStatusCount(key, MeetingNormalUserMgr::kCamera), 1);
    EXPECT_EQ(normal.getUserStatusCount(key, MeetingNormalUserMgr::kMic), 1);
    EXPECT_EQ(normal.getUserStatusCount(key, MeetingNormalUserMgr::kRole), 0);
    EXPECT_EQ(normal.getUserStatusCount(key, MeetingNormalUserMgr::kSpeaker), 0);
    EXPECT_EQ(host.listener.size(), 0u);
    EXPECT_TRUE(log.contains("update user, uid=12,dt=4, os=3,camera=1,mic=1, role=0, speaker=0, vvd=2,vurl=rtmp://v"));
    EXPECT_TRUE(log.contains("[MeetingNormalUserMgr]: update Meeting User uid=12-4"));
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

// One list's members are read one after another: each record gets its own member's network
// report, and a member whose report is broken, no object or missing gets none, never the report
// of the member before it.
// A new member named twice in one list, by a full and by an incremental list: it is stored once,
// with the last of its records, and listed once.
TEST_F(Rosters, NewMemberListedTwiceKeepsItsLastRecord)
{
    for (const bool full : {true, false}) {
        SCOPED_TRACE(full ? "full list" : "incremental list");
        users.clear();
        VmtUserItem first = item(12, 4, 0, 0);
        VmtUserItem other = item(13, 4);
        VmtUserItem second = item(12, 4, 1, 1);
        second.name = "second";
        if (full) {
            users.syncUserList({&first, &other, &second}, false);
        } else {
            users.syncAddUserList({&first, &other, &second}, false);
        }
        MeetingUser stored;
        ASSERT_TRUE(users.getMeetingUser(12, 4, stored, 1));
        EXPECT_EQ(stored.name, "second");
        EXPECT_EQ(stored.camera, 1);
        EXPECT_EQ(stored.mic, 1);
        ASSERT_TRUE(users.getMeetingUser(13, 4, stored, 1));
        EXPECT_EQ(stored.name, "n13");
        std::list<uint64_t> uids;
        users.getUidList(1, uids, true);
        EXPECT_EQ(std::count(uids.begin(), uids.end(), 12u), 1);
        EXPECT_EQ(std::count(uids.begin(), uids.end(), 13u), 1);
    }
}

TEST_F(Rosters, EachListMemberKeepsItsOwnNetworkReport)
{
    VmtUserItem a = item(12, 4);
    a.net_data = R"({"net_type":6,"up_bitrate":700,"dl_netscore":88,"hd_width":1280,"hd_height":720,)"
                 R"("hd_fps":25,"hd_bitrate":1200000,"ld_width":320,"ld_bitrate":150000})";
    VmtUserItem broken = item(13, 4);
    broken.net_data = R"({"net_type":5,"hd_bitrate":9)";
    VmtUserItem array = item(14, 4);
    array.net_data = "[1,2]";
    VmtUserItem none = item(15, 4);
    VmtUserItem b = item(16, 4);
    b.net_data = R"({"net_type":2,"ld_width":160,"ld_bitrate":90000})";
    users.syncUserList({&a, &broken, &array, &none, &b}, false);

    struct Expected {
        uint64_t uid;
        int32_t netType;
        uint64_t upBitrate;
        int32_t hdWidth;
        int32_t hdBitrate;
        int32_t ldWidth;
        int32_t ldBitrate;
    };
    const std::vector<Expected> expected = {
        {12, 6, 700, 1280, 1200000, 320, 150000},
        {13, 0, 0, 0, 0, 0, 0},
        {14, 0, 0, 0, 0, 0, 0},
        {15, 0, 0, 0, 0, 0, 0},
        {16, 2, 0, 0, 0, 160, 90000},
    };
    for (const Expected& e : expected) {
        SCOPED_TRACE(e.uid);
        MeetingUser stored;
        ASSERT_TRUE(users.getMeetingUser(e.uid, 4, stored, 1));
        EXPECT_EQ(stored.net_type, e.netType);
        EXPECT_EQ(stored.up_bitrate, e.upBitrate);
        ASSERT_EQ(stored.streams.size(), 2u);
        EXPECT_EQ(stored.streams[0].width, e.hdWidth);
        EXPECT_EQ(stored.streams[0].bitrate, e.hdBitrate);
        EXPECT_EQ(stored.streams[1].width, e.ldWidth);
        EXPECT_EQ(stored.streams[1].bitrate, e.ldBitrate);
    }
    // The policy hears the streams with a bitrate, of the members that have them.
    EXPECT_EQ(std::count(host.policy.begin(), host.policy.end(), "peer 12 2"), 1);
    EXPECT_EQ(std::count(host.policy.begin(), host.policy.end(), "peer 16 1"), 1);
    EXPECT_EQ(std::count_if(host.policy.begin(), host.policy.end(),
                            [](const std::string& call) { return call.rfind("peer ", 0) == 0; }),
              2);
    // The report line keeps both definitions in full.
    EXPECT_TRUE(log.contains("viewpolicy: add peer report, uid=12, hd_videoStream=channel:0,type:0,width:1280,"
                             "height:720,fps:25, bitrate:1200000, maxBitrate:0, minBitrate:0, ld_videostream=channel:0,"
                             "type:0,width:320,height:0,fps:0, bitrate:150000, maxBitrate:0, minBitrate:0"));
    EXPECT_TRUE(log.contains("viewpolicy: add user:12-4"));

    // A later list replaces a stored report, an empty one included.
    a.net_data.clear();
    broken.net_data = R"({"net_type":1})";
    users.syncUserList({&a, &broken}, false);
    MeetingUser stored;
    ASSERT_TRUE(users.getMeetingUser(12, 4, stored, 1));
    EXPECT_EQ(stored.net_type, 0);
    EXPECT_EQ(stored.streams[0].bitrate, 0);
    ASSERT_TRUE(users.getMeetingUser(13, 4, stored, 1));
    EXPECT_EQ(stored.net_type, 1);

    // An incremental list reads its members' reports the same way.
    VmtUserItem c = item(17, 4);
    c.net_data = R"({"net_type":3,"hd_width":640})";
    users.syncAddUserList({&broken, &c, &none}, false);
    ASSERT_TRUE(users.getMeetingUser(17, 4, stored, 1));
    EXPECT_EQ(stored.net_type, 3);
    EXPECT_EQ(stored.streams[0].width, 640);
    ASSERT_TRUE(users.getMeetingUser(15, 4, stored, 1));
    EXPECT_EQ(stored.net_type, 0);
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

}  // namespace roster_test
