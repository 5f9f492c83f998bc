// Two members end to end through the meeting window: kelo-cloud and kelo-member run as child
// processes; this process is the program's side, the meeting window over the real adapter and
// meeting library on an X server of its own. The window creates a meeting, kelo-member joins it
// by code with its synthetic camera, and the member's tile on the window's grid shows that camera:
// the grabbed tile is close to the camera's own picture of the number it shows. When the member
// leaves, his tile goes.
#include <QApplication>
#include <QDeadlineTimer>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QTextBrowser>
#include <QtTest>

#include <confkit/confkit.h>
#include <journal/xlog.h>
#include <norvicore/proto_my_info.h>
#include <support/log_capture.h>
#include <support/xvfb.h>

#include "doors/adapter/nc_sdk_adapter.h"
#include "media/layout/nc_video_layout_widget.h"
#include "media/video/nc_video_top_widget.h"
#include "media/video/nc_video_widget.h"
#include "meeting/bottombar/nc_meeting_bottom_bar.h"
#include "meeting/window/nc_meeting_widget.h"
#include "meeting/window/system_events.h"
#include "shell/config/nc_config.h"
#include "shell/widgets/app_setup.h"
#include "two_member_fixture.h"
#include "meeting/window/video_pass.h"

using two_member_fixture::CountingRenderer;

namespace meeting_two_member_e2e_test {

constexpr uint64_t kOwn = 9007199254745101ULL;
constexpr uint64_t kRobo = 9007199254745102ULL;
constexpr int kStepMs = 90000;

NCVideoWidget* memberTile(NCMeetingWidget& window, uint64_t uid) {
    for (NCVideoWidget* tile : window.videoLayoutWidget()->getUseWidgetQueue())
        if (!tile->isShareTile() && tile->getUserKey().uid == uid) return tile;
    return nullptr;
}

#define WAIT_FOR(expr) QVERIFY2(two_member_fixture::waitUntil([&] { return bool(expr); }, kStepMs), #expr)

// The logged lines that hold any of the pieces, for a failure's message.
std::string linesWith(const std::string& text, std::initializer_list<const char*> pieces) {
    std::string lines;
    std::size_t begin = 0;
    while (begin < text.size()) {
        std::size_t end = text.find('\n', begin);
        if (end == std::string::npos) end = text.size();
        const std::string line = text.substr(begin, end - begin);
        for (const char* piece : pieces) {
            if (line.find(piece) != std::string::npos) {
                lines += line + "\n";
                break;
            }
        }
        begin = end + 1;
    }
    return lines;
}

bool subscribed(const NCSDKAdapter& adapter, uint64_t uid) {
    for (const UserKey& key : adapter.subscribedUsers())
        if (key.uid == uid) return true;
    return false;
}

} // namespace meeting_two_member_e2e_test

using namespace meeting_two_member_e2e_test;

class MeetingTwoMemberE2eTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() {
        QVERIFY2(cloud.start(), cloud.error().c_str());
        ProtoMyInfo* info = ProtoMyInfo::instance();
        info->setUid(kOwn);
        info->setDeviceType(4);
        info->setAppid(1);
        info->setDeviceId("dev-two-member");
        NCConfig::getInstance();
    }

    void remoteCameraInItsTile() {
        kelo::test::LogCapture log;
        NCSDKAdapter adapter(confkit::ConfkitFactory::getMeetingInterface(), nullptr, true);
        adapter.setAppInfo(1, 4, 2, 0, "dev-two-member", "desk");
        NCUser login;
        login.userId = kOwn;
        login.cookie = "two-member-session";
        login.tenantId = 1;
        adapter.setLoginInfo(login);

        kelo::meetingwindow::SystemEvents events;
        NCMeetingWidget::Options options;
        options.adapter = &adapter;
        options.ask = [](const kelo::meetingwindow::Question&) { return 1; };
        options.rendererFactory = two_member_fixture::countingFactory();
        options.recordingStatus = [] { return 0; };
        options.recordingLeave = [] {};
        options.systemEvents = &events;
        options.isOnline = [] { return true; };
        NCMeetingWidget window(options);
        window.setCurStackedWidget(NCMeetingWidget::PageCreating);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        window.pCreateMeeting(false);
        WAIT_FOR(!window.flow()->isJoinFirst());
        const QString code = adapter.getInviteCode();
        QVERIFY(!code.isEmpty());
        // The own tile; then the own camera goes off, as its button turns it off: the tile stays,
        // without video, with its avatar.
        WAIT_FOR(memberTile(window, kOwn) != nullptr && memberTile(window, kOwn)->isPlaying());
        adapter.stopCaptureVideo();
        emit window.bottomBar()->videoStatusChanged(false);
        NCVideoWidget* own = memberTile(window, kOwn);
        QVERIFY(own != nullptr);
        WAIT_FOR(!own->overlay()->avatarText()->isHidden());
        QVERIFY(adapter.subscribedUsers().empty());

        two_member_fixture::RemoteMember robo(cloud, code.toStdString(), kRobo, "Robo");
        QVERIFY2(robo.started(), robo.output().c_str());
        QVERIFY2(robo.waitJoined(), robo.output().c_str());

        // Media connect with the second member; his tile on page 1 beside the own one, his camera
        // asked for and played into it.
        WAIT_FOR(window.flow()->isConnected());
        NCVideoWidget* tile = nullptr;
        WAIT_FOR((tile = memberTile(window, kRobo)) != nullptr);
        QCOMPARE(window.stackedWidget()->currentIndex(), int(NCMeetingWidget::MEETING_TAB_ALL));
        WAIT_FOR(subscribed(adapter, kRobo));
        QVERIFY(!subscribed(adapter, kOwn));
        QVERIFY(tile->isPlaying());
        QCOMPARE(memberTile(window, kOwn), own);
        WAIT_FOR(tile->overlay()->getMeetingName() == QString("Robo"));
        auto* renderer = dynamic_cast<CountingRenderer*>(tile->renderer());
        QVERIFY(renderer != nullptr);
        WAIT_FOR(renderer->pictures() >= 20);

        // The grabbed tile against the camera's picture of the number it paints, taken together;
        // a blank (the tile's video started again) is waited out with the next picture.
        CountingRenderer::Shown shown;
        const QDeadlineTimer deadline(kStepMs);
        while ((shown = renderer->grabShown()).blank && !deadline.hasExpired()) {
            const int after = shown.pictures;
            WAIT_FOR(renderer->pictures() > after);
        }
        double psnr = 0;
        std::string why;
        QVERIFY2(two_member_fixture::shownPsnr(shown, psnr, why), why.c_str());
        qInfo("member tile: %s, luma PSNR %.1f dB", why.c_str(), psnr);
        QVERIFY2(psnr >= 25.0, qPrintable(QString::number(psnr) + QStringLiteral(" dB: ") + QString::fromStdString(why)));

        // His network reports (he posts them as the proxy answers his sender reports) reach the
        // download policy: it adjusts for one peer, and from then on never finds none. After the
        // first, it adjusts again only when his reported bitrate moves by more than 50 kbit/s or
        // the network's state changes: a few times within seconds while his encoder climbs to its
        // rate, but under a sanitizer his encoder stays below the rates that move it. So the
        // policy is watched for three adjustments or 30 s of his reports, whichever comes first.
        const std::string adjusted = "download adjust peerCount=1";
        WAIT_FOR(log.contains(adjusted));
        if (!two_member_fixture::waitUntil([&] { return log.count(adjusted) >= 3; }, 30000)) {
            qInfo("download adjustments for his reports in 30 s: %zu; the policy's lines:\n%s", log.count(adjusted),
                  linesWith(log.text(), {"VSPDLPolicy::", "NetLevelChange"}).c_str());
        }
        const std::string text = log.text();
        const std::string afterFirst = text.substr(text.find(adjusted));
        QVERIFY2(afterFirst.find("adjust failed, no peer") == std::string::npos,
                 "the download policy lost its peer while he was in the meeting");

        // He leaves: his tile goes and he is no longer asked for.
        const int exitCode = robo.leave();
        QVERIFY2(exitCode == 0, (std::to_string(exitCode) + "\n" + robo.output()).c_str());
        WAIT_FOR(memberTile(window, kRobo) == nullptr);
        QVERIFY(!subscribed(adapter, kRobo));
        QCOMPARE(memberTile(window, kOwn), own);

        QVERIFY(window.close());
        WAIT_FOR(!adapter.isInMeeting());
    }

private:
    two_member_fixture::LocalCloud cloud;
};

int main(int argc, char** argv) {
    QTemporaryDir home;
    qputenv("HOME", home.path().toUtf8());
    qputenv("XDG_CONFIG_HOME", (home.path() + "/.config").toUtf8());
    qputenv("XDG_DATA_HOME", (home.path() + "/.local/share").toUtf8());
    // A small screen keeps the window's software OpenGL cheap on a loaded machine; the steps
    // have deadlines of their own.
    if (qEnvironmentVariableIsEmpty("QTEST_FUNCTION_TIMEOUT")) qputenv("QTEST_FUNCTION_TIMEOUT", "900000");
    kelo::test::XvfbServer xvfb(1024, 640);
    if (!xvfb.ok()) {
        qWarning("no X server for the meeting window: %s", xvfb.error().c_str());
        return 1;
    }
    qputenv("QT_QPA_PLATFORM", "xcb");
    qputenv("LIBGL_ALWAYS_SOFTWARE", "1");
    if (const char* logs = std::getenv("KELO_TEST_LOG_FOLDER")) xlog::init(std::string(logs));
    QApplication app(argc, argv);
    kelo::setupApplication(app);
    MeetingTwoMemberE2eTest tc;
    return QTest::qExec(&tc, argc, argv);
}
#include "meeting_two_member_e2e_test.moc"
