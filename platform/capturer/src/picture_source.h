// Where a capturer's pictures come from: the X11 screen or a window, or the synthetic picture.
// A source belongs to the capture thread; windows() may be called from any thread.
#pragma once

#include <capturer/capturer.h>

#include <cstdint>
#include <memory>
#include <vector>

namespace kelo {
namespace video {

class IPictureSource {
public:
    virtual ~IPictureSource() = default;
    // Reads one picture of window (0: the screen) as I420 into out, its size into width and
    // height (even). width and height come in as the size asked for (used by the synthetic
    // source). 0, or a negative kCapturerError* code.
    virtual int grab(int64_t window, int& width, int& height, std::vector<unsigned char>& out) = 0;
};

// grain: each luma value moved by up to 12 either way, anew in every picture.
std::unique_ptr<IPictureSource> createSyntheticSource(bool grain = false);
// Null when the display cannot be opened.
std::unique_ptr<IPictureSource> createX11Source(bool useShm);
// The top-level windows with a title, read from the display of DISPLAY; empty without one.
void listX11Windows(std::vector<WindowInfo>& out);
bool x11DisplayAvailable();

} // namespace video
} // namespace kelo
