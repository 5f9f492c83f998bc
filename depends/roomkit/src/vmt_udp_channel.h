// The UDP side of the room-event channel.
//
// VmtSocket exchanges frames with the meeting's room server over UDP: it sends the queued UDP
// pings and hands every datagram that comes from the server's own address and port to the frame
// handler (the websocket loop's handle_message). It runs a thread of its own from connect() to
// close(); close() wakes that thread and joins it.
//
// Datagrams of 10 bytes or less carry nothing and those longer than the 1600-byte receive buffer
// are dropped whole, each with a log line; so is every datagram from another address or port.
#pragma once

#include <sys/types.h>
#include <netinet/in.h>

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

class VmtSocket {
public:
    using FrameHandler = std::function<void(const std::string&)>;

    static constexpr std::size_t kReceiveBufferBytes = 1600;
    static constexpr std::size_t kEmptyDatagramBytes = 10;  // this size or less carries nothing
    static constexpr int kSocketBufferBytes = 0x400000;
    static constexpr int kPassMs = 50;
    static constexpr int kWriteWaitMs = 3000;
    static constexpr int kCloseWaitMs = 10000;

    // handler is called on the socket thread, one datagram at a time.
    explicit VmtSocket(FrameHandler handler);
    // A subclass that replaces the system-call seams must call close() in its own destructor.
    virtual ~VmtSocket();
    VmtSocket(const VmtSocket&) = delete;
    VmtSocket& operator=(const VmtSocket&) = delete;

    // Starts the channel to a dotted IPv4 address; "255.255.255.255", other text and port 0
    // are refused and leave the channel idle.
    void connect(const std::string& ip, uint16_t port);
    // Queues one datagram while the socket thread runs; dropped otherwise.
    void send(const std::string& text);
    // Stops the socket thread and joins it.
    void close();
    bool running() const { return m_running; }

protected:
    // System-call seams: recvfrom with MSG_TRUNC (the answer is the datagram's full length) and
    // sendto; both answer -1 with errno set on failure.
    virtual ssize_t receiveFrom(int socket, char* buffer, std::size_t size, sockaddr_in& source);
    virtual ssize_t sendTo(int socket, const std::string& datagram, const sockaddr_in& target);

private:
    void loop();
    bool create_socket();
    void setNonBlock();
    void setSockBuffer();
    void receiveOne();
    void send_all();
    bool waitForWriteEvent(int socket);
    void on_error();
    void close_socket();
    void wake();
    void drainWake();
    void finishLoop();

    FrameHandler m_handler;
    std::string m_serverIp;
    uint16_t m_serverPort = 0;
    sockaddr_in m_serverAddress{};
    std::thread m_thread;

    std::mutex m_queueMutex;
    std::deque<std::string> m_sendQueue;  // guarded by m_queueMutex

    std::atomic<bool> m_running{false};
    std::atomic<bool> m_bStopping{false};
    std::atomic<bool> m_bStopped{false};
    std::mutex m_stateMutex;
    std::condition_variable m_stoppedSignal;

    int m_socket = -1;  // used on the socket thread only while it runs
    int m_wakeFd = -1;  // eventfd that ends the socket thread's wait early
};
