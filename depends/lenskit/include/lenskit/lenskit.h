// Lenskit: the video libraries' source of local video: the camera, the shared desktop and the
// recording of one window. LenskitFactory hands out ILenskit; encoded frames, capture errors and
// device status come back through the caller's ILenskitListener, on the library's threads.
#pragma once

#include <capturer/capturer.h>
#include <sightkit/video_stream.h>
#include <sightkit/video_widget.h>

#include <cstdint>
#include <string>
#include <vector>

namespace kelo {
namespace video {

// Capture errors reported through ILenskitListener::onCaptureError.
constexpr int kCaptureErrorCameraOpen = -95; // the camera cannot be opened or refuses the size
constexpr int kCaptureErrorLowRate = -92;    // the camera delivers fewer than 1.3 pictures a second

class ILenskitListener {
public:
    virtual ~ILenskitListener() = default;
    // One encoded frame: channel 1 (camera) with layer 0 (main) or 1 (second layer), or
    // channel 2 (share) with layer 0. data is valid only during the call. Called on the
    // library's capture threads.
    virtual void onCaptureFrame(int width, int height, int fps, int bitrate, int frameType, int layer, int channel,
                                const unsigned char* data, int len) = 0;
    virtual void onCaptureError(int error) = 0;
    virtual void onCaptureDevStatus(int status) = 0;
};

// The capture library. Call init once first; the caller serialises start, stop and release.
class ILenskit {
public:
    virtual void init(int codec, int deviceType, ILenskitListener* listener) = 0;
    virtual void enableSVC(bool on, int width, int height, int fps, int bitrate) = 0;
    virtual void enableEncode(bool on) = 0;
    virtual void setDebugWidget(IVideoWidget* widget) = 0;
    virtual void setBeauty(bool on, const float* parameters) = 0;
    virtual void setMirror(bool on) = 0;
    virtual void startCapture(int width, int height, int fps, int bitrate, int deviceIndex) = 0;
    virtual void stopCapture() = 0;
    // The camera only: false while only a share or a recording runs.
    virtual bool isCapturing() = 0;
    virtual void changeCamera() = 0;
    // The camera's main layer, then the share.
    virtual void forceIFrame() = 0;
    virtual void adjustVideo(int width, int height, int fps, int bitrate) = 0;
    virtual int getSelfPacket(VideoFrame* frame) = 0;
    virtual void freeSelfPacket(VideoFrame* frame) = 0;
    virtual void startShare(int width, int height, int fps, int bitrate) = 0;
    virtual void adjustShare(int width, int height, int fps, int bitrate) = 0;
    virtual void stopShare() = 0;
    virtual void enableDebugInfo(bool on) = 0;
    // Records windowId (0: the screen) into path (UTF-8), raw H.264 at 1280 x 720 and 15 fps.
    virtual void startWindowRecord(int64_t windowId, const std::string& path) = 0;
    // Continues in path (when not empty) and follows windowId.
    virtual void adjustWindowRecord(int64_t windowId, const std::string& path) = 0;
    virtual void stopWindowRecord() = 0;
    // The capturable windows; valid until the next call, callers copy it.
    virtual const std::vector<WindowInfo>& getWindowList() = 0;
    virtual ~ILenskit() = default;
};

class LenskitFactory {
public:
    static ILenskit* CreateLenskit();
    // Deletes the object; null is ignored.
    static void ReleaseLenskit(ILenskit* lenskit);
};

} // namespace video
} // namespace kelo
