// MeetingFlow: the life of one meeting on the user's side, as the meeting window carries it,
// without the window: the join request, the create and join results (which devices open, the
// rule for large meetings, the error texts), the first-join time-out, the meeting status, the
// leave with its confirmation while recording, removal by the host or another login, members
// dropping out, the network notices and the alias chain of the information panel.
//
// It calls the adapter for meeting requests and emits one signal per effect on the window's
// widgets; the window connects those to its pages, bars and panels. Modal questions go through
// the ask seam, time through the monotonic clock of the base library (a test's manual clock),
// and what only the window knows (is it on screen, does the information panel show the all-mute
// title, the bottom bar's media settings) through small query seams.
//
// GUI thread only: the adapter's signals reach it queued.
#pragma once

#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>

#include "doors/adapter/meeting_user.h"

class NCSDKAdapter;

namespace kelo {
namespace meetingwindow {

// A modal question: the texts of the program's message box. An empty cancel text shows no
// cancel button.
struct Question {
    QString title;
    QString content;
    QString mainText;
    QString cancelText;
    // The box's object name, by which tests and the end-to-end driver find it (may be empty).
    QString name;
};

// The bottom bar's three media settings handed to the meeting library after a result.
struct MediaConfig {
    bool autoAdjustShare = false;
    bool autoAdjustVideo = false;
    bool enableHdMode = false;
};

class MeetingFlow : public QObject {
    Q_OBJECT
public:
    struct Seams {
        // The message box: 1 main button, 0 cancel or closed. Null: every question answers 0.
        std::function<int(const Question&)> ask;
        // Default: the adapter's online state.
        std::function<bool()> isOnline;
        // Default: RecordingManger's status (1 while recording), its leave and its role update.
        std::function<int()> recordingStatus;
        std::function<void()> recordingLeave;
        std::function<void(int)> recordingRole;
        // Whether the window is on screen (uncoded join failures stay silent then).
        std::function<bool()> windowVisible;
        // Whether the information panel shows the all-mute title.
        std::function<bool()> allMuteTitleShown;
        // Whether the floating share toolbar is up (a later join result keeps the shown share).
        std::function<bool()> shareToolbarVisible;
        std::function<MediaConfig()> mediaConfig;
        // The bottom bar's all-mute rule value (0 none, 1 locked, 2 self-unmute allowed).
        std::function<int()> meetingRule;
        // The bottom bar's layout mode (0 video, 1 quick speed, 2 audio) and its camera button.
        std::function<int()> layoutMode;
        std::function<bool()> cameraOn;
    };

    // Ticks of the one-second check within which the first create or join must succeed; the
    // tick after them closes the window. Ticks, not the clock: a GUI thread that stood still for
    // seconds gets one late tick, and that time was not spent waiting for an answer.
    static constexpr int kFirstJoinTicks = 10;
    // Least interval between two offline toasts and between two poor-network toasts.
    static constexpr uint64_t kToastIntervalMs = 60000;
    // Members from which the first join closes camera and microphone.
    static constexpr int kLargeMeeting = 15;

    // Connects to the adapter's signals (queued).
    MeetingFlow(NCSDKAdapter* adapter, Seams seams, QObject* parent = nullptr);
    ~MeetingFlow() override;

    // Start-up device wishes from the main window: camera open, microphone closed.
    void setCameraAndMicStatus(bool cameraOpen, bool micClosed);
    // The bottom bar's camera and microphone buttons changed the wishes.
    void setVideoCaptureOn(bool on) { m_bIsVideoCaptureOn = on; }
    void setAudioCaptureOn(bool on) { m_bIsAudioCaptureOn = on; }
    bool isVideoCaptureOn() const { return m_bIsVideoCaptureOn; }
    bool isAudioCaptureOn() const { return m_bIsAudioCaptureOn; }
    void setSplitViewCount(int count) { m_nSplitViewCount = count; }

    bool isJoinFirst() const { return m_bJoinFirst; }
    int joinResCode() const { return m_nJoinResCode; }
    bool isConnected() const { return m_bIsConnectApVpSucess; }
    int netLevel() const { return m_nNetLevel; }
    QString meetingCode() const { return m_strMeetingCode; }
    QString meetingPwd() const { return m_strMeetingPwd; }
    QStringList joinUids() const { return m_listJoinUids; }
    // Whether the window has been told to close (nothing more comes from the time-out then).
    bool isClosing() const { return m_bClosing; }

    // Requests.
    void joinMeeting(uint64_t meetingId, const QString& password, const QString& meetingCode, bool openCamera,
                     bool openMic, const std::string& name);
    void createMeeting();
    // The main window's "start meeting" (false) or a join by the pending invite code (true):
    // with the flag and an invite code the join-by-code panel presses its join button.
    void createMeeting(bool joinByInviteCode);
    // An invite link arriving while this meeting runs.
    void joinFromUrlInvite(const QString& inviteCode, const QString& verifyCode);
    // The user's or the meeting's leave; false when the user kept the meeting (recording).
    bool requestLeave();
    // The main window is about to delete the window.
    void markClosed();

    // A question of the window through its message-box seam: 1 main button, 0 cancel or closed.
    int ask(const Question& question) const;

public slots:
    // The window's one-second tick.
    void onCheckTimeOut();
    void onCreateMeetingRes(uint32_t rescode, uint64_t meetingId, QString inviteCode);
    void onJoinMeetingRes(uint32_t resCode, uint64_t meetingId, double startStamp, uint32_t lockStatus,
                          QList<MeetingUser> members);
    void onMeetingStatusChanged(uint64_t meetingId, int status);
    void onMeetingUserKicked(bool sameDevice, int reason);
    void onMemberLeaveOffline(MeetingUser member, int reason);
    void onNotifyNetworkStatus(bool online);
    void onPingStatusNotify(int status, int tryTimes);
    void updateNetLevel(int level);
    // Web-API replies of the alias chain.
    void getQueryAliasListResult(int rescode, QJsonObject value);
    void getQueryAliasResult(int rescode, QJsonObject value);
    void getALiasMeetingPwd(int rescode, QJsonObject value);

signals:
    // To the main window and the home pages.
    void closeWindow();
    void createFail();
    void joinSuccess();
    void setJoinErrTip(QString text);
    void closeCurAndJoingNew(QString inviteCode, QString verifyCode);
    // Toasts over the window: style 0 plain, 1 standing; color empty for the default.
    void toast(QString text, int style, QString color);
    // A suggestion with one button (the function toast): its text and the button's text.
    void funcToast(QString text, QString action);
    void offlineToast(bool shown);
    void offlineSvrToast(bool shown);
    // Pages and panels.
    void pageRequested(int index);
    void meetingCodeChanged(QString code);   // join-by-code panel and floating toolbar
    void pressJoinButton();                  // the join-by-code panel's join button
    void showPwdInput(bool show);
    void codePanelHidden();
    void codeLabelVisible(bool visible);
    void micOpenCount(int count);
    void lockStatusChanged(uint32_t status);
    void meetingClockStart(double startStamp);
    void placeWaterMark();
    void statusText(QString text);           // the all-mute title of the information panel
    void aliasCode(QString code, QString name);
    void aliasName(QString name);
    void aliasPassword(QString password);
    // Own devices as the buttons and the own tile show them.
    void ownCameraShown(bool open);
    void ownMicShown(bool open);
    void micOpenFailed();                    // the bottom bar's mute action shows the closed mic
    void roleType(bool host);
    void muteStatus(bool muted);
    void startOwnPreview();
    void deviceCheck(bool needOperate);
    void resetMediaButtons();
    void mediaConnected();                   // status 7: the current page subscribes again
    // Members of a result: the tiles are reconciled and refreshed and the member list refilled.
    void joinMembers(QStringList uids, QList<MeetingUser> members, bool keepShare);
    void ownRoleOnRejoin(int role);          // a later join result's own role for tiles and bars
    void ownMemberCreated(MeetingUser own);  // the creator's row of the member list
    void netLevelChanged(int level);         // every tile's network mark
    void ownRowRefresh(MeetingUser own);     // the own row of the member list
    void speakerStatusUpdate();
    // Web-API requests.
    void queryUserInfo(QList<quint64> uids);
    void queryAlias(QString code);
    void queryAliasPwd(int aliasId);
    void joinedWithCode(QString code);       // crash recovery's join record
    void keepAwake(bool on);

private:
    bool online() const;
    uint64_t now() const;
    void showToast(const QString& text, int style = 0, const QString& color = QString());
    void emitClose();
    // The room server does not answer: the standing notice that the meeting is being reconnected,
    // and its end when the server answers again.
    void showServerReconnecting();
    void hideServerReconnecting();
    void applyDeviceChoices();
    MediaConfig mediaConfig() const;

    NCSDKAdapter* m_pAdapter;
    Seams m_seams;
    int m_nCheckTicks = 0;
    bool m_bJoinFirst = true;
    int m_nJoinResCode = -1;
    bool m_bClosing = false;
    bool m_bIsVideoCaptureOn = true;
    bool m_bIsAudioCaptureOn = true;
    bool m_bMicClosedChoice = false;
    bool m_bIsConnectApVpSucess = false;
    QString m_strMeetingPwd;
    QString m_strMeetingCode;
    QStringList m_listJoinUids;
    int m_nNetLevel = 0;
    int m_nSplitViewCount = 4;
    bool m_bSvrOfflineShown = false;
    bool m_bOfflineToastShown = false;
    bool m_bPoorNetToastShown = false;
    uint64_t m_nLastOfflineToastMs = 0;
    uint64_t m_nLastPoorNetToastMs = 0;
};

} // namespace meetingwindow
} // namespace kelo
