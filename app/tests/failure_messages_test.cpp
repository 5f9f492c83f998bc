// What the user is told when a cloud service is stopped or answers with an error, one row per
// case, each row the text on the screen (the Chinese catalogue installed, as in the program):
// the SMS page's "get code", the QR page, the password page's sign-in, the automatic sign-in by
// the stored session at start, a meeting that cannot be started and a meeting the server ended or
// closed. A stopped service is a port nobody listens on; a failing one is the loopback fake
// answering with its error code.
#include <QtTest>

#include <QLineEdit>
#include <QStackedWidget>
#include <QTcpServer>
#include <QTemporaryDir>

#include <functional>
#include <memory>

#include <support/fake_meeting.h>

#include "home/login/kelo_qrcode_login_view_model.h"
#include "home/login/kelo_verification_code_login_widget.h"
#include "meeting/bottombar/bar_services.h"
#include "shell/widgets/app_setup.h"
#include "shell/config/nc_config.h"
#include "login_test_support.h"
#include "meeting_window_seams.h"
#include "scripted_main_window.h"
#include "doors/adapter/nc_sdk_adapter.h"
#include "home/login/nc_login_qrcode_widget.h"
#include "home/login/nc_login_widget.h"
#include "home/pages/nc_home_pages_widget.h"
#include "meeting/window/nc_meeting_widget.h"
#include "meeting/window/system_events.h"
#include "program/mainwindow/nc_app_main_window.h"
#include "shell/widgets/nc_button.h"
#include "shell/widgets/nc_label.h"
#include "shell/widgets/nc_style_toast.h"
#include "tile_test_support.h"

namespace failure_messages_test {

using kelo::test::FakeMeeting;
using kelo::test::LoginWorld;

// A loopback port that nothing listens on: the service is stopped.
quint16 deadPort() {
    QTcpServer server;
    server.listen(QHostAddress::LocalHost, 0);
    const quint16 port = server.serverPort();
    server.close();
    return port;
}

// The web-API client on the fake (answering), or on a port nobody listens on (stopped).
struct Web {
    LoginWorld world;
    std::unique_ptr<NCHttpManager> stopped;
    NCHttpManager* http = nullptr;

    explicit Web(bool serviceStopped) {
        world.http->setTimeoutMs(5000);
        if (serviceStopped) {
            NCWebEndpoints e = kelo::test::endpointsOf(world.api);
            const QString dead = QStringLiteral("http://127.0.0.1:%1").arg(deadPort());
            e.account = e.update = e.room = dead;
            e.development = dead + "/dev";
            e.test = dead + "/test";
            e.production = dead + "/prod";
            stopped = std::make_unique<NCHttpManager>(e);
            stopped->setTimeoutMs(5000);
            http = stopped.get();
        } else {
            http = world.http.get();
        }
    }
};

// "Get code" on the SMS page with a valid number: the page's error line.
QString smsCode(bool serviceStopped, int errorCode) {
    Web web(serviceStopped);
    if (!serviceStopped)
        web.world.api.replyCode(kelo::test::kSmsCodePath, errorCode);
    KeloVerificationCodeLoginWidget page(web.http, web.world.config.get());
    page.show();
    QTest::keyClicks(page.findChild<QLineEdit*>("m_pTelephoneEdit"), "13800000000");
    auto* button = page.findChild<NCButton*>("queryVerificationCodeButton");
    auto* error = page.findChild<NCLabel*>("codeLoginErrorLabel");
    if (button == nullptr || error == nullptr)
        return "page parts missing";
    button->click();
    // The button comes back once the request failed; the line says why.
    QTest::qWaitFor([&] { return !error->text().isEmpty(); }, 15000);
    return error->text();
}

// The QR page asking for its code, with the network up (or down): the page it shows.
QString qrPage(bool serviceStopped, int errorCode, bool online = true) {
    Web web(serviceStopped);
    if (!serviceStopped)
        web.world.api.replyCode(kelo::test::kQrCodePath, errorCode);
    NCLoginQrCodeWidget page(web.http, web.world.config.get());
    page.show();
    QSignalSpy answered(page.viewModel(), &KeloQrcodeLoginViewModel::queryLoginQrcodeCreateFinish);
    page.setNetworkStatus(online);
    auto* title = page.findChild<NCLabel*>("qrNetDisconnected");
    auto* hint = page.findChild<NCLabel*>("qrNetSetting");
    QTest::qWaitFor([&] { return answered.count() >= 1; }, 15000);
    if (page.currentPage() != NCLoginQrCodeWidget::NetworkPage)
        return QStringLiteral("page %1").arg(page.currentPage());
    return title->text() + " / " + hint->text();
}

// A password sign-in on the account page, with the network up (or down): the page's error line
// once the sign-in and its two retries have failed. silent: the service takes the request and
// never answers.
QString passwordSignIn(bool serviceStopped, int errorCode, bool silent = false, bool online = true) {
    Web web(serviceStopped);
    if (errorCode != 0)
        web.world.api.replyCode(kelo::test::kPasswordPath, errorCode);
    if (silent) {
        web.world.api.reply(kelo::test::kPasswordPath, kelo::test::HttpReply::silence());
        web.http->setTimeoutMs(1000);
    }
    NCLoginWidget page(web.http, web.world.config.get());
    page.show();
    page.setNetworkStatus(online);
    QTest::keyClicks(page.findChild<QLineEdit*>("NCUserNameInputWidget"), "tester");
    QTest::keyClicks(page.findChild<QLineEdit*>("NCPassWordInputWidget"), "secret");
    auto* button = page.findChild<NCButton*>("loginButton");
    auto* error = page.findChild<NCLabel*>("loginErrorLabel");
    if (button == nullptr || error == nullptr)
        return "page parts missing";
    QSignalSpy finished(&page, &NCLoginWidget::loginFinish);
    button->click();
    QTest::qWaitFor([&] { return finished.count() >= 1; }, 30000);
    return error->text();
}

// How the sign-in service takes the automatic sign-in by the stored session.
enum class Session { Silent, Stopped, Refusing };

// The login window started with a stored session of the sign-in type authType (0 account with
// 自动登录 ticked, 1 SMS code, 2 QR code), the service silent, stopped or refusing it, the
// network up or down: the message line the window shows once the sign-in has failed, and whether
// the session is still stored for the next start.
QString automaticSignIn(Session service, int authType, bool online = true) {
    Web web(service == Session::Stopped);
    if (service == Session::Silent) {
        web.world.api.reply(kelo::test::kCookiePath, kelo::test::HttpReply::silence());
        web.http->setTimeoutMs(1000);
    } else if (service == Session::Refusing) {
        web.world.api.replyCode(kelo::test::kCookiePath, 1004);
    }
    NCConfig* config = web.world.config.get();
    config->setUserId(QStringLiteral("9007199254740993"));
    config->setUserCookie(QStringLiteral("stored-session"));
    config->setCellphone(QStringLiteral("13800000000"));
    config->setIsAutoLogin(authType == 0);
    config->setLastAuthType(authType);

    FakeMeeting meeting;
    NCSDKAdapter adapter(&meeting, nullptr);
    kelo::meetingwindow::SystemEvents events;
    NCAppMainWindow::Options o;
    o.http = web.http;
    o.config = config;
    o.adapter = &adapter;
    o.confirmQuit = [](QWidget*) { return true; };
    o.recordingStatus = [] { return 0; };
    o.recordingLeave = [] {};
    o.dealCrashed = [](const QString&) {};
    o.quitApplication = [] {};
    o.makeMeetingWindow = [&] { return new NCMeetingWidget(kelo::test::quietWindowOptions(&adapter, &events)); };
    NCAppMainWindow window(o);
    if (!online)
        window.onNotifyNetworkStatus(false);
    window.show();
    QSignalSpy finished(window.qrCodePage(), &NCLoginQrCodeWidget::loginFinish);
    QSignalSpy finishedAccount(window.accountPage(), &NCLoginWidget::loginFinish);
    QSignalSpy finishedSms(window.smsCodePage(), &KeloVerificationCodeLoginWidget::loginFinish);
    if (!QTest::qWaitFor([&] { return finished.count() + finishedAccount.count() + finishedSms.count() >= 1; }, 20000))
        return QStringLiteral("the sign-in did not end");
    QCoreApplication::processEvents();
    QString shown = QStringLiteral("(nothing said)");
    auto* line = window.findChild<NCLabel*>(QStringLiteral("qrSignInError"));
    if (line != nullptr && line->isVisibleTo(&window) && !line->text().isEmpty() &&
        window.pageStack()->currentWidget() == window.qrCodePage())
        shown = line->text();
    const bool kept = config->getUserCookie() == QLatin1String("stored-session");
    window.shutdown();
    return shown + (kept ? QStringLiteral(" | session kept") : QStringLiteral(" | session dropped"));
}

// The main window over the scripted meeting library, with the meeting window made: what the
// home window's toast says after the meeting library's events.
struct MainWindow : kelo::test::ScriptedMainWindow {
    // The toast on the home window, once one shows.
    QString homeToast() {
        QString text;
        QTest::qWaitFor(
            [&] {
                for (QWidget* widget : QApplication::allWidgets()) {
                    auto* toast = qobject_cast<NCStyleToast*>(widget);
                    if (toast != nullptr && qobject_cast<NCHomePagesWidget*>(toast->parentWidget()) != nullptr)
                        text = toast->text();
                }
                return !text.isEmpty();
            },
            15000);
        return text;
    }
};

// The room server's answer to a create (rescode 2: it was not reached or refused).
QString startMeeting(int rescode) {
    MainWindow w;
    w.meeting.fire(0, 1, QStringLiteral(R"({"rescode":%1,"avd":0,"code":""})").arg(rescode).toStdString());
    return w.homeToast();
}

// The room server ends the meeting under way (its ping answers 2002).
QString meetingEndedByServer() {
    MainWindow w;
    // In a meeting the user joined from the home window.
    emit w.window->homeWindow()->joinMeetingAction(1);
    QCoreApplication::processEvents();
    w.meeting.fire(77, 6, R"({"mid":77,"error":2002})");
    return w.homeToast();
}

// The room server closes the meeting under way (room event 9, as when it no longer has it).
QString meetingClosedByServer() {
    MainWindow w;
    emit w.window->homeWindow()->joinMeetingAction(1);
    QCoreApplication::processEvents();
    w.meeting.fire(77, 9, R"({"mid":77,"uid":1,"dt":4,"device":"","reason":0})");
    return w.homeToast();
}

class FailureMessagesTest : public QObject {
    Q_OBJECT
private slots:
    void theUserIsToldWhatFailed() {
        struct Row {
            const char* what;
            std::function<QString()> shown;
            QString expected;
        };
        const Row rows[] = {
            {"SMS code, service stopped", [] { return smsCode(true, 0); },
             QStringLiteral("无法连接服务，验证码未发送，请稍后重试")},
            {"SMS code, service answers an error", [] { return smsCode(false, 500); },
             QStringLiteral("验证码获取失败，请稍后重试")},
            {"QR code, service stopped, network up", [] { return qrPage(true, 0); },
             QStringLiteral("无法连接登录服务 / 请稍后点击刷新重试")},
            {"QR code, service answers an error", [] { return qrPage(false, 500); },
             QStringLiteral("二维码获取失败 / 请稍后点击刷新重试")},
            {"QR code, network down", [] { return qrPage(true, 0, false); },
             QStringLiteral("网络连接已断开 / 请检查网络设置后刷新")},
            {"start meeting, room server not reached", [] { return startMeeting(2); },
             QStringLiteral("发起会议失败")},
            {"start meeting, room server refuses", [] { return startMeeting(1001); },
             QStringLiteral("发起会议失败")},
            {"meeting ended by the server", [] { return meetingEndedByServer(); },
             QStringLiteral("会议已结束")},
            {"meeting closed by the server", [] { return meetingClosedByServer(); },
             QStringLiteral("会议已结束")},
            {"password sign-in, service stopped", [] { return passwordSignIn(true, 0); },
             QStringLiteral("无法连接登录服务")},
            {"password sign-in, service silent", [] { return passwordSignIn(false, 0, true); },
             QStringLiteral("无法连接登录服务")},
            {"password sign-in, network down", [] { return passwordSignIn(true, 0, false, false); },
             QStringLiteral("网络已断开，请检查网络设置")},
            {"password sign-in, service answers an error", [] { return passwordSignIn(false, 500); },
             QStringLiteral("服务器错误，请联系工作人员")},
            {"automatic sign-in, service silent", [] { return automaticSignIn(Session::Silent, 0); },
             QStringLiteral("自动登录失败：无法连接登录服务 | session kept")},
            {"automatic sign-in, service stopped", [] { return automaticSignIn(Session::Stopped, 0); },
             QStringLiteral("自动登录失败：无法连接登录服务 | session kept")},
            {"automatic sign-in, network down", [] { return automaticSignIn(Session::Stopped, 0, false); },
             QStringLiteral("自动登录失败：网络已断开，请检查网络设置 | session kept")},
            {"automatic sign-in, session refused", [] { return automaticSignIn(Session::Refusing, 0); },
             QStringLiteral("自动登录失败：登录已过期，请重新登录 | session dropped")},
            {"SMS-code session, service silent", [] { return automaticSignIn(Session::Silent, 1); },
             QStringLiteral("自动登录失败：无法连接登录服务 | session kept")},
            {"SMS-code session, session refused", [] { return automaticSignIn(Session::Refusing, 1); },
             QStringLiteral("自动登录失败：登录已过期，请重新登录 | session dropped")},
            {"QR-code session, service stopped", [] { return automaticSignIn(Session::Stopped, 2); },
             QStringLiteral("自动登录失败：无法连接登录服务 | session kept")},
            {"QR-code session, session refused", [] { return automaticSignIn(Session::Refusing, 2); },
             QStringLiteral("自动登录失败：登录已过期，请重新登录 | session dropped")},
        };
        // Every row is tried; the rows that show something else are named together.
        QStringList wrong;
        for (const Row& row : rows) {
            const QString shown = row.shown();
            qInfo("%-40s %s", row.what, qPrintable(shown));
            if (shown != row.expected)
                wrong << QStringLiteral("%1: shown \"%2\", expected \"%3\"")
                             .arg(QString::fromLatin1(row.what), shown, row.expected);
        }
        QVERIFY2(wrong.isEmpty(), qPrintable(wrong.join(QStringLiteral("; "))));
    }
};

} // namespace failure_messages_test

int main(int argc, char** argv) {
    QTemporaryDir temp;
    qputenv("HOME", temp.path().toUtf8());
    qputenv("XDG_CONFIG_HOME", (temp.path() + "/.config").toUtf8());
    qputenv("XDG_DATA_HOME", (temp.path() + "/.local/share").toUtf8());
    QApplication app(argc, argv);
    kelo::setupApplication(app);
    failure_messages_test::FailureMessagesTest tc;
    return QTest::qExec(&tc, argc, argv);
}
#include "failure_messages_test.moc"
