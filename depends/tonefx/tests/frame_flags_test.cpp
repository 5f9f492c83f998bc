/*
 * Checks that the audio flags word packs a rate, a channel count and a voice mark, and that the
 * readers get them back or fall to a fixed value for unusual input. The packing table spells its
 * expected words bit by bit, so a changed constant in the header shows up as a failure. Each
 * packed word then goes straight through the readers.
 */
#include <tonefx/frame_flags.h>

#include <gtest/gtest.h>

namespace kelo {
namespace video {
namespace {

constexpr uint32_t bit(int n) {
    return 1u << n;
}

TEST(FrameFlagsTest, PacksFormatAndVoiceAndReadsThemBack) {
    const uint32_t fixed = bit(21) | bit(28) | bit(29);
    struct Case {
        uint32_t rate;
        uint32_t channels;
        bool voice;
        uint32_t expected;
        uint32_t rateRead;
        uint32_t channelsRead;
    };
    // Bits 23 to 25 hold a rate code: 48000 sets bits 23 and 25, code 5, and 16000 sets bit 24
    // alone, code 2. Bit 16 marks a block without voice, bit 17 one channel, bit 18 two.
    const Case cases[] = {
        {16000, 1, true, fixed | bit(17) | bit(24), 16000, 1},
        {16000, 1, false, fixed | bit(16) | bit(17) | bit(24), 16000, 1},
        {48000, 2, true, fixed | bit(18) | bit(23) | bit(25), 48000, 2},
        {44100, 2, true, fixed | bit(18) | bit(25), 44100, 2},
        {8000, 1, false, fixed | bit(16) | bit(17) | bit(23), 8000, 1},
        {32000, 1, true, fixed | bit(17) | bit(23) | bit(24), 32000, 1},
        // Any other rate has code 0; any channel count but one is written as two.
        {22050, 1, true, fixed | bit(17), 0, 1},
        {16000, 6, true, fixed | bit(18) | bit(24), 16000, 2},
        {16000, 0, true, fixed | bit(18) | bit(24), 16000, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.rate << " Hz, " << c.channels << " ch, voice " << c.voice);
        const uint32_t flags = makeAudioFrameFlags(c.rate, c.channels, c.voice);
        EXPECT_EQ(flags, c.expected) << std::hex << flags;
        EXPECT_EQ(audioFlagsSampleRate(flags), c.rateRead);
        EXPECT_EQ(audioFlagsChannels(flags), c.channelsRead);
        EXPECT_EQ(audioFlagsHasVoice(flags), c.voice);
        EXPECT_FALSE(audioFlagsIsResend(flags));
        // The resend mark is added to a finished word and must leave the rate code readable.
        EXPECT_TRUE(audioFlagsIsResend(flags | kAudioFlagResend));
        EXPECT_EQ(audioFlagsSampleRate(flags | kAudioFlagResend), c.rateRead);
    }
}

TEST(FrameFlagsTest, UnknownRateCodesReadAsNoRate) {
    // Codes 6 and 7 are never written; a peer's word holding one must not index past the table.
    EXPECT_EQ(audioFlagsSampleRate(kAudioFlagsFixed | (6u << 23)), 0u);
    EXPECT_EQ(audioFlagsSampleRate(kAudioFlagsFixed | (7u << 23)), 0u);
}

} // namespace
} // namespace video
} // namespace kelo
