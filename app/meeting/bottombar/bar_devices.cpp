/*
 * Keeps the bar's microphone and camera buttons, their notices and the running capture in step
 * with the devices present and the user's consent. Device lists from the device tool pass through
 * applyDeviceLists, which updates the settings popups, error buttons and capture; a periodic check
 * passes through permissionTick, which reacts when consent or the cameras come and go. Both read
 * consent afresh and share the last camera and microphone lists, so what one stores steers the
 * other. Clicks on the error buttons open the matching notice, and the desktop's own sound or
 * camera tools are started on request.
 */
#include "meeting/bottombar/bar_devices.h"

#include <QStandardPaths>

#include <journal/xlog.h>

#include "dialogs/nc_device_tool.h"
#include "doors/adapter/nc_sdk_adapter.h"
#include "media/settings/c_media_setting_widget.h"
#include "shell/widgets/nc_arrow_widget.h"
#include "shell/widgets/nc_button.h"
#include "shell/tools/detached_start.h"
#include "shell/widgets/nc_icon_title_button.h"

namespace kelo {
namespace bottombar {

namespace {

// Compares the device indexes position by position: the same devices in another order count as a
// change, while a new name under an old index does not.
bool sameIndexes(const DeviceList& a, const DeviceList& b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (size_t i = 0; i < a.size(); ++i) {
        if (a[i].index != b[i].index) {
            return false;
        }
    }
    return true;
}

} // namespace

// Lists the candidates in order of preference, as open tries them from the front. A page that is
// none of the three gives an empty list, and open then returns false.
QList<DesktopSettingsOpener::Tool> DesktopSettingsOpener::toolsFor(const QString& page) {
    QList<Tool> tools;
    if (page == QLatin1String("recording") || page == QLatin1String("playback")) {
        const bool input = page == QLatin1String("recording");
        tools << Tool{QStringLiteral("pavucontrol"), {input ? QStringLiteral("--tab=4") : QStringLiteral("--tab=3")}};
        tools << Tool{QStringLiteral("gnome-control-center"), {QStringLiteral("sound")}};
        tools << Tool{QStringLiteral("systemsettings"), {QStringLiteral("kcm_pulseaudio")}};
    } else if (page == QLatin1String("camera")) {
        tools << Tool{QStringLiteral("cheese"), {}};
        tools << Tool{QStringLiteral("guvcview"), {}};
    }
    return tools;
}

DesktopSettingsOpener::DesktopSettingsOpener()
    : find([](const QString& program) { return QStandardPaths::findExecutable(program); }),
      start([](const QString& program, const QStringList& arguments) {
          return kelo::tools::startDetached(program, arguments).started;
      }) {}

// The first tool that is both installed and starts wins. One that is found but fails to start does
// not end the search; the next is tried.
bool DesktopSettingsOpener::open(const QString& page) {
    for (const Tool& tool : toolsFor(page)) {
        const QString path = find(tool.program);
        if (path.isEmpty()) {
            continue;
        }
        xlog::logi("PC_APP:%d:[%s]: %s", __LINE__, "DesktopSettingsOpener::open", qPrintable(tool.program));
        if (start(path, tool.arguments)) {
            return true;
        }
    }
    return false;
}

BarDevices::BarDevices(const BarServices& services, Widgets widgets, QObject* parent)
    : QObject(parent), m_services(services), m_w(std::move(widgets)) {}

BarDevices::~BarDevices() = default;

void BarDevices::refreshConsent() {
    // Without a consent service the defaults of MediaConsent stand.
    const MediaConsent consent = m_services.consent ? m_services.consent->check() : MediaConsent();
    m_micPermission = consent.mic;
    m_cameraPermission = consent.camera;
}

void BarDevices::onUpdateDeviceList(bool bNeedOperate) {
    if (m_w.deviceTool == nullptr) {
        return;
    }
    applyDeviceLists(m_w.deviceTool->getCameraList(), m_w.deviceTool->getMicList(),
                     m_w.deviceTool->getLoudspeakerList(), bNeedOperate);
}

void BarDevices::applyDeviceLists(const DeviceList& cameras, const DeviceList& mics, const DeviceList& speakers,
                                  bool bNeedOperate) {
    NCSDKAdapter* adapter = m_services.adapter;
    if (m_w.ensureBarTop) {
        m_w.ensureBarTop();
    }
    // Has to precede the button and notice decisions below, which read the two permission flags it
    // sets.
    refreshConsent();
    m_cameras = cameras;
    xlog::logi("PC_APP:%d:[%s]: vecCameraList size = %d : vecMicList size = %d", __LINE__,
               "NCMeetingBottomBar::onUpdateDeviceList", int(cameras.size()), int(mics.size()));

    // The microphone list is handed on only when it changed (or the chosen name did).
    const QString popupName = m_w.audioSettings->getCurDeviceName();
    // While no microphone name is known the lists count as changed, so they are handed on. The
    // comparison needs the previous m_mics, which is why that is replaced only further down.
    const bool micUnchanged = !m_curMicName.isEmpty() && m_curMicName == popupName && sameIndexes(m_mics, mics);
    if (!micUnchanged) {
        m_curMicName = popupName;
        m_w.audioSettings->updateData(mics, speakers, bNeedOperate);
    }
    m_w.videoSettings->updateData(cameras, DeviceList(), bNeedOperate);
    m_mics = mics;
    if ((mics.empty() || speakers.empty()) && m_w.deviceTool != nullptr) {
        m_w.deviceTool->startCheck(true);
    }

    // The microphone button stands for the speakers as well: a missing speaker raises its error
    // mark even when a microphone is present and allowed.
    if (!mics.empty() && !speakers.empty() && m_micPermission) {
        m_w.mic->setErrorButtonHidden(true);
    } else {
        xlog::logi("PC_APP:%d:[%s]: vecMicList size = %d : ", __LINE__, "NCMeetingBottomBar::onUpdateDeviceList",
                   int(mics.size()));
        xlog::logi("PC_APP:%d:[%s]: vecLoudSpeakerList size = %d : ", __LINE__,
                   "NCMeetingBottomBar::onUpdateDeviceList", int(speakers.size()));
        m_w.mic->showErrorButton();
        // A capture that is running when the microphone, the speakers or consent are missing is
        // stopped, and the button, the settings popup and the listeners are all told. On this
        // button true goes with a closed microphone, whereas the camera button's true means on.
        if (adapter->isAudioCapturing()) {
            adapter->stopAudioCapture(true);
            m_w.mic->setStatus(true);
            m_w.audioSettings->setMicClosed(true);
            emit audioStatusChanged(true);
            m_w.popups->open(popup::None);
        }
    }

    if (!cameras.empty() && m_cameraPermission) {
        m_w.camera->setErrorButtonHidden(true);
    } else {
        m_w.camera->showErrorButton();
    }

    // A camera came back: the capture is started again, except the first time.
    if (m_lastCameraCount == 0 && !cameras.empty() && m_w.camera->getStatus()) {
        // When the flag is set, one return of a camera passes without a restart and clears it.
        // After that, counts going 1, 0, 1 with the camera button on restart the capture at the
        // last step.
        if (!m_skipCameraRestart) {
            restartCamera();
        }
        m_skipCameraRestart = false;
    }
    // Stored after the test above, which needs the previous count to notice the step from none to
    // some.
    m_lastCameraCount = int(cameras.size());
    m_lastMicCount = int(mics.size());
    m_lastSpeakerCount = int(speakers.size());

    // The permission notices are opened by the first list alone; later updates can only hide them,
    // so a notice the user has closed does not come back with each device change.
    if (m_firstUpdate) {
        if (!m_micPermission) {
            m_w.popups->open(popup::MicPermission);
        } else if (QWidget* notice = m_w.popups->popup(popup::MicPermission)) {
            notice->hide();
        }
        if (!m_cameraPermission) {
            // The camera notice is moved under the bar before it is shown. Coming after the
            // microphone's, it becomes the current popup when both permissions are missing.
            showCameraNoticeBelowBar();
            m_w.popups->setCurrent(popup::CameraPermission);
            m_w.popups->showCurrent();
        } else if (QWidget* notice = m_w.popups->popup(popup::CameraPermission)) {
            notice->hide();
        }
    }
    if (m_cameraPermission) {
        if (QWidget* notice = m_w.popups->popup(popup::CameraPermission)) {
            notice->hide();
        }
    }
    if (m_micPermission) {
        if (QWidget* notice = m_w.popups->popup(popup::MicPermission)) {
            notice->hide();
        }
    }
    // Read again after updateData, so that the next call compares against the name that stands
    // now.
    m_curMicName = m_w.audioSettings->getCurDeviceName();
    m_firstUpdate = false;
    // Until this is set, an empty m_cameras may just mean that no list has arrived; permissionTick
    // waits for it before it switches the camera off.
    m_deviceListed = true;
}

void BarDevices::restartCamera() {
    NCSDKAdapter* adapter = m_services.adapter;
    xlog::logi("PC_APP:%d:[%s]: stopCaptureVideo", __LINE__, "NCMeetingBottomBar::onUpdateDeviceList");
    adapter->stopCaptureVideo();
    xlog::logi("PC_APP:%d:[%s]: startCaptureVideo", __LINE__, "NCMeetingBottomBar::onUpdateDeviceList");
    adapter->startCaptureVideo(0, 0);
}

void BarDevices::showCameraNoticeBelowBar() {
    QWidget* notice = m_w.popups->popup(popup::CameraPermission);
    // Without the notice or either geometry callback there is nothing to place, and the notice
    // keeps its position.
    if (notice == nullptr || !m_w.geometry || !m_w.barRect) {
        return;
    }
    const QRect bar = m_w.barRect();
    notice->move(anchors::cameraPermissionBelowBar(m_w.geometry(), bar.y(), bar.height()));
}

void BarDevices::onPermissionCheckTimeout() {
    if (m_w.deviceTool == nullptr) {
        // With no device tool the last stored lists are used. The speaker list can be empty here
        // because permissionTick does no more than log its size.
        permissionTick(m_cameras, m_mics, DeviceList());
        return;
    }
    permissionTick(m_w.deviceTool->getCameraList(), m_w.deviceTool->getMicList(),
                   m_w.deviceTool->getLoudspeakerList());
}

void BarDevices::permissionTick(const DeviceList& cameras, const DeviceList& mics, const DeviceList& speakers) {
    NCSDKAdapter* adapter = m_services.adapter;
    refreshConsent();
    // The first two ticks leave the error buttons alone; from the third on they follow consent and
    // the lists. The camera handling below runs from the first tick.
    if (m_permissionTicks < 2) {
        ++m_permissionTicks;
    } else {
        if (m_micPermission && !mics.empty()) {
            m_w.mic->setErrorButtonHidden(true);
        } else {
            xlog::logi("PC_APP:%d:[%s]: vecMicList size = %d : ", __LINE__,
                       "NCMeetingBottomBar::onPermissionCheckTimeout", int(mics.size()));
            xlog::logi("PC_APP:%d:[%s]: vecLoudSpeakerList size = %d : ", __LINE__,
                       "NCMeetingBottomBar::onPermissionCheckTimeout", int(speakers.size()));
            m_w.mic->showErrorButton();
        }
        if (m_cameraPermission && !cameras.empty()) {
            m_w.camera->setErrorButtonHidden(true);
        } else {
            m_w.camera->showErrorButton();
        }
    }

    const bool cameraOn = m_w.camera->getStatus();
    // Acts on changes of consent, with m_cameraStoppedByPermission as the memory between ticks. If
    // consent goes while the camera is on, the block below stops the capture once and sets the
    // flag; the button stays on, as the user left it. When consent returns, this block starts the
    // capture and clears the flag. If the button is off by then, nothing starts until it is on
    // again.
    if (m_cameraPermission && cameraOn && m_cameraStoppedByPermission) {
        xlog::logi("PC_APP:%d:[%s]: Camera_OperaCamePermission_Open", __LINE__,
                   "NCMeetingBottomBar::onPermissionCheckTimeout");
        adapter->stopCaptureVideo();
        adapter->startCaptureVideo(0, 0);
        adapter->setVideoStatus(2);
        emit videoStatusChanged(true);
        m_cameraStoppedByPermission = false;
    }
    if (!m_cameraPermission && cameraOn && !m_cameraStoppedByPermission) {
        xlog::logi("PC_APP:%d:[%s]: Camera_OperaCamePermission_Close", __LINE__,
                   "NCMeetingBottomBar::onPermissionCheckTimeout");
        xlog::logi("PC_APP:%d:[%s]: videoStatusChanged status false", __LINE__,
                   "NCMeetingBottomBar::onPermissionCheckTimeout");
        // Set so that the following ticks do not stop the capture and send the signal again.
        m_cameraStoppedByPermission = true;
        adapter->stopCaptureVideo();
        adapter->setVideoStatus(1);
        emit videoStatusChanged(false);
    }
    NCButton* icon = m_w.camera->getIconButton();
    // Both this tick's list and the last applied one must be empty, so a camera missing from just
    // one of them does not switch the button off. isVisibleTo asks about the error mark within the
    // camera button, so a hidden bar does not matter. Setting the status to false keeps this from
    // repeating on the next tick.
    if (cameras.empty() && m_w.camera->getStatus() && m_w.camera->getErrorButton()->isVisibleTo(m_w.camera) &&
        m_deviceListed && m_cameras.empty()) {
        xlog::logi("PC_APP:%d:[%s]: videoStatusChanged status false", __LINE__,
                   "NCMeetingBottomBar::onPermissionCheckTimeout");
        m_w.camera->setStatus(false);
        icon->setEnabled(false);
        adapter->stopCaptureVideo();
        adapter->setVideoStatus(1);
        emit videoStatusChanged(false);
    } else if (!cameras.empty() && !icon->isEnabled()) {
        // A returning camera makes the button usable again but does not switch it on. Since its
        // status is false, applyDeviceLists does not restart the capture either.
        icon->setEnabled(true);
    }
}

void BarDevices::onWinOsDeviceNotify(bool bNeedOperate) {
    // A notification beyond the limit is dropped with a log line and no toast, as no click of the
    // user caused it. Without a limiter each one starts a check.
    if (m_w.clickLimit != nullptr && !m_w.clickLimit->accept(BarAction::DeviceCheck)) {
        xlog::logi("PC_APP:%d:[%s]: onWinOsDeviceNotify___operate_too_frequently", __LINE__,
                   "NCMeetingBottomBar::onWinOsDeviceNotify");
        return;
    }
    if (m_w.deviceTool != nullptr) {
        m_w.deviceTool->startCheck(bNeedOperate);
    }
}

void BarDevices::onDeviceErrorChange() { startDeviceCheck(); }

void BarDevices::startDeviceCheck() {
    if (m_w.deviceTool != nullptr) {
        m_w.deviceTool->startCheck(true);
    }
}

void BarDevices::startDeviceCheckNoOperate() {
    if (m_w.deviceTool != nullptr) {
        m_w.deviceTool->startCheck(false);
    }
}

void BarDevices::onAudioErrorBtnClick() {
    if (m_w.ensureBarTop) {
        m_w.ensureBarTop();
    }
    // The network test precedes the limiter, so a click made offline is not put to it.
    if (!m_services.isOnline()) {
        m_services.toastId("error_net");
        return;
    }
    if (m_w.clickLimit != nullptr && !m_w.clickLimit->accept(BarAction::MicError)) {
        m_services.toastId("operate_too_frequently");
        xlog::logi("PC_APP:%d:[%s]: onAudioErrorBtnClick___operate_too_frequently", __LINE__,
                   "NCMeetingBottomBar::onAudioErrorBtnClick");
        return;
    }
    // Consent may have changed since the last tick, and the choice between the two notices depends
    // on it.
    refreshConsent();
    m_w.popups->place(popup::AudioError);
    if (m_micPermission) {
        m_w.popups->setCurrent(popup::AudioError);
    } else {
        m_w.popups->place(popup::MicPermission);
        m_w.popups->setCurrent(popup::MicPermission);
        m_w.mic->showErrorButton();
    }
    m_w.popups->showCurrent();
}

void BarDevices::onVedioErrorBtnClick() {
    if (!m_services.isOnline()) {
        m_services.toastId("error_net");
        return;
    }
    if (m_w.clickLimit != nullptr && !m_w.clickLimit->accept(BarAction::CameraError)) {
        m_services.toastId("operate_too_frequently");
        xlog::logi("PC_APP:%d:[%s]: onVedioErrorBtnClick___operate_too_frequently", __LINE__,
                   "NCMeetingBottomBar::onVedioErrorBtnClick");
        return;
    }
    m_w.popups->place(popup::VideoError);
    // Goes by the consent that refreshConsent last stored; it is not read again here.
    if (m_cameraPermission) {
        m_w.popups->setCurrent(popup::VideoError);
    } else {
        // This notice is positioned by the bar's rectangle rather than by place, and before
        // showCurrent, so it appears in its final spot.
        showCameraNoticeBelowBar();
        m_w.camera->showErrorButton();
        m_w.popups->setCurrent(popup::CameraPermission);
    }
    m_w.popups->showCurrent();
}

void BarDevices::openDeviceSettings(const QString& page) {
    // Having no opener counts the same as an opener that started nothing: the user gets a toast,
    // and listeners get the page name.
    if (m_services.settingsOpener && m_services.settingsOpener->open(page)) {
        return;
    }
    xlog::logi("PC_APP:%d:[%s]: no settings tool for %s", __LINE__, "NCMeetingBottomBar::openDeviceSettings",
               qPrintable(page));
    m_services.toastId("no_device_settings");
    emit deviceSettingsMissing(page);
}

} // namespace bottombar
} // namespace kelo
