// The camera side of the capture library: starts and stops the camera thread, scales every
// captured picture to the requested size, encodes it with the main encoder and, with the second
// layer on, with a second encoder at a small 16:9 size, and hands each encoded frame to the
// listener as channel 1, layer 0 or 1. The own picture goes to the own-picture widget, or into
// the self-preview cache when no widget is set.
//
// Threads: every public operation runs on the caller's thread (start, stop and release
// serialised by the caller); the ICaptureSink calls and the encoders' output run on the camera
// thread. The manager's lock guards the camera thread object and the frames; the camera thread
// never takes it.
#pragma once

#include "camera_source.h"
#include "capture_frame.h"
#include "local_cache.h"
#include "rate_meter.h"

#include <lenskit/lenskit.h>
#include <sightfx/sightfx.h>
#include <sightkit/video_stream.h>
#include <sightkit/video_widget.h>
#include <sightpress/sightpress.h>

#include <norvicore/thread.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

namespace kelo {
namespace video {

class OpenCVVideoCapture;

class VideoCaptureMgr : public IVideoEncodeListener, public ICaptureSink {
public:
    VideoCaptureMgr();
    ~VideoCaptureMgr() override;
    VideoCaptureMgr(const VideoCaptureMgr&) = delete;
    VideoCaptureMgr& operator=(const VideoCaptureMgr&) = delete;

    // Codec 1 (or 3) makes the two encoders, once; any other codec encodes nothing.
    void init(int codec, int deviceType, ILenskitListener* listener);
    // New values while the layer is already on are ignored.
    void enableSVC(bool on, int width, int height, int fps, int bitrate);
    // Off, captured pictures are not encoded; on again, the next frame of each layer is a key frame.
    void enableEncode(bool on);
    // The widget gets the own picture; null hands it to the self-preview cache again. Once
    // this returns, the old widget is called no more. A widget set empties the cache.
    void setDebugWidget(IVideoWidget* widget);
    void setBeauty(bool on, const float* parameters);
    void setMirror(bool on);
    void startCapture(int width, int height, int fps, int bitrate, int deviceIndex);
    void stopCapture();
    bool isCapturing() const { return m_capturing.load(); }
    // Empties the self-preview cache; the camera itself is chosen by startCapture's index.
    void changeCamera();
    // The next frame of both layers is a key frame; turns encoding on while capturing.
    void forceIFrame();
    void adjustVideo(int width, int height, int fps, int bitrate);
    int getSelfPacket(VideoFrame* frame);
    void freeSelfPacket(VideoFrame* frame);
    void enableDebugInfo(bool on);

    // Where camera threads get their camera (tests); the setting's camera by default.
    void setCameraSourceFactory(CameraSourceFactory sources);

    // IVideoEncodeListener of the main encoder.
    void onEncodeData(const unsigned char* data, int len, int frameType, int width, int height, int fps) override;
    void onEncodeError(int error) override;

    // ICaptureSink, on the camera thread.
    void onCaptureFrame(const CaptureFrame& frame) override;
    void onSelfFrame(const CaptureFrame& frame) override;
    void onCaptureError(int code) override;

private:
    // The second encoder's listener: the same handling, layer 1.
    class LayerListener : public IVideoEncodeListener {
    public:
        explicit LayerListener(VideoCaptureMgr* owner) : m_owner(owner) {}
        void onEncodeData(const unsigned char* data, int len, int frameType, int width, int height,
                          int fps) override {
            m_owner->deliverEncoded(kVideoLayerSvc, data, len, frameType, width, height, fps);
        }
        void onEncodeError(int error) override { m_owner->onEncodeError(error); }

    private:
        VideoCaptureMgr* m_owner;
    };

    void deliverEncoded(int layer, const unsigned char* data, int len, int frameType, int width, int height, int fps);
    void scaleMainFrame(const CaptureFrame& frame);
    void encodeSecondLayer(bool sizeChanged);
    void showDebugLines();
    static VideoFrame* newFrame(uint32_t layer);
    static void freeFrame(VideoFrame*& frame);
    static void reserve(VideoFrame* frame, uint32_t capacity);

    int m_codec = 0;
    std::atomic<bool> m_capturing{false};
    std::unique_ptr<OpenCVVideoCapture> m_capture;
    LocalCache m_cache;
    RateMeter m_meter;
    Mutex m_mutex;
    std::atomic<ILenskitListener*> m_listener{nullptr};
    IVideoEncoder* m_mainEncoder = nullptr;
    ISightfx* m_sightfx;
    VideoFrame* m_mainFrame = nullptr;
    IVideoEncoder* m_layerEncoder = nullptr;
    VideoFrame* m_layerFrame = nullptr;
    LayerListener m_layerListener{this};

    std::mutex m_widgetMutex; // held while the widget is called, so setDebugWidget can replace it
    IVideoWidget* m_widget = nullptr;

    std::atomic<int> m_targetWidth{0};
    std::atomic<int> m_targetHeight{0};
    std::atomic<int> m_targetFps{0};
    std::atomic<int> m_targetBitrate{0};
    std::atomic<int> m_mainFps{0}; // the main encoder's rate: the capture rate, or adjustVideo's
    std::atomic<int> m_deviceIndex{0}; // written under m_mutex; a start compares it first
    std::atomic<bool> m_encode{false};
    bool m_smoothing = false;
    std::atomic<bool> m_layerOn{false};
    std::atomic<int> m_layerWidth{320};
    std::atomic<int> m_layerHeight{240};
    std::atomic<int> m_layerFps{15};
    std::atomic<int> m_layerBitrate{245760};
    int m_lastWidth = 0;
    int m_lastHeight = 0;
    float m_parameters[4] = {1.0f, 0.0f, 0.0f, 0.0f};
    uint32_t m_capturedFrames = 0;
    std::atomic<uint32_t> m_mainFrames{0};
    std::atomic<uint32_t> m_layerFrames{0};
    std::atomic<uint32_t> m_encodeErrors{0};
    int m_captureWidth = 0;
    int m_captureHeight = 0;
    std::vector<unsigned char> m_scaleBuffer;
    std::atomic<bool> m_debugInfo{false};
    CameraSourceFactory m_sources;
};

} // namespace video
} // namespace kelo
