/*
 * Draws the cast page and ties it to a CastStateMachine. Clicks and adapter signals are passed
 * into the machine, which acts on the adapter through the ports built here, and its signals come
 * back to switch the page between its input and casting looks and to run the screen layer with its
 * stop button. A separate timer checks the network level for the tip label, whether or not a cast
 * runs. What the page shows follows from the machine's reports, so a refused click leaves it
 * unchanged.
 */
#include "home/cast/kelo_cast_screen_widget.h"

#include <QVBoxLayout>

#include <journal/xlog.h>
#include <norvicore/proto_my_info.h>

#include "doors/adapter/nc_sdk_adapter.h"
#include "media/annotation/nc_screen_floating_widget.h"
#include "media/annotation/nc_screen_whiteboard_widget.h"
#include "shell/tools/nc_tools.h"
#include "shell/widgets/nc_button.h"
#include "shell/widgets/nc_image_widget.h"
#include "shell/widgets/nc_input_widget.h"
#include "shell/widgets/nc_label.h"
#include "shell/widgets/nc_theme.h"
#include "shell/widgets/plain_text.h"

using kelo::cast::CastEnd;
using kelo::cast::CastPorts;
using kelo::cast::CastState;
using kelo::cast::CastStateMachine;
using kelo::cast::NetTipDecision;
using kelo::cast::StopOrigin;

namespace {

constexpr int kCastShareTypeCast = 1;
constexpr const char* kCastTipColor = "#FF5D4A";
constexpr int kCastTipMargin = 20;

// setStyleSheet replaces the whole sheet, so the radius and padding must be given again with each
// new color.
QString castTipStyle(const QString& color) {
    return QStringLiteral("border-radius:15px;padding: 0px 0px 0px 10px;color: %1;").arg(color);
}

} // namespace

KeloCastScreenWidget::KeloCastScreenWidget(QWidget* parent) : KeloCastScreenWidget(Options(), parent) {}

KeloCastScreenWidget::KeloCastScreenWidget(const Options& options, QWidget* parent)
    : NCWidget(parent), m_pAdapter(options.adapter != nullptr ? options.adapter : NCSDKAdapter::getAdapter()) {
    // Queued connections copy their arguments and need the types registered, so this comes before
    // connectAdapter.
    registerMeetingMetaTypes();
    std::function<void(bool)> keepAwake = options.keepAwake;
    // The machine calls its ports without testing them, and calling an empty std::function throws,
    // so a missing option gets a default here.
    if (!keepAwake) {
        keepAwake = [](bool on) { on ? NCScreenTool::start() : NCScreenTool::stop(); };
    }
    // The ports capture this plain pointer and not the widget. The adapter is not owned and must
    // outlive the machine.
    NCSDKAdapter* adapter = m_pAdapter;
    CastPorts ports;
    ports.resolveCode = [adapter](const QString& code) { return adapter->getMeetingIdByCode(code.toStdString()); };
    ports.startCast = [adapter](uint64_t meetingId, const QString& password) {
        adapter->startShare(meetingId, kCastShareTypeCast, password);
    };
    ports.stopShare = [adapter] { adapter->stopShare(); };
    ports.isInMeeting = [adapter] { return adapter->isInMeeting(); };
    ports.leaveMeeting = [adapter] { adapter->leaveMeeting(); };
    ports.keepAwake = keepAwake;
    ports.announceCast = [adapter](bool casting) { emit adapter->notifyCastScreenStatus(casting); };
    // As a child, the machine is deleted by the base class destructor, after this widget's own
    // members are gone. A cast still running releases its keep-awake hold at that point, so the
    // keepAwake port must not touch the page.
    m_machine = new CastStateMachine(std::move(ports), this);

    // The labels and buttons must exist before a connected signal can reach a slot that draws on
    // them.
    buildWidgets();
    // A start fails before the casting look is drawn, so restoring the input look is enough. The
    // page does not show the error itself but passes on the translated text.
    connect(m_machine, &CastStateMachine::failed, this, [this](const QString& id) {
        idleLook();
        emit setShareErrTip(tr(id.toLatin1().constData()));
    });
    connect(m_machine, &CastStateMachine::castStarted, this, &KeloCastScreenWidget::onCastStarted);
    connect(m_machine, &CastStateMachine::castEnded, this, &KeloCastScreenWidget::onCastEnded);
    connect(m_machine, &CastStateMachine::stopped, this, &KeloCastScreenWidget::onStopped);
    connect(m_machine, &CastStateMachine::elapsedChanged, this, &KeloCastScreenWidget::onElapsed);
    connectAdapter();

    // The check keeps running while the page is hidden; only the destructor stops it.
    m_networkTimer.setInterval(kNetworkCheckMs);
    connect(&m_networkTimer, &QTimer::timeout, this, &KeloCastScreenWidget::onTimeout);
    m_networkTimer.start();
    hide();
}

KeloCastScreenWidget::~KeloCastScreenWidget() {
    m_networkTimer.stop();
    xlog::logi("PC_APP:%d:[%s]: dealloc", __LINE__, "KeloCastScreenWidget::~KeloCastScreenWidget");
}

void KeloCastScreenWidget::buildWidgets() {
    setObjectName(QStringLiteral("KeloCastScreenWidget"));
    // The selector limits the gradient to the widget with this object name; without it the child
    // widgets would take on the background too. The name and the selector must be changed
    // together.
    setStyleSheet(QStringLiteral("#KeloCastScreenWidget{background:qlineargradient(spread:pad, x1:0, y1:0, x2:0, "
                                 "y2:1, stop:0 #CDE2FE, stop:1 #F8FBFE);}"));

    m_pTipLabel = new NCLabel(this);
    m_pTipLabel->setObjectName(QStringLiteral("castTipLabel"));
    m_pTipLabel->setFont(NCTheme::getFont(14));
    m_pTipLabel->setStyleSheet(castTipStyle(QString::fromLatin1(kCastTipColor)));
    m_pTipLabel->setAlignment(Qt::AlignCenter);
    m_pTipLabel->hide();

    m_pCodeInput = new NCInputWidget(this);
    m_pCodeInput->setObjectName(QStringLiteral("MeetingCodeInputWidget"));
    m_pCodeInput->setFixedSize(252, 40);
    m_pCodeInput->setPlaceholderText(tr("share_input_placeholder"));

    m_pCastingLabel = new NCLabel(this);
    m_pCastingLabel->setObjectName(QStringLiteral("castingLabel"));
    m_pCastingLabel->setFont(NCTheme::getFont(20));
    m_pCastingLabel->setStyleSheet(QStringLiteral("color:#000000;"));
    m_pCastingLabel->setAlignment(Qt::AlignCenter);
    m_pCastingLabel->hide();

    m_pStartBtn = new NCButton(this);
    m_pStartBtn->setObjectName(QStringLiteral("castStartButton"));
    m_pStartBtn->setConfirmStyle();
    m_pStartBtn->setFont(NCTheme::getFont(14));
    m_pStartBtn->setText(tr("start_share_button"));
    m_pStartBtn->setFixedSize(252, 40);
    // The input starts out empty; onMeetingCodeInputChanged enables the button once there is text.
    m_pStartBtn->setEnabled(false);

    m_pStopBtn = new NCButton(this);
    m_pStopBtn->setObjectName(QStringLiteral("castStopButton"));
    m_pStopBtn->setOrangeStyle();
    m_pStopBtn->setFont(NCTheme::getFont(14));
    m_pStopBtn->setText(tr("stop_share_button"));
    m_pStopBtn->setFixedSize(252, 40);
    m_pStopBtn->hide();

    m_pBackBtn = new NCButton(this);
    m_pBackBtn->setObjectName(QStringLiteral("castBackButton"));
    m_pBackBtn->setLinkStyle();
    m_pBackBtn->setTextColor(QStringLiteral("#118BFB"));
    m_pBackBtn->setFont(NCTheme::getFont(14));
    m_pBackBtn->setText(tr("share_go_back"));
    m_pBackBtn->setFixedSize(56, 20);

    m_pBottomImage = new NCImageWidget(this);
    m_pBottomImage->setObjectName(QStringLiteral("castBottomImage"));
    m_pBottomImage->setFixedSize(965, 102);
    m_pBottomImage->setImagePath(QStringLiteral(":/theme/bottom_background.png"));

    // Hidden widgets take no room in the layout, so the input and the casting label share one
    // place, as do the start and stop buttons. In each pair only one should be visible, or the
    // page grows by a row.
    auto* box = new QVBoxLayout(this);
    box->setContentsMargins(0, 0, 0, 0);
    box->setSpacing(0);
    box->addSpacing(120);
    box->addWidget(m_pTipLabel, 0, Qt::AlignHCenter);
    box->addSpacing(78);
    box->addWidget(m_pCodeInput, 0, Qt::AlignHCenter);
    box->addWidget(m_pCastingLabel, 0, Qt::AlignHCenter);
    box->addSpacing(24);
    box->addWidget(m_pStartBtn, 0, Qt::AlignHCenter);
    box->addWidget(m_pStopBtn, 0, Qt::AlignHCenter);
    box->addSpacing(24);
    box->addWidget(m_pBackBtn, 0, Qt::AlignHCenter);
    box->addStretch();
    box->addWidget(m_pBottomImage, 0, Qt::AlignHCenter);

    connect(m_pBackBtn, &NCButton::clicked, this, &KeloCastScreenWidget::onGoBackBtnClick);
    connect(m_pStartBtn, &NCButton::clicked, this, &KeloCastScreenWidget::onStartCastBtnClick);
    connect(m_pStopBtn, &NCButton::clicked, this, &KeloCastScreenWidget::onStopCastBtnClick);
    connect(m_pCodeInput, &NCInputWidget::textChanged, this, &KeloCastScreenWidget::onMeetingCodeInputChanged);
    connect(m_pCodeInput, &NCInputWidget::enterAction, this, &KeloCastScreenWidget::onMeetingCodeInputEnterAction);
    m_pCodeInput->setFocus();
}

// The connections are queued, so an answer is handled from the event loop after the adapter call
// that caused it has returned. The machine relies on this for code queries, whose number it knows
// only once resolveCode returns. The signals may concern other meetings or members; the slots and
// the machine sort those out.
void KeloCastScreenWidget::connectAdapter() {
    NCSDKAdapter* a = m_pAdapter;
    connect(a, &NCSDKAdapter::shareKicked, this, &KeloCastScreenWidget::onShareKicked, Qt::QueuedConnection);
    connect(a, &NCSDKAdapter::meetingUserKicked, this, &KeloCastScreenWidget::onUserKicked, Qt::QueuedConnection);
    connect(a, &NCSDKAdapter::joinMeetingRes, this, &KeloCastScreenWidget::onCastJoinMeetingRes, Qt::QueuedConnection);
    connect(a, &NCSDKAdapter::leaveMeetingNotify, this, &KeloCastScreenWidget::onLeaveMeetingNotify,
            Qt::QueuedConnection);
    connect(a, &NCSDKAdapter::shareStatusChange, this, &KeloCastScreenWidget::onShareStatusChange,
            Qt::QueuedConnection);
    connect(a, &NCSDKAdapter::meetingIdByCodeRes, this, &KeloCastScreenWidget::onMeetingIdByCodeRes,
            Qt::QueuedConnection);
}

// The code is only filled in; the cast waits for the start button or the Enter key.
void KeloCastScreenWidget::showForCode(const QString& code) {
    m_pCodeInput->setText(code);
    show();
    raise();
    setInputFocus();
}

void KeloCastScreenWidget::setInputFocus() {
    m_pCodeInput->setFocus();
}

// ---- clicks and inputs

void KeloCastScreenWidget::onStartCastBtnClick() {
    // The result is not needed: a refused start changes nothing on the page, and a start that
    // fails later is reported through the machine's failed signal.
    m_machine->start(m_pCodeInput->text(), m_pAdapter->isNetworkOnline());
}

// Enter does not look at whether the start button is enabled; the machine's own checks refuse an
// empty code or a second start.
void KeloCastScreenWidget::onMeetingCodeInputEnterAction() {
    onStartCastBtnClick();
}

// Serves both the page's stop button and the one on the screen layer, so both fall under the same
// click guard.
void KeloCastScreenWidget::onStopCastBtnClick() {
    m_machine->stop(StopOrigin::Click);
}

// Also runs for the notice that follows the machine's own leaveMeeting after a take-over; the
// machine is idle by then and ignores it.
void KeloCastScreenWidget::onLeaveMeetingNotify() {
    m_machine->stop(StopOrigin::Notice);
}

// cancelStart emits no stopped, so the input is cleared and closeWindow sent from here and not by
// onStopped.
void KeloCastScreenWidget::onGoBackBtnClick() {
    m_pCodeInput->clear();
    m_pStartBtn->setEnabled(false);
    m_pTipLabel->hide();
    // Leaving the page gives up a start still resolving its code or awaiting its join.
    m_machine->cancelStart();
    emit closeWindow();
}

void KeloCastScreenWidget::onMeetingCodeInputChanged(QString str) {
    // Writing back only a differing text ends the loop in which setText brings on another change
    // signal.
    if (m_pCodeInput->text() != str) {
        m_pCodeInput->setText(str);
    }
    // Blanks alone enable the button too; start drops them and refuses the code that is left
    // empty.
    m_pStartBtn->setEnabled(!str.isEmpty());
}

// The machine reads the password when the code has been resolved, so a change made while the query
// is open still counts for that cast.
void KeloCastScreenWidget::onMeetingPwdInputChanged(QString str) {
    m_machine->setPassword(str);
}

// ---- the adapter's answers

void KeloCastScreenWidget::onMeetingIdByCodeRes(quint64 requestId, QString code, MeetingCodeResult result) {
    // The request number alone ties the answer to its query; two queries for the same code stay
    // distinct.
    Q_UNUSED(code);
    m_machine->onCodeResolved(requestId, result);
}

void KeloCastScreenWidget::onCastJoinMeetingRes(uint32_t resCode, uint64_t meetingId, double dwTimeStamp,
                                                uint32_t nLockStatus, QList<MeetingUser> lstUid) {
    Q_UNUSED(nLockStatus);
    Q_UNUSED(lstUid);
    m_machine->onJoinResult(resCode, meetingId, dwTimeStamp);
}

// Zero is ruled out first, since an event without a user would otherwise match an own id that is
// still 0.
bool KeloCastScreenWidget::isOwnUid(uint64_t uid) const {
    return uid != 0 && uid == ProtoMyInfo::instance()->getUid();
}

void KeloCastScreenWidget::onShareKicked(UserKey user, uint64_t mid) {
    // The meeting id is not compared; whether the event matters is decided by the machine's state.
    Q_UNUSED(mid);
    if (!isOwnUid(user.uid)) {
        xlog::logi("PC_APP:%d:[%s]: onShareKicked::NoMe return", __LINE__, "KeloCastScreenWidget::onShareKicked");
        return;
    }
    m_machine->onOwnShareKicked();
}

// Being removed from the meeting ends the cast just as a take-over does, so the own key is passed
// on to meet the isOwnUid test.
void KeloCastScreenWidget::onUserKicked(bool bIsSame, int nReason) {
    Q_UNUSED(bIsSame);
    Q_UNUSED(nReason);
    onShareKicked(UserKey::myUserKey(), m_pAdapter->getCurrentMeetingId());
}

void KeloCastScreenWidget::onShareStatusChange(UserKey user, bool isStart, int nFlag) {
    Q_UNUSED(nFlag);
    // Only the end of the own share matters; the start of a cast is learned from the join result
    // instead.
    if (isStart || !isOwnUid(user.uid)) {
        return;
    }
    m_machine->onOwnShareEnded();
}

void KeloCastScreenWidget::onNotifyNetworkStatus(bool bIsOnline) {
    if (!bIsOnline) {
        showTip(tr("error_net"), QString::fromLatin1(kCastTipColor));
    } else if (m_pTipLabel->text() == tr("error_net")) {
        m_pTipLabel->hide();
    }
}

void KeloCastScreenWidget::onTimeout() {
    const bool sharing = m_pAdapter->isSharing();
    // Without a share the adapter is not asked and zeros stand in, which netTipFor ignores because
    // it tests sharing first. The take-over tip is recognized by its displayed text, so that text
    // must be set from the same translation id as here.
    const NetTipDecision d = kelo::cast::netTipFor(sharing, sharing ? m_pAdapter->getAvd() : 0,
                                                   sharing ? m_pAdapter->getMeetingNetLevel(0) : 0,
                                                   m_pTipLabel->text() == tr("cast_share_kicked_msg"));
    switch (d.action) {
    case NetTipDecision::Keep:
        break;
    case NetTipDecision::Show:
        showTip(tr(d.textId), QString::fromLatin1(d.color));
        break;
    case NetTipDecision::ShowAsIs:
        m_pTipLabel->show();
        break;
    // Unlike Hide, this also empties the label, so a later ShowAsIs has no old text to bring back.
    case NetTipDecision::Clear:
        m_pTipLabel->clear();
        m_pTipLabel->hide();
        break;
    case NetTipDecision::Hide:
        m_pTipLabel->hide();
        break;
    }
}

// An extra tick only sends the elapsed text again; the time is computed from the cast's start and
// does not run ahead.
void KeloCastScreenWidget::onMeetingTimeOut() {
    m_machine->tick();
}

// ---- the machine's reports

void KeloCastScreenWidget::showTip(const QString& text, const QString& color) {
    m_pTipLabel->setStyleSheet(castTipStyle(color));
    m_pTipLabel->setTextFixedWidth(text, kCastTipMargin);
    m_pTipLabel->show();
}

// Leaves the visibility of the start, stop and back buttons to the caller. It always enables the
// start button, so a caller that has cleared the input must disable it afterwards, as onStopped
// does.
void KeloCastScreenWidget::idleLook() {
    m_pCodeInput->setReadOnly(false);
    m_pCodeInput->show();
    m_pCastingLabel->hide();
    m_pStartBtn->setEnabled(true);
    m_pStopBtn->setEnabled(true);
}

// The back button goes away as well, so the page is left through stop while a cast runs.
// onCastEnded and onStopped must undo each of these changes.
void KeloCastScreenWidget::castingLook() {
    m_pTipLabel->hide();
    m_pStartBtn->setEnabled(false);
    m_pStartBtn->hide();
    m_pCodeInput->hide();
    m_pCastingLabel->show();
    m_pBackBtn->hide();
    m_pStopBtn->show();
}

void KeloCastScreenWidget::onCastStarted() {
    castingLook();
    m_pCastingLabel->setText(tr("screencasting") + kelo::plaintext::isolated(m_machine->meetingCode()));
    m_pCastingLabel->adjustSize();
    emit shareDesktopStatusChanged(true);
    emit castSuccess();
    // The layer is a new object after every cast: its stop button is connected to this one.
    NCScreenWhiteboardWidget* layer = NCScreenWhiteboardWidget::instance();
    // m_pScreenTool is null after each cast, so the same layer can come through here again; the
    // unique connection then keeps one click from calling the slot twice.
    if (layer != m_pScreenTool) {
        m_pScreenTool = layer;
        connect(layer, &NCScreenWhiteboardWidget::screenToolStopSharing, this,
                &KeloCastScreenWidget::onStopCastBtnClick, Qt::UniqueConnection);
    }
    layer->setShowMedia(false);
    layer->setShareStatus(true, true);
    layer->setMeetingCode(m_machine->meetingCode());
    // The machine emits castStarted before its first elapsedChanged, so the time is set here for
    // the layer to begin with the right value.
    layer->setMeetingTime(m_machine->elapsedText());
}

// Dropping the pointer makes a second call do nothing and keeps onElapsed from writing to a layer
// that has been stopped.
void KeloCastScreenWidget::stopScreenTool() {
    if (m_pScreenTool != nullptr) {
        m_pScreenTool->stopScreenTool();
        m_pScreenTool = nullptr;
    }
}

// After a take-over or an ended share the page stays open with its code still in the input and the
// start button enabled, so the same meeting can be cast into again. No stopped signal follows in
// these cases, so the whole page is restored here.
void KeloCastScreenWidget::onCastEnded(CastEnd reason) {
    emit shareDesktopStatusChanged(false);
    // The machine emits stopped right after this reason; drawing here too would stop the layer and
    // reset the page twice.
    if (reason == CastEnd::Stopped) {
        return; // onStopped draws the rest
    }
    // An own share that ended by itself gets no message. The take-over text survives the network
    // check, which answers Keep for it when no share is running.
    if (reason == CastEnd::TakenOver) {
        showTip(tr("cast_share_kicked_msg"), QString::fromLatin1(kCastTipColor));
    }
    // Idle again: a stop button left on the page would have no cast to stop.
    m_pStartBtn->show();
    m_pBackBtn->show();
    m_pStopBtn->hide();
    emit kickSuccess();
    stopScreenTool();
    idleLook();
}

// Also reached when a start is stopped while resolving or joining. onCastEnded has not run then,
// so nothing here may depend on it.
void KeloCastScreenWidget::onStopped() {
    m_pCodeInput->clear();
    idleLook();
    emit castStopSuccess(0);
    m_pStartBtn->show();
    // Must come after idleLook, which enables the button although the input has just been cleared.
    m_pStartBtn->setEnabled(false);
    m_pBackBtn->show();
    m_pStopBtn->hide();
    stopScreenTool();
    // Sent last, so that whoever closes the page finds it already back in its input look.
    emit closeWindow();
}

void KeloCastScreenWidget::onElapsed(const QString& text) {
    // The first report can only be drawn because onCastStarted has already stored the layer;
    // without a layer the time is dropped.
    if (m_pScreenTool != nullptr && m_machine->state() == CastState::Casting) {
        m_pScreenTool->setMeetingTime(text);
    }
}
