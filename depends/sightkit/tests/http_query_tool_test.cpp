// The video session service client against the fake services on loopback: request bodies,
// proxy allocation, both stream queries, code and meeting checks, and garbage replies.
#include "http_query_tool.h"

#include "support/fake_session_service.h"
#include "support/log_capture.h"
#include "support/tls_server.h"
#include "support/trust_setting.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

using namespace sightkit;
using kelo::test::FakeProxy;
using kelo::test::FakeSessionService;
using kelo::test::HttpReply;

namespace {

// The fixture's destructor searches the log for this text, so it must be distinctive enough not to
// turn up there by chance.
constexpr const char* kCookie = "cookie-9f8e7d6c5b4a";

// Members are destroyed in reverse order: the tool goes before the context and the service it
// works with, and the log capture, declared first, goes last.
struct HttpQueryToolFixture : ::testing::Test {
    kelo::test::LogCapture log;
    FakeSessionService service;
    VideoContext context;
    std::unique_ptr<HttpQueryTool> tool;

    HttpQueryToolFixture() {
        context.setMyUserKey(UserKey(42, 3, 2, "device-1"));
        context.setCookie(kCookie);
        context.setMid(77);
        kelo::video::SightkitSettings settings;
        // The extra slash is deliberate: the allocation test expects a logged address with a
        // single slash before the path, so the client has to cope with a base address ending in
        // one.
        settings.sessionServiceUrl = service.sessionUrl() + "/";
        settings.rtmpServiceUrl = service.rtmpUrl();
        tool = std::make_unique<HttpQueryTool>(context, settings);
    }

    // What was logged after the mark (the logger is process-wide: one capture for the test).
    std::string logSince(std::size_t mark) const { return log.text().substr(mark); }

    // Runs after each test of the fixture while the capture is still alive, so a new test gets the
    // cookie check without asking for it.
    ~HttpQueryToolFixture() override { EXPECT_FALSE(log.contains(kCookie)) << "the cookie reached the log"; }

    // The arguments are pasted into the JSON unquoted. That lets a row pass a code as text (\"0\"
    // with its quotes), a negative mid, or a vps value of the wrong type.
    static std::string allocReply(const std::string& vps, const std::string& mid = "77", const std::string& code = "0") {
        return R"({"code":)" + code + R"(,"data":{"mid":)" + mid + R"(,"servers":{"vps":)" + vps + "}}}";
    }
};

TEST_F(HttpQueryToolFixture, AllocationPostsTheIdentityAndReturnsProxiesInReplyOrder) {
    // The busier proxy comes first on purpose. The client has to keep the order of the reply,
    // because the choice by load belongs to VideoSourceSelector.
    service.setProxies({{"10.0.0.1", 7000, 5, 100, 2, 3}, {"10.0.0.2", 7001, 1}});
    const std::vector<VPInfo> proxies = tool->allocVideoProxy();
    ASSERT_EQ(proxies.size(), 2u);
    EXPECT_EQ(proxies[0].ip, "10.0.0.1");
    EXPECT_EQ(proxies[0].port, 7000);
    EXPECT_EQ(proxies[0].load, 5);
    EXPECT_EQ(proxies[0].maxLoad, 100);
    EXPECT_EQ(proxies[0].cluster, 2);
    EXPECT_EQ(proxies[0].isp, 3);
    EXPECT_EQ(proxies[0].idc, "");
    EXPECT_EQ(proxies[1].ip, "10.0.0.2");

    const auto requests = service.requests(FakeSessionService::kAllocPath);
    ASSERT_EQ(requests.size(), 1u);
    // An exact comparison pins the key order and the absence of further fields. The cookie has to
    // be in the body here, while the fixture checks that it stays out of the log.
    EXPECT_EQ(requests[0].body, std::string(R"({"cookie":")") + kCookie + R"(","dt":2,"mid":77,"uid":42})");
    EXPECT_TRUE(log.contains("allocate session start, mid=77, url=" + service.sessionUrl() + "/api/v1/video/session/alloc"));
}

TEST_F(HttpQueryToolFixture, StreamQueriesAskEachServiceForTheSortedPeers) {
    service.setStream(3, "kelo://vp/3/video", "kelo://vp/3/ppt");
    service.setStream(7, "kelo://vp/7/video", "");
    service.setRtmpStream(7, "rtmp://cdn/7/video", "");
    // The uids are given unsorted, and 99 has no stream. The body must list 3, 7, 99, and the
    // result must leave 99 out instead of holding an empty record for it.
    const auto vp = tool->queryVCStreamInfo({7, 3, 99});
    ASSERT_EQ(vp.size(), 2u);
    EXPECT_EQ(vp.at(3).pptUrl, "kelo://vp/3/ppt");
    EXPECT_EQ(vp.at(7).videoUrl, "kelo://vp/7/video");
    // User 7 has different addresses on the two services, so a query sent to the wrong one would
    // show up in the value.
    const auto rtmp = tool->queryRtmpStreamInfo({7});
    ASSERT_EQ(rtmp.size(), 1u);
    EXPECT_EQ(rtmp.at(7).videoUrl, "rtmp://cdn/7/video");

    const auto asked = service.requests(FakeSessionService::kStreamPath);
    // Three peers travel in one request, not one request per user.
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].body, std::string(R"({"cookie":")") + kCookie + R"(","dt":2,"mid":77,"peers":[3,7,99],"uid":42})");
    EXPECT_EQ(service.requests(FakeSessionService::kRtmpStreamPath).size(), 1u);
    // The logged body matches the one sent except that the cookie field is missing.
    EXPECT_TRUE(log.contains(R"(queryVCStreamInfo start, mid=77, url=)" + service.sessionUrl() +
                             R"(/api/v1/video/stream/query, strJson={"dt":2,"mid":77,"peers":[3,7,99],"uid":42})"));
    EXPECT_TRUE(log.contains("queryRtmpStreamInfo start, mid=77"));
}

TEST_F(HttpQueryToolFixture, AllocationRepliesAreCheckedBeforeUse) {
    // One scripted reply per row, with the addresses that must survive in order and a piece of
    // text that the client must log while handling it.
    struct Row {
        const char* what;
        HttpReply reply;
        std::vector<std::string> ips;
        const char* logged;
    };
    const std::string two = R"([{"ip":"10.0.0.1","port":7000},{"ip":"10.0.0.2","port":7001}])";
    // Three outcomes are told apart. A wrong code, meeting or HTTP status discards the whole
    // reply; an unusable address or port drops that entry and the walk goes on; a value of the
    // wrong type ends the walk but keeps the entries before it. Cut to 16 bits, port 70000 would
    // turn into 4464 and -7000 into 58536, both valid looking, hence the range row. A missing code
    // counts as success, and with status 503 and code 5 the code is what gets logged.
    const std::vector<Row> rows = {
        {"empty body", HttpReply{200, ""}, {}, "allocate session, res==NULL, uid/mid=42/77"},
        {"not JSON", HttpReply{200, "<html>busy</html>"}, {}, "allocVpSession, values==NULL"},
        {"not an object", HttpReply{200, "[1,2,3]"}, {}, "allocVpSession, values==NULL"},
        {"empty object", HttpReply{200, "{}"}, {}, "allocVpSession, values==NULL"},
        {"service error", HttpReply{200, allocReply(two, "77", "5")}, {}, "allocVpSession, rescode=5"},
        {"code as text 0", HttpReply{200, allocReply(two, "77", "\"0\"")}, {"10.0.0.1", "10.0.0.2"}, "res="},
        {"no code", HttpReply{200, R"({"data":{"mid":77,"servers":{"vps":[{"ip":"10.0.0.3","port":1}]}}})"},
         {"10.0.0.3"}, "res="},
        {"another meeting", HttpReply{200, allocReply(two, "78")}, {},
         "the result not belong current meeting, mid doesn't matched. mid=78, currentMid=77"},
        {"no data", HttpReply{200, R"({"code":0})"}, {}, "mid=0, currentMid=77"},
        {"an error status with a good reply", HttpReply{500, allocReply(two)}, {}, "error status, status=500"},
        {"an error page", HttpReply{502, "<html>bad gateway</html>"}, {}, "error status, status=502"},
        {"service error with an error status", HttpReply{503, allocReply(two, "77", "5")}, {},
         "allocVpSession, rescode=5"},
        {"no vps", HttpReply{200, R"({"code":0,"data":{"mid":77,"servers":{}}})"}, {}, "res="},
        {"ports outside 1-65535 are rejected, not wrapped",
         HttpReply{200, allocReply(R"([{"ip":"10.0.0.1","port":70000},{"ip":"10.0.0.2","port":0},)"
                                   R"({"ip":"10.0.0.3","port":-7000},{"ip":"10.0.0.4","port":65535}])")},
         {"10.0.0.4"}, "drop proxy 0, no IPv4 address or port outside 1-65535"},
        {"no IPv4 address", HttpReply{200, allocReply(R"([{"ip":"vp.example","port":7000},{"port":7001},)"
                                                      R"({"ip":"255.255.255.255","port":7002},{"ip":"10.0.0.5","port":7003}])")},
         {"10.0.0.5"}, "drop proxy 2,"},
        {"port as text stops the walk", HttpReply{200, allocReply(R"([{"ip":"10.0.0.1","port":7000},)"
                                                                  R"({"ip":"10.0.0.2","port":"8000"},{"ip":"10.0.0.3","port":7002}])")},
         {"10.0.0.1"}, "catch exception!"},
        {"load as object stops the walk", HttpReply{200, allocReply(R"([{"ip":"10.0.0.1","port":7000,"load":{}}])")},
         {}, "catch exception!"},
        {"data as text", HttpReply{200, R"({"code":0,"data":"77"})"}, {}, "catch exception!"},
        {"vps as object", HttpReply{200, allocReply(R"({"a":{"ip":"10.0.0.1","port":7000}})")}, {}, "catch exception!"},
        {"mid negative", HttpReply{200, allocReply(two, "-77")}, {}, "catch exception!"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // The capture keeps growing over the rows, so the position is noted to search this row's
        // output alone.
        const std::size_t mark = log.text().size();
        service.script(FakeSessionService::kAllocPath, row.reply);
        std::vector<std::string> ips;
        for (const VPInfo& vp : tool->allocVideoProxy()) {
            ips.push_back(vp.ip);
        }
        EXPECT_EQ(ips, row.ips);
        const std::string rowLog = logSince(mark);
        EXPECT_NE(rowLog.find(row.logged), std::string::npos) << rowLog;
        // Rows that expect a plain rejection must not get there through the exception handler,
        // which could give the same empty result.
        if (std::string(row.logged) != "catch exception!") {
            EXPECT_EQ(rowLog.find("catch exception!"), std::string::npos);
        }
    }
}

TEST_F(HttpQueryToolFixture, StreamRepliesAreCheckedBeforeUse) {
    struct Row {
        const char* what;
        std::string streams;
        std::map<uint64_t, std::string> videoUrls;
        // Whether the walk is expected to end in the exception handler.
        bool fault;
    };
    // Duplicate users, unrequested users and mistyped fields. The uid 12345678901234 does not fit
    // into 32 bits, so it also shows that uids keep their full width. In the row with uid "8" as
    // text, user 7 survives because it was read before the walk stopped.
    const std::vector<Row> rows = {
        {"a later entry for the same user wins",
         R"([{"uid":7,"video_url":"kelo://a/video"},{"uid":7,"video_url":"kelo://b/video"}])", {{7, "kelo://b/video"}}, false},
        {"users nobody asked for are returned", R"([{"uid":12345678901234,"video_url":"kelo://x/video"}])",
         {{12345678901234ull, "kelo://x/video"}}, false},
        {"uid as text stops the walk",
         R"([{"uid":7,"video_url":"kelo://a/video"},{"uid":"8","video_url":"kelo://b/video"}])", {{7, "kelo://a/video"}}, true},
        {"negative uid", R"([{"uid":-8,"video_url":"kelo://b/video"}])", {}, true},
        {"address as array", R"([{"uid":8,"video_url":["kelo://b/video"]}])", {}, true},
        {"a number as address reads as its text", R"([{"uid":8,"video_url":5}])", {{8, "5"}}, false},
        {"entry not an object", R"([7])", {}, true},
        {"streams absent", "null", {}, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        const std::size_t mark = log.text().size();
        // The code and the meeting match in each of these replies, so the outcome depends on the
        // streams value alone.
        service.script(FakeSessionService::kRtmpStreamPath,
                       HttpReply{200, R"({"code":0,"data":{"mid":77,"streams":)" + row.streams + "}}"});
        std::map<uint64_t, std::string> urls;
        for (const auto& entry : tool->queryRtmpStreamInfo({7, 8})) {
            // The map key must be the uid inside the record, as callers such as saveStreamItems
            // use the record without the key.
            EXPECT_EQ(entry.first, entry.second.uid);
            urls[entry.first] = entry.second.videoUrl;
        }
        EXPECT_EQ(urls, row.videoUrls);
        // Works in both directions: a missing exception line fails a faulty row, and an unexpected
        // one fails a good row.
        EXPECT_EQ(logSince(mark).find("[HttpQueryTool::queryRtmpStreamInfo]: catch exception!") != std::string::npos,
                  row.fault);
    }
    // The code arrives as text and must still be read as the number 3 and treated as an error.
    service.script(FakeSessionService::kStreamPath, HttpReply{200, R"({"code":"3"})"});
    EXPECT_TRUE(tool->queryVCStreamInfo({7}).empty());
    EXPECT_TRUE(log.contains("queryVCStreamInfo, rescode=3"));
    // The stream itself is valid, but the reply carries meeting 1 while the context is in 77, so
    // nothing may be returned.
    service.script(FakeSessionService::kStreamPath, HttpReply{200, R"({"code":0,"data":{"mid":1,"streams":[{"uid":7,"video_url":"kelo://a/video"}]}})"});
    EXPECT_TRUE(tool->queryVCStreamInfo({7}).empty());
    service.script(FakeSessionService::kRtmpStreamPath, HttpReply{200, ""});
    EXPECT_TRUE(tool->queryRtmpStreamInfo({7}).empty());
    EXPECT_TRUE(log.contains("queryRtmpStreamInfo, res==NULL, uid/mid=42/77"));
}

TEST_F(HttpQueryToolFixture, FailedExchangesGiveEmptyResultsAndNoCookie) {
    service.setProxies({{"10.0.0.1", 7000}});
    // The connection is closed without a reply, which the client must treat as a failed exchange
    // and not as an empty answer body.
    service.script(FakeSessionService::kAllocPath, HttpReply::close());
    service.script(FakeSessionService::kStreamPath, HttpReply::close());
    EXPECT_TRUE(tool->allocVideoProxy().empty());
    EXPECT_TRUE(tool->queryVCStreamInfo({3, 4}).empty());
    // The failure line gives the number of peers, not the uids. The next check pins that the
    // allocation query does not log a line in this wording.
    EXPECT_TRUE(log.contains("[HttpQueryTool::queryVCStreamInfo]: post failed, result=1, uid/dt/mid=42/2/77, peers=2"));
    EXPECT_FALSE(log.contains("[HttpQueryTool::allocVideoProxy]: post failed"));

    kelo::video::SightkitSettings nowhere; // a loopback port nobody listens on
    {
        // The inner scope ends the service and closes its port while the addresses copied from it
        // remain, which gives a target that refuses connections.
        FakeSessionService gone;
        nowhere.sessionServiceUrl = gone.sessionUrl();
        nowhere.rtmpServiceUrl = gone.rtmpUrl();
    }
    HttpQueryTool refused(context, nowhere);
    EXPECT_TRUE(refused.allocVideoProxy().empty());
    EXPECT_TRUE(refused.queryRtmpStreamInfo({3}).empty());
    // A refused connection is logged with result 4, unlike the result 1 of the connection closed
    // after it was accepted.
    EXPECT_TRUE(log.contains("[HttpQueryTool::queryRtmpStreamInfo]: post failed, result=4"));

    // Without the script the fake answers from setProxies again, so the single proxy set at the
    // top comes back.
    service.unscript(FakeSessionService::kAllocPath);
    EXPECT_EQ(tool->allocVideoProxy().size(), 1u); // the same client recovers
}

TEST_F(HttpQueryToolFixture, ServiceAddressesComeFromTheEnvironmentAndDefaultToHttps) {
    ::unsetenv("KELO_VIDEO_SESSION_URL");
    ::unsetenv("KELO_RTMP_STREAM_URL");
    // Both variables are unset first, because a value from the surrounding shell would hide the
    // defaults.
    const kelo::video::SightkitSettings defaults = kelo::video::SightkitSettings::fromEnvironment();
    // With a start position of 0, rfind can match only at the beginning, so this is a test for the
    // prefix.
    EXPECT_EQ(defaults.sessionServiceUrl.rfind("https://", 0), 0u);
    EXPECT_EQ(defaults.rtmpServiceUrl.rfind("https://", 0), 0u);

    ::setenv("KELO_VIDEO_SESSION_URL", service.sessionUrl().c_str(), 1);
    ::setenv("KELO_RTMP_STREAM_URL", service.rtmpUrl().c_str(), 1);
    // The values are copied into the settings here. The variables are removed right afterwards,
    // before the client is built, so they do not leak into other tests of the process.
    const kelo::video::SightkitSettings settings = kelo::video::SightkitSettings::fromEnvironment();
    ::unsetenv("KELO_VIDEO_SESSION_URL");
    ::unsetenv("KELO_RTMP_STREAM_URL");
    service.setRtmpStream(3, "rtmp://cdn/3/video", "");
    HttpQueryTool configured(context, settings);
    // One result proves that the RTMP query went to the address taken from the environment, since
    // that service alone was given a stream.
    EXPECT_EQ(configured.queryRtmpStreamInfo({3}).size(), 1u);
}

TEST_F(HttpQueryToolFixture, OneQueryAtATimeAndSlowRepliesStillCount) {
    service.setProxies({{"10.0.0.1", 7000}});
    service.setStream(3, "kelo://vp/3/video", "");
    // Each reply takes at least 150 ms. Two queries run one after the other need 300 ms or more,
    // while overlapping ones could finish in about 150 ms.
    service.delay(std::chrono::milliseconds(150));
    const auto start = std::chrono::steady_clock::now();
    std::size_t proxies = 0;
    // The thread writes proxies and the test reads it after join, so the variable needs no lock.
    std::thread other([&] { proxies = tool->allocVideoProxy().size(); });
    const auto streams = tool->queryVCStreamInfo({3});
    other.join();
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(300)); // one after the other
    EXPECT_EQ(proxies, 1u);
    EXPECT_EQ(streams.size(), 1u);
}

// The three queries trust what the one CA file setting names, and nothing reaches a server the
// tool cannot verify; a refused query is a failure, never an empty answer.
TEST(HttpQueryToolTrust, EveryQueryTrustsTheSettingAndNothingElse) {
    kelo::test::TlsCertificates certificates;
    ASSERT_TRUE(certificates.ok()) << certificates.error();
    // One answer that each query reads as a usable reply of meeting 77.
    const std::string reply = R"({"code":0,"data":{"mid":77,"servers":{"vps":[{"ip":"10.0.0.1","port":7000}]},)"
                              R"("streams":[{"uid":7,"video_url":"kelo://vp/7/video","ppt_url":""}]}})";
    struct Query {
        const char* name;
        // The request line that the server must have seen when the query was allowed through.
        const char* request;
        std::function<bool(HttpQueryTool&)> succeeds;
    };
    const Query queries[] = {
        {"proxy allocation", "POST /api/v1/video/session/alloc",
         [](HttpQueryTool& tool) { return tool.allocVideoProxy().size() == 1; }},
        {"video proxy streams", "POST /api/v1/video/stream/query",
         [](HttpQueryTool& tool) {
             // The flag separates a failed query from one that was answered with no streams; both
             // return an empty map. VideoSourceSelector relies on it to decide whether waiting
             // users are queued again.
             bool answered = false;
             const auto streams = tool.queryVCStreamInfo({7}, &answered);
             return answered && streams.count(7) == 1;
         }},
        {"RTMP streams", "POST /api/v1/rtmp/stream/query",
         [](HttpQueryTool& tool) {
             bool answered = false;
             const auto streams = tool.queryRtmpStreamInfo({7}, &answered);
             return answered && streams.count(7) == 1;
         }},
    };
    // Set up by hand because this test does not use the fixture; the cookie check is therefore
    // repeated inside the loop.
    VideoContext context;
    context.setMyUserKey(UserKey(42, 3, 2, "device-1"));
    context.setCookie(kCookie);
    context.setMid(77);
    for (const Query& query : queries) {
        for (const kelo::test::TrustCase& c : kelo::test::trustCases(certificates)) {
            SCOPED_TRACE(std::string(query.name) + ": " + c.name);
            // A fresh capture for each case, so that a refusal logged by an earlier case cannot
            // satisfy this one.
            kelo::test::LogCapture log;
            // In place before the client is built and restored at the end of the case by its
            // scope.
            kelo::test::ScopedCaFileSetting setting(c.settingName, c.caFile);
            kelo::test::TlsServer server(c.identity, reply);
            kelo::video::SightkitSettings settings;
            // Both services point to the same server, so whichever query runs, its request or its
            // refusal is observed in one place.
            settings.sessionServiceUrl = server.url("https", "");
            settings.rtmpServiceUrl = server.url("https", "");
            // The server answers every handshake it accepts: a slow one is no silent server.
            settings.queryConnectTimeoutMs = 60000;
            settings.queryTimeoutMs = 60000;
            HttpQueryTool tool(context, settings);
            EXPECT_EQ(query.succeeds(tool), c.trusted);
            if (c.trusted) {
                // Comparing the whole list also rules out a second request, such as a repeat of
                // the same query.
                EXPECT_EQ(server.requests(), std::vector<std::string>{query.request});
            } else {
                // The body carries the cookie, so the connection has to fail at the certificate
                // check, before any request is sent.
                EXPECT_TRUE(server.requests().empty());
                EXPECT_TRUE(log.contains("refused, the server's TLS certificate is not trusted")) << log.text();
            }
            EXPECT_FALSE(log.contains(kCookie));
        }
    }
}

} // namespace
