// The room-server client against the fake room server over loopback HTTP: a whole meeting round,
// and retries as the server sees them. The fake listens on two ports, the domain of the settings
// and the meeting's own server address, so the order of the tries is visible.
#include <gtest/gtest.h>

#include <chrono>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include <roomkit/roomkit.h>

#include "locked_listener.h"
#include "support/fake_room_server.h"
#include "support/log_capture.h"

namespace vmt_room_round_test {

using kelo::test::FakeRoomServer;
using kelo::test::HttpReply;
using kelo::test::RoomRequest;

const uint64_t kUid = 5150;
const char* const kCookie = "cookie-3f9c-secret";
const char* const kPassword = "meeting-pass-77";

class RoomRound : public ::testing::Test {
protected:
    void SetUp() override {
        server.setMeetingServer(server.host(FakeRoomServer::kAddress));
        RoomkitSettings settings;
        settings.scheme = "http";  // the fake room server speaks plain HTTP and websocket
        settings.websocketScheme = "ws";
        settings.roomHost = server.host(FakeRoomServer::kDomain);
        settings.userListHost = server.host(FakeRoomServer::kDomain);
        settings.websocketHost = server.host(FakeRoomServer::kDomain);
        client = RoomkitFactory::createRoomkit(&listener, settings);
        ASSERT_NE(client, nullptr);
        client->init(kUid, 1, kCookie, 2, "device-1", 3, 0);
    }

    void TearDown() override { RoomkitFactory::releaseRoomkit(client); }

    // Creates a meeting and joins it; returns its id.
    uint64_t createAndJoin() {
        EXPECT_TRUE(client->createMeeting());
        EXPECT_TRUE(listener.waitFor("onCreate"));
        const uint64_t mid = listener.read([](const RecordingListener& r) { return r.meeting.id; });
        EXPECT_TRUE(client->joinMeeting(mid, kPassword, 0, "", 1, 1, "Ann"));
        EXPECT_TRUE(listener.waitFor("onJoin"));
        return mid;
    }

    std::vector<std::pair<std::size_t, std::string>> trail() const {
        std::vector<std::pair<std::size_t, std::string>> list;
        for (const RoomRequest& r : server.requests()) list.emplace_back(r.endpoint, r.path);
        return list;
    }

    std::vector<std::size_t> endpointsOf(const std::string& path) const {
        std::vector<std::size_t> list;
        for (const RoomRequest& r : server.requests(path)) list.push_back(r.endpoint);
        return list;
    }

    kelo::test::LogCapture log;
    kelo::test::ManualClock clock;
    FakeRoomServer server;
    LockedListener listener;
    IRoomkit* client = nullptr;
};

constexpr std::size_t D = FakeRoomServer::kDomain;
constexpr std::size_t A = FakeRoomServer::kAddress;

TEST_F(RoomRound, CreateJoinPingAndLeave) {
    const uint64_t mid = createAndJoin();
    ASSERT_EQ(mid, FakeRoomServer::kFirstMeetingId);
    EXPECT_EQ(listener.last("onCreate").rescode, 0);
    EXPECT_EQ(listener.last("onJoin").rescode, 0);
    EXPECT_EQ(listener.read([](const RecordingListener& r) { return r.users.size(); }), 1u);

    // The ping goes out one interval after the join and carries the queued event back.
    server.queueEvent(mid, {0, 9001, 1, 2, R"({"name":"Bo"})", "device-9"});
    clock.advance(3001);
    ASSERT_TRUE(listener.waitFor("onPing"));
    EXPECT_EQ(listener.last("onPing").rescode, 0);
    EXPECT_EQ(listener.read([](const RecordingListener& r) {
        return r.events.size() == 1 ? r.events[0]->uid : 0;
    }), 9001u);

    ASSERT_TRUE(client->setMic(0));
    ASSERT_TRUE(listener.waitFor("onSetMic"));
    EXPECT_EQ(listener.last("onSetMic").rescode, 0);
    EXPECT_EQ(server.members(mid).at(0).mic, 0u);

    ASSERT_TRUE(client->queryUsers(0));
    ASSERT_TRUE(listener.waitFor("onQueryUsers"));
    EXPECT_EQ(listener.last("onQueryUsers").rescode, 0);

    ASSERT_TRUE(client->leaveMeeting(0));
    ASSERT_TRUE(listener.waitFor("onLeave"));
    EXPECT_EQ(listener.last("onLeave").rescode, 0);
    EXPECT_TRUE(server.members(mid).empty());

    const std::string users = "/" + std::to_string(mid) + "/users";
    EXPECT_EQ(trail(), (std::vector<std::pair<std::size_t, std::string>>{
                           {D, "/create"}, {A, "/join"}, {A, "/ping"}, {A, "/mic/set"},
                           {D, users}, {A, "/leave"}}));
    const RoomRequest join = server.requests("/join").at(0);
    EXPECT_EQ(join.field("mid"), std::to_string(mid));
    EXPECT_EQ(join.field("uid"), std::to_string(kUid));
    EXPECT_EQ(join.field("password"), kPassword);
    const RoomRequest ping = server.requests("/ping").at(0);
    EXPECT_EQ(ping.field("tick"), "1");
    EXPECT_EQ(ping.field("cookie"), kCookie);

    // After the leave no ping goes out, and no secret was ever written to the log.
    clock.advance(3001);
    EXPECT_FALSE(server.waitForRequests(2, std::chrono::milliseconds(100), "/ping"));
    EXPECT_FALSE(log.contains(kCookie));
    EXPECT_FALSE(log.contains(kPassword));
}

// A leave asked while the meeting's create or join is still unanswered, the client released at
// once as the meeting library does: the leave follows the answer with the meeting's id, and the
// server lets the member go.
TEST_F(RoomRound, LeaveWhileTheCreateOrJoinIsUnansweredReachesTheServer) {
    for (const char* path : {"/create", "/join"}) {
        SCOPED_TRACE(path);
        server.clearRequests();
        if (client == nullptr) {
            SetUp();
        }
        uint64_t mid = 0;
        // Longer than release waits for queued requests alone (400 ms).
        server.delay(D, std::chrono::milliseconds(600));
        server.delay(A, std::chrono::milliseconds(600));
        if (std::string(path) == "/create") {
            ASSERT_TRUE(client->createMeeting());
        } else {
            mid = server.addMeeting();
            ASSERT_TRUE(client->joinMeeting(mid, kPassword, 0, server.host(A), 1, 1, "Ann"));
        }
        ASSERT_TRUE(server.waitForRequests(1, std::chrono::milliseconds(5000), path));
        EXPECT_TRUE(client->leaveMeeting(0));
        RoomkitFactory::releaseRoomkit(client);
        client = nullptr;
        // The release returned at once; the leave goes out after the answer, the client freed
        // after the leave's own answer.
        ASSERT_TRUE(server.waitForRequests(1, std::chrono::milliseconds(30000), "/leave"));
        server.delay(D, std::chrono::milliseconds(0));
        server.delay(A, std::chrono::milliseconds(0));
        ASSERT_TRUE(RoomkitFactory::waitForReleasedRoomkits(30000));

        // The slow server may make the leave try again by domain.
        const std::vector<RoomRequest> leaves = server.requests("/leave");
        ASSERT_FALSE(leaves.empty());
        if (mid == 0) {
            // The created meeting; the listener, let go with the client, heard nothing of it.
            mid = std::stoull(leaves.front().field("mid"));
            EXPECT_TRUE(server.hasMeeting(mid));
        }
        for (const RoomRequest& leave : leaves) {
            EXPECT_EQ(leave.field("mid"), std::to_string(mid));
        }
        EXPECT_EQ(trail().back().second, "/leave");
        EXPECT_TRUE(server.members(mid).empty());
    }
}

// A ping whose answer comes after the client gave up on it (a loaded machine) is sent again with
// the same tick: the events the late answer held come with the retry's answer, none is lost.
TEST_F(RoomRound, EventsOfAPingAnsweredTooLateComeWithItsRetry) {
    const uint64_t mid = createAndJoin();
    server.queueEvent(mid, {0, 9001, 1, 2, R"({"name":"Bo"})", "device-9"});
    // Longer than any first try by the meeting's address waits.
    server.delay(A, std::chrono::milliseconds(2500));
    clock.advance(3001);
    ASSERT_TRUE(listener.waitFor("onPing"));
    EXPECT_EQ(listener.last("onPing").rescode, 0);
    EXPECT_EQ(listener.read([](const RecordingListener& r) {
        return r.events.size() == 1 ? r.events[0]->uid : 0;
    }), 9001u);
    const std::vector<RoomRequest> pings = server.requests("/ping");
    ASSERT_EQ(pings.size(), 2u);
    EXPECT_EQ(pings[0].endpoint, A);
    EXPECT_EQ(pings[0].field("tick"), "1");
    EXPECT_EQ(pings[1].field("tick"), "1");
    server.delay(A, std::chrono::milliseconds(0));

    // The next ping is a new one: what the retry carried does not come again.
    server.queueEvent(mid, {0, 9002, 1, 2, R"({"name":"Cy"})", "device-8"});
    clock.advance(3001);
    ASSERT_TRUE(server.waitForRequests(3, std::chrono::milliseconds(5000), "/ping"));
    ASSERT_TRUE(listener.waitFor("onPing", 2));
    EXPECT_EQ(listener.read([](const RecordingListener& r) {
        return r.events.size() == 1 ? r.events[0]->uid : 0;
    }), 9002u);
}

// The client kept: the late join answer is reported but starts no ping, and the leave is answered.
TEST_F(RoomRound, JoinAnsweredAfterTheLeaveStartsNoPing) {
    const uint64_t mid = server.addMeeting();
    server.delay(A, std::chrono::milliseconds(300));
    ASSERT_TRUE(client->joinMeeting(mid, kPassword, 0, server.host(A), 1, 1, "Ann"));
    ASSERT_TRUE(server.waitForRequests(1, std::chrono::milliseconds(5000), "/join"));
    EXPECT_TRUE(client->leaveMeeting(0));
    ASSERT_TRUE(listener.waitFor("onLeave"));
    EXPECT_EQ(listener.last("onJoin").rescode, 0);
    EXPECT_EQ(listener.last("onLeave").rescode, 0);
    EXPECT_TRUE(server.members(mid).empty());
    EXPECT_FALSE(log.contains("start vmt http ping"));
    // Nothing to leave once the leave is answered.
    EXPECT_FALSE(client->leaveMeeting(0));
}

TEST_F(RoomRound, SilentAddressIsLeftForTheDomain) {
    createAndJoin();
    server.script(A, "POST", "/mic/set", HttpReply::silence());
    ASSERT_TRUE(client->setMic(1));
    ASSERT_TRUE(listener.waitFor("onSetMic"));
    EXPECT_EQ(listener.last("onSetMic").rescode, 0);
    EXPECT_EQ(endpointsOf("/mic/set"), (std::vector<std::size_t>{A, D}));
    EXPECT_TRUE(log.contains("handlePostRequest by IP invalid response"));
}

TEST_F(RoomRound, EveryTryFailingIsReportedOnce) {
    createAndJoin();
    server.scriptAll("POST", "/lock", HttpReply::close());
    ASSERT_TRUE(client->setLock(true));
    ASSERT_TRUE(listener.waitFor("onSetLock"));
    EXPECT_EQ(endpointsOf("/lock"), (std::vector<std::size_t>{A, D, D}));
    EXPECT_EQ(listener.count("onSetLock"), 1u);
    EXPECT_EQ(listener.last("onSetLock").rescode, vmt_result::kClientFailure);
    EXPECT_TRUE(log.contains("http request failed, response is invalid."));
}

// An answer with an error status is a failed try, tried again elsewhere, unless it carries the
// server's own refusal, which is read as it is with status 200.
TEST_F(RoomRound, AnErrorStatusIsAFailedTryUnlessItCarriesARefusal) {
    createAndJoin();
    struct Case {
        int status;
        const char* body;
        int rescode;
        std::vector<std::size_t> tries;
    };
    const Case cases[] = {
        {403, R"({"code":2010,"msg":"not allowed"})", 2010, {A}},
        {500, R"({"code":0})", vmt_result::kClientFailure, {A, D, D}},
        {502, "<html>bad gateway</html>", vmt_result::kClientFailure, {A, D, D}},
    };
    std::size_t asked = 0;
    for (std::size_t n = 0; n < std::size(cases); ++n) {
        const Case& c = cases[n];
        SCOPED_TRACE(c.status);
        server.scriptAll("POST", "/mic/set", HttpReply(c.status, c.body));
        ASSERT_TRUE(client->setMic(1));
        ASSERT_TRUE(listener.waitFor("onSetMic", n + 1));
        EXPECT_EQ(listener.last("onSetMic").rescode, c.rescode);
        const std::vector<std::size_t> all = endpointsOf("/mic/set");
        EXPECT_EQ(std::vector<std::size_t>(all.begin() + static_cast<long>(asked), all.end()), c.tries);
        asked = all.size();
    }
}

TEST_F(RoomRound, JoinOfAnUnknownMeetingIsAFinalAnswer) {
    ASSERT_TRUE(client->joinMeeting(123, "", 0, server.host(A), 1, 1, "Ann"));
    ASSERT_TRUE(listener.waitFor("onJoin"));
    EXPECT_EQ(listener.last("onJoin").rescode, 2002);
    EXPECT_EQ(endpointsOf("/join"), (std::vector<std::size_t>{A}));
}

TEST_F(RoomRound, IpInfoQueryKeepsOnlyTheCurrentMeeting) {
    const uint64_t mid = createAndJoin();
    const std::string reply = R"({"code":0,"data":{"ips":[{"mid":)" + std::to_string(mid) +
                              R"(,"uid":7,"ip":"192.0.2.7","port":7000},{"mid":1,"uid":8},"junk"]}})";
    server.script(D, "POST", "/sharing/ip/query", HttpReply(200, reply));
    std::vector<VmtIPInfoItem*> items;
    ASSERT_TRUE(client->queryIPInfo(items));
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0]->uid, 7u);
    EXPECT_EQ(items[0]->port, 7000);
    for (VmtIPInfoItem* item : items) delete item;
    items.clear();

    server.script(D, "POST", "/sharing/ip/query", HttpReply(200, R"({"code":2009})"));
    EXPECT_FALSE(client->queryIPInfo(items));
    EXPECT_TRUE(items.empty());
}

}  // namespace vmt_room_round_test
