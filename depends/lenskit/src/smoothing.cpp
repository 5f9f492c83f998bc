#include "smoothing.h"

#include <opencv2/core/hal/intrin.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <vector>

namespace kelo {
namespace video {

namespace {

constexpr int kWindow = 15;
constexpr double kSigmaColour = 37.5;
constexpr double kSigmaSpace = 37.5;
// The bilateral filter runs on a picture reduced to a third each way, with a third of the
// spatial spread: its 5-pixel window there spans some 15 pixels of the picture.
constexpr int kReduction = 3;
constexpr int kReducedWindow = 5;
// The smallest side that is reduced; smaller pictures are cheap at full size.
constexpr int kSmallestReduced = 48;
// Weights in 1/256: a pixel whose scaled-up smoothed colour lies D (sum over the three
// channels) from its own keeps exp(-D^2 / (4 sigma^2)) of the lift.
constexpr int kWeightOne = 256;
constexpr int kLargestDistance = 3 * 255;

// The lift of a picture by its smoothed copy: every pixel darker than the smoothed one is
// brightened by about twice the difference, then the whole is mixed with a tenth of the
// picture and lifted by ten levels.
void liftBySmoothed(const cv::Mat& picture, const cv::Mat& smoothed, cv::Mat& result)
{
    cv::Mat detail;
    cv::subtract(smoothed, picture, detail);
    cv::add(detail, cv::Scalar(128, 128, 128, 128), detail);
    cv::Mat blurred;
    cv::GaussianBlur(detail, blurred, cv::Size(1, 1), 0, 0, cv::BORDER_REFLECT_101);
    cv::Mat scaled;
    blurred.convertTo(scaled, -1, 2.0, -255.0);
    cv::Mat lifted;
    cv::add(picture, scaled, lifted);
    const double a = static_cast<double>(0.1f);
    cv::Mat mixed;
    cv::addWeighted(picture, a, lifted, 1.0 - a, 0.0, mixed);
    cv::add(mixed, cv::Scalar(10, 10, 10, 0), result);
}

// The lift depends on a channel's value and on how far the smoothed value lies above it
// (0 when below): the table is made once, by running the lift on every pair, so that the fast
// filter lifts exactly as the full-size one does (the last pixels of a row look it up; the
// sixteen-pixel steps give the same values, see the tests).
struct Tables {
    std::array<uint8_t, 256 * 256> lift{}; // [value * 256 + rise]
    std::array<uint16_t, kLargestDistance + 1> weight{};

    Tables()
    {
        cv::Mat values(256, 256, CV_8UC1);
        cv::Mat smoothed(256, 256, CV_8UC1);
        for (int value = 0; value < 256; ++value) {
            for (int rise = 0; rise < 256; ++rise) {
                values.at<uint8_t>(value, rise) = static_cast<uint8_t>(value);
                smoothed.at<uint8_t>(value, rise) = static_cast<uint8_t>(std::min(255, value + rise));
            }
        }
        cv::Mat lifted;
        liftBySmoothed(values, smoothed, lifted);
        for (int value = 0; value < 256; ++value) {
            for (int rise = 0; rise < 256; ++rise)
                lift[static_cast<size_t>(value * 256 + rise)] = lifted.at<uint8_t>(value, rise);
        }
        for (int distance = 0; distance <= kLargestDistance; ++distance) {
            const double x = distance / kSigmaColour;
            weight[static_cast<size_t>(distance)] =
                static_cast<uint16_t>(std::lround(kWeightOne * std::exp(-x * x / 4)));
        }
    }
};

struct Scratch {
    std::vector<uint16_t> sums; // one row of the reduction: sums of three picture rows
    cv::Mat reduced;
    cv::Mat reducedFiltered;
    cv::Mat filtered;
};

const Tables& tables()
{
    static const Tables made;
    return made;
}

// The picture reduced to a third each way, each pixel the rounded mean of a 3 x 3 block.
void reduceByThree(const cv::Mat& picture, cv::Mat& reduced, std::vector<uint16_t>& sums)
{
    const int columns = picture.cols / kReduction;
    const int rows = picture.rows / kReduction;
    const int values = columns * kReduction * 3;
    reduced.create(rows, columns, CV_8UC3);
    sums.resize(static_cast<size_t>(values));
    uint16_t* sum = sums.data();
    for (int y = 0; y < rows; ++y) {
        const uint8_t* a = picture.ptr<uint8_t>(y * kReduction);
        const uint8_t* b = picture.ptr<uint8_t>(y * kReduction + 1);
        const uint8_t* c = picture.ptr<uint8_t>(y * kReduction + 2);
        for (int i = 0; i < values; ++i)
            sum[i] = static_cast<uint16_t>(a[i] + b[i] + c[i]);
        uint8_t* out = reduced.ptr<uint8_t>(y);
        for (int x = 0; x < columns; ++x, out += 3) {
            const uint16_t* block = sum + x * 9;
            for (int channel = 0; channel < 3; ++channel) {
                const unsigned total = block[channel] + block[channel + 3] + block[channel + 6];
                out[channel] = static_cast<uint8_t>((total + 4) / 9);
            }
        }
    }
}

// One row of the result: each pixel keeps the part of its lift that its distance in colour to
// the scaled-up smoothed pixel allows (the weight table), then is lifted as the full-size filter
// lifts: the detail min(rise, 255 - value) becomes min(255, 2 detail + 1) added to the value,
// mixed with a tenth of the value in single precision (0.1f and 0.9f, rounded to the nearest,
// ties to even, as the full filter's weighted sum is) and raised by ten. Sixteen pixels at a
// time, the weights looked up one by one.
void liftRow(const uint8_t* picture, const uint8_t* smoothed, uint8_t* out, int columns, const Tables& table)
{
    int x = 0;
#if CV_SIMD128
    const cv::v_float32x4 tenth = cv::v_setall_f32(0.1f);
    const cv::v_float32x4 rest = cv::v_setall_f32(0.9f);
    const cv::v_uint16x8 one = cv::v_setall_u16(1);
    const cv::v_uint16x8 ten = cv::v_setall_u16(10);
    const cv::v_uint16x8 full = cv::v_setall_u16(255);
    const cv::v_uint16x8 half = cv::v_setall_u16(kWeightOne / 2);
    alignas(16) uint16_t distance[16];
    alignas(16) uint16_t weight[16];
    // The mixed value of eight channels: round(0.1f v + 0.9f f).
    auto mix = [&](const cv::v_uint16x8& value, const cv::v_uint16x8& lifted) {
        cv::v_uint32x4 v0, v1, f0, f1;
        cv::v_expand(value, v0, v1);
        cv::v_expand(lifted, f0, f1);
        const cv::v_int32x4 m0 = cv::v_round(cv::v_cvt_f32(cv::v_reinterpret_as_s32(v0)) * tenth +
                                             cv::v_cvt_f32(cv::v_reinterpret_as_s32(f0)) * rest);
        const cv::v_int32x4 m1 = cv::v_round(cv::v_cvt_f32(cv::v_reinterpret_as_s32(v1)) * tenth +
                                             cv::v_cvt_f32(cv::v_reinterpret_as_s32(f1)) * rest);
        return cv::v_reinterpret_as_u16(cv::v_pack(m0, m1));
    };
    // The lifted channel from its value and its weighted rise (both at most 255).
    auto lift = [&](const cv::v_uint16x8& value, const cv::v_uint16x8& rise) {
        const cv::v_uint16x8 detail = cv::v_min(rise, full - value);
        const cv::v_uint16x8 added = cv::v_min(full, detail + detail + one);
        const cv::v_uint16x8 lifted = cv::v_min(full, value + added);
        return mix(value, lifted) + ten;
    };
    for (; x + 16 <= columns; x += 16) {
        cv::v_uint8x16 p[3];
        cv::v_uint8x16 f[3];
        cv::v_load_deinterleave(picture + 3 * x, p[0], p[1], p[2]);
        cv::v_load_deinterleave(smoothed + 3 * x, f[0], f[1], f[2]);
        cv::v_uint16x8 value[3][2];
        cv::v_uint16x8 up[3][2];
        cv::v_uint16x8 gap[2] = {cv::v_setzero_u16(), cv::v_setzero_u16()};
        for (int c = 0; c < 3; ++c) {
            cv::v_uint16x8 smooth[2];
            cv::v_expand(p[c], value[c][0], value[c][1]);
            cv::v_expand(f[c], smooth[0], smooth[1]);
            cv::v_uint16x8 apart[2];
            cv::v_expand(cv::v_absdiff(f[c], p[c]), apart[0], apart[1]);
            for (int h = 0; h < 2; ++h) {
                up[c][h] = smooth[h] - value[c][h]; // saturating: 0 where the smoothed is darker
                gap[h] = gap[h] + apart[h];
            }
        }
        cv::v_store_aligned(distance, gap[0]);
        cv::v_store_aligned(distance + 8, gap[1]);
        for (int k = 0; k < 16; ++k)
            weight[k] = table.weight[distance[k]];
        const cv::v_uint16x8 w[2] = {cv::v_load_aligned(weight), cv::v_load_aligned(weight + 8)};
        cv::v_uint8x16 o[3];
        for (int c = 0; c < 3; ++c) {
            cv::v_uint16x8 lifted[2];
            for (int h = 0; h < 2; ++h) {
                const cv::v_uint16x8 rise = cv::v_shr<8>(cv::v_mul_wrap(up[c][h], w[h]) + half);
                lifted[h] = lift(value[c][h], rise);
            }
            o[c] = cv::v_pack(lifted[0], lifted[1]); // saturating: at most 255
        }
        cv::v_store_interleave(out + 3 * x, o[0], o[1], o[2]);
    }
#endif
    for (; x < columns; ++x) {
        const uint8_t* p = picture + 3 * x;
        const uint8_t* f = smoothed + 3 * x;
        uint8_t* o = out + 3 * x;
        const int d0 = f[0] - p[0];
        const int d1 = f[1] - p[1];
        const int d2 = f[2] - p[2];
        const unsigned weight = table.weight[static_cast<size_t>(std::abs(d0) + std::abs(d1) + std::abs(d2))];
        for (int c = 0; c < 3; ++c) {
            const int d = f[c] - p[c];
            const unsigned rise = (static_cast<unsigned>(std::max(d, 0)) * weight + kWeightOne / 2) / kWeightOne;
            o[c] = table.lift[(static_cast<unsigned>(p[c]) << 8) | rise];
        }
    }
}

} // namespace

void smoothPictureFullSize(const cv::Mat& picture, cv::Mat& result)
{
    cv::Mat filtered;
    cv::bilateralFilter(picture, filtered, kWindow, kSigmaColour, kSigmaSpace, cv::BORDER_REFLECT_101);
    liftBySmoothed(picture, filtered, result);
}

void liftSmoothedRow(const uint8_t* picture, const uint8_t* smoothed, uint8_t* out, int columns)
{
    liftRow(picture, smoothed, out, columns, tables());
}

void smoothPicture(const cv::Mat& picture, cv::Mat& result)
{
    if (picture.type() != CV_8UC3 || picture.cols < kSmallestReduced || picture.rows < kSmallestReduced) {
        smoothPictureFullSize(picture, result);
        return;
    }
    // The reduction averages whole 3 x 3 blocks, leaving out the last one or two rows and columns
    // of a picture whose sides are not multiples of three; the scaling back up stretches over
    // them (by at most two pixels at the far side).
    // The steps' pictures are kept by the calling thread (the camera thread) from one picture
    // to the next: fresh megabytes for every picture cost more than the work on them.
    thread_local Scratch scratch;
    reduceByThree(picture, scratch.reduced, scratch.sums);
    cv::bilateralFilter(scratch.reduced, scratch.reducedFiltered, kReducedWindow, kSigmaColour,
                        kSigmaSpace / kReduction, cv::BORDER_REFLECT_101);
    cv::resize(scratch.reducedFiltered, scratch.filtered, picture.size(), 0, 0, cv::INTER_LINEAR);

    // Written straight into result, unless result is the picture itself.
    cv::Mat separate;
    cv::Mat& out = result.data == picture.data ? separate : result;
    out.create(picture.size(), CV_8UC3);
    const Tables& table = tables();
    for (int y = 0; y < picture.rows; ++y)
        liftRow(picture.ptr<uint8_t>(y), scratch.filtered.ptr<uint8_t>(y), out.ptr<uint8_t>(y), picture.cols, table);
    if (&out != &result)
        result = out;
}

} // namespace video
} // namespace kelo
