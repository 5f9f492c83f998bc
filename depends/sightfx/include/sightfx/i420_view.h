// Planes of an I420 picture held in one buffer: Y (stride w), then U and V (stride (w+1)/2,
// (h+1)/2 rows each). Header-only helper of the frame tools, for the capture side as well.
#pragma once

#include <libyuv/scale.h>

#include <cstdint>

namespace kelo {
namespace video {

// Largest side the picture operations take; keeps w*h*4 inside an int.
constexpr int kMaxPictureSide = 16384;

inline bool validPictureSize(int width, int height) {
    return width > 0 && height > 0 && width <= kMaxPictureSide && height <= kMaxPictureSide;
}

struct I420View {
    uint8_t* y;
    uint8_t* u;
    uint8_t* v;
    int yStride;
    int uvStride;
    int width;
    int height;

    static I420View of(const uint8_t* data, int width, int height) {
        uint8_t* base = const_cast<uint8_t*>(data);
        const int cw = (width + 1) / 2;
        const int ch = (height + 1) / 2;
        return I420View{base, base + width * height, base + width * height + cw * ch, width, cw, width, height};
    }

    // The window of cropWidth x cropHeight at (x, y); x and y even.
    I420View crop(int x, int y0, int cropWidth, int cropHeight) const {
        return I420View{y + y0 * yStride + x,
                        u + (y0 / 2) * uvStride + x / 2,
                        v + (y0 / 2) * uvStride + x / 2,
                        yStride,
                        uvStride,
                        cropWidth,
                        cropHeight};
    }
};

// Box-filtered scale of one picture into another of any size.
inline int scaleI420(const I420View& from, const I420View& to) {
    return libyuv::I420Scale(from.y, from.yStride, from.u, from.uvStride, from.v, from.uvStride, from.width,
                             from.height, to.y, to.yStride, to.u, to.uvStride, to.v, to.uvStride, to.width, to.height,
                             libyuv::kFilterBox);
}

} // namespace video
} // namespace kelo
