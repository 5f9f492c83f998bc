// The room events' gate, cache and checks against the fake room server, on the manual clock:
// foreign and repeated events, events stamped before their sender joined, events of unknown
// senders held until the sender joins, kick expiry, ping-status events and the alive check.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "meeting_fixture.h"
#include "meeting_user_mgr.h"
#include "vmt_biz.h"
#include "vmt_event_handler.h"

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

std::string joinData(uint64_t uid, uint64_t time)
{
    return R"({"uid":)" + std::to_string(uid) + R"(,"dt":4,"device":"d","flag":0,"mic":1,"camera":1,"time":)" +
           std::to_string(time) + "}";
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
    }

    void deliver(VmtEventItem e) { handler->onEvent(&e); }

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

}  // namespace
