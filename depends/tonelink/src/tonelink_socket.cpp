/*
 * Runs a non-blocking UDP socket on a thread of its own that reads, sends, then sleeps until told
 * to stop. connect() starts the thread; close() sets the stop flag and joins it. send() only
 * queues, and the loop swaps the queue out and does the sending. The socket is created, reset and
 * closed on the loop thread alone, so send() asks for a reset through a flag instead of touching
 * the descriptor.
 */
#include "tonelink_socket.h"

#include <tonelink/pap_protocol.h>

#include <journal/xlog.h>
#include <norvicore/clock.h>
#include <norvicore/text_util.h>

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace tonelink {

TonelinkSocket::TonelinkSocket(ITonelinkSocketHandler* handler) : m_handler(handler) {}

TonelinkSocket::~TonelinkSocket() {
    xlog::logi("[%s]: tonelink udp destructor!!!", "TonelinkSocket::~TonelinkSocket");
    close();
}

// Fewer members mean a longer delay: 2 give 10 ms, 4 give 5, 7 give 2 and 8 or more give 1. The
// loop doubles it after a pass that read nothing.
int TonelinkSocket::delayForMembers(std::size_t members) {
    if (members < 3)
        return 10;
    if (members < 5)
        return 5;
    if (members < 8)
        return 2;
    return 1;
}

bool TonelinkSocket::connect(const std::string& ip, uint16_t port) {
    xlog::logi("[%s]: tonelink udp connect, ip=%s, port=%d", "TonelinkSocket::connect", ip.c_str(), port);
    in_addr addr{};
    // Checked before the running loop is closed, so a bad address leaves the present connection as
    // it was.
    if (port == 0 || ::inet_pton(AF_INET, ip.c_str(), &addr) != 1) {
        xlog::loge("[%s]: tonelink udp connect, invalid ip or port", "TonelinkSocket::connect");
        return false;
    }
    // Called before the lock below is taken because close() locks the same mutex, which is not
    // recursive.
    close();
    std::lock_guard<std::mutex> guard(m_controlLock);
    m_addr = addr.s_addr;
    m_port = port;
    m_stopping = false;
    m_stopped = false;
    // A joined thread instead of a detached one: a detached loop could outlive its link.
    m_thread = std::thread([this] { loop(); });
    return true;
}

void TonelinkSocket::close() {
    std::lock_guard<std::mutex> guard(m_controlLock);
    xlog::logi("[%s]: tonelink udp close enter!!!", "TonelinkSocket::close");
    if (!m_thread.joinable()) {
        xlog::logi("[%s]: tonelink udp close，not running!!!", "TonelinkSocket::close");
        return;
    }
    // A thread cannot join itself, so a handler callback that closes the socket gets only this log
    // line and the loop goes on.
    if (m_thread.get_id() == std::this_thread::get_id()) {
        xlog::loge("[%s]: tonelink udp close on its own thread refused", "TonelinkSocket::close");
        return;
    }
    m_stopping = true;
    m_thread.join();
    xlog::logi("[%s]: tonelink udp closed!!! i=%d", "TonelinkSocket::close", 0);
}

std::size_t TonelinkSocket::queueSize() {
    std::lock_guard<std::mutex> guard(m_queueLock);
    return m_queue.size();
}

void TonelinkSocket::send(const std::string& datagram, bool always) {
    if (!always && !m_running.load())
        return;
    bool blocked = false;
    {
        std::lock_guard<std::mutex> guard(m_queueLock);
        m_queue.push_back(datagram);
        // On reaching 51 the oldest datagrams go until 49 are left, so two are dropped and the
        // newest are kept. If the last send pass is over a second old, the whole queue goes
        // instead and a new socket is asked for.
        if (m_queue.size() >= kQueueWarn) {
            xlog::logi("[%s]: tonelink udp send, too many in queue, size=%d", "TonelinkSocket::send",
                       static_cast<int>(m_queue.size()));
            // Zero means no pass has run yet, so a queue filled before the loop starts is trimmed,
            // not taken for a blocked one.
            const uint64_t last = m_lastSendPass.load();
            if (last != 0 && protoMonotonicTime64() - last > kBlockedAfterMs) {
                xlog::loge("[%s]: tonelink udp send, maybe block, need reset link!!!", "TonelinkSocket::send");
                m_queue.clear();
                blocked = true;
            } else {
                while (m_queue.size() > kQueueKeep)
                    m_queue.pop_front();
            }
        }
    }
    if (blocked)
        m_resetRequested = true; // carried out by the loop thread, which owns the socket
}

// EAGAIN is not among these: on the non-blocking socket it only means nothing is waiting, and must
// not cost a reset.
bool TonelinkSocket::isSocketFault(int error) const {
    return error == EINTR || error == EBADF || error == EFAULT || error == EINVAL || error == ENOBUFS;
}

bool TonelinkSocket::createSocket() {
    m_fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    if (m_fd < 0) {
        xlog::loge("[%s]: tonelink udp create socket failed, sockfd=%d", "TonelinkSocket::createSocket", m_fd);
        return false;
    }
    // Bound before address reuse is allowed, so no other socket shares the port.
    m_localPort = nethelper::bindOwnUdpPort(m_fd);
    const int bufferBytes = kReceiveBufferBytes;
    if (::setsockopt(m_fd, SOL_SOCKET, SO_RCVBUF, &bufferBytes, sizeof(bufferBytes)) != 0)
        xlog::logw("[%s]: receive buffer not enlarged, error=%d", "TonelinkSocket::createSocket", errno);
    // Without O_NONBLOCK the read that finds nothing waiting would hold the loop in recvfrom, and
    // neither queued sends nor close() would get through.
    const int flags = ::fcntl(m_fd, F_GETFL, 0);
    if (flags < 0 || ::fcntl(m_fd, F_SETFL, flags | O_NONBLOCK) < 0)
        xlog::loge("[%s]: set NBlock error, socket id:%d", "TonelinkSocket::createSocket", m_fd);
    xlog::logi("[%s]: tonelink udp socket OK, sockfd=%d", "TonelinkSocket::createSocket", m_fd);
    return true;
}

void TonelinkSocket::closeSocket() {
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
    m_localPort = 0;
}

void TonelinkSocket::resetSocket() {
    closeSocket();
    createSocket();
    xlog::logi("[%s]: tonelink udp, on_error, reset socket!!!, socket=%d", "TonelinkSocket::loop", m_fd);
}

void TonelinkSocket::loop() {
    m_running = false;
    if (!createSocket()) {
        xlog::loge("[%s]: tonelink udp socket, sockfd==-1", "TonelinkSocket::loop");
        m_stopped = true;
        m_handler->onError();
        return;
    }
    m_running = true;
    m_handler->onConnected();
    xlog::logi("[%s]: tonelink udp start looping, socketfd=%d", "TonelinkSocket::loop", m_fd);
    while (!m_stopping.load()) {
        // exchange reads and clears in one step, so a request made during the reset stays set for
        // the next pass.
        if (m_resetRequested.exchange(false))
            resetSocket();
        const bool received = receiveAll();
        sendAll();
        const int delay = m_sleepDelay.load();
        // With a delay of 3 this is 3 ms after a pass that read something and 6 after an idle one;
        // a delay of 0 still sleeps 1 ms when idle, so the loop does not spin.
        const int sleepMs = received ? delay : (delay == 0 ? 1 : 2 * delay);
        std::this_thread::sleep_for(std::chrono::milliseconds(sleepMs));
    }
    // What was queued before the close (a leave request above all) still goes out.
    sendAll();
    closeSocket();
    m_running = false;
    m_stopped = true;
}

bool TonelinkSocket::receiveAll() {
    int taken = 0;
    while (taken < kMaxReceivesPerPass && !m_stopping.load() && receiveOne())
        ++taken;
    return taken > 0;
}

bool TonelinkSocket::receiveOne() {
    if (m_fd < 0)
        return false;
    char buffer[kRecvBufferSize];
    sockaddr_in from{};
    socklen_t fromLen = sizeof(from);
    const ssize_t n = ::recvfrom(m_fd, buffer, sizeof(buffer), 0, reinterpret_cast<sockaddr*>(&from), &fromLen);
    if (n < 0) {
        if (isSocketFault(errno)) {
            xlog::loge("[%s]: tonelink udp recv, ret==-1, error=%d", "TonelinkSocket::loop", errno);
            resetSocket();
        }
        return false;
    }
    // Anyone can aim datagrams at our port: only the proxy's are read.
    if (from.sin_addr.s_addr != m_addr || ntohs(from.sin_port) != m_port) {
        xlog::logw("[%s]: tonelink udp recv from unknown sender dropped, len=%d", "TonelinkSocket::loop",
                   static_cast<int>(n));
        // True although dropped: false would end the pass with the proxy's datagrams perhaps still
        // waiting.
        return true;
    }
    if (static_cast<std::size_t>(n) <= protocol::audio::kPapHeaderSize)
        return n > 0;
    if (++m_recvCount % 3000 == 0)
        xlog::logi("[%s]: tonelink udp recv, sockfd=%d, recv_count=%u", "TonelinkSocket::loop", m_fd, m_recvCount);
    m_handler->onData(buffer, static_cast<int>(n));
    return true;
}

void TonelinkSocket::sendAll() {
    if (++m_passCount % 3000 == 0)
        xlog::logi("[%s]: tonelink udp send_all, sockfd=%d, recv_count=%u", "TonelinkSocket::send_all", m_fd,
                   m_recvCount);
    m_lastSendPass = protoMonotonicTime64();
    std::deque<std::string> batch;
    {
        std::lock_guard<std::mutex> guard(m_queueLock);
        // Swapping keeps the lock short: callers of send() do not wait for sendto.
        batch.swap(m_queue);
    }
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = m_addr;
    to.sin_port = htons(m_port);
    for (const std::string& datagram : batch) {
        if (m_fd < 0)
            return;
        const ssize_t n = ::sendto(m_fd, datagram.data(), datagram.size(), 0, reinterpret_cast<sockaddr*>(&to),
                                   sizeof(to));
        // A fault drops the rest of this batch, since it lives only in the local deque. Other
        // errors, such as EAGAIN, lose just the one datagram.
        if (n < 0 && isSocketFault(errno)) {
            resetSocket();
            return;
        }
    }
}

} // namespace tonelink
