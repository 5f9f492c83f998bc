// The audio access-point allocator against a loopback allocation service: the least loaded
// access point is joined, an empty list is retried with growing delays on the manual clock,
// garbage ends the run, and a disconnect names an access point of another address.
#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <chrono>
#include <mutex>
#include <string>
#include <vector>

#include "ap_alloc_mgr.h"
#include "support/http_server.h"
#include "support/log_capture.h"
#include "support/manual_clock.h"

using confkit::APAllocMgr;
using confkit::APAllocSettings;
using confkit::APIdentity;
using confkit::APInfo;
using kelo::test::HttpServer;
using kelo::test::Reply;
using kelo::test::waitUntil;

namespace {

constexpr const char* kPath = "/api/v1/session/alloc";

uint32_t ip(const char* text)
{
    in_addr addr{};
    inet_pton(AF_INET, text, &addr);
    return addr.s_addr;
}

struct Join {
    uint64_t mid;
    uint32_t address;
    uint16_t port;
    bool silent;
};

class RecordingJoiner : public confkit::IAPJoiner {
public:
    void innerJoinSession(uint64_t mid, uint32_t address, uint16_t port, bool silent) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_joins.push_back({mid, address, port, silent});
    }
    std::vector<Join> joins()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_joins;
    }

private:
    std::mutex m_mutex;
    std::vector<Join> m_joins;
};

std::string apsReply(const std::string& aps)
{
    return R"({"code":0,"data":{"servers":{"aps":[)" + aps + "]}}}";
}

class APAllocTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        worker.startWorker();
        APAllocSettings settings;
        settings.baseUrl = server.url("");
        settings.allowPlainHttp = true;
        settings.attempts = 1;
        settings.connectTimeoutMs = 1000;
        settings.timeoutMs = 2000;
        allocator.reset(new APAllocMgr(
            &worker, [] { return APIdentity{42, 3, "secret-cookie"}; }, settings, &joiner));
    }

    void TearDown() override
    {
        allocator.reset();
        worker.stopWorker();
    }

    // Starts a run and waits until the worker has handled its first reply.
    void startAndWaitFor(const std::string& logPiece, std::size_t count = 1)
    {
        allocator->start(77);
        clock.advance(10);
        ASSERT_TRUE(waitUntil([&] { return log.count(logPiece) >= count; }));
    }

    kelo::test::LogCapture log;
    kelo::test::ManualClock clock;
    HttpServer server;
    Worker worker{"meetingworker"};
    RecordingJoiner joiner;
    std::unique_ptr<APAllocMgr> allocator;
};

TEST_F(APAllocTest, LeastLoadedAccessPointIsJoined)
{
    server.on("POST", kPath,
              Reply{200, apsReply(R"({"ip":"10.0.0.1","port":7001,"load":30,"maxLoad":100,"cluster":1,"isp":2,"idc":"a"},)"
                                  R"({"ip":"10.0.0.2","port":7002,"load":10,"maxLoad":100},)"
                                  R"({"ip":"10.0.0.3","port":7003,"load":10,"maxLoad":100},)"
                                  R"({"ip":"10.0.0.4","port":7004,"load":0,"maxLoad":0},)"
                                  R"({"ip":"10.0.0.5","port":7005,"load":4999,"maxLoad":4000})")});
    allocator->start(77);
    clock.advance(10);
    ASSERT_TRUE(waitUntil([&] { return !joiner.joins().empty(); }));
    const Join join = joiner.joins().at(0);
    EXPECT_EQ(join.mid, 77u);
    EXPECT_EQ(join.address, ip("10.0.0.2"));
    EXPECT_EQ(join.port, 7002);
    EXPECT_FALSE(join.silent);

    const auto request = server.requests("POST", kPath).at(0);
    EXPECT_EQ(request.body, R"({"cookie":"secret-cookie","dt":3,"isp":1,"mid":77,"uid":42})");
    EXPECT_TRUE(log.contains("allocate session into apIP=10.0.0.2, apPort=7002"));
    EXPECT_TRUE(log.contains("ip/port/load/maxload/cluster/isp/idc: 10.0.0.1/7001/30/100/1/2/a"));
    EXPECT_FALSE(log.contains("secret-cookie"));

    // A disconnect: the first listed access point of another address; again the same one.
    EXPECT_EQ(allocator->selectNextAP().address, ip("10.0.0.1"));
    EXPECT_EQ(allocator->selectNextAP().address, ip("10.0.0.1"));
}

TEST_F(APAllocTest, EmptyListRetriesWithGrowingDelays)
{
    server.on("POST", kPath, Reply{200, apsReply("")});
    startAndWaitFor("retryMalloc delayTime=1000");
    const std::vector<uint32_t> delays = {1000, 3000, 6000, 10000, 15000, 25000, 50000, 120000, 120000, 120000};
    for (std::size_t i = 0; i < delays.size(); ++i) {
        const std::size_t asked = server.requests("POST", kPath).size();
        ASSERT_EQ(asked, i + 1);
        // Not yet: just short of the delay (the worker scans every 10 ms).
        clock.advance(delays[i] - 10);
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        EXPECT_EQ(server.requests("POST", kPath).size(), asked) << "retry " << i + 1 << " came early";
        clock.advance(11); // a timer fires once more than its delay has passed
        ASSERT_TRUE(server.waitForRequests(asked + 1, std::chrono::seconds(30)));
        if (i + 1 < delays.size()) {
            const std::string next = "retryMalloc delayTime=" + std::to_string(delays[i + 1]);
            ASSERT_TRUE(waitUntil([&] { return log.count("retryMalloc delayTime=") >= i + 2; })) << next;
        }
    }
    // The eleventh reply arms the eleventh retry: the eighth and every later one wait 120000 ms.
    ASSERT_TRUE(waitUntil([&] { return log.count("retryMalloc delayTime=") >= 11; }));
    EXPECT_EQ(log.count("retryMalloc delayTime=120000"), 4u);
    EXPECT_TRUE(joiner.joins().empty());
}

TEST_F(APAllocTest, NoUsableAccessPointIsRetriedNotJoined)
{
    // Nothing qualifies (loads at their maximum or above 5000), or address/port are unusable.
    server.on("POST", kPath,
              Reply{200, apsReply(R"({"ip":"10.0.0.1","port":7001,"load":100,"maxLoad":100},)"
                                  R"({"ip":"10.0.0.2","port":7002,"load":6000,"maxLoad":9000},)"
                                  R"({"ip":"0.0.0.0","port":7003,"load":1,"maxLoad":100},)"
                                  R"({"ip":"10.0.0.4","port":0,"load":1,"maxLoad":100},)"
                                  R"({"ip":"10.0.0.5","port":70000,"load":1,"maxLoad":100},)"
                                  R"({"ip":"999.0.0.6","port":7006,"load":1,"maxLoad":100})")});
    startAndWaitFor("retryMalloc delayTime=1000");
    EXPECT_TRUE(joiner.joins().empty());
    EXPECT_EQ(allocator->accessPoints().size(), 2u);

    // The service then lists a good one: the retry joins it and the next run starts at 1000 again.
    server.on("POST", kPath, Reply{200, apsReply(R"({"ip":"10.0.0.9","port":7009,"load":1,"maxLoad":100})")});
    clock.advance(1001);
    ASSERT_TRUE(waitUntil([&] { return !joiner.joins().empty(); }));
    EXPECT_EQ(joiner.joins().at(0).address, ip("10.0.0.9"));
}

TEST_F(APAllocTest, GarbageRepliesEndTheRunWithoutRetry)
{
    struct Case {
        Reply reply;
        const char* logged;
    };
    const std::vector<Case> cases = {
        {Reply{200, ""}, "res==NULL"},
        {Reply{200, "not json"}, "values==NULL"},
        {Reply{200, "[1,2]"}, "values==NULL"},
        {Reply{200, "{}"}, "values==NULL"},
        {Reply{200, R"({"code":5})"}, "rescode=5"},
        {Reply{200, R"({"code":"7","data":{}})"}, "rescode=7"},
        {Reply::close(), "failed on post"},
        // An error status is no answer whatever its body; the service's refusal is read as one.
        {Reply{500, apsReply(R"({"ip":"10.0.0.2","port":7002,"load":10,"maxLoad":100})")}, "error status, status=500"},
        {Reply{403, R"({"code":9,"msg":"not in this meeting"})"}, "rescode=9"},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        server.on("POST", kPath, cases[i].reply);
        allocator->start(77);
        clock.advance(10);
        ASSERT_TRUE(waitUntil([&] { return log.count(cases[i].logged) >= 1; })) << i;
    }
    // Nothing was armed again: moving far ahead asks nothing more.
    const std::size_t asked = server.requests().size();
    clock.advance(200000);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(server.requests().size(), asked);
    EXPECT_EQ(log.count("retryMalloc"), 0u);
    EXPECT_TRUE(joiner.joins().empty());

    // Odd shapes of a code-0 reply are an empty list (retried), never a crash.
    for (const char* body : {R"({"code":0})", R"({"code":0,"data":[]})", R"({"code":0,"data":{"servers":"x"}})",
                             R"({"code":0,"data":{"servers":{"aps":{"ip":"1.2.3.4"}}}})",
                             R"({"code":0,"data":{"servers":{"aps":[1,"x",null,{"ip":5,"port":"7"}]}}})"}) {
        allocator->reset();
        server.on("POST", kPath, Reply{200, body});
        const std::size_t before = log.count("retryMalloc delayTime=1000");
        allocator->start(77);
        clock.advance(10);
        ASSERT_TRUE(waitUntil([&] { return log.count("retryMalloc delayTime=1000") > before; })) << body;
    }
}

TEST(APAllocSettingsTest, PlainHttpNeedsTheSetting)
{
    APAllocSettings settings;
    EXPECT_EQ(settings.allocUrl(), "https://audio-ap.kelo.example/api/v1/session/alloc");
    settings.baseUrl = "http://127.0.0.1:1/";
    EXPECT_EQ(settings.allocUrl(), "");
    settings.allowPlainHttp = true;
    EXPECT_EQ(settings.allocUrl(), "http://127.0.0.1:1/api/v1/session/alloc");
    settings.baseUrl = "ftp://x";
    EXPECT_EQ(settings.allocUrl(), "");
}

} // namespace
