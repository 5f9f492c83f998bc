// Mixing of the members' decoded frames: a plain sum while it fits 16 bits; a clipping sum is
// scaled to the edge and the gain climbs back by 0.05 per later mixed tick.
#include "ajt_frame.h"
#include "ajt_mixer.h"

#include "support/log_capture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace kelo {
namespace video {
namespace {

// 20 ms at 16 kHz, or 640 bytes of 16-bit samples.
constexpr int kSamples = 320;

// A frame filled with samples for the mixer. It is a plain member and not from the pool, so it
// must not be put back there.
struct PcmFrame {
    AJTFrame frame;
    explicit PcmFrame(const std::vector<int16_t>& samples) {
        frame.setPayload(samples.data(), static_cast<int>(samples.size() * 2));
    }
    int16_t at(int i) const {
        int16_t sample;
        // The payload is bytes, so the sample is copied out instead of being read through a cast
        // pointer.
        std::memcpy(&sample, frame.payload + i * 2, 2);
        return sample;
    }
};

std::vector<int16_t> ramp(int start, int step) {
    std::vector<int16_t> samples(kSamples);
    for (int i = 0; i < kSamples; ++i) {
        samples[i] = static_cast<int16_t>(start + i * step);
    }
    return samples;
}

TEST(Mixer, SumsTwoKnownSignalsOverTheShorterFrame) {
    PcmFrame a(ramp(-1000, 7));
    std::vector<int16_t> shortRamp = ramp(500, -3);
    shortRamp.resize(200);
    PcmFrame b(shortRamp);
    AJTMixer mixer;
    // The sum is written into the first frame, which is why the checks below read a and not a
    // separate output.
    mixer.mix({&a.frame, &b.frame});
    for (int i = 0; i < 200; ++i) {
        ASSERT_EQ(a.at(i), (-1000 + 7 * i) + (500 - 3 * i)) << i;
    }
    for (int i = 200; i < kSamples; ++i) {
        ASSERT_EQ(a.at(i), -1000 + 7 * i) << "past the shorter frame the first stays";
    }
    EXPECT_EQ(a.frame.len, static_cast<uint32_t>(kSamples * 2));
    EXPECT_FLOAT_EQ(mixer.gain(), 1.0f);
}

struct ClipRow {
    int16_t peakSample; // both frames carry it at sample 3, so the sum is twice it
    int16_t expectedAt3;
};

class MixerClip : public ::testing::TestWithParam<ClipRow> {};

// First forces a clip and checks the gain it leaves, then mixes quiet frames until that gain is
// back at 1.
TEST_P(MixerClip, ScalesToTheEdgeThenRecovers) {
    test::LogCapture log;
    AJTMixer mixer;
    std::vector<int16_t> samples(kSamples, 1000);
    samples[3] = GetParam().peakSample;
    PcmFrame a(samples);
    PcmFrame b(samples);
    mixer.mix({&a.frame, &b.frame});
    // The gain that brings the doubled peak exactly to the edge: 32767 / 40000 = 0.819 for a peak
    // of 20000. The negative side divides by -32768, as it reaches one step further. The gain
    // covers the whole tick, so the other samples drop from 2000 to 1638.
    const float wish = GetParam().peakSample > 0 ? 32767.0f / (2.0f * GetParam().peakSample)
                                                 : -32768.0f / (2.0f * GetParam().peakSample);
    EXPECT_FLOAT_EQ(mixer.gain(), wish);
    EXPECT_EQ(a.at(3), GetParam().expectedAt3);
    EXPECT_EQ(a.at(0), static_cast<int16_t>(2000.0f * wish));
    EXPECT_TRUE(log.contains("PMixer.CalculateFactor"));

    float expected = wish;
    // Twelve ticks suffice for the lowest gain, 0.5, which needs about ten steps of 0.05.
    for (int tick = 0; tick < 12; ++tick) {
        PcmFrame quietA(std::vector<int16_t>(kSamples, 100));
        PcmFrame quietB(std::vector<int16_t>(kSamples, 100));
        mixer.mix({&quietA.frame, &quietB.frame});
        // The gain rises before it is applied: after 0.819, the first quiet sum of 200 is scaled
        // by 0.869 to 173.
        expected = std::min(expected + 0.05f, 1.0f);
        EXPECT_FLOAT_EQ(mixer.gain(), expected) << "tick " << tick;
        EXPECT_EQ(quietA.at(0), static_cast<int16_t>(200.0f * expected));
    }
    EXPECT_FLOAT_EQ(mixer.gain(), 1.0f);
}

INSTANTIATE_TEST_SUITE_P(Rows, MixerClip,
                         ::testing::Values(ClipRow{20000, 32767},    // sum 40000
                                           ClipRow{-20000, -32768},  // sum -40000
                                           ClipRow{32767, 32767},    // the largest sum
                                           ClipRow{-32768, -32768}));

TEST(Mixer, ThreeMembersAndExactEdgeDoNotScale) {
    PcmFrame a(std::vector<int16_t>(kSamples, 10000));
    PcmFrame b(std::vector<int16_t>(kSamples, 10000));
    // 10000 + 10000 + 12767 is 32767, the largest value that fits, so the gain has to stay at 1.
    PcmFrame c(std::vector<int16_t>(kSamples, 12767));
    AJTMixer mixer;
    mixer.mix({&a.frame, &b.frame, &c.frame});
    EXPECT_FLOAT_EQ(mixer.gain(), 1.0f);
    EXPECT_EQ(a.at(0), 32767);
}

} // namespace
} // namespace video
} // namespace kelo
