// Stand-ins for the meeting window's panels that are built on their own (the bottom bar): each carries the
// operations and signals the window uses, keeps what it is told so tests can read it, and
// shows a plain page. The window holds them under the names the real panels will take.
#pragma once

#include <QString>

#include "nc_widget.h"

class NCButton;
class NCSDKAdapter;

namespace kelo {
namespace meetingwindow {

// The bottom toolbar: exit, camera and microphone buttons and the state the window sets.
class MeetingBottomBarPanel : public NCWidget {
    Q_OBJECT
public:
    static constexpr int kHeight = 64;
    explicit MeetingBottomBarPanel(QWidget* parent = nullptr);

    // The adapter its camera button acts on.
    void setAdapter(NCSDKAdapter* adapter) { m_adapter = adapter; }
    void setHeightOffset(int offset) { m_heightOffset = offset; }
    void setCameraBtnStatus(bool on) { m_cameraOn = on; }
    bool getCameraBtnStatus() const { return m_cameraOn; }
    void setMicBtnStatus(bool closed) { m_micClosed = closed; }
    bool micClosed() const { return m_micClosed; }
    void setRoleType(bool host) { m_host = host; }
    bool isAdmin() const { return m_host; }
    void setMuteStatus(bool muted) { m_muted = muted; }
    bool muteStatus() const { return m_muted; }
    void setMeetingRule(int rule) { m_rule = rule; }
    int getMeetingRule() const { return m_rule; }
    bool getAutoAdjustShare() const { return true; }
    bool getAutoAdjustVideo() const { return true; }
    bool getEnableHdMode() const { return false; }
    void setMeetingTime(const QString& time) { m_time = time; }
    void startDeviceCheck(bool needOperate);
    void resetMediaBtnStatus() {}
    void resetMemberButtonState() {}
    void updatePanelHeights() {}
    int deviceChecks() const { return m_deviceChecks; }
    void setShareHdBtnChecked(bool checked) { m_shareHd = checked; }
    bool shareHdChecked() const { return m_shareHd; }
    void setMediaSettingsValue(int value) { m_mediaSettings = value; }
    int mediaSettingsValue() const { return m_mediaSettings; }
    NCButton* exitButton() const { return m_exit; }

signals:
    void exitAction();
    void videoStatusChanged(bool on);
    void audioStatusChanged(bool closed);
    void getMeetingTime();

public slots:
    // The microphone button's own action: closes it (the create result's failed open).
    void onMuteButtonAction();
    // The camera button's own action: stops or starts the own camera and says so.
    void onCameraAction();
    void onWinOsDeviceNotify(bool needOperate);
    void closePopupsOnMax();

private:
    NCButton* m_exit = nullptr;
    NCSDKAdapter* m_adapter = nullptr;
    int m_heightOffset = 0;
    bool m_cameraOn = false;
    bool m_micClosed = true;
    bool m_host = false;
    bool m_muted = false;
    int m_rule = 0;
    int m_deviceChecks = 0;
    bool m_shareHd = true;
    int m_mediaSettings = 0;
    QString m_time;
};

} // namespace meetingwindow
} // namespace kelo
