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
// after each leave past round 5 the size within 10 MB of its level before that round; page 1
// after the last trip with its tiles the same members' and all playing again; the steady size
// with 9 members there at most 300 MB; after each trip past trip 5 page 1 within 10 MB of its
// level before that trip; page 1 after the last trips (the mean of the last three) within 10 MB
// of page 1 before the first trip. Each trip also prints the picture size of each tile of page 1,
// which tells a step that comes from a member's raised definition from one the trips left behind.
// The rises of the rounds after round 5 and of page 1 over the trips are printed by kind of
// mapping as well (main heap, other heaps, stacks, other anonymous, shared, files), with what a
// trim of the heaps after the last trip gives back.
//
// The pages are walked with the camera's sending quality held where the user's high-quality
// switch holds it. Left to itself the upload steps its definition up and down with the network's
// status, and the encoders' memory follows: one step up took x264's buffers from 5 MB to 27 MB
// and the capture's cache up by 4 MB. On a loaded machine that step came at a random trip and
// went at another, and the page-1 figure moved with it, whatever the pages did.
// KELO_SOAK_ROUNDS sets another number of rounds and trips (at least 8).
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

#include "doors/adapter/nc_sdk_adapter.h"
#include "doors/web/nc_http_manager.h"
#include "home/pages/nc_home_pages_widget.h"
#include "media/layout/nc_video_layout_widget.h"
#include "media/video/nc_video_widget.h"
#include "media/video/nc_yuv_widget.h"
#include "meeting/members/member_list_model.h"
#include "meeting/window/nc_meeting_widget.h"
#include "meeting/window/video_pass.h"
#include "program/mainwindow/app_startup.h"
#include "program/mainwindow/nc_app_main_window.h"
#include "shell/config/nc_config.h"
#include "shell/widgets/app_setup.h"
#include "shell/widgets/nc_button.h"

#include <journal/xlog.h>
#include <norvicore/proto_my_info.h>

#include "program_fixture.h"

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
// Page 1 after the trips is the mean of the levels after this many last trips.
constexpr std::size_t kLastTrips = 3;
// The resident size of the program on page 1 of the meeting of 9 after the trips.
constexpr double kSteadyBoundMiB = 300.0;
// The members of the paged meeting: uids kelo-cloud gives nobody who signs in (its accounts count
// up from 9007199254741000, the program's user among them).
constexpr uint64_t kPageMemberUid = 9007199254745000ULL;

using program_fixture::child;
using program_fixture::diesWithParent;
using program_fixture::lineCame;
using program_fixture::memberTile;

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

// The resident size by kind of mapping, from /proc/self/smaps: the main heap, the other heaps of
// the allocator (anonymous, at a 64 MiB boundary, where glibc puts them), thread stacks (anonymous
// after a guard page), other anonymous memory (large blocks, pictures, the driver's buffers),
// shared memory and mapped files. Which of them a rise sits in tells a held block from a heap
// that keeps its free pages or a driver's buffers.
struct Kinds {
    double heap = 0;
    double arenas = 0;
    double stacks = 0;
    double anonymous = 0;
    double shared = 0;
    double files = 0;
};

Kinds residentKinds() {
    Kinds kinds;
    std::ifstream in("/proc/self/smaps");
    std::string line;
    double* into = nullptr;
    unsigned long lastEnd = 0;
    bool lastGuard = false;
    const std::regex header(R"(^([0-9a-f]+)-([0-9a-f]+) (\S+) \S+ \S+ \S+\s*(.*)$)");
    std::smatch m;
    while (std::getline(in, line)) {
        if (std::regex_match(line, m, header)) {
            const unsigned long start = std::stoul(m[1].str(), nullptr, 16);
            const unsigned long end = std::stoul(m[2].str(), nullptr, 16);
            const std::string perms = m[3].str();
            const std::string name = m[4].str();
            const bool writable = perms.size() > 1 && perms[1] == 'w';
            if (name == "[heap]") {
                into = &kinds.heap;
            } else if (name == "[stack]") {
                into = &kinds.stacks;
            } else if (name.rfind("/dev/shm", 0) == 0 || name.rfind("/SYSV", 0) == 0 ||
                       name.find("memfd:") != std::string::npos || name.rfind("/drm", 0) == 0) {
                into = &kinds.shared;
            } else if (!name.empty() && name[0] == '[') {
                into = &kinds.anonymous;
            } else if (!name.empty()) {
                into = &kinds.files;
            } else if (writable && start % (64UL << 20) == 0) {
                into = &kinds.arenas;
            } else if (writable && lastGuard && lastEnd == start) {
                into = &kinds.stacks;
            } else {
                into = &kinds.anonymous;
            }
            lastGuard = name.empty() && perms.rfind("---", 0) == 0 && end - start <= (64UL << 10);
            lastEnd = end;
        } else if (into != nullptr && line.rfind("Rss:", 0) == 0) {
            *into += std::stod(line.substr(4)) / 1024.0;
        }
    }
    return kinds;
}

// The kinds at one point, as one line.
QString kindsText(const Kinds& k) {
    return QStringLiteral("main heap %1, other heaps %2, stacks %3, other anonymous %4, shared %5, files %6 MiB")
        .arg(k.heap, 0, 'f', 1)
        .arg(k.arenas, 0, 'f', 1)
        .arg(k.stacks, 0, 'f', 1)
        .arg(k.anonymous, 0, 'f', 1)
        .arg(k.shared, 0, 'f', 1)
        .arg(k.files, 0, 'f', 1);
}

Kinds kindsDifference(const Kinds& a, const Kinds& b) {
    return Kinds{a.heap - b.heap,     a.arenas - b.arenas, a.stacks - b.stacks,
                 a.anonymous - b.anonymous, a.shared - b.shared, a.files - b.files};
}

// One reading of each; with KELO_SOAK_SMAPS naming a folder, the process's memory map and the
// allocator's report of each heap are written there as well.
Sample reading() {
    static int taken = 0;
    ++taken;
    if (const char* folder = std::getenv("KELO_SOAK_SMAPS")) {
        std::ifstream in("/proc/self/smaps");
        std::ofstream out(std::string(folder) + "/smaps-" + std::to_string(taken) + ".txt");
        out << in.rdbuf();
        if (FILE* heaps = std::fopen((std::string(folder) + "/heaps-" + std::to_string(taken) + ".xml").c_str(), "w")) {
            ::malloc_info(0, heaps);
            std::fclose(heaps);
        }
    }
    return Sample{residentMiB(), heapInUseMiB(), heapFreeMiB()};
}

// The level at one point of the run: the mean of kReadings readings kReadingGapMs apart, with the
// program's event loop and threads running between them. One reading alone moved by a few MB with
// what the players and decoders had in flight at that instant.
constexpr int kReadings = 5;
constexpr int kReadingGapMs = 400;

Sample sample() {
    Sample mean;
    for (int i = 0; i < kReadings; ++i) {
        if (i > 0) {
            QTest::qWait(kReadingGapMs);
        }
        const Sample one = reading();
        mean.rss += one.rss / kReadings;
        mean.heap += one.heap / kReadings;
        mean.free += one.free / kReadings;
    }
    return mean;
}

// The mean of the last `count` samples.
Sample lastMean(const std::vector<Sample>& samples, std::size_t count) {
    Sample mean;
    const std::size_t from = samples.size() > count ? samples.size() - count : 0;
    for (std::size_t i = from; i < samples.size(); ++i) {
        mean.rss += samples[i].rss / double(samples.size() - from);
        mean.heap += samples[i].heap / double(samples.size() - from);
        mean.free += samples[i].free / double(samples.size() - from);
    }
    return mean;
}

// What this test process keeps of its children's output once they joined (or signed the user in):
// enough for the lines still waited for and a failure's message. The
// members print for as long as they are in the meeting (some 45 KB per page trip all together),
// and what the test stores would count in the resident size measured here.
constexpr std::size_t kKeptLines = 300;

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

// Waits with the event loop running; the child's exit code, -1 at the deadline.
int exitCode(ChildProcess& process) {
    return program_fixture::exitCode(process, kStepMs);
}

// Whether every tile of a remote member on the page has shown at least `more` pictures since
// `last` was first taken (seen counts them), and how many tiles there are. A tile's count starts
// again after 100 pictures, so each look adds what came since the one before, modulo 100.
bool remoteTilesPlay(NCMeetingWidget* window, uint64_t ownUid, QMap<NCVideoWidget*, int>& last,
                     QMap<NCVideoWidget*, int>& seen, int more, int& tiles) {
    tiles = 0;
    bool all = true;
    for (NCVideoWidget* tile : window->videoLayoutWidget()->getUseWidgetQueue()) {
        if (tile->isShareTile() || tile->getUserKey().uid == ownUid) {
            continue;
        }
        ++tiles;
        const int now = tile->playCount();
        if (last.contains(tile)) {
            seen[tile] += ((now - last.value(tile)) % 100 + 100) % 100;
        }
        last[tile] = now;
        if (!tile->isPlaying() || seen.value(tile, 0) < more) {
            all = false;
        }
    }
    return all && tiles > 0;
}

// The uids of the remote members' tiles on the page on show, in order.
QStringList remoteTileUids(NCMeetingWidget* window, uint64_t ownUid) {
    QStringList uids;
    for (NCVideoWidget* tile : window->videoLayoutWidget()->getUseWidgetQueue()) {
        if (!tile->isShareTile() && tile->getUserKey().uid != ownUid) {
            uids << QString::number(tile->getUserKey().uid);
        }
    }
    uids.sort();
    return uids;
}

// The tiles of the page on show with the size of the picture each holds ("uid:640x360"). The
// page's memory follows the definitions its members send (the decoder's frames and the textures
// of 1280x720 pictures are four times those of 640x360 ones), and a member's sending side may
// step its definition while the pages are walked.
QString pictureSizes(NCMeetingWidget* window) {
    QStringList sizes;
    for (NCVideoWidget* tile : window->videoLayoutWidget()->getUseWidgetQueue()) {
        const auto* renderer = qobject_cast<NCYUVWidget*>(tile->rendererWidget());
        sizes << QStringLiteral("%1:%2x%3")
                     .arg(tile->getUserKey().uid)
                     .arg(renderer != nullptr ? renderer->store().width() : 0)
                     .arg(renderer != nullptr ? renderer->store().height() : 0);
    }
    return sizes.join(' ');
}

QMap<NCVideoWidget*, int> playCounts(NCMeetingWidget* window) {
    QMap<NCVideoWidget*, int> counts;
    for (NCVideoWidget* tile : window->videoLayoutWidget()->getUseWidgetQueue()) {
        counts.insert(tile, tile->playCount());
    }
    return counts;
}

program_fixture::Cloud* g_cloud = nullptr;

// kelo-member in the meeting of code, with the environment it would have from a shell.
std::unique_ptr<ChildProcess> startMember(const std::string& code, uint64_t uid, const std::string& name) {
    auto member = std::make_unique<ChildProcess>(
        diesWithParent({KELO_MEMBER_PROGRAM, "--code", code, "--uid", std::to_string(uid), "--name", name,
                        "--env-file", g_cloud->envFile, "--tone-seconds", "60"}),
        program_fixture::memberEnvironment());
    return member;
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
        program_fixture::prepareWebClient();
        const NCAppMainWindow::Options options = program_fixture::windowOptions();
        m_window = std::make_unique<NCAppMainWindow>(options);
        m_window->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
        signIn();
        g_cloud->process->keepLast(kKeptLines);
    }

    // Create, join with kelo-member, leave: the level after a leave comes back to the level
    // before the create.
    void meetingRounds() {
        const int n = rounds();
        std::vector<Sample> before;
        std::vector<Sample> after;
        // Threads after the first meeting: some (pools, the OpenGL driver's) stay for good.
        std::size_t threads = 0;
        Kinds warmKinds;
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
            if (round + 1 == kWarmRounds) {
                warmKinds = residentKinds();
            }
            if (QTest::currentTestFailed()) {
                return;
            }
        }
        double growth = 0, worst = 0, heap = 0;
        report("round", before, after, growth, worst, heap);
        qInfo("round: rise from round %d to the last by kind: %s", kWarmRounds,
              qPrintable(kindsText(kindsDifference(residentKinds(), warmKinds))));
        QVERIFY2(growth < kGrowthBoundMiB, qPrintable(QStringLiteral("%1 MiB per round").arg(growth)));
        QVERIFY2(worst <= kReturnBoundMiB, qPrintable(QStringLiteral("%1 MiB kept by one round").arg(worst)));
    }

    // A meeting of 9 at 4 tiles per page: trips from the first page to the last and back leave
    // the level on the first page where it was.
    void pageTrips() {
        uint64_t mid = 0;
        const std::string code = createMeeting(mid);
        QVERIFY(!code.empty());
        // The sending definition held for the whole test: no automatic steps, as with the
        // bottom bar's high-quality switch on.
        NCSDKAdapter::getAdapter()->setMeetingConfig(true, false, true);
        settle();
        const Sample alone = sample();
        std::vector<std::unique_ptr<ChildProcess>> members;
        for (int i = 0; i < 8; ++i) {
            const uint64_t uid = kPageMemberUid + uint64_t(i);
            members.push_back(startMember(code, uid, "Robo " + std::to_string(i + 1)));
        }
        for (int i = 0; i < 8; ++i) {
            waitJoined(*members[std::size_t(i)], mid, kPageMemberUid + uint64_t(i));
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
        // Every member shown, the user's own tile among them: 9 tiles on 3 pages.
        const uint64_t own = NCSDKAdapter::getAdapter()->loginUser().userId;
        const auto ownShown = [&] {
            for (const MeetingUser& user : pass->lastDisplay()) {
                if (user.uid == own) return true;
            }
            return false;
        };
        QTRY_VERIFY2_WITH_TIMEOUT(pass->lastDisplay().size() == 9 && ownShown() && pass->pageCount() == 3,
                                  qPrintable(shown()), kStepMs);
        const int pages = pass->pageCount();
        qInfo("pages: %s", qPrintable(shown()));
        auto* next = child<NCButton>(meeting, "m_pBtnPageNext");
        auto* previous = child<NCButton>(meeting, "m_pBtnPagePrevious");
        QVERIFY(next && previous);
        QCOMPARE(pass->currentPage(), 0);
        pageShows(meeting);
        settle();
        const Sample firstPage = sample();
        const Kinds firstPageKinds = residentKinds();
        const QStringList firstPageTiles = remoteTileUids(meeting, own);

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
            qInfo("trip %d: %.1f MiB resident on page 1, heap in use %.1f MiB", trip + 1, after.back().rss,
                  after.back().heap);
            qInfo("trip %d: page 1 shows %s", trip + 1, qPrintable(pictureSizes(meeting)));
        }
        qInfo("pages: resident %.1f MiB alone in the meeting, %.1f MiB on page 1 with 9 members",
              alone.rss, firstPage.rss);
        double growth = 0, worst = 0, heap = 0;
        report("trip", before, after, growth, worst, heap);
        // Page 1 after the trips: the mean of the last kLastTrips trips' levels against the level
        // before the first.
        const Sample last = lastMean(after, kLastTrips);
        const double fromFirst = last.rss - firstPage.rss;
        qInfo("trip: first trip %+.1f MiB resident (%+.1f MiB heap in use); page 1 after the last %zu trips %.1f MiB "
              "against %.1f MiB before the first (%+.1f, goal %.0f); heap in use %.1f MiB against %.1f MiB (%+.1f); "
              "heap free %.1f MiB against %.1f MiB",
              after.front().rss - firstPage.rss, after.front().heap - firstPage.heap, kLastTrips, last.rss,
              firstPage.rss, fromFirst, kReturnBoundMiB, last.heap, firstPage.heap, last.heap - firstPage.heap,
              last.free, firstPage.free);
        // Where page 1's rise sits, and what the allocator keeps free in memory: a trim at this
        // point (after the figures are taken) gives back the free pages of its heaps.
        const Kinds lastKinds = residentKinds();
        qInfo("trip: page 1 before the trips: %s", qPrintable(kindsText(firstPageKinds)));
        qInfo("trip: page 1 after the trips:  %s", qPrintable(kindsText(lastKinds)));
        qInfo("trip: page 1 rise by kind:     %s", qPrintable(kindsText(kindsDifference(lastKinds, firstPageKinds))));
        const double untrimmed = residentMiB();
        ::malloc_trim(0);
        qInfo("trip: a trim after the last trip gives back %.1f MiB", untrimmed - residentMiB());
        const double steady = after.back().rss;
        qInfo("steady: %.1f MiB resident with 9 members on page 1 after %d trips (bound %.0f MiB)", steady, n,
              kSteadyBoundMiB);
        // The tiles of page 1 are its members' again, and each took pictures since the last
        // return (pageShows above).
        const QStringList lastPageTiles = remoteTileUids(meeting, own);

        // The meeting ends: the members leave with it.
        leaveMeeting();
        for (auto& member : members) {
            member->signal(SIGTERM);
            QCOMPARE(exitCode(*member), 0);
        }
        QCOMPARE(lastPageTiles, firstPageTiles);
        QVERIFY2(growth < kGrowthBoundMiB, qPrintable(QStringLiteral("%1 MiB per trip").arg(growth)));
        QVERIFY2(worst <= kReturnBoundMiB, qPrintable(QStringLiteral("%1 MiB kept by one trip").arg(worst)));
        QVERIFY2(steady <= kSteadyBoundMiB, qPrintable(QStringLiteral("%1 MiB resident on page 1").arg(steady)));
        QVERIFY2(fromFirst <= kReturnBoundMiB,
                 qPrintable(QStringLiteral("page 1 %1 MiB above its level before the trips").arg(fromFirst)));
    }

    void cleanupTestCase() {
        if (m_window && !m_window->isShutDown()) {
            m_window->shutdown();
        }
        m_window.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

private:
    void signIn() { program_fixture::signInBySmsCode(m_window.get(), *g_cloud->process, kMobile, kStepMs); }

    // The home page's first action: a meeting of the user's own, its code ("" on failure).
    std::string createMeeting(uint64_t& mid) {
        std::string code;
        program_fixture::createMeetingFromHome(m_window.get(), kStepMs, mid, code);
        return code;
    }

    void waitJoined(ChildProcess& member, uint64_t mid, uint64_t uid) {
        QVERIFY2(member.started(), member.error().c_str());
        std::string line;
        const std::string joined = "joined meeting " + std::to_string(mid) + " as " + std::to_string(uid);
        QTRY_VERIFY2_WITH_TIMEOUT(lineCame(member, [&](const std::string& l) { return l == joined; }, line),
                                  member.output().c_str(), kStepMs);
        member.keepLast(kKeptLines);
        NCMeetingWidget* meeting = m_window->meetingWindow();
        QVERIFY(meeting != nullptr);
        QTRY_VERIFY_WITH_TIMEOUT(meeting->memberListItemMgr()->isListed(uid), kStepMs);
    }

    // The members' tiles of the page on show all take new pictures.
    void pageShows(NCMeetingWidget* meeting) {
        const uint64_t own = NCSDKAdapter::getAdapter()->loginUser().userId;
        QMap<NCVideoWidget*, int> last = playCounts(meeting);
        QMap<NCVideoWidget*, int> seen;
        int tiles = 0;
        QTRY_VERIFY2_WITH_TIMEOUT(remoteTilesPlay(meeting, own, last, seen, 3, tiles),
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
    return program_fixture::runLongProgramTest<MemorySoakTest>(argc, argv, "kelo-soak-env", g_cloud, kProcessDeadline);
}
#include "memory_soak_test.moc"
