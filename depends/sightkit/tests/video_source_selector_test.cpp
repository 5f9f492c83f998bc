// Source selection against the fake session services, on the manual clock: which proxy is
// joined, which address a member is played from, and the sync rate limit with its waiting set.
#include "video_source_selector.h"

#include "support/fake_session_service.h"
#include "support/log_capture.h"
#include "support/manual_clock.h"

#include <norvicore/json_util.h>
#include <norvicore/worker.h>

#include <gtest/gtest.h>

#include <chrono>
#include <set>
#include <string>
#include <thread>
#include <vector>

using namespace sightkit;
using kelo::test::FakeProxy;
using kelo::test::FakeSessionService;
using kelo::test::HttpReply;

namespace {

struct SelectorFixture : ::testing::Test {
    kelo::test::ManualClock clock;
    kelo::test::LogCapture log;
    FakeSessionService service;
    VideoContext context;
    kelo::video::SightkitSettings settings;

    // The service addresses come from the running fake, so they are filled in here, after the
    // members exist. The local user is added to the context as well and therefore counts as one of
    // its members.
    SelectorFixture() {
        context.setMyUserKey(UserKey(42, 3, 2));
        context.setCookie("c");
        context.setMid(77);
        context.addUser(UserKey(42, 3, 2), 1);
        settings.sessionServiceUrl = service.sessionUrl();
        settings.rtmpServiceUrl = service.rtmpUrl();
    }

    // Tops the context up to count and never removes anyone, so a table that uses it has to list
    // its member counts in rising order. Numbering from 1000 keeps these users apart from the
    // local uid 42.
    void addMembers(std::size_t count) {
        for (uint64_t uid = 1000; context.getUserCount() < count; ++uid) {
            context.addUser(UserKey(uid, 0, 2), 1);
        }
    }

    // The "peers" of each stream query to the video session service, in order.
    std::vector<std::string> askedPeers(const char* path = FakeSessionService::kStreamPath) const {
        // Each entry is the JSON text of one query, such as "[2,3,4]", so a test can check both
        // how many queries were sent and which users shared one.
        std::vector<std::string> out;
        for (const auto& request : service.requests(path)) {
            out.push_back(JsonUtil::toString(request.json()["peers"]));
        }
        return out;
    }
};

TEST_F(SelectorFixture, ProxyChoiceByMemberCountAndLoad) {
    struct Row {
        const char* what;
        std::size_t members;
        std::vector<int64_t> loads;
        std::string chosen; // ip
    };
    // Up to 30 members the loads are ignored, so 9 wins over 1. From 31 on a later proxy wins only
    // with a strictly smaller load: {5, 3, 3} gives the second. In the last row -1 read as
    // unsigned is the largest possible value, so 5 is the lowest load.
    const std::vector<Row> rows = {
        {"up to 30 members: the first, whatever the loads", 30, {9, 1, 1}, "10.0.0.1"},
        {"31 members: the least loaded, the earlier among equals", 31, {5, 3, 3}, "10.0.0.2"},
        {"a load of 0 is a valid choice", 31, {0, 5, 9}, "10.0.0.1"},
        // An idle proxy in the middle neither loses to the next one nor hands the choice to it.
        {"an idle proxy between busier ones", 31, {5, 0, 7}, "10.0.0.2"},
        {"an idle proxy last", 31, {5, 3, 0}, "10.0.0.3"},
        {"all idle: the first", 31, {0, 0, 0}, "10.0.0.1"},
        {"the least loaded last", 31, {9, 7, 2}, "10.0.0.3"},
        {"one proxy", 31, {4}, "10.0.0.1"},
        {"loads compare as unsigned", 40, {-1, 5, 9}, "10.0.0.2"},
    };
    // The null worker means no periodic sync in this test. One selector serves all rows, so a
    // choice must not depend on the one made before it.
    VideoSourceSelector selector(context, settings, nullptr);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        addMembers(row.members);
        std::vector<FakeProxy> proxies;
        for (std::size_t i = 0; i < row.loads.size(); ++i) {
            proxies.push_back(FakeProxy{"10.0.0." + std::to_string(i + 1), 7000 + static_cast<int64_t>(i), row.loads[i]});
        }
        service.setProxies(proxies);
        const VPInfo vp = selector.getVPAddress(77);
        EXPECT_EQ(vp.ip, row.chosen);
        EXPECT_NE(vp.port, 0);
    }
    // A reply with HTTP status 200 but code 1 in its body yields an empty address with port 0, and
    // not the proxy chosen in the previous row.
    service.script(FakeSessionService::kAllocPath, HttpReply{200, R"({"code":1})"});
    const VPInfo none = selector.getVPAddress(77);
    EXPECT_EQ(none.ip, "");
    EXPECT_EQ(none.port, 0);
    EXPECT_TRUE(log.contains("video selector, select VP:0, mid=77, VP.size=3"));
}

TEST_F(SelectorFixture, ArrivalsAskForTheirStreamsUntilThirtyVideoUsers) {
    VideoSourceSelector selector(context, settings, nullptr);
    // Same uid as the local user but another device type: the comparison is by uid, so the user is
    // neither stored nor asked for.
    selector.addUser(UserKey(42, 0, 4)); // the local user on another device
    EXPECT_TRUE(log.contains("video selector, ignore self. uid=42-4"));
    EXPECT_TRUE(selector.videoUids().empty());
    EXPECT_TRUE(service.requests().empty());

    for (uint64_t uid = 1; uid <= 29; ++uid) {
        selector.addUser(UserKey(uid, 0, 2));
        // Two seconds between arrivals keep the sync rate limit out of the way, so each of the 29
        // users gets a query of its own to both services.
        clock.advance(2000);
    }
    EXPECT_EQ(service.requests(FakeSessionService::kStreamPath).size(), 29u);
    EXPECT_EQ(askedPeers().back(), "[29]");
    EXPECT_EQ(service.requests(FakeSessionService::kRtmpStreamPath).size(), 29u);
    // The clock has moved 2000 ms since the last query, so it is the number of users and not the
    // rate limit that stops this one. Both users are still stored, which gives 31.
    selector.addUser(UserKey(30, 0, 2));
    selector.addUser(UserKey(31, 0, 2));
    EXPECT_EQ(service.requests(FakeSessionService::kStreamPath).size(), 29u);
    EXPECT_EQ(selector.videoUids().size(), 31u);

    selector.removeUser(UserKey(5, 0, 2));
    selector.removeUser(UserKey(500, 0, 2)); // never added
    EXPECT_EQ(selector.videoUids().size(), 30u);
}

TEST_F(SelectorFixture, SyncsWithinTwoSecondsWaitAndRideAlongWithTheNextOne) {
    VideoSourceSelector selector(context, settings, nullptr);
    selector.syncStreamItems({1}, false);
    selector.syncStreamItems({2}, false); // same second
    EXPECT_TRUE(log.contains("video selector, query too frequently, add to waiting list and ignore this request."));
    clock.advance(1000);
    // Refused too, but a refusal does not restart the interval. Another 1000 ms later, 2000 ms
    // after the query for user 1, the next sync goes through.
    selector.syncStreamItems({3}, false);
    EXPECT_EQ(selector.waitingUids(), (std::set<uint64_t>{2, 3}));
    EXPECT_EQ(askedPeers(), (std::vector<std::string>{"[1]"}));

    selector.syncStreamItems({}, false); // nothing asked, even with users waiting
    EXPECT_EQ(askedPeers().size(), 1u);

    clock.advance(1000);
    // Exactly 2000 ms is enough. The waiting users 2 and 3 are merged with 4 into one query, and
    // both services are asked for the same list.
    selector.syncStreamItems({4}, false);
    EXPECT_EQ(askedPeers(), (std::vector<std::string>{"[1]", "[2,3,4]"}));
    EXPECT_EQ(askedPeers(FakeSessionService::kRtmpStreamPath).back(), "[2,3,4]");
    EXPECT_TRUE(selector.waitingUids().empty()); // answered (with no streams): they wait no more

    // Comes right after a query and so has to wait, which gives the forced sync below somebody to
    // take along.
    selector.syncStreamItems({5}, false);
    selector.syncStreamItems({6}, true); // forced: at once, with the waiting user
    EXPECT_EQ(askedPeers().back(), "[5,6]");
    EXPECT_TRUE(selector.waitingUids().empty());
}

TEST_F(SelectorFixture, WaitingUsersStayWhenNeitherServiceAnswers) {
    VideoSourceSelector selector(context, settings, nullptr);
    selector.syncStreamItems({1}, false);
    selector.syncStreamItems({2}, false);
    // The two failures differ: one service drops the connection, the other answers 200 with a body
    // that is not JSON. Neither counts as an answer.
    service.script(FakeSessionService::kStreamPath, HttpReply::close());
    service.script(FakeSessionService::kRtmpStreamPath, HttpReply{200, "garbage"});
    clock.advance(2000);
    selector.syncStreamItems({3}, false);
    // User 2 was part of the failed query and stays waiting. User 3 was sent directly and is not
    // added to the set, so a caller has to ask for it again.
    EXPECT_EQ(selector.waitingUids(), (std::set<uint64_t>{2}));

    // The RTMP service goes on returning garbage, so what empties the waiting set below is the
    // other service's answer alone.
    service.unscript(FakeSessionService::kStreamPath);
    clock.advance(2000);
    selector.syncStreamItems({4}, false); // one service answering is enough
    EXPECT_EQ(askedPeers().back(), "[2,4]");
    EXPECT_TRUE(selector.waitingUids().empty());
}

TEST_F(SelectorFixture, PlayAddressPrefersTheVideoProxyAndFallsBackToRtmp) {
    VideoSourceSelector selector(context, settings, nullptr);
    // The context knows just an RTMP address for user 7. The selector still asks the services
    // first and falls back to this one when they have no stream for the user.
    context.addStreamItem(StreamItem{7, "rtmp://cdn/live/7/video", ""});
    selector.syncStreamItems({99}, false); // the forced sync below is not held back by this one
    EXPECT_EQ(selector.selectPlayUrl(7, 0, false), "rtmp://cdn/live/7/video");
    EXPECT_EQ(askedPeers().back(), "[7]");

    service.setStream(7, "kelo://vp/7/video", "kelo://vp/7/ppt");
    // No video proxy address was known for user 7, so this call asks again and learns both
    // addresses in one reply. That is why the next call, for the video, sends no request.
    EXPECT_EQ(selector.selectPlayUrl(7, 1, true), "kelo://vp/7/ppt");
    const std::size_t asked = service.requests().size();
    EXPECT_EQ(selector.selectPlayUrl(7, 3, false), "kelo://vp/7/video"); // learned with the ppt address
    EXPECT_EQ(service.requests().size(), asked);
    EXPECT_EQ(selector.selectPlayUrl(8, 0, false), "");
}

TEST_F(SelectorFixture, SourceSwitchesQueryDirectlyWithoutTheRateLimit) {
    VideoSourceSelector selector(context, settings, nullptr);
    // Uses up the current interval. The clock then stands still for the whole test, so an ordinary
    // sync would have to wait, while the two switches below get their answers at once.
    selector.syncStreamItems({1}, false);
    service.setRtmpStream(7, "rtmp://cdn/live/7/video", "rtmp://cdn/live/7/ppt");
    service.setStream(7, "kelo://vp/7/video", "");
    // The reply carries the video address as well as the ppt one, so the later switch to the video
    // of the same user needs no query.
    EXPECT_EQ(selector.switchToRtmpSource(7, true), "rtmp://cdn/live/7/ppt");
    EXPECT_EQ(selector.switchToVPSource(7, false), "kelo://vp/7/video");
    EXPECT_EQ(askedPeers(FakeSessionService::kRtmpStreamPath).back(), "[7]");
    EXPECT_EQ(askedPeers().back(), "[7]");
    const std::size_t asked = service.requests().size();
    EXPECT_EQ(selector.switchToRtmpSource(7, false), "rtmp://cdn/live/7/video"); // known: no query
    EXPECT_EQ(service.requests().size(), asked);
    EXPECT_EQ(selector.switchToVPSource(8, false), "");

    selector.syncStreamItems({2}, false); // the switches did not move the rate limit
    EXPECT_EQ(selector.waitingUids(), (std::set<uint64_t>{2}));
}

TEST_F(SelectorFixture, SubscribedUsersAreSyncedEveryThirtySecondsOnTheWorker) {
    IWorker* worker = WorkerMgr::createWorker("sightkitworker");
    {
        VideoSourceSelector selector(context, settings, worker);
        // User 5 is subscribed on two device types, but streams are asked for by uid, so the query
        // lists 5 once.
        context.setSubscribedUsers({UserKey(5, 0, 2), UserKey(6, 0, 2), UserKey(5, 0, 4)});
        clock.advance(29000);
        // The worker runs on its own thread in real time while the task follows the manual clock.
        // The sleep gives a task that fired too early the chance to show itself before the check.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        EXPECT_TRUE(service.requests().empty());
        clock.advance(1001);
        // One sync makes two requests, one to each service, hence 2 here and 4 after the second
        // round. The 30 s are real time and just an upper bound for the wait.
        EXPECT_TRUE(service.waitForRequests(2, std::chrono::seconds(30), ""));
        EXPECT_EQ(askedPeers(), (std::vector<std::string>{"[5,6]"}));
        clock.advance(30001);
        EXPECT_TRUE(service.waitForRequests(4, std::chrono::seconds(30), ""));
        EXPECT_TRUE(log.contains("[SyncStreamTask::run]: start sync streamlist."));
    }
    // The selector took its task off the worker: time passes without queries.
    service.clearRequests();
    // Two periods pass after the selector is gone but while the worker still runs. A task left
    // behind would fire now and use a destroyed selector, so the worker is released only after
    // this check.
    clock.advance(60001);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_TRUE(service.requests().empty());
    WorkerMgr::releaseWorker(worker);
}

} // namespace
