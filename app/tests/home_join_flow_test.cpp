// From the home page into a meeting for real: the home page's join row opens the join dialog, a
// typed code goes through the real meeting adapter and meeting library to the fake room server,
// and the join it resolves to is routed, as the main window routes it, into the meeting window,
// which joins the meeting and shows its member page; the home page then closes its dialog and
// keeps the code among its recent joins. A code the server does not know stays in the dialog
// with its text and opens no window.
#include <QApplication>
#include <QLineEdit>
#include <QListWidget>
#include <QStackedWidget>
#include <QtTest>

#include <confkit/confkit.h>
#include <norvicore/proto_my_info.h>
#include <support/fake_room_server.h>
#include <support/fake_room_ws.h>
#include <support/fake_web_api.h>

#include "fake_services_env.h"
#include "doors/adapter/nc_sdk_adapter.h"
#include "doors/web/nc_download_manager.h"
#include "doors/web/nc_http_manager.h"
#include "home/pages/nc_home_pages_widget.h"
#include "home/pages/nc_join_dialogs.h"
#include "meeting/window/nc_meeting_widget.h"
#include "meeting/window/system_events.h"
#include "shell/config/nc_config.h"
#include "shell/widgets/app_setup.h"
#include "shell/widgets/nc_button.h"
#include "shell/widgets/nc_label.h"
#include "meeting_window_seams.h"
#include "tile_test_support.h"
#include "widget_test_support.h"

using kelo::test::FakeRoomServer;

namespace home_join_flow_test {

constexpr uint64_t kOwnUid = 5151;
constexpr uint64_t kHostUid = 9001;

// What the main window does with the home page's join: a meeting window on its joining page
// that joins the meeting and reports its success back to the home page.
struct MeetingRoute {
    NCSDKAdapter* adapter = nullptr;
    NCHomePagesWidget* home = nullptr;
    kelo::meetingwindow::SystemEvents events;
    std::unique_ptr<NCMeetingWidget> window;

    void join(uint64_t meetingId, const QString& pwd, const QString& code, bool camera, bool mic,
              const std::string& name) {
        NCMeetingWidget::Options options = kelo::test::answeringWindowOptions(adapter, &events);
        window = std::make_unique<NCMeetingWidget>(options);
        QObject::connect(window.get(), &NCMeetingWidget::joinSuccess, home, &NCHomePagesWidget::onJoinSuccess);
        QObject::connect(window.get(), &NCMeetingWidget::setJoinErrTip, home, &NCHomePagesWidget::setJoinErrorTip);
        window->setCurStackedWidget(NCMeetingWidget::PageJoining);
        window->show();
        window->onJoinAction(meetingId, pwd, code, camera, mic, name);
    }
};

class HomeJoinFlowTest : public QObject {
    Q_OBJECT
private:
    FakeRoomServer server;
    kelo::test::FakeRoomWs ws;
    kelo::test::FakeWebApi api;
    std::unique_ptr<NCSDKAdapter> adapter;
    std::unique_ptr<NCDownloadManager> downloads;
    std::unique_ptr<NCHomePagesWidget> home;
    MeetingRoute route;

    // Opens the join dialog from the home page's join row and asks to join code.
    void askToJoin(const QString& code) {
        home->operaItem(home->actionList()->item(1));
        QTRY_VERIFY_WITH_TIMEOUT(home->joinPanel()->isVisible(), 30000);
        home->joinPanel()->codeInput()->clear();
        QTest::keyClicks(home->joinPanel()->codeInput(), code);
        QTest::mouseClick(home->joinPanel()->joinButton(), Qt::LeftButton);
    }

private slots:
    void initTestCase() {
        server.setMeetingServer(server.host(FakeRoomServer::kAddress));
        kelo::test::useRoomServer(server.host(FakeRoomServer::kDomain), ws.hostPort());
        kelo::test::useWebApi(api.base());
        api.reply("/api/v1/vmt/alias/list", kelo::test::HttpReply(200, R"({"code":0,"data":{"selfItems":[],"tenantItems":[]}})"));
        ProtoMyInfo* info = ProtoMyInfo::instance();
        info->setUid(kOwnUid);
        info->setDeviceType(4);
        info->setAppid(1);
        info->setDeviceId("dev-5151");
        NCConfig::getInstance();

        adapter = std::make_unique<NCSDKAdapter>(confkit::ConfkitFactory::getMeetingInterface(), nullptr, true);
        kelo::test::signInAdapter(*adapter, kOwnUid);
        downloads = std::make_unique<NCDownloadManager>();
        route.adapter = adapter.get();
    }
    // A fresh home page for each case, so its click guards start afresh.
    void init() {
        home = std::make_unique<NCHomePagesWidget>(nullptr, NCHttpManager::instance(), downloads.get(), adapter.get());
        home->show();
        route.home = home.get();
        connect(home.get(), &NCHomePagesWidget::joinBtnClick, this,
                [this](uint64_t mid, QString pwd, QString code, bool camera, bool mic, std::string name) {
                    route.join(mid, pwd, code, camera, mic, name);
                });
    }
    void cleanup() {
        if (route.window != nullptr) {
            route.window->close();
            QTRY_VERIFY_WITH_TIMEOUT(!adapter->isInMeeting(), 60000);
        }
        route.window.reset();
        home.reset();
    }
    void cleanupTestCase() {
        adapter.reset();
    }

    // An unknown code: the dialog says so and no meeting window opens.
    void unknownCodeStaysInTheDialog() {
        askToJoin("123 456 789");
        QTRY_VERIFY_WITH_TIMEOUT(!home->joinPanel()->errorLabel()->text().isEmpty(), 30000);
        QVERIFY(route.window == nullptr);
        QVERIFY(server.requests("/join").empty());
        home->joinPanel()->close();
    }

    // A known code: the meeting window joins that meeting and shows its members.
    void joinByCodeReachesTheMeetingWindow() {
        const uint64_t mid = server.addMeeting(0, kHostUid);
        kelo::test::FakeRoomMember host;
        host.uid = kHostUid;
        host.dt = 4;
        host.device = "dev-9001";
        host.name = "Host";
        host.role = 4;
        server.addMember(mid, host);
        const QString code = QString::number(mid % 1000000000ULL);

        askToJoin(code);
        QTRY_VERIFY_WITH_TIMEOUT(route.window != nullptr, 30000);

        QTRY_VERIFY_WITH_TIMEOUT(!route.window->flow()->isJoinFirst(), 60000);
        QCOMPARE(route.window->stackedWidget()->currentIndex(), int(NCMeetingWidget::MEETING_TAB_ALL));
        QCOMPARE(adapter->getCurrentMeetingId(), mid);
        QVERIFY(adapter->isInMeeting());
        const std::vector<kelo::test::RoomRequest> joins = server.requests("/join");
        QCOMPARE(joins.size(), size_t(1));
        QCOMPARE(joins.at(0).field("mid"), std::to_string(mid));
        bool listed = false;
        for (const kelo::test::FakeRoomMember& m : server.members(mid))
            listed = listed || m.uid == kOwnUid;
        QVERIFY(listed);

        // The home page heard of the success: its dialog closed.
        QTRY_VERIFY_WITH_TIMEOUT(home->joinPanel()->isHidden(), 30000);
    }
};

} // namespace home_join_flow_test

int main(int argc, char** argv) {
    using namespace home_join_flow_test;
    QTemporaryDir temp;
    qputenv("HOME", temp.path().toUtf8());
    qputenv("XDG_CONFIG_HOME", (temp.path() + "/.config").toUtf8());
    qputenv("XDG_DATA_HOME", (temp.path() + "/.local/share").toUtf8());
    QApplication app(argc, argv);
    kelo::setupApplication(app);
    HomeJoinFlowTest tc;
    return QTest::qExec(&tc, argc, argv);
}
#include "home_join_flow_test.moc"
