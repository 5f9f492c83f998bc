// NCDeviceTool: fetches the lists of cameras, microphones and loudspeakers once, about three
// seconds after it is started, on its own thread; keeps them and tells its owner through
// updateDeviceList, which carries the need-operate flag of the last start unchanged.
//
// The three seconds are read from the base library's monotonic clock (a test's manual clock
// moves them); the thread looks at the clock and its running flag every 30 ms. A start while the
// thread waits only updates the flags, so two starts give one fetch; a stop before the fetch
// gives none; a start during a fetch asks for one more fetch three seconds later. The lists come
// from a device source: by default the machine's devices as the meeting library enumerates them
// (index in list order, name in UTF-8, id the index as text).
#pragma once

#include <QThread>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

#include <confkit/meeting_types.h>

namespace kelo {
namespace devices {
class IDeviceLister;
}
} // namespace kelo

using confkit::MediaDeviceItem;

class NCDeviceTool : public QThread {
    Q_OBJECT
public:
    using DeviceSource = std::function<void(std::vector<MediaDeviceItem>* cameras,
                                            std::vector<MediaDeviceItem>* microphones,
                                            std::vector<MediaDeviceItem>* loudspeakers)>;
    static constexpr uint64_t kDelayMs = 3000;
    static constexpr int kStepMs = 30;

    // Lists through source; the machine's devices when none is given.
    explicit NCDeviceTool(DeviceSource source = DeviceSource(), QObject* parent = nullptr);
    // Stops the check and joins the thread (the wait is logged when it takes over 10 s).
    ~NCDeviceTool() override;

    void startCheck(bool needOperate);
    void stopCheck();
    bool isChecking() const { return m_running; }

    std::vector<MediaDeviceItem> getCameraList() const;
    std::vector<MediaDeviceItem> getMicList() const;
    std::vector<MediaDeviceItem> getLoudspeakerList() const;

    // The machine's devices (cameras from V4L2, microphones and loudspeakers from ALSA), or the
    // stand-ins the settings choose in their place (the synthetic camera, the null or file
    // audio device).
    static void systemDeviceList(std::vector<MediaDeviceItem>* cameras, std::vector<MediaDeviceItem>* microphones,
                                 std::vector<MediaDeviceItem>* loudspeakers);
    // The lists as the meeting library makes them from a lister's names: index in list order,
    // name as valid UTF-8 (a camera's cut to 255 characters), id the index as text.
    static void listThrough(kelo::devices::IDeviceLister& lister, std::vector<MediaDeviceItem>* cameras,
                            std::vector<MediaDeviceItem>* microphones, std::vector<MediaDeviceItem>* loudspeakers);
    // Fetches so far, and the thread's looks at the clock (for tests that wait for a step).
    int fetchCount() const { return m_fetches; }
    uint64_t stepCount() const { return m_steps; }

signals:
    void updateDeviceList(bool bNeedOperate);

protected:
    void run() override;

private:
    DeviceSource m_source;
    std::atomic<bool> m_running{false};
    std::atomic<bool> m_needOperate{true};
    std::atomic<int> m_fetches{0};
    std::atomic<uint64_t> m_steps{0};

    mutable std::mutex m_listMutex;
    std::vector<MediaDeviceItem> m_cameras;
    std::vector<MediaDeviceItem> m_mics;
    std::vector<MediaDeviceItem> m_speakers;

    // Guards the thread's life: whether it still waits (so a start may join it), its deadline,
    // and the wake-up of a stop or the destructor.
    std::mutex m_stateMutex;
    std::condition_variable m_wake;
    bool m_waiting = false;  // counting down to a fetch
    bool m_alive = false;    // the thread has not yet given up its state
    bool m_restart = false;  // a start came during a fetch
    bool m_quit = false;
    uint64_t m_deadline = 0;
};
