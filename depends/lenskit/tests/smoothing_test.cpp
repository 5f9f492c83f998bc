// The camera's smoothing filter against the full-size bilateral filter whose look it keeps:
// structural similarity (SSIM) on pictures like a camera's, with skin, spots, edges, text and
// sensor noise.
#include "camera_source.h"
#include "opencv_video_capture.h"
#include "opencv_workers.h"
#include "smoothing.h"

#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace kelo {
namespace video {
namespace {

constexpr double kSameLook = 0.95;
// Nowhere a visible seam: at most one value in a thousand differs by more than this.
constexpr int kLargestCommonDifference = 48;

// Mean SSIM over the three channels (11 x 11 Gaussian window, sigma 1.5, 8-bit constants).
double similarity(const cv::Mat& a, const cv::Mat& b) {
    const double c1 = 6.5025;
    const double c2 = 58.5225;
    std::vector<cv::Mat> channelsA;
    std::vector<cv::Mat> channelsB;
    cv::split(a, channelsA);
    cv::split(b, channelsB);
    double total = 0;
    for (size_t c = 0; c < channelsA.size(); ++c) {
        cv::Mat x;
        cv::Mat y;
        channelsA[c].convertTo(x, CV_32F);
        channelsB[c].convertTo(y, CV_32F);
        auto blur = [](const cv::Mat& in) {
            cv::Mat out;
            cv::GaussianBlur(in, out, cv::Size(11, 11), 1.5);
            return out;
        };
        const cv::Mat muX = blur(x);
        const cv::Mat muY = blur(y);
        const cv::Mat muXX = muX.mul(muX);
        const cv::Mat muYY = muY.mul(muY);
        const cv::Mat muXY = muX.mul(muY);
        const cv::Mat varX = blur(x.mul(x)) - muXX;
        const cv::Mat varY = blur(y.mul(y)) - muYY;
        const cv::Mat covXY = blur(x.mul(y)) - muXY;
        cv::Mat numerator = (2 * muXY + c1).mul(2 * covXY + c2);
        cv::Mat denominator = (muXX + muYY + c1).mul(varX + varY + c2);
        cv::Mat map;
        cv::divide(numerator, denominator, map);
        total += cv::mean(map)[0];
    }
    return total / static_cast<double>(channelsA.size());
}

void addNoise(cv::Mat& picture, double sigma, int seed) {
    cv::RNG random(static_cast<uint64_t>(seed));
    cv::Mat noise(picture.size(), CV_16SC3);
    random.fill(noise, cv::RNG::NORMAL, cv::Scalar::all(0), cv::Scalar::all(sigma));
    cv::Mat wide;
    picture.convertTo(wide, CV_16SC3);
    wide += noise;
    wide.convertTo(picture, CV_8UC3);
}

// A face before a wall: skin with darker spots, eyes, mouth, a caption bar with text.
cv::Mat face(cv::Size size, double noise, int seed) {
    cv::RNG random(static_cast<uint64_t>(seed));
    cv::Mat picture(size, CV_8UC3);
    for (int y = 0; y < size.height; ++y) {
        for (int x = 0; x < size.width; ++x) {
            picture.at<cv::Vec3b>(y, x) = cv::Vec3b(static_cast<uint8_t>(80 + x * 40 / size.width),
                                                    static_cast<uint8_t>(90 + y * 30 / size.height),
                                                    static_cast<uint8_t>(120 + x * 20 / size.width));
        }
    }
    const double s = size.height / 720.0;
    const cv::Point centre(size.width / 2, size.height * 380 / 720);
    auto at = [&](int dx, int dy) { return centre + cv::Point(static_cast<int>(dx * s), static_cast<int>(dy * s)); };
    auto sized = [&](int w, int h) { return cv::Size(static_cast<int>(w * s), static_cast<int>(h * s)); };
    cv::ellipse(picture, centre, sized(220, 290), 0, 0, 360, cv::Scalar(120, 150, 205), cv::FILLED, cv::LINE_AA);
    for (int side : {-80, 80}) {
        cv::ellipse(picture, at(side, -60), sized(40, 18), 0, 0, 360, cv::Scalar(60, 50, 40), cv::FILLED, cv::LINE_AA);
    }
    cv::ellipse(picture, at(0, 140), sized(80, 20), 0, 0, 360, cv::Scalar(90, 90, 170), cv::FILLED, cv::LINE_AA);
    for (int i = 0; i < 120; ++i) {
        cv::circle(picture, at(random.uniform(-200, 200), random.uniform(-260, 260)),
                   std::max(1, static_cast<int>(random.uniform(2, 6) * s)), cv::Scalar(95, 120, 175), cv::FILLED,
                   cv::LINE_AA);
    }
    cv::rectangle(picture, cv::Rect(0, size.height * 600 / 720, size.width, size.height), cv::Scalar(40, 40, 60),
                  cv::FILLED);
    cv::putText(picture, "Kelo meeting 12:34", cv::Point(size.width / 32, size.height * 680 / 720),
                cv::FONT_HERSHEY_SIMPLEX, 2.0 * s, cv::Scalar(230, 230, 230), std::max(1, static_cast<int>(3 * s)),
                cv::LINE_AA);
    cv::GaussianBlur(picture, picture, cv::Size(3, 3), 0.8);
    addNoise(picture, noise, seed);
    return picture;
}

// Soft colour fields with hard-edged boxes and frames over them.
cv::Mat shapes(cv::Size size, int seed) {
    cv::RNG random(static_cast<uint64_t>(seed));
    cv::Mat coarse(size.height / 16, size.width / 16, CV_8UC3);
    random.fill(coarse, cv::RNG::UNIFORM, cv::Scalar::all(0), cv::Scalar::all(255));
    cv::Mat picture;
    cv::resize(coarse, picture, size, 0, 0, cv::INTER_CUBIC);
    for (int i = 0; i < 40; ++i) {
        const cv::Rect box(random.uniform(0, size.width - 80), random.uniform(0, size.height - 70),
                           random.uniform(10, 200), random.uniform(10, 200));
        const cv::Scalar colour(random.uniform(0, 255), random.uniform(0, 255), random.uniform(0, 255));
        cv::rectangle(picture, box, colour, i % 2 == 0 ? cv::FILLED : 2);
    }
    addNoise(picture, 5, seed);
    return picture;
}

// The synthetic camera's 4:3 picture made 720p the way the camera thread does it.
cv::Mat camera() {
    SyntheticCameraConfig config;
    config.width = 640;
    config.height = 480;
    SyntheticCamera source(config);
    source.open(0, 0);
    cv::Mat picture;
    source.read(picture);
    cv::Mat sized = OpenCVVideoCapture::cropResize(picture, 1280, 720);
    addNoise(sized, 3, 9);
    return sized;
}

TEST(Smoothing, LooksLikeTheFullSizeFilter) {
    struct Case {
        const char* name;
        std::function<cv::Mat()> make;
    };
    const Case cases[] = {
        {"face, bright light", [] { return face(cv::Size(1280, 720), 4, 1); }},
        {"face, low light", [] { return face(cv::Size(1280, 720), 8, 2); }},
        {"face, odd size", [] { return face(cv::Size(641, 359), 5, 3); }},
        {"shapes and edges", [] { return shapes(cv::Size(1280, 720), 4); }},
        {"synthetic camera", camera},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const cv::Mat picture = c.make();
        cv::Mat reference;
        smoothPictureFullSize(picture, reference);
        cv::Mat smoothed;
        OpenCVVideoCapture::smooth(picture, smoothed);
        ASSERT_EQ(smoothed.size(), picture.size());
        ASSERT_EQ(smoothed.type(), picture.type());
        const double look = similarity(smoothed, reference);
        EXPECT_GE(look, kSameLook);
        cv::Mat difference;
        cv::absdiff(smoothed, reference, difference);
        const double far = cv::countNonZero(difference.reshape(1) > kLargestCommonDifference);
        EXPECT_LE(far / static_cast<double>(difference.total() * 3), 0.001) << "e.g. a halo along edges";
        // Lifting alone, without smoothing anything, does not come near the look.
        cv::Mat lifted;
        cv::add(picture, cv::Scalar::all(11), lifted);
        const double liftAlone = similarity(lifted, reference);
        EXPECT_GT(look, liftAlone + 0.02) << "lift alone " << liftAlone;
    }
}

struct PathCase {
    const char* name;
    LiftPath path;
};
const PathCase kVectorPaths[] = {{"128-bit vectors", LiftPath::Vector128}, {"AVX2", LiftPath::Avx2}};

// Each vector path lifts, value for value, as the tables do: every pair of a value and a
// smoothed value in the first channel (the others near or far from theirs, so that the weights
// vary), in every lane.
TEST(Smoothing, VectorPathsLiftAsTheTableForEveryValuePair) {
    constexpr int kColumns = 256 * 16; // a row of whole steps
    std::vector<uint8_t> picture(kColumns * 3);
    std::vector<uint8_t> smoothed(kColumns * 3);
    std::vector<uint8_t> rowOut(kColumns * 3);
    std::vector<uint8_t> tableOut(kColumns * 3);
    for (const PathCase& c : kVectorPaths) {
        SCOPED_TRACE(c.name);
        if (!liftPathAvailable(c.path)) {
            std::printf("%s: not on this processor\n", c.name);
            continue;
        }
        cv::RNG random(61);
        for (int value = 0; value < 256; ++value) {
            SCOPED_TRACE("value " + std::to_string(value));
            for (int i = 0; i < kColumns; ++i) {
                const int smooth = i % 256;
                picture[3 * i] = static_cast<uint8_t>(value);
                smoothed[3 * i] = static_cast<uint8_t>(smooth);
                for (int k = 1; k < 3; ++k) {
                    picture[3 * i + k] = static_cast<uint8_t>(random.uniform(0, 256));
                    const int spread = i / 256 < 8 ? 4 : 120; // small and large distances in colour
                    smoothed[3 * i + k] =
                        cv::saturate_cast<uint8_t>(picture[3 * i + k] + random.uniform(-spread, spread + 1));
                }
            }
            liftSmoothedRow(picture.data(), smoothed.data(), rowOut.data(), kColumns, c.path);
            liftSmoothedRow(picture.data(), smoothed.data(), tableOut.data(), kColumns, LiftPath::Table);
            int differing = 0;
            for (int i = 0; i < kColumns * 3; ++i)
                differing += rowOut[i] != tableOut[i];
            ASSERT_EQ(differing, 0);
        }
    }
}

// Rows of every length up to a few steps, at every offset in memory: the vector paths give the
// table's bytes, the last pixels included, and write nothing past the row's end.
TEST(Smoothing, VectorPathsStayWithinTheRow) {
    constexpr int kGuard = 64;
    constexpr uint8_t kUntouched = 0xA5;
    cv::RNG random(7);
    for (const PathCase& c : kVectorPaths) {
        SCOPED_TRACE(c.name);
        if (!liftPathAvailable(c.path))
            continue;
        for (int columns = 1; columns <= 50; ++columns) {
            for (int offset = 0; offset < 4; ++offset) {
                SCOPED_TRACE(std::to_string(columns) + " columns at offset " + std::to_string(offset));
                const size_t bytes = static_cast<size_t>(columns) * 3;
                std::vector<uint8_t> picture(bytes + offset);
                std::vector<uint8_t> smoothed(bytes + offset);
                for (size_t i = 0; i < picture.size(); ++i) {
                    picture[i] = static_cast<uint8_t>(random.uniform(0, 256));
                    smoothed[i] = cv::saturate_cast<uint8_t>(picture[i] + random.uniform(-40, 41));
                }
                std::vector<uint8_t> out(bytes + offset + kGuard, kUntouched);
                std::vector<uint8_t> expected(bytes);
                liftSmoothedRow(picture.data() + offset, smoothed.data() + offset, out.data() + offset, columns,
                                c.path);
                liftSmoothedRow(picture.data() + offset, smoothed.data() + offset, expected.data(), columns,
                                LiftPath::Table);
                EXPECT_TRUE(std::equal(expected.begin(), expected.end(), out.begin() + offset));
                EXPECT_TRUE(std::all_of(out.begin() + offset + static_cast<std::ptrdiff_t>(bytes), out.end(),
                                        [](uint8_t b) { return b == kUntouched; }))
                    << "written past the row";
                EXPECT_TRUE(std::all_of(out.begin(), out.begin() + offset, [](uint8_t b) { return b == kUntouched; }))
                    << "written before the row";
            }
        }
    }
}

// The filter's steps run in bands of rows on OpenCV's workers, as many bands as the workers
// allow: however many there are, the bytes are the same. Pictures whose rows are a multiple of
// three are scaled back up band by band, the others whole.
TEST(Smoothing, SameBytesOnAnyNumberOfWorkers) {
    const cv::Mat pictures[] = {face(cv::Size(1280, 720), 5, 4), face(cv::Size(641, 359), 5, 5),
                                shapes(cv::Size(320, 100), 6), shapes(cv::Size(250, 99), 7)};
    std::vector<cv::Mat> single;
    cv::setNumThreads(1);
    for (const cv::Mat& picture : pictures) {
        cv::Mat smoothed;
        smoothPicture(picture, smoothed);
        single.push_back(smoothed);
    }
    for (int workers : {2, 3, 8}) {
        cv::setNumThreads(workers);
        for (size_t i = 0; i < single.size(); ++i) {
            SCOPED_TRACE(std::to_string(workers) + " workers, picture " + std::to_string(i));
            cv::Mat smoothed;
            smoothPicture(pictures[i], smoothed);
            EXPECT_EQ(cv::norm(smoothed, single[i], cv::NORM_INF), 0);
        }
    }
    cv::setNumThreads(0); // back to the calling threads, as this program runs OpenCV
}

// Pictures too small to reduce, or not 8-bit BGR, get the full-size filter itself.
TEST(Smoothing, SmallOrOtherPicturesTakeTheFullSizeFilter) {
    for (const cv::Size size : {cv::Size(47, 60), cv::Size(60, 47), cv::Size(2, 2)}) {
        SCOPED_TRACE(std::to_string(size.width) + "x" + std::to_string(size.height));
        cv::Mat picture(size, CV_8UC3);
        cv::randu(picture, cv::Scalar::all(0), cv::Scalar::all(255));
        cv::Mat reference;
        smoothPictureFullSize(picture, reference);
        cv::Mat smoothed;
        smoothPicture(picture, smoothed);
        EXPECT_EQ(cv::norm(smoothed, reference, cv::NORM_INF), 0);
    }
    cv::Mat grey(64, 64, CV_8UC1);
    cv::randu(grey, cv::Scalar::all(0), cv::Scalar::all(255));
    cv::Mat reference;
    smoothPictureFullSize(grey, reference);
    cv::Mat smoothed;
    smoothPicture(grey, smoothed);
    EXPECT_EQ(cv::norm(smoothed, reference, cv::NORM_INF), 0);
}

} // namespace
} // namespace video
} // namespace kelo
