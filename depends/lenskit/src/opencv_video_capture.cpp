/*
 * Runs a camera on its own thread and passes its pictures on as I420. startCapture() stores the
 * request and starts the thread; run() creates the camera, setup() opens it, loop() reads and
 * paces, deliver() converts and calls the owner, and endSteps() cleans up. The owner's callbacks
 * thus run on the camera thread. Start and stop meet that thread through the atomics m_stopping
 * and m_capturing, and through m_loopEnded, which m_waitMutex guards and m_wake announces. The
 * plain size and rate fields have no lock, so they must be set before the thread starts.
 */
#include "opencv_video_capture.h"

#include "cubic_upscale.h"
#include "picture_ops.h"
#include "smoothing.h"

#include <lenskit/lenskit.h>

#include <journal/xlog.h>
#include <norvicore/clock.h>

#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <exception>

namespace kelo {
namespace video {
namespace {

constexpr int kOwnSizeFromWidth = 1280;   // from this width on the camera keeps its own size
constexpr uint32_t kRateWindowSeconds = 5;
constexpr int kLowRateWindows = 3;      // the window after this many low ones reports
constexpr int kStopChecks = 3;
constexpr int kStopCheckMs = 1000;
constexpr int kMinPauseMs = 5;

} // namespace

OpenCVVideoCapture::OpenCVVideoCapture(ICaptureSink* owner, CameraSourceFactory sources)
    : Thread(this), m_owner(owner), m_sources(std::move(sources)) {
    const char* cap = std::getenv("KELO_CAMERA_MAX_SIZE");
    // parseSize() leaves its outputs alone when it refuses a text, so a bad value keeps the cap at
    // 0 x 0, which means none.
    if (cap != nullptr && !parseSize(cap, m_maxWidth, m_maxHeight)) {
        xlog::logw("[%s]: KELO_CAMERA_MAX_SIZE is no size WIDTHxHEIGHT (32x16 to 8192x8192), ignored",
                   "OpenCVVideoCapture::OpenCVVideoCapture");
    }
}

bool OpenCVVideoCapture::parseSize(const char* text, int& width, int& height) {
    if (text == nullptr) {
        return false;
    }
    const std::string size(text);
    const std::size_t cross = size.find('x');
    // Requires one 'x' with one to four digits on each side, so "1280x720" passes while "x720",
    // "640x" and "12800x720" do not. Four digits also keep atoi() far from overflow.
    if (cross == std::string::npos || cross == 0 || cross > 4 || size.size() - cross - 1 == 0 ||
        size.size() - cross - 1 > 4 || size.find_first_not_of("0123456789x") != std::string::npos ||
        size.find('x', cross + 1) != std::string::npos) {
        return false;
    }
    const int w = std::atoi(size.substr(0, cross).c_str());
    const int h = std::atoi(size.substr(cross + 1).c_str());
    if (w < 32 || h < 16 || w > 8192 || h > 8192) {
        return false;
    }
    width = w;
    height = h;
    return true;
}

void OpenCVVideoCapture::capSize(int& width, int& height, int maxWidth, int maxHeight) {
    // A request that already fits is left exactly as it is, odd sides included; deliver() later
    // works with the size that the picture steps really produced.
    if (maxWidth <= 0 || maxHeight <= 0 || width <= 0 || height <= 0 || (width <= maxWidth && height <= maxHeight)) {
        return;
    }
    // The smaller of the two ratios makes both sides fit. 1280 x 718 under 640 x 480 gives
    // min(0.5, 0.668), so 640 x 359, and clearing the lowest bit makes that 640 x 358. Rounding
    // down keeps the result within the cap, and the floor of 2 keeps a very flat picture from
    // losing a side.
    const double scale = std::min(static_cast<double>(maxWidth) / width, static_cast<double>(maxHeight) / height);
    width = std::max(2, static_cast<int>(width * scale) & ~1);
    height = std::max(2, static_cast<int>(height * scale) & ~1);
}

// The thread uses this object's members, so it has to be joined before they go away.
OpenCVVideoCapture::~OpenCVVideoCapture() {
    xlog::logi("[%s]: opencv capture enter, destruct.", "OpenCVVideoCapture::~OpenCVVideoCapture");
    if (m_stopping.load() == 0) {
        stopCapture();
    }
    Thread::stop(); // a loop that ended by itself is joined here
    xlog::logi("[%s]: opencv capture, destruct exit.", "OpenCVVideoCapture::~OpenCVVideoCapture");
}

void OpenCVVideoCapture::setBeauty(bool on, const float* parameters) {
    if (parameters != nullptr) {
        // parameters must point to at least four floats, the size of m_parameters. Null changes
        // the switch alone and keeps the values stored before.
        std::lock_guard<std::mutex> lock(m_parameterMutex);
        std::memcpy(m_parameters, parameters, sizeof(m_parameters));
    }
    m_smoothing.store(on);
}

void OpenCVVideoCapture::setMirror(bool on) { m_mirror.store(on); }

int OpenCVVideoCapture::captureInterval(int fps) {
    if (fps < 5 || fps > 30) {
        fps = 20;
    }
    // The 5 added to the rate makes the interval shorter than the nominal period: 20 pictures a
    // second give 40 ms instead of 50, and 30 give 28 instead of 33.
    return 1000 / (fps + 5);
}

void OpenCVVideoCapture::startCapture(int deviceIndex, int width, int height, int fps, int bitrate) {
    xlog::logi("[%s]: opencv start capture, deviceid=%d width=%d height=%d fps=%d bitrate=%d",
               "OpenCVVideoCapture::startCapture", deviceIndex, width, height, fps, bitrate);
    m_deviceIndex.store(deviceIndex);
    if (m_maxWidth > 0) {
        capSize(width, height, m_maxWidth, m_maxHeight);
        xlog::logi("[%s]: captured at %dx%d under KELO_CAMERA_MAX_SIZE", "OpenCVVideoCapture::startCapture", width,
                   height);
    }
    // These fields are not atomic. They are written before start(), so the new thread finds them
    // complete.
    m_width = width;
    m_height = height;
    m_fps = fps;
    m_bitrate = bitrate < 0 ? 0 : bitrate;
    // Both flags change before start(), since the loop ends as soon as it sees m_stopping set and
    // a quick thread could look before this call returns.
    m_capturing.store(1);
    m_stopping.store(0);
    {
        std::lock_guard<std::mutex> lock(m_waitMutex);
        m_loopEnded = false;
    }
    if (start() != 0) {
        // No thread will run endSteps() after a failed start, so the flags are put back here. A
        // later stopCapture() then takes its short way out instead of waiting for a loop that does
        // not exist.
        m_capturing.store(0);
        m_stopping.store(1);
    }
    xlog::logi("[%s]: opencv start capture finish,exit, m_pCapture = %p,width=%d height=%d fps=%d deviceid=%d",
               "OpenCVVideoCapture::startCapture", static_cast<void*>(this), width, height, fps, deviceIndex);
}

void OpenCVVideoCapture::stopCapture() {
    const char* where = "OpenCVVideoCapture::stopCapture";
    xlog::logi("[%s]: opencv stop capture, m_bCapturing = %d", where, m_capturing.load());
    // Non-zero before the first start, after a stop and after the loop ended by itself. There is
    // nothing left to ask for, but a thread that ended by itself still has to be joined.
    if (m_stopping.load() != 0) {
        xlog::logw("[%s]:  NOT capturing!", where);
        Thread::stop();
        xlog::logi("[%s]: opencv stop capture exit", where);
        return;
    }
    {
        std::lock_guard<std::mutex> lock(m_waitMutex); // so a pause that is about to begin sees it
        m_stopping.store(1);
    }
    m_wake.notify_all();
    xlog::logi("[%s]: opencv stop capture m_bStopped=%d,m_bCapturing=%d ", where, m_stopping.load(),
               m_capturing.load());
    // The first wait is as long as the current pause, enough for a loop that was merely resting.
    // Up to three waits of a second follow, each cut short when the loop ends. They bound the time
    // until the warning below; the join after it has no limit.
    waitEnded(m_interval.load());
    for (int i = 0; i < kStopChecks; ++i) {
        if (m_capturing.load() == 0) {
            xlog::logi("[%s]: opencv stop capture, already stopped, i=%d", where, i);
            break;
        }
        waitEnded(kStopCheckMs);
    }
    const bool ended = m_capturing.load() == 0;
    xlog::logi("[%s]: opencv stop capture, thread_stopped=%d,m_bStopped=%d,m_bCapturing=%d ", where, ended ? 1 : 0,
               m_stopping.load(), m_capturing.load());
    if (!ended) {
        // The camera library holds the thread in a call; it ends when that returns, and what
        // it uses lives until then.
        xlog::logw("[%s]: opencv stop capture, the camera thread is still in a camera call, waiting for it", where);
    }
    Thread::stop();
    xlog::logi("[%s]: opencv stop capture, m_bStopped=%d,m_bCapturing=%d ", where, m_stopping.load(),
               m_capturing.load());
    xlog::logi("[%s]: opencv stop capture exit", where);
}

void OpenCVVideoCapture::pause(int ms) {
    // Paced on the base library's monotonic clock, as every interval is: the wait ends once ms of
    // it have passed, or at a stop.
    const uint64_t until = protoMonotonicTime64() + static_cast<uint64_t>(std::max(ms, 0));
    // The lock is held from the check of m_stopping until the wait begins, so the notify in
    // stopCapture() cannot slip in between and be lost. wait_for() measures by its own clock and
    // may return a little early, hence the loop that checks the time again.
    std::unique_lock<std::mutex> lock(m_waitMutex);
    for (uint64_t now = protoMonotonicTime64(); now < until && m_stopping.load() == 0; now = protoMonotonicTime64()) {
        m_wake.wait_for(lock, std::chrono::milliseconds(until - now), [this] { return m_stopping.load() != 0; });
    }
}

bool OpenCVVideoCapture::waitEnded(int ms) {
    std::unique_lock<std::mutex> lock(m_waitMutex);
    // The predicate is tested before sleeping, so a loop that ended earlier makes this return true
    // at once.
    return m_wake.wait_for(lock, std::chrono::milliseconds(std::max(ms, 0)), [this] { return m_loopEnded; });
}

// Called at the start of run() and again by loop() after a failed read, so it must work on a
// camera object that has been opened before.
bool OpenCVVideoCapture::setup() {
    const char* where = "OpenCVVideoCapture::setup";
    try {
        if (m_fps < 5 || m_fps > 30) {
            m_fps = 20;
        }
        m_interval.store(captureInterval(m_fps));
        xlog::logi("[%s]: opencv setup, m_nFps=%d, m_nCpturingInterval:%d", where, m_fps, m_interval.load());
        bool opened = m_camera->open(m_deviceIndex.load(), cv::CAP_V4L2);
        if (!opened) {
            if (m_stopping.load() == 0) {
                xlog::logw("[%s]: opencv setup, try to open camera fail! deviceid=%d. then try to open default camera",
                           where, m_deviceIndex.load());
            }
            // The index is overwritten, so deviceIndex() reports the default camera from here on
            // and a later setup() begins with it instead of the one first asked for.
            m_deviceIndex.store(0);
            opened = m_camera->open(0, cv::CAP_ANY);
        }
        if (!opened) {
            xlog::logw("[%s]: opencv setup, open default camera still fail!!!", where);
            m_owner->onCaptureError(kCaptureErrorCameraOpen);
            return false;
        }
        // A smaller request is put to the camera, and a refusal of either side ends the setup.
        // From 1280 on nothing is asked and toI420() does the fitting: a camera that delivers 640
        // x 480 still serves a request for 1280 x 720. Any difference left after set() is evened
        // out there too.
        if (m_width < kOwnSizeFromWidth) {
            if (!m_camera->set(cv::CAP_PROP_FRAME_WIDTH, m_width)) {
                xlog::logw("[%s]: opencv setup, set capture width fail! width=%d", where, m_width);
                m_owner->onCaptureError(kCaptureErrorCameraOpen);
                return false;
            }
            if (!m_camera->set(cv::CAP_PROP_FRAME_HEIGHT, m_height)) {
                xlog::logw("[%s]: opencv setup, set capture height fail! height=%d", where, m_height);
                m_owner->onCaptureError(kCaptureErrorCameraOpen);
                return false;
            }
        }
        xlog::logi("[%s]: opencv setup finish, set width*height =%d*%d ,current w*h =%lf*%lf,opencv fps=%lf", where,
                   m_width, m_height, m_camera->get(cv::CAP_PROP_FRAME_WIDTH), m_camera->get(cv::CAP_PROP_FRAME_HEIGHT),
                   m_camera->get(cv::CAP_PROP_FPS));
        return true;
    } catch (const std::exception& e) {
        xlog::loge("[%s]: opencv setup, exception during setup", where);
        return false;
    }
}

void OpenCVVideoCapture::run() {
    try {
        // The camera is created, used and released on this thread. An empty factory counts as no
        // camera.
        m_camera = m_sources ? m_sources() : nullptr;
        if (m_camera == nullptr) {
            // No camera to be had at all (its plugin missing): the owner hears it as a camera
            // that does not open.
            m_owner->onCaptureError(kCaptureErrorCameraOpen);
        }
        if (m_camera == nullptr || !setup()) {
            xlog::loge("[%s]: opencv run error, width=%d height=%d fps=%d deviceid=%d", "OpenCVVideoCapture::run",
                       m_width, m_height, m_fps, m_deviceIndex.load());
        } else {
            xlog::logi("[%s]: opencv start m_bStoping = %d, m_pCapture = %p ", "OpenCVVideoCapture::run",
                       m_stopping.load(), static_cast<void*>(m_camera.get()));
            loop();
        }
    } catch (const std::exception& e) {
        xlog::loge("[%s]: opencv run exception during run.", "OpenCVVideoCapture::run");
    }
    // Reached after a normal end, a failed setup and a caught std::exception alike. Without it
    // stopCapture() would sit through all its waits and isCapturing() would stay true.
    endSteps();
}

void OpenCVVideoCapture::loop() {
    const int interval = m_interval.load();
    uint32_t windowStart = protoSystemTimeInSecond();
    uint32_t count = 0;
    bool sizeLogged = false;
    cv::Mat picture;
    while (m_stopping.load() == 0 && m_camera != nullptr && m_camera->isOpened()) {
        const uint64_t started = protoSystemTime64();
        const bool read = m_camera->read(picture);
        if (!read || picture.empty() || picture.data == nullptr || picture.dims == 0) {
            if (m_stopping.load() == 0) {
                xlog::loge("[%s]: opencv run, capture buf is empty.", "OpenCVVideoCapture::run");
                // The result is not looked at: the loop condition asks isOpened() again and
                // decides whether to go on. The failed read is not counted by checkRate().
                setup();
            }
            continue;
        }
        checkRate(windowStart, count);
        // The stop flag is checked again between the steps, so a stop during the blocking read
        // spares the conversion and the owner's callbacks.
        if (m_stopping.load() != 0) {
            break;
        }
        deliver(picture, sizeLogged);
        if (m_stopping.load() != 0) {
            break;
        }
        const uint64_t spent = protoSystemTime64() - started;
        // Time spent on reading and delivering comes off the pause. With an interval of 40, 25 ms
        // of work leaves a rest of 15, and 38 ms leaves 2, which is raised to 5. From 40 on there
        // is no pause. The rest is also stored in m_interval, where stopCapture() takes its first
        // wait from.
        if (spent < static_cast<uint64_t>(interval)) {
            const int rest = std::max(kMinPauseMs, interval - static_cast<int>(spent));
            m_interval.store(rest);
            pause(rest);
        }
    }
}

void OpenCVVideoCapture::checkRate(uint32_t& windowStart, uint32_t& count) {
    ++count;
    const uint32_t now = protoSystemTimeInSecond();
    // Whole seconds are compared, so a window closes at the first picture whose difference is 6 or
    // more. A camera that delivers nothing closes no window, as this runs after a successful read.
    if (now - windowStart <= kRateWindowSeconds) {
        return;
    }
    const double rate = static_cast<double>(count) / (now - windowStart);
    // Adding 0.7 before cutting off the fraction puts the border of a low rate at 1.3 pictures a
    // second. Over 6 seconds, 7 pictures give 1.17 + 0.7, cut to 1, which is low; 8 give 1.33 +
    // 0.7, cut to 2, which is not.
    const unsigned rounded = static_cast<unsigned>(std::min(255.0, rate + 0.7));
    xlog::logi("[%s]: opencv run, calculate fps done, fps=%f ifps=%u", "OpenCVVideoCapture::run", rate, rounded);
    count = 0;
    windowStart = now;
    // A window with a good rate leaves the count as it is, so low windows add up even when they
    // are not in a row. The fourth one reports to the owner and the count starts again from 0.
    if (rounded < 2 && ++m_lowRateCount > kLowRateWindows) {
        m_lowRateCount = 0;
        xlog::loge("[%s]: opencv run, capturing err", "OpenCVVideoCapture::run");
        m_owner->onCaptureError(kCaptureErrorLowRate);
    }
}

void OpenCVVideoCapture::deliver(const cv::Mat& picture, bool& sizeLogged) {
    const cv::Mat& i420 = m_steps.toI420(picture, m_width, m_height, m_smoothing.load());
    // The size is taken from the steps and not from m_width and m_height, because odd sides have
    // been rounded up by then. Buffer length and frame fields must match the converted picture.
    const int width = m_steps.width();
    const int height = m_steps.height();
    if (!sizeLogged) {
        sizeLogged = true;
        xlog::logi("[%s]: opencv run, frame size:%d*%d, capture size:%d*%d", "OpenCVVideoCapture::run", picture.cols,
                   picture.rows, width, height);
    }
    const int len = width * height * 3 / 2;
    // Both buffers grow together, so checking one is enough. They do not shrink for a smaller
    // picture; captureLen tells how many bytes count.
    if (m_yuv.size() < static_cast<size_t>(len)) {
        m_yuv.assign(static_cast<size_t>(len), 0);
        m_mirrored.assign(static_cast<size_t>(len), 0);
        xlog::logi("[%s]: opencv run, set m_nYuvOutputBufferLen buf, len=%d", "OpenCVVideoCapture::run", len);
    }
    std::memcpy(m_yuv.data(), i420.data, static_cast<size_t>(len));

    CaptureFrame frame;
    frame.width = width;
    frame.height = height;
    frame.captureFormat = 0;
    // The frame points into a member buffer that the next picture overwrites, so an owner that
    // needs the bytes after the callback must copy them.
    frame.data = m_yuv.data();
    frame.captureLen = len;
    frame.fps = m_fps;
    frame.bitrate = m_bitrate;
    m_owner->onCaptureFrame(frame); // the encoder always gets the unmirrored picture
    if (m_mirror.load()) {
        // Mirroring writes to a second buffer, which leaves the bytes already passed to
        // onCaptureFrame() unchanged.
        mirrorI420(m_yuv.data(), m_mirrored.data(), frame.width, frame.height);
        frame.data = m_mirrored.data();
    }
    m_owner->onSelfFrame(frame);
}

void OpenCVVideoCapture::endSteps() {
    // Set first, so isCapturing() turns false and a later stopCapture() goes straight to the join.
    // A stop already waiting may leave its checks now, while the camera is still being released;
    // its join covers the rest.
    m_capturing.store(0);
    m_stopping.store(1);
    if (m_camera != nullptr) {
        // An exception from the camera must not leave this method, or m_loopEnded would stay false
        // and the buffers would keep their memory.
        try {
            if (m_camera->isOpened()) {
                m_camera->release();
            }
        } catch (const std::exception&) {
            xlog::loge("[%s]: opencv run, exception while releasing the camera", "OpenCVVideoCapture::run");
        }
        m_camera.reset();
    }
    // Swapping with an empty vector gives the memory back, where clear() would keep the capacity.
    std::vector<unsigned char>().swap(m_yuv);
    std::vector<unsigned char>().swap(m_mirrored);
    m_steps.release();
    xlog::logi("[%s]: opencv run end ,m_bStoping = %d, m_bCapturing = %d", "OpenCVVideoCapture::run",
               m_stopping.load(), m_capturing.load());
    {
        std::lock_guard<std::mutex> lock(m_waitMutex);
        // Set last, so a waitEnded() that returns true also means that the camera and the buffers
        // are gone. The mutex keeps a waiter from missing the change between its check and its
        // sleep.
        m_loopEnded = true;
    }
    m_wake.notify_all();
}

const cv::Mat& CameraPictureSteps::toI420(const cv::Mat& picture, int width, int height, bool smoothing) {
    // The picture is used as the camera gave it when it has the asked size: it is only read, and
    // the camera fills it again only after the picture has been handed on.
    const cv::Mat* sized = &picture;
    // A size match alone is not enough: with an odd side the picture still goes through
    // cropResize(), which rounds up, so 641 x 481 becomes 642 x 482. I420 stores one chroma sample
    // for two columns and two rows and needs even sides.
    if (!(picture.cols == width && picture.rows == height && (width & 1) == 0 && (height & 1) == 0)) {
        OpenCVVideoCapture::cropResize(picture, width, height, m_resized);
        sized = &m_resized;
    }
    if (smoothing) {
        smoothPicture(*sized, m_smoothed);
        sized = &m_smoothed;
    }
    // Each step writes to its own working picture, and sized points to the latest result, so a
    // skipped step costs no copy and the camera's picture stays unchanged.
    convertToI420(*sized, m_i420, m_band);
    m_width = sized->cols;
    m_height = sized->rows;
    return m_i420;
}

void CameraPictureSteps::convertToI420(const cv::Mat& bgr, cv::Mat& i420, cv::Mat& band) {
    // Below this many pixels OpenCV converts on the calling thread.
    constexpr int64_t kCallingThreadPixels = 320 * 240;
    const int columns = bgr.cols;
    const int rows = bgr.rows;
    // Odd sides (which OpenCV refuses) and pictures it converts on the calling thread anyway go
    // to it whole.
    if (static_cast<int64_t>(columns) * rows < kCallingThreadPixels || (columns & 1) != 0 || (rows & 1) != 0 ||
        bgr.type() != CV_8UC3) {
        cv::cvtColor(bgr, i420, cv::COLOR_BGR2YUV_I420);
        return;
    }
    // Every pair of rows converts on its own (two luma rows, one row of each chroma plane), so
    // bands of an even number of rows give the bytes of the whole.
    const int bandRows = std::max<int>(2, static_cast<int>((kCallingThreadPixels - 1) / columns) & ~1);
    i420.create(rows + rows / 2, columns, CV_8UC1);
    const size_t lumaBytes = static_cast<size_t>(columns) * static_cast<size_t>(rows);
    const size_t chromaRowBytes = static_cast<size_t>(columns / 2);
    // The plane pointers are taken after create(), which may move the memory. For 640 x 480, u
    // begins at byte 307200 and v at 384000.
    unsigned char* const luma = i420.data;
    unsigned char* const u = luma + lumaBytes;
    unsigned char* const v = u + chromaRowBytes * static_cast<size_t>(rows / 2);
    for (int first = 0; first < rows; first += bandRows) {
        const int count = std::min(bandRows, rows - first);
        cv::cvtColor(bgr.rowRange(first, first + count), band, cv::COLOR_BGR2YUV_I420);
        const size_t bandLuma = static_cast<size_t>(columns) * static_cast<size_t>(count);
        const size_t bandChroma = chromaRowBytes * static_cast<size_t>(count / 2);
        // Chroma has half the rows, so the second band at 640 columns, first = 118, lands 59
        // chroma rows of 320 bytes into each plane, at 18880, and its luma at 75520.
        const size_t chromaAt = chromaRowBytes * static_cast<size_t>(first / 2);
        std::memcpy(luma + static_cast<size_t>(columns) * static_cast<size_t>(first), band.data, bandLuma);
        // A band comes out as a small I420 picture of its own, luma, u and v one after the other.
        // Its three parts belong to separate places in the whole picture, so one copy would not
        // do.
        std::memcpy(u + chromaAt, band.data + bandLuma, bandChroma);
        std::memcpy(v + chromaAt, band.data + bandLuma + bandChroma, bandChroma);
    }
}

void CameraPictureSteps::release() {
    m_resized.release();
    m_smoothed.release();
    m_i420.release();
    m_band.release();
    // width() and height() read 0 until the next picture is converted.
    m_width = 0;
    m_height = 0;
}

cv::Mat OpenCVVideoCapture::cropResize(const cv::Mat& picture, int width, int height) {
    cv::Mat resized;
    cropResize(picture, width, height, resized);
    return resized;
}

// width and height must be above zero, since the crop divides by them.
void OpenCVVideoCapture::cropResize(const cv::Mat& picture, int width, int height, cv::Mat& resized) {
    const int columns = picture.cols;
    const int rows = picture.rows;
    const double pictureRatio = static_cast<double>(columns) / rows;
    const double requestRatio = static_cast<double>(width) / height;
    const double difference = pictureRatio - requestRatio;
    cv::Rect region(0, 0, columns, rows);
    if (difference >= 0 && difference <= 0.001) {
        // close enough: the whole picture
    } else if (requestRatio > pictureRatio) {
        // The request is wider than the picture, so rows are cut evenly from top and bottom. 640 x
        // 480 asked at 1280 x 720 keeps 640 * 720 / 1280 = 360 rows, starting at row 60. The
        // product is 64-bit against overflow, and at least one row is kept so the region is not
        // empty.
        const int kept = std::max(1, static_cast<int>(static_cast<int64_t>(columns) * height / width));
        region = cv::Rect(0, (rows - kept) / 2, columns, std::min(kept, rows));
    } else {
        // The request is narrower, so columns go from both sides: 1920 x 1080 asked at 640 x 480
        // keeps 1080 * 640 / 480 = 1440 columns, starting at column 240.
        const int kept = std::max(1, static_cast<int>(static_cast<int64_t>(rows) * width / height));
        region = cv::Rect((columns - kept) / 2, 0, std::min(kept, columns), rows);
    }
    const cv::Size size(width + (width & 1), height + (height & 1));
    // A 4:3 camera's 640 x 480 asked at 720p is its middle 640 x 360 doubled: the same bytes as
    // OpenCV's bicubic resize, at half its cost.
    if (region.width * 2 == size.width && region.height * 2 == size.height &&
        upscaleCubicTwice(picture(region), resized)) {
        return;
    }
    cv::resize(picture(region), resized, size, 0, 0, cv::INTER_CUBIC);
}

void OpenCVVideoCapture::smooth(const cv::Mat& picture, cv::Mat& result) { smoothPicture(picture, result); }

} // namespace video
} // namespace kelo
