// The whole program end to end against the local stand-ins, on an X server of the test's own.
//
// How it is driven: in process, through QtTest. The program's own main window (NCAppMainWindow
// with the program's adapter, web client, settings and meeting library) lives in this process;
// the test finds its widgets by object name and types and clicks into them as a user would.
// kelo-cloud (every cloud service on 127.0.0.1) and kelo-member (a second member with the
// synthetic camera and a tone) run as processes of their own; their output is read line by line.
//
// The steps, in order (each needs the one before):
//   1. sign in by SMS code: the code is read from kelo-cloud's output ("SMS code for N: C");
//   2. the home page creates a meeting, which opens in the meeting window;
//   3. kelo-member joins by the meeting's code; its camera shows in its tile on the meeting
//      window, close to the synthetic camera's picture;
//   4. kelo-member's beeping tone comes out of the program's audio output, which the audio
//      engine writes to a WAV file here (KELO_AUDIO_DEVICE=file, KELO_AUDIO_OUT);
//   5. a chat message each way: typed into the bottom bar's chat input, kelo-member prints it;
//      kelo-member's line (its --say, sent once it joined) shows in a bubble over the tiles;
//      members whose names hold markup or a right-to-left override left open join and leave:
//      their names show as written, and their bubbles and toasts keep their words in order;
//   6. the record arrow's popup (its look entry opens the recording folder, its other entry
//      chooses another one), then a local recording of about 5 s into the chosen folder, started
//      with the bottom bar's record button and stopped with the badge's stop button;
//   7. the meeting window walked as the host, a row per control with the effect the user sees
//      or kelo-member prints: the member panel, its search and the host menu of the member's
//      row (microphone, camera, speaker with its question, host, remove with its question, after
//      which kelo-member joins again), the host bar (lock, mute all, cancel, claim host), the
//      bottom bar (speaker, a click on another button right after one, microphone and its
//      popup, camera, the video popup's layout, HD switch (kelo-member gets 1280x720 pictures;
//      it stays on) and no-video filter, invite, chat toggle, the mode menu's voice and speed
//      modes) and the title bar (maximise, minimise);
//      then a second member's share, the annotation layer, the share arrow's HD option (the
//      share's frames at kelo-cloud's relay grow and shrink back), the camera and microphone
//      during the own share (the share toolbar's marks follow them) and the settings popups'
//      device help with no device listed (the desktop's settings tool started, or a toast);
//   8. leaving: a second recording runs; the title bar's close and the leave button each ask
//      whether to leave it and are cancelled; the leave button's question confirmed, the meeting
//      window closes and leaves (kelo-member hears of it), the recording's pieces are joined into
//      one MP4 (ffprobe: a video stream about as long as what was recorded; 0600 in a meeting
//      folder of 0700), kelo-member and
//      kelo-cloud end with exit code 0 after the program's shutdown.
// Pictures of the login window, the home window, the meeting window and the meeting window while
// recording are saved beside the test ("program_e2e_login.png", "program_e2e_home.png",
// "program_e2e_meeting.png", "program_e2e_recording.png" in the folder it runs in).
#include <QApplication>
#include <QDeadlineTimer>
#include <QDesktopServices>
#include <QFileDialog>
#include <QTimer>
#include <QUrl>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QLineEdit>
#include <QListWidget>
#include <QOffscreenSurface>
#include <QPointer>
#include <QOpenGLContext>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QTextLayout>
#include <QTextDocument>
#include <QtTest>

#include <dirent.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/core/utility.hpp>
#include <support/video_rates.h>
#include <support/xvfb.h>

#include "doors/adapter/nc_sdk_adapter.h"
#include "doors/web/nc_http_manager.h"
#include "home/pages/nc_home_pages_widget.h"
#include "home/pages/nc_home_model.h"
#include "home/pages/nc_person_center_widget.h"
#include "media/layout/nc_video_layout_widget.h"
#include "meeting/chat/meeting_chat_widget.h"
#include "media/video/nc_video_top_widget.h"
#include "media/video/nc_video_widget.h"
#include "meeting/info/nc_meeting_record_widget.h"
#include "meeting/window/meeting_flow.h"
#include "meeting/window/nc_meeting_widget.h"
#include "program/mainwindow/app_startup.h"
#include "program/mainwindow/nc_app_main_window.h"
#include "shell/config/nc_config.h"
#include "shell/widgets/app_setup.h"
#include "shell/widgets/nc_button.h"
#include "shell/widgets/nc_label.h"
#include "shell/widgets/nc_line_edit.h"
#include "shell/widgets/nc_name_widget.h"
#include "shell/widgets/nc_style_toast.h"
#include "program_fixture.h"
#include "two_member_fixture.h"

#include <journal/xlog.h>
#include <norvicore/proto_my_info.h>

#include "home/code/nc_meeting_code_widget.h"
#include "meeting/bottombar/nc_meeting_bottom_bar.h"
#include "meeting/members/member_list_model.h"
#include "meeting/members/member_list_view.h"
#include "meeting/members/member_list_widget.h"
#include "meeting/toolbar/toolbar_buttons.h"
#include "shell/widgets/nc_icon_title_button.h"
#include "shell/widgets/nc_radio_button.h"
#include <QListView>
#include <QMenu>
#include <QPushButton>
#include <QRadioButton>
#include <QTextBrowser>
#include <QWidgetAction>
#include <QClipboard>
#include "shell/widgets/nc_message_box.h"
#include "shell/widgets/nc_style_toast.h"
#include "media/settings/c_media_setting_widget.h"
#include "media/recording/recording_button.h"
#include "media/recording/recording_manager.h"
#include "media/recording/recording_paths.h"
#include "media/annotation/nc_screen_floating_widget.h"
#include "media/annotation/nc_screen_whiteboard_widget.h"
#include "meeting/window/share_view.h"
#include "meeting/window/video_pass.h"
#include "member_report.h"
#include "tone_wav.h"

namespace program_e2e_test {

using kelo::cloud::ChildProcess;
using namespace std::chrono_literals;

// Generous: the suite runs on two loaded cores.
constexpr int kStepMs = 90000;
const char* const kMobile = "13800000000";
// kelo-member's tone.
constexpr int kToneHz = 440;
// The chat lines: kelo-member's (UTF-8, with a tag that must show as text) and the program's.
const char* const kMemberSays = "Grüße von Robo <b>fett?</b>";
const char* const kProgramSays = "Hello Robo & co, <3";
// A member's name that Qt would take for markup (a big red heading) if it were not shown as text.
const char* const kMarkupName = "<h1><font color=red>BIG</font></h1><u>evil</u>&amp;";
// A name that opens a right-to-left override (U+202E) and leaves it open: set as it is before
// his line, it would turn "hello world" into "dlrow olleh".
const char* const kOverrideName = "\xE2\x80\xAE" "evil";

using program_fixture::child;
using program_fixture::Cloud;
using program_fixture::diesWithParent;
using program_fixture::lineCame;
using program_fixture::memberTile;
using program_fixture::saveShot;

// The names of this process's threads.
QStringList threadNames() {
    QStringList names;
    if (DIR* dir = ::opendir("/proc/self/task")) {
        while (dirent* entry = ::readdir(dir)) {
            if (entry->d_name[0] == '.') {
                continue;
            }
            QFile comm(QStringLiteral("/proc/self/task/%1/comm").arg(QString::fromLatin1(entry->d_name)));
            if (comm.open(QIODevice::ReadOnly)) {
                names << QString::fromUtf8(comm.readAll()).trimmed();
            }
        }
        ::closedir(dir);
    }
    names.sort();
    return names;
}

// Whether a thread of that name may outlive the program's shutdown: threads of Qt (its pooled
// threads, the D-Bus, network-access and bearer threads, the X event reader), of the software
// OpenGL (Mesa's llvmpipe workers and its queues, named "<process>:<queue>$<n>"), of GLib, and the
// base library's four shared workers, which live as long as the process by design. Every other
// thread started since the test began is a thread of our code left behind (an unnamed one shows
// the process's name).
bool mayOutliveShutdown(const QString& name) {
    static const QRegularExpression foreign(QStringLiteral(
        "^(Thread \\(pooled\\)|QDBusConnection|QNetworkAccessM.*|Qt bearer threa.*|QXcbEventQueue|"
        "llvmpipe-[0-9]+|.*:[a-z]+\\$[0-9]+|gmain|gdbus|dconf worker|pool-[0-9]+|"
        "default_priorit|high_priority_w|low_priority_wo|http_priority_w)$"));
    return foreign.match(name).hasMatch();
}

// Starts every worker of OpenCV's thread pool (TBB's). The pool starts its workers one after
// another once it is handed a job, some only after a short job has returned (a job of 64 empty
// parts left 2 of 5 started on six cores, the others coming within 200 ms): a job that each
// thread holds until every thread has taken a part of it (or 10 s passed) has them all started.
void startOpenCvWorkers() {
    const int wanted = cv::getNumThreads();
    std::mutex lock;
    std::set<std::thread::id> seen;
    const auto allSeen = [&] {
        std::lock_guard<std::mutex> guard(lock);
        return static_cast<int>(seen.size()) >= wanted;
    };
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    cv::parallel_for_(cv::Range(0, wanted), [&](const cv::Range&) {
        {
            std::lock_guard<std::mutex> guard(lock);
            seen.insert(std::this_thread::get_id());
        }
        while (!allSeen() && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
}

// The names in after that are not in before (each name counted as often as it appears).
QStringList added(QStringList before, const QStringList& after) {
    QStringList extra;
    for (const QString& name : after) {
        if (!before.removeOne(name)) {
            extra << name;
        }
    }
    return extra;
}

// Its exit code once it ended, with the event loop running meanwhile; -1 at the deadline.
int exitCode(ChildProcess& process) {
    return program_fixture::exitCode(process, kStepMs);
}

// The first sample of a stretch of sound that is clearly not silence; -1 without one.
long firstLoud(const std::vector<int16_t>& samples) {
    for (std::size_t i = 0; i < samples.size(); ++i) {
        if (std::abs(int(samples[i])) > 2000) {
            return long(i);
        }
    }
    return -1;
}

struct ToneShare {
    double snrDb = 0;  // the tone's band against everything else
    double rms = 0;    // of the whole stretch
};

// How much of a stretch of sound lies within 20 Hz of a frequency, against all the rest: over
// Hann-windowed blocks of 100 ms (10 Hz per bin), the energy of the five bins around hz against
// the blocks' whole energy less that (Parseval).
ToneShare toneShare(const std::vector<int16_t>& samples, std::size_t from, std::size_t count, double hz, int rate) {
    const double pi = 3.14159265358979323846;
    const std::size_t block = std::size_t(rate / 10);
    const int centre = int(std::lround(hz * double(block) / rate));
    std::vector<double> window(block);
    double tone = 0;
    double total = 0;
    double squares = 0;
    std::size_t used = 0;
    for (std::size_t at = from; at + block <= from + count && at + block <= samples.size(); at += block) {
        for (std::size_t i = 0; i < block; ++i) {
            const double x = samples[at + i];
            squares += x * x;
            window[i] = x * 0.5 * (1 - std::cos(2 * pi * double(i) / double(block - 1)));
            total += window[i] * window[i];
        }
        used += block;
        for (int k = centre - 2; k <= centre + 2; ++k) {
            double re = 0;
            double im = 0;
            for (std::size_t i = 0; i < block; ++i) {
                re += window[i] * std::cos(2 * pi * k * double(i) / double(block));
                im -= window[i] * std::sin(2 * pi * k * double(i) / double(block));
            }
            // Bins k and block - k together.
            tone += 2 * (re * re + im * im) / double(block);
        }
    }
    ToneShare share;
    share.rms = used == 0 ? 0 : std::sqrt(squares / double(used));
    const double rest = std::max(total - tone, 1e-9);
    share.snrDb = tone <= 0 ? -100 : 10 * std::log10(tone / rest);
    return share;
}

// Whether a chat bubble on the window shows that text (as plain text, tags and all).
bool bubbleShows(QWidget* window, const QString& text, QString& shown) {
    shown.clear();
    for (NCLabel* label : window->findChildren<NCLabel*>(QStringLiteral("NCChatItemLabel"))) {
        QTextDocument document;
        document.setHtml(label->text());
        const QString plain = document.toPlainText();
        shown += plain + QLatin1Char('|');
        if (plain.contains(text)) {
            return true;
        }
    }
    return false;
}

QString probe(const QString& path, const QString& entries) {
    return program_fixture::probe(path, entries, kStepMs);
}

// Clicks a bottom-bar button (its icon) until the effect shows: a button of the bar takes one
// click a second, so a click less than a second after its last one is repeated after it.
bool clickUntil(QAbstractButton* icon, const std::function<bool()>& effect);
bool clickUntil(NCIconTitleButton* button, const std::function<bool()>& effect) {
    return clickUntil(button != nullptr ? button->findChild<QPushButton*>() : nullptr, effect);
}
bool clickUntil(QAbstractButton* icon, const std::function<bool()>& effect) {
    if (icon == nullptr) {
        return false;
    }
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < kStepMs) {
        QTest::mouseClick(icon, Qt::LeftButton);
        QElapsedTimer wait;
        wait.start();
        while (wait.elapsed() < 1200) {
            if (effect()) {
                return true;
            }
            QTest::qWait(20);
        }
    }
    return effect();
}

// Turns a bottom-bar toggle (camera or microphone) once and waits until the meeting follows. The
// bar turns its button as it takes the click and the meeting's state follows later: the click is
// repeated only while the button has not turned (the bar's click limit swallowed it), never while
// the meeting is catching up, which a second click would undo on a slow machine.
bool toggleOnce(NCIconTitleButton* button, const std::function<bool()>& followed) {
    if (button == nullptr) {
        return false;
    }
    const bool before = button->getStatus();
    if (!clickUntil(button, [&] { return button->getStatus() != before; })) {
        return false;
    }
    const QDeadlineTimer deadline(kStepMs);
    while (!followed()) {
        if (deadline.hasExpired()) {
            return false;
        }
        QTest::qWait(20);
    }
    return true;
}

// The display names of the member panel's rows, in the order shown.
QStringList shownNames(MemberListModel* rows) {
    QStringList names;
    for (int r = 0; r < rows->sortModel()->rowCount(); ++r) {
        names << rows->sortModel()->index(r, 0).data(NameRole).toString();
    }
    return names;
}

// The row editor (the host's "more" button and menu) of a member's row, opened as the mouse
// over the row opens it.
MemberListMenuButton* rowEditor(MemberListWidget* panel, uint64_t uid) {
    QListView* view = panel->list()->view();
    for (int r = 0; r < view->model()->rowCount(); ++r) {
        const QModelIndex index = view->model()->index(r, 0);
        if (index.data(UidRole).toULongLong() != uid) {
            continue;
        }
        // A new current row opens its editor: the row may still be current from before, its
        // editor closed since (the panel was hidden).
        view->setCurrentIndex(QModelIndex());
        view->setCurrentIndex(index);
        QElapsedTimer clock;
        clock.start();
        while (clock.elapsed() < kStepMs) {
            for (MemberListMenuButton* editor : view->findChildren<MemberListMenuButton*>()) {
                if (editor->isVisible()) {
                    return editor;
                }
            }
            QTest::qWait(20);
        }
    }
    return nullptr;
}

// How many lines of a child's output are that text exactly.
int linesEqual(const ChildProcess& process, const std::string& text) {
    int count = 0;
    for (const std::string& line : process.lines()) {
        count += line == text ? 1 : 0;
    }
    return count;
}

// The last lines of a child's output (those that contain `containing`), for a failure message:
// Qt cuts a message at about a thousand characters, so the whole output would show only the
// child's first steps. kelo-member's count of late sound frames, printed every two seconds,
// is left out: it would fill the tail (it stays in the child's full output).
std::string lastLines(const ChildProcess& process, const std::string& containing = {}, std::size_t count = 12) {
    static const std::string lateFrames = "sound device late frames:";
    std::vector<std::string> kept;
    for (const std::string& line : process.lines()) {
        if (line.find(containing) != std::string::npos && line.compare(0, lateFrames.size(), lateFrames) != 0) {
            kept.push_back(line);
        }
    }
    std::string out = "… the last lines:";
    for (std::size_t i = kept.size() > count ? kept.size() - count : 0; i < kept.size(); ++i) {
        out += "\n" + kept[i];
    }
    return out;
}

// A message box of that object name shown on screen, else null.
NCMessageBox* shownBox(const char* name) {
    for (QWidget* top : QApplication::topLevelWidgets()) {
        if (auto* box = qobject_cast<NCMessageBox*>(top)) {
            if (box->isVisible() && box->objectName() == QLatin1String(name)) {
                return box;
            }
        }
    }
    return nullptr;
}

// Whether a toast over the window shows that text; shown gets the texts of those that show.
bool toastShows(QWidget* window, const QString& text, QString& shown) {
    shown.clear();
    for (NCStyleToast* toast : window->findChildren<NCStyleToast*>()) {
        if (toast->isVisible()) {
            shown += toast->text() + QLatin1Char('|');
            if (toast->text().contains(text)) {
                return true;
            }
        }
    }
    return false;
}

// The host menu of a member's row built as the "more" button builds it: the entry's label as
// the menu offers it (empty when the menu does not offer it), then the entry triggered.
QString triggerHostEntry(MemberListWidget* panel, uint64_t uid, MemberListMenuButton::Entry entry) {
    MemberListMenuButton* editor = rowEditor(panel, uid);
    if (editor == nullptr) {
        return QString();
    }
    editor->moreButton()->click();
    if (editor->record().uid != uid || !editor->offeredEntries().contains(entry)) {
        editor->menu()->hide();
        return QString();
    }
    const QString label = editor->entryLabel(entry)->text();
    editor->entry(entry)->trigger();
    editor->menu()->hide();
    return label;
}

// The role of a member's row in the member panel (-1 when it has none).
int rowValue(MemberListWidget* panel, uint64_t uid, int role) {
    QAbstractItemModel* rows = panel->list()->view()->model();
    for (int r = 0; r < rows->rowCount(); ++r) {
        const QModelIndex index = rows->index(r, 0);
        if (index.data(UidRole).toULongLong() == uid) {
            return index.data(role).toInt();
        }
    }
    return -1;
}

// Answers the message box of that object name once it shows, from within the event loop a modal
// box runs: its main button when confirm, else its cancel button. text gets the box's question.
class BoxAnswer {
public:
    BoxAnswer(const char* name, bool confirm) {
        m_timer.setInterval(20);
        QObject::connect(&m_timer, &QTimer::timeout, [this, name, confirm] {
            NCMessageBox* box = shownBox(name);
            if (box == nullptr) {
                return;
            }
            m_timer.stop();
            m_text = box->contentLabel()->text();
            m_answered = true;
            QTest::mouseClick(confirm ? box->mainButton() : box->cancelButton(), Qt::LeftButton);
        });
        m_timer.start();
    }
    bool answered() const { return m_answered; }
    QString text() const { return m_text; }

private:
    QTimer m_timer;
    bool m_answered = false;
    QString m_text;
};

// Notes when a poor-network toast last came up. The meeting window shows one such toast a
// minute at most, and the meeting library may report a poor network of its own on a slow machine.
// A toast the meeting flow raises while its window is hidden (behind a share's layer) is never
// shown and still holds the next one back, so the flow's toast signals are noted as well as the
// toasts that show.
class PoorNetworkToastWatch : public QObject {
public:
    bool eventFilter(QObject* object, QEvent* event) override {
        if (event->type() == QEvent::Show) {
            if (auto* toast = qobject_cast<NCStyleToast*>(object)) {
                note(toast->text());
            } else if (auto* meeting = qobject_cast<NCMeetingWidget*>(object)) {
                watchFlow(meeting->flow());
            }
        }
        return false;
    }
    // Milliseconds since the last one came up; -1 when none has.
    qint64 sinceLast() const { return m_last.isValid() ? m_last.elapsed() : -1; }
    QString lastText() const { return m_text; }

private:
    void note(const QString& text) {
        if (text.startsWith(QStringLiteral("当前网络较差")) || text.startsWith(QStringLiteral("当前网络质量"))) {
            m_last.start();
            m_text = text;
        }
    }
    void watchFlow(kelo::meetingwindow::MeetingFlow* flow) {
        if (flow == nullptr || m_flows.contains(flow)) {
            return;
        }
        m_flows.append(flow);
        connect(flow, &kelo::meetingwindow::MeetingFlow::toast, this,
                [this](const QString& text, int, const QString&) { note(text); });
        connect(flow, &kelo::meetingwindow::MeetingFlow::funcToast, this,
                [this](const QString& text, const QString&) { note(text); });
    }

    QElapsedTimer m_last;
    QString m_text;
    QList<QPointer<kelo::meetingwindow::MeetingFlow>> m_flows;
};

// The sizes of the pictures from uid that kelo-member reported after its first `from` lines,
// of reports with new pictures ("pictures from <uid>: <n> new, <total> in all, <w>x<h>, ...").
QStringList pictureSizesSince(const ChildProcess& member, uint64_t uid, std::size_t from) {
    const std::string prefix = "pictures from " + std::to_string(uid) + ": ";
    QStringList sizes;
    const std::vector<std::string> lines = member.lines();
    for (std::size_t i = from; i < lines.size(); ++i) {
        const std::string& line = lines[i];
        if (line.compare(0, prefix.size(), prefix) != 0 || line.compare(prefix.size(), 2, "0 ") == 0) {
            continue;
        }
        const QStringList fields = QString::fromStdString(line.substr(prefix.size())).split(QStringLiteral(", "));
        if (fields.size() >= 3) {
            sizes << fields.at(2);
        }
    }
    return sizes;
}

// Whether kelo-member reported new pictures from uid after its first `from` lines, close to the
// camera's picture (its report of the user's camera tile); waits up to the step's deadline and
// says what it got when it did not.
bool cameraReachesMember(const ChildProcess& member, uint64_t uid, std::size_t from) {
    const QDeadlineTimer deadline(kStepMs);
    std::string seen;
    while (true) {
        seen.clear();
        const std::vector<std::string> lines = member.lines();
        for (std::size_t i = from; i < lines.size(); ++i) {
            kelo::member::PicturesReport report;
            if (kelo::member::parsePicturesReport(lines[i], report) && report.uid == uid) {
                if (report.fresh > 0 && report.psnrDb >= 20.0) {
                    return true;
                }
                seen += "\n" + lines[i];
            }
        }
        if (deadline.hasExpired()) {
            break;
        }
        QTest::qWait(200);
    }
    qWarning("kelo-member got no new pictures of %llu close to the camera's; its reports:%s",
             static_cast<unsigned long long>(uid), seen.empty() ? " none" : seen.c_str());
    return false;
}

Cloud* g_cloud = nullptr;
// The mean size (kbit) of the share frames of uid in each of kelo-cloud's rate lines after its
// first `from` lines, oldest first (one line per 4 s; stretches without a share frame left out).
// The share's encoder spends its bit rate over the frame rate it is set to, so the mean size shows
// the bit rate it is set to even when a loaded machine encodes fewer frames than that.
QList<double> shareFrameSizesSince(const ChildProcess& cloud, uint64_t uid, std::size_t from) {
    QList<double> sizes;
    const std::vector<std::string> lines = cloud.lines();
    for (std::size_t i = from; i < lines.size(); ++i) {
        kelo::test::VideoRate rate;
        if (kelo::test::parseVideoRate(lines[i], rate) && rate.uid == uid && rate.shareFrames > 0) {
            sizes << rate.shareFrameKbit;
        }
    }
    return sizes;
}

QString joinedRates(const QList<double>& rates) {
    QStringList texts;
    for (double rate : rates) {
        texts << QString::number(rate, 'f', 0);
    }
    return texts.join(QLatin1Char(','));
}

// What the program's audio engine plays, written as a WAV file.
std::string g_heardWav;

} // namespace program_e2e_test

using namespace program_e2e_test;

class ProgramEndToEndTest : public QObject {
    Q_OBJECT
public slots:
    // The desktop's file browser, as the program asks it to open a folder.
    void openUrl(const QUrl& url) { m_openedUrls << url; }

private slots:
    void initTestCase() {
        QVERIFY(g_cloud != nullptr && g_cloud->process);
        // The software OpenGL starts threads of its own (some unnamed) with its first context,
        // and keeps them: a context made here first counts them among the threads at the start.
        m_glSurface = std::make_unique<QOffscreenSurface>();
        m_glSurface->create();
        m_glContext = std::make_unique<QOpenGLContext>();
        QVERIFY(m_glContext->create());
        QVERIFY(m_glContext->makeCurrent(m_glSurface.get()));
        m_glContext->doneCurrent();
        // OpenCV's workers, too, serve the whole process until it ends, started by whichever
        // thread first hands it work (the test's own picture comparisons may be the first):
        // started here, they are counted among the threads at the start.
        startOpenCvWorkers();
        m_threadsBefore = threadNames();
        qApp->installEventFilter(&m_poorNetworkToasts);
        program_fixture::prepareWebClient();
        // The tiles' renderers note the camera number of each picture.
        NCAppMainWindow::Options options = program_fixture::windowOptions(two_member_fixture::countingFactory());
        options.quitApplication = [this] { ++m_quits; };
        m_window = std::make_unique<NCAppMainWindow>(options);
        m_window->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
    }

    // Sign-in by SMS code: the number typed, the code asked for, read from kelo-cloud's output
    // and typed; the home window replaces the login window.
    void signInBySmsCode() {
        NCAppMainWindow* w = m_window.get();
        QCOMPARE(w->objectName(), QStringLiteral("NCAppMainWindow"));
        QSignalSpy userInfo(w->homeWindow()->model(), &NCHomeModel::setPerCenterMobile);
        program_fixture::signInBySmsCode(w, *g_cloud->process, kMobile, kStepMs,
                                         [w] { saveShot(w, "program_e2e_login.png"); });
        if (QTest::currentTestFailed()) {
            return;
        }
        QVERIFY(w->isSignedIn());
        QVERIFY(w->isHidden());
        NCSDKAdapter* adapter = NCSDKAdapter::getAdapter();
        QVERIFY(adapter->loginUser().userId > 0);
        QVERIFY(!adapter->loginUser().cookie.isEmpty());
        // The cookie is the program's secret: kelo-cloud does not print it.
        QVERIFY(!QString::fromStdString(g_cloud->process->output()).contains(adapter->loginUser().cookie));
        QVERIFY(QTest::qWaitForWindowExposed(w->homeWindow()));
        saveShot(w->homeWindow(), "program_e2e_home.png");

        // The avatar's pop-up, once the user-info service answered (with names only): the
        // user's own mobile number, and no e-mail address made up of what was typed.
        QTRY_VERIFY_WITH_TIMEOUT(userInfo.count() >= 1, kStepMs);
        QTest::mouseClick(child<QWidget>(w->homeWindow(), "tileAvatarButton"), Qt::LeftButton);
        NCPersonCenterWidget* person = w->homeWindow()->personCenter();
        QTRY_VERIFY_WITH_TIMEOUT(person->isVisible(), kStepMs);
        QCOMPARE(person->mobileValue()->text(), QString::fromLatin1(kMobile));
        QVERIFY(person->emailValue()->text().isEmpty());
        QVERIFY(!person->accountValue()->text().isEmpty());
        w->homeWindow()->personPopup()->hide();
    }

    // The home page's first action starts a meeting of the user's own, shown in the meeting
    // window with its code.
    void createMeetingFromHome() {
        NCAppMainWindow* w = m_window.get();
        QVERIFY(w->isSignedIn());
        NCSDKAdapter* adapter = NCSDKAdapter::getAdapter();
        QCOMPARE(child<QListWidget>(w->homeWindow(), "homeActionList")->count(), 3);
        m_residentBeforeMeeting = program_fixture::residentMiB();
        program_fixture::createMeetingFromHome(w, kStepMs, m_mid, m_code);
        if (QTest::currentTestFailed()) {
            return;
        }
        NCMeetingWidget* meeting = w->meetingWindow();
        std::string line;
        const std::string open = "meeting " + std::to_string(m_mid) + " code " + m_code + " open";
        QTRY_VERIFY2_WITH_TIMEOUT(lineCame(*g_cloud->process, open, line), g_cloud->process->output().c_str(), kStepMs);
        QTRY_VERIFY_WITH_TIMEOUT(meeting->isVisible(), kStepMs);
        QCOMPARE(meeting->stackedWidget()->currentIndex(), int(NCMeetingWidget::MEETING_TAB_ALL));
        // The user is in the meeting window's member list.
        QTRY_VERIFY_WITH_TIMEOUT(meeting->memberListItemMgr()->isListed(adapter->loginUser().userId), kStepMs);
    }

    // Alone in the meeting: the code panel with the meeting's code and invitation shows.
    void codePanelWhileAlone() {
        NCMeetingWidget* meeting = m_window->meetingWindow();
        QVERIFY(meeting != nullptr);
        QTRY_VERIFY_WITH_TIMEOUT(meeting->codePanel()->isVisible(), kStepMs);
        QCOMPARE(NCSDKAdapter::getAdapter()->getMemberListSize(), 1);
        saveShot(meeting, "program_e2e_code_panel.png");
    }

    // kelo-member joins by the code.
    void memberJoinsByCode() {
        // kelo-member with the environment it would have from a shell: its own tone, no audio settings.
        program_fixture::memberJoinsByCode(m_window.get(), *g_cloud, m_code, "Robo",
                                           {"--tone-hz", std::to_string(kToneHz), "--say", kMemberSays},
                                           program_fixture::memberEnvironment(), kStepMs, m_member, m_memberUid);
        if (QTest::currentTestFailed()) {
            return;
        }
        // The member shows in the meeting window's member list beside the user.
        QVERIFY(m_window->meetingWindow()->memberListItemMgr()->isListed(NCSDKAdapter::getAdapter()->loginUser().userId));
    }

    // The member came: the code panel went.
    void codePanelHidesWithMember() {
        NCMeetingWidget* meeting = m_window->meetingWindow();
        QVERIFY(meeting != nullptr && m_memberUid != 0);
        QTRY_VERIFY_WITH_TIMEOUT(meeting->codePanel()->isHidden(), kStepMs);
    }

    // The user's own name, the display name of the account: on the own tile's name bar, in the
    // own row of the member list, and at kelo-member, which lists the members present when it
    // joined with their names.
    void ownNameShown() {
        NCMeetingWidget* meeting = m_window->meetingWindow();
        QVERIFY(meeting != nullptr && m_member && m_memberUid != 0);
        NCSDKAdapter* adapter = NCSDKAdapter::getAdapter();
        const uint64_t ownUid = adapter->loginUser().userId;
        const QString ownName = adapter->loginUser().displayName;
        QVERIFY2(!ownName.isEmpty() && ownName != QString::number(ownUid), qPrintable(ownName));
        NCVideoWidget* tile = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT((tile = memberTile(meeting, ownUid)) != nullptr, kStepMs);
        NCNameWidget* bar = tile->overlay()->nameBar();
        QTRY_COMPARE_WITH_TIMEOUT(bar->nameLabel()->text(), ownName, kStepMs);
        QVERIFY(bar->isVisible());
        QCOMPARE(adapter->getMeetingUserInfo(ownUid).name, ownName);
        const std::string present = "member present " + std::to_string(ownUid) + " (" + ownName.toStdString() + ")";
        std::string line;
        QTRY_VERIFY2_WITH_TIMEOUT(lineCame(*m_member, present, line), lastLines(*m_member).c_str(), kStepMs);
        saveShot(meeting, "program_e2e_own_name.png");
        qInfo("own name: the own tile shows \"%s\"; kelo-member printed \"%s\"", qPrintable(ownName), line.c_str());
    }

    // The member's camera in its tile: the grabbed tile is close to the synthetic camera's own
    // picture of the number it shows.
    void memberCameraInItsTile() {
        NCMeetingWidget* meeting = m_window->meetingWindow();
        QVERIFY(meeting != nullptr && m_memberUid != 0);
        NCVideoWidget* tile = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT((tile = memberTile(meeting, m_memberUid)) != nullptr, kStepMs);
        QTRY_VERIFY_WITH_TIMEOUT(tile->isPlaying(), kStepMs);
        auto* renderer = dynamic_cast<two_member_fixture::CountingRenderer*>(tile->renderer());
        QVERIFY(renderer != nullptr);
        QTRY_VERIFY_WITH_TIMEOUT(renderer->pictures() >= 20, kStepMs);

        // The grab and the number of the picture it paints are taken together. A blank (the
        // tile's video started again, as a late camera event does) is waited out with the next
        // picture; what the tile paints otherwise is compared, once.
        two_member_fixture::CountingRenderer::Shown shown;
        int blanks = 0;
        const QDeadlineTimer deadline(kStepMs);
        while ((shown = renderer->grabShown()).blank && !deadline.hasExpired()) {
            ++blanks;
            QTRY_VERIFY_WITH_TIMEOUT(renderer->pictures() > shown.pictures, kStepMs);
        }
        double psnr = 0;
        std::string why;
        QVERIFY2(two_member_fixture::shownPsnr(shown, psnr, why), why.c_str());
        // The margin: the same grab against the camera's picture before the one painted.
        two_member_fixture::CountingRenderer::Shown before = shown;
        before.counter = shown.counter > 0 ? shown.counter - 1 : 0;
        double beforePsnr = 0;
        std::string unused;
        two_member_fixture::shownPsnr(before, beforePsnr, unused);
        qInfo("member tile: %s; luma PSNR %.1f dB against the camera's picture (%.1f dB against the one before it), "
              "%d blank grabs first",
              why.c_str(), psnr, beforePsnr, blanks);
        // The picture painted comes out above 50 dB, the camera's picture before it at some 25 dB:
        // the bound between them takes the member's camera, not a picture before or after it, a
        // blank, another stream or a torn one.
        QVERIFY2(psnr >= 35.0, qPrintable(QString::number(psnr) + QStringLiteral(" dB: ") + QString::fromStdString(why)));
        saveShot(meeting, "program_e2e_meeting.png");
    }

    // The member's beeping tone comes out of the program's audio output: in the last 3 s of what
    // it played, the tone's band stands well above everything else.
    void memberToneHeard() {
        QVERIFY(m_memberUid != 0);
        constexpr int kRate = kelo::member::kToneRate;
        std::vector<int16_t> samples;
        std::string error;
        long start = -1;
        // From the tone's first beep on, 4 s of sound (the gain control settles meanwhile).
        const auto enoughHeard = [&] {
            samples.clear();
            return kelo::member::readMonoWav(g_heardWav, samples, error) && (start = firstLoud(samples)) >= 0 &&
                   samples.size() >= std::size_t(start) + 4 * kRate;
        };
        QTRY_VERIFY2_WITH_TIMEOUT(enoughHeard(),
                                  qPrintable(QStringLiteral("%1 samples in %2 (%3), first loud %4")
                                                 .arg(samples.size())
                                                 .arg(QString::fromStdString(g_heardWav), QString::fromStdString(error))
                                                 .arg(start)),
                                  kStepMs);
        const std::size_t from = samples.size() - 3 * kRate;
        const ToneShare share = toneShare(samples, from, 3 * kRate, kToneHz, kRate);
        qInfo("member's tone in the program's output: %.1f dB of %d Hz against the rest over the last 3 s, rms %.0f",
              share.snrDb, kToneHz, share.rms);
        // Loose: a loaded machine conceals late frames, which costs a few dB.
        QVERIFY2(share.rms > 300, qPrintable(QString::number(share.rms)));
        QVERIFY2(share.snrDb >= 10.0, qPrintable(QString::number(share.snrDb)));
    }

    // A chat message each way: the program's, typed into the bottom bar's chat input and sent
    // with Return, reaches kelo-member as it was typed; kelo-member's shows in a bubble over the
    // tiles, its tag as text.
    void chatBothWays() {
        NCMeetingWidget* meeting = m_window->meetingWindow();
        QVERIFY(meeting != nullptr && m_member);
        auto* input = child<NCIMMessageLineEdit>(meeting, "m_pImLineEdit");
        QVERIFY(input != nullptr);
        const QString typed = QString::fromUtf8(kProgramSays);
        QTest::keyClicks(input->getLineEdit(), typed);
        QCOMPARE(input->text(), typed);
        QTest::keyClick(input->getLineEdit(), Qt::Key_Return);
        // Sent: the input is emptied for the next line.
        QTRY_VERIFY_WITH_TIMEOUT(input->text().isEmpty(), kStepMs);
        const std::string heard =
            "chat from " + std::to_string(NCSDKAdapter::getAdapter()->loginUser().userId) + ": " + kProgramSays;
        std::string printed;
        QTRY_VERIFY2_WITH_TIMEOUT(lineCame(*m_member, [&](const std::string& l) { return l == heard; }, printed),
                                  lastLines(*m_member).c_str(), kStepMs);

        std::string line;
        QVERIFY2(lineCame(*m_member, std::string("chat sent: ") + kMemberSays, line), lastLines(*m_member).c_str());
        QString shown;
        QTRY_VERIFY2_WITH_TIMEOUT(bubbleShows(meeting, QString::fromUtf8(kMemberSays), shown), qPrintable(shown),
                                  kStepMs);
        qInfo("chat: kelo-member printed \"%s\"; the program's bubbles show \"%s\"", printed.c_str(), qPrintable(shown));
    }

    // A second member whose name holds markup: the name bar of his tile shows the name as
    // written (not a big red heading), his chat line names him as written, and so does the
    // toast when he leaves. His line is far longer than our chat input takes: its bubble shows
    // the start of it, cut with an ellipsis, and the stack of bubbles stays above the bottom bar.
    // The meeting is back to the user and Robo afterwards.
    void markupNameShownAsWritten() {
        NCMeetingWidget* meeting = m_window->meetingWindow();
        QVERIFY(meeting != nullptr && m_member);
        const QString name = QString::fromUtf8(kMarkupName);
        const char* const says = "plain words";
        const std::string longLine = std::string(says) + " " + std::string(900, 'W');
        std::unique_ptr<ChildProcess> marked;
        uint64_t markedUid = 0;
        program_fixture::memberJoinsByCode(m_window.get(), *g_cloud, m_code, kMarkupName, {"--say", longLine},
                                           program_fixture::memberEnvironment(), kStepMs, marked, markedUid);
        if (QTest::currentTestFailed()) {
            return;
        }
        NCVideoWidget* tile = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT((tile = memberTile(meeting, markedUid)) != nullptr && tile->isVisible(), kStepMs);
        NCNameWidget* bar = tile->overlay()->nameBar();
        QTRY_COMPARE_WITH_TIMEOUT(bar->name(), name, kStepMs);
        NCLabel* label = bar->nameLabel();
        // The label shows its characters as they are: the whole name, or its start on a narrow tile.
        QCOMPARE(label->textFormat(), Qt::PlainText);
        QString start = label->text();
        start.remove(QChar(0x2026));
        QVERIFY2(!start.isEmpty() && name.startsWith(start), qPrintable(label->text()));
        const QString barText = label->text();
        // His chat line: the bubble starts with his name as written (shortened to the sender's room).
        QString shown;
        QTRY_VERIFY2_WITH_TIMEOUT(bubbleShows(meeting, QString::fromUtf8(says), shown), qPrintable(shown), kStepMs);
        const QString bubble = shown.split(QLatin1Char('|'), Qt::SkipEmptyParts).last();
        QVERIFY2(bubble.startsWith(name.left(8)), qPrintable(bubble));
        QVERIFY2(bubble.endsWith(QChar(0x2026)) && bubble.size() < int(longLine.size()), qPrintable(bubble));
        MeetingChatWidget* bubbles = meeting->findChild<MeetingChatWidget*>();
        QVERIFY(bubbles != nullptr);
        QVERIFY2(bubbles->list()->height() <= bubbles->height() - 35,
                 qPrintable(QStringLiteral("list %1 px in %2").arg(bubbles->list()->height()).arg(bubbles->height())));
        saveShot(meeting, "program_e2e_markup_name.png");

        marked->signal(SIGTERM);
        QCOMPARE(exitCode(*marked), 0);
        QTRY_VERIFY_WITH_TIMEOUT(!meeting->memberListItemMgr()->isListed(markedUid), kStepMs);
        const auto leftToast = [&]() -> NCStyleToast* {
            for (NCStyleToast* toast : meeting->findChildren<NCStyleToast*>())
                if (toast->isVisible() && toast->text().contains(name))
                    return toast;
            return nullptr;
        };
        NCStyleToast* toast = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT((toast = leftToast()) != nullptr, kStepMs);
        QCOMPARE(toast->messageLabel()->textFormat(), Qt::PlainText);
        saveShot(meeting, "program_e2e_markup_name_left.png");
        QTRY_COMPARE_WITH_TIMEOUT(NCSDKAdapter::getAdapter()->getMemberListSize(), 2, kStepMs);
        qInfo("markup name: the name bar shows \"%s\", the toast \"%s\"", qPrintable(barText), qPrintable(toast->text()));
    }

    // A second member whose name leaves a right-to-left override open: his name comes into his
    // bubble and into the toast when he leaves as an isolate (FIRST STRONG ISOLATE ... POP
    // DIRECTIONAL ISOLATE), so his line, laid out as the bubble's label lays it out, reads
    // "hello world" left to right after his name, and the toast's words after his name keep
    // their order. The meeting is back to the user and Robo afterwards.
    void overrideNameKeepsTheLineInOrder() {
        NCMeetingWidget* meeting = m_window->meetingWindow();
        QVERIFY(meeting != nullptr && m_member);
        const QString name = QString::fromUtf8(kOverrideName);
        const QString isolatedName = QChar(0x2068) + name + QChar(0x2069);
        const QString says = QStringLiteral("hello world");
        std::unique_ptr<ChildProcess> evil;
        uint64_t evilUid = 0;
        program_fixture::memberJoinsByCode(m_window.get(), *g_cloud, m_code, kOverrideName,
                                           {"--say", says.toStdString()}, program_fixture::memberEnvironment(),
                                           kStepMs, evil, evilUid);
        if (QTest::currentTestFailed()) {
            return;
        }
        const QString bubbleText = isolatedName + QStringLiteral(": ") + says;
        QString shown;
        QTRY_VERIFY2_WITH_TIMEOUT(bubbleShows(meeting, bubbleText, shown), qPrintable(shown), kStepMs);
        NCLabel* bubble = nullptr;
        for (NCLabel* label : meeting->findChildren<NCLabel*>(QStringLiteral("NCChatItemLabel"))) {
            if (label->text().contains(isolatedName)) {
                bubble = label;
            }
        }
        QVERIFY(bubble != nullptr);
        // Each letter of his line lies right of the one before it (the paragraph's direction
        // taken from the text, as the label's document takes it).
        const auto inOrder = [](const QString& text, const QString& words, const QFont& font) {
            QTextLayout layout(text, font);
            QTextOption option;
            option.setTextDirection(Qt::LayoutDirectionAuto);
            layout.setTextOption(option);
            layout.beginLayout();
            QTextLine line = layout.createLine();
            line.setLineWidth(100000);
            layout.endLayout();
            const int from = text.lastIndexOf(words);
            for (int i = from + 1; from >= 0 && i < from + words.size(); ++i) {
                if (!words.at(i - from).isSpace() && !words.at(i - from - 1).isSpace() &&
                    line.cursorToX(i - 1) >= line.cursorToX(i)) {
                    return false;
                }
            }
            return from >= 0;
        };
        QVERIFY2(inOrder(bubbleText, says, bubble->font()), qPrintable(bubbleText));
        saveShot(meeting, "program_e2e_override_name.png");

        evil->signal(SIGTERM);
        QCOMPARE(exitCode(*evil), 0);
        QTRY_VERIFY_WITH_TIMEOUT(!meeting->memberListItemMgr()->isListed(evilUid), kStepMs);
        const auto leftToast = [&]() -> NCStyleToast* {
            for (NCStyleToast* toast : meeting->findChildren<NCStyleToast*>())
                if (toast->isVisible() && toast->text().contains(isolatedName))
                    return toast;
            return nullptr;
        };
        NCStyleToast* toast = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT((toast = leftToast()) != nullptr, kStepMs);
        const QString toastText = toast->text();
        const QString toastWords = toastText.mid(toastText.indexOf(isolatedName) + isolatedName.size() + 1);
        QVERIFY2(!toastWords.isEmpty() && inOrder(toastText, toastWords, toast->messageLabel()->font()),
                 qPrintable(toastText));
        saveShot(meeting, "program_e2e_override_name_left.png");
        QTRY_COMPARE_WITH_TIMEOUT(NCSDKAdapter::getAdapter()->getMemberListSize(), 2, kStepMs);
        qInfo("override name: the bubble shows \"%s\", the toast \"%s\"",
              qPrintable(shown.split(QLatin1Char('|'), Qt::SkipEmptyParts).last()), qPrintable(toastText));
    }

    // Record arrow: its popup shows the recording panel whole. Its look entry opens the
    // recording folder in the desktop's file browser; its other entry runs the folder chooser,
    // and the folder chosen there is where the next recording goes (the next row) and what the
    // look entry opens from then on.
    void recordPopupEntries() {
        NCMeetingWidget* meeting = m_window->meetingWindow();
        QVERIFY(meeting != nullptr);
        NCMeetingBottomBar* bar = meeting->bottomBar();
        QWidget* popup = bar->recordButton()->getArrowWidget();
        auto* panel = child<QWidget>(popup, "RECORDFILEWIDGET");
        auto* look = child<QPushButton>(panel, "m_pBtnLookRecordFiles");
        auto* replace = child<QPushButton>(panel, "m_pBtnReplaceStoragePaths");
        QVERIFY(panel && look && replace);
        QDesktopServices::setUrlHandler(QStringLiteral("file"), this, "openUrl");
        const auto cleanup = qScopeGuard([] { QDesktopServices::unsetUrlHandler(QStringLiteral("file")); });
        const QString root = RecordingManger::GetInstance()->recordRoot();

        QVERIFY(clickUntil(bar->getRecordTriangleButton(), [&] { return popup->isVisible(); }));
        QCOMPARE(look->text(), QStringLiteral("查看录制文件"));
        QCOMPARE(replace->text(), QStringLiteral("更换存储路径"));
        // Both entries lie inside the popup, not cut off by it.
        for (QPushButton* entry : {look, replace}) {
            QVERIFY2(entry->visibleRegion() == QRegion(entry->rect()), qPrintable(entry->objectName()));
        }
        saveShot(meeting, "program_e2e_record_popup.png");
        QTest::mouseClick(look, Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(m_openedUrls.size(), 1, kStepMs);
        QCOMPARE(m_openedUrls.last(), QUrl::fromLocalFile(root));
        QTRY_VERIFY_WITH_TIMEOUT(!popup->isVisible(), kStepMs);

        // The chooser: a folder of the user's, with a space in its name.
        m_chosenFolder = QDir::home().filePath(QStringLiteral("Chosen recordings"));
        QVERIFY(QDir().mkpath(m_chosenFolder));
        bool chose = false;
        QTimer chooser;
        chooser.setInterval(20);
        connect(&chooser, &QTimer::timeout, [&] {
            for (QWidget* top : QApplication::topLevelWidgets()) {
                if (auto* dialog = qobject_cast<QFileDialog*>(top)) {
                    if (dialog->isVisible()) {
                        chooser.stop();
                        dialog->setDirectory(m_chosenFolder);
                        dialog->selectFile(m_chosenFolder);
                        chose = true;
                        QMetaObject::invokeMethod(dialog, "accept", Qt::QueuedConnection);
                        return;
                    }
                }
            }
        });
        chooser.start();
        QVERIFY(clickUntil(bar->getRecordTriangleButton(), [&] { return popup->isVisible(); }));
        QTest::mouseClick(replace, Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(chose, kStepMs);
        chooser.stop();
        QTRY_COMPARE_WITH_TIMEOUT(RecordingManger::GetInstance()->recordRoot(), m_chosenFolder, kStepMs);
        QCOMPARE(NCConfig::getInstance()->getRecordFilePath(), m_chosenFolder);
        QTRY_VERIFY_WITH_TIMEOUT(!popup->isVisible(), kStepMs);

        QVERIFY(clickUntil(bar->getRecordTriangleButton(), [&] { return popup->isVisible(); }));
        QTest::mouseClick(look, Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(m_openedUrls.size(), 2, kStepMs);
        QCOMPARE(m_openedUrls.last(), QUrl::fromLocalFile(m_chosenFolder));
        qInfo("record popup: look opened %s, then the chosen %s", qPrintable(root), qPrintable(m_chosenFolder));
    }

    // Record button with a recording folder that cannot be written (its place is taken by a
    // file): the toast names the folder, nothing records, and the button offers the start again.
    void recordIntoUnwritableFolder() {
        NCMeetingWidget* meeting = m_window->meetingWindow();
        QVERIFY(meeting != nullptr);
        auto* button = child<RecordingButton>(meeting, "RecordingButton");
        auto* start = child<QPushButton>(button, "recordIconButton");
        QVERIFY(button && start);
        QTRY_COMPARE_WITH_TIMEOUT(button->getState(), 0, kStepMs);
        const QString kept = NCConfig::getInstance()->getRecordFilePath();
        const auto restore = qScopeGuard([kept] { NCConfig::getInstance()->setRecordFilePath(kept); });
        QTemporaryDir dir;
        QFile file(dir.filePath(QStringLiteral("taken")));
        QVERIFY(file.open(QIODevice::WriteOnly));
        const QString blocked = file.fileName() + QStringLiteral("/recordings");
        NCConfig::getInstance()->setRecordFilePath(blocked);
        start->click();
        QString shown;
        QTRY_VERIFY2_WITH_TIMEOUT(toastShows(meeting, QStringLiteral("录制文件夹无法写入：") + blocked, shown),
                                  qPrintable("toasts shown: " + shown), kStepMs);
        QCOMPARE(RecordingManger::GetInstance()->getRecordingStatus() == 1, false);
        QCOMPARE(button->getState(), 0);
        QVERIFY(!QFileInfo::exists(blocked));
        saveShot(meeting, "program_e2e_record_unwritable.png");
        qInfo("record into %s: \"%s\"", qPrintable(blocked), qPrintable(shown));
    }

    // A local recording from the meeting window: the record button starts it, the badge shows
    // while it runs; after 5 s by the clock the badge's stop button ends it. Its pieces are
    // joined when the meeting is left (leaveAndEnd checks the MP4).
    void localRecording() {
        if (QStandardPaths::findExecutable(QStringLiteral("ffprobe")).isEmpty()) {
            QSKIP("ffprobe checks the recording and is not installed");
        }
        RecordingManger* recording = RecordingManger::GetInstance();
        // With too little free space the program asks first (a modal question).
        if (!recording::diskCheckPasses(recording::probeFreeBytes(recording->recordRoot()))) {
            QSKIP("too little free space for a local recording without the program's question");
        }
        NCMeetingWidget* meeting = m_window->meetingWindow();
        QVERIFY(meeting != nullptr);
        auto* button = child<RecordingButton>(meeting, "RecordingButton");
        auto* start = child<QPushButton>(button, "recordIconButton");
        auto* badge = child<NCMeetingRecordWidget>(meeting, "NCMeetingRecordWidget");
        QVERIFY(button && start && badge);
        // The user created the meeting, so may record: the button offers it.
        QTRY_COMPARE_WITH_TIMEOUT(button->getState(), 0, kStepMs);
        QVERIFY(!badge->isVisible());
        start->click();
        QTRY_COMPARE_WITH_TIMEOUT(recording->getRecordingStatus(), 1, kStepMs);
        QElapsedTimer recorded;
        recorded.start();
        QTRY_VERIFY_WITH_TIMEOUT(badge->isVisible(), kStepMs);
        QCOMPARE(button->getState(), 1);
        m_recordedPiece = recording->currentPiecePath();
        QVERIFY(!m_recordedPiece.isEmpty());
        // In the folder chosen in the record popup.
        if (!m_chosenFolder.isEmpty()) {
            QVERIFY2(m_recordedPiece.startsWith(m_chosenFolder + QLatin1Char('/')), qPrintable(m_recordedPiece));
        }
        // 5 s by the clock, the badge up all along and its point blinking (its ticker runs), the
        // first piece written.
        const int ticks = badge->tickCount();
        QTRY_VERIFY_WITH_TIMEOUT(recorded.elapsed() >= 5000 && badge->tickCount() >= ticks + 4 &&
                                     QFileInfo(m_recordedPiece).size() > 0,
                                 kStepMs);
        QVERIFY(badge->isVisible());
        // The badge leaves every tile's name readable (the own thumbnail sits at the top right).
        const auto coveredNames = [meeting, badge] {
            QStringList covered;
            const QRect place(badge->mapTo(meeting, QPoint(0, 0)), badge->size());
            for (NCNameWidget* bar : meeting->findChildren<NCNameWidget*>()) {
                if (bar->isVisible() && QRect(bar->mapTo(meeting, QPoint(0, 0)), bar->size()).intersects(place))
                    covered << bar->name();
            }
            return covered;
        };
        QTRY_VERIFY_WITH_TIMEOUT(coveredNames().isEmpty(), kStepMs);
        saveShot(meeting, "program_e2e_recording.png");
        badge->stopButton()->click();
        QTRY_COMPARE_WITH_TIMEOUT(recording->getRecordingStatus(), 0, kStepMs);
        m_recordedMs = recorded.elapsed();
        QTRY_VERIFY_WITH_TIMEOUT(!badge->isVisible(), kStepMs);
        QCOMPARE(button->getState(), 0);
        qInfo("local recording: %.2f s by the clock into %s", m_recordedMs / 1000.0, qPrintable(m_recordedPiece));
        // The record popup's look entry now opens this meeting's recording folder.
        QDesktopServices::setUrlHandler(QStringLiteral("file"), this, "openUrl");
        const auto cleanup = qScopeGuard([] { QDesktopServices::unsetUrlHandler(QStringLiteral("file")); });
        NCMeetingBottomBar* bar = meeting->bottomBar();
        QWidget* popup = bar->recordButton()->getArrowWidget();
        const int opened = m_openedUrls.size();
        QVERIFY(clickUntil(bar->getRecordTriangleButton(), [&] { return popup->isVisible(); }));
        QTest::mouseClick(child<QPushButton>(popup, "m_pBtnLookRecordFiles"), Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(m_openedUrls.size(), opened + 1, kStepMs);
        QCOMPARE(m_openedUrls.last(), QUrl::fromLocalFile(QFileInfo(m_recordedPiece).path()));
    }

    // ---- The meeting window walked as the host: member panel, host menu, host bar, voice mode.
    // Each row: the control, what it is used for, and the effect the user sees or the member gets.

    // Member button: the panel opens at the right edge with the user's and the member's named
    // rows and the host bar; the button closes it again.
    void memberPanelOpensAndCloses() {
        NCMeetingWidget* meeting = m_window->meetingWindow();
        QVERIFY(meeting != nullptr && m_memberUid != 0);
        MemberListWidget* panel = child<MemberListWidget>(meeting, "MemberListWidget");
        NCIconTitleButton* button = meeting->bottomBar()->memberButton();
        QVERIFY(panel != nullptr && button != nullptr);
        QVERIFY(panel->isHidden());
        // A button of the bar takes one click a second: a click is repeated until its effect shows.
        QVERIFY(clickUntil(button, [&] { return panel->isVisible(); }));
        MemberListModel* rows = panel->list()->model();
        QTRY_COMPARE_WITH_TIMEOUT(rows->sortModel()->rowCount(), 2, kStepMs);
        const QStringList names = shownNames(rows);
        QVERIFY2(names.contains(QStringLiteral("Robo")), qPrintable(names.join(',')));
        QVERIFY2(names.size() == 2 && names.contains(NCSDKAdapter::getAdapter()->loginUser().displayName),
                 qPrintable(names.join(',')));
        // The creator is host: all mute, cancel all mute and lock.
        QTRY_COMPARE_WITH_TIMEOUT(panel->buttonBar()->curIndex(), 3, kStepMs);
        QVERIFY(panel->buttonBar()->lockButton()->isVisible());
        saveShot(meeting, "program_e2e_member_panel.png");
        QVERIFY(clickUntil(button, [&] { return panel->isHidden(); }));
        QVERIFY(!button->getStatus());
        QVERIFY(clickUntil(button, [&] { return panel->isVisible(); }));
    }

    // Search box: typing the member's name leaves his row alone; emptied, both come back.
    void memberPanelSearch() {
        NCMeetingWidget* meeting = m_window->meetingWindow();
        MemberListWidget* panel = meeting != nullptr ? meeting->memberListWidget() : nullptr;
        QVERIFY(panel != nullptr && panel->isVisible());
        auto* search = child<QLineEdit>(panel, "m_pSearchLineEdit");
        QVERIFY(search != nullptr);
        MemberListModel* rows = panel->list()->model();
        QTest::keyClicks(search, QStringLiteral("rob"));
        QTRY_COMPARE_WITH_TIMEOUT(rows->sortModel()->rowCount(), 1, kStepMs);
        QCOMPARE(rows->sortModel()->index(0, 0).data(UidRole).toULongLong(), qulonglong(m_memberUid));
        search->selectAll();
        QTest::keyClick(search, Qt::Key_Delete);
        QTRY_COMPARE_WITH_TIMEOUT(rows->sortModel()->rowCount(), 2, kStepMs);
    }

    // Host menu of the member's row, microphone entry: kelo-member's microphone closes, and the
    // program sees it closed.
    void hostMenuClosesMemberMicrophone() {
        NCMeetingWidget* meeting = m_window->meetingWindow();
        MemberListWidget* panel = meeting != nullptr ? meeting->memberListWidget() : nullptr;
        QVERIFY(panel != nullptr && panel->isVisible() && m_member);
        NCSDKAdapter* adapter = NCSDKAdapter::getAdapter();
        QCOMPARE(adapter->getMeetingUserInfo(m_memberUid).mic, 0);
        MemberListMenuButton* editor = rowEditor(panel, m_memberUid);
        QVERIFY(editor != nullptr);
        editor->moreButton()->click();
        QCOMPARE(editor->record().uid, m_memberUid);
        QVERIFY(editor->offeredEntries().contains(MemberListMenuButton::MicEntry));
        QCOMPARE(editor->entryLabel(MemberListMenuButton::MicEntry)->text(), QStringLiteral("关闭麦克风"));
        editor->entry(MemberListMenuButton::MicEntry)->trigger();
        editor->menu()->hide();
        std::string line;
        QTRY_VERIFY2_WITH_TIMEOUT(lineCame(*m_member, "microphone closed by the host", line), lastLines(*m_member).c_str(),
                                  kStepMs);
        QTRY_VERIFY2_WITH_TIMEOUT(lineCame(*m_member, "microphone closed", line), lastLines(*m_member).c_str(), kStepMs);
        // The member's closed microphone comes back to the program's roster and row.
        QTRY_VERIFY_WITH_TIMEOUT(adapter->getMeetingUserInfo(m_memberUid).mic != 0, kStepMs);
        qInfo("host menu: kelo-member printed \"microphone closed by the host\"");
    }

    // Host bar, lock: the meeting refuses a third member's join by its code; unlocked again.
    void lockRefusesThirdMember() {
        NCMeetingWidget* meeting = m_window->meetingWindow();
        MemberListWidget* panel = meeting != nullptr ? meeting->memberListWidget() : nullptr;
        QVERIFY(panel != nullptr && panel->isVisible() && m_member);
        NCButton* lock = panel->buttonBar()->lockButton();
        QCOMPARE(lock->text(), QStringLiteral("锁定会议"));
        lock->click();
        std::string line;
        QTRY_VERIFY2_WITH_TIMEOUT(lineCame(*m_member, "meeting locked", line), lastLines(*m_member).c_str(), kStepMs);
        QTRY_COMPARE_WITH_TIMEOUT(lock->text(), QStringLiteral("解锁会议"), kStepMs);
        ChildProcess late(diesWithParent({KELO_MEMBER_PROGRAM, "--code", m_code, "--name", "Late", "--env-file",
                                          g_cloud->envFile}),
                          std::vector<std::string>{"KELO_AUDIO_DEVICE", "KELO_AUDIO_IN", "KELO_AUDIO_OUT"});
        QVERIFY2(late.started(), late.error().c_str());
        const std::string refused = "cannot join meeting " + std::to_string(m_mid) + ": result 2004";
        QTRY_VERIFY2_WITH_TIMEOUT(lineCame(late, refused, line), late.output().c_str(), kStepMs);
        QCOMPARE(exitCode(late), 1);
        QCOMPARE(NCSDKAdapter::getAdapter()->getMemberListSize(), 2);
        lock->click();
        QTRY_VERIFY2_WITH_TIMEOUT(lineCame(*m_member, "meeting unlocked", line), lastLines(*m_member).c_str(), kStepMs);
        QTRY_COMPARE_WITH_TIMEOUT(lock->text(), QStringLiteral("锁定会议"), kStepMs);
        qInfo("lock: a third member's join was refused with 2004");
    }

    // Host bar, mute all (its question confirmed): the member hears all-mute; cancel all mute
    // lifts it.
    void muteAllReachesMember() {
        NCMeetingWidget* meeting = m_window->meetingWindow();
        MemberListWidget* panel = meeting != nullptr ? meeting->memberListWidget() : nullptr;
        QVERIFY(panel != nullptr && panel->isVisible() && m_member);
        const QList<NCButton*> buttons = panel->buttonBar()->pageButtons(3);
        QVERIFY(buttons.size() == 3);
        buttons[0]->click();
        std::string line;
        QTRY_VERIFY2_WITH_TIMEOUT(lineCame(*m_member, "all-mute 1", line), lastLines(*m_member).c_str(), kStepMs);
        QTRY_COMPARE_WITH_TIMEOUT(panel->buttonBar()->allMuteValue(), 1, kStepMs);
        buttons[1]->click();
        QTRY_VERIFY2_WITH_TIMEOUT(lineCame(*m_member, "all-mute 0", line), lastLines(*m_member).c_str(), kStepMs);
        // The panel closes with its button.
        QVERIFY(clickUntil(meeting->bottomBar()->memberButton(), [&] { return panel->isHidden(); }));
    }

    // Mode menu, voice mode: the members' names where the tiles were, the menu closed; back to
    // video mode, the member's tile again.
    void voiceModeShowsNames() {
        NCMeetingWidget* meeting = m_window->meetingWindow();
        QVERIFY(meeting != nullptr);
        VideoLayoutModeButton* mode = meeting->bottomBar()->modeButton();
        QWidget* menu = mode->getArrowWidget();
        QVERIFY(menu != nullptr);
        mode->triangleButton()->click();
        QTRY_VERIFY_WITH_TIMEOUT(menu->isVisible(), kStepMs);
        mode->modeEntry(VideoLayoutModeButton::kAudioMode)->click();
        QTRY_COMPARE_WITH_TIMEOUT(meeting->stackedWidget()->currentWidget(), meeting->audioPage(), kStepMs);
        QVERIFY(menu->isHidden());
        QStringList names;
        const auto shown = [&] {
            names.clear();
            for (QLabel* label : meeting->audioPage()->findChildren<QLabel*>(QStringLiteral("audioMemberName")))
                if (label->isVisible())
                    names << label->toolTip();
            return names.size() == 2 && names.contains(QStringLiteral("Robo")) &&
                   names.contains(NCSDKAdapter::getAdapter()->loginUser().displayName);
        };
        QTRY_VERIFY2_WITH_TIMEOUT(shown(), qPrintable(names.join(',')), kStepMs);
        saveShot(meeting, "program_e2e_voice_mode.png");
        mode->triangleButton()->click();
        QTRY_VERIFY_WITH_TIMEOUT(menu->isVisible(), kStepMs);
        mode->modeEntry(VideoLayoutModeButton::kVideoMode)->click();
        QTRY_COMPARE_WITH_TIMEOUT(meeting->stackedWidget()->currentIndex(), int(NCMeetingWidget::MEETING_TAB_ALL),
                                  kStepMs);
        QVERIFY(menu->isHidden());
        QTRY_VERIFY_WITH_TIMEOUT(memberTile(meeting, m_memberUid) != nullptr, kStepMs);
    }

    // Host menu of the member's row, microphone entry again: his microphone closed, the entry
    // asks him to open it, and kelo-member hears the request.
    void hostMenuAsksMemberToOpenMicrophone() {
        NCMeetingWidget* meeting = m_window->meetingWindow();
        QVERIFY(meeting != nullptr && m_member);
        MemberListWidget* panel = meeting->memberListWidget();
        if (panel->isHidden()) {
            QVERIFY(clickUntil(meeting->bottomBar()->memberButton(), [&] { return panel->isVisible(); }));
        }
        QTRY_VERIFY_WITH_TIMEOUT(NCSDKAdapter::getAdapter()->getMeetingUserInfo(m_memberUid).mic != 0, kStepMs);
        QCOMPARE(triggerHostEntry(panel, m_memberUid, MemberListMenuButton::MicEntry), QStringLiteral("请求开启麦克风"));
        std::string line;
        QTRY_VERIFY2_WITH_TIMEOUT(lineCame(*m_member, "asked by the host to open the microphone", line),
                                  lastLines(*m_member).c_str(), kStepMs);
    }

    // Host menu, camera entry: kelo-member's camera closes (his row and tile show it closed);
    // the entry then asks him to open it, which he does, and his pictures come again.
    void hostMenuClosesMemberCameraAndAsksItOpen() {
        NCMeetingWidget* meeting = m_window->meetingWindow();
        MemberListWidget* panel = meeting != nullptr ? meeting->memberListWidget() : nullptr;
        QVERIFY(panel != nullptr && panel->isVisible() && m_member);
        NCSDKAdapter* adapter = NCSDKAdapter::getAdapter();
        QTRY_COMPARE_WITH_TIMEOUT(adapter->getMeetingUserInfo(m_memberUid).camera, 0, kStepMs);
        QCOMPARE(triggerHostEntry(panel, m_memberUid, MemberListMenuButton::CameraEntry), QStringLiteral("关闭摄像头"));
        std::string line;
        QTRY_VERIFY2_WITH_TIMEOUT(lineCame(*m_member, "camera closed by the host", line), lastLines(*m_member).c_str(),
                                  kStepMs);
        QTRY_VERIFY2_WITH_TIMEOUT(linesEqual(*m_member, "camera closed") == 1, lastLines(*m_member).c_str(), kStepMs);
        QTRY_VERIFY_WITH_TIMEOUT(adapter->getMeetingUserInfo(m_memberUid).camera != 0, kStepMs);
        QTRY_VERIFY_WITH_TIMEOUT(rowValue(panel, m_memberUid, CameraRole) != 0, kStepMs);
        // His tile shows his avatar in place of the pictures.
        NCVideoWidget* tile = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT((tile = memberTile(meeting, m_memberUid)) != nullptr &&
                                     tile->overlay()->avatarText()->isVisible(),
                                 kStepMs);
        saveShot(meeting, "program_e2e_member_camera_closed.png");

        QCOMPARE(triggerHostEntry(panel, m_memberUid, MemberListMenuButton::CameraEntry),
                 QStringLiteral("请求开启摄像头"));
        QTRY_VERIFY2_WITH_TIMEOUT(lineCame(*m_member, "asked by the host to open the camera", line),
                                  lastLines(*m_member).c_str(), kStepMs);
        QTRY_VERIFY2_WITH_TIMEOUT(linesEqual(*m_member, "camera opened") == 1, lastLines(*m_member).c_str(), kStepMs);
        QTRY_COMPARE_WITH_TIMEOUT(adapter->getMeetingUserInfo(m_memberUid).camera, 0, kStepMs);
        QTRY_VERIFY_WITH_TIMEOUT((tile = memberTile(meeting, m_memberUid)) != nullptr && tile->isPlaying() &&
                                     !tile->overlay()->avatarText()->isVisible(),
                                 kStepMs);
        auto* renderer = dynamic_cast<two_member_fixture::CountingRenderer*>(tile->renderer());
        QVERIFY(renderer != nullptr);
        const int before = renderer->pictures();
        QTRY_VERIFY_WITH_TIMEOUT(renderer->pictures() >= before + 10, kStepMs);
    }

    // Bottom bar, speaker button: the user becomes speaker (kelo-member hears it, the button
    // offers to end it) and ends it again.
    void speakerButtonMakesUserSpeaker() {
        NCMeetingWidget* meeting = m_window->meetingWindow();
        QVERIFY(meeting != nullptr && m_member);
        const std::string own = std::to_string(NCSDKAdapter::getAdapter()->loginUser().userId);
        SpeakerButton* speaker = meeting->bottomBar()->speakerButton();
        QTRY_COMPARE_WITH_TIMEOUT(speaker->getStatus(), 0, kStepMs);
        QCOMPARE(speaker->getTitleLabel()->text(), QStringLiteral("主讲"));
        speaker->getIconButton()->click();
        std::string line;
        QTRY_VERIFY2_WITH_TIMEOUT(linesEqual(*m_member, "speaker of " + own + ": 1") == 1, lastLines(*m_member, "speaker").c_str(),
                                  kStepMs);
        QTRY_COMPARE_WITH_TIMEOUT(speaker->getStatus(), 1, kStepMs);
        QCOMPARE(speaker->getTitleLabel()->text(), QStringLiteral("结束主讲"));
        QString shown;
        QTRY_VERIFY2_WITH_TIMEOUT(toastShows(meeting, QStringLiteral("您已成为主讲"), shown), qPrintable(shown), kStepMs);
        speaker->getIconButton()->click();
        QTRY_VERIFY2_WITH_TIMEOUT(linesEqual(*m_member, "speaker of " + own + ": 0") == 1, lastLines(*m_member, "speaker").c_str(),
                                  kStepMs);
        QTRY_COMPARE_WITH_TIMEOUT(speaker->getStatus(), 0, kStepMs);
        QCOMPARE(speaker->getTitleLabel()->text(), QStringLiteral("主讲"));
    }

    // Host menu, speaker entry while the user is speaker: the question names both; confirmed,
    // kelo-member becomes speaker (his row shows it, the bar's speaker button is off for the
    // user); the entry then ends his turn.
    void hostMenuHandsSpeakerToMember() {
        NCMeetingWidget* meeting = m_window->meetingWindow();
        MemberListWidget* panel = meeting != nullptr ? meeting->memberListWidget() : nullptr;
        QVERIFY(panel != nullptr && panel->isVisible() && m_member);
        NCSDKAdapter* adapter = NCSDKAdapter::getAdapter();
        const std::string own = std::to_string(adapter->loginUser().userId);
        const std::string robo = std::to_string(m_memberUid);
        SpeakerButton* speaker = meeting->bottomBar()->speakerButton();
        speaker->getIconButton()->click();
        QTRY_COMPARE_WITH_TIMEOUT(speaker->getStatus(), 1, kStepMs);

        QCOMPARE(triggerHostEntry(panel, m_memberUid, MemberListMenuButton::SpeakEntry), QStringLiteral("设为主讲"));
        NCMessageBox* box = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT((box = shownBox("changeSpeakerBox")) != nullptr, kStepMs);
        const QString question = box->contentLabel()->text();
        QVERIFY2(question.contains(adapter->loginUser().displayName) && question.contains(QStringLiteral("Robo")),
                 qPrintable(question));
        QTest::mouseClick(box->mainButton(), Qt::LeftButton);
        std::string line;
        QTRY_VERIFY2_WITH_TIMEOUT(linesEqual(*m_member, "speaker of " + robo + ": 1") == 1, lastLines(*m_member, "speaker").c_str(),
                                  kStepMs);
        QTRY_COMPARE_WITH_TIMEOUT(rowValue(panel, m_memberUid, SpeakerRole), 1, kStepMs);
        QTRY_COMPARE_WITH_TIMEOUT(speaker->getStatus(), 2, kStepMs);
        QVERIFY(!speaker->isEnabled());

        QCOMPARE(triggerHostEntry(panel, m_memberUid, MemberListMenuButton::SpeakEntry), QStringLiteral("结束主讲"));
        QTRY_VERIFY2_WITH_TIMEOUT(linesEqual(*m_member, "speaker of " + robo + ": 0") == 1, lastLines(*m_member, "speaker").c_str(),
                                  kStepMs);
        QTRY_COMPARE_WITH_TIMEOUT(rowValue(panel, m_memberUid, SpeakerRole), 0, kStepMs);
        QTRY_COMPARE_WITH_TIMEOUT(speaker->getStatus(), 0, kStepMs);
        QVERIFY(speaker->isEnabled());
        QVERIFY(clickUntil(meeting->bottomBar()->memberButton(), [&] { return panel->isHidden(); }));
    }

    // Bottom bar: a click on one button right after a click on another is taken. The member
    // panel opens, and one click on the microphone arrow at once opens its popup.
    void clickOnAnotherButtonTakenAtOnce() {
        NCMeetingWidget* meeting = m_window->meetingWindow();
        QVERIFY(meeting != nullptr);
        NCMeetingBottomBar* bar = meeting->bottomBar();
        MemberListWidget* panel = child<MemberListWidget>(meeting, "MemberListWidget");
        CMediaSettingWidget* audio = bar->audioSettings();
        QVERIFY(panel != nullptr && panel->isHidden() && !audio->isVisible());
        QVERIFY(clickUntil(bar->memberButton(), [&] { return panel->isVisible(); }));
        QTest::mouseClick(bar->getMicMoreButton(), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(audio->isVisible(), kStepMs);
        bar->hideAllPopups();
        QTRY_VERIFY_WITH_TIMEOUT(!audio->isVisible(), kStepMs);
        QVERIFY(clickUntil(bar->memberButton(), [&] { return panel->isHidden(); }));
    }

    // Bottom bar, microphone arrow: the popup lists the microphone and the loudspeaker in use,
    // each checked.
    void microphoneArrowShowsDevicesInUse() {
        NCMeetingWidget* meeting = m_window->meetingWindow();
        QVERIFY(meeting != nullptr);
        NCMeetingBottomBar* bar = meeting->bottomBar();
        CMediaSettingWidget* audio = bar->audioSettings();
        QVERIFY(clickUntil(bar->getMicMoreButton(), [&] { return audio->isVisible(); }));
        QStringList shown;
        for (QListWidget* list : {audio->defaultList(), audio->speakerList()}) {
            QVERIFY(list->count() >= 1);
            int checked = 0;
            for (int row = 0; row < list->count(); ++row) {
                QRadioButton* button = CMediaSettingWidget::rowButton(list, row);
                QVERIFY(button != nullptr);
                shown << button->toolTip() + (button->isChecked() ? QStringLiteral(" (checked)") : QString());
                checked += button->isChecked() ? 1 : 0;
            }
            QCOMPARE(checked, 1);
        }
        QVERIFY(!audio->getCurDeviceName().isEmpty() && !audio->getCurSpeakerName().isEmpty());
        QVERIFY(audio->noDeviceBox()->isHidden());
        saveShot(meeting, "program_e2e_audio_popup.png");
        qInfo("audio popup: %s", qPrintable(shown.join(QStringLiteral(", "))));
        bar->hideAllPopups();
        QTRY_VERIFY_WITH_TIMEOUT(!audio->isVisible(), kStepMs);
    }

    // Bottom bar, microphone button: kelo-member sees the user's microphone close and open.
    void microphoneButtonReachesMember() {
        NCMeetingWidget* meeting = m_window->meetingWindow();
        QVERIFY(meeting != nullptr && m_member);
        NCSDKAdapter* adapter = NCSDKAdapter::getAdapter();
        const uint64_t ownUid = adapter->loginUser().userId;
        const std::string prefix = "member " + std::to_string(ownUid) + " microphone ";
        NCIconTitleButton* mic = meeting->bottomBar()->getMicButton();
        for (int turn = 0; turn < 2; ++turn) {
            const bool open = adapter->getMeetingUserInfo(ownUid).mic == 0;
            const std::string expected = prefix + (open ? "closed" : "open");
            const int seen = linesEqual(*m_member, expected);
            QVERIFY(toggleOnce(mic, [&] { return (adapter->getMeetingUserInfo(ownUid).mic == 0) != open; }));
            QTRY_VERIFY2_WITH_TIMEOUT(linesEqual(*m_member, expected) == seen + 1, lastLines(*m_member).c_str(), kStepMs);
        }
    }

    // Bottom bar, invite button: the invitation with the meeting's code is on the clipboard and
    // a toast says so.
    void inviteButtonCopiesInvitation() {
        NCMeetingWidget* meeting = m_window->meetingWindow();
        QVERIFY(meeting != nullptr);
        QGuiApplication::clipboard()->clear();
        meeting->bottomBar()->shareLinkButton()->getIconButton()->click();
        QTRY_VERIFY_WITH_TIMEOUT(QGuiApplication::clipboard()->text().contains(QString::fromStdString(m_code)), kStepMs);
        QString shown;
        QTRY_VERIFY2_WITH_TIMEOUT(toastShows(meeting, QStringLiteral("邀请链接已复制到剪贴板"), shown), qPrintable(shown),
                                  kStepMs);
    }

    // Bottom bar, chat toggle: the chat input goes and comes back.
    void chatToggleHidesAndShowsInput() {
        NCMeetingWidget* meeting = m_window->meetingWindow();
        QVERIFY(meeting != nullptr);
        NCIMMessageLineEdit* input = meeting->bottomBar()->chatInput();
        QVERIFY(input->isVisible());
        meeting->bottomBar()->barrageButton()->click();
        QTRY_VERIFY_WITH_TIMEOUT(input->isHidden(), kStepMs);
        meeting->bottomBar()->barrageButton()->click();
        QTRY_VERIFY_WITH_TIMEOUT(input->isVisible(), kStepMs);
    }

    // Mode menu, speed mode: the speed card (or page) with its title, the menu closed; back to
    // video mode, the grid without the card.
    void speedModeShowsSpeedCard() {
        NCMeetingWidget* meeting = m_window->meetingWindow();
        QVERIFY(meeting != nullptr);
        VideoLayoutModeButton* mode = meeting->bottomBar()->modeButton();
        QWidget* menu = mode->getArrowWidget();
        mode->triangleButton()->click();
        QTRY_VERIFY_WITH_TIMEOUT(menu->isVisible(), kStepMs);
        mode->modeEntry(VideoLayoutModeButton::kSpeedMode)->click();
        // Speed mode shows only a speaker, a share and the own camera: the speed card over them,
        // or the speed page when there is none of these.
        QWidget* shown = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT((shown = meeting->speedCard()->isVisible() ? meeting->speedCard()
                                          : meeting->stackedWidget()->currentWidget() == meeting->speedPage()
                                              ? meeting->speedPage()
                                              : nullptr) != nullptr,
                                 kStepMs);
        QVERIFY(menu->isHidden());
        QStringList texts;
        for (QLabel* label : shown->findChildren<QLabel*>())
            texts << label->text();
        QVERIFY2(texts.contains(QStringLiteral("极速模式")), qPrintable(texts.join('|')));
        saveShot(meeting, "program_e2e_speed_mode.png");
        mode->triangleButton()->click();
        QTRY_VERIFY_WITH_TIMEOUT(menu->isVisible(), kStepMs);
        mode->modeEntry(VideoLayoutModeButton::kVideoMode)->click();
        QTRY_VERIFY_WITH_TIMEOUT(meeting->speedCard()->isHidden() &&
                                     meeting->stackedWidget()->currentIndex() == int(NCMeetingWidget::MEETING_TAB_ALL),
                                 kStepMs);
        QVERIFY(menu->isHidden());
        QCOMPARE(meeting->stackedWidget()->currentIndex(), int(NCMeetingWidget::MEETING_TAB_ALL));
    }

    // Video popup, layout: the 9-tile layout and back to 4 (the grid's page size follows; with
    // two members both layouts show the member full and the own picture in the corner).
    void videoPopupLayoutChoice() {
        NCMeetingWidget* meeting = m_window->meetingWindow();
        QVERIFY(meeting != nullptr);
        NCMeetingBottomBar* bar = meeting->bottomBar();
        CMediaSettingWidget* video = bar->videoSettings();
        QCOMPARE(meeting->videoPass()->splitViewCount(), 4);
        QVERIFY(clickUntil(bar->getCameraMoreButton(), [&] { return video->isVisible(); }));
        const QList<QAbstractButton*> layouts = video->layoutButtons();
        QCOMPARE(layouts.size(), 2);
        layouts[1]->click();
        QTRY_COMPARE_WITH_TIMEOUT(meeting->videoPass()->splitViewCount(), 9, kStepMs);
        // The layout list takes one choice a second.
        QTRY_VERIFY_WITH_TIMEOUT(layouts[0]->isEnabled(), kStepMs);
        if (!video->isVisible()) {
            QVERIFY(clickUntil(bar->getCameraMoreButton(), [&] { return video->isVisible(); }));
        }
        layouts[0]->click();
        QTRY_COMPARE_WITH_TIMEOUT(meeting->videoPass()->splitViewCount(), 4, kStepMs);
        bar->hideAllPopups();
    }

    // Bottom bar, camera button: kelo-member sees the user's camera close and open.
    void cameraButtonReachesMember() {
        NCMeetingWidget* meeting = m_window->meetingWindow();
        QVERIFY(meeting != nullptr && m_member);
        NCSDKAdapter* adapter = NCSDKAdapter::getAdapter();
        const uint64_t ownUid = adapter->loginUser().userId;
        const std::string prefix = "member " + std::to_string(ownUid) + " camera ";
        for (int turn = 0; turn < 2; ++turn) {
            const bool open = adapter->getMeetingUserInfo(ownUid).camera == 0;
            const std::string expected = prefix + (open ? "closed" : "open");
            const int seen = linesEqual(*m_member, expected);
            QVERIFY(toggleOnce(meeting->bottomBar()->cameraButton(),
                               [&] { return (adapter->getMeetingUserInfo(ownUid).camera == 0) != open; }));
            QTRY_VERIFY2_WITH_TIMEOUT(linesEqual(*m_member, expected) == seen + 1, lastLines(*m_member).c_str(), kStepMs);
        }
    }

    // Video popup, HD switch: the program publishes its camera in HD, kelo-member gets 1280x720
    // pictures; a second click leaves it on (the switch is not turned off from the popup).
    void videoPopupHdSwitchSendsHd() {
        NCMeetingWidget* meeting = m_window->meetingWindow();
        QVERIFY(meeting != nullptr && m_member);
        NCSDKAdapter* adapter = NCSDKAdapter::getAdapter();
        const uint64_t ownUid = adapter->loginUser().userId;
        NCMeetingBottomBar* bar = meeting->bottomBar();
        // The camera opened (the rows before may have left it closed).
        if (adapter->getMeetingUserInfo(ownUid).camera != 0) {
            QVERIFY(toggleOnce(bar->cameraButton(), [&] { return adapter->getMeetingUserInfo(ownUid).camera == 0; }));
        }
        CMediaSettingWidget* video = bar->videoSettings();
        QAbstractButton* hd = video->hdSwitch();
        QVERIFY(hd != nullptr && !hd->isChecked());
        QCOMPARE(hd->text(), QStringLiteral("高清"));
        QVERIFY(!bar->getEnableHdMode() && bar->getAutoAdjustVideo());
        const std::size_t from = m_member->lines().size();
        QVERIFY(clickUntil(bar->getCameraMoreButton(), [&] { return video->isVisible(); }));
        hd->click();
        QTRY_VERIFY_WITH_TIMEOUT(bar->getEnableHdMode() && !bar->getAutoAdjustVideo(), kStepMs);
        QStringList sizes;
        const QDeadlineTimer deadline(kStepMs);
        while (!(sizes = pictureSizesSince(*m_member, ownUid, from)).contains(QStringLiteral("1280x720")) &&
               !deadline.hasExpired()) {
            QTest::qWait(200);
        }
        QVERIFY2(sizes.contains(QStringLiteral("1280x720")), qPrintable(QStringLiteral("sizes since the switch: ") +
                                                                      sizes.join(',')));
        saveShot(meeting, "program_e2e_video_hd.png");
        qInfo("HD switch: kelo-member reported the user's pictures at %s", qPrintable(sizes.join(',')));
        if (!video->isVisible()) {
            QVERIFY(clickUntil(bar->getCameraMoreButton(), [&] { return video->isVisible(); }));
        }
        // Once on, HD stays on: a second click leaves the switch ticked and the camera in HD.
        QSignalSpy sent(video, &CMediaSettingWidget::highVqosBtnCLick);
        QTest::mouseClick(hd, Qt::LeftButton, Qt::NoModifier, QPoint(8, hd->height() / 2));
        QVERIFY(hd->isChecked());
        QTRY_COMPARE_WITH_TIMEOUT(sent.count(), 1, kStepMs);
        QCOMPARE(sent.at(0).at(0).toBool(), true);
        // The bar takes the popup's state queued.
        QCoreApplication::processEvents();
        QVERIFY(bar->getEnableHdMode() && !bar->getAutoAdjustVideo());
        bar->hideAllPopups();
    }

    // Video popup, no-video filter: with the user's camera closed, the own tile goes and the
    // member's stays; the filter off, the own tile (its avatar) comes back.
    void noVideoFilterHidesTilesWithoutVideo() {
        NCMeetingWidget* meeting = m_window->meetingWindow();
        QVERIFY(meeting != nullptr && m_memberUid != 0);
        NCSDKAdapter* adapter = NCSDKAdapter::getAdapter();
        const uint64_t ownUid = adapter->loginUser().userId;
        NCMeetingBottomBar* bar = meeting->bottomBar();
        CMediaSettingWidget* video = bar->videoSettings();
        QAbstractButton* filter = video->hideSwitch();
        QVERIFY(filter != nullptr && !filter->isChecked());
        QCOMPARE(filter->text(), QStringLiteral("无视频过滤"));
        if (adapter->getMeetingUserInfo(ownUid).camera == 0) {
            QVERIFY(toggleOnce(bar->cameraButton(), [&] { return adapter->getMeetingUserInfo(ownUid).camera != 0; }));
        }
        QTRY_VERIFY_WITH_TIMEOUT(memberTile(meeting, ownUid) != nullptr, kStepMs);
        QVERIFY(clickUntil(bar->getCameraMoreButton(), [&] { return video->isVisible(); }));
        filter->click();
        QTRY_VERIFY_WITH_TIMEOUT(memberTile(meeting, ownUid) == nullptr, kStepMs);
        QVERIFY(memberTile(meeting, m_memberUid) != nullptr);
        saveShot(meeting, "program_e2e_no_video_filter.png");
        if (!video->isVisible()) {
            QVERIFY(clickUntil(bar->getCameraMoreButton(), [&] { return video->isVisible(); }));
        }
        filter->click();
        QTRY_VERIFY_WITH_TIMEOUT(memberTile(meeting, ownUid) != nullptr, kStepMs);
        bar->hideAllPopups();
    }

    // Title bar: the maximise button fills the screen's available area and restores the window;
    // the minimise button minimises it.
    void titleBarMaximisesAndMinimises() {
        NCMeetingWidget* meeting = m_window->meetingWindow();
        QVERIFY(meeting != nullptr);
        NCTitleBar* title = meeting->titleBar();
        const QRect normal = meeting->geometry();
        QVERIFY(!title->isMax());
        QTest::mouseClick(title->maxButton(), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(title->isMax() && meeting->width() > normal.width(), kStepMs);
        const QSize maximised = meeting->size();
        QTest::mouseClick(title->maxButton(), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(!title->isMax() && meeting->width() < maximised.width(), kStepMs);
        QTest::mouseClick(title->minButton(), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(meeting->isMinimized(), kStepMs);
        meeting->showNormal();
        meeting->activateWindow();
        QTRY_VERIFY_WITH_TIMEOUT(!meeting->isMinimized() && meeting->isVisible(), kStepMs);
    }

    // Host menu, host entry: kelo-member becomes host (he hears it; the user's bar loses the host
    // buttons and offers to claim the role, as the meeting's creator); the claim button takes it
    // back (kelo-member hears that too).
    void hostMenuMakesMemberHostAndClaimTakesItBack() {
        NCMeetingWidget* meeting = m_window->meetingWindow();
        QVERIFY(meeting != nullptr && m_member);
        MemberListWidget* panel = meeting->memberListWidget();
        QVERIFY(clickUntil(meeting->bottomBar()->memberButton(), [&] { return panel->isVisible(); }));
        const std::string own = std::to_string(NCSDKAdapter::getAdapter()->loginUser().userId);
        const std::string robo = std::to_string(m_memberUid);
        QCOMPARE(panel->buttonBar()->curIndex(), 3);
        QCOMPARE(triggerHostEntry(panel, m_memberUid, MemberListMenuButton::HostEntry), QStringLiteral("设为主持人"));
        std::string line;
        QTRY_VERIFY2_WITH_TIMEOUT(linesEqual(*m_member, "role of " + robo + ": 4") == 1, lastLines(*m_member).c_str(),
                                  kStepMs);
        QTRY_COMPARE_WITH_TIMEOUT(rowValue(panel, m_memberUid, RoleTypeRole), 4, kStepMs);
        QTRY_VERIFY_WITH_TIMEOUT(!meeting->bottomBar()->isAdmin(), kStepMs);
        QTRY_COMPARE_WITH_TIMEOUT(panel->buttonBar()->curIndex(), 0, kStepMs);
        const QList<NCButton*> claim = panel->buttonBar()->pageButtons(0);
        QCOMPARE(claim.size(), 1);
        QTRY_VERIFY_WITH_TIMEOUT(claim[0]->isVisible(), kStepMs);
        QCOMPARE(claim[0]->text(), QStringLiteral("获取主持人权限"));
        saveShot(meeting, "program_e2e_member_host.png");

        claim[0]->click();
        QTRY_VERIFY2_WITH_TIMEOUT(linesEqual(*m_member, "role of " + own + ": 4") == 1, lastLines(*m_member).c_str(),
                                  kStepMs);
        QTRY_VERIFY_WITH_TIMEOUT(meeting->bottomBar()->isAdmin(), kStepMs);
        QTRY_COMPARE_WITH_TIMEOUT(panel->buttonBar()->curIndex(), 3, kStepMs);
        QTRY_COMPARE_WITH_TIMEOUT(rowValue(panel, m_memberUid, RoleTypeRole), 0, kStepMs);
    }

    // Host menu, remove entry: the question names the member; cancelled, he stays; confirmed,
    // kelo-member is removed (he says so and ends) and his row goes. He joins again by the code.
    void hostMenuRemovesMemberAfterQuestion() {
        NCMeetingWidget* meeting = m_window->meetingWindow();
        MemberListWidget* panel = meeting != nullptr ? meeting->memberListWidget() : nullptr;
        QVERIFY(panel != nullptr && panel->isVisible() && m_member);
        QCOMPARE(triggerHostEntry(panel, m_memberUid, MemberListMenuButton::RemoveEntry), QStringLiteral("移除"));
        NCMessageBox* box = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT((box = shownBox("removeMemberBox")) != nullptr, kStepMs);
        QVERIFY2(box->contentLabel()->text().contains(QStringLiteral("Robo")), qPrintable(box->contentLabel()->text()));
        QTest::mouseClick(box->cancelButton(), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(shownBox("removeMemberBox") == nullptr, kStepMs);

        QCOMPARE(triggerHostEntry(panel, m_memberUid, MemberListMenuButton::RemoveEntry), QStringLiteral("移除"));
        QTRY_VERIFY_WITH_TIMEOUT((box = shownBox("removeMemberBox")) != nullptr, kStepMs);
        QTest::mouseClick(box->mainButton(), Qt::LeftButton);
        std::string line;
        QTRY_VERIFY2_WITH_TIMEOUT(lineCame(*m_member, "removed from the meeting by its host", line),
                                  lastLines(*m_member).c_str(), kStepMs);
        // Cancelled, the first question removed nobody: one removal only.
        QCOMPARE(linesEqual(*m_member, "removed from the meeting by its host"), 1);
        QCOMPARE(exitCode(*m_member), 0);
        QTRY_VERIFY_WITH_TIMEOUT(!meeting->memberListItemMgr()->isListed(m_memberUid), kStepMs);
        QTRY_COMPARE_WITH_TIMEOUT(panel->list()->model()->sortModel()->rowCount(), 1, kStepMs);
        QVERIFY(clickUntil(meeting->bottomBar()->memberButton(), [&] { return panel->isHidden(); }));

        program_fixture::memberJoinsByCode(m_window.get(), *g_cloud, m_code, "Robo",
                                           {"--tone-hz", std::to_string(kToneHz)}, program_fixture::memberEnvironment(),
                                           kStepMs, m_member, m_memberUid);
        if (QTest::currentTestFailed()) {
            return;
        }
        QTRY_VERIFY_WITH_TIMEOUT(memberTile(meeting, m_memberUid) != nullptr, kStepMs);
    }

    // A second member shares his screen: the share page shows his share under his name; the
    // next arrow turns to the members' page, where the own tile carries the own name (not the
    // uid that the share's start writes on the own tile), the previous arrow back to the share.
    // His leaving ends the share: the member grid shows again, the own name on the own tile.
    void ownNameKeptWhileMemberShares() {
        NCMeetingWidget* meeting = m_window->meetingWindow();
        QVERIFY(meeting != nullptr && m_member);
        NCSDKAdapter* adapter = NCSDKAdapter::getAdapter();
        const uint64_t ownUid = adapter->loginUser().userId;
        const QString ownName = adapter->loginUser().displayName;
        std::unique_ptr<ChildProcess> sharer;
        uint64_t sharerUid = 0;
        program_fixture::memberJoinsByCode(m_window.get(), *g_cloud, m_code, "Sharer", {"--share"},
                                           program_fixture::memberEnvironment(), kStepMs, sharer, sharerUid);
        if (QTest::currentTestFailed()) {
            return;
        }
        std::string line;
        QTRY_VERIFY2_WITH_TIMEOUT(lineCame(*sharer, "sharing the screen", line), sharer->output().c_str(), kStepMs);
        QTRY_COMPARE_WITH_TIMEOUT(meeting->stackedWidget()->currentIndex(), int(NCMeetingWidget::MEETING_TAB_SCREEN),
                                  kStepMs);
        NCShareVideoWidget* shared = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT((shared = meeting->screenLayoutWidget()->getSharePlayer()) != nullptr &&
                                     shared->playCount() >= 10,
                                 kStepMs);
        QCOMPARE(shared->getMeetingName(), QStringLiteral("Sharer-屏幕共享中"));
        saveShot(meeting, "program_e2e_member_share.png");

        auto* next = child<NCButton>(meeting, "m_pBtnPageNext");
        auto* previous = child<NCButton>(meeting, "m_pBtnPagePrevious");
        QVERIFY(next != nullptr && previous != nullptr);
        QTRY_VERIFY_WITH_TIMEOUT(next->isVisible(), kStepMs);
        QTest::mouseClick(next, Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(meeting->stackedWidget()->currentIndex(), int(NCMeetingWidget::MEETING_TAB_ALL),
                                  kStepMs);
        NCVideoWidget* own = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT((own = memberTile(meeting, ownUid)) != nullptr && own->isVisible(), kStepMs);
        QTRY_COMPARE_WITH_TIMEOUT(own->overlay()->nameBar()->name(), ownName, kStepMs);
        QTRY_VERIFY_WITH_TIMEOUT(memberTile(meeting, sharerUid) != nullptr, kStepMs);
        QCOMPARE(memberTile(meeting, sharerUid)->overlay()->nameBar()->name(), QStringLiteral("Sharer"));
        saveShot(meeting, "program_e2e_member_share_members.png");
        QTRY_VERIFY_WITH_TIMEOUT(previous->isVisible(), kStepMs);
        QTest::mouseClick(previous, Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(meeting->stackedWidget()->currentIndex(), int(NCMeetingWidget::MEETING_TAB_SCREEN),
                                  kStepMs);

        sharer->signal(SIGTERM);
        // A sharer that ends badly (a crash, a sanitizer's report) shows what it said first: a
        // failure's message alone is cut short.
        const int sharerExit = exitCode(*sharer);
        if (sharerExit != 0) {
            qInfo("the sharer ended with %d:\n%s", sharerExit, sharer->output().c_str());
        }
        QCOMPARE(sharerExit, 0);
        QTRY_COMPARE_WITH_TIMEOUT(meeting->stackedWidget()->currentIndex(), int(NCMeetingWidget::MEETING_TAB_ALL),
                                  kStepMs);
        QTRY_VERIFY_WITH_TIMEOUT(!meeting->memberListItemMgr()->isListed(sharerUid), kStepMs);
        QTRY_COMPARE_WITH_TIMEOUT((own = memberTile(meeting, ownUid)) != nullptr ? own->overlay()->nameBar()->name()
                                                                                  : QString(),
                                  ownName, kStepMs);
    }

    // Full screen and the annotation layer: a double click on the member's tile fills the screen;
    // the own share starts with the share button (kelo-member sees it) and the layer shows; the
    // layer's pen takes the keyboard; Escape on the layer ends annotating and gives the keyboard
    // back to the full-screen meeting window, so the next Escape leaves full screen there. The
    // toolbar's stop ends the share.
    void escapeOnLayerReturnsToFullScreenWindow() {
        NCMeetingWidget* meeting = m_window->meetingWindow();
        QVERIFY(meeting != nullptr && m_member && m_memberUid != 0);
        NCSDKAdapter* adapter = NCSDKAdapter::getAdapter();
        const std::string ownUid = std::to_string(adapter->loginUser().userId);
        NCVideoWidget* tile = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT((tile = memberTile(meeting, m_memberUid)) != nullptr && tile->isVisible(), kStepMs);
        QVERIFY(!meeting->getMeetingWidgetIsFullScreen());
        QTest::mouseDClick(tile->overlay(), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(meeting->getMeetingWidgetIsFullScreen(), kStepMs);

        kelo::meetingwindow::ShareView* share = meeting->shareView();
        QVERIFY(clickUntil(meeting->bottomBar()->shareButton(), [&] { return share->countingDown(); }));
        QTRY_VERIFY_WITH_TIMEOUT(!share->countingDown() && share->toolsVisible() && adapter->isSharing(), kStepMs);
        std::string line;
        QTRY_VERIFY2_WITH_TIMEOUT(lineCame(*m_member, "share started by " + ownUid, line), lastLines(*m_member).c_str(),
                                  kStepMs);
        NCScreenWhiteboardWidget* layer = NCScreenWhiteboardWidget::instance();
        QTRY_VERIFY_WITH_TIMEOUT(layer->isVisible(), kStepMs);
        QVERIFY(meeting->getMeetingWidgetIsFullScreen());

        // The pen: annotating, the layer holds the keyboard.
        auto* pen = layer->toolbar()->findChild<NCIconToolButton*>(QStringLiteral("m_pPenTool"));
        QVERIFY(pen != nullptr);
        QTest::mouseClick(pen->getIconButton(), Qt::LeftButton);
        QVERIFY(layer->isAnnotating());
        QTRY_VERIFY_WITH_TIMEOUT(layer->isActiveWindow(), kStepMs);
        QVERIFY(!meeting->isActiveWindow());

        QTest::keyClick(layer, Qt::Key_Escape);
        QVERIFY(!layer->isAnnotating());
        QTRY_VERIFY_WITH_TIMEOUT(meeting->isActiveWindow(), kStepMs);
        // The keyboard is the meeting window's: Escape, where the keys go now, leaves full screen.
        QVERIFY(QGuiApplication::focusWindow() != nullptr);
        QTest::keyClick(QGuiApplication::focusWindow(), Qt::Key_Escape);
        QTRY_VERIFY_WITH_TIMEOUT(!meeting->getMeetingWidgetIsFullScreen(), kStepMs);

        const int stopped = linesEqual(*m_member, "share stopped by " + ownUid);
        QTest::mouseClick(layer->toolbar()->findChild<QPushButton*>(QStringLiteral("m_pBtnStopShareing")),
                          Qt::LeftButton);
        QTRY_VERIFY2_WITH_TIMEOUT(linesEqual(*m_member, "share stopped by " + ownUid) == stopped + 1,
                                  lastLines(*m_member, "share ").c_str(), kStepMs);
        QTRY_VERIFY_WITH_TIMEOUT(!adapter->isSharing() && !share->toolsVisible(), kStepMs);
        QTRY_VERIFY_WITH_TIMEOUT(!meeting->isMinimized(), kStepMs);
    }

    // Share arrow, HD option: while the user shares, the arrow's popup offers HD; checked, the
    // share toolbar's quality shows HD, the meeting library gets the share's automatic quality
    // off and the share under way reaches kelo-cloud's video relay in larger frames (the encoder
    // set to 1 Mbit/s, some 205 kbit a frame at its 5 frames a second, against the automatic rate
    // of at most 819 kbit/s, some 164 kbit a frame); unchecked, back to the quick quality and the
    // automatic rate. The toolbar's stop ends the share.
    void shareArrowHdOption() {
        NCMeetingWidget* meeting = m_window->meetingWindow();
        QVERIFY(meeting != nullptr && m_member);
        NCSDKAdapter* adapter = NCSDKAdapter::getAdapter();
        const std::string ownUid = std::to_string(adapter->loginUser().userId);
        NCMeetingBottomBar* bar = meeting->bottomBar();
        kelo::meetingwindow::ShareView* share = meeting->shareView();
        QVERIFY(!adapter->isSharing());
        const int started = linesEqual(*m_member, "share started by " + ownUid);
        QVERIFY(clickUntil(bar->shareButton(), [&] { return share->countingDown(); }));
        QTRY_VERIFY_WITH_TIMEOUT(!share->countingDown() && adapter->isSharing(), kStepMs);
        QTRY_VERIFY2_WITH_TIMEOUT(linesEqual(*m_member, "share started by " + ownUid) == started + 1,
                                  lastLines(*m_member).c_str(), kStepMs);
        NCScreenWhiteboardWidget* layer = NCScreenWhiteboardWidget::instance();
        QTRY_VERIFY_WITH_TIMEOUT(layer->isVisible(), kStepMs);
        auto* quality = layer->toolbar()->findChild<NCButton*>(QStringLiteral("m_pShareFuncButton"));
        QVERIFY(quality != nullptr);
        QCOMPARE(quality->text(), QStringLiteral("普通"));

        // The share's mean frame size at kelo-cloud: the mean of two stretches in a row after its
        // first `from` lines, leaving out the first stretch (it may straddle a change), once
        // `settled` takes it.
        const uint64_t ownId = adapter->loginUser().userId;
        const auto rateOnceSettled = [&](std::size_t from, const std::function<bool(double)>& settled, double& rate,
                                         QList<double>& seen) {
            const QDeadlineTimer deadline(kStepMs);
            while (!deadline.hasExpired()) {
                seen = shareFrameSizesSince(*g_cloud->process, ownId, from);
                for (int i = 2; i < seen.size(); ++i) {
                    rate = (seen.at(i - 1) + seen.at(i)) / 2;
                    if (settled(rate)) {
                        return true;
                    }
                }
                QTest::qWait(200);
            }
            return false;
        };
        double automatic = 0;
        QList<double> seen;
        QVERIFY2(rateOnceSettled(g_cloud->process->lines().size(), [](double rate) { return rate > 0; }, automatic,
                                 seen),
                 qPrintable(QStringLiteral("share frames (kbit): ") + joinedRates(seen)));
        QVERIFY2(automatic <= 180, qPrintable(QStringLiteral("share frames (kbit): ") + joinedRates(seen)));

        QWidget* popup = bar->shareButton()->getArrowWidget();
        NCRadioButton* hd = bar->shareHdRadio();
        QTRY_VERIFY_WITH_TIMEOUT(bar->getShareMoreButton()->isVisible(), kStepMs);
        QVERIFY(clickUntil(bar->getShareMoreButton(), [&] { return popup->isVisible(); }));
        QCOMPARE(hd->text(), QStringLiteral("高清"));
        QVERIFY(!hd->isChecked() && bar->getAutoAdjustShare());
        saveShot(meeting, "program_e2e_share_hd_popup.png");
        std::size_t from = g_cloud->process->lines().size();
        hd->click();
        QTRY_VERIFY_WITH_TIMEOUT(!bar->getAutoAdjustShare(), kStepMs);
        QTRY_COMPARE_WITH_TIMEOUT(quality->text(), QStringLiteral("高清"), kStepMs);
        double high = 0;
        QVERIFY2(rateOnceSettled(from, [&](double rate) { return rate >= automatic * 1.12 && rate >= 185; }, high,
                                 seen),
                 qPrintable(QStringLiteral("automatic frames of %1 kbit, then with HD: ").arg(automatic, 0, 'f', 0) +
                            joinedRates(seen)));
        if (!popup->isVisible()) {
            QVERIFY(clickUntil(bar->getShareMoreButton(), [&] { return popup->isVisible(); }));
        }
        from = g_cloud->process->lines().size();
        hd->click();
        QTRY_VERIFY_WITH_TIMEOUT(bar->getAutoAdjustShare(), kStepMs);
        QTRY_COMPARE_WITH_TIMEOUT(quality->text(), QStringLiteral("普通"), kStepMs);
        bar->hideAllPopups();
        double back = 0;
        QVERIFY2(rateOnceSettled(from, [&](double rate) { return rate * 1.12 <= high && rate <= 175; }, back, seen),
                 qPrintable(QStringLiteral("HD frames of %1 kbit, then without: ").arg(high, 0, 'f', 0) +
                            joinedRates(seen)));
        qInfo("share frames at kelo-cloud: automatic %.0f kbit, HD %.0f kbit, automatic again %.0f kbit", automatic, high,
              back);

        // The bottom bar's camera and microphone buttons during the own share: kelo-member sees
        // the camera close and open, and the share toolbar's marks show each state at once. The
        // camera is left open (a third turn when it was closed before) for the stop below.
        {
            auto* cameraMark = layer->toolbar()->findChild<NCIconToolButton*>(QStringLiteral("m_pVideoTool"));
            auto* micMark = layer->toolbar()->findChild<NCIconToolButton*>(QStringLiteral("m_pAudioTool"));
            QVERIFY(cameraMark != nullptr && micMark != nullptr);
            const std::string cameraPrefix = "member " + ownUid + " camera ";
            for (int turn = 0; turn < 2 || adapter->getMeetingUserInfo(ownId).camera != 0; ++turn) {
                const bool open = adapter->getMeetingUserInfo(ownId).camera == 0;
                const std::string expected = cameraPrefix + (open ? "closed" : "open");
                const int seen = linesEqual(*m_member, expected);
                QVERIFY(toggleOnce(bar->cameraButton(),
                                   [&] { return (adapter->getMeetingUserInfo(ownId).camera == 0) != open; }));
                QTRY_VERIFY2_WITH_TIMEOUT(linesEqual(*m_member, expected) == seen + 1, lastLines(*m_member).c_str(),
                                          kStepMs);
                // The bar and the mark follow the meeting's state through queued signals, which a
                // slow run may deliver after kelo-member has told of the change.
                QTRY_COMPARE_WITH_TIMEOUT(bar->getCameraBtnStatus(), !open, kStepMs);
                QTRY_COMPARE_WITH_TIMEOUT(cameraMark->getStatus(), !open, kStepMs);
            }
            for (int turn = 0; turn < 2; ++turn) {
                const bool closed = bar->getMicButton()->getStatus();
                QVERIFY(clickUntil(bar->getMicButton(), [&] { return bar->getMicButton()->getStatus() != closed; }));
                QTRY_COMPARE_WITH_TIMEOUT(micMark->getStatus(), closed, kStepMs);
            }
        }

        // The toolbar's stop: kelo-member hears once that the share ended, and gets the user's
        // camera (open) after it, close to the camera's picture.
        auto* stop = layer->toolbar()->findChild<QPushButton*>(QStringLiteral("m_pBtnStopShareing"));
        QVERIFY(stop != nullptr && stop->isVisible());
        QCOMPARE(stop->text(), QStringLiteral("结束共享"));
        const std::string stoppedLine = "share stopped by " + ownUid;
        const int stopped = linesEqual(*m_member, stoppedLine);
        const std::size_t stopFrom = m_member->lines().size();
        QTest::mouseClick(stop, Qt::LeftButton);
        QTRY_VERIFY2_WITH_TIMEOUT(linesEqual(*m_member, stoppedLine) == stopped + 1,
                                  lastLines(*m_member, "share ").c_str(), kStepMs);
        QTRY_VERIFY_WITH_TIMEOUT(!adapter->isSharing() && !share->toolsVisible(), kStepMs);
        QVERIFY(cameraReachesMember(*m_member, ownId, stopFrom));
        QVERIFY2(linesEqual(*m_member, stoppedLine) == stopped + 1, lastLines(*m_member, "share ").c_str());
        QVERIFY2(linesEqual(*m_member, "share started by " + ownUid) == started + 1,
                 lastLines(*m_member, "share ").c_str());
    }

    // Quick-speed mode with the camera opened again (kelo-member sees it open): a poor network
    // (the meeting library's report of a poor level, given here as the library gives it) brings
    // the toast that suggests closing the camera, with its button; the bottom bar's camera button
    // closes the camera and the toast goes with it. Back to video mode after.
    void poorNetworkToastClosesWithTheCamera() {
        NCMeetingWidget* meeting = m_window->meetingWindow();
        QVERIFY(meeting != nullptr);
        NCMeetingBottomBar* bar = meeting->bottomBar();
        VideoLayoutModeButton* mode = bar->modeButton();
        mode->triangleButton()->click();
        QTRY_VERIFY_WITH_TIMEOUT(mode->getArrowWidget()->isVisible(), kStepMs);
        mode->modeEntry(VideoLayoutModeButton::kSpeedMode)->click();
        QTRY_COMPARE_WITH_TIMEOUT(mode->getMode(), int(VideoLayoutModeButton::kSpeedMode), kStepMs);
        // Quick speed closed the camera; the user opens it again, and kelo-member sees it open.
        QTRY_VERIFY_WITH_TIMEOUT(!bar->getCameraBtnStatus(), kStepMs);
        const std::string cameraOpen =
            "member " + std::to_string(NCSDKAdapter::getAdapter()->loginUser().userId) + " camera open";
        const int opened = linesEqual(*m_member, cameraOpen);
        QVERIFY(clickUntil(bar->cameraButton(), [&] { return bar->getCameraBtnStatus(); }));
        QTRY_VERIFY2_WITH_TIMEOUT(linesEqual(*m_member, cameraOpen) == opened + 1, lastLines(*m_member).c_str(), kStepMs);

        const QString suggestion = QStringLiteral("当前网络质量差，建议");
        const auto shownToast = [&]() -> NCStyleToast* {
            for (NCStyleToast* toast : meeting->findChildren<NCStyleToast*>())
                if (toast->isVisible() && toast->text() == suggestion)
                    return toast;
            return nullptr;
        };
        QVERIFY(shownToast() == nullptr);
        // A poor-network toast of the last minute holds the next one back: wait that minute out.
        if (m_poorNetworkToasts.sinceLast() >= 0) {
            qInfo("a poor-network toast came up %lld ms ago (\"%s\"): waiting for its minute to pass",
                  m_poorNetworkToasts.sinceLast(), qUtf8Printable(m_poorNetworkToasts.lastText()));
            QTRY_VERIFY_WITH_TIMEOUT(m_poorNetworkToasts.sinceLast() > 61000, 75000);
        }
        // The toast suggests closing the camera only while the bar shows it open.
        const uint64_t ownId = NCSDKAdapter::getAdapter()->loginUser().userId;
        QTRY_VERIFY2_WITH_TIMEOUT(bar->getCameraBtnStatus() &&
                                      NCSDKAdapter::getAdapter()->getMeetingUserInfo(ownId).camera == 0,
                                  qPrintable(QStringLiteral("camera button %1, the meeting's camera state %2")
                                                 .arg(bar->getCameraBtnStatus())
                                                 .arg(NCSDKAdapter::getAdapter()->getMeetingUserInfo(ownId).camera)),
                                  kStepMs);
        emit NCSDKAdapter::getAdapter()->netLevelChange(5);
        NCStyleToast* toast = nullptr;
        QString shown;
        QTRY_VERIFY2_WITH_TIMEOUT(
            (toast = shownToast()) != nullptr,
            qPrintable("toasts shown: " + (toastShows(meeting, suggestion, shown), shown) +
                       QStringLiteral("; camera button %1, mode %2, last poor-network toast %3 ms ago")
                           .arg(bar->getCameraBtnStatus())
                           .arg(mode->getMode())
                           .arg(m_poorNetworkToasts.sinceLast())),
            kStepMs);
        QVERIFY(toast->funcButton() != nullptr && toast->funcButton()->isVisible());
        QCOMPARE(toast->funcButton()->text(), QStringLiteral("关闭摄像头"));
        QVERIFY2(m_poorNetworkToasts.sinceLast() >= 0, "the watch missed the toast it is to note");
        saveShot(meeting, "program_e2e_poor_network.png");

        QVERIFY(clickUntil(bar->cameraButton(), [&] { return !bar->getCameraBtnStatus(); }));
        QTRY_VERIFY_WITH_TIMEOUT(shownToast() == nullptr, kStepMs);

        mode->triangleButton()->click();
        QTRY_VERIFY_WITH_TIMEOUT(mode->getArrowWidget()->isVisible(), kStepMs);
        mode->modeEntry(VideoLayoutModeButton::kVideoMode)->click();
        QTRY_COMPARE_WITH_TIMEOUT(meeting->stackedWidget()->currentIndex(), int(NCMeetingWidget::MEETING_TAB_ALL),
                                  kStepMs);
    }

    // Settings popups, device help: with no camera listed, the video popup's check button opens
    // the desktop's camera tool, and with no microphone and no loudspeaker listed, the audio
    // popup's two check buttons open the sound settings on their pages (the first tool found on
    // PATH, started with its fixed arguments: here stand-ins that write down how they were
    // started). With no such tool on PATH a toast says so. The devices come back afterwards.
    void deviceHelpOpensDesktopSettings() {
        NCMeetingWidget* meeting = m_window->meetingWindow();
        QVERIFY(meeting != nullptr);
        NCMeetingBottomBar* bar = meeting->bottomBar();
        QTemporaryDir tools;
        QTemporaryDir noTools;
        QVERIFY(tools.isValid() && noTools.isValid());
        const QString log = tools.filePath(QStringLiteral("started.txt"));
        for (const char* name : {"cheese", "pavucontrol"}) {
            QFile script(tools.filePath(QString::fromLatin1(name)));
            QVERIFY(script.open(QIODevice::WriteOnly));
            script.write(QStringLiteral("#!/bin/sh\necho \"%1 $*\" >> '%2'\n").arg(QString::fromLatin1(name), log).toUtf8());
            script.close();
            QVERIFY(script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        }
        const auto started = [&log] {
            QFile file(log);
            return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts)
                                                  : QStringList();
        };
        const QByteArray path = qgetenv("PATH");
        const QByteArray cameraSource = qgetenv("KELO_CAMERA_SOURCE");
        const QByteArray audioDevice = qgetenv("KELO_AUDIO_DEVICE");
        const auto restore = qScopeGuard([&] {
            qputenv("PATH", path);
            qputenv("KELO_CAMERA_SOURCE", cameraSource);
            qputenv("KELO_AUDIO_DEVICE", audioDevice);
        });
        const QString missing = QStringLiteral("未找到系统的设备设置程序");
        QString shown;

        // No camera: the synthetic one is not listed, and this machine has none.
        QVERIFY(QDir(QStringLiteral("/dev")).entryList({QStringLiteral("video*")}, QDir::System).isEmpty());
        qunsetenv("KELO_CAMERA_SOURCE");
        CMediaSettingWidget* video = bar->videoSettings();
        auto* cameraCheck = child<QPushButton>(video, "checkDefaultDevicesButton");
        QVERIFY(cameraCheck != nullptr);
        QVERIFY(clickUntil(bar->getCameraMoreButton(), [&] { return video->isVisible(); }));
        QTRY_VERIFY_WITH_TIMEOUT(cameraCheck->isVisible(), kStepMs);
        QCOMPARE(video->defaultList()->count(), 0);
        saveShot(meeting, "program_e2e_no_camera.png");
        qputenv("PATH", tools.path().toUtf8());
        QTest::mouseClick(cameraCheck, Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(started(), QStringList{QStringLiteral("cheese ")}, kStepMs);
        qputenv("PATH", noTools.path().toUtf8());
        if (!cameraCheck->isVisible()) {
            QVERIFY(clickUntil(bar->getCameraMoreButton(), [&] { return video->isVisible(); }));
        }
        QTest::mouseClick(cameraCheck, Qt::LeftButton);
        QTRY_VERIFY2_WITH_TIMEOUT(toastShows(meeting, missing, shown), qPrintable(shown), kStepMs);
        qputenv("PATH", path);
        qputenv("KELO_CAMERA_SOURCE", cameraSource);
        bar->hideAllPopups();
        QVERIFY(clickUntil(bar->getCameraMoreButton(), [&] { return video->isVisible(); }));
        QTRY_VERIFY_WITH_TIMEOUT(video->defaultList()->count() >= 1 && !cameraCheck->isVisible(), kStepMs);
        bar->hideAllPopups();

        // No microphone and no loudspeaker: the sound card's lists, and this machine has none.
        if (QFile::exists(QStringLiteral("/proc/asound/card0"))) {
            qInfo("this machine has a sound card: the audio popup's help buttons are not reached");
            return;
        }
        // The popup opens (its opening lists the devices again) while the microphone is closed:
        // a microphone lost while it captures closes the popups, and once the microphone's error
        // mark shows, its arrow opens the error notice instead.
        NCSDKAdapter* adapter = NCSDKAdapter::getAdapter();
        if (adapter->isAudioCapturing()) {
            QVERIFY(clickUntil(bar->getMicButton(), [&] { return !adapter->isAudioCapturing(); }));
        }
        qputenv("KELO_AUDIO_DEVICE", "alsa");
        CMediaSettingWidget* audio = bar->audioSettings();
        auto* micCheck = child<QPushButton>(audio, "checkDefaultDevicesButton");
        auto* speakerCheck = child<QPushButton>(audio, "checkSpeakerDevicesButton");
        QVERIFY(micCheck != nullptr && speakerCheck != nullptr);
        QVERIFY(clickUntil(bar->getMicMoreButton(), [&] { return audio->isVisible(); }));
        QTRY_VERIFY_WITH_TIMEOUT(micCheck->isVisible() && speakerCheck->isVisible(), kStepMs);
        saveShot(meeting, "program_e2e_no_sound_devices.png");
        qputenv("PATH", tools.path().toUtf8());
        QTest::mouseClick(micCheck, Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(started().size(), 2, kStepMs);
        QTest::mouseClick(speakerCheck, Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(started(), (QStringList{QStringLiteral("cheese "), QStringLiteral("pavucontrol --tab=4"),
                                                          QStringLiteral("pavucontrol --tab=3")}),
                                  kStepMs);
        qputenv("PATH", path);
        qputenv("KELO_AUDIO_DEVICE", audioDevice);
        bar->hideAllPopups();
        QVERIFY(clickUntil(bar->getMicMoreButton(), [&] { return audio->isVisible(); }));
        QTRY_VERIFY_WITH_TIMEOUT(audio->defaultList()->count() >= 1 && audio->speakerList()->count() >= 1 &&
                                     !micCheck->isVisible(),
                                 kStepMs);
        bar->hideAllPopups();
    }

    // Title bar close and the bottom bar's leave button while recording: each asks whether to
    // leave the recording; cancelled, the meeting goes on (still recording, kelo-member hears of
    // no leave). The recording runs on into the leave (the next row), whose question is confirmed.
    void closeAndLeaveAskWhileRecording() {
        if (m_recordedPiece.isEmpty()) {
            QSKIP("no local recording in this run (the recording row was skipped)");
        }
        NCMeetingWidget* meeting = m_window->meetingWindow();
        QVERIFY(meeting != nullptr && m_member);
        NCSDKAdapter* adapter = NCSDKAdapter::getAdapter();
        RecordingManger* recording = RecordingManger::GetInstance();
        auto* button = child<RecordingButton>(meeting, "RecordingButton");
        auto* start = child<QPushButton>(button, "recordIconButton");
        QVERIFY(button != nullptr && start != nullptr);
        // The host (again, after handing the role over and claiming it back) may record.
        QTRY_COMPARE_WITH_TIMEOUT(button->getState(), 0, kStepMs);
        start->click();
        QTRY_COMPARE_WITH_TIMEOUT(recording->getRecordingStatus(), 1, kStepMs);
        m_secondRecording.start();
        const std::string left = "member left " + std::to_string(adapter->loginUser().userId);

        const struct {
            const char* control;
            QWidget* button;
        } controls[] = {{"title bar close", meeting->titleBar()->closeButton()},
                        {"leave button", meeting->bottomBar()->exitButton()->getIconButton()}};
        for (const auto& control : controls) {
            QVERIFY2(control.button != nullptr && control.button->isVisible(), control.control);
            BoxAnswer cancel("leaveMeetingBox", false);
            QTest::mouseClick(control.button, Qt::LeftButton);
            QTRY_VERIFY2_WITH_TIMEOUT(cancel.answered(), control.control, kStepMs);
            QCOMPARE(cancel.text(), QStringLiteral("正在进行录制，是否确定退出 ?"));
            QTRY_VERIFY_WITH_TIMEOUT(shownBox("leaveMeetingBox") == nullptr, kStepMs);
            QVERIFY2(meeting->isVisible() && adapter->isInMeeting(), control.control);
            QCOMPARE(recording->getRecordingStatus(), 1);
        }
        QTest::qWait(500);
        QCOMPARE(linesEqual(*m_member, left), 0);
        QPointer<NCMeetingWidget> still = meeting;
        QVERIFY(still != nullptr && m_window->meetingWindow() == meeting);
    }

    // Leaving: the meeting window closes and leaves (kelo-member hears of it), the member and
    // the stand-ins end with 0; the threads left after the program's shutdown are printed, and
    // the program's resident size before the meeting, in it, after the leave and once the
    // meeting window is freed (the heaps' free pages given back then).
    void leaveAndEnd() {
        NCSDKAdapter* adapter = NCSDKAdapter::getAdapter();
        QSignalSpy merges(RecordingManger::GetInstance(), &RecordingManger::sigMergeQuestion);
        if (NCMeetingWidget* meeting = m_window->meetingWindow()) {
            const double inMeeting = program_fixture::residentMiB();
            QPointer<NCMeetingWidget> window = meeting;
            // The bottom bar's leave button; while recording, its question is confirmed.
            const bool recording = RecordingManger::GetInstance()->getRecordingStatus() == 1;
            BoxAnswer confirm("leaveMeetingBox", true);
            QTest::mouseClick(meeting->bottomBar()->exitButton()->getIconButton(), Qt::LeftButton);
            QTRY_VERIFY_WITH_TIMEOUT(!adapter->isInMeeting(), kStepMs);
            QCOMPARE(confirm.answered(), recording);
            if (recording && m_secondRecording.isValid()) {
                m_recordedMs += m_secondRecording.elapsed();
            }
            const double left = program_fixture::residentMiB();
            QTRY_VERIFY_WITH_TIMEOUT(window == nullptr, kStepMs);
            QCoreApplication::processEvents(); // what the window's end queued
            qInfo("memory: resident %.1f MiB before the meeting, %.1f MiB in it, %.1f MiB after the leave, "
                  "%.1f MiB once its window was freed and the free pages given back",
                  m_residentBeforeMeeting, inMeeting, left, program_fixture::residentMiB());
            if (m_member && m_memberUid != 0) {
                // kelo-member hears that the program left (or that its meeting closed with it).
                const std::string left = "member left " + std::to_string(adapter->loginUser().userId);
                std::string line;
                const std::function<bool(const std::string&)> heard = [&](const std::string& l) {
                    return l == left || l == "meeting closed";
                };
                QTRY_VERIFY2_WITH_TIMEOUT(lineCame(*m_member, heard, line), lastLines(*m_member).c_str(), kStepMs);
            }
        }
        if (!m_recordedPiece.isEmpty()) {
            // The leave joins the recording's pieces into one MP4 in the meeting's folder.
            QTRY_VERIFY_WITH_TIMEOUT(merges.count() >= 1, 2 * kStepMs);
            QCOMPARE(merges.first().at(1).toBool(), true);
            const QString mp4 = QFileInfo(m_recordedPiece).path() + QStringLiteral("/会议视频.mp4");
            const QString streams = probe(mp4, QStringLiteral("stream=codec_type"));
            const double seconds = probe(mp4, QStringLiteral("format=duration")).toDouble();
            const double wall = m_recordedMs / 1000.0;
            qInfo("recording merged: %s, streams %s, %.2f s long for %.2f s recorded", qPrintable(mp4),
                  qPrintable(streams), seconds, wall);
            QVERIFY2(streams.split(QLatin1Char(',')).contains(QStringLiteral("video")), qPrintable(streams));
            // The recording is the user's alone: the MP4 0600 in the meeting folder the program
            // made 0700.
            QCOMPARE(int(QFileInfo(mp4).permissions() & 0x7777),
                     int(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadUser | QFileDevice::WriteUser));
            QCOMPARE(int(QFileInfo(QFileInfo(mp4).path()).permissions() & 0x7777),
                     int(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner | QFileDevice::ReadUser |
                         QFileDevice::WriteUser | QFileDevice::ExeUser));
            // Loose: the window recorder is known to run long on a loaded machine.
            QVERIFY2(seconds >= 3.5 && seconds <= std::max(8.0, wall + 3.0),
                     qPrintable(QStringLiteral("%1 s for %2 s recorded").arg(seconds).arg(wall)));
            // The result question is answered (no folder opened).
            for (QWidget* top : QApplication::topLevelWidgets()) {
                if (top->objectName() == QLatin1String("ConvertFinishedBox")) {
                    top->close();
                }
            }
        }
        if (m_member) {
            m_member->signal(SIGTERM);
            QCOMPARE(exitCode(*m_member), 0);
            // Its output reader is the test's own thread.
            m_member.reset();
        }
        m_window->shutdown();
        QVERIFY(m_window->isShutDown());
        m_window.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        g_cloud->process->signal(SIGTERM);
        QCOMPARE(exitCode(*g_cloud->process), 0);
        // No thread of ours is left beside those this process had before the program's objects:
        // only Qt's, the software OpenGL's, GLib's and the base library's shared workers may be.
        // A stopped thread may still end the cycle it was in (the online check's ping runs a
        // command), so the threads are given a deadline to end, not looked at once.
        QStringList extra;
        QStringList ours;
        const auto oursLeft = [&] {
            extra = added(m_threadsBefore, threadNames());
            ours.clear();
            for (const QString& name : extra) {
                if (!mayOutliveShutdown(name)) {
                    ours << name;
                }
            }
            return ours.isEmpty();
        };
        const QDeadlineTimer threadsDeadline(kStepMs);
        while (!oursLeft() && !threadsDeadline.hasExpired()) {
            QTest::qWait(50);
        }
        qInfo("threads left beside those at the start: %s", qPrintable(extra.join(QStringLiteral(", "))));
        QVERIFY2(ours.isEmpty(), qPrintable(QStringLiteral("threads of ours left: ") + ours.join(QStringLiteral(", "))));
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
    std::unique_ptr<QOffscreenSurface> m_glSurface;
    std::unique_ptr<QOpenGLContext> m_glContext;
    std::unique_ptr<NCAppMainWindow> m_window;
    std::unique_ptr<ChildProcess> m_member;
    QStringList m_threadsBefore;
    std::string m_code;
    uint64_t m_mid = 0;
    uint64_t m_memberUid = 0;
    int m_quits = 0;
    QString m_recordedPiece;
    qint64 m_recordedMs = 0;
    double m_residentBeforeMeeting = 0;
    QList<QUrl> m_openedUrls;
    // The recording folder chosen in the record popup; the second recording's clock.
    QString m_chosenFolder;
    QElapsedTimer m_secondRecording;
    PoorNetworkToastWatch m_poorNetworkToasts;
};

int main(int argc, char** argv) {
    // A home, settings and runtime folder of its own; nothing reaches a desktop's keyring.
    QTemporaryDir home;
    program_fixture::isolateHome(home.path(), "900000");
    // A small screen keeps software OpenGL cheap on a loaded machine.
    kelo::test::XvfbServer xvfb(1024, 640);
    if (!xvfb.ok()) {
        qWarning("no X server for the program: %s", xvfb.error().c_str());
        return 1;
    }
    // The stand-ins first: the program reads their settings when its objects are made.
    Cloud cloud;
    if (!cloud.start("kelo-e2e-env")) {
        qWarning("%s", qPrintable(cloud.error));
        return 1;
    }
    g_cloud = &cloud;
    program_fixture::useSyntheticDevicesAndDisplay();
    // Shares (the program's and kelo-member's, which takes this setting) carry grain that no
    // encoder can squeeze: their bit rate at kelo-cloud follows what the encoder is set to.
    qputenv("KELO_CAPTURER", "synthetic-grain");
    // The program's microphone is silent; what it plays goes to a WAV file.
    g_heardWav = (home.path() + QStringLiteral("/heard.wav")).toStdString();
    qputenv("KELO_AUDIO_DEVICE", "file");
    qputenv("KELO_AUDIO_IN", "");
    qputenv("KELO_AUDIO_OUT", QByteArray::fromStdString(g_heardWav));
    int result = 0;
    {
        QApplication app(argc, argv);
        kelo::setupApplication(app);
        ProgramEndToEndTest tc;
        result = QTest::qExec(&tc, argc, argv);
    }
    g_cloud = nullptr;
    return result;
}
#include "program_e2e_test.moc"
