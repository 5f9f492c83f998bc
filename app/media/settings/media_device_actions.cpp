/*
 * Holds the process-wide device actions and the list of preferred name marks. The getter falls
 * back to a built-in idle object, so callers can use its result without a null check.
 */
#include "media/settings/media_device_actions.h"

#include <atomic>

namespace kelo {
namespace settings {

namespace {

class IdleActions : public IMediaDeviceActions {
public:
    bool isAudioCapturing() const override { return false; }
    bool isVideoCapturing() const override { return false; }
    int getAvd() const override { return 0; }
    bool startAudioCapture(const confkit::MediaDeviceItem&, bool) override { return false; }
    bool stopAudioCapture(bool) override { return false; }
    void startAudioPlay(const confkit::MediaDeviceItem&) override {}
    void stopAudioPlay() override {}
    void startCaptureVideo(int, int) override {}
    void stopCaptureVideo() override {}
};

// Static, so the fallback pointer stays usable as long as the program's code runs.
IdleActions g_idle;
std::atomic<IMediaDeviceActions*> g_actions{nullptr};
QStringList g_marks{QStringLiteral("CP2114"), QStringLiteral("M400")};

} // namespace

IMediaDeviceActions* mediaDeviceActions() {
    // One load into a local, so the pointer tested is the pointer returned even if another thread
    // installs a new one in between.
    IMediaDeviceActions* a = g_actions.load();
    return a ? a : &g_idle;
}

void setMediaDeviceActions(IMediaDeviceActions* actions) { g_actions.store(actions); }

QStringList preferredDeviceMarks() { return g_marks; }
void setPreferredDeviceMarks(const QStringList& marks) { g_marks = marks; }

} // namespace settings
} // namespace kelo
