// The camera thread: opens a camera, reads BGR pictures at a paced rate, brings each to the
// requested size, optionally smooths it, converts it to I420 and hands it to its owner, once
// for encoding and once, optionally mirrored, as the own picture. Started once, stopped once.
// KELO_CAMERA_MAX_SIZE ("WIDTHxHEIGHT", read at construction) caps the requested size, the
// aspect kept: many members of one machine send small, cheap pictures.
#pragma once

#include "camera_source.h"
#include "capture_frame.h"

#include <norvicore/thread.h>

#include <opencv2/core.hpp>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

namespace kelo {
namespace video {

// The camera thread's work on one BGR picture: brought to the asked size (crop and resize,
// skipped when it has that size already), smoothed when asked, converted to I420. The working
// pictures are kept from one picture to the next, so a picture of the same size as the last one
// allocates nothing.
class CameraPictureSteps {
public:
    // The I420 picture (width() x height(), planes one after the other) of a BGR picture asked at
    // width x height; valid until the next call.
    const cv::Mat& toI420(const cv::Mat& picture, int width, int height, bool smoothing);
    // The size of the last picture converted.
    int width() const { return m_width; }
    int height() const { return m_height; }
    // Gives the working pictures' memory back.
    void release();

    // cv::cvtColor(bgr, i420, cv::COLOR_BGR2YUV_I420), the same bytes, converted band by band on
    // the calling thread (band is the working picture of one band). OpenCV hands a picture of
    // 320 x 240 or more to its pool of worker threads, and those spin for a while after each
    // picture: with one picture every 40 ms or so that costs several times the conversion.
    static void convertToI420(const cv::Mat& bgr, cv::Mat& i420, cv::Mat& band);

private:
    cv::Mat m_resized;  // a picture brought to the asked size
    cv::Mat m_smoothed; // the smoothing filter's output
    cv::Mat m_i420;     // the converted picture
    cv::Mat m_band;     // one band of it, as OpenCV converts it
    int m_width = 0;
    int m_height = 0;
};

class OpenCVVideoCapture : public Thread {
public:
    explicit OpenCVVideoCapture(ICaptureSink* owner, CameraSourceFactory sources = createCameraSource);
    ~OpenCVVideoCapture() override;

    // Both take effect from the next picture.
    void setBeauty(bool on, const float* parameters);
    void setMirror(bool on);

    void startCapture(int deviceIndex, int width, int height, int fps, int bitrate);
    // Asks the loop to end, waits for it (bounded, with a log line when it runs over) and joins
    // the thread.
    void stopCapture();

    bool isCapturing() const { return m_capturing.load() != 0; }
    int deviceIndex() const { return m_deviceIndex.load(); }

    // Pause between pictures for a requested rate: 1000 / (fps + 5) ms, a rate outside 5..30
    // counting as 20.
    static int captureInterval(int fps);
    // Crops a picture to the aspect of width x height and resizes it (bicubic) to that size
    // with each side rounded up to even; a picture whose aspect is wider by at most 0.001 is
    // resized whole.
    static cv::Mat cropResize(const cv::Mat& picture, int width, int height);
    // The same into result, whose memory is reused when it already has that size.
    static void cropResize(const cv::Mat& picture, int width, int height, cv::Mat& result);
    // The size a request of width x height is captured at under a cap of maxWidth x maxHeight
    // (0 x 0: none): scaled down, aspect kept and sides even, to fit within the cap.
    static void capSize(int& width, int& height, int maxWidth, int maxHeight);
    // A size "WIDTHxHEIGHT" (32x16 to 8192x8192); false for anything else.
    static bool parseSize(const char* text, int& width, int& height);
    // The skin-smoothing filter on a BGR picture (smoothPicture of smoothing.h).
    static void smooth(const cv::Mat& picture, cv::Mat& result);

protected:
    void run() override;

private:
    bool setup();
    void loop();
    void deliver(const cv::Mat& picture, bool& sizeLogged);
    void checkRate(uint32_t& windowStart, uint32_t& count);
    void endSteps();
    // Sleeps until ms of the base library's monotonic clock have passed, less when a stop is
    // asked for.
    void pause(int ms);
    // Waits up to ms for the loop to end; true when it has.
    bool waitEnded(int ms);

    ICaptureSink* m_owner;
    CameraSourceFactory m_sources;
    std::unique_ptr<ICameraSource> m_camera;
    std::atomic<int> m_stopping{1};
    std::atomic<int> m_capturing{0};
    std::vector<unsigned char> m_yuv;
    std::vector<unsigned char> m_mirrored;
    CameraPictureSteps m_steps;
    std::atomic<int> m_deviceIndex{0};
    int m_width = 800;
    int m_height = 600;
    int m_maxWidth = 0; // KELO_CAMERA_MAX_SIZE (0: no cap)
    int m_maxHeight = 0;
    int m_fps = 20;
    int m_bitrate = 0;
    std::atomic<int> m_interval{0};
    int m_lowRateCount = 0;
    std::atomic<bool> m_smoothing{false};
    std::atomic<bool> m_mirror{true};
    std::mutex m_parameterMutex;
    float m_parameters[4] = {1.0f, 0.0f, 0.0f, 0.0f};

    std::mutex m_waitMutex;
    std::condition_variable m_wake; // a stop was asked for, or the loop ended
    bool m_loopEnded = false;
};

} // namespace video
} // namespace kelo
