/*
 * Runs a two-page panel: one page shows the current meeting's code and copies an invitation, the
 * other takes a code and joins its meeting. The button or the Enter key starts a query through the
 * adapter and locks the input; the answer comes back as a queued signal, is matched by request id,
 * and ends in either joinAction or an error toast with setJoinErrTip. The pending request id, the
 * code being resolved and the closing flag tie these steps together. The network state is checked
 * before a join or a copy.
 */
#include "home/code/nc_meeting_code_widget.h"

#include <QApplication>
#include <QClipboard>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QScreen>
#include <QStackedWidget>
#include <QVBoxLayout>

#include <journal/xlog.h>

#include "doors/adapter/nc_sdk_adapter.h"
#include "home/login/nc_sign_in_reply.h"
#include "shell/tools/nc_tools.h"
#include "shell/widgets/nc_button.h"
#include "shell/widgets/nc_input_widget.h"
#include "shell/widgets/nc_label.h"
#include "shell/widgets/nc_style_toast.h"
#include "shell/widgets/nc_theme.h"
#include "shell/widgets/plain_text.h"

namespace {

constexpr int kToastMs = 5000;

NCLabel* makeLabel(QWidget* parent, const QString& name, int font, const QColor& color) {
    auto* label = new NCLabel(parent);
    label->setObjectName(name);
    label->setFont(NCTheme::getFont(font));
    label->setTextColor(color);
    return label;
}

} // namespace

// Without an adapter argument the process-wide one is used. That may be null too, which is why the
// methods below test m_adapter before using it. The parent is also kept as m_owner, the widget
// over which the copy confirmation appears.
NCMeetingCodeWidget::NCMeetingCodeWidget(QWidget* parent, NCSDKAdapter* adapter)
    : NCWidget(parent), m_adapter(adapter != nullptr ? adapter : NCSDKAdapter::getAdapter()), m_owner(parent) {
    // Queued signals copy their arguments through Qt's meta-type system, so the types are
    // registered before the queued connection below is made.
    registerMeetingMetaTypes();
    setObjectName(QStringLiteral("NCMeetingCodeWidget"));
    QScreen* screen = QGuiApplication::primaryScreen();
    // With no screen the width is 0, which makes build() choose the smaller panel size.
    m_desktopWidth = screen != nullptr ? screen->availableGeometry().width() : 0;
    xlog::logi("PC_APP:%d:[%s]: desktop width: %d", __LINE__, "NCMeetingCodeWidget::NCMeetingCodeWidget", m_desktopWidth);
    build();
    if (m_adapter != nullptr) {
        // Queued delivery lets onJoinBtnClick store the request id before the answer's slot runs.
        // An answer emitted during the getMeetingIdByCode call would otherwise find no matching id
        // and be dropped.
        connect(m_adapter, &NCSDKAdapter::meetingIdByCodeRes, this, &NCMeetingCodeWidget::onMeetingIdByCodeRes,
                Qt::QueuedConnection);
        connect(m_adapter, &NCSDKAdapter::notifyNetworkStatus, this, &NCMeetingCodeWidget::onNotifyNetworkStatus);
    }
    connect(m_joinButton, &NCButton::clicked, this, &NCMeetingCodeWidget::onJoinBtnClick);
    connect(m_input, &QLineEdit::textChanged, this, &NCMeetingCodeWidget::onJoinInputChanged);
    connect(m_input, &NCInputWidget::enterAction, this, &NCMeetingCodeWidget::onEnterAction);
    connect(m_copyButton, &NCButton::clicked, this, &NCMeetingCodeWidget::onCopyBtnClick);
    connect(m_closeButton, &NCButton::clicked, this, &QWidget::hide);
}

NCMeetingCodeWidget::~NCMeetingCodeWidget() = default;

// Both sources must say online: the last state signalled to this panel and the adapter's own
// current answer. Without an adapter only the signalled state counts.
bool NCMeetingCodeWidget::isOnline() const {
    return m_networkOnline && (m_adapter == nullptr || m_adapter->isNetworkOnline());
}

void NCMeetingCodeWidget::build() {
    // An available width of 1920 gives 496 x 358, while 1536 gives 456 x 318.
    const bool wide = m_desktopWidth >= 1600;
    const QSize size = wide ? QSize(496, 358) : QSize(456, 318);
    setFixedSize(size);
    // Only the card is painted: the panel around its rounded corners stays see-through.
    setAttribute(Qt::WA_TranslucentBackground);
    setAutoFillBackground(false);

    // The card fills whatever size the owner gives the panel (the meeting window sets its own).
    m_stack = new QStackedWidget(this);
    m_stack->setObjectName(QStringLiteral("meetingCodeStack"));
    auto* fill = new QVBoxLayout(this);
    fill->setContentsMargins(0, 0, 0, 0);
    fill->setSpacing(0);
    fill->addWidget(m_stack);

    // Page 0: the current meeting's code.
    auto* codePage = new QWidget(m_stack);
    codePage->setObjectName(QStringLiteral("meetingCodePage"));
    // Has the page paint the style sheet's border image as its background; the id selector keeps
    // that image off the labels and buttons inside.
    codePage->setAttribute(Qt::WA_StyledBackground);
    codePage->setStyleSheet(QStringLiteral("#meetingCodePage{border-image:url(:/theme/meetingCode_widget.png); }"));
    m_closeButton = new NCButton(codePage);
    m_closeButton->setObjectName(QStringLiteral("meetingCodeCloseButton"));
    m_closeButton->setFixedSize(14, 14);
    m_closeButton->setIcons(QStringLiteral(":/theme/close_meeting_code.png"));
    auto* title = makeLabel(codePage, QStringLiteral("meetingCodeTitle"), 23, QColor(53, 56, 63));
    title->setText(tr("start_code_tip"));
    m_codeLabel = makeLabel(codePage, QStringLiteral("meetingCodeLabel"), 45, QColor(53, 56, 63));
    m_codeLabel->setFont(NCTheme::getFont(45, 75));
    m_codeLabel->setScaledContents(true);
    m_pwdLabel = makeLabel(codePage, QStringLiteral("meetingPwdLabel"), 23, QColor("#35383F"));
    // The code and the password the host set come from the room services: shown as written.
    m_codeLabel->setTextFormat(Qt::PlainText);
    m_pwdLabel->setTextFormat(Qt::PlainText);
    // Stays hidden until setMeetingPwd receives a non-empty password.
    m_pwdLabel->hide();
    auto* hint = makeLabel(codePage, QStringLiteral("meetingCodeHint"), 14, QColor(53, 56, 63));
    hint->setFixedSize(315, 40);
    hint->setWordWrap(true);
    hint->setAlignment(Qt::AlignCenter);
    hint->setText(tr("start_code_tip2"));
    m_copyButton = new NCButton(codePage);
    m_copyButton->setObjectName(QStringLiteral("meetingCodeCopyButton"));
    m_copyButton->setFixedSize(128, 40);
    m_copyButton->setFont(NCTheme::getFont(16));
    m_copyButton->setConfirmStyle();
    m_copyButton->setText(tr("copy_button"));
    auto* codeColumn = new QVBoxLayout(codePage);
    codeColumn->setContentsMargins(0, 0, 0, 0);
    codeColumn->setSpacing(0);
    codeColumn->addSpacing(30);
    auto* closeRow = new QHBoxLayout;
    closeRow->addStretch();
    closeRow->addWidget(m_closeButton);
    closeRow->addSpacing(wide ? 30 : 35);
    codeColumn->addLayout(closeRow);
    codeColumn->addStretch();
    codeColumn->addWidget(title, 0, Qt::AlignHCenter);
    codeColumn->addSpacing(10);
    codeColumn->addWidget(m_codeLabel, 0, Qt::AlignHCenter);
    codeColumn->addSpacing(5);
    codeColumn->addWidget(m_pwdLabel, 0, Qt::AlignHCenter);
    codeColumn->addSpacing(13);
    codeColumn->addWidget(hint, 0, Qt::AlignHCenter);
    codeColumn->addSpacing(12);
    codeColumn->addWidget(m_copyButton, 0, Qt::AlignHCenter);
    codeColumn->addSpacing(wide ? 30 : 80);
    codeColumn->addStretch();

    // Page 1: a code to join.
    // The join page's white texts stand on a dark glass over the video area.
    auto* joinPage = new QWidget(m_stack);
    joinPage->setObjectName(QStringLiteral("meetingJoinPage"));
    joinPage->setAttribute(Qt::WA_StyledBackground);
    joinPage->setStyleSheet(QStringLiteral("#meetingJoinPage{background-color:rgba(0,0,0,0.6);border-radius:10px;}"));
    auto* joinTitle = makeLabel(joinPage, QStringLiteral("joinCodeTitle"), 20, Qt::white);
    joinTitle->setFixedSize(180, 28);
    joinTitle->setText(tr("join_code_tip"));
    m_input = new NCInputWidget(joinPage);
    m_input->setObjectName(QStringLiteral("JOIN_INPUT_WIDGET"));
    m_input->setFixedSize(240, 56);
    m_input->setFont(NCTheme::getFont(28));
    m_input->setBackgroundColor(QStringLiteral("rgba(0,0,0,0)"));
    m_input->setTextColor(QStringLiteral("#ffffff"));
    auto* joinHint = makeLabel(joinPage, QStringLiteral("joinCodeHint"), 12, QColor(255, 255, 255, 127));
    joinHint->setFixedSize(240, 17);
    joinHint->setWordWrap(true);
    joinHint->setText(tr("join_code_tip2"));
    m_joinButton = new NCButton(joinPage);
    m_joinButton->setObjectName(QStringLiteral("meetingCodeJoinButton"));
    m_joinButton->setFixedSize(112, 40);
    m_joinButton->setFont(NCTheme::getFont(16));
    m_joinButton->setConfirmStyle();
    m_joinButton->setText(tr("join_button"));
    // The input starts empty; onJoinInputChanged enables the button once there is text.
    m_joinButton->setEnabled(false);
    m_errorLabel = makeLabel(joinPage, QStringLiteral("meetingCodeErrorLabel"), 14, NCTheme::getRedColor());
    m_errorLabel->setFixedSize(238, 20);
    m_errorLabel->setText(tr("error_net"));
    m_errorLabel->hide();
    auto* joinColumn = new QVBoxLayout(joinPage);
    joinColumn->setContentsMargins(40, 0, 0, 0);
    joinColumn->setSpacing(0);
    joinColumn->addSpacing(100);
    joinColumn->addWidget(joinTitle);
    joinColumn->addSpacing(10);
    joinColumn->addWidget(m_input);
    joinColumn->addSpacing(10);
    joinColumn->addWidget(joinHint);
    joinColumn->addSpacing(20);
    joinColumn->addWidget(m_joinButton);
    joinColumn->addSpacing(16);
    joinColumn->addWidget(m_errorLabel);
    joinColumn->addStretch();

    // The order of these two calls fixes the page indices that showPwdInput relies on: 0 for the
    // code page, 1 for the join page. The stack starts on the first one added.
    m_stack->addWidget(codePage);
    m_stack->addWidget(joinPage);
}

int NCMeetingCodeWidget::currentPage() const {
    return m_stack->currentIndex();
}

// The signal is emitted even when there is no widget to draw over, so listeners still get the text
// if the panel was created without a parent.
void NCMeetingCodeWidget::toast(const QString& text, QWidget* over) {
    emit toastShown(text);
    if (over == nullptr) {
        return;
    }
    auto* toast = new NCStyleToast(over, NCStyleToast::Plain);
    toast->setMsgOnAnimation(text, QString(), kToastMs, false);
    toast->moveToCenter(0);
    toast->raise();
    toast->show();
}

void NCMeetingCodeWidget::onJoinBtnClick() {
    // Allows one query at a time and none after resetState. The Enter key reaches this method
    // directly, so the disabled button alone would not be enough.
    if (m_closing || isResolving()) {
        return;
    }
    if (m_adapter == nullptr || !isOnline()) {
        toast(tr("error_net"), this);
        return;
    }
    // The input is locked and its text copied before the query starts, so the code shown and
    // joined later is the one that was asked for, even if setMeetingCode changes the input
    // meanwhile.
    m_input->setReadOnly(true);
    m_joinButton->setEnabled(false);
    m_resolvingCode = m_input->text();
    xlog::logi("PC_APP:%d:[%s]: input meeting code = %s", __LINE__, "NCMeetingCodeWidget::onJoinBtnClick",
               m_resolvingCode.toUtf8().constData());
    m_pendingRequest = m_adapter->getMeetingIdByCode(m_resolvingCode.toUtf8().toStdString());
}

void NCMeetingCodeWidget::onMeetingIdByCodeRes(quint64 requestId, QString code, MeetingCodeResult result) {
    Q_UNUSED(code);
    // The adapter's signal can also carry answers to requests made elsewhere, such as by the cast
    // window. With request 7 pending, an answer for 5 is ignored, and so is a second answer for 7,
    // because the pending id is cleared below.
    if (requestId == 0 || requestId != m_pendingRequest) {
        return;
    }
    m_pendingRequest = 0;
    m_input->setReadOnly(false);
    m_joinButton->setEnabled(!m_input->text().isEmpty());
    // Tested after the input has been unlocked: a late answer still ends the query, but a closing
    // panel neither joins nor shows an error.
    if (m_closing) {
        return;
    }
    const kelo::code::MeetingCodeOutcome outcome = kelo::code::outcomeOf(result);
    xlog::logi("PC_APP:%d:[%s]: code=%d, meetingId=%llu", __LINE__, "NCMeetingCodeWidget::onMeetingIdByCodeRes",
               result.code, static_cast<unsigned long long>(result.meetingId));
    if (outcome.join) {
        joinResolved(outcome.meetingId, m_resolvingCode);
        return;
    }
    // errorId is set whenever join is false, and tr() looks it up in this class's context, the one
    // outcomeOf marks its texts for.
    const QString text = tr(outcome.errorId);
    toast(text, this);
    xlog::logi("PC_APP:%d:[%s]: strErrorTip = %s", __LINE__, "NCMeetingCodeWidget::onMeetingIdByCodeRes",
               text.toUtf8().constData());
    emit setJoinErrTip(text);
}

// Common end of both answer paths. It records the code, shows it grouped on the code page and asks
// for the join with the password given earlier through pInputMeeitngPwd. A placeholder password is
// sent as an empty one, so that its display text is never used as a real password.
void NCMeetingCodeWidget::joinResolved(quint64 meetingId, const QString& code) {
    m_meetingCode = code;
    m_codeLabel->setText(kelo::code::groupResolvedCode(code));
    QString password = m_password;
    if (kelo::login::isPasswordPlaceholder(password)) {
        password.clear();
    }
    emit joinAction(meetingId, password, code, true, true, std::string());
}

// Follows the button's state, so Enter does nothing while the input is empty or a query is
// running.
void NCMeetingCodeWidget::onEnterAction() {
    if (m_joinButton->isEnabled()) {
        onJoinBtnClick();
    }
}

void NCMeetingCodeWidget::onJoinInputChanged(const QString& str) {
    // A read-only input can still be changed by setMeetingCode, so the running query is checked
    // here too; otherwise such a change would enable the button too early.
    m_joinButton->setEnabled(!str.isEmpty() && !isResolving());
}

// Only stored for the next join; the password displayed on the code page is set separately by
// setMeetingPwd.
void NCMeetingCodeWidget::pInputMeeitngPwd(const QString& strPwd) {
    m_password = strPwd;
}

// With an adapter, the code and password come from its current meeting; without one, the last code
// known to the panel is used and no password.
QString NCMeetingCodeWidget::invitationText() const {
    const QString invite = m_adapter != nullptr ? m_adapter->getInviteCode() : m_meetingCode;
    const QString password = m_adapter != nullptr ? m_adapter->getMeetingPwd() : QString();
    const QUrl link = kelo::code::inviteLink(kelo::code::siteUrl(), invite, password);
    // A single arg() call fills both place markers in one pass, so percent codes in the encoded
    // link, such as "%26", are not mistaken for markers.
    return tr("InveiteCodeDefaultInfo").arg(formatMeetingCode(invite), link.toString(QUrl::FullyEncoded));
}

void NCMeetingCodeWidget::onCopyBtnClick() {
    if (!isOnline()) {
        toast(tr("error_net"), this);
        return;
    }
    QApplication::clipboard()->setText(invitationText());
    // Shown over the owner, unlike the error toast above, which appears over the panel itself.
    toast(tr("copy_finish"), m_owner);
}

// Handles an answer delivered as JSON, with the meeting id expected under data.id. A rescode of 0
// joins only if that id is non-zero; with a missing or zero id it falls through to the general
// joinMeeting_error text.
void NCMeetingCodeWidget::onQueryMeetingIdResult(int rescode, QJsonObject result) {
    if (!isOnline()) {
        toast(tr("error_net"), this);
        return;
    }
    xlog::logi("PC_APP:%d:[%s]: rescode=%d", __LINE__, "NCMeetingCodeWidget::onQueryMeetingIdResult", rescode);
    m_input->setReadOnly(false);
    m_joinButton->setEnabled(!m_input->text().isEmpty());
    if (rescode == 0) {
        const quint64 id = kelo::login::idOf(result.value(QStringLiteral("data")).toObject().value(QStringLiteral("id")));
        if (id != 0) {
            joinResolved(id, m_input->text());
            return;
        }
    }
    // QT_TR_NOOP only marks the texts for translation; the tr() call below does the lookup once
    // one has been chosen.
    const char* id = rescode == kelo::code::kCodeNotFound ? QT_TR_NOOP("joinMeeting_NoExist")
                     : rescode == kelo::code::kMeetingEnded      ? QT_TR_NOOP("joinMeeting_ended")
                     : rescode == 103                     ? QT_TR_NOOP("error_net")
                                                          : QT_TR_NOOP("joinMeeting_error");
    toast(tr(id), this);
}

// Stores the state for isOnline and shows or hides the error line on the join page. The join
// button is left alone, so a click while offline is answered with a toast.
void NCMeetingCodeWidget::onNotifyNetworkStatus(bool isOnline) {
    m_networkOnline = isOnline;
    m_errorLabel->setText(tr("error_net"));
    m_errorLabel->setVisible(!isOnline);
}

void NCMeetingCodeWidget::setMeetingCode(const QString& code) {
    // Changing the text fires textChanged, so a code set here also enables the join button through
    // onJoinInputChanged unless a query is running.
    m_input->setText(code);
    m_meetingCode = code;
    m_codeLabel->setText(formatMeetingCode(code));
}

void NCMeetingCodeWidget::setMeetingPwd(const QString& pwd) {
    // An empty password leaves the label as it is, so a meeting without one never shows a bare
    // caption.
    if (pwd.isEmpty()) {
        return;
    }
    m_pwdLabel->setText(tr("meeting_pwd") + kelo::plaintext::isolated(pwd));
    m_pwdLabel->show();
}

// The page is switched before the focus is set, so that the input is on the visible page when it
// receives it.
void NCMeetingCodeWidget::showPwdInput(bool join) {
    m_stack->setCurrentIndex(join ? 1 : 0);
    if (join) {
        m_input->setFocus();
    }
}

void NCMeetingCodeWidget::resetState() {
    // The flag is needed besides the disconnect: it stops joins started with the Enter key and
    // silences the answer to a query that is still running.
    m_closing = true;
    disconnect(m_joinButton, &NCButton::clicked, this, &NCMeetingCodeWidget::onJoinBtnClick);
}
