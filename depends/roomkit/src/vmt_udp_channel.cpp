/*
 * Exchanges UDP datagrams with one server on a thread of its own. connect() checks the address and
 * starts loop(), which in each pass polls the socket and an eventfd, receives at most one datagram
 * for the handler, then sends what send() has queued. Callers reach the running thread through the
 * mutex-guarded queue, atomic flags and the eventfd, while the socket descriptor stays with the
 * loop. finishLoop() reports the end of the loop, and close() waits for that report before it
 * joins the thread.
 */
#include "vmt_udp_channel.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <journal/xlog.h>
#include <norvicore/text_util.h>

namespace {

// Receive errors after which the socket is made anew; the rest lose at most the datagram in hand.
bool isHardReceiveError(int error) {
    switch (error) {
    case EBADF:
    case EFAULT:
    case EINVAL:
    case ENOBUFS:
    case ETIME:
        return true;
    default:
        return false;
    }
}

// EADDRNOTAVAIL is hard for a send alone. An error such as EAGAIN is hard in neither direction and
// leaves the socket in place.
bool isHardSendError(int error) {
    return isHardReceiveError(error) || error == EADDRNOTAVAIL;
}

}  // namespace

VmtSocket::VmtSocket(FrameHandler handler) : m_handler(std::move(handler)) {
    // Without the eventfd the channel still works: poll() ignores a negative descriptor, so a stop
    // or a queued send is noticed when the 50 ms pass runs out.
    m_wakeFd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (m_wakeFd < 0) {
        xlog::loge("[%s]: vmt udp wake-up not available, errno=%d", "VmtSocket::VmtSocket", errno);
    }
}

VmtSocket::~VmtSocket() {
    xlog::logi("[%s]: vmtsocket udp destructor enter!!!", "VmtSocket::~VmtSocket");
    // The thread must be joined before the socket is closed here, because until then m_socket
    // belongs to the loop.
    close();
    close_socket();
    if (m_wakeFd >= 0) {
        ::close(m_wakeFd);
    }
    xlog::logi("[%s]: vmtsocket udp destructor exit!!!", "VmtSocket::~VmtSocket");
}

void VmtSocket::connect(const std::string& ip, uint16_t port) {
    xlog::logi("[%s]: vmt udp connect, ip=%s, port=%d", "VmtSocket::connect", ip.c_str(), port);
    in_addr address{};
    // inet_pton answers 1 only for a dotted IPv4 address, so host names are refused too. The check
    // comes before close(), so a refused call leaves a running thread with its present server.
    if (ip == "255.255.255.255" || port == 0 || ::inet_pton(AF_INET, ip.c_str(), &address) != 1) {
        xlog::loge("[%s]: invalid ip and port", "VmtSocket::connect");
        return;
    }
    // A loop that ended by itself, after its socket could not be made, is still joinable.
    // Assigning a new std::thread over it would terminate the program, so it is joined first.
    if (m_thread.joinable()) {
        close();
    }
    m_serverIp = ip;
    m_serverPort = port;
    m_serverAddress = sockaddr_in{};
    m_serverAddress.sin_family = AF_INET;
    m_serverAddress.sin_port = htons(port);
    m_serverAddress.sin_addr = address;
    // Cleared only after the old thread is joined; cleared sooner, they could hide the stop from
    // it.
    m_bStopping = false;
    m_bStopped = false;
    // Set before the thread begins, so that a close right after connect always finds it.
    m_running = true;
    m_thread = std::thread([this] { loop(); });
}

void VmtSocket::send(const std::string& text) {
    if (!m_running) {
        return;
    }
    {
        std::lock_guard<std::mutex> guard(m_queueMutex);
        m_sendQueue.push_back(text);
    }
    // Woken after the push, so the pass that this wake starts finds the datagram in the queue.
    wake();
}

void VmtSocket::close() {
    xlog::logi("[%s]: vmt udp close enter!!!, m_bStopping=%d", "VmtSocket::close", m_bStopping.load());
    // Tests the thread and not m_running, since a loop that failed to make its socket has cleared
    // m_running but still needs the join.
    if (!m_thread.joinable()) {
        return;
    }
    if (m_bStopping) {
        xlog::loge("[%s]: vmt udp close, already stopping, stopping=%d, stopped=%d", "VmtSocket::close",
                   m_bStopping.load(), m_bStopped.load());
    } else {
        // The flag is set before the wake; the other way round, the loop could wake, see no stop
        // and wait for another pass.
        m_bStopping = true;
        wake();
        const auto begin = std::chrono::steady_clock::now();
        std::unique_lock<std::mutex> lock(m_stateMutex);
        // The predicate covers a loop that finished before this wait began. The time limit decides
        // only which line is logged, as the join below has none.
        if (m_stoppedSignal.wait_for(lock, std::chrono::milliseconds(kCloseWaitMs), [this] { return m_bStopped.load(); })) {
            const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - begin);
            // The logged i counts steps of 20 ms: a wait of 130 ms shows as 6.
            xlog::logi("[%s]: vmt udp closed!!! i=%d", "VmtSocket::close", static_cast<int>(waited.count() / 20));
        } else {
            xlog::loge("[%s]: vmt udp close failed", "VmtSocket::close");
        }
    }
    // The thread uses this object to its last line: never leave it running.
    m_thread.join();
    xlog::logi("[%s]: vmt udp close exit!!!, m_bStopped=%d", "VmtSocket::close", m_bStopped.load());
}

// The result can exceed size: a datagram of 2000 bytes fills a 1600-byte buffer and answers 2000,
// which is how receiveOne() recognises one that was cut.
ssize_t VmtSocket::receiveFrom(int socket, char* buffer, std::size_t size, sockaddr_in& source) {
    socklen_t length = sizeof(source);
    return ::recvfrom(socket, buffer, size, MSG_TRUNC, reinterpret_cast<sockaddr*>(&source), &length);
}

ssize_t VmtSocket::sendTo(int socket, const std::string& datagram, const sockaddr_in& target) {
    return ::sendto(socket, datagram.data(), datagram.size(), MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&target),
                    sizeof(target));
}

void VmtSocket::loop() {
    if (!create_socket()) {
        xlog::logi("[%s]: vmt udp socket, sockfd==-1", "VmtSocket::loop");
        finishLoop();
        return;
    }
    xlog::logi("[%s]: vmt udp start looping, socketfd=%d", "VmtSocket::loop", m_socket);
    while (!m_bStopping) {
        // Waits for a datagram, a queued send or a stop, at most one pass.
        pollfd waits[2] = {{m_socket, POLLIN, 0}, {m_wakeFd, POLLIN, 0}};
        ::poll(waits, 2, kPassMs);
        // Drained before the flag and the queue are read: a wake that comes later stays in the
        // eventfd and ends the next poll at once, so it is not lost.
        drainWake();
        // A stop that came during the wait ends the loop here, and datagrams still queued are not
        // sent in this run.
        if (m_bStopping) {
            break;
        }
        // Called even when poll() timed out; the non-blocking socket then fails with EAGAIN, which
        // is no hard error. Further waiting datagrams make the next poll return at once, so one
        // per pass does not delay them by 50 ms each.
        receiveOne();
        send_all();
    }
    xlog::logi("[%s]: vmtsocket thread quit loop", "VmtSocket::loop");
    finishLoop();
}

// Changes the flags under m_stateMutex, so close() cannot miss the signal between testing
// m_bStopped and starting to wait. Also run when the socket could not be made, so that send()
// drops its text.
void VmtSocket::finishLoop() {
    std::lock_guard<std::mutex> guard(m_stateMutex);
    m_running = false;
    m_bStopped = true;
    m_stoppedSignal.notify_all();
}

// Used at the start of the loop and for each reset. If a reset fails, the loop goes on with -1:
// the next receive fails with EBADF, a hard error, and so creation is tried again in the next
// pass.
bool VmtSocket::create_socket() {
    m_socket = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (m_socket < 0) {
        xlog::loge("[%s]: vmt udp create socket failed, sockfd=%d", "VmtSocket::create_socket", m_socket);
        m_socket = -1;
        return false;
    }
    xlog::logi("[%s]: vmt udp socket OK, sockfd=%d", "VmtSocket::create_socket", m_socket);
    // Bound (and allowed address reuse) before the first send would bind it: bound after the
    // option, the socket could be given a port another socket holds.
    nethelper::bindOwnUdpPort(m_socket);
    setNonBlock();
    setSockBuffer();
    return true;
}

void VmtSocket::setNonBlock() {
    // The present flags are read first and O_NONBLOCK is added, so that the others are kept.
    const int flags = ::fcntl(m_socket, F_GETFL, 0);
    if (flags < 0 || ::fcntl(m_socket, F_SETFL, flags | O_NONBLOCK) < 0) {
        xlog::logi("[%s]: set NBlock error, socket id:%d", "VmtSocket::setNonBlock", m_socket);
    }
}

void VmtSocket::setSockBuffer() {
    // 0x400000 is 4 MiB for each direction. A failure is only logged and the socket keeps its
    // former size; if the receive size fails, the send size is not tried.
    const int size = kSocketBufferBytes;
    int ret = ::setsockopt(m_socket, SOL_SOCKET, SO_RCVBUF, &size, sizeof(size));
    if (ret != 0) {
        xlog::loge("[%s]: setsockopt SO_RCVBUF error, ret=%d, err=%d, buffersize=%d", "VmtSocket::setSockBuffer", ret,
                   errno, size);
        return;
    }
    ret = ::setsockopt(m_socket, SOL_SOCKET, SO_SNDBUF, &size, sizeof(size));
    if (ret != 0) {
        xlog::loge("[%s]: setsockopt SO_SNDBUF error, ret=%d, err=%d, buffersize=%d", "VmtSocket::setSockBuffer", ret,
                   errno, size);
    }
}

void VmtSocket::receiveOne() {
    char buffer[kReceiveBufferBytes];
    sockaddr_in source{};
    const ssize_t size = receiveFrom(m_socket, buffer, sizeof(buffer), source);
    if (size < 0) {
        // errno is saved first, because the log call may change it.
        const int error = errno;
        if (isHardReceiveError(error)) {
            xlog::loge("[%s]: vmt udp recv, ret==-1, error=%d", "VmtSocket::loop", error);
            on_error();
        }
        return;
    }
    const std::size_t length = static_cast<std::size_t>(size);
    // Both sides are in network byte order, so they are compared without conversion.
    if (source.sin_addr.s_addr != m_serverAddress.sin_addr.s_addr || source.sin_port != m_serverAddress.sin_port) {
        char from[INET_ADDRSTRLEN] = "?";
        ::inet_ntop(AF_INET, &source.sin_addr, from, sizeof(from));
        xlog::logw("[%s]: vmt udp recv, datagram from %s:%d is not the server's, dropped, size=%zu", "VmtSocket::loop",
                   from, ntohs(source.sin_port), length);
        return;
    }
    // Must come before the string is built: length is the full datagram size, and a larger value
    // would read past the buffer. Exactly 1600 bytes still pass.
    if (length > kReceiveBufferBytes) {
        xlog::logw("[%s]: vmt udp recv, datagram longer than %zu bytes dropped, size=%zu", "VmtSocket::loop",
                   kReceiveBufferBytes, length);
        return;
    }
    // Also catches a datagram of size 0, which is valid in UDP: 10 bytes are dropped, 11 go to the
    // handler.
    if (length <= kEmptyDatagramBytes) {
        xlog::logi("[%s]: vmt udp recv, datagram of %zu bytes carries nothing, dropped", "VmtSocket::loop", length);
        return;
    }
    // Runs with no lock held, so the handler may call send(). Until it returns, this thread
    // neither receives nor sends.
    m_handler(std::string(buffer, length));
}

void VmtSocket::send_all() {
    // The whole queue is taken in one swap, so callers of send() never wait for the network; what
    // they add meanwhile goes out in a later pass.
    std::deque<std::string> queue;
    {
        std::lock_guard<std::mutex> guard(m_queueMutex);
        queue.swap(m_sendQueue);
    }
    // Each datagram is sent once, whatever happens to it.
    for (const std::string& datagram : queue) {
        if (sendTo(m_socket, datagram, m_serverAddress) >= 0) {
            continue;
        }
        const int error = errno;
        xlog::loge("[%s]: vmt udp send, ret==-1, error=%d, dataLen=%d,ip=%d, port=%d", "VmtSocket::send_all", error,
                   static_cast<int>(datagram.size()), static_cast<int>(m_serverAddress.sin_addr.s_addr),
                   m_serverAddress.sin_port);
        // Holds back the remaining datagrams, and reception with them, for up to 3 s after each
        // failure.
        waitForWriteEvent(m_socket);
        xlog::logi("[%s]: waitForWriteEvent, it's ok now.", "VmtSocket::send_all");
        if (isHardSendError(error)) {
            // The datagrams left in this batch go out through the new socket, since m_socket is
            // read again for each.
            close_socket();
            create_socket();
            xlog::logi("[%s]: sightlink udp, on_error, reset socket!!!, socket=%d", "VmtSocket::send_all", m_socket);
        }
    }
}

// Leaves the eventfd undrained, so a wake seen here also ends later waits of the same batch and
// reaches the loop's own poll. False means a timeout, a poll error, a wake without writability or
// a socket in error.
bool VmtSocket::waitForWriteEvent(int socket) {
    xlog::logi("[%s]: waitForWriteEvent, sProxyClient=%d", "VmtSocket::waitForWriteEvent", socket);
    // A stop ends the wait early.
    pollfd waits[2] = {{socket, POLLOUT, 0}, {m_wakeFd, POLLIN, 0}};
    if (::poll(waits, 2, kWriteWaitMs) <= 0) {
        return false;
    }
    return (waits[0].revents & POLLOUT) != 0 && (waits[0].revents & (POLLERR | POLLHUP | POLLNVAL)) == 0;
}

// Replaces only the descriptor; the queue and the server address carry over to the new socket.
void VmtSocket::on_error() {
    close_socket();
    create_socket();
    xlog::logi("[%s]: sightlink udp, on_error, reset socket!!!, socket=%d", "VmtSocket::on_error", m_socket);
}

void VmtSocket::close_socket() {
    if (m_socket >= 0) {
        xlog::logi("[%s]: vmt udp close, sockfd=%d", "VmtSocket::close_socket", m_socket);
        ::close(m_socket);
        // Set to -1 so that a second call does nothing, instead of closing a number the system may
        // have given to another descriptor.
        m_socket = -1;
    }
}

void VmtSocket::wake() {
    if (m_wakeFd >= 0) {
        // An eventfd takes exactly 8 bytes and adds them to its counter, so several wakes before a
        // drain merge into one.
        const uint64_t one = 1;
        [[maybe_unused]] const ssize_t written = ::write(m_wakeFd, &one, sizeof(one));
    }
}

void VmtSocket::drainWake() {
    uint64_t count = 0;
    if (m_wakeFd >= 0) {
        // One read empties the counter, whether one wake or five came; with none pending it fails
        // at once, as the eventfd is non-blocking.
        [[maybe_unused]] const ssize_t read = ::read(m_wakeFd, &count, sizeof(count));
    }
}
