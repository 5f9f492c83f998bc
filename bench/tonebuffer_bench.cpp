// One 20-ms playout tick of the audio receive side for 1, 4 and 16 members: each member's Opus
// packet goes in, then the tick's frame comes out decoded and mixed. Against a naive buffer on the
// same packets and the same decoder: a map of frames per member by sequence number, the oldest
// taken per tick, decoded and summed. "cost_vs_naive" is our cost per tick over the naive one's.
#include <tonebuffer/tonebuffer.h>
#include <tonepress/tonepress.h>

#include "bench_ratio.h"
#include "support/manual_clock.h"

#include <benchmark/benchmark.h>

#include <algorithm>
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

void BM_AudioTick_NaiveMap(benchmark::State& state)
{
    const int members = static_cast<int>(state.range(0));
    struct Member {
        std::map<uint32_t, Bytes> frames;
        kelo::audio::IAudioDecoder* decoder;
    };
    std::vector<Member> buffers(static_cast<size_t>(members));
    for (Member& m : buffers) {
        m.decoder = kelo::audio::TonepressFactory::CreateAudioDecoder(kelo::audio::kAudioCodecOpus);
        m.decoder->init(kRate, 1);
    }
    std::vector<int16_t> pcm(kFrameSamples);
    std::vector<int32_t> sum(kFrameSamples);
    std::vector<int16_t> out(kFrameSamples);
    uint32_t seq = 0;
    kelo_bench::Timer timer(state);
    for (auto _ : state) {
        ++seq;
        for (int i = 0; i < members; ++i) {
            const Bytes& packet = tone(i)[seq % kToneFrames];
            buffers[static_cast<size_t>(i)].frames[seq] = packet;
        }
        std::fill(sum.begin(), sum.end(), 0);
        for (Member& m : buffers) {
            if (m.frames.empty()) {
                continue;
            }
            auto oldest = m.frames.begin();
            if (m.decoder->decode(oldest->second.data(), static_cast<int>(oldest->second.size()), pcm.data(),
                                  kFrameBytes) == kFrameBytes) {
                for (int s = 0; s < kFrameSamples; ++s) {
                    sum[s] += pcm[s];
                }
            }
            m.frames.erase(oldest);
        }
        for (int s = 0; s < kFrameSamples; ++s) {
            out[s] = static_cast<int16_t>(std::clamp(sum[s], -32768, 32767));
        }
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(state.iterations());
    timer.baseline(caseOf(state));
    for (Member& m : buffers) {
        kelo::audio::TonepressFactory::ReleaseAudioDecoder(m.decoder);
    }
}
BENCHMARK(BM_AudioTick_NaiveMap)->Arg(1)->Arg(4)->Arg(16);

void BM_AudioTick_Tonebuffer(benchmark::State& state)
{
    const int members = static_cast<int>(state.range(0));
    kelo::test::ManualClock clock;
    static int nextId = 1;
    const int id = nextId++;
    kelo::video::ITonebuffer* buffer = kelo::video::TonebufferFactory::CreateTonebufferInterface(id);
    buffer->init(nullptr, UserKey(7, 1, 2));
    for (int i = 0; i < members; ++i) {
        tone(i);
        buffer->addUser(memberKey(i));
    }
    std::vector<int16_t> out(kFrameSamples);
    uint32_t seq = 0;
    int64_t played = 0;
    kelo_bench::Timer timer(state);
    for (auto _ : state) {
        ++seq;
        const uint64_t now = clock.wallMs();
        for (int i = 0; i < members; ++i) {
            const Bytes& packet = tone(i)[seq % kToneFrames];
            buffer->addPacket(now, memberKey(i), seq, packet.data(), static_cast<int>(packet.size()), 0, 0);
        }
        int len = 0;
        played += buffer->getFrame(now, out.data(), &len) ? 1 : 0;
        benchmark::DoNotOptimize(out.data());
        clock.advance(20);
    }
    state.SetItemsProcessed(state.iterations());
    state.counters["played_share"] = static_cast<double>(played) / static_cast<double>(state.iterations());
    timer.costRatio(caseOf(state), "cost_vs_naive");
    kelo::video::TonebufferFactory::ReleaseTonebufferInterface(id);
}
BENCHMARK(BM_AudioTick_Tonebuffer)->Arg(1)->Arg(4)->Arg(16);

} // namespace
