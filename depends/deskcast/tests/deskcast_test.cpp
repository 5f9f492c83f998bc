// Deskcast against a loopback fake of the allocation service: the query and its answer, the
// query loop through failures and garbage, stop during a query, posts that fail; the capturer
// passthrough with the synthetic capturer; the registry of instances.
#include <deskcast/deskcast.h>

#include <norvicore/text_util.h>

#include "support/http_server.h"
#include "support/log_capture.h"
#include "support/manual_clock.h"
#include "support/slowdown.h"
#include "support/tls_server.h"
#include "support/trust_setting.h"

#include <gtest/gtest.h>
#include <json/json.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace kelo {
namespace video {
namespace {

// Deadlines that wait for real work are real-time figures times the sanitizer's slowdown.
constexpr int kSlowdown = kelo::test::kSanitizerSlowdown;
// Time-outs of a query whose server answers, long enough that no loaded machine runs into them.
constexpr int kAnsweredMs = 60000;

using test::HttpReply;
using test::HttpRequest;
using test::HttpServer;

// The tests register their handlers under this path, while make() hands the instance only the
// server's base URL, so the path has to come from the code under test.
const char kPath[] = "/api/v1/session/alloc";
const char kGoodReply[] = R"({"code":0,"data":{"sid":77,"servers":{"vps":[{"ip":"10.1.2.3","port":9000}]}}})";

// Records what an instance reports. The calls come from the instance's own threads while the test
// thread waits or reads, so each callback writes under m_mutex, and the waits test their condition
// under the same lock.
class Listener : public IDeskcastListener {
public:
    void onShareAddress(uint64_t sessionId, const ShareAddress* address) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_sessions.push_back(sessionId);
        // Copies the address itself, not the pointer, so the record does not depend on how long
        // the caller keeps it. The pointer must not be null.
        m_address = *address;
        m_changed.notify_all();
    }
    void onDesktopFrame(DesktopFrame* frame) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        ++m_frames;
        m_width = frame->width;
        m_length = frame->length;
        // An empty frame is recorded as 0xff, so it cannot be mistaken for a frame whose first
        // byte really is 0.
        m_firstByte = frame->length > 0 ? frame->data[0] : 0xff;
        m_changed.notify_all();
    }
    // Wakes nobody, because no test waits for an error: the one test that expects one raises it
    // from its own thread and reads the record right after.
    void onShareError(int code) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_errors.push_back(code);
    }
    // Sessions are never removed from the record, so an address that came before the call counts
    // too. False means that none came within ten seconds, stretched by the slowdown.
    bool waitAddress()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(lock, std::chrono::seconds(10 * kSlowdown), [&] { return !m_sessions.empty(); });
    }
    // Counts frames since the listener was made, not since this call.
    bool waitFrames(int count)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(lock, std::chrono::seconds(10 * kSlowdown), [&] { return m_frames >= count; });
    }

    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<uint64_t> m_sessions;
    ShareAddress m_address;
    int m_frames = 0;
    int m_width = 0;
    int m_length = 0;
    int m_firstByte = 0;
    std::vector<int> m_errors;
};

class DeskcastTest : public ::testing::Test {
protected:
    // Notes the id before creating the instance, so TearDown releases it however the test ends. A
    // trailing slash is cut from the base URL because the path already begins with one.
    IDeskcast* make(uint32_t id, int capturerType = kCapturerTypeSynthetic)
    {
        DeskcastSettings settings;
        settings.allocationServiceUrl = m_server.url("");
        if (!settings.allocationServiceUrl.empty() && settings.allocationServiceUrl.back() == '/')
            settings.allocationServiceUrl.pop_back();
        m_ids.push_back(id);
        return DeskcastFactory::CreateDeskcastInterface(id, &m_listener, settings, capturerType);
    }
    // Runs before the fixture's members are destroyed. Releasing joins each worker, so none can
    // still call m_listener once it is gone. An id the test has already released does no harm
    // here.
    void TearDown() override
    {
        for (uint32_t id : m_ids)
            DeskcastFactory::ReleaseDeskcastInterface(id);
    }
    size_t requestCount() { return m_server.requests().size(); }

    HttpServer m_server;
    Listener m_listener;
    std::vector<uint32_t> m_ids;
};

TEST_F(DeskcastTest, QueryAnswersWithTheServerAndSession)
{
    m_server.on("POST", kPath, HttpReply{200, kGoodReply});
    IDeskcast* deskcast = make(1);
    // The valid flag is 1 before any query was made, so it does not tell whether an address has
    // arrived. The port does: 0 now, 9000 after the answer.
    EXPECT_EQ(deskcast->getShareAddress().valid, 1u);
    EXPECT_EQ(deskcast->getShareAddress().port, 0);
    // The first and third arguments of the key reappear in the request body below, as uid 42 and
    // dt 5.
    deskcast->initShare(1, 123456789012ULL, UserKey(42, 3, 5), "secret-cookie");
    ASSERT_TRUE(m_listener.waitAddress());
    EXPECT_EQ(m_listener.m_sessions, std::vector<uint64_t>{77});
    EXPECT_EQ(m_listener.m_address.ip, nethelper::addr_aton("10.1.2.3"));
    EXPECT_EQ(m_listener.m_address.port, 9000);
    EXPECT_EQ(deskcast->getShareAddress().port, 9000);
    EXPECT_EQ(deskcast->getShareStatus(), 1u);
    EXPECT_EQ(deskcast->getShareType(), 1u);
    EXPECT_EQ(deskcast->getMeetingCode(), 123456789012ULL);

    const HttpRequest request = m_server.requests().at(0);
    Json::Value body;
    ASSERT_TRUE(Json::Reader().parse(request.body, body));
    EXPECT_EQ(body["uid"].asUInt64(), 42u);
    EXPECT_EQ(body["dt"].asInt(), 5);
    EXPECT_EQ(body["cookie"].asString(), "secret-cookie");
    EXPECT_EQ(body["mid"].asUInt64(), 123456789012ULL);

    EXPECT_EQ(deskcast->stopShare(), 0);
    EXPECT_EQ(deskcast->getShareType(), 0u);
    EXPECT_EQ(deskcast->getShareStatus(), 0u);
}

TEST_F(DeskcastTest, ShareTargetFollowsTheType)
{
    m_server.on("POST", kPath, HttpReply{200, kGoodReply});
    IDeskcast* deskcast = make(2);
    const struct {
        uint32_t type, target;
    } steps[] = {{3, 0}, {1, 2}, {3, 2}, {2, 1}, {7, 1}};
    // One instance goes through all steps without a stop between them, so each target depends on
    // the steps before. Type 1 sets 2 and type 2 sets 1; any other type here keeps what was there.
    // Type 3 therefore gives 0 at first but 2 after type 1, and type 7 keeps the 1 left by type 2.
    for (const auto& step : steps) {
        deskcast->initShare(step.type, 1, UserKey(1, 1, 1), "");
        EXPECT_EQ(deskcast->getShareTarget(), step.target) << "type " << step.type;
    }
}

TEST_F(DeskcastTest, FailedAndGarbledRepliesAreQueriedAgain)
{
    // Where a bad answer carries a session it is 9, not 77, so accepting one would show in the
    // listener's record. The 500 reply carries the good body, and only the count of served replies
    // would reveal that it had been accepted.
    const std::vector<HttpReply> replies = {
        HttpReply{200, R"({"code":5})"},
        HttpReply{200, "not json at all"},
        HttpReply{200, R"({"code":0,"data":{"sid":9,"servers":{}}})"},                       // no "vps": a failure
        HttpReply{200, R"({"code":0,"data":{"sid":9,"servers":{"vps":[]}}})"},
        HttpReply{200, R"({"code":0,"data":{"sid":9,"servers":{"vps":[{"ip":"999.1.1.1","port":1}]}}})"},
        HttpReply{200, R"({"code":0,"data":{"sid":9,"servers":{"vps":[{"ip":"10.0.0.1","port":70000}]}}})"},
        HttpReply{200, R"([1,2,3])"},
        HttpReply{200, ""},
        HttpReply{200, R"({"code":"0","data":{}})"},
        HttpReply{500, kGoodReply},                  // an error status: no answer, whatever its body
        HttpReply{403, R"({"code":7,"msg":"no"})"},  // the service's refusal with an error status
        HttpReply{502, "<html>bad gateway</html>"},
    };
    // Atomic because the handler counts on the server's side while the test thread reads.
    std::atomic<size_t> served{0};
    m_server.on("POST", kPath, [&](const HttpRequest&) {
        const size_t n = served++;
        return n < replies.size() ? replies[n] : HttpReply{200, kGoodReply};
    });
    IDeskcast* deskcast = make(3);
    deskcast->initShare(2, 5, UserKey(1, 1, 1), "c");
    ASSERT_TRUE(m_listener.waitAddress());
    // Twelve bad replies and one good one make 13. Fewer would mean that a bad reply was taken as
    // an answer, more that the loop went on after the good one.
    EXPECT_EQ(served.load(), replies.size() + 1);
    EXPECT_EQ(m_listener.m_sessions, std::vector<uint64_t>{77}) << "no failure reached the listener";
}

TEST_F(DeskcastTest, NoAddressAfterStopDuringAQuery)
{
    // The server holds its answer until the share has stopped; the answer then completes the query.
    struct Gate {
        std::mutex mutex;
        std::condition_variable opened;
        bool open = false;
        void release()
        {
            std::lock_guard<std::mutex> lock(mutex);
            open = true;
            opened.notify_all();
        }
    };
    auto gate = std::make_shared<Gate>();
    // Opens the gate on every way out of the test, a failed ASSERT included, since the handler
    // waits without a time limit. Opening it a second time changes nothing.
    struct Opener {
        std::shared_ptr<Gate> gate;
        ~Opener() { gate->release(); }
    } opener{gate};
    // The handler holds its own share of the gate, because the server belongs to the fixture and
    // outlives this test's local variables.
    m_server.on("POST", kPath, [gate](const HttpRequest&) {
        std::unique_lock<std::mutex> lock(gate->mutex);
        gate->opened.wait(lock, [&] { return gate->open; });
        return HttpReply{200, kGoodReply};
    });
    IDeskcast* deskcast = make(4);
    deskcast->initShare(1, 5, UserKey(1, 1, 1), "c");
    // Makes sure the query has reached the server before the stop. Otherwise the share could end
    // before anything was sent, and the test would prove nothing.
    ASSERT_TRUE(kelo::test::waitUntil([&] { return requestCount() == 1; }));
    deskcast->stopShare();
    gate->release();
    // Releasing joins the worker: the held query has ended when it returns.
    DeskcastFactory::ReleaseDeskcastInterface(4);
    std::lock_guard<std::mutex> lock(m_listener.m_mutex);
    EXPECT_TRUE(m_listener.m_sessions.empty());
}

TEST_F(DeskcastTest, FailedPostsAreRetriedHalfASecondApartUntilStopped)
{
    m_server.on("POST", kPath, HttpReply::close());
    IDeskcast* deskcast = make(5);
    const auto begun = std::chrono::steady_clock::now();
    deskcast->initShare(1, 5, UserKey(1, 1, 1), "c");
    // The third post comes after two pauses of half a second, however late it is seen.
    ASSERT_TRUE(kelo::test::waitUntil([&] { return requestCount() >= 3; }));
    // Posts at about 0, 500 and 1000 ms put the third at least a second after the start. There is
    // no upper limit, since a loaded machine may be later.
    EXPECT_GE(std::chrono::steady_clock::now() - begun, std::chrono::milliseconds(1000));
    const auto started = std::chrono::steady_clock::now();
    deskcast->stopShare();
    // The third post has only just been seen, so nearly all of its half-second pause is still
    // ahead. A stop that waited it out would exceed 400 ms.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(400))
        << "a pause between posts ends with the stop";
    const size_t atStop = requestCount();
    // Releasing joins the worker: no post is left to come when it returns.
    DeskcastFactory::ReleaseDeskcastInterface(5);
    // One more is allowed for a post already on its way when the count was taken.
    EXPECT_LE(requestCount(), atStop + 1);
    EXPECT_TRUE(m_listener.m_sessions.empty());
}

TEST_F(DeskcastTest, CapturedFramesPassThrough)
{
    IDeskcast* deskcast = make(6);
    EXPECT_EQ(deskcast->startShare(), 0);
    // Status 2 stands for a running capture, in contrast to the 1 that initShare leaves. No query
    // is needed for it.
    EXPECT_EQ(deskcast->getShareStatus(), 2u);
    ASSERT_TRUE(m_listener.waitFrames(2));
    {
        // The capture thread still writes the listener's record until the share stops.
        std::lock_guard<std::mutex> lock(m_listener.m_mutex);
        EXPECT_EQ(m_listener.m_width, 1280);
    }
    deskcast->stopShare();
    int frames;
    {
        std::lock_guard<std::mutex> lock(m_listener.m_mutex);
        frames = m_listener.m_frames;
    }
    // Gives a capture thread that was still running time to deliver another frame, which the
    // comparison below would catch.
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    {
        std::lock_guard<std::mutex> lock(m_listener.m_mutex);
        EXPECT_EQ(m_listener.m_frames, frames);
    }

    // An empty picture goes on as four zero bytes.
    auto* capturerSide = dynamic_cast<ICapturerListener*>(deskcast);
    ASSERT_NE(capturerSide, nullptr);
    DesktopFrame empty;
    capturerSide->onDesktopFrame(&empty);
    EXPECT_EQ(m_listener.m_length, 4);
    EXPECT_EQ(m_listener.m_firstByte, 0);
    capturerSide->onDesktopError(-82);
    EXPECT_EQ(m_listener.m_errors, std::vector<int>{-82});
}

TEST_F(DeskcastTest, OneInstancePerId)
{
    IDeskcast* first = make(7);
    Listener other;
    // A second create with a known id returns the existing instance, even with another listener.
    // The release follows while that listener still exists.
    EXPECT_EQ(DeskcastFactory::CreateDeskcastInterface(7, &other), first);
    DeskcastFactory::ReleaseDeskcastInterface(7);
    DeskcastFactory::ReleaseDeskcastInterface(7); // unknown now: nothing happens
    DeskcastFactory::ReleaseDeskcastInterface(12345);
    m_ids.clear();
}

// The allocation query trusts what the one CA file setting names, and nothing reaches a server
// it cannot verify: a refused query never hands an address on.
TEST(DeskcastTrust, TheQueryTrustsTheSettingAndNothingElse)
{
    test::TlsCertificates certificates;
    ASSERT_TRUE(certificates.ok()) << certificates.error();
    for (const test::TrustCase& c : test::trustCases(certificates)) {
        SCOPED_TRACE(c.name);
        test::LogCapture log;
        // Set before the instance is created, so the setting is in place for its first query, and
        // undone at the end of each round.
        test::ScopedCaFileSetting setting(c.settingName, c.caFile);
        test::TlsServer server(c.identity, kGoodReply);
        Listener listener;
        DeskcastSettings settings;
        settings.allocationServiceUrl = server.url("https", "");
        // The server answers every handshake it accepts: a slow one is no silent server.
        settings.queryConnectTimeoutMs = kAnsweredMs;
        settings.queryTimeoutMs = kAnsweredMs;
        // Every round uses id 20 again. That gives a new instance only because the round before
        // released its own; otherwise the old one would come back with its old settings.
        IDeskcast* deskcast = DeskcastFactory::CreateDeskcastInterface(20, &listener, settings, kCapturerTypeSynthetic);
        deskcast->initShare(1, 5, UserKey(1, 1, 1), "secret-cookie");
        if (c.trusted) {
            ASSERT_TRUE(listener.waitAddress());
            EXPECT_EQ(listener.m_address.port, 9000);
        } else {
            // Waiting for the logged refusal proves that a query was really tried. Without it the
            // checks for emptiness below would also pass if nothing had happened yet.
            EXPECT_TRUE(test::waitUntil([&] { return log.contains("refused, the server's TLS certificate is not trusted"); }))
                << log.text();
        }
        DeskcastFactory::ReleaseDeskcastInterface(20);
        std::lock_guard<std::mutex> lock(listener.m_mutex);
        if (c.trusted) {
            EXPECT_EQ(listener.m_sessions, std::vector<uint64_t>{77});
            EXPECT_EQ(server.requests(), std::vector<std::string>{"POST /api/v1/session/alloc"});
        } else {
            EXPECT_TRUE(listener.m_sessions.empty());
            // The refusal comes before any request is sent, so the cookie in the body never leaves
            // the client.
            EXPECT_TRUE(server.requests().empty());
        }
        EXPECT_FALSE(log.contains("secret-cookie"));
    }
}

} // namespace
} // namespace video
} // namespace kelo
