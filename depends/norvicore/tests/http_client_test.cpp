#include "http_client_impl.h"

#include <norvicore/http_client.h>
#include <norvicore/tls_trust.h>

#include "support/http_server.h"
#include "support/log_capture.h"
#include "support/tls_server.h"
#include "support/trust_setting.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <stdlib.h>
#include <sched.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using kelo::test::HttpServer;
using kelo::test::Reply;
using kelo::test::Request;
using kelo::video::HttpClient;
using kelo::video::HttpFactory;
using kelo::video::IHttpClient;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

struct ClientDeleter {
    void operator()(IHttpClient* client) const { HttpFactory::releaseHttpClient(client); }
};
using ClientPtr = std::unique_ptr<IHttpClient, ClientDeleter>;

milliseconds since(Clock::time_point start)
{
    return std::chrono::duration_cast<milliseconds>(Clock::now() - start);
}

// A loopback socket bound to a port that refuses every connection: bound, never listening.
class RefusingPort {
public:
    RefusingPort() : m_fd(socket(AF_INET, SOCK_STREAM, 0))
    {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
        socklen_t length = sizeof address;
        getsockname(m_fd, reinterpret_cast<sockaddr*>(&address), &length);
        m_port = ntohs(address.sin_port);
    }
    ~RefusingPort() { close(m_fd); }
    uint16_t port() const { return m_port; }

private:
    int m_fd;
    uint16_t m_port = 0;
};

// A listener whose accept queue is full, so that a further connection attempt hangs in the
// connection phase.
class FullBacklog {
public:
    FullBacklog() : m_listener(socket(AF_INET, SOCK_STREAM, 0))
    {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(m_listener, reinterpret_cast<sockaddr*>(&address), sizeof address);
        listen(m_listener, 0);
        socklen_t length = sizeof address;
        getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &length);
        m_port = ntohs(address.sin_port);
        for (int i = 0; i < 4; ++i) {
            const int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
            connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
            m_fillers.push_back(fd);
        }
    }
    ~FullBacklog()
    {
        for (int fd : m_fillers) {
            close(fd);
        }
        close(m_listener);
    }
    uint16_t port() const { return m_port; }

private:
    int m_listener;
    uint16_t m_port = 0;
    std::vector<int> m_fillers;
};

class HttpClientTest : public ::testing::Test {
protected:
    HttpServer m_server;
    ClientPtr m_client{HttpFactory::createHttpClient()};
    std::string m_response = "stale";
};

TEST_F(HttpClientTest, GetSendsTheFixedHeadersAndReturnsTheBody)
{
    m_server.on("GET", "/api/v1/vmt/code/query", Reply{200, R"({"code":0})"});
    m_server.on("GET", "/missing", Reply{404, "not here"});

    EXPECT_EQ(m_client->get(m_server.url("/api/v1/vmt/code/query?code=123"), m_response, 1000, 2000, 1), 0);
    EXPECT_EQ(m_response, R"({"code":0})");
    EXPECT_EQ(m_client->get(m_server.url("/missing"), m_response, 1000, 2000, 1), 404);
    EXPECT_EQ(m_response, "not here");

    const auto requests = m_server.requests();
    ASSERT_EQ(requests.size(), 2u);
    const Request& request = requests[0];
    EXPECT_EQ(request.method, "GET");
    EXPECT_EQ(request.target, "/api/v1/vmt/code/query?code=123");
    EXPECT_EQ(request.header("Connection"), "keep-alive");
    EXPECT_EQ(request.header("Content-Type"), "application/json");
    EXPECT_EQ(request.header("Accept"), "application/json");
    EXPECT_EQ(request.header("charset"), "utf-8");
    EXPECT_FALSE(request.hasHeader("Cookie"));
    EXPECT_EQ(request.body, "");
}

// An answer below 400 is the reply; one with an error status is a failure that carries its
// status (in the result and in a log line), not retried, its body kept for a caller that reads a
// service's refusal.
TEST_F(HttpClientTest, AnAnswerWithAnErrorStatusFailsWithThatStatus)
{
    struct Case {
        int status;
        int result;
    };
    const Case cases[] = {{200, 0}, {201, 0}, {204, 0}, {302, 0}, {400, 400}, {401, 401},
                          {404, 404}, {429, 429}, {500, 500}, {502, 502}, {503, 503}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.status);
        const std::string path = "/status" + std::to_string(c.status);
        const std::string body = c.status == 204 ? "" : "{\"code\":" + std::to_string(c.status) + "}";
        m_server.on("GET", path, Reply{c.status, body});
        m_server.on("POST", path, Reply{c.status, body});
        kelo::test::LogCapture log;
        EXPECT_EQ(m_client->get(m_server.url(path), m_response, 1000, 2000, 3), c.result);
        EXPECT_EQ(m_response, body);
        m_response = "stale";
        EXPECT_EQ(m_client->post(m_server.url(path), "{}", m_response, 1000, 2000, 3), c.result);
        EXPECT_EQ(m_response, body);
        EXPECT_EQ(m_server.requests("GET", path).size(), 1u) << "an answer is not asked for again";
        EXPECT_EQ(m_server.requests("POST", path).size(), 1u);
        const std::string line = "answered with an error status, status=" + std::to_string(c.status) +
                                 ", url=" + m_server.url(path);
        EXPECT_EQ(log.count(line), c.result == 0 ? 0u : 2u) << log.text();
        EXPECT_EQ(kelo::video::isHttpErrorStatus(c.result), c.result != 0);
    }
}

// A body up to the bound is read whole; a longer one is not read into memory: the call fails at
// once, not tried again, with nothing of the body in the response.
TEST_F(HttpClientTest, ABodyPastTheBoundFailsTheCallWithAnEmptyResponse)
{
    struct Case {
        size_t bytes;
        int result;
    };
    const Case cases[] = {{kelo::video::kHttpMaxResponseBytes, 0},
                          {kelo::video::kHttpMaxResponseBytes + 1, kelo::video::kHttpFailed},
                          {3 * kelo::video::kHttpMaxResponseBytes, kelo::video::kHttpFailed}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bytes);
        const std::string path = "/big" + std::to_string(c.bytes);
        m_server.on("GET", path, Reply{200, std::string(c.bytes, 'x')});
        kelo::test::LogCapture log;
        EXPECT_EQ(m_client->get(m_server.url(path), m_response, 2000, 10000, 3), c.result);
        EXPECT_EQ(m_response.size(), c.result == 0 ? c.bytes : 0u);
        EXPECT_EQ(m_server.requests("GET", path).size(), 1u);
        EXPECT_EQ(log.count("answer longer than"), c.result == 0 ? 0u : 1u) << log.text();
    }
}

// A service's refusal sent with an error status is read as the refusal it is; any other body of
// such an answer leaves it a failure.
TEST(HttpServiceResultTest, OnlyARefusalOfTheServiceMakesAnErrorStatusAnAnswer)
{
    struct Case {
        int result;
        const char* body;
        int read;
    };
    const Case cases[] = {
        {0, R"({"code":0,"data":{}})", 0},
        {0, "<html>fine</html>", 0},
        {kelo::video::kHttpTimeout, R"({"code":2001})", kelo::video::kHttpTimeout},
        {kelo::video::kHttpFailed, "", kelo::video::kHttpFailed},
        {404, R"({"code":2001,"msg":"no such code"})", 0},
        {400, R"({"code":"1002"})", 0},
        {500, R"({"code":-1})", 0},
        {500, R"({"code":0,"data":{"id":7}})", 500},
        {500, R"({"code":"0"})", 500},
        {503, "<html><body>Service Unavailable</body></html>", 503},
        {502, "", 502},
        {404, R"({"msg":"no code"})", 404},
        {404, R"({"code":"x1"})", 404},
        {404, R"({"code":null})", 404},
        {404, R"({"code":{"n":1}})", 404},
        {404, R"([{"code":1}])", 404},
        {404, R"({"code":1)", 404},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(kelo::video::serviceResult(c.result, c.body), c.read) << c.result << " " << c.body;
    }
}

TEST_F(HttpClientTest, PostSendsEveryByteOfTheBody)
{
    m_server.on("POST", "/echo", [](const Request& request) { return Reply{200, "got:" + request.body}; });
    const std::string body("{\"a\":1}\0tail\xff", 13);

    EXPECT_EQ(m_client->post(m_server.url("/echo"), body, m_response, 1000, 2000, 1), 0);
    EXPECT_EQ(m_response, "got:" + body);
    const auto requests = m_server.requests("POST", "/echo");
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].body, body);
    EXPECT_EQ(requests[0].header("Content-Length"), "13");

    // Above 1 MiB libcurl asks for a go-ahead before it sends the body, and waits a full second
    // when none comes; at 1 MiB it does not ask. The two bodies cost the same to send, so the
    // difference of their times is the wait for the go-ahead, whatever the machine's load.
    const std::string plain(1024 * 1024, 'p');
    const std::string asking(1024 * 1024 + 1, 'a');
    milliseconds extra = milliseconds::max();
    for (int attempt = 0; attempt < 3 && extra >= milliseconds(700); ++attempt) {
        auto start = Clock::now();
        EXPECT_EQ(m_client->post(m_server.url("/echo"), plain, m_response, 1000, 20000, 1), 0);
        const milliseconds plainTime = since(start);
        EXPECT_EQ(m_response, "got:" + plain);
        start = Clock::now();
        EXPECT_EQ(m_client->post(m_server.url("/echo"), asking, m_response, 1000, 20000, 1), 0);
        const milliseconds askingTime = since(start);
        EXPECT_EQ(m_response, "got:" + asking);
        extra = std::min(extra, askingTime - plainTime);
        const auto posted = m_server.requests("POST", "/echo");
        EXPECT_FALSE(posted[posted.size() - 2].hasHeader("Expect"));
        EXPECT_EQ(posted.back().header("Expect"), "100-continue");
    }
    EXPECT_LT(extra, milliseconds(700)); // no wait for a go-ahead that never comes
}

TEST_F(HttpClientTest, GetAfterPostOnTheSameUrlCarriesNoBody)
{
    m_server.on("POST", "/both", Reply{200, "posted"});
    m_server.on("GET", "/both", Reply{200, "got"});

    EXPECT_EQ(m_client->post(m_server.url("/both"), "payload", m_response, 1000, 2000, 1), 0);
    EXPECT_EQ(m_client->get(m_server.url("/both"), m_response, 1000, 2000, 1), 0);
    EXPECT_EQ(m_response, "got");
    const auto requests = m_server.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[1].method, "GET");
    EXPECT_EQ(requests[1].body, "");
}

TEST_F(HttpClientTest, RefusedConnectionsAreRetriedQuietly)
{
    RefusingPort refusing;
    const std::string url = "http://127.0.0.1:" + std::to_string(refusing.port()) + "/x";
    kelo::test::LogCapture log;

    EXPECT_EQ(m_client->get(url, m_response, 1000, 2000, 3), kelo::video::kHttpConnectFailed);
    EXPECT_EQ(m_client->post(url, "{}", m_response, 1000, 2000, 3), kelo::video::kHttpConnectFailed);
    EXPECT_EQ(m_response, "");
    EXPECT_EQ(log.count("HttpClient::post"), 0u);
    EXPECT_EQ(log.count("HttpClient::get"), 2u); // the new handle and the request, nothing per attempt
}

TEST_F(HttpClientTest, SilentServerTimesOutOnEveryAttemptWithoutPause)
{
    m_server.on("POST", "/hang", Reply::silence());
    kelo::test::LogCapture log;

    const auto start = Clock::now();
    EXPECT_EQ(m_client->post(m_server.url("/hang"), "{}", m_response, 1000, 150, 3), kelo::video::kHttpTimeout);
    const milliseconds elapsed = since(start);
    EXPECT_GE(elapsed, milliseconds(3 * 150));
    EXPECT_LT(elapsed, milliseconds(3 * 150 + 1500));
    EXPECT_EQ(m_server.requests().size(), 3u);
    EXPECT_EQ(log.count("http post timeout"), 3u);
}

TEST_F(HttpClientTest, CancelEndsTheCallInProgressAndEveryLaterOne)
{
    m_server.on("POST", "/hang", Reply::silence());
    // Three tries of 60 s each at a server that never answers, cancelled once the first is on its way.
    auto call = std::async(std::launch::async, [this] {
        std::string response;
        return m_client->post(m_server.url("/hang"), "{}", response, 1000, 60000, 3);
    });
    ASSERT_TRUE(m_server.waitForRequests(1, milliseconds(10000)));
    m_client->cancel();
    ASSERT_EQ(call.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    EXPECT_EQ(call.get(), kelo::video::kHttpFailed);
    EXPECT_EQ(m_server.requests().size(), 1u);
    // Nothing more is sent, and the calls fail at once.
    m_server.on("GET", "/ok", Reply{200, "fine"});
    EXPECT_EQ(m_client->get(m_server.url("/ok"), m_response, 1000, 60000, 3), kelo::video::kHttpFailed);
    EXPECT_EQ(m_client->post(m_server.url("/ok"), "{}", m_response, 1000, 60000, 3), kelo::video::kHttpFailed);
    EXPECT_TRUE(m_response.empty());
    EXPECT_EQ(m_server.requests().size(), 1u);
}

TEST_F(HttpClientTest, ConnectTimeoutBoundsTheConnectionPhase)
{
    FullBacklog full;
    const std::string url = "http://127.0.0.1:" + std::to_string(full.port()) + "/x";

    const auto start = Clock::now();
    EXPECT_EQ(m_client->get(url, m_response, 200, 10000, 1), kelo::video::kHttpTimeout);
    EXPECT_LT(since(start), milliseconds(3000));
}

TEST_F(HttpClientTest, UnresolvedHostIsRetriedAfterAShortPause)
{
    // The lookup runs in a network namespace of its own, with no interface up, so that it fails
    // at once and no name query leaves the machine. The resolver thread inherits the namespace of
    // the thread that starts it.
    kelo::test::LogCapture log;
    bool isolated = false;
    int result = -1;
    Clock::duration took{};
    std::thread caller([&] {
        if (::unshare(CLONE_NEWNET) != 0) {
            return;
        }
        isolated = true;
        const auto start = Clock::now();
        result = m_client->get("http://kelo-test-host.invalid/x", m_response, 2000, 2000, 3);
        took = Clock::now() - start;
    });
    caller.join();
    if (!isolated) {
        GTEST_SKIP() << "needs a network namespace of its own (unshare(CLONE_NEWNET) refused) to fail a "
                        "name lookup without sending a query";
    }
    EXPECT_EQ(result, kelo::video::kHttpResolveFailed);
    EXPECT_GE(took, milliseconds(2 * 100));
    EXPECT_EQ(log.count("resolve host failed"), 3u);
}

TEST_F(HttpClientTest, OtherFailuresEndTheCallAtOnce)
{
    m_server.on("GET", "/drop", Reply::close());

    EXPECT_EQ(m_client->get(m_server.url("/drop"), m_response, 1000, 2000, 3), kelo::video::kHttpFailed);
    EXPECT_EQ(m_server.requests().size(), 1u);

    const std::string port = std::to_string(m_server.port());
    for (const std::string& url : std::vector<std::string>{"ftp://127.0.0.1:" + port + "/", "file:///etc/hostname",
                                                          "htp://127.0.0.1/"}) {
        m_response = "stale";
        EXPECT_EQ(m_client->get(url, m_response, 1000, 2000, 3), kelo::video::kHttpFailed) << url;
        EXPECT_EQ(m_response, "") << url;
    }
    EXPECT_EQ(m_server.connections(), 1u);
}

TEST_F(HttpClientTest, NoAttemptIsAFailure)
{
    m_server.on("GET", "/x", Reply{200, "body"});
    for (int attempts : {0, -1}) {
        EXPECT_EQ(m_client->get(m_server.url("/x"), m_response, 1000, 2000, attempts), kelo::video::kHttpFailed);
        EXPECT_EQ(m_client->post(m_server.url("/x"), "{}", m_response, 1000, 2000, attempts),
                  kelo::video::kHttpFailed);
        EXPECT_EQ(m_response, "");
    }
    EXPECT_EQ(m_server.connections(), 0u);
}

TEST_F(HttpClientTest, ResponseHoldsOnlyTheBodyOfTheLastAttempt)
{
    std::atomic<int> calls{0};
    m_server.on("GET", "/flaky", [&calls](const Request&) {
        return ++calls == 1 ? Reply::partial(200, "first-body-that-never-ends", 5) : Reply{200, "second"};
    });
    m_server.on("GET", "/slow", Reply{200, "late"}.after(milliseconds(100)));

    EXPECT_EQ(m_client->get(m_server.url("/flaky"), m_response, 1000, 300, 2), 0);
    EXPECT_EQ(m_response, "second");
    EXPECT_EQ(calls.load(), 2);

    EXPECT_EQ(m_client->get(m_server.url("/slow"), m_response, 1000, 2000, 1), 0);
    EXPECT_EQ(m_response, "late");
}

TEST_F(HttpClientTest, OneHandleAndConnectionPerUrlText)
{
    m_server.on("GET", "/a", Reply{200, "a"});
    m_server.on("GET", "/b", Reply{200, "b"});
    auto& client = static_cast<HttpClient&>(*m_client);

    EXPECT_EQ(client.get(m_server.url("/a"), m_response, 1000, 2000, 1), 0);
    EXPECT_EQ(client.get(m_server.url("/a"), m_response, 1000, 2000, 1), 0);
    EXPECT_EQ(client.handleCount(), 1u);
    EXPECT_EQ(client.get(m_server.url("/b"), m_response, 1000, 2000, 1), 0);
    EXPECT_EQ(client.get(m_server.url("/a?q=1"), m_response, 1000, 2000, 1), 0);
    EXPECT_EQ(client.handleCount(), 3u);

    const auto requests = m_server.requests();
    ASSERT_EQ(requests.size(), 4u);
    EXPECT_EQ(requests[0].connection, requests[1].connection);
    EXPECT_NE(requests[2].connection, requests[0].connection);
    EXPECT_NE(requests[3].connection, requests[0].connection);
    EXPECT_NE(requests[3].connection, requests[2].connection);
}

TEST_F(HttpClientTest, LogLinesLeaveOutCredentialsAndQuery)
{
    m_server.on("GET", "/path", Reply{200, "ok"});
    kelo::test::LogCapture log;
    const std::string url = "http://user:hunter2@127.0.0.1:" + std::to_string(m_server.port()) +
                            "/path?cookie=session-secret#frag";
    EXPECT_EQ(m_client->get(url, m_response, 1000, 2000, 1), 0);
    EXPECT_TRUE(log.contains("url=http://127.0.0.1:" + std::to_string(m_server.port()) + "/path,"));
    EXPECT_FALSE(log.contains("hunter2"));
    EXPECT_FALSE(log.contains("session-secret"));

    struct Case {
        const char* url;
        const char* logged;
    };
    for (const Case& c : {Case{"https://h:8/a/b?t=1", "https://h:8/a/b"}, Case{"http://u@h", "http://h"},
                          Case{"http://h?x=@y", "http://h"}, Case{"h/p#x", "h/p"}}) {
        EXPECT_EQ(kelo::video::loggableUrl(c.url), c.logged);
    }
}

TEST(HttpClientLifetimeTest, LibcurlIsInitialisedOnceForAllLiveClients)
{
    kelo::test::LogCapture log;
    const int before = HttpClient::liveClients();
    ASSERT_EQ(before, 0);
    {
        ClientPtr first(HttpFactory::createHttpClient());
        ClientPtr second(HttpFactory::createHttpClient());
        EXPECT_EQ(HttpClient::liveClients(), 2);
        first.reset();
        EXPECT_EQ(HttpClient::liveClients(), 1);
    }
    EXPECT_EQ(HttpClient::liveClients(), 0);
    EXPECT_EQ(log.count("curl_global_init, called should only once"), 1u);

    HttpServer server;
    server.on("GET", "/again", Reply{200, "again"});
    ClientPtr third(HttpFactory::createHttpClient());
    std::string response;
    EXPECT_EQ(third->get(server.url("/again"), response, 1000, 2000, 1), 0);
    EXPECT_EQ(response, "again");
    EXPECT_EQ(log.count("curl_global_init, called should only once"), 2u);
}

// https: the extra CA file is trusted beside the system's store; a server whose certificate is
// for another host or from an unknown CA is refused with the reason, before any request is sent.
TEST(HttpClientTlsTest, OnlyAVerifiedServerGetsTheRequest)
{
    // Generous time-outs: loading the system's CA store is slow on a loaded machine.
    kelo::test::TlsCertificates certificates;
    ASSERT_TRUE(certificates.ok()) << certificates.error();
    {
        kelo::test::TlsServer server(certificates.server(), "verified");
        ClientPtr client(HttpFactory::createHttpClient(certificates.caFile()));
        std::string response;
        EXPECT_EQ(client->post(server.url("https", "/api/v1/vmt/join"), "{}", response, 10000, 15000, 1),
                  kelo::video::kHttpOk);
        EXPECT_EQ(response, "verified");
        EXPECT_EQ(server.requests(), std::vector<std::string>{"POST /api/v1/vmt/join"});
    }

    struct Refused {
        const char* name;
        kelo::test::TlsIdentity identity;
        bool trustTestCa;
        const char* reason;
    };
    const Refused refused[] = {
        {"certificate for another host", certificates.otherHost(), true, "target host name"},
        {"certificate from an unknown CA", certificates.unknownAuthority(), true, "unable to get local issuer"},
        {"test CA not trusted", certificates.server(), false, "unable to get local issuer"},
    };
    for (const Refused& c : refused) {
        SCOPED_TRACE(c.name);
        kelo::test::LogCapture log;
        kelo::test::TlsServer server(c.identity);
        ClientPtr client(c.trustTestCa ? HttpFactory::createHttpClient(certificates.caFile())
                                       : HttpFactory::createHttpClient());
        std::string response;
        EXPECT_EQ(client->post(server.url("https", "/api/v1/vmt/join"), R"({"password":"pw"})", response,
                               10000, 15000, 1),
                  kelo::video::kHttpFailed);
        EXPECT_TRUE(log.contains("refused, the server's TLS certificate is not trusted, url=https://127.0.0.1:"))
            << log.text();
        EXPECT_TRUE(log.contains(c.reason)) << log.text();
        // libcurl checks the host name once the handshake is done: the request is never sent.
        EXPECT_TRUE(server.requests().empty());
    }
}

// The extra CA file is one setting: the newer name wins, the older one counts while the newer is
// unset, and an empty value is as good as none.
TEST(TlsTrustSetting, TheNewerNameWinsAndTheOlderStillCounts)
{
    struct Case {
        const char* current; // nullptr: unset
        const char* older;
        const char* expected;
    };
    const Case cases[] = {
        {nullptr, nullptr, ""},
        {"/etc/kelo/ca.pem", nullptr, "/etc/kelo/ca.pem"},
        {nullptr, "/etc/kelo/room-ca.pem", "/etc/kelo/room-ca.pem"},
        {"/etc/kelo/ca.pem", "/etc/kelo/room-ca.pem", "/etc/kelo/ca.pem"},
        {"", "/etc/kelo/room-ca.pem", "/etc/kelo/room-ca.pem"},
        {"", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.current ? c.current : "(unset)") + " / " + (c.older ? c.older : "(unset)"));
        kelo::test::ScopedCaFileSetting restore(nullptr, "");
        if (c.current != nullptr) {
            ::setenv(kelo::video::kCaFileSetting, c.current, 1);
        }
        if (c.older != nullptr) {
            ::setenv(kelo::video::kOlderCaFileSetting, c.older, 1);
        }
        EXPECT_EQ(kelo::video::trustedCaFile(), c.expected);
    }
}

// A client made without an explicit CA file trusts the file of the setting as it stood when the
// client was made; nothing reaches a server that the client cannot verify.
TEST(HttpClientTlsTest, TheDefaultClientFollowsTheTrustSetting)
{
    kelo::test::TlsCertificates certificates;
    ASSERT_TRUE(certificates.ok()) << certificates.error();
    for (const kelo::test::TrustCase& c : kelo::test::trustCases(certificates)) {
        SCOPED_TRACE(c.name);
        kelo::test::LogCapture log;
        kelo::test::TlsServer server(c.identity, "verified");
        ClientPtr client;
        {
            kelo::test::ScopedCaFileSetting setting(c.settingName, c.caFile);
            client.reset(HttpFactory::createHttpClient());
        }
        std::string response;
        const int result = client->post(server.url("https", "/api/v1/session/alloc"), "{}", response, 10000, 15000, 1);
        if (c.trusted) {
            EXPECT_EQ(result, kelo::video::kHttpOk);
            EXPECT_EQ(response, "verified");
            EXPECT_EQ(server.requests(), std::vector<std::string>{"POST /api/v1/session/alloc"});
        } else {
            EXPECT_EQ(result, kelo::video::kHttpFailed);
            EXPECT_TRUE(log.contains("refused, the server's TLS certificate is not trusted")) << log.text();
            EXPECT_TRUE(server.requests().empty());
        }
    }
}

} // namespace
