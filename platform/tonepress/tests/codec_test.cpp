// Real Opus packets made here: 20-ms frames of a 440-Hz tone at 16 kHz go through the encoder
// and back through the decoder of the layer.
#include <tonepress/tonepress.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

namespace kelo {
namespace audio {
namespace {

constexpr int kRate = 16000;
// 20 ms at kRate: 16000 * 20 / 1000. The encoder accepts no other length.
constexpr int kFrameSamples = 320;
constexpr int kFrameBytes = kFrameSamples * 2;

// Time runs on from frame to frame, so consecutive indexes give one unbroken tone. At 440 Hz a
// frame holds 8.8 periods; starting each at phase zero would put a jump at every frame boundary.
std::vector<int16_t> toneFrame(int index, double hz, double amplitude) {
    std::vector<int16_t> pcm(kFrameSamples);
    for (int i = 0; i < kFrameSamples; ++i) {
        const double t = static_cast<double>(index * kFrameSamples + i) / kRate;
        pcm[i] = static_cast<int16_t>(amplitude * std::sin(2 * M_PI * hz * t));
    }
    return pcm;
}

// Let unique_ptr give the objects back to the factory, also when an ASSERT leaves the test early.
struct DecoderDeleter {
    void operator()(IAudioDecoder* d) const { TonepressFactory::ReleaseAudioDecoder(d); }
};
struct EncoderDeleter {
    void operator()(IAudioEncoder* e) const { TonepressFactory::ReleaseAudioEncoder(e); }
};
using DecoderPtr = std::unique_ptr<IAudioDecoder, DecoderDeleter>;
using EncoderPtr = std::unique_ptr<IAudioEncoder, EncoderDeleter>;

TEST(TonepressCodec, ToneSurvivesEncodeAndDecode) {
    EncoderPtr encoder(TonepressFactory::CreateAudioEncoder(kAudioCodecOpus));
    DecoderPtr decoder(TonepressFactory::CreateAudioDecoder(kAudioCodecOpus));
    ASSERT_TRUE(encoder && decoder);
    ASSERT_EQ(encoder->init(kRate, 1, 32000), 0);
    ASSERT_EQ(decoder->init(kRate, 1), 0);

    double energyIn = 0;
    double energyOut = 0;
    for (int frame = 0; frame < 25; ++frame) {
        const std::vector<int16_t> pcm = toneFrame(frame, 440, 8000);
        // Ample room: 32000 bit/s over 20 ms is about 80 bytes a packet.
        uint8_t packet[640];
        const int len = encoder->encode(pcm.data(), kFrameBytes, packet, sizeof(packet));
        ASSERT_GT(len, 0);
        ASSERT_LE(len, 640);
        int16_t out[kFrameSamples];
        ASSERT_EQ(decoder->decode(packet, len, out, kFrameBytes), kFrameBytes);
        // Skips 5 frames (100 ms) and sums the other 20.
        if (frame >= 5) { // past the codec's start-up
            for (int i = 0; i < kFrameSamples; ++i) {
                energyIn += static_cast<double>(pcm[i]) * pcm[i];
                energyOut += static_cast<double>(out[i]) * out[i];
            }
        }
    }
    // Energies are compared, not samples, because the codec delays its output and does not keep
    // the waveform exactly. The ratio may lie between 0.7 and 1.3.
    EXPECT_NEAR(energyOut / energyIn, 1.0, 0.3);
}

TEST(TonepressCodec, BadInputGivesNoAudio) {
    EncoderPtr encoder(TonepressFactory::CreateAudioEncoder(kAudioCodecOpus));
    DecoderPtr decoder(TonepressFactory::CreateAudioDecoder(kAudioCodecOpus));
    ASSERT_EQ(encoder->init(kRate, 1, 32000), 0);
    ASSERT_EQ(decoder->init(kRate, 1), 0);
    const std::vector<int16_t> pcm = toneFrame(0, 440, 8000);
    uint8_t packet[640];
    // A good packet comes first, so that the refusals below stem from the one argument each call
    // spoils.
    const int len = encoder->encode(pcm.data(), kFrameBytes, packet, sizeof(packet));
    ASSERT_GT(len, 0);

    int16_t out[kFrameSamples];
    EXPECT_EQ(decoder->decode(nullptr, 10, out, kFrameBytes), 0);
    EXPECT_EQ(decoder->decode(packet, 0, out, kFrameBytes), 0);
    // 638 bytes hold 319 samples, one fewer than the packet decodes to.
    EXPECT_EQ(decoder->decode(packet, len, out, kFrameBytes - 2), 0) << "20 ms do not fit";
    const uint8_t corrupt[] = {0xff, 0xff, 0xff};
    EXPECT_EQ(decoder->decode(corrupt, sizeof(corrupt), out, kFrameBytes), 0);
    // The size check refuses this before anything is written, so packet still holds the good frame
    // for the last check, which shows that the failed calls left the decoder working.
    EXPECT_EQ(encoder->encode(pcm.data(), kFrameBytes - 2, packet, sizeof(packet)), 0);
    EXPECT_EQ(decoder->decode(packet, len, out, kFrameBytes), kFrameBytes) << "still usable";
}

TEST(TonepressCodec, UnknownTypeAndFormatRefused) {
    EXPECT_EQ(TonepressFactory::CreateAudioDecoder(1), nullptr);
    EXPECT_EQ(TonepressFactory::CreateAudioEncoder(0), nullptr);
    DecoderPtr decoder(TonepressFactory::CreateAudioDecoder(kAudioCodecOpus));
    // 44100 Hz is a common audio rate, but not one that Opus decodes at.
    EXPECT_NE(decoder->init(44100, 1), 0);
    EXPECT_NE(decoder->init(kRate, 3), 0);
    int16_t out[kFrameSamples];
    // Both inits above failed, so the decoder has no state and returns 0 before looking at these
    // bytes.
    const uint8_t packet[] = {0x08, 0x00};
    EXPECT_EQ(decoder->decode(packet, sizeof(packet), out, kFrameBytes), 0) << "not initialised";
}

} // namespace
} // namespace audio
} // namespace kelo
