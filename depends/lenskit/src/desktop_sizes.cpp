/*
 * Pure size arithmetic and plane copying with no shared state. A worker shrinks the captured size
 * with fitPicture, the share then passes it through roundShareSize, and the recording centres its
 * scaled picture with letterbox.
 */
#include "desktop_sizes.h"

#include <cstring>

namespace kelo {
namespace video {

PictureSize fitPicture(uint32_t width, uint32_t height, uint32_t maxWidth, uint32_t maxHeight)
{
    PictureSize size{width, height};
    // A zero in either maximum switches the limit off.
    if (maxWidth > 0 && maxHeight > 0 && (width > maxWidth || height > maxHeight)) {
        const float rw = static_cast<float>(width) / static_cast<float>(maxWidth);
        const float rh = static_cast<float>(height) / static_cast<float>(maxHeight);
        // The larger ratio is the tighter limit and divides both sides: 1366 x 768 into 1280 x 720
        // gives 1280 x 719, made 720 below.
        if (rw > rh) {
            size.width = maxWidth;
            size.height = static_cast<uint32_t>(static_cast<float>(height) / rw);
        } else {
            size.height = maxHeight;
            size.width = static_cast<uint32_t>(static_cast<float>(width) / rh);
        }
    }
    if (size.height % 2)
        size.height += 1;
    if (size.width % 2)
        size.width += 1;
    return size;
}

PictureSize roundShareSize(PictureSize size)
{
    const uint32_t a = size.width % 10;
    const uint32_t b = size.height % 10;
    // 1280 x 718 becomes 1280 x 720; 1366 x 768 stays, as neither side is a multiple of ten.
    if (a == 0 && b != 0)
        size.height = size.height - b + 10;
    else if (b == 0 && a != 0)
        size.width = size.width - a + 10;
    return size;
}

int letterbox(const unsigned char* src, uint32_t sw, uint32_t sh, unsigned char* dst, uint32_t w, uint32_t h)
{
    // Also keeps the unsigned margins below from wrapping.
    if (w < sw || h < sh)
        return -1;
    const size_t luma = size_t(w) * h;
    std::memset(dst, 0, luma);
    // Chroma is neutral at 128; zero there would tint the margins green.
    std::memset(dst + luma, 128, luma / 2);
    const uint32_t dw = w - sw;
    const uint32_t dh = h - sh;
    // A spare width of 6 gives 3 - 1 = 2 on the left and 4 on the right, so chroma starts at a
    // whole sample, 1.
    const uint32_t left = dw / 2 - (dw % 4 ? 1 : 0) * (dw >= 2 ? 1 : 0);
    const uint32_t top = dh / 2 - (dh % 4 ? 1 : 0) * (dh >= 2 ? 1 : 0);
    const size_t srcLuma = size_t(sw) * sh;
    const unsigned char* su = src + srcLuma;
    const unsigned char* sv = su + srcLuma / 4;
    unsigned char* du = dst + luma;
    unsigned char* dv = du + luma / 4;
    const uint32_t chromaWidth = (sw + 1) / 2;
    for (uint32_t row = 0; row < sh; ++row) {
        std::memcpy(dst + size_t(top + row) * w + left, src + size_t(row) * sw, sw);
        if (row % 2 == 0) {
            const size_t from = size_t(row / 2) * (sw / 2);
            const size_t to = size_t((top + row) / 2) * (w / 2) + left / 2;
            std::memcpy(du + to, su + from, chromaWidth);
            std::memcpy(dv + to, sv + from, chromaWidth);
        }
    }
    return 0;
}

} // namespace video
} // namespace kelo
