/*
 * Runs a delayed device fetch on a worker thread and keeps the last result for other threads to
 * read. startCheck either starts the thread, lets a running countdown go on, or asks for another
 * round; run counts down, calls the source, stores the lists and then emits the signal.
 * m_stateMutex covers the thread's life and the deadline, while m_listMutex covers only the lists,
 * so readers do not wait for a fetch.
 */
#include "dialogs/nc_device_tool.h"

#include <QElapsedTimer>

#include <chrono>
#include <string>

#include <devicelist/device_list.h>
#include <journal/xlog.h>
#include <norvicore/clock.h>

namespace {

constexpr std::size_t kCameraNameMax = 255;

// Numbers the names by position, so two cameras with the same name still differ: they get index 0
// with id "0" and index 1 with id "1". A maxName of 0 means no cut. The cut comes after the
// repair, so it works on valid UTF-8.
std::vector<MediaDeviceItem> numbered(const std::vector<std::string>& names, std::size_t maxName) {
    std::vector<MediaDeviceItem> items;
    items.reserve(names.size());
    for (const std::string& name : names) {
        MediaDeviceItem item;
        item.index = static_cast<int>(items.size());
        item.name = kelo::devices::toValidUtf8(name);
        if (maxName != 0) {
            item.name = kelo::devices::cutUtf8(item.name, maxName);
        }
        item.id = std::to_string(item.index);
        items.push_back(std::move(item));
    }
    return items;
}

} // namespace

NCDeviceTool::NCDeviceTool(DeviceSource source, QObject* parent)
    : QThread(parent), m_source(source ? std::move(source) : DeviceSource(&NCDeviceTool::systemDeviceList)) {}

NCDeviceTool::~NCDeviceTool() {
    xlog::logi("PC_APP:%d:[%s]: enter", __LINE__, "NCDeviceTool::~NCDeviceTool");
    stopCheck();
    {
        // Set under the lock so that the thread cannot test m_quit and fall asleep between this
        // change and the notify.
        std::lock_guard<std::mutex> lock(m_stateMutex);
        m_quit = true;
    }
    m_wake.notify_all();
    quit();
    if (!wait(10000)) {
        // A fetch that hangs in a driver: the thread is still joined, never left behind.
        xlog::loge("PC_APP:%d:[%s]: the device thread did not end within 10 s", __LINE__,
                   "NCDeviceTool::~NCDeviceTool");
        wait();
    }
    // The thread's last step was under the state lock: taking it once more orders all the thread
    // did before the members go.
    { std::lock_guard<std::mutex> lock(m_stateMutex); }
    xlog::logi("PC_APP:%d:[%s]: exit.", __LINE__, "NCDeviceTool::~NCDeviceTool");
}

void NCDeviceTool::systemDeviceList(std::vector<MediaDeviceItem>* cameras, std::vector<MediaDeviceItem>* microphones,
                                    std::vector<MediaDeviceItem>* loudspeakers) {
    std::unique_ptr<kelo::devices::IDeviceLister> lister = kelo::devices::createSystemDeviceLister();
    listThrough(*lister, cameras, microphones, loudspeakers);
}

void NCDeviceTool::listThrough(kelo::devices::IDeviceLister& lister, std::vector<MediaDeviceItem>* cameras,
                               std::vector<MediaDeviceItem>* microphones, std::vector<MediaDeviceItem>* loudspeakers) {
    // A null output skips that kind of device altogether: the lister is not even asked for it.
    if (cameras != nullptr) {
        *cameras = numbered(lister.cameras(), kCameraNameMax);
    }
    if (microphones != nullptr) {
        *microphones = numbered(lister.microphones(), 0);
    }
    if (loudspeakers != nullptr) {
        *loudspeakers = numbered(lister.loudspeakers(), 0);
    }
}

void NCDeviceTool::startCheck(bool needOperate) {
    xlog::logi("PC_APP:%d:[%s]: start check device work", __LINE__, "NCDeviceTool::startCheck");
    {
        std::lock_guard<std::mutex> lock(m_stateMutex);
        m_needOperate = needOperate;
        m_running = true;
        // The deadline stays as it was: a start at 0 ms and another at 2000 ms give one fetch at
        // about 3000 ms. A start that follows a stop before the thread's next look likewise
        // resumes the old countdown.
        if (m_waiting) {
            return; // the waiting thread fetches once, with these flags
        }
        if (m_alive) {
            m_restart = true; // the thread is fetching: it waits again afterwards
            return;
        }
        // Claimed before the lock is released, so that a second start arriving before the thread
        // runs finds it waiting and does not start it again.
        m_alive = true;
        m_waiting = true;
        m_deadline = protoMonotonicTime64() + kDelayMs;
    }
    // A thread that has given up its state only has to return: joined at once.
    wait();
    // QThread ignores start() while the old run is still returning. Without the wait before it,
    // m_alive could stay true with no thread behind it.
    start();
}

void NCDeviceTool::stopCheck() {
    xlog::logi("PC_APP:%d:[%s]: stop check device work", __LINE__, "NCDeviceTool::stopCheck");
    // Does not block: a waiting thread sees the flag at its next look. A fetch already under way
    // still stores its lists and emits the signal, but a requested further round is dropped.
    m_running = false;
}

std::vector<MediaDeviceItem> NCDeviceTool::getCameraList() const {
    std::lock_guard<std::mutex> lock(m_listMutex);
    return m_cameras;
}

std::vector<MediaDeviceItem> NCDeviceTool::getMicList() const {
    std::lock_guard<std::mutex> lock(m_listMutex);
    return m_mics;
}

std::vector<MediaDeviceItem> NCDeviceTool::getLoudspeakerList() const {
    std::lock_guard<std::mutex> lock(m_listMutex);
    return m_speakers;
}

void NCDeviceTool::run() {
    for (;;) {
        {
            std::unique_lock<std::mutex> lock(m_stateMutex);
            for (;;) {
                // The lock is free during the sleep, so startCheck can get in. Only m_quit ends
                // the sleep early; a stop is noticed after at most one step of 30 ms.
                m_wake.wait_for(lock, std::chrono::milliseconds(kStepMs), [this] { return m_quit; });
                ++m_steps;
                if (!m_running || m_quit) {
                    m_waiting = false;
                    m_restart = false;
                    m_alive = false;
                    return;
                }
                if (protoMonotonicTime64() >= m_deadline) {
                    // From here on a start asks for another round.
                    m_waiting = false;
                    break;
                }
            }
        }
        std::vector<MediaDeviceItem> cameras;
        std::vector<MediaDeviceItem> mics;
        std::vector<MediaDeviceItem> speakers;
        // Called with no lock held: a slow driver then holds up neither startCheck nor the list
        // getters.
        m_source(&cameras, &mics, &speakers);
        xlog::logi("PC_APP:%d:[%s]: cameraList.size = %d, micList.size = %d, loudspeakerList.size = %d", __LINE__,
                   "NCDeviceTool::run", static_cast<int>(cameras.size()), static_cast<int>(mics.size()),
                   static_cast<int>(speakers.size()));
        {
            // The three lists change under one lock and before the signal, so a receiver that
            // reads them on the signal gets this fetch or a later one.
            std::lock_guard<std::mutex> lock(m_listMutex);
            m_cameras.swap(cameras);
            m_mics.swap(mics);
            m_speakers.swap(speakers);
        }
        ++m_fetches;
        emit updateDeviceList(m_needOperate);

        // Looking at m_restart and giving up m_alive happen under one lock, so no start is lost:
        // it either came earlier and set m_restart, or comes later and starts a new thread.
        std::lock_guard<std::mutex> lock(m_stateMutex);
        if (!m_restart || !m_running || m_quit) {
            m_restart = false;
            m_alive = false;
            return;
        }
        m_restart = false;
        m_waiting = true;
        // The new delay counts from the end of the fetch, not from the moment of the start call.
        m_deadline = protoMonotonicTime64() + kDelayMs;
    }
}
