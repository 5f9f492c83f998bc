// I420 picture operations shared by the capture threads.
#pragma once

namespace kelo {
namespace video {

// Left-right mirror of an I420 picture into another of the same size.
void mirrorI420(const unsigned char* src, unsigned char* dst, int width, int height);

// Crops the centre of src to the aspect of dst and scales it there (box filter). Sizes positive;
// even source sides keep the chroma planes aligned.
void centerCropScale(const unsigned char* src, int srcWidth, int srcHeight, unsigned char* dst, int dstWidth,
                     int dstHeight);

} // namespace video
} // namespace kelo
