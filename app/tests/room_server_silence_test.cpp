// The meeting window while the room server stops answering in a meeting: the real adapter and
// meeting library against the fake room server (HTTP API and websocket), on the manual clock that
// the library's checks read. The server holds every answer, as a server stopped by SIGSTOP does;
// once the meeting library has had no sign of life for its limit and joins again, the window says
// that it is reconnecting, and the notice goes when the server answers again.
#include <QApplication>
#include <QTemporaryDir>
#include <QtTest>

#include <atomic>

#include <confkit/confkit.h>
#include <support/fake_room_server.h>
#include <support/fake_room_ws.h>
#include <support/fake_web_api.h>
#include <support/log_capture.h>
#include <support/manual_clock.h>

#include "doors/adapter/nc_sdk_adapter.h"
#include "doors/web/nc_http_manager.h"
#include "fake_services_env.h"
#include "meeting/window/nc_meeting_widget.h"
#include "meeting/window/system_events.h"
#include "meeting_window_seams.h"
#include "shell/widgets/app_setup.h"
#include "shell/widgets/nc_style_toast.h"
#include "widget_test_support.h"

using kelo::test::FakeRoomServer;

namespace room_server_silence_test {

constexpr uint64_t kOwn = 5150;
// The meeting library's alive check: every 5 s, and a join again after more than 15 s without a
// sign of life from the room server.
constexpr uint64_t kAliveCheckMs = 5000;
constexpr uint64_t kSilenceLimitMs = 15000;

// The texts of the toasts the window shows now.
QStringList shownToasts(QWidget* window) {
    QStringList texts;
    for (NCStyleToast* toast : window->findChildren<NCStyleToast*>()) {
        if (toast->isVisible())
            texts << toast->text();
    }
    return texts;
}

// The style of the shown toast's text that reads text ("" when none shows).
QString toastTextStyle(QWidget* window, const QString& text) {
    for (NCStyleToast* toast : window->findChildren<NCStyleToast*>()) {
        if (toast->isVisible() && toast->text() == text && toast->messageLabel() != nullptr)
            return toast->messageLabel()->styleSheet();
    }
    return QString();
}

class RoomServerSilenceTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() {
        server.setMeetingServer(server.host(FakeRoomServer::kAddress));
        server.setCreatorJoins(true);
        kelo::test::useRoomServer(server.host(FakeRoomServer::kDomain), ws.hostPort());
        kelo::test::useWebApi(api.base());
        kelo::test::setOwnIdentity(kOwn);
        NCHttpManager::instance()->setTimeoutMs(120000);
        // Every answer waits while held, as a stopped server's do; a request waits on the
        // server's thread, so the client's try waits for it.
        server.onRequest([this](const kelo::test::RoomRequest&) {
            kelo::test::waitUntil([this] { return !held.load(); }, std::chrono::minutes(10));
        });
    }

    void cleanupTestCase() { held = false; }

    void reconnectingIsShownWhileTheServerIsSilent() {
        NCSDKAdapter adapter(confkit::ConfkitFactory::getMeetingInterface(), nullptr, true);
        kelo::test::signInAdapter(adapter, kOwn);
        kelo::meetingwindow::SystemEvents events;
        kelo::test::LogCapture log;
        NCMeetingWidget window(kelo::test::answeringWindowOptions(&adapter, &events));
        window.setCurStackedWidget(NCMeetingWidget::PageCreating);
        window.show();
        window.pCreateMeeting(false);
        QTRY_VERIFY_WITH_TIMEOUT(!window.flow()->isJoinFirst(), 60000);
        QTRY_VERIFY_WITH_TIMEOUT(adapter.isInMeeting(), 60000);
        const QString reconnecting = QCoreApplication::translate("NCMeetingWidget", "offline_svr_tip");
        QCOMPARE(reconnecting, QStringLiteral("正在尝试重新连接网络"));

        // The server stops answering. Up to its limit the meeting goes on without a word.
        held = true;
        struct Release {
            std::atomic<bool>& held;
            ~Release() { held = false; }
        } release{held};
        clock.advance(kAliveCheckMs + 1);
        QVERIFY(kelo::test::waitUntil([&] { return log.contains("CheckMeetingAliveTask exit"); }));
        clock.advance(kAliveCheckMs + 1);
        QVERIFY(kelo::test::waitUntil([&] { return log.count("CheckMeetingAliveTask exit") >= 2; }));
        QCoreApplication::processEvents();
        QVERIFY2(!shownToasts(&window).contains(reconnecting), qPrintable(shownToasts(&window).join(", ")));

        // The first check past the limit joins again, and the window says it is reconnecting.
        clock.advance(kSilenceLimitMs - 2 * kAliveCheckMs + 1);
        clock.advance(kAliveCheckMs);
        QVERIFY(kelo::test::waitUntil([&] { return log.contains("need rejoin"); }));
        QTRY_VERIFY2_WITH_TIMEOUT(shownToasts(&window).contains(reconnecting),
                                  qPrintable("shown: " + shownToasts(&window).join(", ")), 20000);
        // In the notices' red, as the network-lost notice.
        QVERIFY2(toastTextStyle(&window, reconnecting).contains(QLatin1String("#ff6059")),
                 qPrintable("style: " + toastTextStyle(&window, reconnecting)));
        // It stays while the server is silent.
        clock.advance(kAliveCheckMs + 1);
        QTest::qWait(200);
        QVERIFY(shownToasts(&window).contains(reconnecting));

        // The server answers again: the meeting is joined again and the notice goes.
        held = false;
        QTRY_VERIFY_WITH_TIMEOUT(!shownToasts(&window).contains(reconnecting), 60000);
        QVERIFY(adapter.isInMeeting());
        QVERIFY(window.isVisible());

        window.close();
        QTRY_VERIFY_WITH_TIMEOUT(!adapter.isInMeeting(), 60000);
    }

private:
    // Installed before the meeting library starts its workers.
    kelo::test::ManualClock clock;
    std::atomic<bool> held{false};
    FakeRoomServer server;
    kelo::test::FakeRoomWs ws;
    kelo::test::FakeWebApi api;
};

} // namespace room_server_silence_test

KELO_WIDGET_TEST_MAIN_IN_TEMP_HOME(room_server_silence_test::RoomServerSilenceTest)
#include "room_server_silence_test.moc"
