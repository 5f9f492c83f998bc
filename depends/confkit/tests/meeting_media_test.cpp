// A meeting with the real media engine over the recording engines: the join answer brings up the
// video library and the audio engine, the sessions are joined (audio on the allocated access
// point), the engines' callbacks move the meeting and reach the program as events, and leaving
// releases every engine.
#include <gtest/gtest.h>

#include <string>

#include "media_engine.h"
#include "media_engine_fakes.h"
#include "meeting_fixture.h"
#include "video_policy_context.h"
#include "support/http_server.h"

namespace {

using confkit::MEETING_EVENT_ERROR;
using confkit::MEETING_EVENT_STATUS_CHANGE;
using confkit::MEETING_EVENT_VIDEO_ERROR;
using kelo::test::waitUntil;

class MeetingMedia : public MeetingFixture {
protected:
    void SetUp() override
    {
        MeetingFixture::SetUp();
        allocator.on("POST", "/api/v1/session/alloc",
                     kelo::test::HttpReply{
                         200, R"({"code":0,"data":{"servers":{"aps":[{"ip":"10.0.0.2","port":7002,"load":1,"maxLoad":9}]}}})"});
        confkit::setMediaEngineMaker([this](confkit::MediaHost& host, int avd, int vvd) {
            confkit::APAllocSettings settings;
            settings.baseUrl = allocator.url("");
            settings.allowPlainHttp = true;
            settings.attempts = 1;
            return new confkit::MediaEngine(&host, avd, vvd, fakes.parts(settings));
        });
    }

    // Moves the manual clock until the line is in the engines' log.
    bool waitForEngine(const std::string& line)
    {
        return waitUntil([&] {
            clock.advance(10);
            return fakes.log.contains(line);
        });
    }

    kelo::test::HttpServer allocator;
    EngineFakes fakes;
};

TEST_F(MeetingMedia, EnginesComeUpWithTheJoinAndTheirCallbacksMoveTheMeeting)
{
    const uint64_t mid = server.addMeeting(0, 9001);
    const std::string m = std::to_string(mid);
    server.addMember(mid, {9001, 4, "d-9001", "Bo"});
    join(mid);
    ASSERT_TRUE(waitForEngine("sightkit init 5150-4 " + m));
    ASSERT_TRUE(waitForEngine("sightkit joinSession " + m));
    ASSERT_TRUE(waitForEngine("tonekit joinSession " + m + " 5150-4 7002"));
    EXPECT_EQ(allocator.requests("POST", "/api/v1/session/alloc").size(), 1u);

    kelo::video::IVideoListener* video = fakes.sightkit.listener.load();
    kelo::video::ITonekitListener* audio = fakes.tonekit.listener.load();
    ASSERT_NE(video, nullptr);
    ASSERT_NE(audio, nullptr);
    confkit::MeetingBiz* biz = manager->runningBiz();
    ASSERT_NE(biz, nullptr);

    // The video session is joined: the meeting has media.
    video->onVNetJoinSession(0, mid);
    EXPECT_TRUE(biz->context().isVideoConnected());
    EXPECT_EQ(manager->getMeetingStatus(), confkit::MEETING_STATUS_IN_MEETING);
    EXPECT_NE(listener.ofType(MEETING_EVENT_STATUS_CHANGE).back().detail.find("\"status\":7"), std::string::npos);

    // A member's video error carries the device type the roster holds.
    video->onVideoError(-99, 9001);
    const auto videoErrors = listener.ofType(MEETING_EVENT_VIDEO_ERROR);
    ASSERT_EQ(videoErrors.size(), 1u);
    EXPECT_EQ(videoErrors[0].detail, R"({"dt":4,"error":106,"mid":)" + m + R"(,"uid":9001})" "\n");

    // The camera failed to start: closed, and the program hears the mapped error; so does a
    // loudspeaker that cannot be opened.
    video->onLenskitError(-96);
    EXPECT_TRUE(biz->context().isCameraClosed());
    audio->onAudioError(-202);
    const auto errors = listener.ofType(MEETING_EVENT_ERROR);
    ASSERT_EQ(errors.size(), 2u);
    EXPECT_EQ(errors[0].detail, R"({"error":101,"mid":)" + m + "}\n");
    EXPECT_EQ(errors[1].detail, R"({"error":11,"mid":)" + m + "}\n");

    // The first network report is stamped in the meeting's video policy context.
    video->onVNetStatusChanged(false, 1);
    EXPECT_NE(biz->videoPolicy().firstNetChangeTime(), 0u);

    manager->leaveMeeting();
    EXPECT_TRUE(fakes.log.contains("sightkit leaveSession"));
    EXPECT_TRUE(fakes.log.contains("tonekit leaveSession"));
}

TEST_F(MeetingMedia, LeavingReleasesTheEnginesOnce)
{
    const uint64_t mid = createMeeting();
    ASSERT_NE(mid, 0u);
    ASSERT_TRUE(waitForEngine("sightkit init 5150-4 " + std::to_string(mid)));
    manager->leaveMeeting();
    int sightkitReleased = 0, tonekitMade = 0, tonekitReleased = 0;
    for (const std::string& line : fakes.log.lines()) {
        sightkitReleased += line == "sightkit released";
        tonekitMade += line.rfind("tonekit created", 0) == 0;
        tonekitReleased += line.rfind("tonekit released", 0) == 0;
    }
    EXPECT_EQ(sightkitReleased, 1);
    EXPECT_EQ(tonekitMade, 1);
    EXPECT_EQ(tonekitReleased, 1);
    EXPECT_EQ(manager->runningBiz(), nullptr);
}

} // namespace
