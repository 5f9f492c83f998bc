// The UDP endpoint of one video proxy link.
//
// One socket thread alternates between taking datagrams off the socket and sending a budgeted
// batch from two bounded queues: new datagrams and retransmissions; between the rounds it takes
// datagrams as they arrive. Rounds are kRoundPauseMs apart, except that after a round that found
// both queues empty the first datagram queued starts the next round at once: a frame handed over
// while the link is idle goes out without waiting out the pause, and no two rounds that send are
// closer than the pause. An idle thread waits up to kIdlePauseMs. Any thread may enqueue; only the
// socket thread touches the socket. The thread is joined by close() and by the destructor, never
// left running.
#pragma once

#include "sightlink_quality.h"

#include <concurrentqueue/concurrentqueue.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

namespace sightlink {

// What the socket reports to its link, all on the socket thread.
class ISightlinkSocketHandler {
public:
    virtual ~ISightlinkSocketHandler() = default;
    virtual void onConnected() = 0;
    virtual void onData(const char* data, int len) = 0; // a datagram of more than 10 bytes
    virtual void onError() = 0;                        // the socket could not be created
};

class SightlinkSocket {
public:
    static constexpr size_t kSendQueueLimit = 500;
    static constexpr size_t kResendQueueLimit = 60;
    static constexpr int kRoundPauseMs = 5;
    // After a round that found both queues empty the thread waits for a datagram queued or
    // arriving (or a close), and looks again after this long at the latest: an idle link does
    // not wake every round.
    static constexpr int kIdlePauseMs = 100;
    // Datagrams taken off the socket per round. One a round (200 a second) could not keep up
    // with a single 1080p stream, let alone several members' streams; the queue in the kernel
    // would only grow in delay until it overflowed.
    static constexpr int kMaxRecvPerRound = 64;
    static constexpr int kRecvBufferSize = 1600;
    static constexpr int kSocketBufferSize = 4 * 1024 * 1024;
    static constexpr uint64_t kBlockedAfterMs = 1000;
    static constexpr int kWriteWaitMs = 3000;

    // roundPauseMs: the spacing of the send rounds (tests lengthen it).
    SightlinkSocket(SightlinkQuality& quality, ISightlinkSocketHandler* handler, int roundPauseMs = kRoundPauseMs);
    ~SightlinkSocket();
    SightlinkSocket(const SightlinkSocket&) = delete;
    SightlinkSocket& operator=(const SightlinkSocket&) = delete;

    // Starts the socket thread towards ip:port (a running one is closed first). False for an
    // address that is no unicast IPv4 text or for port 0.
    bool connect(const std::string& ip, uint16_t port);
    // Stops the socket thread and joins it. Never call it on the socket thread itself.
    void close();

    void sendData(const char* data, size_t len);
    void resend(const char* data, size_t len);

    // The local port of the current socket, 0 while none exists (for tests).
    uint16_t localPort() const { return m_localPort.load(); }
    bool running() const { return m_running.load(); }
    size_t sendQueueSize() const { return m_sendQueue.size_approx(); }
    size_t resendQueueSize() const { return m_resendQueue.size_approx(); }
    uint32_t sentCount() const { return m_sentCount.load(); }
    // True while the socket thread pauses after a round that found nothing to send.
    bool idle() const { return m_idle.load(); }

    // One send round, as the loop runs it; returns the datagrams sent. For tests, which call it
    // while no thread runs.
    int sendRound();

private:
    void loop();
    bool createSocket();
    void closeSocket();
    // The pause between rounds, the round spacing from its start. Datagrams that arrive meanwhile
    // are taken as they come instead of at the next round, so a frame's last packet reaches the
    // link without waiting out the pause. After a round that sent nothing (idle), a datagram queued
    // meanwhile ends the pause; otherwise the send rounds keep their spacing.
    void pause(bool idle);
    // Wakes the socket thread out of its pause (a datagram queued while it was idle, or close()).
    void wake();
    // After an enqueue: wakes the socket thread when it is idle.
    void queued();
    bool receiveOne(); // false when the socket had nothing
    bool sendOne(const std::string& datagram);
    void waitWritable();
    void account(size_t len);
    void trimSendQueue();
    void trimResendQueue();

    SightlinkQuality& m_quality;
    SightlinkSendPolicy m_policy;
    ISightlinkSocketHandler* m_handler;
    const int m_roundPauseMs;

    std::mutex m_controlLock; // connect and close, one at a time
    std::thread m_thread;
    std::string m_ip;
    uint32_t m_addr = 0; // network order
    uint16_t m_port = 0;

    std::atomic<bool> m_running{false};
    std::atomic<bool> m_stopRequested{false};
    std::atomic<bool> m_stopped{true};
    std::atomic<bool> m_resetRequested{false};

    moodycamel::ConcurrentQueue<std::string> m_sendQueue;
    moodycamel::ConcurrentQueue<std::string> m_resendQueue;

    int m_fd = -1; // socket thread only
    int m_wakeFd = -1; // an eventfd the socket thread's pause waits on besides the socket
    // True while the socket thread pauses after a round that found nothing to send; the first
    // enqueuer to clear it wakes the thread.
    std::atomic<bool> m_idle{false};
    std::atomic<uint16_t> m_localPort{0};
    std::atomic<uint64_t> m_lastSendRound{0};

    // statistics, socket thread only (besides the atomics)
    uint32_t m_recvCount = 0;
    std::atomic<uint32_t> m_sentCount{0};
    uint64_t m_windowStart = 0;
    uint64_t m_sentBytes = 0;
    uint64_t m_recvBytes = 0;
    uint64_t m_windowSentBytes = 0;
    uint64_t m_windowRecvBytes = 0;
    uint32_t m_sendRate = 0;
    uint32_t m_recvRate = 0;
};

} // namespace sightlink
