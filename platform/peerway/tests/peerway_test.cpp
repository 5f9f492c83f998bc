/*
 * Runs real instances against each other in one process and checks what their listeners record.
 * The parameterized tests run once over UDP and once over the hub; two more cover raw datagrams
 * sent to a UDP port and the switched-off transport. The transport is chosen before the instances
 * are created, and the instances are released before their recorders go away, because releasing a
 * started one still calls its listener.
 */
#include <peerway/peerway.h>

#include "peerway_directory.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using namespace kelo::video;

namespace {

// Keeps each listener call for the tests to compare. Datagrams arrive on the receive thread, hence
// the lock and waitFor; the ready calls come on the test's own thread from start, stop, addUser
// and removeUser, so the tests read those two vectors directly.
class Recorder : public IP2PListener {
public:
    void onP2PReady(bool ready) override {
        std::lock_guard<std::mutex> guard(m_lock);
        readyCalls.push_back(ready);
    }
    void onP2PUserReady(uint64_t uid, bool ready) override {
        std::lock_guard<std::mutex> guard(m_lock);
        userReady.push_back({uid, ready});
    }
    void onP2PData(const UserKey& from, const unsigned char* data, int len) override {
        {
            std::lock_guard<std::mutex> guard(m_lock);
            received.push_back({from.uid, std::string(reinterpret_cast<const char*>(data), static_cast<std::size_t>(len))});
        }
        m_wake.notify_all();
    }

    // Waits for n datagrams; the deadline only ends a test whose datagrams never come (a loaded
    // machine can hold the receiving thread off for seconds).
    std::vector<std::pair<uint64_t, std::string>> waitFor(std::size_t n) {
        std::unique_lock<std::mutex> guard(m_lock);
        // Returns what has come when the time is up, possibly fewer than n, so callers check the
        // size before indexing.
        m_wake.wait_for(guard, std::chrono::seconds(30), [&] { return received.size() >= n; });
        return received;
    }
    std::size_t count() {
        std::lock_guard<std::mutex> guard(m_lock);
        return received.size();
    }

    std::vector<bool> readyCalls;
    std::vector<std::pair<uint64_t, bool>> userReady;

private:
    std::mutex m_lock;
    std::condition_variable m_wake;
    std::vector<std::pair<uint64_t, std::string>> received;
};

// The three keys differ in uid alone, which is enough to keep them apart in the directory.
const UserKey kA(101, 7, 2);
const UserKey kB(202, 7, 2);
const UserKey kC(303, 7, 2);

class PeerwayTest : public ::testing::TestWithParam<PeerwayTransport> {
protected:
    // Must come before make(), as an instance keeps the transport it was created with.
    void SetUp() override { PeerwayFactory::SetTransport(GetParam()); }
    void TearDown() override {
        // Releases all three ids whatever the test made; an id without an instance is only logged.
        for (int id : {1, 2, 3})
            PeerwayFactory::ReleasePeerwayInterface(id);
        PeerwayFactory::SetTransport(PeerwayTransport::Udp);
    }

    // Outlive the instances, which the tear-down releases.
    Recorder ra, rb, rc;

    IPeerway* make(int id, const UserKey& self, Recorder& listener) {
        IPeerway* p = PeerwayFactory::CreatePeerwayInterface(id);
        p->init(self.dt, &listener);
        p->start(self);
        return p;
    }
};

TEST_P(PeerwayTest, MembersExchangeDatagramsOneToOneAndToAll) {
    IPeerway* a = make(1, kA, ra);
    IPeerway* b = make(2, kB, rb);
    IPeerway* c = make(3, kC, rc);
    a->addUser(kB);
    a->addUser(kC);
    b->addUser(kA);
    c->addUser(kA);

    EXPECT_TRUE(a->isReachable(kB, "x", 1));
    EXPECT_TRUE(a->isReachable(kA, "x", 1)); // some member is reachable
    EXPECT_FALSE(a->isReachable(kA, nullptr, 5)); // the path never sends the own stream by itself

    EXPECT_TRUE(a->send(kB, "to-b", 4));
    EXPECT_TRUE(a->send(kA, "to-all", 6));
    EXPECT_TRUE(b->send(kA, "from-b", 6));

    // Both datagrams come from a, so they are expected in the order it sent them.
    auto atB = rb.waitFor(2);
    ASSERT_EQ(atB.size(), 2u);
    EXPECT_EQ(atB[0], std::make_pair(kA.uid, std::string("to-b")));
    EXPECT_EQ(atB[1], std::make_pair(kA.uid, std::string("to-all")));
    auto atC = rc.waitFor(1);
    ASSERT_EQ(atC.size(), 1u);
    EXPECT_EQ(atC[0].second, "to-all");
    auto atA = ra.waitFor(1);
    ASSERT_EQ(atA.size(), 1u);
    EXPECT_EQ(atA[0], std::make_pair(kB.uid, std::string("from-b")));
    EXPECT_EQ(ra.readyCalls, std::vector<bool>{true});
}

TEST_P(PeerwayTest, DatagramsFromOrToNonMembersAreNotCarried) {
    IPeerway* a = make(1, kA, ra);
    make(2, kB, rb); // b never adds a
    IPeerway* c = make(3, kC, rc);
    a->addUser(kB);
    c->addUser(kA); // a never adds c
    EXPECT_FALSE(a->isReachable(kC, "x", 1));
    EXPECT_FALSE(a->send(kC, "nobody", 6));
    // True although b will drop it: a has b as a member and b is started, so a copy goes out. The
    // refusal happens in b's acceptFrom, as b never added a.
    EXPECT_TRUE(a->send(kB, "unasked", 7));
    EXPECT_TRUE(c->send(kA, "stranger", 8));
    a->removeUser(kB);
    EXPECT_FALSE(a->send(kB, "removed", 7));
    // Nothing signals a datagram that was dropped, so the test allows time for a wrong delivery
    // before it expects zero.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(rb.count(), 0u);
    EXPECT_EQ(ra.count(), 0u);
    // Two calls for b: true from addUser, as b was already started, then false from removeUser.
    ASSERT_GE(ra.userReady.size(), 2u);
    EXPECT_EQ(ra.userReady.back(), std::make_pair(kB.uid, false));
}

TEST_P(PeerwayTest, BadLengthsAreRefusedAndAStoppedInstanceStaysStopped) {
    IPeerway* a = make(1, kA, ra);
    make(2, kB, rb)->addUser(kA);
    a->addUser(kB);
    EXPECT_FALSE(a->send(kB, "", 0));
    EXPECT_FALSE(a->send(kB, nullptr, 4));
    // One byte over the 1600 a sender may pass.
    std::string big(1601, 'x');
    EXPECT_FALSE(a->send(kB, big.data(), static_cast<int>(big.size())));
    a->stop();
    EXPECT_FALSE(a->send(kB, "late", 4));
    a->start(kA);
    EXPECT_FALSE(a->isReachable(kB, "x", 1));
    // The refused second start adds no third call.
    EXPECT_EQ(ra.readyCalls, (std::vector<bool>{true, false}));
}

INSTANTIATE_TEST_SUITE_P(Transports, PeerwayTest,
                         ::testing::Values(PeerwayTransport::Udp, PeerwayTransport::Hub),
                         [](const ::testing::TestParamInfo<PeerwayTransport>& info) {
                             return info.param == PeerwayTransport::Udp ? std::string("Udp") : std::string("Hub");
                         });

// A datagram on the UDP path is read only when it holds a whole header and some bytes, and only
// from the address the directory holds for the member it names.
TEST(PeerwayUdp, ShortForgedOrMisaddressedDatagramsAreDropped) {
    PeerwayFactory::SetTransport(PeerwayTransport::Udp);
    Recorder ra, rb;
    IPeerway* a = PeerwayFactory::CreatePeerwayInterface(1);
    a->init(kA.dt, &ra);
    a->start(kA);
    IPeerway* b = PeerwayFactory::CreatePeerwayInterface(2);
    b->init(kB.dt, &rb);
    b->start(kB);
    a->addUser(kB);
    b->addUser(kA);
    const uint16_t portA = peerwayDirectoryPort(kA.uid, kA.dt);
    ASSERT_NE(portA, 0);

    // Never bound, so the system gives it a port of its own at the first send, different from the
    // one the directory holds for b.
    int probe = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    to.sin_port = htons(portA);
    auto sendRaw = [&](const unsigned char* bytes, std::size_t n) {
        ::sendto(probe, bytes, n, 0, reinterpret_cast<sockaddr*>(&to), sizeof(to));
    };
    // Naming b (uid 202, dt 2) from the probe's port; a bare header; a few bytes; a bad magic.
    const unsigned char forged[20] = {'P', 'W', 1, 0, 0, 0, 0, 0, 0, 0, 0, 202, 0, 7, 0, 2, 'e', 'v', 'i', 'l'};
    // Exactly the 16 header bytes with nothing after them, which the length check refuses.
    const unsigned char bare[16] = {'P', 'W', 1, 0, 0, 0, 0, 0, 0, 0, 0, 202, 0, 7, 0, 2};
    const unsigned char tiny[3] = {'P', 'W', 1};
    const unsigned char magic[20] = {'X', 'W', 1, 0, 0, 0, 0, 0, 0, 0, 0, 202, 0, 7, 0, 2, 'b', 'a', 'd', '!'};
    sendRaw(forged, sizeof(forged));
    sendRaw(bare, sizeof(bare));
    sendRaw(tiny, sizeof(tiny));
    sendRaw(magic, sizeof(magic));
    // Sent after the four bad ones to the same socket, so once it arrives they should have been
    // read already; the short sleep covers a late one.
    ASSERT_TRUE(b->send(kA, "real", 4));
    auto got = ra.waitFor(1);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_EQ(ra.count(), 1u);
    EXPECT_EQ(got[0], std::make_pair(kB.uid, std::string("real")));
    ::close(probe);
    PeerwayFactory::ReleasePeerwayInterface(1);
    PeerwayFactory::ReleasePeerwayInterface(2);
}

} // namespace

namespace {

TEST(PeerwayOff, NothingStartsAndNoMemberIsReachable) {
    PeerwayFactory::SetTransport(PeerwayTransport::Off);
    Recorder ra, rb;
    IPeerway* a = PeerwayFactory::CreatePeerwayInterface(1);
    IPeerway* b = PeerwayFactory::CreatePeerwayInterface(2);
    // Switching back before init and start shows that the instances keep the transport they were
    // created with.
    PeerwayFactory::SetTransport(PeerwayTransport::Udp);
    a->init(kA.dt, &ra);
    b->init(kB.dt, &rb);
    a->start(kA);
    b->start(kB);
    a->addUser(kB);
    b->addUser(kA);
    EXPECT_FALSE(a->isReachable(kB, "x", 1));
    EXPECT_FALSE(a->send(kB, "x", 1));
    // start() returned before its listener call, and there is nothing for the release below to
    // stop, so it makes no call either.
    EXPECT_TRUE(ra.readyCalls.empty());
    PeerwayFactory::ReleasePeerwayInterface(1);
    PeerwayFactory::ReleasePeerwayInterface(2);
}

} // namespace
