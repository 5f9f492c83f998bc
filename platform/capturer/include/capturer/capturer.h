// Capturer: the screen and window capture layer of the video libraries.
//
// A capturer grabs the whole screen or one window at a paced rate, converts every picture to
// I420 and hands it to its listener on a thread of its own. On X11 it reads the root window or
// the chosen window (shared memory when the server offers it, else XGetImage); the synthetic
// capturer draws a moving test picture and needs no display; its grained kind adds grain that
// changes with every picture, which an encoder cannot squeeze, so that a share's bit rate follows
// what its encoder is set to (as it does for a busy screen).
//
// Which capturer CreateCapturerInterface(kCapturerTypeDefault) makes: KELO_CAPTURER=synthetic,
// synthetic-grain or x11 chooses; without it, X11 when DISPLAY is set, the synthetic one otherwise.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kelo {
namespace video {

constexpr int kCapturerTypeDefault = 1;   // chosen as above
constexpr int kCapturerTypeSynthetic = 2; // always the synthetic picture
constexpr int kCapturerTypeX11 = 3;       // always X11 (errors when there is no display)
constexpr int kCapturerTypeX11NoShm = 4;  // X11 read with XGetImage only
constexpr int kCapturerTypeSyntheticGrain = 5; // the synthetic picture with changing grain

// Errors reported through ICapturerListener::onDesktopError.
constexpr int kCapturerErrorDisplay = -81; // the display cannot be opened
constexpr int kCapturerErrorWindow = -82;  // the window is gone or cannot be read

// One captured picture, valid only during onDesktopFrame: I420, Y plane of width x height bytes,
// then U and V of a quarter of that each; both sides even.
struct DesktopFrame {
    int width = 0;
    int height = 0;
    unsigned char* data = nullptr;
    int length = 0;
    uint64_t stamp = 0; // milliseconds since the Unix epoch when the picture was read
};

// One capturable top-level window.
struct WindowInfo {
    int64_t windowId = 0;   // fits in 32 bits
    std::string title;      // UTF-8
    std::string className;  // the window's class, when it has one
};

class ICapturerListener {
public:
    // On the capturer's thread, once per picture.
    virtual void onDesktopFrame(DesktopFrame* frame) = 0;
    virtual void onDesktopError(int code) = 0;

protected:
    ~ICapturerListener() = default;
};

class ICapturer {
public:
    virtual ~ICapturer() = default;
    virtual int getVersion() = 0;
    // Once, before start.
    virtual void setListener(ICapturerListener* listener) = 0;
    // Captures windowId (0: the whole screen) at fps pictures a second; started again while
    // running, it follows the new values. Pictures come at the window's own size (the caller
    // scales); the synthetic capturer draws width x height. 0, or -1 for bad values.
    virtual int start(int windowId, int width, int height, int fps, int bitrate) = 0;
    virtual int adjust(int windowId, int width, int height, int fps, int bitrate) = 0;
    // No picture arrives after it returns; the thread is joined.
    virtual void stop() = 0;
    virtual bool isRunning() = 0;
    virtual void setSharedScreen(int screen) = 0;
    // The current top-level windows with a title; the list is re-read at every call and the
    // reference stays valid until the next call.
    virtual const std::vector<WindowInfo>& getWindowList() = 0;
    // Remembered only: the caller writes its recording itself.
    virtual void setRecordPath(bool enable, const std::string& path) = 0;
};

class CapturerSDKFactory {
public:
    // A new capturer of the given type; null for an unknown type.
    static ICapturer* CreateCapturerInterface(int type);
    // Stops and deletes; null is ignored.
    static void ReleaseCapturerInterface(ICapturer* capturer);
};

} // namespace video
} // namespace kelo
