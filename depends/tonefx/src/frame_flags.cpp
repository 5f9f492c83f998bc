/*
 * Packs an audio format and the voice result into one 32-bit word and reads the fields back. Both
 * directions use the same shifts and the same rate table, so a table entry's position is part of
 * the format and must not move.
 */
#include <tonefx/frame_flags.h>

namespace kelo {
namespace video {
namespace {

constexpr int kChannelShift = 17;
constexpr uint32_t kChannelMask = 0xFu << kChannelShift;
constexpr int kRateShift = 23;
constexpr uint32_t kRateMask = 0x7u << kRateShift;

// Index is the rate code; code 0 stands for any rate not listed.
constexpr uint32_t kRates[] = {0, 8000, 16000, 32000, 44100, 48000};
constexpr uint32_t kRateCodes = sizeof(kRates) / sizeof(kRates[0]);

uint32_t rateCode(uint32_t sampleRate) {
    for (uint32_t code = 1; code < kRateCodes; ++code) {
        if (kRates[code] == sampleRate) {
            return code;
        }
    }
    return 0;
}

} // namespace

uint32_t makeAudioFrameFlags(uint32_t sampleRate, uint32_t channels, bool hasVoice) {
    const uint32_t channelCode = channels == 1 ? 1u : 2u;
    // 16000 Hz is code 2, so one channel with voice gives 0x30200000 | 0x20000 | 0x1000000 =
    // 0x31220000.
    uint32_t flags = kAudioFlagsFixed | (channelCode << kChannelShift) | (rateCode(sampleRate) << kRateShift);
    if (!hasVoice) {
        flags |= kAudioFlagNoVoice;
    }
    return flags;
}

uint32_t audioFlagsSampleRate(uint32_t flags) {
    const uint32_t code = (flags & kRateMask) >> kRateShift;
    // The 3-bit field can also hold 6 and 7, which lie past the table; they read as 0.
    return code < kRateCodes ? kRates[code] : 0;
}

uint32_t audioFlagsChannels(uint32_t flags) {
    return (flags & kChannelMask) >> kChannelShift;
}

bool audioFlagsHasVoice(uint32_t flags) {
    return (flags & kAudioFlagNoVoice) == 0;
}

bool audioFlagsIsResend(uint32_t flags) {
    return (flags & kAudioFlagResend) != 0;
}

} // namespace video
} // namespace kelo
