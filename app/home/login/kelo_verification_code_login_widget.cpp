/*
 * Builds the SMS-code sign-in page and links its controls to a view model. Edits to either input
 * re-evaluate the login button, while clicks and Enter hand the current texts to the view model.
 * Answers come back as signals: an error id becomes the text of the error line, a code-button
 * change re-reads the countdown, and a finished login is passed on through the page's own
 * loginFinish. The widgets must exist before the signals are connected, and the cookie sign-in
 * runs last in the constructor, when those connections are in place. The help and agreement
 * windows are created on first use and kept for reuse.
 */
#include "home/login/kelo_verification_code_login_widget.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QRegularExpressionValidator>
#include <QVBoxLayout>

#include "doors/web/nc_http_manager.h"
#include "home/login/kelo_login_help_widgets.h"
#include "home/login/kelo_verification_code_login_view_model.h"
#include "home/login/nc_clock_timer.h"
#include "shell/config/nc_config.h"
#include "shell/widgets/nc_button.h"
#include "shell/widgets/nc_image_widget.h"
#include "shell/widgets/nc_label.h"
#include "shell/widgets/nc_theme.h"

namespace {

// The two rules differ in border width, 2 px against 1 px. The rows have a fixed size of 252 x 40,
// so switching between them does not move the rest of the page.
const char* const kRowFocused = "background-color:rgba(255,255,255,1);border-radius:2px; border: 2px solid rgba(136,197,253,1);";
const char* const kRowIdle = "background-color:rgba(255,255,255,1);border-radius:2px; border: 1px solid #EEEEEE;";

// Wraps the rule in an id selector, so the border applies to the row itself and is not picked up
// by the widgets inside it. For the phone row the result starts with
// "#telephoneRow{background-color:". The row must already have its object name, otherwise the
// selector matches nothing.
QString rowStyle(const QWidget* row, const char* rule) {
    return QStringLiteral("#%1{%2}").arg(row->objectName(), QString::fromLatin1(rule));
}

NCButton* makeLink(QWidget* parent, const QString& name, const QString& text, const QString& color, QSize size) {
    auto* link = new NCButton(parent);
    link->setObjectName(name);
    link->setFont(NCTheme::getFont(12));
    link->setTextColor(color);
    link->setActiveTextColor(color);
    link->setBorderWidth(0);
    link->setBackgroundColor("transparent", "transparent", "transparent", "transparent");
    link->setText(text);
    // A default QSize() is -1 x -1 and therefore invalid. The agreement link passes that to keep
    // the button's own minimum size, while the other two links pass real sizes.
    if (size.isValid()) {
        link->setMinimumSize(size);
    }
    link->setCursor(Qt::PointingHandCursor);
    return link;
}

QLineEdit* makeDigitsInput(QWidget* parent, const QString& name, const QString& placeholder) {
    auto* edit = new QLineEdit(parent);
    edit->setObjectName(name);
    // The validator rejects typed or pasted text containing anything but digits. An empty field
    // counts as unfinished rather than wrong, so the user can still delete everything, but
    // QLineEdit then withholds returnPressed. The edit is the validator's parent and deletes it.
    edit->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]+$")), edit));
    edit->setPlaceholderText(placeholder);
    edit->setFrame(false);
    edit->setFont(NCTheme::getFont(14));
    edit->setStyleSheet(QStringLiteral("#%1{border:none;background:transparent;}").arg(name));
    // The style sheet above sets no text colour, so the typed text and the placeholder take theirs
    // from this palette.
    QPalette palette = edit->palette();
    palette.setColor(QPalette::Text, QColor(0, 0, 0));
    palette.setColor(QPalette::PlaceholderText, QColor(204, 204, 204));
    edit->setPalette(palette);
    return edit;
}

} // namespace

KeloVerificationCodeLoginWidget::KeloVerificationCodeLoginWidget(QWidget* parent)
    : KeloVerificationCodeLoginWidget(NCHttpManager::instance(), NCConfig::getInstance(), parent) {}

// The view model is made in the initializer list as a child of this widget, so Qt deletes it with
// the page. The other constructor delegates here with the shared HTTP manager and configuration.
KeloVerificationCodeLoginWidget::KeloVerificationCodeLoginWidget(NCHttpManager* http, NCConfig* config,
                                                                 QWidget* parent)
    : NCWidget(parent), m_viewModel(new KeloVerificationCodeLoginViewModel(http, config, this)) {
    setObjectName(QStringLiteral("KeloVerificationCodeLoginWidget"));
    setStyleSheet(QStringLiteral("#KeloVerificationCodeLoginWidget{border-radius : 8px; background-color: #FFFFFF}"));
    // Has to come before the connections, which use the button and input pointers that it fills
    // in.
    build();
    connect(m_notReceiveLink, &NCButton::clicked, this, &KeloVerificationCodeLoginWidget::onNotReceiveCodeButtonClick);
    connect(m_accountLink, &NCButton::clicked, this, &KeloVerificationCodeLoginWidget::onLoginByAccountButtonClick);
    connect(m_loginButton, &NCButton::clicked, this, &KeloVerificationCodeLoginWidget::onLoginClick);
    // Enter in the code field takes the same path as the login button. It is not tied to the
    // button's enabled state, so the slot can run while the phone field is empty.
    connect(m_code, &QLineEdit::returnPressed, this, &KeloVerificationCodeLoginWidget::onLoginClick);
    connect(m_codeButton, &NCButton::clicked, this, &KeloVerificationCodeLoginWidget::onQueryVerificationCodeButtonClick);
    connect(m_protocolLink, &NCButton::clicked, this, &KeloVerificationCodeLoginWidget::onServerProtocolButtonClick);
    connect(m_phone, &QLineEdit::textChanged, this, &KeloVerificationCodeLoginWidget::onTelephoneTextChanged);
    connect(m_code, &QLineEdit::textChanged, this, &KeloVerificationCodeLoginWidget::onVerificationCodeTextChanged);
    connect(m_viewModel, &KeloVerificationCodeLoginViewModel::loginFinish, this,
            &KeloVerificationCodeLoginWidget::onLoginFinish);
    connect(m_viewModel, &KeloVerificationCodeLoginViewModel::queryVerficationCodeFinish, this,
            &KeloVerificationCodeLoginWidget::onQueryVerficationCodeFinish);
    connect(m_viewModel, &KeloVerificationCodeLoginViewModel::codeButtonChanged, this,
            &KeloVerificationCodeLoginWidget::updateCodeButton);
    connect(m_viewModel, &KeloVerificationCodeLoginViewModel::phoneFormat, this,
            &KeloVerificationCodeLoginWidget::phoneFormat);
    // The view model sends a translation id, not display text, and tr() looks it up in this
    // class's context. An empty id clears the line.
    connect(m_viewModel, &KeloVerificationCodeLoginViewModel::errorChanged, this, [this](const QString& id) {
        m_error->setText(id.isEmpty() ? QString() : tr(id.toUtf8().constData()));
    });
    // A retry goes through the same slot as a click, so it sends whatever the two inputs hold at
    // that moment, not the texts of the earlier attempt.
    connect(m_viewModel, &KeloVerificationCodeLoginViewModel::retryRequested, this,
            &KeloVerificationCodeLoginWidget::onLoginClick);
    // The view model's phoneFormat is first re-emitted as the page's own signal, and this
    // connection turns that into the visible message. Emitting the page's signal by any other
    // route shows the message too.
    connect(this, &KeloVerificationCodeLoginWidget::phoneFormat, this,
            &KeloVerificationCodeLoginWidget::onGetSMSCodeError);
    // Called after the connections so that signals emitted during the call reach the page's slots.
    // A null result means there is no phone to fill in. Otherwise setText triggers textChanged,
    // and the login button stays disabled because the code is still empty.
    const QString phone = m_viewModel->autoLoginByCookie();
    if (!phone.isNull()) {
        m_phone->setText(phone);
    }
}

// Both windows are created without a parent, so Qt's child cleanup does not cover them. Either
// pointer is still null if its link was never clicked, and deleting null does nothing.
KeloVerificationCodeLoginWidget::~KeloVerificationCodeLoginWidget() {
    delete m_help;
    delete m_protocol;
}

void KeloVerificationCodeLoginWidget::build() {
    auto* logo = new NCImageWidget(this);
    logo->setObjectName(QStringLiteral("codeLoginLogo"));
    logo->setFixedSize(124, 32);
    logo->setImagePath(QStringLiteral(":/theme/login_logo.png"));

    auto* title = new NCLabel(this);
    title->setObjectName(QStringLiteral("codeLoginTitle"));
    title->setFixedWidth(252);
    title->setFont(NCTheme::getFont(16));
    title->setAlignment(Qt::AlignCenter);
    title->setText(tr("IdCodeLogin"));

    m_phoneRow = new QWidget(this);
    m_phoneRow->setObjectName(QStringLiteral("telephoneRow"));
    // Lets a plain QWidget paint the background and border that its style sheet gives it.
    m_phoneRow->setAttribute(Qt::WA_StyledBackground);
    m_phoneRow->setFixedSize(252, 40);
    m_prefix = new NCLabel(m_phoneRow);
    m_prefix->setObjectName(QStringLiteral("telephonePrefix"));
    m_prefix->setFixedSize(29, 22);
    m_prefix->setFont(NCTheme::getFont(16));
    m_prefix->setTextColor(QColor(0, 0, 0, 97));
    m_prefix->setText(QStringLiteral("+86"));
    m_separator = new QWidget(m_phoneRow);
    m_separator->setObjectName(QStringLiteral("telephoneSeparator"));
    m_separator->setAttribute(Qt::WA_StyledBackground);
    m_separator->setFixedSize(1, 22);
    m_separator->setStyleSheet(QStringLiteral("#telephoneSeparator{background-color:rgb(221,221,221);}"));
    m_phone = makeDigitsInput(m_phoneRow, QStringLiteral("m_pTelephoneEdit"), tr("telephone_placeholder"));
    // Of the row's 252 px, the margins take 16, the prefix 29, the separator 1 and the two gaps
    // 16, which leaves 190 px for the number.
    auto* phoneLayout = new QHBoxLayout(m_phoneRow);
    phoneLayout->setContentsMargins(8, 0, 8, 0);
    phoneLayout->setSpacing(8);
    phoneLayout->addWidget(m_prefix);
    phoneLayout->addWidget(m_separator);
    phoneLayout->addWidget(m_phone);

    m_codeRow = new QWidget(this);
    m_codeRow->setObjectName(QStringLiteral("verificationCodeRow"));
    m_codeRow->setAttribute(Qt::WA_StyledBackground);
    m_codeRow->setFixedSize(252, 40);
    m_code = makeDigitsInput(m_codeRow, QStringLiteral("m_pVerificationCodeEdit"), tr("verification_code_placeholder"));
    m_codeButton = new NCButton(m_codeRow);
    m_codeButton->setObjectName(QStringLiteral("queryVerificationCodeButton"));
    m_codeButton->setFixedSize(90, 24);
    m_codeButton->setOutlineStyle();
    m_codeButton->setFont(NCTheme::getFont(12));
    m_codeButton->setText(tr("query_verfication_code"));
    // The margins take 16 px, the button 90 and the gap 8, which leaves 138 of the 252 px for the
    // code.
    auto* codeLayout = new QHBoxLayout(m_codeRow);
    codeLayout->setContentsMargins(8, 0, 8, 0);
    codeLayout->setSpacing(8);
    codeLayout->addWidget(m_code);
    codeLayout->addWidget(m_codeButton);
    for (QWidget* row : {m_phoneRow, m_codeRow}) {
        row->setStyleSheet(rowStyle(row, kRowIdle));
    }
    // Focus changes arrive at the line edits, but the border to redraw belongs to the row around
    // them, so eventFilter watches both edits.
    m_phone->installEventFilter(this);
    m_code->installEventFilter(this);

    m_notReceiveLink = makeLink(this, QStringLiteral("notReceiveCodeButton"), tr("not_receive_code"),
                                QStringLiteral("#666666"), QSize(84, 16));
    m_accountLink = makeLink(this, QStringLiteral("accountLoginButton"), tr("account_login"),
                             QStringLiteral("#118BFB"), QSize(72, 16));

    m_error = new NCLabel(this);
    m_error->setObjectName(QStringLiteral("codeLoginErrorLabel"));
    m_error->setTextColor(NCTheme::getRedColor());
    m_error->setFont(NCTheme::getFont(14));
    m_error->setAlignment(Qt::AlignCenter);

    m_loginButton = new NCButton(this);
    m_loginButton->setObjectName(QStringLiteral("codeLoginButton"));
    m_loginButton->setFixedSize(252, 40);
    m_loginButton->setConfirmStyle();
    m_loginButton->setFont(NCTheme::getFont(16));
    m_loginButton->setText(tr("login"));
    // Both inputs start empty, and updateLoginButton runs only when one of them changes, so the
    // initial state has to be set by hand.
    m_loginButton->setEnabled(false);

    auto* agree = new NCLabel(this);
    agree->setObjectName(QStringLiteral("codeSignInAgreeLabel"));
    agree->setTextColor(QColor(102, 102, 102));
    agree->setFont(NCTheme::getFont(12));
    agree->setText(tr("sign_in_agree"));
    m_protocolLink = makeLink(this, QStringLiteral("codeServerProtocolButton"), QString(), QStringLiteral("#118BFB"),
                              QSize());
    m_protocolLink->setTextFixedWidth(tr("kelo_server_protol"), 4);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(logo, 0, Qt::AlignHCenter);
    column->addSpacing(30);
    column->addWidget(title, 0, Qt::AlignHCenter);
    column->addSpacing(10);
    column->addWidget(m_phoneRow, 0, Qt::AlignHCenter);
    column->addSpacing(8);
    column->addWidget(m_codeRow, 0, Qt::AlignHCenter);
    column->addSpacing(10);
    auto* links = new QHBoxLayout;
    links->setContentsMargins(0, 0, 0, 0);
    links->setSpacing(0);
    links->addSpacing(43);
    links->addWidget(m_notReceiveLink);
    links->addStretch();
    links->addWidget(m_accountLink);
    links->addSpacing(43);
    column->addLayout(links);
    column->addSpacing(19);
    column->addWidget(m_error, 0, Qt::AlignHCenter);
    column->addSpacing(16);
    column->addWidget(m_loginButton, 0, Qt::AlignHCenter);
    column->addSpacing(20);
    auto* agreement = new QHBoxLayout;
    agreement->setContentsMargins(0, 0, 0, 0);
    agreement->setSpacing(0);
    agreement->addStretch();
    agreement->addWidget(agree);
    agreement->addWidget(m_protocolLink);
    agreement->addStretch();
    column->addLayout(agreement);
    column->addStretch();
}

// Restyles the surrounding row when an input gains or loses focus. The event is then passed to the
// base class and its result returned, so the line edit still handles its own focus, including the
// cursor.
bool KeloVerificationCodeLoginWidget::eventFilter(QObject* watched, QEvent* event) {
    if ((watched == m_phone || watched == m_code) &&
        (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut)) {
        const bool in = event->type() == QEvent::FocusIn;
        QWidget* row = watched == m_phone ? m_phoneRow : m_codeRow;
        QString style = rowStyle(row, in ? kRowFocused : kRowIdle);
        // A focused phone row also carries rules for its two children, removing the prefix's
        // border and giving the separator a grey one. Leaving focus replaces the whole sheet,
        // which drops these extra rules.
        if (in && row == m_phoneRow) {
            style += QStringLiteral("#telephonePrefix{border: 0px solid red;}#telephoneSeparator{border:1px solid #EEEEEE;}");
        }
        row->setStyleSheet(style);
        if (row == m_phoneRow) {
            m_separator->setStyleSheet(QStringLiteral("#telephoneSeparator{background-color:rgb(221,221,221);}"));
        }
    }
    return NCWidget::eventFilter(watched, event);
}

// The error and the code are cleared in every case; the flag decides only whether the phone number
// goes too. Clearing a filled input emits textChanged, which disables the login button again.
void KeloVerificationCodeLoginWidget::clearInput(bool clearPhone) {
    m_error->clear();
    m_code->clear();
    if (clearPhone) {
        m_phone->clear();
    }
}

void KeloVerificationCodeLoginWidget::setNetworkStatus(const bool& online) {
    if (!online) {
        // Replaces whatever error was showing; the earlier message is not restored when the
        // network returns.
        m_error->setText(tr("net_offline"));
    } else if (m_error->text() == tr("net_offline")) {
        m_error->clear();
    }
}

NCClockTimer* KeloVerificationCodeLoginWidget::getQueryCodeTimer() const {
    return m_viewModel->countdownTimer();
}

// Enabled state and caption are read separately from the view model. With 42 seconds left the
// caption is "42" followed by the translated suffix; at 0 it returns to the original request text.
void KeloVerificationCodeLoginWidget::updateCodeButton() {
    m_codeButton->setEnabled(m_viewModel->codeButtonEnabled());
    const int seconds = m_viewModel->countdown();
    m_codeButton->setText(seconds > 0 ? QString::number(seconds) + tr("requery_verfication_code")
                                      : tr("query_verfication_code"));
}

// Checks only that both fields hold something. Their length and format are not examined here.
void KeloVerificationCodeLoginWidget::updateLoginButton() {
    m_loginButton->setEnabled(!m_phone->text().isEmpty() && !m_code->text().isEmpty());
}

void KeloVerificationCodeLoginWidget::onQueryVerificationCodeButtonClick() {
    m_viewModel->requestCode(m_phone->text());
}

void KeloVerificationCodeLoginWidget::onNotReceiveCodeButtonClick() {
    if (m_help == nullptr) {
        // A null parent makes this a separate top-level window. It is created and connected once,
        // so repeated clicks do not stack up connections. The pointer is kept after close(), which
        // means the window must not delete itself on closing.
        m_help = new KeloNotReceiveCodeWidget(nullptr);
        connect(m_help, &KeloNotReceiveCodeWidget::closeNotReceiveCodeWidgetSignal, this,
                &KeloVerificationCodeLoginWidget::onCloseNotReceiveCodeWidget);
    }
    m_help->showInCenter();
}

void KeloVerificationCodeLoginWidget::onCloseNotReceiveCodeWidget() {
    if (m_help != nullptr) {
        m_help->close();
    }
}

void KeloVerificationCodeLoginWidget::onServerProtocolButtonClick() {
    if (m_protocol == nullptr) {
        // Follows the same rule as the help window: one instance without a parent, reused on later
        // clicks and deleted by the destructor.
        m_protocol = new KeloServeProtocolWidget(nullptr);
        connect(m_protocol, &KeloServeProtocolWidget::closeServeProtocolWidgetSignal, this,
                &KeloVerificationCodeLoginWidget::onCloseServerProtocolWidget);
    }
    m_protocol->showInCenter();
}

void KeloVerificationCodeLoginWidget::onCloseServerProtocolWidget() {
    if (m_protocol != nullptr) {
        m_protocol->close();
    }
}

void KeloVerificationCodeLoginWidget::onLoginByAccountButtonClick() {
    emit loginByAccount();
}

void KeloVerificationCodeLoginWidget::onLoginClick() {
    m_viewModel->loginByMobileAndCode(m_phone->text(), m_code->text());
}

void KeloVerificationCodeLoginWidget::onTelephoneTextChanged(const QString&) { updateLoginButton(); }
void KeloVerificationCodeLoginWidget::onVerificationCodeTextChanged(const QString&) { updateLoginButton(); }

void KeloVerificationCodeLoginWidget::onLoginFinish(int rescode, NCUser loginedUser) {
    emit loginFinish(rescode, loginedUser);
}

// The result code is ignored here. This slot only brings the button in line with the view model;
// error text arrives through errorChanged.
void KeloVerificationCodeLoginWidget::onQueryVerficationCodeFinish(int) {
    updateCodeButton();
}

void KeloVerificationCodeLoginWidget::onGetSMSCodeError() {
    m_error->setText(tr("phone_format_error"));
}
