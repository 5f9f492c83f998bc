// The request engine of the room-server client: where each try goes, how long it may take, what
// counts as an answer, and when the listener hears of a failure. The HTTP client is scripted, so
// every try's URL and time-out is seen and round-trip times are moved on the manual clock.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <string>
#include <vector>

#include <roomkit/roomkit.h>
#include <roomkit/roomkit_settings.h>

#include "locked_listener.h"
#include "scripted_http.h"
#include "support/log_capture.h"
#include "support/slowdown.h"
#include "vmt_mgr.h"

namespace vmt_request_engine_test {

const uint64_t kUid = 4242;
const char* const kCookie = "cookie-value-7f3a";
const char* const kDomain = "http://127.0.0.1:18001/api/v1/vmt";
const char* const kUserList = "http://127.0.0.1:18002/api/v1/vmt";
const char* const kAddress = "http://127.0.0.1:18003/api/v1/vmt";
const char* const kGarbage = "<html>502 Bad Gateway</html>";

RoomkitSettings loopbackSettings() {
    RoomkitSettings settings;
    settings.scheme = "http";  // the loopback fakes speak plain HTTP
    settings.websocketScheme = "ws";
    settings.roomHost = "127.0.0.1:18001";
    settings.userListHost = "127.0.0.1:18002";
    settings.websocketHost = "127.0.0.1:18004";
    return settings;
}

class RequestEngine : public ::testing::Test {
protected:
    void SetUp() override {
        manager = std::make_unique<VmtMgr>(&listener, loopbackSettings(), http.deps());
        manager->init(kUid, 1, kCookie, 2, "device-1", 3, 0);
    }

    void enterMeeting(uint64_t mid = 77) {
        manager->context().setMid(mid);
        manager->context().setServerAddress("127.0.0.1:18003");
    }

    // Every reply the same.
    void answerAll(HttpAnswer answer) {
        http.respond([answer](const HttpCall&) { return answer; });
    }

    // The address answers one way, the domain another.
    void answerByHost(HttpAnswer address, HttpAnswer domain) {
        http.respond([=](const HttpCall& call) {
            return call.url.rfind(kAddress, 0) == 0 ? address : domain;
        });
    }

    std::vector<std::string> urls() const {
        std::vector<std::string> list;
        for (const HttpCall& call : http.calls()) list.push_back(call.url);
        return list;
    }

    // First: the logger is set up before any thread of the client logs.
    kelo::test::LogCapture log;
    kelo::test::ManualClock clock;
    HttpScript http{clock};
    LockedListener listener;
    std::unique_ptr<VmtMgr> manager;
};

TEST_F(RequestEngine, FirstTryTimeOutFollowsTheAddressWindowWithinItsBounds) {
    enterMeeting();
    // Round trips of 1000, 3000 and 10 ms on the address: the next time-outs are the estimate
    // (400 ms before any sample), cut to 300..2000 ms.
    // The responder runs on the client's worker, which may still answer after this test body has
    // returned (a call is recorded before it is answered): it owns its script, and a call past
    // the script's end takes no time.
    struct Script {
        std::vector<uint64_t> elapsed{1000, 3000, 10, 0};
        std::size_t next = 0;
    };
    auto script = std::make_shared<Script>();
    http.respond([script](const HttpCall&) {
        const uint64_t ms = script->next < script->elapsed.size() ? script->elapsed[script->next] : 0;
        ++script->next;
        return HttpAnswer{0, R"({"code":0})", ms};
    });
    for (int i = 0; i < 4; ++i) {
        ASSERT_TRUE(manager->setLock(true));
    }
    ASSERT_TRUE(kelo::test::waitUntil([&] { return http.calls().size() == 4; },
                                      std::chrono::milliseconds(kelo::test::scaledMs(30000))));
    EXPECT_EQ(http.timeouts(), (std::vector<int>{400, 1000, 2000, 2000}));
    for (const HttpCall& c : http.calls()) {
        EXPECT_EQ(c.url, std::string(kAddress) + "/lock");
        EXPECT_EQ(c.connectTimeoutMs, c.timeoutMs);
        EXPECT_EQ(c.attempts, 1);
    }
}

TEST_F(RequestEngine, FastAddressIsGivenTheFloorTimeOut) {
    enterMeeting();
    answerAll({0, R"({"code":0})", 50});
    manager->setLock(true);
    ASSERT_TRUE(kelo::test::waitUntil([&] { return http.calls().size() == 1; }));
    manager->setLock(false);
    ASSERT_TRUE(kelo::test::waitUntil([&] { return http.calls().size() == 2; }));
    EXPECT_EQ(http.timeouts(), (std::vector<int>{400, 300}));
}

TEST_F(RequestEngine, RetriesGoToTheAddressThenTwiceToTheDomain) {
    enterMeeting();
    // Nothing usable anywhere; the domain's first try takes 2000 ms, so its second may take 4000.
    answerByHost({0, kGarbage, 0}, {0, kGarbage, 2000});
    manager->setMic(1);
    ASSERT_TRUE(listener.waitFor("onSetMic"));
    EXPECT_EQ(urls(), (std::vector<std::string>{std::string(kAddress) + "/mic/set",
                                                std::string(kDomain) + "/mic/set",
                                                std::string(kDomain) + "/mic/set"}));
    EXPECT_EQ(http.timeouts(), (std::vector<int>{400, 3000, 4000}));
    EXPECT_EQ(listener.count("onSetMic"), 1u);
    EXPECT_EQ(listener.last("onSetMic").rescode, vmt_result::kClientFailure);
    EXPECT_EQ(manager->httpErrors(), 1);
}

TEST_F(RequestEngine, DomainTimeOutFollowsWhatTheTryBeforeReported) {
    struct Case {
        const char* name;
        HttpAnswer address;
        int domainTimeout;
    };
    const Case cases[] = {
        {"timed out with a usable reply", {5, R"({"code":0})", 0}, 6000},
        {"name not resolved with a usable reply", {3, R"({"code":0})", 0}, 5000},
        {"timed out, nothing came", {5, "", 0}, 3000},
        {"reply without code", {0, R"({"msg":"x"})", 0}, 3000},
    };
    int done = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        manager.reset();  // fresh round-trip windows
        SetUp();
        enterMeeting();
        const std::size_t before = http.calls().size();
        answerByHost(c.address, {0, R"({"code":0})", 0});
        manager->setLock(true);
        ASSERT_TRUE(kelo::test::waitUntil([&] { return http.calls().size() == before + 2; }));
        EXPECT_EQ(http.calls()[before + 1].timeoutMs, c.domainTimeout);
        EXPECT_EQ(http.calls()[before + 1].url, std::string(kDomain) + "/lock");
        ++done;
    }
    EXPECT_EQ(done, 4);
}

TEST_F(RequestEngine, CreateGoesToTheDomainAndWaitsLonger) {
    enterMeeting();  // a known address must not take the create
    answerAll({0, kGarbage, 0});
    manager->createMeeting();
    ASSERT_TRUE(listener.waitFor("onCreate"));
    EXPECT_EQ(urls(), std::vector<std::string>(3, std::string(kDomain) + "/create"));
    EXPECT_EQ(http.timeouts(), (std::vector<int>{5000, 5000, 5000}));
    EXPECT_EQ(listener.last("onCreate").rescode, vmt_result::kClientFailure);
}

TEST_F(RequestEngine, JoinTakesOnlyFinalServerCodes) {
    struct Case {
        const char* reply;
        std::size_t tries;
        int rescode;
    };
    const Case cases[] = {
        {R"({"code":2003,"msg":"locked"})", 1, 2003},
        {R"({"code":2011})", 1, 2011},
        {R"({"code":1})", 3, vmt_result::kClientFailure},
        {R"({"code":2008})", 3, vmt_result::kClientFailure},
    };
    std::size_t seen = 0;
    std::size_t joins = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reply);
        answerAll({0, c.reply, 0});
        manager->joinMeeting(77, "pw", 0, "127.0.0.1:18003", 1, 1, "Ann");
        ASSERT_TRUE(listener.waitFor("onJoin", ++joins));
        EXPECT_EQ(http.calls().size() - seen, c.tries);
        EXPECT_EQ(listener.last("onJoin").rescode, c.rescode);
        EXPECT_EQ(http.calls()[seen].url, std::string(kAddress) + "/join");
        EXPECT_EQ(http.calls()[seen].timeoutMs, 5000);
        seen = http.calls().size();
    }
}

TEST_F(RequestEngine, AnyServerCodeIsAnAnswerOutsideCreateAndJoin) {
    enterMeeting();
    answerAll({0, R"({"code":500})", 0});
    manager->setLock(true);
    ASSERT_TRUE(listener.waitFor("onSetLock"));
    EXPECT_EQ(http.calls().size(), 1u);
    EXPECT_EQ(listener.last("onSetLock").rescode, 500);
}

TEST_F(RequestEngine, RequestsWithoutUserOrMeetingFailWithoutTraffic) {
    // No meeting: refused when the task runs.
    manager->setLock(true);
    ASSERT_TRUE(listener.waitFor("onSetLock"));
    EXPECT_EQ(listener.last("onSetLock").rescode, vmt_result::kClientFailure);
    // Bookings need no meeting.
    manager->queryBooking(1, 2);
    ASSERT_TRUE(listener.waitFor("onQueryBooking"));
    EXPECT_EQ(urls(), std::vector<std::string>{std::string(kDomain) + "/booking/query"});

    // No user: nothing goes out at all.
    manager->init(0, 1, kCookie, 2, "device-1", 3, 0);
    enterMeeting();
    manager->setLock(true);
    ASSERT_TRUE(listener.waitFor("onSetLock", 2));
    EXPECT_EQ(http.calls().size(), 1u);
}

// A minimum try lifts every shorter time-out to it (posts by address and domain, GETs, their
// connection phase) and leaves longer ones alone.
TEST_F(RequestEngine, MinimumTryLiftsShorterTimeOuts) {
    RoomkitSettings settings = loopbackSettings();
    settings.minimumTryMs = 2500;
    manager = std::make_unique<VmtMgr>(&listener, settings, http.deps());
    manager->init(kUid, 1, kCookie, 2, "device-1", 3, 0);
    enterMeeting(77);
    answerByHost({0, kGarbage, 0}, {0, R"({"code":0})", 0});
    manager->setLock(true);
    ASSERT_TRUE(kelo::test::waitUntil([&] { return http.calls().size() == 2; }));
    answerAll({0, R"({"code":0,"data":{"uids":[1,2]}})", 0});
    EXPECT_TRUE(manager->queryUids(3));
    ASSERT_TRUE(listener.waitFor("onQueryUids"));

    // By address (400 ms from the window), by domain (3000 ms), then the GET (2000 / 3000 ms).
    ASSERT_EQ(http.calls().size(), 3u);
    EXPECT_EQ(http.timeouts(), (std::vector<int>{2500, 3000, 3000}));
    EXPECT_EQ(http.calls()[0].connectTimeoutMs, 2500);
    EXPECT_EQ(http.calls()[2].method, "GET");
    EXPECT_EQ(http.calls()[2].connectTimeoutMs, 2500);
}

// The minimum try read from the environment: decimal digits up to ten minutes; anything else
// keeps the measured time-outs.
TEST(RoomkitSettingsFromEnvironment, MinimumTryTakesOnlyAPlainBoundedNumber) {
    const struct {
        const char* value;
        int expected;
    } cases[] = {
        {nullptr, 0},   {"", 0},          {"30000", 30000}, {"0", 0},    {"600000", 600000},
        {"600001", 0},  {"9999999999", 0}, {"-5", 0},       {"5s", 0},   {" 50", 0},
        {"0x10", 0},    {"1e3", 0},
    };
    for (const auto& c : cases) {
        if (c.value == nullptr) {
            ::unsetenv("KELO_ROOM_MINIMUM_TRY_MS");
        } else {
            ::setenv("KELO_ROOM_MINIMUM_TRY_MS", c.value, 1);
        }
        EXPECT_EQ(RoomkitSettings::fromEnvironment().minimumTryMs, c.expected) << (c.value ? c.value : "(unset)");
    }
    ::unsetenv("KELO_ROOM_MINIMUM_TRY_MS");
}

TEST_F(RequestEngine, UnknownEnvironmentLeavesOnlyTheAddress) {
    manager->init(kUid, 1, kCookie, 2, "device-1", 3, 3);
    enterMeeting();
    answerAll({0, kGarbage, 0});
    manager->setLock(true);
    ASSERT_TRUE(listener.waitFor("onSetLock"));
    EXPECT_EQ(urls(), (std::vector<std::string>{std::string(kAddress) + "/lock", "/lock", "/lock"}));
}

TEST_F(RequestEngine, GetsUseTheirBasesAndOneRetry) {
    enterMeeting(77);
    answerAll({0, kGarbage, 0});
    EXPECT_TRUE(manager->queryUsers(2));
    ASSERT_TRUE(listener.waitFor("onQueryUsers"));
    EXPECT_EQ(urls(), std::vector<std::string>(2, std::string(kDomain) + "/77/users/normal"));
    const HttpCall first = http.calls().front();
    EXPECT_EQ(first.method, "GET");
    EXPECT_EQ(first.connectTimeoutMs, 2000);
    EXPECT_EQ(first.timeoutMs, 3000);
    EXPECT_EQ(first.attempts, 3);

    answerAll({0, R"({"code":0,"data":{"uids":[1,2]}})", 0});
    EXPECT_TRUE(manager->queryUids(3));
    ASSERT_TRUE(listener.waitFor("onQueryUids"));
    EXPECT_EQ(urls().back(), std::string(kUserList) + "/ulist/77/uids/guest");
    EXPECT_EQ(http.calls().size(), 3u);
    // GETs neither feed the round-trip windows nor count as failures.
    EXPECT_EQ(manager->httpErrors(), 0);
}

TEST_F(RequestEngine, NeitherCookieNorPasswordReachesTheLog) {
    answerAll({0, R"({"code":0,"data":{"cookie":"cookie-value-7f3a"}})", 0});
    manager->joinMeeting(77, "pass-word-99", 0, "127.0.0.1:18003", 1, 1, "Ann");
    ASSERT_TRUE(listener.waitFor("onJoin"));
    answerAll({0, kGarbage, 0});
    manager->setMic(1);
    ASSERT_TRUE(listener.waitFor("onSetMic"));
    manager->leaveMeeting(0);
    ASSERT_TRUE(listener.waitFor("onLeave"));
    EXPECT_TRUE(log.contains("VmtMgr::handlePostRequest"));
    EXPECT_FALSE(log.contains(kCookie));
    EXPECT_FALSE(log.contains("pass-word-99"));
}

TEST_F(RequestEngine, EachOperationReachesItsPathOnItsBase) {
    enterMeeting(77);
    answerAll({});
    const std::string address = kAddress;
    const std::string domain = kDomain;
    const std::string userList = kUserList;
    struct Row {
        std::function<bool(VmtMgr&)> call;
        const char* method;
        std::string url;
    };
    const Row rows[] = {
        {[](VmtMgr& m) { return m.createMeeting(); }, "POST", domain + "/create"},
        {[](VmtMgr& m) { return m.call(5, 1, "t", "d"); }, "POST", address + "/call"},
        {[](VmtMgr& m) { return m.startSharing(1, "u"); }, "POST", address + "/sharing/start"},
        {[](VmtMgr& m) { return m.stopSharing(); }, "POST", address + "/sharing/stop"},
        {[](VmtMgr& m) { return m.reportIPInfo("1.2.3.4", 5, "s"); }, "POST", address + "/sharing/ip/report"},
        {[](VmtMgr& m) { return m.notifyNet(VmtNetInfo()); }, "POST", address + "/notify/net"},
        {[](VmtMgr& m) { return m.videoSelect({}); }, "POST", address + "/video/select"},
        {[](VmtMgr& m) { return m.setMic(1); }, "POST", address + "/mic/set"},
        {[](VmtMgr& m) { return m.setCamera(1, 0, ""); }, "POST", address + "/camera/set"},
        {[](VmtMgr& m) { return m.queryUsers(0); }, "GET", domain + "/77/users"},
        {[](VmtMgr& m) { return m.queryUsers(1); }, "GET", domain + "/77/users/vips"},
        {[](VmtMgr& m) { return m.queryUsers(3); }, "GET", domain + "/77/users/guests"},
        {[](VmtMgr& m) { return m.queryUids(0); }, "GET", userList + "/ulist/77/uids"},
        {[](VmtMgr& m) { return m.queryUids(2); }, "GET", userList + "/ulist/77/uids/normal"},
        {[](VmtMgr& m) { return m.queryUsersByUids({1, 2}); }, "POST", userList + "/user/query"},
        {[](VmtMgr& m) { return m.queryUserCount(); }, "GET", userList + "/ulist/77/users/count"},
        {[](VmtMgr& m) { return m.queryRules(); }, "GET", domain + "/77/rules"},
        {[](VmtMgr& m) { return m.sendStatInfo("{}"); }, "POST", address + "/stat/add"},
        {[](VmtMgr& m) { return m.setLock(false); }, "POST", address + "/unlock"},
        {[](VmtMgr& m) { return m.setRule(1, "v"); }, "POST", address + "/admin/rule/set"},
        {[](VmtMgr& m) { return m.setRole(5, 1, "d", 4); }, "POST", address + "/admin/role/set"},
        {[](VmtMgr& m) { return m.kick(5, 1, "d"); }, "POST", address + "/admin/kick"},
        {[](VmtMgr& m) { return m.sendImMsg("hi", 5); }, "POST", address + "/im/send"},
        {[](VmtMgr& m) { return m.broadcastImMsg("hi"); }, "POST", address + "/im/broadcast"},
        {[](VmtMgr& m) { return m.setSpeaker(5, 1, "d", true); }, "POST", address + "/admin/set/speaker"},
        {[](VmtMgr& m) { return m.startCloudRecord(); }, "POST", address + "/record/start"},
        {[](VmtMgr& m) { return m.stopCloudRecord(); }, "POST", address + "/record/stop"},
        {[](VmtMgr& m) { return m.addBooking(1, 2, "s", {3}, 4, 5); }, "POST", address + "/booking/add"},
        {[](VmtMgr& m) { return m.removeBooking(9); }, "POST", address + "/booking/remove"},
        {[](VmtMgr& m) { return m.queryBookingByAid(1, 2, 3); }, "POST", address + "/alias/bookings"},
        {[](VmtMgr& m) { return m.recordAclRequest(); }, "POST", address + "/record/acl/request"},
        {[](VmtMgr& m) { return m.recordAclApprove(5, 1); }, "POST", address + "/record/acl/approve"},
        {[](VmtMgr& m) { return m.recordAclQuery(); }, "POST", address + "/record/acl/query"},
        {[](VmtMgr& m) { return m.handRequest(1); }, "POST", address + "/hand/request"},
        {[](VmtMgr& m) { return m.handApprove(5, 1); }, "POST", address + "/hand/approve"},
        {[](VmtMgr& m) { return m.setUserName("Ann"); }, "POST", address + "/user/set/name"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.url);
        const std::size_t before = http.calls().size();
        ASSERT_TRUE(row.call(*manager));
        ASSERT_TRUE(kelo::test::waitUntil([&] { return http.calls().size() == before + 1; }));
        EXPECT_EQ(http.calls().back().method, row.method);
        EXPECT_EQ(http.calls().back().url, row.url);
    }
}

TEST_F(RequestEngine, ReleaseWaitsBrieflyThenDropsQueuedRequestsUnsent) {
    enterMeeting();
    http.hold();
    manager->setLock(true);
    ASSERT_TRUE(kelo::test::waitUntil([&] { return http.waiting() == 1; }));
    manager->setRule(1, "a");
    manager->setRole(5, 1, "d", 4);
    manager->kick(6, 1, "d");
    std::thread release([this] { manager.reset(); });
    // The wait ends after 20 rounds of 20 ms with the three still queued; the worker keeps
    // running until it is told to stop (a leave may still have to go), so the request in flight
    // is let go only once the stop has begun: the worker then ends after it.
    ASSERT_TRUE(kelo::test::waitUntil([&] { return log.contains("quit wait task i=20 nTaskCount=3"); }));
    ASSERT_TRUE(kelo::test::waitUntil([&] { return log.contains("[vmt_worker] try to stop"); }));
    http.release();
    release.join();
    EXPECT_EQ(http.calls().size(), 1u);
}

// Released with its leave in flight on a server that does not answer: the release returns at
// once (the caller may be the program's GUI thread), the listener hears nothing from then on, and
// the leave is still answered and the client freed once the server answers.
TEST_F(RequestEngine, ReleaseDoesNotWaitForTheLeaveYetTheLeaveGoesOut) {
    enterMeeting();
    http.hold();
    ASSERT_TRUE(manager->leaveMeeting(0));
    ASSERT_TRUE(kelo::test::waitUntil([&] { return http.waiting() == 1; }));
    std::atomic<bool> released{false};
    std::thread release([&] {
        RoomkitFactory::releaseRoomkit(manager.release());
        released = true;
    });
    // Nothing bounds the held answer but the test: a release that waited for it would not return.
    EXPECT_TRUE(kelo::test::waitUntil([&] { return released.load(); }));
    EXPECT_TRUE(log.contains("keeps running until its leave request has gone"));
    http.release();
    release.join();
    EXPECT_TRUE(RoomkitFactory::waitForReleasedRoomkits(30000));
    EXPECT_TRUE(log.contains("freed, its leave request answered"));
    ASSERT_EQ(http.calls().size(), 1u);
    EXPECT_NE(http.calls()[0].url.find("/leave"), std::string::npos);
    EXPECT_EQ(listener.count("onLeave"), 0u) << "the listener was let go with the client";
}

// The leave asked while the create was unanswered goes out with the create's answer. Here that
// answer hands the leave over just as the client is released: whichever comes first, the release
// must find the leave on its way, keep the client and let the leave reach the server with the new
// meeting's id, instead of freeing the client and dropping the leave with its worker.
TEST_F(RequestEngine, LeaveHandedOverByTheCreateAnswerDuringTheReleaseGoesOut) {
    http.respond([](const HttpCall& call) {
        HttpAnswer answer;
        if (call.url.find("/create") != std::string::npos) {
            answer.reply = R"({"code":0,"data":{"id":880,"code":"842-113"}})";
        }
        return answer;
    });
    std::mutex mutex;
    std::condition_variable changed;
    bool handedOver = false;
    bool released = false;
    VmtMgrDeps deps = http.deps();
    deps.onLeaveHandedOver = [&] {
        std::unique_lock<std::mutex> lock(mutex);
        handedOver = true;
        changed.notify_all();
        // Held until the release has returned; a release that waits for this worker instead lets
        // it go at the deadline.
        changed.wait_for(lock, kelo::test::scaled(std::chrono::milliseconds(5000)),
                         [&] { return released; });
    };
    auto client = std::make_unique<VmtMgr>(&listener, loopbackSettings(), deps);
    client->init(kUid, 1, kCookie, 2, "device-1", 3, 0);
    http.hold();
    ASSERT_TRUE(client->createMeeting());
    ASSERT_TRUE(kelo::test::waitUntil([&] { return http.waiting() == 1; }));
    ASSERT_TRUE(client->leaveMeeting(0));
    http.release();
    {
        std::unique_lock<std::mutex> lock(mutex);
        ASSERT_TRUE(changed.wait_for(lock, kelo::test::scaled(std::chrono::milliseconds(30000)),
                                     [&] { return handedOver; }));
    }
    std::thread release([&] {
        RoomkitFactory::releaseRoomkit(client.release());
        std::lock_guard<std::mutex> lock(mutex);
        released = true;
        changed.notify_all();
    });
    release.join();
    EXPECT_TRUE(log.contains("keeps running until its leave request has gone"));
    ASSERT_TRUE(RoomkitFactory::waitForReleasedRoomkits(30000));
    const std::vector<HttpCall> calls = http.calls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_NE(calls[1].url.find("/leave"), std::string::npos);
    EXPECT_NE(calls[1].body.find(R"("mid":880)"), std::string::npos) << calls[1].body;
    EXPECT_FALSE(log.contains("worker not running"));
}

}  // namespace vmt_request_engine_test
