#include "smoothing.h"

#include "bands.h"

#include <opencv2/core/hal/intrin.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <vector>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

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
// The fewest rows worth a band of their own on a worker thread.
constexpr int kBandRows = 32;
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
    std::array<int32_t, kLargestDistance + 1> wideWeight{}; // the same, for gathers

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
            wideWeight[static_cast<size_t>(distance)] = weight[static_cast<size_t>(distance)];
        }
    }
};

struct Scratch {
    cv::Mat reduced;
    cv::Mat reducedFiltered;
    cv::Mat filtered;
};

const Tables& tables()
{
    static const Tables made;
    return made;
}

// Rows first .. last - 1 of the picture reduced to a third each way (reduced has its size),
// each pixel the rounded mean of a 3 x 3 block.
void reduceByThree(const cv::Mat& picture, cv::Mat& reduced, int first, int last, std::vector<uint16_t>& sums)
{
    const int columns = reduced.cols;
    const int values = columns * kReduction * 3;
    sums.resize(static_cast<size_t>(values));
    uint16_t* sum = sums.data();
    for (int y = first; y < last; ++y) {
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
// ties to even, as the full filter's weighted sum is) and raised by ten.

// Pixels from x on, one by one, from the tables.
void liftPixels(const uint8_t* picture, const uint8_t* smoothed, uint8_t* out, int x, int columns,
                const Tables& table)
{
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

// Sixteen pixels at a time in 128-bit vectors, the weights looked up one by one; returns the
// first pixel left for the table.
int liftPixels128(const uint8_t* picture, const uint8_t* smoothed, uint8_t* out, int columns, const Tables& table)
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
#else
    (void)picture;
    (void)smoothed;
    (void)out;
    (void)columns;
    (void)table;
#endif
    return x;
}

#if defined(__GNUC__) && defined(__x86_64__)
#define KELO_LIFT_AVX2 1

#define KELO_AVX2 __attribute__((target("avx2")))

KELO_AVX2 inline __m256i loadTwoHalves(const uint8_t* at)
{
    return _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(at))),
                                   _mm_loadu_si128(reinterpret_cast<const __m128i*>(at + 12)), 1);
}

// round(0.1f v + 0.9f f) of sixteen words.
KELO_AVX2 inline __m256i mixAvx2(__m256i value, __m256i lifted)
{
    const __m256i zero = _mm256_setzero_si256();
    const __m256 tenth = _mm256_set1_ps(0.1f);
    const __m256 rest = _mm256_set1_ps(0.9f);
    __m256 v = _mm256_cvtepi32_ps(_mm256_unpacklo_epi16(value, zero));
    __m256 f = _mm256_cvtepi32_ps(_mm256_unpacklo_epi16(lifted, zero));
    const __m256i low = _mm256_cvtps_epi32(_mm256_add_ps(_mm256_mul_ps(v, tenth), _mm256_mul_ps(f, rest)));
    v = _mm256_cvtepi32_ps(_mm256_unpackhi_epi16(value, zero));
    f = _mm256_cvtepi32_ps(_mm256_unpackhi_epi16(lifted, zero));
    const __m256i high = _mm256_cvtps_epi32(_mm256_add_ps(_mm256_mul_ps(v, tenth), _mm256_mul_ps(f, rest)));
    return _mm256_packs_epi32(low, high);
}

// The output of sixteen words from their values, the smoothed values' rises over them and their
// pixels' weights.
KELO_AVX2 inline __m256i liftAvx2(__m256i value, __m256i up, __m256i weight)
{
    const __m256i full = _mm256_set1_epi16(255);
    const __m256i rise = _mm256_srli_epi16(
        _mm256_add_epi16(_mm256_mullo_epi16(up, weight), _mm256_set1_epi16(kWeightOne / 2)), 8);
    const __m256i detail = _mm256_min_epu16(rise, _mm256_sub_epi16(full, value));
    const __m256i added =
        _mm256_min_epu16(full, _mm256_add_epi16(_mm256_add_epi16(detail, detail), _mm256_set1_epi16(1)));
    const __m256i lifted = _mm256_min_epu16(full, _mm256_add_epi16(value, added));
    return _mm256_add_epi16(mixAvx2(value, lifted), _mm256_set1_epi16(10));
}

// Eight pixels at a time with AVX2, each 128-bit half holding four of them as (b, g, r, 0)
// groups, so that the picture is never taken apart into planes: a group's three differences
// add up to its distance in colour, whose weight is gathered from the table and spread over its
// three channels. Multiplications and additions in single precision are kept apart (no fused
// multiply-add), so the mix rounds as the full filter's does. Loads and stores reach 28 bytes
// past a step's first pixel, so a step needs ten pixels left in the row; returns the first
// pixel left for the table.
KELO_AVX2 int liftPixelsAvx2(const uint8_t* picture, const uint8_t* smoothed, uint8_t* out, int columns,
                             const Tables& table)
{
    const __m256i groups = _mm256_setr_epi8(0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1, //
                                            0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1);
    const __m256i ungroup = _mm256_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1, //
                                             0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1);
    // A group's weight (its dword's low word) over its four words: groups 0 and 1, then 2 and 3.
    const __m256i spreadLow = _mm256_setr_epi8(0, 1, 0, 1, 0, 1, 0, 1, 4, 5, 4, 5, 4, 5, 4, 5, //
                                               0, 1, 0, 1, 0, 1, 0, 1, 4, 5, 4, 5, 4, 5, 4, 5);
    const __m256i spreadHigh = _mm256_setr_epi8(8, 9, 8, 9, 8, 9, 8, 9, 12, 13, 12, 13, 12, 13, 12, 13, //
                                                8, 9, 8, 9, 8, 9, 8, 9, 12, 13, 12, 13, 12, 13, 12, 13);
    const __m256i zero = _mm256_setzero_si256();
    const __m256i byteOnes = _mm256_set1_epi8(1);
    const __m256i wordOnes = _mm256_set1_epi16(1);
    const int* weights = table.wideWeight.data();
    int x = 0;
    for (; x + 10 <= columns; x += 8) {
        const __m256i p = _mm256_shuffle_epi8(loadTwoHalves(picture + 3 * x), groups);
        const __m256i f = _mm256_shuffle_epi8(loadTwoHalves(smoothed + 3 * x), groups);
        const __m256i up = _mm256_subs_epu8(f, p); // 0 where the smoothed is darker
        const __m256i apart = _mm256_or_si256(up, _mm256_subs_epu8(p, f));
        const __m256i distance = _mm256_madd_epi16(_mm256_maddubs_epi16(apart, byteOnes), wordOnes);
        // The weights looked up one by one: a gather is slower on many processors.
        alignas(32) int32_t at[8];
        _mm256_store_si256(reinterpret_cast<__m256i*>(at), distance);
        const __m256i weight = _mm256_setr_epi32(weights[at[0]], weights[at[1]], weights[at[2]], weights[at[3]],
                                                 weights[at[4]], weights[at[5]], weights[at[6]], weights[at[7]]);
        const __m256i low = liftAvx2(_mm256_unpacklo_epi8(p, zero), _mm256_unpacklo_epi8(up, zero),
                                     _mm256_shuffle_epi8(weight, spreadLow));
        const __m256i high = liftAvx2(_mm256_unpackhi_epi8(p, zero), _mm256_unpackhi_epi8(up, zero),
                                      _mm256_shuffle_epi8(weight, spreadHigh));
        const __m256i bytes = _mm256_shuffle_epi8(_mm256_packus_epi16(low, high), ungroup); // saturating
        // The first half's four spare bytes are overwritten by the second half, the second's by
        // the next step or the table's pixels.
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 3 * x), _mm256_castsi256_si128(bytes));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 3 * x + 12), _mm256_extracti128_si256(bytes, 1));
    }
    return x;
}

bool hasAvx2()
{
    static const bool has = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx2") != 0;
    }();
    return has;
}
#endif

bool liftPathAvailableHere(LiftPath path)
{
    switch (path) {
    case LiftPath::Table:
        return true;
    case LiftPath::Vector128:
        return CV_SIMD128 != 0;
    case LiftPath::Avx2:
#if defined(KELO_LIFT_AVX2)
        return hasAvx2();
#else
        return false;
#endif
    }
    return false;
}

void liftRow(const uint8_t* picture, const uint8_t* smoothed, uint8_t* out, int columns, const Tables& table,
             LiftPath path)
{
    int x = 0;
#if defined(KELO_LIFT_AVX2)
    if (path == LiftPath::Avx2)
        x = liftPixelsAvx2(picture, smoothed, out, columns, table);
#endif
    if (path != LiftPath::Table)
        x += liftPixels128(picture + 3 * x, smoothed + 3 * x, out + 3 * x, columns - x, table);
    liftPixels(picture, smoothed, out, x, columns, table);
}

LiftPath bestLiftPath()
{
    static const LiftPath best = liftPathAvailableHere(LiftPath::Avx2)        ? LiftPath::Avx2
                                 : liftPathAvailableHere(LiftPath::Vector128) ? LiftPath::Vector128
                                                                              : LiftPath::Table;
    return best;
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
    liftRow(picture, smoothed, out, columns, tables(), bestLiftPath());
}

bool liftPathAvailable(LiftPath path)
{
    return liftPathAvailableHere(path);
}

void liftSmoothedRow(const uint8_t* picture, const uint8_t* smoothed, uint8_t* out, int columns, LiftPath path)
{
    liftRow(picture, smoothed, out, columns, tables(), liftPathAvailableHere(path) ? path : LiftPath::Table);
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
    // The scratch pictures are this thread's: the workers reach them through these references.
    cv::Mat& reduced = scratch.reduced;
    cv::Mat& reducedFiltered = scratch.reducedFiltered;
    reduced.create(picture.rows / kReduction, picture.cols / kReduction, CV_8UC3);
    inBands(reduced.rows, kBandRows / kReduction, [&](int first, int last) {
        thread_local std::vector<uint16_t> sums; // one row of the reduction: sums of three picture rows
        reduceByThree(picture, reduced, first, last, sums);
    });
    // The filter on bands of rows gives the same bytes as on the whole: a band's border comes
    // from the rows around it (a band is part of the whole picture), only the picture's own
    // edges are reflected.
    reducedFiltered.create(reduced.size(), CV_8UC3);
    inBands(reduced.rows, kBandRows / kReduction, [&](int first, int last) {
        cv::Mat band = reducedFiltered.rowRange(first, last);
        cv::bilateralFilter(reduced.rowRange(first, last), band, kReducedWindow, kSigmaColour,
                            kSigmaSpace / kReduction, cv::BORDER_REFLECT_101);
    });

    // Written straight into result, unless result is the picture itself.
    cv::Mat separate;
    cv::Mat& out = result.data == picture.data ? separate : result;
    out.create(picture.size(), CV_8UC3);
    const Tables& table = tables();
    const LiftPath path = bestLiftPath();
    if (picture.rows != reducedFiltered.rows * kReduction) {
        // Scaled back up whole (its rows stretch over the one or two the reduction left out),
        // then lifted in bands.
        cv::resize(reducedFiltered, scratch.filtered, picture.size(), 0, 0, cv::INTER_LINEAR);
        const cv::Mat& filtered = scratch.filtered;
        inBands(picture.rows, kBandRows, [&](int first, int last) {
            for (int y = first; y < last; ++y)
                liftRow(picture.ptr<uint8_t>(y), filtered.ptr<uint8_t>(y), out.ptr<uint8_t>(y), picture.cols, table,
                        path);
        });
    } else {
        // Each band of reduced rows is scaled up together with the rows just above and below it
        // (what its first and last rows mix with), and its rows are lifted while they are in
        // the cache: the same bytes as scaling the whole picture up, as every row is a whole
        // row and three times as many rows come from each reduced one.
        inBands(reducedFiltered.rows, kBandRows / kReduction, [&](int first, int last) {
            thread_local cv::Mat bands; // each thread's, kept from picture to picture
            const int from = std::max(0, first - 1);
            const int to = std::min(reducedFiltered.rows, last + 1);
            const int rows = (to - from) * kReduction;
            if (bands.rows < rows || bands.cols != picture.cols)
                bands.create(rows, picture.cols, CV_8UC3);
            cv::Mat scaled = bands.rowRange(0, rows);
            cv::resize(reducedFiltered.rowRange(from, to), scaled, scaled.size(), 0, 0, cv::INTER_LINEAR);
            for (int y = first * kReduction; y < last * kReduction; ++y)
                liftRow(picture.ptr<uint8_t>(y), scaled.ptr<uint8_t>(y - from * kReduction), out.ptr<uint8_t>(y),
                        picture.cols, table, path);
        });
    }
    if (&out != &result)
        result = out;
}

} // namespace video
} // namespace kelo
