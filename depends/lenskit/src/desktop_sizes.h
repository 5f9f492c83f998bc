// Sizes of the desktop pictures: fitting a captured picture into a largest size, the share's
// multiple-of-ten rule, and the letterbox that centres a picture in a fixed frame.
#pragma once

#include <cstdint>

namespace kelo {
namespace video {

struct PictureSize {
    uint32_t width = 0;
    uint32_t height = 0;
};

// Shrinks (never enlarges) width x height to fit maxWidth x maxHeight keeping the aspect, ratios
// in single precision and truncated as the encoders have always done, then makes both sides
// even.
PictureSize fitPicture(uint32_t width, uint32_t height, uint32_t maxWidth, uint32_t maxHeight);

// The share's rule: when exactly one side is a multiple of ten, the other is raised to the next
// multiple of ten.
PictureSize roundShareSize(PictureSize size);

// Centres the I420 picture src (sw x sh) in the black I420 frame dst (w x h); both margins are
// kept even so the chroma planes line up. 0, or -1 when the picture is larger than the frame.
int letterbox(const unsigned char* src, uint32_t sw, uint32_t sh, unsigned char* dst, uint32_t w, uint32_t h);

} // namespace video
} // namespace kelo
