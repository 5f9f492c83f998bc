// The bottom bar's helpers on their own: the popup registry (one open popup at a time) and the
// anchors of every popup, the click limit on a clock the test moves, the all-mute rule,
// the chat log's lines and its file (never written through a link), and the start of the
// desktop's device settings (which never waits on the started child).
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <atomic>
#include <cstdlib>
#include <string>
#include <chrono>
#include <csignal>
#include <thread>

#include <dirent.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include "meeting/bottombar/bar_chat.h"
#include "meeting/bottombar/bar_devices.h"
#include "meeting/bottombar/bar_services.h"
#include "meeting/bottombar/mic_camera_control.h"
#include "meeting/bottombar/popup_registry.h"
#include "shell/widgets/nc_arrow_widget.h"
#include "widget_test_support.h"

namespace {

unsigned modeOf(const QString& path) {
    struct stat info;
    return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? unsigned(info.st_mode & 07777) : 0u;
}

} // namespace

using namespace kelo::bottombar;

namespace bottombar_parts_test {

QString readAll(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QStringLiteral("<none>");
}

// Fork handlers that stall a fork while armed. Parent: the fork waits in the forking process,
// as a fork waits for every allocator lock another thread holds. Child: the new child stops
// before it can reach its exec, as a child does that takes a lock a thread of the parent held
// at the fork, or that the machine leaves without CPU.
enum ForkStall { NoStall, StallInParent, StallInChild };
std::atomic<int> g_forkStall{NoStall};
std::atomic<bool> g_releaseParent{false};

void stallPrepare() {
    if (g_forkStall.load() == StallInParent) {
        while (!g_releaseParent.load()) {
            ::usleep(1000);
        }
    }
}

void stallChild() {
    if (g_forkStall.load() == StallInChild) {
        for (;;) {
            ::pause();
        }
    }
}

// The processes this one made that are still copies of it (children stopped before their exec).
void killStalledChildren() {
    char self[4096] = {};
    const ssize_t n = ::readlink("/proc/self/exe", self, sizeof(self) - 1);
    DIR* proc = ::opendir("/proc");
    if (n <= 0 || proc == nullptr) {
        if (proc != nullptr) {
            ::closedir(proc);
        }
        return;
    }
    while (dirent* entry = ::readdir(proc)) {
        const int pid = std::atoi(entry->d_name);
        if (pid <= 0) {
            continue;
        }
        QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
        if (!stat.open(QIODevice::ReadOnly)) {
            continue;
        }
        const QByteArray line = stat.readAll();
        const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
        char exe[4096] = {};
        const ssize_t m = ::readlink(QStringLiteral("/proc/%1/exe").arg(pid).toLocal8Bit().constData(), exe, sizeof(exe) - 1);
        if (fields.size() > 1 && fields.at(1).toInt() == ::getpid() && m == n && std::string(exe, m) == std::string(self, n)) {
            ::kill(pid, SIGKILL);
        }
    }
    ::closedir(proc);
}

} // namespace bottombar_parts_test

using namespace bottombar_parts_test;

class BottomBarPartsTest : public QObject {
    Q_OBJECT
private slots:
    // At most one registered popup is open: opening one hides the others, None closes all, and
    // a popup's content shows with it. Each popup goes to its anchor before it opens.
    void registryKeepsOnePopupOpen() {
        QWidget window;
        window.resize(800, 600);
        PopupRegistry registry;
        QList<QWidget*> popups;
        QWidget content;
        for (int id : {1, 2, 3, 4}) {
            auto* w = new QLabel(&window);
            w->resize(100, 50);
            w->hide();
            popups << w;
            registry.add(id, w, id == 2 ? &content : nullptr, [id] { return QPoint(10 * id, 20 * id); });
        }
        window.show();
        registry.open(2);
        QCOMPARE(registry.visibleIds(), QList<int>{2});
        QCOMPARE(popups[1]->pos(), QPoint(20, 40));
        QVERIFY(!content.isHidden());
        registry.open(3);
        QCOMPARE(registry.visibleIds(), QList<int>{3});
        registry.open(3);  // repeated: stays open
        QCOMPARE(registry.visibleIds(), QList<int>{3});
        registry.open(popup::None);
        QVERIFY(registry.visibleIds().isEmpty());
        QCOMPARE(registry.current(), int(popup::None));

        // An arrow popup is moved by its own rule: its top-left at (x + 2 + arrow width, y + arrow height).
        NCArrowWidget arrow(&window);
        arrow.setArrowSize(16, 6, false);
        arrow.setFixedSize(200, 90);
        movePopupTo(&arrow, QPoint(300, 400));
        QCOMPARE(arrow.pos(), QPoint(300 + 2 + 16, 400 + 6));
    }

    // The anchors of the popups, from one set of button positions.
    void anchorsFollowTheButtons() {
        BarGeometry g;
        g.barTop = 636;
        g.record = QRect(700, 4, 58, 56);
        g.mic = QRect(800, 4, 80, 56);
        g.camera = QRect(900, 4, 80, 56);
        g.share = QRect(600, 4, 80, 56);
        g.mode = QRect(300, 4, 100, 56);
        g.members = QRect(1000, 4, 58, 56);
        g.speaker = QRect(500, 4, 58, 56);
        g.micMoreWidth = 14;
        g.cameraMoreWidth = 14;
        const QSize p(150, 90);
        QCOMPARE(anchors::recordPopup(g, p), QPoint(700 + 58 - 75 - 10, 636 - 90));
        QCOMPARE(anchors::recordError(g, p), QPoint(700 - 5 + 29 - 75, 636 - 90 + 3));
        QCOMPARE(anchors::audioError(g, p), QPoint(800 + 7 + 40 - 75, 636 - 90 + 4));
        QCOMPARE(anchors::videoError(g, p), QPoint(900 + 7 + 40 - 75, 636 - 90 + 3));
        QCOMPARE(anchors::micPermission(g, p), QPoint(800 + 80 + 23 - 150, 636 - 90 + 4));
        QCOMPARE(anchors::micPermission(g, p, false), QPoint(800 + 80 + 23 - 150, 636 - 90));
        QCOMPARE(anchors::cameraPermission(g, p), QPoint(900 - 13, 636 - 90));
        QCOMPARE(anchors::cameraPermissionBelowBar(g, 636, 64), QPoint(900 - 9, 636 - 64 - 8));
        // 900 - 80 x 1.3 - 1.0 = 795, truncated.
        QCOMPARE(anchors::audioModeCamera(g, p), QPoint(795, 636 - 90 + 5));
        g.camera.setWidth(81);  // 900 - 105.3 - 1 = 793.7 -> 793
        QCOMPARE(anchors::audioModeCamera(g, p).x(), 793);
        QCOMPARE(anchors::audioModeShare(g, p), QPoint(600 + (80 - 150) / 2, 636 - 90 + 5));
        QCOMPARE(anchors::layoutMode(g, QSize(160, 140)), QPoint(300 + (100 - 160) / 2 + 5, 636 - 140 + 3));
        QCOMPARE(anchors::memberTip(g, QSize(320, 90)), QPoint(1000 + 58 + 23 - 320, 636 - 90));
        QCOMPARE(anchors::sharePopup(g, QSize(110, 95)), QPoint(600 + 80 - 55 - 10, 636 - 95 + 3));
        QCOMPARE(anchors::speakerPopup(g, QSize(225, 120)), QPoint(500 + (58 - 225) / 2, 636 - 120));
        // Lifted clear of a page overlay it would cover: up to gap pixels above it; not moved
        // beside it, above it, or without one.
        const QRect painted(450, 531, 195, 90);  // bottom 620
        QCOMPARE(anchors::liftClearOf(painted, QRect(600, 600, 72, 25), 4), 620 - 600 + 1 + 4);
        QCOMPARE(anchors::liftClearOf(painted, QRect(300, 600, 72, 25), 4), 0);
        QCOMPARE(anchors::liftClearOf(painted, QRect(600, 625, 72, 25), 4), 0);
        QCOMPARE(anchors::liftClearOf(painted, QRect(600, 623, 72, 25), 4), 2);
        QCOMPARE(anchors::liftClearOf(painted, QRect(), 4), 0);
        // The settings popup: by its own size when it holds its content, else by the content's.
        QCOMPARE(anchors::settingsPopup(g.mic, 636, QSize(300, 200), QSize(270, 150)),
                 QPoint(800 + 80 - 150 - 10, 636 - 200));
        QCOMPARE(anchors::settingsPopup(g.mic, 636, QSize(300, 100), QSize(270, 150)),
                 QPoint(800 + 80 - 135 - 38, 636 - 150 - 42));
        QCOMPARE(barTopFor(720, 20), 636);
        QCOMPARE(rightSpacingFor(1199), 10);
        QCOMPARE(rightSpacingFor(1200), 20);
    }

    // The click limit keeps each control apart: a repeat on one control less than a second
    // after its last accepted click is refused (and does not move that stamp), a click on
    // another control is taken at once.
    void clickLimitKeepsControlsApart() {
        uint64_t now = 5'000'950;
        BarClickLimit limit([&now] { return now; });
        QVERIFY(limit.accept(BarAction::Members));
        now += 60;
        QVERIFY(!limit.accept(BarAction::Members));
        QVERIFY(limit.accept(BarAction::MicSettings));
        QVERIFY(limit.accept(BarAction::DeviceCheck));
        now += 939;  // 999 ms after the accepted click
        QVERIFY(!limit.accept(BarAction::Members));
        now += 1;
        QVERIFY(limit.allowed(BarAction::Members));
        QVERIFY(limit.allowed(BarAction::Members));  // allowed alone does not stamp
        QVERIFY(!limit.allowed(BarAction::MicSettings));  // 940 ms after its own click
        QVERIFY(limit.accept(BarAction::Members));
        QVERIFY(!limit.allowed(BarAction::Members));
        now += 60;
        QVERIFY(limit.accept(BarAction::MicSettings));
    }

    // The all-mute rule: only rule 1 refuses, and only a member that is not host, not capturing,
    // not the speaker and not asked to unmute.
    void allMuteRule_data() {
        QTest::addColumn<int>("rule");
        QTest::addColumn<bool>("admin");
        QTest::addColumn<bool>("capturing");
        QTest::addColumn<bool>("speaker");
        QTest::addColumn<bool>("asked");
        QTest::addColumn<bool>("refused");
        QTest::newRow("rule 1, plain member") << 1 << false << false << false << false << true;
        QTest::newRow("rule 1, host") << 1 << true << false << false << false << false;
        QTest::newRow("rule 1, closing an open mic") << 1 << false << true << false << false << false;
        QTest::newRow("rule 1, speaker") << 1 << false << false << true << false << false;
        QTest::newRow("rule 1, asked to unmute") << 1 << false << false << false << true << false;
        QTest::newRow("rule 2 lets members unmute") << 2 << false << false << false << false << false;
        QTest::newRow("no rule") << 0 << false << false << false << false << false;
    }
    void allMuteRule() {
        QFETCH(int, rule);
        QFETCH(bool, admin);
        QFETCH(bool, capturing);
        QFETCH(bool, speaker);
        QFETCH(bool, asked);
        QFETCH(bool, refused);
        QCOMPARE(unmuteRefused(rule, admin, capturing, speaker, asked), refused);
    }

    void chatLogLines() {
        QCOMPARE(ChatLog::line("00:05:07", "Ann", 9001, "hello"), QString("[00:05:07] Ann : hello"));
        QCOMPARE(ChatLog::line(QString(), "Ann", 9001, "hello"), QString("[00:00:00] Ann : hello"));
        QCOMPARE(ChatLog::line("01:00:00", QString(), 9001, "hi"), QString("[01:00:00] 9001 : hi"));
        // A line break in a message cannot start a false line of the log.
        QCOMPARE(ChatLog::line("01:00:00", "Bo\n", 9002, "a\r\n[00:00:01] X : forged"),
                 QString("[01:00:00] Bo  : a  [00:00:01] X : forged"));
    }

    // Messages are appended one line each, in UTF-8, to a file of the user's alone; a missing folder writes nothing; a link
    // planted under the log's name, symbolic or hard, is never written through.
    void chatLogFile() {
        QTemporaryDir dir;
        const QString folder = dir.path() + "/rec";
        QVERIFY(QDir().mkpath(folder));
        QVERIFY(ChatLog::append(folder, "[00:00:01] Ann : 你好"));
        QVERIFY(ChatLog::append(folder, "[00:00:02] Bo : hi"));
        QCOMPARE(readAll(folder + "/im.txt"), QString("[00:00:01] Ann : 你好\n[00:00:02] Bo : hi\n"));
        QCOMPARE(modeOf(folder + "/im.txt"), 0600u);
        // A log of an earlier run that others could read is narrowed before the next line.
        QVERIFY(::chmod(QFile::encodeName(folder + "/im.txt").constData(), 0644) == 0);
        QVERIFY(ChatLog::append(folder, "[00:00:03] Cy : yo"));
        QCOMPARE(modeOf(folder + "/im.txt"), 0600u);
        QVERIFY(!ChatLog::append(QString(), "x"));
        QVERIFY(!ChatLog::append(dir.path() + "/missing", "x"));
        QVERIFY(!QFile::exists(dir.path() + "/missing/im.txt"));

        const QString other = dir.path() + "/precious.txt";
        {
            QFile f(other);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write("keep\n");
        }
        const QString linked = dir.path() + "/linked";
        QVERIFY(QDir().mkpath(linked));
        QVERIFY(::symlink(QFile::encodeName(other).constData(), QFile::encodeName(linked + "/im.txt").constData()) == 0);
        QVERIFY(!ChatLog::append(linked, "[00:00:03] Eve : through the link"));
        QCOMPARE(readAll(other), QString("keep\n"));

        // Nor through a second name of another file (a hard link): that file keeps its bytes and mode.
        QVERIFY(::chmod(QFile::encodeName(other).constData(), 0644) == 0);
        const QString named = dir.path() + "/named";
        QVERIFY(QDir().mkpath(named));
        QVERIFY(::link(QFile::encodeName(other).constData(), QFile::encodeName(named + "/im.txt").constData()) == 0);
        QVERIFY(!ChatLog::append(named, "[00:00:04] Eve : through the second name"));
        QCOMPARE(readAll(other), QString("keep\n"));
        QCOMPARE(modeOf(other), 0644u);
    }

    // The first settings tool on PATH is started with its fixed arguments; none gives false.
    void deviceSettingsTools() {
        DesktopSettingsOpener opener;
        QStringList found;
        QList<QPair<QString, QStringList>> started;
        opener.find = [&found](const QString& program) {
            return found.contains(program) ? "/usr/bin/" + program : QString();
        };
        opener.start = [&started](const QString& program, const QStringList& arguments) {
            started << qMakePair(program, arguments);
            return true;
        };
        QVERIFY(!opener.open("recording"));
        QVERIFY(started.isEmpty());
        found << "gnome-control-center" << "pavucontrol";
        QVERIFY(opener.open("recording"));
        QVERIFY(opener.open("playback"));
        QCOMPARE(started.at(0).first, QString("/usr/bin/pavucontrol"));
        QCOMPARE(started.at(0).second, QStringList{"--tab=4"});
        QCOMPARE(started.at(1).second, QStringList{"--tab=3"});
        found = QStringList{"gnome-control-center"};
        QVERIFY(opener.open("playback"));
        QCOMPARE(started.last().second, QStringList{"sound"});
        QVERIFY(!opener.open("camera"));
        QVERIFY(!opener.open("; rm -rf /"));
        // The desktop's consent check answers at once: allowed.
        DesktopConsentCheck consent;
        QVERIFY(consent.check().mic && consent.check().camera);
    }

    // The settings tool is started without the caller waiting on the child: neither a lock held
    // at the fork nor a child stopped before its exec holds the start (the window would freeze
    // with it). The tool runs in the program's session, in a process group of its own.
    void deviceSettingsToolStartsWithoutWaitingOnTheChild_data() {
        QTest::addColumn<int>("stall");
        QTest::newRow("nothing in the way") << int(NoStall);
        QTest::newRow("a lock held at the fork") << int(StallInParent);
        QTest::newRow("a child stopped before its exec") << int(StallInChild);
    }

    void deviceSettingsToolStartsWithoutWaitingOnTheChild() {
        QFETCH(int, stall);
        static const bool registered = ::pthread_atfork(stallPrepare, nullptr, stallChild) == 0;
        QVERIFY(registered);
        QTemporaryDir tools;
        QVERIFY(tools.isValid());
        const QString log = tools.filePath("started.txt");
        const QString script = tools.filePath("cheese");
        {
            QFile f(script);
            QVERIFY(f.open(QIODevice::WriteOnly));
            // Its pid, then its process group and session (the 5th and 6th fields of its stat).
            f.write(QStringLiteral("#!/bin/sh\necho \"$$ $(cut -d' ' -f5,6 /proc/$$/stat)\" > '%1.part' && mv '%1.part' '%1'\n")
                        .arg(log)
                        .toUtf8());
            f.close();
            QVERIFY(f.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        }
        DesktopSettingsOpener opener;
        opener.find = [&script](const QString& program) { return program == "cheese" ? script : QString(); };

        g_releaseParent = false;
        g_forkStall = stall;
        std::atomic<bool> done{false};
        bool opened = false;
        std::thread caller([&] {
            opened = opener.open("camera");
            done = true;
        });
        const bool returned = QTest::qWaitFor([&] { return done.load(); }, 20000);
        g_forkStall = NoStall;
        if (!returned) {
            g_releaseParent = true;
            killStalledChildren();
        }
        caller.join();
        QVERIFY2(returned, "the start waited on its child");
        QVERIFY(opened);
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(log), 20000);
        const QStringList ids = readAll(log).split(' ', Qt::SkipEmptyParts);
        QCOMPARE(ids.size(), 3);
        const pid_t tool = ids.at(0).toInt();
        QCOMPARE(ids.at(1).trimmed().toInt(), int(tool));
        QCOMPARE(ids.at(2).trimmed().toInt(), int(::getsid(0)));
    }
};

KELO_WIDGET_TEST_MAIN(BottomBarPartsTest)
#include "bottombar_parts_test.moc"
