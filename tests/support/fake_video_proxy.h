// FakeVideoProxy: a video proxy on 127.0.0.1 for the video transport's tests.
//
// It speaks PVP over UDP on its own thread (joined in the destructor): it answers keep-alives
// and subscription requests, relays video and parity packets to the clients that subscribed the
// publisher (the share to every client that wants it), forwards loss reports and key-frame
// requests to the publisher, and records what it saw. A test can make it drop chosen video
// packets or a share of them, stop forwarding loss reports, or go silent altogether.
//
//     kelo::test::FakeVideoProxy proxy;
//     link->setIPInfo(proxy.ip(), proxy.port());
//     proxy.dropVideo(1001, 5);                 // the first copy of seq 5 of user 1001 is lost
//     proxy.setSilent(true);                    // receives, answers and relays nothing
//
// Clients are known by the user id of their first keep-alive, subscription or video packet.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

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

    // Sends raw bytes, or a kick-off, to the client of uid (false when it is not known).
    bool sendTo(uint64_t uid, const std::string& datagram);
    bool sendKickoff(uint64_t uid, uint16_t reason);

    // What was seen.
    uint16_t clientPort(uint64_t uid);
    uint32_t keepAlives(uint64_t uid);
    uint32_t subscribeRequests(uint64_t uid);
    Subscription subscription(uint64_t uid);
    uint32_t videoPackets(uint64_t uid);     // first copies
    uint32_t resentPackets(uint64_t uid);    // re-sent copies
    uint32_t parityPackets(uint64_t uid);
    std::vector<VideoHead> videoHeads(uint64_t uid); // every video packet, re-sent ones included
    uint32_t senderReports(uint64_t uid);
    uint32_t droppedPackets();
    std::set<uint32_t> resendRequested(uint64_t publisher); // seqs asked for by its receivers
    uint32_t firs(uint64_t publisher);

private:
    struct Client {
        uint16_t port = 0;
        uint32_t keepAlives = 0;
        uint32_t subscribeRequests = 0;
        bool subscribed = false;
        Subscription subscription;
        uint32_t video = 0;
        uint32_t resent = 0;
        uint32_t parity = 0;
        uint32_t reports = 0;
        uint32_t firs = 0;
        std::set<uint32_t> resendRequested;
        std::vector<VideoHead> heads;
    };

    void loop();
    void handle(const char* data, size_t len, uint16_t fromPort);
    Client& learn(uint64_t uid, uint16_t fromPort);
    void relay(uint64_t publisher, uint8_t channel, const char* data, size_t len);
    void sendToPort(uint16_t port, const char* data, size_t len);
    bool shouldDrop(uint64_t uid, uint32_t seq);

    int m_fd = -1;
    uint16_t m_port = 0;
    std::thread m_thread;
    std::atomic<bool> m_stop{false};

    std::mutex m_lock;
    bool m_silent = false;
    bool m_forwardResends = true;
    bool m_answerSubscribe = true;
    uint32_t m_dropEvery = 0;
    uint32_t m_videoSeen = 0;
    uint32_t m_dropped = 0;
    std::set<std::pair<uint64_t, uint32_t>> m_drops;
    std::map<uint64_t, Client> m_clients;
};

} // namespace test
} // namespace kelo
