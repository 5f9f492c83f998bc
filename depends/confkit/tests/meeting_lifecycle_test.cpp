// Lifetimes of the meeting controller: leaving while a request is in flight and room events keep
// arriving (run under AddressSanitizer, nothing of a freed controller is touched), no thread left
// behind after many join and leave rounds, and the interface object's own life.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <future>
#include <memory>
#include <string>
#include <thread>

#include <confkit/confkit.h>
#include <roomkit/roomkit.h>

#include "meeting_fixture.h"
#include "support/threads.h"
#include "vmt_biz.h"

namespace {

using namespace confkit;
using kelo::test::FakeRoomServer;

constexpr std::size_t kA = FakeRoomServer::kAddress;

TEST_F(MeetingFixture, LeaveWhileTheJoinIsInFlight)
{
    const uint64_t mid = server.addMeeting();
    holdAnswers();  // until the leave releases the room-server client
    manager->joinMeeting(mid, kPassword, true, true, "Ann");
    ASSERT_TRUE(server.waitForRequests(1, std::chrono::milliseconds(5000), "/join"));
    manager->leaveMeeting();  // the join answer is still on its way
    EXPECT_EQ(manager->runningBiz(), nullptr);

    // Whatever the late answer does, it reaches no freed controller: the program saw the join
    // begin and the meeting left, and no join result after that.
    const auto events = listener.events();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].detail, "{\"mid\":" + std::to_string(mid) + ",\"status\":1}\n");
    EXPECT_EQ(events[1].detail, "{\"mid\":" + std::to_string(mid) + ",\"status\":9}\n");
    EXPECT_EQ(media->count("created"), 0u);
}

TEST_F(MeetingFixture, LeaveWhileEventsArrive)
{
    const uint64_t mid = server.addMeeting();
    server.addMember(mid, {9001, 4, "d-9001", "Bo"});
    join(mid);
    ASSERT_TRUE(kelo::test::waitUntil([&] { return ws.sessions() == 1 && ws.connected(); }));

    std::atomic<bool> stop{false};
    std::thread pusher([&] {
        uint64_t id = 100;
        while (!stop) {
            ws.pushEvent({id, 9001, 4, mid, 20, R"({"uid":9001,"dt":4,"mic":)" + std::to_string(id % 2) + "}", "", 0});
            ++id;
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    });
    ASSERT_TRUE(listener.waitFor(MEETING_EVENT_USER_MIC, 5));
    manager->leaveMeeting();
    stop = true;
    pusher.join();
    EXPECT_EQ(manager->runningBiz(), nullptr);
    ASSERT_TRUE(RoomkitFactory::waitForReleasedRoomkits(30000));
    EXPECT_EQ(server.requests("/leave").size(), 1u);
}

TEST_F(MeetingFixture, LeaveWhileAUidListAnswerIsInFlight)
{
    const uint64_t mid = server.addMeeting();
    server.addMember(mid, {9001, 4, "d-9001", "Bo"});
    join(mid);
    // The uid list is answered only once the room-server client has been let go by the
    // controller (its leave still queued behind that answer). Handling the answer would ask for
    // the members it names through the controller: it must not reach the freed controller.
    const std::string uids = "/ulist/" + std::to_string(mid) + "/uids";
    server.onRequest([this, uids](const kelo::test::RoomRequest& request) {
        if (request.path == uids) {
            kelo::test::waitUntil([this] { return log.contains("the listener hears no more of this client"); });
        }
    });
    ASSERT_TRUE(manager->runningBiz()->vmtBiz().queryUids(0));
    ASSERT_TRUE(server.waitForRequests(1, std::chrono::milliseconds(5000), uids));
    manager->leaveMeeting();
    EXPECT_EQ(manager->runningBiz(), nullptr);
    // The answer comes, then the leave behind it.
    ASSERT_TRUE(server.waitForRequests(1, std::chrono::milliseconds(30000), "/leave"));
    ASSERT_TRUE(RoomkitFactory::waitForReleasedRoomkits(30000));
    server.onRequest(nullptr);
    EXPECT_FALSE(log.contains("query user list by uids"));
    EXPECT_TRUE(log.contains("freed, its leave request answered"));
}

TEST_F(MeetingFixture, ALeaveHeldUpOnTheWorkerStillGoesOutWhenTheControllerIsReleased)
{
    const uint64_t mid = server.addMeeting();
    join(mid);
    // The worker is held in the first subscription call from here on (the leave clears the
    // subscriptions first) until the leave's short hand-over has passed and the controller is
    // being released: the leave request is then still queued behind that call.
    // However long the worker is held (here: until the worker is being stopped, longer than any
    // bound the release could give it), the leave is not dropped with the worker's queue.
    auto armed = std::make_shared<std::atomic<bool>>(true);
    media->setOnCall([this, armed](const std::string& call) {
        if (call.rfind("subscribe", 0) == 0 && armed->exchange(false)) {
            kelo::test::waitUntil([this] { return log.contains("[MeetingBiz::~MeetingBiz]: stop worker."); },
                                  std::chrono::seconds(60));
        }
    });
    manager->leaveMeeting();
    media->setOnCall(nullptr);
    // The hand-over ran out of time, whether the worker was held in that call or, on a loaded
    // machine, did not even reach it before it was stopped.
    EXPECT_TRUE(log.contains("leave request not handed over within 200 ms"));
    EXPECT_TRUE(log.contains("the leave request is handed over on release"));
    EXPECT_EQ(manager->runningBiz(), nullptr);
    ASSERT_TRUE(server.waitForRequests(1, std::chrono::milliseconds(30000), "/leave"));
    ASSERT_TRUE(RoomkitFactory::waitForReleasedRoomkits(30000));
    EXPECT_EQ(server.requests("/leave").size(), 1u);
    EXPECT_TRUE(server.members(mid).empty());
}

TEST_F(MeetingFixture, TheLibraryEndsSoonWhileTheRoomServerStalls)
{
    const uint64_t mid = server.addMeeting();
    join(mid);
    // The room server takes requests from here on and answers none (each try waits 30 s).
    server.scriptAll("POST", "/leave", kelo::test::HttpReply::silence());
    server.scriptAll("POST", "/ping", kelo::test::HttpReply::silence());
    manager->leaveMeeting();
    ASSERT_TRUE(server.waitForRequests(1, std::chrono::milliseconds(10000), "/leave"));
    // The program ends: the library waits a little for the leave, then gives it up instead of
    // keeping the process for the tries' full time.
    auto ended = std::async(std::launch::async, [this] { manager.reset(); });
    ASSERT_EQ(ended.wait_for(std::chrono::seconds(15)), std::future_status::ready);
    EXPECT_TRUE(RoomkitFactory::waitForReleasedRoomkits(0));
    EXPECT_TRUE(log.contains("its leave request is given up"));
    EXPECT_EQ(server.requests("/leave").size(), 1u);
}

TEST_F(MeetingFixture, NoThreadLeftAfterTwentyRounds)
{
    const uint64_t mid = server.addMeeting();
    server.addMember(mid, {9001, 4, "d-9001", "Bo"});
    // One round first: the process-wide workers and pools start once and stay.
    join(mid);
    manager->leaveMeeting();
    // Each round's room-server client ends once its leave has been answered.
    ASSERT_TRUE(RoomkitFactory::waitForReleasedRoomkits(30000));
    ASSERT_TRUE(kelo::test::threadCountSettlesAt(kelo::test::threadCount()));
    const std::size_t before = kelo::test::threadCount();

    for (int round = 0; round < 20; ++round) {
        listener.clear();
        join(mid);
        manager->leaveMeeting();
    }
    ASSERT_TRUE(RoomkitFactory::waitForReleasedRoomkits(30000));
    EXPECT_TRUE(kelo::test::threadCountSettlesAt(before)) << kelo::test::threadCount() << " threads, " << before
                                                          << " before";
    EXPECT_EQ(server.requests("/leave").size(), 21u);
    EXPECT_EQ(media->count("created"), 21u);
    EXPECT_EQ(media->count("destroyed"), 21u);
}

TEST_F(MeetingFixture, ReleasingTheManagerDropsARunningMeetingWithoutLeaving)
{
    const uint64_t mid = server.addMeeting();
    join(mid);
    manager.reset();
    EXPECT_TRUE(server.requests("/leave").empty());
    EXPECT_EQ(media->calls().back(), "destroyed");
}

TEST(ConfkitInterface, FactoryInitAndRelease)
{
    kelo::test::LogCapture log;
    RecordingMeetingListener listener;
    IMeeting* meeting = ConfkitFactory::getMeetingInterface();
    ASSERT_NE(meeting, nullptr);
    EXPECT_EQ(ConfkitFactory::getMeetingInterface(), meeting);

    // Before init every operation answers as with no meeting.
    EXPECT_EQ(meeting->getMeetingStatus(), 0);
    EXPECT_EQ(meeting->joinMeeting(1, "", true, true, "x"), 0);
    EXPECT_EQ(meeting->getRtmpUrlPrefix(false), "");
    EXPECT_EQ(meeting->getMeetingIdByCode("1"), "");

    EXPECT_FALSE(meeting->init(nullptr));
    EXPECT_TRUE(log.contains("init fail by pMeetingListener == NULL"));
    EXPECT_TRUE(meeting->init(&listener));
    EXPECT_FALSE(meeting->init(&listener));

    // With a manager and no meeting.
    EXPECT_EQ(meeting->getMeetingStatus(), 0);
    EXPECT_FALSE(meeting->isSharing());
    EXPECT_FALSE(meeting->isPlaying(UserKey(1, 1, 4)));
    EXPECT_FALSE(meeting->startAudioCapture({}));
    EXPECT_FALSE(meeting->stopAudioCapture());
    EXPECT_FALSE(meeting->isAudioCapturing());
    EXPECT_FALSE(meeting->startAudioPlay({}));
    EXPECT_FALSE(meeting->stopAudioPlay());
    EXPECT_EQ(meeting->getShareStreamUrl(), "");
    EXPECT_EQ(meeting->getMeetingUserCount(0), 0);
    EXPECT_EQ(meeting->getMeetingNetLevel(true, UserKey()), 0);
    EXPECT_FALSE(meeting->reservedQuery());
    std::vector<MediaDeviceItem> cameras(2), microphones(1), speakers;
    meeting->getDeviceList(&cameras, &microphones, &speakers);
    EXPECT_EQ(cameras.size(), 2u);
    EXPECT_EQ(microphones.size(), 1u);
    std::vector<WindowInfo> windows(1);
    meeting->getWindowList(&windows);
    EXPECT_TRUE(windows.empty());
    // Media and sharing calls without a meeting do nothing (a null configuration included).
    meeting->setconfig(nullptr);
    const MeetingConfig config{true, true, true};
    meeting->setconfig(&config);
    meeting->subscribeVideo({UserKey(1, 1, 4)}, true);
    meeting->switchCamera();
    meeting->setShowDebugInfo(true);
    meeting->stopShare();
    EXPECT_FALSE(meeting->stopPlayVideo(UserKey(1, 1, 4), false));
    EXPECT_EQ(meeting->getRtmpUrlPrefix(true).substr(0, 7), "rtmp://");
    meeting->leaveMeeting();

    ConfkitFactory::releaseMeetingInterface();
    EXPECT_EQ(ConfkitFactory::getMeetingInterface(), meeting);
    EXPECT_TRUE(meeting->init(&listener));
    ConfkitFactory::releaseMeetingInterface();
    EXPECT_EQ(listener.size(), 0u);
}

}  // namespace
