// The main window's routing over fakes of its windows, the meeting adapter, the update checker
// and the recording manager: start, join by code and by invite (signed in or not), cast, the
// messages of a later start (invites and recording paths, good and hostile), update prompts and
// the three-second guard on a manual clock; a switch of meetings during a recording, with the
// real recording manager joining real pieces.
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QProcess>
#include <QSet>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <QWidget>

#include <support/fake_meeting.h>
#include <support/log_capture.h>
#include <support/manual_clock.h>

#include <secretstore/secret_store.h>

#include "doors/adapter/nc_sdk_adapter.h"
#include "doors/web/nc_user.h"
#include "media/recording/recording_button.h"
#include "media/recording/recording_manager.h"
#include "program/routing/main_routing.h"
#include "program/routing/routing_services.h"
#include "shell/config/nc_config.h"
#include "shell/recovery/recording_lock.h"

#include <QtTest>

#include <memory>
#include <utility>

using kelo::routing::MainRouting;
using kelo::routing::Present;
using kelo::routing::Window;

namespace kelo {
namespace routing {
// QSet<Window> in the fake host needs a hash for the enum. It has to live in the enum's own
// namespace, where argument-dependent lookup finds it from inside Qt's templates. The cast to int
// and the leading :: pick Qt's own integer hash, not this function again.
inline uint qHash(Window window, uint seed = 0) { return ::qHash(static_cast<int>(window), seed); }
} // namespace routing
} // namespace kelo

namespace main_routing_test {

// These words start the lines in the fake host's calls, so the expected lists of the tests depend
// on them letter for letter. The switch has no default, which lets a compiler warn when an
// enumerator is added without a word here; the question mark after it covers a value outside the
// enum.
QString windowName(Window window) {
    switch (window) {
    case Window::Main: return "main";
    case Window::Home: return "home";
    case Window::Meeting: return "meeting";
    case Window::Cast: return "cast";
    case Window::Update: return "update";
    case Window::Download: return "download";
    }
    return "?";
}

// The second half of a present line. Some words are shorter than the enumerator, so
// Present::BringForward on the main window is expected as "main forward" and
// Present::ShowCentredOnTop on the update window as "update centredOnTop".
QString presentName(Present how) {
    switch (how) {
    case Present::Show: return "show";
    case Present::Hide: return "hide";
    case Present::Raise: return "raise";
    case Present::Minimize: return "minimize";
    case Present::ShowNormal: return "showNormal";
    case Present::ShowNormalRaise: return "showNormalRaise";
    case Present::ShowNormalActivateRaise: return "showNormalActivateRaise";
    case Present::ShowActivate: return "showActivate";
    case Present::BringForward: return "forward";
    case Present::ShowCentredRaise: return "centred";
    case Present::ShowCentredOnTop: return "centredOnTop";
    }
    return "?";
}

// The main window as the routing sees it: every call is one line of calls; windows come and go.
class FakeHost : public kelo::routing::IRoutingHost {
public:
    // One list for all windows, in call order, so a comparison with an expected list checks the
    // order across windows as well as the calls themselves.
    QStringList calls;
    // Whether the window exists, which is separate from whether it is in visible. Tests may set it
    // by hand to start with a window already there, and then no "meeting window" line is logged.
    bool meetingWindow = false;
    bool castWindow = false;
    int meetingWindowsMade = 0;
    // Rises only when ensureCastWindow finds no window. The "cast window" line is logged either
    // way, so this count is what tells a reused window (still 1) from a rebuilt one (2).
    int castWindowsMade = 0;
    // A test begins with the main window on screen and the home window not. Tests of the signed-in
    // state replace the whole set, for example with Home alone.
    QSet<Window> visible{Window::Main};
    // Kept apart from visible: a minimised window stays in visible, as a minimised QWidget still
    // reports itself visible.
    QSet<Window> minimized;
    bool updateForce = false;

    // Logs the call first, then keeps the two sets in step with it. Hide takes the window out of
    // visible, Minimize only marks it minimised, and Raise changes neither set. The remaining ways
    // make it visible, and all of those but the plain Show also clear the minimised mark.
    void present(Window window, Present how) override {
        calls << windowName(window) + " " + presentName(how);
        if (how == Present::Hide)
            visible.remove(window);
        else if (how == Present::Minimize)
            minimized.insert(window);
        else if (how != Present::Raise) {
            visible.insert(window);
            // A plain show does not restore a minimised window. After Minimize and then Show the
            // window is both visible and minimised; after Minimize and then ShowNormal it is only
            // visible.
            if (how != Present::Show)
                minimized.remove(window);
        }
    }
    bool isVisible(Window window) const override { return visible.contains(window); }
    bool isMinimized(Window window) const override { return minimized.contains(window); }

    bool hasMeetingWindow() const override { return meetingWindow; }
    // Makes the window exist but not visible; showing it is a separate present call. Repeated
    // calls keep the one window and still log a line, so the expected lists hold "meeting window"
    // even where one was already there.
    void ensureMeetingWindow() override {
        if (!meetingWindow) {
            meetingWindow = true;
            ++meetingWindowsMade;
        }
        calls << "meeting window";
    }
    // QString::arg writes a bool as 1 or 0, so a start with the camera off and the microphone on
    // reads "create instant camera=0 mic=1".
    void meetingCreateInstant(bool cameraOn, bool microphoneOn) override {
        calls << QString("create instant camera=%1 mic=%2").arg(cameraOn).arg(microphoneOn);
    }
    void meetingSetCameraAndMic(bool cameraOn, bool microphoneOn) override {
        calls << QString("join wishes camera=%1 mic=%2").arg(cameraOn).arg(microphoneOn);
    }
    void meetingSetPage(int page) override { calls << QString("meeting page %1").arg(page); }
    void meetingJoinFromUrlInvite(const QString& code, const QString& verificationCode) override {
        calls << "meeting invite " + code + " [" + verificationCode + "]";
    }
    // Both ways forget the window and its visibility; only the text differs. The tests use it to
    // tell the paths apart: onMeetingClose must mark the window closed, onCloseJoinMeetingAction
    // must not.
    void deleteMeetingWindow(bool markClosed) override {
        calls << (markClosed ? "meeting window marked and deleted" : "meeting window closed and deleted");
        meetingWindow = false;
        visible.remove(Window::Meeting);
    }

    bool hasCastWindow() const override { return castWindow; }
    void ensureCastWindow() override {
        if (!castWindow) {
            castWindow = true;
            ++castWindowsMade;
        }
        calls << "cast window";
    }
    void castSetInputFocus() override { calls << "cast focus"; }
    void castStop() override { calls << "cast stop"; }
    // Clearing castWindow is what makes the next ensureCastWindow count a new window.
    void deleteCastWindow() override {
        calls << "cast window deleted";
        castWindow = false;
        visible.remove(Window::Cast);
    }

    // The brackets keep an empty verification code visible in the line: it reads "home fill
    // 880000014 []".
    void homeFillJoin(const QString& code, const QString& verificationCode) override {
        calls << "home fill " + code + " [" + verificationCode + "]";
    }
    // The line puts the code before the verification code, the reverse of the parameters: 4242,
    // "pw1" and "880000002" become "home join 4242 880000002 [pw1]". The last two go through one
    // arg call, so a percent sign inside the first is not taken for a place to fill.
    void homeJoinMeeting(quint64 meetingId, const QString& verificationCode, const QString& code) override {
        calls << QString("home join %1 %2 [%3]").arg(meetingId).arg(code, verificationCode);
    }
    void homeShowJoinError(const QString& code, const QString& errorText) override {
        calls << "home join error " + code + " " + errorText;
    }
    void homeClearListSelection() override { calls << "home clear selection"; }
    void homeShowTipWidget(int index) override { calls << QString("home tip %1").arg(index); }
    void homeShowJoinWidget() override { calls << "home join panel"; }
    void homeShowJoinWidgetWithInfo(const QString& code) override { calls << "home join panel " + code; }
    void homeShowNormalWithTip() override { calls << "home normal with tip"; }
    void homeSetUpdateTipHidden(bool hidden) override { calls << QString("home update tip hidden=%1").arg(hidden); }
    void showToast(const QString& text) override { calls << "toast " + text; }

    bool updateDialogIsForce() const override { return updateForce; }
    void updateDialogStartCheck() override { calls << "update check"; }
    void updateDialogSetManualCheck(bool manual) override { calls << QString("update manual=%1").arg(manual); }
    void updateDialogSetVersion(const NCVersion& version) override { calls << "update version " + version.version; }
    void downloadDialogStart(const NCVersion& version) override { calls << "download " + version.version; }
    void traySetUpdateForced(bool forced) override { calls << QString("tray forced=%1").arg(forced); }
};

// The meeting adapter as the routing sees it, driven by plain fields that a test sets. Its calls
// are a list of their own, and take() does not empty it, so it grows through a whole test. Setting
// the invite code or the password is stored but not logged. The library fake
// kelo::test::FakeMeeting shares the name and has to be written in full here.
class FakeMeeting : public kelo::routing::IRoutingMeeting {
public:
    QStringList calls;
    // Independent of inMeeting: neither field follows the other, so a test that needs both to
    // agree sets both.
    int status = 0;
    bool inMeeting = false;
    bool sharing = false;
    QString code;
    QString invite;
    QString password;
    bool signedIn = true;
    // Numbers the queries: the first returns 101, the next 102. A test answers the newest query by
    // passing this field back to the routing, and an earlier saved number stands for an answer
    // that comes too late.
    quint64 lastRequest = 100;

    int meetingStatus() const override { return status; }
    bool isInMeeting() override { return inMeeting; }
    // inMeeting drops at once, so anything that reads it afterwards, such as the stamp of
    // RecorderMeeting, sees a meeting that has ended.
    void leaveMeeting() override {
        calls << "leave";
        inMeeting = false;
    }
    bool isSharing() override { return sharing; }
    void stopShare() override {
        calls << "stop share";
        sharing = false;
    }
    QString meetingCode() const override { return code; }
    QString inviteCode() const override { return invite; }
    void setInviteCode(const QString& value) override { invite = value; }
    QString meetingPassword() const override { return password; }
    void setMeetingPassword(const QString& value) override { password = value; }
    bool isSignedIn() const override { return signedIn; }
    // Returns the request number without any answer; the test delivers that itself through
    // onMeetingIdByCodeRes, when and with what code it likes. The queried code also becomes the
    // held meeting code, so a later start in the same test finds one and queries it again.
    quint64 queryMeetingIdByCode(const QString& value) override {
        calls << "query " + value;
        code = value;
        return ++lastRequest;
    }
};

// Notes each check and whether it was to run immediately, but produces no result. Tests hand
// results to onCheckUpdateResult themselves, and hasNew and offer describe an update found
// earlier.
class FakeUpdates : public kelo::routing::IRoutingUpdates {
public:
    QList<bool> checks;
    bool hasNew = false;
    NCVersion offer;
    void checkUpdate(bool immediately) override { checks << immediately; }
    bool hasNewVersion() const override { return hasNew; }
    NCVersion version() const override { return offer; }
};

// Stands in for the recording manager where a test needs only to know what was passed to it; no
// file is touched.
class FakeRecording : public kelo::routing::IRoutingRecording {
public:
    QStringList merges;
    // Where the leaves are written, beside the meeting's calls.
    QStringList* log = nullptr;
    void mergeFiles(const QString& path, bool inMeeting) override {
        merges << path + QString(" inMeeting=%1").arg(inMeeting);
    }
    // Writing into the meeting's list puts "recording leave" and "leave" in one sequence, so a
    // test can check which came first. With no list set, the call leaves no trace.
    void leave() override {
        if (log)
            *log << "recording leave";
    }
};

// The meeting library's recording calls: the files appear as the recorder starts, and each stop
// says whether the meeting was still running then.
class RecorderMeeting : public IRecordingMeeting {
public:
    // Borrows the fake meeting to read its state at each stop; that fake must outlive this object.
    explicit RecorderMeeting(const FakeMeeting* meeting) : m_meeting(meeting) {}
    // Opening a temporary QFile for writing creates an empty file and closes it again at once.
    // QFile makes no folders, so the folder must exist by then. The path is kept because the test
    // learns the recording's folder from it.
    void startRecording(int64_t, const std::string& path, int) override {
        pieces << QString::fromStdString(path);
        QFile(pieces.last()).open(QIODevice::WriteOnly);
    }
    void stopRecording() override { calls << stamp("stop video"); }
    void startAudioRecording(const std::string& path, int) override {
        QFile(QString::fromStdString(path)).open(QIODevice::WriteOnly);
    }
    void stopAudioRecording() override { calls << stamp("stop sound"); }
    void adjustRecording(int64_t, const std::string&, int) override {}
    std::vector<RecordableWindow> getWindowList() override { return {}; }
    QString getInviteCode() const override { return QStringLiteral("880000010"); }
    quint64 getCurrentMeetingId() const override { return 9001; }

    QStringList calls;
    QStringList pieces;

private:
    // Reads inMeeting at the moment of the stop, not later. If the routing left the meeting before
    // ending the recording, the text would read "stop video after leave" and the comparison in the
    // switch test would fail.
    QString stamp(const char* what) const {
        return QString::fromLatin1(what) + (m_meeting->inMeeting ? " in meeting" : " after leave");
    }
    const FakeMeeting* m_meeting;
};

// True only when the program started, ended within two minutes (120000 ms), did not crash and
// returned 0. The exit status is checked on its own because an exit code means nothing after a
// crash.
bool ffmpeg(const QStringList& arguments) {
    QProcess process;
    // These go before the caller's arguments: ffmpeg must not wait for keyboard input, prints
    // errors only, and overwrites an existing output without asking. The overwriting matters
    // because the recorder fake has already created empty files.
    process.start("ffmpeg", QStringList{"-nostdin", "-v", "error", "-y"} + arguments);
    return process.waitForFinished(120000) && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

// Recorded piece pair NN in folder as the recorder leaves it: raw H.264 of 10 pictures and ADTS
// AAC, made by ffmpeg.
bool makePiecePair(const QString& folder, int number) {
    // Two digits, padded with a zero: 1 gives "01" and 12 gives "12".
    const QString nn = QStringLiteral("%1").arg(number, 2, 10, QChar('0'));
    // Ten pictures at ten a second make one second of video, the same length as the one second of
    // sound below. There are no B-frames and the key frame interval is ten, so the piece needs
    // just its first key frame. If the video fails, the sound is not attempted.
    return ffmpeg({"-f", "lavfi", "-i", "testsrc=size=160x120:rate=10", "-frames:v", "10", "-c:v", "libx264",
                   "-preset", "ultrafast", "-bf", "0", "-g", "10", "-bsf:v", "h264_metadata=fixed_frame_rate_flag=0",
                   "-f", "h264", folder + "/双击转换录制文件_" + nn + ".kelodata"}) &&
           ffmpeg({"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=44100", "-t", "1", "-c:a", "aac", "-f", "adts",
                   folder + "/会议音频_" + nn + ".aac"});
}

// The reply to a code query. The id stays 0 unless given, as the tests use it for the error codes.
MeetingCodeResult answer(int code, quint64 id = 0) {
    MeetingCodeResult result;
    result.code = code;
    result.meetingId = id;
    return result;
}

// An offered update with only its version text and force value set. A test with a local variable
// named version hides this function and has to call it by its qualified name.
NCVersion version(const QString& text, int force) {
    NCVersion v;
    v.version = text;
    v.force = force;
    return v;
}

// Each test calls a slot of the routing and compares what the fakes noted. QtTest runs init and
// cleanup around every row of a test's data, so no row sees the windows, stamps or calls of the
// one before.
class MainRoutingTest : public QObject {
    Q_OBJECT

private:
    // The routing is not handed the clock, so init creates it before the routing and cleanup drops
    // it after.
    std::unique_ptr<kelo::test::ManualClock> clock;
    std::unique_ptr<FakeHost> host;
    std::unique_ptr<FakeMeeting> meeting;
    std::unique_ptr<FakeUpdates> updates;
    std::unique_ptr<FakeRecording> recording;
    // Holds plain pointers to the objects above without owning them. Being declared last, it is
    // also destroyed first.
    std::unique_ptr<MainRouting> routing;

    // Moves the clock on by whole seconds.
    void later(int seconds) { clock->advance(static_cast<uint64_t>(seconds) * 1000); }
    // The calls since the last look, then forgotten.
    QStringList take() { return std::exchange(host->calls, QStringList()); }
    // Turns the action name of a data row into the slot call. QFAIL records the failure and
    // returns from this helper only, so the calling test still runs on after an unknown name.
    void act(const QString& action) {
        if (action == "start")
            routing->onStartMeetingAction();
        else if (action == "join")
            routing->onJoinMeetingAction();
        else if (action == "cast")
            routing->onCastScreenAction();
        else
            QFAIL(qPrintable("unknown action " + action));
    }

private slots:
    void init() {
        clock = std::make_unique<kelo::test::ManualClock>();
        host = std::make_unique<FakeHost>();
        meeting = std::make_unique<FakeMeeting>();
        updates = std::make_unique<FakeUpdates>();
        recording = std::make_unique<FakeRecording>();
        // Both fakes write to one list from here on. The pointer refers to the meeting fake made
        // for this row, so the two must be made anew together.
        recording->log = &meeting->calls;
        // The routing comes last because it takes pointers to the fakes already made.
        routing = std::make_unique<MainRouting>(host.get(), meeting.get(), updates.get(), recording.get());
    }

    // The routing goes first, since it may still use the rest. The fakes stay until the next init
    // replaces them, by which time nothing calls them.
    void cleanup() {
        routing.reset();
        clock.reset();
    }

    // An answer code of -1 marks the row where no query is made, so no answer is delivered. The
    // other rows hold a meeting code from before, which makes the start ask about it first.
    void startMeeting_data() {
        QTest::addColumn<QString>("heldCode");
        QTest::addColumn<int>("answerCode");
        QTest::addColumn<bool>("shown");
        QTest::newRow("no code held: shown at once") << "" << -1 << true;
        QTest::newRow("service answers") << "880000001" << 0 << true;
        QTest::newRow("old meeting gone") << "880000001" << 2001 << true;
        QTest::newRow("empty answer fails the start") << "880000001" << 3 << false;
        QTest::newRow("no answer") << "880000001" << 2 << true;
    }

    // The instant meeting gets the home page's wishes; the start fails only on an empty answer.
    void startMeeting() {
        QFETCH(QString, heldCode);
        QFETCH(int, answerCode);
        QFETCH(bool, shown);
        // Has to be set before the start, because the held code decides whether the window is
        // shown at once or waits for an answer.
        meeting->code = heldCode;
        routing->onChangeVideoStatus(false);
        routing->onChangeAudioStatus(true);
        routing->onStartMeetingAction();
        QVERIFY(routing->meetingActionFlag());
        QStringList expected{"meeting window", "create instant camera=0 mic=1"};
        // With nothing to ask, the window is shown before the main window hides. With a held code,
        // this line is missing here and comes with the answer below.
        if (heldCode.isEmpty())
            expected << "meeting showNormalActivateRaise";
        expected << "main hide";
        QCOMPARE(take(), expected);
        if (answerCode >= 0) {
            QCOMPARE(meeting->calls, QStringList{"query " + heldCode});
            // A meeting id goes only with code 0; the error rows carry 0, as in a reply that found
            // no meeting.
            routing->onMeetingIdByCodeRes(meeting->lastRequest, heldCode, answer(answerCode, answerCode == 0 ? 9 : 0));
            QCOMPARE(take(), shown ? QStringList{"meeting showNormalActivateRaise"}
                                   : QStringList{"toast start meeting fail"});
        }
        // The answer counts once.
        routing->onMeetingIdByCodeRes(meeting->lastRequest, heldCode, answer(0, 9));
        // In the rows with a held code this was a repeat of an answer already used. In the row
        // without one no query was made, lastRequest is still 100, and an answer nobody asked for
        // must have no effect either.
        QCOMPARE(take(), QStringList());
    }

    // The rows sit on both sides of the limit: 2 s is refused, exactly 3 s goes ahead. The mixed
    // pairs show that the guard counts across different actions, so a join 2 s after a cast is
    // refused too.
    void actionGuard_data() {
        QTest::addColumn<QString>("first");
        QTest::addColumn<int>("seconds");
        QTest::addColumn<QString>("second");
        QTest::addColumn<bool>("goesAhead");
        QTest::newRow("start, start after 2 s") << "start" << 2 << "start" << false;
        QTest::newRow("start, start after 3 s") << "start" << 3 << "start" << true;
        QTest::newRow("start, start at once") << "start" << 0 << "start" << false;
        QTest::newRow("cast, join after 2 s") << "cast" << 2 << "join" << false;
        QTest::newRow("cast, join after 3 s") << "cast" << 3 << "join" << true;
        QTest::newRow("join, cast after 1 s") << "join" << 1 << "cast" << false;
        QTest::newRow("join, start after 10 s") << "join" << 10 << "start" << true;
    }

    // Start, join and cast share one stamp; an action within 3 s of the last one only logs.
    void actionGuard() {
        QFETCH(QString, first);
        QFETCH(int, seconds);
        QFETCH(QString, second);
        QFETCH(bool, goesAhead);
        // Starts before the first action, so the count below covers both. A count of 0 in the
        // accepted rows thus also shows that the first action was not refused.
        kelo::test::LogCapture log;
        act(first);
        const uint32_t stamp = routing->lastActionTime();
        // A stamp of zero would mean the first action left no mark, and the comparison further
        // down would prove nothing.
        QVERIFY(stamp != 0);
        later(seconds);
        // Drops the first action's calls, so that the emptiness check below speaks of the second
        // one alone.
        take();
        act(second);
        // The text must match the logged line exactly as it stands, spelling included.
        QCOMPARE(log.count("operate too frequenty."), std::size_t(goesAhead ? 0 : 1));
        // A refused action must not move the stamp. Start at 0 s and again at 2 s: the wait still
        // ends at 3 s, not at 5 s, so repeated clicks do not extend it.
        QCOMPARE(routing->lastActionTime() != stamp, goesAhead);
        QCOMPARE(take().isEmpty(), !goesAhead);
        // A refused join still marks a meeting action.
        QVERIFY(routing->meetingActionFlag());
    }

    // The home window's join button: the meeting window is made ready with the wishes; no invite
    // is pending, so nothing is asked.
    void joinByCode() {
        routing->onChangeVideoStatus(true);
        routing->onChangeAudioStatus(true);
        routing->onJoinMeetingAction();
        // The extra parentheses are needed because the macro would otherwise split its arguments
        // at the commas inside the braces. The window is prepared here but not shown;
        // showMeetingWidget does that below.
        QCOMPARE(take(), (QStringList{"meeting window", "join wishes camera=1 mic=1", "main hide"}));
        QVERIFY(meeting->calls.isEmpty());
        routing->showMeetingWidget(1);
        QCOMPARE(take(), (QStringList{"meeting page 4", "meeting showNormalRaise"}));
    }

    // Type 0 selects page 3 and type 1 selects page 4. Type 2 sends no page call, so the window
    // comes up with whatever page it had.
    void meetingPages_data() {
        QTest::addColumn<int>("type");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("start") << 0 << QStringList{"meeting page 3", "meeting showNormalRaise"};
        QTest::newRow("join") << 1 << QStringList{"meeting page 4", "meeting showNormalRaise"};
        QTest::newRow("switch keeps the page") << 2 << QStringList{"meeting showNormalRaise"};
    }

    void meetingPages() {
        QFETCH(int, type);
        QFETCH(QStringList, expected);
        host->meetingWindow = true;
        routing->showMeetingWidget(type);
        QCOMPARE(take(), expected);
    }

    // The same answer code can mean different things by action: 3 fails an instant start with a
    // toast, while for an invite it becomes the error_net message in the home window.
    void inviteSignedIn_data() {
        QTest::addColumn<int>("answerCode");
        QTest::addColumn<QString>("outcome");
        QTest::newRow("resolved") << 0 << "home join 4242 880000002 [pw1]";
        QTest::newRow("no such code") << 2001 << "home join error 880000002 joinMeeting_NoExist";
        QTest::newRow("ended") << 2002 << "home join error 880000002 joinMeeting_ended";
        QTest::newRow("network") << 3 << "home join error 880000002 error_net";
    }

    // An invite while signed in joins through the home window; an error code is never joined
    // as if it were a meeting id.
    void inviteSignedIn() {
        QFETCH(int, answerCode);
        QFETCH(QString, outcome);
        kelo::test::LogCapture log;
        routing->setInvideCodeFromUrl("880000002", "pw1");
        QCOMPARE(meeting->invite, QString("880000002"));
        QCOMPARE(meeting->password, QString("pw1"));
        // Signed in, the invite is used up at once, so nothing is left for a later login to join a
        // second time.
        QVERIFY(!routing->invitePending());
        // No wish was set in this test, so the line shows the starting values: camera on,
        // microphone off. The fields are filled and the home window is up before the answer comes,
        // so an error has a place to appear.
        QCOMPARE(take(), (QStringList{"meeting window", "join wishes camera=1 mic=0", "home fill 880000002 [pw1]",
                                      "home showNormalActivateRaise", "main hide"}));
        QCOMPARE(meeting->calls, QStringList{"query 880000002"});
        routing->onMeetingIdByCodeRes(meeting->lastRequest, "880000002", answer(answerCode, answerCode == 0 ? 4242 : 0));
        QCOMPARE(take(), QStringList{outcome});
        // Finding the invite code shows that the log was captured at all; without that, the check
        // for the missing password would pass on an empty log.
        QVERIFY(log.contains("880000002"));
        QVERIFY(!log.contains("pw1"));
    }

    // Signed out, the code waits in the adapter; the login joins it.
    void inviteSignedOut() {
        meeting->signedIn = false;
        routing->setInvideCodeFromUrl("880000003", "");
        QCOMPARE(take(), QStringList());
        QVERIFY(meeting->calls.isEmpty());
        QCOMPARE(meeting->invite, QString("880000003"));
        // A minute between invite and login: the waiting code must still be there afterwards, and
        // the three-second guard has long passed.
        later(60);
        meeting->signedIn = true;
        routing->onSignedIn();
        QCOMPARE(meeting->calls, QStringList{"query 880000003"});
        routing->onMeetingIdByCodeRes(meeting->lastRequest, "880000003", answer(0, 77));
        // Only the last call is compared, because the fill and show calls of the join come before
        // it in the same list.
        QCOMPARE(take().last(), QString("home join 77 880000003 []"));

        // Without a code waiting, a login starts nothing.
        FakeMeeting idle;
        // A second routing over the same host but with a meeting fake that holds no invite code.
        // It is declared after that fake and so is destroyed before it.
        MainRouting fresh(host.get(), &idle, updates.get(), recording.get());
        fresh.onSignedIn();
        QCOMPARE(take(), QStringList());
    }

    // An invite for the meeting being shared is ignored.
    void inviteForSharedMeeting() {
        meeting->sharing = true;
        meeting->code = "880000004";
        routing->setInvideCodeFromUrl("880000004", "");
        QCOMPARE(take(), QStringList());
        // Sharing is still on, so this invite differs from the ignored one only by its code. The
        // query list below then holds just this code, which also proves that nothing was asked for
        // the first.
        routing->setInvideCodeFromUrl("880000005", "");
        QCOMPARE(meeting->calls, QStringList{"query 880000005"});
    }

    // A later action's query replaces the earlier one: the earlier answer is dropped.
    void staleAnswerIgnored() {
        routing->setInvideCodeFromUrl("880000006", "");
        // Kept because the next query overwrites lastRequest. The two invites get 101 and 102.
        const quint64 first = meeting->lastRequest;
        later(5);
        routing->setInvideCodeFromUrl("880000007", "");
        take();
        // A good answer with an id, so the request number is what has to make the routing drop it.
        routing->onMeetingIdByCodeRes(first, "880000006", answer(0, 6));
        QCOMPARE(take(), QStringList());
        routing->onMeetingIdByCodeRes(meeting->lastRequest, "880000007", answer(0, 7));
        QCOMPARE(take(), QStringList{"home join 7 880000007 []"});

        // A start whose meeting window closed before the answer came shows nothing.
        later(5);
        // The held code makes the start wait for an answer, which leaves time for the window to be
        // closed in between.
        meeting->code = "880000008";
        routing->onStartMeetingAction();
        routing->onCloseJoinMeetingAction();
        take();
        // Code 3 is chosen because it would show the "start meeting fail" toast if the start were
        // still waiting. With a code that does nothing visible, an empty list would prove less.
        routing->onMeetingIdByCodeRes(meeting->lastRequest, "880000008", answer(3));
        QCOMPARE(take(), QStringList());
    }

    // With a meeting window, statuses 3, 5 and 7 pass the invite to that window. Status 9, or no
    // window at all, takes the home window's way as when idle. The two parts of a message may come
    // in either order.
    void secondInstance_data() {
        QTest::addColumn<QString>("message");
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("meetingWindow");
        QTest::addColumn<QStringList>("expected");
        // Each row begins with this call: even a message that cannot be used brings the program to
        // the front.
        const QStringList forward{"main forward"};
        QTest::newRow("invite while idle")
            << "invite_code=880000010&verification_code=s3cr" << 0 << false
            << (forward + QStringList{"meeting window", "join wishes camera=1 mic=0", "home fill 880000010 [s3cr]",
                                      "home showNormalActivateRaise", "main hide"});
        QTest::newRow("invite while in meeting (7)")
            << "verification_code=s3cr&invite_code=880000011" << 7 << true
            << (forward + QStringList{"meeting invite 880000011 [s3cr]"});
        QTest::newRow("invite while joining media (5)")
            << "invite_code=880000012" << 5 << true << (forward + QStringList{"meeting invite 880000012 []"});
        QTest::newRow("invite while in the room (3)")
            << "invite_code=880000013" << 3 << true << (forward + QStringList{"meeting invite 880000013 []"});
        QTest::newRow("invite after the meeting was left (9)")
            << "invite_code=880000014" << 9 << true
            << (forward + QStringList{"meeting window", "join wishes camera=1 mic=0", "home fill 880000014 []",
                                      "home showNormalActivateRaise", "main hide"});
        QTest::newRow("status 7 without a meeting window")
            << "invite_code=880000015" << 7 << false
            << (forward + QStringList{"meeting window", "join wishes camera=1 mic=0", "home fill 880000015 []",
                                      "home showNormalActivateRaise", "main hide"});
        QTest::newRow("unusable code only brings forward") << "invite_code=../../x;rm" << 0 << false << forward;
        QTest::newRow("other message only brings forward") << "hello" << 0 << false << forward;
    }

    // Messages of a later start: the program comes forward, then an invite is routed by the
    // meeting status; the verification code never reaches the log.
    void secondInstance() {
        QFETCH(QString, message);
        QFETCH(int, status);
        QFETCH(bool, meetingWindow);
        QFETCH(QStringList, expected);
        kelo::test::LogCapture log;
        meeting->status = status;
        host->meetingWindow = meetingWindow;
        routing->onActiveApp(message);
        QCOMPARE(take(), expected);
        QVERIFY(recording->merges.isEmpty());
        // Makes sure the message was logged in some form, so that the missing verification code
        // below means it was left out and not that nothing was written.
        QVERIFY(log.contains("message="));
        QVERIFY(!log.contains("s3cr"));
    }

    // With the main window hidden (signed in), the meeting window comes forward, if any, else
    // the home window.
    void secondInstanceBringsMeetingForward() {
        // Home alone, without Main, is how the signed-in state looks to the routing.
        host->visible = {Window::Home};
        routing->onActiveApp("hello");
        QCOMPARE(take(), QStringList{"home forward"});
        // A later start without any message must bring the window forward just the same.
        routing->onActiveApp(QString());
        QCOMPARE(take(), QStringList{"home forward"});
        // Signed out, with the login window hidden, the login window comes.
        meeting->signedIn = false;
        host->visible = {};
        routing->onActiveApp(QString());
        QCOMPARE(take(), QStringList{"main forward"});
        meeting->signedIn = true;
        host->visible = {Window::Home};
        // The meeting window exists but is not in visible. That is enough to be preferred over the
        // visible home window.
        host->meetingWindow = true;
        routing->onActiveApp("hello");
        QCOMPARE(take(), QStringList{"meeting forward"});
    }

    // Each refused row misses one condition. The last one resolves to etc.kelodata in the folder
    // above the temporary one, since two of its three steps up only undo the steps into rec.
    void recordingPath_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("inMeeting");
        QTest::addColumn<bool>("merged");
        QTest::newRow("piece, idle") << "rec/双击转换录制文件_01.kelodata" << false << true;
        QTest::newRow("piece, in a meeting") << "rec/双击转换录制文件_01.kelodata" << true << true;
        QTest::newRow("missing file") << "rec/gone.kelodata" << false << false;
        QTest::newRow("folder named like a piece") << "dir.kelodata" << false << false;
        QTest::newRow("link to a piece") << "link.kelodata" << false << false;
        QTest::newRow("other file") << "rec/notes.txt" << false << false;
        QTest::newRow("suffix in the middle") << "rec/双击转换录制文件_01.kelodata.sh" << false << false;
        QTest::newRow("relative path") << "@双击转换录制文件_01.kelodata" << false << false;
        QTest::newRow("climbs out") << "rec/../rec/../../etc.kelodata" << false << false;
    }

    // A recording path from a later start is joined only when it names an existing regular file
    // ending in ".kelodata", checked here again.
    void recordingPath() {
        QFETCH(QString, name);
        QFETCH(bool, inMeeting);
        QFETCH(bool, merged);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        QVERIFY(QDir(dir.path()).mkpath("rec"));
        QVERIFY(QDir(dir.path()).mkpath("dir.kelodata"));
        // The content is plain text, not a recording, so the rows that expect a merge need the
        // routing to judge by path and kind of file, not by what is inside.
        for (const QString& file : {"rec/双击转换录制文件_01.kelodata", "rec/notes.txt", "rec/双击转换录制文件_01.kelodata.sh"}) {
            QFile f(dir.filePath(file));
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write("piece");
        }
        // The link points at an existing piece and has the right ending, so it can be refused only
        // for being a link.
        QVERIFY(QFile::link(dir.filePath("rec/双击转换录制文件_01.kelodata"), dir.filePath("link.kelodata")));
        // A relative path is one without the folder in front.
        const QString message = name.startsWith('@') ? name.mid(1) : dir.filePath(name);
        meeting->inMeeting = inMeeting;
        const QString cwd = QDir::currentPath();
        // With rec as the current folder, the relative name does lead to an existing piece, so the
        // refusal comes from its being relative and not from a missing file. The folder is set
        // back right after the call because it applies to the whole process.
        QDir::setCurrent(dir.filePath("rec"));
        routing->onActiveApp(message);
        QDir::setCurrent(cwd);
        if (merged) {
            // The path must arrive unchanged. Being in a meeting does not stop the merge; the flag
            // is passed on for the recording manager to act on.
            QCOMPARE(recording->merges, QStringList{message + QString(" inMeeting=%1").arg(inMeeting)});
        } else {
            QCOMPARE(recording->merges, QStringList());
        }
        QCOMPARE(take(), QStringList{"main forward"});
    }

    // Cast: the window comes up with focus and the home window minimises; its close stops the
    // share and brings the home window back; deleting it makes the next cast build a new one.
    void cast() {
        routing->onCastScreenAction();
        QCOMPARE(take(), (QStringList{"cast window", "cast show", "cast focus", "home minimize"}));
        QVERIFY(routing->meetingActionFlag());
        // The fake does not start sharing by itself, and without this the close would have no
        // share to stop.
        meeting->sharing = true;
        routing->onCastScreenClose();
        QCOMPARE(meeting->calls, QStringList{"stop share"});
        QCOMPARE(take(), (QStringList{"cast hide", "home raise", "home clear selection", "home showNormal", "home raise"}));
        later(3);
        routing->onCastScreenAction();
        // The close only hid the window, so the second cast reuses it. The three seconds before it
        // are needed, as the guard would refuse an earlier cast.
        QCOMPARE(host->castWindowsMade, 1);
        routing->onCloseCastScreenAction();
        take();
        later(3);
        routing->onCastScreenAction();
        QCOMPARE(host->castWindowsMade, 2);
    }

    // The third row has a new version waiting, yet expects no update call at all, because a forced
    // dialog is already up.
    void meetingClose_data() {
        QTest::addColumn<bool>("inMeeting");
        QTest::addColumn<bool>("forced");
        QTest::addColumn<bool>("hasNew");
        QTest::addColumn<QStringList>("updateCalls");
        QTest::newRow("in a meeting, update pending")
            << true << false << true << QStringList{"update check", "update manual=0", "update version 2.0.0", "update centredOnTop"};
        QTest::newRow("left already, no update") << false << false << false << QStringList{"update check"};
        QTest::newRow("forced dialog up") << true << true << true << QStringList();
    }

    // Closing the meeting window leaves the meeting, resets the wishes, hides the tip, stops a
    // running cast and offers a pending update that is not forced.
    void meetingClose() {
        QFETCH(bool, inMeeting);
        QFETCH(bool, forced);
        QFETCH(bool, hasNew);
        QFETCH(QStringList, updateCalls);
        updates->hasNew = hasNew;
        updates->offer = version("2.0.0", 0);
        host->updateForce = forced;
        // Both wishes are set against their starting values of camera on and microphone off.
        // Otherwise the checks at the end could not tell a reset from values that never changed.
        routing->onChangeVideoStatus(false);
        routing->onChangeAudioStatus(true);
        routing->onStartMeetingAction();
        later(3);
        // Allowed because three seconds have passed since the start. It gives the close a cast
        // window to deal with besides the meeting window.
        routing->onCastScreenAction();
        take();
        meeting->inMeeting = inMeeting;
        meeting->sharing = true;
        routing->onMeetingClose();
        QStringList expected{"meeting window marked and deleted", "home showNormal", "home clear selection"};
        expected << updateCalls;
        // The cast is ended last, after the home window is back and the tip is hidden. The window
        // is stopped and hidden but not deleted.
        expected << "home tip 0" << "cast stop" << "cast hide" << "home raise" << "home clear selection";
        QCOMPARE(take(), expected);
        // A meeting the routing leaves itself ends its recording first, as the user's leave does.
        QCOMPARE(meeting->calls,
                 inMeeting ? (QStringList{"recording leave", "leave", "stop share"}) : QStringList{"stop share"});
        // With the flag down, a later check sees no meeting action under way, and the second close
        // below finds nothing to do.
        QVERIFY(!routing->meetingActionFlag());
        QVERIFY(routing->cameraWish());
        QVERIFY(!routing->microphoneWish());
        // A second close has nothing to do.
        routing->onMeetingClose();
        QCOMPARE(take(), QStringList());
    }

    // Close-and-join-new and join-by-invite both end the meeting window first.
    void closeThenJoin() {
        routing->onStartMeetingAction();
        later(3);
        take();
        routing->onCloseCurAndJoingNew("880000020", "pw");
        QStringList calls = take();
        // Only the first call and one later one are checked here: what matters is that the old
        // window is gone before the new join is filled in.
        QCOMPARE(calls.first(), QString("meeting window marked and deleted"));
        QVERIFY(calls.contains("home fill 880000020 [pw]"));
        QCOMPARE(meeting->calls.last(), QString("query 880000020"));

        later(3);
        routing->onJoinByInvite();
        calls = take();
        QCOMPARE(calls.first(), QString("meeting window marked and deleted"));
        QCOMPARE(calls.last(), QString("home join panel"));

        later(3);
        routing->onStartMeetingAction();
        take();
        meeting->inMeeting = true;
        routing->onCloseJoinMeetingAction();
        QCOMPARE(take(), QStringList{"meeting window closed and deleted"});
        // Only the last two entries count, since the queries made earlier in this test are in the
        // same list. The recording has to end before the meeting is left.
        QCOMPARE(meeting->calls.mid(meeting->calls.size() - 2), (QStringList{"recording leave", "leave"}));
    }

    // The host records meeting A and takes an invite to meeting B: the switch ends A's recording
    // as the user's own leave does. The recorder stops while A still runs, A's folder is free
    // again and joined into its MP4 with the result told, and B's record button shows no
    // recording (nor would leaving B ask about one).
    void switchOfMeetingsEndsTheRecording() {
        if (QStandardPaths::findExecutable("ffmpeg").isEmpty())
            QSKIP("the ffmpeg command line makes the recording pieces and is not installed");
        QTemporaryDir dir;
        // The settings, the secrets and the recordings below all lie under the temporary folder,
        // so the test works on its own files and they go with the folder.
        NCConfig config(dir.path() + "/config/config.ini", QString(),
                        secretstore::createFileStore((dir.path() + "/secrets").toStdString()));
        config.setRecordFilePath(dir.path() + "/rec");
        RecorderMeeting recorder(meeting.get());
        RecordingManger::Seams seams;
        // A fixed 100 GiB (100 times 2 to the 30th bytes), so the result does not depend on how
        // full the test machine's disk is.
        seams.freeBytes = [](const QString&) { return std::optional<qint64>(100LL << 30); };
        seams.openFolder = [](const QString&) { return true; };
        // Captures the folder by reference, which holds because dir is declared before the manager
        // and outlives it.
        seams.documentsFolder = [&dir] { return dir.path() + "/docs"; };
        RecordingManger manager(&recorder, &config, seams);
        kelo::routing::RecordingManagerRouting managerRouting(&manager);
        // Replaces the routing from init, which had the fake recording. This one refers to local
        // objects and so has to be dropped before the test returns.
        routing = std::make_unique<MainRouting>(host.get(), meeting.get(), updates.get(), &managerRouting);

        // Meeting A, recorded by its host.
        routing->onStartMeetingAction();
        // The flag and the status are separate in the fake, and a running meeting needs both.
        meeting->inMeeting = true;
        meeting->status = MainRouting::kStatusInMeeting;
        manager.updateRole(4);
        manager.onRecordingStatusChange(1);
        QCOMPARE(manager.getRecordingStatus(), 1);
        QCOMPARE(recorder.pieces.size(), 1);
        const QString folder = QFileInfo(recorder.pieces.first()).path();
        QVERIFY(RecordingLock::isRecordedInto(folder));
        // The recorder fake left only empty files. Real video and sound take their place, since
        // the join runs the manager's real code and needs something to convert.
        QVERIFY(makePiecePair(folder, 1));
        // The switch below must not fall within three seconds of the start, or the guard could
        // refuse the join.
        later(3);
        take();

        // Set up before the switch, so that a question asked during it is counted too.
        QSignalSpy questions(&manager, &RecordingManger::sigMergeQuestion);
        routing->onCloseCurAndJoingNew("880000020", "");
        // Sound stops first, then video, and both while the meeting still runs. The comparison
        // fails if the routing leaves the meeting before the recording is ended.
        QCOMPARE(recorder.calls, (QStringList{"stop sound in meeting", "stop video in meeting"}));
        QVERIFY(meeting->calls.contains("leave"));
        QVERIFY(!RecordingLock::isRecordedInto(folder));
        QCOMPARE(config.getRecording(), false);
        QCOMPARE(manager.getRecordingStatus(), 4);
        QVERIFY(take().contains("home fill 880000020 []"));

        // Meeting B's window shows the manager's status on its record button.
        RecordingButton button;
        connect(&manager, &RecordingManger::sigRecordingStatusChange, &button, &RecordingButton::onStateChanged);
        // The button was connected after the status had changed, so it has missed that signal;
        // this call is what brings it up to the present state.
        manager.updateUI();
        QCOMPARE(button.getState(), 4);
        QVERIFY(button.titleId() != QString("StopRecording"));

        // The join finishes later, so the macro keeps the event loop running while it waits, for
        // up to three minutes (180000 ms).
        QTRY_COMPARE_WITH_TIMEOUT(questions.count(), 1, 180000);
        QCOMPARE(questions.first().at(1).toBool(), true);
        QCOMPARE(questions.first().at(2).toString(), folder);
        // QFileInfo gives size 0 for a missing file, so this one check covers both a file that was
        // not made and an empty one.
        QVERIFY(QFileInfo(folder + "/会议视频.mp4").size() > 0);
        QVERIFY(QDir(folder).entryList({"*.kelodata"}, QDir::Files).isEmpty());
        QVERIFY(config.getUnjoinedRecordings().isEmpty());
        // Windows whose object name begins with Convert may still be open after the join.
        // deleteLater leaves the removal to the event loop instead of deleting widgets while their
        // list is being walked.
        for (QWidget* top : QApplication::topLevelWidgets())
            if (top->objectName().startsWith("Convert"))
                top->deleteLater();
        // Still the two stops from the switch: nothing since then has tried to stop the recorder
        // again.
        QCOMPARE(recorder.calls.size(), 2);
        // The member would otherwise outlive managerRouting and the manager, which end with this
        // function, and cleanup would destroy a routing with dangling pointers.
        routing.reset();
    }

    void updateResult_data() {
        QTest::addColumn<int>("code");
        QTest::addColumn<int>("force");
        QTest::addColumn<QString>("version");
        QTest::addColumn<bool>("dialogVisible");
        QTest::addColumn<QStringList>("expected");
        // A non-zero code hides the tip although the reply names version 3.0.0; the version counts
        // only with code 0.
        QTest::newRow("no new version") << 5001 << 0 << "3.0.0" << false << QStringList{"home update tip hidden=1"};
        QTest::newRow("network error") << 104 << 1 << "3.0.0" << false << QStringList{"home update tip hidden=1"};
        QTest::newRow("new version")
            << 0 << 0 << "3.0.0" << false << QStringList{"tray forced=0", "home update tip hidden=0"};
        // A reply naming no version offers nothing: no mark, no forced dialog.
        QTest::newRow("reply without a version") << 0 << 1 << "" << false << QStringList{"home update tip hidden=1"};
        // The middle of the list is the usual closing of the meeting window. Its own update step
        // only runs a check, because the fake has no new version set, and the forced dialog
        // follows from the result itself.
        QTest::newRow("forced during a meeting")
            << 0 << 1 << "3.0.0" << false
            << QStringList{"tray forced=1", "main hide", "meeting window marked and deleted", "home showNormal",
                           "home clear selection", "update check", "home tip 0", "update manual=0",
                           "update version 3.0.0", "update centred", "home update tip hidden=0"};
        // With the dialog already visible, neither the meeting window nor the dialog is touched
        // again; only the tray and the tip follow the result.
        QTest::newRow("forced, dialog already up")
            << 0 << 1 << "3.0.0" << true << QStringList{"tray forced=1", "home update tip hidden=0"};
    }

    // Update results: a forced update closes the meeting window and shows the dialog.
    void updateResult() {
        QFETCH(int, code);
        QFETCH(int, force);
        QFETCH(QString, version);
        QFETCH(bool, dialogVisible);
        QFETCH(QStringList, expected);
        // Opens a meeting window, so that a forced update has one to close.
        routing->onStartMeetingAction();
        take();
        if (dialogVisible)
            host->visible.insert(Window::Update);
        // The qualified name is needed because the fetched column above is a local variable called
        // version.
        routing->onCheckUpdateResult(code, main_routing_test::version(version, force));
        QCOMPARE(take(), expected);
    }

    // A visible download window wins over both prompts: it is brought up again and no update
    // dialog appears, even when a new version is waiting.
    void updatePrompts_data() {
        QTest::addColumn<QString>("action");
        QTest::addColumn<bool>("downloadVisible");
        QTest::addColumn<bool>("hasNew");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("menu: check")
            << "menu" << false << false << QStringList{"update manual=1", "update centred", "update check"};
        QTest::newRow("menu: download running") << "menu" << true << false << QStringList{"download centred"};
        QTest::newRow("show: nothing new") << "show" << false << false << QStringList();
        QTest::newRow("show: new version")
            << "show" << false << true << QStringList{"update manual=0", "update version 4.0.0", "update centredOnTop"};
        QTest::newRow("show: download running") << "show" << true << true << QStringList{"download centred"};
        QTest::newRow("download") << "download" << false << false << QStringList{"download 4.0.0", "download centred"};
    }

    void updatePrompts() {
        QFETCH(QString, action);
        QFETCH(bool, downloadVisible);
        QFETCH(bool, hasNew);
        QFETCH(QStringList, expected);
        updates->hasNew = hasNew;
        updates->offer = version("4.0.0", 0);
        if (downloadVisible)
            host->visible.insert(Window::Download);
        if (action == "menu")
            routing->onMenuBarUpdateAction();
        else if (action == "show")
            routing->onShowUpdateAction();
        else
            routing->onStartDownloadAction(updates->offer);
        QCOMPARE(take(), expected);
    }

    // The construction's checks: the periodic one, then one now.
    void updateChecksAtStart() {
        routing->startUpdateChecks();
        // The order matters here: false is the periodic check, true the immediate one.
        QCOMPARE(updates->checks, (QList<bool>{false, true}));
    }

    // The id must be a JSON number. The same 77 given as text ends in the general error, as does a
    // reply that is not JSON, while code 2001 keeps its own message.
    void throughTheAdapter_data() {
        QTest::addColumn<QString>("reply");
        QTest::addColumn<QString>("outcome");
        QTest::newRow("found") << R"({"code":0,"data":{"id":77}})" << "home join 77 880000050 [abc]";
        QTest::newRow("not found") << R"({"code":2001})" << "home join error 880000050 joinMeeting_NoExist";
        QTest::newRow("id as text") << R"({"code":0,"data":{"id":"77"}})" << "home join error 880000050 joinMeeting_error";
        QTest::newRow("not JSON") << "<html>" << "home join error 880000050 joinMeeting_error";
    }

    // The real adapter behind the routing: an invite of a later start keeps its codes in the
    // adapter, waits for the login, and is resolved by the adapter's query on its pool; only a
    // well-formed answer with an id joins.
    void throughTheAdapter() {
        QFETCH(QString, reply);
        QFETCH(QString, outcome);
        // The library fake from the test support, not the adapter fake of this namespace. It is
        // declared first, so it is still there while the adapter and the routings built on it are
        // destroyed.
        kelo::test::FakeMeeting library;
        library.setCodeReply(reply.toStdString());
        NCSDKAdapter adapter(&library, nullptr);
        kelo::routing::AdapterRoutingMeeting adapted(&adapter);
        MainRouting real(host.get(), &adapted, updates.get(), recording.get());
        // Carries the adapter's signals to this routing; the answer to the query arrives that way
        // instead of being handed in by the test as elsewhere.
        kelo::routing::connectRoutingSignals(&adapter, nullptr, &real);

        real.onActiveApp("invite_code=880000050&verification_code=abc");
        QCOMPARE(adapter.getInviteCode(), QString("880000050"));
        QCOMPARE(adapter.getMeetingPwd(), QString("abc"));
        QCOMPARE(take(), QStringList{"main forward"});
        // Signed out, the codes are stored but the library must not be asked yet.
        QCOMPARE(library.count("getMeetingIdByCode"), size_t(0));

        NCUser user;
        user.userId = 1001;
        user.cookie = "cookie-1";
        // The login has to be in the adapter before onSignedIn, since the routing asks the adapter
        // whether someone is signed in.
        adapter.setLoginInfo(user);
        real.onSignedIn();
        // The query runs on another thread, so the test waits with the event loop running. The
        // emptiness check comes first because last() needs an entry. "home join" also begins the
        // error lines, so the wait ends on either outcome.
        QTRY_VERIFY(!host->calls.isEmpty() && host->calls.last().startsWith("home join"));
        QCOMPARE(host->calls.last(), outcome);
        QCOMPARE(library.count("getMeetingIdByCode"), size_t(1));
        // Lets tasks still on the pool finish before the adapter and the library fake they use go
        // out of scope.
        adapter.waitForPoolTasks();
    }

    // The enum is stored as int because a QTest column needs a type known to Qt's meta-type
    // system; the test casts it back.
    void presentWidget_data() {
        QTest::addColumn<int>("how");
        QTest::addColumn<bool>("visible");
        QTest::addColumn<bool>("onTop");
        QTest::newRow("show") << int(Present::Show) << true << false;
        QTest::newRow("hide") << int(Present::Hide) << false << false;
        QTest::newRow("forward") << int(Present::BringForward) << true << false;
        QTest::newRow("normal, activated") << int(Present::ShowNormalActivateRaise) << true << false;
        QTest::newRow("centred") << int(Present::ShowCentredRaise) << true << false;
        QTest::newRow("centred on top") << int(Present::ShowCentredOnTop) << true << true;
    }

    // The Qt calls behind each way of presenting a window; a missing window is left alone.
    void presentWidget() {
        QFETCH(int, how);
        QFETCH(bool, visible);
        QFETCH(bool, onTop);
        QWidget window;
        window.resize(200, 100);
        // Shown beforehand, so that the hide row has a visible window to hide.
        window.show();
        kelo::routing::presentWidget(&window, static_cast<Present>(how));
        QCOMPARE(window.isVisible(), visible);
        QCOMPARE(bool(window.windowFlags() & Qt::WindowStaysOnTopHint), onTop);
        // Nothing to compare: the call must simply return without touching the null pointer.
        kelo::routing::presentWidget(nullptr, static_cast<Present>(how));
    }

    // A later start brings the window forward: a minimised window comes back normal, raised
    // above the others and active.
    void bringForwardRaisesAndActivates() {
        QWidget window;
        window.resize(200, 100);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QWidget other;
        other.resize(200, 100);
        other.show();
        // Another window takes the activation first; otherwise the window under test might still
        // be the active one and the last check would prove little.
        other.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&other));
        window.showMinimized();
        // The window system minimises in its own time, so the state is polled before the window is
        // brought forward.
        QTRY_VERIFY(window.isMinimized());
        kelo::routing::presentWidget(&window, Present::BringForward);
        QVERIFY(QTest::qWaitForWindowActive(&window));
        QVERIFY(!window.isMinimized());
        QVERIFY(window.isVisible());
        QCOMPARE(QApplication::activeWindow(), &window);
    }

    // Small reactions of the meeting and cast windows.
    void windowReactions() {
        // Without a meeting window the end of a share has nothing to show. The steps that follow
        // repeat it with a window, where only the end of a share, not its start, brings the window
        // up.
        routing->onShareStatusChanged(false);
        QCOMPARE(take(), QStringList());
        host->meetingWindow = true;
        routing->onShareStatusChanged(true);
        QCOMPARE(take(), QStringList());
        routing->onShareStatusChanged(false);
        QCOMPARE(take(), QStringList{"meeting showActivate"});
        // With a meeting window this does nothing; once the window is gone, the same call below
        // shows the home window with its tip.
        routing->shareKickSuccess();
        QCOMPARE(take(), QStringList());
        host->meetingWindow = false;
        routing->shareKickSuccess();
        routing->showJoinWidget("880000030");
        routing->onUpdateTip(2);
        routing->onMainWndHide();
        routing->createMeetingFailTip();
        QCOMPARE(take(), (QStringList{"home normal with tip", "home join panel 880000030", "home tip 2", "home hide",
                                      "toast start meeting fail"}));
    }
};

} // namespace main_routing_test

// Creates the QApplication that the widget tests need. The moc output is included below because
// the class with Q_OBJECT is declared in a source file and not in a header.
QTEST_MAIN(main_routing_test::MainRoutingTest)
#include "main_routing_test.moc"
