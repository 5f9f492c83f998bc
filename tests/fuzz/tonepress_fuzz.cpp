// The Opus decoder layer fed what a peer sends: packets decoded one after the other at a rate and
// channel count, into an output buffer of a capacity, all from the input. The checks are those of
// our layer (the decoded length against the caller's capacity), not of libopus itself.
//
// Input: a byte choosing the rate and channels, then per packet a two-byte capacity and the packet
// as a run (a two-byte length, then the bytes).
#include "fuzz_input.h"

#include <tonepress/tonepress.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

using kelo::audio::IAudioDecoder;
using kelo::audio::TonepressFactory;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const uint32_t kRates[] = {16000, 8000, 12000, 24000, 48000, 44100};
    FuzzInput input(data, size);
    const uint8_t format = input.take<uint8_t>();
    IAudioDecoder* decoder = TonepressFactory::CreateAudioDecoder(kelo::audio::kAudioCodecOpus);
    if (decoder == nullptr)
        return 0;
    // Rate 16000 mono as the meeting's audio, or any other; a refused format leaves no decoder,
    // which must answer every packet with 0.
    const bool opened = decoder->init(kRates[(format & 0x7) % 6], (format >> 3) % 3) == 0;
    while (!input.empty()) {
        const int capacity = input.take<uint16_t>() % 8000;
        const std::string packet = input.takeRun(1500);
        std::vector<uint8_t> out(static_cast<size_t>(capacity));
        const int decoded = decoder->decode(packet.empty() ? nullptr : packet.data(), static_cast<int>(packet.size()),
                                            out.empty() ? nullptr : out.data(), capacity);
        if (decoded < 0 || decoded > capacity || (!opened && decoded != 0))
            std::abort();
    }
    TonepressFactory::ReleaseAudioDecoder(decoder);
    return 0;
}
