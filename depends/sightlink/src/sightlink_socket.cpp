/*
 * Runs a UDP link on one socket thread that receives and sends in turn until it is told to stop.
 * Producers put copies of datagrams into the send or resend queue, trim a queue that has grown too
 * long and, if the thread is idle, wake it through an eventfd. The thread empties the queues in
 * budgeted rounds and passes the peer's datagrams to the handler. The two sides meet in the queues
 * and a few atomics, so the socket is opened, replaced and closed on its own thread without a
 * lock.
 */
#include "sightlink_socket.h"

#include <sightlink/pvp_protocol.h>

#include <journal/xlog.h>
#include <norvicore/clock.h>
#include <norvicore/text_util.h>

#include <arpa/inet.h>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <ctime>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

namespace sightlink {

SightlinkSocket::SightlinkSocket(SightlinkQuality& quality, ISightlinkSocketHandler* handler, int roundPauseMs)
    : m_quality(quality), m_policy(quality), m_handler(handler), m_roundPauseMs(roundPauseMs) {
    m_wakeFd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (m_wakeFd < 0) {
        // Without it the rounds keep their spacing only: a datagram queued while idle waits for
        // the next round, and close() for the end of the pause.
        xlog::loge("[%s]: sightlink udp wake-up event failed, err=%d", "SightlinkSocket::SightlinkSocket", errno);
    }
}

SightlinkSocket::~SightlinkSocket() {
    xlog::logi("[%s]: sightlink udp destructor!!!", "SightlinkSocket::~SightlinkSocket");
    // Joined before the eventfd is closed, because the thread polls that descriptor and close()
    // writes to it. Destroy the object from another thread: close() refuses to join itself, and
    // destroying a joinable std::thread terminates the program.
    close();
    if (m_wakeFd >= 0)
        ::close(m_wakeFd);
}

bool SightlinkSocket::connect(const std::string& ip, uint16_t port) {
    xlog::logi("[%s]: sightlink udp connect, ip=%s, port=%d", "SightlinkSocket::connect", ip.c_str(), port);
    in_addr addr{};
    if (port == 0 || ::inet_pton(AF_INET, ip.c_str(), &addr) != 1 || addr.s_addr == INADDR_NONE) {
        xlog::loge("[%s]: invalid ip and port", "SightlinkSocket::connect");
        return false;
    }
    // Stays outside the guard, because close() locks the same non-recursive mutex.
    close();
    std::lock_guard<std::mutex> guard(m_controlLock);
    // Set before the thread starts; starting it publishes the plain m_addr and m_port, which the
    // thread then reads without a lock.
    m_ip = ip;
    m_addr = addr.s_addr;
    m_port = port;
    m_running = true;
    m_stopRequested = false;
    m_stopped = false;
    m_thread = std::thread([this] { loop(); });
    return true;
}

void SightlinkSocket::close() {
    std::lock_guard<std::mutex> guard(m_controlLock);
    xlog::logi("[%s]: sightlink udp close enter!!!, m_bStopped=%d", "SightlinkSocket::close",
               static_cast<int>(m_stopped.load()));
    // True for a link never connected and for one already closed, so a repeated close() does
    // nothing.
    if (!m_thread.joinable())
        return;
    if (m_thread.get_id() == std::this_thread::get_id()) {
        // Joining itself would never return; the link reconnects from its worker instead.
        xlog::loge("[%s]: sightlink udp close on its own thread refused", "SightlinkSocket::close");
        return;
    }
    // Set before the wake-up: a thread woken first could drain the event, find no stop request and
    // go back to waiting.
    m_stopRequested = true;
    wake();
    m_thread.join();
    xlog::logi("[%s]: sightlink udp close exit!!!, m_bStopped=%d", "SightlinkSocket::close",
               static_cast<int>(m_stopped.load()));
}

void SightlinkSocket::sendData(const char* data, size_t len) {
    // Queued before queued() clears the idle flag, so the thread it wakes finds the datagram.
    m_sendQueue.enqueue(std::string(data, len));
    trimSendQueue();
    queued();
}

void SightlinkSocket::resend(const char* data, size_t len) {
    m_resendQueue.enqueue(std::string(data, len));
    trimResendQueue();
    queued();
}

void SightlinkSocket::queued() {
    // The plain load spares enqueuers the exchange while rounds are running. Of several that see
    // the flag set, the exchange lets one through to write.
    if (m_idle.load(std::memory_order_relaxed) && m_idle.exchange(false))
        wake();
}

void SightlinkSocket::wake() {
    if (m_wakeFd < 0)
        return;
    const uint64_t one = 1;
    // A full counter (never, at one write per idle spell) already wakes the thread.
    (void)!::write(m_wakeFd, &one, sizeof(one));
}

void SightlinkSocket::trimSendQueue() {
    if (m_sendQueue.size_approx() <= kSendQueueLimit)
        return;
    xlog::logi("[%s]: sightlink udp send, too many in queue, size=%d", "SightlinkSocket::sendData",
               static_cast<int>(m_sendQueue.size_approx()));
    // Read before the clock, so a round starting in between cannot make the unsigned difference
    // below wrap.
    const uint64_t lastRound = m_lastSendRound.load();
    std::string dropped;
    // Zero means no round has run yet, which is no sign of a block. With the last round 1200 ms
    // ago the whole backlog is dropped and a new socket requested; with 300 ms only the excess
    // goes. A single wait in waitWritable() can take a round past this limit.
    if (lastRound != 0 && protoMonotonicTime64() - lastRound > kBlockedAfterMs) {
        xlog::loge("[%s]: sightlink udp send, maybe block, need reset link!!!", "SightlinkSocket::sendData");
        while (m_sendQueue.try_dequeue(dropped)) {
        }
        m_resetRequested = true; // carried out by the socket thread at its next round
        return;
    }
    // The check at the top lets 500 stand, but this loop stops below 500, so 501 queued become
    // 499.
    while (m_sendQueue.size_approx() >= kSendQueueLimit && m_sendQueue.try_dequeue(dropped)) {
        xlog::logw("[%s]: too many packets cached, drop it, size=%d", "SightlinkSocket::sendData",
                   static_cast<int>(m_sendQueue.size_approx()));
    }
}

void SightlinkSocket::trimResendQueue() {
    if (m_resendQueue.size_approx() <= kResendQueueLimit)
        return;
    std::string dropped;
    // Ends below the limit as well, so 61 become 59. The age of the last round plays no part here:
    // only the send queue asks for a reset.
    while (m_resendQueue.size_approx() >= kResendQueueLimit && m_resendQueue.try_dequeue(dropped)) {
        xlog::logw("[%s]: too many resend packet cached, drop it, size=%d", "SightlinkSocket::resend",
                   static_cast<int>(m_resendQueue.size_approx()));
    }
}

bool SightlinkSocket::createSocket() {
    m_fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    if (m_fd < 0) {
        xlog::loge("[%s]: sightlink udp create socket failed, sockfd=%d", "SightlinkSocket::createSocket", m_fd);
        return false;
    }
    xlog::logi("[%s]: sightlink udp socket OK, sockfd=%d", "SightlinkSocket::createSocket", m_fd);
    // Bound before address reuse is allowed, so no other socket shares the port; bound now so
    // the local port is known before the first send (tests aim at it).
    m_localPort = nethelper::bindOwnUdpPort(m_fd);
    // The receive loops call recvfrom until it reports nothing left; on a blocking socket that
    // last call would hold up the send rounds.
    const int flags = ::fcntl(m_fd, F_GETFL, 0);
    if (flags < 0 || ::fcntl(m_fd, F_SETFL, flags | O_NONBLOCK) < 0)
        xlog::loge("[%s]: set NBlock error, socket id:%d", "SightlinkSocket::createSocket", m_fd);
    int size = kSocketBufferSize;
    // The kernel may grant less than the size asked for without reporting an error.
    int ret = ::setsockopt(m_fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof(size));
    if (ret != 0) {
        xlog::loge("[%s]: setsockopt SO_RCVBUF error, ret=%d, err=%d, buffersize=%d",
                   "SightlinkSocket::createSocket", ret, errno, size);
    } else if ((ret = ::setsockopt(m_fd, SOL_SOCKET, SO_SNDBUF, &size, sizeof(size))) != 0) {
        xlog::loge("[%s]: setsockopt SO_SNDBUF error, ret=%d, err=%d, buffersize=%d",
                   "SightlinkSocket::createSocket", ret, errno, size);
    }
    return true;
}

void SightlinkSocket::closeSocket() {
    if (m_fd >= 0) {
        xlog::logi("[%s]: sightlink udp close, sockfd=%d", "SightlinkSocket::closeSocket", m_fd);
        ::close(m_fd);
    }
    m_fd = -1;
    m_localPort = 0;
}

void SightlinkSocket::loop() {
    if (!createSocket()) {
        xlog::loge("[%s]: sightlink udp socket, sockfd==-1", "SightlinkSocket::loop");
        // The flags are settled before onError(), so a handler that asks running() from the
        // callback gets false.
        m_running = false;
        m_stopped = true;
        m_handler->onError();
        return;
    }
    m_handler->onConnected();
    xlog::logi("[%s]: sightlink udp start looping, socketfd=%d", "SightlinkSocket::loop", m_fd);
    uint64_t stale = 0;
    if (m_wakeFd >= 0)
        (void)!::read(m_wakeFd, &stale, sizeof(stale)); // a wake-up meant for an earlier thread
    while (!m_stopRequested.load()) {
        // The exchange turns one request into one new socket. It is done here because m_fd belongs
        // to this thread; the peer address and whatever has been queued since stay in place.
        if (m_resetRequested.exchange(false)) {
            xlog::logi("[%s]: sightlink udp, on_error, reset socket!!!, socket=%d", "SightlinkSocket::loop", m_fd);
            closeSocket();
            if (!createSocket())
                break;
        }
        // The cap keeps a steady stream of arrivals from holding off the send round.
        for (int i = 0; i < kMaxRecvPerRound && receiveOne(); ++i) {
        }
        if (sendRound() != 0) {
            // An idle pause that simply ran out leaves the flag set; clearing it stops enqueuers
            // from writing wake-ups during a pause that must keep its spacing.
            m_idle = false;
            pause(false);
            continue;
        }
        // Raised before the queues are checked again. In the opposite order, a datagram queued in
        // the gap would wait out the idle pause, 100 ms by default.
        m_idle = true;
        // A datagram queued between the round and the flag found no one to wake: its enqueuer
        // did not clear the flag, so the next round starts now. Otherwise the enqueuer wakes the
        // pause (or already has).
        if ((m_sendQueue.size_approx() != 0 || m_resendQueue.size_approx() != 0) && m_idle.exchange(false))
            continue;
        pause(true);
    }
    m_idle = false;
    closeSocket();
    m_running = false;
    m_stopped = true;
    xlog::logi("[%s]: sightlink socket loop exit, m_bStopped=%d", "SightlinkSocket::loop", 1);
}

void SightlinkSocket::pause(bool idle) {
    // By default 5 ms after a round that sent and 100 ms after an idle one; a spacing above 100 ms
    // applies to both.
    const int pauseMs = idle ? std::max(m_roundPauseMs, kIdlePauseMs) : m_roundPauseMs;
    // The deadline is fixed once, so arrivals and signals shorten the next wait instead of
    // lengthening the pause.
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(pauseMs);
    while (!m_stopRequested.load()) {
        const auto left = until - std::chrono::steady_clock::now();
        if (left <= std::chrono::steady_clock::duration::zero()) {
            return;
        }
        const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
        const timespec wait{static_cast<time_t>(ns / 1'000'000'000), static_cast<long>(ns % 1'000'000'000)};
        // A negative descriptor (no socket, no wake-up event) is left out by ppoll.
        pollfd fds[2] = {{m_fd, POLLIN, 0}, {m_wakeFd, POLLIN, 0}};
        const int ready = ::ppoll(fds, 2, &wait, nullptr);
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        if (ready < 0) {
            std::this_thread::sleep_for(until - std::chrono::steady_clock::now());
            continue;
        }
        if (fds[1].revents != 0) {
            // The counter is emptied even when the wake-up is not obeyed; left readable, it would
            // make every following ppoll return at once.
            uint64_t count = 0;
            (void)!::read(m_wakeFd, &count, sizeof(count));
            // A wake-up after a round that sent something (a late one) is not obeyed: the rounds
            // that send keep their spacing.
            if (idle || m_stopRequested.load()) {
                return;
            }
        }
        if (fds[0].revents == 0) {
            continue;
        }
        // Readable but nothing to take (an error pending on the socket) must not turn the pause
        // into a busy loop: the rest of it is slept as before.
        if (!receiveOne()) {
            std::this_thread::sleep_for(until - std::chrono::steady_clock::now());
            continue;
        }
        for (int i = 1; i < kMaxRecvPerRound && receiveOne(); ++i) {
        }
    }
}

// True means a datagram was taken off the socket, even one that is then dropped, so the draining
// loops go on past it.
bool SightlinkSocket::receiveOne() {
    char buffer[kRecvBufferSize];
    sockaddr_in from{};
    socklen_t fromLen = sizeof(from);
    const ssize_t n = ::recvfrom(m_fd, buffer, sizeof(buffer), 0, reinterpret_cast<sockaddr*>(&from), &fromLen);
    if (n < 0)
        return false;
    // The socket is not connected to the peer, so the kernel delivers from other senders too.
    // m_addr is compared in network order, m_port in host order.
    if (from.sin_addr.s_addr != m_addr || ntohs(from.sin_port) != m_port) {
        char text[INET_ADDRSTRLEN] = {0};
        ::inet_ntop(AF_INET, &from.sin_addr, text, sizeof(text));
        xlog::logw("[%s]: sightlink udp recv from unknown peer dropped, from=%s:%d, len=%d",
                   "SightlinkSocket::loop", text, ntohs(from.sin_port), static_cast<int>(n));
        return true;
    }
    if (static_cast<size_t>(n) <= protocol::video::kPvpHeaderSize)
        return true;
    if (++m_recvCount % 3000 == 0) {
        xlog::logi("[%s]: sightlink udp recv, sockfd=%d, read_len=%d, recv_count=%u", "SightlinkSocket::loop",
                   m_fd, static_cast<int>(n), m_recvCount);
    }
    // The buffer lives on this stack frame, so the handler must copy what it needs after
    // returning. Time spent there delays the next send round.
    m_handler->onData(buffer, static_cast<int>(n));
    m_recvBytes += static_cast<uint64_t>(n);
    return true;
}

int SightlinkSocket::sendRound() {
    // Stamped even when nothing is queued; trimSendQueue() judges by it whether the thread is
    // still making rounds.
    m_lastSendRound = protoMonotonicTime64();
    int budget = m_policy.getBudget();
    const size_t queued = m_sendQueue.size_approx();
    // A backlog stretches small budgets: with 45 queued 8 becomes 10, with 25 queued it becomes 9,
    // while a budget of 11 stays.
    if (queued >= 40 && budget <= 10)
        budget += 2;
    else if (queued >= 20 && budget <= 10)
        budget += 1;
    if (queued >= 20) {
        xlog::logi("[%s]: sightlink udp send, send_size=%d, resend_size=%d, budget=%d, norvi_limit=%d, "
                   "max_bitrate=%d",
                   "SightlinkSocket::sendRound", static_cast<int>(queued),
                   static_cast<int>(m_resendQueue.size_approx()), budget,
                   static_cast<int>(m_quality.isUploadLimited()), static_cast<int>(m_quality.getMaxBitrate(true)));
    }
    int sent = 0;
    std::string datagram;
    // At most one retransmission a round, ahead of new data. It uses up budget but is not counted
    // by account().
    if (m_resendQueue.try_dequeue(datagram)) {
        sendOne(datagram);
        ++sent;
    }
    int taken = 0;
    // The first new datagram is taken even when a retransmission has used up the budget. After
    // that the number taken is compared with what is still queued: from 10 queued, with a budget
    // of 20 and no arrivals, five are taken and five wait for the next round.
    while ((taken == 0 || (static_cast<size_t>(taken) < m_sendQueue.size_approx() && sent < budget)) &&
           m_sendQueue.try_dequeue(datagram)) {
        ++taken;
        ++sent;
        if (!sendOne(datagram))
            waitWritable();
        account(datagram.size());
    }
    return sent;
}

bool SightlinkSocket::sendOne(const std::string& datagram) {
    if (m_fd < 0)
        return true; // no socket (a test round): the datagram is given up like a failed send
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = m_addr;
    to.sin_port = htons(m_port);
    const ssize_t n = ::sendto(m_fd, datagram.data(), datagram.size(), 0, reinterpret_cast<sockaddr*>(&to),
                               sizeof(to));
    // Only a full send buffer gives false. Waiting for writability would not help with other
    // errors, so they count as done.
    return !(n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK));
}

void SightlinkSocket::waitWritable() {
    xlog::logi("[%s]: waitForWriteEvent, sProxyClient=%d", "SightlinkSocket::sendRound", m_fd);
    pollfd pfd{m_fd, POLLOUT, 0};
    ::poll(&pfd, 1, kWriteWaitMs);
    xlog::logi("[%s]: waitForWriteEvent, it's ok now.", "SightlinkSocket::sendRound");
}

void SightlinkSocket::account(size_t len) {
    const uint32_t sentCount = ++m_sentCount;
    m_sentBytes += len;
    const uint64_t now = protoMonotonicTime64();
    if (m_windowStart == 0)
        m_windowStart = now;
    const uint64_t age = now - m_windowStart;
    // The window closes with the first datagram sent more than 1000 ms after it began, and the
    // rates are the bytes of that window: 150,000 bytes sent are logged as 1,200,000 bits.
    if (age > 1000) {
        m_sendRate = static_cast<uint32_t>(m_sentBytes - m_windowSentBytes);
        m_recvRate = static_cast<uint32_t>(m_recvBytes - m_windowRecvBytes);
        m_windowSentBytes = m_sentBytes;
        m_windowRecvBytes = m_recvBytes;
        m_windowStart = now;
    }
    if ((m_recvCount != 0 && m_recvCount % 1000 == 0) || sentCount % 300 == 0) {
        SightlinkStat::instance().printAndClear(protoSystemTime64());
        xlog::logi("[%s]: bitrate: sightlinksocekt send bitrate:%d, recv_bitrate=%d, totalbitrate=%d, "
                   "totalSendDataLen=%u, diff=%d, m_nRecvCount=%u, m_uRealSendCount=%u, restPackets=%d",
                   "SightlinkSocket::sendRound", m_sendRate * 8, m_recvRate * 8, (m_sendRate + m_recvRate) * 8,
                   static_cast<unsigned>(m_sentBytes), static_cast<int>(age), m_recvCount, sentCount,
                   static_cast<int>(m_sendQueue.size_approx()));
    }
}

} // namespace sightlink
