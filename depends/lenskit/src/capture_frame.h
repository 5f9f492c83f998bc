#pragma once

namespace kelo {
namespace video {

// One picture from the camera thread to its owner, valid only during the call.
struct CaptureFrame {
    int width = 0;
    int height = 0;
    int captureFormat = 0; // 0: I420
    unsigned char* data = nullptr;
    int captureLen = 0;
    int fps = 0;
    int bitrate = 0;
};

// What the camera thread calls, all on its own thread: onCaptureFrame then onSelfFrame for each
// picture, onCaptureError for camera failures.
class ICaptureSink {
public:
    virtual ~ICaptureSink() = default;
    virtual void onCaptureFrame(const CaptureFrame& frame) = 0;
    virtual void onSelfFrame(const CaptureFrame& frame) = 0;
    virtual void onCaptureError(int code) = 0;
};

} // namespace video
} // namespace kelo
