/*
 * Tests the websocket client against servers on the loopback interface: FakeRoomWs for ordinary
 * exchanges, MisbehavingServer for peers that hang, and TlsServer for certificate checks. The
 * client makes progress only while it is polled, so the tests poll it in loops bounded by a time
 * limit and then check its state, the messages it dispatched, what the server saw or what was
 * logged. A wait that runs out shows up as a failed check and not as a hung test.
 */
#include <wsclient/websocket.h>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

#include "support/fake_room_ws.h"
#include "support/log_capture.h"
#include "support/manual_clock.h"
#include "support/tls_server.h"

namespace {

using kelo::test::FakeRoomWs;
using kelo::test::waitUntil;
using wsclient::ReadyState;
using wsclient::WebSocket;

// A loopback port with nobody listening on it.
uint16_t closedPort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    // The port stays 0 from the initialisation, so bind picks a free one and getsockname reads it
    // back. The socket never listens and is closed again, so a connection to that port is refused.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address));
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(fd);
    return ntohs(address.sin_port);
}

// Polls until the client has received count messages or closed; returns what it dispatched.
std::vector<std::string> receive(WebSocket& ws, std::size_t count) {
    // The result can be shorter than count, after 5 seconds or a close, and also longer, since one
    // dispatch delivers everything queued. Callers therefore check its size before they index it.
    std::vector<std::string> messages;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (messages.size() < count && ws.readyState() != ReadyState::Closed &&
           std::chrono::steady_clock::now() < deadline) {
        ws.poll(50);
        ws.dispatch([&](const std::string& message) { messages.push_back(message); });
    }
    return messages;
}

// A websocket server on 127.0.0.1 that completes the opening handshake of one client and then
// misbehaves: it never reads again (so never answers a close frame or a ping), and with
// closeAndHold it first sends a close frame but keeps the TCP connection open.
class MisbehavingServer {
public:
    enum class Act { Silent, CloseAndHold };

    // The socket is bound and listening before the constructor returns, so url() can be used at
    // once. The accept handler is registered before the thread starts, and from then on the
    // sockets are used on that thread only.
    explicit MisbehavingServer(Act act) : m_act(act) {
        namespace asio = boost::asio;
        using tcp = asio::ip::tcp;
        m_acceptor.open(tcp::v4());
        // Port 0 lets the system choose a free port; it is read back below for url().
        m_acceptor.bind(tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
        m_acceptor.listen();
        m_port = m_acceptor.local_endpoint().port();
        m_acceptor.async_accept([this](boost::beast::error_code error, tcp::socket socket) {
            if (error) {
                return;
            }
            m_ws.emplace(std::move(socket));
            m_ws->async_accept([this](boost::beast::error_code error) {
                if (error) {
                    return;
                }
                // No read is ever started on m_ws after this point, so the client's frames stay
                // unanswered while the TCP connection remains up.
                m_accepted = true;
                if (m_act == Act::CloseAndHold) {
                    // An unmasked close frame, code 1000, written past the stream.
                    static const unsigned char kClose[] = {0x88, 0x02, 0x03, 0xe8};
                    // Writing to the layer below keeps the server's websocket stream unaware of
                    // the close, so it does not go on to end the connection. The bytes are static
                    // because the buffer must outlive this handler.
                    asio::async_write(m_ws->next_layer(), asio::buffer(kClose),
                                      [](boost::beast::error_code, std::size_t) {});
                }
            });
        });
        m_thread = std::thread([this] { m_io.run(); });
    }

    // The sockets are closed by a posted handler so that they are touched on the server's thread
    // only. stop makes run return even with work pending, and the join comes before the members
    // are destroyed.
    ~MisbehavingServer() {
        boost::asio::post(m_io, [this] {
            boost::beast::error_code ignored;
            m_acceptor.close(ignored);
            if (m_ws) {
                m_ws->next_layer().close(ignored);
            }
            m_io.stop();
        });
        m_thread.join();
    }

    std::string url() const {
        return "ws://127.0.0.1:" + std::to_string(m_port) + "/ws";
    }
    bool accepted() const { return m_accepted; }

private:
    const Act m_act;
    boost::asio::io_context m_io;
    boost::asio::ip::tcp::acceptor m_acceptor{m_io};
    uint16_t m_port = 0;
    // Empty until a client connects, because the stream is built from the accepted socket.
    std::optional<boost::beast::websocket::stream<boost::asio::ip::tcp::socket>> m_ws;
    // Set on the server's thread and read by the test's.
    std::atomic<bool> m_accepted{false};
    std::thread m_thread;
};

// Messages that arrive meanwhile are not dispatched, so a test can still look at them afterwards.
// Returns false if the connection is still up after 5 seconds.
bool pollUntilClosed(WebSocket& ws) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (ws.readyState() != ReadyState::Closed && std::chrono::steady_clock::now() < deadline) {
        ws.poll(50);
    }
    return ws.readyState() == ReadyState::Closed;
}

TEST(WebSocketConnect, RefusesUrlsItCannotUse) {
    FakeRoomWs server;
    const std::string port = std::to_string(server.port());
    // Covers each way a URL can fail: wrong or missing scheme, empty host, an unclosed bracket,
    // and ports that are empty, zero, too large (65536 is one above the maximum), not numeric, or
    // written with a sign or a space.
    const char* const kBadUrls[] = {
        "", "ws://", "wss://", "http://127.0.0.1:1/x", "ftp://127.0.0.1:1/x", "ws://:80/x", "ws://127.0.0.1:0/x",
        "ws://127.0.0.1:65536/x", "ws://127.0.0.1:8o/x", "ws://[::1/x",
        "ws://127.0.0.1:99999999999999999999/x", "ws://127.0.0.1:-80/x", "ws://127.0.0.1:+80/x", "ws://127.0.0.1: 80/x",
        "ws://127.0.0.1:/x",
    };
    for (const char* url : kBadUrls) {
        EXPECT_EQ(WebSocket::fromUrl(url), nullptr) << url;
    }
    EXPECT_EQ(server.attempts(), 0u);
}

TEST(WebSocketConnect, FailsWhenNobodyListensOrTheHandshakeFails) {
    FakeRoomWs server;
    EXPECT_EQ(WebSocket::fromUrl("ws://127.0.0.1:" + std::to_string(closedPort()) + "/api/v1/vmt/ws"), nullptr);

    // Another path is answered 404.
    EXPECT_EQ(WebSocket::fromUrl("ws://" + server.hostPort() + "/elsewhere"), nullptr);
    server.refuseConnections(true);
    EXPECT_EQ(WebSocket::fromUrl(server.url()), nullptr);
    // The attempt on the closed port never reached this server, so the unknown path and the
    // refused connection make two.
    EXPECT_EQ(server.attempts(), 2u);
    EXPECT_EQ(server.sessions(), 0u);

    // The same server accepts again, which shows that the failures above came from its refusal and
    // the path, and that a good URL still works.
    server.refuseConnections(false);
    auto ws = WebSocket::fromUrl(server.url());
    ASSERT_NE(ws, nullptr);
    EXPECT_EQ(ws->readyState(), ReadyState::Open);
    EXPECT_EQ(server.targets().back(), "/api/v1/vmt/ws");
}

TEST(WebSocketExchange, SendsAndReceivesTextFramesInOrder) {
    FakeRoomWs server;
    auto ws = WebSocket::fromUrl(server.url());
    ASSERT_NE(ws, nullptr);
    ASSERT_TRUE(waitUntil([&] { return server.connected(); }));

    ws->send("first");
    ws->send("second");
    ws->poll(10);
    // The condition polls the client itself, because a queued frame is written only while a poll
    // runs.
    ASSERT_TRUE(waitUntil([&] { ws->poll(10); return server.frames().size() == 2; }));
    EXPECT_EQ(server.frames()[0].text, "first");
    EXPECT_EQ(server.frames()[1].text, "second");

    ASSERT_TRUE(server.pushText("one"));
    ASSERT_TRUE(server.pushText("two"));
    // 64 * 1024 is 65536 bytes, one more than a 16-bit length can hold, so this frame needs the
    // protocol's 64-bit length form.
    ASSERT_TRUE(server.pushText(std::string(64 * 1024, 'x')));
    const std::vector<std::string> messages = receive(*ws, 3);
    ASSERT_EQ(messages.size(), 3u);
    EXPECT_EQ(messages[0], "one");
    EXPECT_EQ(messages[1], "two");
    EXPECT_EQ(messages[2].size(), 64u * 1024u);
    EXPECT_EQ(ws->readyState(), ReadyState::Open);
}

// One thread queues frames while another polls, which exercises the locked queue and the posted
// kick together. With a single sender the frames must arrive in the order they were queued, so
// frame i carries the number i.
TEST(WebSocketExchange, SendIsSafeFromAnotherThreadWhilePolling) {
    FakeRoomWs server;
    auto ws = WebSocket::fromUrl(server.url());
    ASSERT_NE(ws, nullptr);
    constexpr int kFrames = 200;
    std::thread sender([&] {
        for (int i = 0; i < kFrames; ++i) {
            ws->send(std::to_string(i));
        }
    });
    ASSERT_TRUE(waitUntil([&] { ws->poll(5); return server.frames().size() == kFrames; }));
    sender.join();
    const auto frames = server.frames();
    for (int i = 0; i < kFrames; ++i) {
        EXPECT_EQ(frames[i].text, std::to_string(i));
    }
}

TEST(WebSocketClose, ADroppedConnectionReadsAsClosed) {
    FakeRoomWs server;
    auto ws = WebSocket::fromUrl(server.url());
    ASSERT_NE(ws, nullptr);
    ASSERT_TRUE(waitUntil([&] { return server.connected(); }));
    server.dropConnection();
    // The client learns of the drop when its pending read fails, which can happen only inside a
    // poll.
    EXPECT_TRUE(pollUntilClosed(*ws));
    ws->send("lost");  // dropped, not queued
    ws->poll(10);
}

TEST(WebSocketClose, AMessageOverTheLimitEndsTheConnection) {
    FakeRoomWs server;
    auto ws = WebSocket::fromUrl(server.url());
    ASSERT_NE(ws, nullptr);
    ASSERT_TRUE(waitUntil([&] { return server.connected(); }));
    // One byte above the limit is enough to make the read fail. The dispatch below checks that no
    // piece of the message was queued on the way.
    ASSERT_TRUE(server.pushText(std::string(WebSocket::kMaxMessageBytes + 1, 'x')));
    std::size_t dispatched = 0;
    EXPECT_TRUE(pollUntilClosed(*ws));
    ws->dispatch([&](const std::string&) { ++dispatched; });
    EXPECT_EQ(dispatched, 0u);
}

TEST(WebSocketClose, CloseAndDestructionEndTheConnectionAfterQueuedFrames) {
    FakeRoomWs server;
    {
        auto ws = WebSocket::fromUrl(server.url());
        ASSERT_NE(ws, nullptr);
        ws->close();
        // close changes the state at once, before any poll has sent the close frame.
        EXPECT_EQ(ws->readyState(), ReadyState::Closing);
        EXPECT_TRUE(pollUntilClosed(*ws));
    }
    EXPECT_TRUE(waitUntil([&] { return !server.connected(); }));

    {
        auto ws = WebSocket::fromUrl(server.url());
        ASSERT_NE(ws, nullptr);
        ASSERT_TRUE(waitUntil([&] { return server.connected(); }));
        // No poll follows, so the frame can leave only through the destructor, which writes what
        // is queued before it sends the close frame.
        ws->send("last words");
    }
    EXPECT_TRUE(waitUntil([&] { return !server.connected(); }));
    // The first client sent no text, so the single frame recorded must be the second client's.
    ASSERT_EQ(server.frames().size(), 1u);
    EXPECT_EQ(server.frames()[0].text, "last words");
}

TEST(WebSocketPoll, WakeEndsAWaitingPoll) {
    FakeRoomWs server;
    auto ws = WebSocket::fromUrl(server.url());
    ASSERT_NE(ws, nullptr);
    std::thread waker([&] {
        // Gives the poll time to start waiting. If the wake came first, its handler would still be
        // queued and would end the poll just the same.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        ws->wake();
    });
    const auto begin = std::chrono::steady_clock::now();
    ws->poll(30000);
    waker.join();
    // The limit lies far below the 30 seconds the poll was allowed, so passing means that wake
    // ended it, with ample room for a slow machine.
    EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(10));
    EXPECT_EQ(ws->readyState(), ReadyState::Open);
}

// Both ways a closing handshake can hang, and a server that falls silent, end by their deadline:
// not before it, and long before the defaults (3 s to close, 30 s of silence) would. The state
// changes only while the client polls, so it is read between short polls; only a poll that the
// machine held past the whole deadline may go from the state before straight to Closed.
TEST(WebSocketDeadlines, AHungCloseOrASilentServerEndsTheConnection) {
    using Clock = std::chrono::steady_clock;
    // One way to hang. whileHanging is the state expected until the deadline ends the connection,
    // and logLine shows which deadline it was.
    struct Case {
        const char* name;
        MisbehavingServer::Act act;
        bool clientCloses;
        int idleTimeoutMs;
        ReadyState whileHanging;
        std::chrono::milliseconds deadline;
        const char* logLine;
    };
    // In the first two cases the idle limit of 20000 ms is far beyond the 300 ms close deadline,
    // so only the latter can fire. In the third nobody closes, so the 600 ms idle limit ends the
    // pending read.
    const Case cases[] = {
        {"close frame never answered", MisbehavingServer::Act::Silent, true, 20000, ReadyState::Closing,
         std::chrono::milliseconds(300), "websocket closing handshake not finished by the server within 300 ms"},
        {"server close frame, connection kept", MisbehavingServer::Act::CloseAndHold, false, 20000,
         ReadyState::Closing, std::chrono::milliseconds(300),
         "websocket closing handshake not finished by the server within 300 ms"},
        {"silent server", MisbehavingServer::Act::Silent, false, 600, ReadyState::Open, std::chrono::milliseconds(600),
         "websocket read timed out: nothing heard from the server within 600 ms"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        kelo::test::LogCapture log;
        MisbehavingServer server(c.act);
        WebSocket::Options options;
        options.closeTimeoutMs = 300;
        options.idleTimeoutMs = c.idleTimeoutMs;
        const Clock::time_point connecting = Clock::now(); // the silence counts from the handshake
        auto ws = WebSocket::fromUrl(server.url(), options);
        ASSERT_NE(ws, nullptr);
        // The client can finish its handshake before the server's handler has run, so this waits
        // for the server's side as well.
        ASSERT_TRUE(waitUntil([&] { return server.accepted(); }));
        const Clock::time_point begin = Clock::now(); // the close deadlines count from a later poll
        if (c.clientCloses) {
            ws->close();
        }
        // After ws->close() the state is already Closing, and the silent case is already Open, so
        // for these the state is seen before the first poll.
        bool sawHanging = ws->readyState() == c.whileHanging;
        bool heldPastTheDeadline = false;
        while (ws->readyState() != ReadyState::Closed && Clock::now() - begin < std::chrono::seconds(10)) {
            const ReadyState before = ws->readyState();
            const Clock::time_point polled = Clock::now();
            ws->poll(10);
            const ReadyState state = ws->readyState();
            if (state == c.whileHanging) {
                sawHanging = true;
            } else if (state == ReadyState::Closed) {
                // A poll(10) normally returns after about 10 ms. Only one that took at least the
                // whole deadline may have passed through the hanging state unseen.
                heldPastTheDeadline = Clock::now() - polled >= c.deadline;
            } else {
                EXPECT_EQ(state, before); // e.g. still Open until the server's close frame is read
            }
        }
        const Clock::time_point ended = Clock::now();
        ASSERT_EQ(ws->readyState(), ReadyState::Closed);
        EXPECT_TRUE(sawHanging || heldPastTheDeadline);
        // The idle time starts inside fromUrl, before begin. If 20 ms went by in between, the
        // connection could end 580 ms after begin and still have kept its 600 ms, so the silent
        // case is measured from connecting.
        EXPECT_GE(ended - (c.clientCloses || c.act == MisbehavingServer::Act::CloseAndHold ? begin : connecting),
                  c.deadline);
        EXPECT_LT(ended - begin, std::chrono::seconds(3));
        EXPECT_TRUE(log.contains(c.logLine)) << log.text();
    }
}

// wss: the server must prove it is the URL's host with a certificate from a trusted CA; when it
// cannot, the connection is refused with the reason, and not a byte of the upgrade request (nor
// anything after it) reaches the server.
TEST(WebSocketTls, OnlyAVerifiedServerGetsTheConnection) {
    kelo::test::TlsCertificates certificates;
    ASSERT_TRUE(certificates.ok()) << certificates.error();
    WebSocket::Options options;
    // The system store does not know the test CA, so the client has to be given its file to accept
    // the server.
    options.caFile = certificates.caFile();

    {
        kelo::test::TlsServer server(certificates.server());
        auto ws = WebSocket::fromUrl(server.url("wss", "/api/v1/vmt/ws"), options);
        ASSERT_NE(ws, nullptr);
        EXPECT_EQ(ws->readyState(), ReadyState::Open);
        ws->send("over tls");
        // The server echoes the text, so one received message proves that both directions work
        // through TLS.
        const std::vector<std::string> echoed = receive(*ws, 1);
        ASSERT_EQ(echoed.size(), 1u);
        EXPECT_EQ(echoed[0], "over tls");
        EXPECT_EQ(server.requests(), std::vector<std::string>{"GET /api/v1/vmt/ws"});
        ws->close();
        EXPECT_TRUE(pollUntilClosed(*ws));
    }

    // One certificate the client must refuse, with the CA file it is given and the reason the log
    // has to name.
    struct Refused {
        const char* name;
        kelo::test::TlsIdentity identity;
        std::string caFile;
        const char* reason;
    };
    const Refused refused[] = {
        {"certificate for another host", certificates.otherHost(), certificates.caFile(), "IP address mismatch"},
        {"certificate from an unknown CA", certificates.unknownAuthority(), certificates.caFile(),
         "unable to get local issuer certificate"},
        {"test CA not trusted", certificates.server(), "", "unable to get local issuer certificate"},
    };
    for (const Refused& c : refused) {
        SCOPED_TRACE(c.name);
        kelo::test::LogCapture log;
        kelo::test::TlsServer server(c.identity);
        WebSocket::Options strict;
        strict.caFile = c.caFile;
        EXPECT_EQ(WebSocket::fromUrl(server.url("wss", "/api/v1/vmt/ws"), strict), nullptr);
        EXPECT_TRUE(log.contains("websocket TLS certificate refused, host=127.0.0.1, error=" +
                                 std::string(c.reason)))
            << log.text();
        // The client breaks off during the TLS handshake, so the server neither completes one nor
        // gets a request.
        EXPECT_EQ(server.handshakes(), 0u);
        EXPECT_TRUE(server.requests().empty());
    }

    kelo::test::LogCapture log;
    // The context cannot be built from a missing file, so fromUrl gives up before it opens a
    // connection, even though the server itself has a good certificate.
    options.caFile = "/nonexistent/ca.pem";
    kelo::test::TlsServer server(certificates.server());
    EXPECT_EQ(WebSocket::fromUrl(server.url("wss", "/ws"), options), nullptr);
    EXPECT_TRUE(log.contains("websocket CA file not usable, file=/nonexistent/ca.pem")) << log.text();
}

}  // namespace
