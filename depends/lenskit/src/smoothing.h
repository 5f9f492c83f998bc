// The camera's skin-smoothing filter on BGR pictures. The look is that of an edge-preserving
// (bilateral) filter over a 15-pixel window whose smoothed picture lifts the pixels darker
// than it: spots and small shadows fade, edges stay, and the whole picture is lifted by about
// eleven levels.
#pragma once

#include <opencv2/core.hpp>

#include <cstdint>

namespace kelo {
namespace video {

// The filter as the camera thread runs it: the bilateral filter works on the picture reduced
// to a third each way, and its result, scaled back up, is trusted only where its colour stays
// near each pixel's own (the scaling blurs edges that the full filter keeps). Looks the same as
// smoothPictureFullSize at a small part of its cost. A picture other than 8-bit BGR, or one
// too small to reduce, goes through the full-size filter.
void smoothPicture(const cv::Mat& picture, cv::Mat& result);

// The filter at full size: cv::bilateralFilter over the whole picture with a 15-pixel window,
// then the lift. Too slow for a camera at 720p (some 100 ms to 200 ms a picture); it is the
// reference of the look.
void smoothPictureFullSize(const cv::Mat& picture, cv::Mat& result);

// The filter's last step on one row of columns BGR pixels: each pixel of picture lifted by its
// scaled-up smoothed pixel into out. Several pixels at a time where the processor allows, the
// last few of a row one by one; all give the full filter's lift. For the tests.
void liftSmoothedRow(const uint8_t* picture, const uint8_t* smoothed, uint8_t* out, int columns);

// The ways of lifting a row: pixel by pixel from the tables, sixteen pixels at a time in 128-bit
// vectors, eight at a time with AVX2. The filter takes the widest the processor has.
enum class LiftPath { Table, Vector128, Avx2 };
bool liftPathAvailable(LiftPath path);
// The same with the given way (the table where that way is not available), the last pixels of
// the row from the table.
void liftSmoothedRow(const uint8_t* picture, const uint8_t* smoothed, uint8_t* out, int columns, LiftPath path);

} // namespace video
} // namespace kelo
