// NCMeetingBottomBar: the 64-pixel toolbar at the bottom of the meeting window: the chat toggle
// and input on the left; share link, speaker, screen share, record, microphone, camera, members
// and leave on the right; the popups above them (settings, hints, error and permission notices),
// the device poll and the periodic consent and device check.
//
// The bar puts its helpers together and wires them: the popup registry (popup_registry.h), the
// devices and consent (bar_devices.h), the chat (bar_chat.h), the microphone and camera
// (mic_camera_control.h) and the screen share (share_control.h). Popups have the meeting window
// as parent; their anchors are in the window's coordinates. GUI thread only; the bar reaches the
// meeting only through the adapter.
#pragma once

#include <QPointer>
#include <QRect>
#include <QString>
#include <QTimer>

#include <cstdint>
#include <memory>

#include "dialogs/nc_device_tool.h"
#include "meeting/bottombar/bar_services.h"
#include "meeting/bottombar/popup_registry.h"
#include "shell/widgets/nc_title_bar.h"

class CMediaSettingWidget;
class NCArrowWidget;
class NCAudioErrorWidget;
class NCButton;
class NCIconTitleButton;
class NCIMMessageLineEdit;
class NCLabel;
class NCRadioButton;
class NCRecordFileWidget;
class QHBoxLayout;
class RecordingButton;
class ShareLinkButton;
class SpeakerButton;
class VideoLayoutModeButton;

namespace kelo {
namespace bottombar {
class BarChat;
class BarDevices;
class ChatBubbles;
class MicCameraControl;
class ShareControl;
} // namespace bottombar
} // namespace kelo

class NCMeetingBottomBar : public NCContentWidget {
    Q_OBJECT
public:
    static constexpr int kHeight = 64;

    // parent: the meeting window, parent of every popup. Services left empty are the program's.
    explicit NCMeetingBottomBar(QWidget* parent, kelo::bottombar::BarServices services = {});
    ~NCMeetingBottomBar() override;

    void setHeightOffset(int offset) { m_nHeightOffset = offset; }
    void setRoleType(bool bIsAdmin);
    void setMeetingRule(int nRule);
    int getMeetingRule() const;
    bool isAdmin() const;
    void setMicStatus(bool bClose, bool bNotify);
    void setMuteStatus(bool bMute);
    void setMicBtnStatus(bool bMuted);
    void setUnmuteAllowed(bool allowed);
    void setCaptureVideoStatus(bool bOpen);
    void setCameraBtnStatus(bool bOn);
    bool getCameraBtnStatus() const;
    void showMediaSettingArrows(int unused = 0);
    void setShareBtnStatus(bool bEnable);
    bool getAutoAdjustShare() const;
    bool getAutoAdjustVideo() const;
    bool getEnableHdMode() const;
    void setMeetingTime(const QString& text);
    void startDeviceCheck();
    void startDeviceCheckNoOperate();
    void placeMemberControlTip(bool bShow);
    void resetMemberButtonState();
    void reanchorPopups();
    void hideAllPopups();
    void setMediaSettingsValue(int value);
    // Installs other chat bubbles in place of the meeting's chat list (taken over).
    void setChatBubbles(kelo::bottombar::ChatBubbles* bubbles);

    NCIconTitleButton* getMicButton() const { return m_pMuteButton; }
    NCButton* getMuteErrorButton() const;
    NCButton* getMicMoreButton() const;
    NCButton* getCameraMoreButton() const;
    NCButton* getShareMoreButton() const;
    NCButton* getRecordTriangleButton() const;

    // For the window and tests.
    kelo::bottombar::PopupRegistry& popups() { return m_popups; }
    int currentPopup() const { return m_popups.current(); }
    int barTop() const { return m_nBarTop; }
    kelo::bottombar::BarGeometry geometryInWindow() const;
    NCIconTitleButton* cameraButton() const { return m_pCameraButton; }
    NCIconTitleButton* shareButton() const { return m_pShareButton; }
    NCIconTitleButton* memberButton() const { return m_pMemberButton; }
    NCIconTitleButton* exitButton() const { return m_pExitButton; }
    NCButton* barrageButton() const { return m_pBarrageButton; }
    RecordingButton* recordButton() const { return m_pRecordButton; }
    SpeakerButton* speakerButton() const { return m_pSpeakerButton; }
    ShareLinkButton* shareLinkButton() const { return m_pShareLinkButton; }
    VideoLayoutModeButton* modeButton() const { return m_pModeBtn; }
    NCIMMessageLineEdit* chatInput() const { return m_pImLineEdit; }
    kelo::bottombar::ChatBubbles* chatBubbles() const { return m_pChat.get(); }
    CMediaSettingWidget* audioSettings() const { return m_pAudioSettingWidget; }
    CMediaSettingWidget* videoSettings() const { return m_pVideoSettingWidget; }
    NCRadioButton* shareHdRadio() const { return m_pShareHdRadio; }
    NCArrowWidget* memberTip() const { return m_pMemberTipArrow; }
    QWidget* speakerHint() const;
    // The window's page label (window coordinates; empty when it is hidden): the speaker hint,
    // placed over the speaker button, is lifted above it where it would cover it.
    void keepSpeakerHintClearOf(const QRect& area);
    NCDeviceTool* deviceTool() { return &m_deviceTool; }
    QTimer* permissionTimer() { return &m_permissionCheckTimer; }
    kelo::bottombar::BarDevices* devices() const { return m_devices; }
    kelo::bottombar::BarChat* chat() const { return m_chat; }
    kelo::bottombar::MicCameraControl* micCamera() const { return m_micCamera; }
    kelo::bottombar::ShareControl* share() const { return m_share; }
    int rightSpacing() const { return m_nRightSpacing; }

signals:
    void exitAction();
    void shareDesktopStatusChanged(bool bIsShare);
    void audioStatusChanged(bool bIsOn);
    void videoStatusChanged(bool bIsOn);
    void memberListAction(QRect rect, bool bIsAmdin);
    void micOpenNumFull();
    void splitViewChanged(int nIndex);
    void updateLowRatioWidth(int nWidth);
    void shareCountDown(bool isStart);
    void sigVideoModelChange(int mode);
    void clickToastFuncOnBottomBar(int nType);
    void getMeetingTime();
    void cancelSpeakerByMyself();
    void sigHideWithoutVideo(bool hide);
    // A requested share countdown was cancelled.
    void shareCountDownCancelled();
    // The HD state of the shared screen, for the annotation layer.
    void shareHdStatusChanged(bool hd);

public slots:
    void onBarrageButtonAction();
    void onMemberButtonAction();
    void onShareButtonAction();
    void onRecordButtonAction();
    void onMuteButtonAction();
    void onCameraAction();
    void onShareStatusChanged(bool isShared);
    void onNotifyCameraStatus(bool isPlug);
    void onDeviceErrorChange();
    void onNotifyMicStatus(bool isPlug);
    void onImMsg(uint64_t nUid, QString strText);
    void clickVideoScreenBtnStatus(bool bIsShare);
    void onImCheckTimeOut();
    void onPermissionCheckTimeout();
    void onSetAudioBtnClick();
    void onSetVideoBtnClick();
    void onSetRecordBtnClick();
    void onAudioErrorBtnClick();
    void onVedioErrorBtnClick();
    void onShareMoreBtnClick();
    void onUpdateMediaSettingPos();
    void onImSendMsg(QString strMsg);
    void onWinOsDeviceNotify(bool bNeedOperate);
    void onUpdateDeviceList(bool bNeedOperate);
    void onShareCountDown(bool isStart);
    void onShareHdClick();
    void setShareHdBtnChecked(bool bChecked = false);
    void onHighVqosClick(bool bIsHigh);
    void showChatWidget(bool bShow);
    void videoModeChange(int mode);

private:
    void placeSpeakerHint();
    void pInitUI();
    void pInitLayout();
    void pInitStatus();
    void pInitConnect();
    void pInitHelpers();
    NCArrowWidget* makeHint(const QString& text, int fontSize, QSize labelSize, const QString& style, QSize extra,
                            const char* name, NCLabel** label);
    NCArrowWidget* makePermissionNotice(const QString& text, const char* name, bool micNotice);
    NCArrowWidget* makeErrorNotice(NCAudioErrorWidget* error, const char* name);
    void ensureBarTop();
    void computeBarTop();
    int windowWidth() const;
    void onSpeakerClick(int nStatus);
    void onShareLinkClick();
    void onModeTriangleClick();
    void onSettingsPopupHidden(int which);
    void openSettingsPopup(bool audio);

    QWidget* m_pParentWidget;
    kelo::bottombar::BarServices m_services;
    kelo::bottombar::PopupRegistry m_popups;
    kelo::bottombar::BarClickLimit m_clickLimit;
    QHBoxLayout* m_pLayout = nullptr;
    QWidget* m_pRow = nullptr;
    CMediaSettingWidget* m_pAudioSettingWidget = nullptr;
    CMediaSettingWidget* m_pVideoSettingWidget = nullptr;
    NCLabel* m_pMemberTipLabel = nullptr;
    NCArrowWidget* m_pMemberTipArrow = nullptr;
    NCButton* m_pBarrageButton = nullptr;
    VideoLayoutModeButton* m_pModeBtn = nullptr;
    ShareLinkButton* m_pShareLinkButton = nullptr;
    NCIconTitleButton* m_pMemberButton = nullptr;
    NCIconTitleButton* m_pShareButton = nullptr;
    NCArrowWidget* m_pShareTipArrowWidget = nullptr;
    RecordingButton* m_pRecordButton = nullptr;
    NCIconTitleButton* m_pMuteButton = nullptr;
    NCIconTitleButton* m_pCameraButton = nullptr;
    NCLabel* m_pAVTipLabel = nullptr;
    NCArrowWidget* m_pAVTipArrowWidget = nullptr;
    NCIconTitleButton* m_pExitButton = nullptr;
    NCLabel* m_pRecordErrLabel = nullptr;
    NCArrowWidget* m_pRecordErrArrowWidget = nullptr;
    std::unique_ptr<kelo::bottombar::ChatBubbles> m_pChat;
    NCIMMessageLineEdit* m_pImLineEdit = nullptr;
    QTimer m_permissionCheckTimer;
    int m_nHeightOffset = 0;
    NCDeviceTool m_deviceTool;
    NCRecordFileWidget* m_pRecordFileWidget = nullptr;
    NCArrowWidget* m_pCamePerArrow = nullptr;
    NCAudioErrorWidget* m_pVedioErrWidget = nullptr;
    NCArrowWidget* m_pVedioErrArrow = nullptr;
    NCArrowWidget* m_pMicPerArrow = nullptr;
    NCAudioErrorWidget* m_pAudioErrWidget = nullptr;
    NCArrowWidget* m_pAudioErrArrow = nullptr;
    NCRadioButton* m_pShareHdRadio = nullptr;
    SpeakerButton* m_pSpeakerButton = nullptr;
    int m_nBarTop = 0;
    // What the speaker hint keeps clear of (the window's page label), window coordinates.
    QRect m_speakerHintClearOf;
    int m_nRightSpacing = 20;

    kelo::bottombar::BarDevices* m_devices = nullptr;
    kelo::bottombar::BarChat* m_chat = nullptr;
    kelo::bottombar::MicCameraControl* m_micCamera = nullptr;
    kelo::bottombar::ShareControl* m_share = nullptr;
};
