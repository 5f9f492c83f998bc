// The meeting controller against the fake room server (HTTP API and websocket events) and the
// recording media engine: a whole meeting round, joins that overlap, and answers that come late
// or for another meeting.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <roomkit/roomkit.h>

#include "meeting_fixture.h"
#include "meeting_status.h"
#include "meeting_user_mgr.h"
#include "vmt_biz.h"
#include "vmt_event_handler.h"

namespace meeting_round_test {

using namespace confkit;
using kelo::test::FakeRoomServer;

// Two of the tests lean on this address: one checks that the join request went to it, the other
// clears a scripted reply from it as well as from the domain.
constexpr std::size_t kA = FakeRoomServer::kAddress;

// Builds the payload of a member-joined event: joinEventData(9001, "Bo") gives uid 9001, device
// "d-9001", mic 0, camera 1 and name "Bo", with dt fixed at 4. The name is spliced in without JSON
// escaping, so a quote or backslash in it would break the payload.
std::string joinEventData(uint64_t uid, const std::string& name)
{
    return R"({"uid":)" + std::to_string(uid) + R"(,"dt":4,"device":"d-)" + std::to_string(uid) +
           R"(","flag":0,"mic":0,"camera":1,"name":")" + name + R"("})";
}

TEST_F(MeetingFixture, CreateJoinEventsAndLeave)
{
    const uint64_t mid = createMeeting();
    ASSERT_EQ(mid, FakeRoomServer::kFirstMeetingId);
    join(mid);
    // The event channel opens after the create answer and again after the join answer.
    ASSERT_TRUE(kelo::test::waitUntil([&] { return ws.sessions() == 2 && ws.connected(); }));
    EXPECT_EQ(manager->getMeetingStatus(), MEETING_STATUS_IN_ROOM);

    // Room events over the websocket become meeting events; one of another meeting does not.
    ASSERT_TRUE(ws.pushEvent({11, 9001, 4, mid, 2, joinEventData(9001, "Bo"), "", 0}));
    // This mic event carries mid + 1 and is pushed between two events of the real meeting. If it
    // got through, the exact type list below would hold a second 105, or the final check that each
    // event has this mid would fail.
    ASSERT_TRUE(ws.pushEvent({12, 9001, 4, mid + 1, 20, R"({"uid":9001,"mic":1})", "", 0}));
    ASSERT_TRUE(ws.pushEvent({13, 9001, 4, mid, 20, R"({"uid":9001,"dt":4,"mic":1})", "", 0}));
    ASSERT_TRUE(listener.waitFor(MEETING_EVENT_USER_MIC));
    // The two are the own member and uid 9001, whom only the pushed event announced.
    EXPECT_EQ(manager->runningBiz()->users().getMeetingUserCount(0), 2);

    manager->leaveMeeting();
    EXPECT_EQ(manager->runningBiz(), nullptr);
    EXPECT_EQ(manager->getMeetingStatus(), 0);
    // The checks below read the "/leave" request and the engine's last call, "destroyed", so the
    // release has to finish before they run.
    ASSERT_TRUE(RoomkitFactory::waitForReleasedRoomkits(30000));

    // Requests as the server saw them.
    EXPECT_EQ(trail(), (std::vector<std::string>{"/create", "/join", "/leave"}));
    const kelo::test::RoomRequest joinRequest = server.requests("/join").at(0);
    EXPECT_EQ(joinRequest.endpoint, kA);
    EXPECT_EQ(joinRequest.field("mid"), std::to_string(mid));
    EXPECT_EQ(joinRequest.field("password"), kPassword);
    EXPECT_EQ(joinRequest.field("camera"), "0");
    EXPECT_EQ(joinRequest.field("mic"), "1");
    EXPECT_EQ(joinRequest.field("name"), "Ann");
    // Uid 9001 existed only in the pushed events and was never added as a member on the server, so
    // once the own member leaves the list is empty.
    EXPECT_TRUE(server.members(mid).empty());

    // The listener's calls in order: create answer, member count and status; the join's status;
    // the join answer, member count and status; the second member starts the session join (5),
    // counts and joins; the mic event of this meeting; then the left status.
    const auto events = listener.events();
    std::vector<int> types;
    for (const auto& e : events) types.push_back(e.type);
    // Read by index: 0 create answer, 1 count, 2 status 3, 3 status 1, 4 join answer, 5 count, 6
    // status 3, 7 status 5, 8 count of 2, 9 member joined, 10 mic, 11 status 9. The detail checks
    // below use these positions, so an added or dropped event shifts them all.
    EXPECT_EQ(types, (std::vector<int>{1, 29, 5, 5, 2, 29, 5, 5, 29, 100, 105, 5}));
    // The type comparison above is an EXPECT and lets the test go on, so this ASSERT is what keeps
    // the reads up to events[11] within the vector.
    ASSERT_EQ(events.size(), 12u);
    const std::string m = std::to_string(mid);
    // Details are compared as whole strings, so the key order and the trailing newline count too.
    EXPECT_EQ(events[1].detail, "{\"count\":1,\"dt\":4,\"mid\":" + m + ",\"uid\":5150}\n");
    EXPECT_EQ(events[2].detail, "{\"mid\":" + m + ",\"status\":3}\n");
    EXPECT_EQ(events[3].detail, "{\"mid\":" + m + ",\"status\":1}\n");
    EXPECT_EQ(events[6].detail, "{\"mid\":" + m + ",\"status\":3}\n");
    EXPECT_EQ(events[7].detail, "{\"mid\":" + m + ",\"status\":5}\n");
    EXPECT_EQ(events[8].detail, "{\"count\":2,\"dt\":4,\"mid\":" + m + ",\"uid\":5150}\n");
    EXPECT_EQ(events[11].detail, "{\"mid\":" + m + ",\"status\":9}\n");
    EXPECT_NE(events[4].detail.find("\"users\":[{"), std::string::npos);
    EXPECT_NE(events[9].detail.find("\"name\":\"Bo\""), std::string::npos);
    for (const auto& e : events) EXPECT_EQ(e.mid, mid);

    // The media engine: made once by the create answer, told to leave and freed with the meeting.
    const std::vector<std::string> calls = media->calls();
    ASSERT_GE(calls.size(), 4u);
    EXPECT_EQ(calls[0], "created 0 0");
    EXPECT_EQ(calls[1], "initVideo 5150-4 " + std::to_string(mid) + " cookie");
    EXPECT_EQ(calls[2], "initAudio 5150-4 16000 1");
    // Both the create answer and the join answer arrive in this round, yet the join must reuse the
    // engine that the create made.
    EXPECT_EQ(media->count("created"), 1u);
    EXPECT_TRUE(media->contains("subscribe [] [] 0 0"));
    EXPECT_TRUE(media->contains("leaveSession"));
    EXPECT_EQ(calls.back(), "destroyed");
    // Only the own member at the join: the session joins with the second member's arrival.
    EXPECT_EQ(media->calls("joinSession"), (std::vector<std::string>{"joinSession " + m}));

    // Both values travel in requests during the round, so this guards against request logging that
    // would write them out.
    EXPECT_FALSE(log.contains(kCookie));
    EXPECT_FALSE(log.contains(kPassword));
}

TEST_F(MeetingFixture, JoinWithAnotherMemberJoinsTheSessions)
{
    const uint64_t mid = server.addMeeting(0, 9001);
    // Bo is on the server before the join, so the join answer itself brings a second member and no
    // websocket event is needed to start the session join.
    server.addMember(mid, {9001, 4, "d-9001", "Bo"});
    join(mid);
    // Three status changes are awaited because the order is checked: 1 for joining, 5 for the
    // session join, then 3. In the round above, where the second member came later, 3 came before
    // 5.
    ASSERT_TRUE(listener.waitFor(MEETING_EVENT_STATUS_CHANGE, 3));
    EXPECT_TRUE(media->contains("joinSession " + std::to_string(mid)));
    EXPECT_TRUE(media->contains("joinChannel " + std::to_string(mid)));
    // The session join began while the join was settling: 1, 5, then 3 for the room.
    EXPECT_EQ(listener.types(), (std::vector<int>{5, 2, 29, 5, 5}));
    const auto statuses = listener.ofType(MEETING_EVENT_STATUS_CHANGE);
    EXPECT_NE(statuses[1].detail.find("\"status\":5"), std::string::npos);
    EXPECT_NE(statuses[2].detail.find("\"status\":3"), std::string::npos);
    manager->leaveMeeting();
}

TEST_F(MeetingFixture, SecondJoinWhileJoiningIsRefused)
{
    const uint64_t mid = server.addMeeting();
    // With the answers held, the first join cannot settle, so the second call is certain to find
    // the status still at joining.
    holdAnswers();
    manager->joinMeeting(mid, kPassword, true, true, "Ann");
    manager->joinMeeting(mid, kPassword, true, true, "Ann");
    EXPECT_TRUE(log.contains("join meeting failed! by meeting status is joining."));
    releaseAnswers();
    ASSERT_TRUE(listener.waitFor(MEETING_EVENT_JOIN_RES));
    // Counted only after the join answer has come, when the first request has surely reached the
    // server; a second one would make this 2.
    EXPECT_EQ(server.requests("/join").size(), 1u);
    manager->leaveMeeting();
}

TEST_F(MeetingFixture, JoiningAnotherMeetingLeavesTheFirst)
{
    const uint64_t first = server.addMeeting();
    const uint64_t second = server.addMeeting();
    join(first);
    confkit::MeetingBiz* firstBiz = manager->runningBiz();
    join(second, 2);
    EXPECT_NE(manager->runningBiz(), nullptr);
    EXPECT_EQ(manager->runningBiz()->context().meetingId(), second);

    // On the server: the first meeting is left before the second is joined.
    const auto requests = server.requests();
    // Exactly three requests, in arrival order: a join of the second meeting sent before the leave
    // of the first would swap the last two.
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[0].path, "/join");
    EXPECT_EQ(requests[0].field("mid"), std::to_string(first));
    EXPECT_EQ(requests[1].path, "/leave");
    EXPECT_EQ(requests[1].field("mid"), std::to_string(first));
    EXPECT_EQ(requests[2].path, "/join");
    EXPECT_EQ(requests[2].field("mid"), std::to_string(second));
    EXPECT_TRUE(server.members(first).empty());
    EXPECT_EQ(server.members(second).size(), 1u);

    // For the program: the first meeting left (9) before the second began joining.
    ASSERT_TRUE(listener.waitFor(MEETING_EVENT_STATUS_CHANGE, 5));
    // The first meeting accounts for indexes 0 to 2, ending in its left status, so index 3 is the
    // first change that belongs to the second meeting.
    const auto statuses = listener.ofType(MEETING_EVENT_STATUS_CHANGE);
    ASSERT_GE(statuses.size(), 5u);
    EXPECT_EQ(statuses[2].mid, first);
    EXPECT_NE(statuses[2].detail.find("\"status\":9"), std::string::npos);
    EXPECT_EQ(statuses[3].mid, second);
    EXPECT_NE(statuses[3].detail.find("\"status\":1"), std::string::npos);
    (void)firstBiz;
    manager->leaveMeeting();
}

TEST_F(MeetingFixture, JoinAnswerForAnotherMeetingIsDropped)
{
    const uint64_t mid = server.addMeeting();
    // The real answer must not arrive before the hand-made one below, or the join would already be
    // settled when the wrong answer comes in.
    holdAnswers();
    manager->joinMeeting(mid, kPassword, true, true, "Ann");
    confkit::MeetingBiz* biz = manager->runningBiz();
    ASSERT_NE(biz, nullptr);

    VmtMeetingItem other;
    other.id = mid + 5;
    // The handler is called directly from the test, with both the mid argument and the item's id
    // at mid + 5. The checks that follow do not wait, so they rely on the drop being complete when
    // the call returns.
    biz->vmtBiz().handler().onJoin(0, mid + 5, 0, &other, nullptr, {}, {}, nullptr, 1);
    EXPECT_TRUE(log.contains("onjoin res dropped by current mid != mid"));
    EXPECT_EQ(biz->context().meetingId(), mid);
    // The status has to stay at joining, since the real answer released below still has to
    // complete this join.
    EXPECT_EQ(biz->context().status(), MEETING_STATUS_JOINING);
    EXPECT_TRUE(listener.ofType(MEETING_EVENT_JOIN_RES).empty());

    // The answer to the join asked for still settles it.
    releaseAnswers();
    ASSERT_TRUE(listener.waitFor(MEETING_EVENT_JOIN_RES));
    EXPECT_EQ(listener.ofType(MEETING_EVENT_JOIN_RES).at(0).mid, mid);
    manager->leaveMeeting();
}

TEST_F(MeetingFixture, JoinAnswerRosterHostsAndAnEmptyList)
{
    const uint64_t mid = server.addMeeting();
    holdAnswers();
    manager->joinMeeting(mid, kPassword, false, true, "Ann");
    confkit::MeetingBiz* biz = manager->runningBiz();
    ASSERT_NE(biz, nullptr);

    // Two hosts: the first in list order is shown with role 0, both stay on the host list.
    VmtMeetingItem meeting;
    meeting.id = mid;
    VmtUserItem a;
    a.uid = 12;
    a.dt = 4;
    a.role = 4;
    // The copy takes over dt 4 and role 4, so the two hosts differ only in uid and list order
    // alone decides which one is shown with role 0.
    VmtUserItem b = a;
    b.uid = 13;
    biz->vmtBiz().handler().onJoin(0, mid, 0, &meeting, nullptr, {&a, &b}, {}, nullptr, 2);
    const auto answers = listener.ofType(MEETING_EVENT_JOIN_RES);
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_NE(answers[0].detail.find("\"role\":0,\"speaker\":0,\"status\":0,\"uid\":12"), std::string::npos);
    EXPECT_NE(answers[0].detail.find("\"role\":4,\"speaker\":0,\"status\":0,\"uid\":13"), std::string::npos);
    EXPECT_TRUE(biz->context().hasRole4User(12, 4));
    EXPECT_TRUE(biz->context().hasRole4User(13, 4));
    // The count is just the two listed hosts: the own member is not in this answer and is not
    // added to a list that has members.
    EXPECT_EQ(biz->users().getMeetingUserCount(0), 2);

    // A reply without members shows the own member, with the devices it asked for.
    listener.clear();
    // The first hand-made answer has already settled the join, so the status is put back to
    // joining for the second answer to meet the same state.
    biz->context().exchangeStatus(MEETING_STATUS_JOINING);
    biz->vmtBiz().handler().onJoin(0, mid, 0, &meeting, nullptr, {}, {}, nullptr, 0);
    const auto own = listener.ofType(MEETING_EVENT_JOIN_RES);
    ASSERT_EQ(own.size(), 1u);
    // The join passed false and then true for its devices, which show up here as mic 0 and camera
    // 1.
    EXPECT_NE(own[0].detail.find("\"users\":[{\"camera\":1,\"device\":\"device-5150\",\"dt\":4,\"flag\":0,"
                                 "\"mic\":0,\"name\":\"Ann\""),
              std::string::npos)
        << own[0].detail;
    // The empty answer replaces the earlier roster: the two hosts are gone and only the own member
    // is left.
    EXPECT_EQ(biz->users().getMeetingUserCount(0), 1);
    releaseAnswers();
    // The listener was cleared after the first hand-made answer, so the second hand-made one
    // counts as 1 and the released server answer as 2.
    waitForJoinAnswer(2);
    manager->leaveMeeting();
}

TEST_F(MeetingFixture, FailedJoinAndFailedCreate)
{
    // The HTTP status is 200 and the failure is only in the body's code, so the error has to be
    // taken from there; it reaches the listener as rescode.
    server.scriptAll("POST", "/join", kelo::test::HttpReply{200, R"({"code":2002,"msg":"no meeting"})"});
    manager->joinMeeting(424242, kPassword, true, true, "Ann");
    waitForJoinAnswer();
    EXPECT_EQ(manager->getMeetingStatus(), MEETING_STATUS_JOIN_FAILED);
    EXPECT_NE(listener.ofType(MEETING_EVENT_JOIN_RES).at(0).detail.find("\"rescode\":2002"), std::string::npos);
    manager->leaveMeeting();
    // No create or join succeeded up to here, so no engine may have been made.
    EXPECT_EQ(media->count("created"), 0u);

    listener.clear();
    server.scriptAll("POST", "/create", kelo::test::HttpReply{200, R"({"code":2005})"});
    manager->createMeeting();
    ASSERT_TRUE(listener.waitFor(MEETING_EVENT_CREATE_RES));
    // The server's code 2005 lands in "rescode", while "code" is a separate text field that stays
    // empty. Fields that the reply leaves out are reported as 0.
    EXPECT_EQ(listener.ofType(MEETING_EVENT_CREATE_RES).at(0).detail,
              "{\"avd\":0,\"code\":\"\",\"mid\":0,\"rescode\":2005,\"start\":0,\"vvd\":0}\n");
    // A failed create goes back to idle, unlike the failed join above, which keeps a failed status
    // of its own.
    EXPECT_EQ(manager->getMeetingStatus(), MEETING_STATUS_IDLE);
    manager->leaveMeeting();
}

TEST_F(MeetingFixture, LoginAfterAFailedJoinRejoins)
{
    server.scriptAll("POST", "/join", kelo::test::HttpReply{200, R"({"code":2003})"});
    const uint64_t mid = server.addMeeting();
    manager->joinMeeting(mid, kPassword, true, true, "Ann");
    waitForJoinAnswer();
    ASSERT_EQ(manager->getMeetingStatus(), MEETING_STATUS_JOIN_FAILED);

    // The scripted failure is removed for the domain and for the address, because a script left on
    // either could answer the rejoin with 2003 again.
    server.unscript(FakeRoomServer::kDomain, "POST", "/join");
    server.unscript(kA, "POST", "/join");
    // The test makes no second joinMeeting call: the login notice alone has to send the join
    // again.
    manager->notifyLogined(kOwnUid, "cookie-new", 3);
    waitForJoinAnswer(2);
    EXPECT_EQ(manager->getMeetingStatus(), MEETING_STATUS_IN_ROOM);
    const auto joins = server.requests("/join");
    ASSERT_EQ(joins.size(), 2u);
    // The repeated join must carry the cookie from the new login, together with the password
    // remembered from the first attempt.
    EXPECT_EQ(joins[1].field("cookie"), "cookie-new");
    EXPECT_EQ(joins[1].field("password"), kPassword);
    manager->leaveMeeting();
}

TEST_F(MeetingFixture, NoMeetingAnswers)
{
    EXPECT_EQ(manager->getMeetingStatus(), 0);
    EXPECT_FALSE(manager->isSharing());
    EXPECT_FALSE(manager->startAudioCapture({}));
    EXPECT_FALSE(manager->stopAudioCapture());
    EXPECT_FALSE(manager->isVideoCapturing());
    EXPECT_EQ(manager->getRtmpUrlPrefix(true), "rtmp://rtmp.test/ppt/");
    EXPECT_EQ(manager->getRtmpUrlPrefix(false), "rtmp://rtmp.test/video/");
    // The lists start with 1 and 2 entries so that the checks can tell "left alone" from
    // "emptied". Without a meeting the device lists keep their entries, while the window list
    // below, started with 3, is cleared.
    std::vector<MediaDeviceItem> cameras(1), microphones, speakers(2);
    manager->getDeviceList(&cameras, &microphones, &speakers);
    EXPECT_EQ(cameras.size(), 1u);
    EXPECT_EQ(speakers.size(), 2u);
    std::vector<WindowInfo> windows(3);
    manager->getWindowList(&windows);
    EXPECT_TRUE(windows.empty());
    manager->leaveMeeting();
    EXPECT_TRUE(log.contains("runningBiz == NULL"));
    EXPECT_TRUE(server.requests().empty());
}

TEST_F(MeetingFixture, MediaForwardsReachTheEngine)
{
    // Creating is enough for this test, as the create answer already makes the engine that the
    // calls below are forwarded to.
    const uint64_t mid = createMeeting();
    ASSERT_NE(mid, 0u);
    kelo::test::MediaCallLog::Answers answers;
    answers.cameras = {{0, "cam", "0"}};
    answers.windows = {{7, "editor", "x"}};
    // The answers are set before the queries below, which must return these entries and not an
    // empty list.
    media->setAnswers(answers);
    std::vector<MediaDeviceItem> cameras, microphones, speakers;
    manager->getDeviceList(&cameras, &microphones, &speakers);
    ASSERT_EQ(cameras.size(), 1u);
    EXPECT_EQ(cameras[0].name, "cam");
    std::vector<WindowInfo> windows;
    manager->getWindowList(&windows);
    ASSERT_EQ(windows.size(), 1u);
    EXPECT_EQ(windows[0].id, 7u);
    // The device id -1 reaches the engine as 0, and the context stores that 0 rather than the -1
    // passed in.
    manager->startCaptureVideo(1, 30, -1);
    EXPECT_TRUE(media->contains("startVideoCapture 1 30 0"));
    EXPECT_EQ(manager->runningBiz()->context().cameraDeviceId(), 0);
    EXPECT_EQ(manager->audioEngineRequest(1, 2, 3), 7);
    manager->startAudioRecording("", 0);
    EXPECT_EQ(media->count("startAudioRecording"), 0u);
    manager->startRecording(7, "/tmp/x.kelodata", 0);
    EXPECT_TRUE(media->contains("startRecording 7 /tmp/x.kelodata 0"));
    manager->leaveMeeting();
}

}  // namespace meeting_round_test
