/*
 * Drives what the meeting window shows while somebody shares a screen: the own share with its
 * countdown and screen tools, and other members' shares played on a separate page. Calls from the
 * bar, the tools and the adapter end in the same pair of steps, takeTileOut and then putTileIn, so
 * the share view gets a fresh tile at each change of state. m_stCurShareKey names the current
 * sharer and m_playingKey the member whose video is being played, with uid 0 meaning nobody. The
 * surrounding window is reached through optional seams, nearly all tested before use. The
 * countdown only leads up to an own share: at its end it emits shareCountDown(true), and
 * onScreenStatusChanged switches the view.
 */
#include "doors/adapter/log_number.h"
#include "meeting/window/share_view.h"

#include <QCoreApplication>
#include <QEvent>
#include <QStackedWidget>
#include <QVBoxLayout>

#include <vector>

#include <journal/xlog.h>

#include "doors/adapter/nc_sdk_adapter.h"
#include "media/annotation/nc_screen_floating_widget.h"
#include "media/annotation/nc_screen_whiteboard_widget.h"
#include "media/layout/nc_video_layout_widget.h"
#include "media/video/nc_video_widget.h"
#include "meeting/bottombar/nc_meeting_bottom_bar.h"
#include "shell/tools/nc_tools.h"
#include "shell/widgets/nc_label.h"
#include "shell/widgets/nc_title_bar.h"
#include "shell/widgets/plain_text.h"

namespace kelo {
namespace meetingwindow {

namespace {

// These two must stay equal to MEETING_TAB_ALL and MEETING_TAB_SCREEN of NCMeetingWidget::Page,
// because they index the same page stack.
constexpr int kPageAll = 0;
constexpr int kPageScreen = 1;
constexpr int kCountDownSeconds = 3;

using kelo::ull;

// refreshOwnName searches existing titles for this same word to tell a sharing title from a plain
// name, so titles of an own share have to be built with it.
QString desktopWord() { return shareText("title_DesktopScreen_sharing"); }

} // namespace

// Looks texts up under the context NCMeetingWidget, not this class, so the ids must exist there in
// the translation files. Without a translation Qt returns the id itself.
QString shareText(const char* id) { return QCoreApplication::translate("NCMeetingWidget", id); }

// Name and word go into one arg call, which fills both places in a single pass: a member whose
// name contains "%2" cannot pull the word into the name. With the untranslated pattern, Ann and
// the word W give "Ann-W".
QString sharingTitle(const QString& name, const QString& word) {
    return shareText("%1-%2").arg(kelo::plaintext::isolated(name), word);
}

ShareView::ShareView(Parts parts, Seams seams, QObject* parent)
    : QObject(parent), m_parts(parts), m_seams(std::move(seams)) {
    // Needs m_parts, which the initialiser list has already filled. The panel itself belongs to
    // the caller; only its contents are made here.
    buildCountDownPanel();
    m_pIdleLabel = new NCLabel(m_parts.shareView);
    m_pIdleLabel->setObjectName(QStringLiteral("noScreenShareText"));
    m_pIdleLabel->setAlignment(Qt::AlignCenter);
    m_pIdleLabel->setStyleSheet(QStringLiteral("color: rgba(184, 189, 201, 1); background:transparent; font-size: 20px;"));
    // The label covers the whole share view and is raised above the tile, so without this it would
    // swallow the clicks meant for the tile's start button.
    m_pIdleLabel->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_pIdleLabel->setText(shareText("noScreenShare"));
    // The label is in no layout; the filter is what keeps it as large as the share view when that
    // is resized.
    m_parts.shareView->installEventFilter(this);
    placeIdleText();
}

ShareView::~ShareView() {
    // The process-wide layer never outlives the window whose share it belonged to.
    if (m_connectedTools)
        m_connectedTools->stopScreenTool();
}

// Stretches above and below, with equal spacings of 26 pixels, keep the number and its caption in
// the middle of the panel at any height.
void ShareView::buildCountDownPanel() {
    QWidget* panel = m_parts.countDownPanel;
    auto* column = new QVBoxLayout(panel);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addStretch();
    column->addSpacing(26);
    m_pCountDownNumLabel = new NCLabel(panel);
    m_pCountDownNumLabel->setObjectName(QStringLiteral("m_pCountDownNumLabel"));
    // A fixed width keeps the number's place steady while its digits change.
    m_pCountDownNumLabel->setFixedWidth(85);
    m_pCountDownNumLabel->setAlignment(Qt::AlignCenter);
    m_pCountDownNumLabel->setStyleSheet(QStringLiteral("background:transparent; color: #FFFFFF; font-size: 140px;"));
    column->addWidget(m_pCountDownNumLabel, 0, Qt::AlignHCenter);
    column->addSpacing(4);
    m_pCountDownTextLabel = new NCLabel(panel);
    m_pCountDownTextLabel->setObjectName(QStringLiteral("m_pCountDownTextLabel"));
    m_pCountDownTextLabel->setAlignment(Qt::AlignCenter);
    m_pCountDownTextLabel->setStyleSheet(QStringLiteral("background:transparent; color: #DDDDDD; font-size: 20px;"));
    m_pCountDownTextLabel->setText(shareText("share_count_down"));
    column->addWidget(m_pCountDownTextLabel, 0, Qt::AlignHCenter);
    column->addSpacing(26);
    column->addStretch();
}

// Gives the share view its idle tile before any share has run. When the view hands out no tile,
// the idle text keeps the state it had.
void ShareView::installFirstTile() {
    if (putTileIn() != nullptr)
        showIdle(true);
}

bool ShareView::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_parts.shareView && event->type() == QEvent::Resize)
        placeIdleText();
    // The event is only observed: passing it on lets the share view handle its own resize as
    // usual.
    return QObject::eventFilter(watched, event);
}

void ShareView::placeIdleText() {
    m_pIdleLabel->setGeometry(0, 0, m_parts.shareView->width(), m_parts.shareView->height());
    m_pIdleLabel->raise();
}

// ---- the share tile

bool ShareView::takeTileOut(const char* logName) {
    // An empty key stands for the share tile whoever is sharing. A null result means there was no
    // tile to remove, and then nothing else is touched, m_playingKey included.
    NCShareVideoWidget* tile = m_parts.shareView->removeSharePlayer(UserKey());
    if (tile == nullptr)
        return false;
    // Only another member's share is played through the adapter, so m_playingKey is empty during
    // an own share and no stop is sent. It is cleared here so that a later start of the same
    // member is not taken for a repeat.
    if (m_playingKey.uid != 0) {
        xlog::logi("PC_APP:%d:[%s]: %s : NCSDKAdapter::getAdapter()->stopPlayVideo", __LINE__,
                   "NCMeetingWidget::ShareView", logName);
        m_parts.adapter->stopPlayVideo(m_playingKey, true);
        m_playingKey = UserKey();
    }
    tile->onPlayStop();
    // Undoes what showIdle and putTileIn set up, so a removed tile neither offers the start button
    // nor reaches the bar.
    tile->setStartOffered(false);
    if (m_parts.bar != nullptr)
        disconnect(tile, &NCVideoWidget::clickScreenBtnStatus, m_parts.bar, nullptr);
    return true;
}

NCShareVideoWidget* ShareView::putTileIn() {
    // Counterpart of takeTileOut. The tile comes without title or state; callers follow with
    // showIdle and, for a running share, with the sharer's name, role and microphone. The unique
    // connection keeps one click from reaching the bar twice if the same tile is put in again.
    NCShareVideoWidget* tile = m_parts.shareView->addSharePlayer(UserKey());
    if (tile == nullptr)
        return nullptr;
    tile->show();
    // The placeholder's start button shares the own screen as the bar's share button does.
    if (m_parts.bar != nullptr)
        connect(tile, &NCVideoWidget::clickScreenBtnStatus, m_parts.bar, &NCMeetingBottomBar::clickVideoScreenBtnStatus,
                Qt::UniqueConnection);
    return tile;
}

// Switches tile and idle text together. Going idle also wipes the last picture and the title,
// while leaving idle sets neither, so the caller has to fill them in. It works without a tile too,
// and then only the text changes.
void ShareView::showIdle(bool idle) {
    if (NCShareVideoWidget* tile = m_parts.shareView->getSharePlayer()) {
        tile->setShareStatus(!idle);
        tile->setStartOffered(idle);
        if (idle) {
            tile->clearVideo();
            tile->setMeetingName(QString());
        }
    }
    m_pIdleLabel->setVisible(idle);
    // A tile put in since the last call may lie above the text, so the text is raised again.
    placeIdleText();
}

// Callers set member.uid first, even when the adapter's lookup found nobody, because the uid both
// recognises the local user and serves as the last resort. For uid 42 with an empty name the
// result is "42". The local user's in-meeting name goes before the member entry's unless a custom
// name is set.
QString ShareView::sharerName(const MeetingUser& member) const {
    QString name = member.name;
    if (member.uid == UserKey::myUserKey().uid && !m_parts.adapter->getIsCustomName()) {
        const QString inMeeting = m_parts.adapter->getOnMeetingUserName();
        if (!inMeeting.isEmpty())
            name = inMeeting;
    }
    return name.isEmpty() ? QString::number(member.uid) : name;
}

// ---- screen tools

NCScreenWhiteboardWidget* ShareView::tools() {
    // Calling this may create the tools, so paths that only update or hide them use
    // m_connectedTools instead. Signals are connected once for each new tools object, not at every
    // call.
    NCScreenWhiteboardWidget* t = m_seams.screenTools ? m_seams.screenTools() : NCScreenWhiteboardWidget::instance();
    if (t != nullptr && t != m_connectedTools.data())
        connectTools(t);
    return t;
}

void ShareView::connectTools(NCScreenWhiteboardWidget* t) {
    m_connectedTools = t;
    connect(t, &NCScreenWhiteboardWidget::screenToolStopSharing, this, &ShareView::onStopCastBtnClick);
    connect(t, &NCScreenWhiteboardWidget::screenToolOperateAudio, this, &ShareView::onScreenToolOperateAudio);
    connect(t, &NCScreenWhiteboardWidget::screenToolOperateVideo, this, &ShareView::onScreenToolOperateVideo);
    connect(t, &NCScreenWhiteboardWidget::screenToolOperateShareFunc, this,
            &ShareView::onScreenToolOperateShareFuncSelect);
    // The focus notice goes out through a seam, tested at the time of the signal because it may be
    // unset.
    connect(t, &NCScreenWhiteboardWidget::sigScreenBoardClearFoucs, this, [this] {
        if (m_seams.toolsFocusCleared)
            m_seams.toolsFocusCleared();
    });
}

void ShareView::showScreenTools(bool visible) {
    // Recorded even if no tools can be had, since applyMinimiseRule and the setters below go by
    // this flag.
    m_toolsVisible = visible;
    if (visible) {
        NCScreenWhiteboardWidget* t = tools();
        if (t == nullptr)
            return;
        t->setShareStatus(true, false);
        t->setShowMedia(true);
        // The tools may have been hidden while microphone, camera or time changed, so the present
        // values are handed over at each showing. The time is left out until a first one has
        // arrived.
        t->setAudioStatus(m_bIsAudioCaptureOn);
        t->setVideoStatus(m_parts.bar->getCameraBtnStatus());
        if (!m_meetingTime.isEmpty())
            t->setMeetingTime(m_meetingTime);
    } else if (m_connectedTools) {
        // Hidden tools are never made just to be hidden.
        m_connectedTools->setShareStatus(false, true);
    }
}

void ShareView::setAudioCaptureOn(bool on) {
    m_bIsAudioCaptureOn = on;
    // Hidden tools are never made just to be told; showScreenTools tells them when they show.
    if (m_toolsVisible && m_connectedTools)
        m_connectedTools->setAudioStatus(on);
}

// Unlike the microphone state, the camera state is not kept here: showScreenTools asks the bar for
// it.
void ShareView::setCameraShown(bool on) {
    if (m_toolsVisible && m_connectedTools)
        m_connectedTools->setVideoStatus(on);
}

void ShareView::onMeetingTime(const QString& text) {
    m_meetingTime = text;
    // Hidden tools are never made just to be told the time.
    if (m_toolsVisible && m_connectedTools)
        m_connectedTools->setMeetingTime(text);
}

void ShareView::applyMinimiseRule() {
    // While recordingStatus returns 1, the window can be minimised only with the screen tools
    // visible. With another value, or without the seam, minimising is allowed. Both inputs can
    // change with a share, so the share handlers call this at their end.
    if (m_seams.recordingStatus && m_seams.recordingStatus() == 1)
        m_parts.titleBar->setMinEnable(m_toolsVisible);
    else
        m_parts.titleBar->setMinEnable(true);
}

// ---- own share: countdown

void ShareView::onShareCountDown(bool bIsStart) {
    xlog::logi("PC_APP:%d:[%s]: slot_onShareCountDown, m_nShareTimeDown___start:%d, bIsStart:%d", __LINE__,
               "NCMeetingWidget::onShareCountDown", m_nShareTimeDown, bIsStart);
    QWidget* panel = m_parts.countDownPanel;
    panel->show();
    panel->raise();
    // Shows the first number at once, without waiting for the worker. endCountDown puts the value
    // back to 3, so the next countdown shows 3 here and leaves 2 in the member.
    m_pCountDownNumLabel->setText(QString::number(m_nShareTimeDown));
    --m_nShareTimeDown;
    // A fresh worker: the three seconds start again, and counts of the one before are dropped.
    ++m_countDownRound;
    m_shareCountDownWorker.reset(new NCNCTimerWorker);
    const int round = m_countDownRound;
    // Counts are queued to this object's thread and can still arrive after their countdown ended.
    // Each carries the round it was started in: if round 4 is cancelled, endCountDown moves to 5
    // and a late count of 4 is ignored.
    connect(m_shareCountDownWorker.get(), &NCNCTimerWorker::threadCount, this,
            [this, round](int n) {
                if (round == m_countDownRound)
                    onThreadTimeOut(n);
            },
            Qt::QueuedConnection);
    // Must be set before events are processed below, because onThreadTimeOut drops counts that
    // arrive while it is false.
    m_countingDown = true;
    m_shareCountDownWorker->startTimer(kCountDownSeconds);
    // Lets the panel be painted now, while keeping clicks and keys out, so the user cannot trigger
    // anything from inside this call.
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    xlog::logi("PC_APP:%d:[%s]: slot_onShareCountDown, m_nShareTimeDown___end", __LINE__,
               "NCMeetingWidget::onShareCountDown");
}

void ShareView::onThreadTimeOut(int nSec) {
    if (!m_countingDown) {
        xlog::logi("PC_APP:%d:[%s]: count %d without a countdown, dropped", __LINE__, "NCMeetingWidget::onThreadTimeOut",
                   nSec);
        return;
    }
    // Counts above 0 only update the number and keep the bar disabled; 0 or less finishes the
    // countdown.
    if (nSec > 0) {
        xlog::logi("PC_APP:%d:[%s]: onShareCountDownTimeOut m_nShareTimeDown=%d__begin", __LINE__,
                   "NCMeetingWidget::onThreadTimeOut", nSec);
        m_pCountDownNumLabel->setText(QString::number(nSec));
        m_parts.bar->setEnabled(false);
        xlog::logi("PC_APP:%d:[%s]: onShareCountDownTimeOut_end", __LINE__, "NCMeetingWidget::onThreadTimeOut");
        return;
    }
    xlog::logi("PC_APP:%d:[%s]: shareCountDown true_enter", __LINE__, "NCMeetingWidget::onThreadTimeOut");
    // State is reset before the signals go out, so a receiver finds the bar enabled and the panel
    // hidden, and could start a new countdown. The window is minimised last, after the main window
    // was asked to hide and pending events have run.
    endCountDown();
    emit shareCountDown(true);
    emit hideMainWidget();
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    m_parts.titleBar->onMinButtonClick();
    xlog::logi("PC_APP:%d:[%s]: shareCountDown true_exit", __LINE__, "NCMeetingWidget::onThreadTimeOut");
}

// Shared by the normal end and by cancelling. Raising the round invalidates counts already queued,
// which stopping the timer alone would not do. The worker object stays until the next start or a
// cancel replaces or frees it.
void ShareView::endCountDown() {
    m_countingDown = false;
    ++m_countDownRound;
    if (m_shareCountDownWorker)
        m_shareCountDownWorker->stopTimer();
    m_parts.bar->setEnabled(true);
    m_nShareTimeDown = kCountDownSeconds;
    m_parts.countDownPanel->hide();
}

void ShareView::onShareCountDownCancelled() {
    // A cancel without a countdown must change nothing, as endCountDown would enable the bar and
    // hide the panel regardless.
    if (!m_countingDown)
        return;
    xlog::logi("PC_APP:%d:[%s]: share countdown cancelled", __LINE__, "NCMeetingWidget::onShareCountDownCancelled");
    endCountDown();
    // The worker is joined now: nothing of this countdown reaches the window later.
    m_shareCountDownWorker.reset();
}

// ---- own share: state

void ShareView::onBarShareStatusChanged(bool bIsShare) {
    // The bar can report "not sharing" while another member's share is on show. Passing that on
    // would remove the tile and turn to page 0, so it is only signalled. Visible tools count as an
    // own share even if the key does not name the local user yet.
    if (!bIsShare && m_stCurShareKey.uid != UserKey::myUserKey().uid && !m_toolsVisible) {
        xlog::logi("PC_APP:%d:[%s]: no own share to end, the share view stays", __LINE__,
                   "NCMeetingWidget::onScreenStatusChanged");
        emit shareDesktopStatusChanged(false);
        return;
    }
    onScreenStatusChanged(bIsShare);
}

void ShareView::onScreenStatusChanged(bool bIsShare) {
    xlog::logi("PC_APP:%d:[%s]: bIsShare:%d", __LINE__, "NCMeetingWidget::onScreenStatusChanged", bIsShare);
    const UserKey own = UserKey::myUserKey();
    // Done first in both directions, so a member's video still playing is stopped before the tile
    // serves the new state.
    takeTileOut("onScreenStatusChanged");
    if (!bIsShare) {
        if (m_connectedTools)
            m_connectedTools->stopScreenTool();
        m_toolsVisible = false;
        if (m_seams.turnPage)
            m_seams.turnPage(kPageAll);
        if (m_seams.showNormal)
            m_seams.showNormal();
    } else {
        // The own share stays on the member grid, page 0, so it does not count as a share on the
        // screen page.
        m_bIsShareScreen = false;
        m_parts.stack->setCurrentIndex(kPageAll);
        if (m_seams.layoutPass)
            m_seams.layoutPass();
        m_stCurShareKey = own;
        xlog::logi("PC_APP:%d:[%s]: setSceenToolVisible  true", __LINE__, "NCMeetingWidget::onScreenStatusChanged");
        // From here on m_toolsVisible is true, which the minimise rule at the end relies on.
        showScreenTools(true);
    }
    NCShareVideoWidget* tile = putTileIn();
    if (!bIsShare) {
        emit shareDesktopStatusChanged(false);
        if (tile != nullptr)
            showIdle(true);
        const MeetingUser sharer = m_parts.adapter->getMeetingUserInfo(m_stCurShareKey.uid);
        // Gives the sharer's grid tile its plain name back in place of the sharing title. This
        // reads m_stCurShareKey, which is why this function does not clear it and
        // onStopCastBtnClick does so only afterwards.
        if (m_stCurShareKey.uid != 0) {
            MeetingUser named = sharer;
            named.uid = m_stCurShareKey.uid;
            m_parts.grid->setMeetingName(m_stCurShareKey, sharerName(named));
        }
    } else {
        emit shareDesktopStatusChanged(true);
        MeetingUser me = m_parts.adapter->getMeetingUserInfo(own.uid);
        me.uid = own.uid;
        const QString title = sharingTitle(sharerName(me), desktopWord());
        if (tile != nullptr) {
            showIdle(false);
            tile->clearVideo();
            tile->setMeetingName(title);
            tile->setSpeakerStatus(me.speaker);
            // The tile takes true for a microphone that is not open, so any state other than
            // kMemberDeviceOpen shows as closed.
            tile->setMicStatus(me.mic != kMemberDeviceOpen);
            tile->setRole(me.role);
        }
        m_parts.grid->setMeetingName(own, title);
    }
    // Comes after the page changes above, so that in audio mode the audio page ends up in front.
    if (m_seams.audioMode && m_seams.audioMode() && m_seams.showAudioPage) {
        xlog::logi("PC_APP:%d:[%s]: m_pStackedWidget->setCurrentIndex(m_pAudioLayoutWidget);", __LINE__,
                   "NCMeetingWidget::onScreenStatusChanged");
        m_seams.showAudioPage();
    }
    applyMinimiseRule();
}

void ShareView::onStopCastBtnClick() {
    xlog::logi("PC_APP:%d:[%s]: onStopCastBtnClick", __LINE__, "NCMeetingWidget::onStopCastBtnClick");
    // The view is switched back before the adapter stops the share, and the share key is cleared
    // only after this call, which still needs it for the name.
    onScreenStatusChanged(false);
    m_parts.bar->onShareStatusChanged(false);
    xlog::logi("PC_APP:%d:[%s]: NCSDKAdapter::getAdapter()->stopShare()", __LINE__, "NCMeetingWidget::onStopCastBtnClick");
    m_parts.adapter->stopShare();
    xlog::logi("PC_APP:%d:[%s]: setSceenToolVisible  false", __LINE__, "NCMeetingWidget::onStopCastBtnClick");
    showScreenTools(false);
    m_bIsShareScreen = false;
    m_stCurShareKey = UserKey();
    if (m_seams.showNormal)
        m_seams.showNormal();
}

void ShareView::onScreenToolOperateAudio(bool bIsOpen) {
    m_bIsAudioCaptureOn = bIsOpen;
    // The bar and the window's own microphone display take the opposite sense of bIsOpen: opening
    // the microphone passes false to them, while the tools get true.
    m_parts.bar->setMicBtnStatus(!bIsOpen);
    if (m_seams.ownMicShown)
        m_seams.ownMicShown(UserKey::myUserKey(), !bIsOpen);
    if (m_connectedTools)
        m_connectedTools->setAudioStatus(bIsOpen);
    m_parts.bar->setMicStatus(!bIsOpen, true);
}

void ShareView::onScreenToolOperateVideo(bool bIsOpen) {
    // The bar takes bIsOpen as it is, but ownCameraShown takes the inverse, as ownMicShown does.
    m_parts.bar->setCaptureVideoStatus(bIsOpen);
    if (m_seams.ownCameraShown)
        m_seams.ownCameraShown(UserKey::myUserKey(), !bIsOpen);
    if (bIsOpen) {
        xlog::logi("PC_APP:%d:[%s]: NCSDKAdapter::getAdapter()->startCaptureVideo()", __LINE__,
                   "NCMeetingWidget::onScreenToolOperateVideo");
        m_parts.adapter->startCaptureVideo(0, 0);
        // The adapter's status follows the capture call: 2 after starting, 1 after stopping.
        m_parts.adapter->setVideoStatus(2);
    } else {
        xlog::logi("PC_APP:%d:[%s]: NCSDKAdapter::getAdapter()->stopCaptureVideo()", __LINE__,
                   "NCMeetingWidget::onScreenToolOperateVideo");
        m_parts.adapter->stopCaptureVideo();
        m_parts.adapter->setVideoStatus(1);
    }
}

void ShareView::onScreenToolOperateShareFuncSelect(QString str) {
    // Compares displayed text, so the tools must send exactly the translation of "high_vqos"; any
    // other choice unchecks the button.
    m_parts.bar->setShareHdBtnChecked(str == shareText("high_vqos"));
}

// ---- members' shares

void ShareView::onShareStatusChange(UserKey user, bool isStart, int nFlag) {
    xlog::logi("PC_APP:%d:[%s]: onShareStatusChange_begin user.uid=%llu, isStart=%d, nFlag=%d, m_bSharekickTip = %d",
               __LINE__, "NCMeetingWidget::onShareStatusChange", ull(user.uid), isStart, nFlag, m_bSharekickTip);
    const UserKey own = UserKey::myUserKey();
    const bool mine = user.uid == own.uid;
    if (m_seams.queryUserInfo)
        m_seams.queryUserInfo(QList<quint64>{user.uid});
    if (!isStart) {
        stopShareStatus(user);
        return;
    }
    // Only another member's share is "on show"; the own share runs on page 0.
    m_bIsShareScreen = !mine;
    // Another member's start replaces the own share. If local user 7 shares and 9 starts, the
    // share of 7 is stopped and its view reset through onDesktopShareKicked, which empties the
    // key; only then is 9 recorded. Recording 9 first would hide that an own share was running.
    if (!mine && m_stCurShareKey.uid == own.uid) {
        xlog::logi("PC_APP:%d:[%s]: other share kick self, stopShare", __LINE__, "NCMeetingWidget::onShareStatusChange");
        m_parts.adapter->stopShare();
        m_bSharekickTip = true;
        onDesktopShareKicked(own, 0);
    }
    m_stCurShareKey = user;

    MeetingUser sharer = m_parts.adapter->getMeetingUserInfo(user.uid);
    sharer.uid = user.uid;
    // The notice tells the local user that someone else's share ended theirs: never for the own
    // start, and not for a desktop cast by code (it stays due for the next start).
    if (m_bSharekickTip && !mine && sharer.flag != kMemberFlagCastEntry) {
        if (m_seams.bringToFront)
            m_seams.bringToFront();
        const QString name = sharer.name.isEmpty() ? QString::number(user.uid) : sharer.name;
        if (m_seams.toast)
            m_seams.toast(shareText("kicked_msg_tip").arg(kelo::plaintext::isolated(name)));
        m_bSharekickTip = false;
    }
    if (mine) {
        emit shareDesktopStatusChanged(true);
    } else {
        const QString typed = m_parts.adapter->getOnMeetingUserName();
        m_parts.grid->setMeetingName(own, m_parts.adapter->getIsCustomName() && !typed.isEmpty()
                                              ? typed
                                              : QString::number(own.uid));
    }
    if (m_seams.hideCodePanel)
        m_seams.hideCodePanel();

    // The share is taken only if its member is in the meeting's list and is not already being
    // played. Restarting a played one would tear down its tile for nothing.
    QList<uint64_t> uids;
    m_parts.adapter->getMeetingUids(uids);
    bool taken = false;
    for (uint64_t uid : uids) {
        if (uid != user.uid)
            continue;
        if (uid == m_playingKey.uid) {
            xlog::logi("PC_APP:%d:[%s]: onShare_begin Userid = %llu, flag = %d, ignore continue", __LINE__,
                       "NCMeetingWidget::onShareStatusChange", ull(uid), nFlag);
            continue;
        }
        taken = true;
        break;
    }
    if (!taken) {
        // A repeated start for the member on show keeps that share on show.
        m_bIsShareScreen = m_playingKey.uid != 0 && m_playingKey.uid == user.uid;
        xlog::logi("PC_APP:%d:[%s]: abandon = %llu,isStart = %d, flag = %d", __LINE__,
                   "NCMeetingWidget::onShareStatusChange", ull(user.uid), isStart, nFlag);
        return;
    }
    startShare(user);
    // Another member's start also switches off the bar's share state; the own start leaves it
    // alone.
    commonEnd(false, !mine);
}

void ShareView::startShare(const UserKey& user) {
    const bool mine = user.uid == UserKey::myUserKey().uid;
    xlog::logi("PC_APP:%d:[%s]: int VideoList Userid = %llu, flag = %d", __LINE__, "NCMeetingWidget::onShareStatusChange",
               ull(user.uid), 0);
    // Page change and subscription apply only to another member's share, and the subscription call
    // is skipped in audio mode. The own share is not played back to its sharer.
    if (!mine) {
        if (m_seams.turnPage)
            m_seams.turnPage(kPageScreen);
        if (!(m_seams.audioMode && m_seams.audioMode()))
            m_parts.adapter->subscribeVideo(std::vector<::UserKey>(), true);
    }
    takeTileOut("onShareStatusChange");
    NCShareVideoWidget* tile = putTileIn();
    if (tile == nullptr)
        return;
    if (!mine) {
        m_parts.adapter->startPlayVideo(user, tile, true);
        // Set after takeTileOut, which would otherwise stop the playback just being started and
        // clear the key.
        m_playingKey = user;
    }
    showIdle(false);
    MeetingUser sharer = m_parts.adapter->getMeetingUserInfo(user.uid);
    sharer.uid = user.uid;
    QString word = desktopWord();
    // Entries with one of these two flags are titled as casting instead of desktop sharing.
    // stopShareStatus clears the cast mark again.
    if (sharer.flag == kMemberFlagShareEntry || sharer.flag == kMemberFlagCastEntry) {
        word = shareText("casting");
        m_bIsCastScreen = true;
    }
    tile->setMeetingName(sharingTitle(sharerName(sharer), word));
    tile->setSpeakerStatus(sharer.speaker);
    tile->setMicStatus(sharer.mic != kMemberDeviceOpen);
    tile->setRole(sharer.role);
    if (!mine)
        tile->onPlayStart();
}

void ShareView::stopShareStatus(const UserKey& user) {
    // A stop counts only for the current sharer or the member being played. With 9 on show, a late
    // stop from 12 is ignored, and so is uid 0, which would otherwise match the empty keys.
    const bool named = user.uid != 0 && (user.uid == m_stCurShareKey.uid || user.uid == m_playingKey.uid);
    if (!named) {
        xlog::logi("PC_APP:%d:[%s]: stop of %llu, not the share on show (%llu), ignored", __LINE__,
                   "NCMeetingWidget::onShareStatusChange", ull(user.uid), ull(m_stCurShareKey.uid));
        return;
    }
    m_bIsShareScreen = false;
    xlog::logi("PC_APP:%d:[%s]: onTabBarIndexChanged, index = %d", __LINE__, "NCMeetingWidget::onShareStatusChange",
               kPageAll);
    if (m_seams.turnPage)
        m_seams.turnPage(kPageAll);
    m_stCurShareKey = UserKey();
    m_bIsCastScreen = false;
    xlog::logi("PC_APP:%d:[%s]: resetShareWidget", __LINE__, "NCMeetingWidget::onShareStatusChange");
    // m_playingKey is still set here on purpose: takeTileOut inside this call needs it to stop the
    // video.
    resetShareWidget(user);
    commonEnd(user.uid == UserKey::myUserKey().uid, false);
}

// Last step of a start or a stop. The bar's share state is switched off when the own share ended
// or another one began, and the layout pass runs in either case, after the keys have been updated.
void ShareView::commonEnd(bool ownStopped, bool otherStarted) {
    if (ownStopped || otherStarted)
        m_parts.bar->onShareStatusChanged(false);
    if (m_seams.layoutPass)
        m_seams.layoutPass();
    xlog::logi("PC_APP:%d:[%s]: onShareStatusChange_end", __LINE__, "NCMeetingWidget::onShareStatusChange");
}

void ShareView::resetShareWidget(UserKey user) {
    xlog::logi("PC_APP:%d:[%s]: resetShareWidget uid=%llu", __LINE__, "NCMeetingWidget::resetShareWidget",
               ull(user.uid));
    // Replaces the tile by a fresh idle one. Going idle between the two steps brings up the text
    // even if no new tile can be put in. The uid is only logged.
    if (takeTileOut("resetShareWidget"))
        showIdle(true);
    if (putTileIn() != nullptr)
        showIdle(true);
}

void ShareView::onDesktopShareKicked(UserKey user, uint64_t mid) {
    xlog::logi("PC_APP:%d:[%s]: onDesktopShareKicked, uid = %llu mid=%llu", __LINE__,
               "NCMeetingWidget::onDesktopShareKicked", ull(user.uid), ull(mid));
    const UserKey own = UserKey::myUserKey();
    if (user.uid == own.uid) {
        // Stays set until onShareStatusChange has told the user who took over, which may happen in
        // a later call.
        m_bSharekickTip = true;
        // onShareStatusChange has already asked the adapter to stop before it calls this, so the
        // check avoids a second stop where the share has ended.
        if (m_parts.adapter->isSharing()) {
            xlog::logi("PC_APP:%d:[%s]: NCSDKAdapter::getAdapter()->stopShare()", __LINE__,
                       "NCMeetingWidget::onDesktopShareKicked");
            m_parts.adapter->stopShare();
        }
        emit shareDesktopStatusChanged(false);
        m_parts.bar->onShareStatusChanged(false);
        xlog::logi("PC_APP:%d:[%s]: setSceenToolVisible  false", __LINE__, "NCMeetingWidget::onDesktopShareKicked");
        showScreenTools(false);
        if (m_seams.bringToFront)
            m_seams.bringToFront();
        // The own share is over: the state no longer names it.
        if (m_stCurShareKey.uid == own.uid)
            m_stCurShareKey = UserKey();
        xlog::logi("PC_APP:%d:[%s]: resetShareWidget", __LINE__, "NCMeetingWidget::onDesktopShareKicked");
        // Ends with an idle tile, into which a following startShare can put the new sharer's.
        resetShareWidget(user);
    } else if (user.uid != 0 && user.uid == m_stCurShareKey.uid) {
        // Another member's share was ended: the view returns to page 0 and the keys are emptied,
        // without the notice or the bar changes of the own case. A uid that is neither the local
        // user's nor the current sharer's changes nothing but the minimise rule.
        xlog::logi("PC_APP:%d:[%s]: resetShareWidget, m_stCurShareKey.uid == stUser.uid", __LINE__,
                   "NCMeetingWidget::onDesktopShareKicked");
        resetShareWidget(user);
        m_bIsShareScreen = false;
        m_stCurShareKey = UserKey();
        m_bIsCastScreen = false;
        xlog::logi("PC_APP:%d:[%s]: m_pStackedWidget->setCurrentIndex(MEETING_TAB_ALL);", __LINE__,
                   "NCMeetingWidget::onDesktopShareKicked");
        m_parts.stack->setCurrentIndex(kPageAll);
        if (m_seams.layoutPass)
            m_seams.layoutPass();
    }
    applyMinimiseRule();
}

void ShareView::onNotifyCastScreenStatus(bool isCastingScreen) {
    xlog::logi("PC_APP:%d:[%s]: onNotifyCastScreenStatus, isCastingScreen = %d", __LINE__,
               "NCMeetingWidget::onNotifyCastScreenStatus", isCastingScreen);
    m_bIsCastScreen = isCastingScreen;
    // The end of casting asks for the whole window to be closed, not just for the share view to be
    // reset.
    if (!isCastingScreen) {
        xlog::logi("PC_APP:%d:[%s]: emit closeWindow", __LINE__, "NCMeetingWidget::onNotifyCastScreenStatus");
        emit closeWindow();
    }
}

void ShareView::refreshOwnName() {
    NCSDKAdapter* adapter = m_parts.adapter;
    // A name chosen by the user must not be overwritten by the one from the member list.
    if (adapter->getIsCustomName())
        return;
    const UserKey own = UserKey::myUserKey();
    bool found = false;
    MeetingUser entry;
    for (const MeetingUser& m : adapter->getMeetingMembers()) {
        if (m.uid == own.uid) {
            entry = m;
            found = true;
            break;
        }
    }
    // Until the local user appears in the member list there is no device type for the tile key, so
    // all titles stay as they are.
    if (!found)
        return;
    const QString name = entry.name.isEmpty() ? QString::number(entry.uid) : entry.name;
    if (m_seams.ownRowRefresh)
        m_seams.ownRowRefresh(adapter->getMeetingUserInfo(own.uid));
    const QString word = desktopWord();
    const bool sharing = m_stCurShareKey.uid == own.uid;
    const UserKey tileKey(entry.uid, 0, static_cast<uint16_t>(entry.dt));
    // A sharing title is rebuilt rather than replaced: after a change from Ann to Bea, "Ann-W"
    // becomes "Bea-W", where W is the desktop word. Without an own share the grid gets the bare
    // name.
    if (sharing && m_parts.grid->getMeetingName().contains(word))
        m_parts.grid->setMeetingName(tileKey, sharingTitle(name, word));
    else
        m_parts.grid->setMeetingName(tileKey, name);
    NCShareVideoWidget* tile = m_parts.shareView->getSharePlayer();
    // The share tile is renamed only while it carries the own desktop title, so another member's
    // title is never replaced by the local name.
    if (sharing && tile != nullptr && tile->getMeetingName().contains(word))
        tile->setMeetingName(sharingTitle(name, word));
}

} // namespace meetingwindow
} // namespace kelo
