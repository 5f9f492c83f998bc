/*
 * Applies the meeting's rule, role and speaker notifications to the meeting window. The three
 * handlers are queued slots that read the members from the adapter, change the widgets in m_parts
 * and reach the rest of the window through m_hooks. Being offline produces a toast but stops none
 * of them. The all-mute rule goes through applyAllMute, and the role and speaker handlers ask for
 * that rule again later, because a change of role changes what it means for the local user. The
 * status text in the info strip doubles as the memory that an all-mute is shown.
 */
#include "meeting/window/host_rules.h"

#include <QCoreApplication>
#include <QStackedWidget>

#include <journal/xlog.h>

#include "doors/adapter/log_number.h"
#include "doors/adapter/nc_sdk_adapter.h"
#include "media/layout/nc_video_layout_widget.h"
#include "media/video/nc_video_widget.h"
#include "meeting/info/nc_meeting_rtt_widget.h"
#include "meeting/members/member_list_model.h"
#include "shell/widgets/plain_text.h"

namespace kelo {
namespace meetingwindow {

namespace host_rules_detail {

// The translation context must stay "NCMeetingWidget", although the calls come from another class:
// texts are looked up by context and id, and a failed lookup returns the bare id to the user.
QString ruleText(const char* id) {
    return QCoreApplication::translate("NCMeetingWidget", id);
}

// Members counted from which a replayed all-mute at the first join closes the microphone quietly.
constexpr int kQuietAllMuteMembers = 15;

} // namespace host_rules_detail

using namespace host_rules_detail;

// Each part between commas gives one entry, and a bad one becomes 0 instead of being dropped:
// "[12, 34]" gives 12 and 34, "12,x" gives 12 and 0, and an empty value gives a single 0. Only the
// digits 0 to 9 are accepted, which rules out signs that toULongLong might take.
QList<uint64_t> readRuleUids(const QString& value) {
    QString list = value;
    list.remove('[');
    list.remove(']');
    QList<uint64_t> uids;
    for (const QString& part : list.split(',', Qt::KeepEmptyParts)) {
        const QString digits = part.trimmed();
        bool ok = !digits.isEmpty();
        for (const QChar c : digits)
            ok = ok && c >= '0' && c <= '9';
        // toULongLong sets ok to false when the number does not fit in 64 bits, so an overflowing
        // entry also ends up as 0.
        const qulonglong uid = ok ? digits.toULongLong(&ok, 10) : 0;
        uids.append(ok ? static_cast<uint64_t>(uid) : 0);
    }
    return uids;
}

// Unreadable entries read as 0, so without the first test an own uid that is still 0 would count
// as named by a malformed list.
bool ruleNamesUid(const QString& value, uint64_t uid) {
    return uid != 0 && readRuleUids(value).contains(uid);
}

HostRules::HostRules(WindowParts parts, std::shared_ptr<WindowHooks> hooks, QObject* parent)
    : QObject(parent), m_parts(parts), m_hooks(std::move(hooks)) {
    NCSDKAdapter* a = m_parts.adapter;
    connect(a, &NCSDKAdapter::meetingRuleNotify, this, &HostRules::onMeetingRuleNotify, Qt::QueuedConnection);
    // This handle is kept so that disconnectRole can end the role notifications alone; rules and
    // speaker changes keep arriving.
    m_roleConnection = connect(a, &NCSDKAdapter::meetingRoleNotify, this, &HostRules::onMeetingRoleStatusChange,
                               Qt::QueuedConnection);
    connect(a, &NCSDKAdapter::meetingSpeakerNotify, this, &HostRules::onMeetingSpeakerStatusChange,
            Qt::QueuedConnection);
}

HostRules::~HostRules() = default;

void HostRules::disconnectRole() {
    disconnect(m_roleConnection);
}

// The hook, when set, replaces the adapter's answer entirely.
bool HostRules::online() const {
    return m_hooks->isOnline ? m_hooks->isOnline() : m_parts.adapter->isNetworkOnline();
}

// A null arg means the text has no place to fill. An empty but non-null arg is still filled in, so
// a caller with an empty name leaves no bare place marker behind.
void HostRules::toast(const char* id, const QString& arg) {
    QString text = ruleText(id);
    if (!arg.isNull())
        text = text.arg(kelo::plaintext::isolated(arg));
    hookCall(m_hooks->toast, text);
}

// The flag lives either behind the hooks or in m_bSpeakerCancel. Getter and setter hooks must be
// set together; with just one of them, writes and reads would go to different places.
bool HostRules::speakerCancelRequested() const {
    return m_hooks->speakerCancelRequested ? m_hooks->speakerCancelRequested() : m_bSpeakerCancel;
}

void HostRules::setSpeakerCancelRequested(bool requested) {
    if (m_hooks->setSpeakerCancelRequested)
        m_hooks->setSpeakerCancelRequested(requested);
    else
        m_bSpeakerCancel = requested;
}

void HostRules::setAllMuteTitle(bool shown) {
    if (m_parts.infoStrip != nullptr)
        m_parts.infoStrip->setStatusText(shown ? ruleText("meeting_title_allMute") : QString());
}

// Any status text counts as the all-mute title. Without an info strip the answer is false, which
// also skips the microphone step at the end of applyAllMute.
bool HostRules::allMuteTitleShown() const {
    return m_parts.infoStrip != nullptr && m_parts.infoStrip->hasStatusText();
}

// The camera and microphone rules carry a list of uids and act only if the own uid is in it; the
// all-mute rule carries a single number. Unknown rules change nothing but still refresh the
// buttons at the end.
void HostRules::onMeetingRuleNotify(int nRule, QString strValue, uint64_t nCts) {
    // Offline: the user is told, and the rule still applies (a host's rule must not be lost).
    if (!online()) {
        toast("error_net");
        xlog::logi("PC_APP:%d:[%s]: onMeetingRuleNotify_net_error", __LINE__, "NCMeetingWidget::onMeetingRuleNotify");
    }
    const uint64_t own = UserKey::myUserKey().uid;
    const bool named = ruleNamesUid(strValue, own);
    xlog::logi("PC_APP:%d:[%s]: onMeetingRuleNotify nRule = %d, nCts = %llu", __LINE__,
               "NCMeetingWidget::onMeetingRuleNotify", nRule, kelo::ull(nCts));
    switch (nRule) {
    case kRuleCloseCamera:
        if (named) {
            hookCall(m_hooks->closeCamera);
            toast("admin_close_video");
        }
        break;
    case kRuleOpenCamera:
        if (named)
            toast("admin_open_Camera");
        break;
    case kRuleCloseMic:
        if (named) {
            hookCall(m_hooks->closeMic);
            toast("admin_close_mic");
        }
        break;
    case kRuleOpenMic:
        if (named) {
            // The host cannot open the microphone from afar: the user is told and is allowed to
            // unmute, but the device is left as it is. The camera rule above likewise shows just a
            // toast.
            toast("admin_open_mic");
            hookCall(m_hooks->setUnmuteAllowed, true);
        }
        break;
    case kRuleAllMute:
        applyAllMute(strValue.trimmed().toInt(), nCts, nRule);
        break;
    default:
        break;
    }
    hookCall(m_hooks->updateBtnWidget);
}

// Values 1 and 2 mute and 0 lifts; any other value still reaches the muteStatus and setMeetingRule
// hooks but brings no toast. An admin gets the title and the muted members, without the closeMic
// call. For others the speaker flag decides whether the own microphone is closed.
void HostRules::applyAllMute(int v, uint64_t nCts, int nRule) {
    NCSDKAdapter* a = m_parts.adapter;
    hookCall(m_hooks->muteStatus, v);
    const bool muting = v == 1 || v == 2;
    if (hookOr(m_hooks->isAdmin, false)) {
        if (v == 0) {
            setAllMuteTitle(false);
            toast("thoast_all_nMute");
        } else if (muting) {
            a->setAllMute();
            if (m_parts.videoLayout != nullptr)
                m_parts.videoLayout->setAllMute();
            setAllMuteTitle(true);
            toast("thoast_all_mute");
        }
    } else {
        const UserKey ownKey = UserKey::myUserKey();
        const MeetingUser me = a->getMeetingUserInfo(ownKey.uid);
        if (v == 0) {
            // Lifting is handled only if the title was up, so a 0 that arrives with no all-mute
            // shown passes silently. The title goes away for any nCts, the toast appears only for
            // 0.
            if (allMuteTitleShown()) {
                setAllMuteTitle(false);
                if (nCts == 0)
                    toast("thoast_myself_nMute");
            }
        } else if (muting && me.speaker != 0) {
            // The speaker is not muted.
            setAllMuteTitle(true);
        } else if (muting) {
            // me was copied before this call, so me.mic below still tells whether the microphone
            // was open before the mute.
            hookCall(m_hooks->closeMic);
            a->setAllMute();
            if (m_parts.videoLayout != nullptr)
                m_parts.videoLayout->setAllMute();
            // After the first join the toast is always shown. At the first join it needs an open
            // microphone and a small meeting: a count of 14 shows it, 15 does not.
            const bool firstJoin = hookOr(m_hooks->isJoinFirst, false);
            if (!firstJoin || (a->getMeetingUserCount(1) < kQuietAllMuteMembers && me.mic == kMemberDeviceOpen))
                toast("thoast_myself_mute");
            setAllMuteTitle(true);
        }
        xlog::logi("PC_APP:%d:[%s]: cts setMicStatus", __LINE__, "NCMeetingWidget::onMeetingRuleNotify");
        xlog::logi("PC_APP:%d:[%s]: cts = %llu, nLastAudioStamp = %llu, nOperateType = %d", __LINE__,
                   "NCMeetingWidget::onMeetingRuleNotify", kelo::ull(nCts), kelo::ull(a->getLastMicOpenTime()), nRule);
        // Reads the title after the branches above have set or cleared it, so it runs after a mute
        // and is skipped once a 0 has lifted it. Capture, button, own tile and whiteboard are set
        // together to keep them in agreement; a speaker is left out.
        if (allMuteTitleShown() && me.speaker == 0) {
            hookCall(m_hooks->setAudioCaptureOn, false);
            hookCall(m_hooks->setMicBtnStatus, true);
            if (m_parts.videoLayout != nullptr) {
                if (NCUserVideoWidget* tile = m_parts.videoLayout->getPlayer(ownKey))
                    tile->setMicStatus(true);
            }
            hookCall(m_hooks->whiteboardAudioStatus, false);
        }
    }
    // Comes last, after title and microphone are settled. The role and speaker handlers later ask
    // for the rule through the meetingRule hook.
    hookCall(m_hooks->setMeetingRule, v);
}

// Handles the own role first, then the parts that show any member's role. The buttons are
// refreshed last, when layouts, speaker state and member row are up to date.
void HostRules::onMeetingRoleStatusChange(int nRoleType, uint64_t nUid) {
    NCSDKAdapter* a = m_parts.adapter;
    if (!online()) {
        toast("error_net");
        xlog::logi("PC_APP:%d:[%s]: onMeetingRoleStatusChange, net error.", __LINE__,
                   "NCMeetingWidget::onMeetingRoleStatusChange");
    }
    xlog::logi("PC_APP:%d:[%s]: onMeetingRoleStatusChange, nRoleType = %d, nUid = %llu", __LINE__,
               "NCMeetingWidget::onMeetingRoleStatusChange", nRoleType, kelo::ull(nUid));
    const uint64_t own = UserKey::myUserKey().uid;
    if (nUid == own) {
        hookCall(m_hooks->recordingRole, nRoleType);
        if (nRoleType == kMemberRoleHost) {
            hookCall(m_hooks->createSuccess);
            // A user who is alone in the meeting becomes host without a toast.
            if (a->getValidMemberCount() > 1)
                toast("set_user_admin");
            hookCall(m_hooks->setRoleType, true);
            // An all-mute may already be running when the user becomes host. The title is then set
            // from the stored rule, without waiting for another rule notification.
            const int rule = hookOr(m_hooks->meetingRule, 0);
            if (rule == 1 || rule == 2)
                setAllMuteTitle(true);
        } else {
            // Asks for the role held so far, so it has to come before setRoleType(false); a user
            // who was not admin has nothing to lose and sees no toast.
            if (hookOr(m_hooks->isAdmin, false))
                toast("remove_user_admin");
            hookCall(m_hooks->setRoleType, false);
        }
    } else if (nRoleType == kMemberRoleHost) {
        // Another member became host, so the local user is not host any longer. Another member
        // losing the role says nothing about the local user and leaves this alone.
        hookCall(m_hooks->setRoleType, false);
    }

    hookCall(m_hooks->updateUserLayout);
    if (m_parts.videoLayout != nullptr)
        m_parts.videoLayout->setRole(nUid, nRoleType);
    if (m_parts.screenLayout != nullptr) {
        if (NCShareVideoWidget* tile = m_parts.screenLayout->getSharePlayer()) {
            const UserKey share = hookOr(m_hooks->curShareKey, UserKey());
            tile->setRole(share.uid == nUid && nRoleType == kMemberRoleHost ? kMemberRoleHost : 0);
        }
    }
    updateSpeakerMgrStatus();
    if (m_parts.memberRows != nullptr)
        m_parts.memberRows->updateUserInfo(a->getMeetingUserInfo(nUid));
    hookCall(m_hooks->updateBtnWidget);
}

// The test against 0 keeps an empty share key from matching an own uid that is 0 as well. The
// adapter must also report a running share, as the key alone does not prove one.
bool HostRules::ownShareRunning() const {
    const UserKey share = hookOr(m_hooks->curShareKey, UserKey());
    const uint64_t own = UserKey::myUserKey().uid;
    return share.uid != 0 && share.uid == own && m_parts.adapter->isSharing();
}

// Does not check that a share is running; callers ask ownShareRunning first. The window's share
// state and button are switched off before the adapter stops, and the whiteboard and a minimized
// window follow after it.
void HostRules::stopOwnShare() {
    hookCall(m_hooks->screenStatusChanged, false);
    hookCall(m_hooks->shareButtonStatus, false);
    xlog::logi("PC_APP:%d:[%s]: NCSDKAdapter::getAdapter()->stopShare()", __LINE__,
               "NCMeetingWidget::onMeetingSpeakerStatusChange");
    m_parts.adapter->stopShare();
    xlog::logi("PC_APP:%d:[%s]: setSceenToolVisible  false", __LINE__, "NCMeetingWidget::onMeetingSpeakerStatusChange");
    hookCall(m_hooks->whiteboardShareStatus, false, true);
    hookCall(m_hooks->showNormalIfMinimized);
}

// Three cases matter: the local user becomes speaker, the local user stops being speaker, or
// another member takes over while the local user is sharing. In the last two a running own share
// is ended. The common steps around them run for each notification.
void HostRules::onMeetingSpeakerStatusChange(int nSpeaker, uint64_t nUid) {
    NCSDKAdapter* a = m_parts.adapter;
    xlog::logi("PC_APP:%d:[%s]: SpeakerStatusChange nSpeaker = %d, uid = %llu", __LINE__,
               "NCMeetingWidget::onMeetingSpeakerStatusChange", nSpeaker, kelo::ull(nUid));
    if (!online()) {
        toast("error_net");
        xlog::logi("PC_APP:%d:[%s]: onMeetingSpeakerStatusChange_net_error", __LINE__,
                   "NCMeetingWidget::onMeetingSpeakerStatusChange");
    }
    // One copy of the member list serves the whole handler, so hooks that run in between cannot
    // change what the later loops see. updateSpeakerMgrStatus fetches a new list at the end.
    const QList<MeetingUser> members = a->getMeetingMembers();
    hookCall(m_hooks->updatePageManageWidget);
    hookCall(m_hooks->updateUserLayout);
    if (m_parts.videoLayout != nullptr)
        m_parts.videoLayout->setSpeakerStatus(nUid, nSpeaker);

    const uint64_t own = UserKey::myUserKey().uid;
    QString changeText;
    for (const MeetingUser& member : members) {
        // The text is only prepared here and shown further down if an own share is stopped. A
        // member without a name appears by uid, such as "42".
        if (member.uid == nUid && member.uid != own) {
            changeText = ruleText("thoast_speaker_change")
                             .arg(kelo::plaintext::isolated(member.name.isEmpty() ? QString::number(member.uid)
                                                                         : member.name));
        }
        // When a speaker role ends, the names in the layout are set again for all members. The own
        // entry takes the adapter's meeting name unless the user has a custom one, and an empty
        // name falls back to the uid.
        if (nSpeaker == 0 && m_parts.videoLayout != nullptr) {
            QString name = member.name;
            if (member.uid == own && !a->getIsCustomName() && !a->getOnMeetingUserName().isEmpty())
                name = a->getOnMeetingUserName();
            if (name.isEmpty())
                name = QString::number(member.uid);
            m_parts.videoLayout->setMeetingName(UserKey(member.uid, 0, static_cast<uint16_t>(member.dt)), name);
        }
    }

    if (nUid == own && nSpeaker == kMemberSpeaker) {
        if (m_parts.memberPanel != nullptr && m_parts.memberPanel->isVisible())
            m_parts.memberPanel->raise();
        hookCall(m_hooks->turnToFirstPage);
        toast("thoast_set_speaker");
    } else if (nUid == own) {
        MeetingUser me;
        for (const MeetingUser& member : members) {
            if (member.uid != own)
                continue;
            me = member;
            // The member list decides, not the notification: if the own record still carries the
            // speaker flag, no cancel toast is shown.
            if (member.speaker != 0)
                continue;
            if (member.role != kMemberRoleHost) {
                // Tells the user's own cancel from one made by the host. The request is used up
                // here, so a later removal by the host is not reported as the user's own.
                if (speakerCancelRequested()) {
                    toast("thoast_cancel_speaker");
                    setSpeakerCancelRequested(false);
                } else {
                    toast("thoast_cancel_speaker_byHost");
                }
            } else if (speakerCancelRequested()) {
                toast("thoast_cancel_speaker");
            }
        }
        if (ownShareRunning()) {
            stopOwnShare();
            setSpeakerCancelRequested(false);
        }
        // Rule 1 only: rule 2 lets members unmute themselves, so an open microphone may stay open.
        // me.uid equals own only if the own record was found above, which keeps an unfilled me
        // from passing.
        if (hookOr(m_hooks->meetingRule, 0) == 1 && me.uid == own && me.role == 0 && me.mic == kMemberDeviceOpen) {
            // A speaker was exempt from the locked all-mute; ending the role applies it. The
            // microphone is closed outright, never toggled, so a capture already closed stays so.
            toast("thoast_close_mic");
            xlog::logi("PC_APP:%d:[%s]: m_pMeetingBottomBar->onMuteButtonAction();", __LINE__,
                       "NCMeetingWidget::onMeetingSpeakerStatusChange");
            hookCall(m_hooks->closeMic);
        }
    } else if (nSpeaker == kMemberSpeaker && ownShareRunning()) {
        // The text says the own share ended: shown only when it did.
        stopOwnShare();
        // The text is empty when the new speaker was not in the member list; the share has ended
        // all the same, just without a toast. It is already translated, so it goes straight to the
        // hook.
        if (!changeText.isEmpty())
            hookCall(m_hooks->toast, changeText);
    }

    if (m_parts.screenLayout != nullptr) {
        if (NCShareVideoWidget* tile = m_parts.screenLayout->getSharePlayer()) {
            const UserKey share = hookOr(m_hooks->curShareKey, UserKey());
            tile->setSpeakerStatus(share.uid == nUid && nSpeaker == kMemberSpeaker ? 1 : 0);
        }
    }
    // Worked out from the member list instead of taken from nUid, which may name someone who has
    // just stopped. The first member with a speaker flag wins, and 0 means nobody.
    m_nSpeakerUid = 0;
    for (const MeetingUser& member : members) {
        if (member.speaker != 0) {
            m_nSpeakerUid = member.uid;
            break;
        }
    }
    if (hookOr(m_hooks->isAudioMode, false) && m_parts.stack != nullptr && m_parts.audioPage != nullptr) {
        xlog::logi("PC_APP:%d:[%s]: m_pStackedWidget->setCurrentIndex(m_pAudioLayoutWidget);", __LINE__,
                   "NCMeetingWidget::onMeetingSpeakerStatusChange");
        m_parts.stack->setCurrentWidget(m_parts.audioPage);
    }
    if (m_parts.memberRows != nullptr)
        m_parts.memberRows->updateUserInfo(a->getMeetingUserInfo(nUid));
    hookCall(m_hooks->updateBtnWidget);
    updateSpeakerMgrStatus();
}

// Reports the first speaker as type 1 with that uid, or type 0 with the own uid when there is
// none: the same pairs SpeakerMgr::setCurSpeakerStatusChange takes. Exactly one report goes out
// per call.
void HostRules::updateSpeakerMgrStatus() {
    for (const MeetingUser& member : m_parts.adapter->getMeetingMembers()) {
        if (member.speaker == kMemberSpeaker) {
            hookCall(m_hooks->speakerStatus, 1, member.uid);
            xlog::logi("PC_APP:%d:[%s]: curSpeaker uid = %llu", __LINE__, "NCMeetingWidget::updateSpeakerMgrStatus",
                       kelo::ull(member.uid));
            return;
        }
    }
    hookCall(m_hooks->speakerStatus, 0, UserKey::myUserKey().uid);
    xlog::logi("PC_APP:%d:[%s]: No speaker", __LINE__, "NCMeetingWidget::updateSpeakerMgrStatus");
}

// The question opens with the last choice about self-unmute, which only the answers 1 and 100
// change. Without m_askAllMute the result is 0. The result is passed on even when the question was
// cancelled, so the receiver has to ignore other values, as MuteMgr::onMuteBtnClick does.
void HostRules::onAllMuteButton() {
    const int result = m_askAllMute ? m_askAllMute(m_bAllowSelfUnmute) : 0;
    if (result == 1)
        m_bAllowSelfUnmute = false;
    else if (result == 100)
        m_bAllowSelfUnmute = true;
    if (m_sendAllMute)
        m_sendAllMute(result);
}

} // namespace meetingwindow
} // namespace kelo
