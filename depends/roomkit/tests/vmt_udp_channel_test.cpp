/*
 * Tests the UDP path of the room client at two levels, over loopback sockets. The lower level
 * drives a VmtSocket against a fake UDP server: a first datagram teaches the server the client's
 * port, and only then can the server push frames back to the handler. The upper level runs the
 * whole channel with a fake websocket server beside the UDP one, where pings go out over UDP and
 * acknowledgements return over the websocket. Handlers run while the test thread waits, so results
 * pass through a locked recorder. Where something must not happen, a short real pause gives it
 * time to show.
 */
#include "vmt_udp_channel.h"

#include <gtest/gtest.h>

#include <dirent.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/threads.h"
#include "support/fake_room_udp.h"
#include "support/fake_room_ws.h"
#include "support/log_capture.h"
#include "support/manual_clock.h"
#include "vmt_context.h"
#include "vmt_ws_channel.h"

using kelo::test::threadCount;
using kelo::test::threadCountSettlesAt;

namespace vmt_udp_channel_test {

using kelo::test::FakeRoomEvent;
using kelo::test::FakeRoomUdp;
using kelo::test::FakeRoomWs;
using kelo::test::waitUntil;

constexpr uint64_t kMid = 9001;


// Only the id differs between events, so tests tell them apart by it, and two calls with the same
// id give the same event, as the duplicate check needs.
FakeRoomEvent roomEvent(uint64_t id) {
    FakeRoomEvent event;
    event.id = id;
    event.uid = 5;
    event.dt = 1;
    event.mid = kMid;
    event.event = 2;
    return event;
}

// Collects what a handler receives while the test thread polls it, so both sides take the lock.
template <typename T>
class Recorder {
public:
    void add(const T& value) {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_values.push_back(value);
    }
    // Returns a copy made under the lock, so the caller can compare or walk it while more values
    // arrive.
    std::vector<T> values() const {
        std::lock_guard<std::mutex> guard(m_mutex);
        return m_values;
    }
    std::size_t size() const { return values().size(); }

private:
    mutable std::mutex m_mutex;
    std::vector<T> m_values;
};

// A socket whose next receive or send fails with a chosen error.
class FlakySocket : public VmtSocket {
public:
    using VmtSocket::VmtSocket;
    // Closes while failReceive and failSend still exist. Left to the base destructor, the socket's
    // thread could still be calling the overrides below after these members were gone.
    ~FlakySocket() override { close(); }

    // Holds the errno value to fail with; zero means no failure is waiting. Atomic because the
    // test sets it while the socket is running.
    std::atomic<int> failReceive{0};
    std::atomic<int> failSend{0};

protected:
    ssize_t receiveFrom(int socket, char* buffer, std::size_t size, sockaddr_in& source) override {
        // The exchange takes the error and clears it in one step, so one setting fails one call:
        // after EBADF is set, the next receive returns -1 and the one after it is real.
        if (const int error = failReceive.exchange(0)) {
            errno = error;
            return -1;
        }
        return VmtSocket::receiveFrom(socket, buffer, size, source);
    }
    ssize_t sendTo(int socket, const std::string& datagram, const sockaddr_in& target) override {
        // The real send is skipped on a chosen error, so that datagram cannot reach the server
        // unless the socket sends it again.
        if (const int error = failSend.exchange(0)) {
            errno = error;
            return -1;
        }
        return VmtSocket::sendTo(socket, datagram, target);
    }
};

class VmtUdpSocketTest : public ::testing::Test {
protected:
    VmtSocket::FrameHandler handler() {
        // The handler points into the fixture. Sockets are locals of the test bodies, so they are
        // gone before m_frames is.
        return [this](const std::string& frame) { m_frames.add(frame); };
    }

    // Connects to the fake server and lets it learn the client's address.
    void connect(VmtSocket& socket, const std::string& hello = "hello-from-the-client") {
        socket.connect("127.0.0.1", m_server.port());
        ASSERT_TRUE(socket.running());
        // Counted relative to what has already arrived, so the helper does not need a fresh
        // server. A failed ASSERT in here leaves only this helper, not the calling test.
        const std::size_t before = m_server.datagrams();
        socket.send(hello);
        ASSERT_TRUE(waitUntil([&] { return m_server.datagrams() == before + 1; }));
    }

    std::vector<std::string> received() const {
        std::vector<std::string> texts;
        for (const auto& frame : m_server.frames()) {
            texts.push_back(frame.text);
        }
        return texts;
    }

    kelo::test::LogCapture m_log;
    FakeRoomUdp m_server;
    Recorder<std::string> m_frames;
};

TEST_F(VmtUdpSocketTest, SendsQueuedDatagramsOnceInOrder) {
    VmtSocket socket(handler());
    connect(socket, "datagram-0");
    for (int i = 1; i < 6; ++i) {
        socket.send("datagram-" + std::to_string(i));
    }
    ASSERT_TRUE(waitUntil([&] { return m_server.datagrams() == 6; }));
    // A repeated datagram would arrive during this pause and make the count below seven instead of
    // six.
    std::this_thread::sleep_for(std::chrono::milliseconds(120));
    const std::vector<std::string> texts = received();
    ASSERT_EQ(texts.size(), 6u);
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(texts[i], "datagram-" + std::to_string(i));
    }
}

TEST_F(VmtUdpSocketTest, PassesOnlyDatagramsFromTheServerThatFitTheBuffer) {
    VmtSocket socket(handler());
    connect(socket);
    struct Case {
        std::size_t size;
        bool fromServer;
        bool passed;
    };
    // The limits are tested from both sides: 10 bytes is dropped and 11 passes, 1600 passes and
    // 1601 is dropped. The last two sizes would fit but come from another port.
    const Case kCases[] = {
        {10, true, false}, {11, true, true}, {1600, true, true}, {1601, true, false},
        {4000, true, false}, {11, false, false}, {200, false, false},
    };
    std::vector<std::string> expected;
    for (const Case& c : kCases) {
        const std::string datagram(c.size, c.fromServer ? 's' : 'o');
        ASSERT_TRUE(c.fromServer ? m_server.pushText(datagram) : m_server.pushTextFromOtherPort(datagram));
        if (c.passed) {
            expected.push_back(datagram);
        }
    }
    // Dropped datagrams give no signal to wait for, so a valid one closes the series. Three frames
    // are expected in the end: 11 bytes, 1600 bytes and this one.
    const std::string last = "last-datagram-of-the-test";
    ASSERT_TRUE(m_server.pushText(last));
    expected.push_back(last);
    ASSERT_TRUE(waitUntil([&] { return m_frames.size() == expected.size(); }));
    EXPECT_EQ(m_frames.values(), expected);
    // The counts follow the table: 10 bytes carries nothing, 1601 and 4000 are too long, and two
    // came from the other port.
    EXPECT_EQ(m_log.count("carries nothing"), 1u);
    EXPECT_EQ(m_log.count("longer than 1600 bytes"), 2u);
    EXPECT_EQ(m_log.count("is not the server's"), 2u);
}

TEST_F(VmtUdpSocketTest, RefusesAddressesItCannotUse) {
    // A broadcast address, port zero, a host name that is not resolved, and an empty address each
    // leave the socket not running.
    const struct {
        const char* ip;
        uint16_t port;
    } kCases[] = {{"255.255.255.255", 9000}, {"127.0.0.1", 0}, {"room.example", 9000}, {"", 9000}};
    for (const auto& c : kCases) {
        VmtSocket socket(handler());
        socket.connect(c.ip, c.port);
        EXPECT_FALSE(socket.running()) << c.ip;
        socket.send("dropped");
    }
    // One line for each refused connect; the send that follows must not add another.
    EXPECT_EQ(m_log.count("invalid ip and port"), 4u);
    EXPECT_FALSE(m_log.contains("vmt udp socket OK"));
}

TEST_F(VmtUdpSocketTest, DropsWhatIsSentBeforeConnectOrAfterClose) {
    VmtSocket socket(handler());
    socket.send("before-connect");
    connect(socket, "after-connect");
    socket.close();
    EXPECT_FALSE(socket.running());
    socket.send("after-close");
    std::this_thread::sleep_for(std::chrono::milliseconds(60));
    // The exact list shows both rules: the early datagram was not kept for the later connect, and
    // the late one did not go out.
    EXPECT_EQ(received(), std::vector<std::string>{"after-connect"});
}

TEST_F(VmtUdpSocketTest, MakesANewSocketAfterAHardReceiveError) {
    FlakySocket socket(handler());
    connect(socket, "first-datagram");
    const uint16_t firstPort = m_server.clientPort();
    // EBADF is 9 on Linux, the number expected in the log line below.
    socket.failReceive = EBADF;
    ASSERT_TRUE(waitUntil([&] { return m_log.contains("on_error, reset socket"); }));
    EXPECT_TRUE(m_log.contains("vmt udp recv, ret==-1, error=9"));

    // The server knows only the old port until this datagram arrives, so it has to come before the
    // push.
    socket.send("second-datagram");
    ASSERT_TRUE(waitUntil([&] { return m_server.datagrams() == 2; }));
    EXPECT_NE(m_server.clientPort(), firstPort);
    ASSERT_TRUE(m_server.pushText("reaches-the-new-socket"));
    EXPECT_TRUE(waitUntil([&] { return m_frames.size() == 1; }));
}

TEST_F(VmtUdpSocketTest, ASoftReceiveErrorKeepsTheSocket) {
    FlakySocket socket(handler());
    connect(socket);
    socket.failReceive = EINTR;
    std::this_thread::sleep_for(std::chrono::milliseconds(120));
    // Nothing is sent first, so the server still aims at the old port. The frame can arrive only
    // if the socket was kept.
    ASSERT_TRUE(m_server.pushText("still-the-same-socket"));
    EXPECT_TRUE(waitUntil([&] { return m_frames.size() == 1; }));
    EXPECT_FALSE(m_log.contains("reset socket"));
}

TEST_F(VmtUdpSocketTest, AFailedSendIsNotRepeatedAndAHardOneResetsTheSocket) {
    const struct {
        int error;
        bool reset;
    } kCases[] = {{EAGAIN, false}, {EBADF, true}, {EADDRNOTAVAIL, true}};
    for (const auto& c : kCases) {
        kelo::test::LogCapture log;
        FakeRoomUdp server;
        FlakySocket socket(handler());
        // The connect() helper does not fit here: it waits for its first datagram to arrive, and
        // here the first one is meant to be lost.
        socket.connect("127.0.0.1", server.port());
        socket.failSend = c.error;
        socket.send("lost-datagram");
        // The second datagram waits until the socket reports that it has recovered, so a reset
        // still under way cannot swallow it.
        ASSERT_TRUE(waitUntil([&] { return log.contains("it's ok now"); })) << c.error;
        socket.send("kept-datagram");
        ASSERT_TRUE(waitUntil([&] { return server.datagrams() == 1; })) << c.error;
        // Gives a repeat of the lost datagram time to appear; the server would then hold two
        // frames instead of one.
        std::this_thread::sleep_for(std::chrono::milliseconds(60));
        ASSERT_EQ(server.frames().size(), 1u) << c.error;
        EXPECT_EQ(server.frames()[0].text, "kept-datagram") << c.error;
        EXPECT_TRUE(log.contains("vmt udp send, ret==-1, error=" + std::to_string(c.error))) << c.error;
        EXPECT_EQ(log.contains("on_error, reset socket"), c.reset) << c.error;
    }
}

TEST_F(VmtUdpSocketTest, ConnectsAndClosesManyTimesWithoutLeavingAThread) {
    const std::size_t before = threadCount();
    VmtSocket socket(handler());
    for (int round = 0; round < 50; ++round) {
        socket.connect("127.0.0.1", m_server.port());  // a running thread is stopped first
        socket.send("round-" + std::to_string(round));
        // Rounds 0, 3 and so on up to 48 close the socket; the others leave it running for the
        // next connect to replace. Round 49 leaves it open, hence the close after the loop.
        if (round % 3 == 0) {
            socket.close();
            EXPECT_TRUE(threadCountSettlesAt(before));
        }
    }
    socket.close();
    EXPECT_TRUE(threadCountSettlesAt(before));
    EXPECT_FALSE(m_log.contains("close failed"));
}

// The UDP channel as the websocket loop drives it.
class VmtUdpChannelTest : public ::testing::Test {
protected:
    VmtUdpChannelTest() : m_context("127.0.0.1") {
        m_context.setMid(kMid);
        VmtChannelSettings settings;
        settings.websocketScheme = "ws";
        settings.websocketHost = m_ws.hostPort();
        settings.pollMs = 10;
        settings.passSleepMs = 5;
        m_channel = std::make_unique<VmtThread>(
            m_context,
            [this](VmtEventItem& item) {
                // Recorded before the stop, so the event that triggers the stop is still counted.
                m_events.add(item.id);
                if (m_stopOnEvent) {
                    m_channel->stop();
                }
            },
            settings);
    }

    void start() {
        m_channel->start(VmtChannelTarget{kMid, 8, 1, "udp-cookie", "udp-device", m_udp.hostPort()});
        // Events are acknowledged over the websocket, so a test goes on only once that session is
        // open.
        ASSERT_TRUE(waitUntil([&] { return m_ws.sessions() == 1; }));
    }

    kelo::test::ManualClock m_clock;
    kelo::test::LogCapture m_log;
    FakeRoomWs m_ws;
    FakeRoomUdp m_udp;
    VmtContext m_context;
    // Declared before m_channel and so destroyed after it: the sink may still add an id while the
    // channel shuts down.
    Recorder<uint64_t> m_events;
    std::unique_ptr<VmtThread> m_channel;
    std::atomic<bool> m_stopOnEvent{false};
};

TEST_F(VmtUdpChannelTest, PingsEverySecondOnlyWhileSwitchedOn) {
    start();
    std::this_thread::sleep_for(std::chrono::milliseconds(60));
    EXPECT_EQ(m_udp.datagrams(), 0u);

    m_channel->enableUdp(true);
    // The first ping needs no clock step after switching on, and its tick starts at 0.
    ASSERT_TRUE(waitUntil([&] { return m_udp.frames("ping").size() == 1; }));
    Json::Value ping = m_udp.frames("ping")[0].inner;
    EXPECT_EQ(ping["tick"].asUInt(), 0u);
    EXPECT_EQ(ping["mid"].asUInt64(), kMid);
    EXPECT_EQ(ping["uid"].asUInt64(), 8u);
    EXPECT_EQ(ping["cookie"].asString(), "udp-cookie");

    // The manual clock stops one millisecond short of the interval, while the real pause lets the
    // loop run. 999 gives no ping; 999 + 1 = 1000 gives the second.
    m_clock.advance(999);
    std::this_thread::sleep_for(std::chrono::milliseconds(60));
    EXPECT_EQ(m_udp.frames("ping").size(), 1u);
    m_clock.advance(1);
    ASSERT_TRUE(waitUntil([&] { return m_udp.frames("ping").size() == 2; }));
    EXPECT_EQ(m_udp.frames("ping")[1].inner["tick"].asUInt(), 1u);

    m_channel->enableUdp(false);
    // Five intervals pass while switched off, so a channel that still pinged would show more than
    // two.
    m_clock.advance(5000);
    std::this_thread::sleep_for(std::chrono::milliseconds(60));
    EXPECT_EQ(m_udp.frames("ping").size(), 2u);
    EXPECT_TRUE(m_udp.problems().empty());
    EXPECT_FALSE(m_log.contains("udp-cookie"));
}

TEST_F(VmtUdpChannelTest, EventsFromTheServerArriveAndAreAcknowledgedOverTheWebsocket) {
    start();
    m_channel->enableUdp(true);
    // The server can push only after it has learned the client's address, which the first ping
    // brings.
    ASSERT_TRUE(waitUntil([&] { return m_udp.hasClient(); }));

    ASSERT_TRUE(m_udp.pushEvent(roomEvent(51)));
    ASSERT_TRUE(m_udp.pushTextFromOtherPort(kelo::test::roomEventFrame(roomEvent(52))));
    ASSERT_TRUE(m_ws.pushEvent(roomEvent(51)));  // the same event on the other channel
    ASSERT_TRUE(m_udp.pushEvent(roomEvent(53)));
    // Three acknowledgements for two delivered events: 51 is acknowledged on each channel but
    // handed on once, 53 once, and 52 from the wrong port gets none.
    ASSERT_TRUE(waitUntil([&] { return m_ws.acks().size() == 3; }));
    EXPECT_EQ(m_events.values(), (std::vector<uint64_t>{51, 53}));
    EXPECT_TRUE(m_log.contains("is not the server's"));
    EXPECT_TRUE(m_udp.frames("event_ack").empty());
    EXPECT_TRUE(m_ws.problems().empty());
}

TEST_F(VmtUdpChannelTest, AnEventSinkOnTheUdpThreadMayStopTheChannel) {
    start();
    m_channel->enableUdp(true);
    ASSERT_TRUE(waitUntil([&] { return m_udp.hasClient(); }));
    // The sink now calls stop() from within the channel's own event delivery, so a stop that
    // waited for that same thread to end would hang here.
    m_stopOnEvent = true;
    ASSERT_TRUE(m_udp.pushEvent(roomEvent(81)));
    ASSERT_TRUE(waitUntil([&] { return !m_channel->running(); }));
    EXPECT_EQ(m_events.values(), std::vector<uint64_t>{81});
    // A second stop from outside has to be harmless, and only logs that nothing is running.
    m_channel->stop();
    EXPECT_TRUE(m_log.contains("vmt websocket stop, not running"));
}

}  // namespace vmt_udp_channel_test
