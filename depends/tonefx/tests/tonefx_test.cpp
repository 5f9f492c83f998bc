/*
 * Drives the audio processor through its public interface only: blocks go in by processCapture or
 * processRemote, a worker thread handles them, and the result reaches a listener. Since delivery
 * is asynchronous, tests wait for a number of blocks before they look at results. Where a test
 * must show that nothing more arrives, it releases the instance first, which joins the worker. The
 * log capture is shared by all tests, so a log check shows that a line was written at some point,
 * not which test caused it.
 */
#include <tonefx/frame_flags.h>
#include <tonefx/tonefx.h>

#include "support/log_capture.h"
#include "support/manual_clock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace kelo {
namespace video {
namespace {

// One log capture for the whole program, made before the first worker thread: re-initialising
// the logger while workers log is itself a race.
kelo::test::LogCapture* g_log = nullptr;

class LogEnvironment : public ::testing::Environment {
public:
    void SetUp() override { g_log = new kelo::test::LogCapture(); }
    void TearDown() override {
        delete g_log;
        g_log = nullptr;
    }
};

// Registered during static initialisation, before the tests run. GoogleTest takes ownership of the
// environment and deletes it, so this pointer must not be deleted here.
const ::testing::Environment* const g_logEnvironment = ::testing::AddGlobalTestEnvironment(new LogEnvironment());

constexpr int kRate = 16000;
// 16000 / 50 = 320 samples of two bytes, so 640 bytes.
constexpr int kBlockBytes = kRate / 50 * 2; // 20 ms of one channel
// The word of a 16 kHz, one-channel block with voice; a block without voice has kAudioFlagNoVoice
// added.
constexpr uint32_t kMonoFlags = (1u << 17) | (1u << 21) | (1u << 24) | (1u << 28) | (1u << 29);

struct Block {
    std::vector<char> pcm;
    uint32_t flags;
};

// Keeps a copy of each delivered block. The callback runs on the worker while the test thread
// reads, so both sides go through the mutex.
class RecordingListener : public ITonefxListener {
public:
    void onCaptureProcessed(const char* pcm, int len, uint32_t flags) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_blocks.push_back(Block{std::vector<char>(pcm, pcm + len), flags});
    }

    size_t count() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_blocks.size();
    }

    bool waitFor(size_t n) {
        // The lock is taken anew for each check and not held while waiting; otherwise the worker
        // could not add the block waited for.
        return kelo::test::waitUntil([&] { return count() >= n; });
    }

    std::vector<Block> blocks() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_blocks;
    }

private:
    std::mutex m_mutex;
    std::vector<Block> m_blocks;
};

std::vector<char> pcmBlock(int bytes, int seed) {
    std::vector<char> block(bytes);
    for (int i = 0; i < bytes; ++i) {
        // The mask keeps values in 0 to 127, and the seed shifts the pattern so that neighbouring
        // blocks differ: seed 1 gives 1, 32, 63 and so on. A lost or swapped block therefore shows
        // up in a comparison.
        block[i] = static_cast<char>((i * 31 + seed) & 0x7f);
    }
    return block;
}

// Voiced harmonics of 140 Hz under two formants: enough of speech for voice detection.
std::vector<char> speechLike(int samples, int offset) {
    // offset is the index of the first sample in the whole signal. Passing the running sample
    // count keeps the phase continuous, so consecutive blocks join without a click.
    std::vector<int16_t> pcm(samples, 0);
    for (int harmonic = 1; harmonic <= 25; ++harmonic) {
        const double hz = 140.0 * harmonic;
        const double weight = 1.0 / (1.0 + std::pow((hz - 700.0) / 150.0, 2.0)) +
                              1.0 / (1.0 + std::pow((hz - 1200.0) / 150.0, 2.0));
        for (int i = 0; i < samples; ++i) {
            // The weights of all harmonics add up to less than 7, so the sum stays below 2500 * 7
            // = 17500 and fits in 16 bits. Adding the harmonic number shifts each phase, so the
            // waves do not all start together.
            pcm[i] = static_cast<int16_t>(pcm[i] + 2500.0 * weight * std::sin(2.0 * M_PI * hz * (i + offset) / kRate + harmonic));
        }
    }
    const char* bytes = reinterpret_cast<const char*>(pcm.data());
    return std::vector<char>(bytes, bytes + samples * 2);
}

class TonefxTest : public ::testing::Test {
protected:
    void SetUp() override { m_tonefx = TonefxFactory::CreateTonefxInterface(); }
    // Also runs after a test that has called release() itself; the pointer is null then, and
    // releasing null is allowed. The listener is a member of the fixture and is destroyed only
    // after this, so it outlives the worker.
    void TearDown() override { release(); }

    void release() {
        TonefxFactory::ReleaseTonefxInterface(m_tonefx);
        m_tonefx = nullptr;
    }

    void capture(const std::vector<char>& block) { m_tonefx->processCapture(block.data(), static_cast<int>(block.size())); }

    ITonefx* m_tonefx = nullptr;
    RecordingListener m_listener;
};

TEST_F(TonefxTest, InitSetsTheFlagsWordOfTheFormat) {
    struct Case {
        uint32_t rate;
        uint32_t channels;
        uint32_t expected; // the word of a block without voice
    };
    const Case cases[] = {
        {16000, 1, kMonoFlags | (1u << 16)},
        {44100, 2, (1u << 16) | (1u << 18) | (1u << 21) | (1u << 25) | (1u << 28) | (1u << 29)},
        {48000, 2, (1u << 16) | (1u << 18) | (1u << 21) | (1u << 23) | (1u << 25) | (1u << 28) | (1u << 29)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rate);
        ITonefx* tonefx = TonefxFactory::CreateTonefxInterface();
        // Declared inside the loop and alive until after the release below, because the worker may
        // still use it until then.
        RecordingListener listener;
        EXPECT_TRUE(tonefx->init(10, c.rate, c.channels, &listener));
        const std::vector<char> block = pcmBlock(640, 1);
        tonefx->processCapture(block.data(), 640);
        ASSERT_TRUE(listener.waitFor(1));
        EXPECT_EQ(listener.blocks()[0].flags, c.expected) << std::hex << listener.blocks()[0].flags;
        TonefxFactory::ReleaseTonefxInterface(tonefx);
    }
}

TEST_F(TonefxTest, WithEverySwitchOffBlocksComeBackUnchangedWithoutVoice) {
    m_tonefx->init(10, kRate, 1, &m_listener);
    EXPECT_FALSE(m_tonefx->isCaptureProcessing());
    EXPECT_FALSE(m_tonefx->isRemoteProcessing());
    std::vector<std::vector<char>> sent;
    for (int i = 0; i < 20; ++i) {
        // Speech is mixed in on purpose: with detection off even speech must come back marked as
        // without voice.
        sent.push_back(i % 2 == 0 ? pcmBlock(kBlockBytes, i) : speechLike(kBlockBytes / 2, i * 320));
        capture(sent.back());
    }
    ASSERT_TRUE(m_listener.waitFor(sent.size()));
    const std::vector<Block> got = m_listener.blocks();
    for (size_t i = 0; i < sent.size(); ++i) {
        EXPECT_EQ(got[i].pcm, sent[i]) << i;
        EXPECT_EQ(got[i].flags, kMonoFlags | kAudioFlagNoVoice) << i;
    }
}

TEST_F(TonefxTest, VoiceDetectionClearsTheNoVoiceBitForSpeechOnly) {
    m_tonefx->init(10, kRate, 1, &m_listener);
    m_tonefx->enableVAD(true);
    EXPECT_TRUE(m_tonefx->isCaptureProcessing());
    const int blocks = 50; // one second of each
    for (int i = 0; i < blocks; ++i) {
        capture(std::vector<char>(kBlockBytes, 0));
    }
    for (int i = 0; i < blocks; ++i) {
        // Each block starts 640 / 2 = 320 samples after the one before, which makes one unbroken
        // second of signal.
        capture(speechLike(kBlockBytes / 2, i * kBlockBytes / 2));
    }
    ASSERT_TRUE(m_listener.waitFor(2 * blocks));
    const std::vector<Block> got = m_listener.blocks();
    int voicedSilence = 0;
    int voicedSpeech = 0;
    for (int i = 0; i < 2 * blocks; ++i) {
        // Only the voice bit may vary between blocks; with it masked out, the word must be that of
        // the format.
        EXPECT_EQ(got[i].flags & ~kAudioFlagNoVoice, kMonoFlags);
        (i < blocks ? voicedSilence : voicedSpeech) += audioFlagsHasVoice(got[i].flags) ? 1 : 0;
    }
    EXPECT_EQ(voicedSilence, 0);
    // More than 25 of the 50 speech blocks must be voiced, not all of them, while silence allows
    // no voiced block at all.
    EXPECT_GT(voicedSpeech, blocks / 2);
}

TEST_F(TonefxTest, MasterSwitchStopsCaptureProcessingButNotTheFarEnd) {
    // mkdtemp writes the chosen name into this buffer, so it must be a writable array and not a
    // pointer to a literal.
    char folderTemplate[] = "/tmp/tonefx_dump_XXXXXX";
    ASSERT_NE(mkdtemp(folderTemplate), nullptr);
    const std::string folder = folderTemplate;
    m_tonefx->init(10, kRate, 1, &m_listener);
    m_tonefx->enableTestFile(true, folder); // no trailing "/": it is added
    m_tonefx->enableAEC(true);
    m_tonefx->enableNS(true);
    // The switches for echo and noise stay on; only the master switch is turned off, and it is the
    // capture side alone that must stop.
    m_tonefx->enableProcess(0);
    EXPECT_FALSE(m_tonefx->isCaptureProcessing());
    EXPECT_TRUE(m_tonefx->isRemoteProcessing());

    const int blocks = 10;
    std::vector<std::vector<char>> sent;
    for (int i = 0; i < blocks; ++i) {
        const std::vector<char> far = speechLike(kBlockBytes / 2, i * kBlockBytes / 2);
        m_tonefx->processRemote(far.data(), kBlockBytes);
        sent.push_back(pcmBlock(kBlockBytes, i));
        capture(sent.back());
    }
    ASSERT_TRUE(m_listener.waitFor(blocks));
    // Must come before the sizes are read, since the dumps are complete only once closed.
    release(); // closes the dumps

    const std::vector<Block> got = m_listener.blocks();
    for (int i = 0; i < blocks; ++i) {
        EXPECT_EQ(got[i].pcm, sent[i]) << i;
    }
    const std::string captured = folder + "/audio_process_captured.wav";
    const std::string remote = folder + "/audio_process_remote.wav";
    struct stat info {};
    ASSERT_EQ(stat(remote.c_str(), &info), 0);
    const off_t remoteSize = info.st_size;
    ASSERT_EQ(stat(captured.c_str(), &info), 0);
    const off_t capturedSize = info.st_size;
    // Ten far-end blocks of 640 bytes make the remote dump 6400 bytes longer. The capture dump
    // exists but holds no samples, as no capture block was processed.
    EXPECT_EQ(remoteSize - capturedSize, blocks * kBlockBytes); // same header, only far-end samples
    std::remove(captured.c_str());
    std::remove(remote.c_str());
    // rmdir removes only an empty folder, hence the two files go first.
    rmdir(folder.c_str());
}

TEST_F(TonefxTest, BadBlocksAreDroppedOrPassedOnUntouched) {
    m_tonefx->init(10, kRate, 1, &m_listener);
    m_tonefx->enableNS(true);
    m_tonefx->enableVAD(true);

    // One byte more than the frame capacity of 1600.
    const std::vector<char> oversized = pcmBlock(1601, 1);
    capture(oversized);                     // dropped: longer than a frame
    m_tonefx->processCapture(oversized.data(), -5); // dropped
    m_tonefx->processCapture(oversized.data(), 0);  // nothing to do
    m_tonefx->processCapture(nullptr, 320);         // dropped
    // 10 ms at this rate is 320 bytes, so 330 leaves 10 bytes over. It fits in a frame, and so is
    // delivered, but is not processed.
    const std::vector<char> ragged = pcmBlock(330, 2); // not whole 10-ms blocks
    capture(ragged);
    const std::vector<char> good(kBlockBytes, 0);
    capture(good);

    ASSERT_TRUE(m_listener.waitFor(2));
    // Waiting for two blocks shows only that at least two came; after the join the count of
    // exactly two is final.
    release(); // the worker has run every posted block
    const std::vector<Block> got = m_listener.blocks();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].pcm, ragged);
    EXPECT_EQ(got[0].flags, kMonoFlags | kAudioFlagNoVoice);
    // Only the size is compared, because noise suppression may change the samples of a processed
    // block.
    EXPECT_EQ(got[1].pcm.size(), good.size());
    EXPECT_TRUE(g_log->contains("invalid packet assign, len=1601 m_nCapacity=1600"));
    EXPECT_TRUE(g_log->contains("invalid packet assign, len=-5"));
    EXPECT_TRUE(g_log->contains("tonefx process capture refused, len=330"));
}

TEST_F(TonefxTest, UnsupportedRateIsLoggedAndBlocksPassUntouched) {
    m_tonefx->init(10, 44100, 1, &m_listener);
    m_tonefx->enableNS(true);
    // 441 samples, a whole 10 ms at 44100 Hz, so it is the rate and not the length that gets the
    // block refused.
    const std::vector<char> block = pcmBlock(882, 3);
    capture(block);
    ASSERT_TRUE(m_listener.waitFor(1));
    EXPECT_EQ(m_listener.blocks()[0].pcm, block);
    EXPECT_TRUE(g_log->contains("format not processed, sample_rate=44100"));
}

TEST_F(TonefxTest, NothingIsProcessedAfterReset) {
    m_tonefx->init(10, kRate, 1, &m_listener);
    capture(pcmBlock(kBlockBytes, 1));
    ASSERT_TRUE(m_listener.waitFor(1));
    m_tonefx->reset();
    for (int i = 0; i < 5; ++i) {
        capture(pcmBlock(kBlockBytes, i));
    }
    release(); // joins the worker: anything it would run has run
    EXPECT_EQ(m_listener.count(), 1u);
}

// The listener may switch processing from its callback, and the instance may be released with
// blocks still queued; neither may hang.
class SwitchingListener : public ITonefxListener {
public:
    void onCaptureProcessed(const char*, int, uint32_t) override {
        // Runs on the worker, inside the processor's own callback: if a lock needed by enableNS
        // were held during the call, this would hang. Odd calls switch suppression off, even calls
        // on.
        m_owner->enableNS(++m_calls % 2 == 0);
    }
    ITonefx* m_owner = nullptr;
    // Counted on the worker and polled by the test thread, hence atomic.
    std::atomic<int> m_calls{0};
};

TEST(TonefxLifetimeTest, ListenerMayCallBackAndReleaseDropsQueuedBlocks) {
    for (int round = 0; round < 20; ++round) {
        ITonefx* tonefx = TonefxFactory::CreateTonefxInterface();
        SwitchingListener listener;
        // Set before init, so the first callback already finds its owner.
        listener.m_owner = tonefx;
        tonefx->init(10, kRate, 1, &listener);
        tonefx->enableVAD(true);
        const std::vector<char> block = speechLike(kBlockBytes / 2, 0);
        for (int i = 0; i < 100; ++i) {
            tonefx->processRemote(block.data(), kBlockBytes);
            tonefx->processCapture(block.data(), kBlockBytes);
        }
        // Ten of the 100 capture blocks are enough to go on, so the release usually meets a queue
        // that still holds work. Twenty rounds vary the moment at which it does.
        ASSERT_TRUE(kelo::test::waitUntil([&] { return listener.m_calls.load() >= 10; }));
        TonefxFactory::ReleaseTonefxInterface(tonefx);
    }
    TonefxFactory::ReleaseTonefxInterface(nullptr);
}

} // namespace
} // namespace video
} // namespace kelo
