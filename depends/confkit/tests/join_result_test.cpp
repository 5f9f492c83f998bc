// The join answer's branches as a table: the reply, the controller's state before it, and what
// follows (status, the program's events, the media engine's calls, the rejoin flag). The answers
// are handed to the room-server listener directly while the real join is held at the server.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "meeting_fixture.h"
#include "meeting_user_mgr.h"
#include "vmt_biz.h"
#include "vmt_event_handler.h"

namespace {

using namespace confkit;

struct JoinCase {
    const char* name;
    int rescode;
    bool rejoin;
    bool withOther;    // another member besides the own one in the list
    bool mediaUp;      // audio and video already connected
    int status;        // status after the answer
    bool joinEvent;    // event 2 raised
    bool sessions;     // video session and audio channel joined
    bool mediaLeft;    // media engine told to leave (a refused join)
};

class JoinResult : public MeetingFixture {};

TEST_F(JoinResult, BranchesOfTheAnswer)
{
    const std::vector<JoinCase> cases = {
        {"refused", 2002, false, false, false, 2, true, false, true},
        {"client failure", 2, false, false, false, 2, true, false, false},
        {"client failure of a rejoin", 2, true, false, false, 2, false, false, false},
        {"only myself", 0, false, false, false, 3, true, false, false},
        {"with another member", 0, false, true, false, 3, true, true, false},
        {"media already up", 0, true, false, true, 7, true, false, false},
    };
    const uint64_t mid = server.addMeeting();
    delayAnswers(1500);  // the real answer comes after the table
    manager->joinMeeting(mid, kPassword, true, true, "Ann");
    MeetingBiz* biz = manager->runningBiz();
    ASSERT_NE(biz, nullptr);
    // A media engine exists from an earlier answer, so leaving media can be seen.
    biz->createMediaEngine(0, 0, "", "", true);
    VmtEventHandler& handler = biz->vmtBiz().handler();
    VmtMeetingItem meeting;
    meeting.id = mid;

    for (const JoinCase& c : cases) {
        listener.clear();
        media->clear();
        biz->context().exchangeStatus(MEETING_STATUS_JOINING);
        biz->context().setRejoin(c.rejoin);
        biz->context().setAudioConnected(c.mediaUp);
        biz->context().setVideoConnected(c.mediaUp);
        VmtUserItem own;
        own.uid = kOwnUid;
        own.dt = kOwnDt;
        VmtUserItem other;
        other.uid = 9001;
        other.dt = 4;
        std::vector<VmtUserItem*> users = {&own};
        if (c.withOther) users.push_back(&other);

        handler.onJoin(c.rescode, mid, 0, c.rescode == 0 ? &meeting : nullptr, nullptr, users, {}, nullptr,
                       static_cast<uint32_t>(users.size()));

        EXPECT_EQ(biz->context().status(), c.status) << c.name;
        EXPECT_EQ(listener.ofType(MEETING_EVENT_JOIN_RES).size(), c.joinEvent ? 1u : 0u) << c.name;
        EXPECT_EQ(media->contains("joinSession " + std::to_string(mid)), c.sessions) << c.name;
        EXPECT_EQ(media->contains("joinChannel " + std::to_string(mid)), c.sessions) << c.name;
        EXPECT_EQ(media->contains("leaveSession"), c.mediaLeft) << c.name;
        EXPECT_FALSE(biz->context().isRejoin()) << c.name;
        if (c.rescode == 0) {
            EXPECT_EQ(biz->users().getMeetingUserCount(0), static_cast<int>(users.size())) << c.name;
        }
    }
    manager->leaveMeeting();
    delayAnswers(0);
}

TEST_F(JoinResult, SharingRecordAndSpeakerOfTheAnswer)
{
    const uint64_t mid = server.addMeeting();
    delayAnswers(1500);
    manager->joinMeeting(mid, kPassword, true, true, "Ann");
    MeetingBiz* biz = manager->runningBiz();
    ASSERT_NE(biz, nullptr);
    biz->createMediaEngine(0, 0, "", "", true);
    VmtEventHandler& handler = biz->vmtBiz().handler();
    VmtMeetingItem meeting;
    meeting.id = mid;
    VmtUserItem own;
    own.uid = kOwnUid;
    own.dt = kOwnDt;
    VmtUserItem other;
    other.uid = 9001;
    other.dt = 4;
    other.device = "d9";
    other.speaker = 1;

    // The server shows member 9001 sharing: the program hears of it and the share stream is added.
    VmtSharingItem sharing;
    sharing.mid = mid;
    sharing.uid = 9001;
    sharing.dt = 4;
    sharing.device = "d9";
    sharing.status = 0;
    handler.onJoin(0, mid, 0, &meeting, &sharing, {&own, &other}, {}, nullptr, 2);
    EXPECT_TRUE(biz->context().isSharing());
    EXPECT_EQ(biz->context().shareUid(), 9001u);
    EXPECT_EQ(biz->context().speakerUid(), 9001u);
    ASSERT_EQ(listener.ofType(MEETING_EVENT_START_SHARING).size(), 1u);
    EXPECT_EQ(listener.ofType(MEETING_EVENT_START_SHARING)[0].detail,
              "{\"dt\":4,\"mid\":" + std::to_string(mid) + ",\"uid\":9001}\n");
    EXPECT_TRUE(media->contains("addUser 9001-4 2 0 0"));

    // A later answer without a share while this client still shows one: the share is over.
    listener.clear();
    biz->context().exchangeStatus(MEETING_STATUS_JOINING);
    VmtSharingItem none;
    VmtUserItem plain = other;
    plain.speaker = 0;
    handler.onJoin(0, mid, 0, &meeting, &none, {&own, &plain}, {}, nullptr, 2);
    ASSERT_EQ(listener.ofType(MEETING_EVENT_STOP_SHARING).size(), 1u);
    EXPECT_TRUE(media->contains("removeUser 9001-4 2"));
    manager->leaveMeeting();
    delayAnswers(0);
}

}  // namespace
