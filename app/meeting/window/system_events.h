// SystemEvents: the operating system's device and power notices the meeting window reacts to.
// Devices come from udev (a USB, disk, input or network device added or removed), sleep from
// logind's PrepareForSleep signal on the system bus. Each source does nothing where its service
// is absent (no udev, no system bus, no logind); tests emit the signals themselves.
#pragma once

#include <QObject>

class QSocketNotifier;
struct udev;
struct udev_monitor;

namespace kelo {
namespace meetingwindow {

class SystemEvents : public QObject {
    Q_OBJECT
public:
    explicit SystemEvents(QObject* parent = nullptr);
    ~SystemEvents() override;

    bool watchesDevices() const { return m_monitor != nullptr; }
    bool watchesSleep() const { return m_sleepWatched; }

signals:
    // A device of the watched kinds arrived or went away.
    void deviceChanged();
    // true just before the machine sleeps, false after it woke.
    void sleeping(bool start);

private slots:
    void onDeviceReadable();
    void onPrepareForSleep(bool start);

private:
    void watchDevices();
    void watchSleep();

    struct udev* m_udev = nullptr;
    struct udev_monitor* m_monitor = nullptr;
    QSocketNotifier* m_notifier = nullptr;
    bool m_sleepWatched = false;
};

} // namespace meetingwindow
} // namespace kelo
