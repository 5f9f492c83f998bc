// The program's memory over many meetings and many page changes (label soak, outside the default
// suite: `ctest -L soak`).
//
// The program's own main window (with its adapter, web client, settings and meeting library)
// lives in this process on an X server of the test's own, as in the end-to-end test of the whole
// program; kelo-cloud and kelo-member run as processes of their own.
//
//   rounds: 20 times the home page creates a meeting, kelo-member joins it and shows in its tile,
//           the meeting window closes and leaves. The resident size is read before each create
//           and after each leave (once the meeting window and its threads are gone).
//   pages:  a meeting of 9 members (the user and 8 kelo-members) at 4 tiles per page; 20 trips go
//           from the first page to the last and back, each page showing its members' pictures.
//           The resident size is read on page 1 before the first trip and after each one.
//
// Each prints its figures, one line per round or trip, and the growth per round after round 5
// (a straight line fitted to rounds 6 to 20). Bounds: growth below 1 MB per round or trip, and
// after each leave (each return to page 1) past round 5 the size within 10 MB of its level
// before that round. KELO_SOAK_ROUNDS sets another number of rounds and trips (at least 8).
#include <QApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QListWidget>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QtTest>

#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include <support/threads.h>
#include <support/xvfb.h>

#include "app_setup.h"
#include "app_startup.h"
#include "nc_app_main_window.h"
#include "nc_button.h"
#include "nc_config.h"
#include "nc_home_pages_widget.h"
#include "nc_http_manager.h"
#include "nc_meeting_widget.h"
#include "nc_sdk_adapter.h"
#include "nc_video_layout_widget.h"
#include "nc_video_widget.h"
#include "member_list_model.h"
#include "video_pass.h"

#include <journal/xlog.h>
#include <norvicore/proto_my_info.h>

#include "tests/child_process.h"

namespace memory_soak_test {

using kelo::cloud::ChildProcess;
using namespace std::chrono_literals;

// Generous: a meeting of 9 on a loaded machine takes minutes to show its first page.
constexpr int kStepMs = 300000;
constexpr auto kProcessDeadline = 300s;
const char* const kMobile = "13800000000";
constexpr double kMiB = 1024.0 * 1024.0;
// Rounds (and page trips) whose growth is not counted: the first meetings load what the program
// keeps for its whole life (OpenGL driver, codecs, fonts, pools).
constexpr int kWarmRounds = 5;
constexpr double kGrowthBoundMiB = 1.0;
constexpr double kReturnBoundMiB = 10.0;

std::vector<std::string> diesWithParent(std::vector<std::string> args) {
    args.insert(args.begin(), {"/usr/bin/setpriv", "--pdeathsig", "KILL"});
    return args;
}

int rounds() {
    const int asked = qEnvironmentVariableIntValue("KELO_SOAK_ROUNDS");
    return asked >= kWarmRounds + 3 ? asked : 20;
}

// Resident size of this process.
double residentMiB() {
    std::ifstream statm("/proc/self/statm");
    long pages = 0;
    long resident = 0;
    statm >> pages >> resident;
    return double(resident) * double(::sysconf(_SC_PAGESIZE)) / kMiB;
}

// Bytes the C library's allocator has handed out and not had back (all arenas).
double heapInUseMiB() {
    const struct mallinfo2 info = ::mallinfo2();
    return double(info.uordblks + info.hblkhd) / kMiB;
}

// Bytes the allocator holds free (not given back to the system).
double heapFreeMiB() {
    const struct mallinfo2 info = ::mallinfo2();
    return double(info.fordblks) / kMiB;
}

struct Sample {
    double rss = 0;
    double heap = 0;
    double free = 0;
};

Sample sample() {
    static int taken = 0;
    ++taken;
    if (const char* folder = std::getenv("KELO_SOAK_SMAPS")) {
        std::ifstream in("/proc/self/smaps");
        std::ofstream out(std::string(folder) + "/smaps-" + std::to_string(taken) + ".txt");
        out << in.rdbuf();
    }
    return Sample{residentMiB(), heapInUseMiB(), heapFreeMiB()};
}

// The slope of a least-squares line through the values (per step).
double slope(const std::vector<double>& values) {
    const double n = double(values.size());
    if (values.size() < 2) {
        return 0;
    }
    double sx = 0, sy = 0, sxx = 0, sxy = 0;
    for (std::size_t i = 0; i < values.size(); ++i) {
        sx += double(i);
        sy += values[i];
        sxx += double(i) * double(i);
        sxy += double(i) * values[i];
    }
    return (n * sxy - sx * sy) / (n * sxx - sx * sx);
}

template <typename T>
T* child(QWidget* root, const char* name) {
    return root == nullptr ? nullptr : root->findChild<T*>(QString::fromLatin1(name));
}

bool lineCame(const ChildProcess& process, const std::function<bool(const std::string&)>& wanted, std::string& line) {
    for (const std::string& l : process.lines()) {
        if (wanted(l)) {
            line = l;
            return true;
        }
    }
    return false;
}

// Waits with the event loop running; the child's exit code, -1 at the deadline.
int exitCode(ChildProcess& process) {
    QElapsedTimer clock;
    clock.start();
    int code = -1;
    while ((code = process.waitExit(std::chrono::milliseconds(0))) == -1 && clock.elapsed() < kStepMs) {
        QTest::qWait(20);
    }
    return code;
}

// The tile of a member's camera on the meeting window's grid.
NCVideoWidget* memberTile(NCMeetingWidget* window, uint64_t uid) {
    for (NCVideoWidget* tile : window->videoLayoutWidget()->getUseWidgetQueue()) {
        if (!tile->isShareTile() && tile->getUserKey().uid == uid) {
            return tile;
        }
    }
    return nullptr;
}

// Whether every tile of a remote member on the page has shown pictures since `counts` was taken
// (at least `more` each), and how many tiles there are.
bool remoteTilesPlay(NCMeetingWidget* window, uint64_t ownUid, const QMap<NCVideoWidget*, int>& counts, int more,
                     int& tiles) {
    tiles = 0;
    for (NCVideoWidget* tile : window->videoLayoutWidget()->getUseWidgetQueue()) {
        if (tile->isShareTile() || tile->getUserKey().uid == ownUid) {
            continue;
        }
        ++tiles;
        if (!tile->isPlaying() || tile->playCount() < counts.value(tile, 0) + more) {
            return false;
        }
    }
    return tiles > 0;
}

QMap<NCVideoWidget*, int> playCounts(NCMeetingWidget* window) {
    QMap<NCVideoWidget*, int> counts;
    for (NCVideoWidget* tile : window->videoLayoutWidget()->getUseWidgetQueue()) {
        counts.insert(tile, tile->playCount());
    }
    return counts;
}

int exportSettings(const std::string& path) {
    std::ifstream in(path);
    static const std::regex exported(R"(^export (KELO_[A-Z0-9_]+)='([^']*)'$)");
    int set = 0;
    for (std::string line; std::getline(in, line);) {
        std::smatch match;
        if (std::regex_match(line, match, exported)) {
            ::setenv(match[1].str().c_str(), match[2].str().c_str(), 1);
            ++set;
        }
    }
    return set;
}

std::string g_envFile;
std::unique_ptr<ChildProcess> g_cloud;

// kelo-member in the meeting of code, with the environment it would have from a shell.
std::unique_ptr<ChildProcess> startMember(const std::string& code, uint64_t uid, const std::string& name) {
    return std::make_unique<ChildProcess>(
        diesWithParent({KELO_MEMBER_PROGRAM, "--code", code, "--uid", std::to_string(uid), "--name", name,
                        "--env-file", g_envFile, "--tone-seconds", "60"}),
        std::vector<std::string>{"KELO_AUDIO_DEVICE", "KELO_AUDIO_IN", "KELO_AUDIO_OUT"});
}

// Prints the figures and checks the bounds: before[i] is the level before step i, after[i] the
// level once it ended.
void report(const char* what, const std::vector<Sample>& before, const std::vector<Sample>& after,
            double& growth, double& worstReturn, double& heapGrowth) {
    std::vector<double> rss;
    std::vector<double> heap;
    worstReturn = 0;
    for (std::size_t i = 0; i < after.size(); ++i) {
        const double back = after[i].rss - before[i].rss;
        qInfo("%s %2zu: resident %.1f MiB before, %.1f MiB after (%+.1f), heap in use %.1f MiB, free %.1f MiB",
              what, i + 1, before[i].rss, after[i].rss, back, after[i].heap, after[i].free);
        if (int(i) >= kWarmRounds) {
            rss.push_back(after[i].rss);
            heap.push_back(after[i].heap);
            worstReturn = std::max(worstReturn, back);
        }
    }
    growth = slope(rss);
    heapGrowth = slope(heap);
    qInfo("%s: growth per %s after %s %d: %.2f MiB resident, %.2f MiB heap in use; largest rise within one "
          "after %s %d: %.1f MiB; resident %.1f MiB at the first, %.1f MiB at the last",
          what, what, what, kWarmRounds, growth, heapGrowth, what, kWarmRounds, worstReturn, after.front().rss,
          after.back().rss);
}

} // namespace memory_soak_test

using namespace memory_soak_test;

class MemorySoakTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() {
        QVERIFY(g_cloud != nullptr);
        NCConfig* config = NCConfig::getInstance();
        ProtoMyInfo::instance()->setDeviceId(NCConfig::getUuid().toStdString());
        NCHttpManager::instance()->setEnv(kelo::mainwindow::environmentNumber(config->isReleaseEnv()));
        NCAppMainWindow::Options options;
        options.confirmQuit = [](QWidget*) { return true; };
        options.confirmSignOutWhileRecording = [](QWidget*) { return true; };
        options.quitApplication = [] {};
        options.makeMeetingWindow = [] {
            NCMeetingWidget::Options meeting;
            meeting.adapter = NCSDKAdapter::getAdapter();
            meeting.ask = [](const kelo::meetingwindow::Question&) { return 1; };
            return new NCMeetingWidget(meeting);
        };
        m_window = std::make_unique<NCAppMainWindow>(options);
        m_window->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
        signIn();
    }

    // Create, join with kelo-member, leave: the level after a leave comes back to the level
    // before the create.
    void meetingRounds() {
        const int n = rounds();
        std::vector<Sample> before;
        std::vector<Sample> after;
        // Threads after the first meeting: some (pools, the OpenGL driver's) stay for good.
        std::size_t threads = 0;
        for (int round = 0; round < n; ++round) {
            settle();
            before.push_back(sample());
            uint64_t mid = 0;
            const std::string code = createMeeting(mid);
            QVERIFY(!code.empty());
            const uint64_t uid = 9007199254740000ULL + uint64_t(round);
            std::unique_ptr<ChildProcess> member = startMember(code, uid, "Robo");
            waitJoined(*member, mid, uid);
            NCMeetingWidget* meeting = m_window->meetingWindow();
            NCVideoWidget* tile = nullptr;
            QTRY_VERIFY_WITH_TIMEOUT((tile = memberTile(meeting, uid)) != nullptr, kStepMs);
            QTRY_VERIFY_WITH_TIMEOUT(tile->isPlaying() && tile->playCount() >= 10, kStepMs);
            leave(*member);
            settle(threads);
            if (round == 0) {
                threads = kelo::test::threadCount();
            }
            after.push_back(sample());
            qInfo("round %d: %.1f MiB resident after the leave", round + 1, after.back().rss);
            if (QTest::currentTestFailed()) {
                return;
            }
        }
        double growth = 0, worst = 0, heap = 0;
        report("round", before, after, growth, worst, heap);
        QVERIFY2(growth < kGrowthBoundMiB, qPrintable(QStringLiteral("%1 MiB per round").arg(growth)));
        QVERIFY2(worst <= kReturnBoundMiB, qPrintable(QStringLiteral("%1 MiB kept by one round").arg(worst)));
    }

    // A meeting of 9 at 4 tiles per page: trips from the first page to the last and back leave
    // the level on the first page where it was.
    void pageTrips() {
        uint64_t mid = 0;
        const std::string code = createMeeting(mid);
        QVERIFY(!code.empty());
        settle();
        const Sample alone = sample();
        std::vector<std::unique_ptr<ChildProcess>> members;
        for (int i = 0; i < 8; ++i) {
            const uint64_t uid = 9007199254741000ULL + uint64_t(i);
            members.push_back(startMember(code, uid, "Robo " + std::to_string(i + 1)));
        }
        for (int i = 0; i < 8; ++i) {
            waitJoined(*members[std::size_t(i)], mid, 9007199254741000ULL + uint64_t(i));
            if (QTest::currentTestFailed()) {
                return;
            }
        }
        NCMeetingWidget* meeting = m_window->meetingWindow();
        kelo::meetingwindow::VideoPass* pass = meeting->videoPass();
        QVERIFY(pass != nullptr);
        QCOMPARE(pass->splitViewCount(), 4);
        const auto shown = [&] {
            QStringList uids;
            for (const MeetingUser& user : pass->lastDisplay()) {
                uids << QString::number(user.uid);
            }
            return QStringLiteral("%1 pages, %2 shown (%3)").arg(pass->pageCount()).arg(uids.size()).arg(uids.join(' '));
        };
        // Every member shown, on two pages at least (the user's own tile is not among them).
        QTRY_VERIFY2_WITH_TIMEOUT(pass->lastDisplay().size() >= 8 && pass->pageCount() >= 2, qPrintable(shown()),
                                  kStepMs);
        const int pages = pass->pageCount();
        qInfo("pages: %s", qPrintable(shown()));
        auto* next = child<NCButton>(meeting, "m_pBtnPageNext");
        auto* previous = child<NCButton>(meeting, "m_pBtnPagePrevious");
        QVERIFY(next && previous);
        QCOMPARE(pass->currentPage(), 0);
        pageShows(meeting);
        settle();
        const Sample firstPage = sample();

        const int n = rounds();
        std::vector<Sample> before;
        std::vector<Sample> after;
        for (int trip = 0; trip < n; ++trip) {
            before.push_back(after.empty() ? firstPage : after.back());
            for (int page = 1; page < pages; ++page) {
                QTRY_VERIFY_WITH_TIMEOUT(next->isVisible(), kStepMs);
                next->click();
                QTRY_COMPARE_WITH_TIMEOUT(pass->currentPage(), page, kStepMs);
                pageShows(meeting);
            }
            for (int page = pages - 2; page >= 0; --page) {
                QTRY_VERIFY_WITH_TIMEOUT(previous->isVisible(), kStepMs);
                previous->click();
                QTRY_COMPARE_WITH_TIMEOUT(pass->currentPage(), page, kStepMs);
                pageShows(meeting);
            }
            if (QTest::currentTestFailed()) {
                return;
            }
            settle();
            after.push_back(sample());
            qInfo("trip %d: %.1f MiB resident on page 1", trip + 1, after.back().rss);
        }
        qInfo("pages: resident %.1f MiB alone in the meeting, %.1f MiB on page 1 with 9 members",
              alone.rss, firstPage.rss);
        double growth = 0, worst = 0, heap = 0;
        report("trip", before, after, growth, worst, heap);
        const double fromFirst = after.back().rss - firstPage.rss;
        qInfo("trip: page 1 after the last trip %.1f MiB against %.1f MiB before the first (%+.1f)", after.back().rss,
              firstPage.rss, fromFirst);

        // The meeting ends: the members leave with it.
        leaveMeeting();
        for (auto& member : members) {
            member->signal(SIGTERM);
            QCOMPARE(exitCode(*member), 0);
        }
        QVERIFY2(growth < kGrowthBoundMiB, qPrintable(QStringLiteral("%1 MiB per trip").arg(growth)));
        QVERIFY2(fromFirst <= kReturnBoundMiB,
                 qPrintable(QStringLiteral("%1 MiB kept on page 1 after the trips").arg(fromFirst)));
    }

    void cleanupTestCase() {
        if (m_window && !m_window->isShutDown()) {
            m_window->shutdown();
        }
        m_window.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

private:
    void signIn() {
        NCAppMainWindow* w = m_window.get();
        QTRY_VERIFY_WITH_TIMEOUT(w->pageStack()->currentWidget() != nullptr, kStepMs);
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
        QTest::keyClicks(phone, QString::fromLatin1(kMobile));
        QTRY_VERIFY_WITH_TIMEOUT(ask->isEnabled(), kStepMs);
        ask->click();
        std::string line;
        const std::string printed = std::string("SMS code for ") + kMobile + ": ";
        QTRY_VERIFY2_WITH_TIMEOUT(
            lineCame(*g_cloud, [&](const std::string& l) { return l.compare(0, printed.size(), printed) == 0; }, line),
            g_cloud->output().c_str(), kStepMs);
        QTest::keyClicks(code, QString::fromStdString(line.substr(printed.size())));
        QTRY_VERIFY_WITH_TIMEOUT(login->isEnabled(), kStepMs);
        login->click();
        QTRY_VERIFY_WITH_TIMEOUT(w->homeWindow() != nullptr && w->homeWindow()->isVisible(), kStepMs);
        QTRY_VERIFY_WITH_TIMEOUT(NCSDKAdapter::getAdapter()->isNetworkOnline(), kStepMs);
    }

    // The home page's first action: a meeting of the user's own, its code ("" on failure).
    std::string createMeeting(uint64_t& mid) {
        NCAppMainWindow* w = m_window.get();
        NCSDKAdapter* adapter = NCSDKAdapter::getAdapter();
        auto* actions = child<QListWidget>(w->homeWindow(), "homeActionList");
        if (actions == nullptr || actions->count() < 1) {
            return std::string();
        }
        if (!QTest::qWaitFor([&] { return w->homeWindow()->isVisible() && w->meetingWindow() == nullptr; }, kStepMs)) {
            return std::string();
        }
        QTest::mouseClick(actions->viewport(), Qt::LeftButton, Qt::NoModifier,
                          actions->visualItemRect(actions->item(0)).center());
        if (!QTest::qWaitFor(
                [&] {
                    return w->meetingWindow() != nullptr && adapter->isInMeeting() &&
                           adapter->getCurrentMeetingId() != 0 && !adapter->getInviteCode().isEmpty() &&
                           w->meetingWindow()->isVisible();
                },
                kStepMs)) {
            return std::string();
        }
        mid = adapter->getCurrentMeetingId();
        return adapter->getInviteCode().toStdString();
    }

    void waitJoined(ChildProcess& member, uint64_t mid, uint64_t uid) {
        QVERIFY2(member.started(), member.error().c_str());
        std::string line;
        const std::string joined = "joined meeting " + std::to_string(mid) + " as " + std::to_string(uid);
        QTRY_VERIFY2_WITH_TIMEOUT(lineCame(member, [&](const std::string& l) { return l == joined; }, line),
                                  member.output().c_str(), kStepMs);
        NCMeetingWidget* meeting = m_window->meetingWindow();
        QVERIFY(meeting != nullptr);
        QTRY_VERIFY_WITH_TIMEOUT(meeting->memberListItemMgr()->isListed(uid), kStepMs);
    }

    // The members' tiles of the page on show all take new pictures.
    void pageShows(NCMeetingWidget* meeting) {
        const uint64_t own = NCSDKAdapter::getAdapter()->loginUser().userId;
        const QMap<NCVideoWidget*, int> counts = playCounts(meeting);
        int tiles = 0;
        QTRY_VERIFY2_WITH_TIMEOUT(remoteTilesPlay(meeting, own, counts, 3, tiles),
                                  qPrintable(QStringLiteral("%1 remote tiles").arg(tiles)), kStepMs);
    }

    void leaveMeeting() {
        NCSDKAdapter* adapter = NCSDKAdapter::getAdapter();
        NCMeetingWidget* meeting = m_window->meetingWindow();
        QVERIFY(meeting != nullptr);
        meeting->close();
        QTRY_VERIFY_WITH_TIMEOUT(!adapter->isInMeeting(), kStepMs);
        QTRY_VERIFY_WITH_TIMEOUT(m_window->meetingWindow() == nullptr && m_window->homeWindow()->isVisible(), kStepMs);
    }

    void leave(ChildProcess& member) {
        leaveMeeting();
        const std::string left = "member left " + std::to_string(NCSDKAdapter::getAdapter()->loginUser().userId);
        std::string line;
        QTRY_VERIFY2_WITH_TIMEOUT(
            lineCame(member, [&](const std::string& l) { return l == left || l == "meeting closed"; }, line),
            member.output().c_str(), kStepMs);
        member.signal(SIGTERM);
        QCOMPARE(exitCode(member), 0);
    }

    // Before a level is read: the widgets that went are deleted and, when a count is given, the
    // threads of the meeting that ended have gone (the count back to where it was before it).
    void settle(std::size_t threads = 0) {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        if (threads > 0 && !QTest::qWaitFor([&] { return kelo::test::threadCount() <= threads; }, kStepMs)) {
            qWarning("%zu threads after the meeting, %zu before it", kelo::test::threadCount(), threads);
        }
        QCoreApplication::processEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    std::unique_ptr<NCAppMainWindow> m_window;
};

int main(int argc, char** argv) {
    QTemporaryDir home;
    qputenv("HOME", home.path().toUtf8());
    qputenv("XDG_CONFIG_HOME", (home.path() + "/.config").toUtf8());
    qputenv("XDG_DATA_HOME", (home.path() + "/.local/share").toUtf8());
    qputenv("XDG_RUNTIME_DIR", home.path().toUtf8());
    qunsetenv("DBUS_SESSION_BUS_ADDRESS");
    if (qEnvironmentVariableIsEmpty("QTEST_FUNCTION_TIMEOUT")) {
        qputenv("QTEST_FUNCTION_TIMEOUT", "3600000");
    }
    kelo::test::XvfbServer xvfb(1280, 800);
    if (!xvfb.ok()) {
        qWarning("no X server for the program: %s", xvfb.error().c_str());
        return 1;
    }
    char envName[] = "/tmp/kelo-soak-env-XXXXXX";
    const int fd = ::mkstemp(envName);
    if (fd >= 0) {
        ::close(fd);
    }
    g_envFile = envName;
    g_cloud = std::make_unique<ChildProcess>(
        diesWithParent({KELO_CLOUD_PROGRAM, "--no-rtmp", "--qr-confirm-after", "3600", "--env-file", g_envFile}));
    std::string line;
    if (!g_cloud->started() || !g_cloud->waitForLine("ready", line, kProcessDeadline) ||
        exportSettings(g_envFile) < 10) {
        qWarning("kelo-cloud did not get ready: %s", g_cloud->output().c_str());
        return 1;
    }
    qputenv("KELO_CAMERA_SOURCE", "synthetic");
    qputenv("KELO_CAPTURER", "synthetic");
    qputenv("KELO_AUDIO_DEVICE", "null");
    if (qEnvironmentVariableIsEmpty("KELO_PING_HOST")) {
        qputenv("KELO_PING_HOST", "127.0.0.1");
    }
    qputenv("QT_QPA_PLATFORM", "xcb");
    qputenv("LIBGL_ALWAYS_SOFTWARE", "1");
    kelo::mainwindow::registerMetaTypes();
    if (const char* logs = std::getenv("KELO_TEST_LOG_FOLDER")) {
        xlog::init(std::string(logs));
    }
    int result = 0;
    {
        QApplication app(argc, argv);
        kelo::setupApplication(app);
        MemorySoakTest tc;
        result = QTest::qExec(&tc, argc, argv);
    }
    g_cloud->signal(SIGTERM);
    g_cloud->waitExit(30s);
    g_cloud.reset();
    std::remove(g_envFile.c_str());
    return result;
}
#include "memory_soak_test.moc"
