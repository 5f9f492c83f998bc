/*
 * Answers two yes-or-no questions about raw I420 pictures and produces cropped, scaled, converted
 * or rotated copies, leaning on libyuv for most pixel work and on OpenCV for the flat test. The
 * operations that write a picture first pass their arguments through one shared check, then lay
 * I420View planes over the caller's buffers and work in place on those pointers. The green test
 * samples two blocks pixel by pixel and gives up early. No state is kept between calls, so the
 * order of calls does not matter, but an instance must go back to the factory that made it.
 */
#include <sightfx/sightfx.h>

#include <sightfx/i420_view.h>

#include <journal/xlog.h>

#include <libyuv.h>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <cstdint>

namespace kelo {
namespace video {
namespace {

// isGreenFrame refuses pictures with a side shorter than this, which keeps both sampled blocks
// inside the planes.
constexpr int kBlock = 100;             // side of the blocks the green test samples
constexpr int kBlockSamples = kBlock * kBlock;
constexpr double kGreenShare = 0.8;     // more than this share of green samples
constexpr double kFlatLimit = 3.0;      // mean squared neighbour difference of a flat picture

// One sample: the Y value of a pixel with the U and V of its 2x2 block.
bool isGreenSample(int y, int u, int v) {
    // Equal Y, U and V is what a decoder leaves in a picture it never filled (all zero, or a
    // constant byte). Equal values with neutral chroma are a plain grey picture, not that.
    if (y == u && u == v) {
        // For zeros the colour formula below would also say green, but for 200, 200, 200 it gives
        // a red and blue far above green, so only this rule catches such a constant byte.
        return !(u == 128 && v == 128);
    }
    // Full-range YUV to RGB, left unclamped because only the differences count. Y 150, U 44, V 21
    // gives r 0, g 255, b 1, which is green; Y 120, U 110, V 140 gives r 136, g 117, b 88, which
    // is not.
    const int r = static_cast<int>(y + 1.402 * (v - 128));
    const int g = static_cast<int>(y - 0.34413 * (u - 128) - 0.71414 * (v - 128));
    const int b = static_cast<int>(y + 1.772 * (u - 128));
    return g > r + 20 && g > b + 20;
}

// Non-green samples after which a block can no longer be mostly green.
constexpr int kEnoughOthers = kBlockSamples - static_cast<int>(kBlockSamples * kGreenShare);

// Whether more than kGreenShare of the block's samples are green. The count stops once enough
// samples are not: an ordinary picture is told apart after a fifth of the block.
bool mostlyGreenBlock(const I420View& pic, int left, int top) {
    int others = 0;
    for (int y = top; y < top + kBlock; ++y) {
        const uint8_t* yRow = pic.y + y * pic.yStride;
        // Two picture rows share one chroma row and two columns one chroma sample, hence the
        // halved indices here and in the inner loop.
        const uint8_t* uRow = pic.u + (y / 2) * pic.uvStride;
        const uint8_t* vRow = pic.v + (y / 2) * pic.uvStride;
        for (int x = left; x < left + kBlock; ++x) {
            others += isGreenSample(yRow[x], uRow[x / 2], vRow[x / 2]) ? 0 : 1;
        }
        // Checked once per row, so the earliest exit is after 20 rows, when 20 * 100 samples have
        // failed. Reaching 2000 others leaves at most 8000 green, which is exactly 80% and not
        // more; passing the last row therefore means at least 8001.
        if (others >= kEnoughOthers) {
            return false;
        }
    }
    return true;
}

// The refusal shared by cropScale, convert and rotate.
bool badArguments(const unsigned char* src, int width, int height, const unsigned char* dst, int dstWidth,
                  int dstHeight) {
    return src == nullptr || dst == nullptr || !validPictureSize(width, height) ||
           !validPictureSize(dstWidth, dstHeight);
}

class Sightfx final : public ISightfx {
public:
    bool isGreenFrame(const unsigned char* data, int width, int height) override {
        if (data == nullptr || !validPictureSize(width, height) || width < kBlock || height < kBlock) {
            return false;
        }
        const I420View pic = I420View::of(data, width, height);
        // The centre goes first, and the corner is read only if the centre is green. In a 100 x
        // 100 picture both calls look at the same block.
        if (!mostlyGreenBlock(pic, (width - kBlock) / 2, (height - kBlock) / 2)) {
            return false;
        }
        return mostlyGreenBlock(pic, width - kBlock, height - kBlock);
    }

    bool isFlatFrame(const unsigned char* data, int width, int height) override {
        // Odd sizes are turned away because OpenCV's I420 conversion needs an even width and whole
        // half-height chroma rows; its own checks would throw otherwise.
        if (data == nullptr || !validPictureSize(width, height) || (width & 1) != 0 || (height & 1) != 0) {
            return false;
        }
        // Wraps the caller's bytes without copying: the Y rows plus half as many rows for U and V,
        // such as 270 rows for a height of 180. The cast is needed by the Mat constructor; the
        // data is only read.
        const cv::Mat yuv(height * 3 / 2, width, CV_8UC1, const_cast<unsigned char*>(data));
        cv::Mat bgr;
        cv::Mat gray;
        cv::cvtColor(yuv, bgr, cv::COLOR_YUV2BGR_I420);
        cv::cvtColor(bgr, gray, cv::COLOR_BGR2GRAY);
        // Each pixel less its right (then its lower) neighbour, clipped to 0..255.
        const cv::Mat right = (cv::Mat_<float>(3, 3) << 0, 0, 0, 0, 1, -1, 0, 0, 0);
        const cv::Mat below = (cv::Mat_<float>(3, 3) << 0, 0, 0, 0, 1, 0, 0, -1, 0);
        cv::Mat dx;
        cv::Mat dy;
        // The 8-bit output turns negative differences into 0, so an edge counts only where the
        // pixel is brighter than its right or lower neighbour.
        cv::filter2D(gray, dx, CV_8U, right);
        cv::filter2D(gray, dy, CV_8U, below);
        cv::Mat sum;
        // Squares saturate at 255 in 8 bits, so any step of 16 or more weighs the same. The sum of
        // the two directions saturates likewise.
        cv::multiply(dx, dx, dx);
        cv::multiply(dy, dy, dy);
        cv::add(dx, dy, sum);
        return cv::mean(sum)[0] < kFlatLimit;
    }

    int cropScale(const unsigned char* src, int srcWidth, int srcHeight, unsigned char* dst, int dstWidth,
                  int dstHeight, int mode) override {
        if (badArguments(src, srcWidth, srcHeight, dst, dstWidth, dstHeight)) {
            return kSightfxBadArguments;
        }
        I420View from = I420View::of(src, srcWidth, srcHeight);
        if (mode == kCropScaleCrop) {
            // Each value is the side that would match the destination's aspect if the other source
            // side were kept whole; the min below cuts back the one that overshoots. 1920x1080
            // into 360x640 gives width 607, raised to 608, and height 3413, raised to 3414 and cut
            // to 1080.
            int cropWidth = static_cast<int>(static_cast<int64_t>(srcHeight) * dstWidth / dstHeight);
            int cropHeight = static_cast<int>(static_cast<int64_t>(srcWidth) * dstHeight / dstWidth);
            cropWidth = std::min(cropWidth + (cropWidth & 1), srcWidth);
            cropHeight = std::min(cropHeight + (cropHeight & 1), srcHeight);
            // The offsets are forced even because crop halves them for U and V; an odd one would
            // pair luma with the chroma of a neighbouring column or row.
            from = from.crop(((srcWidth - cropWidth) / 2) & ~1, ((srcHeight - cropHeight) / 2) & ~1, cropWidth,
                             cropHeight);
        }
        scaleI420(from, I420View::of(dst, dstWidth, dstHeight));
        return kSightfxOk;
    }

    int convert(const unsigned char* src, int w, int h, unsigned char* dst, int dstWidth, int dstHeight,
                int type) override {
        if (badArguments(src, w, h, dst, dstWidth, dstHeight)) {
            return kSightfxBadArguments;
        }
        const I420View in = I420View::of(src, w, h);
        const I420View out = I420View::of(dst, w, h);
        // Interleaved chroma rows take cw * 2 bytes: 64 for a width of 64, but 6 for a width of 5.
        const int cw = (w + 1) / 2;
        uint8_t* dstChroma = dst + w * h; // the interleaved plane of NV12 / NV21 output
        const uint8_t* srcChroma = src + w * h;
        // Stays 0 for the hand-written RGBX conversion and for unknown types, which is why both
        // report kSightfxOk.
        int result = 0;
        switch (type) {
        case kConvertI420ToNV21:
            result = libyuv::I420ToNV21(in.y, in.yStride, in.u, in.uvStride, in.v, in.uvStride, dst, w, dstChroma,
                                        cw * 2, w, h);
            break;
        case kConvertI420ToNV12:
            result = libyuv::I420ToNV12(in.y, in.yStride, in.u, in.uvStride, in.v, in.uvStride, dst, w, dstChroma,
                                        cw * 2, w, h);
            break;
        case kConvertI420ToABGR:
            result = libyuv::I420ToABGR(in.y, in.yStride, in.u, in.uvStride, in.v, in.uvStride, dst, w * 4, w, h);
            break;
        case kConvertNV21ToI420:
            result = libyuv::NV21ToI420(src, w, srcChroma, cw * 2, out.y, out.yStride, out.u, out.uvStride, out.v,
                                        out.uvStride, w, h);
            break;
        case kConvertNV12ToI420:
            result = libyuv::NV12ToI420(src, w, srcChroma, cw * 2, out.y, out.yStride, out.u, out.uvStride, out.v,
                                        out.uvStride, w, h);
            break;
        case kConvertNV12ToARGB:
            result = libyuv::NV12ToARGB(src, w, srcChroma, cw * 2, dst, w * 4, w, h);
            break;
        case kConvertARGBToABGR:
            result = libyuv::ARGBToABGR(src, w * 4, dst, w * 4, w, h);
            break;
        case kConvertRGBXToI420:
            rgbxToI420(src, out);
            break;
        default:
            break;
        }
        return result == 0 ? kSightfxOk : kSightfxFailed;
    }

    int rotate(const unsigned char* src, int w, int h, unsigned char* dst, int dstWidth, int dstHeight,
               int type) override {
        if (badArguments(src, w, h, dst, dstWidth, dstHeight)) {
            return kSightfxBadArguments;
        }
        const I420View in = I420View::of(src, w, h);
        const I420View out = I420View::of(dst, w, h);
        int result = 0;
        if (type == kRotate180) {
            result = libyuv::I420Rotate(in.y, in.yStride, in.u, in.uvStride, in.v, in.uvStride, out.y, out.yStride,
                                        out.u, out.uvStride, out.v, out.uvStride, w, h, libyuv::kRotate180);
        } else if (type == kRotateCopy) {
            result = libyuv::I420Copy(in.y, in.yStride, in.u, in.uvStride, in.v, in.uvStride, out.y, out.yStride,
                                      out.u, out.uvStride, out.v, out.uvStride, w, h);
        }
        return result == 0 ? kSightfxOk : kSightfxFailed;
    }

private:
    // Integer BT.601 studio-range conversion; U from the top-left and V from the bottom-left
    // pixel of each 2x2 block, without averaging.
    static void rgbxToI420(const uint8_t* src, const I420View& out) {
        for (int y = 0; y < out.height; ++y) {
            const uint8_t* px = src + static_cast<size_t>(y) * out.width * 4;
            uint8_t* yRow = out.y + y * out.yStride;
            // Even rows fill a U row and odd rows a V row, so a pair of rows produces one row of
            // each.
            uint8_t* chroma = (y & 1) == 0 ? out.u + (y / 2) * out.uvStride : out.v + (y / 2) * out.uvStride;
            for (int x = 0; x < out.width; ++x, px += 4) {
                const int r = px[0];
                const int g = px[1];
                const int b = px[2];
                // The weights add up to 220, so white gives (56100 + 128) >> 8 = 219, plus 16 =
                // 235, and black gives 16.
                yRow[x] = static_cast<uint8_t>(((66 * r + 129 * g + 25 * b + 128) >> 8) + 16);
                if ((x & 1) != 0) {
                    continue;
                }
                if ((y & 1) == 0) {
                    // The chroma weights cancel out, so greys land on 128. Red gives -9562 >> 8 =
                    // -38, thus 90; this relies on the shift rounding down for negative values.
                    chroma[x / 2] = static_cast<uint8_t>(((-38 * r - 74 * g + 112 * b + 128) >> 8) + 128);
                } else {
                    chroma[x / 2] = static_cast<uint8_t>(((112 * r - 94 * g - 18 * b + 128) >> 8) + 128);
                }
            }
        }
    }
};

} // namespace

ISightfx* SightfxFactory::CreateSightfxInterface() {
    xlog::logi("kelo::video::SightfxFactory::CreateSightfxInterface");
    return new Sightfx();
}

void SightfxFactory::ReleaseSightfxInterface(ISightfx* sightfx) {
    xlog::logi("kelo::video::SightfxFactory::ReleaseSightfx");
    // The interface's destructor is protected and not virtual, so the pointer has to be cast to
    // the final class before delete. A null pointer is allowed.
    delete static_cast<Sightfx*>(sightfx);
}

} // namespace video
} // namespace kelo
