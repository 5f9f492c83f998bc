// One 20-ms playout tick of the audio receive side for 1, 4 and 16 members: each member's Opus
// packet goes in, then the tick's frame comes out decoded and mixed. Against a naive buffer on the
// same packets and the same decoder: a map of frames per member by sequence number, the oldest
// taken per tick, decoded and summed. "cost_vs_naive" is our cost per tick over the naive one's;
// the interleaved case times both in the same loop, tick by tick, so the load of a busy machine
// moves both alike.
#include <tonebuffer/tonebuffer.h>
#include <tonepress/tonepress.h>

#include "bench_ratio.h"
#include "support/manual_clock.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

using kelo::video::UserKey;
using Bytes = std::vector<uint8_t>;

constexpr int kRate = 16000;
constexpr int kFrameSamples = 320;
constexpr int kFrameBytes = 640;
constexpr int kToneFrames = 50;

// A member's voice: one second of a tone cut into 20-ms Opus packets, sent over and over.
const std::vector<Bytes>& tone(int member)
{
    static std::map<int, std::vector<Bytes>> tones;
    std::vector<Bytes>& packets = tones[member];
    if (!packets.empty()) {
        return packets;
    }
    kelo::audio::IAudioEncoder* encoder = kelo::audio::TonepressFactory::CreateAudioEncoder(kelo::audio::kAudioCodecOpus);
    encoder->init(kRate, 1, 32000);
    const double hz = 200 + 50 * member;
    for (int f = 0; f < kToneFrames; ++f) {
        std::vector<int16_t> pcm(kFrameSamples);
        for (int i = 0; i < kFrameSamples; ++i) {
            pcm[i] = static_cast<int16_t>(3000 * std::sin(2 * M_PI * hz * (f * kFrameSamples + i) / kRate));
        }
        Bytes packet(kFrameBytes);
        packet.resize(static_cast<size_t>(encoder->encode(pcm.data(), kFrameBytes, packet.data(), kFrameBytes)));
        packets.push_back(packet);
    }
    kelo::audio::TonepressFactory::ReleaseAudioEncoder(encoder);
    return packets;
}

UserKey memberKey(int member)
{
    return UserKey(2000 + static_cast<uint64_t>(member), 1, 2);
}

std::string caseOf(const benchmark::State& state)
{
    return "members" + std::to_string(state.range(0));
}

// The naive buffer: a map of frames per member, the oldest decoded and summed per tick.
class NaiveTick {
public:
    explicit NaiveTick(int members) : m_members(static_cast<size_t>(members))
    {
        for (Member& m : m_members) {
            m.decoder = kelo::audio::TonepressFactory::CreateAudioDecoder(kelo::audio::kAudioCodecOpus);
            m.decoder->init(kRate, 1);
        }
    }
    ~NaiveTick()
    {
        for (Member& m : m_members) {
            kelo::audio::TonepressFactory::ReleaseAudioDecoder(m.decoder);
        }
    }
    NaiveTick(const NaiveTick&) = delete;
    NaiveTick& operator=(const NaiveTick&) = delete;

    void tick()
    {
        ++m_seq;
        for (size_t i = 0; i < m_members.size(); ++i) {
            const Bytes& packet = tone(static_cast<int>(i))[m_seq % kToneFrames];
            m_members[i].frames[m_seq] = packet;
        }
        std::fill(m_sum.begin(), m_sum.end(), 0);
        for (Member& m : m_members) {
            if (m.frames.empty()) {
                continue;
            }
            auto oldest = m.frames.begin();
            if (m.decoder->decode(oldest->second.data(), static_cast<int>(oldest->second.size()), m_pcm.data(),
                                  kFrameBytes) == kFrameBytes) {
                for (int s = 0; s < kFrameSamples; ++s) {
                    m_sum[s] += m_pcm[s];
                }
            }
            m.frames.erase(oldest);
        }
        for (int s = 0; s < kFrameSamples; ++s) {
            m_out[s] = static_cast<int16_t>(std::clamp(m_sum[s], -32768, 32767));
        }
        benchmark::DoNotOptimize(m_out.data());
    }

private:
    struct Member {
        std::map<uint32_t, Bytes> frames;
        kelo::audio::IAudioDecoder* decoder = nullptr;
    };
    std::vector<Member> m_members;
    std::vector<int16_t> m_pcm = std::vector<int16_t>(kFrameSamples);
    std::vector<int32_t> m_sum = std::vector<int32_t>(kFrameSamples);
    std::vector<int16_t> m_out = std::vector<int16_t>(kFrameSamples);
    uint32_t m_seq = 0;
};

// Our buffer on a manual clock that moves 20 ms per tick.
class OurTick {
public:
    explicit OurTick(int members) : m_members(members)
    {
        static int nextId = 1;
        m_id = nextId++;
        m_buffer = kelo::video::TonebufferFactory::CreateTonebufferInterface(m_id);
        m_buffer->init(nullptr, UserKey(7, 1, 2));
        for (int i = 0; i < members; ++i) {
            tone(i);
            m_buffer->addUser(memberKey(i));
        }
    }
    ~OurTick() { kelo::video::TonebufferFactory::ReleaseTonebufferInterface(m_id); }
    OurTick(const OurTick&) = delete;
    OurTick& operator=(const OurTick&) = delete;

    void tick()
    {
        ++m_seq;
        const uint64_t now = m_clock.wallMs();
        for (int i = 0; i < m_members; ++i) {
            const Bytes& packet = tone(i)[m_seq % kToneFrames];
            m_buffer->addPacket(now, memberKey(i), m_seq, packet.data(), static_cast<int>(packet.size()), 0, 0);
        }
        int len = 0;
        m_played += m_buffer->getFrame(now, m_out.data(), &len) ? 1 : 0;
        benchmark::DoNotOptimize(m_out.data());
        m_clock.advance(20);
    }
    int64_t played() const { return m_played; }

private:
    kelo::test::ManualClock m_clock;
    int m_members;
    int m_id = 0;
    kelo::video::ITonebuffer* m_buffer = nullptr;
    std::vector<int16_t> m_out = std::vector<int16_t>(kFrameSamples);
    uint32_t m_seq = 0;
    int64_t m_played = 0;
};

void BM_AudioTick_NaiveMap(benchmark::State& state)
{
    NaiveTick naive(static_cast<int>(state.range(0)));
    kelo_bench::Timer timer(state);
    for (auto _ : state) {
        naive.tick();
    }
    state.SetItemsProcessed(state.iterations());
    timer.baseline(caseOf(state));
}
BENCHMARK(BM_AudioTick_NaiveMap)->Arg(1)->Arg(4)->Arg(16);

void BM_AudioTick_Tonebuffer(benchmark::State& state)
{
    OurTick ours(static_cast<int>(state.range(0)));
    kelo_bench::Timer timer(state);
    for (auto _ : state) {
        ours.tick();
    }
    state.SetItemsProcessed(state.iterations());
    state.counters["played_share"] = static_cast<double>(ours.played()) / static_cast<double>(state.iterations());
    timer.costRatio(caseOf(state), "cost_vs_naive");
}
BENCHMARK(BM_AudioTick_Tonebuffer)->Arg(1)->Arg(4)->Arg(16);

// Both buffers tick by tick in turn, the one that goes first alternating, each timed on its own:
// a swing of the machine's load falls on both alike. "cost_vs_naive" is our time over the naive
// buffer's in the same loop.
void BM_AudioTick_Interleaved(benchmark::State& state)
{
    using Clock = std::chrono::steady_clock;
    const int members = static_cast<int>(state.range(0));
    NaiveTick naive(members);
    OurTick ours(members);
    Clock::duration naiveTime{0};
    Clock::duration ourTime{0};
    bool naiveFirst = true;
    for (auto _ : state) {
        for (int side = 0; side < 2; ++side) {
            const auto started = Clock::now();
            if ((side == 0) == naiveFirst) {
                naive.tick();
                naiveTime += Clock::now() - started;
            } else {
                ours.tick();
                ourTime += Clock::now() - started;
            }
        }
        naiveFirst = !naiveFirst;
    }
    state.SetItemsProcessed(state.iterations());
    if (naiveTime.count() > 0) {
        state.counters["cost_vs_naive"] =
            std::chrono::duration<double>(ourTime) / std::chrono::duration<double>(naiveTime);
    }
    state.counters["played_share"] = static_cast<double>(ours.played()) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_AudioTick_Interleaved)->Arg(1)->Arg(4)->Arg(16);

} // namespace
