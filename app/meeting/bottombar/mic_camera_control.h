// The microphone and camera buttons of the bottom bar: the host's mute rules, the audio-only
// layout mode, the privacy consent, device presence and the 200 ms double-click guard of each
// button, and the meeting window's own requests on them.
//
// Button states: the microphone's status true means muted; the camera's status true means the
// camera is on.
#pragma once

#include <QObject>

#include <functional>

#include "meeting/bottombar/bar_services.h"
#include "meeting/bottombar/popup_registry.h"

class CMediaSettingWidget;
class NCIconTitleButton;
class VideoLayoutModeButton;

namespace kelo {
namespace bottombar {

class BarDevices;

// Whether a member may open the microphone under the all-mute rule: refused when the rule is 1
// and the member is not host, not capturing, not the speaker and was not asked to unmute.
bool unmuteRefused(int meetingRule, bool isAdmin, bool capturing, bool isSpeaker, bool unmuteAllowed);

class MicCameraControl : public QObject {
    Q_OBJECT
public:
    struct Widgets {
        NCIconTitleButton* mic = nullptr;
        NCIconTitleButton* camera = nullptr;
        CMediaSettingWidget* audioSettings = nullptr;
        CMediaSettingWidget* videoSettings = nullptr;
        PopupRegistry* popups = nullptr;
        VideoLayoutModeButton* mode = nullptr;
        BarDevices* devices = nullptr;
    };

    MicCameraControl(const BarServices& services, Widgets widgets, QObject* parent = nullptr);
    ~MicCameraControl() override;

    void setRoleType(bool bIsAdmin);
    bool isAdmin() const { return m_isAdmin; }
    void setMeetingRule(int nRule);
    int getMeetingRule() const { return m_meetingRule; }
    void setUnmuteAllowed(bool allowed) { m_unmuteAllowed = allowed; }
    bool unmuteAllowed() const { return m_unmuteAllowed; }

    void setMicStatus(bool bClose, bool bNotify);
    void setMuteStatus(bool bMute);
    void setMicBtnStatus(bool bMuted);
    void setCaptureVideoStatus(bool bOpen);
    void setCameraBtnStatus(bool bOn);
    bool getCameraBtnStatus() const;
    void showMediaSettingArrows();

signals:
    void audioStatusChanged(bool closed);
    void videoStatusChanged(bool on);
    void clickToastFuncOnBottomBar(int nType);

public slots:
    void onMuteButtonAction();
    void onCameraAction();
    void onNotifyMicStatus(bool isPlug);
    void onNotifyCameraStatus(bool isPlug);

private:
    bool audioMode() const;
    void stopCamera();
    void startCamera();
    confkit::MediaDeviceItem chosenMicrophone() const;

    BarServices m_services;
    Widgets m_w;
    bool m_isAdmin = false;
    int m_meetingRule = 0;
    bool m_unmuteAllowed = false;
};

} // namespace bottombar
} // namespace kelo
