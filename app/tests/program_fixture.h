// The whole program in a test's own process, against the local stand-ins: kelo-cloud (every cloud
// service on 127.0.0.1) and kelo-member (a second member with the synthetic camera and a tone)
// run as processes of their own, their output read line by line; the program's own main window
// (with the program's adapter, web client, settings and meeting library) is driven through
// QtTest as a user would drive it.
//
//     int main(int argc, char** argv) {
//         QTemporaryDir home;
//         program_fixture::isolateHome(home.path(), "900000");
//         kelo::test::XvfbServer xvfb(1024, 640);
//         program_fixture::Cloud cloud;                 // before any of the program's objects
//         if (!cloud.start("kelo-e2e-env")) ...
//         program_fixture::useSyntheticDevicesAndDisplay();
//         qputenv("KELO_AUDIO_DEVICE", ...);            // the audio device is each test's own
//         ...
//     }
//     // in the test:
//     program_fixture::prepareWebClient();
//     m_window = std::make_unique<NCAppMainWindow>(program_fixture::windowOptions());
//     program_fixture::signInBySmsCode(m_window.get(), *cloud.process, "13800000000", kStepMs);
//     program_fixture::createMeetingFromHome(m_window.get(), kStepMs, mid, code);
//
// The helpers that sign in and create check with QVERIFY: the caller's test function fails with
// them (QTest::currentTestFailed()). Header-only; every name lives in the namespace
// program_fixture.
#pragma once

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QListWidget>
#include <QProcess>
#include <QRegularExpression>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QtTest>

#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include <journal/xlog.h>
#include <norvicore/proto_my_info.h>
#include <support/xvfb.h>

#include "doors/adapter/nc_sdk_adapter.h"
#include "doors/web/nc_http_manager.h"
#include "home/pages/nc_home_pages_widget.h"
#include "media/layout/nc_video_layout_widget.h"
#include "media/video/nc_video_widget.h"
#include "meeting/members/member_list_model.h"
#include "meeting/window/nc_meeting_widget.h"
#include "program/mainwindow/app_startup.h"
#include "program/mainwindow/nc_app_main_window.h"
#include "shell/config/nc_config.h"
#include "shell/widgets/app_setup.h"
#include "shell/widgets/nc_button.h"
#include "tests/child_process.h"
#include "tests/cloud_settings.h"

namespace program_fixture {

using kelo::cloud::ChildProcess;

// A child that dies with this process, also when the test aborts (a watchdog, a crash).
inline std::vector<std::string> diesWithParent(std::vector<std::string> args) {
    args.insert(args.begin(), {"/usr/bin/setpriv", "--pdeathsig", "KILL"});
    return args;
}

// A new empty file in /tmp named after stem.
inline std::string tempName(const char* stem) {
    std::string name = std::string("/tmp/") + stem + "-XXXXXX";
    const int fd = ::mkstemp(&name[0]);
    if (fd >= 0) ::close(fd);
    return name;
}

// The resident size of this process (the program's, in the tests that run it in-process), MiB.
inline double residentMiB() {
    std::ifstream statm("/proc/self/statm");
    long pages = 0;
    long resident = 0;
    statm >> pages >> resident;
    return double(resident) * double(::sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

// Sets the KELO_* exports of kelo-cloud's settings file in this process; how many were set.
inline int exportSettings(const std::string& path) {
    return kelo::cloud::exportCloudSettings(path);
}

// A line of a child's output, looked for while the event loop runs (the program's requests and
// timers go on meanwhile): true once a line that `wanted` accepts came; line gets the first such.
// It reads without consuming, so QTRY_* may ask again for the same line.
inline bool lineCame(const ChildProcess& process, const std::function<bool(const std::string&)>& wanted,
                     std::string& line) {
    for (const std::string& l : process.lines()) {
        if (wanted(l)) {
            line = l;
            return true;
        }
    }
    return false;
}
inline bool lineCame(const ChildProcess& process, const std::string& prefix, std::string& line) {
    return lineCame(process, [&](const std::string& l) { return l.compare(0, prefix.size(), prefix) == 0; }, line);
}

// Its exit code once it ended, with the event loop running meanwhile; -1 after ms.
inline int exitCode(ChildProcess& process, int ms) {
    QElapsedTimer clock;
    clock.start();
    int code = -1;
    while ((code = process.waitExit(std::chrono::milliseconds(0))) == -1 && clock.elapsed() < ms) {
        QTest::qWait(20);
    }
    return code;
}

template <typename T>
T* child(QWidget* root, const char* name) {
    return root == nullptr ? nullptr : root->findChild<T*>(QString::fromLatin1(name));
}

// The tile of a member's camera on the meeting window's grid.
inline NCVideoWidget* memberTile(NCMeetingWidget* window, uint64_t uid) {
    for (NCVideoWidget* tile : window->videoLayoutWidget()->getUseWidgetQueue()) {
        if (!tile->isShareTile() && tile->getUserKey().uid == uid) {
            return tile;
        }
    }
    return nullptr;
}

// A picture of the window, saved in the folder the test runs in.
inline void saveShot(QWidget* window, const char* file) {
    window->repaint();
    const QString path = QDir::current().filePath(QString::fromLatin1(file));
    if (window->grab().save(path, "PNG")) {
        qInfo("picture saved: %s", qPrintable(path));
    } else {
        qWarning("picture not saved: %s", qPrintable(path));
    }
}

// One ffprobe entry of a file (e.g. "format=duration", "stream=codec_type"), its lines joined
// by commas; empty when ffprobe failed.
inline QString probe(const QString& path, const QString& entries, int ms) {
    QProcess process;
    process.start(QStringLiteral("ffprobe"), {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-show_entries"),
                                              entries, QStringLiteral("-of"), QStringLiteral("csv=p=0"), path});
    if (!process.waitForFinished(ms) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        return QString();
    }
    return QString::fromUtf8(process.readAllStandardOutput()).trimmed().replace(QLatin1Char('\n'), QLatin1Char(','));
}

// kelo-cloud, started before any of the program's objects exist: its settings go into this
// process's environment. The QR code is confirmed only after an hour, so that the login window
// stays for the SMS sign-in. Its RTMP server runs only when asked for (rtmp).
struct Cloud {
    std::string envFile;
    std::unique_ptr<ChildProcess> process;
    QString error;

    bool start(const char* envStem, std::chrono::milliseconds deadline = std::chrono::seconds(90), bool rtmp = false) {
        envFile = tempName(envStem);
        std::vector<std::string> args{KELO_CLOUD_PROGRAM, "--qr-confirm-after", "3600", "--env-file", envFile};
        if (!rtmp) {
            args.push_back("--no-rtmp");
        }
        process = std::make_unique<ChildProcess>(diesWithParent(args));
        if (!process->started()) {
            error = QString::fromStdString(process->error());
            return false;
        }
        std::string line;
        if (!process->waitForLine("ready", line, deadline)) {
            error = QStringLiteral("kelo-cloud did not get ready:\n") + QString::fromStdString(process->output());
            return false;
        }
        if (exportSettings(envFile) < 10) {
            error = QStringLiteral("kelo-cloud's settings file is short: ") + QString::fromStdString(envFile);
            return false;
        }
        if (rtmp && qEnvironmentVariableIsEmpty("KELO_RTMP_HOST")) {
            error = QStringLiteral("kelo-cloud has no RTMP server:\n") + QString::fromStdString(process->output());
            return false;
        }
        return true;
    }
    ~Cloud() {
        if (!envFile.empty()) std::remove(envFile.c_str());
    }
};

// The environment kelo-member would have from a shell: none of the program's audio settings.
inline std::vector<std::string> memberEnvironment() {
    return {"KELO_AUDIO_DEVICE", "KELO_AUDIO_IN", "KELO_AUDIO_OUT"};
}

// A home, settings and runtime folder of the test's own; nothing reaches a desktop's keyring.
// QtTest's limit per test function is functionTimeoutMs unless the caller's environment sets one.
inline void isolateHome(const QString& home, const char* functionTimeoutMs) {
    qputenv("HOME", home.toUtf8());
    qputenv("XDG_CONFIG_HOME", (home + "/.config").toUtf8());
    qputenv("XDG_DATA_HOME", (home + "/.local/share").toUtf8());
    qputenv("XDG_RUNTIME_DIR", home.toUtf8());
    qunsetenv("DBUS_SESSION_BUS_ADDRESS");
    if (qEnvironmentVariableIsEmpty("QTEST_FUNCTION_TIMEOUT")) {
        qputenv("QTEST_FUNCTION_TIMEOUT", functionTimeoutMs);
    }
}

// The synthetic camera and screen source, the online check against this machine, the X server
// with software OpenGL, the program's meta types and (when KELO_TEST_LOG_FOLDER names a folder)
// its log. The audio device is each test's own.
inline void useSyntheticDevicesAndDisplay() {
    qputenv("KELO_CAMERA_SOURCE", "synthetic");
    qputenv("KELO_CAPTURER", "synthetic");
    if (qEnvironmentVariableIsEmpty("KELO_PING_HOST")) {
        qputenv("KELO_PING_HOST", "127.0.0.1");
    }
    qputenv("QT_QPA_PLATFORM", "xcb");
    qputenv("LIBGL_ALWAYS_SOFTWARE", "1");
    kelo::mainwindow::registerMetaTypes();
    if (const char* logs = std::getenv("KELO_TEST_LOG_FOLDER")) {
        xlog::init(std::string(logs));
    }
}

// The program's web client on the environment its settings name, with this machine's device id.
inline void prepareWebClient() {
    NCConfig* config = NCConfig::getInstance();
    ProtoMyInfo::instance()->setDeviceId(NCConfig::getUuid().toStdString());
    NCHttpManager::instance()->setEnv(kelo::mainwindow::environmentNumber(config->isReleaseEnv()));
}

// The program's own window and services; only its modal questions are answered here (leave the
// meeting, quit, the host's all-mute: confirmed, members may not unmute themselves), and the end
// of the event loop is not run. The tiles draw with the factory given (the program's own when
// none is).
inline NCAppMainWindow::Options windowOptions(kelo::tiles::RendererFactory renderers = {}) {
    NCAppMainWindow::Options options;
    options.confirmQuit = [](QWidget*) { return true; };
    options.confirmSignOutWhileRecording = [](QWidget*) { return true; };
    options.quitApplication = [] {};
    options.makeMeetingWindow = [renderers] {
        NCMeetingWidget::Options meeting;
        meeting.adapter = NCSDKAdapter::getAdapter();
        // The leave question while recording is the program's own box, for the walk to answer;
        // every other question is answered yes.
        meeting.ask = [](const kelo::meetingwindow::Question& question) {
            if (question.name == QLatin1String("leaveMeetingBox")) {
                return NCMeetingWidget::askWithMessageBox(QApplication::activeWindow(), question);
            }
            return 1;
        };
        meeting.askAllMute = [](bool) { return 1; };
        meeting.rendererFactory = renderers;
        return new NCMeetingWidget(meeting);
    };
    return options;
}

// Sign-in by SMS code: the login-type button walks to the SMS page, the number is typed, the
// code asked for, read from kelo-cloud's output and typed, and login clicked (beforeLogin runs
// just before); done once the home window shows and the program is online.
inline void signInBySmsCode(NCAppMainWindow* w, const ChildProcess& cloud, const char* mobile, int stepMs,
                            const std::function<void()>& beforeLogin = {}) {
    QTRY_VERIFY_WITH_TIMEOUT(w->pageStack()->currentWidget() != nullptr, stepMs);
    for (int i = 0; i < 3 && w->pageStack()->currentWidget()->objectName() != "KeloVerificationCodeLoginWidget";
         ++i) {
        w->loginTypeButton()->click();
    }
    QWidget* page = w->pageStack()->currentWidget();
    QCOMPARE(page->objectName(), QStringLiteral("KeloVerificationCodeLoginWidget"));
    auto* phone = child<QLineEdit>(page, "m_pTelephoneEdit");
    auto* code = child<QLineEdit>(page, "m_pVerificationCodeEdit");
    auto* ask = child<NCButton>(page, "queryVerificationCodeButton");
    auto* login = child<NCButton>(page, "codeLoginButton");
    QVERIFY(phone && code && ask && login);

    QTest::keyClicks(phone, QString::fromLatin1(mobile));
    QCOMPARE(phone->text(), QString::fromLatin1(mobile));
    QTRY_VERIFY_WITH_TIMEOUT(ask->isEnabled(), stepMs);
    ask->click();
    std::string line;
    const std::string printed = std::string("SMS code for ") + mobile + ": ";
    QTRY_VERIFY2_WITH_TIMEOUT(lineCame(cloud, printed, line), cloud.output().c_str(), stepMs);
    const QString smsCode = QString::fromStdString(line.substr(printed.size()));
    QVERIFY2(QRegularExpression(QStringLiteral("^[0-9]{6}$")).match(smsCode).hasMatch(), line.c_str());
    QTest::keyClicks(code, smsCode);
    if (beforeLogin) beforeLogin();
    QTRY_VERIFY_WITH_TIMEOUT(login->isEnabled(), stepMs);
    login->click();
    QTRY_VERIFY_WITH_TIMEOUT(w->homeWindow() != nullptr && w->homeWindow()->isVisible(), stepMs);
    // The home page acts only while the program is online (it pings this machine).
    QTRY_VERIFY_WITH_TIMEOUT(NCSDKAdapter::getAdapter()->isNetworkOnline(), stepMs);
}

// The home page's first action starts a meeting of the user's own; done once the meeting window
// shows it with its id and code.
inline void createMeetingFromHome(NCAppMainWindow* w, int stepMs, uint64_t& mid, std::string& code) {
    NCSDKAdapter* adapter = NCSDKAdapter::getAdapter();
    mid = 0;
    code.clear();
    QTRY_VERIFY_WITH_TIMEOUT(w->homeWindow() != nullptr && w->homeWindow()->isVisible() && w->meetingWindow() == nullptr,
                             stepMs);
    auto* actions = child<QListWidget>(w->homeWindow(), "homeActionList");
    QVERIFY(actions != nullptr && actions->count() >= 1);
    const QRect start = actions->visualItemRect(actions->item(0));
    QVERIFY(!start.isEmpty());
    QTest::mouseClick(actions->viewport(), Qt::LeftButton, Qt::NoModifier, start.center());
    QTRY_VERIFY_WITH_TIMEOUT(w->meetingWindow() != nullptr, stepMs);
    QTRY_VERIFY_WITH_TIMEOUT(adapter->isInMeeting() && adapter->getCurrentMeetingId() != 0, stepMs);
    QTRY_VERIFY_WITH_TIMEOUT(!adapter->getInviteCode().isEmpty(), stepMs);
    QTRY_VERIFY_WITH_TIMEOUT(w->meetingWindow()->isVisible(), stepMs);
    mid = adapter->getCurrentMeetingId();
    code = adapter->getInviteCode().toStdString();
}

// The main of a long run of the whole program (the soak, the meeting of 30): a home of its own
// with an hour per test function, an X server of 1280x800, kelo-cloud (its settings file named
// after envStem; its RTMP server with rtmp) with cloudSeen pointing at it while the test case
// TestCase runs in the program's application, the synthetic devices and the null audio device
// (unless `prepare`, given the home folder, sets others up); kelo-cloud is stopped at the end.
template <typename TestCase>
int runLongProgramTest(int argc, char** argv, const char* envStem, Cloud*& cloudSeen,
                       std::chrono::milliseconds deadline, bool rtmp = false,
                       const std::function<bool(const QString& home)>& prepare = nullptr) {
    QTemporaryDir home;
    isolateHome(home.path(), "3600000");
    kelo::test::XvfbServer xvfb(1280, 800);
    if (!xvfb.ok()) {
        qWarning("no X server for the program: %s", xvfb.error().c_str());
        return 1;
    }
    Cloud cloud;
    if (!cloud.start(envStem, deadline, rtmp)) {
        qWarning("%s", qPrintable(cloud.error));
        return 1;
    }
    cloudSeen = &cloud;
    useSyntheticDevicesAndDisplay();
    qputenv("KELO_AUDIO_DEVICE", "null");
    // A test's own settings (its devices) before the program starts.
    if (prepare && !prepare(home.path())) {
        return 1;
    }
    int result = 0;
    {
        QApplication app(argc, argv);
        kelo::setupApplication(app);
        TestCase tc;
        result = QTest::qExec(&tc, argc, argv);
    }
    cloud.process->signal(SIGTERM);
    cloud.process->waitExit(std::chrono::seconds(30));
    cloudSeen = nullptr;
    return result;
}

// kelo-member joins the window's meeting by its code, under name, with further arguments and
// without the settings of this process named in dropped: done once it printed "joined meeting
// <mid> as <uid>" and the meeting window lists it; member and uid get it.
inline void memberJoinsByCode(NCAppMainWindow* w, const Cloud& cloud, const std::string& code, const char* name,
                              const std::vector<std::string>& extra, std::vector<std::string> dropped, int stepMs,
                              std::unique_ptr<ChildProcess>& member, uint64_t& uid) {
    uid = 0;
    const uint64_t mid = NCSDKAdapter::getAdapter()->getCurrentMeetingId();
    QVERIFY(w->meetingWindow() != nullptr && mid != 0 && !code.empty());
    std::vector<std::string> args = {KELO_MEMBER_PROGRAM, "--code", code, "--name", name, "--env-file", cloud.envFile};
    args.insert(args.end(), extra.begin(), extra.end());
    member = std::make_unique<ChildProcess>(diesWithParent(args), std::move(dropped));
    QVERIFY2(member->started(), member->error().c_str());
    std::string line;
    const std::string joined = "joined meeting " + std::to_string(mid) + " as ";
    // Waited for here rather than with QTRY: a join that comes after the deadline would have
    // QTestLib's message about the deadline replace the member's output, which says where it was.
    QElapsedTimer clock;
    clock.start();
    while (!lineCame(*member, joined, line) && clock.elapsed() < stepMs) {
        QTest::qWait(20);
    }
    QVERIFY2(lineCame(*member, joined, line),
             (std::string(name) + " not joined after " + std::to_string(clock.elapsed()) + " ms: " + member->output())
                 .c_str());
    uid = std::strtoull(line.substr(joined.size()).c_str(), nullptr, 10);
    QVERIFY(uid != 0);
    QTRY_VERIFY_WITH_TIMEOUT(w->meetingWindow()->memberListItemMgr()->isListed(uid), stepMs);
}

} // namespace program_fixture
