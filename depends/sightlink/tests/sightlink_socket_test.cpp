// The socket of a link: budgeted send rounds, bounded queues, and only the proxy's datagrams in.
#include "sightlink_socket.h"

#include "support/manual_clock.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <vector>

namespace sightlink {
namespace {

using kelo::test::waitUntil;

class RecordingHandler : public ISightlinkSocketHandler {
public:
    void onConnected() override { ++connected; }
    void onData(const char* data, int len) override {
        std::lock_guard<std::mutex> guard(lock);
        received.emplace_back(data, static_cast<size_t>(len));
    }
    void onError() override { ++errors; }
    size_t count() {
        std::lock_guard<std::mutex> guard(lock);
        return received.size();
    }
    std::atomic<int> connected{0};
    std::atomic<int> errors{0};
    std::mutex lock;
    std::vector<std::string> received;
};

// A UDP socket on 127.0.0.1 that stands in for the proxy or for a stranger.
struct LoopbackPeer {
    LoopbackPeer() {
        fd = ::socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
        socklen_t len = sizeof(addr);
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
        port = ntohs(addr.sin_port);
    }
    ~LoopbackPeer() { ::close(fd); }
    void sendTo(uint16_t toPort, const std::string& bytes) {
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        to.sin_port = htons(toPort);
        ::sendto(fd, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof(to));
    }
    // The next datagram that comes within the deadline; empty when none does.
    std::string receive(std::chrono::milliseconds deadline = std::chrono::milliseconds(30000)) {
        pollfd pfd{fd, POLLIN, 0};
        if (::poll(&pfd, 1, static_cast<int>(deadline.count())) != 1)
            return std::string();
        char buffer[2048];
        const ssize_t n = ::recv(fd, buffer, sizeof(buffer), 0);
        return n > 0 ? std::string(buffer, static_cast<size_t>(n)) : std::string();
    }
    int fd = -1;
    uint16_t port = 0;
};

class SightlinkSocketTest : public ::testing::Test {
protected:
    void fill(size_t n) {
        for (size_t i = 0; i < n; ++i)
            socket.sendData("datagram-bytes", 14);
    }
    SightlinkQuality quality;
    RecordingHandler handler;
    SightlinkSocket socket{quality, &handler};
};

TEST_F(SightlinkSocketTest, RefusesBroadcastAddressAndPortZero) {
    EXPECT_FALSE(socket.connect("255.255.255.255", 4000));
    EXPECT_FALSE(socket.connect("127.0.0.1", 0));
    EXPECT_FALSE(socket.connect("no address", 4000));
    EXPECT_FALSE(socket.running());
    EXPECT_EQ(handler.connected.load(), 0);
}

TEST_F(SightlinkSocketTest, SendRoundFollowsTheBudgetAndTheShrinkingQueue) {
    struct Case {
        size_t queued;
        size_t resends;
        int sent;
    };
    // Unlimited upload: a budget of 15, not raised (it is above 10).
    const Case cases[] = {{3, 0, 2}, {41, 0, 15}, {41, 1, 15}, {1, 0, 1}, {0, 1, 1}, {0, 0, 0}};
    for (const Case& c : cases) {
        SightlinkSocket fresh(quality, &handler);
        for (size_t i = 0; i < c.queued; ++i)
            fresh.sendData("x-datagram", 10);
        for (size_t i = 0; i < c.resends; ++i)
            fresh.resend("r-datagram", 10);
        EXPECT_EQ(fresh.sendRound(), c.sent) << c.queued << " queued, " << c.resends << " resends";
    }
}

TEST_F(SightlinkSocketTest, QueuesAreBoundedAndABlockedLoopLosesTheWholeQueue) {
    fill(501);
    EXPECT_EQ(socket.sendQueueSize(), 499u); // no round yet: trimmed, oldest first

    for (int i = 0; i < 61; ++i)
        socket.resend("resend-bytes", 12);
    EXPECT_EQ(socket.resendQueueSize(), 59u);

    kelo::test::ManualClock clock;
    SightlinkSocket blocked(quality, &handler);
    blocked.sendRound(); // a round ran, then nothing for 1100 ms
    clock.advance(1100);
    for (int i = 0; i < 501; ++i)
        blocked.sendData("datagram-bytes", 14);
    EXPECT_EQ(blocked.sendQueueSize(), 0u);
}

TEST_F(SightlinkSocketTest, TakesOnlyTheProxysDatagramsLongerThanAHeader) {
    LoopbackPeer proxy;
    LoopbackPeer stranger;
    ASSERT_TRUE(socket.connect("127.0.0.1", proxy.port));
    ASSERT_TRUE(waitUntil([&] { return handler.connected.load() == 1 && socket.localPort() != 0; }));

    stranger.sendTo(socket.localPort(), std::string(40, 's'));
    proxy.sendTo(socket.localPort(), std::string(10, 'h'));
    proxy.sendTo(socket.localPort(), std::string(11, 'p'));
    ASSERT_TRUE(waitUntil([&] { return handler.count() >= 1; }));
    // The stranger's datagram came first; give the loop rounds to have dropped it.
    socket.sendData("flush", 5);
    proxy.sendTo(socket.localPort(), std::string(12, 'q'));
    ASSERT_TRUE(waitUntil([&] { return handler.count() >= 2; }));
    std::lock_guard<std::mutex> guard(handler.lock);
    ASSERT_EQ(handler.received.size(), 2u);
    EXPECT_EQ(handler.received[0], std::string(11, 'p'));
    EXPECT_EQ(handler.received[1], std::string(12, 'q'));
}

// Rounds a minute apart, far beyond the waits' deadlines: a datagram that goes out before then went
// out in a round that its queueing started.
TEST_F(SightlinkSocketTest, ADatagramQueuedWhileIdleGoesOutAtOnceWhileRoundsThatSendKeepTheirSpacing) {
    LoopbackPeer proxy;
    SightlinkSocket slow(quality, &handler, 60000);
    ASSERT_TRUE(slow.connect("127.0.0.1", proxy.port));
    ASSERT_TRUE(waitUntil([&] { return slow.idle(); })); // a round found nothing to send

    slow.sendData("first", 5);
    EXPECT_EQ(proxy.receive(), "first");

    // The round that sent it is followed by the whole pause: what is queued now waits for it.
    slow.sendData("a", 1);
    slow.resend("b", 1);
    EXPECT_EQ(slow.sendQueueSize(), 1u);
    EXPECT_EQ(slow.resendQueueSize(), 1u);
    slow.close(); // wakes the pause: close does not wait out the minute
    EXPECT_FALSE(slow.running());
}

TEST_F(SightlinkSocketTest, CloseJoinsTheThreadAndConnectStartsAgain) {
    LoopbackPeer proxy;
    for (int round = 1; round <= 5; ++round) {
        ASSERT_TRUE(socket.connect("127.0.0.1", proxy.port));
        ASSERT_TRUE(waitUntil([&] { return handler.connected.load() == round; }));
        socket.close();
        EXPECT_FALSE(socket.running());
    }
}

} // namespace
} // namespace sightlink
