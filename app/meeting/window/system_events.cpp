/*
 * Turns udev and logind notices into two Qt signals. The constructor sets up both sources
 * independently, so a machine that lacks one still gets the other. For devices, a socket notifier
 * on the monitor's descriptor wakes a slot that empties the queue; for sleep, the system bus calls
 * a slot that passes its flag on.
 */
#include "meeting/window/system_events.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QSocketNotifier>

#include <journal/xlog.h>
#include <libudev.h>

#include <cstring>

namespace kelo {
namespace meetingwindow {

namespace {

// The device kinds whose arrival or removal changes what the meeting can use.
const char* const kSubsystems[] = {"usb", "block", "hidraw", "input", "net", "video4linux", "sound"};

} // namespace

SystemEvents::SystemEvents(QObject* parent) : QObject(parent) {
    watchDevices();
    watchSleep();
}

SystemEvents::~SystemEvents() {
    // The notifier goes first because it watches a descriptor that belongs to the monitor.
    delete m_notifier;
    if (m_monitor != nullptr)
        udev_monitor_unref(m_monitor);
    if (m_udev != nullptr)
        udev_unref(m_udev);
}

void SystemEvents::watchDevices() {
    m_udev = udev_new();
    if (m_udev == nullptr) {
        xlog::logi("PC_APP:%d:[%s]: no udev: device changes are not watched", __LINE__, "SystemEvents::watchDevices");
        return;
    }
    // The "udev" source delivers events after udev has processed its rules, unlike the raw
    // "kernel" source.
    udev_monitor* monitor = udev_monitor_new_from_netlink(m_udev, "udev");
    if (monitor == nullptr) {
        xlog::logi("PC_APP:%d:[%s]: no udev monitor: device changes are not watched", __LINE__,
                   "SystemEvents::watchDevices");
        return;
    }
    for (const char* subsystem : kSubsystems)
        udev_monitor_filter_add_match_subsystem_devtype(monitor, subsystem, nullptr);
    // The monitor is still only a local here, so it is released by hand; m_monitor stays null and
    // watchesDevices() reports false.
    if (udev_monitor_enable_receiving(monitor) < 0) {
        udev_monitor_unref(monitor);
        xlog::logi("PC_APP:%d:[%s]: udev monitor refused: device changes are not watched", __LINE__,
                   "SystemEvents::watchDevices");
        return;
    }
    m_monitor = monitor;
    m_notifier = new QSocketNotifier(udev_monitor_get_fd(monitor), QSocketNotifier::Read);
    connect(m_notifier, &QSocketNotifier::activated, this, &SystemEvents::onDeviceReadable);
}

void SystemEvents::onDeviceReadable() {
    bool changed = false;
    // Reads until nothing is queued, so one plugged stick that yields several usb and block events
    // in one wake-up gives a single deviceChanged(). Each received device is a reference that must
    // be released, whatever its action.
    while (udev_device* device = udev_monitor_receive_device(m_monitor)) {
        const char* action = udev_device_get_action(device);
        if (action != nullptr && (std::strcmp(action, "add") == 0 || std::strcmp(action, "remove") == 0))
            changed = true;
        udev_device_unref(device);
    }
    if (changed)
        emit deviceChanged();
}

void SystemEvents::watchSleep() {
    QDBusConnection bus = QDBusConnection::systemBus();
    // The checks run from left to right: the interface is asked for the service only once it is
    // known to exist.
    if (!bus.isConnected() || bus.interface() == nullptr ||
        !bus.interface()->isServiceRegistered("org.freedesktop.login1").value()) {
        xlog::logi("PC_APP:%d:[%s]: no logind: sleep is not watched", __LINE__, "SystemEvents::watchSleep");
        return;
    }
    m_sleepWatched = bus.connect("org.freedesktop.login1", "/org/freedesktop/login1",
                                 "org.freedesktop.login1.Manager", "PrepareForSleep", this,
                                 SLOT(onPrepareForSleep(bool)));
}

void SystemEvents::onPrepareForSleep(bool start) {
    xlog::logi("PC_APP:%d:[%s]: start=%d", __LINE__, "SystemEvents::onPrepareForSleep", start);
    emit sleeping(start);
}

} // namespace meetingwindow
} // namespace kelo
