// The capture side's picture work:
// - the camera thread's steps for one 720p picture (crop and resize of a 4:3 camera picture,
//   the smoothing filter when on, BGR to I420, the copy out, the own picture's mirror) against
//   the 40-ms budget of a picture at 25 fps: budget_share = cost / 40 ms;
// - the smoothing filter on a 720p picture against the full-size bilateral filter whose look it
//   keeps: cost_vs_full_size = filter's time / full-size filter's time, and ms per picture;
// - the frame tools against libyuv called directly on the same pictures, timed in turn within
//   each iteration: ratio = frame tools' time / libyuv's time;
// - the camera thread's BGR to I420 conversion at the camera's pace (one picture every 40 ms)
//   against cv::cvtColor on the whole picture: the processor time of all the process's threads
//   from one picture to the next, cpu_vs_cvtcolor = the steps' time / cv::cvtColor's time.
#include <sightfx/sightfx.h>

#include "camera_source.h"
#include "opencv_video_capture.h"
#include "picture_ops.h"
#include "smoothing.h"

#include "bench_ratio.h"

#include <benchmark/benchmark.h>

#include <libyuv.h>
#include <opencv2/imgproc.hpp>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <ctime>
#include <vector>

namespace {

using namespace kelo::video;
using Clock = std::chrono::steady_clock;

constexpr double kBudgetMs = 40.0;

cv::Mat cameraPicture(int width, int height) {
    SyntheticCameraConfig config;
    config.width = width;
    config.height = height;
    SyntheticCamera camera(config);
    camera.open(0, 0);
    cv::Mat picture;
    camera.read(picture);
    return picture;
}

// The process's processor time in ms, OpenCV's worker threads included.
double processCpuMs() {
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) * 1e-6;
}

// range(0): smoothing off or on. The camera thread's own steps on a 640 x 480 camera picture
// asked at 720p, with its working pictures kept from picture to picture as the thread keeps
// them, then the copy out and the mirror of the own picture. Each picture is timed on its own,
// so the share of the budget is printed; "cpu_ms" is the processor time a picture took on all
// threads, which a busy machine lengthens less than the wall time.
void BM_CameraPictureBudget(benchmark::State& state) {
    const bool smoothing = state.range(0) != 0;
    const cv::Mat picture = cameraPicture(640, 480);
    CameraPictureSteps steps;
    std::vector<unsigned char> yuv(1280 * 720 * 3 / 2);
    std::vector<unsigned char> mirrored(yuv.size());
    double total = 0;
    double cpu = 0;
    for (auto _ : state) {
        const double cpuStarted = processCpuMs();
        const auto started = Clock::now();
        const cv::Mat& i420 = steps.toI420(picture, 1280, 720, smoothing);
        std::memcpy(yuv.data(), i420.data, yuv.size());
        mirrorI420(yuv.data(), mirrored.data(), steps.width(), steps.height());
        total += std::chrono::duration<double, std::milli>(Clock::now() - started).count();
        cpu += processCpuMs() - cpuStarted;
        benchmark::DoNotOptimize(mirrored.data());
    }
    const double perPicture = total / static_cast<double>(state.iterations());
    state.counters["ms"] = perPicture;
    state.counters["budget_share"] = perPicture / kBudgetMs;
    state.counters["cpu_ms"] = cpu / static_cast<double>(state.iterations());
    state.SetLabel(smoothing ? "720p with smoothing vs 40 ms" : "720p vs 40 ms");
}

// range(0) x range(1): the picture's size. One conversion every 40 ms, as the camera thread
// converts: OpenCV's workers, woken for a picture, spin on after it, so the processor time of all
// threads is counted from one picture to the next, not the conversion's wall time.
template <typename Convert>
void convertAtCameraPace(benchmark::State& state, kelo_bench::Timer& timer, Convert convert) {
    const cv::Mat picture = OpenCVVideoCapture::cropResize(cameraPicture(640, 480), static_cast<int>(state.range(0)),
                                                           static_cast<int>(state.range(1)));
    cv::Mat i420;
    cv::Mat band;
    convert(picture, i420, band);
    double cpu = 0;
    for (auto _ : state) {
        const auto next = Clock::now() + std::chrono::milliseconds(40);
        const double cpuStarted = processCpuMs();
        convert(picture, i420, band);
        benchmark::DoNotOptimize(i420.data);
        std::this_thread::sleep_until(next);
        const double spent = processCpuMs() - cpuStarted;
        cpu += spent;
        timer.add(std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double, std::milli>(spent)));
    }
    state.counters["cpu_ms"] = cpu / static_cast<double>(state.iterations());
}

std::string sizeKey(const benchmark::State& state) {
    return "i420/" + std::to_string(state.range(0)) + "x" + std::to_string(state.range(1));
}

void BM_CvtColorI420AtCameraPace(benchmark::State& state) {
    kelo_bench::Timer timer(state);
    convertAtCameraPace(state, timer, [](const cv::Mat& picture, cv::Mat& i420, cv::Mat&) {
        cv::cvtColor(picture, i420, cv::COLOR_BGR2YUV_I420);
    });
    timer.baseline(sizeKey(state));
    state.SetLabel("cv::cvtColor, processor time per picture");
}

void BM_CameraStepsI420AtCameraPace(benchmark::State& state) {
    kelo_bench::Timer timer(state);
    convertAtCameraPace(state, timer, &CameraPictureSteps::convertToI420);
    timer.costRatio(sizeKey(state), "cpu_vs_cvtcolor");
    state.SetLabel("the camera thread's conversion, processor time per picture");
}

// A 720p camera picture with some sensor noise for the smoothing filter to work on.
cv::Mat noisyPicture() {
    cv::Mat sized = OpenCVVideoCapture::cropResize(cameraPicture(640, 480), 1280, 720);
    cv::Mat noise(sized.size(), CV_16SC3);
    cv::randn(noise, cv::Scalar::all(0), cv::Scalar::all(6));
    cv::Mat wide;
    sized.convertTo(wide, CV_16SC3);
    wide += noise;
    wide.convertTo(sized, CV_8UC3);
    return sized;
}

void BM_SmoothingFullSize720p(benchmark::State& state) {
    const cv::Mat picture = noisyPicture();
    cv::Mat smoothed;
    kelo_bench::Timer timer(state);
    for (auto _ : state) {
        smoothPictureFullSize(picture, smoothed);
        benchmark::DoNotOptimize(smoothed.data);
    }
    timer.baseline("smoothing/720p");
    state.SetLabel("bilateral filter, 15-pixel window, at full size");
}

void BM_Smoothing720p(benchmark::State& state) {
    const cv::Mat picture = noisyPicture();
    cv::Mat smoothed;
    kelo_bench::Timer timer(state);
    double total = 0;
    for (auto _ : state) {
        const auto started = Clock::now();
        OpenCVVideoCapture::smooth(picture, smoothed);
        total += std::chrono::duration<double, std::milli>(Clock::now() - started).count();
        benchmark::DoNotOptimize(smoothed.data);
    }
    timer.costRatio("smoothing/720p", "cost_vs_full_size");
    state.counters["ms"] = total / static_cast<double>(state.iterations());
    state.SetLabel("the camera thread's filter");
}

template <typename Ours, typename Direct>
void compare(benchmark::State& state, Ours ours, Direct direct) {
    double oursMs = 0;
    double directMs = 0;
    for (auto _ : state) {
        auto started = Clock::now();
        ours();
        oursMs += std::chrono::duration<double, std::milli>(Clock::now() - started).count();
        started = Clock::now();
        direct();
        directMs += std::chrono::duration<double, std::milli>(Clock::now() - started).count();
    }
    state.counters["ours_ms"] = oursMs / static_cast<double>(state.iterations());
    state.counters["libyuv_ms"] = directMs / static_cast<double>(state.iterations());
    state.counters["ratio"] = oursMs / directMs;
}

std::vector<unsigned char> i420Picture(int width, int height) {
    cv::Mat yuv;
    cv::cvtColor(cameraPicture(width, height), yuv, cv::COLOR_BGR2YUV_I420);
    return std::vector<unsigned char>(yuv.data, yuv.data + yuv.total());
}

void BM_CropScale720pTo480p(benchmark::State& state) {
    ISightfx* fx = SightfxFactory::CreateSightfxInterface();
    const std::vector<unsigned char> src = i420Picture(1280, 720);
    std::vector<unsigned char> a(640 * 480 * 3 / 2);
    std::vector<unsigned char> b(a.size());
    // 4:3 out of 16:9: the centre 960 x 720 window, from x = 160.
    compare(
        state, [&] { fx->cropScale(src.data(), 1280, 720, a.data(), 640, 480, kCropScaleCrop); },
        [&] {
            const unsigned char* y = src.data() + 160;
            const unsigned char* u = src.data() + 1280 * 720 + 80;
            const unsigned char* v = u + 640 * 360;
            libyuv::I420Scale(y, 1280, u, 640, v, 640, 960, 720, b.data(), 640, b.data() + 640 * 480, 320,
                              b.data() + 640 * 480 + 320 * 240, 320, 640, 480, libyuv::kFilterBox);
        });
    SightfxFactory::ReleaseSightfxInterface(fx);
}

void BM_ConvertI420ToNV12_720p(benchmark::State& state) {
    ISightfx* fx = SightfxFactory::CreateSightfxInterface();
    const std::vector<unsigned char> src = i420Picture(1280, 720);
    std::vector<unsigned char> a(src.size());
    std::vector<unsigned char> b(src.size());
    compare(
        state, [&] { fx->convert(src.data(), 1280, 720, a.data(), 1280, 720, kConvertI420ToNV12); },
        [&] {
            const unsigned char* u = src.data() + 1280 * 720;
            libyuv::I420ToNV12(src.data(), 1280, u, 640, u + 640 * 360, 640, b.data(), 1280, b.data() + 1280 * 720,
                               1280, 1280, 720);
        });
    SightfxFactory::ReleaseSightfxInterface(fx);
}

void BM_Rotate180_720p(benchmark::State& state) {
    ISightfx* fx = SightfxFactory::CreateSightfxInterface();
    const std::vector<unsigned char> src = i420Picture(1280, 720);
    std::vector<unsigned char> a(src.size());
    std::vector<unsigned char> b(src.size());
    compare(
        state, [&] { fx->rotate(src.data(), 1280, 720, a.data(), 1280, 720, kRotate180); },
        [&] {
            const unsigned char* u = src.data() + 1280 * 720;
            unsigned char* du = b.data() + 1280 * 720;
            libyuv::I420Rotate(src.data(), 1280, u, 640, u + 640 * 360, 640, b.data(), 1280, du, 640, du + 640 * 360,
                               640, 1280, 720, libyuv::kRotate180);
        });
    SightfxFactory::ReleaseSightfxInterface(fx);
}

BENCHMARK(BM_CameraPictureBudget)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CvtColorI420AtCameraPace)->Args({640, 360})->Args({1280, 720})->Iterations(75)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CameraStepsI420AtCameraPace)->Args({640, 360})->Args({1280, 720})->Iterations(75)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SmoothingFullSize720p)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Smoothing720p)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CropScale720pTo480p)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ConvertI420ToNV12_720p)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Rotate180_720p)->Unit(benchmark::kMicrosecond);

} // namespace
