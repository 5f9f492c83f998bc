/*
 * Switches the microphone and the camera, both for clicks on the bar's buttons and for requests
 * from the meeting window. A click runs through a chain of checks that can end it with a toast, a
 * notice or a log line; what passes goes to the adapter, and then the button, the settings popup
 * and the listeners learn the new state. Requests from the window skip part of these checks. The
 * role and the meeting rule kept here decide who may unmute, and both settings popups are told of
 * them.
 */
#include "meeting/bottombar/mic_camera_control.h"

#include <journal/xlog.h>

#include "doors/adapter/nc_sdk_adapter.h"
#include "media/settings/c_media_setting_widget.h"
#include "meeting/bottombar/bar_devices.h"
#include "meeting/toolbar/toolbar_buttons.h"
#include "meeting/toolbar/toolbar_managers.h"
#include "shell/widgets/nc_button.h"
#include "shell/widgets/nc_icon_title_button.h"

namespace kelo {
namespace bottombar {

// All five conditions must hold for a refusal. Under rule 1 a plain member who is muted is
// refused, while the same member is let through when capturing, because that click mutes. Any rule
// other than 1 refuses nobody.
bool unmuteRefused(int meetingRule, bool isAdmin, bool capturing, bool isSpeaker, bool unmuteAllowed) {
    return meetingRule == 1 && !isAdmin && !capturing && !isSpeaker && !unmuteAllowed;
}

MicCameraControl::MicCameraControl(const BarServices& services, Widgets widgets, QObject* parent)
    : QObject(parent), m_services(services), m_w(widgets) {}

MicCameraControl::~MicCameraControl() = default;

// Without a mode button the bar counts as not being in audio mode.
bool MicCameraControl::audioMode() const {
    return m_w.mode != nullptr && m_w.mode->getMode() == VideoLayoutModeButton::kAudioMode;
}

void MicCameraControl::setRoleType(bool bIsAdmin) {
    xlog::logi("PC_APP:%d:[%s]: bIsAdmin=%d", __LINE__, "NCMeetingBottomBar::setRoleType", bIsAdmin);
    m_isAdmin = bIsAdmin;
    // Both popups take rule and role as a pair, so each setter sends the stored other half along
    // and the two may be called in any order.
    m_w.audioSettings->setRuleAndAdmin(m_meetingRule, m_isAdmin);
    m_w.videoSettings->setRuleAndAdmin(m_meetingRule, m_isAdmin);
}

void MicCameraControl::setMeetingRule(int nRule) {
    m_meetingRule = nRule;
    m_w.audioSettings->setRuleAndAdmin(m_meetingRule, m_isAdmin);
    m_w.videoSettings->setRuleAndAdmin(m_meetingRule, m_isAdmin);
}

// Only index and id are filled in; the other fields keep their defaults. The choice is read from
// the settings popup at each start, so a device picked while muted is used at the next unmute.
confkit::MediaDeviceItem MicCameraControl::chosenMicrophone() const {
    confkit::MediaDeviceItem device;
    device.index = m_w.audioSettings->getCurDeviceIndex();
    device.id = m_w.audioSettings->getCheckedDeviceId().toStdString();
    return device;
}

// The checks run in this order: consent, network, double click, meeting, disabled button, mute
// rule, error icon. A denied consent is therefore shown even when offline, and a member held by
// the mute rule gets that toast before any error notice. Status, popup and signal change only
// after the adapter has reported success.
void MicCameraControl::onMuteButtonAction() {
    xlog::logi("PC_APP:%d:[%s]: onMuteButtonAction", __LINE__, "NCMeetingBottomBar::onMuteButtonAction");
    NCSDKAdapter* adapter = m_services.adapter;
    // A denied consent is explained, and the request still goes on (the capture will fail).
    m_w.devices->refreshConsent();
    if (!m_w.devices->micPermission()) {
        m_w.popups->open(popup::MicPermission);
        xlog::logi("PC_APP:%d:[%s]: no mic Permission", __LINE__, "NCMeetingBottomBar::onMuteButtonAction");
    } else if (QWidget* notice = m_w.popups->popup(popup::MicPermission)) {
        notice->hide();
    }
    if (!m_services.isOnline()) {
        m_services.toastId("error_net");
        return;
    }
    // The click's time is checked after the network, so an attempt made while offline does not
    // reach the double-click guard.
    if (!acceptToolbarClick(m_w.mic, m_services.nowMs())) {
        xlog::logi("PC_APP:%d:[%s]: onMuteButtonAction___operate_too_frequently", __LINE__,
                   "NCMeetingBottomBar::onMuteButtonAction");
        return;
    }
    if (!adapter->isInMeeting()) {
        m_services.toastId("no_meeting");
        return;
    }
    if (m_w.mic->getDisable()) {
        m_services.toastId("mute_disable");
        return;
    }
    const bool capturing = adapter->isAudioCapturing();
    const MeetingUser me = adapter->getMeetingUserInfo(UserKey::myUserKey().uid);
    xlog::logi("NCMeetingBottomBar m_nMeetingRule=%d,m_bIsAdmin=%d,bIsAudioCapture=%d,myInfo.speaker=%d",
               m_meetingRule, m_isAdmin, capturing, me.speaker);
    if (unmuteRefused(m_meetingRule, m_isAdmin, capturing, me.speaker == kMemberSpeaker, m_unmuteAllowed)) {
        m_services.toastId("meeting_no_Allowed");
        return;
    }
    // isVisibleTo asks whether the icon would show if the microphone button did, so the answer
    // does not depend on the bar itself being on screen. With the icon up, the click goes to the
    // error notice and the microphone is not switched.
    if (m_w.mic->getErrorButton()->isVisibleTo(m_w.mic)) {
        m_w.devices->onAudioErrorBtnClick();
        return;
    }
    if (capturing) {
        xlog::logi("PC_APP:%d:[%s]: stopAudioCapture", __LINE__, "NCMeetingBottomBar::onMuteButtonAction");
        if (!adapter->stopAudioCapture(true)) {
            m_services.toastId("close_audio_fail");
            return;
        }
    } else {
        const bool started = adapter->startAudioCapture(chosenMicrophone(), true);
        xlog::logi("PC_APP:%d:[%s]: startAudioCapture=%d", __LINE__, "NCMeetingBottomBar::onMuteButtonAction", started);
        if (!started) {
            m_services.toastId("open_audio_fail");
            return;
        }
        // The permission to unmute is used up by one successful start. After muting again under
        // rule 1 the member needs a new one, while a failed start returns above and keeps it.
        m_unmuteAllowed = false;
    }
    // capturing still holds the state from before the switch. If it was true, the microphone has
    // just been closed, and true is also the button's status for muted, so the old value serves as
    // the new status.
    m_w.mic->setStatus(capturing);
    m_w.audioSettings->setMicClosed(capturing);
    emit audioStatusChanged(capturing);
    m_w.popups->open(popup::None);
}

// Sets a wanted state instead of toggling: the caller's bClose goes to the popup, the button and
// the signal as it is. Consent, mute rule, error icon and double clicks are not looked at here.
// Offline or after a failure the method returns early, and the shown state stays as it was.
void MicCameraControl::setMicStatus(bool bClose, bool bNotify) {
    NCSDKAdapter* adapter = m_services.adapter;
    if (!m_services.isOnline()) {
        m_services.toastId("error_net");
        return;
    }
    if (bClose) {
        xlog::logi("PC_APP:%d:[%s]: stopAudioCapture()", __LINE__, "NCMeetingBottomBar::setMicStatus");
        if (!adapter->stopAudioCapture(bNotify)) {
            m_services.toastId("close_audio_fail");
            return;
        }
    } else if (!adapter->startAudioCapture(chosenMicrophone(), true)) {
        m_services.toastId("open_audio_fail");
        return;
    }
    m_w.audioSettings->setMicClosed(bClose);
    m_w.mic->setStatus(bClose);
    emit audioStatusChanged(bClose);
}

// Works in one direction only: a call with false leaves everything as it is.
void MicCameraControl::setMuteStatus(bool bMute) {
    if (!bMute) {
        return;
    }
    xlog::logi("PC_APP:%d:[%s]: stopAudioCapture()", __LINE__, "NCMeetingBottomBar::setMuteStatus");
    m_services.adapter->stopAudioCapture(true);
    m_w.audioSettings->setRuleAndAdmin(-1, false);
    m_w.audioSettings->setMicClosed(true);
}

// Changes just the display of button and popup; the capture is not touched and no signal goes out.
void MicCameraControl::setMicBtnStatus(bool bMuted) {
    m_w.mic->setStatus(bMuted);
    m_w.audioSettings->setMicClosed(bMuted);
}

// Video status 1 goes with a stopped camera and 2 with a started one, here and in startCamera. The
// signal comes last, so listeners find button and adapter already switched.
void MicCameraControl::stopCamera() {
    xlog::logi("PC_APP:%d:[%s]: stopCaptureVideo", __LINE__, "NCMeetingBottomBar::onCameraAction");
    m_services.adapter->stopCaptureVideo();
    m_w.camera->setStatus(false);
    m_services.adapter->setVideoStatus(1);
    xlog::logi("PC_APP:%d:[%s]: videoStatusChanged status false", __LINE__, "NCMeetingBottomBar::onCameraAction");
    emit videoStatusChanged(false);
}

void MicCameraControl::startCamera() {
    xlog::logi("PC_APP:%d:[%s]: startCaptureVideo", __LINE__, "NCMeetingBottomBar::onCameraAction");
    m_services.adapter->startCaptureVideo(0, 0);
    m_w.camera->setStatus(true);
    m_services.adapter->setVideoStatus(2);
    emit videoStatusChanged(true);
}

void MicCameraControl::onCameraAction() {
    xlog::logi("PC_APP:%d:[%s]: onCameraAction", __LINE__, "NCMeetingBottomBar::onCameraAction");
    NCSDKAdapter* adapter = m_services.adapter;
    const bool on = m_w.camera->getStatus();
    // Audio mode blocks only switching on. A camera that is still on can be switched off there,
    // since the click then goes on to the checks below.
    if (audioMode() && !on) {
        m_w.popups->open(popup::AudioModeCamera);
        return;
    }
    m_w.devices->refreshConsent();
    if (!m_w.devices->cameraPermission()) {
        m_w.popups->open(popup::CameraPermission);
        xlog::logi("PC_APP:%d:[%s]: no camera Permission", __LINE__, "NCMeetingBottomBar::onCameraAction");
    } else if (QWidget* notice = m_w.popups->popup(popup::CameraPermission)) {
        notice->hide();
    }
    // As with the microphone, a denied consent has only opened its notice so far; from here on a
    // failed check ends the click.
    if (!m_services.isOnline()) {
        m_services.toastId("error_net");
        return;
    }
    if (!acceptToolbarClick(m_w.camera, m_services.nowMs())) {
        xlog::logi("PC_APP:%d:[%s]: onCameraAction___operate_too_frequently", __LINE__,
                   "NCMeetingBottomBar::onCameraAction");
        return;
    }
    if (m_w.camera->getErrorButton()->isVisibleTo(m_w.camera)) {
        m_w.devices->onVedioErrorBtnClick();
        return;
    }
    if (!adapter->isInMeeting()) {
        m_services.toastId("no_meeting");
        return;
    }
    if (m_w.camera->getDisable()) {
        m_services.toastId("camera_disable");
        return;
    }
    if (on) {
        stopCamera();
        const int mode = m_w.mode != nullptr ? m_w.mode->getMode() : 0;
        // Type 0 is sent in mode 0 or without a mode button, and type 1 in any other mode. It goes
        // out only when a click stops the camera, not when setCaptureVideoStatus does.
        emit clickToastFuncOnBottomBar(mode != 0 ? 1 : 0);
    } else {
        startCamera();
    }
    m_w.popups->open(popup::None);
}

// Outside a meeting or with a disabled button the request is dropped without a toast, as no click
// is waiting for an answer. Otherwise it shares the two steps that a click uses, so button,
// adapter status and signal stay in step.
void MicCameraControl::setCaptureVideoStatus(bool bOpen) {
    if (!m_services.adapter->isInMeeting() || m_w.camera->getDisable()) {
        return;
    }
    if (bOpen) {
        startCamera();
    } else {
        stopCamera();
    }
}

void MicCameraControl::setCameraBtnStatus(bool bOn) { m_w.camera->setStatus(bOn); }

bool MicCameraControl::getCameraBtnStatus() const { return m_w.camera->getStatus(); }

// The sense is turned round: a plugged device, true, means a button that is not disabled, false.
void MicCameraControl::onNotifyMicStatus(bool isPlug) { m_w.mic->setDisable(!isPlug); }

void MicCameraControl::onNotifyCameraStatus(bool isPlug) {
    m_services.adapter->setVideoStatus(isPlug ? 2 : 1);
    m_w.camera->setDisable(!isPlug);
}

void MicCameraControl::showMediaSettingArrows() {
    m_w.mic->setMoreButtonHidden(false);
    m_w.camera->setMoreButtonHidden(false);
}

} // namespace bottombar
} // namespace kelo
