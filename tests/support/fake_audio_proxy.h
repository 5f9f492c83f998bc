// A fake audio proxy on 127.0.0.1 for the audio transport and engine tests (header-only; its
// users link the audio transport for the wire records).
//
// It answers keep-alives, relays every audio datagram to the other members it has heard from,
// passes resend requests on to the sender named in them and records what it saw: counts, and the
// last audio packets of each member (a bounded history, so that a long meeting through it keeps
// its memory). It can drop chosen audio packets, or a share of them at random (first copies
// only, so the resend gets through), and go silent. Its thread is joined by the destructor.
#pragma once

#include <tonelink/pap_protocol.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <deque>
#include <map>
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

    FakeAudioProxy() {
        m_fd = ::socket(AF_INET, SOCK_DGRAM, 0);
        // One thread relays every member's audio: a meeting of twenty sends it about 1000
        // datagrams a second, and on a loaded machine the thread may wait its turn for long
        // stretches. A buffer of seconds, not of a fraction of one, keeps them (above the
        // system's limit where the process may, else as much as the limit allows).
        const int bufferBytes = 8 << 20;
        if (::setsockopt(m_fd, SOL_SOCKET, SO_RCVBUFFORCE, &bufferBytes, sizeof(bufferBytes)) != 0)
            ::setsockopt(m_fd, SOL_SOCKET, SO_RCVBUF, &bufferBytes, sizeof(bufferBytes));
        sockaddr_in addr = loopback(0);
        ::bind(m_fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
        socklen_t len = sizeof(addr);
        ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&addr), &len);
        m_port = ntohs(addr.sin_port);
        m_thread = std::thread([this] { loop(); });
    }

    ~FakeAudioProxy() {
        m_stop = true;
        m_thread.join();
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
    uint32_t resendRequests(uint64_t uid) { return read(m_resendRequests, uid); }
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

    static sockaddr_in loopback(uint16_t port) {
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        addr.sin_port = htons(port);
        return addr;
    }

private:
    uint32_t read(const std::map<uint64_t, uint32_t>& counts, uint64_t uid) {
        std::lock_guard<std::mutex> guard(m_lock);
        auto it = counts.find(uid);
        return it == counts.end() ? 0 : it->second;
    }

    void loop() {
        char buffer[2048];
        while (!m_stop.load()) {
            pollfd pfd{m_fd, POLLIN, 0};
            if (::poll(&pfd, 1, 5) <= 0)
                continue;
            sockaddr_in from{};
            socklen_t fromLen = sizeof(from);
            const ssize_t n = ::recvfrom(m_fd, buffer, sizeof(buffer), 0, reinterpret_cast<sockaddr*>(&from), &fromLen);
            if (n <= 0)
                continue;
            try {
                handle(buffer, static_cast<std::size_t>(n), ntohs(from.sin_port));
            } catch (const sox::UnpackError&) {
            }
        }
    }

    void sendToPort(uint16_t port, const std::string& datagram) {
        sockaddr_in to = loopback(port);
        ::sendto(m_fd, datagram.data(), datagram.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof(to));
    }

    void handle(const char* data, std::size_t len, uint16_t fromPort) {
        using namespace protocol::audio;
        const PapHeader header = peekPapHeader(data, len);
        std::vector<std::pair<uint16_t, std::string>> out;
        uint64_t keepAliveFrom = 0;
        {
            std::lock_guard<std::mutex> guard(m_lock);
            switch (header.uri) {
            case kUriPublishReq: {
                const auto req = parseDatagram<PAPPublishReq>(data, len);
                m_clients[req.uid] = fromPort;
                ++m_keepAlives[req.uid];
                keepAliveFrom = req.uid;
                PAPPublishRes res;
                res.sid = req.sid;
                res.uid = req.uid;
                res.dt = req.dt;
                res.stamp = req.stamp;
                res.tick = req.tick;
                out.push_back({fromPort, packDatagram(PAPPublishRes::uri, res, header.appid)});
                break;
            }
            case kUriAudioStream: {
                const auto audio = parseDatagram<PAPAudioStream>(data, len);
                m_clients[audio.uid] = fromPort;
                ++m_audioPackets[audio.uid];
                std::deque<Audio>& kept = m_audio[audio.uid];
                kept.push_back({audio.uid, audio.seq, audio.flags, std::string(audio.payload, audio.payloadLen)});
                trim(kept);
                if (!audio.isResend() && (m_drops.erase({audio.uid, audio.seq}) != 0 || randomDrop())) {
                    ++m_dropped[audio.uid];
                    break;
                }
                for (const auto& client : m_clients)
                    if (client.first != audio.uid)
                        out.push_back({client.second, std::string(data, len)});
                break;
            }
            case kUriResendReq: {
                const auto req = parseDatagram<PAPResendReq>(data, len);
                ++m_resendRequests[req.to];
                auto sender = m_clients.find(req.from);
                if (sender != m_clients.end())
                    out.push_back({sender->second, std::string(data, len)});
                break;
            }
            case kUriLeave:
                ++m_leaves[parseDatagram<PAPLeave>(data, len).uid];
                break;
            default:
                break;
            }
        }
        if (m_silent.load())
            return;
        for (const auto& datagram : out)
            sendToPort(datagram.first, datagram.second);
        if (keepAliveFrom != 0) {
            std::lock_guard<std::mutex> guard(m_lock);
            ++m_keepAliveAnswers[keepAliveFrom];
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
    std::mutex m_lock;
    std::map<uint64_t, uint16_t> m_clients;
    std::map<uint64_t, uint32_t> m_keepAlives;
    std::map<uint64_t, uint32_t> m_keepAliveAnswers;
    std::map<uint64_t, uint32_t> m_leaves;
    std::map<uint64_t, uint32_t> m_resendRequests;
    std::set<std::pair<uint64_t, uint32_t>> m_drops;
    std::map<uint64_t, std::deque<Audio>> m_audio;
    std::map<uint64_t, uint32_t> m_audioPackets;
    std::size_t m_keptAudio = kDefaultKeptAudio;
    int m_lossPercent = 0;
    std::map<uint64_t, uint32_t> m_dropped;
    std::minstd_rand m_random;
};

} // namespace test
} // namespace tonelink
