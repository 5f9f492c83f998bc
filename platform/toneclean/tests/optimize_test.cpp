/*
 * Runs an audio optimiser on synthetic signals and checks the outcome through energy ratios,
 * counts of voiced blocks and return codes. The fixture makes a new optimiser at 16000 Hz mono
 * before a test; the test switches on the operation it needs and sends its signal through
 * runCapture, which hands over the far end first, then the microphone block. Processing rewrites
 * the buffer in place and carries state from block to block, so the noise and echo tests measure
 * late in the signal, and the echo test calls restart() between its two runs. The format tests
 * make their own optimiser, because they look at how it answers before or without a successful
 * init.
 */
#include <toneclean/audio_optimize.h>

#include "test_signals.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace kelo {
namespace audio {
namespace {

using namespace kelo::audio::test;

constexpr int kRate = 16000;
// 10 ms at 16000 Hz: 160 samples, or 320 bytes of 16-bit mono.
constexpr int kBlockSamples = kRate / 100;
constexpr int kBlockBytes = kBlockSamples * 2;

class OptimizeTest : public ::testing::Test {
protected:
    void SetUp() override { restart(); }

    // A fresh optimiser with every operation off.
    void restart() {
        // reset() destroys the previous optimiser along with its enabled operations and stream
        // delay, so a test that calls restart() has to set them again.
        m_optimize.reset(AudioOptimizeFactory::createAudioOptimize());
        ASSERT_NE(m_optimize, nullptr);
        ASSERT_EQ(m_optimize->init(kRate, 1, kRate, 1), kOptimizeOk);
    }

    // Runs the capture signal through in 10-ms blocks; voiceBlocks counts blocks found to hold voice.
    std::vector<int16_t> runCapture(const std::vector<int16_t>& capture, int* voiceBlocks = nullptr,
                                    const std::vector<int16_t>* render = nullptr) {
        // A copy, since processCapture writes its result over its input; the caller keeps the
        // original to compare with.
        std::vector<int16_t> out = capture;
        int voiced = 0;
        // A tail shorter than a block is returned unprocessed: of 400 samples, the blocks at 0 and
        // 160 are processed and the last 80 stay as they were.
        for (size_t at = 0; at + kBlockSamples <= out.size(); at += kBlockSamples) {
            if (render != nullptr) {
                // render must reach at least as far as the processed part of capture; nothing here
                // checks it. The copy is needed because processRender takes a non-const pointer.
                std::vector<int16_t> far(render->begin() + at, render->begin() + at + kBlockSamples);
                EXPECT_EQ(m_optimize->processRender(reinterpret_cast<char*>(far.data()), kBlockBytes), kOptimizeOk);
            }
            // Cleared per block, so a call that leaves the flag alone cannot count an earlier
            // block's voice again.
            bool voice = false;
            // EXPECT rather than ASSERT: a fatal assertion returns without a value, which does not
            // compile in a function that returns a vector.
            EXPECT_EQ(m_optimize->processCapture(reinterpret_cast<char*>(&out[at]), kBlockBytes, &voice), kOptimizeOk);
            voiced += voice ? 1 : 0;
        }
        if (voiceBlocks != nullptr) {
            *voiceBlocks = voiced;
        }
        return out;
    }

    std::unique_ptr<IAudioOptimize> m_optimize;
};

TEST_F(OptimizeTest, NoiseSuppressionLowersTheNoiseAroundATone) {
    ASSERT_EQ(m_optimize->enableNS(true), kOptimizeOk);
    // A 440 Hz tone sounding in 250-ms beeps (a tone that never stops is itself taken for noise).
    const int samples = 4 * kRate;
    const int beep = kRate / 4;
    std::vector<double> beeps = tone(440.0, 6000.0, kRate, samples);
    for (int i = 0; i < samples; ++i) {
        // Slots of 4000 samples: 0 to 3999 sound, 4000 to 7999 are silent, and so on through 16
        // slots.
        if ((i / beep) % 2 == 1) {
            beeps[i] = 0.0;
        }
    }
    // The tone's mean power, 6000 * 6000 / 2 = 18000000, is about 28 times the noise's 800 * 800 =
    // 640000. The seed keeps the input the same from run to run.
    const std::vector<int16_t> input = toPcm(add(beeps, whiteNoise(800.0, samples, 7)));

    const std::vector<int16_t> output = runCapture(input);

    // The last two seconds, once the noise estimate has settled: the noise is measured between the
    // beeps, the tone during them, each away from the edges where the suppressor follows the change.
    double noiseIn = 0, noiseOut = 0, toneIn = 0, toneOut = 0;
    // Sample 32000 begins slot 8, an even one, so the loop covers four beeps and four gaps.
    for (int at = 2 * kRate; at < samples; at += beep) {
        const bool on = (at / beep) % 2 == 0;
        // Cuts 800 samples (50 ms) off both ends of a slot: the one at 32000 is measured from
        // 32800 to 35200.
        const size_t from = at + beep / 5;
        const size_t to = at + beep - beep / 5;
        (on ? toneIn : noiseIn) += energy(input, from, to);
        (on ? toneOut : noiseOut) += energy(output, from, to);
    }
    // A quarter of the energy is a drop of about 6 dB; the tone may lose no more than half, about
    // 3 dB.
    EXPECT_LT(noiseOut, 0.25 * noiseIn);
    EXPECT_GT(toneOut, 0.5 * toneIn);
}

TEST_F(OptimizeTest, VoiceDetectionTellsSpeechFromSilence) {
    ASSERT_EQ(m_optimize->enableVAD(true), kOptimizeOk);
    const int samples = 2 * kRate;
    const int blocks = samples / kBlockSamples;

    // Starting at -1 keeps a count that was never written from passing as zero.
    int voicedInSilence = -1;
    runCapture(std::vector<int16_t>(samples, 0), &voicedInSilence);
    int voicedInSpeech = -1;
    // The same optimiser goes on from the silence without a restart, so the detector meets speech
    // in the state the silence left.
    runCapture(toPcm(speechLike(kRate, samples)), &voicedInSpeech);

    EXPECT_EQ(voicedInSilence, 0);
    // More than 100 of the 200 blocks. The syllables fade to a fifth of their level, so a demand
    // for all blocks would be too strict.
    EXPECT_GT(voicedInSpeech, blocks / 2);
}

TEST_F(OptimizeTest, WithoutVoiceDetectionNoBlockHoldsVoice) {
    int voiced = -1;
    runCapture(toPcm(speechLike(kRate, kRate)), &voiced);
    EXPECT_EQ(voiced, 0);
}

TEST_F(OptimizeTest, EchoOfTheFarEndIsCancelledAfterConvergence) {
    ASSERT_EQ(m_optimize->enableAEC(true), kOptimizeOk);
    constexpr int kDelayMs = 40;
    ASSERT_EQ(m_optimize->setStreamDelay(kDelayMs), kOptimizeOk);
    const int samples = 8 * kRate;
    // 40 ms is 640 samples, the same delay that setStreamDelay was told.
    const int delay = kDelayMs * kRate / 1000;
    // The noise puts energy between the harmonics too, so the far end excites the whole band and
    // not just multiples of the pitch.
    const std::vector<int16_t> far = toPcm(add(speechLike(kRate, samples), whiteNoise(1500.0, samples, 11)));
    // The loudspeaker's sound reaches the microphone later and softer.
    std::vector<int16_t> echo(samples, 0);
    // The first 640 samples stay zero, as nothing has reached the microphone yet. Halving the
    // samples gives the echo a quarter of the far end's energy.
    for (int i = delay; i < samples; ++i) {
        echo[i] = static_cast<int16_t>(far[i - delay] / 2);
    }

    const std::vector<int16_t> output = runCapture(echo, nullptr, &far);

    // Six seconds to adapt, then the last two are measured, from sample 96000 on.
    const size_t from = 6 * kRate;
    EXPECT_LT(energy(output, from, samples), 0.25 * energy(echo, from, samples));

    // Without the far end the same sound is the speaker's own and goes through.
    restart();
    ASSERT_EQ(m_optimize->enableAEC(true), kOptimizeOk);
    ASSERT_EQ(m_optimize->setStreamDelay(kDelayMs), kOptimizeOk);
    // No render signal is passed, so processRender is not called and the canceller has no
    // reference to subtract.
    const std::vector<int16_t> alone = runCapture(echo);
    EXPECT_GT(energy(alone, from, samples), 0.5 * energy(echo, from, samples));
}

TEST_F(OptimizeTest, BlocksOfTheWrongSizeAreRefusedUntouched) {
    ASSERT_EQ(m_optimize->enableNS(true), kOptimizeOk);
    // Three blocks, 960 bytes, so that the oversized case and the closing three-block call both
    // stay inside the buffer. The non-zero value makes a cleared buffer show up.
    std::vector<int16_t> block(3 * kBlockSamples, 1234);
    const std::vector<int16_t> original = block;
    char* bytes = reinterpret_cast<char*>(block.data());
    struct Case {
        const char* name;
        char* pcm;
        int len;
    };
    // With 320-byte blocks the wrong lengths are 0, -320, 318, 321 and 480; the null case has a
    // valid length, so the pointer alone must cause its refusal.
    const Case cases[] = {
        {"null buffer", nullptr, kBlockBytes},
        {"empty", bytes, 0},
        {"negative", bytes, -kBlockBytes},
        {"short of one block", bytes, kBlockBytes - 2},
        {"odd byte count", bytes, kBlockBytes + 1},
        {"a block and a half", bytes, kBlockBytes + kBlockBytes / 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Set to true beforehand, so the check below proves that a refused call clears the flag.
        bool voice = true;
        EXPECT_EQ(m_optimize->processCapture(c.pcm, c.len, &voice), kOptimizeErrorLength);
        EXPECT_FALSE(voice);
        EXPECT_EQ(m_optimize->processRender(c.pcm, c.len), kOptimizeErrorLength);
        EXPECT_EQ(block, original);
    }
    // Several whole blocks at once are fine.
    EXPECT_EQ(m_optimize->processCapture(bytes, 3 * kBlockBytes, nullptr), kOptimizeOk);
}

TEST(OptimizeFormatTest, UnsupportedFormatsAreRefusedAndNothingIsProcessed) {
    std::unique_ptr<IAudioOptimize> optimize(AudioOptimizeFactory::createAudioOptimize());
    ASSERT_NE(optimize, nullptr);
    std::vector<int16_t> block(480, 0);
    char* bytes = reinterpret_cast<char*>(block.data());
    // 320 bytes is a whole block at 16000 Hz mono, so the refusal comes from the absent init and
    // not from the length.
    EXPECT_EQ(optimize->processCapture(bytes, 320, nullptr), kOptimizeErrorNotReady);

    struct Case {
        int captureRate, captureChannels, renderRate, renderChannels, expected;
    };
    // Refused are 44100 Hz, three or zero channels, and a render rate unlike the capture rate; the
    // channel counts may differ. The accepted rows come last, which leaves a working format for
    // the refused init after the loop to discard.
    const Case cases[] = {
        {44100, 1, 44100, 1, kOptimizeErrorFormat}, {16000, 3, 16000, 1, kOptimizeErrorFormat},
        {16000, 0, 16000, 1, kOptimizeErrorFormat}, {16000, 1, 48000, 1, kOptimizeErrorFormat},
        {16000, 1, 16000, 2, kOptimizeOk},          {48000, 2, 48000, 2, kOptimizeOk},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.captureRate << "/" << c.captureChannels << " render " << c.renderRate
                                        << "/" << c.renderChannels);
        EXPECT_EQ(optimize->init(c.captureRate, c.captureChannels, c.renderRate, c.renderChannels), c.expected);
    }
    // After a refused init the earlier format is no longer used.
    ASSERT_EQ(optimize->init(44100, 1, 44100, 1), kOptimizeErrorFormat);
    // 882 bytes is exactly 10 ms at 44100 Hz mono (441 samples), so a length error cannot hide the
    // not-ready answer.
    EXPECT_EQ(optimize->processCapture(bytes, 882, nullptr), kOptimizeErrorNotReady);
}

// The enable calls are answered without an init. While AEC is on, ECM gets an engine error;
// switching AEC off first makes room for it.
TEST(OptimizeFormatTest, EchoCancellersRunOneAtATime) {
    std::unique_ptr<IAudioOptimize> optimize(AudioOptimizeFactory::createAudioOptimize());
    ASSERT_NE(optimize, nullptr);
    ASSERT_EQ(optimize->enableAEC(true), kOptimizeOk);
    EXPECT_EQ(optimize->enableECM(true), kOptimizeErrorEngine);
    ASSERT_EQ(optimize->enableAEC(false), kOptimizeOk);
    EXPECT_EQ(optimize->enableECM(true), kOptimizeOk);
}

} // namespace
} // namespace audio
} // namespace kelo
