// What the library needs of the capture side: camera and share start, stop and tuning, key
// frames, the own-picture tile and window recording. The capture library stands behind it; a
// library object made without one gets the idle capture, which captures nothing.
#pragma once

#include <sightkit/sightkit.h>

#include <lenskit/lenskit.h>

#include <functional>
#include <string>
#include <vector>

namespace sightkit {

using kelo::video::CaptureWindow;
using kelo::video::ILenskitListener;
using kelo::video::IVideoWidget;

class ICaptureLib {
public:
    virtual ~ICaptureLib() = default;
    virtual void init(int codecType, int dt, ILenskitListener* listener) = 0;
    virtual void enableSVC(bool on, int width, int height, int fps, int bitrate) = 0;
    virtual void enableEncode(bool on) = 0;
    virtual void setDebugWidget(IVideoWidget* widget) = 0;
    virtual void startCapture(int width, int height, int fps, int bitrate, int camera) = 0;
    virtual void stopCapture() = 0;
    virtual bool isCapturing() = 0;
    virtual void changeCamera() = 0;
    virtual void forceIFrame() = 0;
    virtual void adjustVideo(int width, int height, int fps, int bitrate) = 0;
    virtual void startShare(int width, int height, int fps, int bitrate) = 0;
    virtual void adjustShare(int width, int height, int fps, int bitrate) = 0;
    virtual void stopShare() = 0;
    virtual void enableDebugInfo(bool on) = 0;
    virtual int startWindowRecord(int64_t windowId, const std::string& path, int value) = 0;
    virtual int adjustWindowRecord(int64_t windowId, const std::string& path, int value) = 0;
    virtual int stopWindowRecord() = 0;
    virtual std::vector<CaptureWindow> getWindowList() = 0;
};

// Captures nothing; answers "not capturing" and an empty window list.
class IdleCapture : public ICaptureLib {
public:
    void init(int, int, ILenskitListener*) override {}
    void enableSVC(bool, int, int, int, int) override {}
    void enableEncode(bool) override {}
    void setDebugWidget(IVideoWidget*) override {}
    void startCapture(int, int, int, int, int) override {}
    void stopCapture() override {}
    bool isCapturing() override { return false; }
    void changeCamera() override {}
    void forceIFrame() override {}
    void adjustVideo(int, int, int, int) override {}
    void startShare(int, int, int, int) override {}
    void adjustShare(int, int, int, int) override {}
    void stopShare() override {}
    void enableDebugInfo(bool) override {}
    int startWindowRecord(int64_t, const std::string&, int) override { return -1; }
    int adjustWindowRecord(int64_t, const std::string&, int) override { return -1; }
    int stopWindowRecord() override { return -1; }
    std::vector<CaptureWindow> getWindowList() override { return {}; }
};

} // namespace sightkit
