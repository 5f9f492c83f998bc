// The controller's requests to the room server through its worker: the debounced mic and camera
// reports on the manual clock, the host operations and their bodies, chat, hands, recording
// permissions, calls and the own name, the kept query, network and selection tasks, and the
// periodic statistics task.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include <norvicore/text_util.h>

#include "meeting_fixture.h"
#include "meeting_tasks.h"
#include "meeting_user_mgr.h"
#include "recording_viewpolicy.h"
#include "video_policy_context.h"

namespace {

using namespace confkit;
using kelo::test::FakeRoomServer;
using kelo::test::RoomRequest;

class MeetingOpsTest : public MeetingFixture {
protected:
    // A running meeting with a second member 9001 (device "d-9001") in the roster.
    uint64_t joinWithPeer()
    {
        const uint64_t mid = createMeeting();
        join(mid);
        const std::string data = R"({"uid":9001,"dt":4,"device":"d-9001","flag":0,"mic":0,"camera":1,"name":"Bo"})";
        EXPECT_TRUE(kelo::test::waitUntil([&] { return ws.sessions() == 2 && ws.connected(); }));
        EXPECT_TRUE(ws.pushEvent({11, 9001, 4, mid, 2, data, "", 0}));
        EXPECT_TRUE(kelo::test::waitUntil([&] { return biz()->users().getMeetingUserCount(0) == 2; }));
        server.clearRequests();
        return mid;
    }

    MeetingBiz* biz() { return manager->runningBiz(); }

    // The requests on path once count of them have arrived.
    std::vector<RoomRequest> awaitRequests(const std::string& path, std::size_t count = 1)
    {
        EXPECT_TRUE(kelo::test::waitUntil([&] { return server.requests(path).size() >= count; })) << path;
        return server.requests(path);
    }

    // Every task posted before this call has run once it returns.
    void drainWorker()
    {
        const std::size_t before = server.requests("/record/acl/query").size();
        biz()->recordAclQuery();
        awaitRequests("/record/acl/query", before + 1);
    }
};

TEST_F(MeetingOpsTest, MicAndCameraBurstsLeaveAsOneRequestEach)
{
    joinWithPeer();
    // Ten mic changes inside the interval: one request with the last state.
    for (int i = 0; i < 10; ++i) biz()->setMic(i % 2 == 0);
    // The camera starts open: closing and opening and closing again is one request; opening
    // twice more changes nothing after the first.
    biz()->setCamera(true);
    biz()->setCamera(false);
    biz()->setCamera(false);
    biz()->setCamera(true);
    drainWorker();
    EXPECT_EQ(log.count("updateMicStatus, mic ="), 10u);
    EXPECT_EQ(log.count("updateCameraStatus camera="), 3u);
    EXPECT_TRUE(log.contains("camera status is not changed, closed=0"));
    // The clock has not moved: nothing has left yet.
    EXPECT_TRUE(server.requests("/mic/set").empty());
    EXPECT_TRUE(server.requests("/camera/set").empty());

    clock.advance(51);
    const auto mics = awaitRequests("/mic/set");
    const auto cameras = awaitRequests("/camera/set");
    ASSERT_EQ(mics.size(), 1u);
    EXPECT_EQ(mics[0].field("mic"), "0");
    ASSERT_EQ(cameras.size(), 1u);
    EXPECT_EQ(cameras[0].field("camera"), "1");
    EXPECT_EQ(cameras[0].field("vendor"), "1");
    EXPECT_EQ(cameras[0].field("url"), "");

    // Fired once: more time sends nothing more until the next change re-arms it.
    clock.advance(200);
    drainWorker();
    EXPECT_EQ(server.requests("/mic/set").size(), 1u);
    biz()->setMic(true);
    drainWorker();
    clock.advance(51);
    const auto again = awaitRequests("/mic/set", 2);
    EXPECT_EQ(again.back().field("mic"), "1");
}

TEST_F(MeetingOpsTest, CameraStartAndStopReportTheCamera)
{
    joinWithPeer();  // joined with the camera open
    manager->stopCaptureVideo();
    drainWorker();
    clock.advance(51);
    EXPECT_EQ(awaitRequests("/camera/set").at(0).field("camera"), "1");
    EXPECT_TRUE(media->contains("stopVideoCapture"));
    manager->startCaptureVideo(1, 15, -1);
    EXPECT_TRUE(media->contains("startVideoCapture 1 15 0"));
    EXPECT_FALSE(biz()->context().isCameraClosed());
    drainWorker();
    clock.advance(51);
    EXPECT_EQ(awaitRequests("/camera/set", 2).back().field("camera"), "0");

    // A member that only casts its screen does not start the camera.
    biz()->context().setJoinFlag(2);
    manager->startCaptureVideo(1, 15, 0);
    EXPECT_EQ(media->count("startVideoCapture"), 1u);
    EXPECT_TRUE(log.contains("joinFlag() == 2 , ignore"));
}

TEST_F(MeetingOpsTest, MicAndCameraOutsideAMeetingSendNothing)
{
    MeetingBiz* idle = manager->pGetMeetingBiz();
    idle->setMic(true);
    idle->setCamera(true);
    EXPECT_FALSE(idle->context().isCameraClosed());
    EXPECT_FALSE(log.contains("updateMicStatus"));
    EXPECT_FALSE(log.contains("updateCameraStatus"));
    clock.advance(100);
    EXPECT_TRUE(server.requests().empty());
}

struct HostCase {
    int type;
    uint64_t value;
    const char* path;
    std::vector<std::pair<const char*, const char*>> fields;
};

TEST_F(MeetingOpsTest, HostOperationsAndTheirBodies)
{
    joinWithPeer();
    const kelo::video::UserKey peer(9001, 1, 4);
    const std::vector<HostCase> cases = {
        {6, 2, "/admin/role/set", {{"uid", "9001"}, {"dt", "4"}, {"device", "d-9001"}, {"role", "2"}}},
        {7, 0, "/admin/kick", {{"uid", "9001"}, {"dt", "4"}, {"device", "d-9001"}}},
        {8, 1, "/lock", {}},
        {8, 0, "/unlock", {}},
        {1001, 5, "/admin/rule/set", {{"rule", "1001"}, {"value", "5"}}},
        {2011, 3, "/admin/rule/set", {{"rule", "2011"}, {"value", "[3]"}}},
        {2012, 0, "/admin/rule/set", {{"rule", "2012"}, {"value", "[0]"}}},
        {9001, 1, "/admin/rule/set", {{"rule", "1011"}, {"value", "[1]"}}},
        {9002, 7, "/admin/rule/set", {{"rule", "1012"}, {"value", "[7]"}}},
        {9060, 1, "/admin/set/speaker", {{"uid", "9001"}, {"dt", "4"}, {"speaker", "1"}}},
    };
    for (const HostCase& c : cases) {
        SCOPED_TRACE("operate type " + std::to_string(c.type));
        server.clearRequests();
        biz()->adminOperation(peer, c.type, c.value);
        const auto sent = awaitRequests(c.path);
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(server.requests().size(), 1u);
        for (const auto& field : c.fields) EXPECT_EQ(sent[0].field(field.first), field.second) << field.first;
    }

    // An unknown type sends nothing: the next task finds the worker's trail empty.
    server.clearRequests();
    biz()->adminOperation(peer, 4242, 1);
    drainWorker();
    EXPECT_EQ(trail(), (std::vector<std::string>{"/record/acl/query"}));
}

TEST_F(MeetingOpsTest, ChatHandsPermissionsCallsAndName)
{
    // Without a meeting id a call only warns.
    manager->pGetMeetingBiz()->call(77, 2, "t", "d");
    EXPECT_TRUE(log.contains("mid == 0"));
    const uint64_t mid = joinWithPeer();
    ASSERT_NE(mid, 0u);

    biz()->sendImMsg("hi \"there\"", false, 9001);
    biz()->sendImMsg("all of you", true, 0);
    biz()->handRequest(1);
    biz()->handApprove(9001, 2);
    biz()->recordAclRequest();
    biz()->recordAclApprove(9001, 1);
    biz()->setUserName("Zed");
    biz()->call(77, 2, "title", "data");
    drainWorker();

    const auto im = awaitRequests("/im/send");
    EXPECT_EQ(im.at(0).field("text"), Base64Helper::encode("hi \"there\""));
    EXPECT_EQ(im.at(0).field("to"), "9001");
    EXPECT_EQ(awaitRequests("/im/broadcast").at(0).field("text"), Base64Helper::encode("all of you"));
    EXPECT_EQ(awaitRequests("/hand/request").at(0).field("action"), "1");
    const auto approve = awaitRequests("/hand/approve");
    EXPECT_EQ(approve.at(0).field("peer"), "9001");
    EXPECT_EQ(approve.at(0).field("action"), "2");
    awaitRequests("/record/acl/request");
    EXPECT_EQ(awaitRequests("/record/acl/approve").at(0).field("action"), "1");
    EXPECT_EQ(awaitRequests("/user/set/name").at(0).field("name"), "Zed");
    EXPECT_EQ(biz()->context().name(), "Zed");
    const auto call = awaitRequests("/call");
    EXPECT_EQ(call.at(0).field("callee"), "77");
    EXPECT_EQ(call.at(0).field("title"), "title");
    // The worker sends in posting order.
    const std::vector<std::string> posted = {"/im/send", "/im/broadcast", "/hand/request", "/hand/approve",
                                             "/record/acl/request", "/record/acl/approve"};
    std::vector<std::string> seen;
    for (const std::string& path : trail()) {
        for (const std::string& p : posted) {
            if (p == path) seen.push_back(path);
        }
    }
    EXPECT_EQ(seen, posted);
}

TEST_F(MeetingOpsTest, KeptTasksSendOnlyWhatIsWorthSending)
{
    const uint64_t mid = joinWithPeer();
    MeetingBiz* b = biz();

    // The uid query asks only while the member count is known to have changed.
    QueryUsersTask query(b, b->worker());
    query.update(2, 100);
    EXPECT_EQ(query.getInterval(), 100u);
    b->context().setUserCountChanged(false);
    query.run();
    b->context().setUserCountChanged(true);
    query.run();
    const std::string uids = "/ulist/" + std::to_string(mid) + "/uids/normal";
    awaitRequests(uids);

    // A network report without an HD bitrate is dropped; an empty selection is not sent.
    VmtNetInfo report;
    report.up_bitrate = 500;
    NotifyNetTask net(b, b->worker(), report);
    net.run();
    EXPECT_TRUE(log.contains("hd_bitrate==0, drop it"));
    report.hd_bitrate = 800;
    net.update(report);
    net.run();
    const std::string detail = awaitRequests("/notify/net").at(0).field("detail");
    EXPECT_NE(detail.find("\"hd_bitrate\":800"), std::string::npos) << detail;

    SelectVideoTask select(b, b->worker(), {});
    select.run();
    EXPECT_TRUE(log.contains("SelectVideoTask exit."));
    VideoSelectItem item;
    item.uid = 9001;
    item.dt = 4;
    item.width = 640;
    select.update({item});
    select.run();
    awaitRequests("/video/select");
    drainWorker();
    EXPECT_EQ(server.requests(uids).size(), 1u);
    EXPECT_EQ(server.requests("/notify/net").size(), 1u);
    EXPECT_EQ(server.requests("/video/select").size(), 1u);
}

TEST_F(MeetingOpsTest, StatisticsTaskRunsEveryMinuteFromTheLastSessionJoin)
{
    joinWithPeer();
    biz()->startVLStatTask();
    drainWorker();
    clock.advance(30000);
    biz()->startVLStatTask();  // a second session join 30 s later starts the period anew
    drainWorker();
    clock.advance(30001);
    drainWorker();
    clock.advance(10);
    drainWorker();
    EXPECT_EQ(log.count("SendVLStatTask enter"), 0u);
    clock.advance(30000);
    ASSERT_TRUE(kelo::test::waitUntil([&] { return log.count("SendVLStatTask exit") == 1; }));
    clock.advance(60001);
    ASSERT_TRUE(kelo::test::waitUntil([&] { return log.count("SendVLStatTask exit") == 2; }));
    // Leaving takes it off the worker.
    manager->leaveMeeting();
    EXPECT_EQ(log.count("DeviceStatusReportTask enter"), 0u);
    EXPECT_EQ(log.count("SendVLStatTask enter"), 2u);
}

TEST_F(MeetingOpsTest, VideoSelectBurstAdjustsOnceASecondAfterTheLast)
{
    joinWithPeer();  // two members
    for (int i = 0; i < 3; ++i) {
        biz()->startVideoAdjustTask();
        drainWorker();
        clock.advance(300);
    }
    drainWorker();
    clock.advance(600);
    drainWorker();
    EXPECT_EQ(log.count("adjustvideotask enter."), 0u);
    clock.advance(101);
    ASSERT_TRUE(kelo::test::waitUntil([&] { return log.count("adjustvideotask exit.") == 1; }));
    EXPECT_EQ(log.count("MeetingBiz::adjustVideo]: adjust video, uses=2, sharing=0 upload=1 joinflag=0 camera=0, inited_bitrate=0"), 1u);

    // Five members or more: the task fires and adjusts nothing.
    biz()->users().setUserCount(5, false);
    biz()->startVideoAdjustTask();
    drainWorker();
    clock.advance(1001);
    ASSERT_TRUE(kelo::test::waitUntil([&] { return log.count("adjustvideotask exit.") == 2; }));
    EXPECT_EQ(log.count("adjust video, uses="), 1u);
}

// The media side of the controller, with a recording video select policy behind its bridge.
class MeetingMediaOpsTest : public MeetingOpsTest {
protected:
    MeetingMediaOpsTest() { policy.install(); }
    ~MeetingMediaOpsTest() override { kelo::test::RecordingViewpolicy::uninstall(); }
    void TearDown() override
    {
        MeetingOpsTest::TearDown();  // the controllers that borrow the policy are gone
    }

    static kelo::video::VideoStreamInfo stream(int channel, int type, int width, int height, int bitrate)
    {
        kelo::video::VideoStreamInfo info;
        info.channel = channel;
        info.type = type;
        info.width = width;
        info.height = height;
        info.fps = 15;
        info.bitrate = bitrate;
        return info;
    }

    void setAnswers(const std::function<void(kelo::test::MediaCallLog::Answers&)>& change)
    {
        kelo::test::MediaCallLog::Answers answers = media->answers();
        change(answers);
        media->setAnswers(answers);
    }

    kelo::test::RecordingViewpolicy policy;
};

TEST_F(MeetingMediaOpsTest, ShareInTheMeetingIsConfiguredStartedAndReportedThenStopped)
{
    const uint64_t mid = joinWithPeer();
    biz()->context().exchangeStatus(MEETING_STATUS_IN_MEETING);
    policy.setUpload(2, {stream(0, 1, 1920, 1080, 1500000), stream(0, 2, 640, 360, 300000)});
    policy.taken();
    media->clear();

    manager->startShare(mid, 2, "");
    EXPECT_TRUE(manager->isSharing());
    EXPECT_EQ(biz()->context().shareUid(), kOwnUid);
    EXPECT_EQ(biz()->context().shareType(), 2);
    EXPECT_EQ(biz()->context().joinFlag(), 0);  // an ordinary share keeps the member's join flag
    EXPECT_TRUE(policy.saw("setSharing 1 5150"));
    // Automatic share adjustment is on: flag 0, the first share definition as the main stream.
    EXPECT_EQ(media->calls(), (std::vector<std::string>{"setVideoConfig 0 0", "startShare"}));
    const kelo::video::VideoConfig config = media->videoConfigs().at(0);
    EXPECT_EQ(config.hd.channel, 2);
    EXPECT_EQ(config.hd.width, 1920);
    EXPECT_EQ(config.hd.bitrate, 1500000);
    EXPECT_EQ(config.ld.bitrate, 0);
    const auto started = awaitRequests("/sharing/start");
    EXPECT_EQ(started.at(0).field("vendor"), "1");
    EXPECT_EQ(started.at(0).field("url"), manager->getShareStreamUrl());
    EXPECT_EQ(manager->getShareStreamUrl(), "");

    manager->stopShare();
    EXPECT_FALSE(manager->isSharing());
    EXPECT_EQ(biz()->context().shareUid(), 0u);
    EXPECT_TRUE(policy.saw("setSharing 0 5150"));
    EXPECT_EQ(media->count("stopShare"), 1u);
    awaitRequests("/sharing/stop");
    // An ordinary share keeps the meeting.
    ASSERT_NE(manager->runningBiz(), nullptr);
    EXPECT_EQ(manager->getMeetingStatus(), MEETING_STATUS_IN_MEETING);

    // Another member's share: stopping only stops the local share, no request.
    biz()->context().setShareUid(9001);
    biz()->stopShare(true);
    EXPECT_EQ(media->count("stopShare"), 2u);
    drainWorker();
    EXPECT_EQ(server.requests("/sharing/stop").size(), 1u);
}

TEST_F(MeetingMediaOpsTest, ShareBeforeTheMediaSessionJoinsTheVideoSessionFirst)
{
    const uint64_t mid = joinWithPeer();
    biz()->context().exchangeStatus(MEETING_STATUS_IN_ROOM);
    media->clear();
    manager->startShare(mid, 2, "");
    EXPECT_EQ(media->calls(), (std::vector<std::string>{"joinSession " + std::to_string(mid)}));
    EXPECT_TRUE(manager->isSharing());
    drainWorker();
    EXPECT_TRUE(server.requests("/sharing/start").empty());

    // The session joined: the share starts again on its own, with the statistics report and the
    // stored subscription.
    biz()->context().exchangeStatus(MEETING_STATUS_IN_MEETING);
    biz()->videoSessionJoined();
    EXPECT_TRUE(log.contains("now start share..."));
    EXPECT_EQ(media->count("startShare"), 1u);
    awaitRequests("/sharing/start");
}

TEST_F(MeetingMediaOpsTest, CastsIntoTheRunningOrANewMeetingOnly)
{
    const uint64_t mid = joinWithPeer();
    // Into another meeting: refused with the result event 105; nothing changes.
    manager->startShare(mid + 1, 1, "x");
    const auto refused = listener.ofType(MEETING_EVENT_START_SHARING_RES);
    ASSERT_EQ(refused.size(), 1u);
    EXPECT_EQ(refused[0].mid, mid);
    EXPECT_NE(refused[0].detail.find("\"rescode\":105"), std::string::npos) << refused[0].detail;
    EXPECT_FALSE(manager->isSharing());
    EXPECT_EQ(biz()->context().meetingId(), mid);
    EXPECT_TRUE(media->calls("startShare").empty());

    // While a join is on its way, a cast only records the meeting, its password and the share.
    biz()->context().exchangeStatus(MEETING_STATUS_JOINING);
    manager->startShare(mid, 1, "cast-pass");
    EXPECT_EQ(biz()->context().joinFlag(), 2);
    EXPECT_EQ(biz()->context().password(), "cast-pass");
    EXPECT_TRUE(manager->isSharing());
    EXPECT_EQ(biz()->context().shareType(), 1);
    drainWorker();
    EXPECT_TRUE(server.requests("/join").empty());
    EXPECT_TRUE(log.contains("start share meeting status=1"));
}

TEST_F(MeetingMediaOpsTest, CastWithoutAMeetingJoinsAsACastDeviceAndStoppingLeaves)
{
    const uint64_t mid = server.addMeeting(0, 9001);
    server.addMember(mid, {9001, 4, "d-9001", "Bo"});
    manager->startShare(mid, 1, kPassword);
    waitForJoinAnswer();
    const auto joins = server.requests("/join");
    ASSERT_EQ(joins.size(), 1u);
    EXPECT_EQ(joins[0].field("flag"), "2");
    EXPECT_EQ(biz()->context().joinFlag(), 2);
    EXPECT_TRUE(manager->isSharing());
    // A cast device starts no camera.
    manager->startCaptureVideo(1, 15, 0);
    EXPECT_TRUE(media->calls("startVideoCapture").empty());

    manager->stopShare();
    EXPECT_EQ(manager->runningBiz(), nullptr);
    EXPECT_EQ(server.requests("/sharing/stop").size(), 1u);
    EXPECT_EQ(server.requests("/leave").size(), 1u);
}

// Two members over the real room-server client and the fake room server: create, join, a burst
// of mic and camera changes, the host mutes all and kicks the second member, the roster drops it
// after the room's uid lists have missed it three times, leave.
TEST_F(MeetingOpsTest, TwoMembersMeetingEndToEnd)
{
    const uint64_t mid = server.addMeeting(0, 9001);
    server.addMember(mid, {9001, 4, "d-9001", "Bo"});
    server.addMember(mid, {9002, 4, "d-9002", "Cy"});
    join(mid);
    MeetingBiz* biz = manager->runningBiz();
    ASSERT_NE(biz, nullptr);
    ASSERT_TRUE(kelo::test::waitUntil([&] { return biz->users().getMeetingUserCount(0) == 3; }));
    ASSERT_TRUE(kelo::test::waitUntil([&] { return ws.sessions() >= 1 && ws.connected(); }));

    // Mic and camera changes inside 50 ms: one request each, with the last states.
    biz->setMic(true);
    biz->setMic(false);
    biz->setMic(true);
    biz->setCamera(true);
    biz->setCamera(false);
    ASSERT_TRUE(kelo::test::waitUntil([&] { return log.count("updateCameraStatus camera=") == 2; }));
    ASSERT_TRUE(kelo::test::waitUntil([&] { return log.count("updateMicStatus, mic =") == 3; }));
    clock.advance(51);
    ASSERT_TRUE(kelo::test::waitUntil(
        [&] { return server.requests("/mic/set").size() == 1 && server.requests("/camera/set").size() == 1; }));
    EXPECT_EQ(server.requests("/mic/set")[0].field("mic"), "1");
    EXPECT_EQ(server.requests("/camera/set")[0].field("camera"), "0");

    // The host mutes all, then kicks 9002, whom the room server drops.
    biz->adminOperation(kelo::video::UserKey(kOwnUid, 1, kOwnDt), 9001, 1);
    biz->adminOperation(kelo::video::UserKey(9002, 1, 4), 7, 0);
    ASSERT_TRUE(kelo::test::waitUntil([&] { return server.requests("/admin/kick").size() == 1; }));
    EXPECT_EQ(server.requests("/admin/rule/set").at(0).field("rule"), "1011");
    EXPECT_EQ(server.requests("/admin/kick")[0].field("device"), "d-9002");
    ASSERT_TRUE(kelo::test::waitUntil([&] { return server.members(mid).size() == 2; }));

    // The periodic check asks for the uid list; the third list without 9002 drops it.
    ASSERT_TRUE(kelo::test::waitUntil([&] { return log.contains("UserSyncPolicy::startCheckSyncUserList"); }));
    drainWorker();  // the check is armed
    const std::string uidsPath = "/ulist/" + std::to_string(mid) + "/uids";
    auto left = [&] { return listener.ofType(MEETING_EVENT_USER_LEAVE).size(); };
    for (int tick = 1; tick <= 40 && left() == 0; ++tick) {
        clock.advance(5001);
        // Room events keep the meeting alive while the clock runs.
        ASSERT_TRUE(ws.pushEvent({static_cast<uint64_t>(100 + tick), 9001, 4, mid, 20,
                                  R"({"uid":9001,"dt":4,"mic":1})", "", 0}));
        ASSERT_TRUE(kelo::test::waitUntil([&] { return log.count("CheckSyncMeetingUsersTask exit") >= 1u * tick; }));
        const std::size_t asked = server.requests(uidsPath).size();
        ASSERT_TRUE(kelo::test::waitUntil([&] { return log.count("onQueryUids rescode=0") >= asked; }));
    }
    ASSERT_EQ(left(), 1u);
    EXPECT_NE(listener.ofType(MEETING_EVENT_USER_LEAVE)[0].detail.find("9002"), std::string::npos);
    EXPECT_GE(server.requests(uidsPath).size(), 3u);
    MeetingUser member;
    EXPECT_FALSE(biz->users().getMeetingUser(9002, 4, member, 0));
    EXPECT_TRUE(biz->users().getMeetingUser(9001, 4, member, 0));
    EXPECT_EQ(log.count("need rejoin"), 0u);

    manager->leaveMeeting();
    EXPECT_EQ(manager->runningBiz(), nullptr);
    EXPECT_EQ(server.requests("/leave").size(), 1u);
}

}  // namespace
