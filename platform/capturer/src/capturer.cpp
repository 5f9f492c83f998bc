// The capturer: one thread per running capture that reads a picture from its source, hands it
// to the listener and sleeps out the rest of the frame interval. The target (window, size,
// rate) may change while it runs; the thread picks the new values up at its next picture.
#include "picture_source.h"

#include <capturer/capturer.h>
#include <journal/xlog.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

namespace kelo {
namespace video {
namespace {

// Settles which source makeSource builds and whether getWindowList asks X11 at all. It is fixed at
// construction, so another kind takes a new capturer.
enum class SourceKind { Synthetic, SyntheticGrain, X11, X11NoShm };

uint64_t wallMs()
{
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                     std::chrono::system_clock::now().time_since_epoch())
                                     .count());
}

// m_controlMutex serialises start, adjust, stop and isRunning, and is held while the thread is
// joined. m_mutex guards what the capture thread shares and is held only briefly. Where both are
// needed, m_controlMutex is taken first; the capture loop itself takes only m_mutex.
class Capturer : public ICapturer {
public:
    explicit Capturer(SourceKind kind) : m_kind(kind) {}
    // The thread uses this object's members, and destroying a joinable std::thread ends the
    // process, so it is joined first.
    ~Capturer() override { stop(); }

    int getVersion() override { return 1; }

    void setListener(ICapturerListener* listener) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_listener = listener;
    }

    int start(int windowId, int width, int height, int fps, int bitrate) override
    {
        if (windowId < 0 || width < 0 || height < 0 || fps <= 0)
            return -1;
        std::lock_guard<std::mutex> control(m_controlMutex);
        // Set before the thread exists, so its first pass already sees these values; a thread that
        // is already running reads them at its next pass.
        setTarget(windowId, width, height, fps);
        if (!m_thread.joinable()) {
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                // Still true after an earlier stop; left so, the new thread would leave its loop
                // at once.
                m_stopping = false;
            }
            m_thread = std::thread([this] { loop(); });
        }
        xlog::logi("[Capturer]: start, window=%d, width=%d, height=%d, fps=%d, bitrate=%d", windowId, width, height,
                   fps, bitrate);
        return 0;
    }

    int adjust(int windowId, int width, int height, int fps, int) override
    {
        if (windowId < 0 || width < 0 || height < 0 || fps <= 0)
            return -1;
        std::lock_guard<std::mutex> control(m_controlMutex);
        setTarget(windowId, width, height, fps);
        return 0;
    }

    // Must not be called from a listener callback: that runs on the very thread joined here. After
    // the join the thread is no longer joinable, so a second call returns early and start can make
    // a new one.
    void stop() override
    {
        std::lock_guard<std::mutex> control(m_controlMutex);
        if (!m_thread.joinable())
            return;
        {
            // Released before the join, because the loop needs m_mutex to see the flag and leave.
            std::lock_guard<std::mutex> lock(m_mutex);
            m_stopping = true;
        }
        m_wake.notify_all();
        m_thread.join();
    }

    bool isRunning() override
    {
        std::lock_guard<std::mutex> control(m_controlMutex);
        return m_thread.joinable();
    }

    void setSharedScreen(int) override {}

    const std::vector<WindowInfo>& getWindowList() override
    {
        // A lock of its own, so a slow listing does not hold up the capture thread. It covers the
        // refill only, not the caller's later use of the reference.
        std::lock_guard<std::mutex> lock(m_listMutex);
        if (m_kind == SourceKind::Synthetic || m_kind == SourceKind::SyntheticGrain)
            m_windows.clear();
        else
            listX11Windows(m_windows);
        return m_windows;
    }

    void setRecordPath(bool enable, const std::string& path) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_recordPath = enable ? path : std::string();
    }

private:
    struct Target {
        int64_t window = 0;
        int width = 0;
        int height = 0;
        int fps = 15;
    };

    void setTarget(int windowId, int width, int height, int fps)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_target.window = windowId;
        m_target.width = width;
        m_target.height = height;
        // Rates above 60 are cut: 120 becomes 60, an interval of 16 ms.
        m_target.fps = std::min(fps, 60);
    }

    // Called from loop, so the source is created, used and destroyed on the capture thread. Null
    // when the X11 display cannot be opened.
    std::unique_ptr<IPictureSource> makeSource()
    {
        switch (m_kind) {
        case SourceKind::Synthetic:
            return createSyntheticSource(false);
        case SourceKind::SyntheticGrain:
            return createSyntheticSource(true);
        case SourceKind::X11:
            return createX11Source(true);
        case SourceKind::X11NoShm:
            return createX11Source(false);
        }
        return nullptr;
    }

    void report(int code)
    {
        ICapturerListener* listener;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            // Copied so that the callback runs without m_mutex held.
            listener = m_listener;
        }
        xlog::loge("[Capturer]: capture error, code=%d", code);
        if (listener)
            listener->onDesktopError(code);
    }

    void loop()
    {
        std::unique_ptr<IPictureSource> source = makeSource();
        // Reported once per thread. The loop then idles without pictures until stop, and the
        // display is tried again only by a new start.
        if (!source)
            report(kCapturerErrorDisplay);
        std::vector<unsigned char> picture;
        int lastError = 0;
        // start and adjust refuse negative windows, so the first pass counts as a change of
        // window.
        int64_t lastWindow = -1;
        for (;;) {
            Target target;
            ICapturerListener* listener;
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                if (m_stopping)
                    break;
                target = m_target;
                listener = m_listener;
            }
            const auto passStart = std::chrono::steady_clock::now();
            if (source) {
                // Only another window clears the remembered error; a new size or rate does not.
                if (target.window != lastWindow) {
                    lastWindow = target.window;
                    lastError = 0;
                }
                // grab overwrites both with the size it delivered: 641 x 361 asked of the
                // synthetic source comes back as 640 x 360, with a length of 345600 bytes.
                int width = target.width;
                int height = target.height;
                const int result = source->grab(target.window, width, height, picture);
                if (result == 0) {
                    // A failure after a good picture is news again: results -82, -82, 0, -82 give
                    // two reports.
                    lastError = 0;
                    DesktopFrame frame;
                    frame.width = width;
                    frame.height = height;
                    frame.data = picture.data();
                    frame.length = static_cast<int>(picture.size());
                    frame.stamp = wallMs();
                    if (listener)
                        listener->onDesktopFrame(&frame);
                } else if (result != lastError) {
                    // Reported once until the capture recovers or the target changes.
                    lastError = result;
                    report(result);
                }
            }
            const auto interval = std::chrono::milliseconds(1000 / std::max(1, target.fps));
            std::unique_lock<std::mutex> lock(m_mutex);
            // Counted from the start of the pass, so reading and the callback use up part of the
            // interval: at 30 fps it is 33 ms, and 20 ms of work leaves 13 to wait. An overlong
            // pass is followed by the next at once, with no catching up. The predicate lets stop
            // cut the wait short and ignores spurious wakeups.
            m_wake.wait_until(lock, passStart + interval, [this] { return m_stopping; });
        }
    }

    const SourceKind m_kind;
    std::mutex m_controlMutex; // start, adjust and stop against each other
    std::mutex m_mutex;        // target, listener, stop flag
    std::condition_variable m_wake;
    bool m_stopping = false;
    Target m_target;
    ICapturerListener* m_listener = nullptr;
    std::string m_recordPath;
    std::thread m_thread;
    std::mutex m_listMutex;
    std::vector<WindowInfo> m_windows;
};

} // namespace

ICapturer* CapturerSDKFactory::CreateCapturerInterface(int type)
{
    switch (type) {
    case kCapturerTypeDefault: {
        const char* choice = std::getenv("KELO_CAPTURER");
        if (choice && std::strcmp(choice, "synthetic") == 0)
            return new Capturer(SourceKind::Synthetic);
        if (choice && std::strcmp(choice, "synthetic-grain") == 0)
            return new Capturer(SourceKind::SyntheticGrain);
        if (choice && std::strcmp(choice, "x11") == 0)
            return new Capturer(SourceKind::X11);
        // Also reached when the variable holds an unknown word. Only DISPLAY being non-empty is
        // checked, so a display that cannot be opened shows up as kCapturerErrorDisplay after
        // start.
        return new Capturer(x11DisplayAvailable() ? SourceKind::X11 : SourceKind::Synthetic);
    }
    case kCapturerTypeSynthetic:
        return new Capturer(SourceKind::Synthetic);
    case kCapturerTypeSyntheticGrain:
        return new Capturer(SourceKind::SyntheticGrain);
    case kCapturerTypeX11:
        return new Capturer(SourceKind::X11);
    case kCapturerTypeX11NoShm:
        return new Capturer(SourceKind::X11NoShm);
    default:
        return nullptr;
    }
}

void CapturerSDKFactory::ReleaseCapturerInterface(ICapturer* capturer)
{
    delete capturer;
}

} // namespace video
} // namespace kelo
