/*
 * Plays a video proxy on a loopback UDP socket: one thread reads datagrams, keeps a record per
 * client uid, answers keep-alives, subscriptions and sender reports, and relays video and parity
 * to the clients that want them. Between reads the same thread does the timed work: sending held
 * datagrams, reporting rates and dropping silent clients. Setters and getters run on the caller's
 * thread and share the state under m_lock, which is not recursive, so helpers such as learn, trim,
 * relay and sendToPort take no lock and rely on their caller's.
 */
#include "support/fake_video_proxy.h"

#include <sightlink/pvp_protocol.h>

#include <norvicore/clock.h>
#include <norvicore/sox.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <algorithm>
#include <poll.h>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>

namespace kelo {
namespace test {

using namespace protocol::video;

// The thread starts last, once the socket is bound and m_port is known, because loop() uses the
// socket at once. m_started is the zero point of the marks in receiver reports.
FakeVideoProxy::FakeVideoProxy() : m_started(protoMonotonicTime64()) {
    m_fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    if (m_fd < 0)
        throw std::runtime_error("FakeVideoProxy: socket failed");
    // Room for bursts that arrive while the thread is busy. The result is ignored, as the system
    // may grant less.
    int size = 4 * 1024 * 1024;
    ::setsockopt(m_fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof(size));
    // The port stays 0, so the system picks a free one and several proxies can run side by side;
    // getsockname reads it back below.
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // A constructor that throws gets no destructor call, so the socket is closed here by hand.
    if (::bind(m_fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) {
        ::close(m_fd);
        throw std::runtime_error("FakeVideoProxy: bind failed");
    }
    socklen_t len = sizeof(addr);
    ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&addr), &len);
    m_port = ntohs(addr.sin_port);
    m_thread = std::thread([this] { loop(); });
}

// The loop sees m_stop after at most one poll timeout, about 10 ms. Joining before the close keeps
// the thread from polling a closed descriptor; datagrams still held back are discarded.
FakeVideoProxy::~FakeVideoProxy() {
    m_stop = true;
    m_thread.join();
    ::close(m_fd);
}

// In network byte order, unlike m_port, which is kept in host order.
uint32_t FakeVideoProxy::ip() const {
    return htonl(INADDR_LOOPBACK);
}

void FakeVideoProxy::loop() {
    char buffer[2048];
    while (!m_stop.load()) {
        pollfd pfd{m_fd, POLLIN, 0};
        // The timeout is worked out under the lock, but the wait itself holds none, so tests can
        // call in meanwhile.
        const int ready = ::poll(&pfd, 1, pollTimeoutMs());
        // The timed jobs run on every wake, before the read, so they go on whether or not traffic
        // arrives.
        releaseDue();
        reportRatesIfDue();
        forgetSilentIfDue();
        if (ready <= 0)
            continue;
        sockaddr_in from{};
        socklen_t fromLen = sizeof(from);
        const ssize_t n = ::recvfrom(m_fd, buffer, sizeof(buffer), 0, reinterpret_cast<sockaddr*>(&from), &fromLen);
        // Drops failed reads (-1), datagrams with nothing after the header, and senders outside
        // loopback. The signed cast keeps -1 from comparing as a huge number.
        if (n <= static_cast<ssize_t>(kPvpHeaderSize) || from.sin_addr.s_addr != htonl(INADDR_LOOPBACK))
            continue;
        try {
            handle(buffer, static_cast<size_t>(n), ntohs(from.sin_port));
        } catch (const std::exception&) {
            // a malformed datagram: dropped, as a proxy would
        }
    }
}

// Finds or creates the record of a uid and notes where and when it was last heard. A port change
// restarts only the report counters; subscription, totals and kept heads survive it.
FakeVideoProxy::Client& FakeVideoProxy::learn(uint64_t uid, uint16_t fromPort) {
    Client& client = m_clients[uid];
    if (client.port != fromPort) {
        // A reconnected client comes from a new port, with its counters started again.
        client.srSeen = false;
        client.received = client.missing = 0;
        client.highestSeq.clear();
    }
    client.port = fromPort;
    client.heardAt = protoMonotonicTime64();
    return client;
}

// Reads the header just for its uri, then parses the datagram again from the start as that type.
// Everything below runs under m_lock, and each case parses before it changes state, so a malformed
// datagram leaves the client records untouched.
void FakeVideoProxy::handle(const char* data, size_t len, uint16_t fromPort) {
    sox::Unpack unpack(data, len);
    const PvpHeader header = popPvpHeader(unpack);
    std::lock_guard<std::mutex> guard(m_lock);
    // Without this check a datagram still under way when forget() ran would create the client
    // again. The first one after the window ends removes the entry and is handled normally.
    auto quiet = m_quietPorts.find(fromPort);
    if (quiet != m_quietPorts.end()) {
        if (protoMonotonicTime64() < quiet->second)
            return; // the last datagrams of a client that left
        m_quietPorts.erase(quiet);
    }
    switch (header.uri) {
    case kUriPublishReq: {
        const auto req = parseDatagram<PVPPublishReq>(data, len);
        Client& client = learn(req.uid, fromPort);
        // Counted before the silence check, so a test can see the attempts a client makes at a
        // silent proxy.
        ++client.keepAlives;
        if (m_silent)
            return;
        PVPPublishRes res;
        res.sid = req.sid;
        res.user = req.uid;
        res.deviceType = req.dt;
        res.stamp = req.stamp;
        res.tick = req.tick;
        // A publisher counts as watched when another client names it in its hd or ld list; naming
        // itself does not count.
        for (const auto& other : m_clients) {
            const Subscription& s = other.second.subscription;
            if (other.first != req.uid && (s.hd.count(req.uid) || s.ld.count(req.uid)))
                res.subscribed = 1;
        }
        if (m_watchedElsewhere.count(req.uid) != 0)
            res.subscribed = 1;
        res.subscribes = static_cast<uint32_t>(client.subscription.hd.size() + client.subscription.ld.size());
        const std::string out = packDatagram(PVPPublishRes::uri, res, 1);
        sendToPort(fromPort, out.data(), out.size());
        return;
    }
    case kUriSubscribe2Req: {
        const auto req = parseDatagram<PVPSubscribe2Req>(data, len);
        Client& client = learn(req.uid, fromPort);
        ++client.subscribeRequests;
        // Each request replaces the whole subscription, so a uid left out is no longer relayed. It
        // takes effect even when the answer below is withheld.
        client.subscription.hd = req.hd_uids;
        client.subscription.ld = req.ld_uids;
        client.subscription.shareWanted = req.no_ppt == 0;
        client.subscription.tick = req.tick;
        if (m_silent || !m_answerSubscribe)
            return;
        PVPSubscribe2Res res;
        res.sid = req.sid;
        res.uid = req.uid;
        res.hd_uids = req.hd_uids;
        res.ld_uids = req.ld_uids;
        res.no_ppt = req.no_ppt;
        res.tick = req.tick;
        const std::string out = packDatagram(PVPSubscribe2Res::uri, res, 1);
        sendToPort(fromPort, out.data(), out.size());
        return;
    }
    case kUriVideoStream: {
        const auto packet = parseDatagram<PVPVideoStream>(data, len);
        Client& client = learn(packet.uid, fromPort);
        VideoHead head;
        head.seq = packet.seq;
        head.frameId = packet.frameId;
        head.packets = packet.packets;
        head.baseSeq = packet.baseSeq;
        head.channel = packet.channel;
        head.layer = packet.layer;
        head.payloadLen = packet.payloadLen;
        head.flags = packet.flags;
        // Recorded before any drop decision, so the heads also list re-sent copies and packets
        // that are not relayed.
        client.heads.push_back(head);
        client.sid = packet.sid;
        client.dt = packet.dt;
        trim(client);
        ++client.received;
        if (packet.resend()) {
            ++client.resent;
        } else {
            // With baseSeq 100 the packet with seq 101 counts the frame, and 102 onwards add only
            // bytes. Re-sent copies do not get here, so rates cover first copies alone.
            ++client.video;
            // A frame's packets are numbered on from its base: the first is base + 1.
            const uint32_t begun = packet.seq == packet.baseSeq + 1 ? 1 : 0;
            if (packet.channel == 2) {
                client.shareBytes += packet.payloadLen;
                client.shareFrames += begun;
            } else {
                client.cameraBytes += packet.payloadLen;
                client.cameraFrames += begun;
            }
            // Comes before the drop: a packet dropped on purpose has still arrived, so receiver
            // reports show only what was lost between client and proxy.
            noteSeq(client, packet.channel, packet.layer, packet.seq);
            // A dropped packet reaches neither the tap nor a subscriber. Re-sent copies skip this
            // test, so a repair of the same seq gets through.
            if (shouldDrop(packet.uid, packet.seq))
                return;
            // A set, so a frame counts once however many packets or subscribers it has.
            if (m_impaired)
                m_impairedFrames.insert(std::make_tuple(packet.uid, packet.channel, packet.frameId));
        }
        // The tap runs on the proxy's thread with m_lock held; calling a locking member of this
        // object from it would deadlock.
        if (m_tap && !m_silent) {
            VideoPacket seen;
            seen.sid = packet.sid;
            seen.uid = packet.uid;
            seen.dt = packet.dt;
            seen.stamp = packet.stamp;
            seen.head = head;
            seen.payload = packet.payload;
            m_tap(seen);
        }
        // The received bytes go on unchanged. First copies can always be impaired, re-sent ones
        // only with resendsToo.
        if (!m_silent)
            relay(packet.uid, packet.channel, data, len, !packet.resend() || m_impairment.resendsToo);
        return;
    }
    case kUriFecStream: {
        const auto parity = parseDatagram<PVPFECStream>(data, len);
        Client& client = learn(parity.uid, fromPort);
        ++client.parity;
        // Parity adds to the packets of the report interval but never to the missing ones, as
        // noteSeq follows video seqs only.
        ++client.received;
        if (!m_silent)
            relay(parity.uid, parity.channel, data, len, true);
        return;
    }
    case kUriResendReq: {
        const auto req = parseDatagram<PVPResendReq>(data, len);
        learn(req.requester, fromPort);
        auto publisher = m_clients.find(req.uid);
        if (publisher == m_clients.end())
            return;
        // Kept even when the request is not passed on. A seq asked for twice is stored once.
        publisher->second.resendRequested.insert(req.seqs.begin(), req.seqs.end());
        trim(publisher->second);
        if (!m_silent && m_forwardResends)
            sendToPort(publisher->second.port, data, len);
        return;
    }
    case kUriSR: {
        const auto report = parseDatagram<PVPSR>(data, len);
        Client& client = learn(report.uid, fromPort);
        ++client.reports;
        // Called even when silent, because the interval must restart at every sender report
        // whether or not an answer goes out.
        answerReport(client, report.sid, report.uid, report.dt, report.tick);
        return;
    }
    case kUriFIR: {
        const auto fir = parseDatagram<PVPFIR>(data, len);
        // The uid here is the publisher's, not the sender's. Calling learn() with it would move
        // the publisher's record to the port of the viewer that asked.
        auto publisher = m_clients.find(fir.uid);
        if (publisher == m_clients.end())
            return;
        ++publisher->second.firs;
        if (!m_silent)
            sendToPort(publisher->second.port, data, len);
        return;
    }
    default:
        return;
    }
}

// First copies only: a seq past the next one leaves the ones between missing, a late one that
// fills such a gap takes it back. A seq far behind is a counter started again.
void FakeVideoProxy::noteSeq(Client& client, uint8_t channel, uint8_t layer, uint32_t seq) {
    // Used both ways: it caps what one jump ahead can add to missing, and a seq more than this far
    // behind counts as a restart.
    constexpr uint32_t kRestartGap = 10000;
    auto found = client.highestSeq.find({channel, layer});
    if (found == client.highestSeq.end()) {
        client.highestSeq[{channel, layer}] = seq;
        return;
    }
    uint32_t& highest = found->second;
    if (seq > highest) {
        // With highest 5 and seq 9 this adds 3, for 6, 7 and 8; if 7 then arrives late, missing
        // goes back to 2.
        client.missing += std::min(seq - highest - 1, kRestartGap);
        highest = seq;
    } else if (highest - seq > kRestartGap) {
        highest = seq;
    } else if (seq != highest && client.missing > 0) {
        // Missing was zeroed at the last sender report, so a late packet may fill a gap already
        // reported; the test above keeps the count from wrapping below 0.
        --client.missing;
    }
}

// The receiver report on the interval between the client's previous sender report and this one:
// the packets that came in it, the first copies missing, the report's tick, a mark of the
// previous report (the proxy's clock at its arrival, never 0) and, as the duration the client
// compares with its own send interval, the time between the two reports' arrivals (1 ms at least).
void FakeVideoProxy::answerReport(Client& client, uint64_t sid, uint64_t uid, uint16_t dt, uint16_t tick) {
    const uint64_t now = protoMonotonicTime64();
    // The cast lets the tick wrap: after 65535 the next one is 0, where plain int arithmetic would
    // expect 65536.
    const bool follows = client.srSeen && static_cast<uint16_t>(client.srTick + 1) == tick;
    const auto previous = client.srAt;
    // Taken before the reset below, which starts the next interval even when this report gets no
    // answer: the first one, one after a tick gap, or one with no packets.
    const uint32_t received = client.received;
    const uint32_t missing = client.missing;
    client.srSeen = true;
    client.srTick = tick;
    client.srAt = now;
    client.received = client.missing = 0;
    if (!follows || received == 0 || m_silent || !m_answerReports)
        return;
    PVPRR rr;
    rr.session = sid;
    rr.user = uid;
    rr.deviceType = dt;
    rr.tick = tick;
    rr.packets = received;
    rr.lost = missing;
    // With m_started 5000 and the previous report at 5200 the mark is 201; if this report comes at
    // 6200, dlsr is 1000.
    rr.lsr = (previous > m_started ? previous - m_started : 0) + 1;
    rr.dlsr = std::max<uint64_t>(1, now > previous ? now - previous : 0);
    ++client.receiverReports;
    const std::string out = packDatagram(PVPRR::uri, rr, 1);
    sendToPort(client.port, out.data(), out.size());
}

// Decides on first copies only. m_videoSeen runs over all publishers and is not reset by
// dropEvery, so with 3 the packets whose running count is 3, 6, 9 are dropped. A seq named with
// dropVideo is erased as it is used and so drops once.
bool FakeVideoProxy::shouldDrop(uint64_t uid, uint32_t seq) {
    ++m_videoSeen;
    const bool chosen = m_drops.erase({uid, seq}) != 0;
    if (chosen || (m_dropEvery != 0 && m_videoSeen % m_dropEvery == 0)) {
        ++m_dropped;
        return true;
    }
    return false;
}

// Sends one copy to each other client that wants it. Channel 2 goes to everyone with shareWanted,
// whoever publishes it; other channels go only to clients that name the publisher.
void FakeVideoProxy::relay(uint64_t publisher, uint8_t channel, const char* data, size_t len, bool impair) {
    for (const auto& entry : m_clients) {
        if (entry.first == publisher || entry.second.port == 0)
            continue;
        const Subscription& s = entry.second.subscription;
        const bool wanted = channel == 2 ? s.shareWanted : (s.hd.count(publisher) || s.ld.count(publisher));
        if (!wanted)
            continue;
        if (impair && m_impaired)
            relayImpaired(entry.second.port, data, len);
        else
            sendToPort(entry.second.port, data, len);
    }
}

void FakeVideoProxy::relayImpaired(uint16_t port, const char* data, size_t len) {
    // The datagram's own generator, seeded with what it is: its fate does not hang on how many
    // datagrams (parity packets, re-sent copies) happened to go before it.
    sox::Unpack unpack(data, len);
    const PvpHeader header = popPvpHeader(unpack);
    std::tuple<uint32_t, uint8_t, uint8_t, uint32_t> what{header.uri, 0, 0, 0};
    if (header.uri == kUriVideoStream) {
        const auto packet = parseDatagram<PVPVideoStream>(data, len);
        what = std::make_tuple(header.uri, packet.channel, packet.layer, packet.seq);
    } else if (header.uri == kUriFecStream) {
        const auto parity = parseDatagram<PVPFECStream>(data, len);
        what = std::make_tuple(header.uri, parity.channel, parity.layer, parity.startSeq);
    }
    // Numbers the copies of the same datagram, so the first subscriber's is 0 and the second's is
    // 1. Each gets a fate of its own, as does a later re-send.
    const uint32_t copy = m_impairedCopies[what]++;
    std::seed_seq seeds{m_impairment.seed, std::get<0>(what), static_cast<uint32_t>(std::get<1>(what)),
                        static_cast<uint32_t>(std::get<2>(what)), std::get<3>(what), copy};
    std::mt19937 random(seeds);
    std::uniform_real_distribution<double> chance(0.0, 1.0);
    // All four values are drawn before any decision and in fixed order, so changing the loss rate
    // does not shift the reorder roll or the hold lengths.
    const double lossRoll = chance(random);
    const double reorderRoll = chance(random);
    // With maxHoldPackets 4 this gives 1 to 4. The inner max avoids a division by zero when the
    // limit is 0.
    const uint32_t holdPackets = 1 + static_cast<uint32_t>(random() % std::max<uint32_t>(m_impairment.maxHoldPackets, 1));
    const uint32_t holdMs = 1 + static_cast<uint32_t>(random() % std::max<uint32_t>(m_impairment.maxHoldMs, 1));
    ++m_impairmentCounts.relayed;
    // Rolls lie from 0 up to but not including 1, so a loss of 0 never drops and a loss of 1
    // always does.
    if (lossRoll < m_impairment.loss) {
        ++m_impairmentCounts.lost;
        return;
    }
    if (reorderRoll < m_impairment.reorder) {
        ++m_impairmentCounts.heldBack;
        Held held;
        held.port = port;
        held.afterPackets = holdPackets;
        held.deadline = protoMonotonicTime64() + holdMs;
        // The bytes are copied because data points into the loop's buffer, which the next read
        // overwrites.
        held.bytes.assign(data, len);
        m_held.push_back(std::move(held));
        return;
    }
    sendToPort(port, data, len);
    // Each impaired datagram that is really sent counts down those held for the same port. One
    // held with afterPackets 2 leaves right after the second later datagram; lost or newly held
    // ones do not count.
    for (auto it = m_held.begin(); it != m_held.end();) {
        if (it->port == port && --it->afterPackets == 0) {
            sendToPort(it->port, it->bytes.data(), it->bytes.size());
            it = m_held.erase(it);
        } else {
            ++it;
        }
    }
}

// Gives the time to the nearest held deadline, at most 10 ms: 3 ms left gives 3, an overdue one
// gives 0. The 64-bit min comes before the cast so that a far deadline cannot overflow int.
int FakeVideoProxy::pollTimeoutMs() {
    std::lock_guard<std::mutex> guard(m_lock);
    // Real milliseconds: a manual clock held still is looked at again every few of them.
    int timeout = 10;
    const uint64_t now = protoMonotonicTime64();
    for (const Held& held : m_held) {
        const uint64_t left = held.deadline > now ? held.deadline - now : 0;
        timeout = std::min<int>(timeout, static_cast<int>(std::min<uint64_t>(left, 10)));
    }
    return timeout;
}

// Sends what was held too long, so the last datagrams of a stream still arrive when no later ones
// count them down.
void FakeVideoProxy::releaseDue() {
    std::lock_guard<std::mutex> guard(m_lock);
    const uint64_t now = protoMonotonicTime64();
    for (auto it = m_held.begin(); it != m_held.end();) {
        if (it->deadline <= now) {
            sendToPort(it->port, it->bytes.data(), it->bytes.size());
            it = m_held.erase(it);
        } else {
            ++it;
        }
    }
}

// Collects and zeroes the counters under the lock but calls the report after releasing it, so the
// callback may use this object's members. It runs outside the loop's try block, so an exception
// from it would end the program.
void FakeVideoProxy::reportRatesIfDue() {
    std::function<void(const Rates&)> report;
    Rates rates;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        const auto now = std::chrono::steady_clock::now();
        if (!m_rateReport || now - m_rateStart < m_rateEvery)
            return;
        rates.seconds = std::chrono::duration<double>(now - m_rateStart).count();
        m_rateStart = now;
        for (auto& entry : m_clients) {
            Client& client = entry.second;
            // Clients that sent no video in the interval are left out; the report is still made,
            // possibly with no senders.
            if (client.cameraBytes == 0 && client.shareBytes == 0)
                continue;
            VideoRate rate;
            rate.uid = entry.first;
            // 125000 bytes in 2 seconds make 500 kbps; spread over 10 frames they make 100 kbit a
            // frame.
            rate.cameraKbps = double(client.cameraBytes) * 8.0 / rates.seconds / 1000.0;
            rate.shareKbps = double(client.shareBytes) * 8.0 / rates.seconds / 1000.0;
            rate.cameraFrames = client.cameraFrames;
            rate.shareFrames = client.shareFrames;
            if (client.cameraFrames != 0)
                rate.cameraFrameKbit = double(client.cameraBytes) * 8.0 / 1000.0 / client.cameraFrames;
            if (client.shareFrames != 0)
                rate.shareFrameKbit = double(client.shareBytes) * 8.0 / 1000.0 / client.shareFrames;
            rates.senders.push_back(rate);
            client.cameraBytes = client.shareBytes = 0;
            client.cameraFrames = client.shareFrames = 0;
        }
        report = m_rateReport;
    }
    report(rates);
}

void FakeVideoProxy::reportRatesEvery(std::chrono::milliseconds every, std::function<void(const Rates&)> report) {
    std::lock_guard<std::mutex> guard(m_lock);
    // At least 1 ms, so the elapsed seconds that rates are divided by are never 0.
    m_rateEvery = std::max(every, std::chrono::milliseconds(1));
    m_rateReport = std::move(report);
    m_rateStart = std::chrono::steady_clock::now();
    // Bytes counted before this call would inflate the first report.
    for (auto& entry : m_clients) {
        entry.second.cameraBytes = entry.second.shareBytes = 0;
        entry.second.cameraFrames = entry.second.shareFrames = 0;
    }
}

// The result is ignored: a datagram that cannot be sent is simply lost, as on a real network.
void FakeVideoProxy::sendToPort(uint16_t port, const char* data, size_t len) {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    to.sin_port = htons(port);
    ::sendto(m_fd, data, len, 0, reinterpret_cast<sockaddr*>(&to), sizeof(to));
}

// Stops answers, relaying and the tap, while requests are still recorded and subscriptions still
// change. Held datagrams and those sent through sendTo or askKeyFrame still go out.
void FakeVideoProxy::setSilent(bool silent) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_silent = silent;
}

void FakeVideoProxy::dropVideo(uint64_t uid, uint32_t seq) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_drops.insert({uid, seq});
}

void FakeVideoProxy::dropEvery(uint32_t n) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_dropEvery = n;
}

void FakeVideoProxy::setForwardResends(bool forward) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_forwardResends = forward;
}

void FakeVideoProxy::setAnswerSubscribe(bool answer) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_answerSubscribe = answer;
}

void FakeVideoProxy::setAnswerReports(bool answer) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_answerReports = answer;
}

void FakeVideoProxy::setImpairment(const Impairment& impairment) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_impairment = impairment;
    // With both rates at 0, relay sends directly and does not count down held datagrams; those
    // then leave by their deadline.
    m_impaired = impairment.loss > 0 || impairment.reorder > 0;
    // Copy numbers start again, so setting the same impairment and sending the same packets in the
    // same order repeats the same fates. The counts are not reset.
    m_impairedCopies.clear();
}

FakeVideoProxy::ImpairmentCounts FakeVideoProxy::impairmentCounts() {
    std::lock_guard<std::mutex> guard(m_lock);
    ImpairmentCounts counts = m_impairmentCounts;
    counts.frames = static_cast<uint32_t>(m_impairedFrames.size());
    return counts;
}

// Returns false for an unknown uid. True means only that the datagram was handed to the socket,
// not that it arrived.
bool FakeVideoProxy::sendTo(uint64_t uid, const std::string& datagram) {
    std::lock_guard<std::mutex> guard(m_lock);
    auto found = m_clients.find(uid);
    if (found == m_clients.end())
        return false;
    sendToPort(found->second.port, datagram.data(), datagram.size());
    return true;
}

// Takes no lock itself, since sendTo does and a second lock on the same thread would deadlock.
bool FakeVideoProxy::sendKickoff(uint64_t uid, uint16_t reason) {
    PVPKickoff kick;
    kick.user = uid;
    kick.reason = reason;
    return sendTo(uid, packDatagram(PVPKickoff::uri, kick, 1));
}

bool FakeVideoProxy::askKeyFrame(uint64_t uid) {
    std::lock_guard<std::mutex> guard(m_lock);
    auto found = m_clients.find(uid);
    if (found == m_clients.end() || found->second.port == 0)
        return false;
    PVPFIR fir;
    // The sid and dt come from the client's latest video packet, so they are meaningful only after
    // it has sent one.
    fir.sid = found->second.sid;
    fir.uid = uid;
    fir.dt = found->second.dt;
    ++found->second.firs;
    const std::string datagram = packDatagram(PVPFIR::uri, fir, 1);
    sendToPort(found->second.port, datagram.data(), datagram.size());
    return true;
}

// An empty tap turns it off. As the tap runs under the same lock, the old one is no longer running
// once this returns.
void FakeVideoProxy::setVideoTap(VideoTap tap) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_tap = std::move(tap);
}

// Makes keep-alive answers say the uid is subscribed although no client here names it.
void FakeVideoProxy::setWatchedElsewhere(uint64_t uid, bool watched) {
    std::lock_guard<std::mutex> guard(m_lock);
    if (watched)
        m_watchedElsewhere.insert(uid);
    else
        m_watchedElsewhere.erase(uid);
}

// Each getter copies its field under the lock. An unknown uid gives 0 or an empty value, which
// cannot be told from a known client with nothing counted.
#define KELO_FAKE_PROXY_GETTER(type, name, field)          \
    type FakeVideoProxy::name(uint64_t uid) {              \
        std::lock_guard<std::mutex> guard(m_lock);         \
        auto found = m_clients.find(uid);                  \
        return found == m_clients.end() ? type() : found->second.field; \
    }

KELO_FAKE_PROXY_GETTER(uint16_t, clientPort, port)
KELO_FAKE_PROXY_GETTER(uint32_t, keepAlives, keepAlives)
KELO_FAKE_PROXY_GETTER(uint32_t, subscribeRequests, subscribeRequests)
KELO_FAKE_PROXY_GETTER(FakeVideoProxy::Subscription, subscription, subscription)
KELO_FAKE_PROXY_GETTER(uint32_t, videoPackets, video)
KELO_FAKE_PROXY_GETTER(uint32_t, resentPackets, resent)
KELO_FAKE_PROXY_GETTER(uint32_t, parityPackets, parity)
KELO_FAKE_PROXY_GETTER(uint32_t, senderReports, reports)
KELO_FAKE_PROXY_GETTER(uint32_t, receiverReports, receiverReports)
KELO_FAKE_PROXY_GETTER(std::set<uint32_t>, resendRequested, resendRequested)
KELO_FAKE_PROXY_GETTER(uint32_t, firs, firs)

#undef KELO_FAKE_PROXY_GETTER

std::vector<FakeVideoProxy::VideoHead> FakeVideoProxy::videoHeads(uint64_t uid) {
    std::lock_guard<std::mutex> guard(m_lock);
    auto found = m_clients.find(uid);
    return found == m_clients.end() ? std::vector<VideoHead>()
                                    : std::vector<VideoHead>(found->second.heads.begin(), found->second.heads.end());
}

// Drops the oldest heads, but from the resend requests the lowest seqs, since a set is ordered by
// value. The counters are not touched.
void FakeVideoProxy::trim(Client& client) {
    while (client.heads.size() > m_keptPackets)
        client.heads.pop_front();
    while (client.resendRequested.size() > m_keptPackets)
        client.resendRequested.erase(client.resendRequested.begin());
}

void FakeVideoProxy::keepPackets(std::size_t packets) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_keptPackets = std::max<std::size_t>(packets, 1);
    // Applies the new limit at once rather than at each client's next packet.
    for (auto& client : m_clients)
        trim(client.second);
}

// Heads and requested seqs are limited separately, so one client accounts for at most twice
// m_keptPackets.
std::size_t FakeVideoProxy::keptRecords() {
    std::lock_guard<std::mutex> guard(m_lock);
    std::size_t records = 0;
    for (const auto& client : m_clients)
        records += client.second.heads.size() + client.second.resendRequested.size();
    return records;
}

std::size_t FakeVideoProxy::clients() {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_clients.size();
}

std::set<uint64_t> FakeVideoProxy::clientUids() {
    std::lock_guard<std::mutex> guard(m_lock);
    std::set<uint64_t> uids;
    for (const auto& client : m_clients)
        uids.insert(client.first);
    return uids;
}

void FakeVideoProxy::forget(uint64_t uid, std::chrono::milliseconds quiet) {
    std::lock_guard<std::mutex> guard(m_lock);
    const uint64_t now = protoMonotonicTime64();
    // Clears windows that have ended, since handle() removes one only when its port is heard
    // again.
    for (auto it = m_quietPorts.begin(); it != m_quietPorts.end();)
        it = it->second <= now ? m_quietPorts.erase(it) : std::next(it);
    auto found = m_clients.find(uid);
    // Must come before the erase below, which takes the port with it.
    if (found != m_clients.end() && found->second.port != 0 && quiet.count() > 0)
        m_quietPorts[found->second.port] = now + static_cast<uint64_t>(quiet.count());
    m_clients.erase(uid);
    // Covers every seq of this uid, both ends included, and leaves other clients' pending drops
    // alone.
    m_drops.erase(m_drops.lower_bound({uid, 0}), m_drops.upper_bound({uid, UINT32_MAX}));
}

void FakeVideoProxy::forgetSilentAfter(std::chrono::milliseconds silence) {
    std::lock_guard<std::mutex> guard(m_lock);
    // A negative time becomes 0, which turns the forgetting off.
    m_forgetAfterMs = static_cast<uint64_t>(std::max<int64_t>(silence.count(), 0));
}

// Looked at a few times within the silence a client is forgotten after. A gap between two looks
// longer than that silence means the proxy itself stood still (its process was stopped): that
// counts for nobody.
void FakeVideoProxy::forgetSilentIfDue() {
    std::lock_guard<std::mutex> guard(m_lock);
    const uint64_t now = protoMonotonicTime64();
    // With a silence of 2000 ms it looks every 500 ms; from 4000 ms upwards, once a second.
    if (m_forgetAfterMs == 0 || now - m_silentCheckedAt < std::min<uint64_t>(1000, m_forgetAfterMs / 4))
        return;
    // The first look has no earlier one to measure from, so it never counts as a standstill.
    const bool stoodStill = m_silentCheckedAt != 0 && now - m_silentCheckedAt > m_forgetAfterMs;
    m_silentCheckedAt = now;
    for (auto it = m_clients.begin(); it != m_clients.end();) {
        if (stoodStill) {
            it->second.heardAt = now;
            // Checking the order first keeps the unsigned difference from wrapping. A client
            // erased here gets no quiet window, so its next datagram makes it known again.
            ++it;
        } else if (now > it->second.heardAt && now - it->second.heardAt > m_forgetAfterMs) {
            it = m_clients.erase(it);
        } else {
            ++it;
        }
    }
}

// Counts only drops asked for with dropVideo or dropEvery; impairment losses are in
// impairmentCounts.
uint32_t FakeVideoProxy::droppedPackets() {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_dropped;
}

} // namespace test
} // namespace kelo
