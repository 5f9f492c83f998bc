// Where the camera thread gets its pictures: a camera through OpenCV's video capture, or a
// synthetic camera for machines without one (and for every test). The setting
// KELO_CAMERA_SOURCE chooses: "synthetic" for the synthetic camera, anything else (or nothing)
// for the real one, which comes from a plugin loaded on first use (camera_plugin.h).
#pragma once

#include <opencv2/core.hpp>

#include <functional>
#include <memory>

namespace kelo {
namespace video {

// The calls the camera thread makes on a camera, after cv::VideoCapture. Properties and
// back-end numbers are OpenCV's (cv::CAP_PROP_FRAME_WIDTH, cv::CAP_V4L2, ...).
class ICameraSource {
public:
    virtual ~ICameraSource() = default;
    virtual bool open(int index, int apiPreference) = 0;
    virtual bool isOpened() const = 0;
    // One BGR picture; false (or an empty picture) when none came.
    virtual bool read(cv::Mat& picture) = 0;
    virtual bool set(int property, double value) = 0;
    virtual double get(int property) const = 0;
    virtual void release() = 0;
};

using CameraSourceFactory = std::function<std::unique_ptr<ICameraSource>()>;

// How a synthetic camera behaves; the defaults are a well-behaved 1280 x 720 camera.
struct SyntheticCameraConfig {
    int width = 1280;
    int height = 720;
    double fps = 30;
    bool acceptsSize = true; // takes the width and height it is asked for
    int onlyIndex = -1;      // opens at any index when -1, at this index only otherwise, never when -2
    // Called before each picture is made, with the picture's number (0, 1, ...); returning false
    // makes that read come back empty.
    std::function<bool(uint32_t)> beforeRead;
};

// A camera showing a moving test pattern: soft gradients drifting with the picture number, a
// bright box crossing the picture, and the picture number as 32 black or white blocks along the
// top (most significant bit first, blocks of width / 32 by 16 rows).
class SyntheticCamera : public ICameraSource {
public:
    explicit SyntheticCamera(SyntheticCameraConfig config = SyntheticCameraConfig());

    bool open(int index, int apiPreference) override;
    bool isOpened() const override { return m_open; }
    bool read(cv::Mat& picture) override;
    bool set(int property, double value) override;
    double get(int property) const override;
    void release() override { m_open = false; }

    // Picture number `number` as read() makes it at that size (BGR), without a camera: what a
    // receiver compares the pictures it got with.
    static void draw(uint32_t number, int width, int height, cv::Mat& picture);
    // The number written into a BGR or grey picture by read(), as the blocks show it.
    static uint32_t readCounter(const cv::Mat& picture);
    // The same for the Y plane of an I420 picture whose band of blocks is bandRows high (16 at
    // the camera's size, less in a scaled-down picture).
    static uint32_t readCounter(const unsigned char* y, int width, int bandRows = 16);

private:
    SyntheticCameraConfig m_config;
    bool m_open = false;
    uint32_t m_next = 0;
};

// The camera the setting names, made fresh for each camera thread; nullptr when the machine's
// camera is asked for and its plugin cannot be loaded (an error line in the log says why).
std::unique_ptr<ICameraSource> createCameraSource();

} // namespace video
} // namespace kelo
