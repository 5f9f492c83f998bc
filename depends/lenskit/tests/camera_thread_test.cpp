// The camera thread on the synthetic camera: pacing, size handling, mirroring, the smoothing
// filter, and the failures it reports to its owner.
#include "cubic_upscale.h"
#include "opencv_video_capture.h"
#include "picture_ops.h"

#include <lenskit/lenskit.h>

#include "support/log_capture.h"
#include "support/manual_clock.h"
#include "opencv_workers.h"
#include "support/threads.h"

#include <gtest/gtest.h>

#include <norvicore/clock.h>

#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

namespace kelo {
namespace video {
namespace {

using kelo::test::waitUntil;

// Records what the camera thread hands over.
class Sink : public ICaptureSink {
public:
    // Owns a copy of the picture's bytes, so a test can still compare pictures after the camera
    // thread has moved on or ended.
    struct Picture {
        int width, height, fps, bitrate;
        std::vector<unsigned char> bytes;
    };

    // The order letter and the copied picture go in under one lock, so a reader holding the mutex
    // finds as many 'c' letters as captured pictures.
    void onCaptureFrame(const CaptureFrame& frame) override {
        std::lock_guard<std::mutex> lock(mutex);
        order.push_back('c');
        captured.push_back(copy(frame));
    }
    void onSelfFrame(const CaptureFrame& frame) override {
        std::lock_guard<std::mutex> lock(mutex);
        order.push_back('s');
        self.push_back(copy(frame));
    }
    void onCaptureError(int code) override {
        std::lock_guard<std::mutex> lock(mutex);
        errors.push_back(code);
    }

    // Takes the lock because waitUntil polls it from the test's thread while the camera thread is
    // still appending.
    size_t capturedCount() {
        std::lock_guard<std::mutex> lock(mutex);
        return captured.size();
    }
    std::vector<int> errorList() {
        std::lock_guard<std::mutex> lock(mutex);
        return errors;
    }

    // Guards the four members below. The tests read captured, self and order directly only after
    // stopCapture; while the camera runs they go through capturedCount.
    std::mutex mutex;
    // One letter for each picture handed over, 'c' for encoding and 's' for the own picture. The
    // two vectors alone could not show how the calls alternated.
    std::string order;
    std::vector<Picture> captured;
    std::vector<Picture> self;
    std::vector<int> errors;

private:
    static Picture copy(const CaptureFrame& f) {
        return Picture{f.width, f.height, f.fps, f.bitrate, std::vector<unsigned char>(f.data, f.data + f.captureLen)};
    }
};

// The lambda holds its own copy of the config, so the caller's may change or go away. What a
// beforeRead callback captures by reference is not copied and must outlive the camera.
CameraSourceFactory synthetic(SyntheticCameraConfig config = SyntheticCameraConfig()) {
    return [config] { return std::unique_ptr<ICameraSource>(new SyntheticCamera(config)); };
}

TEST(CameraThreadTest, PaceFollowsTheRequestedRate) {
    // The rates 4 and 31, just outside 5 to 30, expect the same 40 ms as 20 fps. From 5 to 30 the
    // expected pause is shorter than 1000 / fps: 20 fps would be 50 ms apart and the table has 40.
    const struct {
        int fps, interval;
    } cases[] = {{4, 40}, {31, 40}, {5, 100}, {15, 50}, {20, 40}, {25, 33}, {30, 28}};
    for (const auto& c : cases) {
        EXPECT_EQ(OpenCVVideoCapture::captureInterval(c.fps), c.interval) << "fps " << c.fps;
    }
}

// KELO_CAMERA_MAX_SIZE: the requested size brought under the cap, aspect kept and sides even;
// a setting that is no size is no cap.
TEST(CameraThreadTest, MaxSizeCapsTheRequestKeepingItsAspect) {
    // The tighter side decides the scale: 640 x 480 under 320x180 is limited by its height, 180 /
    // 480 = 0.375, so the width becomes 240. A request already under the cap, such as 160 x 90, is
    // not enlarged. 321x181 gives 320 x 180 because the sides are made even.
    const struct {
        const char* setting;
        bool valid;
        int width, height;         // asked for
        int outWidth, outHeight;   // captured at
    } cases[] = {
        {"320x180", true, 1280, 720, 320, 180},
        {"320x180", true, 640, 480, 240, 180},
        {"320x180", true, 320, 180, 320, 180},
        {"320x180", true, 160, 90, 160, 90},
        {"321x181", true, 1280, 720, 320, 180},
        {"8192x8192", true, 1280, 720, 1280, 720},
        {"", false, 1280, 720, 1280, 720},
        {"320", false, 1280, 720, 1280, 720},
        {"x180", false, 1280, 720, 1280, 720},
        {"320x", false, 1280, 720, 1280, 720},
        {"16x16", false, 1280, 720, 1280, 720},
        {"320x180x2", false, 1280, 720, 1280, 720},
        {"-320x180", false, 1280, 720, 1280, 720},
        {"99999x180", false, 1280, 720, 1280, 720},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.setting);
        // Both start at 0, and capSize runs for refused settings as well: the request then has to
        // come out as it went in, so 0 x 0 must work as no limit.
        int maxWidth = 0;
        int maxHeight = 0;
        EXPECT_EQ(OpenCVVideoCapture::parseSize(c.setting, maxWidth, maxHeight), c.valid);
        int width = c.width;
        int height = c.height;
        OpenCVVideoCapture::capSize(width, height, maxWidth, maxHeight);
        EXPECT_EQ(width, c.outWidth);
        EXPECT_EQ(height, c.outHeight);
    }
}

TEST(CameraThreadTest, MaxSizeSettingMakesTheCameraThreadHandOverSmallPictures) {
    // Declared before the camera, which keeps a pointer to it: locals are destroyed in reverse
    // order, so the sink is still there while the camera is being taken down. The other tests keep
    // this order too.
    Sink sink;
    ::setenv("KELO_CAMERA_MAX_SIZE", "320x180", 1);
    // The setting exists only while the constructor runs and is gone before startCapture, so the
    // cap has to be read during construction. Removing it at once also keeps it from the tests
    // that follow.
    OpenCVVideoCapture camera(&sink, synthetic());
    ::unsetenv("KELO_CAMERA_MAX_SIZE");
    camera.startCapture(0, 640, 360, 25, 0);
    // An ASSERT, because captured[0] is read below and would be out of range if no picture had
    // come. The camera is stopped first, as that read takes no lock.
    ASSERT_TRUE(waitUntil([&] { return sink.capturedCount() >= 1; }));
    camera.stopCapture();
    EXPECT_EQ(sink.captured[0].width, 320);
    EXPECT_EQ(sink.captured[0].height, 180);
}

// The synthetic camera's picture is the pattern its receivers make again to measure what came:
// every pixel as the plain formula has it.
TEST(CameraThreadTest, SyntheticPictureFollowsItsPattern) {
    // The largest number tries the arithmetic: 400000000 * 3 = 1200000000 still fits an int, while
    // 400000000 * 8 = 3200000000 fits only the unsigned type.
    const struct {
        uint32_t number;
        int width, height;
    } cases[] = {{0, 1280, 720}, {7, 640, 360}, {12345, 322, 182}, {400000000, 160, 90}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.number);
        cv::Mat picture;
        SyntheticCamera::draw(c.number, c.width, c.height, picture);
        ASSERT_EQ(picture.cols, c.width);
        ASSERT_EQ(picture.rows, c.height);
        const int shift = static_cast<int>(c.number * 3);
        const int box = c.height / 4;
        // The box moves eight pixels with each picture and wraps before it would leave the right
        // edge. Picture 7 at 640 x 360 has a box of 90, so it starts at 56 % 550 = 56. The lower
        // bound of 1 keeps the remainder from dividing by zero when a picture is no wider than its
        // box.
        const int bx = static_cast<int>((c.number * 8) % static_cast<uint32_t>(std::max(1, c.width - box)));
        // Wrong pixels are counted and checked once for each picture; an EXPECT per pixel could
        // print hundreds of thousands of failures.
        int wrong = 0;
        // The top 16 rows are left out of the formula. The picture's number is checked separately
        // through readCounter after the loop.
        for (int y = 16; y < c.height; ++y) {
            for (int x = 0; x < c.width; ++x) {
                if (x >= bx && x < bx + box && y >= c.height / 3 && y < c.height / 3 + box) {
                    continue; // the bright box
                }
                const int vertical = y * 64 / c.height;
                // Multiplying before dividing keeps the integer steps fine. For picture 7 at 640 x
                // 360, x = 320 and y = 180 give horizontal = (64 + 21) % 128 = 85 and vertical =
                // 32, so the pixel must be blue 145, green 144, red 118.
                const int horizontal = (x * 128 / c.width + shift) % 128;
                const cv::Vec3b pixel = picture.at<cv::Vec3b>(y, x);
                // The casts cut nothing off: horizontal is at most 127 and vertical at most 63, so
                // the values stay within 187, 196 and 150.
                wrong += pixel[0] != static_cast<uint8_t>(60 + horizontal) ||
                         pixel[1] != static_cast<uint8_t>(70 + vertical + horizontal / 2) ||
                         pixel[2] != static_cast<uint8_t>(150 - vertical);
            }
        }
        EXPECT_EQ(wrong, 0);
        EXPECT_EQ(SyntheticCamera::readCounter(picture), c.number);
    }
}

TEST(CameraThreadTest, PicturesAreCroppedToTheRequestedAspect) {
    struct Case {
        const char* name;
        int columns, rows, width, height;
        // The centred part of the camera picture that has the requested aspect. For 640 x 480
        // asked at 1280 x 720, 640 * 720 / 1280 = 360 rows remain and (480 - 360) / 2 = 60 are cut
        // above. With 3840 x 2161 a single row goes and the offset 1 / 2 is 0.
        cv::Rect region;
        int outWidth, outHeight;
    } cases[] = {
        {"4:3 camera, 16:9 request: rows cropped", 640, 480, 1280, 720, cv::Rect(0, 60, 640, 360), 1280, 720},
        {"16:9 camera, 4:3 request: columns cropped", 1280, 720, 640, 480, cv::Rect(160, 0, 960, 720), 640, 480},
        {"odd request rounded up to even", 1280, 720, 1921, 1081, cv::Rect(0, 0, 1280, 720), 1922, 1082},
        {"wider by under 0.001: whole picture", 3840, 2159, 1280, 720, cv::Rect(0, 0, 3840, 2159), 1280, 720},
        {"slightly narrower: cropped", 3840, 2161, 1280, 720, cv::Rect(0, 0, 3840, 2160), 1280, 720},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        cv::Mat picture(c.rows, c.columns, CV_8UC3);
        // Noise makes neighbouring pixels differ, so a crop that is off by a single row or column
        // changes the result.
        cv::randu(picture, cv::Scalar::all(0), cv::Scalar::all(255));
        const cv::Mat out = OpenCVVideoCapture::cropResize(picture, c.width, c.height);
        ASSERT_EQ(out.cols, c.outWidth);
        ASSERT_EQ(out.rows, c.outHeight);
        cv::Mat expected;
        cv::resize(picture(c.region), expected, cv::Size(c.outWidth, c.outHeight), 0, 0, cv::INTER_CUBIC);
        // NORM_INF is the largest difference of any single value, so 0 means that every byte is
        // equal.
        EXPECT_EQ(cv::norm(out, expected, cv::NORM_INF), 0);
    }
}

TEST(CameraThreadTest, DoublingGivesOpenCVsBicubicBytes) {
    // The camera thread doubles a 4:3 camera's middle itself: byte for byte what OpenCV's bicubic
    // resize gives, at the edges (repeated pixels), in a row's last values (widths whose row is
    // no multiple of eight values) and on pictures that are part of a larger one.
    struct Case {
        // The tail is counted in the doubled row: 321 columns become 642 pixels, or 1926 values,
        // which is 240 groups of eight and six left over. 641 columns give 3846 values, again with
        // six left.
        const char* name;
        int columns, rows;
    } sizes[] = {
        {"720p from a 4:3 camera's middle", 640, 360}, {"smallest", 4, 1},          {"odd sides", 5, 3},
        {"row tail of six values", 321, 181},          {"row tail, 360p", 641, 359}, {"one row", 64, 1},
    };
    // The fixed seed gives the same pictures on each run, so a failure can be repeated.
    cv::RNG random(61);
    for (const Case& c : sizes) {
        SCOPED_TRACE(c.name);
        cv::Mat noise(c.rows, c.columns, CV_8UC3);
        // The upper bound of a uniform fill is exclusive, so 256 is needed for the value 255 to
        // occur.
        random.fill(noise, cv::RNG::UNIFORM, cv::Scalar::all(0), cv::Scalar::all(256));
        cv::Mat smooth;
        cv::GaussianBlur(noise, smooth, cv::Size(5, 5), 2);
        cv::Mat stripes(c.rows, c.columns, CV_8UC3, cv::Scalar::all(0));
        for (int x = 0; x < c.columns; x += 3) {
            stripes.col(x).setTo(cv::Scalar(255, 0, 255)); // overshoots both ways
        }
        cv::Mat larger(c.rows + 7, c.columns + 5, CV_8UC3);
        random.fill(larger, cv::RNG::UNIFORM, cv::Scalar::all(0), cv::Scalar::all(256));
        // A view into the larger picture, not a copy: its rows lie further apart than they are
        // long, and noise surrounds it. Reading past an edge instead of repeating the edge pixel,
        // or taking the rows as contiguous, would change bytes.
        const cv::Mat part = larger(cv::Rect(3, 4, c.columns, c.rows));
        for (const cv::Mat& picture : {noise, smooth, stripes, part}) {
            cv::Mat expected;
            cv::resize(picture, expected, cv::Size(c.columns * 2, c.rows * 2), 0, 0, cv::INTER_CUBIC);
            cv::Mat doubled;
            // The result says whether the picture was one this path handles, so it is asserted
            // before the size and bytes of the output are looked at.
            ASSERT_TRUE(upscaleCubicTwice(picture, doubled));
            ASSERT_EQ(doubled.size(), expected.size());
            EXPECT_EQ(cv::norm(doubled, expected, cv::NORM_INF), 0);
        }
    }
    cv::Mat grey(8, 8, CV_8UC1, cv::Scalar(1));
    cv::Mat out;
    EXPECT_FALSE(upscaleCubicTwice(grey, out)) << "only 8-bit BGR";
    EXPECT_FALSE(upscaleCubicTwice(cv::Mat(4, 3, CV_8UC3, cv::Scalar::all(9)), out)) << "narrower than four pixels";
    // Both refused calls were given the same output picture, so this one check shows that neither
    // of them wrote to it.
    EXPECT_TRUE(out.empty());
}

TEST(CameraThreadTest, SmoothingLiftsAPlainPictureByEleven) {
    // Detail of a plain picture is 0, so the filter leaves v * 0.1 + (v + 1) * 0.9 + 10.
    for (int value : {0, 100, 200, 250}) {
        cv::Mat plain(64, 64, CV_8UC3, cv::Scalar(value, value, value));
        cv::Mat out;
        OpenCVVideoCapture::smooth(plain, out);
        const cv::Scalar mean = cv::mean(out);
        // The 0.9 from the added one and the 10 make 10.9, which rounds to 11: 100 gives 110.9 and
        // is stored as 111. 250 would give 261 and stops at 255.
        EXPECT_EQ(mean[0], std::min(255, value + 11)) << value;
    }
}

TEST(CameraThreadTest, BandedConversionGivesOpenCvsI420Bytes) {
    // The camera thread converts band by band; whatever the picture's size, how its rows split
    // into bands and whether it is a part of a larger picture, the bytes are those of one
    // conversion of the whole picture.
    struct Case {
        const char* name;
        int columns, rows;
        cv::Rect part; // empty: the whole picture
    } cases[] = {
        {"360p, bands that divide it", 640, 360, {}},
        {"720p, a shorter last band", 1280, 720, {}},
        {"1080p", 1920, 1080, {}},
        {"just at the size OpenCV shares out", 320, 240, {}},
        {"just below it: converted whole", 318, 240, {}},
        {"wider than a band's pixels: bands of two rows", 40000, 6, {}},
        {"the middle of a larger picture", 700, 400, cv::Rect(30, 20, 640, 360)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        cv::Mat whole(c.rows, c.columns, CV_8UC3);
        cv::randu(whole, cv::Scalar::all(0), cv::Scalar::all(256));
        // For the last case this is a view whose rows are 2100 bytes apart but only 1920 bytes
        // long, so a band must be located by the picture's row step and not by its width.
        const cv::Mat picture = c.part.empty() ? whole : whole(c.part);
        cv::Mat expected;
        cv::cvtColor(picture, expected, cv::COLOR_BGR2YUV_I420);
        cv::Mat out;
        cv::Mat band;
        CameraPictureSteps::convertToI420(picture, out, band);
        // Size and type come first because cv::norm accepts only pictures that agree in both. I420
        // is a single channel with half as many rows again: 640 x 360 becomes 540 rows of 640
        // bytes.
        ASSERT_EQ(out.size(), expected.size());
        ASSERT_EQ(out.type(), expected.type());
        EXPECT_EQ(cv::norm(out, expected, cv::NORM_INF), 0);
    }
}

TEST(CameraThreadTest, PictureStepsKeepTheirPicturesAndGiveWhatFreshOnesGive) {
    // Two different pictures in a row through the same steps: each comes out as the steps on
    // fresh pictures make it (nothing of the first left in the second), and the second converts
    // into the memory of the first.
    struct Case {
        const char* name;
        int columns, rows, width, height;
        bool smoothing;
    } cases[] = {
        {"4:3 camera asked at 720p", 640, 480, 1280, 720, false},
        {"4:3 camera asked at 720p, smoothed", 640, 480, 1280, 720, true},
        {"camera of the asked size: no resize", 640, 360, 640, 360, false},
        {"camera of the asked size, smoothed", 640, 360, 640, 360, true},
        {"odd request rounded up to even", 640, 480, 321, 181, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // One object serves both rounds of a case, which is what lets the first picture's memory,
        // and anything wrongly left in it, reach the second.
        CameraPictureSteps steps;
        const unsigned char* firstMemory = nullptr;
        for (int round = 0; round < 2; ++round) {
            cv::Mat picture(c.rows, c.columns, CV_8UC3);
            // The two rounds draw from different ranges, 0 to 255 and then 60 to 195, so remains
            // of the first picture would show in the second.
            cv::randu(picture, cv::Scalar::all(round * 60), cv::Scalar::all(255 - round * 60));
            const cv::Mat& out = steps.toI420(picture, c.width, c.height, c.smoothing);

            // From here the expected picture is built with fresh pictures at each step: crop and
            // resize only if the size differs, then smoothing if asked, then one whole conversion.
            cv::Mat sized = picture;
            if (c.columns != c.width || c.rows != c.height) {
                sized = OpenCVVideoCapture::cropResize(picture, c.width, c.height);
            }
            if (c.smoothing) {
                cv::Mat smoothed;
                OpenCVVideoCapture::smooth(sized, smoothed);
                sized = smoothed;
            }
            cv::Mat expected;
            cv::cvtColor(sized, expected, cv::COLOR_BGR2YUV_I420);
            // Compared with the picture made here and not with the request, since the two can
            // differ: 321 x 181 comes out as 322 x 182.
            EXPECT_EQ(steps.width(), sized.cols);
            EXPECT_EQ(steps.height(), sized.rows);
            ASSERT_EQ(out.size(), expected.size());
            EXPECT_EQ(cv::norm(out, expected, cv::NORM_INF), 0) << "round " << round;
            if (round == 0) {
                // Only the address is kept and it is not read through; the next round merely
                // compares it with the address of its own output.
                firstMemory = out.data;
            } else {
                EXPECT_EQ(out.data, firstMemory) << "the second picture converted into new memory";
            }
        }
    }
}

TEST(CameraThreadTest, DeliversPicturesForEncodingThenMirroredForTheOwnPicture) {
    // Taken before the camera exists. The inner block below destroys the camera before the count
    // is compared again.
    const size_t threadsBefore = kelo::test::baselineThreadCount();
    Sink sink;
    {
        OpenCVVideoCapture camera(&sink, synthetic());
        camera.startCapture(0, 640, 360, 20, 256000);
        ASSERT_TRUE(waitUntil([&] { return sink.capturedCount() >= 3; }));
        camera.stopCapture();
        EXPECT_FALSE(camera.isCapturing());
    }
    EXPECT_TRUE(kelo::test::threadCountSettlesAt(threadsBefore));
    ASSERT_GE(sink.captured.size(), 3u);
    // The wait may end between the two calls for a picture. Equal counts show that stopCapture let
    // the pair be completed before it returned.
    ASSERT_EQ(sink.self.size(), sink.captured.size());
    EXPECT_EQ(sink.order.substr(0, 6), "cscscs");
    for (size_t i = 0; i < sink.captured.size(); ++i) {
        const Sink::Picture& p = sink.captured[i];
        EXPECT_EQ(p.width, 640);
        EXPECT_EQ(p.height, 360);
        EXPECT_EQ(p.fps, 20);
        EXPECT_EQ(p.bitrate, 256000);
        // The counter must equal the index, which rules out a dropped, repeated or reordered
        // picture from the very first one on.
        EXPECT_EQ(SyntheticCamera::readCounter(p.bytes.data(), 640), i) << "pictures in camera order";
        std::vector<unsigned char> mirrored(p.bytes.size());
        // The expected own picture is made from the bytes the encoder side received, so this also
        // fails if mirroring had been done in place on the shared picture.
        mirrorI420(p.bytes.data(), mirrored.data(), 640, 360);
        EXPECT_TRUE(sink.self[i].bytes == mirrored) << "own picture mirrored, encoder's picture not";
    }
}

TEST(CameraThreadTest, MirrorOffHandsTheSamePictureTwice) {
    Sink sink;
    OpenCVVideoCapture camera(&sink, synthetic());
    // Set before startCapture, so that even the first pair, the one compared below, is made
    // without mirroring.
    camera.setMirror(false);
    camera.startCapture(0, 320, 180, 30, 0);
    ASSERT_TRUE(waitUntil([&] { return sink.capturedCount() >= 2; }));
    camera.stopCapture();
    EXPECT_TRUE(sink.captured[0].bytes == sink.self[0].bytes);
}

TEST(CameraThreadTest, LargeRequestKeepsTheCameraSizeAndResizes) {
    Sink sink;
    SyntheticCameraConfig config;
    config.width = 640;
    config.height = 480;
    config.acceptsSize = false; // asking would fail; from 1280 on nobody asks
    OpenCVVideoCapture camera(&sink, synthetic(config));
    camera.startCapture(0, 1280, 720, 25, 0);
    ASSERT_TRUE(waitUntil([&] { return sink.capturedCount() >= 1; }));
    camera.stopCapture();
    // The 640 x 480 camera picture is cropped to its middle 640 x 360 and doubled. The same
    // acceptsSize = false makes a 640 x 360 request fail in the next test.
    EXPECT_EQ(sink.captured[0].width, 1280);
    EXPECT_EQ(sink.captured[0].height, 720);
    EXPECT_TRUE(sink.errorList().empty());
}

TEST(CameraThreadTest, CameraFailuresReportMinus95AndEndTheThread) {
    struct Case {
        const char* name;
        // -2 matches neither camera 2, which is asked for below, nor camera 0, which the thread
        // falls back to, so no opening can succeed.
        int onlyIndex;
        bool acceptsSize;
        bool noCamera; // the factory has none to give (the camera's plugin cannot be loaded)
    } cases[] = {
        {"no camera opens", -2, true, false},
        {"camera refuses the size", -1, false, false},
        {"no camera to be had", -1, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        kelo::test::LogCapture log;
        Sink sink;
        SyntheticCameraConfig config;
        config.onlyIndex = c.onlyIndex;
        config.acceptsSize = c.acceptsSize;
        OpenCVVideoCapture camera(&sink, c.noCamera ? CameraSourceFactory([] { return std::unique_ptr<ICameraSource>(); })
                                                    : synthetic(config));
        camera.startCapture(2, 640, 360, 20, 0);
        // Nobody has called stopCapture yet, so this becomes true only if the thread ends by
        // itself after the failure.
        ASSERT_TRUE(waitUntil([&] { return !camera.isCapturing(); }));
        // The whole list is compared: one failure must give one report, even though more than one
        // camera may have been tried.
        EXPECT_EQ(sink.errorList(), std::vector<int>{kCaptureErrorCameraOpen});
        EXPECT_EQ(sink.capturedCount(), 0u);
        // The owner may still call stop after the thread has ended by itself, and the call has to
        // return.
        camera.stopCapture();
        EXPECT_TRUE(log.contains("NOT capturing!"));
    }
}

TEST(CameraThreadTest, MissingCameraFallsBackToCameraZero) {
    Sink sink;
    SyntheticCameraConfig config;
    config.onlyIndex = 0;
    OpenCVVideoCapture camera(&sink, synthetic(config));
    camera.startCapture(3, 320, 180, 20, 0);
    ASSERT_TRUE(waitUntil([&] { return sink.capturedCount() >= 1; }));
    // The index of the camera that was really opened, not the 3 that was asked for.
    EXPECT_EQ(camera.deviceIndex(), 0);
    camera.stopCapture();
    EXPECT_TRUE(sink.errorList().empty());
}

TEST(CameraThreadTest, EmptyReadReopensAndGoesOn) {
    kelo::test::LogCapture log;
    Sink sink;
    SyntheticCameraConfig config;
    // Only read 1 comes back empty. Read 0 is delivered, read 1 causes the reopening, and read 2
    // is the next picture handed over.
    config.beforeRead = [](uint32_t n) { return n != 1; };
    OpenCVVideoCapture camera(&sink, synthetic(config));
    camera.startCapture(0, 320, 180, 30, 0);
    ASSERT_TRUE(waitUntil([&] { return sink.capturedCount() >= 3; }));
    camera.stopCapture();
    EXPECT_EQ(log.count("capture buf is empty"), 1u);
    EXPECT_EQ(log.count("opencv setup finish"), 2u);
    // The second delivered picture carries number 2, because the numbering goes on through the
    // reopening and number 1 was the empty read.
    EXPECT_EQ(SyntheticCamera::readCounter(sink.captured[1].bytes.data(), 320, 4), 2u);
}

// The pause between pictures is on the base library's clock: a clock that moves a millisecond
// every ten of real time still sees the pictures of a 20 fps request 40 ms apart.
TEST(CameraThreadTest, PaceIsOnTheClock) {
    // Declared first so that it outlives the camera, whose thread reads this clock through
    // protoMonotonicTime64.
    kelo::test::ManualClock clock;
    std::mutex mutex;
    std::vector<uint64_t> readAt;
    SyntheticCameraConfig config;
    // Runs on the camera thread, so the times are added under the mutex that the waiting test also
    // takes.
    config.beforeRead = [&](uint32_t) {
        std::lock_guard<std::mutex> lock(mutex);
        readAt.push_back(protoMonotonicTime64());
        return true;
    };
    Sink sink;
    OpenCVVideoCapture camera(&sink, synthetic(config));
    camera.startCapture(0, 64, 36, 20, 0);
    std::atomic<bool> done{false};
    std::thread slowClock([&] {
        while (!done) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            clock.advance(1);
        }
    });
    // The result is kept and asserted only after the clock thread is joined: an ASSERT here would
    // leave the test with a joinable std::thread, which ends the whole program. Four pauses of 40
    // ms take about 1.6 s of real time, well within the limit.
    const bool fivePictures = waitUntil(
        [&] {
            std::lock_guard<std::mutex> lock(mutex);
            return readAt.size() >= 5;
        },
        std::chrono::seconds(120));
    done = true;
    slowClock.join();
    camera.stopCapture();
    ASSERT_TRUE(fivePictures);
    std::lock_guard<std::mutex> lock(mutex);
    for (std::size_t i = 1; i < readAt.size(); ++i) {
        // The interval less what the picture itself took on the clock (a few ms at most here).
        EXPECT_GE(readAt[i] - readAt[i - 1], 30u) << "picture " << i;
    }
}

// Windows of more than five seconds on the manual clock: every fourth window below 1.3
// pictures a second reports -92, good windows in between or not.
TEST(CameraThreadTest, EveryFourthLowRateWindowReportsMinus92) {
    kelo::test::ManualClock clock;
    std::atomic<uint32_t> reads{0};
    SyntheticCameraConfig config;
    // Reads 0-2: one picture per 6 s, three low windows. Reads 3-22: 20 pictures in 6 s, a good
    // window. Read 23: one picture in 6 s, the fourth low window. Then a picture per 50 ms (the
    // camera's pace is on the clock too), too few for a further window.
    config.beforeRead = [&](uint32_t n) {
        // Holds the number of reads begun, so a value above 26 means that read 26 has started.
        reads = n + 1;
        if (n <= 2 || n == 23) {
            clock.advance(6000);
        } else if (n <= 22) {
            clock.advance(300);
        } else {
            clock.advance(50);
        }
        return true;
    };
    Sink sink;
    OpenCVVideoCapture camera(&sink, synthetic(config));
    camera.startCapture(0, 64, 36, 30, 0);
    // Read 23 closes the last low window. Waiting for three more reads gives the thread time to
    // judge that window before it is stopped.
    ASSERT_TRUE(waitUntil([&] { return reads.load() > 26; }));
    camera.stopCapture();
    // Exactly one report: low windows one to three stay silent, and the good window after them
    // does not set their count back.
    EXPECT_EQ(sink.errorList(), std::vector<int>{kCaptureErrorLowRate});
}

} // namespace
} // namespace video
} // namespace kelo
