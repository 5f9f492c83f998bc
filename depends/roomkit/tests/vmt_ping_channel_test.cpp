// The HTTP ping schedule on the manual clock, the channel switch that turns the UDP ping on when
// requests keep failing and off when pings get through, and the refusals made on the caller's
// thread before any request exists.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "locked_listener.h"
#include "scripted_http.h"
#include "support/log_capture.h"
#include "vmt_mgr.h"

namespace {

const uint64_t kUid = 4242;
const uint64_t kMid = 77;
// Port 18003 appears in none of the hosts in loopbackSettings(), so this prefix tells a try sent
// to the meeting's own address from one sent by domain.
const char* const kAddress = "http://127.0.0.1:18003/api/v1/vmt";
const char* const kGarbage = "<html>502 Bad Gateway</html>";
const char* const kJoinReply =
    R"({"code":0,"data":{"vmt":{"id":77,"servers":"127.0.0.1:18003"},"users":[{"uid":4242}]}})";

RoomkitSettings loopbackSettings() {
    RoomkitSettings settings;
    settings.scheme = "http";  // the loopback fakes speak plain HTTP
    settings.websocketScheme = "ws";
    settings.roomHost = "127.0.0.1:18001";
    settings.userListHost = "127.0.0.1:18002";
    settings.websocketHost = "127.0.0.1:18004";
    return settings;
}

bool endsWith(const std::string& text, const std::string& tail) {
    // The size test must come first: with a tail longer than the text, the unsigned subtraction
    // would wrap round and compare() would throw.
    return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

class ClientFixture : public ::testing::Test {
protected:
    void SetUp() override {
        manager = std::make_unique<VmtMgr>(&listener, loopbackSettings(), http.deps());
        manager->init(kUid, 1, "cookie-1", 2, "device-1", 3, 0);
        // Paths ending in /lock fail everywhere; everything else is answered.
        http.respond([this](const HttpCall& call) {
            // The lock path fails on both the address and the domain, so the request runs out of
            // tries. With failAddress set, other requests fail only at the address and can still
            // succeed by domain.
            if (endsWith(call.url, "/lock") || (failAddress && call.url.rfind(kAddress, 0) == 0)) {
                return HttpAnswer{0, kGarbage, 0};
            }
            if (endsWith(call.url, "/join")) {
                return HttpAnswer{0, kJoinReply, 0};
            }
            if (endsWith(call.url, "/ping")) {
                return HttpAnswer{0, pingReply, 0};
            }
            return HttpAnswer{};
        });
    }

    // Puts the client into a meeting by writing the context directly. No join is sent, so tests
    // that count calls start from zero.
    void enterMeeting() {
        manager->context().setMid(kMid);
        manager->context().setServerAddress("127.0.0.1:18003");
    }

    // Counts tries, not requests: a ping that fails at the address and then succeeds by domain
    // adds two.
    std::size_t callsTo(const std::string& tail) const {
        std::size_t n = 0;
        for (const HttpCall& call : http.calls()) n += endsWith(call.url, tail) ? 1 : 0;
        return n;
    }

    // A request that fails every try, run to its end.
    void failOnce() {
        // The count is read before the request is made, because the callback may arrive on the
        // worker before setLock() returns.
        const std::size_t before = listener.count("onSetLock");
        manager->setLock(true);
        ASSERT_TRUE(listener.waitFor("onSetLock", before + 1));
    }

    // A ping after the 2000 ms guard, run to its end.
    void pingOnce() {
        clock.advance(2001);
        const std::size_t before = listener.count("onPing");
        ASSERT_TRUE(manager->ping());
        ASSERT_TRUE(listener.waitFor("onPing", before + 1));
    }

    bool udp() const { return manager->eventChannel().udpEnabled(); }

    // Lets the worker scan its timers a few times without moving the clock.
    static void letWorkerScan() { std::this_thread::sleep_for(std::chrono::milliseconds(60)); }

    // First: the logger is set up before any thread of the client logs.
    kelo::test::LogCapture log;
    // Must be declared before the scripted HTTP, which is constructed with a reference to it.
    kelo::test::ManualClock clock;
    HttpScript http{clock};
    LockedListener listener;
    // Atomic because the test thread changes it while the responder may be reading it on the
    // client's worker.
    std::atomic<bool> failAddress{false};
    // A plain string read by the responder, so a test that changes it must do so before its first
    // request.
    std::string pingReply = R"({"code":0,"data":{"events":[]}})";
    // Declared last and so destroyed first, while the listener, the HTTP script and the clock it
    // was given still exist.
    std::unique_ptr<VmtMgr> manager;
};

using ChannelSwitch = ClientFixture;

// One failure with two requests waiting behind it leaves UDP off; the second failure turns it on.
// The rule and role requests succeed in between, yet the error count still reaches 2, so a success
// does not clear it.
TEST_F(ChannelSwitch, SecondFailedRequestTurnsUdpOnWhenTheQueueIsShort) {
    enterMeeting();
    http.hold();
    manager->setLock(true);
    // Waits until the lock request is held in the HTTP client, so that the next two really queue
    // behind it.
    ASSERT_TRUE(kelo::test::waitUntil([&] { return http.waiting() == 1; }));
    manager->setRule(1, "a");  // two more requests wait behind the failing one
    manager->setRole(5, 1, "d", 4);
    http.release();
    ASSERT_TRUE(listener.waitFor("onSetLock"));
    ASSERT_TRUE(kelo::test::waitUntil([&] { return manager->taskRegistry().getTaskCount() == 0; }));
    EXPECT_FALSE(udp());
    failOnce();
    EXPECT_TRUE(udp());
    EXPECT_EQ(manager->httpErrors(), 2);
}

TEST_F(ChannelSwitch, FailureBehindALongQueueTurnsUdpOnAtOnce) {
    enterMeeting();
    http.hold();
    manager->setLock(true);
    ASSERT_TRUE(kelo::test::waitUntil([&] { return http.waiting() == 1; }));
    manager->setRule(1, "a");
    manager->setRole(5, 1, "d", 4);
    manager->kick(6, 1, "d");
    manager->sendImMsg("hi", 5);
    manager->setUserName("Ann");
    // The request in flight is counted too: one held and four waiting. With that many behind it, a
    // single failure is enough, where two waiting were not.
    EXPECT_EQ(manager->taskRegistry().getTaskCount(), 5);
    http.release();
    ASSERT_TRUE(listener.waitFor("onSetLock"));
    EXPECT_TRUE(udp());
    EXPECT_EQ(manager->httpErrors(), 1);
}

// Turning UDP off takes two pings in a row that succeed on their first try. The good ping after
// the domain-only one makes one, the failure clears it, and the last two pings make the pair.
TEST_F(ChannelSwitch, TwoFirstTryPingsTurnUdpOffAndAFailureStartsTheCountAgain) {
    enterMeeting();
    failOnce();
    failOnce();
    ASSERT_TRUE(udp());

    failAddress = true;  // a ping that gets through by domain only does not count
    pingOnce();
    failAddress = false;
    // One ping, two tries: the address failed and the domain answered.
    EXPECT_EQ(callsTo("/ping"), 2u);
    pingOnce();
    EXPECT_TRUE(udp());

    failOnce();  // back to zero good pings
    // Had the failure not cleared the count, this would be the second good ping and UDP would
    // already be off.
    pingOnce();
    EXPECT_TRUE(udp());
    pingOnce();
    EXPECT_FALSE(udp());
}

using PingSchedule = ClientFixture;

TEST_F(PingSchedule, MemberPingsEveryThreeSecondsFromJoinUntilLeave) {
    ASSERT_TRUE(manager->joinMeeting(kMid, "", 0, "127.0.0.1:18003", 1, 1, "Ann"));
    ASSERT_TRUE(listener.waitFor("onJoin"));
    ASSERT_EQ(listener.last("onJoin").rescode, 0);
    EXPECT_EQ(manager->pingInterval(), 3000u);

    // The worker scans at most once per 10 ms of the clock: step past that, and past the interval.
    clock.advance(2990);
    letWorkerScan();
    EXPECT_EQ(callsTo("/ping"), 0u);
    // 2990 + 11 = 3001 ms, just past the 3000 ms interval.
    clock.advance(11);
    ASSERT_TRUE(listener.waitFor("onPing", 1));
    clock.advance(3001);
    ASSERT_TRUE(listener.waitFor("onPing", 2));
    const std::vector<HttpCall> calls = http.calls();
    EXPECT_EQ(calls.back().url, std::string(kAddress) + "/ping");
    // The tick in the body numbers the pings, so the second one carries 2.
    EXPECT_NE(calls.back().body.find("\"tick\":2"), std::string::npos) << calls.back().body;

    ASSERT_TRUE(manager->leaveMeeting(0));
    ASSERT_TRUE(listener.waitFor("onLeave"));
    clock.advance(3001);
    letWorkerScan();
    EXPECT_EQ(callsTo("/ping"), 2u);
}

TEST_F(PingSchedule, GuestPingsEveryThirtySecondsAndAMemberAgainAfterLeaving) {
    // The 32 makes this user a guest, which lengthens the interval from 3000 to 30000 ms.
    ASSERT_TRUE(manager->joinMeeting(kMid, "", 32, "", 1, 1, "Guest"));
    ASSERT_TRUE(listener.waitFor("onJoin"));
    EXPECT_EQ(manager->pingInterval(), 30000u);
    clock.advance(3001);
    letWorkerScan();
    EXPECT_EQ(callsTo("/ping"), 0u);
    // 3001 + 27000 = 30001 ms since the join, just past the guest interval.
    clock.advance(27000);
    ASSERT_TRUE(listener.waitFor("onPing"));

    // Nothing is waited for before the next two checks, so the interval and the guest flag must be
    // reset by the time leaveMeeting() returns, not when the server answers.
    ASSERT_TRUE(manager->leaveMeeting(0));
    EXPECT_EQ(manager->pingInterval(), 3000u);
    EXPECT_FALSE(manager->context().snapshot().guest);
}

// The listener still receives the reply with code 2001, but no ping follows it: two more intervals
// pass and the count stays at 1.
TEST_F(PingSchedule, StoppingReplyEndsThePings) {
    pingReply = R"({"code":2001,"data":{"events":[]}})";
    ASSERT_TRUE(manager->joinMeeting(kMid, "", 0, "", 1, 1, "Ann"));
    ASSERT_TRUE(listener.waitFor("onJoin"));
    clock.advance(3001);
    ASSERT_TRUE(listener.waitFor("onPing"));
    EXPECT_EQ(listener.last("onPing").rescode, 2001);
    clock.advance(3001);
    letWorkerScan();
    clock.advance(3001);
    letWorkerScan();
    EXPECT_EQ(callsTo("/ping"), 1u);
}

TEST_F(PingSchedule, DisabledPingNeverRuns) {
    manager->setPing(false);
    ASSERT_TRUE(manager->joinMeeting(kMid, "", 0, "", 1, 1, "Ann"));
    ASSERT_TRUE(listener.waitFor("onJoin"));
    clock.advance(3001);
    letWorkerScan();
    EXPECT_EQ(callsTo("/ping"), 0u);
    EXPECT_TRUE(log.contains("roomkit ping is disalbe"));
}

// The guard opens at exactly 2000 ms: a ping is refused at 1999 and accepted 1 ms later. Refused
// pings do not start or restart it, or the calls right after entering the meeting and at 2000 ms
// would fail.
TEST_F(PingSchedule, CallerPingsAreGuardedByTwoSeconds) {
    EXPECT_FALSE(manager->ping());  // no meeting
    enterMeeting();
    EXPECT_TRUE(manager->ping());
    clock.advance(1999);
    EXPECT_FALSE(manager->ping());
    clock.advance(1);
    EXPECT_TRUE(manager->ping());
    ASSERT_TRUE(listener.waitFor("onPing", 2));
    EXPECT_EQ(callsTo("/ping"), 2u);
}

// An event stops the ping only when both the meeting and the user are this client's own. The first
// event has the wrong meeting and never reaches the listener; the second has another user and is
// reported, but pinging goes on.
TEST_F(PingSchedule, OwnLeaveOrKickEventStopsThePing) {
    ASSERT_TRUE(manager->joinMeeting(kMid, "", 0, "", 1, 1, "Ann"));
    ASSERT_TRUE(listener.waitFor("onJoin"));

    VmtEventItem otherMeeting;
    otherMeeting.mid = kMid + 1;
    otherMeeting.uid = kUid;
    otherMeeting.event = 7;
    manager->handleWSEvent(otherMeeting);  // dropped: not this meeting
    VmtEventItem someoneElse;
    someoneElse.mid = kMid;
    someoneElse.uid = kUid + 1;
    someoneElse.event = 7;
    manager->handleWSEvent(someoneElse);
    EXPECT_EQ(listener.count("onEvent"), 1u);
    clock.advance(3001);
    ASSERT_TRUE(listener.waitFor("onPing"));

    // Keeps the right meeting id from the copy and changes the user to this client's own, so this
    // event ends the schedule.
    VmtEventItem kicked = someoneElse;
    kicked.uid = kUid;
    kicked.event = 4;
    manager->handleWSEvent(kicked);
    // Checked without waiting, which relies on handleWSEvent() calling the listener before it
    // returns.
    EXPECT_EQ(listener.count("onEvent"), 2u);
    clock.advance(3001);
    letWorkerScan();
    EXPECT_EQ(callsTo("/ping"), 1u);
}

using CallerRefusals = ClientFixture;

TEST_F(CallerRefusals, AreReportedOnTheCallersThreadWithoutARequest) {
    struct Case {
        const char* name;
        bool inMeeting;
        bool guest;
        std::function<bool(VmtMgr&)> call;
        const char* callback;  // nullptr: refused without a callback
    };
    const Case cases[] = {
        {"guest joins with camera open", false, false,
         [](VmtMgr& m) { return m.joinMeeting(kMid, "", 32, "", 0, 1, "G"); }, "onJoin"},
        {"guest joins with microphone open", false, false,
         [](VmtMgr& m) { return m.joinMeeting(kMid, "", 32, "", 1, 0, "G"); }, "onJoin"},
        {"mic without meeting", false, false, [](VmtMgr& m) { return m.setMic(1); }, "onSetMic"},
        {"camera without meeting", false, false,
         [](VmtMgr& m) { return m.setCamera(1, 0, ""); }, "onSetCamera"},
        {"guest opens mic", true, true, [](VmtMgr& m) { return m.setMic(0); }, "onSetMic"},
        {"guest opens camera", true, true,
         [](VmtMgr& m) { return m.setCamera(0, 0, ""); }, "onSetCamera"},
        {"leave without meeting", false, false, [](VmtMgr& m) { return m.leaveMeeting(0); }, nullptr},
        {"call without meeting", false, false,
         [](VmtMgr& m) { return m.call(5, 1, "t", "d"); }, nullptr},
        {"ping without meeting", false, false, [](VmtMgr& m) { return m.ping(); }, nullptr},
        {"uids of type 1", true, false, [](VmtMgr& m) { return m.queryUids(1); }, nullptr},
        {"users of type 4", true, false, [](VmtMgr& m) { return m.queryUsers(4); }, nullptr},
        {"ip info without meeting", false, false,
         [](VmtMgr& m) {
             std::vector<VmtIPInfoItem*> items;
             return m.queryIPInfo(items);
         },
         nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Meeting and guest state are set afresh for each row, so no row depends on the one
        // before.
        manager->context().setMid(c.inMeeting ? kMid : 0);
        manager->context().setGuest(c.guest);
        const std::size_t before = c.callback ? listener.count(c.callback) : 0;
        EXPECT_FALSE(c.call(*manager));
        if (c.callback) {
            // No wait here: the callback must have run before the refused call returned, and on
            // this same thread, as the thread check below confirms.
            ASSERT_EQ(listener.count(c.callback), before + 1);
            EXPECT_EQ(listener.last(c.callback).rescode, vmt_result::kClientFailure);
            EXPECT_EQ(listener.lastThread(), std::this_thread::get_id());
        }
        EXPECT_EQ(manager->taskRegistry().getTaskCount(), 0);
    }
    // Gives a request sent by mistake time to reach the script before the call list is checked.
    letWorkerScan();
    EXPECT_TRUE(http.calls().empty());

    // A guest may still close its camera.
    manager->context().setMid(kMid);
    manager->context().setGuest(true);
    EXPECT_TRUE(manager->setCamera(1, 0, ""));
    // Third because two rows of the table, the camera without a meeting and the guest opening one,
    // have already reported onSetCamera.
    ASSERT_TRUE(listener.waitFor("onSetCamera", 3));
    EXPECT_EQ(callsTo("/camera/set"), 1u);
}

}  // namespace
