/*
 * Runs the program from sign-in to shutdown. This window holds the sign-in pages and owns the home
 * window, the about window and the current meeting window. The pages report through loginFinish;
 * onLoginFinish() hands the user to the adapter, hides this window and shows home. Home's start
 * and join signals create the meeting window through pGetMeetingWidget(), and onMeetingClose()
 * removes it and brings home back. m_signedIn, m_meetingAction and m_invitePending carry the state
 * between these steps. shutdown() takes everything down and stops the engines last.
 */
#include "nc_app_main_window.h"

#include <QApplication>
#include <QCloseEvent>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QJsonValue>
#include <QPainter>
#include <QPainterPath>
#include <QScreen>
#include <QStackedWidget>
#include <QVBoxLayout>

#include <journal/xlog.h>
#include <norvicore/proto_my_info.h>

#include "app_startup.h"
#include "crashed_deal.h"
#include "kelo_verification_code_login_widget.h"
#include "login_stack.h"
#include "nc_about_widget.h"
#include "nc_button.h"
#include "nc_clock_timer.h"
#include "nc_config.h"
#include "nc_home_pages_widget.h"
#include "nc_http_manager.h"
#include "nc_image_widget.h"
#include "nc_label.h"
#include "nc_login_qrcode_widget.h"
#include "nc_login_widget.h"
#include "nc_meeting_widget.h"
#include "nc_message_box.h"
#include "nc_sdk_adapter.h"
#include "nc_system_tray.h"
#include "nc_theme.h"
#include "nc_title_bar.h"
#include "nc_updater_tool.h"
#include "recording_manager.h"
#include "startup_args.h"

using namespace kelo::mainwindow;

namespace {

// Fills in only the actions the caller left empty, so each can be replaced, for example
// confirmQuit by a function that returns true without a dialog. The lambdas keep the plain adapter
// pointer, so the adapter must outlive the options.
void fillDefaults(NCAppMainWindow::Options& o, NCSDKAdapter* adapter) {
    if (!o.confirmQuit) {
        // A dialog result of 0 is a refusal; any other value counts as consent.
        o.confirmQuit = [](QWidget* parent) { return NCMessageBox::createQuitMessageBox(parent)->exec() != 0; };
    }
    if (!o.confirmSignOutWhileRecording) {
        o.confirmSignOutWhileRecording = [](QWidget* parent) {
            NCMessageBox* box =
                NCMessageBox::createMessageBox(parent, NCAppMainWindow::tr("recording.leave.tip"),
                                               NCAppMainWindow::tr("msg_sure"), NCAppMainWindow::tr("msg_cancel"),
                                               QString());
            return box->exec() != 0;
        };
    }
    if (!o.recordingStatus) {
        o.recordingStatus = [] { return RecordingManger::GetInstance()->getRecordingStatus(); };
    }
    if (!o.recordingLeave) {
        o.recordingLeave = [] { RecordingManger::GetInstance()->leave(); };
    }
    if (!o.checkUpdateNow) {
        o.checkUpdateNow = [] { NCUpdaterTool::getInstance()->checkUpdate(true); };
    }
    if (!o.makeMeetingWindow) {
        // Passing the adapter on makes the meeting window share this window's adapter, also when
        // the caller supplied one.
        o.makeMeetingWindow = [adapter] {
            NCMeetingWidget::Options options;
            options.adapter = adapter;
            return new NCMeetingWidget(options);
        };
    }
    if (!o.quitApplication) {
        o.quitApplication = [] { QCoreApplication::quit(); };
    }
    if (!o.stopEngines) {
        o.stopEngines = [adapter] { adapter->shutdown(); };
    }
}

} // namespace

NCAppMainWindow::NCAppMainWindow(QWidget* parent) : NCAppMainWindow(Options(), parent) {}

// The options are moved into m_options first, so the later initialisers read the member and not
// the emptied parameter. This relies on m_options being declared ahead of them in the class.
NCAppMainWindow::NCAppMainWindow(Options options, QWidget* parent)
    : NCMainWindow(parent),
      m_options(std::move(options)),
      m_http(m_options.http != nullptr ? m_options.http : NCHttpManager::instance()),
      m_config(m_options.config != nullptr ? m_options.config : NCConfig::getInstance()),
      m_adapter(m_options.adapter != nullptr ? m_options.adapter : NCSDKAdapter::getAdapter()) {
    // Comes before the connections are made, because a queued connection can copy its arguments
    // only by registered types.
    kelo::mainwindow::registerMetaTypes();
    fillDefaults(m_options, m_adapter);
    // Set here and not in fillDefaults() because the default needs this object.
    if (!m_options.dealCrashed) {
        m_options.dealCrashed = [this](const QString& userId) {
            wireCrashRecovery();
            CrashedDeal::getInstance()->dealCrashed(userId);
        };
    }
    // The web-API client asks the adapter for the signed-in user and hands it the device's
    // description for the meeting library.
    NCSDKAdapter* adapter = m_adapter;
    // Installed before initUI(), since a page made there may already send a sign-in request. The
    // callbacks hold a plain adapter pointer, which is why shutdown() takes them out again.
    m_http->setLoginUserSource([adapter] { return adapter->loginUser(); });
    m_http->setAppInfoSink([adapter](int appid, int dt, int os, int env, const QString& deviceId,
                                     const QString& model) {
        adapter->setAppInfo(appid, dt, os, env, deviceId.toStdString(), model.toStdString());
    });

    setFixedSize(kWidth, kHeight);
    // Without a system frame or an opaque background, paintEvent() can draw the rounded panel and
    // its shadow itself.
    setAttribute(Qt::WA_TranslucentBackground);
    setWindowFlags(windowFlags() | Qt::FramelessWindowHint);
    initUI();
    // Queued, so the slot runs on this object's thread even if the adapter reports from another
    // one.
    connect(m_adapter, &NCSDKAdapter::notifyNetworkStatus, this, &NCAppMainWindow::onNotifyNetworkStatus,
            Qt::QueuedConnection);
}

NCAppMainWindow::~NCAppMainWindow() {
    // Windows of their own (no parent) go with the owner.
    delete m_pMeetingWidget.data();
    // After shutdown() this pointer and the next are null, and deleting null does nothing.
    delete m_pHomeWidget;
    delete m_pAboutWidget;
}

// ---- construction

void NCAppMainWindow::initUI() {
    // The login-type button is made here and the begin signal connected next, both before the
    // pages exist. A page may begin a sign-in in its own constructor, and onLoginActionBegin()
    // then needs the button.
    initLoadingWidget();
    connect(m_http, &NCHttpManager::loginActionBegin, this, &NCAppMainWindow::onLoginActionBegin);
    connect(m_http, &NCHttpManager::authUpdateCookieFinish, this, &NCAppMainWindow::onAuthCookieLoginEnd);
    setObjectName(QStringLiteral("NCAppMainWindow"));
    initTitleBar();
    initSystemTray();

    m_pContentWidget = new QStackedWidget(this);
    m_pContentWidget->setObjectName(QStringLiteral("NCAppMainWidget_m_pContentWidget"));
    m_pContentWidget->setStyleSheet(QStringLiteral(
        "#NCAppMainWidget_m_pContentWidget{background-color:transparent;border:0px solid red;border-radius:8px;}"));

    // A page may sign in by a remembered session while it is made (the account page by cookie
    // or password, the SMS-code page by cookie); the QR page's remembered session is tried after
    // them. Any of these hides the login-type button through onLoginActionBegin.
    m_pQrCodeWidget = new NCLoginQrCodeWidget(m_http, m_config, m_pContentWidget);
    // The QR page has to exist by now: if this page or the next begins a sign-in while it is made,
    // onLoginActionBegin() switches the QR page.
    m_pLoginWidget = new NCLoginWidget(m_http, m_config, m_pContentWidget);
    m_pVerificationCodeWidget = new KeloVerificationCodeLoginWidget(m_http, m_config, m_pContentWidget);
    // The order of these calls sets the page indexes, so it has to agree with AccountPage,
    // SmsCodePage and QrCodePage.
    m_pContentWidget->addWidget(m_pLoginWidget);
    m_pContentWidget->addWidget(m_pVerificationCodeWidget);
    m_pContentWidget->addWidget(m_pQrCodeWidget);
    showLoginPage(QrCodePage);

    // A count above zero means that a page has already begun a sign-in. The short circuit then
    // keeps the QR page from starting a second one, and no code is fetched.
    const bool rememberedSignIn = m_signInsBegun > 0 || m_pQrCodeWidget->autoLoginByCookie();
    if (!rememberedSignIn) {
        m_pQrCodeWidget->queryLoginQrcode();
    }

    m_pCentralWidget = new NCWidget(this);
    m_pCentralWidget->setObjectName(QStringLiteral("NCAppMainWidget"));
    m_pCentralWidget->setStyleSheet(
        QStringLiteral("#NCAppMainWidget{background-color:transparent;border-radius:8px;}"));
    auto* column = new QVBoxLayout(m_pCentralWidget);
    column->setSpacing(0);
    // The margin keeps free the ring in which paintEvent() draws the shadow.
    column->setContentsMargins(kShadow, kShadow, kShadow, kShadow);
    column->addWidget(m_pTitleBar);
    column->addWidget(m_pContentWidget);
    setCentralWidget(m_pCentralWidget);

    connect(m_pLoginTypeButton, &NCButton::clicked, this, &NCAppMainWindow::onLoginTypeChangeAction);
    connect(m_pLoginWidget, &NCLoginWidget::loginFinish, this, &NCAppMainWindow::onLoginFinish);
    connect(m_pLoginWidget, &NCLoginWidget::loginByVerificationCode, this, &NCAppMainWindow::onLoginByVerificationCode);
    connect(m_pVerificationCodeWidget, &KeloVerificationCodeLoginWidget::loginFinish, this,
            &NCAppMainWindow::onLoginFinish);
    connect(m_pVerificationCodeWidget, &KeloVerificationCodeLoginWidget::loginByAccount, this,
            &NCAppMainWindow::onLoginByAccount);
    connect(m_pQrCodeWidget, &NCLoginQrCodeWidget::loginFinish, this, &NCAppMainWindow::onLoginFinish);

    // Comes after the login pages, because connectHome() ties their signals to this window as
    // well. It has no parent, so it is deleted by hand.
    m_pHomeWidget = new NCHomePagesWidget(nullptr, m_http, m_options.downloads, m_adapter);
    connectHome();

    // Above the panel, in its top-left corner.
    m_pLoginTypeButton->raise();
    // The last one raised lies on top, so the overlay also covers the button. Both calls follow
    // setCentralWidget(), as the central widget is their sibling and could cover them otherwise.
    m_pLoadingWidget->raise();
}

void NCAppMainWindow::initLoadingWidget() {
    m_pLoadingWidget = new NCWidget(this);
    m_pLoadingWidget->setObjectName(QStringLiteral("mainLoggingInOverlay"));
    m_pLoadingWidget->setFixedSize(250, 88);
    m_pLoadingWidget->setStyleSheet(QStringLiteral("background-color: #FFFFFF;border-radius: 4px;"));
    m_pLoadingWidget->move((kWidth - 250) / 2, (kHeight - 88) / 2);
    m_pLoadingSpinner = new NCRotateImageWidget(QStringLiteral(":/theme/loading.png"), m_pLoadingWidget);
    m_pLoadingSpinner->setFixedSize(29, 29);
    auto* text = new NCLabel(m_pLoadingWidget);
    text->setObjectName(QStringLiteral("mainLoggingInText"));
    text->setFont(NCTheme::getFont(20));
    text->setText(tr("logining_showtext"));
    auto* row = new QHBoxLayout(m_pLoadingWidget);
    row->addStretch();
    row->addWidget(m_pLoadingSpinner);
    row->addSpacing(15);
    row->addWidget(text);
    row->addStretch();
    m_pLoadingWidget->hide();

    m_pLoginTypeButton = new NCButton(this);
    m_pLoginTypeButton->setObjectName(QStringLiteral("loginTypeButton"));
    m_pLoginTypeButton->setFixedSize(66, 65);
    m_pLoginTypeButton->move(kShadow, kShadow);
    m_pLoginTypeButton->setMouseTracking(true);
    m_pLoginTypeButton->setCursor(Qt::PointingHandCursor);
    m_pLoginTypeButton->setBorderWidth(0);
    m_pLoginTypeButton->setBackgroundColor("transparent", "transparent", "transparent", "transparent");
}

void NCAppMainWindow::initTitleBar() {
    m_pTitleBar = new NCTitleBar(this, NCTitleBar::MinButton | NCTitleBar::CloseButton);
    m_pTitleBar->setObjectName(QStringLiteral("mainTitleBar"));
    m_pTitleBar->setFixedWidth(kWidth - 42);
    m_pTitleBar->setStyleSheet(QStringLiteral("background-color:transparent;border-radius:8px;"));
}

void NCAppMainWindow::initSystemTray() {
    m_pSystemTray = new NCSystemTray(this);
    m_pSystemTray->setBackgroundStyle(QStringLiteral("NCSystemTray"), QString());
    m_pSystemTray->setLoginState(false);
    m_pSystemTray->hide();
    connect(m_pSystemTray, &NCSystemTray::aboutAction, this, &NCAppMainWindow::onMenuBarAboutAction);
    connect(m_pSystemTray, &NCSystemTray::logoutAction, this, &NCAppMainWindow::onMenuBarLogoutAction);
    connect(m_pSystemTray, &NCSystemTray::activeTrayAction, this, &NCAppMainWindow::onTrayActiveTrayAction);
}

void NCAppMainWindow::connectHome() {
    NCHomePagesWidget* home = m_pHomeWidget;
    connect(home, &NCHomePagesWidget::logoutAction, this, &NCAppMainWindow::onMenuBarLogoutAction);
    // Qt runs the slots of one signal in the order they were connected. onStartMeetingAction() has
    // to create the meeting window before showMeetingWidget() looks for it, since the latter
    // returns when there is none. The join pair below depends on the same order.
    connect(home, &NCHomePagesWidget::startMeetingAction, this, &NCAppMainWindow::onStartMeetingAction);
    connect(home, &NCHomePagesWidget::startMeetingAction, this, &NCAppMainWindow::showMeetingWidget);
    connect(home, &NCHomePagesWidget::joinMeetingAction, this, &NCAppMainWindow::onJoinMeetingAction);
    connect(home, &NCHomePagesWidget::joinMeetingAction, this, &NCAppMainWindow::showMeetingWidget);
    connect(home, &NCHomePagesWidget::switchtoMeetingClick, this, &NCAppMainWindow::showMeetingWidget);
    connect(home, &NCHomePagesWidget::closeJoinMeetingAction, this, &NCAppMainWindow::onCloseJoinMeetingAction);
    connect(home, &NCHomePagesWidget::videoStatusChanged, this, &NCAppMainWindow::onChangeVideoStatus);
    connect(home, &NCHomePagesWidget::audioStatusChanged, this, &NCAppMainWindow::onChangeAudioStatus);
    connect(home, &NCHomePagesWidget::updateTip, home, &NCHomePagesWidget::showTipWidget);
    connect(home, &NCHomePagesWidget::joinByInvite, this, [this] {
        // The current meeting is taken down before the form for joining another one appears.
        onMeetingClose();
        m_pHomeWidget->showJoinWidget();
    });
    connect(m_pLoginWidget, &NCLoginWidget::setPerCenterEmail, home, &NCHomePagesWidget::onSetPerCenterEmail);
    connect(m_pQrCodeWidget, &NCLoginQrCodeWidget::setEmail, home, &NCHomePagesWidget::onSetPerCenterEmail);
}

// ---- the login page stack

void NCAppMainWindow::showLoginPage(int page) {
    // The one place in this class that changes the page, so that the page and the icon of the
    // corner button stay in step. Call this method and not setCurrentIndex().
    m_pContentWidget->setCurrentIndex(page);
    m_loginTypeIcon = loginTypeIconFor(page);
    m_pLoginTypeButton->setIcons(m_loginTypeIcon, QString(), QString(), QString());
}

void NCAppMainWindow::onLoginActionBegin() {
    ++m_signInsBegun;
    // Done whichever page began the sign-in. onLoginFinish() undoes this and the hidden button,
    // after success and failure alike.
    m_pQrCodeWidget->setCurrentPage(NCLoginQrCodeWidget::LoggingInPage);
    m_pLoginTypeButton->hide();
}

void NCAppMainWindow::onLoginTypeChangeAction() {
    const LoginTypeSwitch next = loginTypeSwitchFrom(m_pContentWidget->currentIndex());
    showLoginPage(next.page);
    // The code is renewed only when the switch asks for it, so other page changes cause no
    // request.
    if (next.freshQrCode) {
        m_pQrCodeWidget->queryLoginQrcode();
    }
}

void NCAppMainWindow::onLoginByVerificationCode() {
    xlog::logi("[%s]: login by verification code", "NCAppMainWindow::onLoginByVerificationCode");
    showLoginPage(SmsCodePage);
}

void NCAppMainWindow::onLoginByAccount() {
    xlog::logi("[%s]: login by Account", "NCAppMainWindow::onLoginByAccount");
    showLoginPage(AccountPage);
}

void NCAppMainWindow::onNotifyNetworkStatus(bool isOnline) {
    // Hidden pages are told as well, so a page switched to later already knows the state of the
    // network.
    m_pLoginWidget->setNetworkStatus(isOnline);
    m_pVerificationCodeWidget->setNetworkStatus(isOnline);
    m_pQrCodeWidget->setNetworkStatus(isOnline);
}

// ---- sign-in, session refresh, sign-out

void NCAppMainWindow::onLoginFinish(int rescode, NCUser user) {
    // Ends the waiting state before the result is looked at, because these steps apply to both
    // outcomes.
    m_pLoginTypeButton->show();
    m_pQrCodeWidget->stopTimers();
    m_pQrCodeWidget->setCurrentPage(NCLoginQrCodeWidget::QrCodePage);
    m_pLoadingWidget->hide();
    m_pSystemTray->setLoginState(true);
    xlog::logi("[%s]: rescode = %d, uid = %llu", "NCAppMainWindow::onLoginFinish", rescode, xlog::ull(user.userId));
    if (rescode != 0) {
        // The tray offers no sign-out for a failed sign-in.
        m_pSystemTray->setLoginState(false);
        // The timers were stopped above, so a failed sign-in needs a new code for the user to try
        // again.
        m_pQrCodeWidget->queryLoginQrcode();
        return;
    }

    ProtoMyInfo* info = ProtoMyInfo::instance();
    info->setDeviceId(NCConfig::getUuid().toStdString());
    info->setClientVersion(m_config->getVersion().toStdString());
    // Narrowed to 8 bits: values from 0 to 255 arrive unchanged, while 256 would become 0.
    info->setDeviceType(static_cast<uint8_t>(user.dt));
    info->setAppid(1);
    m_adapter->setLoginInfo(user);
    // From here on, onMeetingClose() brings the home window back when a meeting ends.
    m_signedIn = true;

    m_options.checkUpdateNow();
    m_http->queryAliasList();
    m_pHomeWidget->setUserInfo(0, user);

    m_lastAuthType = m_config->getLastAuthType();
    showLoginPage(pageOfAuthType(m_lastAuthType));
    hide();
    m_pHomeWidget->showInCenter();
    // The pending flag has to be set before the call, because onJoinMeetingAction() fills in the
    // invite only when it finds the flag.
    if (!m_adapter->getInviteCode().isEmpty()) {
        // An invite link arrived before the sign-in: offered beside the home window.
        m_invitePending = true;
        onJoinMeetingAction();
    }

    if (!m_recoveryDone) {
        // Once per run: what a crash of the previous run left behind.
        m_recoveryDone = true;
        // The flag is set ahead of this call, so a sign-in that finishes while recovery runs
        // cannot start it again.
        m_options.dealCrashed(QString::number(user.userId));
    }
    // A countdown still running on the SMS-code page runs out.
    m_pVerificationCodeWidget->getQueryCodeTimer()->setInterval(0);
}

void NCAppMainWindow::onAuthCookieLoginEnd(int rescode, QJsonObject result) {
    if (rescode != 0) {
        return;
    }
    const QJsonObject data = result.value(QStringLiteral("data")).toObject();
    // A refreshed cookie goes to two places: the settings for the next run and the adapter for
    // this one. A missing or empty cookie leaves the old one in force.
    if (data.contains(QStringLiteral("cookie"))) {
        const QString cookie = data.value(QStringLiteral("cookie")).toString();
        if (!cookie.isEmpty()) {
            m_config->setUserCookie(cookie);
            // This is a copy, so the changed user has to be handed back to the adapter.
            NCUser user = m_adapter->loginUser();
            user.cookie = cookie;
            m_adapter->setLoginInfo(user);
        }
    }
    if (data.contains(QStringLiteral("uid"))) {
        // Every digit of a 64-bit id, whether it came as a number or as text.
        const quint64 uid = NCHttpManager::idOf(data.value(QStringLiteral("uid")));
        // 0 means that no usable id came and must not overwrite the stored one.
        if (uid != 0) {
            m_config->setUserId(QString::number(uid));
        }
    }
}

void NCAppMainWindow::onMenuBarLogoutAction() {
    if (m_pMeetingWidget != nullptr) {
        // The question is asked only at recording status 1. A refusal leaves everything as it was,
        // because nothing has been changed up to this point.
        if (m_options.recordingStatus() == 1 && !m_options.confirmSignOutWhileRecording(m_pMeetingWidget)) {
            return;
        }
        // The recorder leaves while the meeting window still exists; the next call removes that
        // window.
        m_options.recordingLeave();
        onMeetingClose();
    }
    if (m_adapter->isSharing()) {
        xlog::logi("[%s]: NCSDKAdapter::getAdapter()->stopShare()", "NCAppMainWindow::onMenuBarLogoutAction");
        m_adapter->stopShare();
    }
    // Has to come before the wiping below: once setLoginInfo() has stored an empty user, there
    // would be no cookie left to sign out with.
    m_http->logout(m_adapter->loginUser().cookie);

    // The remembered password and session leave the secret store.
    m_config->setPassWord(QString());
    m_config->setUserCookie(QString());
    m_config->setCellphone(QString());
    m_config->setUserId(QString());
    m_config->setIsAutoLogin(false);
    m_adapter->setLoginInfo(NCUser());
    m_signedIn = false;
    // Follows the wiping, so the page reads the emptied settings and not the former user's.
    m_pLoginWidget->readUserConfig();

    m_lastAuthType = m_config->getLastAuthType();
    const LoginPage page = pageOfAuthType(m_lastAuthType);
    showLoginPage(page);
    m_pLoginWidget->clearInput(page != AccountPage);
    m_pVerificationCodeWidget->clearInput(m_lastAuthType != 1);
    // A code is fetched only if its page is the one shown. For the other pages
    // onLoginTypeChangeAction() fetches one when the user switches over.
    if (page == QrCodePage) {
        m_pQrCodeWidget->queryLoginQrcode();
    }

    m_pSystemTray->setLoginState(false);
    // Shown before the home window closes, so that one window stays visible throughout. By default
    // Qt ends the application when its last visible window is closed.
    show();
    m_pHomeWidget->close();
    m_pHomeWidget->clearUserInfo();
}

// ---- tray, about, close

void NCAppMainWindow::bringToFront(QWidget* window) {
    const Qt::WindowStates state = window->windowState();
    // Going through the minimized state makes this a restore, which a window manager may honour
    // where it ignores a plain request for focus.
    window->setWindowState(Qt::WindowMinimized);
    // Keeps the earlier state except for minimized, so a maximized window comes back maximized.
    window->setWindowState((state & ~Qt::WindowMinimized) | Qt::WindowActive);
    window->show();
    window->activateWindow();
    window->raise();
}

void NCAppMainWindow::onTrayActiveTrayAction() {
    // Home is handled first and the meeting last, so with both open the meeting ends up in front.
    // The sign-in window is used only when neither is there.
    if (m_pHomeWidget->isVisible()) {
        if (m_pHomeWidget->isMinimized()) {
            m_pHomeWidget->showNormal();
        } else {
            bringToFront(m_pHomeWidget);
        }
    }
    if (m_pMeetingWidget == nullptr) {
        if (!m_pHomeWidget->isVisible()) {
            if (isMinimized()) {
                showNormal();
            } else {
                bringToFront(this);
            }
        }
        return;
    }
    if (m_pMeetingWidget->isMinimized()) {
        m_pMeetingWidget->showNormal();
    } else {
        bringToFront(m_pMeetingWidget);
    }
}

void NCAppMainWindow::onMenuBarAboutAction() {
    // Made on first use and then kept, so later requests show the same window again.
    if (m_pAboutWidget == nullptr) {
        m_pAboutWidget = new NCAboutWidget();
        m_pAboutWidget->setObjectName(QStringLiteral("NCAboutWidget"));
    }
    m_pAboutWidget->showInCenter();
    m_pAboutWidget->raise();
}

void NCAppMainWindow::closeEvent(QCloseEvent* event) {
    xlog::logi("[%s]: start close", "NCAppMainWindow::closeEvent");
    raise();
    // The flag remembers the consent, so a further close event does not ask again. Without a
    // meeting window there is nothing to lose and no question.
    if (!m_quitConfirmed) {
        if (m_pMeetingWidget != nullptr) {
            if (!m_options.confirmQuit(this)) {
                // An ignored close event leaves the window open, and nothing has been torn down
                // yet.
                event->ignore();
                return;
            }
        }
        m_quitConfirmed = true;
    }
    event->accept();
    // The meeting is left and its window removed before the application is told to quit.
    onMeetingClose();
    m_pSystemTray->deleteTrayIcon();
    m_options.quitApplication();
}

void NCAppMainWindow::shutdown() {
    // Later calls return here, so the teardown runs once. After it the home window is gone, and
    // methods that need it, such as getHomeCurrentIndex(), must not be called.
    if (m_shutDown) {
        return;
    }
    m_shutDown = true;
    xlog::logi("[%s]: the windows close and the meeting library stops", "NCAppMainWindow::shutdown");
    if (m_pMeetingWidget != nullptr) {
        // Marks the close as intended before the window goes, as the two methods that close a
        // meeting also do.
        m_pMeetingWidget->onMarkCloseFlag();
    }
    delete m_pMeetingWidget.data();
    delete m_pAboutWidget;
    m_pAboutWidget = nullptr;
    delete m_pHomeWidget;
    m_pHomeWidget = nullptr;
    m_pSystemTray->deleteTrayIcon();
    // Nothing may reach the adapter once the library is gone.
    m_http->setAppInfoSink({});
    // The user is copied out while the adapter still works and is then given to the client as a
    // fixed value, so the client still has a user once the callback is removed.
    const NCUser user = m_adapter->loginUser();
    m_http->setLoginUserSource({});
    m_http->setLoginUser(user);
    // Several slots of this window use the home window, which no longer exists. The senders that
    // live on are therefore cut off here and in the loop below.
    disconnect(m_http, nullptr, this, nullptr);
    disconnect(m_adapter, nullptr, this, nullptr);
    for (QObject* sender : {static_cast<QObject*>(m_pLoginWidget), static_cast<QObject*>(m_pVerificationCodeWidget),
                            static_cast<QObject*>(m_pQrCodeWidget), static_cast<QObject*>(m_pSystemTray)}) {
        disconnect(sender, nullptr, this, nullptr);
    }
    m_pQrCodeWidget->stopTimers();
    // Comes last, because the steps above still read from the adapter.
    m_options.stopEngines();
}

int NCAppMainWindow::getHomeCurrentIndex() const {
    return m_pHomeWidget->getCurrentRow();
}

void NCAppMainWindow::paintEvent(QPaintEvent* event) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const int w = width() - 2 * kShadow;
    const int h = height() - 2 * kShadow;
    QPainterPath panel;
    panel.addRoundedRect(kShadow, kShadow, w, h, 8, 8);
    painter.fillPath(panel, Qt::white);
    // The rings grow outwards from the panel: ring k lies k pixels outside its edge and is 2k
    // larger in each direction. Ring 3 starts at kShadow - 3 and is w + 6 wide. The last ring,
    // kShadow - 1, starts at 1 and so stays inside the window.
    for (int k = 0; k < kShadow; ++k) {
        QColor color(50, 50, 50, shadowRingAlpha(k));
        painter.setPen(QPen(color, 1));
        painter.setBrush(Qt::NoBrush);
        painter.drawRoundedRect(kShadow - k, kShadow - k, w + 2 * k, h + 2 * k, 8, 8);
    }
    NCMainWindow::paintEvent(event);
}

// ---- meetings

NCMeetingWidget* NCAppMainWindow::pGetMeetingWidget() {
    // There is one current meeting window: it is returned if it exists and otherwise made and
    // wired. The connections end when the window is deleted, so each new one has to be wired
    // afresh.
    if (m_pMeetingWidget != nullptr) {
        return m_pMeetingWidget;
    }
    xlog::logi("[%s]: create new NCMeetingWidget.", "NCAppMainWindow::pGetMeetingWidget");
    NCMeetingWidget* meeting = m_options.makeMeetingWindow();
    m_pMeetingWidget = meeting;
    NCHomePagesWidget* home = m_pHomeWidget;
    // Queued, because onMeetingClose() disposes of the sender. The slot runs only after the
    // meeting window has returned from the code that emitted the signal.
    connect(meeting, &NCMeetingWidget::closeWindow, this, &NCAppMainWindow::onMeetingClose, Qt::QueuedConnection);
    connect(meeting, &NCMeetingWidget::hideMainWidget, this, &NCAppMainWindow::onMainWndHide, Qt::QueuedConnection);
    connect(meeting, &NCMeetingWidget::closeCurAndJoingNew, this, &NCAppMainWindow::onCloseCurAndJoingNew,
            Qt::QueuedConnection);
    // onJoinAction() is overloaded, so the wanted version has to be named by its exact parameter
    // list.
    connect(home, &NCHomePagesWidget::joinBtnClick, meeting,
            qOverload<uint64_t, QString, QString, bool, bool, std::string>(&NCMeetingWidget::onJoinAction),
            Qt::QueuedConnection);
    connect(home, &NCHomePagesWidget::joinInputChanged, meeting, &NCMeetingWidget::onJoinInputChanged);
    connect(home, &NCHomePagesWidget::joinPwdInputChanged, meeting, &NCMeetingWidget::onPwdInputChanged);
    connect(meeting, &NCMeetingWidget::joinSuccess, home, &NCHomePagesWidget::onJoinSuccess);
    connect(meeting, &NCMeetingWidget::createSuccess, home, &NCHomePagesWidget::onCreateSuccess);
    connect(meeting, &NCMeetingWidget::setJoinErrTip, home, &NCHomePagesWidget::setJoinErrorTip);
    // With no screen connected this is null, and the window keeps its default position.
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
        meeting->move(NCWidget::centeredPosition(screen->geometry().size(), meeting->size()));
    }
    return meeting;
}

void NCAppMainWindow::onStartMeetingAction() {
    // Without this flag onMeetingClose() returns at once and the meeting window would stay.
    m_meetingAction = true;
    xlog::logi("[%s]: start meeting.", "NCAppMainWindow::onStartMeetingAction");
    NCMeetingWidget* meeting = pGetMeetingWidget();
    // The microphone flag is passed inverted. With the values onMeetingClose() restores, camera on
    // and microphone off, the call receives true and true.
    meeting->setCameraAndMicStatus(m_cameraOn, !m_micOn);
    meeting->pCreateMeeting(false);
    hide();
}

void NCAppMainWindow::onJoinMeetingAction() {
    m_meetingAction = true;
    xlog::logi("[%s]: join meeting.", "NCAppMainWindow::onJoinMeetingAction");
    NCMeetingWidget* meeting = pGetMeetingWidget();
    meeting->setCameraAndMicStatus(m_cameraOn, !m_micOn);
    const QString inviteCode = m_adapter->getInviteCode();
    // The code stays in the adapter after use. Clearing the flag is what keeps a later ordinary
    // join from offering the same invite again.
    if (!inviteCode.isEmpty() && m_invitePending) {
        m_invitePending = false;
        const QString verificationCode = m_adapter->getMeetingPwd();
        xlog::logi("[%s]: onClickJoinBtn, strInviteCode:%s", "NCAppMainWindow::onJoinMeetingAction",
                   inviteCode.toUtf8().constData());
        m_pHomeWidget->setJoinCode(inviteCode);
        m_pHomeWidget->showPasswordText(verificationCode);
        // pGetMeetingWidget() has already connected joinInputChanged to the meeting window, so a
        // change announced here can reach it.
        m_pHomeWidget->emitJoinInputChanged(inviteCode);
        m_pHomeWidget->showJoinWidgetWithInfo(inviteCode);
        m_pHomeWidget->showNormal();
        m_pHomeWidget->activateWindow();
        m_pHomeWidget->raise();
    }
    hide();
}

void NCAppMainWindow::showMeetingWidget(int type) {
    if (m_pMeetingWidget == nullptr) {
        return;
    }
    // Type 1 selects the joining page and type 0 the creating page. Any other value keeps the
    // current page and only brings the window up.
    if (type == 1) {
        m_pMeetingWidget->setCurStackedWidget(NCMeetingWidget::PageJoining);
    } else if (type == 0) {
        m_pMeetingWidget->setCurStackedWidget(NCMeetingWidget::PageCreating);
    }
    m_pMeetingWidget->showNormal();
    m_pMeetingWidget->show();
    m_pMeetingWidget->raise();
}

void NCAppMainWindow::onCloseJoinMeetingAction() {
    // Gives up a join attempt. Unlike onMeetingClose(), this leaves the home window, the camera
    // and microphone choices and m_meetingAction as they are.
    if (m_pMeetingWidget == nullptr) {
        return;
    }
    if (m_adapter->isInMeeting()) {
        m_adapter->leaveMeeting();
        xlog::logi("[%s]: NCSDKAdapter::leaveMeeting End", "NCAppMainWindow::onCloseJoinMeetingAction");
    }
    NCMeetingWidget* meeting = m_pMeetingWidget;
    // Cleared before the window closes, so slots that run as a result find no current meeting and
    // a new window can be made at once. deleteLater() waits until the running handlers have
    // returned.
    m_pMeetingWidget = nullptr;
    meeting->onMarkCloseFlag();
    meeting->close();
    meeting->deleteLater();
}

void NCAppMainWindow::onMeetingClose() {
    // Closing the meeting, signing out, quitting and a new invite all lead here. The flag turns a
    // repeated call, or one without a meeting, into a no-op.
    if (!m_meetingAction) {
        return;
    }
    xlog::logi("[%s]: NCAppMainWindow::onMeetingClose", "NCAppMainWindow::onMeetingClose");
    if (m_pMeetingWidget != nullptr) {
        // A window that is not yet in a meeting, for instance while still joining, is removed
        // without a leave request.
        if (m_adapter->isInMeeting()) {
            m_adapter->leaveMeeting();
            xlog::logi("[%s]: NCSDKAdapter::leaveMeeting End", "NCAppMainWindow::onMeetingClose");
        }
        NCMeetingWidget* meeting = m_pMeetingWidget;
        m_pMeetingWidget = nullptr;
        meeting->onMarkCloseFlag();
        meeting->hide();
        meeting->deleteLater();
        // The home window belongs to a signed-in user and is not brought up for anyone else.
        if (m_signedIn) {
            m_pHomeWidget->show();
            m_pHomeWidget->showNormal();
            m_pHomeWidget->clearListSelectionAndStyle(true);
            m_pHomeWidget->clearListSelection(true);
        }
    }
    // The next meeting starts from the defaults, camera on and microphone off, whatever was chosen
    // for this one.
    m_meetingAction = false;
    m_cameraOn = true;
    m_micOn = false;
    m_pHomeWidget->showTipWidget(0);
}

void NCAppMainWindow::onMainWndHide() {
    m_pHomeWidget->hide();
}

void NCAppMainWindow::onCloseCurAndJoingNew(QString strInviteCode, QString strPwd) {
    // The old window has to go first; otherwise pGetMeetingWidget() would return it for the new
    // invite.
    onMeetingClose();
    setInvideCodeFromUrl(strInviteCode, strPwd);
}

void NCAppMainWindow::onChangeVideoStatus(bool isOn) {
    m_cameraOn = isOn;
}

void NCAppMainWindow::onChangeAudioStatus(bool isOn) {
    m_micOn = isOn;
}

void NCAppMainWindow::showJoinWidget(QString code) {
    m_pHomeWidget->showJoinWidgetWithInfo(code);
}

void NCAppMainWindow::setInvideCodeFromUrl(QString code, QString verificationCode) {
    // Stored before any check, so an invite that arrives before the sign-in is kept.
    // onLoginFinish() finds it there and offers it.
    m_adapter->setInviteCode(code);
    m_adapter->setMeetingPwd(verificationCode);
    xlog::logi("[%s]: setInvideCodeFromUrl InviteCode = %s", "NCAppMainWindow::setInvideCodeFromUrl",
               code.toUtf8().constData());
    // The user is already sharing in the meeting the invite names, so there is nothing to join.
    if (m_adapter->isSharing() && code == m_adapter->getMeetingCode()) {
        return;
    }
    // A non-empty cookie counts as signed in; without one the invite waits.
    if (!m_adapter->loginUser().cookie.isEmpty()) {
        m_invitePending = true;
        onJoinMeetingAction();
    }
}

void NCAppMainWindow::onActiveApp(const QString& message) {
    xlog::logi("[%s]: message=%s", "NCAppMainWindow::onActiveApp",
               kelo::startup::loggableArgument(message).toUtf8().constData());
    // At most one window comes forward, tried in the order sign-in window, meeting, home. This
    // window is hidden after a sign-in, so the later branches serve a signed-in user.
    if (!isHidden()) {
        hide();
        show();
        bringToFront(this);
    } else if (m_pMeetingWidget != nullptr) {
        m_pMeetingWidget->hide();
        m_pMeetingWidget->show();
        bringToFront(m_pMeetingWidget);
    } else if (m_pHomeWidget->isVisible()) {
        bringToFront(m_pHomeWidget);
    }
    // The message comes from another process: it is read like a start-up argument, so only
    // well-formed codes and an existing recording piece are taken.
    const kelo::startup::StartupArgs args = kelo::startup::parseStartupArgument(message);
    if (args.isInvite) {
        // An invite without a usable code ends here and is not tried as a recording.
        if (args.inviteCode.isEmpty()) {
            return;
        }
        const int status = m_adapter->getMeetingStatus();
        // In statuses 3, 5 and 7 the open meeting window receives the invite itself. Otherwise,
        // and also when one of these statuses is reported but no window exists, it is handled like
        // an invite link.
        if ((status == 3 || status == 5 || status == 7) && m_pMeetingWidget != nullptr) {
            m_pMeetingWidget->joinFromUrlInvite(args.inviteCode, args.verificationCode);
        } else {
            setInvideCodeFromUrl(args.inviteCode, args.verificationCode);
        }
        return;
    }
    if (!args.recordingPath.isEmpty()) {
        xlog::logi("[%s]: RecordingManger::GetInstance()->mergeFiles", "NCAppMainWindow::onActiveApp");
        // The piece is only announced here, together with whether a meeting is running; acting on
        // it is left to the receiver.
        emit recordingPieceReceived(args.recordingPath, m_adapter->isInMeeting());
    }
}

// ---- crash recovery

void NCAppMainWindow::wireCrashRecovery() {
    // Has to run before CrashedDeal is put to work, so that signals emitted during that call find
    // their receivers. A second run would double the connections, and each slot would then be
    // called twice.
    CrashedDeal* deal = CrashedDeal::getInstance();
    NCHomePagesWidget* home = m_pHomeWidget;
    // Rejoining after a crash takes the same path as an invite link, including the check for a
    // signed-in user.
    connect(deal, &CrashedDeal::sigReJoinMeeting, this, &NCAppMainWindow::setInvideCodeFromUrl);
    connect(home, &NCHomePagesWidget::sigBackToMeeting, deal, &CrashedDeal::recoverMeeting);
    connect(home, &NCHomePagesWidget::sigCrashTipClose, deal, &CrashedDeal::closeRecover);
    // home is the context object as well, so the connection ends when that window is deleted and
    // the lambda never holds a stale pointer.
    connect(deal, &CrashedDeal::sigShowRecoveryTip, home, [home] { home->showTipWidget(4); });
    connect(deal, &CrashedDeal::sigStartRecording, this,
            [] { RecordingManger::GetInstance()->onRecordingStatusChange(3); });
    connect(deal, &CrashedDeal::sigMergeRecording, this,
            [](const QString& path, bool singleFile) { RecordingManger::GetInstance()->mergeFiles(path, singleFile); });
    connect(deal, &CrashedDeal::sigShowJoinWidget, this, &NCAppMainWindow::showJoinWidget);
}
