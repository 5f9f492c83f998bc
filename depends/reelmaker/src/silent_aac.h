// Silent AAC frames for the gaps of a joined recording's audio track: a piece with short audio
// or none would otherwise leave a hole in the track that only players honouring timestamps
// keep; a plain decode would play the following audio early by the hole's length.
#pragma once

#include <cstdint>
#include <vector>

extern "C" {
#include <libavcodec/codec_par.h>
}

namespace kelo {
namespace video {

// What an AAC AudioSpecificConfig says about the raw frames it describes.
struct AacConfig {
    int objectType = 0;
    int channelConfiguration = 0;
    int frameSamples = 0; // 1024, or 960 with the short frame length flag
};

// Reads the AudioSpecificConfig at the start of bytes; false when it is cut short.
bool parseAacConfig(const uint8_t* bytes, int length, AacConfig& config);

// One raw AAC-LC frame of silence for the track (its rate and channel configuration), made by
// FFmpeg's encoder, and the samples it stands for. False, with nothing made, for a track it
// cannot match: not AAC-LC, frames other than 1024 samples, a channel layout given by a
// program config element, or no encoder.
bool makeSilentAacFrame(const AVCodecParameters* track, std::vector<uint8_t>& frame,
                        int& frameSamples);

} // namespace video
} // namespace kelo
