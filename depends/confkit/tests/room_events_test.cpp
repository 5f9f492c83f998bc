// The room events' gate, cache and checks against the fake room server, on the manual clock:
// foreign and repeated events, events stamped before their sender joined, events of unknown
// senders held until the sender joins, kick expiry, ping-status events and the alive check.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "meeting_fixture.h"
#include "meeting_user_mgr.h"
#include "recording_viewpolicy.h"
#include "vmt_biz.h"
#include "vmt_event_handler.h"
#include "worker_drain.h"

namespace {

using namespace confkit;
using kelo::test::FakeRoomServer;

VmtEventItem event(uint64_t id, uint64_t uid, uint64_t mid, uint32_t type, const std::string& data,
                   uint64_t stamp = 0)
{
    VmtEventItem e;
    e.id = id;
    e.uid = uid;
    e.dt = 4;
    e.mid = mid;
    e.event = type;
    e.data = data;
    e.stamp = stamp;
    return e;
}

std::string joinData(uint64_t uid, uint64_t time, uint32_t flag = 0, uint32_t camera = 1)
{
    return R"({"uid":)" + std::to_string(uid) + R"(,"dt":4,"device":"d","flag":)" + std::to_string(flag) +
           R"(,"mic":1,"camera":)" + std::to_string(camera) + R"(,"time":)" + std::to_string(time) + "}";
}

// Holds the server thread that waits on it until the test opens it (30 s at most).
class Gate {
public:
    void wait()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_cv.wait_for(lock, std::chrono::seconds(30), [this] { return m_open; });
    }
    void open()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_open = true;
        m_cv.notify_all();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_cv;
    bool m_open = false;
};

class RoomEvents : public MeetingFixture {
protected:
    void SetUp() override
    {
        MeetingFixture::SetUp();
        policy.install();
        mid = server.addMeeting();
        join(mid);
        // The join answer arms the alive and cache checks after it has raised its status; a
        // check armed after the clock moved would count from the moved time. The sync check is
        // started right after both.
        ASSERT_TRUE(kelo::test::waitUntil([&] { return log.contains("UserSyncPolicy::startCheckSyncUserList"); }));
        biz = manager->runningBiz();
        ASSERT_NE(biz, nullptr);
        handler = &biz->vmtBiz().handler();
        listener.clear();
    }

    void TearDown() override
    {
        manager->leaveMeeting();
        MeetingFixture::TearDown();
        kelo::test::RecordingViewpolicy::uninstall();
    }

    void deliver(VmtEventItem e) { handler->onEvent(&e); }

    kelo::test::RecordingViewpolicy policy;
    uint64_t mid = 0;
    MeetingBiz* biz = nullptr;
    VmtEventHandler* handler = nullptr;
};

TEST_F(RoomEvents, GateDropsForeignRepeatedAndStaleEvents)
{
    deliver(event(1, 9001, mid, 2, joinData(9001, 5000)));
    ASSERT_EQ(listener.ofType(MEETING_EVENT_USER_JOIN).size(), 1u);

    deliver(event(2, 9001, mid + 1, 20, R"({"uid":9001,"dt":4,"mic":0})"));  // another meeting
    deliver(event(3, 9001, mid, 20, R"({"uid":9001,"dt":4,"mic":0})", 4999));  // before the join
    EXPECT_TRUE(log.contains("checkDealEvent SvrStampError"));
    deliver(event(4, 9001, mid, 20, R"({"uid":9001,"dt":4,"mic":0})", 5000));  // at the join
    deliver(event(4, 9001, mid, 20, R"({"uid":9001,"dt":4,"mic":0})", 5000));  // the same id again
    EXPECT_EQ(listener.ofType(MEETING_EVENT_USER_MIC).size(), 1u);
    EXPECT_TRUE(log.contains("checkDealEvent Id Exist return false id:4"));

    // Once the seen ids are pruned (older than 60 s), the same id passes again.
    clock.advance(60001);
    biz->vmtBiz().checkDealExpireEvent();
    deliver(event(4, 9001, mid, 20, R"({"uid":9001,"dt":4,"mic":1})", 5000));
    EXPECT_EQ(listener.ofType(MEETING_EVENT_USER_MIC).size(), 2u);
}

TEST_F(RoomEvents, UnknownSenderWaitsForItsJoin)
{
    deliver(event(10, 9002, mid, 20, R"({"uid":9002,"dt":4,"mic":0})"));
    EXPECT_TRUE(listener.ofType(MEETING_EVENT_USER_MIC).empty());
    EXPECT_EQ(biz->context().getEventCacheSize(), 1);
    deliver(event(11, 9002, mid, 2, joinData(9002, 0)));
    EXPECT_EQ(listener.types(), (std::vector<int>{5, 29, 100, 105}));  // session join, count, join, mic
    EXPECT_EQ(biz->context().getEventCacheSize(), 0);

    // Without a join the cache check (what the 6 s check task runs) drops it.
    deliver(event(12, 9003, mid, 20, R"({"uid":9003,"dt":4,"mic":0})"));
    EXPECT_EQ(biz->context().getEventCacheSize(), 1);
    biz->vmtBiz().clearEventCache();
    biz->vmtBiz().checkKickExpireEvent();
    EXPECT_EQ(biz->context().getEventCacheSize(), 0);
    EXPECT_EQ(listener.ofType(MEETING_EVENT_USER_MIC).size(), 1u);
}

TEST_F(RoomEvents, KickExpiryWaitsTenSecondsForARejoin)
{
    deliver(event(20, 9001, mid, 2, joinData(9001, 0)));
    deliver(event(21, 9002, mid, 2, joinData(9002, 0)));
    ASSERT_EQ(biz->users().getMeetingUserCount(0), 3);
    listener.clear();

    const std::string expiry = R"({"uid":9001,"dt":4,"device":"d"})";
    deliver(event(22, 9001, mid, 4, expiry));
    deliver(event(23, 9001, mid, 2, joinData(9001, 0)));  // back within 10 s: never reported
    deliver(event(24, 9002, mid, 4, R"({"uid":9002,"dt":4,"device":"d"})"));
    EXPECT_TRUE(listener.ofType(MEETING_EVENT_USER_KICK_EXPIRE).empty());

    clock.advance(9999);
    biz->vmtBiz().checkKickExpireEvent();
    EXPECT_TRUE(listener.ofType(MEETING_EVENT_USER_KICK_EXPIRE).empty());
    clock.advance(1);
    biz->vmtBiz().checkKickExpireEvent();
    ASSERT_EQ(listener.ofType(MEETING_EVENT_USER_KICK_EXPIRE).size(), 1u);
    EXPECT_NE(listener.ofType(MEETING_EVENT_USER_KICK_EXPIRE)[0].detail.find("\"uid\":9002"), std::string::npos);
    EXPECT_EQ(biz->users().getMeetingUserCount(0), 2);
}

TEST_F(RoomEvents, PingStatusEventsCountFailuresUpToFive)
{
    for (int i = 0; i < 7; ++i) handler->notifyPingStatus(2);
    handler->notifyPingStatus(0);
    handler->notifyPingStatus(0);
    const auto pings = listener.ofType(MEETING_EVENT_PING_STATUS);
    ASSERT_EQ(pings.size(), 6u);
    EXPECT_EQ(pings[0].detail, "{\"error\":360,\"mid\":" + std::to_string(mid) + ",\"status\":1,\"try_times\":1}\n");
    EXPECT_NE(pings[4].detail.find("\"try_times\":5"), std::string::npos);
    EXPECT_EQ(pings[5].detail, "{\"error\":360,\"mid\":" + std::to_string(mid) + ",\"status\":0,\"try_times\":0}\n");
}

TEST_F(RoomEvents, SilentRoomServerLeadsToARejoin)
{
    // Pings fail from now on, so nothing refreshes the meeting's liveness.
    server.scriptAll("POST", "/ping", kelo::test::HttpReply::close());
    clock.advance(15000);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(server.requests("/join").size(), 1u);  // 15 s of silence are still allowed
    // The next checks (every 5 s) find more than 15 s of silence and rejoin.
    for (int check = 0; check < 4 && server.requests("/join").size() < 2; ++check) {
        clock.advance(5001);
        server.waitForRequests(2, std::chrono::milliseconds(2000), "/join");
    }
    ASSERT_EQ(server.requests("/join").size(), 2u);
    EXPECT_TRUE(log.contains("need rejoin"));
    ASSERT_TRUE(listener.waitFor(MEETING_EVENT_JOIN_RES));
}

TEST_F(RoomEvents, FirstGoodPingAfterARejoinKeepsTheMeeting)
{
    // A good ping, then a silent room server: the alive check rejoins.
    server.scriptAll("POST", "/ping", kelo::test::HttpReply::close());
    std::vector<VmtEventItem*> none;
    handler->onPing(0, 0, 0, 1, none, nullptr);
    clock.advance(15000);
    for (int check = 0; check < 4 && server.requests("/join").size() < 2; ++check) {
        clock.advance(5001);
        server.waitForRequests(2, std::chrono::milliseconds(2000), "/join");
    }
    ASSERT_EQ(server.requests("/join").size(), 2u);
    ASSERT_TRUE(kelo::test::waitUntil([&] { return log.count("UserSyncPolicy::startCheckSyncUserList") == 2; }));
    // The server is back: its first ping answer, more than 15 s after the last good one, belongs
    // to the new join and starts no second rejoin.
    handler->onPing(0, 0, 0, 2, none, nullptr);
    EXPECT_FALSE(log.contains("dropped the line for 15 seconds"));
    EXPECT_EQ(server.requests("/join").size(), 2u);
    EXPECT_NE(biz->context().status(), MEETING_STATUS_JOINING);
}

TEST_F(RoomEvents, WallClockStepsDoNotCountAsSilence)
{
    server.scriptAll("POST", "/ping", kelo::test::HttpReply::close());
    clock.setWallMs(kelo::test::ManualClock::kDefaultWallMs + 3600000);
    clock.advance(5001);  // one alive check, 5 s of real silence
    ASSERT_TRUE(kelo::test::waitUntil([&] { return log.contains("CheckMeetingAliveTask exit"); }));
    clock.setWallMs(kelo::test::ManualClock::kDefaultWallMs - 3600000);
    clock.advance(5001);  // the second check, 10 s of real silence
    ASSERT_TRUE(kelo::test::waitUntil([&] { return log.count("CheckMeetingAliveTask exit") == 2; }));
    EXPECT_FALSE(log.contains("need rejoin"));
    EXPECT_EQ(server.requests("/join").size(), 1u);
}

TEST_F(RoomEvents, LatePingAnswerRejoinsAndKeepsItsEvents)
{
    // The client's own pings fail; the good answers are handed in here.
    server.scriptAll("POST", "/ping", kelo::test::HttpReply::close());
    std::vector<VmtEventItem*> none;
    handler->onPing(0, 0, 0, 1, none, nullptr);
    clock.advance(15000);
    // Let the periodic checks of that moment run (the cache check empties the cache) first.
    ASSERT_TRUE(kelo::test::waitUntil([&] { return log.contains("CheckCacheEventTask exit"); }));
    // The rejoin's request is held at the server until the cache has been looked at.
    auto gate = std::make_shared<Gate>();
    const std::unique_ptr<Gate, void (*)(Gate*)> openAtEnd(gate.get(), [](Gate* g) { g->open(); });
    server.onRequest([gate](const kelo::test::RoomRequest& request) {
        if (request.path == "/join") gate->wait();
    });
    std::vector<VmtEventItem*> carried = {new VmtEventItem(event(30, 9001, mid, 2, joinData(9001, 0)))};
    handler->onPing(0, 0, 0, 2, carried, nullptr);
    EXPECT_TRUE(log.contains("dropped the line for 15 seconds"));
    EXPECT_EQ(biz->context().getEventCacheSize(), 1);  // held while the rejoin runs
    EXPECT_TRUE(listener.ofType(MEETING_EVENT_USER_JOIN).empty());
    gate->open();
    ASSERT_TRUE(listener.waitFor(MEETING_EVENT_USER_JOIN));  // replayed after the join answer
    EXPECT_EQ(server.requests("/join").size(), 2u);
    server.onRequest(nullptr);
}

// A member joining while the meeting's media is not up: a cast device through the video proxy
// (flag 2) is the share and takes the video session, a local screen cast (flag 1) is the share
// without a session, a plain member (0, 4) brings both sessions unless the own client casts.
TEST_F(RoomEvents, JoinedMembersCastFlags)
{
    struct Case {
        const char* name;
        uint32_t flag;
        int ownShareType;
        bool mediaUp;
        int sourceKind;      // share source kind afterwards; -1: nobody shares
        const char* media;   // "" none, "v" the video session (the own share stopped), "va" both
        bool unhandled;      // the warning for a flag it does not handle
    };
    const std::vector<Case> cases = {
        {"cast through the video proxy", 2, 0, false, 1, "v", false},
        {"local screen cast", 1, 0, false, 2, "", false},
        {"plain member", 0, 0, false, -1, "va", false},
        {"member of flag 4", 4, 0, false, -1, "va", false},
        {"plain member while casting", 0, 1, false, -1, "", true},
        {"flag 3", 3, 0, false, -1, "", true},
        {"media already up", 2, 0, true, -1, "", false},
    };
    uint64_t uid = 9100;
    uint64_t id = 100;
    MeetingContext& context = biz->context();
    for (const Case& c : cases) {
        ++uid;
        context.exchangeStatus(MEETING_STATUS_IN_ROOM);
        context.setSharing(false);
        context.setShareUid(0);
        context.setShareSourceKind(0, 0, 0);
        context.setShareType(c.ownShareType);
        context.setAudioConnected(c.mediaUp);
        context.setVideoConnected(c.mediaUp);
        media->clear();
        policy.taken();
        const std::size_t warnings = log.count("unhandled flag");

        deliver(event(++id, uid, mid, 2, joinData(uid, 0, c.flag)));

        const std::string sharer = "setSharing 1 " + std::to_string(uid);
        MeetingUser member;
        EXPECT_TRUE(biz->users().getMeetingUser(uid, 4, member, 0)) << c.name;
        EXPECT_EQ(context.isSharing(), c.sourceKind >= 0) << c.name;
        EXPECT_EQ(policy.saw(sharer), c.sourceKind >= 0) << c.name;
        if (c.sourceKind >= 0) {
            EXPECT_EQ(context.shareUid(), uid) << c.name;
            ASSERT_TRUE(context.getShareSourceInfo().has_value()) << c.name;
            EXPECT_EQ(context.getShareSourceInfo()->kind, c.sourceKind) << c.name;
        }
        const std::string m(c.media);
        EXPECT_EQ(media->contains("joinSession " + std::to_string(mid)), m.find('v') != std::string::npos) << c.name;
        EXPECT_EQ(media->contains("joinChannel " + std::to_string(mid)), m.find('a') != std::string::npos) << c.name;
        EXPECT_EQ(media->contains("stopShare"), c.flag == 2 && !c.mediaUp) << c.name;
        EXPECT_EQ(log.count("unhandled flag") > warnings, c.unhandled) << c.name;
        // Every join refreshes the select (few cameras: the requests are cleared).
        EXPECT_TRUE(policy.saw("clearSelectReqs")) << c.name;
    }
    EXPECT_TRUE(log.contains("local screen cast, don't need to connect vp."));
    EXPECT_TRUE(log.contains("unhandled flag: 3, uid=9106-4"));
}

// A peer's select requests (event 28) replace the policy's requests and lead to one video
// adjustment a second after the burst; a peer's network report (event 50) gives the policy the
// definitions it publishes. Neither reaches the program.
TEST_F(RoomEvents, SelectRequestsAndPeerReportsReachThePolicy)
{
    deliver(event(40, 9001, mid, 2, joinData(9001, 0)));
    listener.clear();
    policy.taken();

    deliver(event(41, 9001, mid, 28,
                  R"({"selects":[{"uid":5150,"dt":4,"width":640,"height":360,"fps":15,"bitrate":500000},)"
                  R"({"uid":5150,"dt":4,"width":320,"height":180,"fps":10,"bitrate":150000}, 7]})"));
    EXPECT_EQ(policy.taken(), (std::vector<std::string>{"clearSelectReqs", "addSelectReq 640x360", "addSelectReq 320x180"}));
    EXPECT_TRUE(log.contains("viewpolicy: add video select request for uid:9001, info=channel:0,type:0,width:640,"
                             "height:360,fps:15, bitrate:500000, maxBitrate:0, minBitrate:0"));
    deliver(event(42, 9001, mid, 28, R"({"selects":[]})"));  // the burst goes on: the requests are emptied
    EXPECT_EQ(policy.taken(), (std::vector<std::string>{"clearSelectReqs"}));
    // The adjustment is armed by a step on the meeting worker, and its second runs from the clock
    // at arming: the clock moves once that step has run.
    drain(biz->worker());
    const std::size_t adjusted = log.count("adjustvideotask enter");  // the join's own adjustments
    clock.advance(1001);
    EXPECT_TRUE(kelo::test::waitUntil([&] { return log.count("adjustvideotask enter") == adjusted + 1; }));

    // HD and LD of the report; a definition without bitrate is logged but not kept, and a value
    // beyond the policy's range is cut at its top.
    const std::string report =
        R"({\"hd_width\":1280,\"hd_height\":720,\"hd_fps\":25,\"hd_bitrate\":99999999999,)"
        R"(\"ld_width\":320,\"ld_height\":180,\"ld_fps\":15,\"ld_bitrate\":0})";
    deliver(event(43, 9001, mid, 50, R"({"uid":9001,"dt":4,"data":")" + report + "\"}"));
    EXPECT_TRUE(policy.saw("addPeerReport 9001"));
    EXPECT_TRUE(log.contains("add peer report, hd: uid=9001, peerInfo=channel:0,type:1,width:1280,height:720,fps:25, "
                             "bitrate:2147483647"));
    EXPECT_TRUE(log.contains("add peer report, ld: uid=9001, peerInfo=channel:0,type:2,width:320,height:180"));
    policy.taken();
    // Only an LD definition without bitrate, and a report that is no JSON: nothing to keep.
    deliver(event(44, 9001, mid, 50, R"({"uid":9001,"dt":4,"data":"{\"ld_width\":320,\"ld_height\":180}"})"));
    deliver(event(45, 9001, mid, 50, R"({"uid":9001,"dt":4,"data":"[1,2"})"));
    EXPECT_FALSE(policy.saw("addPeerReport 9001"));
    EXPECT_TRUE(listener.ofType(28).empty());
    EXPECT_TRUE(listener.ofType(50).empty());
}

// The select is refreshed after membership, sharing and speaker changes; with more than three
// other cameras only a sharing or speaker change (forced) clears the requests.
TEST_F(RoomEvents, SharingAndSpeakerChangesForceTheSelectRefresh)
{
    uint64_t id = 60;
    for (uint64_t uid = 9001; uid <= 9004; ++uid) {
        deliver(event(++id, uid, mid, 2, joinData(uid, 0, 0, 0)));  // cameras open
    }
    policy.taken();
    deliver(event(++id, 9005, mid, 2, joinData(9005, 0, 0, 0)));
    EXPECT_FALSE(policy.saw("clearSelectReqs"));  // not forced, four other cameras
    policy.taken();

    deliver(event(++id, 9001, mid, 25, R"({"uid":9001,"dt":4,"speaker":1})"));
    EXPECT_EQ(policy.taken(), (std::vector<std::string>{"setSpeaker 1 9001", "clearSelectReqs"}));
    EXPECT_EQ(biz->context().speakerUid(), 9001u);

    deliver(event(++id, 9002, mid, 10, R"({"uid":9002,"dt":4,"vendor":1,"url":"rtmp://s/1"})"));
    EXPECT_TRUE(callsInOrder(policy.taken(), {"setSharing 1 9002", "clearSelectReqs"}));
    EXPECT_TRUE(media->contains("addUser 9002-4 2 0 0"));
    deliver(event(++id, 9002, mid, 11, R"({"uid":9002,"dt":4})"));
    EXPECT_TRUE(callsInOrder(policy.taken(), {"setSharing 0 9002", "clearSelectReqs"}));
    EXPECT_FALSE(biz->context().isSharing());
    EXPECT_EQ(biz->context().getShareSourceInfo()->kind, 0);
    ASSERT_EQ(listener.ofType(MEETING_EVENT_STOP_SHARING).size(), 1u);

    // The speaker leaves: the policy forgets the member and the speaker.
    deliver(event(++id, 9001, mid, 3, R"({"uid":9001,"dt":4,"device":"d"})"));
    EXPECT_TRUE(callsInOrder(policy.taken(), {"removeUser 9001", "setSpeaker 0 9001"}));
    EXPECT_EQ(biz->context().speakerUid(), 0u);
}

}  // namespace

TEST_F(RoomEvents, OwnLeaveOfAnEarlierSessionEndsNothing)
{
    // The user left this meeting and joined it again: the room server's record of the earlier
    // leave, taken before the current join, may still come with a ping. It is dropped; a leave
    // of the current session still ends it.
    const uint64_t joined = biz->context().sessionJoinStamp();
    ASSERT_NE(joined, 0u);
    const auto leaveData = [&](uint64_t time) {
        return R"({"uid":5150,"dt":4,"device":"device-5150","mid":)" + std::to_string(mid) + R"(,"time":)" +
               std::to_string(time) + "}";
    };
    media->clear();
    deliver(event(40, kOwnUid, mid, 3, leaveData(joined - 1500)));
    EXPECT_TRUE(log.contains("own leave of an earlier session dropped"));
    EXPECT_FALSE(media->contains("leaveChannel"));
    EXPECT_FALSE(media->contains("leaveSession"));
    EXPECT_EQ(biz->context().meetingId(), mid);
    EXPECT_TRUE(listener.ofType(MEETING_EVENT_USER_LEAVE).empty());

    deliver(event(41, kOwnUid, mid, 3, leaveData(joined)));
    EXPECT_TRUE(media->contains("leaveChannel"));
    EXPECT_TRUE(media->contains("leaveSession"));
    EXPECT_EQ(biz->context().meetingId(), 0u);
    EXPECT_EQ(listener.ofType(MEETING_EVENT_USER_LEAVE).size(), 1u);
}
