#include "cubic_upscale.h"

#include "bands.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#if defined(__SSE2__)
#include <immintrin.h>
#endif

namespace kelo {
namespace video {

#if defined(__SSE2__)

namespace {

// OpenCV's bicubic resize of 8-bit pictures: taps with a = -0.75 in 11-bit fixed point; each row
// is first resized across in integers, then four such rows are weighed in single precision
// (products and sums in this order, no fused multiply-add) and rounded to the nearest, ties to
// even. Every step below keeps that arithmetic, so the bytes come out the same.
constexpr int kTapBits = 11;
constexpr int kTapScale = 1 << kTapBits;
constexpr int kRowPadding = 8; // int16 values before and after a widened row
constexpr int kBandRows = 32;  // the fewest destination rows worth a band of their own

void cubicWeights(float x, float* weights)
{
    const float a = -0.75f;
    weights[0] = ((a * (x + 1) - 5 * a) * (x + 1) + 8 * a) * (x + 1) - 4 * a;
    weights[1] = ((a + 2) * x - (a + 3)) * x * x + 1;
    weights[2] = ((a + 2) * (1 - x) - (a + 3)) * (1 - x) * (1 - x) + 1;
    weights[3] = 1.f - weights[0] - weights[1] - weights[2];
}

// The fixed-point taps of the even (phase 0) or odd (phase 1) positions of a doubled side: even
// position 2i takes source i-2 .. i+1, odd position 2i+1 takes i-1 .. i+2.
void doubledTaps(int phase, int16_t* taps)
{
    float position = static_cast<float>((phase + 0.5) * 0.5 - 0.5);
    position -= std::floor(position);
    float weights[4];
    cubicWeights(position, weights);
    for (int k = 0; k < 4; ++k)
        taps[k] = static_cast<int16_t>(std::lrint(weights[k] * kTapScale));
}

struct UpscaleRows {
    std::vector<int16_t> wide;     // the source row being resized, widened
    std::vector<float> across;     // four source rows resized across
    std::vector<float> even;       // a row's values for even destination pixels
    std::vector<float> odd;        // and for odd ones
    int sourceRow[4] = {-1, -1, -1, -1};
};

__m128i tapPair(const int16_t* taps)
{
    return _mm_set1_epi32(static_cast<int>((static_cast<uint32_t>(static_cast<uint16_t>(taps[1])) << 16) |
                                           static_cast<uint16_t>(taps[0])));
}

// One source row resized across into out (6 x width values, as floats: they are exact integers
// below 2^24), its edge pixels repeated beyond its ends.
void acrossRow(const uint8_t* row, int width, const int16_t* even, const int16_t* odd, UpscaleRows& rows,
               float* out)
{
    const int values = width * 3;
    int16_t* wide = rows.wide.data() + kRowPadding;
    for (int i = 0; i < values; ++i)
        wide[i] = row[i];
    auto at = [&](int pixel, int channel) {
        return static_cast<int>(row[std::min(width - 1, std::max(0, pixel)) * 3 + channel]);
    };
    auto edgePixel = [&](int i) {
        for (int c = 0; c < 3; ++c) {
            out[6 * i + c] = static_cast<float>(at(i - 2, c) * even[0] + at(i - 1, c) * even[1] +
                                                at(i, c) * even[2] + at(i + 1, c) * even[3]);
            out[6 * i + 3 + c] = static_cast<float>(at(i - 1, c) * odd[0] + at(i, c) * odd[1] +
                                                    at(i + 1, c) * odd[2] + at(i + 2, c) * odd[3]);
        }
    };
    // Values of source pixels 2 .. width-3 have all their taps inside the row: the same four taps
    // three values apart (one pixel), as products of pairs.
    const __m128i even01 = tapPair(even);
    const __m128i even23 = tapPair(even + 2);
    const __m128i odd01 = tapPair(odd);
    const __m128i odd23 = tapPair(odd + 2);
    // The inside pixels' values for even and odd destination pixels go to two rows first, then
    // pixel by pixel (three values each) into place.
    const int end = values - 9;
    float* evenRow = rows.even.data();
    float* oddRow = rows.odd.data();
    int x = 6;
    for (; x + 8 <= end; x += 8) {
        const __m128i m6 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(wide + x - 6));
        const __m128i m3 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(wide + x - 3));
        const __m128i p0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(wide + x));
        const __m128i p3 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(wide + x + 3));
        const __m128i p6 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(wide + x + 6));
        _mm_storeu_ps(evenRow + x, _mm_cvtepi32_ps(_mm_add_epi32(_mm_madd_epi16(_mm_unpacklo_epi16(m6, m3), even01),
                                                                 _mm_madd_epi16(_mm_unpacklo_epi16(p0, p3), even23))));
        _mm_storeu_ps(evenRow + x + 4,
                      _mm_cvtepi32_ps(_mm_add_epi32(_mm_madd_epi16(_mm_unpackhi_epi16(m6, m3), even01),
                                                    _mm_madd_epi16(_mm_unpackhi_epi16(p0, p3), even23))));
        _mm_storeu_ps(oddRow + x, _mm_cvtepi32_ps(_mm_add_epi32(_mm_madd_epi16(_mm_unpacklo_epi16(m3, p0), odd01),
                                                                _mm_madd_epi16(_mm_unpacklo_epi16(p3, p6), odd23))));
        _mm_storeu_ps(oddRow + x + 4,
                      _mm_cvtepi32_ps(_mm_add_epi32(_mm_madd_epi16(_mm_unpackhi_epi16(m3, p0), odd01),
                                                    _mm_madd_epi16(_mm_unpackhi_epi16(p3, p6), odd23))));
    }
    for (; x < end; ++x) {
        evenRow[x] = static_cast<float>(wide[x - 6] * even[0] + wide[x - 3] * even[1] + wide[x] * even[2] +
                                        wide[x + 3] * even[3]);
        oddRow[x] = static_cast<float>(wide[x - 3] * odd[0] + wide[x] * odd[1] + wide[x + 3] * odd[2] +
                                       wide[x + 6] * odd[3]);
    }
    for (int i = 2; i < width - 3; ++i) {
        std::memcpy(out + 6 * i, evenRow + 3 * i, 3 * sizeof(float));
        std::memcpy(out + 6 * i + 3, oddRow + 3 * i, 3 * sizeof(float));
    }
    for (int i = 0; i < 2; ++i)
        edgePixel(i);
    for (int i = std::max(2, width - 3); i < width; ++i)
        edgePixel(i);
}

// One destination row from four rows resized across, eight values at a time.
void weighDownSse2(const float* const* source, const int16_t* taps, int values, int& x, uint8_t* line)
{
    const float scale = 1.f / (kTapScale * kTapScale);
    const __m128 w0 = _mm_set1_ps(taps[0] * scale);
    const __m128 w1 = _mm_set1_ps(taps[1] * scale);
    const __m128 w2 = _mm_set1_ps(taps[2] * scale);
    const __m128 w3 = _mm_set1_ps(taps[3] * scale);
    for (; x <= values - 8; x += 8) {
        __m128i half[2];
        for (int h = 0; h < 2; ++h) {
            const int at = x + 4 * h;
            __m128 sum = _mm_mul_ps(_mm_loadu_ps(source[3] + at), w3);
            sum = _mm_add_ps(_mm_mul_ps(_mm_loadu_ps(source[2] + at), w2), sum);
            sum = _mm_add_ps(_mm_mul_ps(_mm_loadu_ps(source[1] + at), w1), sum);
            sum = _mm_add_ps(_mm_mul_ps(_mm_loadu_ps(source[0] + at), w0), sum);
            half[h] = _mm_cvtps_epi32(sum);
        }
        const __m128i words = _mm_packs_epi32(half[0], half[1]);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(line + x), _mm_packus_epi16(words, words));
    }
}

#if defined(__GNUC__)
// The same arithmetic sixteen values at a time where the processor has AVX (multiplications
// and additions, no fused multiply-add: the same results).
__attribute__((target("avx"))) void weighDownAvx(const float* const* source, const int16_t* taps, int values,
                                                 int& x, uint8_t* line)
{
    const float scale = 1.f / (kTapScale * kTapScale);
    const __m256 w0 = _mm256_set1_ps(taps[0] * scale);
    const __m256 w1 = _mm256_set1_ps(taps[1] * scale);
    const __m256 w2 = _mm256_set1_ps(taps[2] * scale);
    const __m256 w3 = _mm256_set1_ps(taps[3] * scale);
    for (; x <= values - 16; x += 16) {
        __m256i rounded[2];
        for (int h = 0; h < 2; ++h) {
            const int at = x + 8 * h;
            __m256 sum = _mm256_mul_ps(_mm256_loadu_ps(source[3] + at), w3);
            sum = _mm256_add_ps(_mm256_mul_ps(_mm256_loadu_ps(source[2] + at), w2), sum);
            sum = _mm256_add_ps(_mm256_mul_ps(_mm256_loadu_ps(source[1] + at), w1), sum);
            sum = _mm256_add_ps(_mm256_mul_ps(_mm256_loadu_ps(source[0] + at), w0), sum);
            rounded[h] = _mm256_cvtps_epi32(sum);
        }
        const __m128i low = _mm_packs_epi32(_mm256_castsi256_si128(rounded[0]), _mm256_extractf128_si256(rounded[0], 1));
        const __m128i high = _mm_packs_epi32(_mm256_castsi256_si128(rounded[1]), _mm256_extractf128_si256(rounded[1], 1));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(line + x), _mm_packus_epi16(low, high));
    }
}

bool hasAvx()
{
    static const bool has = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx") != 0;
    }();
    return has;
}
#endif

void weighDown(const float* const* source, const int16_t* taps, int values, uint8_t* line)
{
    int x = 0;
#if defined(__GNUC__)
    if (hasAvx())
        weighDownAvx(source, taps, values, x, line);
#endif
    weighDownSse2(source, taps, values, x, line);
    // The last values as OpenCV ends a row: in integers, rounded half up.
    for (; x < values; ++x) {
        const int sum = static_cast<int>(source[0][x]) * taps[0] + static_cast<int>(source[1][x]) * taps[1] +
                        static_cast<int>(source[2][x]) * taps[2] + static_cast<int>(source[3][x]) * taps[3];
        line[x] = static_cast<uint8_t>(std::min(255, std::max(0, (sum + (1 << (2 * kTapBits - 1))) >> (2 * kTapBits))));
    }
}

// Destination rows first .. last - 1 of the doubled picture; rows is the calling thread's.
void doubleRows(const cv::Mat& picture, cv::Mat& target, int first, int last, UpscaleRows& rows)
{
    int16_t even[4];
    int16_t odd[4];
    doubledTaps(0, even);
    doubledTaps(1, odd);
    const int width = picture.cols;
    const int height = picture.rows;
    const int values = width * 6;
    rows.wide.resize(static_cast<size_t>(width) * 3 + 2 * kRowPadding);
    rows.across.resize(static_cast<size_t>(values) * 4);
    rows.even.resize(static_cast<size_t>(width) * 3);
    rows.odd.resize(static_cast<size_t>(width) * 3);
    for (int& row : rows.sourceRow)
        row = -1;
    for (int y = first; y < last; ++y) {
        const int phase = y & 1;
        const int16_t* taps = phase == 0 ? even : odd;
        int wanted[4];
        for (int k = 0; k < 4; ++k)
            wanted[k] = std::min(height - 1, std::max(0, y / 2 - 2 + phase + k));
        const float* source[4];
        for (int k = 0; k < 4; ++k) {
            int slot = -1;
            for (int j = 0; j < 4; ++j) {
                if (rows.sourceRow[j] == wanted[k])
                    slot = j;
            }
            if (slot < 0) {
                // A slot that none of this row's four needs.
                for (int j = 0; j < 4 && slot < 0; ++j) {
                    if (std::find(wanted, wanted + 4, rows.sourceRow[j]) == wanted + 4)
                        slot = j;
                }
                acrossRow(picture.ptr<uint8_t>(wanted[k]), width, even, odd, rows,
                          rows.across.data() + static_cast<size_t>(slot) * values);
                rows.sourceRow[slot] = wanted[k];
            }
            source[k] = rows.across.data() + static_cast<size_t>(slot) * values;
        }
        weighDown(source, taps, values, target.ptr<uint8_t>(y));
    }
}

} // namespace

bool upscaleCubicTwice(const cv::Mat& picture, cv::Mat& dst)
{
    if (picture.type() != CV_8UC3 || picture.cols < 4 || picture.rows < 1)
        return false;
    cv::Mat out;
    cv::Mat& target = dst.data == picture.data ? out : dst;
    target.create(picture.rows * 2, picture.cols * 2, CV_8UC3);
    // Each band resizes across the (up to three) source rows it shares with the band above once
    // more.
    inBands(target.rows, kBandRows, [&](int first, int last) {
        // The working rows stay with each thread (the camera thread and OpenCV's workers) from
        // one picture to the next.
        thread_local UpscaleRows rows;
        doubleRows(picture, target, first, last, rows);
    });
    if (&target != &dst)
        dst = target;
    return true;
}

#else

bool upscaleCubicTwice(const cv::Mat&, cv::Mat&) { return false; }

#endif

} // namespace video
} // namespace kelo
