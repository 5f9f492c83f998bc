// Tonepress: the audio codec layer of the audio libraries.
//
// One codec type exists, kAudioCodecOpus (3): Opus frames of 20 ms. A decoder turns one
// encoded frame into 16-bit PCM; an encoder turns 20 ms of 16-bit PCM into one Opus packet (the
// receive side never encodes; tests and the sending side do). Objects come from TonepressFactory
// and go back to it; each one is used by one thread at a time.
#pragma once

#include <cstdint>

namespace kelo {
namespace audio {

constexpr int kAudioCodecOpus = 3;

class IAudioDecoder {
public:
    virtual ~IAudioDecoder() = default;
    // 0 on success; a rate Opus does not decode at (8, 12, 16, 24 or 48 kHz) or a channel count
    // other than 1 or 2 fails.
    virtual int init(uint32_t sampleRate, uint8_t channels) = 0;
    // Decodes one packet into out; the number of PCM bytes written, or 0 when the packet is
    // empty or corrupt, or its audio does not fit outCapacity bytes.
    virtual int decode(const void* data, int len, void* out, int outCapacity) = 0;
};

class IAudioEncoder {
public:
    virtual ~IAudioEncoder() = default;
    // 0 on success; same rates and channel counts as the decoder; bitrate in bits per second.
    virtual int init(uint32_t sampleRate, uint8_t channels, int bitrate) = 0;
    // Encodes pcmBytes of 16-bit PCM (exactly one 20-ms frame) into out; the packet length, or 0
    // on a wrong frame size or a too small out.
    virtual int encode(const void* pcm, int pcmBytes, void* out, int outCapacity) = 0;
};

class TonepressFactory {
public:
    // A new decoder of that type, or null for an unknown type.
    static IAudioDecoder* CreateAudioDecoder(int type);
    static void ReleaseAudioDecoder(IAudioDecoder* decoder);
    static IAudioEncoder* CreateAudioEncoder(int type);
    static void ReleaseAudioEncoder(IAudioEncoder* encoder);
};

} // namespace audio
} // namespace kelo
