// MainRouting: how the main window routes the user's start, join and cast actions from the home
// window into the meeting window and the cast-screen window, closes them again, keeps an invite
// code until the user is signed in, takes the messages of a later start (invite links and
// recording paths) and prompts for updates.
//
// It decides; the windows act. The main window owns the home, meeting, cast-screen and update
// windows and implements IRoutingHost; its slots forward here. The meeting adapter, the update
// checker and the recording manager stand behind small interfaces (adapter-backed versions in
// routing_services.h), so tests drive every path with fakes. Time is read through the base
// library's clock (protoSystemTimeInSecond), so tests move it with a manual clock.
//
// GUI thread only. The meeting-code queries are asynchronous: the answer comes back through
// onMeetingIdByCodeRes (connected from NCSDKAdapter::meetingIdByCodeRes), and only the answer to
// the latest query of a start or a join is acted on.
#pragma once

#include <QObject>
#include <QString>

#include <cstdint>

#include "dialogs/nc_updater_tool.h"
#include "doors/adapter/meeting_user.h"

namespace kelo {
namespace routing {

// The top-level windows the routing shows and hides.
enum class Window {
    Main,     // the login window
    Home,     // the home window (shown while signed in)
    Meeting,  // the meeting window (none or one)
    Cast,     // the cast-screen window (none or one)
    Update,   // the update-check dialog
    Download, // the installer download dialog
};

// How a window is brought up (or down). Each names the Qt calls, in this order.
enum class Present {
    Show,                    // show()
    Hide,                    // hide()
    Raise,                   // raise()
    Minimize,                // the home window minimises itself (NCHomePagesWidget::minimizeWindow)
    ShowNormal,              // show(), showNormal()
    ShowNormalRaise,         // showNormal(), show(), raise()
    ShowNormalActivateRaise, // showNormal(), activateWindow(), raise(), show()
    ShowActivate,            // show(), activateWindow()
    BringForward,            // shown (normal when minimised), raised and activated
    ShowCentredRaise,        // shown in the centre of its screen, raise()
    ShowCentredOnTop,        // shown centred, Qt::WindowStaysOnTopHint added, raise(), show(), activateWindow()
};

// What the routing asks of the main window: its own windows and their widgets.
class IRoutingHost {
public:
    virtual ~IRoutingHost() = default;

    virtual void present(Window window, Present how) = 0;
    // False for a window that does not exist.
    virtual bool isVisible(Window window) const = 0;
    virtual bool isMinimized(Window window) const = 0;

    // Meeting window.
    virtual bool hasMeetingWindow() const = 0;
    // Creates the meeting window when there is none (no parent), wires it and centres it on the
    // primary screen (pGetMeetingWidget).
    virtual void ensureMeetingWindow() = 0;
    // The home page's wishes, then an instant meeting: onChangeVideoStatus (camera),
    // setBottomCameraIconStatus (camera), audioStatusChanged (microphone), pCreateMeeting (false).
    virtual void meetingCreateInstant(bool cameraOn, bool microphoneOn) = 0;
    // NCMeetingWidget::setCameraAndMicStatus before a join.
    virtual void meetingSetCameraAndMic(bool cameraOn, bool microphoneOn) = 0;
    // NCMeetingWidget::setCurStackedWidget.
    virtual void meetingSetPage(int page) = 0;
    // NCMeetingWidget::joinFromUrlInvite: the meeting window refuses its own code or offers to
    // leave the current meeting.
    virtual void meetingJoinFromUrlInvite(const QString& code, const QString& verificationCode) = 0;
    // Ends the meeting window: markClosed → onMarkCloseFlag, else close(); then deleteLater and
    // forget it.
    virtual void deleteMeetingWindow(bool markClosed) = 0;

    // Cast-screen window.
    virtual bool hasCastWindow() const = 0;
    // Creates the cast-screen window when there is none (parent: the main window) and wires it,
    // the home window's end-cast button included, once per window (pGetCastScreenWidget).
    virtual void ensureCastWindow() = 0;
    virtual void castSetInputFocus() = 0;
    // KeloCastScreenWidget::onStopCastBtnClick.
    virtual void castStop() = 0;
    // close(), deleteLater, forget it.
    virtual void deleteCastWindow() = 0;

    // Home window.
    // setJoinCode (code), showPasswordText (verification code).
    virtual void homeFillJoin(const QString& code, const QString& verificationCode) = 0;
    // emitJoinInputChanged (code), then joinMeeting (meetingId, verification code as password,
    // code, camera on, microphone on, no display name).
    virtual void homeJoinMeeting(quint64 meetingId, const QString& verificationCode, const QString& code) = 0;
    // The join panel filled with code, showing an error text (an invite code that did not resolve).
    virtual void homeShowJoinError(const QString& code, const QString& errorText) = 0;
    // clearListSelectionAndStyle (1), clearListSelection (1).
    virtual void homeClearListSelection() = 0;
    virtual void homeShowTipWidget(int index) = 0;
    virtual void homeShowJoinWidget() = 0;
    virtual void homeShowJoinWidgetWithInfo(const QString& code) = 0;
    virtual void homeShowNormalWithTip() = 0;
    virtual void homeSetUpdateTipHidden(bool hidden) = 0;
    // A toast on the home window, centred, 5000 ms.
    virtual void showToast(const QString& text) = 0;

    // Update and download dialogs, tray.
    virtual bool updateDialogIsForce() const = 0;
    virtual void updateDialogStartCheck() = 0;
    virtual void updateDialogSetManualCheck(bool manual) = 0;
    virtual void updateDialogSetVersion(const NCVersion& version) = 0;
    virtual void downloadDialogStart(const NCVersion& version) = 0;
    virtual void traySetUpdateForced(bool forced) = 0;
};

// The meeting adapter as the routing reads it.
class IRoutingMeeting {
public:
    virtual ~IRoutingMeeting() = default;
    // 3 in the room, 5 joining media, 7 in the meeting with media, 9 left.
    virtual int meetingStatus() const = 0;
    virtual bool isInMeeting() = 0;
    virtual void leaveMeeting() = 0;
    virtual bool isSharing() = 0;
    virtual void stopShare() = 0;
    virtual QString meetingCode() const = 0;
    virtual QString inviteCode() const = 0;
    virtual void setInviteCode(const QString& code) = 0;
    virtual QString meetingPassword() const = 0;
    virtual void setMeetingPassword(const QString& password) = 0;
    // The signed-in user's record holds a cookie.
    virtual bool isSignedIn() const = 0;
    // Starts a meeting-code query; its answer reaches MainRouting::onMeetingIdByCodeRes with the
    // returned request number.
    virtual quint64 queryMeetingIdByCode(const QString& code) = 0;
};

// The update checker.
class IRoutingUpdates {
public:
    virtual ~IRoutingUpdates() = default;
    // true: ask now; false: (re)start the periodic check.
    virtual void checkUpdate(bool immediately) = 0;
    virtual bool hasNewVersion() const = 0;
    virtual NCVersion version() const = 0;
};

// The recording manager.
class IRoutingRecording {
public:
    virtual ~IRoutingRecording() = default;
    // Joins the pieces of the recording of a checked ".kelodata" path: the whole folder, or, while
    // a meeting runs (inMeeting, the manager's single-file join), that one piece.
    virtual void mergeFiles(const QString& path, bool inMeeting) = 0;
    // The meeting is being left: its recording ends as at the user's own leave (stopped, its
    // pieces joined, the join's result told) and recording is not allowed until the next
    // meeting allows it.
    virtual void leave() = 0;
};

class MainRouting : public QObject {
    Q_OBJECT
public:
    // Actions closer than this (whole seconds) to the previous start, join or cast do nothing.
    static constexpr uint32_t kActionGuardSeconds = 3;
    // The code query's answer that fails an instant meeting (an empty answer).
    static constexpr int kStartFailCode = 3;
    // Meeting statuses that count as being in a meeting for an invite of a later start.
    static constexpr int kStatusInRoom = 3;
    static constexpr int kStatusJoiningMedia = 5;
    static constexpr int kStatusInMeeting = 7;

    // None of them is owned; all must outlive the routing.
    MainRouting(IRoutingHost* host, IRoutingMeeting* meeting, IRoutingUpdates* updates, IRoutingRecording* recording,
                QObject* parent = nullptr);
    ~MainRouting() override;

    // The update checks of the main window's construction: the periodic check, then one now.
    void startUpdateChecks();
    // After a successful login: an invite code that arrived before it is joined now.
    void onSignedIn();

    bool meetingActionFlag() const { return m_meetingAction; }
    bool invitePending() const { return m_invitePending; }
    bool cameraWish() const { return m_cameraOn; }
    bool microphoneWish() const { return m_microphoneOn; }
    uint32_t lastActionTime() const { return m_lastActionTime; }

    // The anti-repeat guard: true (and a warning logged) when the previous action was less
    // than kActionGuardSeconds ago.
    bool operateTooFrequently() const;

public slots:
    void onStartMeetingAction();
    void onJoinMeetingAction();
    // Type 1: the join page (4); type 0: the start page (3); other types keep the page.
    void showMeetingWidget(int type);
    void onCloseJoinMeetingAction();
    void onCastScreenAction();
    void onCloseCastScreenAction();
    void onMeetingClose();
    void onMainWndHide();
    void onCloseCurAndJoingNew(const QString& inviteCode, const QString& password);
    void onCastScreenClose();
    void onShareStatusChanged(bool isShared);
    void onChangeVideoStatus(bool isOn);
    void onChangeAudioStatus(bool isOn);
    void createMeetingFailTip();
    // The meeting window closes itself when the server ended the meeting; the home window says why.
    void meetingEndedTip();
    void shareKickSuccess();
    void showJoinWidget(const QString& code);
    void onJoinByInvite();
    void onUpdateTip(int index);
    // The message of a later start: an invite query, a recording path, or anything else (which
    // only brings the program forward).
    void onActiveApp(const QString& message);
    // Keeps an invite code in the adapter and joins it when signed in.
    void setInvideCodeFromUrl(const QString& code, const QString& verificationCode);
    void onCheckUpdateResult(int code, const NCVersion& version);
    void onShowUpdateAction();
    void onMenuBarUpdateAction();
    void onStartDownloadAction(const NCVersion& version);
    // The answer of a meeting-code query.
    void onMeetingIdByCodeRes(quint64 requestId, const QString& code, const MeetingCodeResult& result);

private:
    // Said on the home window when the meeting window has closed (why the meeting ended).
    QString m_closeTip;
    void markAction();
    // Leaves the meeting the adapter is in: its recording ends first, as at the user's leave.
    void leaveRunningMeeting();
    void startAnswered(const MeetingCodeResult& result);
    void joinAnswered(const QString& code, const MeetingCodeResult& result);

    IRoutingHost* m_host;
    IRoutingMeeting* m_meeting;
    IRoutingUpdates* m_updates;
    IRoutingRecording* m_recording;

    bool m_meetingAction = false;
    uint32_t m_lastActionTime = 0;
    bool m_invitePending = false;
    bool m_cameraOn = true;
    bool m_microphoneOn = false;

    // The code queries in flight (0: none).
    quint64 m_startQuery = 0;
    quint64 m_joinQuery = 0;
    QString m_joinPassword;
};

} // namespace routing
} // namespace kelo
