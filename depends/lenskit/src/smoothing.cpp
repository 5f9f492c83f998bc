#include "smoothing.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>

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
// (0 when below): both tables are made once, the lift's by running it on every pair, so the
// fast filter lifts exactly as the full-size one does.
struct Tables {
    std::array<uint8_t, 256 * 256> lift{}; // [value * 256 + rise]
    std::array<int, kLargestDistance + 1> weight{};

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
                static_cast<int>(std::lround(kWeightOne * std::exp(-x * x / 4)));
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

} // namespace

void smoothPictureFullSize(const cv::Mat& picture, cv::Mat& result)
{
    cv::Mat filtered;
    cv::bilateralFilter(picture, filtered, kWindow, kSigmaColour, kSigmaSpace, cv::BORDER_REFLECT_101);
    liftBySmoothed(picture, filtered, result);
}

void smoothPicture(const cv::Mat& picture, cv::Mat& result)
{
    if (picture.type() != CV_8UC3 || picture.cols < kSmallestReduced || picture.rows < kSmallestReduced) {
        smoothPictureFullSize(picture, result);
        return;
    }
    // The reduction averages whole 3 x 3 blocks (OpenCV's fast path), leaving out the last one
    // or two rows and columns of a picture whose sides are not multiples of three; the scaling
    // back up stretches over them (by at most two pixels at the far side).
    // The steps' pictures are kept by the calling thread (the camera thread) from one picture
    // to the next: fresh megabytes for every picture cost more than the work on them.
    thread_local Scratch scratch;
    const cv::Size reducedSize(picture.cols / kReduction, picture.rows / kReduction);
    const cv::Rect blocks(0, 0, reducedSize.width * kReduction, reducedSize.height * kReduction);
    cv::resize(picture(blocks), scratch.reduced, reducedSize, 0, 0, cv::INTER_AREA);
    cv::bilateralFilter(scratch.reduced, scratch.reducedFiltered, kReducedWindow, kSigmaColour,
                        kSigmaSpace / kReduction, cv::BORDER_REFLECT_101);
    cv::resize(scratch.reducedFiltered, scratch.filtered, picture.size(), 0, 0, cv::INTER_LINEAR);
    const cv::Mat& filtered = scratch.filtered;

    // Each pixel keeps the part of its lift that its distance in colour to the scaled-up
    // smoothed pixel allows; then the lift table gives the result.
    const Tables& table = tables();
    // Written straight into result, unless result is the picture itself.
    cv::Mat separate;
    cv::Mat& out = result.data == picture.data ? separate : result;
    out.create(picture.size(), CV_8UC3);
    cv::parallel_for_(cv::Range(0, picture.rows), [&](const cv::Range& rows) {
        for (int y = rows.start; y < rows.end; ++y) {
            const uint8_t* p = picture.ptr<uint8_t>(y);
            const uint8_t* f = filtered.ptr<uint8_t>(y);
            uint8_t* o = out.ptr<uint8_t>(y);
            for (int x = 0; x < picture.cols; ++x, p += 3, f += 3, o += 3) {
                const int d0 = f[0] - p[0];
                const int d1 = f[1] - p[1];
                const int d2 = f[2] - p[2];
                const unsigned weight =
                    static_cast<unsigned>(table.weight[static_cast<size_t>(std::abs(d0) + std::abs(d1) + std::abs(d2))]);
                const unsigned rise0 = (static_cast<unsigned>(std::max(d0, 0)) * weight + kWeightOne / 2) / kWeightOne;
                const unsigned rise1 = (static_cast<unsigned>(std::max(d1, 0)) * weight + kWeightOne / 2) / kWeightOne;
                const unsigned rise2 = (static_cast<unsigned>(std::max(d2, 0)) * weight + kWeightOne / 2) / kWeightOne;
                o[0] = table.lift[(static_cast<unsigned>(p[0]) << 8) | rise0];
                o[1] = table.lift[(static_cast<unsigned>(p[1]) << 8) | rise1];
                o[2] = table.lift[(static_cast<unsigned>(p[2]) << 8) | rise2];
            }
        }
    });
    if (&out != &result)
        result = out;
}

} // namespace video
} // namespace kelo
