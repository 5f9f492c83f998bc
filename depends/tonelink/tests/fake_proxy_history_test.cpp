// The fake audio proxy of the local services keeps a bounded history: a long meeting through it
// (kelo-cloud relays every member's audio for as long as it runs) leaves its memory flat.
#include "support/fake_audio_proxy.h"

#include "support/manual_clock.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

namespace tonelink {
namespace fake_proxy_history_test {

using protocol::audio::PAPAudioStream;
using test::FakeAudioProxy;

constexpr uint64_t kSender = 4242;

// Sends audio packets seq first..first+count-1 of kSender to the proxy from a socket of its own,
// a batch at a time, each batch seen by the proxy before the next goes.
class AudioSender {
public:
    explicit AudioSender(FakeAudioProxy& proxy) : m_proxy(proxy) {
        m_fd = ::socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in self = FakeAudioProxy::loopback(0);
        ::bind(m_fd, reinterpret_cast<sockaddr*>(&self), sizeof(self));
    }
    ~AudioSender() { ::close(m_fd); }

    bool send(uint32_t first, uint32_t count, const std::string& payload) {
        constexpr uint32_t kBatch = 100;
        for (uint32_t batch = 0; batch < count; batch += kBatch) {
            const uint32_t before = m_proxy.audioPackets(kSender);
            const uint32_t n = std::min(kBatch, count - batch);
            for (uint32_t i = 0; i < n; ++i) {
                PAPAudioStream audio;
                audio.sid = 1;
                audio.uid = kSender;
                audio.dt = 4;
                audio.seq = first + batch + i;
                audio.payload = payload.data();
                audio.payloadLen = static_cast<uint32_t>(payload.size());
                const std::string datagram = protocol::audio::packDatagram(PAPAudioStream::uri, audio, 1);
                const sockaddr_in to = FakeAudioProxy::loopback(m_proxy.port());
                ::sendto(m_fd, datagram.data(), datagram.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof(to));
            }
            if (!kelo::test::waitUntil([&] { return m_proxy.audioPackets(kSender) == before + n; },
                                       std::chrono::seconds(10))) {
                return false;
            }
        }
        return true;
    }

private:
    FakeAudioProxy& m_proxy;
    int m_fd = -1;
};

TEST(FakeAudioProxyHistory, KeepsTheLastPacketsOfEachMemberAndForgetsOlderOnes) {
    FakeAudioProxy proxy;
    AudioSender sender(proxy);
    const std::string payload(80, 'a');
    const uint32_t sent = static_cast<uint32_t>(FakeAudioProxy::kDefaultKeptAudio) * 2;
    ASSERT_TRUE(sender.send(1, sent, payload));

    EXPECT_EQ(proxy.audioPackets(kSender), sent);
    const std::vector<FakeAudioProxy::Audio> kept = proxy.audio(kSender);
    ASSERT_EQ(kept.size(), FakeAudioProxy::kDefaultKeptAudio);
    EXPECT_EQ(kept.back().seq, sent);
    EXPECT_EQ(kept.front().seq, sent - FakeAudioProxy::kDefaultKeptAudio + 1);
    EXPECT_EQ(proxy.keptAudioBytes(), FakeAudioProxy::kDefaultKeptAudio * payload.size());

    // A smaller window (as kelo-cloud keeps) forgets at once what lies before it.
    proxy.keepAudio(50);
    ASSERT_TRUE(sender.send(sent + 1, 120, payload));
    ASSERT_EQ(proxy.audio(kSender).size(), 50u);
    EXPECT_EQ(proxy.audio(kSender).back().seq, sent + 120);
    EXPECT_EQ(proxy.keptAudioBytes(), 50 * payload.size());
}

} // namespace fake_proxy_history_test
} // namespace tonelink
