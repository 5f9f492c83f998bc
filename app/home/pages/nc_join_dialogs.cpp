/*
 * Builds two frameless dialogs that turn a typed meeting code into a signal for their owner; the
 * helpers at the top give both the same rows, buttons, error line and painted card. A click or
 * Enter strips the spaces from the code, asks the adapter and keeps the returned request id in
 * m_pendingRequest. The queued answer counts only if it carries that id, and it ends either in the
 * join or share signal or in a text on the error line. Closing a dialog empties its inputs and
 * forgets the id, so a late answer is dropped.
 */
#include "home/pages/nc_join_dialogs.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QRegularExpressionValidator>
#include <QVBoxLayout>

#include <journal/xlog.h>
#include <norvicore/clock.h>

#include "doors/adapter/nc_sdk_adapter.h"
#include "home/code/nc_meeting_code_rules.h"
#include "home/login/nc_sign_in_reply.h"
#include "shell/widgets/nc_button.h"
#include "shell/widgets/nc_label.h"
#include "shell/widgets/nc_radio_button.h"
#include "shell/widgets/nc_theme.h"
#include "shell/widgets/nc_title_bar.h"
#include "shell/widgets/translucent_window.h"

namespace {

// A style sheet set on a widget replaces the one before it, so the plain and the focus style each
// repeat the full geometry and differ only in the border colour. Change both together, or a row
// will change its shape when it gains focus.
const char* const kRowStyle = "width:252px; height:40px; background-color:rgba(255,255,255,1);border-radius:2px; "
                              "border: 1px solid #EEEEEE;font-size:16px;";
const char* const kRowFocusStyle = "width:252px; height:40px; background-color:rgba(255,255,255,1);border-radius:2px; "
                                   "border: 1px solid rgba(17,139,251,1);font-size:16px;";
const char* const kCaptionStyle = "height:22px;color:rgba(153,153,153,1);line-height:22px;  border-width: 0px;";
const char* const kInputStyle = "height:22px;color:rgba(0,0,0,1);line-height:22px; border-width: 0px;";
const char* const kSwitchStyle = "height:20px;color:rgba(51,51,51,1);line-height:20px; border-width: 0px;";
const char* const kErrorStyle = "height:17px;color:rgba(255,95,87,1);line-height:17px; border-width: 0px;";
// The active and the dimmed style differ only in the background's opacity, 1 against 0.3. They
// change the look and do not enable or disable the button.
const char* const kButtonActive = "width:252px;height:40px;font-size:16px;font-weight:400;color:rgba(255,255,255,1);"
                                  "line-height:22px; background:rgba(17,139,251,1);border-radius:2px; ";
const char* const kButtonDimmed = "width:252px;height:40px;font-size:16px;font-weight:400;color:rgba(255,255,255,1);"
                                  "line-height:22px; background:rgba(17,139,251,0.3);border-radius:2px; ";

constexpr uint32_t kClickGuardSeconds = 3;

// Whether a click at now comes within the guard of the last one (0: none yet).
bool tooSoon(uint32_t last, uint32_t now) {
    // The unsigned difference survives a wrap of the 32-bit clock. With last = 100, a click at 102
    // gives 2 and is too soon, while 103 gives 3 and passes. If the clock is set back to 99, the
    // difference wraps to 4294967295 and the click passes, so a clock change cannot lock the
    // button.
    return last != 0 && static_cast<uint32_t>(now - last) < kClickGuardSeconds;
}

QString withoutSpaces(const QString& text) {
    // Works on a copy and removes plain spaces only, so "123 456" becomes "123456". The code
    // inputs let spaces be typed for grouping, so every query has to go through this first.
    QString code = text;
    code.remove(QLatin1Char(' '));
    return code;
}

// Puts a caption and an input side by side in a bordered 252 x 40 box. The input arrives without a
// parent and belongs to the row from here on. The gap differs per caller (31, 15 or 47 px) to make
// up for captions of different length, so a new caption text may need a new gap.
NCWidget* inputRow(QWidget* parent, const QString& name, const QString& caption, QLineEdit* input, int gap) {
    auto* row = new NCWidget(parent);
    row->setObjectName(name);
    row->setFixedSize(252, 40);
    row->setStyleSheet(QString::fromLatin1(kRowStyle));
    auto* label = new NCLabel(row);
    label->setText(caption);
    label->setStyleSheet(QString::fromLatin1(kCaptionStyle));
    label->setFont(NCTheme::getFont(16));
    input->setParent(row);
    input->setStyleSheet(QString::fromLatin1(kInputStyle));
    input->setFont(NCTheme::getFont(16));
    input->setContextMenuPolicy(Qt::NoContextMenu);
    auto* box = new QHBoxLayout(row);
    box->setContentsMargins(0, 0, 0, 0);
    box->setSpacing(0);
    box->addSpacing(8);
    box->addWidget(label);
    box->addSpacing(gap);
    box->addWidget(input);
    return row;
}

// Centres the widget between two equal stretches, which leaves it at its own width.
void addCentred(QVBoxLayout* box, QWidget* widget) {
    auto* row = new QHBoxLayout;
    row->addStretch();
    row->addWidget(widget);
    row->addStretch();
    box->addLayout(row);
}

// An input named for tests and, when a pattern is given, limited to what it matches.
QLineEdit* namedInput(const QString& name, const QString& pattern = QString()) {
    auto* input = new QLineEdit;
    input->setObjectName(name);
    if (!pattern.isEmpty()) {
        // The validator is a child of the input and goes away with it. It matches the pattern
        // against the whole text, so the patterns need no anchors.
        input->setValidator(new QRegularExpressionValidator(QRegularExpression(pattern), input));
    }
    return input;
}

// The red line under the inputs that shows why a code was refused.
NCLabel* errorLine(QWidget* parent, const QString& name) {
    auto* label = new NCLabel(parent);
    label->setObjectName(name);
    label->setStyleSheet(QString::fromLatin1(kErrorStyle));
    label->setFixedHeight(17);
    label->setFont(NCTheme::getFont(12));
    label->setMinimumWidth(200);
    label->setAlignment(Qt::AlignCenter);
    return label;
}

// The dialog's wide action button, dimmed until its inputs are complete.
NCButton* actionButton(QWidget* parent, const QString& name, const QString& text) {
    auto* button = new NCButton(parent);
    button->setObjectName(name);
    button->setText(text);
    button->setFixedSize(252, 40);
    button->setStyleSheet(QString::fromLatin1(kButtonDimmed));
    button->setFont(NCTheme::getFont(16));
    return button;
}

// The error text of a code query's result; empty when the result names a meeting.
QString errorOf(const MeetingCodeResult& result, const QObject* context) {
    // An empty string is the success mark that both answer handlers test for, so it is returned
    // only when the outcome allows joining.
    const kelo::code::MeetingCodeOutcome outcome = kelo::code::outcomeOf(result);
    if (outcome.join) {
        return QString();
    }
    // The text is looked up under the class name of the dialog passed in, the same context its own
    // tr() uses. Each dialog can therefore word the same error id differently.
    return QCoreApplication::translate(context->metaObject()->className(), outcome.errorId);
}

} // namespace

QRegion homeDialogCard(const QSize& size) {
    // For the 460 x 406 join dialog this is a 420 x 366 card at (20, 20) with corner radius 8. The
    // numbers must stay equal to those in paintHomeDialogCard, or the cut region and the painted
    // card no longer match.
    return TranslucentWindow::roundedPanel(QRect(20, 20, size.width() - 40, size.height() - 40), 8);
}

void paintHomeDialogCard(QWidget* widget, const TranslucentWindow* translucency) {
    // One opacity per shadow ring, from the card's edge outwards. The count of 20 equals the 20 px
    // margin around the card, and the loop below indexes this table directly.
    static const int kAlphas[20] = {20, 24, 23, 23, 22, 22, 17, 17, 16, 16, 15, 10, 9, 8, 7, 6, 5, 4, 3, 2};
    QPainter painter(widget);
    QPainterPath card;
    card.addRoundedRect(20, 20, widget->width() - 40, widget->height() - 40, 8, 8);
    translucency->fillPanel(painter, card, Qt::white);
    painter.setRenderHint(QPainter::Antialiasing);
    for (int i = 0; i < 20; ++i) {
        QColor color(50, 50, 50);
        color.setAlpha(kAlphas[i]);
        painter.setPen(color);
        painter.setBrush(Qt::NoBrush);
        // Ring i lies i pixels outside the card. At i = 19 the rectangle starts at 1 and is the
        // window width less 2, so the last ring still fits inside the window. The rings have no
        // brush, so they leave the white card filled before them uncovered.
        painter.drawRoundedRect(QRectF(20 - i, 20 - i, widget->width() - 40 + 2 * i, widget->height() - 40 + 2 * i), 8, 8);
    }
}

// ---- join dialog

NCLoginJionWidget::NCLoginJionWidget(QWidget* parent, NCSDKAdapter* adapter)
    : NCWidget(parent, true), m_adapter(adapter != nullptr ? adapter : NCSDKAdapter::getAdapter()) {
    // The answer signal is delivered through a queued connection, which has to copy its arguments,
    // so the meeting types are registered before the connect calls below.
    registerMeetingMetaTypes();
    setObjectName(QStringLiteral("NCLoginJionWidget"));
    setStyleSheet(QStringLiteral(
        "#NCLoginJionWidget{width:350px;height:366px;background:rgba(255,255,255,1);border-radius:0px;}"));
    setFixedSize(460, 406);
    setAttribute(Qt::WA_TranslucentBackground);
    setWindowFlags(windowFlags() | Qt::FramelessWindowHint);
    m_translucency = new TranslucentWindow(this, &homeDialogCard);
    setMouseTracking(true);

    m_title = new NCLabel(this);
    m_title->setText(tr("join_tile"));
    m_title->setFont(NCTheme::getFont(16, 61));
    m_title->setTextColor(QColor(QStringLiteral("#999999")));
    m_title->setStyleSheet(QStringLiteral("line-height:24px;"));
    m_title->setFixedHeight(24);

    // At most 13 characters, and spaces count towards that limit.
    m_codeInput = namedInput(QStringLiteral("joinCodeInput"), QStringLiteral("[0-9 ]{0,13}"));
    m_codeRow = inputRow(this, QStringLiteral("joinCodeRow"), tr("meeting_code"), m_codeInput, 31);
    m_pwdInput = namedInput(QStringLiteral("joinPasswordInput"));
    m_pwdRow = inputRow(this, QStringLiteral("joinPasswordRow"), tr("meeting_password"), m_pwdInput, 15);
    // The nickname may be empty, holds at most 20 characters and cannot contain a plain space.
    m_nameInput = namedInput(QStringLiteral("joinNicknameInput"), QStringLiteral("[^ ]{0,20}"));
    m_nameRow = inputRow(this, QStringLiteral("joinNicknameRow"), tr("nickname"), m_nameInput, 47);

    m_errorLabel = errorLine(this, QStringLiteral("joinErrorLabel"));
    m_joinButton = actionButton(this, QStringLiteral("joinButton"), tr("jion"));

    // The title bar is not part of the layout below. It is placed by hand and overlaps the title
    // line, so moving the title does not move it.
    m_titleBar = new NCTitleBar(this, NCTitleBar::CloseButton);
    m_titleBar->setStyleSheet(QStringLiteral("background-color:transparent"));
    m_titleBar->setFixedSize(417, 32);
    m_titleBar->move(19, 25);
    m_titleBar->setMouseTracking(true);

    // Builds one switch in a row of its own and returns both: the row goes into the layout, the
    // button is kept as a member.
    const auto makeSwitch = [this](const QString& name, const QString& text) {
        auto* row = new NCWidget(this);
        row->setStyleSheet(QStringLiteral("background-color: transparent;"));
        auto* button = new NCRadioButton(row);
        button->setObjectName(name);
        // A checked auto-exclusive button cannot be unchecked by clicking it, so this must be off
        // for the switch to be turned off at all.
        button->setAutoExclusive(false);
        button->setIndicatorSize(18, 18);
        button->setIcon(QStringLiteral(":/theme/selectIcon.png"), QStringLiteral(":/theme/uSelectIcon.png"));
        button->setText(text);
        button->setStyleSheet(QString::fromLatin1(kSwitchStyle));
        button->setFont(NCTheme::getFont(14));
        button->setSpacing(10);
        button->setChecked(true);
        auto* box = new QHBoxLayout(row);
        box->setContentsMargins(0, 0, 0, 0);
        // 104 is (460 - 252) / 2, which lines the switch up with the left edge of the centred
        // input rows.
        box->addSpacing(104);
        box->addWidget(button, 0, Qt::AlignCenter);
        box->addStretch();
        return std::make_pair(row, button);
    };
    const auto mic = makeSwitch(QStringLiteral("joinMicSwitch"), tr("Turn on the mic by default"));
    m_micSwitch = mic.second;
    const auto camera = makeSwitch(QStringLiteral("joinCameraSwitch"), tr("Turn on the camera by default"));
    m_cameraSwitch = camera.second;

    auto* box = new QVBoxLayout(this);
    box->setContentsMargins(0, 0, 0, 0);
    box->setSpacing(0);
    // The fixed heights and spacings of this column add up to 366 of the window's 406 px, which
    // leaves 40 for the two switch rows. The window size is fixed, so any change here has to be
    // balanced elsewhere.
    box->addSpacing(36);
    addCentred(box, m_title);
    box->addSpacing(20);
    box->addWidget(m_codeRow, 0, Qt::AlignHCenter);
    box->addSpacing(10);
    box->addWidget(m_pwdRow, 0, Qt::AlignHCenter);
    box->addSpacing(10);
    box->addWidget(m_nameRow, 0, Qt::AlignHCenter);
    box->addSpacing(8);
    box->addWidget(mic.first);
    box->addSpacing(6);
    box->addWidget(camera.first);
    box->addSpacing(10);
    addCentred(box, m_errorLabel);
    box->addSpacing(15);
    box->addWidget(m_joinButton, 0, Qt::AlignHCenter);
    box->addSpacing(50);

    // The filter lets the dialog see the inputs' focus events, which it needs to restyle the row
    // around them.
    for (QLineEdit* input : {m_codeInput, m_pwdInput, m_nameInput}) {
        input->installEventFilter(this);
    }
    connect(m_codeInput, &QLineEdit::textChanged, this, &NCLoginJionWidget::onCodeTextChanged);
    connect(m_pwdInput, &QLineEdit::textChanged, this, &NCLoginJionWidget::joinPwdInputChanged);
    connect(m_joinButton, &NCButton::clicked, this, &NCLoginJionWidget::onClickJoinBtn);
    connect(m_micSwitch, &NCRadioButton::clicked, this, &NCLoginJionWidget::onMicStatus);
    connect(m_cameraSwitch, &NCRadioButton::clicked, this, &NCLoginJionWidget::onCamerStatus);
    if (m_adapter != nullptr) {
        // Queued delivery makes sure that getMeetingIdByCode has returned and m_pendingRequest is
        // stored before the answer is handled, even if the adapter emits the signal during the
        // call. A direct connection could compare the answer with an old id and drop it.
        connect(m_adapter, &NCSDKAdapter::meetingIdByCodeRes, this, &NCLoginJionWidget::onMeetingIdByCodeRes,
                Qt::QueuedConnection);
    }
}

QString NCLoginJionWidget::getMeetingCode() const {
    return withoutSpaces(m_codeInput->text());
}

void NCLoginJionWidget::setErrorTip(const QString& text) {
    // An empty text only clears the line. Any other text also brings the dialog back to the front,
    // so an error that arrives while it is minimised or covered is seen.
    m_errorLabel->setText(text);
    if (!text.isEmpty()) {
        showNormal();
        activateWindow();
        raise();
    }
}

void NCLoginJionWidget::setMeetingPwd(const QString& text) {
    m_pwdInput->setText(text);
}

void NCLoginJionWidget::setInputFocus() {
    // The choice rests on the text now shown, so the error has to be set before this is called. A
    // wrong password leads back to the password input; all else leads to the code.
    if (m_errorLabel->text() == tr("meetingPwd_error")) {
        m_pwdInput->setFocus();
    } else {
        m_codeInput->setFocus();
    }
}

void NCLoginJionWidget::setMeetingCode(const QString& code) {
    m_codeInput->setText(code);
    // A changed text already sends this signal through onCodeTextChanged. Sending it here as well
    // tells listeners the code even when it equals the old one, so they must accept it twice.
    emit joinInputChanged(getMeetingCode());
}

void NCLoginJionWidget::onClickJoinBtn() {
    xlog::logi("[%s]: onClickJoinBtn", "NCLoginJionWidget::onClickJoinBtn");
    const uint32_t now = protoSystemTimeInSecond();
    // Besides the time guard, a click is ignored while a query is open, so the join dialog has at
    // most one request pending. The start value 0 of m_lastJoinClick lets the very first click
    // through.
    if (tooSoon(m_lastJoinClick, now) || isResolving()) {
        return;
    }
    // Set before the checks below, so a click refused for an empty code starts the guard too.
    m_lastJoinClick = now;
    const QString code = getMeetingCode();
    if (code.isEmpty()) {
        // An empty code has no meeting: nothing is asked.
        setErrorTip(tr("pls input code"));
        return;
    }
    if (m_adapter == nullptr) {
        setErrorTip(tr("error_net"));
        return;
    }
    // Remembers the code that was asked for. The input can still be edited before the answer
    // comes, and the join signal must carry the code that belongs to the meeting id.
    m_pendingCode = code;
    m_pendingRequest = m_adapter->getMeetingIdByCode(code.toUtf8().toStdString());
}

void NCLoginJionWidget::onMeetingIdByCodeRes(quint64 requestId, QString code, MeetingCodeResult result) {
    Q_UNUSED(code);
    // 0 in m_pendingRequest means that nothing is pending, so an answer with id 0 has to be
    // refused explicitly or it would match an idle dialog. Other ids belong to earlier queries or
    // to another user of the same adapter.
    if (requestId == 0 || requestId != m_pendingRequest) {
        return;
    }
    // Cleared before any signal goes out, so receivers already see isResolving() as false.
    m_pendingRequest = 0;
    xlog::logi("[%s]: code = %d, nMeetingId = %llu", "NCLoginJionWidget::onMeetingIdByCodeRes", result.code,
               static_cast<unsigned long long>(result.meetingId));
    const QString error = errorOf(result, this);
    if (error.isEmpty()) {
        // A placeholder ("****", "no password") is no password.
        QString password = m_pwdInput->text();
        if (kelo::login::isPasswordPlaceholder(password) || password == tr("no password")) {
            password.clear();
        }
        // The code is the one saved at the click, but the password, the nickname and both switches
        // are read only now. The camera wish comes before the microphone wish, and since both are
        // bool the compiler would not notice a swap.
        emit joinBntClick(result.meetingId, password, m_pendingCode, m_cameraSwitch->isChecked(),
                          m_micSwitch->isChecked(), m_nameInput->text().toUtf8().toStdString());
    } else {
        setErrorTip(error);
    }
    xlog::logi("[%s]: strErrorTip = %s", "NCLoginJionWidget::onMeetingIdByCodeRes", error.toUtf8().constData());
}

void NCLoginJionWidget::onCodeTextChanged(const QString& text) {
    // Only the look follows the text. An input of nothing but spaces shows the active style, yet
    // onClickJoinBtn finds its code empty.
    m_joinButton->setStyleSheet(QString::fromLatin1(text.isEmpty() ? kButtonDimmed : kButtonActive));
    emit joinInputChanged(getMeetingCode());
}

void NCLoginJionWidget::onMicStatus() {
    // The button has toggled before the click is reported, so isChecked() is the new state.
    // Without an adapter the capture call is skipped, but the signal is still sent.
    if (m_micSwitch->isChecked()) {
        xlog::logi("[%s]:  NCSDKAdapter::getAdapter()->startAudioCapture()", "NCLoginJionWidget::onMicStatus");
        if (m_adapter != nullptr) {
            m_adapter->startAudioCapture(confkit::DeviceInfo(), true);
        }
        emit audioStatusChanged(false);
    } else {
        xlog::logi("[%s]:  NCSDKAdapter::getAdapter()->stopAudioCapture()", "NCLoginJionWidget::onMicStatus");
        if (m_adapter != nullptr) {
            m_adapter->stopAudioCapture(true);
        }
        emit audioStatusChanged(true);
    }
}

void NCLoginJionWidget::onCamerStatus() {
    // Turning the camera on only announces the wish; no capture is started here. Turning it off
    // stops the capture first and then tells the listeners.
    if (m_cameraSwitch->isChecked()) {
        emit videoStatusChanged(true);
        return;
    }
    xlog::logi("[%s]: NCSDKAdapter::getAdapter()->stopCaptureVideo()", "NCLoginJionWidget::onCamerStatus");
    if (m_adapter != nullptr) {
        m_adapter->stopCaptureVideo();
        m_adapter->setVideoStatus(1);
    }
    xlog::logi("[%s]: videoStatusChanged status false", "NCLoginJionWidget::onCamerStatus");
    emit videoStatusChanged(false);
}

bool NCLoginJionWidget::eventFilter(QObject* watched, QEvent* event) {
    // Finds the box around the input that sent the event; null means the object is none of the
    // inputs and nothing is restyled.
    NCWidget* row = watched == m_codeInput ? m_codeRow : watched == m_pwdInput ? m_pwdRow : watched == m_nameInput ? m_nameRow : nullptr;
    if (row != nullptr && event->type() == QEvent::FocusIn) {
        row->setStyleSheet(QString::fromLatin1(kRowFocusStyle));
        if (watched == m_pwdInput &&
            (m_pwdInput->text() == QLatin1String("****") || m_pwdInput->text() == tr("no password"))) {
            // Removes a placeholder as soon as the input gains focus, so typed characters do not
            // get appended to "****". A real password stays.
            m_pwdInput->clear();
        }
    } else if (row != nullptr && event->type() == QEvent::FocusOut) {
        row->setStyleSheet(QString::fromLatin1(kRowStyle));
    }
    // The event is passed on after the restyling, so the input still handles its own focus change.
    return NCWidget::eventFilter(watched, event);
}

void NCLoginJionWidget::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        // Enter takes the same path as the button, including the time guard and the text for an
        // empty code.
        onClickJoinBtn();
    }
}

void NCLoginJionWidget::closeEvent(QCloseEvent* event) {
    // Resets the dialog so that it can be shown again as new. Clearing the inputs sends their
    // change signals, so listeners get empty texts before loginWidgetClose. The switches are set
    // without a click, so the microphone and camera handlers do not run. m_lastJoinClick is kept,
    // so the guard still holds after a quick reopening.
    m_nameInput->clear();
    m_codeInput->clear();
    m_pwdInput->clear();
    m_errorLabel->clear();
    m_cameraSwitch->setChecked(true);
    m_micSwitch->setChecked(true);
    // An answer still on its way no longer matches and cannot start a join from a closed dialog.
    m_pendingRequest = 0;
    emit loginWidgetClose();
    NCWidget::closeEvent(event);
}

void NCLoginJionWidget::paintEvent(QPaintEvent* event) {
    paintHomeDialogCard(this, m_translucency);
    NCWidget::paintEvent(event);
}

// ---- share dialog

NCLoginShareWidget::NCLoginShareWidget(QWidget* parent, NCSDKAdapter* adapter)
    : NCWidget(parent, true), m_adapter(adapter != nullptr ? adapter : NCSDKAdapter::getAdapter()),
      m_lastStartClick(protoSystemTimeInSecond()) {
    registerMeetingMetaTypes();
    setFixedSize(460, 306);
    setWindowFlags(windowFlags() | Qt::FramelessWindowHint);
    setAttribute(Qt::WA_TranslucentBackground);
    m_translucency = new TranslucentWindow(this, &homeDialogCard);
    setObjectName(QStringLiteral("NCLoginShareWidget"));
    setStyleSheet(QStringLiteral(
        "#NCLoginShareWidget{width:350px;height:266px;background:rgba(255,255,255,1);border-radius:4px;}"));

    m_title = new NCLabel(this);
    m_title->setText(tr("share"));
    m_title->setFont(NCTheme::getFont(16, 61));
    m_title->setTextColor(QColor(QStringLiteral("#666666")));
    m_title->setFixedHeight(24);
    m_codeInput = namedInput(QStringLiteral("shareCodeInput"), QStringLiteral("[0-9 ]{0,13}"));
    m_codeRow = inputRow(this, QStringLiteral("shareCodeRow"), tr("meeting_code"), m_codeInput, 31);
    m_pwdInput = namedInput(QStringLiteral("sharePasswordInput"));
    m_pwdRow = inputRow(this, QStringLiteral("sharePasswordRow"), tr("meeting_password"), m_pwdInput, 15);
    m_errorLabel = errorLine(this, QStringLiteral("shareErrorLabel"));
    m_startButton = actionButton(this, QStringLiteral("shareStartButton"), tr("start share"));
    m_titleBar = new NCTitleBar(this, NCTitleBar::CloseButton);
    m_titleBar->setStyleSheet(QStringLiteral("background-color:transparent"));
    m_titleBar->setFixedWidth(416);
    m_titleBar->move(19, 25);
    m_titleBar->setMouseTracking(true);

    auto* box = new QVBoxLayout(this);
    box->setContentsMargins(0, 0, 0, 0);
    box->setSpacing(0);
    // From here to the last spacing the heights add up to exactly 306, the fixed window height: 36
    // + 24 + 20 + 40 + 10 + 40 + 14 + 17 + 14 + 40 + 51.
    box->addSpacing(36);
    addCentred(box, m_title);
    box->addSpacing(20);
    box->addWidget(m_codeRow, 0, Qt::AlignHCenter);
    box->addSpacing(10);
    box->addWidget(m_pwdRow, 0, Qt::AlignHCenter);
    box->addSpacing(14);
    addCentred(box, m_errorLabel);
    box->addSpacing(14);
    box->addWidget(m_startButton, 0, Qt::AlignHCenter);
    box->addSpacing(51);

    m_codeInput->installEventFilter(this);
    m_pwdInput->installEventFilter(this);
    connect(m_codeInput, &QLineEdit::textChanged, this, &NCLoginShareWidget::onCodeTextChanged);
    connect(m_pwdInput, &QLineEdit::textChanged, this, [this] { emit sharePwdChanged(m_pwdInput->text()); });
    connect(m_startButton, &NCButton::clicked, this, &NCLoginShareWidget::onShareBtnClick);
    if (m_adapter != nullptr) {
        connect(m_adapter, &NCSDKAdapter::notifyNetworkStatus, this, &NCLoginShareWidget::setNetworkStatus,
                Qt::QueuedConnection);
        connect(m_adapter, &NCSDKAdapter::meetingIdByCodeRes, this, &NCLoginShareWidget::onMeetingIdByCodeRes,
                Qt::QueuedConnection);
    }
}

void NCLoginShareWidget::clearErrorTip() {
    m_errorLabel->clear();
}

void NCLoginShareWidget::setErrorTip(const QString& text) {
    m_errorLabel->setText(text);
    // Moves the focus only for the password error. Unlike the join dialog, this one does not raise
    // its window.
    if (m_errorLabel->text() == tr("meetingPwd_error")) {
        m_pwdInput->setFocus();
    }
}

void NCLoginShareWidget::setInputFocus() {
    m_codeInput->setFocus();
}

void NCLoginShareWidget::onShareBtnClick() {
    const uint32_t now = protoSystemTimeInSecond();
    // m_lastStartClick starts with the time of construction, not 0, so the guard also covers the
    // dialog's first seconds: built at 100, it ignores a click at 102 and accepts one at 103.
    if (tooSoon(m_lastStartClick, now)) {
        return;
    }
    m_lastStartClick = now;
    const QString code = withoutSpaces(m_codeInput->text());
    if (code.isEmpty()) {
        setErrorTip(tr("pls input code"));
        return;
    }
    resolve(code);
}

void NCLoginShareWidget::resolve(const QString& code) {
    if (m_adapter == nullptr) {
        setErrorTip(tr("error_net"));
        return;
    }
    // There is no check for an open query, so a new request replaces the old one. If 7 is pending
    // and 8 is asked for, the answer to 7 no longer matches and only 8 counts.
    m_pendingRequest = m_adapter->getMeetingIdByCode(code.toUtf8().toStdString());
}

void NCLoginShareWidget::onMeetingIdByCodeRes(quint64 requestId, QString code, MeetingCodeResult result) {
    Q_UNUSED(code);
    if (requestId == 0 || requestId != m_pendingRequest) {
        return;
    }
    m_pendingRequest = 0;
    const QString error = errorOf(result, this);
    if (error.isEmpty()) {
        // The signal carries neither the meeting id nor the code or password. A receiver has to
        // take the inputs from the accessors or from the change signals.
        emit shareBntClick();
    } else {
        setErrorTip(error);
    }
    xlog::logi("[%s]: strErrorTip = %s", "NCLoginShareWidget::onShareBtnClick", error.toUtf8().constData());
}

void NCLoginShareWidget::setNetworkStatus(bool online) {
    if (online) {
        // Coming online clears whatever the line shows, including the text of a refused code.
        m_errorLabel->clear();
    } else {
        m_errorLabel->setText(tr("net_offline"));
    }
}

void NCLoginShareWidget::onCodeTextChanged(const QString& text) {
    m_startButton->setStyleSheet(QString::fromLatin1(text.isEmpty() ? kButtonDimmed : kButtonActive));
    emit shareInputChanged(withoutSpaces(text));
}

bool NCLoginShareWidget::eventFilter(QObject* watched, QEvent* event) {
    // Restyles the rows as the join dialog does, but leaves the password text alone.
    NCWidget* row = watched == m_codeInput ? m_codeRow : watched == m_pwdInput ? m_pwdRow : nullptr;
    if (row != nullptr && event->type() == QEvent::FocusIn) {
        row->setStyleSheet(QString::fromLatin1(kRowFocusStyle));
    } else if (row != nullptr && event->type() == QEvent::FocusOut) {
        row->setStyleSheet(QString::fromLatin1(kRowStyle));
    }
    return NCWidget::eventFilter(watched, event);
}

void NCLoginShareWidget::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        // The key has no time guard and no empty-code text.
        const QString code = withoutSpaces(m_codeInput->text());
        if (!code.isEmpty()) {
            // Goes straight to the query and leaves m_lastStartClick as it is, so Enter does not
            // delay a following click on the button.
            resolve(code);
        }
    }
}

void NCLoginShareWidget::closeEvent(QCloseEvent* event) {
    // Sent before the inputs are cleared, so a receiver called directly can still read the code
    // and password. When widgetClose follows, they are empty and no request is pending.
    emit shareWidgetClose();
    m_codeInput->clear();
    m_pwdInput->clear();
    m_errorLabel->clear();
    m_pendingRequest = 0;
    emit widgetClose();
    NCWidget::closeEvent(event);
}

void NCLoginShareWidget::paintEvent(QPaintEvent* event) {
    // The window background is translucent, so the card has to be painted here, before the base
    // class paints.
    paintHomeDialogCard(this, m_translucency);
    NCWidget::paintEvent(event);
}
