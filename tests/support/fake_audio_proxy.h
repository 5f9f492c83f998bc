// A fake audio proxy on 127.0.0.1 for the audio transport and engine tests, and the audio relay
// of kelo-cloud (header-only; its users link the audio transport for the wire records).
//
// It answers keep-alives, relays every audio datagram to the other members it has heard from,
// passes resend requests on to the sender named in them (once for all the members that miss the
// same packet) and sends the re-sent copy to those members alone, and records what it saw:
// counts, figures of what it relayed and what the members lost, and the last audio packets of
// each member (a bounded history, so that a long meeting through it keeps its memory). It can
// drop chosen audio packets, or a share of them at random (first copies only, so the resend gets
// through), and go silent. What it holds of a member goes when it is told the member left
// (forget), or, when set so, once it has heard nothing from the member for a while: a meeting of
// members coming and going keeps its memory too. A request for packets of a member it does not
// know (one that left) is passed on to nobody and leaves nothing behind: the members that stay
// do not keep the ones who left.
//
// One thread takes the datagrams off the socket, a batch at a time, and sends a small batch on
// itself; larger ones (a backlog) go to a few fan-out threads, each sending to the members whose
// port falls to it (so each member gets them in order), a batch per call. A meeting of twenty makes some 19,000 datagrams a second out of 1,000: one
// thread sending them one by one fell seconds behind on a loaded machine. The threads are joined
// by the destructor.
#pragma once

#include <tonelink/pap_protocol.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <ctime>
#include <cstdint>
#include <functional>
#include <deque>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace tonelink {
namespace test {

class FakeAudioProxy {
public:
    struct Audio {
        uint64_t uid = 0;
        uint32_t seq = 0;
        uint32_t flags = 0;
        std::string payload;
    };

    // Audio packets kept per member by default: a minute of 20-ms frames.
    static constexpr std::size_t kDefaultKeptAudio = 3000;
    // Threads that send the relayed datagrams on; each serves the members whose port falls to
    // it, so every member gets its datagrams in the order they came.
    static constexpr int kFanOutThreads = 4;
    // Datagrams taken off the socket, or handed to the kernel, in one call.
    static constexpr int kBatch = 64;
    // Datagrams of one batch the receiving thread sends itself while the fan-out threads are idle.
    static constexpr std::size_t kInlineMax = 256;
    // Datagrams waiting for one fan-out thread at most; more are dropped (and counted).
    static constexpr std::size_t kMaxWaiting = 50000;
    // A number asked for again within this time is not asked of its sender a second time.
    static constexpr uint64_t kAskAgainAfterMs = 20;
    // How long the relay remembers who asked for a number.
    static constexpr uint64_t kAskersKeptMs = 3000;
    static constexpr std::size_t kMaxAsked = 20000;

    // What the relay did over a stretch of time, for finding where packets go missing.
    struct Figures {
        double seconds = 0;
        uint64_t packetsIn = 0;     // audio datagrams received (re-sent copies too)
        uint64_t datagramsOut = 0;  // datagrams sent on to members
        uint64_t gapsBefore = 0;    // first copies that never reached the relay (gaps in a sender's numbers)
        uint64_t socketDrops = 0;   // datagrams the relay's own socket dropped for want of room
        uint64_t queueDrops = 0;    // datagrams dropped because a fan-out thread had too many waiting
        uint64_t lost = 0;          // numbers the members asked for the first time: packets they lost
        std::map<uint64_t, uint64_t> lostBy;  // the same by the member that asked
        uint64_t longestHoldMs = 0; // the longest a datagram waited in the relay, socket to sending
        uint64_t longestInSocketMs = 0;  // of that, the longest in the socket before it was read
    };

    FakeAudioProxy() {
        m_fd = ::socket(AF_INET, SOCK_DGRAM, 0);
        const int one = 1;
        // Each datagram's arrival time and the socket's count of drops come with it.
        ::setsockopt(m_fd, SOL_SOCKET, SO_RXQ_OVFL, &one, sizeof(one));
        ::setsockopt(m_fd, SOL_SOCKET, SO_TIMESTAMPNS, &one, sizeof(one));
        // A meeting of twenty sends the relay about 1000 datagrams a second, and on a loaded
        // machine its threads may wait their turn for long stretches. A buffer of seconds, not
        // of a fraction of one, keeps them (above the system's limit where the process may,
        // else as much as the limit allows).
        const int bufferBytes = 8 << 20;
        if (::setsockopt(m_fd, SOL_SOCKET, SO_RCVBUFFORCE, &bufferBytes, sizeof(bufferBytes)) != 0)
            ::setsockopt(m_fd, SOL_SOCKET, SO_RCVBUF, &bufferBytes, sizeof(bufferBytes));
        sockaddr_in addr = loopback(0);
        ::bind(m_fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
        socklen_t len = sizeof(addr);
        ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&addr), &len);
        m_port = ntohs(addr.sin_port);
        for (auto& fanOut : m_fanOut)
            fanOut.thread = std::thread([this, &fanOut] { send(fanOut); });
        m_thread = std::thread([this] { loop(); });
    }

    ~FakeAudioProxy() {
        m_stop = true;
        m_thread.join();
        for (auto& fanOut : m_fanOut) {
            {
                std::lock_guard<std::mutex> guard(fanOut.lock);
                fanOut.stop = true;
            }
            fanOut.wake.notify_one();
            fanOut.thread.join();
        }
        ::close(m_fd);
    }

    FakeAudioProxy(const FakeAudioProxy&) = delete;
    FakeAudioProxy& operator=(const FakeAudioProxy&) = delete;

    uint32_t ip() const { return htonl(INADDR_LOOPBACK); }
    uint16_t port() const { return m_port; }

    // Silent: nothing is answered or relayed (datagrams are still counted).
    void setSilent(bool silent) { m_silent = silent; }
    void dropAudio(uint64_t uid, uint32_t seq) {
        std::lock_guard<std::mutex> guard(m_lock);
        m_drops.insert({uid, seq});
    }

    // Drops each first copy of an audio packet with that chance (0 to 100), from a seeded
    // generator so a run is repeatable.
    void setRandomLoss(int percent, uint32_t seed) {
        std::lock_guard<std::mutex> guard(m_lock);
        m_lossPercent = percent;
        m_random.seed(seed);
    }
    // First copies of that member's audio dropped on purpose.
    uint32_t droppedAudio(uint64_t uid) { return read(m_dropped, uid); }

    uint32_t keepAlives(uint64_t uid) { return read(m_keepAlives, uid); }
    // Keep-alives answered (sent back while not silent).
    uint32_t keepAliveAnswers(uint64_t uid) { return read(m_keepAliveAnswers, uid); }
    uint32_t leaves(uint64_t uid) { return read(m_leaves, uid); }
    // Resend requests that member sent.
    uint32_t resendRequests(uint64_t uid) { return read(m_resendRequests, uid); }
    // Resend requests passed on to that member, the sender of the packets asked for.
    uint32_t resendRequestsPassedOn(uint64_t uid) { return read(m_resendRequestsPassedOn, uid); }
    uint16_t clientPort(uint64_t uid) {
        std::lock_guard<std::mutex> guard(m_lock);
        auto it = m_clients.find(uid);
        return it == m_clients.end() ? 0 : it->second;
    }
    // The last audio packets of that member (re-sent copies too), oldest first: at most the
    // number keepAudio sets.
    std::vector<Audio> audio(uint64_t uid) {
        std::lock_guard<std::mutex> guard(m_lock);
        auto it = m_audio.find(uid);
        return it == m_audio.end() ? std::vector<Audio>() : std::vector<Audio>(it->second.begin(), it->second.end());
    }
    // Audio packets received from that member in all (re-sent copies too).
    uint32_t audioPackets(uint64_t uid) { return read(m_audioPackets, uid); }
    // How many audio packets are kept per member (at least 1); older ones are forgotten.
    void keepAudio(std::size_t packets) {
        std::lock_guard<std::mutex> guard(m_lock);
        m_keptAudio = std::max<std::size_t>(packets, 1);
        for (auto& kept : m_audio)
            trim(kept.second);
    }
    // Payload bytes of the audio packets kept, over every member.
    std::size_t keptAudioBytes() {
        std::lock_guard<std::mutex> guard(m_lock);
        std::size_t bytes = 0;
        for (const auto& kept : m_audio)
            for (const Audio& a : kept.second)
                bytes += a.payload.size();
        return bytes;
    }
    // Audio packets kept, over every member.
    std::size_t keptAudioPackets() {
        std::lock_guard<std::mutex> guard(m_lock);
        std::size_t packets = 0;
        for (const auto& kept : m_audio)
            packets += kept.second.size();
        return packets;
    }
    // Who asked for numbers that have not come again yet (bounded: see kAskersKeptMs).
    std::size_t askedNumbers() {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_asked.size();
    }

    // Forgets the member: its port (nothing is relayed to it any more), its packets, counts and
    // figures, and the numbers it asked for or was asked for. A datagram it sends later makes it
    // known again from nothing, except that for `quiet` the datagrams from the port it had are
    // dropped: a member that left sends a few more as its link closes, which would hold it again
    // (one that comes back comes from a new port).
    void forget(uint64_t uid, std::chrono::milliseconds quiet = std::chrono::milliseconds(0)) {
        std::lock_guard<std::mutex> guard(m_lock);
        const uint64_t now = nowMs();
        for (auto it = m_quietPorts.begin(); it != m_quietPorts.end();)
            it = it->second <= now ? m_quietPorts.erase(it) : std::next(it);
        auto client = m_clients.find(uid);
        if (client != m_clients.end() && quiet.count() > 0)
            m_quietPorts[client->second] = now + static_cast<uint64_t>(quiet.count());
        forgetLocked(uid);
    }
    // Forgets each member it has heard nothing from (no keep-alive, audio, resend request or
    // leave) for that long, as a proxy forgets a client that went away; 0, the default: never.
    void forgetSilentAfter(std::chrono::milliseconds silence) {
        std::lock_guard<std::mutex> guard(m_lock);
        m_forgetAfterMs = static_cast<uint64_t>(std::max<int64_t>(silence.count(), 0));
    }
    // The members it holds anything of.
    std::size_t members() { return memberUids().size(); }
    // Their uids: a member that sends, asks, or is asked for.
    std::set<uint64_t> memberUids() {
        std::lock_guard<std::mutex> guard(m_lock);
        std::set<uint64_t> uids;
        for (const auto* counts : {&m_keepAlives, &m_keepAliveAnswers, &m_leaves, &m_resendRequests,
                                   &m_resendRequestsPassedOn, &m_audioPackets, &m_dropped, &m_lastSeq})
            for (const auto& entry : *counts)
                uids.insert(entry.first);
        for (const auto& entry : m_clients)
            uids.insert(entry.first);
        for (const auto& entry : m_audio)
            uids.insert(entry.first);
        for (const auto& entry : m_heardMs)
            uids.insert(entry.first);
        for (const auto& entry : m_highestAsked) {
            uids.insert(entry.first.first);
            uids.insert(entry.first.second);
        }
        for (const auto& entry : m_asked) {
            uids.insert(entry.first.first);
            uids.insert(entry.second.askers.begin(), entry.second.askers.end());
        }
        return uids;
    }

    // Hands the figures of each stretch of `every` to `report`, on the relay's receiving thread.
    void reportEvery(std::chrono::milliseconds every, std::function<void(const Figures&)> report) {
        std::lock_guard<std::mutex> guard(m_lock);
        m_reportEvery = every;
        m_report = std::move(report);
    }
    // The figures since the last report (or since the start), without starting a new stretch.
    Figures figures() {
        Figures f;
        {
            std::lock_guard<std::mutex> guard(m_lock);
            f = m_figures;
            f.seconds = double(nowMs() - m_figuresStart) / 1000.0;
        }
        addFanOutFigures(f, false);
        return f;
    }
    // One line of figures: "in <n>/s, out <n>/s, lost <x>/s at the members (<uid> <x>, ...), ...".
    static std::string describe(const Figures& f) {
        const double s = f.seconds > 0 ? f.seconds : 1;
        char line[256];
        std::snprintf(line, sizeof(line), "in %.0f/s, out %.0f/s, lost %.1f/s at the members", double(f.packetsIn) / s,
                      double(f.datagramsOut) / s, double(f.lost) / s);
        std::string text = line;
        if (!f.lostBy.empty()) {
            text += " (";
            bool first = true;
            for (const auto& by : f.lostBy) {
                std::snprintf(line, sizeof(line), "%s%llu %.1f", first ? "" : ", ",
                              static_cast<unsigned long long>(by.first), double(by.second) / s);
                text += line;
                first = false;
            }
            text += ")";
        }
        std::snprintf(line, sizeof(line),
                      ", %.1f/s before the relay, %.1f/s dropped at its socket, %.1f/s dropped in it, longest hold %llu ms "
                      "(%llu ms in its socket)",
                      double(f.gapsBefore) / s, double(f.socketDrops) / s, double(f.queueDrops) / s,
                      static_cast<unsigned long long>(f.longestHoldMs), static_cast<unsigned long long>(f.longestInSocketMs));
        return text + line;
    }

    static sockaddr_in loopback(uint16_t port) {
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        addr.sin_port = htons(port);
        return addr;
    }

private:
    using Datagram = std::shared_ptr<const std::string>;

    // A datagram on its way to one member: the bytes are shared by all its copies.
    struct Outgoing {
        uint16_t port = 0;
        Datagram bytes;
        uint64_t arrivedUs = 0;  // when the datagram it answers or relays reached the relay's socket
    };

    // One fan-out thread and what waits for it.
    struct FanOut {
        std::thread thread;
        std::mutex lock;
        std::condition_variable wake;
        std::vector<Outgoing> waiting;
        bool stop = false;
        bool busy = false;        // sending what it took; under lock
        uint64_t sent = 0;        // under lock
        uint64_t dropped = 0;     // under lock
        uint64_t longestHoldUs = 0;  // under lock
    };

    // Who asked for a number of a sender, and when it was last asked of the sender.
    struct Asked {
        std::set<uint64_t> askers;
        uint64_t firstMs = 0;
        uint64_t passedOnMs = 0;
    };

    uint32_t read(const std::map<uint64_t, uint32_t>& counts, uint64_t uid) {
        std::lock_guard<std::mutex> guard(m_lock);
        auto it = counts.find(uid);
        return it == counts.end() ? 0 : it->second;
    }

    static uint64_t nowUs() {
        return static_cast<uint64_t>(
            std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch())
                .count());
    }
    static uint64_t nowMs() { return nowUs() / 1000; }

    // The receiving thread: takes every datagram waiting, a batch at a time, and hands what goes
    // on to the fan-out threads.
    void loop() {
        struct Slot {
            char buffer[2048];
            char control[CMSG_SPACE(sizeof(uint32_t)) + CMSG_SPACE(sizeof(timespec))];
            sockaddr_in from;
            iovec iov;
        };
        std::vector<Slot> slots(kBatch);
        std::vector<mmsghdr> messages(kBatch);
        {
            std::lock_guard<std::mutex> guard(m_lock);
            m_figuresStart = nowMs();
        }
        std::vector<std::vector<Outgoing>> out(kFanOutThreads);
        Sender sender;
        while (!m_stop.load()) {
            {
                std::lock_guard<std::mutex> guard(m_lock);
                reportIfDue(nowMs());
                forgetSilentIfDue(nowMs());
            }
            pollfd pfd{m_fd, POLLIN, 0};
            if (::poll(&pfd, 1, 5) <= 0)
                continue;
            for (int i = 0; i < kBatch; ++i) {
                Slot& slot = slots[i];
                slot.iov = {slot.buffer, sizeof(slot.buffer)};
                msghdr& msg = messages[i].msg_hdr;
                msg = msghdr{};
                msg.msg_name = &slot.from;
                msg.msg_namelen = sizeof(slot.from);
                msg.msg_iov = &slot.iov;
                msg.msg_iovlen = 1;
                msg.msg_control = slot.control;
                msg.msg_controllen = sizeof(slot.control);
            }
            const int n = ::recvmmsg(m_fd, messages.data(), kBatch, MSG_DONTWAIT, nullptr);
            if (n <= 0)
                continue;
            // The kernel's stamps are of the realtime clock: the hold is measured against it.
            const uint64_t realNowUs = realtimeUs();
            const uint64_t steadyNowUs = nowUs();
            {
                std::lock_guard<std::mutex> guard(m_lock);
                for (int i = 0; i < n; ++i) {
                    uint64_t arrivedUs = steadyNowUs;
                    msghdr& msg = messages[i].msg_hdr;
                    for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c != nullptr; c = CMSG_NXTHDR(&msg, c)) {
                        if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SO_RXQ_OVFL) {
                            uint32_t drops = 0;
                            std::memcpy(&drops, CMSG_DATA(c), sizeof(drops));
                            m_socketDrops = drops;
                        } else if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SO_TIMESTAMPNS) {
                            timespec stamp{};
                            std::memcpy(&stamp, CMSG_DATA(c), sizeof(stamp));
                            const uint64_t stampUs = uint64_t(stamp.tv_sec) * 1000000u + uint64_t(stamp.tv_nsec) / 1000u;
                            if (stampUs <= realNowUs && realNowUs - stampUs < steadyNowUs)
                                arrivedUs = steadyNowUs - (realNowUs - stampUs);
                            m_figures.longestInSocketMs =
                                std::max(m_figures.longestInSocketMs, (steadyNowUs - arrivedUs) / 1000);
                        }
                    }
                    try {
                        handle(slots[i].buffer, messages[i].msg_len, ntohs(slots[i].from.sin_port), arrivedUs, out);
                    } catch (const sox::UnpackError&) {
                    }
                }
            }
            if (sendInline(out, sender))
                continue;
            for (int t = 0; t < kFanOutThreads; ++t) {
                if (out[t].empty())
                    continue;
                FanOut& fanOut = m_fanOut[t];
                {
                    std::lock_guard<std::mutex> guard(fanOut.lock);
                    for (Outgoing& o : out[t]) {
                        if (fanOut.waiting.size() >= kMaxWaiting)
                            ++fanOut.dropped;
                        else
                            fanOut.waiting.push_back(std::move(o));
                    }
                }
                fanOut.wake.notify_one();
                out[t].clear();
            }
        }
    }

    static uint64_t realtimeUs() {
        timespec now{};
        ::clock_gettime(CLOCK_REALTIME, &now);
        return uint64_t(now.tv_sec) * 1000000u + uint64_t(now.tv_nsec) / 1000u;
    }

    // What a thread needs to hand datagrams to the kernel, a batch per call.
    struct Sender {
        std::vector<mmsghdr> messages = std::vector<mmsghdr>(kBatch);
        std::vector<sockaddr_in> to = std::vector<sockaddr_in>(kBatch);
        std::vector<iovec> iov = std::vector<iovec>(kBatch);
    };

    // Sends `batch` in its order; adds what went out to `sent` and keeps the longest hold.
    void sendBatch(Sender& sender, const std::vector<Outgoing>& batch, uint64_t& sent, uint64_t& longestHoldUs) {
        for (std::size_t at = 0; at < batch.size();) {
            const int count = static_cast<int>(std::min<std::size_t>(kBatch, batch.size() - at));
            for (int i = 0; i < count; ++i) {
                const Outgoing& o = batch[at + static_cast<std::size_t>(i)];
                sender.to[i] = loopback(o.port);
                sender.iov[i] = {const_cast<char*>(o.bytes->data()), o.bytes->size()};
                msghdr& msg = sender.messages[i].msg_hdr;
                msg = msghdr{};
                msg.msg_name = &sender.to[i];
                msg.msg_namelen = sizeof(sender.to[i]);
                msg.msg_iov = &sender.iov[i];
                msg.msg_iovlen = 1;
            }
            const int done = ::sendmmsg(m_fd, sender.messages.data(), static_cast<unsigned>(count), 0);
            const uint64_t now = nowUs();
            for (int i = 0; i < std::max(done, 1); ++i) {
                const uint64_t arrived = batch[at + static_cast<std::size_t>(i)].arrivedUs;
                longestHoldUs = std::max(longestHoldUs, now > arrived ? now - arrived : 0);
            }
            // A datagram the kernel refused is passed over, as a lost one would be.
            sent += static_cast<uint64_t>(std::max(done, 0));
            at += static_cast<std::size_t>(std::max(done, 1));
        }
    }

    // A fan-out thread: sends what waits for it, a batch per call.
    void send(FanOut& fanOut) {
        std::vector<Outgoing> batch;
        Sender sender;
        for (;;) {
            {
                std::unique_lock<std::mutex> guard(fanOut.lock);
                fanOut.wake.wait(guard, [&] { return fanOut.stop || !fanOut.waiting.empty(); });
                if (fanOut.stop)
                    return;
                batch.swap(fanOut.waiting);
                fanOut.busy = true;
            }
            uint64_t sent = 0;
            uint64_t longestHoldUs = 0;
            sendBatch(sender, batch, sent, longestHoldUs);
            batch.clear();
            std::lock_guard<std::mutex> guard(fanOut.lock);
            fanOut.busy = false;
            fanOut.sent += sent;
            fanOut.longestHoldUs = std::max(fanOut.longestHoldUs, longestHoldUs);
        }
    }

    // The receiving thread sends a small batch itself when no fan-out thread has any left to
    // send (so nothing it sends can overtake an earlier datagram): a datagram then waits for no
    // second thread to get its turn. Larger batches, or any while the fan-out threads are still
    // at work, go to them.
    bool sendInline(std::vector<std::vector<Outgoing>>& out, Sender& sender) {
        std::size_t total = 0;
        for (const auto& part : out)
            total += part.size();
        if (total == 0 || total > kInlineMax)
            return total == 0;
        for (auto& fanOut : m_fanOut) {
            std::lock_guard<std::mutex> guard(fanOut.lock);
            if (fanOut.busy || !fanOut.waiting.empty())
                return false;
        }
        uint64_t sent = 0;
        uint64_t longestHoldUs = 0;
        for (auto& part : out) {
            sendBatch(sender, part, sent, longestHoldUs);
            part.clear();
        }
        std::lock_guard<std::mutex> guard(m_inline.lock);
        m_inline.sent += sent;
        m_inline.longestHoldUs = std::max(m_inline.longestHoldUs, longestHoldUs);
        return true;
    }

    // Adds the fan-out threads' counts to f, taking them for a new stretch when `take` is set.
    void addFanOutFigures(Figures& f, bool take) {
        for (int i = 0; i <= kFanOutThreads; ++i) {
            FanOut* fanOut = i < kFanOutThreads ? &m_fanOut[i] : &m_inline;
            std::lock_guard<std::mutex> guard(fanOut->lock);
            f.datagramsOut += fanOut->sent;
            f.queueDrops += fanOut->dropped;
            f.longestHoldMs = std::max(f.longestHoldMs, fanOut->longestHoldUs / 1000);
            if (take) {
                fanOut->sent = 0;
                fanOut->dropped = 0;
                fanOut->longestHoldUs = 0;
            }
        }
    }

    // Under m_lock.
    void reportIfDue(uint64_t now) {
        if (!m_report || now - m_figuresStart < static_cast<uint64_t>(m_reportEvery.count()))
            return;
        m_figures.seconds = double(now - m_figuresStart) / 1000.0;
        m_figures.socketDrops = m_socketDrops - m_socketDropsReported;
        m_socketDropsReported = m_socketDrops;
        addFanOutFigures(m_figures, true);
        m_report(m_figures);
        m_figures = Figures();
        m_figuresStart = now;
    }

    // Under m_lock: everything of the member goes.
    void forgetLocked(uint64_t uid) {
        for (auto* counts : {&m_keepAlives, &m_keepAliveAnswers, &m_leaves, &m_resendRequests,
                             &m_resendRequestsPassedOn, &m_audioPackets, &m_dropped, &m_lastSeq})
            counts->erase(uid);
        m_clients.erase(uid);
        m_audio.erase(uid);
        m_heardMs.erase(uid);
        for (auto it = m_highestAsked.begin(); it != m_highestAsked.end();)
            it = it->first.first == uid || it->first.second == uid ? m_highestAsked.erase(it) : std::next(it);
        for (auto it = m_asked.begin(); it != m_asked.end();) {
            it->second.askers.erase(uid);
            it = it->first.first == uid || it->second.askers.empty() ? m_asked.erase(it) : std::next(it);
        }
        m_drops.erase(m_drops.lower_bound({uid, 0}), m_drops.upper_bound({uid, UINT32_MAX}));
    }

    // Under m_lock: forgets the members silent for too long, looked at a few times within that
    // time. A gap between two looks longer than it means the relay itself stood still (its
    // process was stopped): that counts for nobody.
    void forgetSilentIfDue(uint64_t now) {
        if (m_forgetAfterMs == 0 || now - m_silentCheckedMs < std::min<uint64_t>(1000, m_forgetAfterMs / 4))
            return;
        const bool stoodStill = m_silentCheckedMs != 0 && now - m_silentCheckedMs > m_forgetAfterMs;
        m_silentCheckedMs = now;
        std::vector<uint64_t> silent;
        for (auto& heard : m_heardMs) {
            if (stoodStill)
                heard.second = now;
            else if (now > heard.second && now - heard.second > m_forgetAfterMs)
                silent.push_back(heard.first);
        }
        for (uint64_t uid : silent)
            forgetLocked(uid);
    }

    // Under m_lock: queues a datagram for the member at port.
    void relay(std::vector<std::vector<Outgoing>>& out, uint16_t port, const Datagram& bytes, uint64_t arrivedUs) {
        if (m_silent.load())
            return;
        out[port % kFanOutThreads].push_back({port, bytes, arrivedUs});
    }

    // Under m_lock.
    void handle(const char* data, std::size_t len, uint16_t fromPort, uint64_t arrivedUs,
                std::vector<std::vector<Outgoing>>& out) {
        using namespace protocol::audio;
        const PapHeader header = peekPapHeader(data, len);
        const uint64_t now = arrivedUs / 1000;
        auto quiet = m_quietPorts.find(fromPort);
        if (quiet != m_quietPorts.end()) {
            if (nowMs() < quiet->second)
                return;  // the last datagrams of a member that left
            m_quietPorts.erase(quiet);
        }
        forgetOldAsks(now);
        switch (header.uri) {
        case kUriPublishReq: {
            const auto req = parseDatagram<PAPPublishReq>(data, len);
            m_heardMs[req.uid] = nowMs();
            m_clients[req.uid] = fromPort;
            ++m_keepAlives[req.uid];
            PAPPublishRes res;
            res.sid = req.sid;
            res.uid = req.uid;
            res.dt = req.dt;
            res.stamp = req.stamp;
            res.tick = req.tick;
            if (!m_silent.load()) {
                relay(out, fromPort, std::make_shared<const std::string>(packDatagram(PAPPublishRes::uri, res, header.appid)),
                      arrivedUs);
                ++m_keepAliveAnswers[req.uid];
            }
            break;
        }
        case kUriAudioStream: {
            const auto audio = parseDatagram<PAPAudioStream>(data, len);
            m_heardMs[audio.uid] = nowMs();
            m_clients[audio.uid] = fromPort;
            ++m_audioPackets[audio.uid];
            ++m_figures.packetsIn;
            std::deque<Audio>& kept = m_audio[audio.uid];
            kept.push_back({audio.uid, audio.seq, audio.flags, std::string(audio.payload, audio.payloadLen)});
            trim(kept);
            const Datagram bytes = std::make_shared<const std::string>(data, len);
            if (audio.isResend()) {
                // A copy sent again goes to the members that asked for it, not to everyone.
                auto asked = m_asked.find({audio.uid, audio.seq});
                if (asked == m_asked.end())
                    break;
                for (uint64_t asker : asked->second.askers) {
                    auto client = m_clients.find(asker);
                    if (client != m_clients.end() && asker != audio.uid)
                        relay(out, client->second, bytes, arrivedUs);
                }
                m_asked.erase(asked);
                break;
            }
            auto last = m_lastSeq.find(audio.uid);
            if (last != m_lastSeq.end() && audio.seq - last->second > 1 && audio.seq - last->second < 1000)
                m_figures.gapsBefore += audio.seq - last->second - 1;
            m_lastSeq[audio.uid] = audio.seq;
            if (m_drops.erase({audio.uid, audio.seq}) != 0 || randomDrop()) {
                ++m_dropped[audio.uid];
                break;
            }
            for (const auto& client : m_clients)
                if (client.first != audio.uid)
                    relay(out, client.second, bytes, arrivedUs);
            break;
        }
        case kUriResendReq: {
            const auto req = parseDatagram<PAPResendReq>(data, len);
            m_heardMs[req.to] = nowMs();
            ++m_resendRequests[req.to];
            // The numbers of a sender the relay does not know (one that left and was forgotten,
            // whose last packets a member still asks for) can be asked of nobody: nothing is kept
            // of them, or the sender would be held again for as long as the asker stays.
            auto sender = m_clients.find(req.from);
            if (sender == m_clients.end())
                break;
            countLost(req);
            // Every member that misses a packet asks for it: the sender is asked once for all of
            // them (again only when they ask again later), and its answer goes to each.
            PAPResendReq passOn = req;
            passOn.seqs.clear();
            for (uint32_t seq : req.seqs) {
                Asked& asked = m_asked[{req.from, seq}];
                if (asked.askers.empty())
                    m_askedOrder.push_back({now, {req.from, seq}});
                asked.askers.insert(req.to);
                if (asked.firstMs == 0)
                    asked.firstMs = now;
                if (asked.passedOnMs == 0 || now - asked.passedOnMs >= kAskAgainAfterMs) {
                    asked.passedOnMs = now;
                    passOn.seqs.push_back(seq);
                }
            }
            if (!passOn.seqs.empty()) {
                ++m_resendRequestsPassedOn[req.from];
                relay(out, sender->second,
                      passOn.seqs.size() == req.seqs.size()
                          ? std::make_shared<const std::string>(data, len)
                          : std::make_shared<const std::string>(packDatagram(PAPResendReq::uri, passOn, header.appid)),
                      arrivedUs);
            }
            break;
        }
        case kUriLeave: {
            const uint64_t uid = parseDatagram<PAPLeave>(data, len).uid;
            m_heardMs[uid] = nowMs();
            ++m_leaves[uid];
            break;
        }
        default:
            break;
        }
    }

    // Under m_lock: a member asks for a number again and again until it comes; only the numbers
    // above the highest it asked for of that sender are packets it newly lost.
    void countLost(const protocol::audio::PAPResendReq& req) {
        auto asked = m_highestAsked.find({req.to, req.from});
        for (uint32_t seq : req.seqs) {
            if (asked == m_highestAsked.end()) {
                asked = m_highestAsked.insert({{req.to, req.from}, seq}).first;
            } else if (seq - asked->second - 1 < 1000) {
                asked->second = seq;
            } else {
                continue;
            }
            ++m_figures.lost;
            ++m_figures.lostBy[req.to];
        }
    }

    // Under m_lock: who asked for what is kept a few seconds, and for so many numbers at most.
    void forgetOldAsks(uint64_t now) {
        while (!m_askedOrder.empty() &&
               (now - m_askedOrder.front().first > kAskersKeptMs || m_askedOrder.size() > kMaxAsked)) {
            auto asked = m_asked.find(m_askedOrder.front().second);
            if (asked != m_asked.end() && asked->second.firstMs == m_askedOrder.front().first)
                m_asked.erase(asked);
            m_askedOrder.pop_front();
        }
    }

    // Under m_lock.
    void trim(std::deque<Audio>& kept) {
        while (kept.size() > m_keptAudio)
            kept.pop_front();
    }

    // Under m_lock.
    bool randomDrop() {
        return m_lossPercent > 0 && static_cast<int>(m_random() % 100) < m_lossPercent;
    }

    int m_fd = -1;
    uint16_t m_port = 0;
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_silent{false};
    std::thread m_thread;
    FanOut m_fanOut[kFanOutThreads];
    FanOut m_inline;  // the counts of what the receiving thread sent itself (no thread of its own)
    std::mutex m_lock;
    std::map<uint64_t, uint16_t> m_clients;
    std::map<uint16_t, uint64_t> m_quietPorts;  // ports of members that left: until when they are dropped
    std::map<uint64_t, uint32_t> m_keepAlives;
    std::map<uint64_t, uint32_t> m_keepAliveAnswers;
    std::map<uint64_t, uint32_t> m_leaves;
    std::map<uint64_t, uint32_t> m_resendRequests;
    std::map<uint64_t, uint32_t> m_resendRequestsPassedOn;
    std::set<std::pair<uint64_t, uint32_t>> m_drops;
    std::map<uint64_t, std::deque<Audio>> m_audio;
    std::map<uint64_t, uint32_t> m_audioPackets;
    std::size_t m_keptAudio = kDefaultKeptAudio;
    int m_lossPercent = 0;
    std::map<uint64_t, uint32_t> m_dropped;
    std::minstd_rand m_random;
    std::map<uint64_t, uint32_t> m_lastSeq;                            // a sender's last first copy
    std::map<std::pair<uint64_t, uint64_t>, uint32_t> m_highestAsked;  // (asker, sender)
    std::map<std::pair<uint64_t, uint32_t>, Asked> m_asked;            // (sender, number)
    std::deque<std::pair<uint64_t, std::pair<uint64_t, uint32_t>>> m_askedOrder;  // (first asked, key)
    Figures m_figures;
    uint64_t m_figuresStart = 0;
    uint32_t m_socketDrops = 0;  // the socket's count so far (receiving thread)
    uint32_t m_socketDropsReported = 0;
    std::chrono::milliseconds m_reportEvery{10000};
    std::map<uint64_t, uint64_t> m_heardMs;  // when each member was last heard from
    uint64_t m_forgetAfterMs = 0;
    uint64_t m_silentCheckedMs = 0;
    std::function<void(const Figures&)> m_report;
};

} // namespace test
} // namespace tonelink
