/*
 * Carries datagrams between instances in one process, over loopback UDP sockets or in-memory
 * queues. start() opens the transport, enters the instance in the shared Directory under its own
 * key and runs a receive thread; send() looks its targets up there and writes to their port or
 * Inbox. The receiving side checks each datagram against its own member list before the listener
 * sees it, so both ends must have added each other for traffic to flow both ways. The factory at
 * the end keeps the instances by id.
 */
#include <peerway/peerway.h>

#include "peerway_directory.h"

#include <journal/xlog.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace kelo {
namespace video {
namespace {

// Peers are told apart by uid and device type, as the meeting's member keys are ordered.
using PeerId = std::pair<uint64_t, uint16_t>;

// The app id is left out, so two keys that differ only in it name the same peer.
PeerId peerId(const UserKey& key) {
    return {key.uid, key.dt};
}

// A UDP datagram between instances: "PW", version 1, a zero byte, the sender's uid (u64), app
// id (u16) and device type (u16), all big-endian, then the owner's bytes.
constexpr std::size_t kWireHeader = 16;
constexpr uint8_t kWireVersion = 1;
// The largest datagram an owner may send; the receive buffer holds a header more.
constexpr int kMaxPayload = 1600;
// Datagrams waiting for a hub instance's receive thread; more are dropped.
constexpr std::size_t kInboxMax = 512;
// The longest a UDP receive thread waits before it looks at m_quit again, and so roughly what
// stop() may wait for it.
constexpr int kPollMs = 20;

void putU16(unsigned char* p, uint16_t v) {
    p[0] = static_cast<unsigned char>(v >> 8);
    p[1] = static_cast<unsigned char>(v);
}

// Most significant byte first: the shift runs from 56 down to 0, so uid 202 becomes seven zero
// bytes and then 202.
void putU64(unsigned char* p, uint64_t v) {
    for (int i = 0; i < 8; ++i)
        p[i] = static_cast<unsigned char>(v >> (56 - 8 * i));
}

uint16_t getU16(const unsigned char* p) {
    return static_cast<uint16_t>((p[0] << 8) | p[1]);
}

uint64_t getU64(const unsigned char* p) {
    uint64_t v = 0;
    for (int i = 0; i < 8; ++i)
        v = (v << 8) | p[i];
    return v;
}

// The hub's queue of one instance, drained by that instance's receive thread.
class Inbox {
public:
    // bytes is a copy of the datagram, because the sender's buffer need not outlive its send()
    // call.
    struct Item {
        UserKey from;
        std::string bytes;
    };

    bool push(const UserKey& from, const char* data, int len) {
        {
            std::lock_guard<std::mutex> guard(m_lock);
            // A refused item is not queued for later; the false travels back through deliverTo, so
            // send() doesn't count this copy as gone out.
            if (m_closed || m_items.size() >= kInboxMax)
                return false;
            m_items.push_back({from, std::string(data, static_cast<std::size_t>(len))});
        }
        m_wake.notify_one();
        return true;
    }

    // Waits for the next item; false once closed.
    bool pop(Item& item) {
        std::unique_lock<std::mutex> guard(m_lock);
        m_wake.wait(guard, [this] { return m_closed || !m_items.empty(); });
        // Closing wins over waiting items: close() also clears the queue, so datagrams not yet
        // handed out are dropped at stop.
        if (m_closed)
            return false;
        item = std::move(m_items.front());
        m_items.pop_front();
        return true;
    }

    void close() {
        {
            std::lock_guard<std::mutex> guard(m_lock);
            m_closed = true;
            m_items.clear();
        }
        m_wake.notify_all();
    }

private:
    std::mutex m_lock;
    std::condition_variable m_wake;
    std::deque<Item> m_items;
    bool m_closed = false;
};

// The started instances of the process by their own key: a UDP port or a hub inbox.
class Directory {
public:
    struct Entry {
        // Only compared, never followed: it tells leave() which instance made the entry.
        const void* owner = nullptr;
        uint16_t port = 0;
        // Shared, so a sender that copied the entry just before the target stopped still holds a
        // valid inbox; its push then returns false because the inbox is closed.
        std::shared_ptr<Inbox> inbox;
    };

    static Directory& instance() {
        // Never deleted, so instances stopped late in the program's exit still find it.
        static Directory* directory = new Directory();
        return *directory;
    }

    void enter(const PeerId& id, const Entry& entry) {
        std::lock_guard<std::mutex> guard(m_lock);
        // A second instance started under the same key replaces the first one's entry. The owner
        // check in leave() then keeps the first one's stop from removing the second.
        m_entries[id] = entry;
    }

    // Removes the key only when the entry is still the owner's.
    void leave(const PeerId& id, const void* owner) {
        std::lock_guard<std::mutex> guard(m_lock);
        auto it = m_entries.find(id);
        if (it != m_entries.end() && it->second.owner == owner)
            m_entries.erase(it);
    }

    bool find(const PeerId& id, Entry& entry) {
        std::lock_guard<std::mutex> guard(m_lock);
        auto it = m_entries.find(id);
        if (it == m_entries.end())
            return false;
        // Copied out, so the caller can use it after the lock is released.
        entry = it->second;
        return true;
    }

private:
    std::mutex m_lock;
    std::map<PeerId, Entry> m_entries;
};

// One endpoint with its members and receive thread. m_lock is taken before the directory's or an
// inbox's lock, never after, and it is released before each listener call, so a listener may call
// back into the instance. The exception is stop(): it joins the receive thread, so it must not be
// called from onP2PData, which runs on that thread.
class Peerway : public IPeerway {
public:
    Peerway(int id, PeerwayTransport transport) : m_id(id), m_transport(transport) {}
    ~Peerway() override { stop(); }

    void init(uint16_t dt, IP2PListener* listener) override {
        std::lock_guard<std::mutex> guard(m_lock);
        m_dt = dt;
        m_listener = listener;
    }

    void start(const UserKey& self) override {
        IP2PListener* listener = nullptr;
        {
            std::lock_guard<std::mutex> guard(m_lock);
            if (m_stopped) {
                xlog::logw("[%s]: peerway stopped for good, start refused, id=%d", "Peerway::start", m_id);
                return;
            }
            if (m_transport == PeerwayTransport::Off) {
                xlog::logi("[%s]: peerway switched off, id=%d", "Peerway::start", m_id);
                return;
            }
            // A second start only changes the own key: the socket or inbox and the thread carry
            // on, and the listener gets no further onP2PReady.
            if (m_started) {
                Directory::instance().leave(peerId(m_self), this);
                m_self = self;
                Directory::instance().enter(peerId(m_self), entry());
                return;
            }
            m_self = self;
            // On failure m_started stays false and the listener isn't called; as m_stopped isn't
            // set either, a later start() may try again.
            if (!openTransport())
                return;
            m_started = true;
            // Must follow openTransport, because entry() copies the port or inbox made there.
            Directory::instance().enter(peerId(m_self), entry());
            m_thread = std::thread([this] { receiveLoop(); });
            listener = m_listener;
            xlog::logi("[%s]: peerway start, id=%d, uid=%llu, transport=%s, port=%u", "Peerway::start", m_id,
                       static_cast<unsigned long long>(self.uid), m_transport == PeerwayTransport::Udp ? "udp" : "hub",
                       m_port);
        }
        // Called on the thread that called start(), while the receive thread is already running,
        // so a datagram may reach the listener before this call does.
        if (listener != nullptr)
            listener->onP2PReady(true);
    }

    void stop() override {
        std::thread thread;
        IP2PListener* listener = nullptr;
        {
            std::lock_guard<std::mutex> guard(m_lock);
            // Set even when the instance was never started, so a stop() before the first start()
            // also rules that start out.
            m_stopped = true;
            if (!m_started)
                return;
            m_started = false;
            Directory::instance().leave(peerId(m_self), this);
            // A UDP thread sees the flag after its current poll, within about kPollMs when idle; a
            // hub thread waits in pop() without a timeout and is woken by closing the inbox.
            m_quit = true;
            if (m_inbox)
                m_inbox->close();
            thread = std::move(m_thread);
            listener = m_listener;
        }
        // Joined outside the lock: the receive thread takes it for every datagram.
        if (thread.joinable())
            thread.join();
        {
            std::lock_guard<std::mutex> guard(m_lock);
            // Closed only after the join, because the receive loop uses m_fd without the lock.
            if (m_fd >= 0)
                ::close(m_fd);
            m_fd = -1;
        }
        xlog::logi("[%s]: peerway stop, id=%d", "Peerway::stop", m_id);
        if (listener != nullptr)
            listener->onP2PReady(false);
    }

    void addUser(const UserKey& key) override {
        IP2PListener* listener = nullptr;
        bool reachable = false;
        {
            std::lock_guard<std::mutex> guard(m_lock);
            m_members[peerId(key)] = key;
            Directory::Entry found;
            // A snapshot for the listener call below. A member may be added before it starts;
            // isReachable and send look it up afresh each time, so they find it once it has
            // entered the directory.
            reachable = Directory::instance().find(peerId(key), found) && m_started;
            listener = m_listener;
        }
        if (listener != nullptr)
            listener->onP2PUserReady(key.uid, reachable);
    }

    void removeUser(const UserKey& key) override {
        IP2PListener* listener = nullptr;
        {
            std::lock_guard<std::mutex> guard(m_lock);
            // A key that was never added ends here, without a listener call.
            if (m_members.erase(peerId(key)) == 0)
                return;
            listener = m_listener;
        }
        if (listener != nullptr)
            listener->onP2PUserReady(key.uid, false);
    }

    bool isReachable(const UserKey& key, const void* data, int len) override {
        std::lock_guard<std::mutex> guard(m_lock);
        if (!m_started)
            return false;
        // The own key stands for all members, so one member found in the directory is enough.
        if (peerId(key) == peerId(m_self)) {
            if (data == nullptr)
                return false;
            for (const auto& member : m_members) {
                Directory::Entry found;
                if (Directory::instance().find(member.first, found))
                    return true;
            }
            return false;
        }
        Directory::Entry found;
        return m_members.count(peerId(key)) != 0 && Directory::instance().find(peerId(key), found);
    }

    bool send(const UserKey& to, const char* data, int len) override {
        // 1600 bytes pass and 1601 are refused. The bound also keeps the copy in deliverTo inside
        // its fixed buffer of header plus payload.
        if (data == nullptr || len <= 0 || len > kMaxPayload) {
            xlog::logw("[%s]: peerway send, bad length, len=%d", "Peerway::send", len);
            return false;
        }
        // Filled under the lock and sent to after it, so a send to many members doesn't hold up
        // the receive thread, which needs the lock for each datagram.
        std::vector<Directory::Entry> targets;
        UserKey self;
        int fd = -1;
        {
            std::lock_guard<std::mutex> guard(m_lock);
            if (!m_started)
                return false;
            self = m_self;
            fd = m_fd;
            Directory::Entry found;
            if (peerId(to) == peerId(m_self)) {
                for (const auto& member : m_members)
                    if (Directory::instance().find(member.first, found))
                        targets.push_back(found);
            } else if (m_members.count(peerId(to)) != 0 && Directory::instance().find(peerId(to), found)) {
                targets.push_back(found);
            }
        }
        bool sent = false;
        // deliverTo stands left of || so that it runs for each target; the other way round, the
        // first success would skip the rest.
        for (const Directory::Entry& target : targets)
            sent = deliverTo(target, self, fd, data, len) || sent;
        return sent;
    }

private:
    Directory::Entry entry() {
        Directory::Entry e;
        e.owner = this;
        e.port = m_port;
        e.inbox = m_inbox;
        return e;
    }

    bool openTransport() {
        m_quit = false;
        if (m_transport == PeerwayTransport::Hub) {
            m_inbox = std::make_shared<Inbox>();
            return true;
        }
        // The port in addr stays 0, so bind lets the system choose a free one, and getsockname
        // reads back which it was for the directory entry.
        m_fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t addrLen = sizeof(addr);
        if (m_fd < 0 || ::bind(m_fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 ||
            ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&addr), &addrLen) != 0) {
            xlog::loge("[%s]: peerway socket failed, id=%d, errno=%d", "Peerway::start", m_id, errno);
            if (m_fd >= 0)
                ::close(m_fd);
            m_fd = -1;
            return false;
        }
        m_port = ntohs(addr.sin_port);
        return true;
    }

    bool deliverTo(const Directory::Entry& target, const UserKey& self, int fd, const char* data, int len) {
        // The target's entry decides the path, not the sender's transport. A hub instance has no
        // socket, so for a target with only a port it ends at the fd check with false.
        if (target.inbox)
            return target.inbox->push(self, data, len);
        if (fd < 0 || target.port == 0)
            return false;
        unsigned char datagram[kWireHeader + kMaxPayload];
        datagram[0] = 'P';
        datagram[1] = 'W';
        datagram[2] = kWireVersion;
        datagram[3] = 0;
        putU64(datagram + 4, self.uid);
        putU16(datagram + 12, self.appid);
        putU16(datagram + 14, self.dt);
        std::memcpy(datagram + kWireHeader, data, static_cast<std::size_t>(len));
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        addr.sin_port = htons(target.port);
        // MSG_DONTWAIT makes a full socket buffer fail the send rather than block the caller. True
        // means the system took the datagram, not that the member received it.
        return ::sendto(fd, datagram, kWireHeader + static_cast<std::size_t>(len), MSG_DONTWAIT,
                        reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) >= 0;
    }

    // The member's key when the datagram may be taken from it, checked under the lock.
    bool acceptFrom(const PeerId& id, uint16_t fromPort, UserKey& key) {
        std::lock_guard<std::mutex> guard(m_lock);
        auto it = m_members.find(id);
        if (it == m_members.end())
            return false;
        // The hub path passes 0, as its items carry the sender's key directly and have no port to
        // compare. On UDP the port must be the one the named member is entered with now.
        if (fromPort != 0) {
            Directory::Entry found;
            if (!Directory::instance().find(id, found) || found.port != fromPort)
                return false;
        }
        // The key as given to addUser, so the listener sees the app id stored there and not the
        // one in the datagram.
        key = it->second;
        return true;
    }

    void deliver(const UserKey& key, const unsigned char* data, int len) {
        IP2PListener* listener = nullptr;
        {
            std::lock_guard<std::mutex> guard(m_lock);
            listener = m_listener;
        }
        if (listener != nullptr)
            listener->onP2PData(key, data, len);
    }

    void receiveLoop() {
        if (m_transport == PeerwayTransport::Hub) {
            std::shared_ptr<Inbox> inbox;
            {
                std::lock_guard<std::mutex> guard(m_lock);
                inbox = m_inbox;
            }
            Inbox::Item item;
            while (inbox->pop(item)) {
                UserKey key;
                if (acceptFrom(peerId(item.from), 0, key))
                    deliver(key, reinterpret_cast<const unsigned char*>(item.bytes.data()),
                            static_cast<int>(item.bytes.size()));
            }
            return;
        }
        // The spare byte shows up datagrams that are too long: recvfrom cuts a longer one to the
        // buffer, so it returns 1617, above the 1616 allowed, and is dropped instead of being
        // passed on cut short.
        unsigned char buffer[kWireHeader + kMaxPayload + 1];
        while (!m_quit.load()) {
            pollfd pfd{m_fd, POLLIN, 0};
            // A timeout (0) and an error (-1) both go back to the check of m_quit.
            if (::poll(&pfd, 1, kPollMs) <= 0)
                continue;
            sockaddr_in from{};
            socklen_t fromLen = sizeof(from);
            const ssize_t n = ::recvfrom(m_fd, buffer, sizeof(buffer), MSG_DONTWAIT,
                                         reinterpret_cast<sockaddr*>(&from), &fromLen);
            if (n <= 0)
                continue;
            // The header is read only from a datagram long enough to hold it and some bytes.
            if (static_cast<std::size_t>(n) <= kWireHeader || n > static_cast<ssize_t>(kWireHeader + kMaxPayload) ||
                buffer[0] != 'P' || buffer[1] != 'W' || buffer[2] != kWireVersion ||
                from.sin_addr.s_addr != htonl(INADDR_LOOPBACK)) {
                xlog::logw("[%s]: peerway drop datagram, len=%d", "Peerway::receive", static_cast<int>(n));
                continue;
            }
            // Reads the uid at offset 4 and the device type at 14; the app id at 12 is passed
            // over, since it is no part of a PeerId.
            const PeerId id(getU64(buffer + 4), getU16(buffer + 14));
            UserKey key;
            if (!acceptFrom(id, ntohs(from.sin_port), key)) {
                xlog::logw("[%s]: peerway drop datagram of an unknown sender, uid=%llu", "Peerway::receive",
                           static_cast<unsigned long long>(id.first));
                continue;
            }
            // Only the owner's bytes go on: a datagram of 20 bytes is delivered as 4.
            deliver(key, buffer + kWireHeader, static_cast<int>(n - static_cast<ssize_t>(kWireHeader)));
        }
    }

    const int m_id;
    const PeerwayTransport m_transport;

    std::mutex m_lock;
    uint16_t m_dt = 0;
    IP2PListener* m_listener = nullptr;
    UserKey m_self;
    std::map<PeerId, UserKey> m_members;
    bool m_started = false;
    bool m_stopped = false;
    int m_fd = -1;
    uint16_t m_port = 0;
    std::shared_ptr<Inbox> m_inbox;
    // Atomic because the UDP loop reads it without m_lock.
    std::atomic<bool> m_quit{false};
    std::thread m_thread;
};

struct Registry {
    std::mutex lock;
    std::map<int, Peerway*> instances;
    PeerwayTransport transport = PeerwayTransport::Udp;
};

Registry& registry() {
    static Registry* r = new Registry();
    return *r;
}

} // namespace

// A started hub instance also gives 0, because its entry has an inbox and no port.
uint16_t peerwayDirectoryPort(uint64_t uid, uint16_t dt) {
    Directory::Entry found;
    return Directory::instance().find({uid, dt}, found) ? found.port : 0;
}

IPeerway* PeerwayFactory::CreatePeerwayInterface(int id) {
    Registry& r = registry();
    std::lock_guard<std::mutex> guard(r.lock);
    auto it = r.instances.find(id);
    if (it != r.instances.end())
        return it->second;
    // The transport is fixed here for the instance's life; a later SetTransport affects only ids
    // not yet made.
    Peerway* peerway = new Peerway(id, r.transport);
    r.instances[id] = peerway;
    xlog::logi("[PeerwayFactory::Create] Create a new interface, id=%d total=%u", id,
               static_cast<unsigned>(r.instances.size()));
    return peerway;
}

void PeerwayFactory::ReleasePeerwayInterface(int id) {
    Peerway* peerway = nullptr;
    {
        Registry& r = registry();
        std::lock_guard<std::mutex> guard(r.lock);
        auto it = r.instances.find(id);
        if (it == r.instances.end()) {
            xlog::logw("[PeerwayFactory::Release] NOT FOUND! id=%d", id);
            return;
        }
        peerway = it->second;
        r.instances.erase(it);
    }
    // Deleted after the registry lock is released: the destructor's stop() waits for the receive
    // thread and calls the listener, and either may need the factory meanwhile. The listener must
    // therefore still exist at this point.
    delete peerway;
}

void PeerwayFactory::SetTransport(PeerwayTransport transport) {
    Registry& r = registry();
    std::lock_guard<std::mutex> guard(r.lock);
    r.transport = transport;
}

} // namespace video
} // namespace kelo
