// Lenskit: the video libraries' source of local video. This header holds what the capture
// side hands its caller: encoded frames, capture errors and device status through
// ILenskitListener.
#pragma once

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

} // namespace video
} // namespace kelo
