/*
 * Turns clicks on the share button into a countdown, a start, a stop or a cancel, and passes the
 * quality flags to the adapter. A click that passes the checks marks a countdown as pending and
 * emits shareCountDown(false); the share begins only when onShareCountDown(true) arrives with that
 * mark still set. The mark is shared by the click, countdown and status handlers, so the order in
 * which they set it, clear it and emit matters. The quality switches are separate: each updates
 * its own flags and sends all three together.
 */
#include "meeting/bottombar/share_control.h"

#include <journal/xlog.h>

#include "doors/adapter/nc_sdk_adapter.h"
#include "meeting/toolbar/toolbar_buttons.h"
#include "shell/widgets/nc_button.h"
#include "shell/widgets/nc_icon_title_button.h"
#include "shell/widgets/nc_radio_button.h"
#include "shell/widgets/plain_text.h"

namespace kelo {
namespace bottombar {

namespace {

const char* const kShareOn = ":/theme/remote_share_open.png";
const char* const kShareOff = ":/theme/remote_share_close.png";
const char* const kShareDisabled = ":/theme/photo/bottombar/share_disable.png";

} // namespace

// The widget pointers are not owned. Only mode may be null; share, hd and popups are used without
// a check and must stay valid as long as this object is in use.
ShareControl::ShareControl(const BarServices& services, Widgets widgets, QObject* parent)
    : QObject(parent), m_services(services), m_w(widgets) {}

ShareControl::~ShareControl() = default;

void ShareControl::showArrow(bool sharing) {
    NCIconTitleButton* share = m_w.share;
    if (sharing) {
        share->getMoreButton()->setEnabled(true);
        share->setMoreIcons(QStringLiteral(":/theme/show_more_normal.png"), QStringLiteral(":/theme/show_more_normal.png"),
                            QStringLiteral(":/theme/show_more_selected.png"),
                            QStringLiteral(":/theme/show_more_disabel1.png"));
        share->setMoreButtonHidden(false);
    } else {
        share->getMoreButton()->setEnabled(false);
        share->setMoreIcons(QStringLiteral(":/theme/show_more_disabel1.png"),
                            QStringLiteral(":/theme/show_more_disabel1.png"),
                            QStringLiteral(":/theme/show_more_disabel1.png"),
                            QStringLiteral(":/theme/show_more_disabel1.png"));
        share->setMoreButtonHidden(true);
    }
}

// Listeners hear that sharing ended before the adapter is told to stop. The signal also goes out
// when no share was running, since a click from idle comes through here.
void ShareControl::stopShare() {
    emit shareDesktopStatusChanged(false);
    xlog::logi("PC_APP:%d:[%s]: stopShare", __LINE__, "NCMeetingBottomBar::onShareButtonAction");
    m_services.adapter->stopShare();
}

void ShareControl::onShareButtonAction() {
    xlog::logi("PC_APP:%d:[%s]: onShareButtonAction_click", __LINE__, "NCMeetingBottomBar::onShareButtonAction");
    NCSDKAdapter* adapter = m_services.adapter;
    // In audio mode the click only opens the notice; it returns before the click time is stored,
    // so it does not count towards the limit below.
    if (m_w.mode != nullptr && m_w.mode->getMode() == VideoLayoutModeButton::kAudioMode) {
        m_w.popups->open(popup::AudioModeShare);
        return;
    }
    emit shareHdStatusChanged(m_w.hd->isChecked());
    const int64_t now = static_cast<int64_t>(m_services.nowSec());
    // One click per second value gets through: two clicks at 100 are one click, while 100 and 101
    // both count however close they were. Zero means no click yet. The time is stored before the
    // meeting and network checks, so a click they refuse still uses up its second.
    if (m_w.share->getLastClickSec() != 0 && m_w.share->getLastClickSec() == now) {
        xlog::logi("PC_APP:%d:[%s]: onShareButtonAction___operate_too_frequently", __LINE__,
                   "NCMeetingBottomBar::onShareButtonAction");
        return;
    }
    m_w.share->setLastClickSec(now);
    xlog::logi("PC_APP:%d:[%s]: onShareButtonAction___Begin", __LINE__, "NCMeetingBottomBar::onShareButtonAction");
    if (!adapter->isInMeeting()) {
        m_services.toastId("no_meeting");
        return;
    }
    if (!m_services.isOnline()) {
        m_services.toastId("error_net");
        return;
    }
    const QList<MeetingUser> members = adapter->getMeetingMembers();
    // Only the first member is looked at, so this relies on the list putting a presenter first. If
    // that presenter is the user, the share goes ahead.
    if (!members.isEmpty() && members.first().speaker == kMemberSpeaker &&
        members.first().uid != UserKey::myUserKey().uid) {
        m_services.toastText("noSpeaker_cannotAllow",
                             barText("noSpeaker_cannotAllow").arg(kelo::plaintext::isolated(members.first().name)));
        return;
    }
    const bool sharing = adapter->isSharing();
    // From idle, the first click falls to the last branch and sets the pending mark; a click in a
    // later second, with the share still not started, lands here. A click state of 1 skips this
    // branch.
    if (m_countDownPending && !sharing && m_shareClickState != 1) {
        // A second click during the countdown cancels it: nothing is shared.
        xlog::logi("PC_APP:%d:[%s]: shareCountDown cancelled", __LINE__, "NCMeetingBottomBar::onShareButtonAction");
        m_countDownPending = false;
        emit shareCountDownCancelled();
        m_w.share->setStatus(false);
        showArrow(false);
    } else if (sharing || m_shareClickState == 1) {
        // The button's own status picks the direction: shown as sharing, it stops; otherwise a new
        // countdown starts, and any running share is stopped only when that countdown ends.
        if (m_w.share->getStatus()) {
            stopShare();
            m_countDownPending = false;
            m_w.share->setStatus(false);
            showArrow(false);
        } else {
            xlog::logi("PC_APP:%d:[%s]: shareCountDown false", __LINE__, "NCMeetingBottomBar::onShareButtonAction");
            // Set before the signal: a receiver that answers at once with onShareCountDown(true)
            // would otherwise be turned away as not pending.
            m_countDownPending = true;
            emit shareCountDown(false);
            m_w.share->setStatus(true);
            showArrow(true);
        }
    } else {
        xlog::logi("PC_APP:%d:[%s]: shareCountDown false", __LINE__, "NCMeetingBottomBar::onShareButtonAction");
        // Stopping must come before the pending mark is set. If the stop is reported back at once
        // through onShareStatusChanged(false), a mark already set would cancel the countdown about
        // to begin.
        stopShare();
        m_countDownPending = true;
        emit shareCountDown(false);
        m_w.share->setStatus(true);
        showArrow(true);
    }
    // Back to the value for an ordinary click, so a 1 from clickVideoScreenBtnStatus does not
    // steer the next one.
    m_shareClickState = -1;
    xlog::logi("PC_APP:%d:[%s]: onShareButtonAction___End", __LINE__, "NCMeetingBottomBar::onShareButtonAction");
    m_w.share->setStyleSheet(QStringLiteral("border-radius:4px;background-color: #FFFFFF;"));
    m_w.share->repaint();
    m_w.popups->open(popup::None);
}

// Goes through the same path as a user click, so the audio mode, repeat, meeting, network and
// presenter checks apply here too. Only the value 1 changes the branch taken; 0 acts like -1.
void ShareControl::clickVideoScreenBtnStatus(bool bIsShare) {
    m_shareClickState = bIsShare ? 1 : 0;
    onShareButtonAction();
}

void ShareControl::onShareCountDown(bool isStart) {
    xlog::logi("PC_APP:%d:[%s]: slot_onShareCountDown, isStart:%d", __LINE__, "NCMeetingBottomBar::onShareCountDown",
               isStart);
    // False is the request for a countdown, not its end, so there is nothing to start yet.
    if (!isStart) {
        return;
    }
    if (!m_countDownPending) {
        xlog::logi("PC_APP:%d:[%s]: no countdown pending, nothing shared", __LINE__,
                   "NCMeetingBottomBar::onShareCountDown");
        return;
    }
    // Cleared before stopShare, so that a stop reported back at once is not taken for a cancelled
    // countdown.
    m_countDownPending = false;
    NCSDKAdapter* adapter = m_services.adapter;
    if (adapter->isSharing() || m_shareClickState == 1) {
        stopShare();
    }
    emit shareDesktopStatusChanged(true);
    xlog::logi("PC_APP:%d:[%s]: startShare", __LINE__, "NCMeetingBottomBar::onShareCountDown");
    adapter->startShare(adapter->getCurrentMeetingId(), 2, QString());
}

void ShareControl::onShareStatusChanged(bool isShared) {
    if (!isShared && m_countDownPending) {
        m_countDownPending = false;
        emit shareCountDownCancelled();
    }
    m_w.share->setStatus(isShared);
    showArrow(isShared);
}

// Changes the title colour, icons and arrow only; the share button itself is not disabled here.
void ShareControl::setShareBtnStatus(bool bEnable) {
    NCIconTitleButton* share = m_w.share;
    if (bEnable) {
        share->setTitleColor(QStringLiteral("#222222"));
        share->setIcons(QLatin1String(kShareOn), QLatin1String(kShareOff), QLatin1String(kShareDisabled));
        showArrow(true);
    } else {
        share->setTitleColor(QStringLiteral("#CDD1D6"));
        share->setIcons(QLatin1String(kShareDisabled), QLatin1String(kShareDisabled), QLatin1String(kShareDisabled));
        showArrow(false);
    }
}

// The adapter call takes all three flags, so the ones a switch did not touch are sent again with
// their last values. From the defaults 1, 1, 0, checking the HD box sends 0, 1, 0; turning on the
// video HD switch after that sends 0, 0, 1.
void ShareControl::sendConfig() {
    xlog::logi("PC_APP:%d:[%s]: setConfig autoAdjustShare = %d, autoAdjustVideo = %d, m_bEnableHdMode = %d", __LINE__,
               "NCMeetingBottomBar::setConfig", m_autoAdjustShare, m_autoAdjustVideo, m_enableHdMode);
    m_services.adapter->setMeetingConfig(m_autoAdjustShare, m_autoAdjustVideo, m_enableHdMode);
}

void ShareControl::onShareHdClick() {
    const bool hd = m_w.hd->isChecked();
    emit shareHdStatusChanged(hd);
    m_autoAdjustShare = !hd;
    sendConfig();
}

// Calls the click handler directly, so the signal and the configuration go out even when the box
// already had this value.
void ShareControl::setShareHdBtnChecked(bool bChecked) {
    m_w.hd->setChecked(bChecked);
    onShareHdClick();
}

void ShareControl::onHighVqosClick(bool bIsHigh) {
    xlog::logi("PC_APP:%d:[%s]: high vqos status : %d", __LINE__, "NCMeetingBottomBar::onHighVqosClick", bIsHigh);
    m_enableHdMode = bIsHigh;
    // The switch's own state decides, so a missed or repeated click cannot turn the flag over.
    m_autoAdjustVideo = !bIsHigh;
    sendConfig();
}

} // namespace bottombar
} // namespace kelo
