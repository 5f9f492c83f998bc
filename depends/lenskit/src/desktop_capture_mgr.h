// The desktop side of the capture library: one capturer shared by the desktop share (encoded by
// the desktop sender, handed to the listener as channel 2) and the window recording (written by
// the record writer into raw H.264 files).
//
// Locks: m_controlMutex serialises start, stop, adjust and destruction; the worker threads
// never take it, so the stop steps join their worker under it. m_mutex guards the frame
// hand-over to the workers (the four get/free calls) and the worker pointers; nobody waits for a
// thread while holding it. Order: control, then frame lock, then a cache's own lock. The
// capturer's thread only touches the caches (which lock themselves) and the atomic flags.
#pragma once

#include "desktop_workers.h"
#include "local_cache.h"
#include "rate_meter.h"

#include <capturer/capturer.h>
#include <lenskit/lenskit.h>

#include <norvicore/thread.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace kelo {
namespace video {

// Picture format code of a raw I420 desktop picture in the caches.
constexpr int kDesktopPictureFormat = 11;

class DesktopCaptureMgr : public ICapturerListener {
public:
    // Takes the capturer (made with CapturerSDKFactory type 1 when null) and releases it at the end.
    explicit DesktopCaptureMgr(ICapturer* capturer = nullptr);
    virtual ~DesktopCaptureMgr();
    DesktopCaptureMgr(const DesktopCaptureMgr&) = delete;
    DesktopCaptureMgr& operator=(const DesktopCaptureMgr&) = delete;

    void init(int codec, int deviceType, ILenskitListener* listener);
    void startShare(int width, int height, int fps, int bitrate);
    void adjustShare(int width, int height, int fps, int bitrate);
    void stopShare();
    void startWindowRecord(int64_t windowId, const std::string& path);
    void adjustWindowRecord(int64_t windowId, const std::string& path);
    void stopWindowRecord();
    void forceIFrame();
    const std::vector<WindowInfo>& getWindowList();

    // ICapturerListener, on the capturer's thread.
    void onDesktopFrame(DesktopFrame* frame) override;
    void onDesktopError(int code) override;

    // From the workers.
    void onSendDesktopFrame(const DesktopEncodedFrame* frame);
    int getShareFrame(VideoFrame* frame);
    void freeShareFrame(VideoFrame* frame);
    int getRecordFrame(VideoFrame* frame);
    void freeRecordFrame(VideoFrame* frame);

    bool isCapturing() const { return m_capturing.load(); }
    bool isSharing() const { return m_sharing.load(); }
    bool isRecording() const { return m_recording.load(); }
    uint32_t sentFrames() const { return m_sentFrames.load(); }
    // Frames the running recording has counted into its files; 0 without one.
    uint64_t recordedFrames();
    // Tests: the pause of workers started from now on.
    void setWorkerPace(PaceFunction pace);

private:
    std::mutex m_controlMutex;
    std::atomic<bool> m_capturing{false};
    Mutex m_mutex;
    std::atomic<ILenskitListener*> m_listener{nullptr};
    ICapturer* m_capturer;
    std::atomic<bool> m_recording{false};
    std::atomic<bool> m_sharing{false};
    std::unique_ptr<RecordWriter> m_writer;
    LocalCache m_recordCache;
    std::unique_ptr<DesktopSender> m_sender;
    LocalCache m_shareCache;
    RateMeter m_meter;
    std::atomic<uint32_t> m_sentFrames{0};
    PaceFunction m_pace;
};

} // namespace video
} // namespace kelo
