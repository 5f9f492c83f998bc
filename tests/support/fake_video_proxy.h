// FakeVideoProxy: a video proxy on 127.0.0.1 for the video transport's tests.
//
// It speaks PVP over UDP on its own thread (joined in the destructor): it answers keep-alives
// and subscription requests, relays video and parity packets to the clients that subscribed the
// publisher (the share to every client that wants it), forwards loss reports and key-frame
// requests to the publisher, answers each sender report with a receiver report on the interval
// since the previous one (as a proxy does, so that clients rate their upload), and records what
// it saw. A test can make it drop chosen video
// packets or a share of them, stop forwarding loss reports, or go silent altogether. It can also
// behave like a poor network on the way to the watchers: seeded random loss of video and parity
// datagrams, and datagrams held back behind a few later ones (or a few milliseconds) so they
// arrive out of order.
//
// Its own intervals (a held datagram's time limit, the time between a client's sender reports)
// are read from the base library's monotonic clock, as the clients read theirs: under a manual
// clock they pass as the test moves it.
//
//     kelo::test::FakeVideoProxy proxy;
//     link->setIPInfo(proxy.ip(), proxy.port());
//     proxy.dropVideo(1001, 5);                 // the first copy of seq 5 of user 1001 is lost
//     proxy.setSilent(true);                    // receives, answers and relays nothing
//     proxy.setImpairment({7, 0.10, 0.10});      // seed 7: 10 % lost, 10 % reordered
//
// It can also report, over stretches of a set length, the bit rate at which each sender's camera
// and share reach it (reportRatesEvery), so that a change of a sender's encoder shows from outside.
//
// Clients are known by the user id of their first keep-alive, subscription or video packet. What
// it keeps of each client's packets is bounded (the last kDefaultKeptPackets headers and asked-for
// numbers, or as many as keepPackets sets), so a long meeting through it keeps its memory; and
// all it holds of a client goes when it is told the client left (forget) or, when set so, once it
// has heard nothing from the client for a while, so a meeting of members coming and going keeps
// it too.
#pragma once

#include <atomic>
#include <chrono>
#include <deque>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "support/video_rates.h"

namespace kelo {
namespace test {

class FakeVideoProxy {
public:
    struct Subscription {
        std::set<uint64_t> hd;
        std::set<uint64_t> ld;
        bool shareWanted = false;
        uint32_t tick = 0;
    };

    // The header of one video packet as it reached the proxy.
    struct VideoHead {
        uint32_t seq = 0;
        uint32_t frameId = 0;
        uint16_t packets = 0;
        uint32_t baseSeq = 0;
        uint8_t channel = 0;
        uint8_t layer = 0;
        uint32_t payloadLen = 0;
        uint32_t flags = 0;
    };

    // Random loss and reordering of the video and parity datagrams relayed to each watcher.
    // Each datagram (re-sent ones too when resendsToo) is lost with probability loss; one that
    // is kept is held back with probability reorder and goes out after 1..maxHoldPackets later
    // datagrams to the same watcher, or after 1..maxHoldMs, whichever comes first. The fate of a
    // datagram follows from the seed and what it is (which packet or parity group, and which copy
    // of it), not from its place in the traffic: the same packets meet the same fates however the
    // machine schedules the sender. A default Impairment turns it off; datagrams already held
    // still go out.
    struct Impairment {
        uint32_t seed = 1;
        double loss = 0;
        double reorder = 0;
        bool resendsToo = true;
        uint32_t maxHoldPackets = 4;
        uint32_t maxHoldMs = 15;
    };

    // What the impairment did, summed over every setImpairment of this proxy.
    struct ImpairmentCounts {
        uint32_t relayed = 0;   // datagrams it was applied to
        uint32_t lost = 0;
        uint32_t heldBack = 0; // sent after later ones, or late
        uint32_t frames = 0;   // distinct video frames whose first copies met it
    };

    // One video packet as it reached the proxy, payload included (valid during the call only).
    struct VideoPacket {
        uint64_t sid = 0;
        uint64_t uid = 0;
        uint16_t dt = 0;
        uint64_t stamp = 0;
        VideoHead head;
        const char* payload = nullptr;
    };
    // Sees every video packet the proxy takes in (first copies it does not drop, and re-sent
    // ones). It runs on the proxy's thread with the proxy's lock held: it must not call the proxy.
    using VideoTap = std::function<void(const VideoPacket&)>;

    // The rates of one stretch: the senders whose video came in it, by uid.
    struct Rates {
        double seconds = 0;
        std::vector<VideoRate> senders;
    };

    // Packet headers, and numbers asked for again, kept per client by default: some ten seconds
    // of a camera's two layers.
    static constexpr std::size_t kDefaultKeptPackets = 16384;

    FakeVideoProxy();
    ~FakeVideoProxy();
    FakeVideoProxy(const FakeVideoProxy&) = delete;
    FakeVideoProxy& operator=(const FakeVideoProxy&) = delete;

    uint32_t ip() const;         // 127.0.0.1 in network order
    uint16_t port() const { return m_port; }

    // Receives but answers and relays nothing while silent.
    void setSilent(bool silent);
    // Drops the first copy (not a re-sent one) of the video packet seq of uid.
    void dropVideo(uint64_t uid, uint32_t seq);
    // Drops every nth first-copy video packet (0 turns it off).
    void dropEvery(uint32_t n);
    void setForwardResends(bool forward);
    void setAnswerSubscribe(bool answer);
    // Whether sender reports get receiver reports (on by default).
    void setAnswerReports(bool answer);
    void setImpairment(const Impairment& impairment);
    ImpairmentCounts impairmentCounts();

    // Sends raw bytes, or a kick-off, to the client of uid (false when it is not known).
    bool sendTo(uint64_t uid, const std::string& datagram);
    bool sendKickoff(uint64_t uid, uint16_t reason);
    // Asks the publisher uid for a key frame, as a watcher's request would (false when unknown).
    bool askKeyFrame(uint64_t uid);

    // Where the packets go besides the watchers (an empty function: nowhere).
    void setVideoTap(VideoTap tap);
    // A watcher outside the proxy (the RTMP relay's players) wants the camera of uid: the proxy
    // tells uid it is watched, as it does when a client subscribed it.
    void setWatchedElsewhere(uint64_t uid, bool watched);

    // Hands the rates of each stretch of `every` (from this call on) to `report`, on the proxy's
    // thread and without its lock; an empty function stops the reports.
    void reportRatesEvery(std::chrono::milliseconds every, std::function<void(const Rates&)> report);

    // What was seen.
    uint16_t clientPort(uint64_t uid);
    uint32_t keepAlives(uint64_t uid);
    uint32_t subscribeRequests(uint64_t uid);
    Subscription subscription(uint64_t uid);
    uint32_t videoPackets(uint64_t uid);     // first copies
    uint32_t resentPackets(uint64_t uid);    // re-sent copies
    uint32_t parityPackets(uint64_t uid);
    // The last video packets, re-sent ones included, oldest first (at most the number kept).
    std::vector<VideoHead> videoHeads(uint64_t uid);
    uint32_t senderReports(uint64_t uid);
    uint32_t receiverReports(uint64_t uid); // answered to the client
    uint32_t droppedPackets();
    // The highest seqs asked for by its receivers (at most the number kept).
    std::set<uint32_t> resendRequested(uint64_t publisher);
    // How many packet headers and asked-for numbers are kept per client (at least 1).
    void keepPackets(std::size_t packets);
    // Headers and asked-for numbers kept, over every client.
    std::size_t keptRecords();
    // The clients it holds anything of.
    std::size_t clients();
    // Their uids.
    std::set<uint64_t> clientUids();
    // Forgets the client: its port, subscription, counts and packets (nothing is relayed to it any
    // more). A datagram it sends later makes it known again from nothing, except that for `quiet`
    // the datagrams from the port it had are dropped: a client that left sends a few more as its
    // links close, which would hold it again (one that comes back comes from a new port).
    void forget(uint64_t uid, std::chrono::milliseconds quiet = std::chrono::milliseconds(0));
    // Forgets each client it has heard nothing from for that long (read from the same clock as
    // its other intervals), as a proxy forgets a client that went away; 0, the default: never.
    void forgetSilentAfter(std::chrono::milliseconds silence);
    uint32_t firs(uint64_t publisher);

private:
    struct Client {
        uint16_t port = 0;
        uint64_t heardAt = 0; // base library's monotonic clock, ms: its last datagram
        uint32_t keepAlives = 0;
        uint32_t subscribeRequests = 0;
        bool subscribed = false;
        Subscription subscription;
        uint32_t video = 0;
        uint32_t resent = 0;
        uint32_t parity = 0;
        uint32_t reports = 0;
        uint32_t receiverReports = 0;
        uint32_t firs = 0;
        // The interval since its last sender report: when it came, its tick, what arrived since
        // and how many first copies its sequence numbers show missing.
        bool srSeen = false;
        uint16_t srTick = 0;
        uint64_t srAt = 0; // base library's monotonic clock, ms
        uint32_t received = 0;
        uint32_t missing = 0;
        std::map<std::pair<uint8_t, uint8_t>, uint32_t> highestSeq; // channel, layer

        std::set<uint32_t> resendRequested;
        std::deque<VideoHead> heads;
        uint64_t sid = 0; // of its last video packet
        uint16_t dt = 0;
        // Payload bytes of first copies, and frames begun, in the current stretch of the rate
        // reports.
        uint64_t cameraBytes = 0;
        uint64_t shareBytes = 0;
        uint32_t cameraFrames = 0;
        uint32_t shareFrames = 0;
    };

    // A datagram held back on its way to a watcher.
    struct Held {
        uint16_t port = 0;
        uint32_t afterPackets = 0; // later datagrams to that port still to go out before it
        uint64_t deadline = 0; // base library's monotonic clock, ms
        std::string bytes;
    };

    void loop();
    int pollTimeoutMs();
    void releaseDue();
    void reportRatesIfDue();
    void forgetSilentIfDue();
    void relayImpaired(uint16_t port, const char* data, size_t len);
    void handle(const char* data, size_t len, uint16_t fromPort);
    Client& learn(uint64_t uid, uint16_t fromPort);
    void relay(uint64_t publisher, uint8_t channel, const char* data, size_t len, bool impair);
    void sendToPort(uint16_t port, const char* data, size_t len);
    bool shouldDrop(uint64_t uid, uint32_t seq);
    void noteSeq(Client& client, uint8_t channel, uint8_t layer, uint32_t seq);
    void answerReport(Client& client, uint64_t sid, uint64_t uid, uint16_t dt, uint16_t tick);
    void trim(Client& client); // under m_lock

    int m_fd = -1;
    uint16_t m_port = 0;
    std::thread m_thread;
    std::atomic<bool> m_stop{false};

    std::mutex m_lock;
    bool m_silent = false;
    bool m_forwardResends = true;
    bool m_answerSubscribe = true;
    bool m_answerReports = true;
    const uint64_t m_started; // base library's monotonic clock, ms
    uint32_t m_dropEvery = 0;
    uint32_t m_videoSeen = 0;
    uint32_t m_dropped = 0;
    std::size_t m_keptPackets = kDefaultKeptPackets;
    uint64_t m_forgetAfterMs = 0;
    uint64_t m_silentCheckedAt = 0; // base library's monotonic clock, ms
    std::set<std::pair<uint64_t, uint32_t>> m_drops;
    std::map<uint64_t, Client> m_clients;
    // Ports of clients that left, and until when their datagrams are dropped (base library's
    // monotonic clock, ms).
    std::map<uint16_t, uint64_t> m_quietPorts;
    VideoTap m_tap;
    std::function<void(const Rates&)> m_rateReport;
    std::chrono::milliseconds m_rateEvery{0};
    std::chrono::steady_clock::time_point m_rateStart;
    std::set<uint64_t> m_watchedElsewhere;
    Impairment m_impairment;
    bool m_impaired = false;
    // Copies relayed so far of each datagram the impairment met: uri, channel, layer, seq (the
    // group's first seq for a parity packet).
    std::map<std::tuple<uint32_t, uint8_t, uint8_t, uint32_t>, uint32_t> m_impairedCopies;
    ImpairmentCounts m_impairmentCounts;
    std::vector<Held> m_held; // in the order they were held
    std::set<std::tuple<uint64_t, uint8_t, uint32_t>> m_impairedFrames; // publisher, channel, frameId
};

} // namespace test
} // namespace kelo
