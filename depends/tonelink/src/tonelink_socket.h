// The UDP endpoint of the audio proxy link.
//
// One loop thread per connection takes every datagram waiting on the socket in a pass (up to a
// bound), then sends everything queued, then sleeps a delay that shrinks as the session grows.
// A pass that read a single datagram could not keep up with a session of ten: some 450 packets a
// second arrive then, and a loaded machine stretches each 1-ms sleep to several, so the socket's
// buffer overflowed and the kernel dropped what the link never saw. Any thread may queue.
// Only datagrams from the proxy's own address and port reach the handler. The loop thread is
// joined by close() and by the destructor, never left running.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <thread>

namespace tonelink {

// What the socket reports to its link, all on the loop thread.
class ITonelinkSocketHandler {
public:
    virtual ~ITonelinkSocketHandler() = default;
    virtual void onConnected() = 0;
    virtual void onData(const char* data, int len) = 0; // more than 10 bytes, from the proxy
    virtual void onError() = 0;                        // the socket could not be created
};

class TonelinkSocket {
public:
    static constexpr std::size_t kRecvBufferSize = 1600;
    static constexpr std::size_t kQueueWarn = 51;
    static constexpr std::size_t kQueueKeep = 49;
    static constexpr uint64_t kBlockedAfterMs = 1000;
    static constexpr int kInitialSleepMs = 3;
    // Datagrams taken in one pass at most, so the queued sends still go out under a flood.
    static constexpr int kMaxReceivesPerPass = 256;
    // Receive buffer asked for (the system may grant less): about 2 s of a session of twenty.
    static constexpr int kReceiveBufferBytes = 1 << 20;

    explicit TonelinkSocket(ITonelinkSocketHandler* handler);
    ~TonelinkSocket();
    TonelinkSocket(const TonelinkSocket&) = delete;
    TonelinkSocket& operator=(const TonelinkSocket&) = delete;

    // Starts the loop towards ip:port, closing a running one first. False for an address that
    // is no IPv4 text or for port 0.
    bool connect(const std::string& ip, uint16_t port);
    // Stops the loop and joins it; refused on the loop thread itself.
    void close();
    // Queues one datagram. Unless always is set, it is dropped while the loop is not running.
    void send(const std::string& datagram, bool always = false);

    void setSleepDelay(int ms) { m_sleepDelay = ms; }
    int sleepDelay() const { return m_sleepDelay.load(); }
    bool running() const { return m_running.load(); }
    uint16_t localPort() const { return m_localPort.load(); }
    std::size_t queueSize();
    // For tests: pretends the last send pass happened at this monotonic time.
    void setLastSendPass(uint64_t ms) { m_lastSendPass = ms; }
    bool resetRequested() const { return m_resetRequested.load(); }
    // Passes of the loop so far.
    uint32_t passCount() const { return m_passCount.load(); }

    // The sleep delay for a session of n members.
    static int delayForMembers(std::size_t members);

private:
    void loop();
    bool createSocket();
    void closeSocket();
    void resetSocket();
    bool receiveOne(); // false when nothing was read
    bool receiveAll(); // every waiting datagram, up to the bound; false when none was read
    void sendAll();
    bool isSocketFault(int error) const;

    ITonelinkSocketHandler* m_handler;
    std::mutex m_controlLock; // connect and close, one at a time
    std::thread m_thread;
    uint32_t m_addr = 0; // network order
    uint16_t m_port = 0;

    std::atomic<bool> m_running{false};
    std::atomic<bool> m_stopping{false};
    std::atomic<bool> m_stopped{true};
    std::atomic<bool> m_resetRequested{false};
    std::atomic<int> m_sleepDelay{kInitialSleepMs};

    std::mutex m_queueLock;
    std::deque<std::string> m_queue;
    std::atomic<uint64_t> m_lastSendPass{0};

    int m_fd = -1; // loop thread only
    std::atomic<uint16_t> m_localPort{0};
    uint32_t m_recvCount = 0;
    std::atomic<uint32_t> m_passCount{0};
};

} // namespace tonelink
