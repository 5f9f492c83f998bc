// A 1080p-size encoded key frame (100 KB) published by one transport and received by a second
// one through the fake video proxy on 127.0.0.1, against a plain UDP send and receive of the
// same bytes in the same 1200-byte pieces, which run first; the transport prints its cost over
// them as "cost_vs_udp".
#include <sightlink/sightlink.h>

#include "bench_ratio.h"
#include "support/fake_video_proxy.h"

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <set>
#include <string>

namespace {

using kelo::video::ISightlink;
using kelo::video::SightlinkSDKFactory;
using kelo::video::UserKey;
using kelo::video::VideoStreamPacket;

constexpr size_t kFrameBytes = 100 * 1024;
// A frame of 102400 bytes makes 85 full pieces and a last one of 400 bytes, 86 in all.
constexpr size_t kPiece = 1200;
constexpr uint64_t kSid = 5;

// Counts the distinct pieces of one expected frame. The callback and the benchmark loop share
// m_frameId and m_seqs, so both are touched only under m_lock.
class FrameCounter : public kelo::video::ISightlinkListener {
public:
    void onVNetConnected() override {}
    void onVNetDisConnected() override {}
    void onVNetJoinSession(uint32_t, uint64_t) override {}
    void onVNetStatusChanged(bool, uint32_t) override {}
    void onVNetShareKickOff(uint32_t) override {}
    void onVNetStream(VideoStreamPacket* packet) override {
        std::lock_guard<std::mutex> guard(m_lock);
        // Pieces of a frame other than the expected one, such as late ones from the frame before,
        // must not count towards this one.
        if (packet->frameId != m_frameId)
            return;
        // The set holds each seq once, so a piece delivered twice does not complete the frame
        // early.
        m_seqs.insert(packet->seq);
        // The wake-up goes by the count carried in the packet, while wait() tests the count its
        // caller passes; the two must agree for a complete frame to end the wait promptly.
        if (m_seqs.size() == packet->packets)
            m_done.notify_all();
    }
    void onVNetError(int, uint64_t) override {}
    void onVNetSubscribedStatus(bool) override {}
    void onVNetFIR() override {}

    // Call this before sending the frame: pieces that arrive earlier are dropped by the id check
    // or cleared here.
    void expect(uint32_t frameId) {
        std::lock_guard<std::mutex> guard(m_lock);
        m_frameId = frameId;
        m_seqs.clear();
    }
    // The predicate is tested before sleeping, so a frame completed before this call returns true
    // at once. After 30 seconds without all the pieces it returns false.
    bool wait(size_t packets) {
        std::unique_lock<std::mutex> guard(m_lock);
        return m_done.wait_for(guard, std::chrono::seconds(30), [&] { return m_seqs.size() == packets; });
    }

private:
    std::mutex m_lock;
    std::condition_variable m_done;
    uint32_t m_frameId = 0;
    std::set<uint32_t> m_seqs;
};

void BM_PlainUdpFrame(benchmark::State& state) {
    const int receiverFd = ::socket(AF_INET, SOCK_DGRAM, 0);
    const int senderFd = ::socket(AF_INET, SOCK_DGRAM, 0);
    int size = 4 * 1024 * 1024;
    ::setsockopt(receiverFd, SOL_SOCKET, SO_RCVBUF, &size, sizeof(size));
    // The port stays 0, so bind() picks a free one and getsockname() writes it back into addr,
    // which then serves as the destination.
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(receiverFd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
    socklen_t len = sizeof(addr);
    ::getsockname(receiverFd, reinterpret_cast<sockaddr*>(&addr), &len);

    const std::string frame(kFrameBytes, 'k');
    char buffer[2048];
    kelo_bench::Timer timer(state);
    for (auto _ : state) {
        size_t received = 0;
        // Each piece is read back before the next is sent, so at most one datagram is queued.
        for (size_t offset = 0; offset < frame.size(); offset += kPiece) {
            const size_t piece = std::min(kPiece, frame.size() - offset);
            ::sendto(senderFd, frame.data() + offset, piece, 0, reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
            const ssize_t n = ::recv(receiverFd, buffer, sizeof(buffer), 0);
            // A failed recv() returns -1, which would wrap to a huge size_t if added directly.
            received += n > 0 ? static_cast<size_t>(n) : 0;
        }
        benchmark::DoNotOptimize(received);
    }
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(kFrameBytes));
    ::close(senderFd);
    ::close(receiverFd);
    timer.baseline("frame");
}
BENCHMARK(BM_PlainUdpFrame)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_SightlinkFrameThroughProxy(benchmark::State& state) {
    kelo::test::FakeVideoProxy proxy;
    FrameCounter senderEvents;
    FrameCounter receiver;
    ISightlink* alice = SightlinkSDKFactory::CreateSightlinkSDKInterface();
    ISightlink* bob = SightlinkSDKFactory::CreateSightlinkSDKInterface();
    alice->init(1, &senderEvents);
    bob->init(1, &receiver);
    const UserKey aliceKey(1001, 1, 1);
    alice->joinSession(kSid, aliceKey, proxy.ip(), proxy.port(), 1);
    bob->joinSession(kSid, UserKey(2002, 1, 1), proxy.ip(), proxy.port(), 1);
    bob->subscribe({aliceKey}, {}, 0, false);
    // Publishing waits until the proxy lists user 1001 in the hd set of user 2002; the ids must
    // match the keys above.
    while (proxy.subscription(2002).hd.count(1001) == 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));

    std::string frame(kFrameBytes, 'k');
    VideoStreamPacket packet;
    packet.channel = kelo::video::kVideoChannelCamera;
    packet.layer = 0;
    packet.frameType = kelo::video::kVideoFrameTypeKey;
    packet.width = 1920;
    packet.height = 1080;
    packet.data = reinterpret_cast<uint8_t*>(&frame[0]);
    packet.len = static_cast<uint32_t>(frame.size());
    // Rounds up: (102400 + 1199) / 1200 = 86.
    const size_t packets = (kFrameBytes + kPiece - 1) / kPiece;
    uint32_t frameId = 0;
    kelo_bench::Timer timer(state);
    for (auto _ : state) {
        // The packet's frameId is not set here, so this count has to keep step with the ids the
        // receiver sees, starting at 1.
        receiver.expect(++frameId);
        alice->sendStream(&packet);
        if (!receiver.wait(packets)) {
            state.SkipWithError("frame did not arrive");
            // Leaving by break rather than return still releases both transports below.
            break;
        }
    }
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(kFrameBytes));
    // Both transports are released while the listeners and the proxy they were given still exist.
    SightlinkSDKFactory::ReleaseSightlinkSDKInterface(alice);
    SightlinkSDKFactory::ReleaseSightlinkSDKInterface(bob);
    timer.costRatio("frame", "cost_vs_udp");
}
BENCHMARK(BM_SightlinkFrameThroughProxy)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

} // namespace
