/*
 * Passes toolbar clicks to the adapter as admin operations and keeps the small states from which
 * the buttons are drawn. Click handlers leave those states alone: they move when a notification is
 * passed to a setter, as ToolbarNotifier does for the speaker and the all-mute rule. After that
 * the notifier has BtnWidgetMgr choose the page anew from the adapter's member data. The adapter's
 * signals are connected as queued, so the handlers run later from the event loop and read the
 * adapter as it is then. Speaker, mute and page state return to their start through
 * connectMeetingEnd.
 */
#include "doors/adapter/log_number.h"
#include "meeting/toolbar/toolbar_managers.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QUrl>

#include <journal/xlog.h>
#include <norvicore/clock.h>

#include "doors/adapter/nc_sdk_adapter.h"
#include "shell/config/site_url.h"
#include "shell/widgets/nc_icon_title_button.h"

namespace {

using kelo::ull;

// Used in two ways: compared with the role in a member record, and sent as the value of a role
// operation.
constexpr int kHostRole = 4;
constexpr int kOrdinaryRole = 0;
// Answers of the mute question, not rule values: 1 happens to equal kAllMuteLocked, but 100 has to
// be translated to kAllMuteUnlockable (2) before it is sent.
constexpr int kMuteResultLocked = 1;
constexpr int kMuteResultUnlockable = 100;
constexpr uint64_t kOneSecondMs = 1000;

// A host on one of these devices (a meeting-room terminal) leaves the local user only the
// get-host page.
bool isRoomDevice(int dt) { return dt == 8 || dt == 16; }


} // namespace

// The two signals are not merged, so a meeting end that raises both runs reset twice; a reset must
// bear being repeated. Each lambda holds its own copy of the function, so callers may pass a
// temporary. The receiver is the connection's context: once it is destroyed, a reset that captured
// it is no longer called.
void connectMeetingEnd(NCSDKAdapter* adapter, QObject* receiver, const std::function<void()>& reset) {
    QObject::connect(
        adapter, &NCSDKAdapter::meetingStatusChanged, receiver,
        [reset](uint64_t, int status) {
            if (status == confkit::MEETING_STATUS_LEFT) reset();
        },
        Qt::QueuedConnection);
    QObject::connect(adapter, &NCSDKAdapter::leaveMeetingNotify, receiver, [reset] { reset(); }, Qt::QueuedConnection);
}

// ---- SpeakerMgr ----

SpeakerMgr* SpeakerMgr::instance() {
    // Built at the first call, so the adapter is not asked for before then. The other instance()
    // functions follow the same pattern.
    static SpeakerMgr* manager = new SpeakerMgr(NCSDKAdapter::getAdapter());  // lives until the process ends
    return manager;
}

SpeakerMgr::SpeakerMgr(NCSDKAdapter* adapter) : m_adapter(adapter) {
    connectMeetingEnd(adapter, this, [this] { reset(); });
}

SpeakerMgr::~SpeakerMgr() = default;

// The uid is cleared before the signal, so a directly connected slot that asks curSpeaker()
// already gets 0.
void SpeakerMgr::reset() {
    m_nCurSpeaker = 0;
    emit sigSpeakerStatusChange(kSpeakerNobody);
}

// The state shown decides the request: nobody (0) asks for the role with 1, the local user (1)
// gives it up with 0. While another member speaks (2), nothing is sent.
void SpeakerMgr::onSpeakerBtnClick(int nStatus) {
    xlog::logi("[%s]: nStatus = %d", "SpeakerMgr::onSpeakerBtnClick", nStatus);
    if (nStatus == kSpeakerNobody) {
        m_adapter->adminOperation(UserKey::myUserKey(), ADMIN_OPERATE_TYPE_SPEAKER, 1);
    } else if (nStatus == kSpeakerMe) {
        m_adapter->adminOperation(UserKey::myUserKey(), ADMIN_OPERATE_TYPE_SPEAKER, 0);
    }
}

void SpeakerMgr::setCurSpeakerStatusChange(int nSpeakerType, uint64_t uid) {
    const MeetingUser me = m_adapter->getMeetingUserInfo(UserKey::myUserKey().uid);
    if (nSpeakerType == 1) {
        m_nCurSpeaker = uid;
        // Before the own record is in the roster its uid reads 0: any speaker is someone else.
        emit sigSpeakerStatusChange(uid == me.uid ? kSpeakerMe : kSpeakerOther);
    } else if (nSpeakerType == 0) {
        m_nCurSpeaker = 0;
        emit sigSpeakerStatusChange(kSpeakerNobody);
    } else if (nSpeakerType == 2) {
        // Announces the state without storing uid: curSpeaker() goes on returning what it returned
        // before.
        emit sigSpeakerStatusChange(kSpeakerOther);
    }
    xlog::logi("[%s]: nSpeakerType = %d, m_nCurSpeaker = %llu, myInfo.role = %d", "SpeakerMgr::setCurSpeakerStatusChange",
               nSpeakerType, ull(m_nCurSpeaker), me.role);
}

void SpeakerMgr::setUserSpeaker(uint64_t uid, int value) {
    const MeetingUser user = m_adapter->getMeetingUserInfo(uid);
    if (user.uid == 0) {
        // An operation for uid 0 would reach no member: the member left before the click.
        xlog::logw("[%s]: member %llu is not in the roster, nothing sent", "SpeakerMgr::setUserSpeaker", ull(uid));
        return;
    }
    // The key comes from the member record instead of being built from the uid alone, so the
    // operation carries whatever else that record's key holds.
    const UserKey key = user.key();
    m_adapter->adminOperation(key, ADMIN_OPERATE_TYPE_SPEAKER, static_cast<uint64_t>(value));
    xlog::logi("[%s]: set user Speaker: key.uid = %llu, Value = %d", "SpeakerMgr::setUserSpeaker", ull(key.uid), value);
}

// ---- ShareLinkMgr ----

ShareLinkMgr* ShareLinkMgr::instance() {
    static ShareLinkMgr* manager = new ShareLinkMgr(NCSDKAdapter::getAdapter());
    return manager;
}

ShareLinkMgr::ShareLinkMgr(NCSDKAdapter* adapter) : m_adapter(adapter) {}

ShareLinkMgr::~ShareLinkMgr() = default;

QString ShareLinkMgr::webHost() {
    return kelo::config::siteHost();
}

// For code 123 and password "a&b" the query reads invite_code=123&verification_code=a%26b. With an
// empty password the second parameter is left out altogether.
QString ShareLinkMgr::inviteLink(const QString& inviteCode, const QString& password) {
    // Query values are percent-encoded: a password holding "&", "#" or a blank must come back
    // as the same password, not end the link or start another parameter.
    const auto value = [](const QString& text) { return QString::fromLatin1(QUrl::toPercentEncoding(text)); };
    // The two-argument arg() fills both places in one pass. Filling them one after the other could
    // take a "%26" from an encoded value for a place marker. The password is appended afterwards
    // and so never goes through arg().
    QString link = QStringLiteral("https://%1/openApp?invite_code=%2").arg(webHost(), value(inviteCode));
    if (!password.isEmpty()) {
        link += QStringLiteral("&verification_code=") + value(password);
    }
    return link;
}

QString ShareLinkMgr::inviteText() const {
    const QString code = m_adapter->getInviteCode();
    // One pass matters here too, since the link may hold percent sequences that look like place
    // markers.
    return tr("InveiteCodeDefaultInfo").arg(code, inviteLink(code, m_adapter->getMeetingPwd()));
}

void ShareLinkMgr::copyInviteInfo() {
    QClipboard* clipboard = QGuiApplication::clipboard();
    if (clipboard == nullptr) {
        xlog::logw("[%s]: no clipboard", "ShareLinkMgr::copyInviteInfo");
        return;
    }
    clipboard->setText(inviteText(), QClipboard::Clipboard);
}

// ---- GetHostPerMgr ----

GetHostPerMgr* GetHostPerMgr::instance() {
    static GetHostPerMgr* manager = new GetHostPerMgr(NCSDKAdapter::getAdapter());
    return manager;
}

GetHostPerMgr::GetHostPerMgr(NCSDKAdapter* adapter) : m_adapter(adapter) {}

GetHostPerMgr::~GetHostPerMgr() = default;

// Only a request: the page of the button bar changes when a later notification leads to
// checkAndUpdateCurStackIndex.
void GetHostPerMgr::onGetHostBtnClick() {
    xlog::logi("[%s]: get Host permission", "GetHostPerMgr::onGetHostBtnClick");
    m_adapter->adminOperation(UserKey::myUserKey(), ADMIN_OPERATE_TYPE_ROLE, kHostRole);
}

// ---- LockMeetingMgr ----

LockMeetingMgr::LockMeetingMgr(NCSDKAdapter* adapter, QObject* parent) : QObject(parent), m_adapter(adapter) {}

LockMeetingMgr::~LockMeetingMgr() = default;

// m_nextAction is not flipped here but in setLockStatus. A second click before the meeting answers
// therefore repeats the same request instead of undoing it.
void LockMeetingMgr::onLockBtnClick() {
    if (m_nextAction == 1) {
        xlog::logi("[%s]: ADMIN_OPERATE_TYPE_LOCK lock the meeting", "LockMeetingMgr::onLockBtnClick");
        m_adapter->adminOperation(UserKey::myUserKey(), ADMIN_OPERATE_TYPE_LOCK, 1);
    } else {
        xlog::logi("[%s]: ADMIN_OPERATE_TYPE_LOCK unlock the meeting", "LockMeetingMgr::onLockBtnClick");
        m_adapter->adminOperation(UserKey::myUserKey(), ADMIN_OPERATE_TYPE_LOCK, 0);
    }
}

void LockMeetingMgr::setLockStatus(bool locked) {
    emit sigUpdateLockBtnStatus(locked);
    m_nextAction = locked ? 0 : 1;
}

// ---- MuteMgr ----

MuteMgr* MuteMgr::instance() {
    static MuteMgr* manager = new MuteMgr(NCSDKAdapter::getAdapter());
    return manager;
}

MuteMgr::MuteMgr(NCSDKAdapter* adapter) : m_adapter(adapter) {
    connectMeetingEnd(adapter, this, [this] { reset(); });
}

MuteMgr::~MuteMgr() = default;

// Goes through setStatus so that the buttons are told as well.
void MuteMgr::reset() {
    setStatus(kAllMuteOff);
}

// Translates the answer into a rule value: 1 is sent as 1, 100 as 2.
void MuteMgr::onMuteBtnClick(int nExecValue) {
    if (nExecValue == kMuteResultLocked) {
        xlog::logi("[%s]: Not Allow user open Mic", "MuteMgr::onMuteBtnClick");
        m_adapter->adminOperation(UserKey::myUserKey(), ADMIN_OPERATE_TYPE_ALL_MUTE, kAllMuteLocked);
    } else if (nExecValue == kMuteResultUnlockable) {
        xlog::logi("[%s]: Allow user open Mic", "MuteMgr::onMuteBtnClick");
        m_adapter->adminOperation(UserKey::myUserKey(), ADMIN_OPERATE_TYPE_ALL_MUTE, kAllMuteUnlockable);
    }
}

void MuteMgr::onUnMuteBtnClick() {
    m_adapter->adminOperation(UserKey::myUserKey(), ADMIN_OPERATE_TYPE_ALL_MUTE, kAllMuteOff);
}

// The signal carries no value, so listeners have to read getStatus(); the status must be stored
// before the signal goes out.
void MuteMgr::setStatus(int status) {
    m_status = status;
    emit sigUpdateMuteUnBtnStatus();
}

// ---- BtnWidgetMgr ----

BtnWidgetMgr* BtnWidgetMgr::instance() {
    static BtnWidgetMgr* manager = new BtnWidgetMgr(NCSDKAdapter::getAdapter());
    return manager;
}

BtnWidgetMgr::BtnWidgetMgr(NCSDKAdapter* adapter) : m_adapter(adapter) {
    connectMeetingEnd(adapter, this, [this] { reset(); });
}

BtnWidgetMgr::~BtnWidgetMgr() = default;

// Signals even when the page stays the same, so listeners must accept repeats.
void BtnWidgetMgr::choose(int page) {
    m_curIndex = page;
    emit sigUpdateCurIndex(page);
}

// The own role is looked at first and the host's device last, so the device check overrides the
// page chosen before it. One call can therefore signal twice: an ordinary member who is neither
// creator nor speaker, with a host on device type 8, gets page 4 and then page 0. A role other
// than host or ordinary keeps the current page unless the device check applies.
void BtnWidgetMgr::checkAndUpdateCurStackIndex() {
    const MeetingUser me = m_adapter->getMeetingUserInfo(UserKey::myUserKey().uid);
    const uint64_t creator = m_adapter->getCreatorUid();
    const bool speaker = me.speaker == 1;
    if (me.role == kHostRole) {
        choose(kPageHost);
    } else if (me.role == kOrdinaryRole) {
        if (me.uid == creator) {
            choose(speaker ? kPageMuteAndGetHost : kPageGetHost);
        } else {
            choose(speaker ? kPageMute : kPageEmpty);
        }
    }
    // The result of getCurRole() is used as a uid here, not as a role number.
    const MeetingUser host = m_adapter->getMeetingUserInfo(m_adapter->getCurRole());
    if (isRoomDevice(host.dt)) {
        choose(speaker ? kPageMuteAndGetHost : kPageGetHost);
    }
    xlog::logi("[%s]: myInfo.role = %d, myInfo.speaker = %d, CreatorID = %llu",
               "BtnWidgetMgr::checkAndUpdateCurStackIndex", me.role, me.speaker, ull(creator));
}

int BtnWidgetMgr::getCurIndex() const {
    xlog::logi("[%s]: getCurIndex = %d", "BtnWidgetMgr::getCurIndex", m_curIndex);
    return m_curIndex;
}

// ---- ToolbarNotifier ----

ToolbarNotifier::ToolbarNotifier(NCSDKAdapter* adapter, SpeakerMgr* speaker, MuteMgr* mute, BtnWidgetMgr* page,
                                 QObject* parent)
    : QObject(parent) {
    // The lambdas keep plain pointers to the managers, which must therefore outlive this notifier;
    // its connections end with it.
    const auto check = [page] { page->checkAndUpdateCurStackIndex(); };
    connect(
        adapter, &NCSDKAdapter::meetingRuleNotify, this,
        [mute, check](int rule, const QString& value, uint64_t) {
            // Text that is not a number reads as 0, the same as kAllMuteOff. The page check below
            // runs for other rules too.
            if (rule == ADMIN_OPERATE_TYPE_ALL_MUTE) mute->setStatus(value.toInt());
            check();
        },
        Qt::QueuedConnection);
    connect(
        adapter, &NCSDKAdapter::meetingSpeakerNotify, this,
        [speaker, check](int type, uint64_t uid) {
            // Nobody speaks any more: reported with the own uid.
            if (type == 1) {
                speaker->setCurSpeakerStatusChange(1, uid);
            } else {
                speaker->setCurSpeakerStatusChange(0, UserKey::myUserKey().uid);
            }
            check();
        },
        Qt::QueuedConnection);
    // The arguments of this signal and the next two are ignored, because the check reads the
    // member data itself.
    connect(adapter, &NCSDKAdapter::meetingRoleNotify, this, [check](int, uint64_t) { check(); }, Qt::QueuedConnection);
    connect(adapter, &NCSDKAdapter::sigUserUpdate, this, [check](const QList<MeetingUser>&) { check(); },
            Qt::QueuedConnection);
    connect(
        adapter, &NCSDKAdapter::joinMeetingRes, this,
        [check](uint32_t, uint64_t, double, uint32_t, const QList<MeetingUser>&) { check(); }, Qt::QueuedConnection);
}

ToolbarNotifier::~ToolbarNotifier() = default;

// ---- the click guard ----

bool acceptToolbarClick(NCIconTitleButton* button, uint64_t nowMs, int64_t guardMs) {
    // Joins the two stored parts into milliseconds: 1700000000 s and 250 ms give 1700000000250.
    const int64_t last = button->getLastClickSec() * static_cast<int64_t>(kOneSecondMs) + button->getLastClickMsec();
    const int64_t now = static_cast<int64_t>(nowMs);
    // With a guard of 200 and a last click at 1000, a click at 1150 is refused and one at 1200
    // accepted. A stored 0 means no click yet. A time before the last click is accepted, or a
    // clock set back would block the button until it caught up. A refused click stores nothing, so
    // rapid clicking still gets through once the guard has run out.
    if (last != 0 && now >= last && now - last < guardMs) {
        return false;
    }
    button->setLastClickSec(now / static_cast<int64_t>(kOneSecondMs));
    button->setLastClickMsec(now % static_cast<int64_t>(kOneSecondMs));
    return true;
}

bool acceptToolbarClick(NCIconTitleButton* button) {
    return acceptToolbarClick(button, protoSystemTime64());
}
