// One link on its own: how frames are cut and numbered, sender reports, answers to re-send
// requests, the receive filter, the user watchdog and a closed link.
#include "video_proxy_link.h"
#include "worker_poster.h"

#include <sightlink/pvp_protocol.h>

#include "support/fake_video_proxy.h"
#include "support/log_capture.h"
#include "support/manual_clock.h"

#include <norvicore/worker.h>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <map>
#include <regex>
#include <mutex>
#include <string>
#include <vector>

namespace sightlink {
namespace {

using kelo::test::FakeVideoProxy;
using kelo::test::waitUntil;
using kelo::video::UserKey;
using kelo::video::VideoStreamPacket;
using namespace protocol::video;

constexpr uint64_t kSid = 77;
constexpr uint64_t kSelf = 1001;

class Listener : public kelo::video::ISightlinkListener {
public:
    void onVNetConnected() override { ++connected; }
    void onVNetDisConnected() override { ++disconnected; }
    void onVNetJoinSession(uint32_t, uint64_t) override {}
    void onVNetStatusChanged(bool, uint32_t) override {}
    void onVNetShareKickOff(uint32_t) override {}
    void onVNetStream(VideoStreamPacket* packet) override {
        std::lock_guard<std::mutex> guard(lock);
        streams.push_back(*packet);
    }
    void onVNetError(int code, uint64_t uid) override {
        std::lock_guard<std::mutex> guard(lock);
        errors.emplace_back(code, uid);
    }
    void onVNetSubscribedStatus(bool value) override {
        std::lock_guard<std::mutex> guard(lock);
        subscribed.push_back(value);
    }
    void onVNetFIR() override {}
    size_t streamCount() {
        std::lock_guard<std::mutex> guard(lock);
        return streams.size();
    }
    size_t errorCount() {
        std::lock_guard<std::mutex> guard(lock);
        return errors.size();
    }
    std::atomic<int> connected{0};
    std::atomic<int> disconnected{0};
    std::mutex lock;
    std::vector<VideoStreamPacket> streams;
    std::vector<std::pair<int, uint64_t>> errors;
    std::vector<bool> subscribed;
};

std::string videoDatagram(uint64_t uid, uint8_t channel, uint32_t seq) {
    static const std::string payload(100, 'v');
    PVPVideoStream packet;
    packet.sid = kSid;
    packet.uid = uid;
    packet.dt = 1;
    packet.channel = channel;
    packet.seq = seq;
    packet.frameId = seq;
    packet.packets = 1;
    packet.baseSeq = seq - 1;
    packet.flags = PVPVideoStream::makeFlags(1, false);
    packet.payload = payload.data();
    packet.payloadLen = static_cast<uint32_t>(payload.size());
    return packDatagram(PVPVideoStream::uri, packet, 1);
}

class VideoProxyLinkTest : public ::testing::Test {
protected:
    VideoProxyLinkTest() {
        context->worker = WorkerMgr::createWorker("sightlinkworker");
        context->quality = std::make_shared<SightlinkQuality>();
        context->listener = &listener;
        link = VideoProxyLink::create(context, 1);
        link->setSession(kSid, UserKey(kSelf, 1, 1), 1);
    }
    ~VideoProxyLinkTest() override {
        link.reset();
        context->worker->stopWorker();
        WorkerMgr::releaseWorker(context->worker);
    }
    void connectToProxy() {
        link->setIPInfo(proxy.ip(), proxy.port());
        ASSERT_TRUE(link->connect());
        ASSERT_TRUE(waitUntil([&] { return listener.connected == 1; }));
    }
    // After a ManualClock is installed: a worker turn that began on the platform clock may
    // still compare against it, so let two turns pass before arming timers.
    void settleWorker() {
        for (int turn = 0; turn < 2; ++turn) {
            std::atomic<bool> ran{false};
            workerPoster(context->worker)("settle", [&ran] { ran = true; });
            ASSERT_TRUE(waitUntil([&] { return ran.load(); }));
        }
    }
    void send(size_t bytes, uint8_t channel = 1, uint8_t layer = 0, uint8_t frameType = 1) {
        const std::string frame(bytes, 'f');
        link->sendFrame(1, frameType, 640, 360, reinterpret_cast<const uint8_t*>(frame.data()),
                        static_cast<uint32_t>(frame.size()), layer, channel);
    }

    kelo::test::LogCapture log;
    Listener listener;
    FakeVideoProxy proxy;
    std::shared_ptr<SightlinkContext> context = std::make_shared<SightlinkContext>();
    std::shared_ptr<VideoProxyLink> link;
};

TEST_F(VideoProxyLinkTest, FramesAreCutAndNumberedPerChannelAndLayer) {
    connectToProxy();
    send(2500);          // camera layer 0: frame 1, seqs 1..3
    send(2400);          // frame 2, seqs 4..5
    send(0);             // frame 3: numbered, nothing sent
    send(100, 1, 1);     // layer 1 counts on its own: frame 1, seq 1
    send(100, 2, 0, 0);  // the share starts at frame 2, seq 2
    send(100, 1, 0);     // camera layer 0 again: frame 4, seq 6
    ASSERT_TRUE(waitUntil([&] { return proxy.videoHeads(kSelf).size() == 8; }));

    struct Expected {
        uint8_t channel, layer;
        uint32_t seq, frameId;
        uint16_t packets;
        uint32_t baseSeq, payload;
        uint8_t flagsTop;
    };
    const Expected expected[] = {
        {1, 0, 1, 1, 3, 0, 1200, 0x12}, {1, 0, 2, 1, 3, 0, 1200, 0x12}, {1, 0, 3, 1, 3, 0, 100, 0x12},
        {1, 0, 4, 2, 2, 3, 1200, 0x12}, {1, 0, 5, 2, 2, 3, 1200, 0x12}, {1, 1, 1, 1, 1, 0, 100, 0x12},
        {2, 0, 2, 2, 1, 1, 100, 0x16},  {1, 0, 6, 4, 1, 5, 100, 0x12},
    };
    const auto heads = proxy.videoHeads(kSelf);
    for (size_t i = 0; i < heads.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(heads[i].channel, expected[i].channel);
        EXPECT_EQ(heads[i].layer, expected[i].layer);
        EXPECT_EQ(heads[i].seq, expected[i].seq);
        EXPECT_EQ(heads[i].frameId, expected[i].frameId);
        EXPECT_EQ(heads[i].packets, expected[i].packets);
        EXPECT_EQ(heads[i].baseSeq, expected[i].baseSeq);
        EXPECT_EQ(heads[i].payloadLen, expected[i].payload);
        EXPECT_EQ(heads[i].flags >> 24, expected[i].flagsTop);
    }
    EXPECT_TRUE(log.contains("invalid video layer = 1"));
    EXPECT_EQ(link->maxPacketsPerFrame(), 3u);
}

TEST_F(VideoProxyLinkTest, ThirtyCountedPacketsMakeOneSenderReport) {
    connectToProxy();
    send(12000); // 10 packets and a parity
    send(12000); // 10 more and a parity
    send(9600);  // 8: 30 counted with the two parities
    ASSERT_TRUE(waitUntil([&] {
        return proxy.videoPackets(kSelf) == 28 && proxy.parityPackets(kSelf) == 2 && proxy.senderReports(kSelf) == 1;
    }));
}

// The proxy answers a sender report once it knows the interval it closes: the link's upload side
// matches the answer to its own report and rates it.
TEST_F(VideoProxyLinkTest, SenderReportsAfterTheFirstAreAnsweredAndRateTheUpload) {
    connectToProxy();
    for (int round = 0; round < 2; ++round) {
        send(12000);
        send(12000);
        send(9600);
    }
    ASSERT_TRUE(waitUntil([&] { return proxy.senderReports(kSelf) == 2 && proxy.receiverReports(kSelf) == 1; }));
    // The packets of the interval as the proxy saw them: a report goes out between the counting
    // and the sending of packets (parity ones after their group), so a few fall on either side.
    const std::regex answer("video selfeq, add RR, tick=1, packets=[1-9][0-9]*, lost=0, lsr=[1-9]");
    EXPECT_TRUE(waitUntil([&] { return std::regex_search(log.text(), answer); })) << log.text();
    EXPECT_FALSE(log.contains("tick not FOUND"));
    EXPECT_FALSE(log.contains("tick not MATCH"));
}

TEST_F(VideoProxyLinkTest, ResendRequestSendsMarkedCopiesAndWarnsForWhatIsGone) {
    connectToProxy();
    send(3600); // seqs 1..3
    ASSERT_TRUE(waitUntil([&] { return proxy.videoPackets(kSelf) == 3; }));
    PVPResendReq req;
    req.uid = kSelf;
    req.channel = 1;
    req.layer = 0;
    req.seqs = {2, 999};
    ASSERT_TRUE(proxy.sendTo(kSelf, ProtoHelper::marshal(PVPResendReq::uri, req)));
    ASSERT_TRUE(waitUntil([&] { return proxy.resentPackets(kSelf) == 1; }));
    const auto heads = proxy.videoHeads(kSelf);
    EXPECT_EQ(heads.back().seq, 2u);
    EXPECT_EQ(heads.back().flags >> 24, 0x1Au); // the same packet with the retransmission mark
    EXPECT_TRUE(waitUntil([&] { return log.contains("seq NOT found! channel=1, layer=0 seq=999"); }));
}

TEST_F(VideoProxyLinkTest, ClosedLinkDropsEveryDatagram) {
    const std::string datagram = videoDatagram(5, 1, 1);
    link->onData(datagram.data(), static_cast<int>(datagram.size()));
    EXPECT_EQ(listener.streamCount(), 0u);
    EXPECT_TRUE(log.contains("link closed, drop the recved data"));
}

TEST_F(VideoProxyLinkTest, CameraPacketsFollowTheSubscriptionOnceThereIsOne) {
    link->onConnected(); // opened by hand: datagrams are fed directly
    const std::string before = videoDatagram(5, 1, 1);
    link->onData(before.data(), static_cast<int>(before.size()));
    EXPECT_EQ(listener.streamCount(), 1u); // no subscription yet: everything is delivered

    link->subscribe({UserKey(6, 1, 1)}, {}, 0, false);
    const std::string other = videoDatagram(5, 1, 2);
    link->onData(other.data(), static_cast<int>(other.size()));
    EXPECT_EQ(listener.streamCount(), 1u);
    const std::string wanted = videoDatagram(6, 1, 1);
    const std::string share = videoDatagram(5, 2, 1); // the share is never filtered
    link->onData(wanted.data(), static_cast<int>(wanted.size()));
    link->onData(share.data(), static_cast<int>(share.size()));
    ASSERT_EQ(listener.streamCount(), 3u);
    std::lock_guard<std::mutex> guard(listener.lock);
    EXPECT_EQ(listener.streams[1].uid, 6u);
    EXPECT_EQ(listener.streams[1].len, 100u);
    EXPECT_EQ(listener.streams[1].frameType, 1);
    EXPECT_EQ(listener.streams[2].channel, 2);
}

// A member taken off the subscription keeps no packets in the link: those kept for the repair
// of his stream go back to the pool.
TEST_F(VideoProxyLinkTest, RemovedCameraUserLeavesNoPacketsBehind) {
    link->onConnected();
    link->addUser(UserKey(6, 1, 1), 1);
    link->addUser(UserKey(7, 1, 1), 1);
    link->subscribe({UserKey(6, 1, 1), UserKey(7, 1, 1)}, {}, 0, false);
    for (uint32_t seq = 1; seq <= 20; ++seq) {
        for (uint64_t uid : {6u, 7u}) {
            const std::string d = videoDatagram(uid, 1, seq);
            link->onData(d.data(), static_cast<int>(d.size()));
        }
    }
    ASSERT_EQ(listener.streamCount(), 40u);
    VideoPacketPool& pool = VideoPacketPool::instance();
    pool.trim(0); // the pool is the process's: whatever earlier tests left in it goes
    const size_t freeBefore = pool.freeCount();
    link->removeUser(UserKey(6, 1, 1), 1);
    EXPECT_EQ(pool.freeCount(), freeBefore + 20);
    link->removeUser(UserKey(7, 1, 1), 1);
    EXPECT_EQ(pool.freeCount(), freeBefore + 40);
}

// The pool does not keep the packets of every cache that ever went: after a removal it holds at
// most 300 free ones, whatever it held before.
TEST_F(VideoProxyLinkTest, RemovedUserLeavesThePoolWithAFewHundredFreePackets) {
    VideoPacketPool& pool = VideoPacketPool::instance();
    std::vector<VideoPacket*> taken;
    for (int i = 0; i < 1000; ++i)
        taken.push_back(pool.getFree());
    for (VideoPacket* packet : taken)
        pool.free(packet);
    ASSERT_GE(pool.freeCount(), 1000u);
    link->onConnected();
    link->addUser(UserKey(6, 1, 1), 1);
    link->subscribe({UserKey(6, 1, 1)}, {}, 0, false);
    for (uint32_t seq = 1; seq <= 20; ++seq) {
        const std::string d = videoDatagram(6, 1, seq);
        link->onData(d.data(), static_cast<int>(d.size()));
    }
    link->removeUser(UserKey(6, 1, 1), 1);
    EXPECT_EQ(pool.freeCount(), 300u);
    // What is kept is still handed out, and the pool grows again past it.
    taken.clear();
    for (int i = 0; i < 400; ++i)
        taken.push_back(pool.getFree());
    EXPECT_EQ(pool.freeCount(), 0u);
    for (VideoPacket* packet : taken)
        pool.free(packet);
    EXPECT_EQ(pool.freeCount(), 400u);
    pool.trim(0);
}

TEST_F(VideoProxyLinkTest, BadDatagramsAreDroppedOneByOne) {
    link->onConnected();
    std::string shortVideo = videoDatagram(5, 1, 1);
    shortVideo.resize(shortVideo.size() - 50); // the payload's length now lies
    link->onData(shortVideo.data(), static_cast<int>(shortVideo.size()));
    PVPPublishRes res;
    res.tick = 12345; // never sent
    const std::string answer = packDatagram(PVPPublishRes::uri, res, 1);
    link->onData(answer.data(), static_cast<int>(answer.size()));
    const std::string unknown = packDatagram(0xdd9999, res, 1);
    link->onData(unknown.data(), static_cast<int>(unknown.size()));
    EXPECT_EQ(listener.streamCount(), 0u);
    EXPECT_TRUE(log.contains("exception occured, catch it and ignore"));
    EXPECT_TRUE(log.contains("rtt can not calculate since the origin stamp is lost, tick=12345"));
    EXPECT_TRUE(log.contains("onData no handler for uri = 14522777"));
}

// Only the camera's two layers and the share are received streams: a packet or parity naming
// another channel or layer is dropped before it reaches the listener, a receive cache or a loss
// checker (each of which would otherwise be made anew for every such value).
TEST_F(VideoProxyLinkTest, PacketsOfNoReceivedStreamAreDroppedOnArrival) {
    link->onConnected();
    VideoPacketPool& pool = VideoPacketPool::instance();
    std::vector<VideoPacket*> taken;
    for (int i = 0; i < 100; ++i)
        taken.push_back(pool.getFree());
    for (VideoPacket* packet : taken)
        pool.free(packet); // free packets to take, so that what the caches keep shows in the count

    struct Row {
        uint8_t channel, layer;
        bool received;
    };
    const Row rows[] = {{1, 0, true},   {1, 1, true},  {2, 0, true},  {0, 0, false},
                        {3, 0, false},  {255, 1, false}, {1, 2, false}, {2, 200, false}};
    const std::string payload(100, 'v');
    const std::string parityBytes(kFecShareSize, 'p');
    uint64_t uid = 50;
    for (const Row& row : rows) {
        SCOPED_TRACE(std::to_string(row.channel) + "/" + std::to_string(row.layer));
        PVPVideoStream packet;
        packet.sid = kSid;
        packet.uid = ++uid;
        packet.dt = 1;
        packet.channel = row.channel;
        packet.layer = row.layer;
        packet.seq = 1;
        packet.frameId = 1;
        packet.packets = 1;
        packet.flags = PVPVideoStream::makeFlags(1, false);
        packet.payload = payload.data();
        packet.payloadLen = static_cast<uint32_t>(payload.size());
        PVPFECStream parity;
        parity.sid = kSid;
        parity.uid = uid;
        parity.channel = row.channel;
        parity.layer = row.layer;
        parity.startSeq = 1;
        parity.endSeq = 10;
        parity.parity = parityBytes.data();
        parity.parityLen = static_cast<uint32_t>(parityBytes.size());
        const size_t freeBefore = pool.freeCount();
        const size_t streamsBefore = listener.streamCount();
        for (const std::string& d : {packDatagram(PVPVideoStream::uri, packet, 1), packDatagram(PVPFECStream::uri, parity, 1)})
            link->onData(d.data(), static_cast<int>(d.size()));
        EXPECT_EQ(listener.streamCount() - streamsBefore, row.received ? 1u : 0u);
        EXPECT_EQ(freeBefore - pool.freeCount(), row.received ? 2u : 0u); // the packet and the parity kept
    }
    EXPECT_TRUE(log.contains("video packet of no received stream dropped, uid=54, channel=0, layer=0"));
    pool.trim(0);
}

TEST_F(VideoProxyLinkTest, UnansweredSubscriptionIsRetriedFiveTimesThenRefreshedEvery120Answers) {
    kelo::test::ManualClock clock; // held still: no keep-alive of the link's own gets answered
    settleWorker();
    proxy.setAnswerSubscribe(false);
    connectToProxy();
    link->subscribe({UserKey(6, 1, 1)}, {}, 0, false);
    ASSERT_TRUE(waitUntil([&] { return proxy.subscribeRequests(kSelf) == 1; }));

    auto answer = [&](uint32_t tick, uint32_t subscribed) {
        PVPPublishRes res;
        res.tick = tick;
        res.subscribed = subscribed;
        res.subscribes = 1; // the proxy agrees on the count
        const std::string datagram = packDatagram(PVPPublishRes::uri, res, 1);
        link->onData(datagram.data(), static_cast<int>(datagram.size()));
    };
    struct Step {
        uint32_t lastTick;   // keep-alive answers up to this tick
        uint32_t requests;   // subscription requests seen by then
    };
    // 1: the first answer since connecting; 2, 4, 8, 12, 16: retries spaced by 2, 4, 6 and 8;
    // then only the refresh at 120.
    const Step steps[] = {{1, 2}, {2, 3}, {3, 3}, {4, 4}, {8, 5}, {12, 6}, {16, 7}, {119, 7}, {120, 8}, {130, 8}};
    uint32_t tick = 0;
    for (const Step& step : steps) {
        while (tick < step.lastTick) {
            ++tick;
            answer(tick, tick >= 100 ? 0 : 1);
        }
        SCOPED_TRACE(step.lastTick);
        // A packet queued behind the requests: once the proxy has it, it has them all.
        const uint32_t video = proxy.videoPackets(kSelf);
        send(100);
        ASSERT_TRUE(waitUntil([&] { return proxy.videoPackets(kSelf) == video + 1; }));
        EXPECT_EQ(proxy.subscribeRequests(kSelf), step.requests);
    }
    std::lock_guard<std::mutex> guard(listener.lock);
    EXPECT_EQ(listener.subscribed, std::vector<bool>({true, false})); // told on change only
}

TEST_F(VideoProxyLinkTest, KeepAliveAnswersGiveTheRoundTripAndATimeOutResetsIt) {
    kelo::test::ManualClock clock;
    settleWorker();
    link->onConnected();
    EXPECT_EQ(link->smoothedRtt(), 0u); // nothing measured yet

    const uint64_t sentAt = clock.wallMs();
    link->keepAliveTick(); // tick 2
    clock.advance(30);
    PVPPublishRes res;
    res.tick = 2;
    res.stamp = sentAt;
    const std::string answer = packDatagram(PVPPublishRes::uri, res, 1);
    link->onData(answer.data(), static_cast<int>(answer.size()));
    EXPECT_GT(link->smoothedRtt(), 0u);
    EXPECT_LT(link->smoothedRtt(), 5000u);

    clock.advance(3001); // nothing since the answer
    link->keepAliveTick();
    EXPECT_TRUE(waitUntil([&] { return listener.disconnected == 1; }));
    EXPECT_TRUE(link->isClosed());
    EXPECT_EQ(link->smoothedRtt(), 5000u);
    EXPECT_TRUE(log.contains("keepalive ERROR, no data for 3 seconds"));
}

TEST_F(VideoProxyLinkTest, SilentSubscribedUserIsReportedOnceAfterSixtySeconds) {
    kelo::test::ManualClock clock;
    settleWorker();
    link->onConnected();
    link->subscribe({UserKey(6, 1, 1)}, {}, 0, false);
    clock.advance(59000);
    link->keepAliveTick();
    EXPECT_EQ(listener.errorCount(), 0u);
    clock.advance(1001);
    link->keepAliveTick();
    ASSERT_TRUE(waitUntil([&] { return listener.errorCount() == 1; }));
    link->keepAliveTick();
    clock.advance(60001);
    link->keepAliveTick();
    std::lock_guard<std::mutex> guard(listener.lock);
    ASSERT_EQ(listener.errors.size(), 1u);
    EXPECT_EQ(listener.errors[0], std::make_pair(kelo::video::kVNetErrorNoVideoData, uint64_t(6)));
}

// A client of the proxy on a socket of its own: what it reads back of the proxy's receiver
// reports on the packets it sent.
class RawClient {
public:
    explicit RawClient(FakeVideoProxy& proxy) : m_proxy(proxy) {
        m_fd = ::socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in self{};
        self.sin_family = AF_INET;
        self.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(m_fd, reinterpret_cast<sockaddr*>(&self), sizeof(self));
    }
    ~RawClient() { ::close(m_fd); }
    void send(const std::string& datagram) {
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_addr.s_addr = m_proxy.ip();
        to.sin_port = htons(m_proxy.port());
        ::sendto(m_fd, datagram.data(), datagram.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof(to));
    }
    void video(uint32_t seq, bool resend = false) {
        std::string datagram = videoDatagram(kSelf, 1, seq);
        if (resend)
            markVideoResend(&datagram[0], datagram.size());
        send(datagram);
    }
    void senderReport(uint16_t tick) {
        PVPSR report;
        report.sid = kSid;
        report.uid = kSelf;
        report.dt = 1;
        report.tick = tick;
        report.packets = 30;
        send(packDatagram(PVPSR::uri, report, 1));
    }
    // The next receiver report within the deadline; false when none came.
    bool receiverReport(PVPRR& out, int deadlineMs = 5000) {
        char buffer[2048];
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(deadlineMs);
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
            if (left.count() <= 0)
                return false;
            pollfd pfd{m_fd, POLLIN, 0};
            if (::poll(&pfd, 1, static_cast<int>(left.count())) <= 0)
                continue;
            const ssize_t n = ::recv(m_fd, buffer, sizeof(buffer), 0);
            if (n <= 0)
                continue;
            try {
                out = parseDatagram<PVPRR>(buffer, static_cast<size_t>(n));
                return true;
            } catch (const std::exception&) {
                // another answer
            }
        }
    }

private:
    FakeVideoProxy& m_proxy;
    int m_fd = -1;
};

// What the proxy reports on an interval: every packet that came in it, re-sent copies included,
// the first copies its sequence numbers show missing (a late one takes its gap back), the tick of
// the report closing it and a mark and duration that are never 0. A report that does not follow
// its predecessor closes no interval and is not answered.
TEST(FakeVideoProxyReports, ReportOnTheIntervalBetweenTwoSenderReports) {
    FakeVideoProxy proxy;
    RawClient client(proxy);
    client.senderReport(7);
    for (uint32_t seq : {1u, 2u, 5u, 4u})
        client.video(seq);
    client.video(2, true);
    client.senderReport(8);
    PVPRR rr;
    ASSERT_TRUE(client.receiverReport(rr));
    EXPECT_EQ(rr.user, kSelf);
    EXPECT_EQ(rr.tick, 8u);
    EXPECT_EQ(rr.packets, 5u);
    EXPECT_EQ(rr.lost, 1u); // seq 3
    EXPECT_NE(rr.lsr, 0u);
    EXPECT_GE(rr.dlsr, 1u);

    client.video(9); // 6, 7, 8 missing in this interval
    client.senderReport(10); // 9 was never seen: no interval to report on
    client.video(10);
    client.senderReport(11);
    ASSERT_TRUE(client.receiverReport(rr));
    EXPECT_EQ(rr.tick, 11u);
    EXPECT_EQ(rr.packets, 1u);
    EXPECT_EQ(rr.lost, 0u);
    EXPECT_EQ(proxy.receiverReports(kSelf), 2u);

    proxy.setAnswerReports(false);
    client.video(11);
    client.senderReport(12);
    EXPECT_TRUE(waitUntil([&] { return proxy.senderReports(kSelf) == 5; }));
    EXPECT_FALSE(client.receiverReport(rr, 300));
}

} // namespace
} // namespace sightlink
