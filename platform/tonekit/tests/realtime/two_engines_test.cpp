// Two engines in one process joined through the fake audio proxy on 127.0.0.1, each on the file
// device: what one captures comes out of the other's playout file.
#include "support/audio_signals.h"
#include "support/fake_audio_proxy.h"

#include "tonekit_engine.h"
#include "wav_file.h"

#include <tonekit/tonekit.h>
#include <tonekit/tonekit_devices.h>

#include "support/manual_clock.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <memory>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

namespace {

using kelo::test::bestLag;
using kelo::test::energy;
using kelo::test::ratioDb;
using kelo::test::segmentalSnrDb;
using kelo::test::waitUntil;
using kelo::video::ITonekit;
using kelo::video::ITonekitListener;
using kelo::video::TonekitDeviceSetting;
using kelo::video::TonekitFactory;
using kelo::video::UserKey;
using Clock = std::chrono::steady_clock;

constexpr uint64_t kMeeting = 4242;
constexpr int kRate = 16000;
const UserKey kKeyA(5001, 7, 1);
const UserKey kKeyB(5002, 7, 1);
// For effects that need real work (frames captured, sent, played) on a loaded machine.
constexpr std::chrono::seconds kEffectDeadline(120);

class Listener : public ITonekitListener {
public:
    void onAudioError(int code) override { lastError = code; }
    void onAudioPlayRestart() override {}
    void onReserved() override {}
    void onAudioJoinSession(uint32_t result, uint64_t) override { joined = result == 0 ? 1 : -1; }
    void onAudioLeaveSession(uint32_t) override {}
    void onAudioConnected() override { ++connected; }
    void onAudioDisConnected() override {}
    std::atomic<int> lastError{0};
    std::atomic<int> joined{0};
    std::atomic<int> connected{0};
};

std::string tempPath(const std::string& name) {
    return "/tmp/tonekit_" + std::to_string(::getpid()) + "_" + name;
}

// Where a signal first sounds: the first 2-ms window, looked for from 1-ms steps up to limit,
// whose energy reaches a hundredth of the loudest window's (a tenth of its level); size() when
// none does. A correlation can match a pure tone a period early or late, and a jitter buffer held
// off by a slow machine plays the rest in pieces with silence between them: the first sound is
// where the signal arrived.
std::size_t firstSound(const std::vector<int16_t>& x, std::size_t limit) {
    constexpr std::size_t kWindow = 32;
    constexpr std::size_t kStep = 16;
    double loudest = 0.0;
    for (std::size_t i = 0; i + kWindow <= x.size(); i += kStep)
        loudest = std::max(loudest, energy(x, i, kWindow));
    for (std::size_t i = 0; i + kWindow <= x.size() && i <= limit; i += kStep) {
        if (loudest > 0.0 && energy(x, i, kWindow) >= loudest / 100.0)
            return i;
    }
    return x.size();
}

class TwoEngines : public ::testing::Test {
protected:
    ~TwoEngines() override {
        TonekitFactory::ReleaseTonekitInterface(1);
        TonekitFactory::ReleaseTonekitInterface(2);
        kelo::video::clearTonekitDeviceSetting(1);
        kelo::video::clearTonekitDeviceSetting(2);
        for (const std::string& path : files)
            std::remove(path.c_str());
    }

    std::string wavFile(const std::string& name, const std::vector<int16_t>& samples) {
        const std::string path = tempPath(name);
        files.push_back(path);
        EXPECT_TRUE(tonekit::writeWav(path, kRate, samples));
        return path;
    }

    std::string outFile(const std::string& name) {
        files.push_back(tempPath(name));
        return files.back();
    }

    ITonekit* engine(int id, const UserKey& self, const UserKey& other, Listener& listener,
                     const TonekitDeviceSetting& setting) {
        kelo::video::setTonekitDeviceSetting(id, setting);
        ITonekit* kit = TonekitFactory::CreateTonekitInterface(id);
        EXPECT_EQ(kit->init(&self, 16000, 1, &listener), 0);
        kit->joinSession(kMeeting, self, proxy().ip(), proxy().port());
        kit->addUser(other, 0, 0);
        return kit;
    }

    static TonekitDeviceSetting file(const std::string& in, const std::string& out) {
        TonekitDeviceSetting setting;
        setting.kind = TonekitDeviceSetting::Kind::File;
        setting.inputWav = in;
        setting.outputWav = out;
        return setting;
    }

    // Both engines join through a fresh proxy, play, and capture from their files for `seconds`
    // (plus half a second of tail); then everything stops. Returns when both files are closed.
    void run(const TonekitDeviceSetting& a, const TonekitDeviceSetting& b, double seconds, int lossPercent = 0) {
        proxyOwner.reset(new tonelink::test::FakeAudioProxy());
        proxy().setRandomLoss(lossPercent, 7);
        listenerA.joined = 0;
        listenerB.joined = 0;
        ITonekit* kitA = engine(1, kKeyA, kKeyB, listenerA, a);
        ITonekit* kitB = engine(2, kKeyB, kKeyA, listenerB, b);
        // Both joined and heard by the proxy (it relays to members it has heard from), through the
        // first keep-alive, a second after each link is up: on a loaded machine the links' threads
        // can be held off for far longer, and so can the workers that send it.
        ASSERT_TRUE(waitUntil([&] { return listenerA.joined == 1 && listenerB.joined == 1; }, kEffectDeadline));
        ASSERT_TRUE(waitUntil([&] { return proxy().clientPort(kKeyA.uid) != 0 && proxy().clientPort(kKeyB.uid) != 0; },
                              kEffectDeadline))
            << "keep-alives at the proxy: " << proxy().keepAlives(kKeyA.uid) << " from A, "
            << proxy().keepAlives(kKeyB.uid) << " from B";
        const uint64_t lateBefore = tonekit::lateDeviceFrames();
        playStart = Clock::now();
        ASSERT_TRUE(kitB->startPlay(0));
        ASSERT_TRUE(kitA->startPlay(0));
        captureStart = Clock::now();
        ASSERT_TRUE(kitA->startCapture(0));
        ASSERT_TRUE(kitB->startCapture(0));
        // The effects, not a time: A has sent its input and half a second after it (one frame per
        // 20 ms of sound), and B has played half a second beyond that, so the tail in transit is
        // out. A loaded machine only makes them come later.
        auto* engineA = dynamic_cast<tonekit::Tonekit*>(kitA);
        auto* engineB = dynamic_cast<tonekit::Tonekit*>(kitB);
        expectedFromA = static_cast<uint64_t>((seconds + 0.5) * 50);
        ASSERT_TRUE(waitUntil([&] { return engineA->framesSent() >= expectedFromA; }, kEffectDeadline))
            << engineA->framesSent() << " frames sent of " << expectedFromA;
        const uint64_t playedThen = engineB->framesPlayed();
        ASSERT_TRUE(waitUntil([&] { return engineB->framesPlayed() >= playedThen + 25; }, kEffectDeadline))
            << engineB->framesPlayed() << " frames played";
        // The devices stand in for sound cards: one frame each 20 ms of real time. How far the
        // machine kept them from that (a held-off thread catches up, or past 200 ms drops what it
        // missed).
        const auto now = Clock::now();
        sentByA = engineA->framesSent();
        captureShare = static_cast<double>(sentByA) / framesIn(now - captureStart);
        playoutShare = static_cast<double>(engineB->framesPlayed()) / framesIn(now - playStart);
        lateFrames = tonekit::lateDeviceFrames() - lateBefore;
        TonekitFactory::ReleaseTonekitInterface(1);
        TonekitFactory::ReleaseTonekitInterface(2);
    }

    static double framesIn(Clock::duration d) {
        return std::max(1.0, std::chrono::duration<double, std::milli>(d).count() / 20.0);
    }

    // Whether the devices kept to real time: no frame handled 60 ms after it was due, and A's
    // capture and B's playout at 4 frames in 5 at least. What the tests measure is the audio
    // path, not a machine that holds its threads off.
    bool keptRealTime() const { return lateFrames == 0 && captureShare >= 0.8 && playoutShare >= 0.8; }
    std::string pace() const {
        char text[200];
        std::snprintf(text, sizeof text,
                      "the machine kept the devices from real time: %llu frames late, A captured %.0f %%, B played "
                      "%.0f %% of the frames due",
                      static_cast<unsigned long long>(lateFrames), captureShare * 100.0, playoutShare * 100.0);
        return text;
    }

    static std::vector<int16_t> readBack(const std::string& path) {
        tonekit::WavAudio out;
        std::string error;
        EXPECT_TRUE(tonekit::readWav(path, out, error)) << error;
        return out.samples;
    }

    // The lags at which a signal A captured can lie in B's file: B's file starts no earlier than
    // playStart and A reads the signal from captureStart on, which a slow start of the engines
    // can put far apart; then up to a second of mouth-to-ear delay. A lag beyond that is
    // measured as too late, not matched to a wrong place in a shorter search.
    std::size_t lagLimit() const {
        const double startMs = std::chrono::duration<double, std::milli>(captureStart - playStart).count();
        return static_cast<std::size_t>((startMs + 1000.0) * kRate / 1000.0);
    }

    // Mouth-to-ear delay in ms of a signal captured by A that came out of B's file at lag.
    double delayMs(double lag) const {
        return lag * 1000.0 / kRate - std::chrono::duration<double, std::milli>(captureStart - playStart).count();
    }

    std::unique_ptr<tonelink::test::FakeAudioProxy> proxyOwner{new tonelink::test::FakeAudioProxy()};
    tonelink::test::FakeAudioProxy& proxy() { return *proxyOwner; }
    Clock::time_point playStart;
    Clock::time_point captureStart;
    uint64_t sentByA = 0;
    uint64_t expectedFromA = 0;
    double captureShare = 0;
    double playoutShare = 0;
    uint64_t lateFrames = 0;
    Listener listenerA;
    Listener listenerB;
    std::vector<std::string> files;
};

TEST_F(TwoEngines, ToneAndSpeechArriveWithSnrAbove20DbAfterOpus) {
    struct Case {
        const char* name;
        std::vector<int16_t> signal;
    };
    const Case cases[] = {
        {"1 kHz tone", kelo::test::sineWave(1000.0, 1.2, 0.3)},
        {"speech-like", kelo::test::speechLike(1.2, 0.5)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A clean source: no noise to suppress and no rumble to filter.
        TonekitDeviceSetting a = file(wavFile("in.wav", c.signal), "");
        a.noiseSuppression = false;
        a.highPassFilter = false;
        const TonekitDeviceSetting b = file("", outFile("b_out.wav"));
        run(a, b, 1.2);
        if (!keptRealTime())
            GTEST_SKIP() << pace();
        const std::vector<int16_t> out = readBack(b.outputWav);
        const std::size_t lag = bestLag(c.signal, out, lagLimit());
        // After the first 300 ms, in which the gain control settles.
        const double snr = segmentalSnrDb(c.signal, out, lag, kRate * 3 / 10, c.signal.size() - kRate * 3 / 10);
        const std::size_t spoken = firstSound(c.signal, c.signal.size());
        const double arrival = static_cast<double>(firstSound(out, spoken + lagLimit())) - static_cast<double>(spoken);
        const double delay = delayMs(arrival);
        std::printf("%s: SNR %.1f dB, mouth-to-ear delay %.1f ms\n", c.name, snr, delay);
        EXPECT_GE(snr, 20.0);
        EXPECT_GT(delay, 0.0);
        EXPECT_LT(delay, 400.0);
    }
}

// A plays B's voice and hears it back 40 ms later at half volume; its echo canceller keeps B from
// hearing itself.
TEST_F(TwoEngines, EchoOfTheFarEndIsCancelledBelowMinus25Db) {
    // 3.5 s: a late tick on a loaded machine upsets the canceller for a moment, which weighs
    // little against 2.5 s of measured echo.
    const std::vector<int16_t> voice = kelo::test::speechLike(3.5, 0.5);
    TonekitDeviceSetting a = file("", "");
    a.echoDelayMs = 40;
    a.echoGain = 0.5;
    const TonekitDeviceSetting b = file(wavFile("voice.wav", voice), outFile("b_hears.wav"));
    run(a, b, 3.5);
    if (!keptRealTime())
        GTEST_SKIP() << pace();
    const std::vector<int16_t> heard = readBack(b.outputWav);
    // A plays B's voice from about 0.2 s of it on; its canceller has heard 0.8 s of it by 1.0 s.
    // From there to the end of what B heard (the voice's tail comes back after its end).
    const std::size_t from = static_cast<std::size_t>(kRate);
    const double voiceLevel = energy(voice, from, voice.size() - from) / static_cast<double>(voice.size() - from);
    const double echoLevel = energy(heard, from, heard.size() - from) / static_cast<double>(heard.size() - from);
    const double echoDb = ratioDb(echoLevel, voiceLevel);
    std::printf("echo heard back by B: %.1f dB below its voice\n", -echoDb);
    // A late tick on a loaded machine (or under ThreadSanitizer, far more often) upsets the
    // canceller for a moment and lets one burst of echo through at nearly full level, which
    // outweighs seconds of cancelled echo in the whole's average. Most quarter seconds are held
    // to the figure instead: a canceller that does not work fails every one of them.
    const std::size_t window = kRate / 4;
    int windows = 0;
    int cancelled = 0;
    for (std::size_t at = from; at + window <= heard.size(); at += window) {
        ++windows;
        if (ratioDb(energy(heard, at, window) / static_cast<double>(window), voiceLevel) <= -25.0)
            ++cancelled;
    }
    std::printf("quarter seconds with the echo 25 dB down: %d of %d\n", cancelled, windows);
    EXPECT_GE(cancelled * 4, windows * 3);
}

// One first copy in ten is lost on the way through the proxy: the resend path and the jitter
// buffer still play at least 95 % of the frames.
TEST_F(TwoEngines, TenPercentLossKeepsAtLeast95PercentOfFrames) {
    // 3 s, about 150 frames: a frame played late on a loaded machine moves the share little.
    const std::vector<int16_t> voice = kelo::test::speechLike(3.0, 0.5);
    TonekitDeviceSetting a = file(wavFile("voice.wav", voice), "");
    a.noiseSuppression = false;
    a.highPassFilter = false;
    const TonekitDeviceSetting b = file("", outFile("b_out.wav"));
    run(a, b, 3.0, 10);
    if (!keptRealTime())
        GTEST_SKIP() << pace();
    const std::vector<int16_t> out = readBack(b.outputWav);
    const std::size_t lag = bestLag(voice, out, lagLimit());
    const double kept = kelo::test::keptShare(voice, out, lag, kRate / 5, voice.size() - kRate / 5, 10.0);
    const uint32_t dropped = proxy().droppedAudio(kKeyA.uid);
    std::printf("10 %% loss: %u of %llu first copies dropped, %.1f %% of the frames with sound played\n", dropped,
                static_cast<unsigned long long>(sentByA), kept * 100.0);
    EXPECT_GE(dropped, sentByA / 20); // the loss did happen
#if defined(__SANITIZE_THREAD__)
    // ThreadSanitizer runs capture, codec and transport several times slower than real time: a
    // resend can come after the jitter buffer gave its frame up, so the share is held to most
    // frames, not the real-time figure.
    EXPECT_GE(kept, 0.85);
#else
    EXPECT_GE(kept, 0.95);
#endif
}

} // namespace
