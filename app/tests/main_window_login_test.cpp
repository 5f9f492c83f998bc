// The main window on the offscreen platform, over the loopback fake of the web API and the
// scripted meeting library: its page stack and login-type button, sign-in by SMS code and by
// password into the home window, the remembered sign-in by cookie, sign-out (session and
// password leave the secret store), the session refresh, tray activation, the messages of a
// later start, and quitting, which leaves the meeting and stops the library.
#include <QtTest>

#include <QAction>
#include <QCheckBox>
#include <QJsonDocument>
#include <QLineEdit>
#include <QStackedWidget>
#include <QTemporaryDir>

#include <csignal>
#include <memory>

#include <norvicore/proto_my_info.h>
#include <secretstore/secret_store.h>
#include <support/fake_meeting.h>
#include <support/log_capture.h>

#include "home/cast/kelo_cast_screen_widget.h"
#include "home/login/kelo_qrcode_login_view_model.h"
#include "home/login/kelo_verification_code_login_widget.h"
#include "meeting/bottombar/bar_services.h"
#include "program/mainwindow/app_startup.h"
#include "program/mainwindow/login_stack.h"
#include "login_test_support.h"
#include "meeting_window_seams.h"
#include "doors/adapter/nc_sdk_adapter.h"
#include "home/login/nc_clock_timer.h"
#include "home/login/nc_login_qrcode_widget.h"
#include "home/login/nc_login_widget.h"
#include "home/pages/nc_home_pages_widget.h"
#include "home/pages/nc_join_dialogs.h"
#include "home/pages/nc_person_center_widget.h"
#include "meeting/window/nc_meeting_widget.h"
#include "meeting/window/system_events.h"
#include "program/mainwindow/nc_app_main_window.h"
#include "program/startup/termination_signals.h"
#include "shell/tray/nc_system_tray.h"
#include "shell/widgets/nc_button.h"
#include "shell/widgets/nc_input_widget.h"
#include "tile_test_support.h"
#include "widget_test_support.h"

using kelo::test::FakeMeeting;
using kelo::test::FakeWebApi;
using kelo::test::LoginWorld;

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <vector>

#include "allocator_test_support.h"

namespace main_window_login_test {

// Resident size of this process.
double residentMiB() {
    std::ifstream statm("/proc/self/statm");
    long pages = 0;
    long resident = 0;
    statm >> pages >> resident;
    return double(resident) * double(::sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

namespace mw = kelo::mainwindow;

// The program signs out in the test environment (1) of a build that is not a release.
const char* const kLogoutPath = "/test/api/v1/udb/logout";

// The update checker and the recording manager as the routing sees them.
struct Updates : kelo::routing::IRoutingUpdates {
    int immediate = 0;
    void checkUpdate(bool immediately) override { immediate += immediately ? 1 : 0; }
    bool hasNewVersion() const override { return false; }
    NCVersion version() const override { return NCVersion(); }
};

struct Recording : kelo::routing::IRoutingRecording {
    QStringList merges;
    void mergeFiles(const QString& path, bool inMeeting) override {
        merges << path + (inMeeting ? QStringLiteral(" in meeting") : QString());
    }
    void leave() override {}
};

// One main window on its own fake web API, settings and scripted meeting library, with every
// question, update check, crash decision, recording merge and quit recorded.
struct Rig {
    LoginWorld world;
    FakeMeeting meeting;
    std::unique_ptr<NCSDKAdapter> adapter;
    kelo::meetingwindow::SystemEvents events;
    Updates updates;
    Recording recording;
    QStringList crashDecisions;
    int quits = 0;
    bool quitAnswer = true;
    int recordingStatus = 0;
    std::unique_ptr<NCAppMainWindow> window;

    Rig() {
        world.http->setTimeoutMs(5000);
        world.http->setEnv(mw::environmentNumber(false));
        adapter = std::make_unique<NCSDKAdapter>(&meeting, nullptr);
    }
    ~Rig() {
        if (window && !window->isShutDown()) window->shutdown();
        window.reset();
    }

    NCAppMainWindow* open() {
        NCAppMainWindow::Options o;
        o.http = world.http.get();
        o.config = world.config.get();
        o.adapter = adapter.get();
        o.confirmQuit = [this](QWidget*) { return quitAnswer; };
        o.confirmSignOutWhileRecording = [](QWidget*) { return true; };
        o.recordingStatus = [this] { return recordingStatus; };
        o.recordingLeave = [] {};
        o.updates = &updates;
        o.recording = &recording;
        o.dealCrashed = [this](const QString& uid) { crashDecisions << uid; };
        o.quitApplication = [this] { ++quits; };
        o.makeMeetingWindow = [this] {
            return new NCMeetingWidget(
                kelo::test::quietWindowOptions(adapter.get(), &events, [this] { return recordingStatus; }));
        };
        window = std::make_unique<NCAppMainWindow>(o);
        return window.get();
    }

    std::size_t requests(const char* path) const { return world.api.requests(path).size(); }
};

// What every successful sign-in leaves: the home window instead of the login window, the user in
// the meeting adapter and library, the tray's sign-out entry, one update check, and the login
// page of that sign-in's type kept for the next sign-out.
void expectSignedIn(Rig& rig, mw::LoginPage page) {
    NCAppMainWindow* w = rig.window.get();
    QTRY_VERIFY_WITH_TIMEOUT(w->homeWindow()->isVisible(), 15000);
    QVERIFY(w->isHidden());
    QVERIFY(w->isSignedIn());
    QCOMPARE(rig.adapter->loginUser().userId, static_cast<quint64>(FakeWebApi::kUid));
    QCOMPARE(rig.adapter->loginUser().cookie, QString(FakeWebApi::kCookie));
    QVERIFY(rig.meeting.count("setLoginInfo 9007199254740993 cookie") >= 1);
    QVERIFY(w->systemTray()->logoutMenuAction()->isEnabled());
    QVERIFY(w->loginTypeButton()->isVisibleTo(w));
    QCOMPARE(w->pageStack()->currentIndex(), static_cast<int>(page));
    QCOMPARE(ProtoMyInfo::instance()->getAppid(), static_cast<uint16_t>(1));
}

void signInByPassword(Rig& rig, bool remember) {
    NCAppMainWindow* w = rig.window.get();
    w->accountPage()->autoLoginBox()->setChecked(remember);
    w->accountPage()->accountInput()->setText(QStringLiteral("ann"));
    w->accountPage()->passwordInput()->setText(QStringLiteral("secret"));
    QVERIFY(w->accountPage()->loginButton()->isEnabled());
    w->accountPage()->loginButton()->click();
}

// Signs in by password and starts a meeting from the home window, which the meeting library then
// reports joined; meeting is its window.
void signInAndStartMeeting(Rig& rig, QPointer<NCMeetingWidget>& meeting) {
    NCAppMainWindow* w = rig.window.get();
    signInByPassword(rig, false);
    expectSignedIn(rig, mw::AccountPage);
    emit w->homeWindow()->startMeetingAction(0);
    QTRY_VERIFY(w->meetingWindow() != nullptr);
    meeting = w->meetingWindow();
    rig.meeting.setStatus(7);
}

class MainWindowLoginTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() {
        // Nothing of the program's own web-API client leaves this machine.
        for (const char* name : {"KELO_WEB_ACCOUNT_URL", "KELO_WEB_UPDATE_URL", "KELO_WEB_ROOM_URL", "KELO_WEB_DEV_URL",
                                 "KELO_WEB_TEST_URL", "KELO_WEB_PROD_URL", "KELO_WEB_LOG_UPLOAD_URL"}) {
            qputenv(name, "http://127.0.0.1:9");
        }
    }

    void stackRules_data() {
        QTest::addColumn<int>("authType");
        QTest::addColumn<int>("page");
        QTest::newRow("account") << 0 << int(mw::AccountPage);
        QTest::newRow("sms code") << 1 << int(mw::SmsCodePage);
        QTest::newRow("qr code") << 2 << int(mw::QrCodePage);
        QTest::newRow("unknown") << 7 << int(mw::QrCodePage);
        QTest::newRow("negative") << -1 << int(mw::QrCodePage);
    }
    void stackRules() {
        QFETCH(int, authType);
        QFETCH(int, page);
        QCOMPARE(int(mw::pageOfAuthType(authType)), page);
    }

    void shadowFadesOutwards() {
        const int expected[20] = {20, 24, 23, 23, 22, 22, 17, 17, 16, 16, 15, 10, 9, 8, 7, 6, 5, 4, 3, 2};
        for (int k = 0; k < 20; ++k) {
            QCOMPARE(mw::shadowRingAlpha(k), expected[k]);
        }
    }

    // The frame, and the login-type button walking the stack: QR -> SMS code -> QR (a new code
    // each time the QR page comes back), the pages' own links between account and SMS code.
    void pageStack() {
        Rig rig;
        NCAppMainWindow* w = rig.open();
        QCOMPARE(w->objectName(), QString("NCAppMainWindow"));
        QCOMPARE(w->size(), QSize(376, 460));
        QVERIFY(w->testAttribute(Qt::WA_TranslucentBackground));
        QVERIFY(w->windowFlags() & Qt::FramelessWindowHint);
        QCOMPARE(w->pageStack()->count(), 3);
        QCOMPARE(w->pageStack()->widget(0), static_cast<QWidget*>(w->accountPage()));
        QCOMPARE(w->pageStack()->widget(1), static_cast<QWidget*>(w->smsCodePage()));
        QCOMPARE(w->pageStack()->widget(2), static_cast<QWidget*>(w->qrCodePage()));
        QCOMPARE(w->loginTypeButton()->geometry(), QRect(20, 20, 66, 65));
        QVERIFY(w->loggingInOverlay()->isHidden());
        QVERIFY(!w->systemTray()->logoutMenuAction()->isEnabled());

        // Nothing remembered: the QR page with a code.
        QCOMPARE(w->pageStack()->currentIndex(), 2);
        QCOMPARE(w->loginTypeIcon(), QString(":/theme/win/accountLogin.png"));
        QTRY_COMPARE(rig.requests(kelo::test::kQrCodePath), std::size_t(1));
        QCOMPARE(rig.requests(kelo::test::kCookiePath), std::size_t(0));

        struct Step {
            const char* what;
            std::function<void()> act;
            int page;
            const char* icon;
            std::size_t qrCodes;
        };
        const std::vector<Step> steps = {
            {"type button on QR", [w] { w->loginTypeButton()->click(); }, 1, ":/theme/win/qrcodeLogin.png", 1},
            {"SMS page asks for account", [w] { emit w->smsCodePage()->loginByAccount(); }, 0,
             ":/theme/win/qrcodeLogin.png", 1},
            {"type button on account", [w] { w->loginTypeButton()->click(); }, 2, ":/theme/win/accountLogin.png", 2},
            {"type button on QR again", [w] { w->loginTypeButton()->click(); }, 1, ":/theme/win/qrcodeLogin.png", 2},
            {"type button on SMS", [w] { w->loginTypeButton()->click(); }, 2, ":/theme/win/accountLogin.png", 3},
            {"account page asks for SMS", [w] { emit w->accountPage()->loginByVerificationCode(); }, 1,
             ":/theme/win/qrcodeLogin.png", 3},
        };
        for (const Step& step : steps) {
            step.act();
            QVERIFY2(w->pageStack()->currentIndex() == step.page, step.what);
            QVERIFY2(w->loginTypeIcon() == QLatin1String(step.icon), step.what);
            QTRY_VERIFY2(rig.requests(kelo::test::kQrCodePath) == step.qrCodes, step.what);
            // The code is in before the next click.
            QTRY_VERIFY2(!w->qrCodePage()->viewModel()->code().isEmpty(), step.what);
        }

        // The painted panel: white inside, transparent beyond the shadow band.
        w->show();
        QVERIFY(QTest::qWaitForWindowExposed(w));
        const QImage picture = kelo::test::grabImage(w);
        QCOMPARE(kelo::test::pixelAt(picture, 0, 0).alpha(), 0);
        QVERIFY(kelo::test::pixelAt(picture, 5, 230).alpha() < 40);
        QCOMPARE(kelo::test::pixelAt(picture, 188, 420).rgb(), QColor(Qt::white).rgb());
    }

    void signInBySmsCode() {
        Rig rig;
        rig.world.api.requireSmsCode("13800000000", "246810");
        NCAppMainWindow* w = rig.open();
        w->show();
        w->loginTypeButton()->click();
        QCOMPARE(w->pageStack()->currentIndex(), int(mw::SmsCodePage));
        KeloVerificationCodeLoginWidget* sms = w->smsCodePage();

        sms->phoneInput()->setText(QStringLiteral("13800000000"));
        sms->codeButton()->click();
        QTRY_COMPARE(rig.requests(kelo::test::kSmsCodePath), std::size_t(1));
        // A wrong code: the window stays, a fresh QR code is asked for behind it.
        sms->codeInput()->setText(QStringLiteral("111111"));
        sms->loginButton()->click();
        QTRY_COMPARE(rig.requests(kelo::test::kSmsLoginPath), std::size_t(1));
        QTRY_COMPARE(rig.requests(kelo::test::kQrCodePath), std::size_t(2));
        QVERIFY(w->isVisible());
        QVERIFY(!w->homeWindow()->isVisible());
        QVERIFY(!w->isSignedIn());
        QVERIFY(!w->systemTray()->logoutMenuAction()->isEnabled());
        // The window asked once when it was made; a failed sign-in asks nothing.
        QCOMPARE(rig.updates.immediate, 1);

        sms->codeInput()->setText(QStringLiteral("246810"));
        sms->loginButton()->click();
        expectSignedIn(rig, mw::SmsCodePage);
        QCOMPARE(rig.updates.immediate, 2);
        QCOMPARE(rig.crashDecisions, QStringList{QStringLiteral("9007199254740993")});
        QCOMPARE(rig.world.config->getUserId(), QString("9007199254740993"));
        // The running countdown was run out for the next sign-in.
        QCOMPARE(sms->getQueryCodeTimer()->interval(), 0);
    }

    // Sign-in by password that is remembered; sign-out then forgets the session and the
    // password (secret store and settings alike), tells the account service, and a second
    // sign-in in the same run does not decide the crash recovery again.
    void signInByPasswordThenSignOut() {
        Rig rig;
        rig.world.api.requirePassword("ann", "secret");
        NCAppMainWindow* w = rig.open();
        w->show();
        emit w->smsCodePage()->loginByAccount();
        signInByPassword(rig, true);
        expectSignedIn(rig, mw::AccountPage);
        QCOMPARE(rig.world.config->getPassWord(), QString("secret"));
        QCOMPARE(rig.world.config->getUserCookie(), QString(FakeWebApi::kCookie));
        QVERIFY(!rig.world.settingsText().contains("secret"));

        w->systemTray()->logoutMenuAction()->trigger();
        QVERIFY(w->isVisible());
        QVERIFY(!w->homeWindow()->isVisible());
        QVERIFY(!w->isSignedIn());
        QVERIFY(!w->systemTray()->logoutMenuAction()->isEnabled());
        QCOMPARE(rig.adapter->loginUser().userId, quint64(0));
        QVERIFY(rig.adapter->loginUser().cookie.isEmpty());
        QCOMPARE(w->pageStack()->currentIndex(), int(mw::AccountPage));
        QCOMPARE(w->accountPage()->accountInput()->text(), QString("ann"));
        QVERIFY(w->accountPage()->passwordInput()->text().isEmpty());
        QTRY_COMPARE(rig.requests(kLogoutPath), std::size_t(1));
        QVERIFY(QString::fromStdString(rig.world.api.requests(kLogoutPath)[0].body).contains(FakeWebApi::kCookie));

        // Gone from the store itself, not only from this run's view of it.
        auto store = secretstore::createFileStore((rig.world.dir.path() + "/secrets").toStdString());
        QVERIFY(!store->load("passWord").has_value());
        QVERIFY(!store->load("userCookie").has_value());
        QVERIFY(rig.world.config->getUserId().isEmpty());
        QVERIFY(!rig.world.config->getIsAutoLogin());
        // No remembered sign-in was started by the refilled account page.
        QCOMPARE(rig.requests(kelo::test::kCookiePath), std::size_t(0));

        signInByPassword(rig, false);
        expectSignedIn(rig, mw::AccountPage);
        QCOMPARE(rig.crashDecisions.size(), 1);
        QCOMPARE(rig.updates.immediate, 3);
        QVERIFY(!store->load("userCookie").has_value());
    }

    // The avatar pop-up's account, mobile and e-mail rows over sign-ins of four users by every
    // way in turn, the user-info service answering with names only (as kelo-cloud does): each
    // row shows the signed-in user's own value or stays empty, and a sign-out leaves nothing.
    void profileRowsShowOnlyTheSignedInUser() {
        Rig rig;
        NCAppMainWindow* w = rig.open();
        w->show();
        NCPersonCenterWidget* person = w->homeWindow()->personCenter();
        const auto rows = [person] {
            return QStringList{person->accountValue()->text(), person->mobileValue()->text(),
                               person->emailValue()->text()};
        };
        const auto reply = [&rig](const char* path, const QString& json) {
            rig.world.api.reply(path, kelo::test::HttpReply(200, json.toStdString()));
        };
        const auto session = [](int uid, const char* name, const char* passport, const char* mobile,
                                 const char* email) {
            return QStringLiteral(R"({"code":0,"data":{"uid":%1,"cookie":"c-%1","dt":4,"name":"%2","passport":"%3",)"
                                  R"("mobile":"%4","email":"%5","tenant":1}})")
                .arg(uid)
                .arg(QLatin1String(name), QLatin1String(passport), QLatin1String(mobile), QLatin1String(email));
        };
        const auto signInByPasswordAs = [w](const char* account) {
            // The program has one settings object, where the sign-in keeps the account name;
            // the rig's is another: the program's learns the name too.
            NCConfig::getInstance()->setUserName(QLatin1String(account));
            w->onLoginByAccount();
            w->accountPage()->autoLoginBox()->setChecked(false);
            w->accountPage()->accountInput()->setText(QLatin1String(account));
            w->accountPage()->passwordInput()->setText(QStringLiteral("secret"));
            w->accountPage()->loginButton()->click();
        };
        struct Step {
            const char* what;
            int uid;
            std::function<void()> signIn;
            QStringList rows; // account, mobile, e-mail
        };
        const std::vector<Step> steps = {
            {"password", 101,
             [&] {
                 reply(kelo::test::kPasswordPath, session(101, "Ann", "ann", "", ""));
                 signInByPasswordAs("ann");
             },
             {"ann", "", ""}},
            {"QR code", 102,
             [&] {
                 const QString bob = session(102, "Bob", "bob", "", "");
                 reply(kelo::test::kQrStatusPath, bob);
                 reply(kelo::test::kCookiePath, bob);
                 w->onLoginByAccount();
                 w->onLoginTypeChangeAction(); // the QR page, with a fresh code
             },
             {"bob", "", ""}},
            {"SMS code", 103,
             [&] {
                 reply(kelo::test::kQrStatusPath, QStringLiteral(R"({"code":1})"));
                 reply(kelo::test::kSmsLoginPath, session(103, "Carol", "carol", "13900000003", ""));
                 w->onLoginByVerificationCode();
                 w->smsCodePage()->phoneInput()->setText(QStringLiteral("13900000003"));
                 w->smsCodePage()->codeInput()->setText(QStringLiteral("123456"));
                 w->smsCodePage()->loginButton()->click();
             },
             {"carol", "13900000003", ""}},
            {"password with an e-mail address", 104,
             [&] {
                 reply(kelo::test::kPasswordPath, session(104, "Dave", "dave", "", "dave@kelo.example"));
                 signInByPasswordAs("dave");
             },
             {"dave", "", "dave@kelo.example"}},
        };
        QStringList wrong;
        const auto check = [&wrong, &rows](const QString& when, const QStringList& want) {
            if (rows() != want) {
                wrong << QStringLiteral("%1: [%2] instead of [%3]").arg(when, rows().join(", "), want.join(", "));
            }
        };
        for (const Step& step : steps) {
            // The user-info service names the user anew: its answer has been read once the
            // pop-up shows that name.
            const QString infoName = QStringLiteral("U%1").arg(step.uid);
            reply("/api/v1/udb/uinfo/query",
                  QStringLiteral(R"({"code":0,"data":{"uinfos":[{"uid":%1,"name":"%2","avarter":""}]}})")
                      .arg(step.uid)
                      .arg(infoName));
            step.signIn();
            QTRY_VERIFY2_WITH_TIMEOUT(w->isSignedIn() && rig.adapter->loginUser().userId == quint64(step.uid),
                                      step.what, 15000);
            QTRY_VERIFY2_WITH_TIMEOUT(person->nameLabel()->text() == infoName, step.what, 15000);
            check(QStringLiteral("signed in by %1").arg(QLatin1String(step.what)), step.rows);

            w->systemTray()->logoutMenuAction()->trigger();
            QVERIFY(!w->isSignedIn());
            check(QStringLiteral("signed out after %1").arg(QLatin1String(step.what)), {"", "", ""});
            if (!person->nameLabel()->text().isEmpty() || !person->accountValue()->toolTip().isEmpty()) {
                wrong << QStringLiteral("signed out after %1: name or account tooltip left").arg(QLatin1String(step.what));
            }
        }
        QVERIFY2(wrong.isEmpty(), qPrintable(wrong.join("\n")));
    }

    void rememberedSignIn_data() {
        QTest::addColumn<int>("authType");
        QTest::addColumn<bool>("autoLogin");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("account page") << 0 << true << true;
        QTest::newRow("sms code page") << 1 << false << true;
        QTest::newRow("qr code page") << 2 << false << true;
        QTest::newRow("expired session") << 0 << true << false;
    }
    // A stored session signs in by its cookie at start, before any QR code is asked for; the
    // login-type button hides while it runs.
    void rememberedSignIn() {
        QFETCH(int, authType);
        QFETCH(bool, autoLogin);
        QFETCH(bool, accepted);
        Rig rig;
        if (!accepted) rig.world.api.replyCode(kelo::test::kCookiePath, 1004);
        NCConfig* config = rig.world.config.get();
        config->setUserId(QStringLiteral("9007199254740993"));
        config->setUserCookie(QString(FakeWebApi::kCookie));
        config->setCellphone(QStringLiteral("13800000000"));
        config->setIsAutoLogin(autoLogin);
        config->setLastAuthType(authType);
        NCAppMainWindow* w = rig.open();
        QVERIFY(w->loginTypeButton()->isHidden());
        QCOMPARE(w->qrCodePage()->currentPage(), int(NCLoginQrCodeWidget::LoggingInPage));
        QCOMPARE(w->pageStack()->currentIndex(), int(mw::QrCodePage));
        w->show();
        QTRY_COMPARE(rig.requests(kelo::test::kCookiePath), std::size_t(1));
        if (accepted) {
            expectSignedIn(rig, mw::pageOfAuthType(authType));
            QCOMPARE(rig.requests(kelo::test::kQrCodePath), std::size_t(0));
        } else {
            // Refused: the login window with a fresh QR code.
            QTRY_COMPARE(rig.requests(kelo::test::kQrCodePath), std::size_t(1));
            QVERIFY(w->loginTypeButton()->isVisibleTo(w));
            QVERIFY(w->isVisible());
            QVERIFY(!w->homeWindow()->isVisible());
            QVERIFY(!w->systemTray()->logoutMenuAction()->isEnabled());
            QVERIFY(rig.crashDecisions.isEmpty());
        }
    }

    void sessionRefresh_data() {
        QTest::addColumn<int>("rescode");
        QTest::addColumn<QByteArray>("data");
        QTest::addColumn<QString>("cookie");
        QTest::addColumn<QString>("userId");
        QTest::newRow("cookie and 13-digit uid") << 0 << QByteArray(R"({"cookie":"fresh","uid":1234567890123})")
                                                 << "fresh" << "1234567890123";
        QTest::newRow("uid as text above 2^53") << 0 << QByteArray(R"({"uid":"9007199254740995"})")
                                                << FakeWebApi::kCookie << "9007199254740995";
        QTest::newRow("failed") << 104 << QByteArray(R"({"cookie":"fresh","uid":5})") << FakeWebApi::kCookie
                                << "9007199254740993";
        QTest::newRow("neither") << 0 << QByteArray(R"({"other":1})") << FakeWebApi::kCookie << "9007199254740993";
    }
    void sessionRefresh() {
        QFETCH(int, rescode);
        QFETCH(QByteArray, data);
        QFETCH(QString, cookie);
        QFETCH(QString, userId);
        Rig rig;
        NCAppMainWindow* w = rig.open();
        emit w->smsCodePage()->loginByAccount();
        signInByPassword(rig, true);
        expectSignedIn(rig, mw::AccountPage);
        QJsonObject reply;
        reply.insert(QStringLiteral("data"), QJsonDocument::fromJson(data).object());
        emit rig.world.http->authUpdateCookieFinish(rescode, reply);
        QCOMPARE(rig.world.config->getUserCookie(), cookie);
        QCOMPARE(rig.adapter->loginUser().cookie, cookie);
        QCOMPARE(rig.world.config->getUserId(), userId);
    }

    // A click on the tray icon brings the window the user is in to the front: the login window,
    // the home window, or the meeting window over it; never while a forced update waits.
    void trayActivation() {
        Rig rig;
        NCAppMainWindow* w = rig.open();
        w->showMinimized();
        w->systemTray()->onActiveTray(QSystemTrayIcon::Trigger);
        QTRY_VERIFY(!w->isMinimized());
        QVERIFY(w->isVisible());

        signInByPassword(rig, false);
        expectSignedIn(rig, mw::AccountPage);
        NCHomePagesWidget* home = w->homeWindow();
        home->showMinimized();
        w->systemTray()->setUpdateForced(true);
        w->systemTray()->onActiveTray(QSystemTrayIcon::DoubleClick);
        QVERIFY(home->isMinimized());
        w->systemTray()->setUpdateForced(false);
        w->systemTray()->onActiveTray(QSystemTrayIcon::DoubleClick);
        QTRY_VERIFY(!home->isMinimized());
        QVERIFY(w->isHidden());

        emit home->startMeetingAction(0);
        QTRY_VERIFY(w->meetingWindow() != nullptr && w->meetingWindow()->isVisible());
        QVERIFY(rig.meeting.waitForCall("createMeeting"));
        NCMeetingWidget* meeting = w->meetingWindow();
        QCOMPARE(meeting->stackedWidget()->currentIndex(), int(NCMeetingWidget::PageCreating));
        meeting->showMinimized();
        w->systemTray()->onActiveTray(QSystemTrayIcon::Trigger);
        QTRY_VERIFY(!meeting->isMinimized());
        QVERIFY(meeting->isVisible());
        QVERIFY(w->isHidden());
    }

    // Messages of a later start: invites are kept until a sign-in and then joined through the
    // home window; a recording piece is merged only when it is an existing ".kelodata" file.
    void laterStartMessages() {
        QTemporaryDir dir;
        const QString piece = dir.path() + "/880000001_01.kelodata";
        {
            QFile file(piece);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("piece");
        }
        QVERIFY(QDir().mkpath(dir.path() + "/folder.kelodata"));
        struct Row {
            const char* what;
            QString message;
            QString inviteCode;
            QString password;
            QString merged;
        };
        const std::vector<Row> rows = {
            {"invite and code", "invite_code=880000001&verification_code=4321", "880000001", "4321", ""},
            {"whole link, codes swapped", "kelo://join?verification_code=77&invite_code=880000002", "880000002", "77", ""},
            {"code with a shell command", "invite_code=88;rm -rf ~", "", "", ""},
            {"recording piece", piece, "", "", piece},
            {"missing piece", dir.path() + "/gone_01.kelodata", "", "", ""},
            {"folder named like a piece", dir.path() + "/folder.kelodata", "", "", ""},
            {"anything else", "hello", "", "", ""},
        };
        for (const Row& row : rows) {
            Rig rig;
            NCAppMainWindow* w = rig.open();
            w->show();
            w->onActiveApp(row.message);
            QVERIFY2(rig.adapter->getInviteCode() == row.inviteCode, row.what);
            QVERIFY2(rig.adapter->getMeetingPwd() == row.password, row.what);
            QVERIFY2(w->meetingWindow() == nullptr, row.what);
            QVERIFY2(rig.recording.merges == (row.merged.isEmpty() ? QStringList() : QStringList{row.merged}), row.what);
            QVERIFY2(w->isVisible(), row.what);
        }

        // Signed out, the invite waits; the sign-in resolves its code and joins through the
        // home window into the meeting window.
        Rig rig;
        rig.meeting.setCodeReply(R"({"code":0,"data":{"id":880000077}})");
        NCAppMainWindow* w = rig.open();
        w->onActiveApp(QStringLiteral("invite_code=880000003&verification_code=99"));
        QVERIFY(!w->homeWindow()->isVisible());
        QCOMPARE(rig.meeting.count("joinMeeting"), std::size_t(0));
        signInByPassword(rig, false);
        expectSignedIn(rig, mw::AccountPage);
        // The code's answer comes back through the event loop.
        QTRY_COMPARE_WITH_TIMEOUT(rig.meeting.count("joinMeeting 880000077 99"), std::size_t(1), 30000);
        QVERIFY(w->meetingWindow() != nullptr);
        QTRY_VERIFY(w->meetingWindow()->isVisible());
    }

    // Closing the login window during a meeting asks first; once confirmed the meeting is left
    // and the program quits; the shutdown that follows stops the meeting library.
    void quitStopsTheLibrary() {
        Rig rig;
        NCAppMainWindow* w = rig.open();
        w->show();
        QPointer<NCMeetingWidget> meeting;
        signInAndStartMeeting(rig, meeting);
        QVERIFY(meeting != nullptr);

        rig.quitAnswer = false;
        QVERIFY(!w->close());
        QCOMPARE(rig.quits, 0);
        QVERIFY(meeting != nullptr);
        QCOMPARE(rig.meeting.count("leaveMeeting"), std::size_t(0));

        rig.quitAnswer = true;
        QVERIFY(w->close());
        QCOMPARE(rig.quits, 1);
        QCOMPARE(rig.meeting.count("leaveMeeting"), std::size_t(1));
        QTRY_VERIFY(meeting == nullptr);
        QVERIFY(w->meetingWindow() == nullptr);

        QPointer<NCHomePagesWidget> home = w->homeWindow();
        w->shutdown();
        QVERIFY(home == nullptr);
        // The adapter's own end: the library is left once more and released.
        QCOMPARE(rig.meeting.count("leaveMeeting"), std::size_t(2));
        w->shutdown();
        QCOMPARE(rig.meeting.count("leaveMeeting"), std::size_t(2));
    }

    // The shutdown right after a meeting window ended, before the event loop freed it: the
    // window goes before the meeting library stops (it asks the library on its way out), and
    // nothing of it is left to be freed after.
    void shutdownFreesAnEndedMeetingWindowFirst() {
        Rig rig;
        NCAppMainWindow* w = rig.open();
        w->show();
        QPointer<NCMeetingWidget> meeting;
        signInAndStartMeeting(rig, meeting);
        QVERIFY(meeting != nullptr);
        rig.quitAnswer = true;
        QVERIFY(w->close());
        QVERIFY(w->meetingWindow() == nullptr);
        // Still waiting for the event loop.
        QVERIFY(meeting != nullptr);
        w->shutdown();
        QVERIFY(meeting == nullptr);
        // The library's own end came after (its second leave).
        QCOMPARE(rig.meeting.count("leaveMeeting"), std::size_t(2));
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QTest::qWait(50);
    }

    // Leaving a meeting gives the memory it freed back to the system once its window is gone:
    // 40 MB freed between blocks still in use (as a meeting's players, decoders and tiles leave
    // it) stay with the process until then, and leave it after.
    void leaveGivesFreedMemoryBack() {
#if !defined(__GLIBC__) || defined(KELO_ALLOCATOR_REPLACED)
        QSKIP("the C library's own allocator is not in use here");
#else
        Rig rig;
        NCAppMainWindow* w = rig.open();
        w->show();
        QPointer<NCMeetingWidget> meeting;
        signInAndStartMeeting(rig, meeting);
        QVERIFY(meeting != nullptr);

        // Every other block is freed: the ones kept hold the freed ones apart and off the heap's
        // top, where a free would give them back at once. Both are below the limit of blocks
        // mapped on their own, and larger than the free blocks an earlier test may have left.
        constexpr std::size_t kBlock = 64 * 1024;
        constexpr int kBlocks = 640;
        std::vector<void*> kept;
        std::vector<void*> freed;
        for (int i = 0; i < 2 * kBlocks; ++i) {
            void* block = std::malloc(kBlock);
            QVERIFY(block != nullptr);
            std::memset(block, 1, kBlock);
            (i % 2 == 0 ? freed : kept).push_back(block);
        }
        for (void* block : freed) std::free(block);
        const double before = residentMiB();
        QTest::qWait(100);
        QVERIFY2(residentMiB() > before - 8, "the freed blocks left the process without a leave");

        meeting->close();
        QTRY_VERIFY(meeting == nullptr);
        QTRY_VERIFY2_WITH_TIMEOUT(residentMiB() < before - 24,
                                  qPrintable(QStringLiteral("%1 MiB resident after the leave, %2 MiB before")
                                                 .arg(residentMiB())
                                                 .arg(before)),
                                  10000);
        for (void* block : kept) std::free(block);
#endif
    }

    // A termination signal during a meeting (a session's logout sends SIGTERM) quits as the
    // confirmed close does, without the question: the meeting is left, the event loop is told to
    // end, and the shutdown that follows stops the library; the log tells each step in order.
    void terminationSignalLeavesAndQuits_data() {
        QTest::addColumn<int>("number");
        QTest::newRow("SIGTERM") << SIGTERM;
        QTest::newRow("SIGINT") << SIGINT;
        QTest::newRow("SIGHUP") << SIGHUP;
    }
    void terminationSignalLeavesAndQuits() {
        QFETCH(int, number);
        kelo::test::LogCapture log;
        Rig rig;
        NCAppMainWindow* w = rig.open();
        kelo::startup::TerminationSignals terminations;
        QVERIFY(terminations.installed());
        QObject::connect(&terminations, &kelo::startup::TerminationSignals::requested, w,
                         &NCAppMainWindow::quitWithoutAsking);
        w->show();
        QPointer<NCMeetingWidget> meeting;
        signInAndStartMeeting(rig, meeting);
        QVERIFY(meeting != nullptr);
        rig.quitAnswer = false; // the question would refuse: it must not be asked

        QCOMPARE(::raise(number), 0);
        QTRY_COMPARE_WITH_TIMEOUT(rig.quits, 1, 5000);
        QCOMPARE(rig.meeting.count("leaveMeeting"), std::size_t(1));
        QTRY_VERIFY(meeting == nullptr);
        w->shutdown();
        QCOMPARE(rig.meeting.count("leaveMeeting"), std::size_t(2));

        const std::string text = log.text();
        const std::string name = number == SIGTERM ? "SIGTERM" : number == SIGINT ? "SIGINT" : "SIGHUP";
        const std::size_t received = text.find(name + " received, the program leaves and quits");
        const std::size_t left = text.find("NCSDKAdapter::leaveMeeting End");
        const std::size_t shutDown = text.find("the windows close and the meeting library stops");
        QVERIFY2(received != std::string::npos && left != std::string::npos && shutDown != std::string::npos,
                 text.c_str());
        QVERIFY(received < left && left < shutDown);
    }

    // The home window's cast panel types into the cast-screen window the main window keeps; its
    // start shows that window with the code and minimises the home window.
    void castFromTheHomeWindow() {
        Rig rig;
        NCAppMainWindow* w = rig.open();
        QVERIFY(w->castWindow() != nullptr);
        QVERIFY(w->castWindow()->isHidden());
        signInByPassword(rig, false);
        expectSignedIn(rig, mw::AccountPage);
        NCHomePagesWidget* home = w->homeWindow();
        emit home->shareInputChanged(QStringLiteral("880000001"));
        emit home->castScreenAction();
        emit home->shareBntClick();
        QTRY_VERIFY(w->castWindow()->isVisible());
        QCOMPARE(w->castWindow()->codeInput()->text(), QString("880000001"));
        QTRY_VERIFY(home->isMinimized());
        // The shutdown removes it with the other windows.
        QPointer<KeloCastScreenWidget> cast = w->castWindow();
        w->shutdown();
        QVERIFY(cast == nullptr);
    }

    // Without a meeting the close quits at once, without a question.
    // After a crash the meeting of the last run is looked up through the adapter's (late) code
    // query: an open meeting is answered with its id, a failed query or an error code with 0.
    void crashedMeetingLookup() {
        Rig rig;
        QObject context;
        const CrashedDeal::MeetingCodeQuery query = adapterMeetingCodeQuery(rig.adapter.get(), &context);
        const struct {
            const char* reply;
            quint64 expected;
        } rows[] = {
            {R"({"code":0,"data":{"id":880000077}})", 880000077},
            {R"({"code":2001,"data":{}})", 0},
            {R"({"code":2002,"data":{"id":880000078}})", 0},
            {"", 0},
        };
        for (const auto& row : rows) {
            rig.meeting.setCodeReply(row.reply);
            QList<quint64> answers;
            query(QStringLiteral("123456789"), [&answers](quint64 result) { answers << result; });
            QTRY_COMPARE_WITH_TIMEOUT(answers.size(), 1, 15000);
            QVERIFY2(answers[0] == row.expected, row.reply);
        }
        // Two questions at once each get their own answer.
        rig.meeting.setCodeReply(R"({"code":0,"data":{"id":880000079}})");
        QList<quint64> first, second;
        query(QStringLiteral("1"), [&first](quint64 result) { first << result; });
        query(QStringLiteral("2"), [&second](quint64 result) { second << result; });
        QTRY_VERIFY_WITH_TIMEOUT(first.size() == 1 && second.size() == 1, 15000);
        QCoreApplication::processEvents();
        QCOMPARE(first.size() + second.size(), 2);
        // No adapter: nothing is asked and the meeting counts as gone.
        QList<quint64> none;
        adapterMeetingCodeQuery(nullptr, &context)(QStringLiteral("1"), [&none](quint64 result) { none << result; });
        QCOMPARE(none, QList<quint64>{0});
    }

    void quitWithoutMeeting() {
        Rig rig;
        NCAppMainWindow* w = rig.open();
        w->show();
        rig.quitAnswer = false;
        QVERIFY(w->close());
        QCOMPARE(rig.quits, 1);
    }
};

} // namespace main_window_login_test

KELO_WIDGET_TEST_MAIN_IN_TEMP_HOME(main_window_login_test::MainWindowLoginTest)
#include "main_window_login_test.moc"
