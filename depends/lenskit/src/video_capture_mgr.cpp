/*
 * Turns camera pictures into encoded frames for a listener. startCapture prepares the frame
 * buffers and a capture object, which calls back with pictures; onCaptureFrame copies one, crops
 * it to the target size and feeds the second encoder, then the main one, whose output returns
 * through deliverEncoded. Own pictures take a separate path through onSelfFrame, to the widget or
 * the cache under m_widgetMutex. Target size, bitrate and layer settings are atomics read again
 * for later pictures, so changing them needs no restart. The camera callbacks do not take m_mutex,
 * so buffers must be set up before the capture starts and freed after it stops.
 */
#include "video_capture_mgr.h"

#include "opencv_video_capture.h"

#include <journal/xlog.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace kelo {
namespace video {
namespace {

constexpr int kSizeFromCamera = 1280; // below this width the camera is asked for 1280 x 720
constexpr int kDefaultCaptureWidth = 1280;
constexpr int kDefaultCaptureHeight = 720;
constexpr int kDefaultCaptureFps = 25;
constexpr int kLayerMinTargetWidth = 640; // the second layer only under a main layer this wide
constexpr uint32_t kTooManyErrors = 30000;

// Adds the lowest bit, so an odd side grows by one and an even one stays: 361 gives 362, 360 gives
// 360.
int evenUp(int value) { return value + (value & 1); }

} // namespace

VideoCaptureMgr::VideoCaptureMgr()
    : m_sightfx(SightfxFactory::CreateSightfxInterface()), m_sources(createCameraSource) {}

VideoCaptureMgr::~VideoCaptureMgr() {
    xlog::logi("[%s]: destructor, stop capture first", "VideoCaptureMgr::~VideoCaptureMgr");
    // The camera callbacks use the encoders and the scaler without m_mutex, so the capture has to
    // end before these are released below. stopCapture takes the lock itself and returns at once
    // when nothing runs.
    stopCapture();
    {
        AutoLockWrap lock(&m_mutex);
        SightpressFactory::ReleaseVideoEncoder(m_mainEncoder);
        m_mainEncoder = nullptr;
        SightpressFactory::ReleaseVideoEncoder(m_layerEncoder);
        m_layerEncoder = nullptr;
        m_cache.clearSelfBuffer();
        SightfxFactory::ReleaseSightfxInterface(m_sightfx);
        m_sightfx = nullptr;
    }
    xlog::logi("[%s]: destructor, remove mutex", "VideoCaptureMgr::~VideoCaptureMgr");
    xlog::logi("[%s]: destrctor done!!!", "VideoCaptureMgr::~VideoCaptureMgr");
}

// The factory is handed over when startCapture makes a capture object, so it has to be set before
// the start that should use it.
void VideoCaptureMgr::setCameraSourceFactory(CameraSourceFactory sources) {
    AutoLockWrap lock(&m_mutex);
    m_sources = std::move(sources);
}

void VideoCaptureMgr::init(int codec, int deviceType, ILenskitListener* listener) {
    xlog::logi("[%s]: capture mgr init, codec=%d, dt=%d, listener=%p", "VideoCaptureMgr::init", codec, deviceType,
               static_cast<void*>(listener));
    AutoLockWrap lock(&m_mutex);
    m_codec = codec;
    // Stored before the early return, so a repeated init still replaces the listener while the
    // encoders stay as they are.
    m_listener.store(listener);
    if ((codec != 1 && codec != 3) || m_mainEncoder != nullptr || m_layerEncoder != nullptr) {
        return;
    }
    // The two encoders differ in their listener: the main one reports to this object, the other to
    // m_layerListener, which is how deliverEncoded learns the layer. If either creation gives
    // null, onCaptureFrame drops its pictures.
    m_mainEncoder = SightpressFactory::CreateVideoEncoder(codec, this);
    if (m_mainEncoder != nullptr && codec == 1) {
        m_mainEncoder->setOption(codec + 2);
    }
    m_layerEncoder = SightpressFactory::CreateVideoEncoder(codec, &m_layerListener);
    if (m_layerEncoder != nullptr && codec == 1) {
        m_layerEncoder->setOption(codec + 2);
    }
}

void VideoCaptureMgr::enableSVC(bool on, int width, int height, int fps, int bitrate) {
    xlog::logi("[%s]: capture mgr, enable svc, svc=%d, width=%d, height=%d, fps=%d, bitrate=%d",
               "VideoCaptureMgr::enableSVC", on ? 1 : 0, width, height, fps, bitrate);
    if (on == m_layerOn.load()) {
        return;
    }
    m_layerWidth.store(width);
    m_layerHeight.store(height);
    m_layerFps.store(fps);
    m_layerBitrate.store(bitrate);
    // The switch is stored last, so a camera thread that sees the layer on also sees the size,
    // rate and bitrate stored before it.
    m_layerOn.store(on);
}

void VideoCaptureMgr::enableEncode(bool on) {
    // The exchange sets the new state and tells the old one in a single step, so a repeated call
    // with the same value asks for no extra key frames.
    if (m_encode.exchange(on) == on) {
        return;
    }
    xlog::logi("[%s]: capture mgr, enable encode, m_bEncode=%d", "VideoCaptureMgr::enableEncode", on ? 1 : 0);
    if (on) {
        // Encoding starts again for watchers who came (back) meanwhile: they have none of the
        // pictures the next delta frame would refer to, so both layers start at a key frame.
        AutoLockWrap lock(&m_mutex);
        if (m_mainEncoder != nullptr) {
            m_mainEncoder->forceIFrame();
        }
        if (m_layerEncoder != nullptr) {
            m_layerEncoder->forceIFrame();
        }
    }
}

void VideoCaptureMgr::setDebugWidget(IVideoWidget* widget) {
    // onSelfFrame and showDebugLines hold this lock while they call the widget, so the replacement
    // waits for a running call to end. The lock is not recursive: a widget must not call
    // setDebugWidget from inside its own play or debug calls.
    std::lock_guard<std::mutex> lock(m_widgetMutex);
    m_widget = widget;
    if (widget != nullptr) {
        // The widget gets every picture from now on: what the cache holds would never be read
        // (and would be an old picture if it were).
        m_cache.clearSelfBuffer();
    }
}

// The switch and the parameters are kept here as well as passed on, so a capture made by a later
// start gets them too. Null parameters keep the previous ones; otherwise four floats are read from
// the pointer.
void VideoCaptureMgr::setBeauty(bool on, const float* parameters) {
    AutoLockWrap lock(&m_mutex);
    m_smoothing = on;
    if (parameters != nullptr) {
        std::memcpy(m_parameters, parameters, sizeof(m_parameters));
    }
    if (m_capture != nullptr) {
        m_capture->setBeauty(on, m_parameters);
    }
}

// Unlike the smoothing, the mirror setting is not kept here: without a capture object the call
// changes nothing, and a later start does not apply it.
void VideoCaptureMgr::setMirror(bool on) {
    AutoLockWrap lock(&m_mutex);
    if (m_capture != nullptr) {
        m_capture->setMirror(on);
    }
}

void VideoCaptureMgr::enableDebugInfo(bool on) { m_debugInfo.store(on); }

void VideoCaptureMgr::startCapture(int width, int height, int fps, int bitrate, int deviceIndex) {
    const char* where = "VideoCaptureMgr::startCapture";
    xlog::logi("[%s]: start capture, enter! width=%d height=%d fps=%d bitrate=%d,deviceid=%d m_bCapturing=%d", where,
               width, height, fps, bitrate, deviceIndex, m_capturing.load() ? 1 : 0);
    if (m_capturing.load()) {
        // A start on the running device only moves the target size, which the next encoded picture
        // takes up; its fps and bitrate are not used. Another device index means a full stop and a
        // new start.
        if (deviceIndex == m_deviceIndex) {
            m_targetWidth.store(width);
            m_targetHeight.store(height);
            return;
        }
        xlog::logw("[%s]: is capturing, stop first", where);
        // Called before the lock below is taken, because stopCapture takes the same lock itself.
        stopCapture();
    }
    AutoLockWrap lock(&m_mutex);
    m_targetWidth.store(width);
    m_targetHeight.store(height);
    m_targetFps.store(fps);
    m_targetBitrate.store(bitrate);
    m_deviceIndex = deviceIndex;
    int captureFps = fps;
    // Small sizes are cropped from a larger picture instead of being asked of the camera: a start
    // with 640 x 360 at 15 fps captures 1280 x 720 at 25 fps and scales down to 640 x 360. A start
    // with 1920 x 1080 captures at that size and at the caller's rate.
    if (width < kSizeFromCamera) {
        m_captureWidth = kDefaultCaptureWidth;
        m_captureHeight = kDefaultCaptureHeight;
        captureFps = kDefaultCaptureFps;
    } else {
        m_captureWidth = width;
        m_captureHeight = height;
    }
    // Both frames must exist and be filled in before the capture starts, since onCaptureFrame uses
    // them without the lock and drops pictures while either is null. The picture buffers come
    // later, when the first pictures need them.
    if (m_mainFrame == nullptr) {
        m_mainFrame = newFrame(kVideoLayerMain);
    }
    m_mainFrame->width = static_cast<uint32_t>(m_captureWidth);
    m_mainFrame->height = static_cast<uint32_t>(m_captureHeight);
    m_mainFrame->len = 0;
    m_mainFrame->bitrate = static_cast<uint32_t>(bitrate);
    m_mainFrame->fps = static_cast<uint32_t>(captureFps);
    m_mainFps.store(captureFps);
    if (m_layerFrame == nullptr) {
        m_layerFrame = newFrame(kVideoLayerSvc);
    }
    // Only a starting value: encodeSecondLayer works out its own 16:9 size from the layer width
    // and replaces this one when they differ.
    m_layerFrame->width = static_cast<uint32_t>(m_layerWidth.load());
    m_layerFrame->height = static_cast<uint32_t>(m_layerHeight.load());
    m_layerFrame->len = m_layerFrame->width * m_layerFrame->height * 3 / 2;
    m_layerFrame->bitrate = static_cast<uint32_t>(m_layerBitrate.load());
    m_layerFrame->fps = static_cast<uint32_t>(m_layerFps.load());
    m_layerFrame->format = 0;
    if (m_capture == nullptr) {
        m_capture.reset(new OpenCVVideoCapture(this, m_sources));
        // A new capture object knows nothing of earlier setBeauty calls, so the kept values are
        // applied before it starts.
        m_capture->setBeauty(m_smoothing, m_parameters);
    }
    m_capture->startCapture(deviceIndex, m_captureWidth, m_captureHeight, captureFps, bitrate);
    xlog::logi("[%s]: start capture, already started!!!", where);
    // Set only after the capture has started; pictures that arrive before this are dropped by
    // onCaptureFrame.
    m_capturing.store(true);
    xlog::logi("[%s]: start capture, exit!", where);
}

void VideoCaptureMgr::stopCapture() {
    const char* where = "VideoCaptureMgr::stopCapture";
    xlog::logi("[%s]: stop capture, m_bCapturing = %d", where, m_capturing.load() ? 1 : 0);
    AutoLockWrap lock(&m_mutex);
    if (!m_capturing.load() || m_capture == nullptr) {
        xlog::logi("[%s]: already stopped, ignore it.", where);
        return;
    }
    // Cleared first, so pictures and encoder output still on their way are turned away while the
    // capture winds down. Holding m_mutex here is possible because the camera thread does not take
    // it.
    m_capturing.store(false);
    xlog::logi("[%s]: stop capture, call m_pCapture->stopCapture", where);
    m_capture->stopCapture();
    // The capture object goes before the frames and the scale buffer, which its callbacks read and
    // write.
    m_capture.reset();
    m_targetWidth.store(0);
    m_targetHeight.store(0);
    m_targetFps.store(0);
    m_targetBitrate.store(0);
    m_deviceIndex = 0;
    xlog::logi("[%s]: stop capture, remove m_pCaptureFrame", where);
    freeFrame(m_mainFrame);
    freeFrame(m_layerFrame);
    // Swapping with an empty vector gives the memory back; clear() would keep the capacity.
    std::vector<unsigned char>().swap(m_scaleBuffer);
    xlog::logi("[%s]: stop capture, clear self buffer", where);
    // Emptied after the capture is gone, so that a last own picture is not left in the cache for
    // the next start.
    m_cache.clearSelfBuffer();
    xlog::logi("[%s]: stop capture finish", where);
}

void VideoCaptureMgr::changeCamera() {
    xlog::logi("[%s]: change camera enter, m_bCapturing = %d", "VideoCaptureMgr::changeCamera",
               m_capturing.load() ? 1 : 0);
    AutoLockWrap lock(&m_mutex);
    if (m_capture != nullptr) {
        xlog::logi("[%s]: change camera, clear self buffer", "VideoCaptureMgr::changeCamera");
        m_cache.clearSelfBuffer();
        xlog::logi("[%s]: change camera exit", "VideoCaptureMgr::changeCamera");
    } else {
        xlog::logi("[%s]: change camera exit, m_pCapture=NULL", "VideoCaptureMgr::changeCamera");
    }
}

void VideoCaptureMgr::forceIFrame() {
    xlog::logi("[%s]: force i frame enter, m_bCapturing = %d", "VideoCaptureMgr::forceIFrame",
               m_capturing.load() ? 1 : 0);
    if (m_capturing.load() && !m_encode.load()) {
        // enableEncode takes m_mutex itself, so it is called before the block that locks it.
        // Without a running capture the encoding switch stays as it is.
        enableEncode(true);
    }
    {
        AutoLockWrap lock(&m_mutex);
        if (m_mainEncoder != nullptr) {
            xlog::logi("[%s]: force I Frame", "VideoCaptureMgr::forceIFrame");
            m_mainEncoder->forceIFrame();
        }
        // A receiver of the second layer waits for a key frame as much as one of the main layer.
        if (m_layerEncoder != nullptr) {
            m_layerEncoder->forceIFrame();
        }
    }
    xlog::logi("[%s]: force i frame exit", "VideoCaptureMgr::forceIFrame");
}

void VideoCaptureMgr::adjustVideo(int width, int height, int fps, int bitrate) {
    xlog::logi("[%s]: adjust video, width=%d, height=%d, fps=%d, bitrate=%d", "VideoCaptureMgr::adjustVideo", width,
               height, fps, bitrate);
    // Under the lock that a stop takes: an adjustment that comes from the network's side while
    // the camera is being stopped either reaches the running capture or finds it stopped, and a
    // stopped capture is never started again by it (the next start brings its own size).
    AutoLockWrap lock(&m_mutex);
    if (!m_capturing.load()) {
        xlog::logi("[%s]: not capturing, nothing to adjust", "VideoCaptureMgr::adjustVideo");
        return;
    }
    // One call changes either the size or the bitrate with its fps, not both. With the size
    // unchanged, a new fps counts only together with a new bitrate; with a new size, the bitrate
    // and fps passed along are left out.
    if (width == m_targetWidth.load() && height == m_targetHeight.load()) {
        if (bitrate == m_targetBitrate.load()) {
            return;
        }
        xlog::logi("[%s]: adjust video reset bitrate:%d ", "VideoCaptureMgr::adjustVideo", bitrate);
        m_targetBitrate.store(bitrate);
        m_mainFps.store(fps); // picked up with the bitrate by the next main frame
        return;
    }
    // The capture runs on: only the target size changes (the next main frame takes it, with a
    // key frame), as a start on the running camera does.
    xlog::logi("[%s]:  adjust video restart capture w*h=%d*%d.", "VideoCaptureMgr::adjustVideo", width, height);
    m_targetWidth.store(width);
    m_targetHeight.store(height);
}

int VideoCaptureMgr::getSelfPacket(VideoFrame* frame) {
    AutoLockWrap lock(&m_mutex);
    // Once stopped, this returns 0 without asking the cache, which stopCapture has emptied;
    // freeSelfPacket likewise does nothing then.
    return m_capturing.load() ? m_cache.getSelfPacket(frame) : 0;
}

void VideoCaptureMgr::freeSelfPacket(VideoFrame* frame) {
    AutoLockWrap lock(&m_mutex);
    if (m_capturing.load()) {
        m_cache.freeSelfPacket(frame);
    }
}

VideoFrame* VideoCaptureMgr::newFrame(uint32_t layer) {
    // The buffer is not made here: reserve allocates it once the size is known, and relies on a
    // new frame having no data yet.
    VideoFrame* frame = new VideoFrame();
    frame->layer = layer;
    return frame;
}

// Takes the pointer by reference and nulls it, so a second call does nothing. The buffer comes
// from malloc in reserve and the frame from new, hence the two ways of freeing.
void VideoCaptureMgr::freeFrame(VideoFrame*& frame) {
    if (frame != nullptr) {
        std::free(frame->data);
        delete frame;
        frame = nullptr;
    }
}

// Gives the frame a buffer of at least capacity bytes; the contents are not kept.
void VideoCaptureMgr::reserve(VideoFrame* frame, uint32_t capacity) {
    if (frame->data != nullptr && frame->capacity >= capacity) {
        return;
    }
    // The old buffer is freed before the new one is allocated, so both never exist at once. If
    // malloc fails, data is null and capacity 0; callers have to test data, and a later call tries
    // again.
    std::free(frame->data);
    frame->data = static_cast<uint8_t*>(std::malloc(capacity));
    frame->capacity = frame->data != nullptr ? capacity : 0;
}

void VideoCaptureMgr::onCaptureFrame(const CaptureFrame& frame) {
    // Both encoders are required even while the second layer is off. The length check protects the
    // copy in scaleMainFrame, which reads one and a half bytes a pixel: a 1280 x 720 picture must
    // bring at least 1,382,400 bytes.
    if (frame.data == nullptr || m_mainEncoder == nullptr || m_layerEncoder == nullptr || !m_capturing.load() ||
        m_mainFrame == nullptr || m_layerFrame == nullptr || frame.width <= 0 || frame.height <= 0 ||
        frame.captureLen < frame.width * frame.height * 3 / 2) {
        return;
    }
    ++m_capturedFrames;
    if (m_capturedFrames <= 3 || m_capturedFrames % 1000 == 0) {
        xlog::logi("[%s]: capture frame, id=%d, captureLen=%u, captureFrame->captureFormat=%d, width=%d, height=%d, "
                   "bitrate=%d, bps=%d, fps=%d",
                   "VideoCaptureMgr::onCaptureFrame", m_capturedFrames, static_cast<unsigned>(frame.captureLen),
                   frame.captureFormat, frame.width, frame.height, frame.bitrate, m_meter.getBitrate(),
                   m_meter.getFps());
    }
    // Counted before the encoding switch is looked at, so the meter's frame rate is that of the
    // accepted pictures, encoded or not.
    m_meter.addFrame();
    const uint32_t wanted = static_cast<uint32_t>(frame.width) * static_cast<uint32_t>(frame.height) * 4;
    if (m_mainFrame->capacity != wanted) {
        xlog::logi("[%s]: capture frame, extend buffer for frameId=%d, len=%d,", "VideoCaptureMgr::onCaptureFrame",
                   m_capturedFrames, wanted);
        // reserve would keep a buffer that is already large enough, so the old one is freed first
        // to get exactly the wanted capacity, also when the camera's picture becomes smaller. For
        // 1280 x 720 that is 3,686,400 bytes.
        std::free(m_mainFrame->data);
        m_mainFrame->data = nullptr;
        m_mainFrame->capacity = 0;
        reserve(m_mainFrame, wanted);
        m_mainFrame->len = 0;
    }
    // Encoding starts switched off, so pictures end here until enableEncode or forceIFrame turns
    // it on. After a failed allocation the capacity is 0 and differs from the wanted one, so the
    // next picture tries again.
    if (!m_encode.load() || m_mainFrame->data == nullptr) {
        return;
    }
    scaleMainFrame(frame);
    bool sizeChanged = false;
    // Compares the size after scaling with the one encoded last, not the camera's size with the
    // target. The remembered size begins at 0 x 0, so the first encoded picture counts as a
    // change.
    if (static_cast<int>(m_mainFrame->width) != m_lastWidth || static_cast<int>(m_mainFrame->height) != m_lastHeight) {
        sizeChanged = true;
        m_lastWidth = static_cast<int>(m_mainFrame->width);
        m_lastHeight = static_cast<int>(m_mainFrame->height);
    }
    // Needs the main frame already scaled, since the second layer is cut from it and not from the
    // camera's picture.
    encodeSecondLayer(sizeChanged);

    if (sizeChanged) {
        // Starting the count again makes deliverEncoded log the first two frames of the new size.
        m_mainFrames.store(0);
        m_mainEncoder->forceIFrame();
    }
    // Read anew for each picture, which is how a bitrate or fps from adjustVideo reaches the
    // encoder without a restart.
    m_mainFrame->fps = static_cast<uint32_t>(m_mainFps.load());
    m_mainFrame->bitrate = static_cast<uint32_t>(m_targetBitrate.load());
    const int result = m_mainEncoder->encode(static_cast<int>(m_mainFrame->width), static_cast<int>(m_mainFrame->height),
                                             static_cast<int>(m_mainFrame->fps), static_cast<int>(m_mainFrame->bitrate),
                                             m_mainFrame->data, static_cast<int>(m_mainFrame->len), false);
    if (result < 0) {
        onEncodeError(result);
    }
    showDebugLines();
}

// Copies the picture into the main frame and, when it is larger than the target, crops and
// scales it down to the target size (sides rounded up to even, as the encoder needs).
void VideoCaptureMgr::scaleMainFrame(const CaptureFrame& frame) {
    const uint32_t len = static_cast<uint32_t>(frame.width * frame.height * 3 / 2);
    std::memcpy(m_mainFrame->data, frame.data, len);
    m_mainFrame->width = static_cast<uint32_t>(frame.width);
    m_mainFrame->height = static_cast<uint32_t>(frame.height);
    m_mainFrame->len = len;
    m_mainFrame->format = static_cast<uint32_t>(frame.captureFormat);

    const int targetWidth = m_targetWidth.load();
    const int targetHeight = m_targetHeight.load();
    // One side above the target is enough to scale; a picture that fits within it is encoded at
    // its own size and never enlarged. A target of 0, as stopCapture leaves it, means no scaling.
    if (targetWidth <= 0 || targetHeight <= 0 || (frame.width <= targetWidth && frame.height <= targetHeight)) {
        return;
    }
    // The target is given as for a landscape picture and its sides are swapped for a portrait one:
    // with a 640 x 360 target, 1280 x 720 becomes 640 x 360 and 720 x 1280 becomes 360 x 640. A
    // square picture counts as portrait.
    const bool landscape = frame.width > frame.height;
    const int scaledWidth = evenUp(landscape ? targetWidth : targetHeight);
    const int scaledHeight = evenUp(landscape ? targetHeight : targetWidth);
    const size_t scaledRoom = static_cast<size_t>(scaledWidth) * scaledHeight * 4;
    if (m_scaleBuffer.size() < scaledRoom) {
        m_scaleBuffer.resize(scaledRoom);
    }
    // Scaled into a separate buffer, because the source is the main frame itself. On failure the
    // main frame still holds the whole captured picture with its matching size, and that is what
    // gets encoded.
    if (m_sightfx->cropScale(m_mainFrame->data, frame.width, frame.height, m_scaleBuffer.data(), scaledWidth,
                             scaledHeight, kCropScaleCrop) != kSightfxOk) {
        return;
    }
    const uint32_t scaledLen = static_cast<uint32_t>(scaledWidth * scaledHeight * 3 / 2);
    // Room for four bytes a captured pixel is normally plenty, but a target may be smaller on one
    // side and far larger on the other: 1280 x 720 gives 3,686,400 bytes, while a 1000 x 3000
    // target needs 4,500,000. Losing the old contents is fine, as the scaled picture lies in
    // m_scaleBuffer.
    if (m_mainFrame->capacity < scaledLen) {
        reserve(m_mainFrame, scaledLen);
        if (m_mainFrame->data == nullptr) {
            return;
        }
    }
    std::memcpy(m_mainFrame->data, m_scaleBuffer.data(), scaledLen);
    m_mainFrame->width = static_cast<uint32_t>(scaledWidth);
    m_mainFrame->height = static_cast<uint32_t>(scaledHeight);
    m_mainFrame->len = scaledLen;
}

void VideoCaptureMgr::encodeSecondLayer(bool sizeChanged) {
    // The target width decides, not the captured one: a 320-wide target captured at 1280 gets no
    // second layer.
    if (!m_layerOn.load() || m_targetWidth.load() < kLayerMinTargetWidth) {
        return;
    }
    const int w = m_layerWidth.load();
    if (w <= 0) {
        return;
    }
    const bool landscape = m_mainFrame->width > m_mainFrame->height;
    // Only the layer's width setting counts; the other side follows as 9/16 of it, rounded down by
    // the division and then up to even. A width of 320 gives 320 x 180, or 180 x 320 in portrait;
    // 330 gives 185, then 186.
    const int layerWidth = evenUp(landscape ? w : w * 9 / 16);
    const int layerHeight = evenUp(landscape ? w * 9 / 16 : w);
    const uint32_t room = static_cast<uint32_t>(layerWidth * layerHeight * 4);
    // Also true after a failed allocation, since reserve leaves the capacity at 0, so the next
    // picture tries again. At 320 x 180 the room is 230,400 bytes, of which the picture uses
    // 86,400.
    if (static_cast<int>(m_layerFrame->width) != layerWidth || static_cast<int>(m_layerFrame->height) != layerHeight ||
        m_layerFrame->capacity < room) {
        m_layerFrame->width = static_cast<uint32_t>(layerWidth);
        m_layerFrame->height = static_cast<uint32_t>(layerHeight);
        m_layerFrame->len = static_cast<uint32_t>(layerWidth * layerHeight * 3 / 2);
        reserve(m_layerFrame, room);
        if (m_layerFrame->data == nullptr) {
            return;
        }
    }
    m_layerFrame->fps = static_cast<uint32_t>(m_layerFps.load());
    m_layerFrame->bitrate = static_cast<uint32_t>(m_layerBitrate.load());
    m_sightfx->cropScale(m_mainFrame->data, static_cast<int>(m_mainFrame->width), static_cast<int>(m_mainFrame->height),
                         m_layerFrame->data, layerWidth, layerHeight, kCropScaleCrop);
    if (sizeChanged) {
        m_layerFrames.store(0);
        m_layerEncoder->forceIFrame();
    }
    const int result = m_layerEncoder->encode(layerWidth, layerHeight, static_cast<int>(m_layerFrame->fps),
                                              static_cast<int>(m_layerFrame->bitrate), m_layerFrame->data,
                                              static_cast<int>(m_layerFrame->len), false);
    if (result < 0) {
        onEncodeError(result);
    }
}

void VideoCaptureMgr::showDebugLines() {
    // Runs on the camera thread after a main frame was encoded, so the lines are refreshed only
    // while encoding is on. The lock keeps the widget from being replaced during these calls.
    std::lock_guard<std::mutex> lock(m_widgetMutex);
    if (m_widget == nullptr) {
        return;
    }
    if (!m_debugInfo.load()) {
        // Repeated for each encoded picture while the lines are off, so switching them off takes
        // effect with the next one.
        m_widget->hideDebugInfo();
        return;
    }
    const UserKey self;
    m_widget->showDebugInfo(self, "bitrate:", std::to_string(m_targetBitrate.load()));
    m_widget->showDebugInfo(self, "capture_width:", std::to_string(m_captureWidth));
    m_widget->showDebugInfo(self, "capture_height:", std::to_string(m_captureHeight));
    if (m_mainFrame != nullptr) {
        m_widget->showDebugInfo(self, "encode_width:", std::to_string(m_mainFrame->width));
        m_widget->showDebugInfo(self, "encode_height:", std::to_string(m_mainFrame->height));
    }
}

void VideoCaptureMgr::onEncodeData(const unsigned char* data, int len, int frameType, int width, int height, int fps) {
    deliverEncoded(kVideoLayerMain, data, len, frameType, width, height, fps);
}

// The common end of both encoders: the main one arrives through onEncodeData, the second through
// LayerListener. Output that comes after stopCapture cleared the flag is dropped.
void VideoCaptureMgr::deliverEncoded(int layer, const unsigned char* data, int len, int frameType, int width,
                                     int height, int fps) {
    const char* where = "VideoCaptureMgr::onEncodeData";
    if (!m_capturing.load()) {
        xlog::logw("[%s]: already stopped, m_bCapturing=%d", where, 0);
        return;
    }
    if (layer == kVideoLayerMain) {
        // Only main frames are added to the meter, so the logged bps leaves the second layer out.
        m_meter.addBytes(static_cast<uint32_t>(len));
        const uint32_t frames = ++m_mainFrames;
        if (frames <= 2 || frames % 1000 == 0) {
            xlog::logi("[%s]: video capture encode, width=%d, height=%d, len=%d, type=%d, frames=%d, bps=%u, fps=%u",
                       where, width, height, len, frameType, frames, m_meter.getBitrate(), m_meter.getFps());
        }
    } else {
        const uint32_t frames = ++m_layerFrames;
        if (frames <= 2 || frames % 300 == 0) {
            xlog::logi("[%s]: video capture encode, width=%d, height=%d, len=%d, svc_frames=%d,type=%d", where, width,
                       height, len, frames, frameType);
        }
    }
    // The pointer is loaded once, so the null test and the call use the same listener even if init
    // stores another in between.
    if (ILenskitListener* listener = m_listener.load()) {
        listener->onCaptureFrame(width, height, fps, m_targetBitrate.load(), frameType, layer, kVideoChannelCamera,
                                 data, len);
    }
}

// Both encoders' failures add to one count, whether returned by encode or reported through a
// listener. Every 500th is logged; at 30000 only the count goes back to 0, and the encoders carry
// on unchanged.
void VideoCaptureMgr::onEncodeError(int error) {
    const uint32_t errors = ++m_encodeErrors;
    if (errors % 500 == 0) {
        xlog::loge("[%s]: video capture encode error, error_frames=%d, err=%d", "VideoCaptureMgr::onEncodeError",
                   errors, error);
    }
    if (errors >= kTooManyErrors) {
        xlog::loge("[%s]: video capture encode, too many errors reset!!!", "VideoCaptureMgr::onEncodeError");
        m_encodeErrors.store(0);
    }
}

// Does not look at the encoding switch, so the own picture is shown or cached while nothing is
// being encoded.
void VideoCaptureMgr::onSelfFrame(const CaptureFrame& frame) {
    // Cached under the widget's lock too: a widget set meanwhile finds the picture in the cache
    // and clears it, instead of one picture staying there for good.
    std::lock_guard<std::mutex> lock(m_widgetMutex);
    if (m_widget != nullptr) {
        m_widget->play(UserKey(), frame.data, frame.captureLen, frame.width, frame.height);
        return;
    }
    m_cache.cacheSelfPacket(frame.captureFormat, frame.width, frame.height, frame.data, frame.captureLen);
}

// Only passes the code on: the capturing flag stays set, so it still takes a stopCapture to free
// the capture and its buffers.
void VideoCaptureMgr::onCaptureError(int code) {
    xlog::logi("[%s]: vidoe capture error, code=%d", "VideoCaptureMgr::onCaptureError", code);
    if (ILenskitListener* listener = m_listener.load()) {
        listener->onCaptureError(code);
    }
}

} // namespace video
} // namespace kelo
