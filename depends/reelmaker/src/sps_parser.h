// Frame rate of an H.264 sequence parameter set.
//
// A raw H.264 recording carries no timestamps: the MP4 writer stamps its pictures from the rate
// given by the SPS timing information. The set is read by the shared H.264 reader, which reads
// only the bytes it is given and refuses a set that is cut short or malformed.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kelo {
namespace video {

class SpsParser {
public:
    // Result of getFps for an SPS that is cut short or malformed (not an SPS, a field running
    // past the end of the data or outside its range, an Exp-Golomb code longer than 32 bits).
    static constexpr int kMalformed = -1;

    // Frame rate of an SPS NAL unit given from its header byte on: time_scale divided by
    // 2 × num_units_in_tick, whatever fixed_frame_rate_flag says. 0 when the SPS carries no
    // timing information or a zero tick or scale; kMalformed when it cannot be decoded. The
    // caller's bytes are not changed.
    static int getFps(const uint8_t* nal, size_t length);
};

} // namespace video
} // namespace kelo
