/*
 * Turns sign-in, menu, invite and update events into an ordered series of window moves, made
 * through m_host, and service calls, made through m_meeting, m_updates and m_recording. Starting
 * or joining a meeting may send a code query; its request id is kept in m_startQuery or
 * m_joinQuery, and onMeetingIdByCodeRes() hands the later answer to the flow that still waits for
 * it. Start, join and cast share one time guard, and they set m_meetingAction, without which
 * onMeetingClose() does nothing. An invite is stored in the meeting service first and joined at
 * once when signed in, otherwise through onSignedIn().
 */
#include "program/routing/main_routing.h"

#include <QCoreApplication>
#include <QDir>

#include <journal/xlog.h>
#include <norvicore/clock.h>

#include "home/code/nc_meeting_code_rules.h"
#include "program/startup/startup_args.h"

namespace kelo {
namespace routing {

namespace {

const char* const kTag = "NCAppMainWindow";

} // namespace

// Only stores the pointers and calls none of them, so the host may still be under construction at
// this point.
MainRouting::MainRouting(IRoutingHost* host, IRoutingMeeting* meeting, IRoutingUpdates* updates,
                         IRoutingRecording* recording, QObject* parent)
    : QObject(parent), m_host(host), m_meeting(meeting), m_updates(updates), m_recording(recording) {}

MainRouting::~MainRouting() = default;

void MainRouting::startUpdateChecks() {
    m_updates->checkUpdate(false);
    m_updates->checkUpdate(true);
}

// An invite that came before sign-in is joined here. The pending mark has to be set before the
// join action, which ignores a stored code without it. If the time guard refuses the join, the
// mark stays set and the next accepted join action takes the invite.
void MainRouting::onSignedIn() {
    if (m_meeting->inviteCode().isEmpty())
        return;
    m_invitePending = true;
    onJoinMeetingAction();
}

// Zero means that no action has been marked yet, so the first one passes. With a last action at
// 1000 and a clock set back to 998, the difference wraps to 4294967294 and the action is allowed.
bool MainRouting::operateTooFrequently() const {
    if (m_lastActionTime == 0)
        return false;
    // Unsigned difference: a clock that went back reads as a long time ago.
    const uint32_t elapsed = protoSystemTimeInSecond() - m_lastActionTime;
    if (elapsed < kActionGuardSeconds) {
        xlog::logw("PC_APP:%d:[%s]: operate too frequenty.", __LINE__, kTag);
        return true;
    }
    return false;
}

// Called only once an action has passed the guard, so refused clicks do not lengthen the wait.
void MainRouting::markAction() { m_lastActionTime = protoSystemTimeInSecond(); }

void MainRouting::onStartMeetingAction() {
    if (operateTooFrequently())
        return;
    // Lets the next onMeetingClose() do its work; it returns early while this is false.
    m_meetingAction = true;
    xlog::logi("PC_APP:%d:[%s]: start meeting.", __LINE__, kTag);
    markAction();

    // The window has to exist before it is told to create the meeting. The two switches hold what
    // was last reported, or camera on and microphone off after a close.
    m_host->ensureMeetingWindow();
    m_host->meetingCreateInstant(m_cameraOn, m_microphoneOn);

    // The code the adapter holds tells whether the meeting service answers at all; an empty
    // answer fails the start. Without a code there is nothing to ask.
    const QString code = m_meeting->meetingCode();
    // Drops a join query still under way: its late answer then matches no kept id and is ignored.
    m_joinQuery = 0;
    if (code.isEmpty()) {
        m_startQuery = 0;
        m_host->present(Window::Meeting, Present::ShowNormalActivateRaise);
    } else {
        // The meeting window is presented only when the answer arrives. That answer is recognised
        // by the id stored here, so it has to come after the query call has returned.
        m_startQuery = m_meeting->queryMeetingIdByCode(code);
    }
    m_host->present(Window::Main, Present::Hide);
}

// Only kStartFailCode counts as a failed start; any other code brings up the meeting window,
// provided it still exists.
void MainRouting::startAnswered(const MeetingCodeResult& result) {
    if (result.code == kStartFailCode) {
        createMeetingFailTip();
        return;
    }
    if (m_host->hasMeetingWindow())
        m_host->present(Window::Meeting, Present::ShowNormalActivateRaise);
}

void MainRouting::onJoinMeetingAction() {
    // Set before the guard, unlike in the start and cast actions, so even a refused join lets a
    // later onMeetingClose() run.
    m_meetingAction = true;
    xlog::logi("PC_APP:%d:[%s]: onJoinMeetingAction", __LINE__, kTag);
    if (operateTooFrequently())
        return;
    xlog::logi("PC_APP:%d:[%s]: join meeting.", __LINE__, kTag);
    markAction();

    m_host->ensureMeetingWindow();
    m_host->meetingSetCameraAndMic(m_cameraOn, m_microphoneOn);

    const QString inviteCode = m_meeting->inviteCode();
    const QString verificationCode = m_meeting->meetingPassword();
    // The service may go on holding the code after it was used, so the pending mark decides that
    // an invite is asked for once. A join action without the mark only prepares the meeting
    // window.
    if (!inviteCode.isEmpty() && m_invitePending) {
        m_invitePending = false;
        m_host->homeFillJoin(inviteCode, verificationCode);
        xlog::logi("PC_APP:%d:[%s]: onClickJoinBtn, strInviteCode:%s", __LINE__, kTag, qUtf8Printable(inviteCode));
        m_startQuery = 0;
        // The answer brings back the code but not the password, so it is kept here for
        // joinAnswered().
        m_joinPassword = verificationCode;
        m_joinQuery = m_meeting->queryMeetingIdByCode(inviteCode);
        m_host->present(Window::Home, Present::ShowNormalActivateRaise);
    }
    m_host->present(Window::Main, Present::Hide);
}

void MainRouting::joinAnswered(const QString& code, const MeetingCodeResult& result) {
    // Taken out and cleared before the outcome is looked at, so a failed join leaves no password
    // behind for a later one.
    const QString password = m_joinPassword;
    m_joinPassword.clear();
    const kelo::code::MeetingCodeOutcome outcome = kelo::code::outcomeOf(result);
    if (!outcome.join) {
        // An error code is never taken for a meeting id: the join panel shows why instead.
        xlog::logw("PC_APP:%d:[%s]: invite code not resolved, code = %d", __LINE__, kTag, result.code);
        // The error id is looked up in the NCMeetingCodeWidget context, so its translation has to
        // exist there and not under this class.
        m_host->homeShowJoinError(code, QCoreApplication::translate("NCMeetingCodeWidget", outcome.errorId));
        return;
    }
    m_host->homeJoinMeeting(outcome.meetingId, password, code);
}

void MainRouting::onMeetingIdByCodeRes(quint64 requestId, const QString& code, const MeetingCodeResult& result) {
    // Zero is the idle value of both kept ids; without this check an answer numbered 0 would be
    // taken for a start that nobody asked for.
    if (requestId == 0)
        return;
    // If start query 7 is followed by join query 8, the join has reset m_startQuery, so answer 7
    // matches nothing and answer 8 goes to the join. Each id is cleared before its handler runs,
    // so a repeated answer is dropped.
    if (requestId == m_startQuery) {
        m_startQuery = 0;
        startAnswered(result);
    } else if (requestId == m_joinQuery) {
        m_joinQuery = 0;
        joinAnswered(code, result);
    }
}

// A type other than 0 or 1 keeps the current page and only brings the window up.
void MainRouting::showMeetingWidget(int type) {
    if (!m_host->hasMeetingWindow())
        return;
    if (type == 1)
        m_host->meetingSetPage(4);
    else if (type == 0)
        m_host->meetingSetPage(3);
    m_host->present(Window::Meeting, Present::ShowNormalRaise);
}

// Does not check for a running meeting itself; its callers ask isInMeeting() first.
void MainRouting::leaveRunningMeeting() {
    // A switch to another meeting, a forced update or an invite that closes the meeting leave it
    // here: the recording ends as the user's own leave ends it, and no later meeting inherits it.
    m_recording->leave();
    m_meeting->leaveMeeting();
    xlog::logi("PC_APP:%d:[%s]: NCSDKAdapter::leaveMeeting End", __LINE__, kTag);
}

// Removes just the meeting window: unlike onMeetingClose() it does not show the home window, reset
// the camera and microphone choice or clear m_meetingAction.
void MainRouting::onCloseJoinMeetingAction() {
    if (!m_host->hasMeetingWindow())
        return;
    if (m_meeting->isInMeeting())
        leaveRunningMeeting();
    // A start answer arriving after this must neither show a failure toast nor bring a window up.
    m_startQuery = 0;
    m_host->deleteMeetingWindow(false);
}

void MainRouting::onCastScreenAction() {
    if (operateTooFrequently())
        return;
    m_meetingAction = true;
    markAction();
    m_host->ensureCastWindow();
    m_host->present(Window::Cast, Present::Show);
    m_host->castSetInputFocus();
    xlog::logi("PC_APP:%d:[%s]: m_pContentWidget.count=%d", __LINE__, kTag, 3);
    // onCastScreenClose() undoes this: it looks for a minimized home window and restores it.
    m_host->present(Window::Home, Present::Minimize);
}

// Deletes the cast window, whereas onCastScreenClose() only hides it.
void MainRouting::onCloseCastScreenAction() {
    if (m_host->hasCastWindow())
        m_host->deleteCastWindow();
}

// Runs once per meeting action: m_meetingAction is cleared near the end, so a second close returns
// at once until a new start, join or cast. The window may already be gone; the state is then still
// reset and a cast still ended.
void MainRouting::onMeetingClose() {
    if (!m_meetingAction) {
        xlog::logi("PC_APP:%d:[%s]: return", __LINE__, kTag);
        return;
    }
    xlog::logi("PC_APP:%d:[%s]: NCAppMainWindow::onMeetingClose", __LINE__, kTag);
    m_startQuery = 0;
    if (m_host->hasMeetingWindow()) {
        if (m_meeting->isInMeeting())
            leaveRunningMeeting();
        m_host->deleteMeetingWindow(true);
        xlog::logi("PC_APP:%d:[%s]: meetingWidget_delete_end", __LINE__, kTag);
        // The home window is shown before the toast, which would go unseen on a hidden window.
        m_host->present(Window::Home, Present::ShowNormal);
        m_host->homeClearListSelection();
        if (!m_closeTip.isEmpty())
            m_host->showToast(m_closeTip);
        if (!m_host->updateDialogIsForce()) {
            // An update found during the meeting is offered once it is over.
            m_host->updateDialogStartCheck();
            // Offers whatever version m_updates holds at this moment; it does not wait for the
            // check begun just above.
            onShowUpdateAction();
        }
    } else {
        xlog::logi("PC_APP:%d:[%s]: meetingWidget_has_delete", __LINE__, kTag);
    }
    // Cleared even when no meeting window was left, so an old message cannot appear after a later
    // meeting.
    m_closeTip.clear();
    m_meetingAction = false;
    m_cameraOn = true;
    m_microphoneOn = false;
    xlog::logi("PC_APP:%d:[%s]: is Shared = %d", __LINE__, kTag, 0);
    m_host->homeShowTipWidget(0);
    // onCastScreenClose() asks again whether the cast window exists, so it copes with a window
    // that went away during castStop().
    if (m_host->hasCastWindow()) {
        m_host->castStop();
        onCastScreenClose();
    }
    xlog::logi("PC_APP:%d:[%s]: complete.", __LINE__, kTag);
}

void MainRouting::onMainWndHide() { m_host->present(Window::Home, Present::Hide); }

// The old meeting has to be closed first: in the other order the close would delete the window
// prepared for the new one. The code is stored even when the time guard refuses the join.
void MainRouting::onCloseCurAndJoingNew(const QString& inviteCode, const QString& password) {
    onMeetingClose();
    setInvideCodeFromUrl(inviteCode, password);
}

void MainRouting::onCastScreenClose() {
    xlog::logi("PC_APP:%d:[%s]: onCastScreenClose", __LINE__, kTag);
    if (m_host->hasCastWindow()) {
        if (m_meeting->isSharing()) {
            xlog::logi("PC_APP:%d:[%s]: NCSDKAdapter::getAdapter()->stopShare()", __LINE__, kTag);
            m_meeting->stopShare();
        }
        m_host->present(Window::Cast, Present::Hide);
        m_host->present(Window::Home, Present::Raise);
    }
    m_host->homeClearListSelection();
    // Raising alone does not restore a minimized window, so it is shown normally first. This also
    // runs when there is no cast window.
    if (m_host->isMinimized(Window::Home)) {
        m_host->present(Window::Home, Present::ShowNormal);
        m_host->present(Window::Home, Present::Raise);
    }
}

void MainRouting::onShareStatusChanged(bool isShared) {
    xlog::logi("PC_APP:%d:[%s]: is Shared = %d", __LINE__, kTag, isShared ? 1 : 0);
    if (!isShared && m_host->hasMeetingWindow())
        m_host->present(Window::Meeting, Present::ShowActivate);
}

void MainRouting::onChangeVideoStatus(bool isOn) { m_cameraOn = isOn; }

void MainRouting::onChangeAudioStatus(bool isOn) { m_microphoneOn = isOn; }

void MainRouting::createMeetingFailTip() { m_host->showToast(tr("start meeting fail")); }

void MainRouting::meetingEndedTip() {
    // The meeting window is still up and closes itself next: the home window says it once it
    // shows again (a toast on a hidden window is never seen).
    if (m_host->hasMeetingWindow())
        m_closeTip = tr("joinMeeting_ended");
    else
        m_host->showToast(tr("joinMeeting_ended"));
}

void MainRouting::shareKickSuccess() {
    if (!m_host->hasMeetingWindow())
        m_host->homeShowNormalWithTip();
}

void MainRouting::showJoinWidget(const QString& code) { m_host->homeShowJoinWidgetWithInfo(code); }

void MainRouting::onJoinByInvite() {
    onMeetingClose();
    m_host->homeShowJoinWidget();
}

void MainRouting::onUpdateTip(int index) { m_host->homeShowTipWidget(index); }

void MainRouting::onActiveApp(const QString& message) {
    xlog::logi("PC_APP:%d:[%s]: message=%s", __LINE__, kTag, qUtf8Printable(kelo::startup::loggableArgument(message)));

    // The window the user works in comes to the front: the login window, else the meeting
    // window, else the home window of a signed-in user (the login window for anyone else).
    if (m_host->isVisible(Window::Main))
        m_host->present(Window::Main, Present::BringForward);
    else if (m_host->hasMeetingWindow())
        m_host->present(Window::Meeting, Present::BringForward);
    else if (m_meeting->isSignedIn())
        m_host->present(Window::Home, Present::BringForward);
    else
        m_host->present(Window::Main, Present::BringForward);

    // The invite test comes first, so a message holding both an invite code and ".kelodata" is
    // handled as an invite.
    if (message.contains(QLatin1String("invite_code="))) {
        const kelo::startup::StartupArgs args = kelo::startup::parseStartupArgument(message);
        if (args.inviteCode.isEmpty()) {
            xlog::logw("PC_APP:%d:[%s]: invite without a usable code ignored", __LINE__, kTag);
            return;
        }
        const int status = m_meeting->meetingStatus();
        // In these three states an existing meeting window takes the invite itself; otherwise the
        // invite is stored and joined now or after sign-in.
        const bool inMeeting = status == kStatusInRoom || status == kStatusJoiningMedia || status == kStatusInMeeting;
        if (inMeeting && m_host->hasMeetingWindow())
            m_host->meetingJoinFromUrlInvite(args.inviteCode, args.verificationCode);
        else
            setInvideCodeFromUrl(args.inviteCode, args.verificationCode);
    } else if (message.contains(QLatin1String(".kelodata"))) {
        // The running program checks the path itself: only an existing regular file ending in
        // ".kelodata" is joined, whatever the later start has checked.
        // A later start sends the absolute path; a relative one would name a file of this
        // program's working folder instead.
        const QString path =
            QDir::isAbsolutePath(message) ? kelo::startup::acceptRecordingPath(message) : QString();
        if (path.isEmpty()) {
            xlog::logw("PC_APP:%d:[%s]: recording path refused", __LINE__, kTag);
            return;
        }
        xlog::logi("PC_APP:%d:[%s]: RecordingManger::GetInstance()->mergeFiles", __LINE__, kTag);
        m_recording->mergeFiles(path, m_meeting->isInMeeting());
    }
}

// The code and password are stored before any check, so they are kept for onSignedIn() when nobody
// is signed in.
void MainRouting::setInvideCodeFromUrl(const QString& code, const QString& verificationCode) {
    m_meeting->setInviteCode(code);
    m_meeting->setMeetingPassword(verificationCode);
    xlog::logi("PC_APP:%d:[%s]: setInvideCodeFromUrl InviteCode = %s", __LINE__, kTag, qUtf8Printable(code));
    // An invite to the very meeting being shared starts no new join; a different code, or the same
    // one without a share, goes on.
    if (m_meeting->isSharing() && code == m_meeting->meetingCode())
        return;
    if (m_meeting->isSignedIn()) {
        m_invitePending = true;
        onJoinMeetingAction();
    }
}

void MainRouting::onCheckUpdateResult(int code, const NCVersion& version) {
    // A reply that names no version offers nothing to update to.
    if (code != 0 || version.version.isEmpty()) {
        m_host->homeSetUpdateTipHidden(true);
        return;
    }
    // Only the value 1 forces; any other version found is optional and just reveals the home
    // window's update tip.
    const bool forced = version.force == 1;
    m_host->traySetUpdateForced(forced);
    // A forced update closes the running meeting before its dialog appears. When the dialog is
    // already visible, a repeated result closes nothing again.
    if (forced && !m_host->isVisible(Window::Update)) {
        m_host->present(Window::Main, Present::Hide);
        onMeetingClose();
        m_host->updateDialogSetManualCheck(false);
        m_host->updateDialogSetVersion(version);
        m_host->present(Window::Update, Present::ShowCentredRaise);
    }
    m_host->homeSetUpdateTipHidden(false);
}

void MainRouting::onShowUpdateAction() {
    if (!m_updates->hasNewVersion())
        return;
    // A download already on screen is brought forward instead of offering the version again.
    if (!m_host->isVisible(Window::Download)) {
        m_host->updateDialogSetManualCheck(false);
        m_host->updateDialogSetVersion(m_updates->version());
        m_host->present(Window::Update, Present::ShowCentredOnTop);
    } else {
        m_host->present(Window::Download, Present::ShowCentredRaise);
    }
}

void MainRouting::onMenuBarUpdateAction() {
    if (m_host->isVisible(Window::Download)) {
        m_host->present(Window::Download, Present::ShowCentredRaise);
        return;
    }
    // Marked as manual before the check starts, so the dialog already holds the mark when a result
    // arrives.
    m_host->updateDialogSetManualCheck(true);
    m_host->present(Window::Update, Present::ShowCentredRaise);
    m_host->updateDialogStartCheck();
}

// Once this dialog is visible, the two update actions above show it instead of the update dialog.
void MainRouting::onStartDownloadAction(const NCVersion& version) {
    m_host->downloadDialogStart(version);
    m_host->present(Window::Download, Present::ShowCentredRaise);
}

} // namespace routing
} // namespace kelo
