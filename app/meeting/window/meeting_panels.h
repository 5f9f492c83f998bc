// Stand-ins for the meeting window's panels that are built on their own (the bottom bar and
// the meeting information strip): each carries the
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

// The meeting information strip: name, code, password, lock mark, clock and counts.
class MeetingInfoStrip : public NCWidget {
    Q_OBJECT
public:
    explicit MeetingInfoStrip(QWidget* parent = nullptr);
    void setMeetingName(const QString& name) { m_name = name; }
    QString meetingName() const { return m_name; }
    void setMeetingPwd(const QString& pwd) { m_pwd = pwd; }
    QString meetingPwd() const { return m_pwd; }
    void setMeetingCode(const QString& code, const QString& name);
    QString meetingCode() const { return m_code; }
    void setMeetingCodeVisible(bool visible) { m_codeVisible = visible; }
    bool hasStatusText() const { return !m_status.isEmpty(); }
    void setStatusText(const QString& text) { m_status = text; }
    void onMeetingLockStatusChanged(uint32_t status);
    bool locked() const { return m_locked; }
    void startMeetingTime(double startStamp);
    QString getMeetingTime() const { return m_time; }
    void setMicOpenCount(int count) { m_micOpen = count; }
    void setMemberCount(int count) { m_members = count; }

private:
    QString m_name, m_pwd, m_code, m_status, m_time;
    bool m_codeVisible = false;
    bool m_locked = false;
    int m_micOpen = 0;
    int m_members = 0;
};

} // namespace meetingwindow
} // namespace kelo
