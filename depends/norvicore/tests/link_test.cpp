#include <norvicore/link.h>

#include "support/log_capture.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

// inet_addr gives network byte order, which goes unchanged into socket addresses, connect calls
// and comparisons with event addresses. Ports, in contrast, are kept in host order.
const uint32_t kLoopback = inet_addr("127.0.0.1");
constexpr auto kPatience = 30s; // how long a test waits for an event that must come, also when loaded

// ---- peers on 127.0.0.1 ----

std::string frame(const std::string& payload)
{
    // A packet on the wire is a 4-byte big-endian length and then the payload; the length does not
    // count itself. For "second" that is 00 00 00 06 followed by six letters.
    const uint32_t length = htonl(static_cast<uint32_t>(payload.size()));
    return std::string(reinterpret_cast<const char*>(&length), 4) + payload;
}

// Builds the header alone, so that a test can announce a length that does not match the bytes
// after it.
std::string frameHeader(uint32_t length)
{
    const uint32_t big = htonl(length);
    return std::string(reinterpret_cast<const char*>(&big), 4);
}

bool writeAll(int fd, const std::string& bytes)
{
    size_t done = 0;
    while (done < bytes.size()) {
        // send may take just a part of the bytes, hence the loop. MSG_NOSIGNAL turns a write to a
        // closed connection into an error result, where SIGPIPE would otherwise end the whole test
        // process.
        const ssize_t sent = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (sent <= 0) {
            return false;
        }
        done += static_cast<size_t>(sent);
    }
    return true;
}

// A TCP peer: accepts connections and, when echoing, sends every byte back as it came.
class TcpPeer {
public:
    explicit TcpPeer(bool echo = true) : m_echo(echo)
    {
        m_listen = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = kLoopback;
        ::bind(m_listen, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::listen(m_listen, 8);
        // The address was bound with port 0, so the system picked a free port; getsockname reads
        // it back.
        socklen_t length = sizeof address;
        ::getsockname(m_listen, reinterpret_cast<sockaddr*>(&address), &length);
        m_port = ntohs(address.sin_port);
        // The thread starts last, once the socket listens and the port is known.
        m_thread = std::thread([this] { serve(); });
    }
    ~TcpPeer()
    {
        // The thread is joined before any descriptor is closed, so it cannot poll or accept on a
        // closed one. When idle it notices the flag within the 20 ms poll timeout.
        m_stop = true;
        m_thread.join();
        closeClients();
        ::close(m_listen);
    }

    uint16_t port() const { return m_port; }

    // Counts every connection accepted so far, including those gone since. The system completes a
    // client's connect before serve() accepts it, so a test must wait here before sendToClients or
    // closeClients, which would otherwise find an empty list.
    bool waitForClients(size_t count)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(lock, kPatience, [&] { return m_accepted >= count; });
    }
    // Counts connections whose end serve() noticed while reading; those ended by closeClients are
    // not included.
    bool waitForHangUps(size_t count)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(lock, kPatience, [&] { return m_hangUps >= count; });
    }
    void sendToClients(const std::string& bytes)
    {
        // Holding the mutex while writing keeps serve() from closing one of these descriptors
        // midway. It also stops echoing and accepting until the write is done.
        std::lock_guard<std::mutex> lock(m_mutex);
        for (int fd : m_clients) {
            writeAll(fd, bytes);
        }
    }
    void closeClients()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (int fd : m_clients) {
            ::close(fd);
        }
        // Emptying the list tells serve() to skip these descriptors and lets the destructor call
        // this method again without closing them twice.
        m_clients.clear();
    }

private:
    void serve()
    {
        while (!m_stop) {
            // Entry 0 is the listening socket and the others are a copy of the client list. The
            // copy is taken under the mutex, but poll runs without it, so that sending and closing
            // can go on meanwhile.
            std::vector<pollfd> watched{{m_listen, POLLIN, 0}};
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                for (int fd : m_clients) {
                    watched.push_back({fd, POLLIN, 0});
                }
            }
            if (::poll(watched.data(), watched.size(), 20) <= 0) {
                continue;
            }
            std::lock_guard<std::mutex> lock(m_mutex);
            if (watched[0].revents & POLLIN) {
                m_clients.push_back(::accept(m_listen, nullptr, nullptr));
                ++m_accepted;
            }
            for (size_t i = 1; i < watched.size(); ++i) {
                const int fd = watched[i].fd;
                // closeClients may have run during the poll, so a descriptor counts only if it is
                // still in the list. A client accepted just above is not in watched and gets its
                // turn in the next round.
                if (!(watched[i].revents & (POLLIN | POLLHUP | POLLERR)) ||
                    std::find(m_clients.begin(), m_clients.end(), fd) == m_clients.end()) {
                    continue;
                }
                char buffer[65536];
                const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
                // 0 means that the other side closed, a negative result means an error such as a
                // reset; both count as a hang-up.
                if (got <= 0) {
                    ::close(fd);
                    m_clients.erase(std::find(m_clients.begin(), m_clients.end(), fd));
                    ++m_hangUps;
                } else if (m_echo) {
                    writeAll(fd, std::string(buffer, static_cast<size_t>(got)));
                }
            }
            m_changed.notify_all();
        }
    }

    bool m_echo;
    int m_listen = -1;
    uint16_t m_port = 0;
    std::atomic<bool> m_stop{false};
    // Guards m_clients, m_accepted and m_hangUps, which the serving thread shares with the test's
    // thread.
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<int> m_clients;
    size_t m_accepted = 0;
    size_t m_hangUps = 0;
    std::thread m_thread;
};

// A UDP peer that sends every datagram back to its sender, until closed.
class UdpEchoPeer {
public:
    UdpEchoPeer()
    {
        m_fd = ::socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = kLoopback;
        ::bind(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
        socklen_t length = sizeof address;
        ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&address), &length);
        m_port = ntohs(address.sin_port);
        m_thread = std::thread([this] { serve(); });
    }
    ~UdpEchoPeer() { close(); }

    uint16_t port() const { return m_port; }
    void close()
    {
        // After the join the thread is no longer joinable, so the destructor does nothing when a
        // test has already closed the peer.
        if (m_thread.joinable()) {
            m_stop = true;
            m_thread.join();
            ::close(m_fd);
        }
    }

private:
    void serve()
    {
        while (!m_stop) {
            pollfd watched{m_fd, POLLIN, 0};
            if (::poll(&watched, 1, 20) <= 0) {
                continue;
            }
            char buffer[65536];
            sockaddr_in from{};
            socklen_t length = sizeof from;
            const ssize_t got =
                ::recvfrom(m_fd, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &length);
            // One datagram is read and sent back as one datagram, which keeps packet boundaries
            // without a length header. Empty ones are dropped.
            if (got > 0) {
                ::sendto(m_fd, buffer, static_cast<size_t>(got), 0, reinterpret_cast<sockaddr*>(&from),
                         length);
            }
        }
    }

    int m_fd = -1;
    uint16_t m_port = 0;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

// A TCP peer whose accept queue is full: a connect to it stays unanswered (SYN dropped).
class StuckPeer {
public:
    StuckPeer()
    {
        m_listen = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = kLoopback;
        ::bind(m_listen, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::listen(m_listen, 0);
        socklen_t length = sizeof address;
        ::getsockname(m_listen, reinterpret_cast<sockaddr*>(&address), &length);
        m_port = ntohs(address.sin_port);
        // On Linux a backlog of 0 still leaves room for one waiting connection. This socket takes
        // that place and is not accepted, so the next connect stays pending.
        m_filler = ::socket(AF_INET, SOCK_STREAM, 0);
        ::connect(m_filler, reinterpret_cast<sockaddr*>(&address), sizeof address);
    }
    ~StuckPeer()
    {
        ::close(m_filler);
        ::close(m_listen);
    }
    uint16_t port() const { return m_port; }

private:
    int m_listen = -1;
    int m_filler = -1;
    uint16_t m_port = 0;
};

// ---- a handler that records what reaches it ----

struct Event {
    explicit Event(std::string eventKind, uint32_t id = 0, std::string bytes = {}, uint32_t fromIp = 0,
                   uint16_t fromPort = 0)
        : kind(std::move(eventKind)), connId(id), data(std::move(bytes)), ip(fromIp), port(fromPort)
    {
    }
    std::string kind; // connected, accept, error, data
    // Fields that a kind does not supply keep 0 or stay empty: "accept" has no id, and only "data"
    // fills the bytes, ip and port.
    uint32_t connId;
    std::string data;
    uint32_t ip;
    uint16_t port;
    uint32_t statusDuring = 0; // the link's status while the callback ran
};

// Collects callbacks from the event thread so that a test can wait for them and look at them later
// from its own thread.
class Recorder : public IProtoLinkHandler {
public:
    ProtoLinkImp* link = nullptr; // sampled during callbacks when set
    // Both hooks run on the thread of the callback, before the event is recorded and without
    // m_mutex held. Once waitFor sees the event, the hook's work is therefore finished. They are
    // not guarded, so set them before the event can occur.
    std::function<void()> whenAccepting;
    std::function<void(uint32_t)> whenFailing;

    void onConnected(uint32_t connId) override { add(Event("connected", connId)); }
    void onAccept() override
    {
        if (whenAccepting) {
            whenAccepting();
        }
        add(Event("accept"));
    }
    void onError(uint32_t connId) override
    {
        Event event("error", connId);
        // Sampled before the hook runs, since the hook may reconnect and so change the status.
        event.statusDuring = link != nullptr ? link->getStatus() : 0;
        if (whenFailing) {
            whenFailing(connId);
        }
        add(event);
    }
    int onData(uint64_t, const char* data, uint32_t len, uint32_t connId, uint32_t ip,
               uint16_t port) override
    {
        // The bytes are copied into the event, so a test can read them after the callback has
        // returned.
        add(Event("data", connId, std::string(data, len), ip, port));
        return 0;
    }
    void onTimer(int) override {}

    // Waits until count events of this kind have been recorded since the start, not count new
    // ones. A second connection is thus awaited with a count of 2; with 1 the call would return at
    // once.
    bool waitFor(const std::string& kind, size_t count = 1)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(lock, kPatience, [&] { return countLocked(kind) >= count; });
    }
    size_t count(const std::string& kind)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return countLocked(kind);
    }
    // Returns copies, so the caller can examine them without the lock while further events arrive.
    std::vector<Event> events(const std::string& kind)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        std::vector<Event> found;
        std::copy_if(m_events.begin(), m_events.end(), std::back_inserter(found),
                     [&](const Event& event) { return event.kind == kind; });
        return found;
    }
    std::vector<std::string> payloads()
    {
        std::vector<std::string> found;
        for (const Event& event : events("data")) {
            found.push_back(event.data);
        }
        return found;
    }

private:
    void add(Event event)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_events.push_back(std::move(event));
        m_changed.notify_all();
    }
    // The caller must hold m_mutex. Locking here would deadlock, because the predicate in waitFor
    // already runs with the mutex held.
    size_t countLocked(const std::string& kind) const
    {
        return static_cast<size_t>(std::count_if(m_events.begin(), m_events.end(),
                                                 [&](const Event& event) { return event.kind == kind; }));
    }

    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<Event> m_events;
};

// A TCP or UDP link of our own with its recorder.
struct TestLink {
    explicit TestLink(uint32_t kind = ProtoLinkImp::kTcp, bool encrypt = false)
        : link(&recorder, kind, encrypt)
    {
        recorder.link = &link;
    }
    // Suits the first connection of a link: after a reconnect the earlier "connected" event would
    // satisfy the wait immediately.
    bool connectTo(uint16_t port)
    {
        link.connect(kLoopback, port);
        return recorder.waitFor("connected") && link.getStatus() == ProtoLinkImp::kStatusConnected;
    }
    void send(const std::string& bytes) { link.send(bytes.data(), static_cast<uint32_t>(bytes.size()), 0, 0); }

    // Declared before link and so destroyed after it: the handler still exists while the link
    // shuts down.
    Recorder recorder;
    ProtoLinkImp link;
};

// The link finishes an error after the handler's onError returns: wait for that end state.
bool closedAfterError(const ProtoLinkImp& link)
{
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    // No event announces this end state, so it is polled. During onError the status is still
    // kStatusFailed, and a check made right after the "error" event could come too early.
    while (link.getStatus() != ProtoLinkImp::kStatusClosed || link.getConnId() != 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

int socketryThreads()
{
    int count = 0;
    DIR* tasks = ::opendir("/proc/self/task");
    // Linux lists each thread of the process as a directory here, with its name in comm. A thread
    // that ends before its file is opened leaves name empty and is not counted.
    while (dirent* entry = ::readdir(tasks)) {
        std::ifstream comm(std::string("/proc/self/task/") + entry->d_name + "/comm");
        std::string name;
        std::getline(comm, name);
        count += name == "socketry" ? 1 : 0;
    }
    ::closedir(tasks);
    return count;
}

// Polls because a joined thread can remain listed in /proc for a moment after the join returns.
bool waitForSocketryThreads(int count)
{
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    while (socketryThreads() != count) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

} // namespace

TEST(Links, SocketryRunsFromTheFirstLinkToTheLast)
{
    // Checks the starting point: a link still alive from another test would make the counts below
    // wrong.
    ASSERT_EQ(ProtoLinkBase::s_nLinks, 0);
    EXPECT_TRUE(waitForSocketryThreads(0));
    {
        kelo::test::LogCapture log;
        auto first = std::make_unique<TestLink>();
        // A different link class on purpose: both kinds share one counter and one thread.
        // Destroying the first link leaves the thread running for the second.
        auto second = std::make_unique<ProtoUdpLinkImp>(nullptr);
        EXPECT_EQ(ProtoLinkBase::s_nLinks, 2);
        EXPECT_EQ(socketryThreads(), 1);
        first.reset();
        EXPECT_EQ(socketryThreads(), 1);
        second.reset();
        EXPECT_EQ(ProtoLinkBase::s_nLinks, 0);
        EXPECT_EQ(log.count("Socketry::SocketryStart"), 1u);
        EXPECT_EQ(log.count("Socketry::SocketryStop"), 1u);
    }
    EXPECT_TRUE(waitForSocketryThreads(0)); // joined, not left running
}

TEST(Links, TcpLinkExchangesWholePacketsWithAnEchoPeer)
{
    TcpPeer peer;
    TestLink client;
    EXPECT_EQ(client.link.getStatus(), ProtoLinkImp::kStatusMade);
    client.link.connect(kLoopback, peer.port());
    ASSERT_TRUE(client.recorder.waitFor("connected"));
    EXPECT_EQ(client.link.getStatus(), ProtoLinkImp::kStatusConnected);
    EXPECT_EQ(client.recorder.events("connected")[0].connId, client.link.getConnId());

    // The sizes go from one byte to the largest allowed. The 70000-byte packet exceeds the peer's
    // 65536-byte buffer, so its echo comes back in several writes and the link has to put it
    // together again.
    const std::vector<std::string> sent = {"a", std::string(1200, 'v'), std::string(70000, 'w'),
                                           std::string(Socketry::kMaxPacketLength, 'm'), "z"};
    uint32_t total = 0;
    for (const std::string& packet : sent) {
        client.send(packet);
        total += static_cast<uint32_t>(packet.size());
    }
    ASSERT_TRUE(client.recorder.waitFor("data", sent.size()));
    EXPECT_EQ(client.recorder.payloads(), sent);
    // The counters cover payload only: total leaves out the 4-byte header of each packet.
    EXPECT_EQ(client.link.getBytesSent(), total);
    EXPECT_EQ(client.link.getBytesReceived(), total);
    const Event first = client.recorder.events("data")[0];
    EXPECT_EQ(first.ip, kLoopback);
    EXPECT_EQ(first.port, peer.port());
}

TEST(Links, PacketsSplitOrJoinedOnTheWireArriveWhole)
{
    TcpPeer peer(false);
    TestLink client;
    ASSERT_TRUE(client.connectTo(peer.port()));
    ASSERT_TRUE(peer.waitForClients(1));

    const std::string first = frame("split across writes");
    // The frame has 4 + 19 = 23 bytes. The first write carries half of the header, the second the
    // other half and 5 payload bytes, the last the remaining 14 bytes and two whole packets. The
    // short pauses make it likely that the pieces arrive separately.
    peer.sendToClients(first.substr(0, 2));
    std::this_thread::sleep_for(2ms);
    peer.sendToClients(first.substr(2, 7));
    std::this_thread::sleep_for(2ms);
    peer.sendToClients(first.substr(9) + frame("second") + frame("third"));

    ASSERT_TRUE(client.recorder.waitFor("data", 3));
    EXPECT_EQ(client.recorder.payloads(),
              (std::vector<std::string>{"split across writes", "second", "third"}));
    EXPECT_EQ(client.link.getStatus(), ProtoLinkImp::kStatusConnected);
}

TEST(Links, BadLengthFromThePeerClosesTheConnection)
{
    // Lengths at and beyond the limits: as signed 32-bit numbers 0xFFFFFFFF would be -1 and
    // 0x7FFFFFFF the largest value, so a signed comparison could let the first one through.
    const struct {
        const char* name;
        std::string bytes;
    } cases[] = {
        {"all ones", frameHeader(0xFFFFFFFFu)},
        {"zero", frameHeader(0)},
        {"one past the largest", frameHeader(Socketry::kMaxPacketLength + 1) + std::string(100, 'x')},
        {"after a good packet", frame("good") + frameHeader(0x7FFFFFFFu) + "trailing"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        kelo::test::LogCapture log;
        TcpPeer peer(false);
        TestLink client;
        ASSERT_TRUE(client.connectTo(peer.port()));
        ASSERT_TRUE(peer.waitForClients(1));
        // Read before the failure, because closing resets the id to 0.
        const uint32_t connId = client.link.getConnId();

        peer.sendToClients(c.bytes);
        ASSERT_TRUE(client.recorder.waitFor("error"));
        EXPECT_EQ(client.recorder.events("error")[0].connId, connId);
        EXPECT_TRUE(closedAfterError(client.link));
        EXPECT_TRUE(log.contains("bad packet length"));
        const std::vector<std::string> delivered = client.recorder.payloads();
        // The good packet ahead of the bad header may be delivered or lost. What must not reach
        // the handler is any byte that follows a bad length.
        EXPECT_TRUE(delivered.empty() || delivered == std::vector<std::string>{"good"});
        EXPECT_TRUE(peer.waitForHangUps(1));
    }
}

TEST(Links, PeerClosingWithinAPacketDeliversNothingOfIt)
{
    TcpPeer peer(false);
    TestLink client;
    ASSERT_TRUE(client.connectTo(peer.port()));
    ASSERT_TRUE(peer.waitForClients(1));
    // The header announces 100 bytes but 10 follow, so the packet is still incomplete when the
    // connection ends.
    peer.sendToClients(frameHeader(100) + std::string(10, 'p'));
    peer.closeClients();
    ASSERT_TRUE(client.recorder.waitFor("error"));
    EXPECT_EQ(client.recorder.count("data"), 0u);
}

TEST(Links, PeerCloseFailsTheLinkAndItReconnects)
{
    TcpPeer peer;
    TestLink client;
    ASSERT_TRUE(client.connectTo(peer.port()));
    const uint32_t firstId = client.link.getConnId();
    ASSERT_TRUE(peer.waitForClients(1));

    peer.closeClients();
    ASSERT_TRUE(client.recorder.waitFor("error"));
    const Event error = client.recorder.events("error")[0];
    EXPECT_EQ(error.connId, firstId);
    EXPECT_EQ(error.statusDuring, ProtoLinkImp::kStatusFailed);
    EXPECT_TRUE(closedAfterError(client.link));

    // Connecting only after the closed state keeps this call from racing with the end of the error
    // handling on the event thread. The new connection gets a new id, by which late events of the
    // old one can be told apart.
    client.link.connect(kLoopback, peer.port());
    ASSERT_TRUE(client.recorder.waitFor("connected", 2));
    EXPECT_NE(client.link.getConnId(), firstId);
    client.send("again");
    ASSERT_TRUE(client.recorder.waitFor("data"));
    EXPECT_EQ(client.recorder.payloads(), std::vector<std::string>{"again"});
}

TEST(Links, OwnCloseEndsTheConnectionWithoutFurtherEvents)
{
    TcpPeer peer;
    TestLink client;
    ASSERT_TRUE(client.connectTo(peer.port()));
    ASSERT_TRUE(peer.waitForClients(1));
    client.link.close();
    EXPECT_EQ(client.link.getStatus(), ProtoLinkImp::kStatusClosed);
    EXPECT_EQ(client.link.getConnId(), 0u);
    EXPECT_TRUE(peer.waitForHangUps(1));
    client.send("after close"); // refused quietly
    // Closing from this side is not reported as an error, unlike a close by the peer. The hang-up
    // seen by the peer shows that the connection really ended.
    EXPECT_EQ(client.recorder.count("error"), 0u);
    EXPECT_EQ(client.recorder.count("data"), 0u);
}

TEST(Links, ConnectingLinkWaitsAndASecondConnectReplacesTheFirst)
{
    StuckPeer peer;
    TestLink client;
    client.link.connect(kLoopback, peer.port());
    const uint32_t firstId = client.link.getConnId();
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(client.link.getStatus(), ProtoLinkImp::kStatusConnecting);

    client.link.connect(kLoopback, peer.port());
    EXPECT_NE(client.link.getConnId(), firstId);
    EXPECT_EQ(client.link.getStatus(), ProtoLinkImp::kStatusConnecting);

    client.link.close();
    EXPECT_EQ(client.link.getStatus(), ProtoLinkImp::kStatusClosed);
    // Gives the event thread time to deliver a wrong event from either attempt, the replaced one
    // or the closed one, before the count is checked.
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(client.recorder.count("connected") + client.recorder.count("error"), 0u);
}

TEST(Links, RefusedConnectEndsInError)
{
    uint16_t unusedPort;
    {
        // Borrows a free port and gives it back at the end of the block, so nothing listens there
        // and the connect is refused.
        TcpPeer gone(false);
        unusedPort = gone.port();
    }
    TestLink client;
    EXPECT_TRUE(client.link.connect(kLoopback, unusedPort)); // the outcome comes as an event
    ASSERT_TRUE(client.recorder.waitFor("error"));
    EXPECT_EQ(client.recorder.count("connected"), 0u);
    EXPECT_TRUE(closedAfterError(client.link));
}

TEST(Links, ConnectOnAConnectedLinkMakesNoNewConnection)
{
    kelo::test::LogCapture log;
    TcpPeer peer;
    TestLink client;
    ASSERT_TRUE(client.connectTo(peer.port()));
    const uint32_t connId = client.link.getConnId();
    EXPECT_TRUE(client.link.connect(kLoopback, peer.port()));
    EXPECT_EQ(client.link.getConnId(), connId);
    EXPECT_TRUE(log.contains("already connected! ignore..."));
}

TEST(Links, EventsOfAnotherConnectionAreIgnored)
{
    TcpPeer peer;
    TestLink client;
    ASSERT_TRUE(client.connectTo(peer.port()));
    const uint32_t connId = client.link.getConnId();

    // The id is one that this link does not hold. OnEvent is called directly, on the test's
    // thread, first with a connected and then with an error event; the error would end the
    // connection if the id were not compared.
    Socketry::CNetEvent stale{connId + 1000, Socketry::kEventConnected, 0, 0};
    EXPECT_EQ(client.link.OnEvent(&stale, nullptr), 0);
    stale.type = Socketry::kEventError;
    EXPECT_EQ(client.link.OnEvent(&stale, nullptr), 0);
    EXPECT_EQ(client.link.getStatus(), ProtoLinkImp::kStatusConnected);
    EXPECT_EQ(client.link.getConnId(), connId);
    EXPECT_EQ(client.recorder.count("connected"), 1u);
    EXPECT_EQ(client.recorder.count("error"), 0u);
}

TEST(Links, DataWithoutAHandlerIsReleasedAndAnswersZero)
{
    ProtoLinkImp orphan(nullptr, ProtoLinkImp::kTcp, false);
    Socketry::CNetEvent data{0, Socketry::kEventData, 0, 0};
    // The packet is handed over with the call, so the test does not release it. Its 3 bytes are
    // counted even though no handler takes them.
    EXPECT_EQ(orphan.OnEvent(&data, Socketry::PacketAlloc("abc", 3)), 0);
    EXPECT_EQ(orphan.getBytesReceived(), 3u);
}

TEST(Links, EncryptedLinkFailsRatherThanSendInTheClear)
{
    kelo::test::LogCapture log;
    TcpPeer peer;
    TestLink client(ProtoLinkImp::kTcp, true);
    client.link.connect(kLoopback, peer.port());
    // The peer accepts connections normally, so the error stems from the encrypt flag and not from
    // the network.
    ASSERT_TRUE(client.recorder.waitFor("error"));
    EXPECT_EQ(client.recorder.count("connected"), 0u);
    EXPECT_TRUE(log.contains("encrypted"));
}

TEST(Links, ReconnectFromOnErrorKeepsTheNewConnection)
{
    TcpPeer peer;
    TestLink client;
    bool reconnected = false; // touched on the event thread only
    // This runs inside onError, before the link finishes handling the error. That remaining work
    // must leave the new connection alone. The flag limits the hook to one reconnect, so a second
    // failure would not start a loop.
    client.recorder.whenFailing = [&](uint32_t) {
        if (!reconnected) {
            reconnected = true;
            client.link.connect(kLoopback, peer.port());
        }
    };
    ASSERT_TRUE(client.connectTo(peer.port()));
    ASSERT_TRUE(peer.waitForClients(1));
    peer.closeClients();
    ASSERT_TRUE(client.recorder.waitFor("connected", 2));
    EXPECT_EQ(client.link.getStatus(), ProtoLinkImp::kStatusConnected);
    client.send("kept");
    ASSERT_TRUE(client.recorder.waitFor("data"));
    EXPECT_EQ(client.recorder.payloads(), std::vector<std::string>{"kept"});
}

TEST(Links, UdpLinkEchoesAndFailsWhenThePeerIsGone)
{
    UdpEchoPeer peer;
    TestLink client(ProtoLinkImp::kUdp);
    ASSERT_TRUE(client.connectTo(peer.port()));

    client.send("one");
    client.send(std::string(1344, 'u'));
    ASSERT_TRUE(client.recorder.waitFor("data", 2));
    EXPECT_EQ(client.recorder.payloads(), (std::vector<std::string>{"one", std::string(1344, 'u')}));
    EXPECT_EQ(client.recorder.events("data")[0].port, peer.port());

    peer.close();
    client.send("into the void"); // answered by "port unreachable" on loopback
    // UDP has no hang-up, so the link learns that the peer is gone from the answer to something it
    // sent.
    ASSERT_TRUE(client.recorder.waitFor("error"));
    EXPECT_TRUE(closedAfterError(client.link));
}

TEST(Links, UnconnectedUdpEndpointsTalkByAddress)
{
    Recorder first;
    Recorder second;
    ProtoUdpLinkImp a(&first);
    ProtoUdpLinkImp b(&second);
    // Port 0 asks for a free port, and the result is the port obtained.
    const int portA = a.bind(0);
    const int portB = b.bind(0);
    ASSERT_GT(portA, 0);
    ASSERT_GT(portB, 0);

    a.send("hello b", 7, kLoopback, static_cast<uint16_t>(portB));
    ASSERT_TRUE(second.waitFor("data"));
    const Event got = second.events("data")[0];
    EXPECT_EQ(got.data, "hello b");
    // The id belongs to the receiving link; the sender is known by ip and port, which can be
    // passed to send unchanged for the reply.
    EXPECT_EQ(got.connId, b.getConnId());
    EXPECT_EQ(got.ip, kLoopback);
    EXPECT_EQ(got.port, portA);

    b.send("hello a", 7, got.ip, got.port);
    ASSERT_TRUE(first.waitFor("data"));
    EXPECT_EQ(first.payloads(), std::vector<std::string>{"hello a"});

    EXPECT_EQ(a.bind(static_cast<uint16_t>(portB)), 0); // taken: 0 means it failed
}

TEST(Links, ListeningLinkAcceptsAndTheTwoExchangePackets)
{
    Recorder server;
    Recorder listenerEvents;
    ProtoLinkImp listener(&listenerEvents, ProtoLinkImp::kTcp, false);
    std::unique_ptr<ProtoLinkImp> accepted;
    // The waiting connection is taken inside the callback, on the event thread. Recorder stores
    // "accept" after this hook, so accepted is set once waitFor("accept") returns.
    listenerEvents.whenAccepting = [&] { accepted.reset(listener.accept(&server)); };
    uint16_t port = 0;
    // port goes in as 0 and comes back holding the port that was chosen.
    ASSERT_TRUE(listener.listen(port));
    ASSERT_NE(port, 0);

    TestLink client;
    ASSERT_TRUE(client.connectTo(port));
    ASSERT_TRUE(listenerEvents.waitFor("accept"));
    ASSERT_NE(accepted, nullptr);
    EXPECT_EQ(accepted->getStatus(), ProtoLinkImp::kStatusConnected);

    client.send("ping");
    ASSERT_TRUE(server.waitFor("data"));
    EXPECT_EQ(server.payloads(), std::vector<std::string>{"ping"});
    accepted->send("pong", 4, 0, 0);
    ASSERT_TRUE(client.recorder.waitFor("data"));
    EXPECT_EQ(client.recorder.payloads(), std::vector<std::string>{"pong"});

    accepted.reset(); // closing one side fails the other
    ASSERT_TRUE(client.recorder.waitFor("error"));
    EXPECT_EQ(listener.accept(&server), nullptr); // no one waits any more
}

// Reading a peer that sends without pause must not hold the event thread until the peer stops:
// its packets reach the handler while it is still sending.
TEST(Links, APeerThatNeverPausesIsServedWhileItSends)
{
    struct Counter : Recorder {
        std::atomic<uint64_t> packets{0};
        // Counts instead of storing, so the flood does not fill memory with events. The other
        // callbacks are still recorded, which the wait for "connected" needs.
        int onData(uint64_t, const char*, uint32_t, uint32_t, uint32_t, uint16_t) override
        {
            ++packets;
            return 0;
        }
    } counter;
    TcpPeer peer(false);
    ProtoLinkImp link(&counter, ProtoLinkImp::kTcp, false);
    link.connect(kLoopback, peer.port());
    ASSERT_TRUE(counter.waitFor("connected"));
    ASSERT_TRUE(peer.waitForClients(1));

    std::string burst; // many tiny packets: reading them costs more than sending them
    // Each frame takes 4 + 4 = 8 bytes, so one burst of 65536 bytes holds 8192 packets.
    while (burst.size() < 64 * 1024) {
        burst += frame("tiny");
    }
    const auto giveUp = std::chrono::steady_clock::now() + 5s;
    // The loop sends without pause until the first packet is delivered or 5 seconds have passed.
    // If delivery waited for a pause, the counter would still be 0 at the end.
    while (counter.packets == 0 && std::chrono::steady_clock::now() < giveUp) {
        peer.sendToClients(burst);
    }
    EXPECT_GT(counter.packets.load(), 0u) << "nothing delivered while the peer kept sending";
}

// The destructor returns only when no callback of the link runs, and none follows it.
TEST(Links, NoCallbackRunsAfterTheLinkIsDestroyed)
{
    TcpPeer peer;
    std::atomic<bool> destroyed{false};
    std::atomic<int> late{0};
    std::atomic<int> calls{0};
    struct SlowRecorder : Recorder {
        std::atomic<bool>* destroyed;
        std::atomic<int>* late;
        std::atomic<int>* calls;
        int onData(uint64_t, const char*, uint32_t, uint32_t, uint32_t, uint16_t) override
        {
            ++*calls;
            // The delay makes it likely that a callback is under way when the link is destroyed.
            // The flag is read after it, so a callback that outlives the destructor is counted as
            // late.
            std::this_thread::sleep_for(200us);
            *late += destroyed->load() ? 1 : 0;
            return 0;
        }
    } recorder;
    recorder.destroyed = &destroyed;
    recorder.late = &late;
    recorder.calls = &calls;

    auto link = std::make_unique<ProtoLinkImp>(&recorder, ProtoLinkImp::kTcp, false);
    recorder.link = link.get();
    link->connect(kLoopback, peer.port());
    ASSERT_TRUE(recorder.waitFor("connected"));
    // 200 echoes at 200 microseconds or more each need at least 40 ms, so callbacks are normally
    // still due when the link is destroyed after the fifth.
    for (int i = 0; i < 200; ++i) {
        link->send("flood", 5, 0, 0);
    }
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    while (calls < 5 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(1ms);
    }
    link.reset();
    // Set only once the destructor has returned. The 5 ms that follow give a stray callback time
    // to finish and show up in late.
    destroyed = true;
    std::this_thread::sleep_for(5ms);
    EXPECT_EQ(late.load(), 0);
    EXPECT_GE(calls.load(), 5);
}

// A plain application link: derived from ProtoTcpLink, closing itself in its destructor.
TEST(Links, ApplicationLinkConnectsSendsAndCloses)
{
    class EchoClient : public ProtoTcpLink {
    public:
        // Closing has to happen here: recorder and the overrides are gone by the time the base
        // class destructor runs, so a callback arriving then would find neither.
        ~EchoClient() override { close(); }
        void onConnected(uint32_t connId) override { recorder.onConnected(connId); }
        void onAccept() override {}
        void onError(uint32_t connId) override { recorder.onError(connId); }
        int onData(uint64_t tag, const char* data, uint32_t len, uint32_t connId, uint32_t ip,
                   uint16_t port) override
        {
            return recorder.onData(tag, data, len, connId, ip, port);
        }
        void onTimer(int) override {}
        Recorder recorder;
    };

    EchoClient client;
    EXPECT_FALSE(client.isConnected());
    {
        // A connect that stays pending is closed first, then the same object connects to a working
        // peer: a closed link can be used again.
        StuckPeer stuck;
        client.connect(kLoopback, stuck.port());
        EXPECT_TRUE(client.isConnecting());
        client.close();
        EXPECT_FALSE(client.isConnecting());
    }
    TcpPeer peer;
    client.connect(kLoopback, peer.port());
    ASSERT_TRUE(client.recorder.waitFor("connected"));
    EXPECT_TRUE(client.isConnected());
    client.send("hi", 2);
    ASSERT_TRUE(client.recorder.waitFor("data"));
    EXPECT_EQ(client.recorder.payloads(), std::vector<std::string>{"hi"});
    client.close();
    EXPECT_FALSE(client.isConnected());
    EXPECT_FALSE(client.isConnecting());
}
