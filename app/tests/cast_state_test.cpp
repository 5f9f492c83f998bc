// The cast-by-code state machine as tables of scripts: start, code resolved, joined, casting,
// the stop from each state (click and meeting notice), failed resolutions and joins, join results
// of other meetings, the click guard on the base clock, take-over and the own share's end; the
// elapsed-time text and the network tip.
#include <QStringList>
#include <QtTest>

#include <support/manual_clock.h>

#include "home/cast/cast_state_machine.h"

using kelo::cast::CastEnd;
using kelo::cast::CastState;
using kelo::cast::CastStateMachine;
using kelo::cast::NetTipDecision;
using kelo::cast::StopOrigin;

namespace cast_state_test {

// The text appears in the "ended ..." log lines, so it must match what the scripts expect. The
// switch has no default, which lets a compiler warn when a new CastEnd value lacks a case; a value
// outside the enum gives "?".
const char* endName(CastEnd end) {
    switch (end) {
    case CastEnd::Stopped:
        return "Stopped";
    case CastEnd::TakenOver:
        return "TakenOver";
    case CastEnd::ShareEnded:
        return "ShareEnded";
    }
    return "?";
}

// Gives the words used in the "state" column of scripts_data(). The word "Casting" also decides in
// scripts() whether the clock and keep-awake must be on, so renaming it here means changing it
// there too.
const char* stateName(CastState state) {
    switch (state) {
    case CastState::Idle:
        return "Idle";
    case CastState::Resolving:
        return "Resolving";
    case CastState::Joining:
        return "Joining";
    case CastState::Casting:
        return "Casting";
    }
    return "?";
}

// The machine over recording ports: every port call and every signal becomes one line.
struct Rig {
    // Declared before the machine because members are destroyed in reverse order: the machine goes
    // first, and its destructor still calls keepAwake, which writes to the log.
    kelo::test::ManualClock clock;
    QStringList log;
    // No step changes this, so the machine is told it is in a meeting throughout each script.
    bool inMeeting = true;
    // Number of the newest code query. It is raised before it is returned, so the first query is 1
    // and an answer can be matched to its question.
    quint64 lastRequest = 0;
    std::unique_ptr<CastStateMachine> machine;

    // The ports and signal handlers capture this, so a Rig must stay at the address where it was
    // built; the tests keep it as a local variable and never move it.
    Rig() {
        kelo::cast::CastPorts ports;
        ports.resolveCode = [this](const QString& code) {
            log << "resolve " + code;
            return ++lastRequest;
        };
        ports.startCast = [this](uint64_t mid, const QString& pwd) {
            log << QStringLiteral("startCast %1 %2").arg(mid).arg(pwd);
        };
        ports.stopShare = [this] { log << "stopShare"; };
        ports.isInMeeting = [this] { return inMeeting; };
        ports.leaveMeeting = [this] { log << "leave"; };
        ports.keepAwake = [this](bool on) { log << QStringLiteral("awake %1").arg(on ? 1 : 0); };
        ports.announceCast = [this](bool on) { log << QStringLiteral("announce %1").arg(on ? 1 : 0); };
        // The ports are moved into the machine, so they must all be filled in before this line.
        machine = std::make_unique<CastStateMachine>(std::move(ports));
        machine->setPassword("pw");
        // These connections have no receiver object and therefore run directly inside the emit.
        // Signals land in the log between the port calls in their true order, which the expected
        // logs rely on.
        QObject::connect(machine.get(), &CastStateMachine::failed, [this](const QString& id) { log << "failed " + id; });
        QObject::connect(machine.get(), &CastStateMachine::castStarted, [this] { log << "started"; });
        QObject::connect(machine.get(), &CastStateMachine::castEnded,
                         [this](CastEnd end) { log << QStringLiteral("ended %1").arg(endName(end)); });
        QObject::connect(machine.get(), &CastStateMachine::stopped, [this] { log << "stopped"; });
    }

    // Runs one step of a script: "start CODE" (blanks kept), "offline CODE", "resolve CODE MID" (the answer to
    // the last query), "stale CODE MID" (an answer to an earlier query), "join RESCODE MID",
    // "click", "notice", "cancel", "kicked", "ended", "advance SECONDS", "mark" (a line in the log).
    void step(const QString& text) {
        // Missing words read as an empty string or 0 instead of failing. Runs of blanks collapse,
        // so a code is rejoined with single blanks: "start 880 001" passes "880 001", and the
        // logged "resolve 880001" shows that the machine removes the blank.
        const QStringList w = text.split(' ', Qt::SkipEmptyParts);
        const QString op = w.value(0);
        if (op == "start") {
            machine->start(w.mid(1).join(' '), true);
        } else if (op == "offline") {
            machine->start(w.mid(1).join(' '), false);
        } else if (op == "resolve" || op == "stale") {
            MeetingCodeResult r;
            r.code = w.value(1).toInt();
            r.meetingId = w.value(2).toULongLong();
            // A stale answer carries the number before the newest one, so the script needs two
            // queries first. With queries 1 and 2 sent, "stale 0 55" answers 1 while the machine
            // waits for 2.
            machine->onCodeResolved(op == "resolve" ? lastRequest : lastRequest - 1, r);
        } else if (op == "join") {
            // The last argument is the meeting's start time; 0 means unknown, so the elapsed time
            // counts from the join. elapsedTime() calls onJoinResult itself when it needs a real
            // start time.
            machine->onJoinResult(w.value(1).toUInt(), w.value(2).toULongLong(), 0);
        } else if (op == "click") {
            machine->stop(StopOrigin::Click);
        } else if (op == "notice") {
            machine->stop(StopOrigin::Notice);
        } else if (op == "cancel") {
            machine->cancelStart();
        } else if (op == "kicked") {
            machine->onOwnShareKicked();
        } else if (op == "ended") {
            machine->onOwnShareEnded();
        } else if (op == "advance") {
            // Scripts count in seconds, the clock in milliseconds: "advance 2" moves it by 2000.
            clock.advance(w.value(1).toULongLong() * 1000);
        } else if (op == "mark") {
            log << "--";
        } else {
            // Fails the test on an unknown word, so a typo in a script cannot pass as a step that
            // does nothing.
            QTest::qFail(qPrintable("unknown step " + text), __FILE__, __LINE__);
        }
    }
    void run(const QString& script) {
        for (const QString& s : script.split(';', Qt::SkipEmptyParts)) {
            step(s.trimmed());
        }
    }
};

} // namespace cast_state_test

using namespace cast_state_test;

// Each slot with a _data partner runs once per row of that partner. Every run builds its own Rig,
// so no state, click time or query number carries over from one row to the next.
class CastStateTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { qRegisterMetaType<CastEnd>(); }

    // Each script ends in a state, a meeting id and a log of port calls and signals.
    void scripts_data() {
        QTest::addColumn<QString>("script");
        QTest::addColumn<QString>("state");
        // The values streamed into a row must have exactly the column's type, hence 0ULL and 77ULL
        // in the rows; the column names must match the QFETCH names in scripts().
        QTest::addColumn<qulonglong>("meetingId");
        QTest::addColumn<QString>("log");

        // No time passes in this prefix, so a following "advance 2" is two seconds after both the
        // start click and the join. The closing mark separates the log of the start from whatever
        // the later steps cause.
        const QString toCasting = "start 880 001; resolve 0 77; join 0 77; mark";
        // Start, resolution, join.
        QTest::newRow("start asks for the code") << "start 880 001" << "Resolving" << 0ULL << "resolve 880001";
        QTest::newRow("a found code starts the cast") << "start 880001; resolve 0 77" << "Joining" << 77ULL
                                                    << "resolve 880001|startCast 77 pw";
        QTest::newRow("the own join result: casting")
            << "start 880001; resolve 0 77; join 0 77" << "Casting" << 77ULL
            << "resolve 880001|startCast 77 pw|awake 1|announce 1|started";
        QTest::newRow("offline: nothing asked") << "offline 880001" << "Idle" << 0ULL << "";
        QTest::newRow("empty code: nothing asked") << "start  " << "Idle" << 0ULL << "";

        // Failed resolutions: an error text, no meeting id, nothing shared.
        QTest::newRow("code unknown") << "start 1; resolve 2001 0" << "Idle" << 0ULL
                                      << "resolve 1|failed joinMeeting_NoExist";
        QTest::newRow("empty answer") << "start 1; resolve 3 0" << "Idle" << 0ULL << "resolve 1|failed error_net";
        QTest::newRow("no answer") << "start 1; resolve 2 0" << "Idle" << 0ULL << "resolve 1|failed joinMeeting_error";
        QTest::newRow("bad answer") << "start 1; resolve 4 0" << "Idle" << 0ULL << "resolve 1|failed joinMeeting_error";
        QTest::newRow("service code is never an id")
            << "start 1; resolve 2002 0" << "Idle" << 0ULL << "resolve 1|failed joinMeeting_error";
        // A success code alone is not enough: without a meeting id there is nothing to join, so it
        // ends as a failure and startCast is not called.
        QTest::newRow("code 0 without id") << "start 1; resolve 0 0" << "Idle" << 0ULL
                                           << "resolve 1|failed joinMeeting_error";
        QTest::newRow("failed resolution resets an earlier cast's id")
            << toCasting + "; advance 2; click; advance 2; start 2; resolve 2001 0" << "Idle" << 0ULL
            << "resolve 880001|startCast 77 pw|awake 1|announce 1|started|--|awake 0|announce 0|stopShare|ended "
               "Stopped|stopped|resolve 2|failed joinMeeting_NoExist";
        QTest::newRow("answer to an earlier query left alone")
            << "start 1; resolve 2001 0; advance 2; start 2; stale 0 55" << "Resolving" << 0ULL
            << "resolve 1|failed joinMeeting_NoExist|resolve 2";

        // Join results: only the cast's own counts.
        QTest::newRow("a normal meeting's join result while idle") << "join 0 55" << "Idle" << 0ULL << "";
        QTest::newRow("another meeting's join result while joining")
            << "start 1; resolve 0 77; join 0 55" << "Joining" << 77ULL << "resolve 1|startCast 77 pw";
        QTest::newRow("another meeting's failure while joining")
            << "start 1; resolve 0 77; join 2004 55" << "Joining" << 77ULL << "resolve 1|startCast 77 pw";
        // Id 0 cannot be told apart by meeting, so a failure with it counts against the running
        // join. The share was already requested, which is why stopShare comes before the error.
        QTest::newRow("a failure without meeting id is the cast's")
            << "start 1; resolve 0 77; join 2 0" << "Idle" << 0ULL
            << "resolve 1|startCast 77 pw|stopShare|failed join_meeting_fail";
        QTest::newRow("locked") << "start 1; resolve 0 77; join 2004 77" << "Idle" << 0ULL
                                << "resolve 1|startCast 77 pw|stopShare|failed join_meeting_locked";
        QTest::newRow("not there") << "start 1; resolve 0 77; join 2001 77" << "Idle" << 0ULL
                                   << "resolve 1|startCast 77 pw|stopShare|failed join_meeting_not_exist";
        QTest::newRow("full") << "start 1; resolve 0 77; join 2003 77" << "Idle" << 0ULL
                              << "resolve 1|startCast 77 pw|stopShare|failed join_meeting_full";
        QTest::newRow("wrong password") << "start 1; resolve 0 77; join 2011 77" << "Idle" << 0ULL
                                        << "resolve 1|startCast 77 pw|stopShare|failed meetingPwd_error";
        QTest::newRow("a join result while casting") << toCasting + "; join 0 77" << "Casting" << 77ULL
                                                     << "resolve 880001|startCast 77 pw|awake 1|announce 1|started|--";

        // Stops from each state.
        QTest::newRow("idle: click") << "advance 5; click" << "Idle" << 0ULL << "";
        QTest::newRow("idle: notice") << "notice" << "Idle" << 0ULL << "";
        // The answer carries the right query number but arrives after the stop, so it must not
        // start a cast. Nothing was shared yet, hence neither stopShare nor "ended" in the log.
        QTest::newRow("resolving: click") << "start 1; advance 2; click; resolve 0 77" << "Idle" << 0ULL
                                          << "resolve 1|stopped";
        // While the code is being resolved the cast has no meeting yet, so a notice cannot concern
        // it and the start goes on.
        QTest::newRow("resolving: another meeting's notice")
            << "start 1; notice; resolve 0 77" << "Joining" << 77ULL << "resolve 1|startCast 77 pw";
        // The late result has the cast's own id 77 and reports success, yet it must not bring back
        // a cast that was stopped.
        QTest::newRow("joining: click, then the late join result")
            << "start 1; resolve 0 77; advance 2; click; join 0 77" << "Idle" << 0ULL
            << "resolve 1|startCast 77 pw|stopShare|stopped";
        QTest::newRow("joining: notice") << "start 1; resolve 0 77; notice" << "Idle" << 0ULL
                                         << "resolve 1|startCast 77 pw|stopShare|stopped";
        QTest::newRow("casting: click within 2 s refused") << toCasting + "; advance 1; click" << "Casting" << 77ULL
                                                           << "resolve 880001|startCast 77 pw|awake 1|announce 1|started|--";
        QTest::newRow("casting: click after 2 s")
            << toCasting + "; advance 2; click" << "Idle" << 0ULL
            << "resolve 880001|startCast 77 pw|awake 1|announce 1|started|--|awake 0|announce 0|stopShare|ended "
               "Stopped|stopped";
        QTest::newRow("casting: the leave notice is never refused")
            << toCasting + "; notice" << "Idle" << 0ULL
            << "resolve 880001|startCast 77 pw|awake 1|announce 1|started|--|awake 0|announce 0|stopShare|ended "
               "Stopped|stopped";
        QTest::newRow("casting: a second click stops nothing more")
            << toCasting + "; advance 2; click; mark; advance 2; click; notice" << "Idle" << 0ULL
            << "resolve 880001|startCast 77 pw|awake 1|announce 1|started|--|awake 0|announce 0|stopShare|ended "
               "Stopped|stopped|--";

        // Unlike a click, cancel emits no "stopped" and needs no two-second wait.
        QTest::newRow("resolving: cancel, then the answer") << "start 1; cancel; resolve 0 77" << "Idle" << 0ULL
                                                            << "resolve 1";
        QTest::newRow("joining: cancel") << "start 1; resolve 0 77; cancel; join 0 77" << "Idle" << 0ULL
                                         << "resolve 1|startCast 77 pw|stopShare";
        QTest::newRow("casting: cancel is no stop") << toCasting + "; cancel" << "Casting" << 77ULL
                                                    << "resolve 880001|startCast 77 pw|awake 1|announce 1|started|--";

        // Endings that come from the meeting.
        QTest::newRow("taken over: leaves the meeting")
            << toCasting + "; kicked" << "Idle" << 0ULL
            << "resolve 880001|startCast 77 pw|awake 1|announce 1|started|--|awake 0|announce 0|ended TakenOver|leave";
        QTest::newRow("taken over while idle changes nothing") << "kicked" << "Idle" << 0ULL << "";
        // The cast never reached Casting, so this is reported as a failed join, with no "ended"
        // line and no keep-awake to release.
        QTest::newRow("taken over while joining")
            << "start 1; resolve 0 77; kicked" << "Idle" << 0ULL
            << "resolve 1|startCast 77 pw|stopShare|failed join_meeting_fail";
        // Here "ended" comes before stopShare, while a stop by click calls stopShare first. The
        // logs fix both orders.
        QTest::newRow("own share ended: clock and keep-awake stop too")
            << toCasting + "; ended" << "Idle" << 0ULL
            << "resolve 880001|startCast 77 pw|awake 1|announce 1|started|--|awake 0|announce 0|ended "
               "ShareEnded|stopShare";
        QTest::newRow("own share ended while idle") << "ended" << "Idle" << 0ULL << "";

        // The start click guard.
        QTest::newRow("second start within 2 s refused")
            << "start 1; resolve 2001 0; advance 1; start 1" << "Idle" << 0ULL << "resolve 1|failed joinMeeting_NoExist";
        // The clock stands at exactly 2000 ms, so the limit itself is already allowed; the row
        // above is refused at 1000 ms.
        QTest::newRow("second start after 2 s")
            << "start 1; resolve 2001 0; advance 2; start 1" << "Resolving" << 0ULL
            << "resolve 1|failed joinMeeting_NoExist|resolve 1";
        // Five seconds are well past the click guard, so the refusal here comes from the Casting
        // state alone.
        QTest::newRow("start while casting refused") << toCasting + "; advance 5; start 2" << "Casting" << 77ULL
                                                     << "resolve 880001|startCast 77 pw|awake 1|announce 1|started|--";
    }

    void scripts() {
        QFETCH(QString, script);
        QFETCH(QString, state);
        QFETCH(qulonglong, meetingId);
        QFETCH(QString, log);
        Rig rig;
        rig.run(script);
        // Compared first because QCOMPARE leaves the test at the first mismatch, and the log tells
        // most about what went wrong.
        QCOMPARE(rig.log.join('|'), log);
        QCOMPARE(QString(stateName(rig.machine->state())), state);
        QCOMPARE(qulonglong(rig.machine->castMeetingId()), meetingId);
        // The clock and keep-awake must be on exactly while casting, so both follow from the
        // expected state and need no columns.
        const bool casting = state == "Casting";
        QCOMPARE(rig.machine->isClockRunning(), casting);
        QCOMPARE(rig.machine->isKeepingAwake(), casting);
    }

    // The elapsed time counts from the meeting's start (or the join when unknown), hours unwrapped,
    // and the one-second clock reports it.
    void elapsedTime() {
        QCOMPARE(kelo::cast::formatElapsed(0), QString("00:00:00"));
        QCOMPARE(kelo::cast::formatElapsed(3661), QString("01:01:01"));
        QCOMPARE(kelo::cast::formatElapsed(90000), QString("25:00:00"));
        QCOMPARE(kelo::cast::formatElapsed(360000), QString("100:00:00"));

        Rig rig;
        QStringList texts;
        QObject::connect(rig.machine.get(), &CastStateMachine::elapsedChanged, [&](const QString& t) { texts << t; });
        rig.run("start 1; resolve 0 77");
        // Puts the start 90000 s, or 25 hours, before the clock's present time. Advancing by 61 s
        // then gives 90061 s, which is "25:01:01".
        const double started = double(rig.clock.wallMs()) - 90000.0 * 1000.0;
        rig.machine->onJoinResult(0, 77, started);
        // Read before the event loop runs, so the first text must be sent by the join itself and
        // not by a later tick. value(0) yields an empty string if none came.
        QCOMPARE(texts.value(0), QString("25:00:00"));
        rig.clock.advance(61000);
        // Advancing the manual clock does not deliver a tick; the event loop has to run until the
        // next one reports the new time.
        QTRY_VERIFY_WITH_TIMEOUT(texts.contains("25:01:01"), 10000);

        // A start time in the future counts as now; an unknown one is the join's time.
        Rig later;
        later.run("start 1; resolve 0 77");
        later.machine->onJoinResult(0, 77, double(later.clock.wallMs()) + 5000.0);
        QCOMPARE(later.machine->elapsedText(), QString("00:00:00"));
        Rig unknown;
        unknown.run("start 1; resolve 0 77; join 0 77; advance 7");
        // No event loop runs in between, so elapsedText() has to work out the time when asked, not
        // repeat the last tick.
        QCOMPARE(unknown.machine->elapsedText(), QString("00:00:07"));
        unknown.run("notice");
        QCOMPARE(unknown.machine->elapsedText(), QString("00:00:00"));
    }

    // The machine going away while casting lets the display sleep again.
    void destructionReleasesKeepAwake() {
        Rig rig;
        rig.run("start 1; resolve 0 77; join 0 77; mark");
        // Only the machine is destroyed; the log belongs to the Rig and can still be read.
        rig.machine.reset();
        QCOMPARE(rig.log.last(), QString("awake 0"));
    }

    void networkTip_data() {
        QTest::addColumn<bool>("sharing");
        QTest::addColumn<uint>("avd");
        QTest::addColumn<int>("level");
        QTest::addColumn<bool>("kickText");
        QTest::addColumn<int>("action");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("color");
        QTest::newRow("poor") << true << 0u << 4 << false << int(NetTipDecision::Show) << "net_check_good" << "#FFBF2F";
        QTest::newRow("very poor") << true << 0u << 5 << false << int(NetTipDecision::Show) << "net_check_bad" << "#FF6059";
        // The take-over text is present here too, but a bad level replaces it; only a good level
        // or the end of sharing leaves it standing.
        QTest::newRow("disconnected") << true << 1u << 6 << true << int(NetTipDecision::Show) << "net_check_error"
                                      << "#FF6059";
        QTest::newRow("beyond") << true << 0u << 7 << false << int(NetTipDecision::ShowAsIs) << "" << "";
        QTest::newRow("good again") << true << 0u << 2 << false << int(NetTipDecision::Clear) << "" << "";
        QTest::newRow("good, take-over text stays") << true << 0u << 2 << true << int(NetTipDecision::Keep) << "" << "";
        // Level 6 would show an error with avd 0 or 1; with 2 the level is ignored and the tip
        // stays as it is.
        QTest::newRow("second vendor not checked") << true << 2u << 6 << false << int(NetTipDecision::Keep) << "" << "";
        QTest::newRow("not sharing") << false << 0u << 6 << false << int(NetTipDecision::Hide) << "" << "";
        QTest::newRow("not sharing, take-over text stays") << false << 0u << 6 << true << int(NetTipDecision::Keep)
                                                           << "" << "";
    }

    void networkTip() {
        QFETCH(bool, sharing);
        QFETCH(uint, avd);
        QFETCH(int, level);
        QFETCH(bool, kickText);
        QFETCH(int, action);
        QFETCH(QString, text);
        QFETCH(QString, color);
        const NetTipDecision d = kelo::cast::netTipFor(sharing, avd, level, kickText);
        QCOMPARE(int(d.action), action);
        // A null id and an empty one both compare equal to the empty column.
        QCOMPARE(QString::fromLatin1(d.textId), text);
        QCOMPARE(QString::fromLatin1(d.color), color);
    }
};

// Runs on a core application without a display, which still provides the event loop that
// elapsedTime() waits on.
QTEST_GUILESS_MAIN(CastStateTest)
#include "cast_state_test.moc"
