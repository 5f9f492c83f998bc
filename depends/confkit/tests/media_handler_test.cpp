// The media listener: the video library's and the bridge's callbacks become meeting state, the
// meeting's follow-up actions and meeting events (JSON), on the manual clock; callbacks of a
// meeting that is not running are dropped; network reports pass the five-second start filter
// and come out as net-level events through the level map.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "fake_media_host.h"
#include "media_engine.h"
#include "media_engine_fakes.h"
#include "media_handler.h"
#include "support/log_capture.h"
#include "support/manual_clock.h"

using confkit::MediaHandler;
using kelo::video::UserKey;

namespace media_handler_test {

constexpr uint64_t kOwnUid = 42;
constexpr uint64_t kMid = 77;

using Lines = std::vector<std::string>;

// The handler of a meeting whose media engine runs over the recording video library (which
// answers the link values).
class MediaHandlerTest : public ::testing::Test {
protected:
    MediaHandlerTest()
    {
        engine.reset(new confkit::MediaEngine(&host, 0, 0, fakes.parts(confkit::APAllocSettings())));
        kelo::video::VideoUserInfo info;
        info.key = UserKey(kOwnUid, 1, 3);
        info.mid = kMid;
        engine->initVideo(info);
        host.setEngine(engine.get());
        fakes.log.clear();
    }
    ~MediaHandlerTest() override { host.setEngine(nullptr); }

    // The details of the events of type, in order.
    std::vector<std::string> details(int type)
    {
        std::vector<std::string> out;
        for (const auto& event : host.listener.ofType(type)) out.push_back(event.detail);
        return out;
    }

    kelo::test::LogCapture log;
    kelo::test::ManualClock clock;
    FakeMediaHost host{kOwnUid, kMid};
    EngineFakes fakes;
    std::unique_ptr<confkit::MediaEngine> engine;
    MediaHandler handler{&host};
};

TEST_F(MediaHandlerTest, CameraErrorsMoveTheCameraStateAndRaiseTheMappedError)
{
    struct Case {
        int code;
        Lines calls;  // camera reports: 0 open, 1 closed
        int error;
    };
    const std::vector<Case> cases = {
        {0, {"camera 0"}, 0},     {-96, {"camera 1"}, 101}, {-95, {"camera 1"}, 102}, {-94, {"camera 1"}, 103},
        {-92, {"camera 1"}, 102}, {-93, {}, 104},           {851, {}, 851},           {856, {}, 856},
        {857, {}, 0},             {-91, {}, 0},
    };
    for (const Case& c : cases) {
        host.clearCalls();
        host.listener.clear();
        handler.onLenskitError(c.code);
        EXPECT_EQ(host.calls(), c.calls) << c.code;
        EXPECT_EQ(details(confkit::MEETING_EVENT_ERROR),
                  Lines{R"({"error":)" + std::to_string(c.error) + R"(,"mid":77})" "\n"})
            << c.code;
    }
}

TEST_F(MediaHandlerTest, VideoErrorsCarryTheMembersDeviceType)
{
    host.setMemberDt(9001, 4);
    handler.onVideoError(-100, 9001);
    handler.onVideoError(-97, 5555);  // not in the roster: device type 0
    EXPECT_EQ(details(confkit::MEETING_EVENT_VIDEO_ERROR),
              (Lines{R"({"dt":4,"error":105,"mid":77,"uid":9001})" "\n", R"({"dt":0,"error":108,"mid":77,"uid":5555})" "\n"}));
}

TEST_F(MediaHandlerTest, CallbacksOfAMeetingNotRunningAreDropped)
{
    host.running = false;
    host.context().setShareType(1);
    handler.onVideoError(-100, 9001);
    handler.onLenskitError(-96);
    handler.onVNetConnected();
    EXPECT_FALSE(host.context().isVideoConnected());
    handler.onShareKickOff(2);
    handler.onVNetJoinSession(3, kMid);
    EXPECT_FALSE(host.context().isVideoConnected());
    // A successful join still marks the video connected, and nothing else happens.
    handler.onVNetJoinSession(0, kMid);
    EXPECT_TRUE(host.context().isVideoConnected());
    handler.onVNetDisConnected();
    EXPECT_TRUE(host.context().isVideoConnected());

    EXPECT_TRUE(host.calls().empty());
    EXPECT_EQ(host.listener.size(), 0u);
    EXPECT_TRUE(fakes.log.lines().empty());
    EXPECT_EQ(log.count("not in running"), 7u);
}

TEST_F(MediaHandlerTest, SessionJoinSettlesTheStatusAndResumesSubscriptionAndShare)
{
    // A failed join: status 6, no retry, nothing else.
    handler.onVNetJoinSession(104, kMid);
    EXPECT_EQ(host.calls(), Lines{"status 6"});
    EXPECT_FALSE(host.context().isVideoConnected());
    EXPECT_TRUE(log.contains("join MP session fail! mid=77 rescode=104"));

    // Joined, with a subscription waiting and the own share to start again.
    host.clearCalls();
    host.setPendingSubscription({UserKey(7, 1, 3), UserKey(8, 1, 3)}, true);
    host.context().setShareType(2);
    host.context().setShareUid(kOwnUid);
    host.context().setSharing(true);
    handler.onVNetJoinSession(0, kMid);
    EXPECT_TRUE(host.context().isVideoConnected());
    EXPECT_EQ(host.calls(), (Lines{"status 7", "vlstat", "subscribe 2 share=1 force=1", "share mid=77 type=2 autoAdjust=0"}));

    // Joined again while another member shares and nothing waits.
    host.clearCalls();
    host.setPendingSubscription({}, false);
    host.context().setShareUid(9001);
    handler.onVNetJoinSession(0, kMid);
    EXPECT_EQ(host.calls(), (Lines{"status 7", "vlstat"}));
}

TEST_F(MediaHandlerTest, ConnectionFlagAndTheCastSubscription)
{
    host.context().setShareType(2);
    handler.onVNetConnected();
    EXPECT_TRUE(host.context().isVideoConnected());
    EXPECT_TRUE(host.calls().empty());
    handler.onVNetDisConnected();
    EXPECT_FALSE(host.context().isVideoConnected());

    // A screen cast subscribes (nothing, not forced) once the video is connected.
    host.context().setShareType(1);
    handler.onVNetConnected();
    EXPECT_TRUE(host.context().isVideoConnected());
    EXPECT_EQ(host.calls(), Lines{"subscribe 0 share=0 force=0"});
}

TEST_F(MediaHandlerTest, ShareKickOffStopsOrRestartsTheShare)
{
    host.context().setShareType(2);
    handler.onShareKickOff(MediaHandler::kShareKickStop);
    EXPECT_EQ(fakes.log.lines(), Lines{"sightkit stopShare"});
    EXPECT_TRUE(host.calls().empty());
    handler.onShareKickOff(MediaHandler::kShareKickRestart);
    EXPECT_EQ(host.calls(), Lines{"share mid=77 type=2 autoAdjust=1"});
    handler.onShareKickOff(7);
    EXPECT_EQ(host.calls().size(), 1u);
    EXPECT_EQ(fakes.log.lines().size(), 1u);

    // Without a media engine a stop has nowhere to go.
    host.setEngine(nullptr);
    handler.onShareKickOff(MediaHandler::kShareKickStop);
    EXPECT_EQ(fakes.log.lines().size(), 1u);
}

TEST_F(MediaHandlerTest, NetworkReportsPassAfterFiveSecondsFromTheFirst)
{
    // A cast-screen join ignores reports altogether; the first report is not even stamped.
    host.context().setJoinFlag(confkit::MEETING_USER_FLAG_GUEST);
    handler.onVNetStatusChanged(true, 1);
    EXPECT_EQ(host.mediaFirstNetReportTime(), 0u);
    host.context().setJoinFlag(0);

    handler.onVNetStatusChanged(false, 1);  // the first: stamped only
    EXPECT_NE(host.mediaFirstNetReportTime(), 0u);
    clock.advance(5000);
    handler.onVNetStatusChanged(false, 1);  // 5000 ms after it: dropped
    clock.advance(119);
    handler.onVNetStatusChanged(false, 1);  // 5119 ms: dropped
    EXPECT_TRUE(host.calls().empty());
    EXPECT_TRUE(fakes.log.lines().empty());
    EXPECT_EQ(log.count("give up notify when meeting start time less than 5s"), 2u);

    clock.advance(1);
    handler.onVNetStatusChanged(false, 1);  // 5120 ms: read from the video library, passed on
    EXPECT_EQ(fakes.log.lines(), (Lines{"sightkit getNetStatus 0", "sightkit getNetScore 0", "sightkit getBitrate 0",
                                         "sightkit getMaxBitrate 0"}));
    EXPECT_EQ(host.calls(), (Lines{"netLevel 0 2 90 500000", "policyNet 0 2 90 500000 1500000"}));
}

TEST_F(MediaHandlerTest, NetworkLevelsReachTheMeetingThroughTheLevelMap)
{
    handler.onVNetStatusChanged(false, 0);
    clock.advance(MediaHandler::kNetNotifyStartMs);
    handler.onVNetStatusChanged(false, 0);  // the notifier's first download report: its stamp
    handler.onVNetStatusChanged(true, 0);   // and its first upload report
    ASSERT_TRUE(host.listener.ofType(confkit::MEETING_EVENT_NET_CHANGE).empty());

    struct Case {
        int score;
        int bitrate;
        int level;
    };
    // Download: broken below 100 kbit/s with a poor score, then bad, normal, good, best.
    const std::vector<Case> cases = {
        {20, 50000, 6}, {20, 0, 4}, {50, 500000, 4}, {70, 500000, 1}, {80, 500000, 2}, {86, 500000, 3},
    };
    for (const Case& c : cases) {
        host.listener.clear();
        fakes.sightkit.netScore = c.score;
        fakes.sightkit.bitrate = c.bitrate;
        clock.advance(3000);
        handler.onVNetStatusChanged(false, 0);
        EXPECT_EQ(details(confkit::MEETING_EVENT_NET_CHANGE),
                  Lines{R"({"dt":3,"mid":77,"status":)" + std::to_string(c.level) + R"(,"type":0,"uid":42})" "\n"})
            << c.score << "/" << c.bitrate;
    }

    // Upload: a score of 90 with the camera's real bitrate above its minimum is good (2).
    host.listener.clear();
    fakes.sightkit.netScore = 90;
    fakes.sightkit.bitrate = 500000;
    handler.onVNetStatusChanged(true, 0);
    EXPECT_EQ(details(confkit::MEETING_EVENT_NET_CHANGE), Lines{R"({"dt":3,"mid":77,"status":2,"type":1,"uid":42})" "\n"});
}

TEST_F(MediaHandlerTest, BridgeEventsBecomeMeetingEventsWithTheirTextUnchanged)
{
    handler.onMediaEvent(604, "");
    engine->onMediaEvent(609, "{\"users\":[{\"uid\":7,\"volume\":120}]}\n");
    const auto events = host.listener.events();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].type, 604);
    EXPECT_EQ(events[0].mid, kMid);
    EXPECT_EQ(events[0].detail, R"({"data":"","mid":77,"type":604})" "\n");
    EXPECT_EQ(events[1].type, 609);
    EXPECT_EQ(events[1].detail,
              R"({"data":"{\"users\":[{\"uid\":7,\"volume\":120}]}\n","mid":77,"type":609})" "\n");
}

}  // namespace media_handler_test
