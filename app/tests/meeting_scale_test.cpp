// A meeting of 30 on one machine (label scale, outside the default suite: `ctest -L scale`).
//
// The program's own main window lives in this process on an X server of the test's own, as in
// the end-to-end test of the whole program; kelo-cloud runs as a process of its own, and the 29
// other members as four kelo-member processes of many members each (--members: 2, 7, 10, 10).
// At 3, 10, 20 and 30 members it prints the program's CPU share and resident size, kelo-cloud's,
// and the machine's load, and checks over a window of 20 s that every remote tile of the page on
// show takes new pictures, that the first member of each kelo-member takes new pictures of the
// user's camera, and that the program stays below 400 MB resident. At 30 the user only watches
// (microphone muted, camera off):
// - with kelo-cloud's RTMP server (scale.meeting_scale_test), the video library moves the
//   players to RTMP 30 s later, where kelo-cloud publishes every member's camera, and every tile
//   on show plays from its RTMP server; the microphone opened again brings them back to the
//   video proxy within a few seconds;
// - without RTMP addresses (scale.meeting_scale_test.no_rtmp: kelo-cloud --no-rtmp, the
//   environment's KELO_SCALE_WITHOUT_RTMP=1), every tile on show stays live for 2 minutes after
//   the user fell silent, window after window.
// Then the user speaks and shows the camera again, the last twenty leave and the tiles of the 10
// play on. kelo-cloud's resident size stays within 20 MB of where it was at the first step.
//
// The program's microphone says a beeping tone (the members are silent after a second of their
// own); the first member of each kelo-member reports what it hears, and up to 20 members the
// tone keeps an SNR of at least 10 dB there. Each step also prints the audio packets the members
// lost a second (kelo-cloud's audio relay counts the numbers each member asks for again), at the
// program too, and the relay's own figures. The program's resident size includes its microphone's
// tone (about 19 MB).
#include <QApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QtTest>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <support/xvfb.h>

#include "doors/adapter/nc_sdk_adapter.h"
#include "meeting/bottombar/nc_meeting_bottom_bar.h"
#include "shell/widgets/nc_button.h"
#include "shell/widgets/nc_icon_title_button.h"
#include "media/layout/nc_video_layout_widget.h"
#include "media/video/nc_video_widget.h"
#include "meeting/members/member_list_model.h"
#include "meeting/window/nc_meeting_widget.h"
#include "meeting/window/video_pass.h"
#include "program/mainwindow/nc_app_main_window.h"
#include "shell/widgets/app_setup.h"

#include "member_report.h"
#include "program_fixture.h"
#include "tone_wav.h"

namespace meeting_scale_test {

using kelo::cloud::ChildProcess;
using namespace std::chrono_literals;

constexpr int kStepMs = 600000;
// Time for every remote tile to take pictures after members came or went.
constexpr int kSettleMs = 120000;
constexpr auto kProcessDeadline = 300s;
const char* const kMobile = "13800000000";
constexpr double kMiB = 1024.0 * 1024.0;
// kelo-cloud's growth over the run, from the first step to the last.
constexpr double kCloudGrowthBoundMiB = 20.0;
// The program's resident size at any step.
constexpr double kProgramBoundMiB = 400.0;
// The window over which CPU shares are measured, and in which every remote tile on show takes at
// least kFewPictures new pictures (and each listening member as many of the user's camera).
constexpr int kMeasureMs = 20000;
constexpr int kFewPictures = 3;
// The video library moves a watcher's players to RTMP 30 s after the user fell silent, and back
// to the video proxy at once when the user speaks: a margin for the RTMP server's answer and a
// loaded machine on top.
constexpr int kToRtmpMs = 30000 + 15000;
constexpr int kBackToProxyMs = 5000;
// Without RTMP addresses the tiles play on over the proxy this long after the user fell silent.
constexpr int kSilentWithoutRtmpMs = 120000;
// Uids kelo-cloud gives nobody who signs in.
constexpr uint64_t kFirstMemberUid = 9007199254746000ULL;
// The program's microphone says a beeping tone (the members are silent after a second of theirs),
// which the first member of each kelo-member hears; up to kCleanToneUpTo members it keeps at least
// kMinToneSnrDb against everything else it hears. The tone lasts kToneSeconds.
constexpr int kToneHz = 660;
constexpr int kMemberToneHz = 440;
constexpr double kMinToneSnrDb = 10.0;
constexpr int kCleanToneUpTo = 20;
constexpr int kToneSeconds = 600;

program_fixture::Cloud* g_cloud = nullptr;
// kelo-cloud runs its RTMP server (without it the RTMP stream service answers no address).
bool g_rtmp = true;

// CPU time (user and system) and resident size of a process, from /proc.
struct ProcessUse {
    double cpuSeconds = 0;
    double rssMiB = 0;
};

ProcessUse processUse(pid_t pid) {
    ProcessUse use;
    const std::string base = "/proc/" + (pid == 0 ? std::string("self") : std::to_string(pid));
    std::ifstream stat(base + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const std::size_t close = text.rfind(')');
    if (close != std::string::npos) {
        std::istringstream fields(text.substr(close + 2));
        std::string field;
        unsigned long long utime = 0, stime = 0;
        // Fields after the name: state is the 3rd of the line; utime and stime the 14th and 15th.
        for (int i = 3; i <= 15 && fields >> field; ++i) {
            if (i == 14) utime = std::stoull(field);
            if (i == 15) stime = std::stoull(field);
        }
        use.cpuSeconds = double(utime + stime) / double(::sysconf(_SC_CLK_TCK));
    }
    std::ifstream statm(base + "/statm");
    long pages = 0, resident = 0;
    statm >> pages >> resident;
    use.rssMiB = double(resident) * double(::sysconf(_SC_PAGESIZE)) / kMiB;
    return use;
}

double loadAverage() {
    std::ifstream in("/proc/loadavg");
    double load = 0;
    in >> load;
    return load;
}

QMap<NCVideoWidget*, uint64_t> playCounts(NCMeetingWidget* window) {
    QMap<NCVideoWidget*, uint64_t> counts;
    for (NCVideoWidget* tile : window->videoLayoutWidget()->getUseWidgetQueue()) {
        counts.insert(tile, tile->pictureCount());
    }
    return counts;
}

// The remote tiles of the page on show, and how many of them took `more` new pictures since
// `counts` was taken.
void liveTiles(NCMeetingWidget* window, uint64_t ownUid, const QMap<NCVideoWidget*, uint64_t>& counts, uint64_t more,
               int& tiles, int& live) {
    tiles = 0;
    live = 0;
    for (NCVideoWidget* tile : window->videoLayoutWidget()->getUseWidgetQueue()) {
        if (tile->isShareTile() || tile->getUserKey().uid == ownUid) {
            continue;
        }
        ++tiles;
        // A tile's count starts again with each player it gets (a subscription renewed, another
        // source): a count below the one taken has started again and counts from 0.
        const uint64_t before = counts.value(tile, 0);
        const uint64_t now = tile->pictureCount();
        if (tile->isPlaying() && (now >= before + more || (now < before && now >= more))) {
            ++live;
        }
    }
}

// The players of each member's stream on kelo-cloud's RTMP server (the program's: the members
// never play RTMP), from its lines "rtmp <uid> played" and "rtmp <uid> play done".
std::map<uint64_t, int> rtmpPlayers(const ChildProcess& cloud) {
    std::map<uint64_t, int> players;
    for (const std::string& line : cloud.lines()) {
        unsigned long long uid = 0;
        char what[16] = {0};
        if (std::sscanf(line.c_str(), "rtmp %llu %15s", &uid, what) == 2) {
            const bool done = line.size() > 10 && line.compare(line.size() - 10, 10, " play done") == 0;
            if (std::string(what) == "played" || done) {
                players[uid] += done ? -1 : 1;
            }
        }
    }
    return players;
}

// The remote tiles on show, and how many of them play from the RTMP server.
void tilesOnRtmp(NCMeetingWidget* window, uint64_t ownUid, const ChildProcess& cloud, int& tiles, int& onRtmp) {
    const std::map<uint64_t, int> players = rtmpPlayers(cloud);
    tiles = 0;
    onRtmp = 0;
    for (NCVideoWidget* tile : window->videoLayoutWidget()->getUseWidgetQueue()) {
        if (tile->isShareTile() || tile->getUserKey().uid == ownUid) {
            continue;
        }
        ++tiles;
        auto found = players.find(tile->getUserKey().uid);
        onRtmp += found != players.end() && found->second > 0 ? 1 : 0;
    }
}

double median(std::vector<double> values) {
    if (values.empty()) {
        return 0;
    }
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// The audio packets lost a second, over the audio relay's reports among `lines` from `from` on:
// at all the members together, and at the one of `uid`.
struct AudioLosses {
    int reports = 0;
    std::string lines;
    double atMembers = 0;
    double atUid = 0;
};
AudioLosses audioLosses(const std::vector<std::string>& lines, std::size_t from, uint64_t uid) {
    AudioLosses losses;
    const std::regex own("[(,] ?" + std::to_string(uid) + " ([0-9.]+)");
    for (std::size_t i = from; i < lines.size(); ++i) {
        const std::size_t at = lines[i].find("audio relay: ");
        double in = 0, out = 0, lost = 0;
        if (at == std::string::npos ||
            std::sscanf(lines[i].c_str() + at, "audio relay: in %lf/s, out %lf/s, lost %lf/s", &in, &out, &lost) != 3) {
            continue;
        }
        ++losses.reports;
        losses.lines += lines[i] + "\n";
        losses.atMembers += lost;
        std::smatch match;
        if (std::regex_search(lines[i], match, own)) {
            losses.atUid += std::stod(match[1].str());
        }
    }
    if (losses.reports > 0) {
        losses.atMembers /= losses.reports;
        losses.atUid /= losses.reports;
    }
    return losses;
}

} // namespace meeting_scale_test

using namespace meeting_scale_test;

class MeetingScaleTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() {
        QVERIFY(g_cloud != nullptr);
        m_sinceStart.start();
        program_fixture::prepareWebClient();
        m_window = std::make_unique<NCAppMainWindow>(program_fixture::windowOptions());
        m_window->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
        program_fixture::signInBySmsCode(m_window.get(), *g_cloud->process, kMobile, kStepMs);
    }

    void thirtyMembers() {
        uint64_t mid = 0;
        std::string code;
        program_fixture::createMeetingFromHome(m_window.get(), kStepMs, mid, code);
        QVERIFY(!code.empty());
        setCameraOn(true);
        if (QTest::currentTestFailed()) {
            return;
        }
        std::printf("%s\n", g_rtmp ? "with kelo-cloud's RTMP server" : "without RTMP addresses (kelo-cloud --no-rtmp)");
        std::printf("members | program CPU/RSS | cloud CPU/RSS | load | tiles live\n");
        double cloudStart = 0;
        const int groups[] = {2, 7, 10, 10};
        uint64_t next = kFirstMemberUid;
        int members = 1;
        for (int group : groups) {
            m_members.push_back(startMembers(code, next, group));
            for (int i = 0; i < group; ++i) {
                waitJoined(*m_members.back(), mid, next + uint64_t(i));
                if (QTest::currentTestFailed()) {
                    return;
                }
            }
            next += uint64_t(group);
            members += group;
            measure(members);
            if (QTest::currentTestFailed()) {
                return;
            }
            if (cloudStart == 0) {
                cloudStart = processUse(g_cloud->process->pid()).rssMiB;
            }
        }
        if (g_rtmp) {
            rtmpAndBack(members);
        } else {
            silentWithoutRtmp(members);
        }
        if (QTest::currentTestFailed()) {
            return;
        }
        setCameraOn(true);
        // The last twenty leave: the 10 play on.
        for (int i = 0; i < 2; ++i) {
            m_members.back()->signal(SIGTERM);
            QCOMPARE(program_fixture::exitCode(*m_members.back(), kStepMs), 0);
            m_members.pop_back();
            members -= 10;
        }
        NCMeetingWidget* meeting = m_window->meetingWindow();
        QTRY_VERIFY_WITH_TIMEOUT(meeting->videoPass()->lastDisplay().size() <= std::size_t(members), kStepMs);
        measure(members);
        const double cloudEnd = processUse(g_cloud->process->pid()).rssMiB;
        std::printf("kelo-cloud resident %.1f MiB at 3 members, %.1f MiB at the end (%+.1f), over %.0f s\n", cloudStart,
                    cloudEnd, cloudEnd - cloudStart, double(m_sinceStart.elapsed()) / 1000.0);
        std::fflush(stdout);
        QVERIFY2(cloudEnd - cloudStart <= kCloudGrowthBoundMiB,
                 qPrintable(QStringLiteral("kelo-cloud grew by %1 MiB").arg(cloudEnd - cloudStart)));
        for (auto& member : m_members) {
            member->signal(SIGTERM);
            QCOMPARE(program_fixture::exitCode(*member, kStepMs), 0);
        }
        m_members.clear();
    }

    void cleanupTestCase() {
        for (auto& member : m_members) {
            member->signal(SIGTERM);
            program_fixture::exitCode(*member, kStepMs);
        }
        if (m_window && !m_window->isShutDown()) {
            m_window->shutdown();
        }
        m_window.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

private:
    // The user mutes the microphone (true: opens it) or switches the camera off (true: on), by
    // the bottom bar's buttons.
    void setMicrophoneOpen(bool open) {
        NCMeetingBottomBar* bar = m_window->meetingWindow()->bottomBar();
        // The button's status is "muted".
        if (bar->getMicButton()->getStatus() == open) {
            QTest::mouseClick(bar->getMicButton()->getIconButton(), Qt::LeftButton);
        }
        QTRY_VERIFY_WITH_TIMEOUT(bar->getMicButton()->getStatus() == !open, kStepMs);
    }
    void setCameraOn(bool on) {
        NCMeetingBottomBar* bar = m_window->meetingWindow()->bottomBar();
        if (bar->cameraButton()->getStatus() != on) {
            QTest::mouseClick(bar->cameraButton()->getIconButton(), Qt::LeftButton);
        }
        QTRY_VERIFY_WITH_TIMEOUT(bar->cameraButton()->getStatus() == on, kStepMs);
        m_cameraOn = on;
    }
    // The user falls silent and shows no camera; the clock starts then.
    void fallSilent(QElapsedTimer& clock) {
        setMicrophoneOpen(false);
        setCameraOn(false);
        clock.start();
    }

    // A meeting of 30 or more whose user only watches plays from RTMP, 30 s after the user fell
    // silent; speaking again brings the players back to the video proxy at once.
    void rtmpAndBack(int members) {
        NCMeetingWidget* meeting = m_window->meetingWindow();
        const uint64_t own = NCSDKAdapter::getAdapter()->loginUser().userId;
        const ChildProcess& cloud = *g_cloud->process;
        QElapsedTimer clock;
        fallSilent(clock);
        if (QTest::currentTestFailed()) {
            return;
        }
        int tiles = 0, onRtmp = 0;
        QTRY_VERIFY2_WITH_TIMEOUT((tilesOnRtmp(meeting, own, cloud, tiles, onRtmp), tiles > 0 && onRtmp == tiles),
                                  qPrintable(QStringLiteral("%1 of %2 tiles play from RTMP at %3 members, %4 s after "
                                                            "the user fell silent\n%5")
                                                 .arg(onRtmp).arg(tiles).arg(members)
                                                 .arg(double(clock.elapsed()) / 1000.0)
                                                 .arg(QString::fromStdString(cloud.output()))),
                                  kToRtmpMs);
        std::printf("RTMP: %d of %d tiles play from kelo-cloud's RTMP server, %.0f s after the user fell silent "
                    "(goal: %.0f s)\n",
                    onRtmp, tiles, double(clock.elapsed()) / 1000.0, kToRtmpMs / 1000.0);
        std::fflush(stdout);
        measure(members, "RTMP");
        if (QTest::currentTestFailed()) {
            return;
        }
        tilesOnRtmp(meeting, own, cloud, tiles, onRtmp);
        QVERIFY2(onRtmp == tiles, qPrintable(QStringLiteral("%1 of %2 tiles left RTMP").arg(onRtmp).arg(tiles)));

        // The user speaks: back to the video proxy at once.
        clock.restart();
        setMicrophoneOpen(true);
        QTRY_VERIFY2_WITH_TIMEOUT((tilesOnRtmp(meeting, own, cloud, tiles, onRtmp), tiles > 0 && onRtmp == 0),
                                  qPrintable(QStringLiteral("%1 of %2 tiles still play from RTMP %3 s after the user "
                                                            "opened the microphone")
                                                 .arg(onRtmp).arg(tiles).arg(double(clock.elapsed()) / 1000.0)),
                                  kBackToProxyMs);
        std::printf("proxy: every tile left RTMP %.1f s after the user opened the microphone (goal: %.0f s)\n",
                    double(clock.elapsed()) / 1000.0, kBackToProxyMs / 1000.0);
        std::fflush(stdout);
        measure(members, "proxy");
    }

    // Without RTMP addresses a watcher's players stay on the video proxy: every tile on show
    // takes pictures in every window for 2 minutes after the user fell silent (the move to RTMP
    // comes due after 30 s and finds nothing to move to).
    void silentWithoutRtmp(int members) {
        QElapsedTimer clock;
        fallSilent(clock);
        if (QTest::currentTestFailed()) {
            return;
        }
        while (clock.elapsed() < kSilentWithoutRtmpMs) {
            const QByteArray path = QByteArray("silent") + QByteArray::number(qint64(clock.elapsed() / 1000)) + "s";
            window(members, path.constData());
            if (QTest::currentTestFailed()) {
                return;
            }
        }
        std::printf("no RTMP: every tile on show took pictures in every window for %.0f s after the user fell "
                    "silent\n",
                    double(clock.elapsed()) / 1000.0);
        std::fflush(stdout);
        setMicrophoneOpen(true);
        measure(members, "speaks");
    }

    std::unique_ptr<ChildProcess> startMembers(const std::string& code, uint64_t uid, int count) {
        return std::make_unique<ChildProcess>(
            program_fixture::diesWithParent({KELO_MEMBER_PROGRAM, "--code", code, "--uid", std::to_string(uid), "--name",
                                             "Robo " + std::to_string(uid % 1000), "--env-file", g_cloud->envFile,
                                             "--members", std::to_string(count), "--tone-seconds", "1",
                                             "--tone-hz", std::to_string(kMemberToneHz), "--listen-hz", std::to_string(kToneHz)}),
            program_fixture::memberEnvironment());
    }

    void waitJoined(ChildProcess& member, uint64_t mid, uint64_t uid) {
        QVERIFY2(member.started(), member.error().c_str());
        std::string line;
        const std::string joined = "joined meeting " + std::to_string(mid) + " as " + std::to_string(uid);
        QTRY_VERIFY2_WITH_TIMEOUT(program_fixture::lineCame(member, [&](const std::string& l) { return l == joined; }, line),
                                  member.output().c_str(), kStepMs);
        NCMeetingWidget* meeting = m_window->meetingWindow();
        QVERIFY(meeting != nullptr);
        QTRY_VERIFY_WITH_TIMEOUT(meeting->memberListItemMgr()->isListed(uid), kStepMs);
    }

    // The figures of a meeting of `members`, once every remote tile of the page takes pictures
    // after members came or went; `path` names where the pictures come from when that is not the
    // first line of members.
    void measure(int members, const char* path = "") {
        NCMeetingWidget* meeting = m_window->meetingWindow();
        QVERIFY(meeting != nullptr);
        const uint64_t own = NCSDKAdapter::getAdapter()->loginUser().userId;
        QMap<NCVideoWidget*, uint64_t> counts = playCounts(meeting);
        int tiles = 0, live = 0;
        QTRY_VERIFY2_WITH_TIMEOUT((liveTiles(meeting, own, counts, kFewPictures, tiles, live), tiles > 0 && live == tiles),
                                  qPrintable(QStringLiteral("%1 of %2 remote tiles live at %3 members")
                                                 .arg(live).arg(tiles).arg(members)),
                                  kSettleMs);
        window(members, path);
    }

    // One window of kMeasureMs: its figures, and its goals (every remote tile on show and the
    // user's camera at each listening member take a few new pictures, the program's resident
    // size, the tone's SNR up to 20 members).
    void window(int members, const char* path) {
        NCMeetingWidget* meeting = m_window->meetingWindow();
        QVERIFY(meeting != nullptr);
        const uint64_t own = NCSDKAdapter::getAdapter()->loginUser().userId;
        const ProcessUse programBefore = processUse(0);
        const ProcessUse cloudBefore = processUse(g_cloud->process->pid());
        const std::size_t cloudFrom = g_cloud->process->lines().size();
        std::vector<std::size_t> heardFrom;
        for (const auto& member : m_members) {
            heardFrom.push_back(member->lines().size());
        }
        const QMap<NCVideoWidget*, uint64_t> counts = playCounts(meeting);
        QElapsedTimer clock;
        clock.start();
        QTest::qWait(kMeasureMs);
        const double seconds = double(clock.elapsed()) / 1000.0;
        const ProcessUse program = processUse(0);
        const ProcessUse cloud = processUse(g_cloud->process->pid());
        int tiles = 0, live = 0;
        liveTiles(meeting, own, counts, kFewPictures, tiles, live);
        std::printf("%2d%5s | %5.0f %% %6.0f MiB | %4.0f %% %5.1f MiB | %5.1f | %d of %d\n", members, path,
                    100.0 * (program.cpuSeconds - programBefore.cpuSeconds) / seconds, program.rssMiB,
                    100.0 * (cloud.cpuSeconds - cloudBefore.cpuSeconds) / seconds, cloud.rssMiB, loadAverage(), live,
                    tiles);
        // What the first member of each kelo-member heard of the program's tone and saw of the
        // user's camera, and what the members lost on the way.
        const AudioLosses losses = audioLosses(g_cloud->process->lines(), cloudFrom, own);
        std::vector<double> snrs;
        std::vector<uint64_t> ownPictures;
        for (std::size_t m = 0; m < m_members.size(); ++m) {
            const std::vector<std::string> lines = m_members[m]->lines();
            std::vector<double> heard;
            uint64_t pictures = 0;
            for (std::size_t i = heardFrom[m]; i < lines.size(); ++i) {
                kelo::member::HeardReport report;
                kelo::member::PicturesReport seen;
                if (kelo::member::parseHeardReport(lines[i], report) && report.hz == kToneHz) {
                    heard.push_back(report.snrDb);
                } else if (kelo::member::parsePicturesReport(lines[i], seen) && seen.uid == own) {
                    pictures += seen.fresh;
                }
            }
            if (!heard.empty()) {
                snrs.push_back(median(heard));
            }
            ownPictures.push_back(pictures);
        }
        const double worstSnr = snrs.empty() ? -100 : *std::min_element(snrs.begin(), snrs.end());
        const uint64_t fewestOwn = ownPictures.empty() ? 0 : *std::min_element(ownPictures.begin(), ownPictures.end());
        std::printf("        | audio lost %.1f/s at the members, %.1f/s at the program (%d relay reports); "
                    "%d Hz tone SNR %.1f dB at the worst of %zu listeners\n",
                    losses.atMembers, losses.atUid, losses.reports, kToneHz, worstSnr, snrs.size());
        if (m_cameraOn) {
            std::printf("        | the user's camera: at least %llu new pictures at each of %zu members\n",
                        static_cast<unsigned long long>(fewestOwn), ownPictures.size());
        }
        std::printf("%s", losses.lines.c_str());
        if (live < tiles) {
            for (NCVideoWidget* tile : meeting->videoLayoutWidget()->getUseWidgetQueue()) {
                std::printf("  tile of %llu: playing %d, %llu pictures, %llu at the start of the window\n",
                            static_cast<unsigned long long>(tile->getUserKey().uid), tile->isPlaying() ? 1 : 0,
                            static_cast<unsigned long long>(tile->pictureCount()),
                            static_cast<unsigned long long>(counts.value(tile, 0)));
            }
        }
        std::fflush(stdout);
        QVERIFY2(tiles > 0 && live == tiles, qPrintable(QStringLiteral("%1 of %2 remote tiles took %3 new pictures in "
                                                                       "%4 s at %5 members %6")
                                                            .arg(live).arg(tiles).arg(kFewPictures).arg(seconds)
                                                            .arg(members).arg(path)));
        QVERIFY2(program.rssMiB <= kProgramBoundMiB,
                 qPrintable(QStringLiteral("the program is %1 MiB resident").arg(program.rssMiB)));
        if (m_cameraOn) {
            QVERIFY2(fewestOwn >= uint64_t(kFewPictures),
                     qPrintable(QStringLiteral("a member took %1 new pictures of the user's camera in %2 s")
                                    .arg(fewestOwn).arg(seconds)));
        }
        if (members <= kCleanToneUpTo && m_sinceStart.elapsed() < kToneSeconds * 1000) {
            QVERIFY2(snrs.size() == m_members.size() && worstSnr >= kMinToneSnrDb,
                     qPrintable(QStringLiteral("tone SNR %1 dB at %2 members (%3 of %4 listeners reported)")
                                    .arg(worstSnr).arg(members).arg(snrs.size()).arg(m_members.size())));
        }
    }

    std::unique_ptr<NCAppMainWindow> m_window;
    std::vector<std::unique_ptr<ChildProcess>> m_members;
    QElapsedTimer m_sinceStart;  // since before the program's microphone could start
    bool m_cameraOn = false;     // the user's camera is on: the members watch it
};

int main(int argc, char** argv) {
    g_rtmp = qEnvironmentVariable("KELO_SCALE_WITHOUT_RTMP") != QLatin1String("1");
    // The program's microphone says the tone the members listen for; what it plays goes nowhere.
    return program_fixture::runLongProgramTest<MeetingScaleTest>(
        argc, argv, "kelo-scale-env", g_cloud, kProcessDeadline, g_rtmp, [](const QString& home) {
            const std::string tone = (home + QStringLiteral("/own-tone.wav")).toStdString();
            if (!kelo::member::writeToneWav(tone, kToneHz, kToneSeconds)) {
                qWarning("cannot write %s", tone.c_str());
                return false;
            }
            qputenv("KELO_AUDIO_DEVICE", "file");
            qputenv("KELO_AUDIO_IN", QByteArray::fromStdString(tone));
            qunsetenv("KELO_AUDIO_OUT");
            return true;
        });
}
#include "meeting_scale_test.moc"
