// CaptureMgr routes every camera operation to the camera manager and every share and
// window-recording operation to the desktop manager; Lenskit is the exported face of it.
#include "desktop_capture_mgr.h"
#include "video_capture_mgr.h"

#include <lenskit/lenskit.h>

#include <memory>

namespace kelo {
namespace video {
namespace {

// Both managers are built together with this object and stay until its destructor, so Lenskit
// calls through the pointers without testing them for null.
class CaptureMgr {
public:
    virtual ~CaptureMgr()
    {
        // The explicit resets fix the teardown order: camera first, then desktop. Left to
        // themselves the members would go in reverse order of declaration, desktop first.
        m_camera.reset();
        m_desktop.reset();
    }

    std::unique_ptr<VideoCaptureMgr> m_camera = std::make_unique<VideoCaptureMgr>();
    std::unique_ptr<DesktopCaptureMgr> m_desktop = std::make_unique<DesktopCaptureMgr>();
};

class Lenskit : public ILenskit {
public:
    void init(int codec, int deviceType, ILenskitListener* listener) override
    {
        // One listener serves both managers, so it hears from the camera and from the share. The
        // desktop manager keeps the bare pointer, so the listener has to outlive this object or be
        // replaced by another init.
        m_mgr.m_camera->init(codec, deviceType, listener);
        m_mgr.m_desktop->init(codec, deviceType, listener);
    }
    void enableSVC(bool on, int width, int height, int fps, int bitrate) override
    {
        m_mgr.m_camera->enableSVC(on, width, height, fps, bitrate);
    }
    void enableEncode(bool on) override { m_mgr.m_camera->enableEncode(on); }
    void setDebugWidget(IVideoWidget* widget) override { m_mgr.m_camera->setDebugWidget(widget); }
    void setBeauty(bool on, const float* parameters) override { m_mgr.m_camera->setBeauty(on, parameters); }
    void setMirror(bool on) override { m_mgr.m_camera->setMirror(on); }
    void startCapture(int width, int height, int fps, int bitrate, int deviceIndex) override
    {
        m_mgr.m_camera->startCapture(width, height, fps, bitrate, deviceIndex);
    }
    void stopCapture() override { m_mgr.m_camera->stopCapture(); }
    bool isCapturing() override { return m_mgr.m_camera->isCapturing(); }
    void changeCamera() override { m_mgr.m_camera->changeCamera(); }
    void forceIFrame() override
    {
        // The caller does not say which stream needs the key frame, so both are asked. The desktop
        // side does nothing when no share is running.
        m_mgr.m_camera->forceIFrame();
        m_mgr.m_desktop->forceIFrame();
    }
    void adjustVideo(int width, int height, int fps, int bitrate) override
    {
        m_mgr.m_camera->adjustVideo(width, height, fps, bitrate);
    }
    int getSelfPacket(VideoFrame* frame) override { return m_mgr.m_camera->getSelfPacket(frame); }
    void freeSelfPacket(VideoFrame* frame) override { m_mgr.m_camera->freeSelfPacket(frame); }
    void startShare(int width, int height, int fps, int bitrate) override
    {
        m_mgr.m_desktop->startShare(width, height, fps, bitrate);
    }
    void adjustShare(int width, int height, int fps, int bitrate) override
    {
        m_mgr.m_desktop->adjustShare(width, height, fps, bitrate);
    }
    void stopShare() override { m_mgr.m_desktop->stopShare(); }
    void enableDebugInfo(bool on) override { m_mgr.m_camera->enableDebugInfo(on); }
    void startWindowRecord(int64_t windowId, const std::string& path) override
    {
        m_mgr.m_desktop->startWindowRecord(windowId, path);
    }
    void adjustWindowRecord(int64_t windowId, const std::string& path) override
    {
        m_mgr.m_desktop->adjustWindowRecord(windowId, path);
    }
    void stopWindowRecord() override { m_mgr.m_desktop->stopWindowRecord(); }
    // The reference is passed through without a copy; a caller that wants to keep the list should
    // copy it.
    const std::vector<WindowInfo>& getWindowList() override { return m_mgr.m_desktop->getWindowList(); }

private:
    // Held by value, so deleting a Lenskit runs the teardown of both managers.
    CaptureMgr m_mgr;
};

} // namespace

ILenskit* LenskitFactory::CreateLenskit()
{
    // The caller owns the object and gives it back through ReleaseLenskit.
    return new Lenskit();
}

void LenskitFactory::ReleaseLenskit(ILenskit* lenskit)
{
    // Returns only after the desktop capturer and its workers have been stopped. A null pointer is
    // allowed, since delete ignores it.
    delete lenskit;
}

} // namespace video
} // namespace kelo
