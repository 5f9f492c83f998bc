// The audio frame flags word (u32) that travels with every encoded audio frame: the format of the
// block and whether voice was found in it.
//
//   bit 16      set when no voice was found (or voice detection did not run)
//   bits 17..20 channel count: 1 for one channel, 2 for any other count
//   bit 21      always 1
//   bits 23..25 sample-rate code: 1 8000, 2 16000, 3 32000, 4 44100, 5 48000 Hz, 0 any other rate
//   bit 27      set by the audio transport on the copy of a sent frame it keeps for resending
//   bits 28, 29 always 1
#pragma once

#include <cstdint>

namespace kelo {
namespace video {

constexpr uint32_t kAudioFlagNoVoice = 1u << 16;
constexpr uint32_t kAudioFlagResend = 1u << 27;
constexpr uint32_t kAudioFlagsFixed = (1u << 21) | (1u << 28) | (1u << 29);

// The word for a block of that format; bit 16 set when hasVoice is false.
uint32_t makeAudioFrameFlags(uint32_t sampleRate, uint32_t channels, bool hasVoice);
// The sample rate the word names, 0 for the "other rate" code.
uint32_t audioFlagsSampleRate(uint32_t flags);
// The channel count field (1 or 2).
uint32_t audioFlagsChannels(uint32_t flags);
bool audioFlagsHasVoice(uint32_t flags);
bool audioFlagsIsResend(uint32_t flags);

} // namespace video
} // namespace kelo
