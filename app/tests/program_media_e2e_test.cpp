// The user's own camera and microphone, end to end: the whole program (in this process, on an X
// server of the test's own) against kelo-cloud and kelo-member run as processes of their own.
//
// The program's camera is the synthetic one and its microphone a WAV file of a 660 Hz beeping
// tone (KELO_AUDIO_DEVICE=file); kelo-member reports every 2 s the pictures it gets from the
// program's user (luma PSNR against the synthetic camera's picture) and the tone it hears (SNR).
//
//   1. sign in by SMS code and start a meeting from the home page; kelo-member joins by its code;
//   2. the user's camera and microphone are on: kelo-member receives the user's pictures and
//      hears the tone, and for 30 s neither is switched off (the device check finds the devices);
//   3. the user chooses the second camera in the camera's settings popup, then the first again:
//      after each choice the popup ticks it, the camera starts anew (its picture numbers begin
//      again) and both the user's own tile and kelo-member get its new pictures;
//   4. three times: the user leaves and joins the meeting again by its code through the join
//      dialog; for 10 s after each join the member's picture in the program's tile changes,
//      kelo-member receives the user's pictures and hears the tone.
// Of kelo-member's 2-s reports in a watched stretch, one in which the user's picture stood still
// while the camera ran on is let pass (the video policy may set the capture up anew for the
// meeting's definitions, which pauses the pictures for a moment); a report whose pictures came
// late but came (a process held off by a loaded machine or a sanitizer) is shown, not counted.
// The last must show new pictures close to the camera's; the tone it heard last is judged when
// both sound devices kept real time over the stretch.
// The figures are printed ("own camera at the member: ...", "own tone at the member: ...").
#include <QApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QListWidget>
#include <QRadioButton>
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QtTest>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include <support/slowdown.h>
#include <support/xvfb.h>

#include "doors/adapter/nc_sdk_adapter.h"
#include "doors/web/nc_http_manager.h"
#include "home/pages/nc_home_pages_widget.h"
#include "media/layout/nc_video_layout_widget.h"
#include "media/settings/c_media_setting_widget.h"
#include "media/video/nc_video_widget.h"
#include "meeting/bottombar/nc_meeting_bottom_bar.h"
#include "meeting/window/nc_meeting_widget.h"
#include "program/mainwindow/app_startup.h"
#include "program/mainwindow/nc_app_main_window.h"
#include "shell/config/nc_config.h"
#include "shell/widgets/app_setup.h"
#include "shell/widgets/nc_button.h"
#include "shell/widgets/nc_icon_title_button.h"
#include "program_fixture.h"
#include "two_member_fixture.h"

#include <journal/xlog.h>
#include <norvicore/proto_my_info.h>

#include "meeting/members/member_list_model.h"
#include "devicelist/device_list.h"
#include "member_report.h"
#include "program/mainwindow/app_startup.h"
#include "tone_wav.h"

#include <tonekit/tonekit_devices.h>

namespace program_media_e2e_test {

using kelo::cloud::ChildProcess;
using namespace std::chrono_literals;

constexpr int kStepMs = 90000;
constexpr auto kProcessDeadline = 90s;
const char* const kMobile = "13800000001";
// The program's tone (its microphone's file) and kelo-member's own.
constexpr int kOwnToneHz = 660;
constexpr int kMemberToneHz = 440;
// The bounds of what the member receives.
constexpr double kMinPsnrDb = 20.0;
constexpr double kMinSnrDb = 10.0;
// Pictures of a camera started anew that the own tile and kelo-member must each get.
constexpr int kNewPictures = 30;

using program_fixture::child;
using program_fixture::Cloud;
using program_fixture::diesWithParent;
using program_fixture::saveShot;
using program_fixture::memberTile;

QWidget* topLevel(const char* name) {
    for (QWidget* top : QApplication::topLevelWidgets()) {
        if (top->objectName() == QLatin1String(name)) {
            return top;
        }
    }
    return nullptr;
}

// What kelo-member said about the program's user from line `from` of its output on.
struct Heard {
    std::vector<kelo::member::PicturesReport> pictures;
    std::vector<kelo::member::HeardReport> tones;
    // Frames kelo-member's sound device played or captured late: before line `from` and at its
    // last report.
    unsigned long long lateBefore = 0;
    unsigned long long lateAtEnd = 0;
};
Heard reportsSince(const ChildProcess& member, std::size_t from, uint64_t uid) {
    Heard heard;
    const std::vector<std::string> lines = member.lines();
    for (std::size_t i = 0; i < lines.size(); ++i) {
        kelo::member::PicturesReport pictures;
        kelo::member::HeardReport tone;
        unsigned long long late = 0;
        if (kelo::member::parseLateFramesReport(lines[i], late)) {
            (i < from ? heard.lateBefore : heard.lateAtEnd) = late;
        } else if (i < from) {
            continue;
        } else if (kelo::member::parsePicturesReport(lines[i], pictures) && pictures.uid == uid) {
            heard.pictures.push_back(pictures);
        } else if (kelo::member::parseHeardReport(lines[i], tone)) {
            heard.tones.push_back(tone);
        }
    }
    heard.lateAtEnd = std::max(heard.lateAtEnd, heard.lateBefore);
    return heard;
}

// The latest report of each kind shows the user's pictures arriving close to the camera's and
// the tone well above the rest.
bool mediaArrives(const Heard& heard) {
    return !heard.pictures.empty() && !heard.tones.empty() && heard.pictures.back().fresh > 0 &&
           heard.pictures.back().psnrDb >= kMinPsnrDb && heard.tones.back().snrDb >= kMinSnrDb;
}

// The 2-s reports without a new picture, told apart by what the camera's numbers show. A run of
// them after which the pictures the camera made meanwhile still came (at least half of them: the
// encoder may drop a few under load) was a delay: a process held off by the machine, the pictures
// late but kept. A run after which most of them never came was a freeze: the camera ran on and
// the user's picture stood still for the member. `lost` counts the camera's numbers that never
// came over the whole watch; a number that went back (a capture started anew) ends a run.
struct Gaps {
    int delayed = 0;
    int frozen = 0;
    unsigned long long lost = 0;
};
Gaps pictureGaps(const Heard& heard) {
    Gaps gaps;
    const std::vector<kelo::member::PicturesReport>& p = heard.pictures;
    for (std::size_t i = 1; i < p.size(); ++i) {
        if (p[i].picture >= p[i - 1].picture && p[i].picture - p[i - 1].picture > p[i].fresh) {
            gaps.lost += p[i].picture - p[i - 1].picture - p[i].fresh;
        }
    }
    for (std::size_t i = 0; i < p.size();) {
        if (p[i].fresh > 0) {
            ++i;
            continue;
        }
        std::size_t next = i;
        while (next < p.size() && p[next].fresh == 0) {
            ++next;
        }
        const int run = static_cast<int>(next - i);
        const bool kept = i > 0 && next < p.size() && p[next].picture >= p[i - 1].picture &&
                          2 * p[next].fresh >= p[next].picture - p[i - 1].picture;
        (kept ? gaps.delayed : gaps.frozen) += run;
        i = next;
    }
    return gaps;
}

// Lines of the program's own log (under its home) that hold any of the pieces: what its video
// library did about the quality of the camera's stream, for a failure's message.
std::string ownLogLines(std::initializer_list<const char*> pieces, std::size_t count = 40) {
    std::vector<std::string> kept;
    QDirIterator files(QString::fromLocal8Bit(qgetenv("HOME")), QDir::Files, QDirIterator::Subdirectories);
    QStringList names;
    while (files.hasNext()) {
        const QString name = files.next();
        if (name.contains(QStringLiteral("/log/"))) {
            names << name;
        }
    }
    names.sort();
    for (const QString& name : names) {
        QFile file(name);
        if (!file.open(QIODevice::ReadOnly)) {
            continue;
        }
        for (const QByteArray& line : file.readAll().split('\n')) {
            for (const char* piece : pieces) {
                if (line.contains(piece)) {
                    kept.push_back(line.trimmed().toStdString());
                    break;
                }
            }
        }
    }
    std::string text;
    for (std::size_t i = kept.size() > count ? kept.size() - count : 0; i < kept.size(); ++i) {
        text += kept[i] + "\n";
    }
    return text;
}

// A watch of kelo-member's reports of the user, judged. The pictures that come are close to the
// camera's, and the user's picture never stands still while the camera runs on: one 2-s report
// of a freeze is let pass (a capture the video policy sets up anew pauses the pictures for a
// moment). The tone of the last report is a real-time figure: judged when both sound devices kept
// the machine's clock over the watch (the program's and kelo-member's threads were never held off
// longer than a sound card's buffer lasts); on a machine that held them off it is shown only.
void judgeWatch(const char* what, const Heard& watched, unsigned long long ownLate, const std::string& said) {
    const unsigned long long memberLate = watched.lateAtEnd - watched.lateBefore;
    const bool realTime = ownLate == 0 && memberLate == 0;
    const Gaps gaps = pictureGaps(watched);
    qInfo("%s: of %zu reports %d without a new picture while the camera ran on (frozen), %d with its pictures "
          "late but kept; %llu of the camera's pictures never came; sound frames late: %llu in the program, %llu "
          "in kelo-member (%s)",
          what, watched.pictures.size(), gaps.frozen, gaps.delayed, gaps.lost, ownLate, memberLate,
          realTime ? "both kept real time" : "held off by the machine: the last tone is shown, not judged");
    if (gaps.frozen + gaps.delayed > 0) {
        qInfo("the program's video quality steps:\n%s",
              ownLogLines({"adjustVideo", "adjust video", "IFrame", "restart capture", "FIR"}).c_str());
    }
    QVERIFY2(!watched.pictures.empty() && !watched.tones.empty(), said.c_str());
    for (const kelo::member::PicturesReport& p : watched.pictures) {
        QVERIFY2(p.fresh == 0 || p.psnrDb >= kMinPsnrDb, said.c_str());
    }
    QVERIFY2(gaps.frozen <= 1, ("the user's picture stood still at the member:\n" + said).c_str());
    const kelo::member::PicturesReport& last = watched.pictures.back();
    QVERIFY2(last.fresh > 0 || gaps.frozen == 0, ("no new picture in the last report:\n" + said).c_str());
    if (realTime) {
        QVERIFY2(watched.tones.back().snrDb >= kMinSnrDb, said.c_str());
    }
}

// kelo-member's lines from line `from` on, for a failure's message.
std::string linesSince(const ChildProcess& member, std::size_t from) {
    const std::vector<std::string> lines = member.lines();
    std::string text;
    for (std::size_t i = from; i < lines.size(); ++i) {
        text += lines[i] + "\n";
    }
    return text;
}

double median(std::vector<double> values) {
    if (values.empty()) {
        return 0;
    }
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

Cloud* g_cloud = nullptr;

// Whether the process said exactly `line` from its line `from` on.
bool lineSince(const ChildProcess& process, std::size_t from, const std::string& line) {
    const std::vector<std::string> lines = process.lines();
    return lines.size() > from && std::find(lines.begin() + static_cast<std::ptrdiff_t>(from), lines.end(), line) != lines.end();
}

} // namespace program_media_e2e_test

using namespace program_media_e2e_test;

class ProgramMediaEndToEndTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() {
        QVERIFY(g_cloud != nullptr && g_cloud->process);
        m_glSurface = std::make_unique<QOffscreenSurface>();
        m_glSurface->create();
        m_glContext = std::make_unique<QOpenGLContext>();
        QVERIFY(m_glContext->create());
        program_fixture::prepareWebClient();
        m_window = std::make_unique<NCAppMainWindow>(program_fixture::windowOptions(two_member_fixture::countingFactory()));
        m_window->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
    }

    // Sign-in by SMS code, then a meeting of the user's own from the home page, and kelo-member
    // in it by its code.
    void signInStartMeetingAndMemberJoins() {
        NCAppMainWindow* w = m_window.get();
        program_fixture::signInBySmsCode(w, *g_cloud->process, kMobile, kStepMs);
        if (QTest::currentTestFailed()) {
            return;
        }
        NCSDKAdapter* adapter = NCSDKAdapter::getAdapter();
        m_ownUid = adapter->loginUser().userId;
        QVERIFY(m_ownUid != 0);
        program_fixture::createMeetingFromHome(w, kStepMs, m_mid, m_code);
        if (QTest::currentTestFailed()) {
            return;
        }

        std::vector<std::string> dropped = program_fixture::memberEnvironment();
        dropped.push_back("KELO_CAMERA_SOURCE");
        std::vector<std::string> extra{"--tone-hz", std::to_string(kMemberToneHz), "--listen-hz",
                                       std::to_string(kOwnToneHz)};
        // Where the program's log goes, kelo-member's goes too (a folder of its own).
        if (const char* logs = std::getenv("KELO_TEST_LOG_FOLDER")) {
            const std::string folder = std::string(logs) + "/kelo-member";
            if (QDir().mkpath(QString::fromStdString(folder))) {
                extra.insert(extra.end(), {"--log-folder", folder});
            }
        }
        program_fixture::memberJoinsByCode(w, *g_cloud, m_code, "Robo", extra, dropped, kStepMs, m_member,
                                           m_memberUid);
    }

    // The user's camera and microphone are on and reach the member; for 30 s the device check
    // switches neither off and the member keeps receiving both.
    void ownCameraAndMicrophoneReachTheMember() {
        NCMeetingWidget* meeting = m_window->meetingWindow();
        QVERIFY(meeting != nullptr);
        NCSDKAdapter* adapter = NCSDKAdapter::getAdapter();
        NCMeetingBottomBar* bar = meeting->bottomBar();
        // Started by default with the meeting: the camera button on, the microphone not muted.
        QTRY_VERIFY_WITH_TIMEOUT(bar->cameraButton()->getStatus() && !bar->getMicButton()->getStatus() &&
                                     adapter->isAudioCapturing(),
                                 kStepMs);
        const std::size_t from = m_member->lines().size();
        QTRY_VERIFY2_WITH_TIMEOUT(mediaArrives(reportsSince(*m_member, from, m_ownUid)), m_member->output().c_str(),
                                  kStepMs);
        printFigures("at the start", reportsSince(*m_member, from, m_ownUid));

        // 30 s: neither switched off (the device check runs 3 s after each listing and every 3 s
        // after); the member's reports keep showing both. The member reports every 2 s of its own
        // time: a sanitizer build runs it several times slower, so its ten reports are waited for
        // (the devices still watched) up to the sanitizer's slowdown times the 30 s.
        const std::size_t watchFrom = m_member->lines().size();
        const uint64_t ownLateBefore = kelo::video::lateTonekitDeviceFrames();
        constexpr int kWatchMs = 30000;
        constexpr std::size_t kReports = 10;
        const auto reports = [&] { return reportsSince(*m_member, watchFrom, m_ownUid).pictures.size(); };
        QElapsedTimer clock;
        clock.start();
        while (clock.elapsed() < kWatchMs ||
               (reports() < kReports && clock.elapsed() < kelo::test::scaledMs(kWatchMs))) {
            QVERIFY2(bar->cameraButton()->getStatus(), "the camera was switched off");
            QVERIFY2(!bar->getMicButton()->getStatus(), "the microphone was switched off");
            QVERIFY2(adapter->isAudioCapturing(), "the microphone stopped capturing");
            QVERIFY2(!bar->cameraButton()->getErrorButton()->isVisibleTo(bar->cameraButton()),
                     "the camera shows its device error");
            QVERIFY2(!bar->getMicButton()->getErrorButton()->isVisibleTo(bar->getMicButton()),
                     "the microphone shows its device error");
            QTest::qWait(200);
        }
        const Heard watched = reportsSince(*m_member, watchFrom, m_ownUid);
        printFigures("over 30 s", watched);
        QVERIFY2(watched.pictures.size() >= kReports, m_member->output().c_str());
        judgeWatch("over 30 s", watched, kelo::video::lateTonekitDeviceFrames() - ownLateBefore,
                   linesSince(*m_member, watchFrom));
        if (QTest::currentTestFailed()) {
            return;
        }
        saveShot(meeting, "program_media_e2e_meeting.png");
    }

    // The camera's settings popup lists both synthetic cameras; choosing the second and then the
    // first again restarts the capture on each: the popup ticks the chosen one, the pictures
    // begin from the camera's first number again, and the own tile and kelo-member each get at
    // least 30 of them. Nothing found in the popup is held across a wait: the device check
    // rebuilds its rows, so each step finds them again.
    void choosingTheCameraAgainRestartsIt() {
        NCMeetingWidget* meeting = m_window->meetingWindow();
        QVERIFY(meeting != nullptr);
        // kelo-member has the user's pictures before the first choice.
        QTRY_VERIFY2_WITH_TIMEOUT(
            [&] {
                const Heard heard = reportsSince(*m_member, 0, m_ownUid);
                return !heard.pictures.empty() && heard.pictures.back().fresh > 0;
            }(),
            m_member->output().c_str(), kStepMs);
        for (const int chosen : {1, 0}) {
            // As the popup shows it: in the program's language.
            const QString name =
                CMediaSettingWidget::shownName(QString::fromStdString(kelo::devices::syntheticCameraName(chosen)));
            QCOMPARE(name, chosen == 0 ? QStringLiteral("模拟摄像头（测试画面）") : QStringLiteral("模拟摄像头 2（测试画面）"));
            // The own tile's pictures and kelo-member's reports so far.
            const OwnPictures before = ownPictures(meeting);
            QVERIFY(before.renderer != nullptr);
            const std::size_t memberFrom = std::max<std::size_t>(m_member->lines().size(), 1);
            const Heard earlier = reportsSince(*m_member, 0, m_ownUid);
            QVERIFY(!earlier.pictures.empty());
            const uint32_t memberLastNumber = earlier.pictures.back().picture;

            // The popup opens from the camera button's arrow and lists the two cameras.
            QTRY_VERIFY_WITH_TIMEOUT(cameraRow(meeting, name) != nullptr, kStepMs);
            if (!videoSettings(meeting)->isVisible()) {
                NCButton* more = child<NCButton>(meeting->bottomBar()->cameraButton(), "m_pMoreButton");
                QVERIFY(more != nullptr);
                // One click a second is taken; a click refused for that is tried again.
                QTRY_VERIFY_WITH_TIMEOUT(
                    [&] {
                        if (!videoSettings(meeting)->isVisible()) {
                            QTest::mouseClick(more, Qt::LeftButton);
                        }
                        return videoSettings(meeting)->isVisible();
                    }(),
                    kStepMs);
            }
            QRadioButton* row = cameraRow(meeting, name);
            QVERIFY(row != nullptr && row->isVisible());
            QVERIFY2(!row->isChecked(), qPrintable(name));
            QTest::mouseClick(row, Qt::LeftButton, Qt::NoModifier, QPoint(10, row->height() / 2));

            // The popup ticks the chosen camera (and only it)...
            QTRY_VERIFY2_WITH_TIMEOUT(tickedCamera(meeting) == name, qPrintable(tickedCamera(meeting)), kStepMs);
            // ...the own tile shows the new capture's pictures from its first numbers on...
            QTRY_VERIFY2_WITH_TIMEOUT(ownPicturesAfterRestart(meeting, before) >= kNewPictures,
                                      qPrintable(QString::number(ownPicturesAfterRestart(meeting, before))),
                                      kelo::test::scaledMs(kStepMs));
            // ...and so does kelo-member.
            QTRY_VERIFY2_WITH_TIMEOUT(memberPicturesAfterRestart(memberFrom, memberLastNumber) >= kNewPictures,
                                      linesSince(*m_member, memberFrom).c_str(), kelo::test::scaledMs(kStepMs));
            QCOMPARE(tickedCamera(meeting), name);
            QVERIFY(meeting->bottomBar()->cameraButton()->getStatus());
            qInfo("camera %d chosen: own tile %d and kelo-member %llu new pictures", chosen + 1,
                  ownPicturesAfterRestart(meeting, before),
                  static_cast<unsigned long long>(memberPicturesAfterRestart(memberFrom, memberLastNumber)));
            saveShot(meeting, chosen == 1 ? "program_media_e2e_camera2.png" : "program_media_e2e_camera1.png");
        }
        meeting->bottomBar()->hideAllPopups();
    }

    // Leave and join again by the code, three times: the media of each new session go on.
    void leaveAndRejoinThreeTimes() {
        NCSDKAdapter* adapter = NCSDKAdapter::getAdapter();
        for (int round = 1; round <= 3; ++round) {
            NCMeetingWidget* meeting = m_window->meetingWindow();
            QVERIFY(meeting != nullptr);
            // kelo-member hears of this leave (not of an earlier round's) before the join.
            const std::size_t leftFrom = m_member->lines().size();
            meeting->close();
            QTRY_VERIFY_WITH_TIMEOUT(!adapter->isInMeeting(), kStepMs);
            const std::string left = "member left " + std::to_string(m_ownUid);
            QTRY_VERIFY2_WITH_TIMEOUT(lineSince(*m_member, leftFrom, left), m_member->output().c_str(), kStepMs);

            // The home page's join dialog, the code typed.
            QTRY_VERIFY_WITH_TIMEOUT(m_window->homeWindow() != nullptr && m_window->homeWindow()->isVisible(),
                                     kStepMs);
            auto* actions = child<QListWidget>(m_window->homeWindow(), "homeActionList");
            QVERIFY(actions != nullptr);
            QTest::mouseClick(actions->viewport(), Qt::LeftButton, Qt::NoModifier,
                              actions->visualItemRect(actions->item(1)).center());
            QWidget* dialog = nullptr;
            QTRY_VERIFY_WITH_TIMEOUT((dialog = topLevel("NCLoginJionWidget")) != nullptr && dialog->isVisible(),
                                     kStepMs);
            auto* codeInput = child<QLineEdit>(dialog, "joinCodeInput");
            auto* join = child<NCButton>(dialog, "joinButton");
            QVERIFY(codeInput && join);
            codeInput->clear();
            QTest::keyClicks(codeInput, QString::fromStdString(m_code));
            QElapsedTimer sinceJoin;
            sinceJoin.start();
            const std::size_t from = m_member->lines().size();
            join->click();
            QTRY_VERIFY_WITH_TIMEOUT(adapter->isInMeeting() && adapter->getCurrentMeetingId() == m_mid, kStepMs);
            QTRY_VERIFY_WITH_TIMEOUT(m_window->meetingWindow() != nullptr && m_window->meetingWindow()->isVisible(),
                                     kStepMs);
            meeting = m_window->meetingWindow();

            // The media of the new session come up...
            QTRY_VERIFY2_WITH_TIMEOUT(mediaArrives(reportsSince(*m_member, from, m_ownUid)),
                                      m_member->output().c_str(), kStepMs);
            NCVideoWidget* remote = nullptr;
            QTRY_VERIFY_WITH_TIMEOUT((remote = memberTile(meeting, m_memberUid)) != nullptr && remote->isPlaying(),
                                     kStepMs);
            auto* renderer = dynamic_cast<two_member_fixture::CountingRenderer*>(remote->renderer());
            QVERIFY(renderer != nullptr);
            QTRY_VERIFY_WITH_TIMEOUT(renderer->pictures() > 0, kStepMs);

            // ...and stay for 10 s, the room's first pings (every 3 s) among them. On a loaded
            // machine (or under a sanitizer) kelo-member's 2-s reports come late: the figures
            // below are waited for after the 10 s, up to the step's deadline.
            const std::size_t watchFrom = m_member->lines().size();
            const uint64_t ownLateBefore = kelo::video::lateTonekitDeviceFrames();
            const int picturesAtStart = renderer->pictures();
            const QVector<uint32_t> startCounters = renderer->countersFrom(std::max(0, picturesAtStart - 1));
            constexpr int kWatchMs = 10000;
            constexpr int kShown = 20;
            constexpr std::size_t kReports = 4;
            const auto enough = [&] {
                const Heard heard = reportsSince(*m_member, watchFrom, m_ownUid);
                return renderer->pictures() - picturesAtStart >= kShown && heard.pictures.size() >= kReports &&
                       heard.tones.size() >= kReports;
            };
            QElapsedTimer clock;
            clock.start();
            while (clock.elapsed() < kWatchMs || (!enough() && clock.elapsed() < kelo::test::scaledMs(kStepMs))) {
                QVERIFY2(adapter->isInMeeting() && adapter->getCurrentMeetingId() == m_mid, "dropped out of the meeting");
                QVERIFY2(memberTile(meeting, m_memberUid) == remote && remote->isPlaying(), "the remote tile stopped");
                QVERIFY2(meeting->bottomBar()->cameraButton()->getStatus(), "the camera was switched off");
                QVERIFY2(adapter->isAudioCapturing(), "the microphone stopped capturing");
                QTest::qWait(200);
            }
            const QVector<uint32_t> endCounters = renderer->countersFrom(std::max(0, renderer->pictures() - 1));
            const Heard watched = reportsSince(*m_member, watchFrom, m_ownUid);
            const int shown = renderer->pictures() - picturesAtStart;
            qInfo("rejoin %d: joined %.1f s before the watch; member's tile shows %d pictures in %.1f s (camera "
                  "number %u to %u)",
                  round, (sinceJoin.elapsed() - clock.elapsed()) / 1000.0, shown, clock.elapsed() / 1000.0,
                  startCounters.isEmpty() ? 0u : startCounters.last(), endCounters.isEmpty() ? 0u : endCounters.last());
            printFigures(("after rejoin " + std::to_string(round)).c_str(), watched);
            QVERIFY2(shown >= kShown, qPrintable(QString::number(shown)));
            QVERIFY(!startCounters.isEmpty() && !endCounters.isEmpty() && endCounters.last() > startCounters.last());
            const std::string said = linesSince(*m_member, watchFrom);
            QVERIFY2(watched.pictures.size() >= kReports && watched.tones.size() >= kReports, said.c_str());
            judgeWatch(("rejoin " + std::to_string(round)).c_str(), watched,
                       kelo::video::lateTonekitDeviceFrames() - ownLateBefore, said);
            if (QTest::currentTestFailed()) {
                return;
            }
            std::vector<double> snrs;
            for (const kelo::member::HeardReport& t : watched.tones) {
                snrs.push_back(t.snrDb);
            }
            QVERIFY2(median(snrs) >= kMinSnrDb, qPrintable(QString::number(median(snrs))));
        }
    }

    void leaveAndEnd() {
        NCSDKAdapter* adapter = NCSDKAdapter::getAdapter();
        if (NCMeetingWidget* meeting = m_window->meetingWindow()) {
            meeting->close();
            QTRY_VERIFY_WITH_TIMEOUT(!adapter->isInMeeting(), kStepMs);
        }
        // The closed meeting window goes (a deferred delete) while the program still runs.
        QTRY_VERIFY_WITH_TIMEOUT(m_window->meetingWindow() == nullptr, kStepMs);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        if (m_member) {
            m_member->signal(SIGTERM);
            {
                // A status other than 0 (66: a ThreadSanitizer report) says why in its last lines.
                const int status = m_member->waitExit(kProcessDeadline);
                QVERIFY2(status == 0, ("exit " + std::to_string(status) + "\n" + m_member->lastLines()).c_str());
            }
            m_member.reset();
        }
        m_window->shutdown();
        m_window.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        g_cloud->process->signal(SIGTERM);
        {
            // A status other than 0 (66: a ThreadSanitizer report) says why in its last lines.
            const int status = g_cloud->process->waitExit(kProcessDeadline);
            QVERIFY2(status == 0, ("exit " + std::to_string(status) + "\n" + g_cloud->process->lastLines()).c_str());
        }
    }

    void cleanupTestCase() {
        if (m_window && !m_window->isShutDown()) {
            m_window->shutdown();
        }
        m_window.reset();
        m_glContext.reset();
        m_glSurface.reset();
    }

private:
    // The video settings popup of the meeting's bar.
    static QWidget* videoSettings(NCMeetingWidget* meeting) {
        return meeting->findChild<QWidget*>(QStringLiteral("meetingVideoSetttingWidget"));
    }
    // The popup's row button of the camera of that name, or null.
    static QRadioButton* cameraRow(NCMeetingWidget* meeting, const QString& name) {
        QWidget* popup = videoSettings(meeting);
        auto* list = popup ? popup->findChild<QListWidget*>(QStringLiteral("defaultDeviceList")) : nullptr;
        if (list == nullptr || list->count() != 2) {
            return nullptr;
        }
        for (int r = 0; r < list->count(); ++r) {
            auto* button = qobject_cast<QRadioButton*>(list->itemWidget(list->item(r)));
            if (button != nullptr && button->toolTip() == name) {
                return button;
            }
        }
        return nullptr;
    }
    // The name of the one ticked camera of the popup; empty when none or more are.
    static QString tickedCamera(NCMeetingWidget* meeting) {
        QWidget* popup = videoSettings(meeting);
        auto* list = popup ? popup->findChild<QListWidget*>(QStringLiteral("defaultDeviceList")) : nullptr;
        QStringList ticked;
        for (int r = 0; list != nullptr && r < list->count(); ++r) {
            auto* button = qobject_cast<QRadioButton*>(list->itemWidget(list->item(r)));
            if (button != nullptr && button->isChecked()) {
                ticked << button->toolTip();
            }
        }
        return ticked.size() == 1 ? ticked.first() : QString();
    }

    // The own tile's renderer and how many pictures it had shown.
    struct OwnPictures {
        two_member_fixture::CountingRenderer* renderer = nullptr;
        int shown = 0;
    };
    OwnPictures ownPictures(NCMeetingWidget* meeting) const {
        OwnPictures own;
        if (NCVideoWidget* tile = memberTile(meeting, m_ownUid)) {
            own.renderer = dynamic_cast<two_member_fixture::CountingRenderer*>(tile->renderer());
            own.shown = own.renderer ? own.renderer->pictures() : 0;
        }
        return own;
    }
    // Pictures the own tile showed after the capture started again (its camera numbers fall back)
    // since `before`; 0 while no restart shows.
    int ownPicturesAfterRestart(NCMeetingWidget* meeting, const OwnPictures& before) const {
        const OwnPictures now = ownPictures(meeting);
        if (now.renderer == nullptr) {
            return 0;
        }
        // A new tile's renderer counts all its pictures.
        const int from = now.renderer == before.renderer ? std::max(0, before.shown - 1) : 0;
        const QVector<uint32_t> numbers = now.renderer->countersFrom(from);
        for (int i = 1; i < numbers.size(); ++i) {
            if (numbers[i] < numbers[i - 1]) {
                return numbers.size() - i;
            }
        }
        return 0;
    }
    // Pictures kelo-member reported after the user's camera numbers fell back below the last
    // number it had reported before (from its line `from` on); 0 while no restart shows.
    uint64_t memberPicturesAfterRestart(std::size_t from, uint32_t lastNumber) const {
        const Heard heard = reportsSince(*m_member, from, m_ownUid);
        uint32_t previous = lastNumber;
        for (std::size_t i = 0; i < heard.pictures.size(); ++i) {
            if (heard.pictures[i].picture < previous) {
                // Counted from the report after the one that shows the restart.
                uint64_t fresh = 0;
                for (std::size_t j = i + 1; j < heard.pictures.size(); ++j) {
                    fresh += heard.pictures[j].fresh;
                }
                return fresh;
            }
            previous = heard.pictures[i].picture;
        }
        return 0;
    }

    void printFigures(const char* when, const Heard& heard) {
        std::vector<double> psnrs;
        std::vector<double> snrs;
        for (const kelo::member::PicturesReport& p : heard.pictures) {
            psnrs.push_back(p.psnrDb);
        }
        for (const kelo::member::HeardReport& t : heard.tones) {
            snrs.push_back(t.snrDb);
        }
        const auto worst = [](const std::vector<double>& v) { return v.empty() ? 0.0 : *std::min_element(v.begin(), v.end()); };
        qInfo("own camera at the member %s: %zu reports, PSNR median %.1f dB, worst %.1f dB (%dx%d)", when,
              heard.pictures.size(), median(psnrs), worst(psnrs), heard.pictures.empty() ? 0 : heard.pictures.back().width,
              heard.pictures.empty() ? 0 : heard.pictures.back().height);
        qInfo("own tone at the member %s: %zu reports, %d Hz SNR median %.1f dB, worst %.1f dB", when, heard.tones.size(),
              kOwnToneHz, median(snrs), worst(snrs));
    }

    std::unique_ptr<QOffscreenSurface> m_glSurface;
    std::unique_ptr<QOpenGLContext> m_glContext;
    std::unique_ptr<NCAppMainWindow> m_window;
    std::unique_ptr<ChildProcess> m_member;
    std::string m_code;
    uint64_t m_mid = 0;
    uint64_t m_ownUid = 0;
    uint64_t m_memberUid = 0;
};

int main(int argc, char** argv) {
    QTemporaryDir home;
    program_fixture::isolateHome(home.path(), "900000");
    // The program's log, kept as the program keeps it: read back for a failure's message.
    kelo::mainwindow::initLog(home.path() + QStringLiteral("/data"));
    kelo::test::XvfbServer xvfb(1024, 640);
    if (!xvfb.ok()) {
        qWarning("no X server for the program: %s", xvfb.error().c_str());
        return 1;
    }
    Cloud cloud;
    if (!cloud.start("kelo-media-e2e-env")) {
        qWarning("%s", qPrintable(cloud.error));
        return 1;
    }
    g_cloud = &cloud;
    program_fixture::useSyntheticDevicesAndDisplay();
    // The program's microphone says a 660 Hz beeping tone; what it plays goes to a file.
    const std::string tone = (home.path() + QStringLiteral("/own-tone.wav")).toStdString();
    if (!kelo::member::writeToneWav(tone, kOwnToneHz, 600)) {
        qWarning("cannot write %s", tone.c_str());
        return 1;
    }
    qputenv("KELO_AUDIO_DEVICE", "file");
    qputenv("KELO_AUDIO_IN", QByteArray::fromStdString(tone));
    // Two cameras to choose between in the camera's settings popup.
    qputenv("KELO_SYNTHETIC_CAMERAS", "2");
    qputenv("KELO_AUDIO_OUT", (home.path() + QStringLiteral("/heard.wav")).toUtf8());
    int result = 0;
    {
        QApplication app(argc, argv);
        kelo::setupApplication(app);
        ProgramMediaEndToEndTest tc;
        result = QTest::qExec(&tc, argc, argv);
    }
    g_cloud = nullptr;
    xlog::release();
    return result;
}
#include "program_media_e2e_test.moc"
