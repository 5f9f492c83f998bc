// The controller's requests to the room server through its worker: the debounced mic and camera
// reports on the manual clock, the host operations and their bodies, chat, hands, recording
// permissions, calls and the own name, the kept query, network and selection tasks, and the
// periodic statistics task.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <future>
#include <string>
#include <vector>

#include <norvicore/text_util.h>

#include "media_handler.h"
#include <roomkit/roomkit.h>

#include "meeting_fixture.h"
#include "meeting_tasks.h"
#include "meeting_user_mgr.h"
#include "recording_viewpolicy.h"
#include "video_policy_context.h"

namespace {

using namespace confkit;
using kelo::test::stream;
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
        const std::size_t settled = log.count("adjust video no need adjust");
        EXPECT_TRUE(ws.pushEvent({11, 9001, 4, mid, 2, data, "", 0}));
        EXPECT_TRUE(kelo::test::waitUntil([&] { return biz()->users().getMeetingUserCount(0) == 2; }));
        // The join refreshes the select right after it fills the roster, which re-weighs the
        // upload (nothing to do without a camera): once that is logged, the join is over.
        EXPECT_TRUE(kelo::test::waitUntil([&] { return log.count("adjust video no need adjust") > settled; }));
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

    // Five members or more: the task fires and adjusts nothing (the peer's join refreshed the
    // select before, which adjusts the upload too).
    const std::size_t adjusted = log.count("adjust video, uses=");
    biz()->users().setUserCount(5, false);
    biz()->startVideoAdjustTask();
    drainWorker();
    clock.advance(1001);
    ASSERT_TRUE(kelo::test::waitUntil([&] { return log.count("adjustvideotask exit.") == 2; }));
    EXPECT_EQ(log.count("adjust video, uses="), adjusted);
}

// The media side of the controller, with a recording video select policy behind its bridge.
// A watched member's camera closes and opens again, as a camera restart on its side does. The
// video select policy drops a closed camera from its choice; once the camera is open again the
// member is subscribed as before, whatever the application asks for in between, and the next
// download adjustment keeps it.
TEST_F(MeetingOpsTest, AWatchedCameraClosedAndOpenedAgainStaysSubscribed)
{
    struct Case {
        const char* name;
        std::vector<std::vector<kelo::video::UserKey>> asked;  // the application's lists after the pair
    };
    const kelo::video::UserKey peer(9001, 1, 4);
    const std::vector<Case> cases = {
        {"the same list again (both events seen at once)", {{peer}}},
        {"nothing", {}},
        {"the list without it, then with it", {{}, {peer}}},
    };
    const uint64_t mid = joinWithPeer();  // 9001 joined with its camera closed
    auto camera = [&](int open, std::size_t seen) {
        const std::string data = R"({"uid":9001,"dt":4,"camera":)" + std::to_string(open ? 0 : 1) + R"(,"vendor":1})";
        ASSERT_TRUE(ws.pushEvent({seen + 100, 9001, 4, mid, 21, data, "", 0}));
        ASSERT_TRUE(listener.waitFor(MEETING_EVENT_USER_CAMERA, seen));
    };
    auto subscribes = [&] {
        drainWorker();
        return media->calls("subscribe");
    };
    std::size_t events = 0;
    camera(true, ++events);
    biz()->subscribeVideo({peer}, false, false);
    ASSERT_EQ(subscribes(), std::vector<std::string>{"subscribe [9001-4] [] 0 0"});

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        camera(false, ++events);
        camera(true, ++events);
        for (const auto& list : c.asked) {
            biz()->subscribeVideo(list, false, false);
        }
        // The download adjustment subscribes the policy's choice: 9001 is in it.
        biz()->adjustVideo(false, false);
        const std::vector<std::string> sent = subscribes();
        ASSERT_FALSE(sent.empty());
        EXPECT_EQ(sent.back(), "subscribe [9001-4] [] 0 0");
        EXPECT_EQ(biz()->videoPolicy().subscribers().size(), 1u);
    }
}

class MeetingMediaOpsTest : public MeetingOpsTest {
protected:
    MeetingMediaOpsTest() { policy.install(); }
    ~MeetingMediaOpsTest() override { kelo::test::RecordingViewpolicy::uninstall(); }
    void TearDown() override
    {
        MeetingOpsTest::TearDown();  // the controllers that borrow the policy are gone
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
    policy.setUpload(2, {stream(0, 1, 1920, 1080, 15, 1500000), stream(0, 2, 640, 360, 15, 300000)});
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
    // The start answer is handled (it marks the share on the room-server thread) before the stop.
    ASSERT_TRUE(listener.waitFor(MEETING_EVENT_START_SHARING_RES));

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

// The share stopped before the room server answered its start: the start answer, handled after
// the stop, must not leave the meeting marked as sharing.
TEST_F(MeetingMediaOpsTest, ShareStoppedBeforeItsStartAnswerEndsNotSharing)
{
    const uint64_t mid = joinWithPeer();
    biz()->context().exchangeStatus(MEETING_STATUS_IN_MEETING);
    std::promise<void> release;
    const std::shared_future<void> released = release.get_future().share();
    server.onRequest([released](const kelo::test::RoomRequest& request) {
        if (request.path == "/sharing/start") released.wait();
    });
    manager->startShare(mid, 2, "");
    awaitRequests("/sharing/start");
    manager->stopShare();
    EXPECT_FALSE(manager->isSharing());
    release.set_value();
    ASSERT_TRUE(listener.waitFor(MEETING_EVENT_START_SHARING_RES));
    ASSERT_TRUE(listener.waitFor(MEETING_EVENT_STOP_SHARING_RES));
    server.onRequest(nullptr);
    EXPECT_FALSE(manager->isSharing());
    EXPECT_EQ(biz()->context().shareUid(), 0u);
}

// The end of another member's earlier share (stopped, or ended by the server) that reaches the
// client only after the own share began: the own share stays the meeting's, and the own stop
// still reaches the room server, so that the others see it end.
TEST_F(MeetingMediaOpsTest, LateEndOfAnEarlierShareKeepsTheOwnShareAndItsStop)
{
    const uint64_t mid = joinWithPeer();
    biz()->context().exchangeStatus(MEETING_STATUS_IN_MEETING);
    const std::string peer = R"({"uid":9001,"dt":4,"vendor":1,"url":"rtmp://s/1"})";
    uint64_t id = 20;
    std::size_t stops = 0;
    // Stopped by the member (its stop passed on) or ended by the server (passed on as a kick).
    for (const auto& [end, told] : {std::pair<uint32_t, int>{11, MEETING_EVENT_STOP_SHARING},
                                    std::pair<uint32_t, int>{12, MEETING_EVENT_KICK_SHARING}}) {
        SCOPED_TRACE(end);
        listener.clear();
        ASSERT_TRUE(ws.pushEvent({++id, 9001, 4, mid, 10, peer, "", 0}));
        ASSERT_TRUE(listener.waitFor(MEETING_EVENT_START_SHARING));
        EXPECT_EQ(biz()->context().shareUid(), 9001u);

        manager->startShare(mid, 2, "");
        ASSERT_TRUE(listener.waitFor(MEETING_EVENT_START_SHARING_RES));
        ASSERT_TRUE(ws.pushEvent({++id, 9001, 4, mid, end, R"({"uid":9001,"dt":4})", "", 0}));
        ASSERT_TRUE(listener.waitFor(told));
        EXPECT_NE(listener.ofType(told).at(0).detail.find("9001"), std::string::npos);
        EXPECT_TRUE(manager->isSharing());
        EXPECT_TRUE(biz()->context().isSharing());
        EXPECT_EQ(biz()->context().shareUid(), kOwnUid);

        manager->stopShare();
        EXPECT_FALSE(manager->isSharing());
        EXPECT_EQ(biz()->context().shareUid(), 0u);
        const auto stopped = awaitRequests("/sharing/stop", ++stops);
        ASSERT_EQ(stopped.size(), stops);
        EXPECT_EQ(stopped.back().field("uid"), std::to_string(kOwnUid));
        ASSERT_TRUE(listener.waitFor(MEETING_EVENT_STOP_SHARING_RES));
    }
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
    MediaHandler handler(biz());
    handler.onVNetJoinSession(0, mid);
    EXPECT_EQ(manager->getMeetingStatus(), MEETING_STATUS_IN_MEETING);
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
    ASSERT_TRUE(RoomkitFactory::waitForReleasedRoomkits(30000));
    EXPECT_EQ(server.requests("/sharing/stop").size(), 1u);
    EXPECT_EQ(server.requests("/leave").size(), 1u);
}

// A member in the roster with the given system (os) and camera.
JoinedMember member(uint64_t uid, int os, int camera = 0)
{
    JoinedMember m;
    m.uid = uid;
    m.dt = 4;
    m.device = "d-" + std::to_string(uid);
    m.os = os;
    m.camera = camera;
    m.vvd = 1;
    m.name = "m" + std::to_string(uid);
    return m;
}

struct PlayCase {
    uint64_t uid;
    bool isShare;
    const char* call;  // the media engine's call line
};

TEST_F(MeetingMediaOpsTest, PlayPicksTheStreamVendorByTheMembersSystem)
{
    joinWithPeer();  // 9001, os 0
    biz()->users().addUser(member(9002, 3));
    biz()->users().addUser(member(9003, 2));
    biz()->context().setVvd(3);
    biz()->context().updateShareSourceInfo(9003, 4, 1, "rtmp://share/9003");
    const std::vector<PlayCase> cases = {
        {9001, false, "startVideoPlay 9001-4 3 0 1 "},
        {9002, false, "startVideoPlay 9002-4 3 0 3 "},  // a camera of os 3 plays over RTMP
        {9003, false, "startVideoPlay 9003-4 3 0 1 "},
        {9003, true, "startVideoPlay 9003-4 3 1 3 rtmp://share/9003"},  // a share of os 2 too
        {9002, true, "startVideoPlay 9002-4 3 1 1 rtmp://share/9003"},
        {7777, false, "startVideoPlay 7777-4 3 0 1 "},  // unknown member
        {kOwnUid, false, "startVideoPlay 5150-4 3 0 1 "},
    };
    for (const PlayCase& c : cases) {
        SCOPED_TRACE(c.call);
        media->clear();
        EXPECT_TRUE(manager->startPlayVideo(kelo::video::UserKey(c.uid, 1, 4), nullptr, c.isShare));
        EXPECT_EQ(media->calls(), std::vector<std::string>{c.call});
    }

    // Stopping and asking use the meeting's video vendor for the own member, the roster's for others.
    media->clear();
    setAnswers([](kelo::test::MediaCallLog::Answers& a) { a.videoPlaying = true; });
    EXPECT_TRUE(manager->stopPlayVideo(kelo::video::UserKey(9001, 1, 4), true));
    EXPECT_TRUE(manager->isPlaying(kelo::video::UserKey(kOwnUid, 1, kOwnDt)));
    EXPECT_TRUE(manager->isPlaying(kelo::video::UserKey(7777, 1, 4)));
    EXPECT_EQ(media->calls(), (std::vector<std::string>{"stopVideoPlay 9001-4 1 1", "isVideoPlaying 5150-4 3",
                                                       "isVideoPlaying 7777-4 0"}));

    // The other forwards: camera switch, debug overlay, window list (the program's list is
    // replaced, never appended to).
    setAnswers([](kelo::test::MediaCallLog::Answers& a) { a.windows = {{7, "Editor", "main"}, {9, "Shell", ""}}; });
    media->clear();
    manager->switchCamera();
    manager->setShowDebugInfo(true);
    std::vector<WindowInfo> windows = {{1, "stale", ""}};
    manager->getWindowList(&windows);
    ASSERT_EQ(windows.size(), 2u);
    EXPECT_EQ(windows[0].id, 7u);
    EXPECT_EQ(windows[1].title, "Shell");
    EXPECT_EQ(media->calls(), (std::vector<std::string>{"switchCamera", "enableVideoDebugInfo 1", "getWindowList"}));
}

struct PrefixCase {
    const char* name;
    bool proxyKnown;
    const char* address;
    int port;
    int cluster;
    const char* stored;  // the meeting's "video_url"/"ppt_url"; empty: the default
    bool isPpt;
    const char* expected;
};

TEST_F(MeetingMediaOpsTest, RtmpPrefixMovesToTheVideoProxysCluster)
{
    // No meeting: the default prefixes of the configured host.
    EXPECT_EQ(manager->getRtmpUrlPrefix(false), "rtmp://rtmp.test/video/");
    EXPECT_EQ(manager->getRtmpUrlPrefix(true), "rtmp://rtmp.test/ppt/");
    joinWithPeer();
    const std::vector<PrefixCase> cases = {
        {"no proxy yet", false, "", 0, 7, "", false, "rtmp://rtmp.test/video/"},
        {"unset address", true, "255.255.255.255", 1935, 7, "", false, "rtmp://rtmp.test/video/"},
        {"no port", true, "10.1.1.1", 0, 7, "", false, "rtmp://rtmp.test/video/"},
        {"no cluster", true, "10.1.1.1", 1935, 0, "", false, "rtmp://rtmp.test/video/"},
        {"cluster 7", true, "10.1.1.1", 1935, 7, "", false, "rtmp://rtmp7.test/video/"},
        {"cluster 7 ppt", true, "10.1.1.1", 1935, 7, "", true, "rtmp://rtmp7.test/ppt/"},
        {"already there", true, "10.1.1.1", 1935, 7, "rtmp://rtmp7.other/video/", false, "rtmp://rtmp7.other/video/"},
        {"cluster 70 is not 7", true, "10.1.1.1", 1935, 7, "rtmp://rtmp70.test/video/", false,
         "rtmp://rtmp7.test/video/"},
        {"meeting's own prefix", true, "10.1.1.1", 1935, 12, "rtmp://live.example/v/", false,
         "rtmp://rtmp12.test/video/"},
    };
    for (const PrefixCase& c : cases) {
        SCOPED_TRACE(c.name);
        setAnswers([&](kelo::test::MediaCallLog::Answers& a) {
            a.proxyKnown = c.proxyKnown;
            a.proxy.address = c.address;
            a.proxy.port = c.port;
            a.proxy.cluster = c.cluster;
        });
        VmtMeetingItem meeting;
        meeting.video_url = c.isPpt ? "" : c.stored;
        meeting.ppt_url = c.isPpt ? c.stored : "";
        biz()->context().setMeetingInfo(meeting);
        EXPECT_EQ(manager->getRtmpUrlPrefix(c.isPpt), c.expected);
    }
}

struct NetTypeCase {
    int previous;
    int next;
    bool cameraClosed;
    bool adjusts;
};

TEST_F(MeetingMediaOpsTest, LeavingWifiWithTheCameraOpenReweighsTheUpload)
{
    joinWithPeer();
    setAnswers([](kelo::test::MediaCallLog::Answers& a) { a.videoCapturing = true; });
    const std::vector<NetTypeCase> cases = {
        {1, 2, false, true},  {1, 4, false, true},  {1, 2, true, false}, {2, 3, false, false},
        {1, 1, false, false}, {1, 0, false, false}, {0, 2, false, false},
    };
    for (const NetTypeCase& c : cases) {
        SCOPED_TRACE(std::to_string(c.previous) + " -> " + std::to_string(c.next) +
                     (c.cameraClosed ? " camera closed" : " camera open"));
        biz()->context().setNetType(c.previous);
        biz()->context().setCameraState(c.cameraClosed);
        policy.taken();
        const std::size_t adjusted = log.count("adjust video, uses=");
        manager->setNetType(c.next);
        EXPECT_EQ(biz()->context().netType(), c.next);
        EXPECT_EQ(manager->appInfo().netType, c.next);
        const std::vector<std::string> calls = policy.taken();
        ASSERT_FALSE(calls.empty());
        EXPECT_EQ(calls.front(), "setNetType " + std::to_string(c.next));
        const bool cleared = std::find(calls.begin(), calls.end(), "clearSelectReqs") != calls.end();
        EXPECT_EQ(cleared, c.adjusts);
        EXPECT_EQ(log.count("adjust video, uses=") - adjusted, c.adjusts ? 1u : 0u);
    }
}

TEST_F(MeetingMediaOpsTest, SubscriptionsGoOutOnChangeOnForceAndWhileAShareIsWatched)
{
    manager->pGetMeetingBiz()->subscribeVideo({kelo::video::UserKey(9001, 1, 4)}, false, false);
    EXPECT_TRUE(log.contains("subscribeVideo fail. vlid is 0"));
    joinWithPeer();
    biz()->users().addUser(member(9002, 0));
    policy.setHdUids({9001, 4242}, {9002});  // 4242 is in no roster: never subscribed
    const kelo::video::UserKey a(9001, 1, 4);
    const kelo::video::UserKey b(9002, 1, 4);
    const kelo::video::UserKey own(kOwnUid, 1, kOwnDt);
    auto subscribes = [&] {
        drainWorker();
        return media->calls("subscribe");
    };

    media->clear();
    biz()->subscribeVideo({a, own, b}, false, false);
    EXPECT_TRUE(log.contains("should not subscribe myself video."));
    EXPECT_TRUE(policy.saw("setPeers 2"));
    EXPECT_TRUE(policy.saw("adjustDownload"));
    EXPECT_EQ(subscribes(), std::vector<std::string>{"subscribe [9001-4] [9002-4] 0 0"});

    biz()->subscribeVideo({a, b}, false, false);  // the same list: given up
    EXPECT_TRUE(log.contains("give up same subscribeVideo"));
    EXPECT_EQ(subscribes().size(), 1u);
    biz()->subscribeVideo({a, b}, false, true);  // forced: sent although nothing changed
    EXPECT_EQ(subscribes().size(), 2u);

    // A share: sent each time, with the sharer's uid; the next camera list is forced once too.
    biz()->context().setShareUid(9001);
    biz()->subscribeVideo({a, b}, true, false);
    biz()->subscribeVideo({a, b}, true, false);
    biz()->subscribeVideo({a, b}, false, false);
    biz()->subscribeVideo({a, b}, false, false);
    EXPECT_EQ(subscribes(), (std::vector<std::string>{"subscribe [9001-4] [9002-4] 0 0",
                                                      "subscribe [9001-4] [9002-4] 0 0",
                                                      "subscribe [9001-4] [9002-4] 9001 1",
                                                      "subscribe [9001-4] [9002-4] 9001 1",
                                                      "subscribe [9001-4] [9002-4] 0 0"}));

    // Only the own member: nobody is subscribed any more, and the empty lists still go out.
    biz()->subscribeVideo({own}, false, false);
    EXPECT_EQ(subscribes().back(), "subscribe [] [] 0 0");
    EXPECT_TRUE(biz()->videoPolicy().subscribers().empty());

    // The download adjustment subscribes the policy's members without the subscription test (but
    // only members the roster knows), and only what changed.
    const std::size_t before = subscribes().size();
    biz()->adjustVideo(false, false);
    EXPECT_EQ(subscribes().back(), "subscribe [9001-4] [9002-4] 0 0");
    biz()->adjustVideo(false, false);
    EXPECT_EQ(subscribes().size(), before + 1);

    // A video session joined (again): the pending list goes out once more, forced.
    biz()->subscribeVideo({a, b}, false, false);
    const std::size_t pending = subscribes().size();
    EXPECT_EQ(pending, before + 1);  // nothing new to the media engine
    MediaHandler handler(biz());
    handler.onVNetJoinSession(0, biz()->context().meetingId());
    EXPECT_EQ(subscribes().size(), pending + 1);
    EXPECT_EQ(subscribes().back(), "subscribe [9001-4] [9002-4] 0 0");
    EXPECT_FALSE(log.contains("now start share..."));  // the own member does not share
}

TEST_F(MeetingMediaOpsTest, TheBridgeHearsTheRosterAndArmsOneSelectAndOneReport)
{
    const uint64_t mid = joinWithPeer();  // 9001 joined with its camera closed
    EXPECT_TRUE(policy.saw("init 5150 4"));
    EXPECT_TRUE(policy.saw("removeUser 9001"));
    const std::string data = R"({"uid":9002,"dt":4,"device":"d-9002","flag":0,"mic":0,"camera":0,"name":"Cy"})";
    ASSERT_TRUE(ws.pushEvent({12, 9002, 4, mid, 2, data, "", 0}));
    ASSERT_TRUE(kelo::test::waitUntil([&] { return policy.saw("addUser 9002"); }));

    // A download change with one camera to watch: the policy's choice goes out as one select,
    // 50 ms after it was armed.
    kelo::video::VideoStreamInfo chosen = stream(1, 1, 640, 360, 15, 500000);
    policy.setDownload({{9002, chosen}});
    biz()->videoPolicyBridge().setNetStatus(false, 2, 80, 400000, 800000);
    EXPECT_TRUE(policy.saw("setDownloadNetStatus 2 80 400000 800000"));
    drainWorker();
    EXPECT_TRUE(server.requests("/video/select").empty());
    clock.advance(51);
    const auto selects = awaitRequests("/video/select");
    ASSERT_EQ(selects.size(), 1u);
    const Json::Value sent = selects[0].json()["selects"];
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0]["uid"].asUInt64(), 9002u);
    EXPECT_EQ(sent[0]["dt"].asUInt(), 4u);
    EXPECT_EQ(sent[0]["width"].asUInt(), 640u);
    EXPECT_EQ(sent[0]["bitrate"].asUInt(), 500000u);

    // Two arms inside the interval: one request with the last list.
    VideoSelectItem first;
    first.uid = 9002;
    first.dt = 4;
    first.bitrate = 111111;
    VideoSelectItem last = first;
    last.bitrate = 222222;
    biz()->policyArmVideoSelect({first});
    biz()->policyArmVideoSelect({last});
    drainWorker();
    clock.advance(51);
    ASSERT_EQ(awaitRequests("/video/select", 2).size(), 2u);
    const Json::Value second = server.requests("/video/select")[1].json()["selects"];
    ASSERT_EQ(second.size(), 1u);
    EXPECT_EQ(second[0]["bitrate"].asUInt(), 222222u);

    // An upload change: the own network report with the published definitions.
    setAnswers([&](kelo::test::MediaCallLog::Answers& a) {
        a.streamInfos = {stream(1, 1, 1280, 720, 15, 900000), stream(1, 2, 320, 180, 15, 150000)};
        a.bitrate[1] = 700000;
    });
    biz()->videoPolicyBridge().setNetStatus(true, 1, 90, 700000, 1000000);
    drainWorker();
    clock.advance(51);
    const std::string report = awaitRequests("/notify/net").at(0).field("detail");
    EXPECT_NE(report.find("\"hd_bitrate\":900000"), std::string::npos) << report;
    EXPECT_NE(report.find("\"up_bitrate\":700000"), std::string::npos) << report;
    drainWorker();
    EXPECT_EQ(server.requests("/video/select").size(), 2u);
}

struct CaptureCase {
    const char* name;
    std::vector<kelo::video::VideoStreamInfo> offered;  // the policy's camera definitions
    int hdWidth;
    int ldWidth;
};

TEST_F(MeetingMediaOpsTest, CameraStartPublishesThePolicysDefinitions)
{
    joinWithPeer();
    const std::vector<CaptureCase> cases = {
        {"none", {}, 0, 0},
        {"one", {stream(0, 0, 1280, 720, 15, 1200000)}, 1280, 0},
        {"equal bitrates", {stream(0, 0, 960, 540, 15, 800000), stream(0, 0, 640, 360, 15, 800000)}, 960, 0},
        {"lower first", {stream(0, 0, 640, 360, 15, 300000), stream(0, 0, 1280, 720, 15, 1200000)}, 1280, 640},
        {"higher first", {stream(0, 0, 1280, 720, 15, 1200000), stream(0, 0, 320, 180, 15, 100000)}, 1280, 320},
    };
    for (const CaptureCase& c : cases) {
        SCOPED_TRACE(c.name);
        policy.setUpload(1, c.offered);
        clock.advance(2001);  // past the upload adjustment gap
        media->clear();
        biz()->startCaptureVideo(1, 15, 2, false);
        EXPECT_EQ(media->calls(), (std::vector<std::string>{"setVideoConfig 2 0", "startVideoCapture 1 15 2"}));
        const kelo::video::VideoConfig config = media->videoConfigs().at(0);
        EXPECT_EQ(config.hd.width, c.hdWidth);
        EXPECT_EQ(config.ld.width, c.ldWidth);
        EXPECT_EQ(config.hd.channel * 10 + config.hd.type, 11);
        EXPECT_EQ(config.ld.channel * 10 + config.ld.type, 12);
        EXPECT_EQ(biz()->videoPolicy().videoConfig().hd.width, c.hdWidth);
    }
    EXPECT_TRUE(log.contains("can not get videostreaminfo from viewpolicy"));

    // Within the gap and unchanged: the camera is not configured again.
    media->clear();
    biz()->startCaptureVideo(1, 15, 2, false);
    EXPECT_TRUE(media->calls().empty());
    // A new camera is.
    biz()->startCaptureVideo(1, 15, 3, false);
    EXPECT_EQ(media->calls("startVideoCapture"), std::vector<std::string>{"startVideoCapture 1 15 3"});

    // The flag: 3 from the program (HD allowed), 2 without automatic adjustment.
    clock.advance(2001);
    media->clear();
    manager->startCaptureVideo(1, 15, 3);
    EXPECT_EQ(media->calls("setVideoConfig"), std::vector<std::string>{"setVideoConfig 3 3"});
    biz()->setconfig(MeetingConfig{true, false, false});
    clock.advance(2001);
    media->clear();
    manager->startCaptureVideo(1, 15, 3);
    EXPECT_EQ(media->calls("setVideoConfig"), std::vector<std::string>{"setVideoConfig 3 2"});
}

TEST_F(MeetingMediaOpsTest, ConfigurationReachesThePolicyAndTheShare)
{
    joinWithPeer();
    setAnswers([](kelo::test::MediaCallLog::Answers& a) { a.videoCapturing = true; });
    policy.taken();
    const std::size_t adjusted = log.count("adjust video, uses=");
    biz()->setconfig(MeetingConfig{true, true, true});  // HD mode switched on
    biz()->setconfig(MeetingConfig{false, true, true});  // only the share adjustment: no re-weighing
    EXPECT_EQ(log.count("adjust video, uses=") - adjusted, 1u);
    EXPECT_EQ(policy.taken().front(), "setConfig 1");
    EXPECT_TRUE(biz()->videoPolicy().hdMode());
    EXPECT_FALSE(biz()->videoPolicy().autoAdjustShare());
    EXPECT_EQ(media->count("startVideoCapture 0 30 0"), 1u);  // the running camera took the new definitions

    // While sharing, the share is configured again: no automatic adjustment, flag 2.
    policy.setUpload(2, {stream(0, 1, 1920, 1080, 15, 2000000)});
    biz()->context().setShareUid(kOwnUid);
    media->clear();
    biz()->setconfig(MeetingConfig{false, true, true});
    EXPECT_EQ(media->calls(), std::vector<std::string>{"setVideoConfig 0 2"});
    EXPECT_EQ(media->videoConfigs().at(0).hd.channel, 2);
    EXPECT_EQ(media->videoConfigs().at(0).hd.width, 1920);

    // Only desktops (4) and boxes (8) take a configuration.
    manager->setAppInfo(1, 2, 2, 0, "device-5150", "phone");
    policy.taken();
    biz()->setconfig(MeetingConfig{true, false, false});
    EXPECT_TRUE(policy.taken().empty());
    EXPECT_TRUE(biz()->videoPolicy().hdMode());
}

TEST_F(MeetingMediaOpsTest, LocalAddressIsReportedByBoxesOnly)
{
    joinWithPeer();
    manager->setLocalIPInfo("127.0.0.1", "lab");
    drainWorker();
    EXPECT_TRUE(server.requests("/sharing/ip/report").empty());
    manager->setAppInfo(1, 8, 2, 0, "device-5150", "box");
    manager->setLocalIPInfo("127.0.0.1", "lab");
    const auto reports = awaitRequests("/sharing/ip/report");
    EXPECT_EQ(reports.at(0).field("ip"), "127.0.0.1");
    EXPECT_EQ(reports.at(0).field("port"), "3500");
    EXPECT_EQ(reports.at(0).field("ssid"), "lab");
    EXPECT_TRUE(log.contains("reportLocalServerInfo result=1"));
}

// Two members over the real room-server client and the fake room server: create, join, both
// members' video subscribed through the video select policy, a burst of mic and camera changes,
// the host mutes all and kicks the second member, the roster drops it after the room's uid lists
// have missed it three times, leave.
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

    // The program watches both members: the video select policy places each in one of the two
    // definitions and one subscription with both reaches the media engine.
    biz->subscribeVideo({kelo::video::UserKey(9001, 1, 4), kelo::video::UserKey(9002, 1, 4)}, false, false);
    ASSERT_TRUE(kelo::test::waitUntil([&] { return media->count("subscribe") == 1; }));
    const std::string subscribed = media->calls("subscribe").at(0);
    EXPECT_NE(subscribed.find("9001-4"), std::string::npos) << subscribed;
    EXPECT_NE(subscribed.find("9002-4"), std::string::npos) << subscribed;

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
    // The check is armed by a step on the worker, posted just after the start is logged: the step
    // has begun once the worker logs taking the check out, and has ended after the drain. Armed
    // later, it would count its period from after the first advance below.
    ASSERT_TRUE(kelo::test::waitUntil([&] { return log.contains("UserSyncPolicy::startCheckSyncUserList"); }));
    ASSERT_TRUE(kelo::test::waitUntil([&] { return log.contains(".CheckSyncMeetingUsersTask"); }));
    drainWorker();
    const std::string uidsPath = "/ulist/" + std::to_string(mid) + "/uids";
    auto left = [&] { return listener.ofType(MEETING_EVENT_USER_LEAVE).size(); };
    for (int tick = 1; tick <= 40 && left() == 0; ++tick) {
        const std::size_t mics = listener.ofType(MEETING_EVENT_USER_MIC).size();
        const std::size_t pings = log.count("vmtping, rescode=0");
        clock.advance(5001);
        // The line stays alive while the clock runs: every step brings a room event and a ping
        // answer before the next. Fifteen seconds without either is a dropped line, and the rejoin
        // that follows rebuilds the roster from the join answer without leave events.
        ASSERT_TRUE(ws.pushEvent({static_cast<uint64_t>(100 + tick), 9001, 4, mid, 20,
                                  R"({"uid":9001,"dt":4,"mic":1})", "", 0}));
        ASSERT_TRUE(kelo::test::waitUntil([&] {
            return listener.ofType(MEETING_EVENT_USER_MIC).size() > mics && log.count("vmtping, rescode=0") > pings;
        }));
        ASSERT_TRUE(kelo::test::waitUntil([&] { return log.count("CheckSyncMeetingUsersTask exit") >= 1u * tick; }));
        const std::size_t asked = server.requests(uidsPath).size();
        ASSERT_TRUE(kelo::test::waitUntil([&] { return log.count("onQueryUids rescode=0") >= asked; }));
    }
    EXPECT_EQ(log.count("start rejoin meeting"), 0u);
    ASSERT_EQ(left(), 1u);
    EXPECT_NE(listener.ofType(MEETING_EVENT_USER_LEAVE)[0].detail.find("9002"), std::string::npos);
    EXPECT_GE(server.requests(uidsPath).size(), 3u);
    MeetingUser member;
    EXPECT_FALSE(biz->users().getMeetingUser(9002, 4, member, 0));
    EXPECT_TRUE(biz->users().getMeetingUser(9001, 4, member, 0));
    EXPECT_EQ(log.count("need rejoin"), 0u);

    manager->leaveMeeting();
    EXPECT_EQ(manager->runningBiz(), nullptr);
    ASSERT_TRUE(RoomkitFactory::waitForReleasedRoomkits(30000));
    EXPECT_EQ(server.requests("/leave").size(), 1u);
}

}  // namespace
