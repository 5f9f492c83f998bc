/*
 * Mirrors I420 pictures and crops and scales them about their centre, working through plane views
 * laid over the caller's buffers; a null pointer or a size that validPictureSize rejects leaves
 * the destination untouched.
 */
#include "picture_ops.h"

#include <sightfx/i420_view.h>

#include <libyuv/planar_functions.h>

#include <algorithm>
#include <cstdint>

namespace kelo {
namespace video {

void mirrorI420(const unsigned char* src, unsigned char* dst, int width, int height) {
    if (src == nullptr || dst == nullptr || !validPictureSize(width, height)) {
        return;
    }
    const I420View in = I420View::of(src, width, height);
    const I420View out = I420View::of(dst, width, height);
    libyuv::I420Mirror(in.y, in.yStride, in.u, in.uvStride, in.v, in.uvStride, out.y, out.yStride, out.u,
                       out.uvStride, out.v, out.uvStride, width, height);
}

void centerCropScale(const unsigned char* src, int srcWidth, int srcHeight, unsigned char* dst, int dstWidth,
                     int dstHeight) {
    if (src == nullptr || dst == nullptr || !validPictureSize(srcWidth, srcHeight) ||
        !validPictureSize(dstWidth, dstHeight)) {
        return;
    }
    // Only the side too long for the target's aspect is cut: 1280x720 into 480x640 gives width
    // min(1280, 540) = 540 and height min(720, 1706) = 720. The 64-bit products keep large sides
    // from overflowing.
    const int cropWidth =
        static_cast<int>(std::min<int64_t>(srcWidth, static_cast<int64_t>(srcHeight) * dstWidth / dstHeight));
    const int cropHeight =
        static_cast<int>(std::min<int64_t>(srcHeight, static_cast<int64_t>(srcWidth) * dstHeight / dstWidth));
    // Clearing the low bit starts the window on an even pixel, because a chroma sample covers two
    // pixels each way.
    const I420View window = I420View::of(src, srcWidth, srcHeight)
                                .crop(((srcWidth - cropWidth) / 2) & ~1, ((srcHeight - cropHeight) / 2) & ~1,
                                      cropWidth, cropHeight);
    scaleI420(window, I420View::of(dst, dstWidth, dstHeight));
}

} // namespace video
} // namespace kelo
