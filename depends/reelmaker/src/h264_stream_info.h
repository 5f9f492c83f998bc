// The stream parameters of a raw H.264 piece read from its first access unit, so that the MP4
// writer's input need not decode pictures to learn them.
#pragma once

#include "av_util.h"

#include <cstddef>
#include <cstdint>

namespace kelo {
namespace video {

// Fills par (an H.264 video stream's parameters) the way FFmpeg's stream information would
// from an access unit in Annex B form that holds one SPS and one PPS: picture size after
// cropping, pixel format, profile and level, sample aspect ratio, colour range, and the SPS and
// PPS as extradata. False, with par untouched, for anything whose parameters only the decoder
// can tell: no SPS or PPS or more than one of either, interlaced pictures, separate colour
// planes, a bit depth other than 8, a colour description, a reserved or extended aspect ratio, a reserved chroma location.
bool h264StreamInfo(const uint8_t* unit, size_t length, AVCodecParameters* par);

} // namespace video
} // namespace kelo
