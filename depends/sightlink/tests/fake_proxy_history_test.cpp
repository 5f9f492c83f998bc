// The fake video proxy of the local services keeps a bounded history: a long meeting through it
// (kelo-cloud relays every member's camera for as long as it runs) leaves its memory flat.
#include "support/fake_video_proxy.h"

#include "support/manual_clock.h"

#include <sightlink/pvp_protocol.h>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <string>

namespace fake_proxy_history_test {

using kelo::test::FakeVideoProxy;
using protocol::video::PVPResendReq;
using protocol::video::PVPVideoStream;

constexpr uint64_t kPublisher = 4343;
constexpr uint64_t kWatcher = 4344;

// Video packets and resend requests to the proxy from a socket of its own, a batch at a time,
// each batch seen by the proxy before the next goes.
class VideoSender {
public:
    explicit VideoSender(FakeVideoProxy& proxy) : m_proxy(proxy) {
        m_fd = ::socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in self{};
        self.sin_family = AF_INET;
        self.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(m_fd, reinterpret_cast<sockaddr*>(&self), sizeof(self));
    }
    ~VideoSender() { ::close(m_fd); }

    // Packets seq first..first+count-1, five to a frame, each followed by a request for it again.
    bool send(uint32_t first, uint32_t count) {
        constexpr uint32_t kBatch = 200;
        const std::string payload(100, 'v');
        for (uint32_t batch = 0; batch < count; batch += kBatch) {
            const uint32_t before = m_proxy.videoPackets(kPublisher);
            const uint32_t n = std::min(kBatch, count - batch);
            for (uint32_t i = 0; i < n; ++i) {
                const uint32_t seq = first + batch + i;
                PVPVideoStream packet;
                packet.sid = 1;
                packet.uid = kPublisher;
                packet.dt = 4;
                packet.channel = 1;
                packet.seq = seq;
                packet.frameId = seq / 5;
                packet.packets = 5;
                packet.baseSeq = seq - seq % 5;
                packet.flags = PVPVideoStream::makeFlags(1, false);
                packet.payload = payload.data();
                packet.payloadLen = static_cast<uint32_t>(payload.size());
                sendDatagram(protocol::video::packDatagram(PVPVideoStream::uri, packet, 1));
                PVPResendReq again;
                again.sid = 1;
                again.uid = kPublisher;
                again.requester = kWatcher;
                again.seqs = {seq};
                sendDatagram(protocol::video::packDatagram(PVPResendReq::uri, again, 1));
            }
            if (!kelo::test::waitUntil([&] { return m_proxy.videoPackets(kPublisher) == before + n; },
                                       std::chrono::seconds(10))) {
                return false;
            }
        }
        return true;
    }

private:
    void sendDatagram(const std::string& datagram) {
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        to.sin_port = htons(m_proxy.port());
        ::sendto(m_fd, datagram.data(), datagram.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof(to));
    }

    FakeVideoProxy& m_proxy;
    int m_fd = -1;
};

TEST(FakeVideoProxyHistory, KeepsTheLastPacketsOfEachClientAndForgetsOlderOnes) {
    FakeVideoProxy proxy;
    VideoSender sender(proxy);
    const uint32_t sent = static_cast<uint32_t>(FakeVideoProxy::kDefaultKeptPackets) * 2;
    ASSERT_TRUE(sender.send(1, sent));
    // The last resend request may trail its packet.
    ASSERT_TRUE(kelo::test::waitUntil([&] { return proxy.resendRequested(kPublisher).count(sent) == 1; },
                                      std::chrono::seconds(10)));

    EXPECT_EQ(proxy.videoPackets(kPublisher), sent);
    const std::vector<FakeVideoProxy::VideoHead> heads = proxy.videoHeads(kPublisher);
    ASSERT_EQ(heads.size(), FakeVideoProxy::kDefaultKeptPackets);
    EXPECT_EQ(heads.back().seq, sent);
    EXPECT_EQ(heads.front().seq, sent - FakeVideoProxy::kDefaultKeptPackets + 1);
    const std::set<uint32_t> asked = proxy.resendRequested(kPublisher);
    ASSERT_EQ(asked.size(), FakeVideoProxy::kDefaultKeptPackets);
    EXPECT_EQ(*asked.begin(), sent - FakeVideoProxy::kDefaultKeptPackets + 1);
    EXPECT_EQ(proxy.keptRecords(), 2 * FakeVideoProxy::kDefaultKeptPackets);

    // A smaller window (as kelo-cloud keeps) forgets at once what lies before it.
    proxy.keepPackets(450);
    ASSERT_TRUE(sender.send(sent + 1, 1000));
    ASSERT_TRUE(kelo::test::waitUntil([&] { return proxy.resendRequested(kPublisher).count(sent + 1000) == 1; },
                                      std::chrono::seconds(10)));
    EXPECT_EQ(proxy.videoHeads(kPublisher).size(), 450u);
    EXPECT_EQ(proxy.videoHeads(kPublisher).back().seq, sent + 1000);
    EXPECT_EQ(proxy.keptRecords(), 900u);
}

} // namespace fake_proxy_history_test
