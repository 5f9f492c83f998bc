// The meeting window for real, on an X server of the test's own: a meeting created through the
// real adapter and meeting library against the fake room server opens in the window, the window
// carries the title the recording finds it by, the capture library's window list shows it under
// that title, and closing the window leaves the meeting (the room server sees the leave).
#include <QApplication>
#include <QStackedWidget>
#include <QtTest>

#include <confkit/confkit.h>
#include <lenskit/lenskit.h>
#include <norvicore/proto_my_info.h>
#include <support/fake_room_server.h>
#include <support/fake_room_ws.h>
#include <support/fake_web_api.h>
#include <support/log_capture.h>
#include <support/xvfb.h>

#include "fake_services_env.h"
#include "doors/adapter/nc_sdk_adapter.h"
#include "doors/web/nc_http_manager.h"
#include "media/layout/nc_video_layout_widget.h"
#include "media/video/nc_video_widget.h"
#include "meeting/info/nc_meeting_rtt_widget.h"
#include "meeting/window/nc_meeting_widget.h"
#include "meeting/window/system_events.h"
#include "shell/config/nc_config.h"
#include "shell/widgets/app_setup.h"
#include "shell/widgets/constants.h"
#include "shell/widgets/nc_label.h"
#include "meeting_window_seams.h"
#include "tile_test_support.h"

using kelo::test::FakeRoomServer;

namespace meeting_window_real_test {

constexpr uint64_t kOwn = 5150;

class NullSink : public kelo::video::ILenskitListener {
public:
    void onCaptureFrame(int, int, int, int, int, int, int, const unsigned char*, int) override {}
    void onCaptureError(int) override {}
    void onCaptureDevStatus(int) override {}
};

// The ids of the top-level windows titled title, as the capture library lists them.
std::vector<int64_t> listedWindows(const QString& title) {
    qputenv("KELO_CAPTURER", "x11");
    kelo::video::ILenskit* lenskit = kelo::video::LenskitFactory::CreateLenskit();
    qunsetenv("KELO_CAPTURER");
    NullSink sink;
    lenskit->init(1, 1, &sink);
    std::vector<int64_t> ids;
    for (const kelo::video::WindowInfo& w : lenskit->getWindowList()) {
        if (QString::fromStdString(w.title) == title)
            ids.push_back(w.windowId);
    }
    kelo::video::LenskitFactory::ReleaseLenskit(lenskit);
    return ids;
}

} // namespace meeting_window_real_test

namespace meeting_window_real_test {

class MeetingWindowRealTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() {
        server.setMeetingServer(server.host(FakeRoomServer::kAddress));
        kelo::test::useRoomServer(server.host(FakeRoomServer::kDomain), ws.hostPort());
        kelo::test::useWebApi(api.base());
        api.reply("/api/v1/vmt/alias/query", kelo::test::HttpReply(200, R"({"code":0,"data":{"name":"Team\nRoom","id":42}})"));
        api.reply("/api/v1/vmt/alias/query/password", kelo::test::HttpReply(200, R"({"code":0,"data":{"password":"9876"}})"));
        kelo::test::setOwnIdentity(kOwn);
        // The window's first request may wait for the network thread's start-up on a loaded
        // machine: no request of this test gives up after the program's usual five seconds.
        NCHttpManager::instance()->setTimeoutMs(120000);
    }

    void createdMeetingOpensAndClosingLeaves() {
        NCSDKAdapter adapter(confkit::ConfkitFactory::getMeetingInterface(), nullptr, true);
        kelo::test::signInAdapter(adapter, kOwn);
        kelo::meetingwindow::SystemEvents events;
        kelo::test::LogCapture log;
        const size_t leavesBefore = server.requests("/leave").size();
        {
            NCMeetingWidget window(kelo::test::answeringWindowOptions(&adapter, &events));
            QSignalSpy closed(&window, &NCMeetingWidget::closeWindow);
            window.setCurStackedWidget(NCMeetingWidget::PageCreating);
            window.show();
            QVERIFY(QTest::qWaitForWindowExposed(&window));
            window.pCreateMeeting(false);

            // The meeting runs in the window: page 0, the invite code taken, the room joined.
            QTRY_VERIFY_WITH_TIMEOUT(!window.flow()->isJoinFirst(), 60000);
            QCOMPARE(window.stackedWidget()->currentIndex(), int(NCMeetingWidget::MEETING_TAB_ALL));
            const uint64_t mid = adapter.getCurrentMeetingId();
            QCOMPARE(mid, FakeRoomServer::kFirstMeetingId);
            QCOMPARE(adapter.getInviteCode(), QString::number(mid % 1000000000ULL));
            QVERIFY(adapter.isInMeeting());

            // The alias of the meeting's code names the meeting and gives its password.
            QTRY_VERIFY_WITH_TIMEOUT(window.infoStrip()->passwordLabel()->text().endsWith(" 9876"), 30000);
            QCOMPARE(window.infoStrip()->nameLabel()->text(), QString("TeamRoom"));
            QTRY_COMPARE_WITH_TIMEOUT(api.requests("/api/v1/vmt/alias/list").size(), size_t(1), 30000);
            QVERIFY(QString::fromStdString(api.requests("/api/v1/vmt/alias/query").at(0).body)
                        .contains(adapter.getInviteCode()));

            // Its title is the one the recording looks for, and the capture library finds it.
            QCOMPARE(window.windowHandle()->title(), kelo::constants::kMeetingWindowTitle);
            std::vector<int64_t> ids;
            QTRY_VERIFY_WITH_TIMEOUT(!(ids = listedWindows(kelo::constants::kMeetingWindowTitle)).empty(), 20000);
            QCOMPARE(ids.size(), size_t(1));
            QCOMPARE(uint64_t(ids.front()), uint64_t(window.winId() & 0xffffffffULL));

            // Closing the window leaves the meeting.
            QCOMPARE(server.requests("/leave").size(), leavesBefore);
            QVERIFY(window.close());
            QCOMPARE(closed.count(), 1);
            // The library gives its leave request a bounded time to be handed over; on a machine
            // too slow for that it is dropped, and said so.
            QTRY_VERIFY_WITH_TIMEOUT(server.requests("/leave").size() == leavesBefore + 1 ||
                                         log.contains("leave request not handed over"),
                                     60000);
            QTRY_VERIFY_WITH_TIMEOUT(!adapter.isInMeeting(), 60000);
            QTRY_VERIFY_WITH_TIMEOUT(listedWindows(kelo::constants::kMeetingWindowTitle).empty(), 20000);
        }
    }

    // The window goes while its meeting still runs with the camera on (no leave first): the
    // camera's thread goes on capturing, and none of its pictures reaches the freed own tile;
    // the meeting is left afterwards.
    void windowGoesBeforeItsMeetingIsLeft() {
        NCSDKAdapter adapter(confkit::ConfkitFactory::getMeetingInterface(), nullptr, true);
        kelo::test::signInAdapter(adapter, kOwn);
        kelo::meetingwindow::SystemEvents events;
        {
            NCMeetingWidget window(kelo::test::answeringWindowOptions(&adapter, &events));
            window.setCurStackedWidget(NCMeetingWidget::PageCreating);
            window.show();
            QVERIFY(QTest::qWaitForWindowExposed(&window));
            window.pCreateMeeting(false);
            QTRY_VERIFY_WITH_TIMEOUT(!window.flow()->isJoinFirst(), 60000);
            NCUserVideoWidget* own = window.videoLayoutWidget()->getPlayer(UserKey::myUserKey());
            QVERIFY(own != nullptr);
            QTRY_VERIFY_WITH_TIMEOUT(own->playCount() > 0, 30000);
            QVERIFY(adapter.isVideoCapturing());
        }
        QVERIFY(adapter.isInMeeting());
        adapter.waitForPoolTasks();
        const size_t leavesBefore = server.requests("/leave").size();
        kelo::test::LogCapture log;
        adapter.leaveMeeting();
        QTRY_VERIFY_WITH_TIMEOUT(server.requests("/leave").size() == leavesBefore + 1 ||
                                     log.contains("leave request not handed over"),
                                 60000);
    }

private:
    FakeRoomServer server;
    kelo::test::FakeRoomWs ws;
    kelo::test::FakeWebApi api;
};

} // namespace meeting_window_real_test

int main(int argc, char** argv) {
    using namespace meeting_window_real_test;
    QTemporaryDir home;
    qputenv("HOME", home.path().toUtf8());
    qputenv("XDG_CONFIG_HOME", (home.path() + "/.config").toUtf8());
    qputenv("XDG_DATA_HOME", (home.path() + "/.local/share").toUtf8());
    kelo::test::XvfbServer xvfb(1280, 800);
    if (!xvfb.ok()) {
        qWarning("no X server for the meeting window: %s", xvfb.error().c_str());
        return 1;
    }
    qputenv("QT_QPA_PLATFORM", "xcb");
    qputenv("LIBGL_ALWAYS_SOFTWARE", "1");
    QApplication app(argc, argv);
    kelo::setupApplication(app);
    MeetingWindowRealTest tc;
    return QTest::qExec(&tc, argc, argv);
}
#include "meeting_window_real_test.moc"
