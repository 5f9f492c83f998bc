/*
 * Runs the login window and holds the program's other windows: home, meeting, cast-screen, about
 * and update. The constructor builds the login pages, then the home window, then the routing,
 * since later steps use the earlier ones. A finished sign-in goes through onLoginFinish, which
 * stores the user in the adapter and swaps the login window for the home window; signing out takes
 * the way back. The routing receives signals of the other windows and works them through the
 * methods further down. shutdown() must run while the adapter still works, because it ends by
 * stopping the engines.
 */
#include "program/mainwindow/nc_app_main_window.h"

#include <QApplication>
#include <QCloseEvent>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QJsonValue>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QScreen>
#include <QStackedWidget>
#include <QVBoxLayout>

#include <journal/xlog.h>
#include <norvicore/proto_my_info.h>

#include "dialogs/nc_about_widget.h"
#include "dialogs/nc_update_download_widget.h"
#include "dialogs/nc_updater_tool.h"
#include "dialogs/nc_updater_widget.h"
#include "doors/adapter/nc_sdk_adapter.h"
#include "doors/web/nc_http_manager.h"
#include "home/cast/kelo_cast_screen_widget.h"
#include "home/login/kelo_qrcode_login_view_model.h"
#include "home/login/kelo_verification_code_login_view_model.h"
#include "home/login/kelo_verification_code_login_widget.h"
#include "home/login/nc_clock_timer.h"
#include "home/login/nc_login_qrcode_widget.h"
#include "home/login/nc_login_view_model.h"
#include "home/login/nc_login_widget.h"
#include "home/login/nc_sign_in_reply.h"
#include "home/pages/nc_home_pages_widget.h"
#include "media/recording/recording_manager.h"
#include "meeting/window/nc_meeting_widget.h"
#include "program/mainwindow/app_startup.h"
#include "program/mainwindow/login_stack.h"
#include "program/routing/routing_services.h"
#include "shell/config/nc_config.h"
#include "shell/recovery/crash_recovery.h"
#include "shell/recovery/crash_recovery_windows.h"
#include "shell/recovery/crashed_deal.h"
#include "shell/tray/nc_system_tray.h"
#include "shell/widgets/app_setup.h"
#include "shell/widgets/nc_arrow_widget.h"
#include "shell/widgets/nc_button.h"
#include "shell/widgets/nc_image_widget.h"
#include "shell/widgets/nc_label.h"
#include "shell/widgets/nc_message_box.h"
#include "shell/widgets/nc_style_toast.h"
#include "shell/widgets/nc_theme.h"
#include "shell/widgets/nc_title_bar.h"
#include "shell/widgets/translucent_window.h"
#include "shell/widgets/window_end.h"

using namespace kelo::mainwindow;

namespace {

// Fills just the hooks the caller left empty, so a hook that was passed in is kept. Two of the
// closures copy the adapter pointer and may therefore run only while the adapter lives.
void fillDefaults(NCAppMainWindow::Options& o, NCSDKAdapter* adapter) {
    if (!o.confirmQuit) {
        // exec() holds the caller in a nested event loop until the box is answered; a result other
        // than 0 counts as yes.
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
    if (!o.makeMeetingWindow) {
        o.makeMeetingWindow = [adapter] {
            // The window gets no parent here, so this class has to delete it: in shutdown(), in
            // the destructor or through deleteMeetingWindow().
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

// m_options takes over the argument first, and the three pointers after it read m_options, not the
// moved-from parameter. m_options therefore has to stay declared ahead of them in the class. A
// pointer left null falls back to the shared instance.
NCAppMainWindow::NCAppMainWindow(Options options, QWidget* parent)
    : NCMainWindow(parent),
      m_options(std::move(options)),
      m_http(m_options.http != nullptr ? m_options.http : NCHttpManager::instance()),
      m_config(m_options.config != nullptr ? m_options.config : NCConfig::getInstance()),
      m_adapter(m_options.adapter != nullptr ? m_options.adapter : NCSDKAdapter::getAdapter()) {
    // Comes before the connections: a queued connection can carry only argument types that Qt's
    // meta-type system knows.
    kelo::mainwindow::registerMetaTypes();
    fillDefaults(m_options, m_adapter);
    // Set here and not in fillDefaults because the default calls a method of this window. The hook
    // runs at the first successful sign-in.
    if (!m_options.dealCrashed) {
        m_options.dealCrashed = [this](const QString& userId) { decideCrashRecovery(userId); };
    }
    // The web-API client asks the adapter for the signed-in user and hands it the device's
    // description for the meeting library.
    NCSDKAdapter* adapter = m_adapter;
    // This lambda and the next keep a plain pointer to the adapter, which is why shutdown() takes
    // both back before it stops the engines.
    m_http->setLoginUserSource([adapter] { return adapter->loginUser(); });
    m_http->setAppInfoSink([adapter](int appid, int dt, int os, int env, const QString& deviceId,
                                     const QString& model) {
        adapter->setAppInfo(appid, dt, os, env, deviceId.toStdString(), model.toStdString());
    });

    // The meeting bar's recording panel: its look button opens the folder of this meeting's
    // recording (else the recording folder), and a folder chosen with its other button becomes
    // the recording folder.
    NCRecordFolderActions folders;
    folders.openFolder = [] { RecordingManger::GetInstance()->openRecordPathDir(); };
    folders.storeFolder = [](const QString& folder) { RecordingManger::GetInstance()->setRecordPath(folder); };
    NCRecordFileWidget::setFolderActions(folders);

    setFixedSize(kWidth, kHeight);
    setAttribute(Qt::WA_TranslucentBackground);
    setWindowFlags(windowFlags() | Qt::FramelessWindowHint);
    // Without a compositor the window is cut to its panel.
    m_translucency = new TranslucentWindow(this, [](const QSize& size) {
        // The same rectangle and the same corner radius of 8 that paintEvent fills. The two have
        // to change together, or the cut would not follow the painted panel. The margin counts
        // twice in width and height, once for each side.
        return TranslucentWindow::roundedPanel(
            QRect(kShadow, kShadow, size.width() - 2 * kShadow, size.height() - 2 * kShadow), 8);
    });
    // Builds everything the network slot uses: the connection below leads to the three login
    // pages, which exist once this returns.
    initUI();
    connect(m_adapter, &NCSDKAdapter::notifyNetworkStatus, this, &NCAppMainWindow::onNotifyNetworkStatus,
            Qt::QueuedConnection);
}

// After shutdown() these pointers are already null and the deletes do nothing. Without it, the
// windows are freed here.
NCAppMainWindow::~NCAppMainWindow() {
    // Windows of their own (no parent) go with the owner.
    delete m_pMeetingWidget.data();
    delete m_pHomeWidget;
    delete m_pAboutWidget;
    delete m_pUpdaterWidget;
    delete m_pDownloadWidget;
}

// ---- construction

void NCAppMainWindow::initUI() {
    // Comes first because it also makes the login-type button. The connection to loginActionBegin
    // follows before any page exists, since a page can begin a sign-in inside its own constructor
    // and that signal must not be missed.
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
    // Made after the QR page: a sign-in begun in this constructor runs onLoginActionBegin, which
    // already uses m_pQrCodeWidget.
    m_pLoginWidget = new NCLoginWidget(m_http, m_config, m_pContentWidget);
    m_pVerificationCodeWidget = new KeloVerificationCodeLoginWidget(m_http, m_config, m_pContentWidget);
    // The order of these three calls gives the pages their stack indexes 0, 1 and 2, and
    // showLoginPage uses the LoginPage values as indexes. Changing the order here means changing
    // the enum too.
    m_pContentWidget->addWidget(m_pLoginWidget);
    m_pContentWidget->addWidget(m_pVerificationCodeWidget);
    m_pContentWidget->addWidget(m_pQrCodeWidget);
    showLoginPage(QrCodePage);

    // The QR page's session is tried only when neither of the other pages has begun a sign-in,
    // because || stops at the first true operand. This way two remembered sign-ins do not run side
    // by side.
    const bool rememberedSignIn = m_signInsBegun > 0 || m_pQrCodeWidget->autoLoginByCookie();
    // The sign-in by the stored session started now: its failure is told on the QR page, which
    // shows after it.
    m_sessionSignInPending = m_pLoginWidget->viewModel()->sessionSignInPending() ||
                             m_pVerificationCodeWidget->viewModel()->sessionSignInPending() ||
                             m_pQrCodeWidget->viewModel()->sessionSignInPending();
    // With a remembered sign-in under way no code is asked for yet; onLoginFinish asks for one if
    // that sign-in fails.
    if (!rememberedSignIn) {
        m_pQrCodeWidget->queryLoginQrcode();
    }

    m_pCentralWidget = new NCWidget(this);
    m_pCentralWidget->setObjectName(QStringLiteral("NCAppMainWidget"));
    m_pCentralWidget->setStyleSheet(
        QStringLiteral("#NCAppMainWidget{background-color:transparent;border-radius:8px;}"));
    auto* column = new QVBoxLayout(m_pCentralWidget);
    column->setSpacing(0);
    column->setContentsMargins(kShadow, kShadow, kShadow, kShadow);
    column->addWidget(m_pTitleBar);
    column->addWidget(m_pContentWidget);
    setCentralWidget(m_pCentralWidget);

    connect(m_pLoginTypeButton, &NCButton::clicked, this, &NCAppMainWindow::onLoginTypeChangeAction);
    // onLoginFinish needs the home window and the routing on its success path, and both are made
    // further down. A page must therefore deliver its result after initUI has returned, not during
    // it.
    connect(m_pLoginWidget, &NCLoginWidget::loginFinish, this, &NCAppMainWindow::onLoginFinish);
    connect(m_pLoginWidget, &NCLoginWidget::loginByVerificationCode, this, &NCAppMainWindow::onLoginByVerificationCode);
    connect(m_pVerificationCodeWidget, &KeloVerificationCodeLoginWidget::loginFinish, this,
            &NCAppMainWindow::onLoginFinish);
    connect(m_pVerificationCodeWidget, &KeloVerificationCodeLoginWidget::loginByAccount, this,
            &NCAppMainWindow::onLoginByAccount);
    connect(m_pQrCodeWidget, &NCLoginQrCodeWidget::loginFinish, this, &NCAppMainWindow::onLoginFinish);

    // Without a parent it is a window of its own and stays visible when this one hides after the
    // sign-in. In exchange it has to be deleted by hand.
    m_pHomeWidget = new NCHomePagesWidget(nullptr, m_http, m_options.downloads, m_adapter);
    connectHome();
    // Has to follow the tray and the home window, because it connects signals of both and creates
    // the cast-screen window, which is tied to the home window as well.
    initRouting();

    // Above the panel, in its top-left corner.
    m_pLoginTypeButton->raise();
    // The overlay and the button were made before the central widget, so without raise() they
    // would lie beneath it.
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

    // Made with the overlay, ahead of the login pages, because onLoginActionBegin hides this
    // button and can run while a page is still being made.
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

// Starts hidden and in the signed-out state. The tray's update action is not connected here, since
// its receiver, the routing, does not exist yet; initRouting connects it.
void NCAppMainWindow::initSystemTray() {
    m_pSystemTray = new NCSystemTray(this);
    m_pSystemTray->setBackgroundStyle(QStringLiteral("NCSystemTray"), QString());
    m_pSystemTray->setLoginState(false);
    m_pSystemTray->hide();
    connect(m_pSystemTray, &NCSystemTray::aboutAction, this, &NCAppMainWindow::onMenuBarAboutAction);
    connect(m_pSystemTray, &NCSystemTray::logoutAction, this, &NCAppMainWindow::onMenuBarLogoutAction);
    connect(m_pSystemTray, &NCSystemTray::activeTrayAction, this, &NCAppMainWindow::onTrayActiveTrayAction);
}

// Signing out from the home window ends in the same slot as signing out from the tray, so both
// take the same steps. The login pages must exist before this runs.
void NCAppMainWindow::connectHome() {
    NCHomePagesWidget* home = m_pHomeWidget;
    connect(home, &NCHomePagesWidget::logoutAction, this, &NCAppMainWindow::onMenuBarLogoutAction);
    connect(m_pLoginWidget, &NCLoginWidget::setPerCenterEmail, home, &NCHomePagesWidget::onSetPerCenterEmail);
    connect(m_pQrCodeWidget, &NCLoginQrCodeWidget::setEmail, home, &NCHomePagesWidget::onSetPerCenterEmail);
}

// ---- the login page stack

void NCAppMainWindow::showLoginPage(int page) {
    // The stack and the button's picture change together here, so other methods switch pages
    // through this one and not through the stack itself. Otherwise the picture would belong to the
    // page that was left.
    m_pContentWidget->setCurrentIndex(page);
    m_loginTypeIcon = loginTypeIconFor(page);
    m_pLoginTypeButton->setIcons(m_loginTypeIcon, QString(), QString(), QString());
}

void NCAppMainWindow::onLoginActionBegin() {
    // initUI reads this count right after making the pages: above 0 means that one of them has
    // begun a remembered sign-in.
    ++m_signInsBegun;
    m_pQrCodeWidget->clearSignInFailure();
    // A page inside the QR widget, not an index of the login stack. NCLoginQrCodeWidget has its
    // own page values, including a QrCodePage of its own.
    m_pQrCodeWidget->setCurrentPage(NCLoginQrCodeWidget::LoggingInPage);
    m_pLoginTypeButton->hide();
}

void NCAppMainWindow::onLoginTypeChangeAction() {
    // Decided from the page that shows now. On QrCodePage the answer is SmsCodePage without a new
    // code; on AccountPage or SmsCodePage it is QrCodePage with a new one.
    const LoginTypeSwitch next = loginTypeSwitchFrom(m_pContentWidget->currentIndex());
    showLoginPage(next.page);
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

// The hidden pages are told as well, so a page that is switched to later already knows the state
// of the network.
void NCAppMainWindow::onNotifyNetworkStatus(bool isOnline) {
    m_pLoginWidget->setNetworkStatus(isOnline);
    m_pVerificationCodeWidget->setNetworkStatus(isOnline);
    m_pQrCodeWidget->setNetworkStatus(isOnline);
}

// ---- sign-in, session refresh, sign-out

void NCAppMainWindow::onLoginFinish(int rescode, NCUser user) {
    // These first steps undo onLoginActionBegin for success and failure alike. The button has to
    // come back even after a success, since this window is shown again after a sign-out.
    m_pLoginTypeButton->show();
    m_pQrCodeWidget->stopTimers();
    m_pQrCodeWidget->setCurrentPage(NCLoginQrCodeWidget::QrCodePage);
    m_pLoadingWidget->hide();
    m_pSystemTray->setLoginState(true);
    xlog::logi("[%s]: rescode = %d, uid = %llu", "NCAppMainWindow::onLoginFinish", rescode, xlog::ull(user.userId));
    // Read and cleared before the result is looked at, so only the first finished sign-in of the
    // run can count as the automatic one. A later failure by hand is then not reported as a failed
    // session.
    const bool bySession = m_sessionSignInPending;
    m_sessionSignInPending = false;
    if (rescode != 0) {
        // The tray offers no sign-out for a failed sign-in.
        m_pSystemTray->setLoginState(false);
        if (bySession) {
            onSessionSignInFailed(rescode);
        }
        // stopTimers() above has halted the QR page, so a failed sign-in needs a new code before
        // the user can try again by scanning.
        m_pQrCodeWidget->queryLoginQrcode();
        return;
    }

    ProtoMyInfo* info = ProtoMyInfo::instance();
    info->setDeviceId(NCConfig::getUuid().toStdString());
    info->setClientVersion(m_config->getVersion().toStdString());
    info->setDeviceType(static_cast<uint8_t>(user.dt));
    info->setAppid(1);
    // Must precede queryAliasList() below: the web-API client takes the signed-in user from the
    // adapter through the source set in the constructor.
    m_adapter->setLoginInfo(user);
    m_signedIn = true;

    // A new version is looked for at every sign-in.
    m_updates->checkUpdate(true);
    m_http->queryAliasList();
    m_pHomeWidget->setUserInfo(0, user);

    m_lastAuthType = m_config->getLastAuthType();
    // Switches the hidden stack to the page of the last login type, so with type 1 the SMS-code
    // page is current, with type 0 the account page and with other values the QR page.
    showLoginPage(pageOfAuthType(m_lastAuthType));
    hide();
    m_pHomeWidget->showInCenter();
    // An invite link that arrived before the sign-in is joined now, beside the home window.
    m_routing->onSignedIn();

    if (!m_recoveryDone) {
        // Once per run: what a crash of the previous run left behind.
        m_recoveryDone = true;
        m_options.dealCrashed(QString::number(user.userId));
    }
    // A countdown still running on the SMS-code page runs out.
    m_pVerificationCodeWidget->getQueryCodeTimer()->setInterval(0);
}

void NCAppMainWindow::onSessionSignInFailed(int rescode) {
    xlog::logi("[%s]: the automatic sign-in failed, rescode = %d", "NCAppMainWindow::onSessionSignInFailed", rescode);
    // Only a refusal clears the stored cookie. For other failures it is kept, and the message on
    // the QR page appears in both cases.
    if (kelo::login::isRefusedByService(rescode)) {
        // The service no longer takes the session: the next start does not try it again. A
        // session that got no answer stays for the next start.
        m_config->setUserCookie(QString());
    }
    m_pQrCodeWidget->showSessionSignInFailure(rescode);
}

void NCAppMainWindow::onAuthCookieLoginEnd(int rescode, QJsonObject result) {
    // A failed refresh changes nothing: the stored cookie and the signed-in user stay as they
    // were.
    if (rescode != 0) {
        return;
    }
    const QJsonObject data = result.value(QStringLiteral("data")).toObject();
    if (data.contains(QStringLiteral("cookie"))) {
        const QString cookie = data.value(QStringLiteral("cookie")).toString();
        // An empty cookie is passed over, so a reply without a usable one cannot wipe the session
        // that is stored.
        if (!cookie.isEmpty()) {
            m_config->setUserCookie(cookie);
            // The user is read, changed in one field and written back, so the other fields
            // survive. Both places need the new cookie: the configuration for the next start, and
            // the adapter because signing out takes it from there.
            NCUser user = m_adapter->loginUser();
            user.cookie = cookie;
            m_adapter->setLoginInfo(user);
        }
    }
    if (data.contains(QStringLiteral("uid"))) {
        // Every digit of a 64-bit id, whether it came as a number or as text.
        const quint64 uid = NCHttpManager::idOf(data.value(QStringLiteral("uid")));
        // An id of 0 leaves the stored one alone.
        if (uid != 0) {
            m_config->setUserId(QString::number(uid));
        }
    }
}

// The order matters: the meeting and the share end first, then the service is told while the
// cookie is still known, then the stored sign-in is cleared, and the windows change last.
// Declining the recording question returns before any of this has happened.
void NCAppMainWindow::onMenuBarLogoutAction() {
    if (m_pMeetingWidget != nullptr) {
        // The question is asked only when the status is 1, because && does not evaluate the second
        // part otherwise. In other states the meeting ends without asking.
        if (m_options.recordingStatus() == 1 && !m_options.confirmSignOutWhileRecording(m_pMeetingWidget)) {
            return;
        }
        m_options.recordingLeave();
        m_routing->onMeetingClose();
    }
    if (m_adapter->isSharing()) {
        if (m_pCastWidget != nullptr) {
            m_pCastWidget->onStopCastBtnClick();
        }
        xlog::logi("[%s]: NCSDKAdapter::getAdapter()->stopShare()", "NCAppMainWindow::onMenuBarLogoutAction");
        m_adapter->stopShare();
    }
    // Has to run before setLoginInfo(NCUser()) below, which replaces the user whose cookie is sent
    // here.
    m_http->logout(m_adapter->loginUser().cookie);

    // The remembered password and session leave the secret store.
    m_config->setPassWord(QString());
    m_config->setUserCookie(QString());
    m_config->setCellphone(QString());
    m_config->setUserId(QString());
    m_config->setIsAutoLogin(false);
    m_adapter->setLoginInfo(NCUser());
    m_signedIn = false;
    // Runs after the stored values were cleared, so the account page reads the emptied
    // configuration and not the data of the user who just left.
    m_pLoginWidget->readUserConfig();

    m_lastAuthType = m_config->getLastAuthType();
    const LoginPage page = pageOfAuthType(m_lastAuthType);
    showLoginPage(page);
    m_pLoginWidget->clearInput(page != AccountPage);
    // Type 1 is the one that maps to SmsCodePage, so this is the same test as for the account page
    // above: the argument is false for the page that shows and true for one that does not.
    m_pVerificationCodeWidget->clearInput(m_lastAuthType != 1);
    if (page == QrCodePage) {
        m_pQrCodeWidget->queryLoginQrcode();
    }

    m_pQrCodeWidget->clearSignInFailure();
    m_pSystemTray->setLoginState(false);
    // Shown before the home window closes, so that the program keeps a visible window throughout.
    // Unless it is told otherwise, a Qt program quits when its last visible window closes.
    show();
    m_pHomeWidget->close();
    m_pHomeWidget->clearUserInfo();
}

// ---- tray, about, close

void NCAppMainWindow::bringToFront(QWidget* window) {
    // The state is saved first, because the next call overwrites it and a maximized window should
    // come back maximized.
    const Qt::WindowStates state = window->windowState();
    window->setWindowState(Qt::WindowMinimized);
    // Going through the minimized state makes this a real change, since setting a state the widget
    // already has does nothing in Qt. A state of maximized and minimized becomes maximized and
    // active.
    window->setWindowState((state & ~Qt::WindowMinimized) | Qt::WindowActive);
    window->show();
    window->activateWindow();
    window->raise();
}

// Picks the windows in use: the home window if it is visible, then the meeting window if there is
// one. With neither of them the login window comes up.
void NCAppMainWindow::onTrayActiveTrayAction() {
    if (m_pHomeWidget->isVisible()) {
        // A minimized window still counts as visible in Qt, so this test can be true inside the
        // branch for a visible home window.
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
    // Handled after the home window so that the meeting window ends up on top when both are open.
    if (m_pMeetingWidget->isMinimized()) {
        m_pMeetingWidget->showNormal();
    } else {
        bringToFront(m_pMeetingWidget);
    }
}

void NCAppMainWindow::onMenuBarAboutAction() {
    // Made at the first request and kept, so later requests show the same window again. It has no
    // parent and is freed by shutdown() or the destructor.
    if (m_pAboutWidget == nullptr) {
        m_pAboutWidget = new NCAboutWidget();
        m_pAboutWidget->setObjectName(QStringLiteral("NCAboutWidget"));
    }
    m_pAboutWidget->showInCenter();
    m_pAboutWidget->raise();
}

// Closing this window ends the program. The user is asked only while a meeting window exists; a
// refusal ignores the event and leaves everything running.
void NCAppMainWindow::closeEvent(QCloseEvent* event) {
    xlog::logi("[%s]: start close", "NCAppMainWindow::closeEvent");
    raise();
    if (!m_quitConfirmed) {
        if (m_pMeetingWidget != nullptr) {
            if (!m_options.confirmQuit(this)) {
                event->ignore();
                return;
            }
        }
        // Remembered, so that another close event during the way out does not ask a second time.
        m_quitConfirmed = true;
    }
    event->accept();
    // Called whether or not there is a meeting window. The meeting is closed before the
    // application is told to quit, while the windows and the routing still exist.
    m_routing->onMeetingClose();
    m_pSystemTray->deleteTrayIcon();
    m_options.quitApplication();
}

// Sets the flag before close(), so that closeEvent skips the question and goes straight to the
// ending steps.
void NCAppMainWindow::quitWithoutAsking() {
    xlog::logi("[%s]: quit without asking", "NCAppMainWindow::quitWithoutAsking");
    m_quitConfirmed = true;
    close();
}

void NCAppMainWindow::shutdown() {
    // A second call returns at once; the steps below use objects that the first call has deleted
    // or detached.
    if (m_shutDown) {
        return;
    }
    m_shutDown = true;
    xlog::logi("[%s]: the windows close and the meeting library stops", "NCAppMainWindow::shutdown");
    // The window is marked and then deleted at once, not later as in deleteMeetingWindow(),
    // because the engines it uses stop before this method returns.
    if (m_pMeetingWidget != nullptr) {
        m_pMeetingWidget->onMarkCloseFlag();
    }
    delete m_pMeetingWidget.data();
    // A meeting window that ended but is not freed yet goes now: on its way out it still asks
    // the meeting library, which stops below.
    for (const QPointer<NCMeetingWidget>& ending : m_endingMeetingWindows)
        delete ending.data();
    m_endingMeetingWindows.clear();
    // Deleted early although it is a child of this window: it works with the adapter and must be
    // gone before the engines stop. The QPointer becomes null by itself.
    delete m_pCastWidget.data();
    // This and the next pointers are plain ones, so each is set to null after its delete.
    // Otherwise the destructor would delete the same window again.
    delete m_pAboutWidget;
    m_pAboutWidget = nullptr;
    delete m_pUpdaterWidget;
    m_pUpdaterWidget = nullptr;
    delete m_pDownloadWidget;
    m_pDownloadWidget = nullptr;
    delete m_pHomeWidget;
    m_pHomeWidget = nullptr;
    m_pSystemTray->deleteTrayIcon();
    // Nothing may reach the adapter once the library is gone.
    m_http->setAppInfoSink({});
    // The user is copied while the adapter can still answer. Once the source is removed, the
    // web-API client is given this copy and still knows who is signed in.
    const NCUser user = m_adapter->loginUser();
    m_http->setLoginUserSource({});
    m_http->setLoginUser(user);
    // From here on, late results must not reach this window's slots: onLoginFinish, for one, uses
    // the home window, which has just been deleted.
    disconnect(m_http, nullptr, this, nullptr);
    disconnect(m_adapter, nullptr, this, nullptr);
    for (QObject* sender : {static_cast<QObject*>(m_pLoginWidget), static_cast<QObject*>(m_pVerificationCodeWidget),
                            static_cast<QObject*>(m_pQrCodeWidget), static_cast<QObject*>(m_pSystemTray)}) {
        disconnect(sender, nullptr, this, nullptr);
    }
    m_pQrCodeWidget->stopTimers();
    // Last, after the windows that use the adapter are deleted and the web-API client has let go
    // of it.
    m_options.stopEngines();
}

// Needs the home window, so it must not be called after shutdown().
int NCAppMainWindow::getHomeCurrentIndex() const {
    return m_pHomeWidget->getCurrentRow();
}

void NCAppMainWindow::paintEvent(QPaintEvent* event) {
    QPainter painter(this);
    const int w = width() - 2 * kShadow;
    const int h = height() - 2 * kShadow;
    QPainterPath panel;
    panel.addRoundedRect(kShadow, kShadow, w, h, 8, 8);
    // The panel is inset by kShadow on every side, which leaves the margin free for the shadow
    // rings drawn next.
    m_translucency->fillPanel(painter, panel, Qt::white);
    painter.setRenderHint(QPainter::Antialiasing);
    for (int k = 0; k < kShadow; ++k) {
        QColor color(50, 50, 50, shadowRingAlpha(k));
        painter.setPen(QPen(color, 1));
        painter.setBrush(Qt::NoBrush);
        // Ring k grows by k on each side, so its corner moves by k while its width and height grow
        // by 2k. With k = 3 it starts at kShadow - 3 and is w + 6 wide; the outermost ring, k =
        // kShadow - 1, starts at 1 and still fits into the window.
        painter.drawRoundedRect(kShadow - k, kShadow - k, w + 2 * k, h + 2 * k, 8, 8);
    }
    NCMainWindow::paintEvent(event);
}

// ---- routing

void NCAppMainWindow::initRouting() {
    using namespace kelo::routing;
    // For the meeting, the updates and the recording alike, an object passed in the options is
    // used as it is and stays the caller's. Otherwise one is made here and owned by this window
    // through a unique_ptr.
    IRoutingMeeting* meeting = m_options.routingMeeting;
    if (meeting == nullptr) {
        m_ownRoutingMeeting = std::make_unique<AdapterRoutingMeeting>(m_adapter);
        meeting = m_ownRoutingMeeting.get();
    }
    IRoutingUpdates* updates = m_options.updates;
    NCUpdaterTool* tool = m_options.updaterTool;
    if (updates == nullptr) {
        if (tool == nullptr) {
            tool = NCUpdaterTool::getInstance();
        }
        // Written back to the options because updaterWidget() reads the tool from there when it
        // makes the dialog later.
        m_options.updaterTool = tool;
        m_ownUpdates = std::make_unique<UpdaterToolRouting>(tool);
        updates = m_ownUpdates.get();
    }
    // onLoginFinish starts its update check through this pointer, so it has to be set before a
    // sign-in can finish.
    m_updates = updates;
    IRoutingRecording* recording = m_options.recording;
    if (recording == nullptr) {
        m_ownRecording = std::make_unique<RecordingManagerRouting>();
        recording = m_ownRecording.get();
    }
    // The three helpers are passed as plain pointers and have to outlive the routing's use of
    // them, which is why the ones made here are kept as members.
    m_routing = new MainRouting(this, meeting, updates, recording, this);
    connectRoutingSignals(m_adapter, tool, m_routing);

    NCHomePagesWidget* home = m_pHomeWidget;
    MainRouting* routing = m_routing;
    // Qt calls the slots of one signal in the order they were connected. Here and for
    // joinMeetingAction below, the action is handled first and the meeting window is shown after
    // it, so these pairs must not be swapped.
    connect(home, &NCHomePagesWidget::startMeetingAction, routing, &MainRouting::onStartMeetingAction);
    connect(home, &NCHomePagesWidget::startMeetingAction, routing, &MainRouting::showMeetingWidget);
    connect(home, &NCHomePagesWidget::joinMeetingAction, routing, &MainRouting::onJoinMeetingAction);
    connect(home, &NCHomePagesWidget::joinMeetingAction, routing, &MainRouting::showMeetingWidget);
    connect(home, &NCHomePagesWidget::closeJoinMeetingAction, routing, &MainRouting::onCloseJoinMeetingAction);
    connect(home, &NCHomePagesWidget::castScreenAction, routing, &MainRouting::onCastScreenAction);
    connect(home, &NCHomePagesWidget::closeShareAction, routing, &MainRouting::onCloseCastScreenAction);
    connect(home, &NCHomePagesWidget::videoStatusChanged, routing, &MainRouting::onChangeVideoStatus);
    connect(home, &NCHomePagesWidget::audioStatusChanged, routing, &MainRouting::onChangeAudioStatus);
    connect(home, &NCHomePagesWidget::joinByInvite, routing, &MainRouting::onJoinByInvite);
    connect(home, &NCHomePagesWidget::updateTip, routing, &MainRouting::onUpdateTip);
    connect(home, &NCHomePagesWidget::updateAction, routing, &MainRouting::onMenuBarUpdateAction);
    connect(m_pSystemTray, &NCSystemTray::updateAction, routing, &MainRouting::onMenuBarUpdateAction);
    // The cast-screen window is there from the start: the home page's cast panel types into it.
    pGetCastScreenWidget();
    // Comes last, when the signals are connected and the cast-screen window exists, so a result of
    // the checks finds its receivers.
    m_routing->startUpdateChecks();
}

void NCAppMainWindow::setInvideCodeFromUrl(QString code, QString verificationCode) {
    m_routing->setInvideCodeFromUrl(code, verificationCode);
}

void NCAppMainWindow::onActiveApp(const QString& message) {
    m_routing->onActiveApp(message);
}

// Gives null for a window that does not exist yet or has been deleted, and does not create one.
// The cast is needed because the method is const while its callers may change the window.
QWidget* NCAppMainWindow::windowOf(kelo::routing::Window window) const {
    using kelo::routing::Window;
    switch (window) {
    case Window::Main: return const_cast<NCAppMainWindow*>(this);
    case Window::Home: return m_pHomeWidget;
    case Window::Meeting: return m_pMeetingWidget.data();
    case Window::Cast: return m_pCastWidget.data();
    case Window::Update: return m_pUpdaterWidget;
    case Window::Download: return m_pDownloadWidget;
    }
    return nullptr;
}

// Minimizing the home window goes through its own minimizeWindow(), the other cases through
// presentWidget(). Hiding a dialog that was not made yet does not create it; the other requests
// do.
void NCAppMainWindow::present(kelo::routing::Window window, kelo::routing::Present how) {
    using kelo::routing::Present;
    using kelo::routing::Window;
    if (window == Window::Home && how == Present::Minimize) {
        if (m_pHomeWidget != nullptr) m_pHomeWidget->minimizeWindow();
        return;
    }
    // The dialogs come into being when they are first shown.
    if (window == Window::Update && how != Present::Hide) updaterWidget();
    if (window == Window::Download && how != Present::Hide) downloadWidget();
    kelo::routing::presentWidget(windowOf(window), how);
}

// A window that does not exist counts as not visible, so the caller need not check for it first.
bool NCAppMainWindow::isVisible(kelo::routing::Window window) const {
    const QWidget* widget = windowOf(window);
    return widget != nullptr && widget->isVisible();
}

bool NCAppMainWindow::isMinimized(kelo::routing::Window window) const {
    const QWidget* widget = windowOf(window);
    return widget != nullptr && widget->isMinimized();
}

bool NCAppMainWindow::hasMeetingWindow() const {
    return m_pMeetingWidget != nullptr;
}

void NCAppMainWindow::ensureMeetingWindow() {
    pGetMeetingWidget();
}

// Returns the present meeting window or makes one and ties it to the home window and the routing.
// It needs both of them, so it must not run before initRouting has made the routing.
NCMeetingWidget* NCAppMainWindow::pGetMeetingWidget() {
    if (m_pMeetingWidget != nullptr) {
        return m_pMeetingWidget;
    }
    xlog::logi("[%s]: NCAppMainWindow::pGetMeetingWidget, create new NCMeetingWidget.",
               "NCAppMainWindow::pGetMeetingWidget");
    NCMeetingWidget* meeting = m_options.makeMeetingWindow();
    // Kept in a QPointer, which becomes null when the window is deleted elsewhere; the next call
    // then makes a new one.
    m_pMeetingWidget = meeting;
    NCHomePagesWidget* home = m_pHomeWidget;
    kelo::routing::MainRouting* routing = m_routing;
    // Queued, like the other connections from the meeting window to the routing: the handler may
    // take this very window down, so it runs once the window's code that sent the signal has
    // returned.
    connect(meeting, &NCMeetingWidget::closeWindow, routing, &kelo::routing::MainRouting::onMeetingClose,
            Qt::QueuedConnection);
    connect(meeting, &NCMeetingWidget::createFail, routing, &kelo::routing::MainRouting::createMeetingFailTip,
            Qt::QueuedConnection);
    connect(meeting, &NCMeetingWidget::hideMainWidget, routing, &kelo::routing::MainRouting::onMainWndHide,
            Qt::QueuedConnection);
    connect(meeting, &NCMeetingWidget::closeCurAndJoingNew, routing,
            &kelo::routing::MainRouting::onCloseCurAndJoingNew, Qt::QueuedConnection);
    connect(meeting, &NCMeetingWidget::shareDesktopStatusChanged, routing,
            &kelo::routing::MainRouting::onShareStatusChanged, Qt::QueuedConnection);
    connect(home, &NCHomePagesWidget::switchtoMeetingClick, routing, &kelo::routing::MainRouting::showMeetingWidget);
    // onJoinAction has several overloads, so qOverload names the one whose arguments match the
    // signal. The arguments are copied for the queued call and stay valid after the sender has
    // returned.
    connect(home, &NCHomePagesWidget::joinBtnClick, meeting,
            qOverload<uint64_t, QString, QString, bool, bool, std::string>(&NCMeetingWidget::onJoinAction),
            Qt::QueuedConnection);
    connect(home, &NCHomePagesWidget::joinInputChanged, meeting, &NCMeetingWidget::onJoinInputChanged);
    connect(home, &NCHomePagesWidget::joinPwdInputChanged, meeting, &NCMeetingWidget::onPwdInputChanged);
    // Results go straight to the home window, without a detour through the routing.
    connect(meeting, &NCMeetingWidget::joinSuccess, home, &NCHomePagesWidget::onJoinSuccess);
    connect(meeting, &NCMeetingWidget::createSuccess, home, &NCHomePagesWidget::onCreateSuccess);
    connect(meeting, &NCMeetingWidget::setJoinErrTip, home, &NCHomePagesWidget::setJoinErrorTip);
    // Without a screen the window keeps the position it was made with.
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
        meeting->move(NCWidget::centeredPosition(screen->geometry().size(), meeting->size()));
    }
    return meeting;
}

// Makes the window if there is none and passes on the camera and microphone wishes before the
// meeting is created. For microphoneOn = true the flow receives false, that is, the microphone
// does not stay closed.
void NCAppMainWindow::meetingCreateInstant(bool cameraOn, bool microphoneOn) {
    NCMeetingWidget* meeting = pGetMeetingWidget();
    // The flow takes the microphone as "stays closed".
    meeting->setCameraAndMicStatus(cameraOn, !microphoneOn);
    meeting->pCreateMeeting(false);
}

void NCAppMainWindow::meetingSetCameraAndMic(bool cameraOn, bool microphoneOn) {
    // The microphone wish is what the join panel's switch last said, which is the switch's
    // inverse (false: switched on, as it is at first), so it is already the flow's "stays
    // closed": the microphone opens on a join unless the user switched it off.
    pGetMeetingWidget()->setCameraAndMicStatus(cameraOn, microphoneOn);
}

// Does nothing without a meeting window, unlike the two methods above, which create one.
void NCAppMainWindow::meetingSetPage(int page) {
    if (m_pMeetingWidget != nullptr) m_pMeetingWidget->setCurStackedWidget(page);
}

// The invite is dropped when there is no meeting window, so the caller has to call
// ensureMeetingWindow() first if one is wanted.
void NCAppMainWindow::meetingJoinFromUrlInvite(const QString& code, const QString& verificationCode) {
    if (m_pMeetingWidget != nullptr) m_pMeetingWidget->joinFromUrlInvite(code, verificationCode);
}

// Takes the window out of use at once but frees it later. With markClosed it is marked and hidden
// and gets no close event; otherwise it goes through close().
void NCAppMainWindow::deleteMeetingWindow(bool markClosed) {
    NCMeetingWidget* meeting = m_pMeetingWidget;
    if (meeting == nullptr) {
        return;
    }
    // Cleared before the window is touched: code that runs during close() then sees no meeting
    // window, and a second call returns early. A new meeting can open while the old window is
    // still waiting to be freed.
    m_pMeetingWidget = nullptr;
    if (markClosed) {
        meeting->onMarkCloseFlag();
        meeting->hide();
    } else {
        meeting->close();
    }
    // The meeting may end under a question of the window's own ("join the new meeting?").
    m_endingMeetingWindows.removeAll(nullptr);
    // Keeps the window within reach until it is freed, so that shutdown() can delete it before the
    // engines stop. Entries whose windows are already gone have become null and were dropped just
    // above.
    m_endingMeetingWindows.append(meeting);
    // Once the window and its tiles are freed (the meeting was left before), the heaps' free
    // pages go back to the system: the meeting's players, decoders, links and tiles leave
    // tens of MB free between blocks still in use, which the program would otherwise keep.
    connect(meeting, &QObject::destroyed, this, [] { kelo::returnFreeMemory(); }, Qt::QueuedConnection);
    kelo::widgets::endWindowLater(meeting);
}

// Works like pGetMeetingWidget(): returns the present window or makes and connects a new one. It
// is first called from initRouting, after m_routing is set, because the connections below need it.
KeloCastScreenWidget* NCAppMainWindow::pGetCastScreenWidget() {
    if (m_pCastWidget != nullptr) {
        return m_pCastWidget;
    }
    xlog::logi("[%s]: pGetCastScreenWidget", "NCAppMainWindow::pGetCastScreenWidget");
    KeloCastScreenWidget::Options options;
    options.adapter = m_adapter;
    // The options carry the adapter, so this window and the meeting window work with the same one,
    // including one that was passed in.
    auto* cast = new KeloCastScreenWidget(options, this);
    cast->setObjectName(QStringLiteral("KeloCastScreenWidget"));
    // A window of its own, owned by this one: it shows while this window is hidden.
    cast->setWindowFlag(Qt::Window, true);
    m_pCastWidget = cast;
    NCHomePagesWidget* home = m_pHomeWidget;
    kelo::routing::MainRouting* routing = m_routing;
    connect(home, &NCHomePagesWidget::shareInputChanged, cast, &KeloCastScreenWidget::onMeetingCodeInputChanged);
    connect(home, &NCHomePagesWidget::sharePwdChanged, cast, &KeloCastScreenWidget::onMeetingPwdInputChanged);
    connect(home, &NCHomePagesWidget::shareBntClick, cast, &KeloCastScreenWidget::onStartCastBtnClick);
    connect(home, &NCHomePagesWidget::castEndBtnClick, cast, &KeloCastScreenWidget::onStopCastBtnClick);
    // Connects a signal to a signal: castStopSuccess makes the home window send updateTip, which
    // initRouting has connected to the routing's onUpdateTip.
    connect(cast, &KeloCastScreenWidget::castStopSuccess, home, &NCHomePagesWidget::updateTip);
    connect(cast, &KeloCastScreenWidget::castSuccess, home, &NCHomePagesWidget::onCastSuccess);
    connect(cast, &KeloCastScreenWidget::setShareErrTip, home, &NCHomePagesWidget::setShareErrorTip);
    connect(cast, &KeloCastScreenWidget::closeWindow, routing, &kelo::routing::MainRouting::onCastScreenClose);
    connect(cast, &KeloCastScreenWidget::shareDesktopStatusChanged, routing,
            &kelo::routing::MainRouting::onShareStatusChanged);
    connect(cast, &KeloCastScreenWidget::kickSuccess, routing, &kelo::routing::MainRouting::shareKickSuccess);
    return cast;
}

bool NCAppMainWindow::hasCastWindow() const { return m_pCastWidget != nullptr; }
void NCAppMainWindow::ensureCastWindow() { pGetCastScreenWidget(); }
void NCAppMainWindow::castSetInputFocus() {
    if (m_pCastWidget != nullptr) m_pCastWidget->setInputFocus();
}
void NCAppMainWindow::castStop() {
    if (m_pCastWidget != nullptr) m_pCastWidget->onStopCastBtnClick();
}
// Does nothing when there is no cast-screen window. Its connections end when it is freed, and
// ensureCastWindow() makes and connects a new one.
void NCAppMainWindow::deleteCastWindow() {
    KeloCastScreenWidget* cast = m_pCastWidget;
    if (cast == nullptr) {
        return;
    }
    // Cleared before close(), for the same reason as with the meeting window: code that runs
    // during the closing must not find the window that is going.
    m_pCastWidget = nullptr;
    cast->close();
    kelo::widgets::endWindowLater(cast);
}

// Only fills in the two fields and does not start a join; homeJoinMeeting() does that.
void NCAppMainWindow::homeFillJoin(const QString& code, const QString& verificationCode) {
    m_pHomeWidget->setJoinCode(code);
    m_pHomeWidget->showPasswordText(verificationCode);
}

void NCAppMainWindow::homeJoinMeeting(quint64 meetingId, const QString& verificationCode, const QString& code) {
    // Sent before the join, since joinInputChanged is connected to the meeting window, which then
    // has the code when the join starts. A meeting window has to exist already to receive it.
    m_pHomeWidget->emitJoinInputChanged(code);
    m_pHomeWidget->joinMeeting(meetingId, verificationCode, code, true, true, std::string());
}

// The join panel is opened with its code first and gets the error text after that.
void NCAppMainWindow::homeShowJoinError(const QString& code, const QString& errorText) {
    m_pHomeWidget->showJoinWidgetWithInfo(code);
    m_pHomeWidget->setJoinErrorTip(errorText);
}

void NCAppMainWindow::homeClearListSelection() {
    m_pHomeWidget->clearListSelectionAndStyle(true);
    m_pHomeWidget->clearListSelection(true);
}

void NCAppMainWindow::homeShowTipWidget(int index) { m_pHomeWidget->showTipWidget(index); }
void NCAppMainWindow::homeShowJoinWidget() { m_pHomeWidget->showJoinWidget(); }
void NCAppMainWindow::homeShowJoinWidgetWithInfo(const QString& code) { m_pHomeWidget->showJoinWidgetWithInfo(code); }
void NCAppMainWindow::homeShowNormalWithTip() { m_pHomeWidget->showNormalWithTip(); }
void NCAppMainWindow::homeSetUpdateTipHidden(bool hidden) { m_pHomeWidget->setUpdateTipHidden(hidden); }

void NCAppMainWindow::showToast(const QString& text) {
    // The toast belongs to the home window, because this window is hidden while a user is signed
    // in and a child of it would not be seen.
    auto* toast = new NCStyleToast(m_pHomeWidget, 0);
    toast->setObjectName(QStringLiteral("mainRoutingToast"));
    toast->setMsgOnAnimation(text, QString(), 5000, false);
    toast->moveToCenter(0);
    toast->raise();
    toast->show();
}

// Makes the dialog at first use and keeps it until shutdown() or the destructor. It needs
// m_routing for the download signal, so it cannot be called before initRouting.
NCUpdaterWidget* NCAppMainWindow::updaterWidget() {
    if (m_pUpdaterWidget == nullptr) {
        m_pUpdaterWidget = new NCUpdaterWidget(m_options.updaterTool);
        connect(m_pUpdaterWidget, &NCUpdaterWidget::startDownload, m_routing,
                &kelo::routing::MainRouting::onStartDownloadAction);
    }
    return m_pUpdaterWidget;
}

// Kept like the updater dialog. It takes its downloads from the options, the same ones the home
// window was given.
NCUpdateDownloadWidget* NCAppMainWindow::downloadWidget() {
    if (m_pDownloadWidget == nullptr) {
        m_pDownloadWidget = new NCUpdateDownloadWidget(m_options.downloads);
    }
    return m_pDownloadWidget;
}

// Asking must not create the dialog: while there is none, the answer is no.
bool NCAppMainWindow::updateDialogIsForce() const {
    return m_pUpdaterWidget != nullptr && m_pUpdaterWidget->isForce();
}

// This and the next three methods create their dialog if needed, so it can be prepared before it
// is shown for the first time.
void NCAppMainWindow::updateDialogStartCheck() { updaterWidget()->startCheck(); }
void NCAppMainWindow::updateDialogSetManualCheck(bool manual) { updaterWidget()->setManualCheck(manual); }
void NCAppMainWindow::updateDialogSetVersion(const NCVersion& version) { updaterWidget()->setVersion(version); }
void NCAppMainWindow::downloadDialogStart(const NCVersion& version) { downloadWidget()->startWithVersion(version); }
void NCAppMainWindow::traySetUpdateForced(bool forced) { m_pSystemTray->setUpdateForced(forced); }

// ---- crash recovery

CrashedDeal::MeetingCodeQuery adapterMeetingCodeQuery(NCSDKAdapter* adapter, QObject* context) {
    // Guarded pointers, because CrashedDeal keeps the returned closure and may call it when the
    // adapter or the context is already gone.
    QPointer<NCSDKAdapter> guardedAdapter(adapter);
    QPointer<QObject> guardedContext(context);
    return [guardedAdapter, guardedContext](const QString& code, const CrashedDeal::MeetingCodeAnswer& answer) {
        if (guardedAdapter == nullptr || guardedContext == nullptr) {
            // The asker still gets an answer, with 0 for no meeting, and is not left waiting.
            answer(0);
            return;
        }
        // One receiver per question, gone with its answer (or with the context).
        auto* waiter = new QObject(guardedContext);
        // The number of this question is taken before the receiver is connected, so the reply has
        // to arrive after this call has returned.
        const quint64 request = guardedAdapter->getMeetingIdByCode(code.toStdString());
        QObject::connect(guardedAdapter, &NCSDKAdapter::meetingIdByCodeRes, waiter,
                         [waiter, request, answer](quint64 id, const QString&, const MeetingCodeResult& result) {
                             // The signal carries the replies to all questions. With request 7
                             // waiting, a reply numbered 6 is passed over and the receiver stays.
                             if (id != request)
                                 return;
                             // Freed later and not at once, since this code is still running as
                             // the receiver's own slot. If the context goes first, the receiver
                             // goes with it and no answer is given.
                             waiter->deleteLater();
                             answer(result.ok() ? result.meetingId : 0);
                         });
    };
}

// The objects are made once and reused, while the query is set anew on each call. Everything has
// to be in place before dealCrashed() at the end, which may need the windows and the query right
// away.
void NCAppMainWindow::decideCrashRecovery(const QString& userId) {
    CrashedDeal* deal = CrashedDeal::getInstance();
    if (m_recovery == nullptr) {
        // The two refer to each other: the recovery takes the windows in its constructor, and
        // attach() then gives the windows their way back.
        m_recoveryWindows = new CrashRecoveryWindows(this);
        m_recovery = new CrashRecovery(deal, m_recoveryWindows, this);
        m_recoveryWindows->attach(m_recovery);
        CrashRecoveryWindows::Actions actions;
        NCHomePagesWidget* home = m_pHomeWidget;
        // The offer to return shows on the home window's tip strip, whose buttons answer it.
        actions.showRecoveryTip = [home] { home->showTipWidget(4); };
        actions.showJoinWidget = [this](const QString& code) { m_routing->showJoinWidget(code); };
        // Returning to the meeting of the crashed run takes the same way as an invite link, so the
        // routing decides how to join.
        actions.rejoinMeeting = [this](const QString& code, const QString& password) {
            m_routing->setInvideCodeFromUrl(code, password);
        };
        actions.resumeRecording = [] { RecordingManger::GetInstance()->onRecordingStatusChange(3); };
        m_recoveryWindows->setActions(actions);
        // Connected inside this branch so that a button of the tip strip calls the recovery once;
        // connecting on each call would add another delivery.
        connect(home, &NCHomePagesWidget::sigBackToMeeting, m_recovery, &CrashRecovery::returnChosen);
        connect(home, &NCHomePagesWidget::sigCrashTipClose, m_recovery, &CrashRecovery::returnDeclined);
    }
    // The meeting of the crashed run is looked up through the adapter.
    deal->setMeetingCodeQuery(adapterMeetingCodeQuery(m_adapter, this));
    deal->dealCrashed(userId);
}
