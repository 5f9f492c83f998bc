// Screen sharing for real, on an X server of the test's own: the meeting window over the
// program's adapter and meeting library against kelo-cloud, and kelo-member as the other member.
// The own share, started by the bottom bar's button after its countdown, reaches the other
// member; the other member's share plays in the share tile, whose grabbed pixels show a picture.
#include <QApplication>
#include <QOpenGLWidget>
#include <QStackedWidget>
#include <QtTest>

#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include <norvicore/proto_my_info.h>
#include <support/xvfb.h>

#include "shell/widgets/app_setup.h"
#include "child_process.h"
#include "cloud_settings.h"
#include "doors/adapter/nc_sdk_adapter.h"
#include "media/layout/nc_video_layout_widget.h"
#include "media/video/nc_video_widget.h"
#include "meeting/bottombar/nc_meeting_bottom_bar.h"
#include "meeting/window/nc_meeting_widget.h"
#include "meeting/window/share_view.h"
#include "meeting/window/system_events.h"
#include "shell/config/nc_config.h"
#include "shell/widgets/nc_icon_title_button.h"
#include "meeting_window_seams.h"

using kelo::cloud::ChildProcess;

namespace meeting_share_real_test {

constexpr uint64_t kOwn = 5150;
constexpr uint64_t kSharer = 9002;
constexpr std::chrono::seconds kStep(60);
// A member's start reaches its first line of a meeting only after its process has loaded about
// 270 shared libraries (most of them behind the video capture library), which takes 0.7 s of
// processor time on an idle machine and a minute or more when several such tests share two
// loaded cores.
constexpr std::chrono::seconds kStart(180);

std::string tempName(const char* stem) {
    std::string name = std::string("/tmp/") + stem + "-XXXXXX";
    const int fd = ::mkstemp(&name[0]);
    if (fd >= 0)
        ::close(fd);
    return name;
}

// Sets the KELO_* exports of kelo-cloud's settings file; how many there were.
int readEnvFile(const std::string& path) {
    return kelo::cloud::exportCloudSettings(path);
}

// Spread of the luma of a grabbed picture: a flat or blank tile has almost none.
double lumaSpread(const QImage& image) {
    double sum = 0;
    double squares = 0;
    int n = 0;
    for (int y = 0; y < image.height(); y += 2) {
        for (int x = 0; x < image.width(); x += 2) {
            const QColor c = image.pixelColor(x, y);
            const double l = 0.299 * c.red() + 0.587 * c.green() + 0.114 * c.blue();
            sum += l;
            squares += l * l;
            ++n;
        }
    }
    if (n == 0)
        return 0;
    const double mean = sum / n;
    return std::sqrt(std::max(0.0, squares / n - mean * mean));
}

} // namespace meeting_share_real_test

using namespace meeting_share_real_test;

class MeetingShareRealTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() {
        m_envFile = tempName("kelo-share-test-env");
        m_cloud.reset(new ChildProcess({KELO_CLOUD_PROGRAM, "--no-rtmp", "--env-file", m_envFile}));
        QVERIFY2(m_cloud->started(), m_cloud->error().c_str());
        std::string line;
        QVERIFY2(m_cloud->waitForLine("ready", line, kStart), m_cloud->output().c_str());
        QVERIFY(readEnvFile(m_envFile) > 10);
        qputenv("KELO_AUDIO_DEVICE", "null");
        qputenv("KELO_CAMERA_SOURCE", "synthetic");
        qputenv("KELO_CAPTURER", "synthetic");
        kelo::test::setOwnIdentity(kOwn);
    }

    void shareBothWays() {
        // The program's own adapter: the screen tools reach the meeting through it too.
        NCSDKAdapter* adapter = NCSDKAdapter::getAdapter();
        m_adapter = adapter;
        adapter->setAppInfo(1, 4, 2, 0, "dev-5150", "desk");
        NCUser login;
        login.userId = kOwn;
        login.cookie = "cookie-5150";
        login.tenantId = 1;
        adapter->setLoginInfo(login);

        kelo::meetingwindow::SystemEvents events;
        NCMeetingWidget::Options options;
        options.ask = [](const kelo::meetingwindow::Question&) { return 1; };
        options.recordingStatus = [] { return 0; };
        options.recordingLeave = [] {};
        options.systemEvents = &events;
        options.isOnline = [] { return true; };
        options.barServices.online = [] { return true; };
        QStringList toasts; // what the bar told the user, said when a step fails
        options.barServices.toast = [&toasts](const QString& id, const QString&) { toasts << id; };
        options.barServices.ask = [](const QString&) { return 1; };
        options.barServices.openUrl = [](const QString&) {};
        options.barServices.deviceSource = [](std::vector<confkit::MediaDeviceItem>*,
                                              std::vector<confkit::MediaDeviceItem>*,
                                              std::vector<confkit::MediaDeviceItem>*) {};
        NCMeetingWidget window(options);
        kelo::meetingwindow::ShareView* share = window.shareView();
        window.setCurStackedWidget(NCMeetingWidget::PageCreating);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        window.pCreateMeeting(false);
        QTRY_VERIFY_WITH_TIMEOUT(!window.flow()->isJoinFirst(), 60000);
        const QString code = adapter->getInviteCode();
        QVERIFY(!code.isEmpty());

        // The other member, who shares nothing yet.
        std::string line;
        ChildProcess watcher({KELO_MEMBER_PROGRAM, "--code", code.toStdString(), "--uid", "9001", "--name", "Robo",
                              "--env-file", m_envFile},
                             {"KELO_AUDIO_DEVICE=null"});
        QVERIFY2(watcher.waitForLine("joined meeting", line, kStart), watcher.output().c_str());

        // The own share: the button, three seconds of countdown, then the share reaches Robo.
        QSignalSpy hideMain(&window, &NCMeetingWidget::hideMainWidget);
        window.bottomBar()->onShareButtonAction();
        QVERIFY2(share->countingDown(), qPrintable(QString("in meeting %1, %2 members, toasts: %3")
                                                       .arg(adapter->isInMeeting())
                                                       .arg(adapter->getMeetingMembers().size())
                                                       .arg(toasts.join(", "))));
        QVERIFY(window.shareCountDownPanel()->isVisible());
        QTRY_VERIFY_WITH_TIMEOUT(!share->countingDown(), 20000);
        QCOMPARE(hideMain.count(), 1);
        QCOMPARE(share->curShareKey().uid, kOwn);
        QVERIFY(share->toolsVisible());
        QVERIFY2(watcher.waitForLine("share started by 5150", line, kStep), watcher.output().c_str());
        QTRY_VERIFY_WITH_TIMEOUT(adapter->isSharing(), 30000);

        // The floating toolbar's stop ends it for Robo too.
        share->onStopCastBtnClick();
        QVERIFY2(watcher.waitForLine("share stopped by 5150", line, kStep), watcher.output().c_str());
        QCOMPARE(share->curShareKey().uid, uint64_t(0));
        window.showNormal();

        // A second member shares its screen: the window turns to the share page and the share
        // tile shows its picture.
        ChildProcess sharer({KELO_MEMBER_PROGRAM, "--code", code.toStdString(), "--uid", std::to_string(kSharer),
                             "--name", "Sue", "--env-file", m_envFile, "--share"},
                            {"KELO_AUDIO_DEVICE=null"});
        QVERIFY2(sharer.waitForLine("sharing the screen", line, kStart),
                 (sharer.output() + "exit " + std::to_string(sharer.waitExit(std::chrono::seconds(0)))).c_str());
        QTRY_COMPARE_WITH_TIMEOUT(share->playingKey().uid, kSharer, 60000);
        QCOMPARE(window.stackedWidget()->currentIndex(), int(NCMeetingWidget::MEETING_TAB_SCREEN));
        NCShareVideoWidget* tile = window.screenLayoutWidget()->getSharePlayer();
        QVERIFY(tile != nullptr);
        QCOMPARE(tile->getMeetingName(), QString("Sue-屏幕共享中"));
        QTRY_VERIFY_WITH_TIMEOUT(tile->playCount() >= 10, 60000);
        auto* view = qobject_cast<QOpenGLWidget*>(tile->rendererWidget());
        QVERIFY(view != nullptr);
        double spread = 0;
        QTRY_VERIFY_WITH_TIMEOUT((spread = lumaSpread(view->grabFramebuffer())) > 10, 30000);
        qInfo("share pictures played %d, grabbed luma spread %.1f", tile->playCount(), spread);

        // Sue leaves: her share ends and the tile is idle again.
        sharer.signal(SIGTERM);
        {
            // A status other than 0 (66: a ThreadSanitizer report) says why in its last lines.
            const int status = sharer.waitExit(kStep);
            QVERIFY2(status == 0, ("exit " + std::to_string(status) + "\n" + sharer.lastLines()).c_str());
        }
        QTRY_COMPARE_WITH_TIMEOUT(share->playingKey().uid, uint64_t(0), 60000);
        watcher.signal(SIGTERM);
        {
            // A status other than 0 (66: a ThreadSanitizer report) says why in its last lines.
            const int status = watcher.waitExit(kStep);
            QVERIFY2(status == 0, ("exit " + std::to_string(status) + "\n" + watcher.lastLines()).c_str());
        }
        QVERIFY(window.close());
        qInfo("the window is closed: the meeting is left");
        QTRY_VERIFY_WITH_TIMEOUT(!adapter->isInMeeting(), 60000);
    }

    void cleanupTestCase() {
        // The program's end, as the program has it: a meeting a failed step left is left here,
        // while the services still run, and not by the adapter's static going at exit, when the
        // library's worker would write its leave with the JSON writer already gone.
        if (m_adapter != nullptr)
            m_adapter->shutdown();
        if (m_cloud) {
            m_cloud->signal(SIGTERM);
            m_cloud->waitExit(kStep);
        }
        std::remove(m_envFile.c_str());
    }

private:
    std::string m_envFile;
    std::unique_ptr<ChildProcess> m_cloud;
    NCSDKAdapter* m_adapter = nullptr;
};

int main(int argc, char** argv) {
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
    MeetingShareRealTest tc;
    return QTest::qExec(&tc, argc, argv);
}
#include "meeting_share_real_test.moc"
