// The audio engine: mouth-to-ear delay through the fake audio proxy on loopback (two engines on
// the file device), against a direct pipe from one file device to the other through Opus alone;
// and the receive side's CPU per second of audio per member (jitter buffer, decoding, mixing) for
// 1, 4 and 16 members, against decoding with the codec layer and summing in a plain loop.
#include <benchmark/benchmark.h>

#include "audio_device.h"
#include "tonekit_engine.h"
#include "wav_file.h"

#include <tonebuffer/tonebuffer.h>
#include <tonekit/tonekit.h>
#include <tonekit/tonekit_devices.h>
#include <tonepress/tonepress.h>

#include "support/audio_signals.h"
#include "support/fake_audio_proxy.h"
#include "support/manual_clock.h"

#include <unistd.h>

#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using kelo::audio::IAudioDecoder;
using kelo::audio::IAudioEncoder;
using kelo::audio::TonepressFactory;
using kelo::video::ITonekit;
using kelo::video::ITonekitListener;
using kelo::video::TonekitDeviceSetting;
using kelo::video::TonekitFactory;
using kelo::video::UserKey;
using Clock = std::chrono::steady_clock;

constexpr int kRate = 16000;
// One 20-ms frame: 16000 * 0.02 = 320 samples, or 640 bytes of 16-bit audio.
constexpr int kFrame = 320;

// 20-ms bursts of a 1 kHz tone every 250 ms, from 100 ms on.
std::vector<int16_t> bursts(double seconds, std::vector<std::size_t>& onsets) {
    std::vector<int16_t> out(static_cast<std::size_t>(seconds * kRate), 0);
    // Starts are 1600, 5600, 9600 and so on, and a burst that would not fit whole is left out.
    // Three seconds (48000 samples) give 12 bursts, the last at 45600.
    for (std::size_t start = kRate / 10; start + kFrame < out.size(); start += kRate / 4) {
        onsets.push_back(start);
        for (std::size_t i = 0; i < static_cast<std::size_t>(kFrame); ++i)
            out[start + i] = static_cast<int16_t>(16000.0 * std::sin(2.0 * M_PI * 1000.0 * i / kRate));
    }
    return out;
}

// Onsets in a received signal: the first loud sample after at least 100 ms of quiet.
std::vector<std::size_t> findOnsets(const std::vector<int16_t>& x) {
    std::vector<std::size_t> onsets;
    // Starts above the 100-ms limit, so a signal that is loud from its first sample still yields
    // an onset there.
    std::size_t quiet = kRate;
    for (std::size_t i = 0; i < x.size(); ++i) {
        if (std::abs(static_cast<int>(x[i])) > 3000) {
            // The tone itself dips under the threshold around each zero crossing, but only for a
            // few samples, so a burst counts once. The 230 ms between bursts is well over the 1600
            // samples needed to arm the next onset.
            if (quiet >= static_cast<std::size_t>(kRate / 10))
                onsets.push_back(i);
            quiet = 0;
        } else {
            ++quiet;
        }
    }
    return onsets;
}

// Delays in ms: each sent onset against the first received onset after it.
std::vector<double> delays(const std::vector<std::size_t>& sent, const std::vector<std::size_t>& received,
                           double offsetMs) {
    std::vector<double> out;
    for (std::size_t s : sent) {
        for (std::size_t r : received) {
            // Sample positions count from the start of each side's own recording; offsetMs brings
            // them onto one time line. Sent at 1600, received at 3200 with an offset of -5 gives
            // 100 - 5 = 95 ms.
            const double ms = (static_cast<double>(r) - static_cast<double>(s)) * 1000.0 / kRate + offsetMs;
            // The window is shorter than the 250 ms between bursts, so a received onset can match
            // only one sent burst. A lost burst adds no value, instead of being paired with the
            // next one.
            if (ms > 0.0 && ms < 240.0) {
                out.push_back(ms);
                break;
            }
        }
    }
    return out;
}

double percentile(std::vector<double> v, double p) {
    if (v.empty())
        return 0.0;
    std::sort(v.begin(), v.end());
    return v[static_cast<std::size_t>(p * static_cast<double>(v.size() - 1) + 0.5)];
}

class QuietListener : public ITonekitListener {
public:
    void onAudioError(int) override {}
    void onAudioPlayRestart() override {}
    void onReserved() override {}
    void onAudioJoinSession(uint32_t, uint64_t) override { ++joined; }
    void onAudioLeaveSession(uint32_t) override {}
    void onAudioConnected() override {}
    void onAudioDisConnected() override {}
    std::atomic<int> joined{0};
};

bool waitFor(const std::function<bool()>& done) {
    // Polls every 10 ms for up to 3 seconds. The condition is evaluated once more at the end, so a
    // change during the last sleep still counts.
    for (int i = 0; i < 300 && !done(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return done();
}

// Two engines through the fake proxy: A captures the signal, B's playout file is read back.
std::vector<double> engineDelays(const std::vector<int16_t>& signal, const std::vector<std::size_t>& onsets) {
    // The process id keeps the files of benchmark runs going on at the same time apart.
    const std::string in = "/tmp/tonekit_bench_in_" + std::to_string(::getpid()) + ".wav";
    const std::string out = "/tmp/tonekit_bench_out_" + std::to_string(::getpid()) + ".wav";
    tonekit::writeWav(in, kRate, signal);
    tonelink::test::FakeAudioProxy proxy;
    TonekitDeviceSetting a;
    a.kind = TonekitDeviceSetting::Kind::File;
    a.inputWav = in;
    // Both filters are off on the capturing side, so the bursts are measured without these two
    // stages.
    a.noiseSuppression = false;
    a.highPassFilter = false;
    TonekitDeviceSetting b;
    b.kind = TonekitDeviceSetting::Kind::File;
    b.outputWav = out;
    // Settings are filed under the ids the engines are created with below, so they are put in
    // place first.
    kelo::video::setTonekitDeviceSetting(61, a);
    kelo::video::setTonekitDeviceSetting(62, b);
    const UserKey keyA(9001, 7, 1), keyB(9002, 7, 1);
    QuietListener listenerA, listenerB;
    ITonekit* kitA = TonekitFactory::CreateTonekitInterface(61);
    ITonekit* kitB = TonekitFactory::CreateTonekitInterface(62);
    kitA->init(&keyA, kRate, 1, &listenerA);
    kitB->init(&keyB, kRate, 1, &listenerB);
    kitA->joinSession(77, keyA, proxy.ip(), proxy.port());
    kitB->joinSession(77, keyB, proxy.ip(), proxy.port());
    kitA->addUser(keyB, 0, 0);
    kitB->addUser(keyA, 0, 0);
    // Capture waits until the proxy has a port for both clients; otherwise the first bursts could
    // be sent before B can be reached.
    waitFor([&] { return proxy.clientPort(keyA.uid) != 0 && proxy.clientPort(keyB.uid) != 0; });
    // Each start is stamped just before its call. Playout begins first, so its recording has a
    // head start of capture - play, which is subtracted from the delays at the end.
    const Clock::time_point play = Clock::now();
    kitB->startPlay(0);
    const Clock::time_point capture = Clock::now();
    kitA->startCapture(0);
    // The length of the signal plus 300 ms for the last burst to come through: 3300 ms for three
    // seconds.
    std::this_thread::sleep_for(std::chrono::milliseconds(signal.size() * 1000 / kRate + 300));
    // Both engines go before the playout file is read back, so nothing is still writing to it.
    TonekitFactory::ReleaseTonekitInterface(61);
    TonekitFactory::ReleaseTonekitInterface(62);
    kelo::video::clearTonekitDeviceSetting(61);
    kelo::video::clearTonekitDeviceSetting(62);
    tonekit::WavAudio heard;
    std::string error;
    tonekit::readWav(out, heard, error);
    std::remove(in.c_str());
    std::remove(out.c_str());
    return delays(onsets, findOnsets(heard.samples),
                  -std::chrono::duration<double, std::milli>(capture - play).count());
}

// The floor: the same paced capture and playout, with Opus in between and a queue for a network.
std::vector<double> directDelays(const std::vector<int16_t>& signal, const std::vector<std::size_t>& onsets) {
    // Guards the queue alone. The recording in heard belongs to the player thread until join, and
    // is read here only after that.
    std::mutex lock;
    std::deque<std::vector<unsigned char>> queue;
    std::atomic<bool> run{true};
    std::vector<int16_t> heard;
    const Clock::time_point play = Clock::now();
    std::thread player([&] {
        IAudioDecoder* decoder = TonepressFactory::CreateAudioDecoder(kelo::audio::kAudioCodecOpus);
        decoder->init(kRate, 1);
        tonekit::FramePacer pacer;
        int16_t frame[kFrame];
        while (run.load()) {
            std::vector<unsigned char> packet;
            {
                std::lock_guard<std::mutex> guard(lock);
                if (!queue.empty()) {
                    packet = std::move(queue.front());
                    queue.pop_front();
                }
            }
            // A tick with no packet waiting plays silence. Since heard grows by one frame per tick
            // either way, a sample's position in it remains a measure of time.
            std::fill(frame, frame + kFrame, 0);
            if (!packet.empty())
                decoder->decode(packet.data(), static_cast<int>(packet.size()), frame, sizeof(frame));
            // Decoding comes before the wait, so the frame is ready when its tick arrives.
            pacer.wait();
            heard.insert(heard.end(), frame, frame + kFrame);
        }
        TonepressFactory::ReleaseAudioDecoder(decoder);
    });
    const Clock::time_point capture = Clock::now();
    IAudioEncoder* encoder = TonepressFactory::CreateAudioEncoder(kelo::audio::kAudioCodecOpus);
    encoder->init(kRate, 1, tonekit::Tonekit::kOpusBitrate);
    tonekit::FramePacer pacer;
    for (std::size_t at = 0; at + kFrame <= signal.size(); at += kFrame) {
        // Holds each frame back to its turn, as a live capture would, instead of encoding the
        // whole signal at once.
        pacer.wait();
        std::vector<unsigned char> packet(1276);
        const int n = encoder->encode(&signal[at], kFrame * 2, packet.data(), static_cast<int>(packet.size()));
        // A negative result from the encoder becomes an empty packet, not a huge size; the player
        // turns it into a silent frame.
        packet.resize(static_cast<std::size_t>(std::max(n, 0)));
        // Taken after the pacing and encoding, so the player is never kept waiting for the queue
        // during those.
        std::lock_guard<std::mutex> guard(lock);
        queue.push_back(std::move(packet));
    }
    // Gives the player ten more frame times to empty the queue before it is told to stop.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    run = false;
    player.join();
    TonepressFactory::ReleaseAudioEncoder(encoder);
    return delays(onsets, findOnsets(heard), -std::chrono::duration<double, std::milli>(capture - play).count());
}

void BM_MouthToEar(benchmark::State& state) {
    std::vector<std::size_t> onsets;
    const std::vector<int16_t> signal = bursts(3.0, onsets);
    std::vector<double> engine, direct;
    for (auto _ : state) {
        engine = engineDelays(signal, onsets);
        direct = directDelays(signal, onsets);
    }
    const double p50 = percentile(engine, 0.5);
    state.counters["p50_ms"] = p50;
    state.counters["p95_ms"] = percentile(engine, 0.95);
    state.counters["direct_p50_ms"] = percentile(direct, 0.5);
    state.counters["direct_p95_ms"] = percentile(direct, 0.95);
    // The lower bound avoids a division by zero when no direct burst was matched and the
    // percentile is 0.
    state.counters["ratio_p50"] = p50 / std::max(percentile(direct, 0.5), 1e-9);
    // How many sent bursts were matched, out of 12; a lower number means the percentiles rest on
    // fewer values.
    state.counters["bursts"] = static_cast<double>(engine.size());
}
// One iteration already lasts over six seconds, and each one replaces the delays of the one
// before. Real time is reported because the run mostly sleeps, which CPU time would not show.
BENCHMARK(BM_MouthToEar)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// One second of speech per member, encoded once.
std::vector<std::vector<std::vector<unsigned char>>> encodedMembers(int members) {
    const std::vector<int16_t> voice = kelo::test::speechLike(1.0, 0.4);
    IAudioEncoder* encoder = TonepressFactory::CreateAudioEncoder(kelo::audio::kAudioCodecOpus);
    encoder->init(kRate, 1, tonekit::Tonekit::kOpusBitrate);
    std::vector<std::vector<unsigned char>> packets;
    // Only whole frames are encoded; a shorter rest at the end is dropped. One second makes 50
    // packets.
    for (std::size_t at = 0; at + kFrame <= voice.size(); at += kFrame) {
        std::vector<unsigned char> packet(1276);
        const int n = encoder->encode(&voice[at], kFrame * 2, packet.data(), static_cast<int>(packet.size()));
        packet.resize(static_cast<std::size_t>(std::max(n, 0)));
        packets.push_back(packet);
    }
    TonepressFactory::ReleaseAudioEncoder(encoder);
    // All members share the same content, each with its own copy of the packets.
    return std::vector<std::vector<std::vector<unsigned char>>>(static_cast<std::size_t>(members), packets);
}

double threadCpuMs() {
    // This clock advances only while the calling thread runs, so other processes' turns on the CPU
    // are left out, as is work done on other threads.
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return ts.tv_sec * 1000.0 + ts.tv_nsec / 1e6;
}

// The receive side of the engine for one second of audio: every member's packet into the jitter
// buffer and one mixed frame out per 20-ms tick, on the manual clock; and, as the baseline, the
// codec layer decoding the same packets with a plain loop summing the frames. Both are timed on
// the thread's CPU clock; the counters give ms of CPU per second of audio per member.
void BM_MixPerMember(benchmark::State& state) {
    const int members = static_cast<int>(state.range(0));
    const auto packets = encodedMembers(members);
    kelo::test::ManualClock clock;
    kelo::video::ITonebuffer* buffer = kelo::video::TonebufferFactory::CreateTonebufferInterface(71);
    buffer->init(nullptr, UserKey(1, 7, 1));
    for (int m = 0; m < members; ++m)
        buffer->addUser(UserKey(100 + static_cast<uint64_t>(m), 7, 1));
    std::vector<IAudioDecoder*> decoders;
    for (int m = 0; m < members; ++m) {
        // One decoder per member, kept across iterations: Opus decoding carries state from frame
        // to frame, so streams cannot share one.
        decoders.push_back(TonepressFactory::CreateAudioDecoder(kelo::audio::kAudioCodecOpus));
        decoders.back()->init(kRate, 1);
    }
    // Runs on across iterations while tick starts again at 0, so the buffer sees one unbroken
    // stream. With 50 packets the second iteration begins at 51.
    uint32_t seq = 1;
    char out[kFrame * 2];
    int16_t pcm[kFrame];
    // Wider than a sample, so the sum cannot overflow: 16 members at 32768 reach 524288.
    int32_t sum[kFrame];
    int16_t plain[kFrame];
    double engineMs = 0.0, baselineMs = 0.0;
    for (auto _ : state) {
        const double t0 = threadCpuMs();
        for (std::size_t tick = 0; tick < packets[0].size(); ++tick, ++seq) {
            const uint64_t now = protoSystemTime64();
            for (int m = 0; m < members; ++m) {
                const auto& p = packets[static_cast<std::size_t>(m)][tick];
                buffer->addPacket(now, UserKey(100 + static_cast<uint64_t>(m), 7, 1), seq, p.data(),
                                  static_cast<int>(p.size()), 0, 0);
            }
            int len = 0;
            buffer->getFrame(now, out, &len);
            benchmark::DoNotOptimize(out);
            // Moves on by the length of one frame, so packets arrive and frames are taken at the
            // pace of live audio without any real waiting.
            clock.advance(20);
        }
        // One reading ends the engine's share and starts the baseline's, so both cover the same
        // packets within each iteration.
        const double t1 = threadCpuMs();
        for (std::size_t tick = 0; tick < packets[0].size(); ++tick) {
            std::fill(sum, sum + kFrame, 0);
            for (int m = 0; m < members; ++m) {
                const auto& p = packets[static_cast<std::size_t>(m)][tick];
                decoders[static_cast<std::size_t>(m)]->decode(p.data(), static_cast<int>(p.size()), pcm, sizeof(pcm));
                for (int i = 0; i < kFrame; ++i)
                    sum[i] += pcm[i];
            }
            // Loud sums are clipped to the 16-bit range instead of wrapping: 40000 becomes 32767.
            for (int i = 0; i < kFrame; ++i)
                plain[i] = static_cast<int16_t>(std::max(-32768, std::min(32767, sum[i])));
            benchmark::DoNotOptimize(plain);
        }
        baselineMs += threadCpuMs() - t1;
        engineMs += t1 - t0;
    }
    for (IAudioDecoder* d : decoders)
        TonepressFactory::ReleaseAudioDecoder(d);
    kelo::video::TonebufferFactory::ReleaseTonebufferInterface(71);
    // Each iteration handles one second of audio for every member, so this is the number of
    // member-seconds. 80 ms over 10 iterations with 4 members comes to 2 ms each.
    const double perMember = static_cast<double>(state.iterations()) * members;
    state.counters["engine_cpu_ms_per_s_per_member"] = engineMs / perMember;
    state.counters["plain_cpu_ms_per_s_per_member"] = baselineMs / perMember;
    state.counters["ratio"] = engineMs / std::max(baselineMs, 1e-9);
}
BENCHMARK(BM_MixPerMember)->Arg(1)->Arg(4)->Arg(16)->Unit(benchmark::kMillisecond);

} // namespace
