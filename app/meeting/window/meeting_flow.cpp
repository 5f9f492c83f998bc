/*
 * Carries one meeting window through its meeting: it sends create and join requests to the
 * adapter, acts on the queued results, and turns leaving, kicks, network trouble and alias replies
 * into signals for the window. Most outside calls go through m_seams, with the adapter, the
 * recording manager or a fixed default used when a seam is not set. Three fields steer the whole
 * course: m_bJoinFirst holds until a create or join has been handled to its end, m_nJoinResCode
 * keeps the latest result, and m_bClosing blocks new requests once the window is on its way out.
 */
#include "meeting/window/meeting_flow.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>

#include <limits>

#include <journal/xlog.h>
#include <norvicore/clock.h>
#include <norvicore/proto_my_info.h>

#include "doors/adapter/nc_sdk_adapter.h"
#include "media/recording/recording_manager.h"
#include "shell/config/nc_config.h"
#include "shell/widgets/plain_text.h"

namespace kelo {
namespace meetingwindow {

namespace {

// The window's texts live in its own translation context.
QString text(const char* id) {
    // Qt returns the id itself when it has no translation, so a missing entry shows up as the raw
    // id in the window.
    return QCoreApplication::translate("NCMeetingWidget", id);
}

const char kOfflineColor[] = "#ff6059";

// The meeting ids from 0 to 10 are no meeting.
constexpr uint64_t kLowestMeetingId = 10;

constexpr int kStatusJoining = 1;
constexpr int kStatusInRoom = 3;
constexpr int kStatusInMeeting = 7;
constexpr int kKickedByHost = 4;
constexpr int kLeftByNetwork = 102;
constexpr int kQuietLeaveMembers = 6;
constexpr int kReconnectTries = 5;

confkit::DeviceInfo defaultDevice() {
    confkit::DeviceInfo device;
    device.index = 0;
    return device;
}

uint64_t ownUid() {
    return ProtoMyInfo::instance()->getUid();
}

} // namespace

MeetingFlow::MeetingFlow(NCSDKAdapter* adapter, Seams seams, QObject* parent)
    : QObject(parent), m_pAdapter(adapter), m_seams(std::move(seams)) {
    // The adapter must not be null, as the methods below use it without a check. Queued delivery
    // means a result is handled from the event loop, after the request call that led to it has
    // returned.
    connect(adapter, &NCSDKAdapter::createMeetingRes, this, &MeetingFlow::onCreateMeetingRes, Qt::QueuedConnection);
    connect(adapter, &NCSDKAdapter::joinMeetingRes, this, &MeetingFlow::onJoinMeetingRes, Qt::QueuedConnection);
    connect(adapter, &NCSDKAdapter::meetingStatusChanged, this, &MeetingFlow::onMeetingStatusChanged,
            Qt::QueuedConnection);
    connect(adapter, &NCSDKAdapter::meetingUserKicked, this, &MeetingFlow::onMeetingUserKicked, Qt::QueuedConnection);
    connect(adapter, &NCSDKAdapter::memberLeaveOffline, this, &MeetingFlow::onMemberLeaveOffline,
            Qt::QueuedConnection);
    connect(adapter, &NCSDKAdapter::notifyNetworkStatus, this, &MeetingFlow::onNotifyNetworkStatus);
    connect(adapter, &NCSDKAdapter::pingStatusNotify, this, &MeetingFlow::onPingStatusNotify, Qt::QueuedConnection);
    connect(adapter, &NCSDKAdapter::netLevelChange, this, &MeetingFlow::updateNetLevel, Qt::QueuedConnection);
    connect(adapter, &NCSDKAdapter::leaveMeetingNotify, this, [this] { requestLeave(); }, Qt::QueuedConnection);
}

MeetingFlow::~MeetingFlow() = default;

bool MeetingFlow::online() const {
    return m_seams.isOnline ? m_seams.isOnline() : m_pAdapter->isNetworkOnline();
}

uint64_t MeetingFlow::now() const {
    return protoMonotonicTime64();
}

// Without an ask seam the answer is 0. The callers read that differently: requestLeave takes it as
// cancelled, joinFromUrlInvite does nothing, and onMeetingUserKicked closes the window.
int MeetingFlow::ask(const Question& question) const {
    return m_seams.ask ? m_seams.ask(question) : 0;
}

MediaConfig MeetingFlow::mediaConfig() const {
    return m_seams.mediaConfig ? m_seams.mediaConfig() : MediaConfig();
}

void MeetingFlow::showToast(const QString& message, int style, const QString& color) {
    emit toast(message, style, color);
}

void MeetingFlow::emitClose() {
    // Set before the signal, so that a slot called directly by closeWindow already finds new joins
    // and creations refused.
    m_bClosing = true;
    emit closeWindow();
}

// Mind the opposite senses: the camera is passed as open, the microphone as closed. The camera
// choice goes straight into the capture state, while the microphone choice is kept apart and only
// read by applyDeviceChoices.
void MeetingFlow::setCameraAndMicStatus(bool cameraOpen, bool micClosed) {
    m_bIsVideoCaptureOn = cameraOpen;
    m_bMicClosedChoice = micClosed;
}

// ---- requests

void MeetingFlow::joinMeeting(uint64_t meetingId, const QString& password, const QString& meetingCode,
                              bool openCamera, bool openMic, const std::string& name) {
    // A window that closed itself starts nothing: the meeting would go on behind it.
    if (m_bClosing) {
        xlog::logw("PC_APP:%d:[%s]: the window is closing, no join", __LINE__, "NCMeetingWidget::pJoinMeeting");
        return;
    }
    // Id 10 is still refused and 11 is the first to be joined. The password is kept only for an
    // accepted id; getQueryAliasListResult hands it to the adapter later.
    if (meetingId > kLowestMeetingId) {
        xlog::logi("PC_APP:%d:[%s]: meetingId=%llu", __LINE__, "NCMeetingWidget::pJoinMeeting",
                   static_cast<unsigned long long>(meetingId));
        m_pAdapter->joinMeeting(meetingId, password, openCamera, openMic, name);
        m_strMeetingPwd = password;
    } else {
        xlog::logi("PC_APP:%d:[%s]: no meeting id=%llu", __LINE__, "NCMeetingWidget::onJoinAction",
                   static_cast<unsigned long long>(meetingId));
        emit setJoinErrTip(text("join_meeting_fail"));
    }
    // onJoinMeetingRes reads this code when the join succeeds, to store it as the last meeting
    // code and as the adapter's invite code.
    m_strMeetingCode = meetingCode;
    emit meetingCodeChanged(meetingCode);
}

void MeetingFlow::createMeeting() {
    if (m_bClosing) {
        xlog::logw("PC_APP:%d:[%s]: the window is closing, no create", __LINE__, "NCMeetingWidget::pCreateMeeting");
        return;
    }
    xlog::logi("PC_APP:%d:[%s]: create", __LINE__, "NCMeetingWidget::pCreateMeeting");
    m_pAdapter->createMeeting();
}

// Joining by code does not join from here: the code is announced first and the join button pressed
// afterwards, so whoever handles the press can already have the code. With no code waiting in the
// adapter only the input is shown.
void MeetingFlow::createMeeting(bool joinByInviteCode) {
    emit showPwdInput(joinByInviteCode);
    if (joinByInviteCode) {
        emit codePanelHidden();
        const QString code = m_pAdapter->getInviteCode();
        if (!code.isEmpty()) {
            m_strMeetingCode = code;
            emit meetingCodeChanged(code);
            emit pressJoinButton();
        }
    } else {
        createMeeting();
    }
    emit keepAwake(true);
}

void MeetingFlow::joinFromUrlInvite(const QString& inviteCode, const QString& verifyCode) {
    if (!online()) {
        showToast(text("error_net"));
        return;
    }
    // A link to the meeting already under way is turned away here. The comparison needs the
    // adapter's invite code, which the create and join results set and requestLeave clears.
    if (inviteCode == m_pAdapter->getInviteCode()) {
        showToast(text("invite_url_same_code"));
        return;
    }
    // The switch leaves this meeting as the user's leave does: a running recording stops, and
    // the question says so.
    const int recording = m_seams.recordingStatus ? m_seams.recordingStatus()
                                                  : RecordingManger::GetInstance()->getRecordingStatus();
    Question q;
    q.content = QStringLiteral("%1%2").arg(text(recording == 1 ? "meeting_joinNew_recording" : "meeting_joinNew"),
                                           kelo::plaintext::isolated(inviteCode));
    q.mainText = text("msg_sure");
    q.cancelText = text("msg_cancel");
    // Nothing is left or joined here; the receiver of the signal does both. Answers other than 1
    // keep the current meeting.
    if (ask(q) == 1)
        emit closeCurAndJoingNew(inviteCode, verifyCode);
}

// Returns false only when a recording runs and the question is answered with 0; nothing has been
// changed by then. Otherwise the recording is told to leave, the invite code is cleared and the
// window is asked to close, in that order.
bool MeetingFlow::requestLeave() {
    const int recording = m_seams.recordingStatus ? m_seams.recordingStatus()
                                                  : RecordingManger::GetInstance()->getRecordingStatus();
    if (recording == 1) {
        Question q;
        q.content = text("recording.leave.tip");
        q.mainText = text("msg_sure");
        q.cancelText = text("msg_cancel");
        q.name = QStringLiteral("leaveMeetingBox");
        if (ask(q) == 0)
            return false;
    }
    if (m_seams.recordingLeave)
        m_seams.recordingLeave();
    else
        RecordingManger::GetInstance()->leave();
    m_pAdapter->setInviteCode(QString());
    showToast(text("leaveMetting_ing"));
    xlog::logi("PC_APP:%d:[%s]: emit closeWindow", __LINE__, "NCMeetingWidget::onCloseWidget");
    emitClose();
    // These values are back to those of a window that has not joined, which is just what
    // onCheckTimeOut looks for. It is m_bClosing, set by emitClose, that keeps the check from
    // closing the window a second time.
    m_bJoinFirst = true;
    m_nJoinResCode = -1;
    return true;
}

// For a window that is closing by another route: requests are blocked and the invite code cleared
// as after a leave, but no closeWindow is emitted.
void MeetingFlow::markClosed() {
    m_bClosing = true;
    m_pAdapter->setInviteCode(QString());
}

// ---- the one-second check

void MeetingFlow::onCheckTimeOut() {
    // A window whose first create or join has not succeeded in time closes itself, once.
    if (m_nCheckTicks < kFirstJoinTicks) {
        ++m_nCheckTicks;
    } else if (!m_bClosing && m_bJoinFirst && m_nJoinResCode != 0) {
        xlog::logi("PC_APP:%d:[%s]: rescode = %d, close meeting", __LINE__, "NCMeetingWidget::onCheckTimeOut",
                   m_nJoinResCode);
        emit createFail();
        emitClose();
    }
    if (!online()) {
        // updateNetLevel sets only 0 to 2, so level 3 stands for being offline.
        m_nNetLevel = 3;
        // The flag lets the first notice through whatever the clock reads; after that one follows
        // at most every kToastIntervalMs. A suppressed tick leaves without a signal, so a notice
        // already shown stays as it is.
        if (m_bOfflineToastShown && now() - m_nLastOfflineToastMs < kToastIntervalMs)
            return;
        showToast(text("offline_tip"), 1, kOfflineColor);
        m_nLastOfflineToastMs = now();
        m_bOfflineToastShown = true;
        emit offlineToast(true);
    } else {
        emit offlineToast(false);
    }
}

// ---- results

void MeetingFlow::onCreateMeetingRes(uint32_t rescode, uint64_t meetingId, QString inviteCode) {
    NCConfig::getInstance()->setLastMeetingCode(inviteCode);
    // Leaving here keeps m_nJoinResCode and m_bJoinFirst untouched, so the one-second check goes
    // on watching this creation.
    if (!online()) {
        showToast(text("error_net"));
        return;
    }
    emit placeWaterMark();
    xlog::logi("PC_APP:%d:[%s]: rescode=%u, meetingId=%llu", __LINE__, "NCMeetingWidget::onCreateMeetingRes", rescode,
               static_cast<unsigned long long>(meetingId));
    m_nJoinResCode = static_cast<int>(rescode);
    // A failed creation is told as such, before anything else: its reply carries no invite code
    // either, and leaving an empty meeting would only show "leaving meeting".
    if (rescode != 0) {
        emit createFail();
        emitClose();
        return;
    }
    if (inviteCode.isEmpty()) {
        // A meeting without an invite code cannot be shared or joined again: it is left, and
        // nothing of it (camera, microphone, preview) is started after that.
        requestLeave();
        return;
    }
    emit pageRequested(0);
    // Must be set before the alias queries are answered: getQueryAliasListResult finds the
    // meeting's entry by comparing with the adapter's invite code.
    m_pAdapter->setInviteCode(inviteCode);
    m_strMeetingCode = inviteCode;
    emit meetingCodeChanged(inviteCode);
    emit codeLabelVisible(true);
    emit roleType(true);
    emit micOpenCount(m_pAdapter->getMicOpenMemberCount());

    const MediaConfig config = mediaConfig();
    xlog::logi("setConfig autoAdjustShare = %d, autoAdjustVideo = %d, enableHdMode = %d", config.autoAdjustShare,
               config.autoAdjustVideo, config.enableHdMode);
    m_pAdapter->setMeetingConfig(config.autoAdjustShare, config.autoAdjustVideo, config.enableHdMode);

    // The creator's camera and microphone always open; the start-up choices are for joins.
    m_pAdapter->startCaptureVideo(0, 0);
    m_bIsVideoCaptureOn = true;
    // The flag takes the outcome of the start, not the wish, so a microphone that fails to open is
    // shown as closed by ownMicShown below.
    m_bIsAudioCaptureOn = m_pAdapter->startAudioCapture(defaultDevice(), true);
    if (!m_bIsAudioCaptureOn)
        emit micOpenFailed();
    // Everything that shows the own microphone learns its state: the share toolbar keeps its
    // own copy and would show it closed.
    emit ownMicShown(m_bIsAudioCaptureOn);

    emit startOwnPreview();
    QList<quint64> uids;
    for (const MeetingUser& user : m_pAdapter->getMeetingMembers())
        uids << user.uid;
    emit queryUserInfo(uids);
    emit queryAlias(m_pAdapter->getMeetingCode());
    // The recording gets the host role only while the local user is both the creator and the sole
    // member.
    if (m_pAdapter->getCreatorUid() == ownUid() && m_pAdapter->getMeetingUserCount(0) == 1) {
        if (m_seams.recordingRole)
            m_seams.recordingRole(kMemberRoleHost);
        else
            RecordingManger::GetInstance()->updateRole(kMemberRoleHost);
    }
    emit ownMemberCreated(m_pAdapter->getMeetingUserInfo(ownUid()));
    // From here on a joining status counts as a rejoin, and the one-second check no longer closes
    // the window.
    m_bJoinFirst = false;
}

// Settles the two capture flags and tells the buttons, but starts and stops no device;
// onJoinMeetingRes does that afterwards from the flags. It has to run before m_bJoinFirst is
// cleared, because a first join and a rejoin are treated differently.
void MeetingFlow::applyDeviceChoices() {
    const int n = m_pAdapter->getMemberListSize();
    const bool large = n >= kLargeMeeting;
    if (large && !m_bJoinFirst)
        return;  // a later result in a large meeting keeps the devices as they are
    // Both counts must reach kLargeMeeting for the devices to be forced off. If only the roster
    // does, a first join goes on to the user's choices further down.
    if (large && m_pAdapter->getMeetingUserCount(1) >= kLargeMeeting) {
        xlog::logi("PC_APP:%d:[%s]: member count is too much, close camera and mic", __LINE__,
                   "NCMeetingWidget::onJoinMeetingRes");
        // Read before the flags are overwritten, so that the toast names only what the user had
        // wanted open. Someone joining with both closed gets no toast.
        const bool cameraWanted = m_bIsVideoCaptureOn;
        const bool micWanted = !m_bMicClosedChoice;
        if (cameraWanted && micWanted)
            showToast(text("member too much, close camera and mic"));
        else if (cameraWanted)
            showToast(text("member too much, close camera"));
        else if (micWanted)
            showToast(text("member too much, close mic"));
        m_bIsVideoCaptureOn = false;
        m_bIsAudioCaptureOn = false;
        emit ownCameraShown(false);
        emit ownMicShown(false);
        return;
    }
    // Fewer members (or a large roster the meeting library does not count as large): the
    // camera and microphone follow the user's choices.
    emit ownCameraShown(m_bIsVideoCaptureOn);
    // A shown all-mute title outranks the user's choice. Without it a first join takes the choice
    // made beforehand, while a rejoin keeps the microphone as it was during the meeting.
    if (m_seams.allMuteTitleShown && m_seams.allMuteTitleShown()) {
        m_bIsAudioCaptureOn = false;
    } else if (m_bJoinFirst) {
        m_bIsAudioCaptureOn = !m_bMicClosedChoice;
    }
    emit ownMicShown(m_bIsAudioCaptureOn);
}

// Handles first joins and rejoins alike; m_bJoinFirst tells them apart until the last lines.
// Device choices come first, then the error texts, and only a result of 0 goes on to members,
// media, queries and the final state signals.
void MeetingFlow::onJoinMeetingRes(uint32_t resCode, uint64_t meetingId, double startStamp, uint32_t lockStatus,
                                   QList<MeetingUser> members) {
    xlog::logi("PC_APP:%d:[%s]: resCode=%d", __LINE__, "NCMeetingWidget::onJoinMeetingRes", static_cast<int>(resCode));
    m_nJoinResCode = static_cast<int>(resCode);
    if (!online())
        return;
    emit placeWaterMark();
    applyDeviceChoices();

    if (resCode != 0) {
        xlog::logi("joinMeeting rescode = %d", static_cast<int>(resCode));
        // Stays null when no tip belongs on the join page, as for an unlisted code while the
        // window is visible.
        const char* id = nullptr;
        switch (resCode) {
        case 2001: id = "join_meeting_not_exist"; break;
        case 2002: id = "joinMeeting_ended"; break;
        case 2003: id = "join_meeting_full"; break;
        case 2004: id = "join_meeting_locked"; break;
        case 2011: id = "meetingPwd_error"; break;
        default:
            // The meeting library keeps rejoining a meeting that is on screen: no text then.
            if (!(m_seams.windowVisible && m_seams.windowVisible()))
                id = "join_meeting_fail";
            else if (!m_bJoinFirst)
                // A rejoin the room server refused: the meeting's media have stopped, the user
                // is told on the window.
                showToast(text("join_meeting_fail"));
            break;
        }
        if (id != nullptr)
            emit setJoinErrTip(text(id));
        // m_bJoinFirst keeps its value here. After a failed first join the window thus stays open
        // for another try, until onCheckTimeOut finds the latest result still not 0.
        return;
    }

    const bool first = m_bJoinFirst;
    emit pageRequested(0);
    emit keepAwake(true);
    NCConfig::getInstance()->setLastMeetingCode(m_strMeetingCode);
    m_pAdapter->setInviteCode(m_strMeetingCode);

    m_listJoinUids.clear();
    uint64_t host = 0;
    const uint64_t own = ownUid();
    for (const MeetingUser& member : members) {
        m_listJoinUids << QString::number(member.uid);
        if (member.role == kMemberRoleHost)
            host = member.uid;
        if (member.uid != own)
            continue;
        // On a first join only the recording learns the own role in this loop. On a rejoin the
        // role may have changed meanwhile, so the window's role display, the all-mute title and
        // ownRoleOnRejoin are brought up to date.
        if (first) {
            if (m_seams.recordingRole)
                m_seams.recordingRole(member.role);
            else
                RecordingManger::GetInstance()->updateRole(member.role);
        } else {
            emit roleType(member.role == kMemberRoleHost);
            const int rule = m_seams.meetingRule ? m_seams.meetingRule() : 0;
            if (member.role == kMemberRoleHost && (rule == 1 || rule == 2))
                emit statusText(text("meeting_title_allMute"));
            emit ownRoleOnRejoin(member.role);
        }
    }
    // Only a rejoin can keep a share: on a first join keepShare is false whatever the toolbar
    // shows.
    const bool keepShare = !first && m_seams.shareToolbarVisible && m_seams.shareToolbarVisible();
    emit joinMembers(m_listJoinUids, members, keepShare);
    emit codeLabelVisible(true);
    emit joinSuccess();

    const MediaConfig config = mediaConfig();
    xlog::logi("setConfig autoAdjustShare = %d, autoAdjustVideo = %d, enableHdMode = %d", config.autoAdjustShare,
               config.autoAdjustVideo, config.enableHdMode);
    m_pAdapter->setMeetingConfig(config.autoAdjustShare, config.autoAdjustVideo, config.enableHdMode);

    // The flags decided by applyDeviceChoices are now applied to the devices. Both branches act,
    // because after a rejoin a device may still be running that has to be stopped.
    if (m_bIsVideoCaptureOn)
        m_pAdapter->startCaptureVideo(0, 0);
    else
        m_pAdapter->stopCaptureVideo();
    if (m_bIsAudioCaptureOn)
        m_bIsAudioCaptureOn = m_pAdapter->startAudioCapture(defaultDevice(), true);
    else
        m_pAdapter->stopAudioCapture(true);
    emit lockStatusChanged(lockStatus);
    if (host == own && m_bIsAudioCaptureOn)
        emit roleType(true);
    emit startOwnPreview();

    QList<quint64> uids;
    for (const MeetingUser& member : members) {
        // Guests are left out of the user info query, though they stay in m_listJoinUids and in
        // joinMembers.
        if (!member.isGuest())
            uids << member.uid;
    }
    emit queryUserInfo(uids);
    emit queryAlias(m_pAdapter->getMeetingCode());
    emit joinedWithCode(m_strMeetingCode);
    emit meetingClockStart(startStamp);
    if (!m_bIsAudioCaptureOn) {
        m_pAdapter->stopAudioCapture(true);
        MeetingUser me;
        me.uid = own;
        me.mic = kMemberDeviceClosed;
        m_pAdapter->updateUserMicStatus(me);
    }
    if (m_pAdapter->getMemberListSize() == 1)
        emit roleType(true);
    emit speakerStatusUpdate();
    emit muteStatus(!m_bIsAudioCaptureOn);
    // Cleared last, since applyDeviceChoices and the recording or rejoin branch above depend on
    // the old value. Later joining statuses are then taken as rejoins.
    m_bJoinFirst = false;
    xlog::logi("first join or start meeting, m_bJoinFirst = %d", m_bJoinFirst);
    (void)meetingId;
}

void MeetingFlow::onMeetingStatusChanged(uint64_t meetingId, int status) {
    // During a first join the same status falls through to the last branch and is only logged.
    if (status == kStatusJoining && !m_bJoinFirst) {
        // The meeting library joins the meeting under way again: the room server gave no sign of
        // life for longer than it waits (or no longer knows this member). Told until the meeting
        // is joined again or a ping gets through.
        xlog::logi("PC_APP:%d:[%s]: joining again", __LINE__, "NCMeetingWidget::onMeetingStatusChanged");
        showServerReconnecting();
        return;
    }
    if ((status == kStatusInRoom || status == kStatusInMeeting) && m_bSvrOfflineShown) {
        // Joined again: the room server answers.
        hideServerReconnecting();
    }
    // Status 3 reports the device check as false and status 7 as true, the latter also marking the
    // media as connected. Both reach resetMediaButtons at the end; other statuses return before
    // it.
    if (status == kStatusInRoom) {
        emit deviceCheck(false);
    } else if (status == kStatusInMeeting) {
        m_bIsConnectApVpSucess = true;
        emit mediaConnected();
        emit deviceCheck(true);
    } else {
        xlog::logi("PC_APP:%d:[%s]: status=%d", __LINE__, "NCMeetingWidget::onMeetingStatusChanged", status);
        return;
    }
    xlog::logi("UpdateMediaSetting vlid=%llu,status=%d", static_cast<unsigned long long>(meetingId), status);
    emit resetMediaButtons();
}

// ---- leaving

void MeetingFlow::onMeetingUserKicked(bool sameDevice, int reason) {
    xlog::logi("PC_APP:%d:[%s]: same=%d, reason=%d", __LINE__, "NCMeetingWidget::onMeetingUserKicked", sameDevice,
               reason);
    // The meeting is left before the question is asked, so that neither it nor the recording runs
    // on while the dialog waits for an answer.
    if (m_pAdapter->isInMeeting()) {
        if (m_seams.recordingLeave)
            m_seams.recordingLeave();
        else
            RecordingManger::GetInstance()->leave();
        m_pAdapter->leaveMeeting();
        xlog::logi("NCMeetingWidget::leaveMeeting End");
    }
    Question q;
    q.mainText = text("msg_sure");
    // sameDevice only matters for the other reasons, where it picks between the two texts.
    if (reason == kKickedByHost) {
        q.title = text("meeting_notify");
        q.content = text("admin_remove_user");
    } else {
        q.title = text("meeting_kicked");
        q.content = sameDevice ? text("meeting_same_msg") : text("meeting_finish");
    }
    const int result = ask(q);
    if (result == 0 || result == 1)
        emitClose();
}

void MeetingFlow::onMemberLeaveOffline(MeetingUser member, int reason) {
    if (member.uid == 0 || member.uid == ownUid())
        return;
    const QString name = member.name.isEmpty() ? QString::number(member.uid) : member.name;
    // A member lost through the network is announced in a meeting of any size. Other departures
    // are told only while the roster has 5 members or fewer, which keeps larger meetings quiet.
    if (reason == kLeftByNetwork)
        showToast(text("leave meeting offline").arg(kelo::plaintext::isolated(name)));
    else if (m_pAdapter->getMemberListSize() < kQuietLeaveMembers)
        showToast(text("someone_exit_meeting").arg(kelo::plaintext::isolated(name)));
}

// ---- network

void MeetingFlow::onNotifyNetworkStatus(bool online) {
    // Nothing hangs on this signal: the offline notice comes from onCheckTimeOut, which asks for
    // the network state on each tick.
    xlog::logi("Meeting NetworkStatus Changed");
    (void)online;
}

void MeetingFlow::onPingStatusNotify(int status, int tryTimes) {
    if (!online())
        return;
    if (status != 1)
        emit ownRowRefresh(m_pAdapter->getMeetingUserInfo(ownUid()));
    if (status == 0) {
        hideServerReconnecting();
    } else if (tryTimes == kReconnectTries) {
        showServerReconnecting();
    }
}

void MeetingFlow::showServerReconnecting() {
    // Offline, the network notice says more.
    if (!online())
        return;
    showToast(text("offline_svr_tip"), 1, kOfflineColor);
    emit offlineSvrToast(true);
    m_bSvrOfflineShown = true;
}

void MeetingFlow::hideServerReconnecting() {
    emit offlineSvrToast(false);
    m_bSvrOfflineShown = false;
}

// Levels up to 3 become 0, level 4 becomes 1, and 5 and 6 become 2. The mapped value is sent out
// each time, while a toast is considered only from level 4 on.
void MeetingFlow::updateNetLevel(int level) {
    xlog::logi("Net change level: %d ", level);
    if (level < 4)
        m_nNetLevel = 0;
    else if (level == 4)
        m_nNetLevel = 1;
    else if (level <= 6)
        m_nNetLevel = 2;
    emit netLevelChanged(m_nNetLevel);
    if (level <= 3)
        return;
    // Both kinds of toast below share this time stamp, so a camera hint also holds back the plain
    // notice for kToastIntervalMs, and the other way round.
    if (m_bPoorNetToastShown && now() - m_nLastPoorNetToastMs < kToastIntervalMs)
        return;
    // Outside video mode the own camera is what a poor network can still spare: the toast
    // suggests closing it, and the camera button closes this toast when the camera goes off.
    const int mode = m_seams.layoutMode ? m_seams.layoutMode() : 0;
    if (mode != 0 && m_seams.cameraOn && m_seams.cameraOn()) {
        emit funcToast(text("net is poor, pls"), text("close camera"));
        m_nLastPoorNetToastMs = now();
        m_bPoorNetToastShown = true;
        return;
    }
    QString message;
    if (m_nSplitViewCount == 4 && !m_bSvrOfflineShown)
        message = text("net is poor");
    else if (m_nSplitViewCount == 9)
        message = text("net is poor, switch to, change 4split");
    // With 4 tiles and the reconnecting notice up there is nothing to add. The time stamp is not
    // touched then, so the next report can show its toast at once.
    if (message.isEmpty())
        return;
    showToast(message);
    m_nLastPoorNetToastMs = now();
    m_bPoorNetToastShown = true;
}

// ---- alias chain

void MeetingFlow::getQueryAliasListResult(int rescode, QJsonObject value) {
    (void)rescode;
    // The reply is judged by its content, not by rescode: a missing or empty data object ends the
    // handling.
    const QJsonObject data = value.value("data").toObject();
    if (data.isEmpty())
        return;
    const QString invite = m_pAdapter->getInviteCode();
    for (const char* list : {"selfItems", "tenantItems"}) {
        for (const QJsonValue& entry : data.value(list).toArray()) {
            const QJsonObject item = entry.toObject();
            if (item.value("code").toString() != invite)
                continue;
            QString name = item.value("name").toString();
            if (name.isEmpty())
                name = text("Unnamed Meeting");
            emit aliasCode(m_strMeetingCode, name);
            if (item.value("has_password").toBool())
                m_pAdapter->setMeetingPwd(m_strMeetingPwd);
            // Ends the search of this list only. A code found in both lists is announced twice,
            // the tenantItems name last.
            break;
        }
    }
}

void MeetingFlow::getQueryAliasResult(int rescode, QJsonObject value) {
    (void)rescode;
    xlog::logi("alias meeting info : %s", QJsonDocument(value).toJson(QJsonDocument::Compact).constData());
    const QJsonObject data = value.value("data").toObject();
    QString name = data.value("name").toString();
    // Line breaks are taken out so that the name stays on one line wherever the two signals carry
    // it.
    name.remove('\n');
    emit aliasName(name);
    emit aliasCode(m_strMeetingCode, name);
    // Read as 64 bits and checked before the cast, because queryAliasPwd takes an int: 2147483647
    // is still passed on, 2147483648 is not. A missing id reads as 0 and ends the chain here.
    const qint64 id = data.value("id").toVariant().toLongLong();
    if (id > 0 && id <= std::numeric_limits<int>::max())
        emit queryAliasPwd(static_cast<int>(id));
}

void MeetingFlow::getALiasMeetingPwd(int rescode, QJsonObject value) {
    (void)rescode;
    // A reply without a password emits an empty string, so the receiver gets a signal for each
    // reply.
    emit aliasPassword(value.value("data").toObject().value("password").toString());
}

} // namespace meetingwindow
} // namespace kelo
