// Two transports through the fake video proxy on 127.0.0.1: frames arrive as the same bytes,
// losses are rebuilt by FEC or fetched again, subscriptions reach the proxy, keep-alive and
// reconnect follow the proxy's silence, and a stop leaves no thread behind.
#include "sightlink_mgr.h"

#include <sightlink/pvp_protocol.h>
#include <sightlink/sightlink.h>

#include "support/threads.h"
#include "support/fake_video_proxy.h"
#include "support/manual_clock.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

using kelo::test::threadCount;
using kelo::test::threadCountSettlesAt;

namespace {

using kelo::test::FakeVideoProxy;
using kelo::test::waitUntil;
using kelo::video::ISightlink;
using kelo::video::ISightlinkListener;
using kelo::video::SightlinkSDKFactory;
using kelo::video::UserKey;
using kelo::video::VideoStreamPacket;

constexpr uint64_t kSid = 0x100000007ULL; // above 2^32
constexpr uint64_t kAlice = 1001;
constexpr uint64_t kBob = 2002;

class Listener : public ISightlinkListener {
public:
    void onVNetConnected() override { ++connected; }
    void onVNetDisConnected() override { ++disconnected; }
    void onVNetJoinSession(uint32_t, uint64_t sid) override {
        joinedSid = sid;
        ++joined;
    }
    void onVNetStatusChanged(bool, uint32_t) override {}
    void onVNetShareKickOff(uint32_t reason) override { kickoff = reason; }
    void onVNetStream(VideoStreamPacket* packet) override {
        std::lock_guard<std::mutex> guard(lock);
        ++delivered;
        packets[packet->seq] = std::string(reinterpret_cast<const char*>(packet->data), packet->len);
        frames[packet->seq] = *packet;
    }
    void onVNetError(int, uint64_t) override {}
    void onVNetSubscribedStatus(bool) override {}
    void onVNetFIR() override { ++firs; }

    // The bytes of frameId's packets in sequence order, or empty while some are missing.
    std::string frame(uint32_t frameId) {
        std::lock_guard<std::mutex> guard(lock);
        std::string bytes;
        uint32_t expected = 0;
        uint32_t got = 0;
        for (const auto& entry : frames) {
            if (entry.second.frameId != frameId)
                continue;
            expected = entry.second.packets;
            ++got;
            bytes += packets[entry.first];
        }
        return expected != 0 && got == expected ? bytes : std::string();
    }
    bool has(uint32_t seq) {
        std::lock_guard<std::mutex> guard(lock);
        return packets.count(seq) != 0;
    }

    std::atomic<int> connected{0};
    std::atomic<int> disconnected{0};
    std::atomic<int> joined{0};
    std::atomic<uint64_t> joinedSid{0};
    std::atomic<uint32_t> kickoff{0};
    std::atomic<int> firs{0};
    std::mutex lock;
    int delivered = 0;
    std::map<uint32_t, std::string> packets;
    std::map<uint32_t, VideoStreamPacket> frames;
};

struct Client {
    explicit Client(uint64_t uid) : key(uid, 1, 1) {
        sdk = SightlinkSDKFactory::CreateSightlinkSDKInterface();
        sdk->init(1, &listener);
    }
    ~Client() { SightlinkSDKFactory::ReleaseSightlinkSDKInterface(sdk); }
    void join(FakeVideoProxy& proxy) { sdk->joinSession(kSid, key, proxy.ip(), proxy.port(), 1); }
    void sendFrame(const std::string& bytes, uint8_t frameType = kelo::video::kVideoFrameTypeKey) {
        VideoStreamPacket packet;
        packet.channel = kelo::video::kVideoChannelCamera;
        packet.layer = 0;
        packet.frameType = frameType;
        packet.width = 640;
        packet.height = 360;
        packet.stamp = 1'700'000'000'000ULL;
        packet.data = reinterpret_cast<uint8_t*>(const_cast<char*>(bytes.data()));
        packet.len = static_cast<uint32_t>(bytes.size());
        sdk->sendStream(&packet);
    }
    UserKey key;
    Listener listener;
    ISightlink* sdk = nullptr;
};

std::string patternFrame(size_t size, int seed) {
    std::string bytes(size, '\0');
    for (size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<char>((i * 131 + static_cast<size_t>(seed) * 7) & 0xff);
    return bytes;
}


class TransportTest : public ::testing::Test {
protected:
    void SetUp() override {
        alice.join(proxy);
        bob.join(proxy);
        ASSERT_TRUE(waitUntil([&] { return alice.listener.connected == 1 && bob.listener.connected == 1; }));
        // Alice's stream reaches Bob once Bob subscribes it; Alice is known to the proxy by her
        // own subscription request.
        alice.sdk->subscribe({}, {}, 0, false);
        bob.sdk->subscribe({alice.key}, {}, 0, false);
        ASSERT_TRUE(waitUntil([&] {
            return proxy.subscription(kBob).hd.count(kAlice) == 1 && proxy.subscribeRequests(kAlice) >= 1;
        }));
    }
    FakeVideoProxy proxy;
    Client alice{kAlice};
    Client bob{kBob};
};

TEST_F(TransportTest, FramePublishedByOneClientReachesTheOtherAsTheSameBytes) {
    // The join is told from the worker, the connection from the socket thread: either may come first.
    EXPECT_TRUE(waitUntil([&] { return alice.listener.joinedSid == kSid; }));
    const std::string first = patternFrame(30000, 1); // 25 packets
    const std::string second = patternFrame(2500, 2); // 1200 + 1200 + 100
    alice.sendFrame(first);
    alice.sendFrame(second, 2);
    ASSERT_TRUE(waitUntil([&] { return bob.listener.frame(2) == second; }));
    EXPECT_EQ(bob.listener.frame(1), first);
    std::lock_guard<std::mutex> guard(bob.listener.lock);
    const VideoStreamPacket& head = bob.listener.frames.at(1);
    EXPECT_EQ(head.uid, kAlice);
    EXPECT_EQ(head.frameType, kelo::video::kVideoFrameTypeKey);
    EXPECT_EQ(head.baseSeq, 0u);
    EXPECT_EQ(bob.listener.frames.at(26).baseSeq, 25u);
    EXPECT_EQ(bob.listener.frames.at(26).frameType, 2);
    EXPECT_TRUE(waitUntil([&] { return proxy.parityPackets(kAlice) == 2; })); // groups 1..10 and 11..20
}

TEST_F(TransportTest, LostPacketIsRebuiltFromTheGroupsParity) {
    proxy.setForwardResends(false); // the only way back is FEC
    proxy.dropVideo(kAlice, 5);
    const std::string frame = patternFrame(30000, 3);
    alice.sendFrame(frame);
    ASSERT_TRUE(waitUntil([&] { return bob.listener.frame(1) == frame; }));
    EXPECT_EQ(proxy.droppedPackets(), 1u);
    EXPECT_EQ(proxy.resentPackets(kAlice), 0u);
    EXPECT_EQ(bob.sdk != nullptr, true);
}

TEST_F(TransportTest, PacketsLostBeyondFecAreFetchedAgainByAResendRequest) {
    // Two losses in one group of ten: the parity cannot rebuild them.
    proxy.dropVideo(kAlice, 13);
    proxy.dropVideo(kAlice, 14);
    const std::string frame = patternFrame(30000, 4);
    alice.sendFrame(frame);
    // Later packets let the receiver notice the gap and ask again.
    for (int i = 0; i < 20 && bob.listener.frame(1) != frame; ++i) {
        alice.sendFrame(patternFrame(3600, 10 + i));
        waitUntil([&] { return bob.listener.frame(1) == frame; }, std::chrono::milliseconds(300));
    }
    EXPECT_EQ(bob.listener.frame(1), frame);
    // Once one of the two is back, the group's parity may rebuild the other.
    EXPECT_GE(proxy.resentPackets(kAlice), 1u);
    const std::set<uint32_t> asked = proxy.resendRequested(kAlice);
    EXPECT_GE(asked.count(13) + asked.count(14), 1u);
}

TEST_F(TransportTest, SubscriptionChangesReachTheProxyWithoutTheOwnUser) {
    // A keep-alive answer may re-send the subscription meanwhile, so the contents are awaited.
    bob.sdk->subscribe({alice.key, bob.key}, {UserKey(3003, 1, 1)}, 0, true);
    ASSERT_TRUE(waitUntil([&] {
        const FakeVideoProxy::Subscription s = proxy.subscription(kBob);
        return s.hd == std::set<uint64_t>({kAlice}) && s.ld == std::set<uint64_t>({3003}) && s.shareWanted;
    }));
    EXPECT_GE(proxy.subscription(kBob).tick, 2u);

    bob.sdk->subscribe({}, {}, 0, false); // unsubscribe everyone
    ASSERT_TRUE(waitUntil([&] {
        const FakeVideoProxy::Subscription s = proxy.subscription(kBob);
        return s.hd.empty() && s.ld.empty() && !s.shareWanted;
    }));

    // Alice's camera packets are no longer relayed, nor delivered.
    alice.sendFrame(patternFrame(1000, 5));
    ASSERT_TRUE(waitUntil([&] { return proxy.videoPackets(kAlice) == 1; }));
    EXPECT_FALSE(bob.listener.has(1));
}

TEST_F(TransportTest, DatagramsFromAnotherAddressThanTheProxyAreIgnored) {
    // A well-formed packet of Alice's stream, sent to Bob's socket by a stranger.
    const std::string payload(100, 'x');
    protocol::video::PVPVideoStream packet;
    packet.sid = kSid;
    packet.uid = kAlice;
    packet.dt = 1;
    packet.channel = 1;
    packet.seq = 1;
    packet.frameId = 1;
    packet.packets = 1;
    packet.flags = protocol::video::PVPVideoStream::makeFlags(1, false);
    packet.payload = payload.data();
    packet.payloadLen = 100;
    const std::string datagram = protocol::video::packDatagram(packet.uri, packet, 1);

    const int stranger = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    to.sin_port = htons(proxy.clientPort(kBob));
    ::sendto(stranger, datagram.data(), datagram.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof(to));
    ::close(stranger);

    // The same packet and the next one through the proxy arrive after it; only they count.
    ASSERT_TRUE(proxy.sendTo(kBob, datagram));
    packet.seq = 2;
    packet.frameId = 2;
    ASSERT_TRUE(proxy.sendTo(kBob, protocol::video::packDatagram(packet.uri, packet, 1)));
    ASSERT_TRUE(waitUntil([&] { return bob.listener.has(2); }));
    std::lock_guard<std::mutex> guard(bob.listener.lock);
    EXPECT_EQ(bob.listener.delivered, 2);
}

TEST_F(TransportTest, KeyFrameRequestsAndKickOffReachTheListener) {
    bob.sdk->sendFIR(kAlice, 1);
    ASSERT_TRUE(waitUntil([&] { return alice.listener.firs == 1; }));
    ASSERT_TRUE(proxy.sendKickoff(kBob, 0)); // ignored
    ASSERT_TRUE(proxy.sendKickoff(kBob, 2));
    ASSERT_TRUE(waitUntil([&] { return bob.listener.kickoff == 2; }));
}

TEST(TransportJoinTest, InvalidJoinsCreateNothingAndSubscribeNeedsASession) {
    FakeVideoProxy proxy;
    Client client(kAlice);
    client.sdk->subscribe({UserKey(kBob, 1, 1)}, {}, 0, false); // before any join: dropped
    client.sdk->joinSession(0, client.key, proxy.ip(), proxy.port(), 1);
    client.sdk->joinSession(kSid, UserKey(), proxy.ip(), proxy.port(), 1);
    client.sdk->joinSession(kSid, client.key, 0, proxy.port(), 1);
    client.join(proxy);
    client.join(proxy); // same proxy: the link stays, the join is told again
    ASSERT_TRUE(waitUntil([&] { return client.listener.joined == 2 && client.listener.connected == 1; }));
    EXPECT_EQ(client.listener.joinedSid.load(), kSid);
    EXPECT_TRUE(proxy.subscription(kAlice).hd.empty()); // the early subscription went nowhere

    FakeVideoProxy other; // another proxy: the link is replaced
    client.sdk->joinSession(kSid, client.key, other.ip(), other.port(), 1);
    ASSERT_TRUE(waitUntil([&] { return client.listener.joined == 3 && client.listener.connected == 2; }));
    client.sdk->subscribe({UserKey(kBob, 1, 1)}, {}, 0, false);
    ASSERT_TRUE(waitUntil([&] { return other.subscription(kAlice).hd.count(kBob) == 1; }));
    EXPECT_LE(other.subscription(kAlice).tick, 2u); // a new link counts from the start
}

TEST(TransportKeepAliveTest, SilentProxyMeansDisconnectAndReconnectThenSubscriptionAgain) {
    kelo::test::ManualClock clock;
    FakeVideoProxy proxy;
    Client client(kAlice);
    client.join(proxy);
    ASSERT_TRUE(waitUntil([&] { return client.listener.connected == 1; }));
    client.sdk->subscribe({UserKey(kBob, 1, 1)}, {}, 0, false);
    ASSERT_TRUE(waitUntil([&] { return proxy.subscribeRequests(kAlice) == 1; }));

    // A keep-alive a second, answered: the answer re-sends the subscription once.
    clock.advance(1001);
    ASSERT_TRUE(waitUntil([&] { return proxy.keepAlives(kAlice) == 1 && proxy.subscribeRequests(kAlice) == 2; }));

    // Unanswered ticks until the link gives up after 3 s of silence. The tick that gives up
    // sends its keep-alive before it reconnects, so the next step may move the clock before the
    // new link times its first keep-alive: a step ends at its keep-alive or at the disconnection.
    proxy.setSilent(true);
    for (uint32_t n = 2; n <= 5 && client.listener.disconnected == 0; ++n) {
        clock.advance(1001);
        ASSERT_TRUE(waitUntil([&] {
            return proxy.keepAlives(kAlice) >= n || client.listener.disconnected != 0;
        })) << "keep-alive " << n;
    }
    ASSERT_TRUE(waitUntil([&] { return client.listener.disconnected == 1 && client.listener.connected == 2; }));
    EXPECT_EQ(client.sdk->getSrtt(), 0); // no sample was ever off the manual clock

    // The reconnected link starts its keep-alive again and re-sends the subscription.
    proxy.setSilent(false);
    const uint32_t requests = proxy.subscribeRequests(kAlice);
    clock.advance(1001);
    ASSERT_TRUE(waitUntil([&] { return proxy.subscribeRequests(kAlice) == requests + 1; }));
    EXPECT_EQ(client.listener.disconnected.load(), 1);
}

TEST(TransportStopTest, StopLeavesNoThreadBehindManyTimesInARow) {
    FakeVideoProxy proxy;
    const size_t baseline = threadCount();
    for (int round = 0; round < 20; ++round) {
        Client client(kAlice + static_cast<uint64_t>(round));
        client.join(proxy);
        ASSERT_TRUE(waitUntil([&] { return client.listener.connected == 1; }));
        client.sdk->subscribe({UserKey(kBob, 1, 1)}, {}, 0, false);
        client.sendFrame(patternFrame(13000, round)); // a parity is being made as it stops
        if (round % 2 == 0)
            client.sdk->leaveSession();
    }
    EXPECT_TRUE(threadCountSettlesAt(baseline));
}

} // namespace
