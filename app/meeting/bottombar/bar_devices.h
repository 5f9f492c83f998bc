// The bottom bar's devices: the camera, microphone and loudspeaker lists that the device poll
// brings, the privacy consent, the error icons of the microphone and camera buttons with their
// notices, and the camera's stop and restart when consent or cameras come and go.
//
// ConsentCheck answers whether the desktop lets the program use the microphone and the camera.
// Linux keeps no such per-program consent, so the desktop's check answers "allowed" at once
// without starting any process; tests install a scripted one. DeviceSettingsOpener opens the
// desktop's sound or camera settings: the first settings tool found on PATH is started detached
// with a fixed argument list (never through a shell, and the window never waits for the tool to
// run: shell/tools/detached_start.h); without one the caller shows a message.
#pragma once

#include <QObject>
#include <QPointer>
#include <QRect>
#include <QString>
#include <QStringList>

#include <functional>
#include <vector>

#include <confkit/meeting_types.h>

#include "meeting/bottombar/bar_services.h"
#include "meeting/bottombar/popup_registry.h"

class CMediaSettingWidget;
class NCDeviceTool;
class NCIconTitleButton;

namespace kelo {
namespace bottombar {

struct MediaConsent {
    bool mic = true;
    bool camera = true;
};

class ConsentCheck {
public:
    virtual ~ConsentCheck() = default;
    // Never blocks: no child process, no wait.
    virtual MediaConsent check() = 0;
};

class DesktopConsentCheck : public ConsentCheck {
public:
    MediaConsent check() override { return MediaConsent(); }
};

class DeviceSettingsOpener {
public:
    virtual ~DeviceSettingsOpener() = default;
    // page: "recording", "playback" or "camera". False when nothing could be opened.
    virtual bool open(const QString& page) = 0;
};

class DesktopSettingsOpener : public DeviceSettingsOpener {
public:
    struct Tool {
        QString program;
        QStringList arguments;
    };
    // The tools tried for a page, in order.
    static QList<Tool> toolsFor(const QString& page);

    // Seams: where a program is on PATH (empty when it is not), and its detached start.
    std::function<QString(const QString& program)> find;
    std::function<bool(const QString& program, const QStringList& arguments)> start;

    DesktopSettingsOpener();
    bool open(const QString& page) override;
};

using DeviceList = std::vector<confkit::MediaDeviceItem>;

class BarDevices : public QObject {
    Q_OBJECT
public:
    struct Widgets {
        NCIconTitleButton* mic = nullptr;
        NCIconTitleButton* camera = nullptr;
        CMediaSettingWidget* audioSettings = nullptr;
        CMediaSettingWidget* videoSettings = nullptr;
        PopupRegistry* popups = nullptr;
        NCDeviceTool* deviceTool = nullptr;  // may be null: no new readings
        BarClickLimit* clickLimit = nullptr;
        // The bar's top in the window, computed when still 0.
        std::function<void()> ensureBarTop;
        // The bar's geometry in the window and its height, for the camera notice's other place.
        std::function<QRect()> barRect;
        std::function<BarGeometry()> geometry;
    };

    BarDevices(const BarServices& services, Widgets widgets, QObject* parent = nullptr);
    ~BarDevices() override;

    // The consent check into the bar's two flags.
    void refreshConsent();
    bool micPermission() const { return m_micPermission; }
    bool cameraPermission() const { return m_cameraPermission; }

    // A new reading of the lists (the device poll's, or given by a test).
    void applyDeviceLists(const DeviceList& cameras, const DeviceList& mics, const DeviceList& speakers,
                          bool bNeedOperate);
    // The permission timer's tick, over the lists given.
    void permissionTick(const DeviceList& cameras, const DeviceList& mics, const DeviceList& speakers);

    int permissionTicks() const { return m_permissionTicks; }
    bool cameraStoppedByPermission() const { return m_cameraStoppedByPermission; }
    bool firstUpdatePending() const { return m_firstUpdate; }
    const DeviceList& cameraList() const { return m_cameras; }
    const DeviceList& micList() const { return m_mics; }

signals:
    // True when the microphone is now closed.
    void audioStatusChanged(bool closed);
    // True when the camera is now on.
    void videoStatusChanged(bool on);
    // The desktop has no settings tool for a page.
    void deviceSettingsMissing(QString page);

public slots:
    void onUpdateDeviceList(bool bNeedOperate);
    void onPermissionCheckTimeout();
    void onWinOsDeviceNotify(bool bNeedOperate);
    void onDeviceErrorChange();
    void startDeviceCheck();
    void startDeviceCheckNoOperate();
    void onAudioErrorBtnClick();
    void onVedioErrorBtnClick();
    // The settings popup asked for the desktop's device settings.
    void openDeviceSettings(const QString& page);

private:
    void restartCamera();
    void showCameraNoticeBelowBar();

    BarServices m_services;
    Widgets m_w;
    bool m_micPermission = true;
    bool m_cameraPermission = true;
    bool m_firstUpdate = true;
    bool m_deviceListed = false;
    bool m_skipCameraRestart = true;
    bool m_cameraStoppedByPermission = false;
    int m_permissionTicks = 0;
    int m_lastCameraCount = -1;
    int m_lastMicCount = -1;
    int m_lastSpeakerCount = -1;
    DeviceList m_cameras;
    DeviceList m_mics;
    QString m_curMicName;
};

} // namespace bottombar
} // namespace kelo
