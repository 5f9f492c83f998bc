/*
 * Runs TCP and UDP connections on one epoll thread that turns socket readiness into events for
 * their handlers. Public calls look a connection up by id and change it under one mutex, which the
 * loop also holds for its socket work. Readiness goes through handleIo, which accepts, finishes a
 * connect, reads or flushes; raise queues the results in m_events. The loop then moves them out
 * and calls the handlers with the mutex released, so a handler may call back into the engine. The
 * loop must be running before create gives out an id, and connect and listen need a connection
 * that is still idle.
 */
#include "engine.h"

#include <journal/xlog.h>

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <pthread.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

namespace Socketry {
namespace {

constexpr size_t kMaxQueuedOutput = 8u << 20; // a peer that stops reading loses packets, not memory
constexpr size_t kMaxWaitingPeers = 64;
// Also the size of the datagram buffer: an IPv4 UDP payload is at most 65507 bytes, so 65536 holds
// one whole.
constexpr size_t kReadChunk = 64 * 1024;
// Reads of one socket per wake-up. The loop holds the lock while it reads and delivers nothing
// meanwhile, so a peer that never pauses must not keep it reading: what is left is reported
// again by the next wait (level-triggered), after the events read so far are delivered.
constexpr int kMaxReadsPerWake = 16;
constexpr size_t kHeaderLength = 4;
constexpr int kMaxEpollEvents = 64;

uint64_t steadyMs()
{
    using namespace std::chrono;
    return static_cast<uint64_t>(
        duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

sockaddr_in toAddress(uint32_t ip, uint16_t port)
{
    // The ip is already in network byte order and is stored as it is; only the port, held in host
    // order, is converted.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = ip;
    address.sin_port = htons(port);
    return address;
}

uint16_t boundPort(int fd)
{
    sockaddr_in address{};
    socklen_t length = sizeof address;
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        return 0;
    }
    return ntohs(address.sin_port);
}

uint32_t readLength(const char* bytes)
{
    // Read as unsigned, since a plain char of 0x80 or more could be negative and its sign bits
    // would spoil the result. The bytes 00 01 00 02 give 65536 + 2 = 65538.
    const auto* b = reinterpret_cast<const unsigned char*>(bytes);
    return (uint32_t(b[0]) << 24) | (uint32_t(b[1]) << 16) | (uint32_t(b[2]) << 8) | uint32_t(b[3]);
}

void writeLength(char* bytes, uint32_t length)
{
    bytes[0] = static_cast<char>(length >> 24);
    bytes[1] = static_cast<char>(length >> 16);
    bytes[2] = static_cast<char>(length >> 8);
    bytes[3] = static_cast<char>(length);
}

bool wouldBlock(int error)
{
    return error == EAGAIN || error == EWOULDBLOCK;
}

} // namespace

Engine& Engine::instance()
{
    // Constructed on first use, which the language makes thread-safe, and destroyed at process
    // exit, where the destructor stops the loop.
    static Engine engine;
    return engine;
}

Engine::~Engine()
{
    // Process exit: end the thread if the owner never stopped it.
    stop();
    if (m_thread.joinable()) {
        m_thread.detach(); // exit() was called from a handler; the process ends with the thread
    }
}

bool Engine::onLoopThread() const
{
    // Callers hold m_mutex, which guards m_loopId. Once the loop has shut down the id is that of
    // no thread, so the answer is then false for every caller.
    return std::this_thread::get_id() == m_loopId;
}

void Engine::wake()
{
    const uint64_t one = 1;
    if (m_wake >= 0) {
        // The eventfd keeps its count until it is read, so a wake sent while the loop is busy is
        // not lost: the next epoll_wait returns at once. Several wakes add up and are cleared by
        // one read.
        [[maybe_unused]] ssize_t written = ::write(m_wake, &one, sizeof one);
    }
}

int Engine::start()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    if (m_running && onLoopThread()) {
        m_stopping = false; // started again from a handler before the loop ended: it goes on
        return 0;
    }
    if (m_running && !m_stopping) {
        return 0;
    }
    if (m_thread.joinable()) {
        // A loop stopped from its own handler is still winding down; let it end first.
        std::thread ending = std::move(m_thread);
        // The ending loop needs the mutex to shut itself down, so joining it with the lock held
        // would never finish. The thread is moved out first, so no other call can join it as well.
        lock.unlock();
        ending.join();
        lock.lock();
        // Another thread may have started the engine while the lock was released.
        if (m_running) {
            return 0;
        }
    }
    m_epoll = epoll_create1(EPOLL_CLOEXEC);
    m_wake = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    // Both descriptors are tried before the check, and shutDownLocked closes whichever one was
    // obtained.
    if (m_epoll < 0 || m_wake < 0) {
        xlog::loge("[%s]: cannot create the event loop, errno=%d", "SocketryStart", errno);
        shutDownLocked();
        return -1;
    }
    epoll_event wakeEvent{};
    wakeEvent.events = EPOLLIN;
    wakeEvent.data.u64 = 0; // connection ids start at 1
    epoll_ctl(m_epoll, EPOLL_CTL_ADD, m_wake, &wakeEvent);
    m_running = true;
    m_stopping = false;
    // The loop begins by taking the mutex held here, so it cannot run until m_loopId is set and
    // this call has let go of the lock.
    m_thread = std::thread([this] { loop(); });
    m_loopId = m_thread.get_id();
    pthread_setname_np(m_thread.native_handle(), "socketry");
    return 0;
}

void Engine::stop()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    if (m_running) {
        // Set before the wake, because the loop tests the flag at the head of each round, after
        // epoll_wait has returned and the batch has been dealt with.
        m_stopping = true;
        wake();
    }
    if (onLoopThread() || !m_thread.joinable()) {
        return; // from a handler the loop ends after it returns; joined by the next start or stop
    }
    std::thread ending = std::move(m_thread);
    lock.unlock();
    ending.join();
}

// Under the lock: every connection closed without events, the loop's descriptors released.
void Engine::shutDownLocked()
{
    // Marking each connection closed matters beyond the map: a Delivery may still share ownership
    // of it, and deliver skips connections marked so. This runs while m_epoll is still open, as
    // forget uses it to unregister the sockets.
    for (auto& entry : m_conns) {
        Conn& conn = *entry.second;
        conn.closed = true;
        forget(conn);
    }
    m_conns.clear();
    // Events that were queued but not delivered still own their packets, and no handler will
    // release them now.
    for (Delivery& pending : m_events) {
        PacketRelease(pending.packet);
    }
    m_events.clear();
    if (m_epoll >= 0) {
        ::close(m_epoll);
    }
    if (m_wake >= 0) {
        ::close(m_wake);
    }
    m_epoll = -1;
    m_wake = -1;
    m_running = false;
    m_stopping = false;
    m_loopId = std::thread::id();
}

void Engine::loop()
{
    epoll_event ready[kMaxEpollEvents];
    std::vector<Delivery> batch;
    for (;;) {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (m_stopping) {
                shutDownLocked();
                return;
            }
        }
        // Only this thread closes the epoll descriptor, so it is read here without the lock.
        int count = epoll_wait(m_epoll, ready, kMaxEpollEvents, -1);
        if (count < 0 && errno != EINTR) {
            xlog::loge("[%s]: epoll_wait failed, errno=%d", "Socketry::loop", errno);
            count = 0;
        }
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            for (int i = 0; i < count; ++i) {
                // The event carries the connection's id rather than a pointer or descriptor. If
                // the connection was closed after epoll_wait returned, the lookup finds nothing
                // and the event is dropped, even when the kernel has already given the same
                // descriptor number to a new socket.
                const uint32_t connId = static_cast<uint32_t>(ready[i].data.u64);
                if (connId == 0) {
                    uint64_t drained;
                    [[maybe_unused]] ssize_t got = ::read(m_wake, &drained, sizeof drained);
                    continue;
                }
                std::shared_ptr<Conn> conn = findLocked(connId);
                if (conn) {
                    handleIo(conn, ready[i].events);
                }
            }
            // The events are moved to a vector that only the loop uses. Handlers run without the
            // lock and may cause new events, which go to m_events and so cannot disturb the vector
            // being walked.
            batch.assign(std::make_move_iterator(m_events.begin()),
                         std::make_move_iterator(m_events.end()));
            m_events.clear();
        }
        deliver(batch);
        batch.clear();
    }
}

// Hands the events over in the order they were raised. The closed test and the setting of
// m_handling share one locked section, which is what close relies on: either close comes first and
// the event is dropped here, or it finds its id in m_handling and waits.
void Engine::deliver(std::vector<Delivery>& batch)
{
    for (Delivery& item : batch) {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (item.conn->closed || m_stopping || item.conn->handler == nullptr) {
                // Ownership of the packet passes to the handler only with OnEvent, so a skipped
                // event has to release it here. Events without a packet carry null, which delete
                // accepts.
                PacketRelease(item.packet);
                continue;
            }
            m_handling = item.conn->id;
        }
        // Called without the lock, since the handler may use functions that take it. The
        // Delivery's shared pointer keeps the connection record alive even if the handler closes
        // that connection.
        item.conn->handler->OnEvent(&item.event, item.packet);
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_handling = 0;
        }
        m_handled.notify_all();
    }
}

std::shared_ptr<Engine::Conn> Engine::findLocked(uint32_t connId)
{
    auto found = m_conns.find(connId);
    return found == m_conns.end() ? nullptr : found->second;
}

uint32_t Engine::nextIdLocked()
{
    for (;;) {
        const uint32_t id = m_nextId++;
        // When the counter wraps it passes 0, which stands for the wake descriptor in the loop and
        // for failure in create. Ids still in the map are skipped too, so two connections never
        // share one.
        if (id != 0 && m_conns.count(id) == 0) {
            return id;
        }
    }
}

// Queues one event, taking over the packet; the caller holds the lock. An ip or port of 0 is
// filled in from the connection's own peer, so only datagrams and incoming peers pass an address
// of their own.
void Engine::raise(const std::shared_ptr<Conn>& conn, int32_t type, Packet* packet, uint32_t ip,
                   uint16_t port)
{
    Delivery item{conn, CNetEvent{}, packet};
    item.event.connId = conn->id;
    item.event.type = type;
    item.event.peerIp = ip != 0 ? ip : conn->peerIp;
    item.event.peerPort = port != 0 ? port : conn->peerPort;
    m_events.push_back(std::move(item));
    if (!onLoopThread()) {
        wake();
    }
}

// Ends a connection that broke: its socket goes, the owner hears an error event and closes it.
void Engine::fail(const std::shared_ptr<Conn>& conn, const char* reason)
{
    xlog::logw("[%s]: connection %u closed: %s", "Socketry::fail", conn->id, reason);
    // The record stays in m_conns and is not marked closed, because deliver would otherwise drop
    // the error event. With the descriptor at -1, later connects, listens and sends on the id
    // return -1 until the owner calls close. Data events queued before the failure are still
    // delivered, ahead of the error.
    forget(*conn);
    conn->state = State::Failed;
    conn->input.clear();
    conn->output.clear();
    raise(conn, kEventError);
}

// The flag added tells whether the socket is already registered with epoll: false registers it,
// true replaces its interest set. The set is replaced as a whole, so a caller that wants to go on
// reading must name EPOLLIN again.
void Engine::watch(Conn& conn, uint32_t events, bool added)
{
    epoll_event interest{};
    interest.events = events;
    interest.data.u64 = conn.id;
    epoll_ctl(m_epoll, added ? EPOLL_CTL_MOD : EPOLL_CTL_ADD, conn.fd, &interest);
}

void Engine::forget(Conn& conn)
{
    if (conn.fd >= 0) {
        epoll_ctl(m_epoll, EPOLL_CTL_DEL, conn.fd, nullptr);
        ::close(conn.fd);
        // Lets forget run twice on one connection, as happens when fail has ended it and the owner
        // then calls close.
        conn.fd = -1;
    }
    // Peers accepted from the kernel but not yet taken by accept belong to the listener, so their
    // sockets end with it.
    for (const Waiting& peer : conn.waiting) {
        ::close(peer.fd);
    }
    conn.waiting.clear();
}

uint32_t Engine::create(const ConnAttr& attr)
{
    if (attr.handler == nullptr || (attr.kind != kConnTcp && attr.kind != kConnUdp)) {
        return 0;
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_running || m_stopping) {
        return 0;
    }
    const int type = attr.kind == kConnTcp ? SOCK_STREAM : SOCK_DGRAM;
    const int fd = ::socket(AF_INET, type | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        xlog::loge("[%s]: socket failed, errno=%d", "Socketry::ConnCreate", errno);
        return 0;
    }
    auto conn = std::make_shared<Conn>();
    conn->id = nextIdLocked();
    conn->kind = attr.kind;
    conn->handler = attr.handler;
    conn->fd = fd;
    conn->peerIp = attr.peerIp;
    conn->peerPort = attr.peerPort;
    // Only noted here; connect is where the request is refused, so that the owner hears of it
    // through an error event.
    for (const ConnExtension* extension : attr.extensions) {
        if (extension != nullptr && extension->id == kExtensionEncrypt) {
            conn->encrypted = true;
        }
    }
    if (attr.kind == kConnTcp) {
        // Switches off Nagle's algorithm, so a small packet is not held back until earlier data
        // has been acknowledged.
        const int on = 1;
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    } else {
        watch(*conn, EPOLLIN, false); // an unconnected endpoint hears replies to what it sends
    }
    m_conns[conn->id] = conn;
    return conn->id;
}

int Engine::connect(uint32_t connId, uint32_t ip, uint16_t port)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    std::shared_ptr<Conn> conn = findLocked(connId);
    if (!conn || conn->fd < 0 || conn->state != State::Idle) {
        return -1;
    }
    // A call that gives either value replaces both. With an ip but port 0, the port from the
    // attributes is lost too, and the connect fails below for want of a peer address.
    if (ip != 0 || port != 0) {
        conn->peerIp = ip;
        conn->peerPort = port;
    }
    if (conn->encrypted) {
        fail(conn, "an encrypted stream was asked for and this layer has none");
        return -1;
    }
    if (conn->peerIp == 0 || conn->peerPort == 0) {
        fail(conn, "no peer address");
        return -1;
    }
    const sockaddr_in peer = toAddress(conn->peerIp, conn->peerPort);
    const int result = ::connect(conn->fd, reinterpret_cast<const sockaddr*>(&peer), sizeof peer);
    // Connecting a datagram socket only fixes its peer and completes at once. The socket has been
    // watched since create, so nothing has to be registered here.
    if (conn->kind == kConnUdp) {
        if (result != 0) {
            fail(conn, std::strerror(errno));
            return -1;
        }
        conn->state = State::Connected;
        raise(conn, kEventConnected);
        return 0;
    }
    if (result != 0 && errno != EINPROGRESS) {
        fail(conn, std::strerror(errno));
        return -1;
    }
    // Even a connect that completed at once is reported from the loop, like every other outcome.
    conn->state = State::Connecting;
    // The first registration of a TCP socket. It turns writable when the attempt ends, whether
    // well or badly, and finishConnect then reads the outcome.
    watch(*conn, EPOLLOUT, false);
    return 0;
}

int Engine::listen(uint32_t connId, uint16_t& port)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    std::shared_ptr<Conn> conn = findLocked(connId);
    if (!conn || conn->fd < 0 || conn->state != State::Idle) {
        return -1;
    }
    // A port the kernel chooses is chosen before address reuse is allowed: a socket that
    // already allows it may be given a port another such socket holds.
    const int on = 1;
    const bool anyPort = port == 0;
    if (!anyPort) {
        setsockopt(conn->fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    }
    const sockaddr_in local = toAddress(htonl(INADDR_ANY), port);
    if (::bind(conn->fd, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) {
        xlog::logw("[%s]: bind to port %u failed, errno=%d", "Socketry::ConnListen", port, errno);
        return -1;
    }
    if (anyPort) {
        setsockopt(conn->fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    }
    // A UDP socket needs neither a listen nor a new registration. It has been watched since
    // create, and handleIo reads its datagrams whatever its state.
    if (conn->kind == kConnTcp) {
        if (::listen(conn->fd, SOMAXCONN) != 0) {
            return -1;
        }
        watch(*conn, EPOLLIN, false);
    }
    // Read back from the socket, so a caller that passed 0 learns which port the kernel chose.
    port = boundPort(conn->fd);
    conn->state = State::Listening;
    return 0;
}

int Engine::accept(uint32_t listenId, IEventHandler* handler)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    std::shared_ptr<Conn> listener = findLocked(listenId);
    if (!listener || handler == nullptr || listener->waiting.empty()) {
        return -1;
    }
    // Taken from the front, in the same order in which the incoming events were raised.
    const Waiting peer = listener->waiting.front();
    listener->waiting.pop_front();
    auto conn = std::make_shared<Conn>();
    conn->id = nextIdLocked();
    conn->kind = kConnTcp;
    conn->handler = handler;
    conn->fd = peer.fd;
    conn->state = State::Connected;
    conn->peerIp = peer.ip;
    conn->peerPort = peer.port;
    // The socket was not watched while it waited. Bytes the peer has sent in the meantime sit in
    // the kernel, and as the watch is level-triggered they are reported once it is added.
    watch(*conn, EPOLLIN, false);
    m_conns[conn->id] = conn;
    return static_cast<int>(conn->id);
}

int Engine::bind(uint32_t connId, uint16_t port)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    std::shared_ptr<Conn> conn = findLocked(connId);
    // The state is left alone, so a bound endpoint can still be connected to a fixed peer
    // afterwards.
    if (!conn || conn->fd < 0 || conn->kind != kConnUdp) {
        return 0;
    }
    const sockaddr_in local = toAddress(htonl(INADDR_ANY), port);
    if (::bind(conn->fd, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) {
        xlog::logw("[%s]: bind to port %u failed, errno=%d", "Socketry::ConnBind", port, errno);
        return 0;
    }
    return boundPort(conn->fd);
}

int Engine::send(uint32_t connId, const Packet& packet, uint32_t ip, uint16_t port)
{
    // Empty packets are refused because the receiving side treats a length of 0 as an error and
    // drops the connection.
    if (packet.len == 0 || packet.data == nullptr) {
        return -1;
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    std::shared_ptr<Conn> conn = findLocked(connId);
    if (!conn || conn->fd < 0) {
        return -1;
    }
    if (conn->kind == kConnUdp) {
        ssize_t sent;
        if (ip != 0 && port != 0) {
            const sockaddr_in peer = toAddress(ip, port);
            sent = ::sendto(conn->fd, packet.data, packet.len, MSG_NOSIGNAL,
                            reinterpret_cast<const sockaddr*>(&peer), sizeof peer);
        } else {
            sent = ::send(conn->fd, packet.data, packet.len, MSG_NOSIGNAL);
        }
        if (sent < 0 && errno == ECONNREFUSED && conn->state == State::Connected) {
            fail(conn, "peer unreachable"); // the send took the error the socket held
        }
        return sent == static_cast<ssize_t>(packet.len) ? 0 : -1;
    }
    // Sending while the connect is still under way is allowed: the packet is queued, and
    // finishConnect flushes it.
    if (conn->state != State::Connecting && conn->state != State::Connected) {
        return -1;
    }
    if (packet.len > kMaxPacketLength) {
        xlog::logw("[%s]: packet of %u bytes is longer than a connection carries, connid=%u",
                   "Socketry::ConnSend", packet.len, connId);
        return -1;
    }
    // The limit counts the headers as well. A packet of the largest size takes 1048576 + 4 =
    // 1048580 bytes, so seven fit into an empty queue (7340060) and an eighth would make 8388640,
    // above the limit of 8388608, and is refused. The packet is refused whole, so the stream stays
    // correctly framed.
    if (conn->output.size() + kHeaderLength + packet.len > kMaxQueuedOutput) {
        xlog::logw("[%s]: peer does not read, packet dropped, connid=%u", "Socketry::ConnSend", connId);
        return -1;
    }
    char header[kHeaderLength];
    writeLength(header, packet.len);
    size_t written = 0;
    // Written directly only when nothing is queued; otherwise these bytes would overtake older
    // ones and break the framing. Header and body go out in one call, which spares copying the
    // body into the queue when the kernel takes it all.
    if (conn->state == State::Connected && conn->output.empty()) {
        iovec parts[2] = {{header, kHeaderLength}, {packet.data, packet.len}};
        msghdr message{};
        message.msg_iov = parts;
        message.msg_iovlen = 2;
        const ssize_t sent = ::sendmsg(conn->fd, &message, MSG_NOSIGNAL);
        if (sent < 0 && !wouldBlock(errno)) {
            fail(conn, std::strerror(errno));
            return -1;
        }
        written = sent < 0 ? 0 : static_cast<size_t>(sent);
    }
    // Queues exactly what the kernel did not take. For a 10-byte packet, 14 bytes in all, 2
    // written leaves 2 header bytes and the whole body, while 9 written means 5 body bytes have
    // gone and 4 + 10 - 9 = 5 remain.
    if (written < kHeaderLength) {
        conn->output.append(header + written, kHeaderLength - written);
        conn->output.append(packet.data, packet.len);
    } else if (written < kHeaderLength + packet.len) {
        conn->output.append(packet.data + (written - kHeaderLength), kHeaderLength + packet.len - written);
    }
    // EPOLLOUT is asked for only while output waits, since a level-triggered watch on a writable
    // socket would wake the loop without pause. A connecting socket is left out because it already
    // watches EPOLLOUT.
    if (conn->state == State::Connected && !conn->output.empty()) {
        watch(*conn, EPOLLIN | EPOLLOUT, true);
    }
    return 0;
}

int Engine::close(uint32_t connId)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    std::shared_ptr<Conn> conn = findLocked(connId);
    if (!conn) {
        return -1;
    }
    m_conns.erase(connId);
    // Set before the wait below, so that deliver drops events of this connection that are already
    // in its batch.
    conn->closed = true;
    forget(*conn);
    // On the loop thread the wait is skipped, because a handler closing its own connection would
    // wait for itself. Any other caller must not hold a lock that the handler needs, or neither
    // can go on.
    if (!onLoopThread()) {
        m_handled.wait(lock, [&] { return m_handling != connId; });
    }
    return 0;
}

// ---- the loop's side, all under the lock ----

void Engine::handleIo(const std::shared_ptr<Conn>& conn, uint32_t events)
{
    if (conn->closed || conn->fd < 0) {
        return;
    }
    // Tested before the state, as a UDP connection may be idle, listening or connected and reads
    // in the same way in each.
    if (conn->kind == kConnUdp) {
        readDatagrams(conn);
        return;
    }
    switch (conn->state) {
    case State::Listening:
        acceptWaiting(conn);
        break;
    case State::Connecting:
        finishConnect(conn);
        break;
    case State::Connected:
        // Errors and hang-ups are handled by reading too: recv first gives the data that is left
        // and then reports the end or the error.
        if (events & (EPOLLIN | EPOLLERR | EPOLLHUP)) {
            readStream(conn);
        }
        // The state is tested again because readStream may have failed the connection and closed
        // its descriptor. Once the output is empty the interest falls back to EPOLLIN.
        if ((events & EPOLLOUT) && conn->state == State::Connected && flushOutput(conn)) {
            watch(*conn, conn->output.empty() ? EPOLLIN : EPOLLIN | EPOLLOUT, true);
        }
        break;
    default:
        break;
    }
}

void Engine::acceptWaiting(const std::shared_ptr<Conn>& conn)
{
    for (;;) {
        sockaddr_in peer{};
        socklen_t length = sizeof peer;
        const int fd = ::accept4(conn->fd, reinterpret_cast<sockaddr*>(&peer), &length,
                                 SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) {
            if (!wouldBlock(errno) && errno != ECONNABORTED && errno != EINTR) {
                xlog::logw("[%s]: accept failed, errno=%d", "Socketry::accept", errno);
            }
            if (errno != ECONNABORTED && errno != EINTR) {
                return;
            }
            continue;
        }
        // Peers over the limit are still accepted and then closed. Left in the kernel's queue,
        // they would keep the listener readable and wake the loop again and again.
        if (conn->waiting.size() >= kMaxWaitingPeers) {
            xlog::logw("[%s]: too many peers waiting, one refused, connid=%u", "Socketry::accept",
                       conn->id);
            ::close(fd);
            continue;
        }
        const int on = 1;
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        const uint32_t ip = peer.sin_addr.s_addr;
        const uint16_t port = ntohs(peer.sin_port);
        conn->waiting.push_back(Waiting{fd, ip, port});
        raise(conn, kEventIncoming, nullptr, ip, port);
    }
}

void Engine::finishConnect(const std::shared_ptr<Conn>& conn)
{
    int error = 0;
    socklen_t length = sizeof error;
    // Being writable does not mean the connect succeeded; SO_ERROR holds the result, with 0 for
    // success.
    if (getsockopt(conn->fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0) {
        error = errno;
    }
    if (error != 0) {
        fail(conn, std::strerror(error));
        return;
    }
    conn->state = State::Connected;
    // Raised before anything is read from the socket, so the owner hears of the connection ahead
    // of its first data.
    raise(conn, kEventConnected);
    if (flushOutput(conn)) {
        watch(*conn, conn->output.empty() ? EPOLLIN : EPOLLIN | EPOLLOUT, true);
    }
}

// Sends what waits; false when the connection broke on the way.
bool Engine::flushOutput(const std::shared_ptr<Conn>& conn)
{
    while (!conn->output.empty()) {
        const ssize_t sent =
            ::send(conn->fd, conn->output.data(), conn->output.size(), MSG_NOSIGNAL);
        if (sent < 0) {
            if (wouldBlock(errno)) {
                return true;
            }
            if (errno == EINTR) {
                continue;
            }
            fail(conn, std::strerror(errno));
            return false;
        }
        conn->output.erase(0, static_cast<size_t>(sent));
    }
    return true;
}

void Engine::readStream(const std::shared_ptr<Conn>& conn)
{
    char chunk[kReadChunk];
    // At 64 KB a read, one wake-up takes at most 16 * 64 KB = 1 MB from a single connection.
    for (int reads = 0; reads < kMaxReadsPerWake; ++reads) {
        const ssize_t got = ::recv(conn->fd, chunk, sizeof chunk, 0);
        if (got > 0) {
            conn->input.append(chunk, static_cast<size_t>(got));
            // A false return means the connection has failed and its descriptor is gone, so
            // reading must stop.
            if (!takePackets(conn)) {
                return;
            }
            continue;
        }
        if (got == 0) {
            fail(conn, conn->input.empty() ? "closed by the peer" : "closed by the peer within a packet");
            return;
        }
        if (errno == EINTR) {
            continue;
        }
        if (!wouldBlock(errno)) {
            fail(conn, std::strerror(errno));
        }
        return;
    }
}

// Raises a data event for each whole packet in the input; false when a length was bad.
bool Engine::takePackets(const std::shared_ptr<Conn>& conn)
{
    size_t offset = 0;
    const uint64_t arrival = steadyMs();
    // The offset never passes the end of the input, so the unsigned subtraction cannot wrap. With
    // a 3-byte packet followed by 2 bytes of the next header, the offset moves to 7, the 2 bytes
    // left are too few for a header, and they stay for the next read.
    while (conn->input.size() - offset >= kHeaderLength) {
        const uint32_t length = readLength(conn->input.data() + offset);
        // Checked as soon as the header is there, before waiting for the body, so a peer cannot
        // make the input grow by announcing a huge packet.
        if (length == 0 || length > kMaxPacketLength) {
            xlog::logw("[%s]: bad packet length %u from the peer, connid=%u", "Socketry::read", length,
                       conn->id);
            fail(conn, "bad packet length");
            return false;
        }
        if (conn->input.size() - offset - kHeaderLength < length) {
            break;
        }
        Packet* packet = PacketAlloc(conn->input.data() + offset + kHeaderLength, length);
        if (packet == nullptr) {
            fail(conn, "out of memory");
            return false;
        }
        packet->tag = arrival;
        raise(conn, kEventData, packet);
        offset += kHeaderLength + length;
    }
    // Removed in one go after the loop, as erasing packet by packet would move the remaining bytes
    // each time.
    conn->input.erase(0, offset);
    return true;
}

void Engine::readDatagrams(const std::shared_ptr<Conn>& conn)
{
    char datagram[kReadChunk];
    for (int reads = 0; reads < kMaxReadsPerWake; ++reads) {
        sockaddr_in peer{};
        socklen_t length = sizeof peer;
        const ssize_t got = ::recvfrom(conn->fd, datagram, sizeof datagram, 0,
                                       reinterpret_cast<sockaddr*>(&peer), &length);
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            // A connected UDP socket reports here that an earlier datagram found nobody at the
            // peer's port. For an endpoint that is not connected the same error is ignored, since
            // it may serve other peers.
            if (errno == ECONNREFUSED && conn->state == State::Connected) {
                fail(conn, "peer unreachable");
            } else if (!wouldBlock(errno) && errno != ECONNREFUSED) {
                xlog::logw("[%s]: recvfrom failed, errno=%d, connid=%u", "Socketry::read", errno,
                           conn->id);
            }
            return;
        }
        if (got == 0) {
            continue; // an empty datagram carries no packet
        }
        Packet* packet = PacketAlloc(datagram, static_cast<uint32_t>(got));
        if (packet == nullptr) {
            return;
        }
        packet->tag = steadyMs();
        // Passes the sender's address, so the handler of an unconnected endpoint knows where to
        // reply.
        raise(conn, kEventData, packet, peer.sin_addr.s_addr, ntohs(peer.sin_port));
    }
}

} // namespace Socketry
