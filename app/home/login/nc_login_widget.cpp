/*
 * Shows the account and password inputs and passes what the user does to the view model, whose
 * signals drive the busy look and the error line. A click, the Return key and a timed retry meet
 * in one slot, which reads the inputs at that moment and sends them unless a sign-in is already
 * running. The constructor builds the widgets, connects them, and then loads the stored settings,
 * which may start a sign-in at once. The error line is shared by sign-in failures and the offline
 * notice, so m_netOffline and a text comparison decide which of the two is shown.
 */
#include "home/login/nc_login_widget.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QVBoxLayout>

#include "doors/web/nc_http_manager.h"
#include "home/login/kelo_login_help_widgets.h"
#include "home/login/nc_login_view_model.h"
#include "shell/config/nc_config.h"
#include "shell/widgets/nc_button.h"
#include "shell/widgets/nc_image_widget.h"
#include "shell/widgets/nc_input_widget.h"
#include "shell/widgets/nc_label.h"
#include "shell/widgets/nc_theme.h"

NCLoginWidget::NCLoginWidget(QWidget* parent) : NCLoginWidget(NCHttpManager::instance(), NCConfig::getInstance(), parent) {}

// The page's own signals are fed straight from the view model's, so a sign-in result passes
// through without a slot here. The view model is a child of the page and goes with it.
NCLoginWidget::NCLoginWidget(NCHttpManager* http, NCConfig* config, QWidget* parent)
    : NCWidget(parent), m_viewModel(new NCLoginViewModel(http, config, this)) {
    setBackgroundStyle(QStringLiteral("NCLoginWidget"), QStringLiteral("#FFFFFF"));
    build();
    connect(m_loginButton, &NCButton::clicked, this, &NCLoginWidget::onLoginButtonClick);
    connect(m_account, &QLineEdit::returnPressed, this, &NCLoginWidget::onLoginButtonClick);
    connect(m_password, &QLineEdit::returnPressed, this, &NCLoginWidget::onLoginButtonClick);
    connect(m_codeLink, &NCButton::clicked, this, &NCLoginWidget::loginByVerificationCode);
    connect(m_account, &QLineEdit::textChanged, this, &NCLoginWidget::onUserNameTextChanged);
    connect(m_password, &QLineEdit::textChanged, this, &NCLoginWidget::onPassWordTextChanged);
    connect(m_autoLogin, &QCheckBox::stateChanged, this, &NCLoginWidget::onAutoLoginBtnStatusChange);
    connect(m_protocolLink, &NCButton::clicked, this, &NCLoginWidget::onServerProtocolButtonClick);
    connect(m_viewModel, &NCLoginViewModel::loginFinish, this, &NCLoginWidget::loginFinish);
    connect(m_viewModel, &NCLoginViewModel::setPerCenterEmail, this, &NCLoginWidget::setPerCenterEmail);
    connect(m_viewModel, &NCLoginViewModel::busyChanged, this, &NCLoginWidget::onBusyChanged);
    connect(m_viewModel, &NCLoginViewModel::errorChanged, this, &NCLoginWidget::onErrorChanged);
    // A retry takes the same way as a click, so it sends the inputs as they stand when the timer
    // fires, not the values of the failed attempt.
    connect(m_viewModel, &NCLoginViewModel::retryRequested, this, &NCLoginWidget::onLoginButtonClick);
    // Has to follow build() and the connections: it fills the inputs and may start a sign-in,
    // whose busyChanged is emitted during this call. Connected later, the page would miss it and
    // not show the busy look.
    readUserConfig();
    // The selector matches by object name, so the rounded corners do not spread to the child
    // widgets.
    setStyleSheet(QStringLiteral("#NCLoginWidget{border-radius : 8px; background-color: #FFFFFF}"));
}

NCLoginWidget::~NCLoginWidget() {
    // The agreement window is created without a parent, so Qt's parent-child clean-up does not
    // reach it. If it was never opened the pointer is null and the delete does nothing.
    delete m_protocol;
}

// Creates the widgets first and stacks them in the column afterwards, so the order of the
// addWidget calls sets the picture, while Qt's default tab order follows creation. Moving a
// creation block can therefore change keyboard navigation without changing the look.
void NCLoginWidget::build() {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    m_logo = new NCImageWidget(this);
    m_logo->setObjectName(QStringLiteral("loginLogo"));
    m_logo->setFixedSize(124, 32);
    m_logo->setImagePath(QStringLiteral(":/theme/login_logo.png"));

    auto* title = new NCLabel(this);
    title->setObjectName(QStringLiteral("accountLoginTitle"));
    title->setFixedWidth(252);
    title->setFont(NCTheme::getFont(16));
    title->setAlignment(Qt::AlignCenter);
    title->setText(tr("AccountLogin"));

    m_account = new NCInputWidget(this);
    m_account->setObjectName(QStringLiteral("NCUserNameInputWidget"));
    m_account->setFixedSize(252, 43);
    m_account->setPlaceholderText(tr("username_placeholder"));
    m_account->setFocusStyle(false);

    m_password = new NCInputWidget(this);
    m_password->setObjectName(QStringLiteral("NCPassWordInputWidget"));
    m_password->setFixedSize(252, 43);
    m_password->setPlaceholderText(tr("password_placeholder"));
    m_password->setEchoMode(QLineEdit::Password);
    m_password->setFocusStyle(false);

    m_codeLink = new NCButton(this);
    m_codeLink->setObjectName(QStringLiteral("verificationCodeLoginButton"));
    m_codeLink->setFont(NCTheme::getFont(12));
    m_codeLink->setTextColor(QStringLiteral("#3974CC"));
    m_codeLink->setActiveTextColor(QStringLiteral("#3974CC"));
    m_codeLink->setBorderWidth(0);
    m_codeLink->setBackgroundColor("transparent", "transparent", "transparent", "transparent");
    m_codeLink->setText(tr("verificationCodeLogin"));
    m_codeLink->setMinimumSize(60, 16);
    m_codeLink->setCursor(Qt::PointingHandCursor);

    m_loginButton = new NCButton(this);
    m_loginButton->setObjectName(QStringLiteral("loginButton"));
    m_loginButton->setFixedSize(252, 40);
    m_loginButton->setConfirmStyle();
    m_loginButton->setFont(NCTheme::getFont(16));
    m_loginButton->setText(tr("login"));
    // Starts disabled, as both inputs are empty; updateLoginButton() enables it once both have
    // text.
    m_loginButton->setEnabled(false);

    // A child of the button, so its geometry is in button coordinates: 12 above, 16 for the image
    // and 12 below make up the button's height of 40.
    m_busy = new NCRotateImageWidget(QStringLiteral(":/theme/loading.png"), m_loginButton);
    m_busy->setObjectName(QStringLiteral("loginBusyIndicator"));
    m_busy->setGeometry(78, 12, 16, 16);
    m_busy->hide();

    m_autoLogin = new QCheckBox(this);
    m_autoLogin->setObjectName(QStringLiteral("autoLoginCheckBox"));
    m_autoLogin->setText(tr("auto_login"));
    m_autoLogin->setStyleSheet(QStringLiteral("color:#666666;"));
    m_autoLogin->setFont(NCTheme::getFont(12));

    m_error = new NCLabel(this);
    m_error->setObjectName(QStringLiteral("loginErrorLabel"));
    m_error->setTextColor(NCTheme::getRedColor());
    m_error->setFont(NCTheme::getFont(14));
    m_error->setAlignment(Qt::AlignCenter);

    auto* agreeCaption = new NCLabel(this);
    agreeCaption->setObjectName(QStringLiteral("signInAgreeLabel"));
    agreeCaption->setTextColor(QColor(102, 102, 102));
    agreeCaption->setFont(NCTheme::getFont(12));
    agreeCaption->setText(tr("sign_in_agree"));

    m_protocolLink = new NCButton(this);
    m_protocolLink->setObjectName(QStringLiteral("serverProtocolButton"));
    m_protocolLink->setFont(NCTheme::getFont(12));
    m_protocolLink->setTextColor(QStringLiteral("#118BFB"));
    m_protocolLink->setActiveTextColor(QStringLiteral("#118BFB"));
    m_protocolLink->setBorderWidth(0);
    m_protocolLink->setBackgroundColor("transparent", "transparent", "transparent", "transparent");
    m_protocolLink->setTextFixedWidth(tr("kelo_server_protol"), 4);
    m_protocolLink->setCursor(Qt::PointingHandCursor);

    auto* agreement = new NCImageWidget(this);
    agreement->setObjectName(QStringLiteral("agreementRow"));
    agreement->setFixedSize(336, 102);
    auto* agreementColumn = new QVBoxLayout(agreement);
    agreementColumn->setContentsMargins(0, 0, 0, 0);
    agreementColumn->setSpacing(0);
    auto* agreementRow = new QHBoxLayout;
    agreementRow->setContentsMargins(0, 0, 0, 0);
    agreementRow->setSpacing(0);
    agreementRow->addStretch();
    agreementRow->addWidget(agreeCaption);
    agreementRow->addWidget(m_protocolLink);
    agreementRow->addStretch();
    agreementColumn->addLayout(agreementRow);
    agreementColumn->addStretch();

    column->addWidget(m_logo, 0, Qt::AlignHCenter);
    column->addSpacing(30);
    column->addWidget(title, 0, Qt::AlignHCenter);
    column->addSpacing(10);
    column->addWidget(m_account, 0, Qt::AlignHCenter);
    column->addSpacing(8);
    column->addWidget(m_password, 0, Qt::AlignHCenter);
    column->addSpacing(8);
    auto* options = new QHBoxLayout;
    options->setContentsMargins(0, 0, 0, 0);
    options->setSpacing(0);
    // This row spans the page's full width, unlike the centred inputs, so it brings its own
    // margins. On a page 338 wide they line up with the 252 wide inputs: (338 - 252) / 2 = 43.
    options->addSpacing(43);
    options->addWidget(m_autoLogin, 0, Qt::AlignLeft);
    options->addStretch();
    options->addWidget(m_codeLink, 1, Qt::AlignRight);
    options->addSpacing(43);
    column->addLayout(options);
    column->addSpacing(16);
    column->addWidget(m_error, 0, Qt::AlignHCenter);
    column->addSpacing(16);
    column->addWidget(m_loginButton, 0, Qt::AlignHCenter);
    column->addSpacing(20);
    column->addWidget(agreement, 0, Qt::AlignHCenter);
    // Takes the leftover height, so the rows above keep their spacing when the page is taller.
    column->addStretch();
}

void NCLoginWidget::readUserConfig() {
    const NCLoginViewModel::Stored stored = m_viewModel->stored();
    {
        // Showing the stored flag is no change of the setting.
        const QSignalBlocker block(m_autoLogin);
        // Without the blocker, a change to unticked would reach setAutoLogin(false), which erases
        // the stored password.
        m_autoLogin->setChecked(stored.autoLogin);
    }
    m_account->setText(stored.account);
    m_password->setText(stored.password);
    // QLineEdit emits textChanged only when the text really changes, so the button state is set
    // here explicitly too.
    updateLoginButton();
    // Focus moves only when no sign-in was started, to the first input that is empty; with both
    // filled it stays where it is.
    if (m_viewModel->autoLogin() == 0) {
        if (m_account->text().isEmpty()) {
            m_account->setFocus(Qt::OtherFocusReason);
        } else if (m_password->text().isEmpty()) {
            m_password->setFocus(Qt::OtherFocusReason);
        }
    }
}

// Only the page is cleared, not the stored settings. Emptying the password also disables the
// sign-in button, through textChanged.
void NCLoginWidget::clearInput(bool clearAccount) {
    m_error->clear();
    m_password->clear();
    if (clearAccount) {
        m_account->clear();
    }
}

void NCLoginWidget::setNetworkStatus(const bool& online) {
    m_netOffline = !online;
    if (!online) {
        m_error->setText(tr("net_offline"));
    } else if (m_error->text() == tr("net_offline")) {
        m_error->clear();
    }
}

void NCLoginWidget::onUserNameTextChanged(const QString&) { updateLoginButton(); }
void NCLoginWidget::onPassWordTextChanged(const QString&) { updateLoginButton(); }

// Texts are not trimmed, so a single space counts as input, in line with login() sending them as
// typed.
void NCLoginWidget::updateLoginButton() {
    m_loginButton->setEnabled(!m_account->text().isEmpty() && !m_password->text().isEmpty());
}

void NCLoginWidget::onLoginButtonClick() {
    // The button stays enabled during a sign-in and Return can still arrive, so this check is what
    // prevents a second send. It also drops a timed retry when the user has already sent again
    // during the wait.
    if (m_viewModel->isBusy()) {
        return;
    }
    m_viewModel->login(m_account->text(), m_password->text());
}

void NCLoginWidget::onAutoLoginBtnStatusChange(int status) {
    // Qt::Checked is 2; any other state turns auto-login off.
    m_viewModel->setAutoLogin(status == Qt::Checked);
}

// Read-only inputs keep their text on view while the request runs. During a retry wait the view
// model is not busy, so the page returns to its normal look and the inputs can be edited.
void NCLoginWidget::onBusyChanged(bool busy) {
    m_account->setReadOnly(busy);
    m_password->setReadOnly(busy);
    m_loginButton->setText(busy ? tr("loginloading") : tr("login"));
    m_busy->setVisible(busy);
}

void NCLoginWidget::onErrorChanged(const QString& id) {
    // While offline, an unreachable service is put down to the network. login() clears the line
    // with an empty id when it sends, so this also brings the offline notice back after a failed
    // attempt.
    if (m_netOffline && id == QLatin1String(NCLoginViewModel::kUnreachableErrorId)) {
        m_error->setText(tr("net_offline"));
        return;
    }
    m_error->setText(id.isEmpty() ? QString() : tr(id.toUtf8().constData()));
}

void NCLoginWidget::onServerProtocolButtonClick() {
    // Created on the first click and kept for later ones; without a parent it is a window of its
    // own.
    if (m_protocol == nullptr) {
        m_protocol = new KeloServeProtocolWidget(nullptr);
        connect(m_protocol, &KeloServeProtocolWidget::closeServeProtocolWidgetSignal, this,
                &NCLoginWidget::onCloseServerProtocolWidget);
    }
    m_protocol->showInCenter();
}

void NCLoginWidget::onCloseServerProtocolWidget() {
    if (m_protocol != nullptr) {
        m_protocol->close();
    }
}
