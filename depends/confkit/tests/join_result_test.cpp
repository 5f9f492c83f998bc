// The join answer's branches as a table: the reply, the controller's state before it (rejoin,
// media, own share or cast), and what follows (status, the program's events, the media engine's
// and the video policy's calls, the requests sent, the rejoin flag). The answers are handed to
// the room-server listener directly once the real join is over.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>

#include <string>
#include <vector>

#include "meeting_fixture.h"
#include "recording_viewpolicy.h"
#include "meeting_user_mgr.h"
#include "vmt_biz.h"
#include "vmt_event_handler.h"

namespace {

using namespace confkit;

struct JoinCase {
    const char* name;
    int rescode;
    bool rejoin;
    bool withOther;    // another member (9001, device "d9") besides the own one in the list
    bool mediaUp;      // audio and video already connected
    int status;        // status after the answer
    bool joinEvent;    // event 2 raised
    const char* media; // sessions joined: "" none, "v" the video session, "va" video and audio
    bool mediaLeft;    // media engine told to leave (a refused join)
    // The own share before the answer: 0 none, 2 a screen share, 1 a cast (join flag 2).
    int ownShare = 0;
    uint32_t ownFlag = 0;          // the own member's flag in the list
    uint64_t recordSharer = 0;     // the answer's sharing record names this sharer (0: no record)
    const char* sharing = "";      // the program's sharing events, "type:uid" in order
    std::vector<std::string> policy = {};    // calls the video policy sees, in this order
    std::vector<std::string> requests = {};  // requests sent to the room server
};

// The program's start and stop sharing events as "200:9001 201:5150".
std::string sharingEvents(const RecordingMeetingListener& listener)
{
    std::string out;
    for (const RecordedMeetingEvent& e : listener.events()) {
        if (e.type != MEETING_EVENT_START_SHARING && e.type != MEETING_EVENT_STOP_SHARING) continue;
        const std::size_t at = e.detail.find("\"uid\":");
        const std::string uid = at == std::string::npos ? "?" : e.detail.substr(at + 6, e.detail.find_first_of(",}", at) - at - 6);
        out += (out.empty() ? "" : " ") + std::to_string(e.type) + ":" + uid;
    }
    return out;
}

std::string joined(const std::vector<std::string>& list)
{
    std::string out;
    for (const std::string& item : list) out += item + "; ";
    return out;
}

class JoinResult : public MeetingFixture {
protected:
    void SetUp() override
    {
        MeetingFixture::SetUp();
        policy.install();
    }
    void TearDown() override
    {
        MeetingFixture::TearDown();
        kelo::test::RecordingViewpolicy::uninstall();
    }

    // Requests the room server got since the last clearRequests, pings left out. A call request
    // sent last marks the end: the room-server client sends one request at a time, in order.
    std::vector<std::string> requestsSent(MeetingBiz* biz)
    {
        biz->vmtBiz().call(1, 0, "marker", "");
        EXPECT_TRUE(server.waitForRequests(1, std::chrono::milliseconds(30000), "/call"));
        std::vector<std::string> paths;
        for (const kelo::test::RoomRequest& r : server.requests()) {
            if (r.path == "/call") break;
            if (r.path != "/ping") paths.push_back(r.path);
        }
        return paths;
    }

    kelo::test::RecordingViewpolicy policy;
};

TEST_F(JoinResult, BranchesOfTheAnswer)
{
    const std::vector<JoinCase> cases = {
        {"refused", 2002, false, false, false, 2, true, "", true},
        {"client failure", 2, false, false, false, 2, true, "", false},
        {"client failure of a rejoin", 2, true, false, false, 2, false, "", false},
        {"only myself", 0, false, false, false, 3, true, "", false},
        {"with another member", 0, false, true, false, 3, true, "va", false, 0, 0, 0, "",
         {"clearSelectReqs", "clearPeers", "addUser 9001"}},
        {"media already up", 0, true, false, true, 7, true, "", false},
        // A rejoin while sharing the screen, the server still showing the own share: the share
        // goes on, and its session is joined again.
        {"rejoin keeps the own share", 0, true, false, false, 3, true, "v", false, 2, 0, kOwnUid, "",
         {"setSharing 1 5150"}},
        // Another member began sharing while this client was away: the own share ends (request
        // and event 201) and the other share is shown (event 200).
        {"rejoin ends a share taken over", 0, true, true, false, 3, true, "va", false, 2, 0, 9001,
         "201:5150 200:9001", {"setSharing 0 5150", "setSharing 1 9001"}, {"/sharing/stop"}},
        // The same for a cast: no session is joined, but the status, the checks and the rejoin
        // settle as for any answer (the status does not stay at joining).
        {"rejoin of a cast taken over", 0, true, true, false, 3, true, "", false, 1, 2, 9001,
         "201:5150 200:9001", {"setSharing 0 5150", "setSharing 1 9001"}, {"/sharing/stop"}},
        // The room lists the own member as a cast device while nothing is shared here.
        {"own member casting without a share", 0, false, false, false, 3, true, "", false, 0, 2, 0, "",
         {"setSharing 0 5150"}},
        // A cast device that connects the video proxy joins the video session only.
        {"cast device", 0, false, true, false, 3, true, "v", false, 1, 2, 0, "", {"setSharing 1 5150"}},
    };
    const uint64_t mid = server.addMeeting();
    join(mid);
    MeetingBiz* biz = manager->runningBiz();
    ASSERT_NE(biz, nullptr);
    VmtEventHandler& handler = biz->vmtBiz().handler();
    VmtMeetingItem meeting;
    meeting.id = mid;
    MeetingContext& context = biz->context();

    requestsSent(biz);  // whatever the join left on its way is out
    for (const JoinCase& c : cases) {
        server.clearRequests();
        listener.clear();
        media->clear();
        policy.taken();
        context.exchangeStatus(MEETING_STATUS_JOINING);
        context.setRejoin(c.rejoin);
        context.setAudioConnected(c.mediaUp);
        context.setVideoConnected(c.mediaUp);
        context.setSharing(c.ownShare != 0);
        context.setShareUid(c.ownShare != 0 ? kOwnUid : 0);
        context.setShareType(c.ownShare);
        context.setJoinFlag(c.ownShare == 1 ? 2 : 0);
        VmtUserItem own;
        own.uid = kOwnUid;
        own.dt = kOwnDt;
        own.flag = c.ownFlag;
        VmtUserItem other;
        other.uid = 9001;
        other.dt = 4;
        other.device = "d9";
        std::vector<VmtUserItem*> users = {&own};
        if (c.withOther) users.push_back(&other);
        VmtSharingItem record;
        record.mid = mid;
        record.uid = c.recordSharer;
        record.dt = c.recordSharer == kOwnUid ? kOwnDt : 4;
        record.device = c.recordSharer == kOwnUid ? "" : "d9";

        handler.onJoin(c.rescode, mid, 0, c.rescode == 0 ? &meeting : nullptr, c.recordSharer != 0 ? &record : nullptr,
                       users, {}, nullptr, static_cast<uint32_t>(users.size()));

        EXPECT_EQ(context.status(), c.status) << c.name;
        EXPECT_EQ(listener.ofType(MEETING_EVENT_JOIN_RES).size(), c.joinEvent ? 1u : 0u) << c.name;
        const std::string m(c.media);
        EXPECT_EQ(media->contains("joinSession " + std::to_string(mid)), m.find('v') != std::string::npos) << c.name;
        EXPECT_EQ(media->contains("joinChannel " + std::to_string(mid)), m.find('a') != std::string::npos) << c.name;
        EXPECT_EQ(media->contains("leaveSession"), c.mediaLeft) << c.name;
        EXPECT_FALSE(context.isRejoin()) << c.name;
        if (c.rescode == 0) {  // a cast device is no member
            const int casts = c.ownFlag == 1 || c.ownFlag == 2 ? 1 : 0;
            EXPECT_EQ(biz->users().getMeetingUserCount(0), static_cast<int>(users.size()) - casts) << c.name;
        }
        EXPECT_EQ(sharingEvents(listener), c.sharing) << c.name;
        const std::vector<std::string> calls = policy.taken();
        EXPECT_TRUE(callsInOrder(calls, c.policy)) << c.name << ": " << joined(calls);
        EXPECT_EQ(requestsSent(biz), c.requests) << c.name;
    }
}

TEST_F(JoinResult, SharingRecordAndSpeakerOfTheAnswer)
{
    const uint64_t mid = server.addMeeting();
    holdAnswers();  // until the leave releases the room-server client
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
}

}  // namespace
