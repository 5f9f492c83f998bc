/*
 * Chooses between the plugin's camera and a drawn one that needs no device. The drawn camera
 * numbers its pictures and paints each number as 32 black or white blocks along the top edge, over
 * a drifting gradient and a moving box. readCounter turns those blocks back into the number, so
 * drawing and reading must agree on block width and bit order.
 */
#include "camera_source.h"

#include "camera_plugin.h"

#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp> // the property numbers only: the camera itself is the plugin's

#include <cstdlib>
#include <cstring>
#include <vector>

namespace kelo {
namespace video {
namespace {

constexpr int kCounterBits = 32;
constexpr int kCounterRows = 16;

} // namespace

SyntheticCamera::SyntheticCamera(SyntheticCameraConfig config) : m_config(std::move(config)) {}

bool SyntheticCamera::open(int index, int /*apiPreference*/) {
    // -1 accepts every index, 2 accepts only index 2, and any other negative value makes open
    // fail.
    m_open = m_config.onlyIndex == -1 || (m_config.onlyIndex >= 0 && index == m_config.onlyIndex);
    return m_open;
}

bool SyntheticCamera::set(int property, double value) {
    if (!m_open || !m_config.acceptsSize || value < 2 || value > 8192) {
        return false;
    }
    if (property == cv::CAP_PROP_FRAME_WIDTH) {
        m_config.width = static_cast<int>(value);
        return true;
    }
    if (property == cv::CAP_PROP_FRAME_HEIGHT) {
        m_config.height = static_cast<int>(value);
        return true;
    }
    return false;
}

double SyntheticCamera::get(int property) const {
    switch (property) {
    case cv::CAP_PROP_FRAME_WIDTH: return m_config.width;
    case cv::CAP_PROP_FRAME_HEIGHT: return m_config.height;
    case cv::CAP_PROP_FPS: return m_config.fps;
    default: return 0;
    }
}

bool SyntheticCamera::read(cv::Mat& picture) {
    // The number is used up even when the read fails, so a refused read leaves a gap in the
    // numbers of the pictures that follow.
    const uint32_t number = m_next++;
    if (!m_open || (m_config.beforeRead && !m_config.beforeRead(number))) {
        picture.release();
        return false;
    }
    draw(number, m_config.width, m_config.height, picture);
    return true;
}

void SyntheticCamera::draw(uint32_t number, int width, int height, cv::Mat& picture) {
    const int w = width;
    const int h = height;
    picture.create(h, w, CV_8UC3);
    const int shift = static_cast<int>(number * 3);
    // The drift along a row is the same on every row: worked out once per picture.
    thread_local std::vector<uint8_t> horizontals;
    horizontals.resize(static_cast<std::size_t>(w));
    for (int x = 0; x < w; ++x) {
        // At width 1280, x = 640 gives 64; picture 30 shifts it by 90, and 154 wraps to 26.
        horizontals[static_cast<std::size_t>(x)] = static_cast<uint8_t>((x * 128 / w + shift) % 128);
    }
    // A row's colours change only with its band (y x 64 / h): the first row of a band is worked
    // out, the band's other rows are copies of it.
    const uint8_t* drift = horizontals.data();
    const std::size_t rowBytes = static_cast<std::size_t>(w) * 3;
    const uint8_t* bandRow = nullptr;
    int band = -1;
    for (int y = 0; y < h; ++y) {
        uint8_t* row = picture.ptr<uint8_t>(y);
        // Runs from 0 to 63, which keeps all three colours within a byte: green peaks at 70 + 63 +
        // 63 = 196. At height 720, rows 0 to 11 form band 0.
        const int vertical = y * 64 / h;
        if (vertical == band) {
            std::memcpy(row, bandRow, rowBytes);
            continue;
        }
        const uint8_t red = static_cast<uint8_t>(150 - vertical);
        for (int x = 0; x < w; ++x) {
            const int horizontal = drift[x];
            row[3 * x] = static_cast<uint8_t>(60 + horizontal);                  // blue
            row[3 * x + 1] = static_cast<uint8_t>(70 + vertical + horizontal / 2); // green
            row[3 * x + 2] = red;                                                // red
        }
        band = vertical;
        bandRow = row;
    }
    const int box = h / 4;
    // At 1280 x 720 the box is 180 wide and has 1100 positions: picture 200 puts it at 1600 % 1100
    // = 500. The max avoids a modulo by zero when the picture is no wider than the box.
    const int bx = static_cast<int>((number * 8) % static_cast<uint32_t>(std::max(1, w - box)));
    cv::rectangle(picture, cv::Rect(bx, h / 3, box, box), cv::Scalar(235, 235, 235), cv::FILLED);
    // Drawn last, so that in a low picture the box cannot cover the counter. The highest bit is
    // leftmost: 5 whitens blocks 29 and 31.
    const int blockWidth = w / kCounterBits;
    for (int bit = 0; bit < kCounterBits; ++bit) {
        const bool one = ((number >> (kCounterBits - 1 - bit)) & 1u) != 0;
        cv::rectangle(picture, cv::Rect(bit * blockWidth, 0, blockWidth, std::min(kCounterRows, h)),
                      one ? cv::Scalar(255, 255, 255) : cv::Scalar(0, 0, 0), cv::FILLED);
    }
}

// Expects rows packed at exactly width bytes, and bandRows as the counter's height in this
// picture. Each block is sampled at its centre, away from edges that scaling or encoding may blur.
uint32_t SyntheticCamera::readCounter(const unsigned char* y, int width, int bandRows) {
    const int blockWidth = width / kCounterBits;
    uint32_t number = 0;
    for (int bit = 0; bit < kCounterBits; ++bit) {
        const unsigned char centre = y[(bandRows / 2) * width + bit * blockWidth + blockWidth / 2];
        number = (number << 1) | (centre > 128 ? 1u : 0u);
    }
    return number;
}

uint32_t SyntheticCamera::readCounter(const cv::Mat& picture) {
    cv::Mat gray;
    if (picture.channels() == 3) {
        cv::cvtColor(picture, gray, cv::COLOR_BGR2GRAY);
    } else {
        gray = picture;
    }
    // The plane reader steps from row to row by the width alone, so a picture with padded rows is
    // copied into a packed one first.
    cv::Mat continuous = gray.isContinuous() ? gray : gray.clone();
    return readCounter(continuous.ptr<unsigned char>(0), continuous.cols);
}

std::unique_ptr<ICameraSource> createCameraSource() {
    const char* setting = std::getenv("KELO_CAMERA_SOURCE");
    if (setting != nullptr && std::strcmp(setting, "synthetic") == 0) {
        return std::unique_ptr<ICameraSource>(new SyntheticCamera());
    }
    return cameraFromPlugin(cameraPluginPath());
}

} // namespace video
} // namespace kelo
