// A meeting of 30 on one machine (label scale, outside the default suite: `ctest -L scale`).
//
// The program's own main window lives in this process on an X server of the test's own, as in
// the end-to-end test of the whole program, with the program's own log folder (Mesa's software
// renderer drawing on the program's GUI thread: LP_NUM_THREADS=0 unless set); kelo-cloud runs as
// a process of its own, and the 29 other members as four kelo-member processes of many members
// each (--members: 2, 7, 10, 10; the first member of the first process watches and listens, every
// other member, --watch-nobody in the later processes, only sends its camera and tone). Each step (3, 10, 20 and 30 members, 10 again after twenty left)
// is followed at once by a window of 20 s, with no time given to settle: in it every remote tile
// of the page on show must draw something new (what its OpenGL view drew changes, read from its
// frame buffer: a tile handed the same picture again and again is not live), the member that
// watches must take new pictures of the user's camera, and the program must stay below
// 400 MB resident. Each window prints the program's CPU (% of a core) and resident size,
// kelo-cloud's CPU, resident size and what its proxies hold (GET /cloud/held), the members' CPU,
// the load, the tiles live, and the lines the program's log took a minute (and of them the audio
// resend lines). At 30 members the program must use at most one core, and its log take at most
// the audio resend lines a minute it took at 10 and at most twice its lines. After the step down
// the proxies must hold nothing of the twenty who left. At 30 the user only watches (microphone
// muted, camera off):
// - with kelo-cloud's RTMP server (scale.meeting_scale_test), the video library moves the
//   players to RTMP 30 s later, where kelo-cloud publishes every member's camera, and every tile
//   on show plays from its RTMP server; the microphone opened again brings them back to the
//   video proxy within a few seconds (both limits read on a clock);
// - without RTMP addresses (scale.meeting_scale_test.no_rtmp: kelo-cloud --no-rtmp, the
//   environment's KELO_SCALE_WITHOUT_RTMP=1), every tile on show stays live for 2 minutes after
//   the user fell silent, window after window.
// Then the user speaks and shows the camera again, the last twenty leave and the tiles of the 10
// play on. kelo-cloud's resident size stays within 20 MB of where it was at the first step.
//
// The program's microphone says a beeping tone (the members are silent after a second of their
// own); the member that listens reports what it hears, and up to 20 members the tone keeps an SNR
// of at least 10 dB there. Each step also prints the audio packets the members
// lost a second (kelo-cloud's audio relay counts the numbers each member asks for again), at the
// program too, and the relay's own figures. The program's resident size includes its microphone's
// tone (about 19 MB).
//
// KELO_SCALE_GROUPS (e.g. "2,3"), for trying the test out on a small machine, sets the sizes of the
// kelo-member processes instead; below 30 members the RTMP and silent stretch is left out.
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QOpenGLContext>
#include <QOpenGLFunctions>
#include <QOpenGLWidget>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <regex>
#include <set>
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
#include "program/mainwindow/app_startup.h"
#include "program/mainwindow/nc_app_main_window.h"
#include "shell/config/nc_config.h"
#include "shell/widgets/app_setup.h"

#include "member_report.h"
#include "program_fixture.h"
#include "tone_wav.h"

namespace meeting_scale_test {

using kelo::cloud::ChildProcess;
using namespace std::chrono_literals;

constexpr int kStepMs = 600000;
constexpr auto kProcessDeadline = 300s;
const char* const kMobile = "13800000000";
constexpr double kMiB = 1024.0 * 1024.0;
// kelo-cloud's growth over the run, from the first step to the last.
constexpr double kCloudGrowthBoundMiB = 20.0;
// The program's resident size at any step.
constexpr double kProgramBoundMiB = 400.0;
// The program's CPU at 30 members, % of one core.
constexpr double kProgramCpuBoundPercent = 100.0;
// The window that follows each step: CPU shares are measured over it, and in it every remote tile
// on show draws kFewChanges new things (and the watching member takes as many new pictures of the
// user's camera). What each tile draws is looked at every kLookMs.
constexpr int kMeasureMs = 20000;
constexpr int kFewChanges = 3;
constexpr int kLookMs = 300;
// The video library moves a watcher's players to RTMP 30 s after the user fell silent, and back
// to the video proxy at once when the user speaks: a margin for the RTMP server's answer and a
// loaded machine on top.
constexpr int kToRtmpMs = 30000 + 15000;
constexpr int kBackToProxyMs = 5000;
// Without RTMP addresses the tiles play on over the proxy this long after the user fell silent.
constexpr int kSilentWithoutRtmpMs = 120000;
// The meeting whose user falls silent, and the one whose log is the measure of the log at it.
constexpr int kLargeMeeting = 30;
constexpr int kReferenceMeeting = 10;
// The kelo-member processes that watch and listen (their first member): the first alone; the
// others' members only send, so that the 29 cost a fraction of what watchers would.
constexpr std::size_t kWatchingProcesses = 1;
// Uids kelo-cloud gives nobody who signs in.
constexpr uint64_t kFirstMemberUid = 9007199254746000ULL;
// The program's microphone says a beeping tone (the members are silent after a second of theirs),
// which the first member of the first kelo-member hears; up to kCleanToneUpTo members it keeps at
// least kMinToneSnrDb against everything else it hears. The tone lasts kToneSeconds.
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

// What the renderer of a tile last drew, as a fingerprint (0: nothing drawn yet). An OpenGL view
// is read from the frame buffer it drew into, without drawing it again: a picture handed to it
// that it did not draw changes nothing. Any other renderer is painted into an image. The looks run
// on the program's GUI thread and count in its CPU: the pixels are read into one buffer kept from
// look to look and hashed eight bytes at a time.
uint64_t drawnFingerprint(NCVideoWidget* tile) {
    QWidget* renderer = tile->rendererWidget();
    if (renderer == nullptr || !renderer->isVisible()) {
        return 0;
    }
    static std::vector<uint64_t> pixels;
    std::size_t bytes = 0;
    if (auto* view = qobject_cast<QOpenGLWidget*>(renderer)) {
        if (!view->isValid() || view->context() == nullptr || view->defaultFramebufferObject() == 0) {
            return 0;
        }
        const qreal ratio = view->devicePixelRatioF();
        const int width = qRound(view->width() * ratio);
        const int height = qRound(view->height() * ratio);
        if (width <= 0 || height <= 0) {
            return 0;
        }
        bytes = std::size_t(width) * std::size_t(height) * 4;
        // One word more than the pixels fill, zero where they end.
        if (pixels.size() < bytes / 8 + 1) {
            pixels.resize(bytes / 8 + 1);
        }
        pixels[bytes / 8] = 0;
        view->makeCurrent();
        QOpenGLFunctions* gl = view->context()->functions();
        gl->glBindFramebuffer(GL_FRAMEBUFFER, view->defaultFramebufferObject());
        gl->glReadPixels(0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
        view->doneCurrent();
    } else {
        const QImage image = renderer->grab().toImage().convertToFormat(QImage::Format_RGB32);
        bytes = std::size_t(image.sizeInBytes());
        pixels.assign(bytes / 8 + 1, 0);
        std::memcpy(pixels.data(), image.constBits(), bytes);
    }
    // FNV-1a over the words (the last one padded with zeros); never 0.
    uint64_t hash = 14695981039346656037ULL;
    for (std::size_t i = 0, words = (bytes + 7) / 8; i < words; ++i) {
        hash = (hash ^ pixels[i]) * 1099511628211ULL;
    }
    return hash == 0 ? 1 : hash;
}

// What the tiles drew over a window, looked at again and again: a tile is live once what it draws
// changed kFewChanges times while it showed the same member (a tile given to another member
// starts again).
class DrawnTiles {
public:
    struct Seen {
        uint64_t uid = 0;
        uint64_t last = 0;
        int changes = 0;
        int looks = 0;
        uint64_t pictures = 0; // the tile's picture count at its first look
    };

    void look(const QList<NCVideoWidget*>& tiles) {
        for (NCVideoWidget* tile : tiles) {
            const uint64_t uid = tile->getUserKey().uid;
            Seen& seen = m_seen[tile];
            if (seen.uid != uid || seen.looks == 0) {
                seen = Seen();
                seen.uid = uid;
                seen.pictures = tile->pictureCount();
            }
            const uint64_t drawn = drawnFingerprint(tile);
            if (drawn != 0 && seen.last != 0 && drawn != seen.last) {
                ++seen.changes;
            }
            if (drawn != 0) {
                seen.last = drawn;
            }
            ++seen.looks;
        }
    }
    bool live(NCVideoWidget* tile) const { return seen(tile).changes >= kFewChanges; }
    Seen seen(NCVideoWidget* tile) const { return m_seen.value(tile); }

private:
    QMap<NCVideoWidget*, Seen> m_seen;
};

// The remote tiles of the page on show.
QList<NCVideoWidget*> remoteTiles(NCMeetingWidget* window, uint64_t ownUid) {
    QList<NCVideoWidget*> tiles;
    for (NCVideoWidget* tile : window->videoLayoutWidget()->getUseWidgetQueue()) {
        if (!tile->isShareTile() && tile->getUserKey().uid != ownUid && tile->isVisible()) {
            tiles.append(tile);
        }
    }
    return tiles;
}

// The lines the program's log takes, read from its folder as they are written (the files roll
// over after 1 MB and five are kept: read often enough, no line is missed): all of them, and the
// audio resend lines (the lines of the audio transport about packets asked for again or sent
// again).
class LogLines {
public:
    explicit LogLines(QString folder) : m_folder(std::move(folder)) {}

    // Reads what was written since the last call.
    void read() {
        const QStringList files = QDir(m_folder).entryList({QStringLiteral("*.log")}, QDir::Files, QDir::Name);
        std::map<std::string, std::size_t> offsets;
        for (const QString& name : files) {
            const std::string path = (m_folder + QLatin1Char('/') + name).toStdString();
            std::size_t offset = 0;
            auto known = m_offsets.find(path);
            if (known != m_offsets.end()) {
                offset = known->second;
            }
            std::ifstream in(path, std::ios::binary);
            in.seekg(std::streamoff(offset));
            std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            // Whole lines only: the rest is read again with what completes it.
            const std::size_t end = text.rfind('\n');
            if (end != std::string::npos) {
                std::size_t from = 0;
                while (from <= end) {
                    const std::size_t eol = text.find('\n', from);
                    ++m_lines;
                    if (isAudioResend(text, from, eol)) {
                        ++m_resendLines;
                    }
                    from = eol + 1;
                }
                offset += end + 1;
            }
            offsets[path] = offset;
        }
        m_offsets.swap(offsets);
    }
    uint64_t lines() const { return m_lines; }
    uint64_t resendLines() const { return m_resendLines; }

    // A line of the audio transport (its tags name it) about a packet asked for or sent again.
    // The statistics counters a member gets as it joins are named after resends too
    // ("counter=tonelink.audio.packets.resend"): their lines are not resends.
    static bool isAudioResend(const std::string& text, std::size_t from, std::size_t to) {
        std::string line = text.substr(from, to - from);
        std::transform(line.begin(), line.end(), line.begin(), [](unsigned char c) { return char(std::tolower(c)); });
        return line.find("[tonelink") != std::string::npos && line.find("resend") != std::string::npos;
    }

private:
    const QString m_folder;
    std::map<std::string, std::size_t> m_offsets;
    uint64_t m_lines = 0;
    uint64_t m_resendLines = 0;
};

// What kelo-cloud's proxies hold of the members (GET /cloud/held), read without holding the
// program's event loop up.
struct Held {
    bool read = false;
    std::set<uint64_t> audio;
    std::set<uint64_t> video;
    qint64 audioPackets = 0;
    qint64 videoRecords = 0;
    QString text() const {
        if (!read) {
            return QStringLiteral("(not told)");
        }
        return QStringLiteral("audio %1 members %2 packets, video %3 members %4 records")
            .arg(audio.size())
            .arg(audioPackets)
            .arg(video.size())
            .arg(videoRecords);
    }
};

Held heldByCloud() {
    Held held;
    QNetworkAccessManager http;
    QNetworkReply* reply =
        http.get(QNetworkRequest(QUrl(qEnvironmentVariable("KELO_WEB_ACCOUNT_URL") + QStringLiteral("/cloud/held"))));
    QElapsedTimer clock;
    clock.start();
    while (!reply->isFinished() && clock.elapsed() < 30000) {
        QTest::qWait(20);
    }
    if (!reply->isFinished() || reply->error() != QNetworkReply::NoError) {
        reply->abort();
        reply->deleteLater();
        return held;
    }
    const QString body = QString::fromUtf8(reply->readAll());
    reply->deleteLater();
    // The uids are 64-bit: read as text, not as the doubles of a JSON reader.
    const QRegularExpression side(QStringLiteral("\"(audio|video)\"\\s*:\\s*\\{([^}]*)\\}"));
    const QRegularExpression uids(QStringLiteral("\"uids\"\\s*:\\s*\\[([0-9,\\s]*)\\]"));
    const QRegularExpression count(QStringLiteral("\"(packets|records)\"\\s*:\\s*([0-9]+)"));
    int sides = 0;
    for (auto it = side.globalMatch(body); it.hasNext();) {
        const QRegularExpressionMatch match = it.next();
        const bool audio = match.captured(1) == QLatin1String("audio");
        const QString inside = match.captured(2);
        const QRegularExpressionMatch list = uids.match(inside);
        if (!list.hasMatch()) {
            continue;
        }
        ++sides;
        for (const QString& uid : list.captured(1).split(QLatin1Char(','), Qt::SkipEmptyParts)) {
            (audio ? held.audio : held.video).insert(uid.trimmed().toULongLong());
        }
        const QRegularExpressionMatch number = count.match(inside);
        (audio ? held.audioPackets : held.videoRecords) = number.hasMatch() ? number.captured(2).toLongLong() : 0;
    }
    held.read = sides == 2;
    return held;
}

// Waits until done() holds or limitMs passed, read on a clock; whether it held in time, and how
// long it took.
template <typename Done>
bool doneWithin(Done done, int limitMs, const QElapsedTimer& clock) {
    while (!done() && clock.elapsed() < limitMs) {
        QTest::qWait(50);
    }
    return done() && clock.elapsed() <= limitMs;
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
        // The program's own log folder and files, as the program starts them.
        m_log = std::make_unique<LogLines>(kelo::mainwindow::initLog(NCPathManager::getAppDataPath()));
        program_fixture::prepareWebClient();
        m_window = std::make_unique<NCAppMainWindow>(program_fixture::windowOptions());
        m_window->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
        program_fixture::signInBySmsCode(m_window.get(), *g_cloud->process, kMobile, kStepMs);
    }

    // The audio resend lines counted are the audio transport's; the lines of the statistics
    // counters named after resends, which every member that joins adds, are not.
    void resendLinesAreTheAudioTransports() {
        const struct {
            const char* line;
            bool resend;
        } cases[] = {
            {"12-18 11:35:34.740237 INFO [TonelinkProxyLink::checkAudioLostByNet]: resend audio, from=1, to=2,  seq=7",
             true},
            {"12-18 11:35:34.740237 WARN [TonelinkLostChecker::checkLost]: audio lost check, need resend uid=9 lost "
             "seq=[3,4]",
             true},
            {"12-18 11:35:34.740237 INFO [TonelinkLostChecker::recvLost]: audio resend receive, uid=9, seq=3, "
             "resend_times=1, wait_time=20",
             true},
            {"12-18 11:35:34.740237 INFO [UserStatMgr::addCounter]: user stat, counter add, uid=9, "
             "counter=tonelink.audio.packets.resend",
             false},
            {"12-18 11:35:34.740237 INFO [StatMgr::addCounter]: stat mgr, time counter add, "
             "name=tonelink.audio.packets.resend.receive",
             false},
            {"12-18 11:35:34.740237 INFO [VideoLostChecker::update]: video trim resend, uid=9, resend_count=2", false},
        };
        for (const auto& c : cases) {
            const std::string text = std::string("first line\n") + c.line + "\n";
            QVERIFY2(LogLines::isAudioResend(text, 11, text.size() - 1) == c.resend, c.line);
        }
    }

    // A tile is live by what it draws: handed the same picture again and again it takes pictures
    // (what the count of pictures went by) but draws nothing new, and is not live; handed
    // pictures that differ, it is.
    void aTileDrawingTheSamePictureIsNotLive() {
        QWidget page;
        page.resize(320, 180);
        auto* tile = new NCUserVideoWidget(&page);
        tile->setGeometry(0, 0, 320, 180);
        page.show();
        QVERIFY(QTest::qWaitForWindowExposed(&page));
        const kelo::video::UserKey key(7, 0, 0);
        tile->setUserKey(key);
        tile->onPlayStart();
        constexpr int kWidth = 160;
        constexpr int kHeight = 90;
        const auto picture = [](uint8_t luma) {
            std::vector<unsigned char> i420(std::size_t(kWidth) * kHeight * 3 / 2, 128);
            std::fill(i420.begin(), i420.begin() + kWidth * kHeight, luma);
            return i420;
        };
        const auto feed = [&](bool changing, int pictures) {
            DrawnTiles drawn;
            for (int i = 0; i < pictures && !drawn.live(tile); ++i) {
                const std::vector<unsigned char> next = picture(changing ? uint8_t(40 + 7 * (i % 20)) : uint8_t(90));
                tile->play(key, next.data(), int(next.size()), kWidth, kHeight);
                QTest::qWait(60);
                drawn.look({tile});
            }
            return drawn.seen(tile);
        };
        // The first picture drawn over the background is a change: the watch starts once the tile
        // draws the picture it is handed (the same five looks in a row).
        const std::vector<unsigned char> first = picture(90);
        QElapsedTimer settling;
        settling.start();
        uint64_t drawnBefore = 0;
        int same = 0;
        while (same < 5 && settling.elapsed() < 60000) {
            tile->play(key, first.data(), int(first.size()), kWidth, kHeight);
            QTest::qWait(60);
            const uint64_t drawnNow = drawnFingerprint(tile);
            same = drawnNow != 0 && drawnNow == drawnBefore ? same + 1 : 0;
            drawnBefore = drawnNow;
        }
        QVERIFY2(same >= 5, "the tile never drew its picture");
        const uint64_t before = tile->pictureCount();
        const DrawnTiles::Seen frozen = feed(false, 30);
        const uint64_t frozenPictures = tile->pictureCount() - before;
        const DrawnTiles::Seen changing = feed(true, 200);
        std::printf("same picture: %llu pictures, %d drawn changes in %d looks; changing pictures: %d drawn changes in "
                    "%d looks\n",
                    static_cast<unsigned long long>(frozenPictures), frozen.changes, frozen.looks, changing.changes,
                    changing.looks);
        std::fflush(stdout);
        QCOMPARE(frozenPictures, uint64_t(30));
        QVERIFY2(frozen.last != 0, "the tile drew nothing");
        QCOMPARE(frozen.changes, 0);
        QVERIFY2(changing.changes >= kFewChanges, qPrintable(QString::number(changing.changes)));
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
        std::printf("members | program CPU, RSS | kelo-cloud CPU, RSS, what its proxies hold | members' CPU | load | "
                    "tiles live | the program's log lines a minute (audio resend lines)\n");
        double cloudStart = 0;
        uint64_t next = kFirstMemberUid;
        int members = 1;
        std::vector<std::vector<uint64_t>> groupUids;
        for (int group : memberGroups()) {
            m_members.push_back(startMembers(code, next, group, m_members.size() < kWatchingProcesses));
            groupUids.emplace_back();
            for (int i = 0; i < group; ++i) {
                waitJoined(*m_members.back(), mid, next + uint64_t(i));
                if (QTest::currentTestFailed()) {
                    return;
                }
                groupUids.back().push_back(next + uint64_t(i));
            }
            next += uint64_t(group);
            members += group;
            window(members, "");
            if (QTest::currentTestFailed()) {
                return;
            }
            if (cloudStart == 0) {
                cloudStart = processUse(g_cloud->process->pid()).rssMiB;
            }
        }
        if (members >= kLargeMeeting && g_rtmp) {
            rtmpAndBack(members);
        } else if (members >= kLargeMeeting) {
            silentWithoutRtmp(members);
        } else {
            std::printf("%d members: the user does not fall silent below %d\n", members, kLargeMeeting);
        }
        if (QTest::currentTestFailed()) {
            return;
        }
        setCameraOn(true);
        // The last twenty leave (the last two kelo-members): the 10 play on, and the proxies hold
        // nothing of those who left.
        std::set<uint64_t> left;
        for (int i = 0; i < 2 && m_members.size() > 1; ++i) {
            m_members.back()->signal(SIGTERM);
            QCOMPARE(program_fixture::exitCode(*m_members.back(), kStepMs), 0);
            m_members.pop_back();
            left.insert(groupUids.back().begin(), groupUids.back().end());
            members -= int(groupUids.back().size());
            groupUids.pop_back();
        }
        window(members, "left");
        const Held held = heldByCloud();
        std::vector<uint64_t> stillHeld;
        for (uint64_t uid : left) {
            if (held.audio.count(uid) != 0 || held.video.count(uid) != 0) {
                stillHeld.push_back(uid);
            }
        }
        std::printf("kelo-cloud's proxies hold %zu of the %zu members who left (%s)\n", stillHeld.size(), left.size(),
                    qPrintable(held.text()));
        QVERIFY2(held.read, "kelo-cloud did not tell what its proxies hold");
        QVERIFY2(stillHeld.empty(),
                 qPrintable(QStringLiteral("kelo-cloud's proxies still hold %1 of the %2 members who left, %3 s after "
                                           "they left, e.g. %4: %5")
                                .arg(stillHeld.size())
                                .arg(left.size())
                                .arg(kMeasureMs / 1000)
                                .arg(stillHeld.empty() ? 0 : stillHeld.front())
                                .arg(held.text())));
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
    // The sizes of the kelo-member processes: 2, 7, 10 and 10 (KELO_SCALE_GROUPS, e.g. "2,3",
    // sets others for trying the test out).
    static std::vector<int> memberGroups() {
        std::vector<int> groups;
        for (const QString& size : qEnvironmentVariable("KELO_SCALE_GROUPS").split(QLatin1Char(','), Qt::SkipEmptyParts)) {
            bool ok = false;
            const int count = size.trimmed().toInt(&ok);
            if (ok && count > 0 && count <= 50) {
                groups.push_back(count);
            }
        }
        return groups.empty() ? std::vector<int>{2, 7, 10, 10} : groups;
    }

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
    // silent; speaking again brings the players back to the video proxy at once. Both limits are
    // read on a clock, and the window after each switch starts with it.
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
        const bool moved = doneWithin(
            [&] { return tilesOnRtmp(meeting, own, cloud, tiles, onRtmp), tiles > 0 && onRtmp == tiles; }, kToRtmpMs,
            clock);
        std::printf("RTMP: %d of %d tiles play from kelo-cloud's RTMP server, %.1f s after the user fell silent "
                    "(goal: %.0f s)\n",
                    onRtmp, tiles, double(clock.elapsed()) / 1000.0, kToRtmpMs / 1000.0);
        std::fflush(stdout);
        QVERIFY2(moved, qPrintable(QStringLiteral("%1 of %2 tiles play from RTMP at %3 members, %4 s after the user "
                                                  "fell silent\n%5")
                                       .arg(onRtmp).arg(tiles).arg(members)
                                       .arg(double(clock.elapsed()) / 1000.0)
                                       .arg(QString::fromStdString(g_cloud->process->lastLines(40, 0s)))));
        window(members, "RTMP");
        if (QTest::currentTestFailed()) {
            return;
        }
        tilesOnRtmp(meeting, own, cloud, tiles, onRtmp);
        QVERIFY2(onRtmp == tiles, qPrintable(QStringLiteral("%1 of %2 tiles left RTMP").arg(onRtmp).arg(tiles)));

        // The user speaks: back to the video proxy at once.
        clock.restart();
        setMicrophoneOpen(true);
        const bool back =
            doneWithin([&] { return tilesOnRtmp(meeting, own, cloud, tiles, onRtmp), tiles > 0 && onRtmp == 0; },
                       kBackToProxyMs, clock);
        std::printf("proxy: %d of %d tiles still on RTMP %.1f s after the user opened the microphone (goal: %.0f s)\n",
                    onRtmp, tiles, double(clock.elapsed()) / 1000.0, kBackToProxyMs / 1000.0);
        std::fflush(stdout);
        QVERIFY2(back, qPrintable(QStringLiteral("%1 of %2 tiles still play from RTMP %3 s after the user opened the "
                                                 "microphone")
                                      .arg(onRtmp).arg(tiles).arg(double(clock.elapsed()) / 1000.0)));
        window(members, "proxy");
    }

    // Without RTMP addresses a watcher's players stay on the video proxy: every tile on show
    // draws anew in every window for 2 minutes after the user fell silent (the move to RTMP comes
    // due after 30 s and finds nothing to move to).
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
        std::printf("no RTMP: every tile on show drew anew in every window for %.0f s after the user fell silent\n",
                    double(clock.elapsed()) / 1000.0);
        std::fflush(stdout);
        setMicrophoneOpen(true);
        window(members, "speaks");
    }

    // A kelo-member process of `count` members; its first watches and listens when `watches`.
    std::unique_ptr<ChildProcess> startMembers(const std::string& code, uint64_t uid, int count, bool watches) {
        std::vector<std::string> arguments = {KELO_MEMBER_PROGRAM, "--code", code, "--uid", std::to_string(uid), "--name",
                                              "Robo " + std::to_string(uid % 1000), "--env-file", g_cloud->envFile,
                                              "--members", std::to_string(count), "--tone-seconds", "1",
                                              "--tone-hz", std::to_string(kMemberToneHz), "--listen-hz", std::to_string(kToneHz)};
        if (!watches) {
            arguments.push_back("--watch-nobody");
        }
        return std::make_unique<ChildProcess>(program_fixture::diesWithParent(arguments),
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

    // CPU seconds of the kelo-member processes together.
    double membersCpuSeconds() const {
        double seconds = 0;
        for (const auto& member : m_members) {
            seconds += processUse(member->pid()).cpuSeconds;
        }
        return seconds;
    }

    // One window of kMeasureMs from now on (the step or switch that came before it gets no time to
    // settle): its figures, and its goals (every remote tile on show draws anew, the user's camera
    // at the watching member takes a few new pictures, the program's resident size, the tone's
    // SNR up to 20 members; at 30 the program's CPU and its log against the log at 10).
    void window(int members, const char* path) {
        NCMeetingWidget* meeting = m_window->meetingWindow();
        QVERIFY(meeting != nullptr);
        const uint64_t own = NCSDKAdapter::getAdapter()->loginUser().userId;
        const ProcessUse programBefore = processUse(0);
        const ProcessUse cloudBefore = processUse(g_cloud->process->pid());
        const double membersBefore = membersCpuSeconds();
        const std::size_t cloudFrom = g_cloud->process->lines().size();
        std::vector<std::size_t> heardFrom;
        for (const auto& member : m_members) {
            heardFrom.push_back(member->lines().size());
        }
        m_log->read();
        const uint64_t linesBefore = m_log->lines();
        const uint64_t resendBefore = m_log->resendLines();
        DrawnTiles drawn;
        QElapsedTimer clock;
        clock.start();
        while (clock.elapsed() < kMeasureMs) {
            drawn.look(remoteTiles(meeting, own));
            m_log->read();
            QTest::qWait(kLookMs);
        }
        const QList<NCVideoWidget*> tiles = remoteTiles(meeting, own);
        drawn.look(tiles);
        m_log->read();
        const double seconds = double(clock.elapsed()) / 1000.0;
        const ProcessUse program = processUse(0);
        const ProcessUse cloud = processUse(g_cloud->process->pid());
        const double membersCpu = 100.0 * (membersCpuSeconds() - membersBefore) / seconds;
        const double programCpu = 100.0 * (program.cpuSeconds - programBefore.cpuSeconds) / seconds;
        const double linesPerMinute = double(m_log->lines() - linesBefore) * 60.0 / seconds;
        const double resendPerMinute = double(m_log->resendLines() - resendBefore) * 60.0 / seconds;
        int live = 0;
        for (NCVideoWidget* tile : tiles) {
            live += drawn.live(tile) ? 1 : 0;
        }
        const Held held = heldByCloud();
        std::printf("%2d %-8s | %4.0f %% %4.0f MiB | %4.0f %% %5.1f MiB, %s | %4.0f %% | %5.1f | %d of %d | %6.0f (%5.0f)\n",
                    members, path, programCpu, program.rssMiB,
                    100.0 * (cloud.cpuSeconds - cloudBefore.cpuSeconds) / seconds, cloud.rssMiB,
                    qPrintable(held.text()), membersCpu, loadAverage(), live, int(tiles.size()), linesPerMinute,
                    resendPerMinute);
        // What the members that watch and listen heard of the program's tone and saw of the user's
        // camera, and what the members lost on the way.
        const AudioLosses losses = audioLosses(g_cloud->process->lines(), cloudFrom, own);
        std::vector<double> snrs;
        std::vector<uint64_t> ownPictures;
        const std::size_t listeners = std::min(m_members.size(), kWatchingProcesses);
        for (std::size_t m = 0; m < listeners; ++m) {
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
        std::printf("            | audio lost %.1f/s at the members, %.1f/s at the program (%d relay reports); "
                    "%d Hz tone SNR %.1f dB at the worst of %zu listeners\n",
                    losses.atMembers, losses.atUid, losses.reports, kToneHz, worstSnr, snrs.size());
        if (m_cameraOn) {
            std::printf("            | the user's camera: at least %llu new pictures at each of %zu members\n",
                        static_cast<unsigned long long>(fewestOwn), ownPictures.size());
        }
        std::printf("%s", losses.lines.c_str());
        if (live < int(tiles.size())) {
            for (NCVideoWidget* tile : tiles) {
                const DrawnTiles::Seen seen = drawn.seen(tile);
                std::printf("  tile of %llu: playing %d, %llu pictures in the window, %d drawn changes in %d looks\n",
                            static_cast<unsigned long long>(tile->getUserKey().uid), tile->isPlaying() ? 1 : 0,
                            static_cast<unsigned long long>(tile->pictureCount() - std::min(seen.pictures, tile->pictureCount())),
                            seen.changes, seen.looks);
            }
        }
        std::fflush(stdout);
        if (members == kReferenceMeeting && !m_reference.taken) {
            m_reference = {true, linesPerMinute, resendPerMinute};
        }
        QVERIFY2(!tiles.isEmpty() && live == int(tiles.size()),
                 qPrintable(QStringLiteral("%1 of %2 remote tiles drew anew %3 times in %4 s at %5 members %6")
                                .arg(live).arg(tiles.size()).arg(kFewChanges).arg(seconds).arg(members).arg(path)));
        QVERIFY2(program.rssMiB <= kProgramBoundMiB,
                 qPrintable(QStringLiteral("the program is %1 MiB resident").arg(program.rssMiB)));
        if (m_cameraOn) {
            QVERIFY2(fewestOwn >= uint64_t(kFewChanges),
                     qPrintable(QStringLiteral("a member took %1 new pictures of the user's camera in %2 s")
                                    .arg(fewestOwn).arg(seconds)));
        }
        if (members <= kCleanToneUpTo && m_sinceStart.elapsed() < kToneSeconds * 1000) {
            QVERIFY2(snrs.size() == listeners && worstSnr >= kMinToneSnrDb,
                     qPrintable(QStringLiteral("tone SNR %1 dB at %2 members (%3 of %4 listeners reported)")
                                    .arg(worstSnr).arg(members).arg(snrs.size()).arg(listeners)));
        }
        if (members >= kLargeMeeting) {
            QVERIFY2(programCpu <= kProgramCpuBoundPercent,
                     qPrintable(QStringLiteral("the program took %1 % of a core at %2 members %3")
                                    .arg(programCpu).arg(members).arg(path)));
            QVERIFY2(m_reference.taken, "no window at 10 members to hold the log at 30 against");
            QVERIFY2(resendPerMinute <= m_reference.resendPerMinute,
                     qPrintable(QStringLiteral("the program's log took %1 audio resend lines a minute at %2 members %3, "
                                               "%4 at 10")
                                    .arg(resendPerMinute).arg(members).arg(path).arg(m_reference.resendPerMinute)));
            QVERIFY2(linesPerMinute <= 2 * m_reference.linesPerMinute,
                     qPrintable(QStringLiteral("the program's log took %1 lines a minute at %2 members %3, %4 at 10")
                                    .arg(linesPerMinute).arg(members).arg(path).arg(m_reference.linesPerMinute)));
        }
    }

    // The program's log at 10 members, the measure of the log at 30.
    struct Reference {
        bool taken = false;
        double linesPerMinute = 0;
        double resendPerMinute = 0;
    };

    std::unique_ptr<NCAppMainWindow> m_window;
    std::vector<std::unique_ptr<ChildProcess>> m_members;
    std::unique_ptr<LogLines> m_log;
    Reference m_reference;
    QElapsedTimer m_sinceStart;  // since before the program's microphone could start
    bool m_cameraOn = false;     // the user's camera is on: the members watch it
};

int main(int argc, char** argv) {
    g_rtmp = qEnvironmentVariable("KELO_SCALE_WITHOUT_RTMP") != QLatin1String("1");
    // The X server's OpenGL is Mesa's software renderer, this machine's stand-in for a graphics
    // card. By default it hands every drawing to a thread per core and waits for them: in a
    // virtual machine, where waking a thread is dear, that costs more than the drawing itself
    // (about 1.35 cores for the program at 30 members instead of 1.05). It draws on the
    // program's GUI thread instead, so that what the program's CPU shows is the program's drawing.
    if (qEnvironmentVariableIsEmpty("LP_NUM_THREADS")) {
        qputenv("LP_NUM_THREADS", "0");
    }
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
