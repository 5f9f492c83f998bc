#include "tonelink_socket.h"

#include "support/fake_audio_proxy.h"
#include "support/manual_clock.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <mutex>
#include <vector>

namespace tonelink {
namespace {

class RecordingHandler : public ITonelinkSocketHandler {
public:
    void onConnected() override { ++connected; }
    void onData(const char* data, int len) override {
        std::lock_guard<std::mutex> guard(lock);
        lengths.push_back(len);
    }
    void onError() override { ++errors; }
    std::vector<int> received() {
        std::lock_guard<std::mutex> guard(lock);
        return lengths;
    }
    std::atomic<int> connected{0};
    std::atomic<int> errors{0};
    std::mutex lock;
    std::vector<int> lengths;
};

// A bare UDP socket on 127.0.0.1 playing proxy or intruder.
struct Endpoint {
    Endpoint() {
        fd = ::socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in addr = test::FakeAudioProxy::loopback(0);
        ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
        socklen_t len = sizeof(addr);
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
        port = ntohs(addr.sin_port);
    }
    ~Endpoint() { ::close(fd); }
    void sendTo(uint16_t to, size_t len) {
        const std::string bytes(len, 'x');
        sockaddr_in addr = test::FakeAudioProxy::loopback(to);
        ::sendto(fd, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
    }
    std::string receive() {
        char buffer[2048];
        pollfd pfd{fd, POLLIN, 0};
        if (::poll(&pfd, 1, 5000) <= 0)
            return std::string();
        const ssize_t n = ::recv(fd, buffer, sizeof(buffer), 0);
        return n > 0 ? std::string(buffer, static_cast<size_t>(n)) : std::string();
    }
    int fd = -1;
    uint16_t port = 0;
};

TEST(UdpSocket, SleepDelayShrinksWithTheSession) {
    const std::vector<std::pair<size_t, int>> cases = {{0, 10}, {2, 10}, {3, 5}, {4, 5}, {5, 2}, {7, 2}, {8, 1}, {40, 1}};
    for (const auto& c : cases)
        EXPECT_EQ(TonelinkSocket::delayForMembers(c.first), c.second) << "members=" << c.first;
}

TEST(UdpSocket, QueueIsTrimmedOrEmptiedWhenTheLoopStalls) {
    kelo::test::ManualClock clock;
    RecordingHandler handler;
    TonelinkSocket socket(&handler);

    socket.send("dropped while no loop runs");
    EXPECT_EQ(socket.queueSize(), 0u);

    socket.setLastSendPass(protoMonotonicTime64()); // a pass just now: only trimmed
    for (int i = 0; i < 51; ++i)
        socket.send("leave", true);
    EXPECT_EQ(socket.queueSize(), TonelinkSocket::kQueueKeep);
    EXPECT_FALSE(socket.resetRequested());

    clock.advance(1500); // the last pass is 1.5 s old: the socket is stuck
    socket.send("leave", true);
    socket.send("leave", true);
    EXPECT_EQ(socket.queueSize(), 0u);
    EXPECT_TRUE(socket.resetRequested());
}

TEST(UdpSocket, ReadsOnlyTheProxysDatagramsLongerThanAHeader) {
    Endpoint proxy;
    Endpoint intruder;
    RecordingHandler handler;
    TonelinkSocket socket(&handler);
    ASSERT_TRUE(socket.connect("127.0.0.1", proxy.port));
    ASSERT_TRUE(kelo::test::waitUntil([&] { return handler.connected == 1 && socket.localPort() != 0; }));

    proxy.sendTo(socket.localPort(), 10);
    intruder.sendTo(socket.localPort(), 11);
    proxy.sendTo(socket.localPort(), 11);
    proxy.sendTo(socket.localPort(), 12); // marks the end
    ASSERT_TRUE(kelo::test::waitUntil([&] { return handler.received().size() >= 2; }));
    EXPECT_EQ(handler.received(), (std::vector<int>{11, 12}));

    socket.send("to the proxy");
    EXPECT_EQ(proxy.receive(), "to the proxy");
}

// A handler whose first datagram holds the loop until the test lets it go.
class HoldingHandler : public RecordingHandler {
public:
    void onData(const char* data, int len) override {
        RecordingHandler::onData(data, len);
        std::unique_lock<std::mutex> guard(holdLock);
        held = true;
        changed.notify_all();
        changed.wait(guard, [this] { return released; });
    }
    void waitHeld() {
        std::unique_lock<std::mutex> guard(holdLock);
        changed.wait(guard, [this] { return held; });
    }
    void release() {
        std::lock_guard<std::mutex> guard(holdLock);
        released = true;
        changed.notify_all();
    }
    std::mutex holdLock;
    std::condition_variable changed;
    bool held = false;
    bool released = false;
};

// Bytes the kernel holds for the IPv4 UDP socket bound to port on this machine (the rx_queue
// column of /proc/net/udp); -1 when no such socket is listed.
long receiveQueueBytes(uint16_t port) {
    std::ifstream table("/proc/net/udp");
    std::string line;
    std::getline(table, line); // the header
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string slot, local, remote, state, queues;
        fields >> slot >> local >> remote >> state >> queues;
        const std::size_t colon = local.find(':');
        const std::size_t split = queues.find(':');
        if (colon == std::string::npos || split == std::string::npos ||
            std::strtoul(local.c_str() + colon + 1, nullptr, 16) != port)
            continue;
        return std::strtol(queues.c_str() + split + 1, nullptr, 16);
    }
    return -1;
}

// Holds the loop in its first datagram, like HoldingHandler, and notes the socket's pass count
// when the datagram it waits for last comes in.
class CountingHoldingHandler : public HoldingHandler {
public:
    explicit CountingHoldingHandler(std::size_t last) : m_last(last) {}
    void onData(const char* data, int len) override {
        if (received().size() + 1 == m_last)
            passesAtLast = socket->passCount();
        HoldingHandler::onData(data, len);
    }
    const TonelinkSocket* socket = nullptr; // set before the socket connects
    std::atomic<uint32_t> passesAtLast{0};

private:
    std::size_t m_last;
};

// At ten members some 450 datagrams a second reach the link, and on a loaded machine each pass of
// the loop lasts several milliseconds: a pass takes everything that waits on the socket, so the
// datagrams that came in while the loop was busy cost one pass, not one each.
TEST(UdpSocket, APassTakesEveryDatagramThatWaits) {
    constexpr int kWaiting = 60;
    Endpoint proxy;
    CountingHoldingHandler handler(kWaiting + 1);
    TonelinkSocket socket(&handler);
    handler.socket = &socket;
    socket.setSleepDelay(TonelinkSocket::delayForMembers(10));
    ASSERT_TRUE(socket.connect("127.0.0.1", proxy.port));
    ASSERT_TRUE(kelo::test::waitUntil([&] { return handler.connected == 1 && socket.localPort() != 0; }));

    proxy.sendTo(socket.localPort(), 100);
    handler.waitHeld(); // the loop is busy with the first datagram
    // The loopback may hand a sent datagram over a little later on a busy machine: the loop is let
    // go only once the kernel holds every one of them (each takes the same room in the queue).
    proxy.sendTo(socket.localPort(), 100);
    long oneDatagram = 0;
    ASSERT_TRUE(kelo::test::waitUntil([&] { return (oneDatagram = receiveQueueBytes(socket.localPort())) > 0; }));
    for (int i = 1; i < kWaiting; ++i)
        proxy.sendTo(socket.localPort(), 100);
    ASSERT_TRUE(kelo::test::waitUntil([&] { return receiveQueueBytes(socket.localPort()) >= kWaiting * oneDatagram; }))
        << receiveQueueBytes(socket.localPort()) << " bytes queued, " << oneDatagram << " per datagram";
    const uint32_t passes = socket.passCount();
    handler.release();
    ASSERT_TRUE(kelo::test::waitUntil([&] { return handler.received().size() == size_t(kWaiting + 1); }))
        << handler.received().size() << " of " << kWaiting + 1;
    // Counted when the last datagram came in, not when the test looks: the loop goes on making
    // empty passes meanwhile. The busy pass is still under way then, so it has not counted itself.
    EXPECT_EQ(handler.passesAtLast.load() - passes, 0u);
}

TEST(UdpSocket, RejectsBadAddressesAndClosesRepeatedly) {
    RecordingHandler handler;
    TonelinkSocket socket(&handler);
    EXPECT_FALSE(socket.connect("not an address", 4000));
    EXPECT_FALSE(socket.connect("127.0.0.1", 0));
    Endpoint proxy;
    for (int i = 0; i < 5; ++i) {
        ASSERT_TRUE(socket.connect("127.0.0.1", proxy.port));
        ASSERT_TRUE(kelo::test::waitUntil([&] { return handler.connected == i + 1; }));
        socket.close();
        socket.close();
        EXPECT_FALSE(socket.running());
    }
    EXPECT_EQ(handler.errors, 0);
}

} // namespace
} // namespace tonelink
