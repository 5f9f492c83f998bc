// CastStateMachine: the decisions of casting this computer's screen into a meeting by its code,
// without the window. The cast window feeds it clicks and the meeting adapter's answers and
// draws what it reports; tests drive it directly.
//
//   Idle --start--> Resolving --code found--> Joining --own join result 0--> Casting
//     ^                 |                        |                             |
//     +-- failure ------+------------------------+---- stop / take-over / end -+
//
// - A code is resolved through the adapter's result record: only a found meeting id (code 0 and
//   an id) goes on to the share; every other answer is an error text and leaves no meeting id.
// - Only the join result of the cast it started counts: none is awaited outside Joining, and a
//   result naming another meeting is some other meeting's.
// - The one-second clock and the keep-awake hold run exactly while Casting.
// - The two-second click guard applies to clicks on start and stop only; a stop that comes from
//   the meeting (the leave notice) is never refused.
//
// GUI thread only.
#pragma once

#include <QObject>
#include <QString>
#include <QTimer>

#include <cstdint>
#include <functional>

#include "doors/adapter/meeting_user.h"

namespace kelo {
namespace cast {

enum class CastState { Idle, Resolving, Joining, Casting };

// Why a started cast ended.
enum class CastEnd {
    Stopped,    // stopped here, or the meeting was left or closed
    TakenOver,  // another member took the share over, or this user was removed
    ShareEnded, // the own share ended by itself
};

// Where a stop request comes from.
enum class StopOrigin {
    Click,  // the stop button, the floating toolbar or the home page's end button: guarded
    Notice, // the meeting was left or closed: never refused
};

// What the machine asks of the meeting adapter and the desktop. Every member must be set.
struct CastPorts {
    // Asks for the meeting of code; the answer comes to onCodeResolved with the returned number.
    std::function<quint64(const QString& code)> resolveCode;
    // Shares the screen into the meeting as a cast.
    std::function<void(uint64_t meetingId, const QString& password)> startCast;
    std::function<void()> stopShare;
    std::function<bool()> isInMeeting;
    std::function<void()> leaveMeeting;
    // Holds (true) or releases (false) the display awake.
    std::function<void(bool on)> keepAwake;
    // Tells the rest of the program whether this client casts its screen.
    std::function<void(bool casting)> announceCast;
};

class CastStateMachine : public QObject {
    Q_OBJECT
public:
    static constexpr uint32_t kClickGuardSeconds = 2;
    static constexpr int kClockIntervalMs = 1000;

    explicit CastStateMachine(CastPorts ports, QObject* parent = nullptr);
    // Ends a running cast's clock and keep-awake hold.
    ~CastStateMachine() override;

    CastState state() const { return m_state; }
    // The meeting being cast into or awaited (0 when idle or resolving).
    uint64_t castMeetingId() const { return m_castMeetingId; }
    // The code as given to the last start that was asked.
    QString meetingCode() const { return m_code; }
    QString password() const { return m_password; }
    bool isClockRunning() const { return m_clock.isActive(); }
    bool isKeepingAwake() const { return m_keepingAwake; }
    // "hh:mm:ss" since the meeting's start, hours not wrapped ("00:00:00" when not casting).
    QString elapsedText() const;

    void setPassword(const QString& password) { m_password = password; }

    // A start click for code (blanks are dropped). Refused (false, nothing asked) while offline,
    // within the click guard, outside Idle or for an empty code.
    bool start(const QString& code, bool online);
    // The adapter's answer to a code query; answers to other queries are left alone.
    void onCodeResolved(quint64 request, const MeetingCodeResult& result);
    // The adapter's join result (time stamp in ms since the epoch, 0 when unknown).
    void onJoinResult(uint32_t rescode, uint64_t meetingId, double startMs);
    // Stops the cast, or its start while the code is resolved or the join awaited. False when
    // there was nothing to stop or a click came within the guard.
    bool stop(StopOrigin origin);
    // Gives up a start while its code is resolved or its join awaited (the window was left);
    // emits nothing. False when no start was under way.
    bool cancelStart();
    // The own share was taken over by another member, or this user was removed.
    void onOwnShareKicked();
    // The own share ended by itself.
    void onOwnShareEnded();
    // One step of the elapsed-time clock.
    void tick();

signals:
    void stateChanged(kelo::cast::CastState state);
    // A start failed; errorId is a translation id of the cast window.
    void failed(QString errorId);
    void castStarted();
    void castEnded(kelo::cast::CastEnd reason);
    // A stop request ended the cast or its start.
    void stopped();
    void elapsedChanged(QString text);

private:
    bool clickAllowed(const char* refusal);
    void setState(CastState state);
    // Leaves Casting: clock and keep-awake off, the cast no longer announced.
    void endCasting();

    CastPorts m_ports;
    CastState m_state = CastState::Idle;
    uint64_t m_castMeetingId = 0;
    quint64 m_pendingRequest = 0;
    QString m_code;
    QString m_password;
    uint32_t m_lastClick = 0;
    double m_startMs = 0;
    bool m_keepingAwake = false;
    QTimer m_clock;
};

// Seconds as "%02d:%02d:%02d", hours not wrapped (90000 -> "25:00:00").
QString formatElapsed(uint64_t seconds);
// The error text id for a code query's answer, nullptr for a found meeting: "error_net" for 3,
// "joinMeeting_NoExist" for 2001, "joinMeeting_error" for anything else.
const char* codeErrorId(const MeetingCodeResult& result);
// The error text id for a failed join result code.
const char* joinErrorId(uint32_t rescode);

// The network tip of the cast window, checked every five seconds.
struct NetTipDecision {
    enum Action {
        Keep,   // leave the tip as it is
        Show,   // show textId in color
        ShowAsIs, // show the tip with its present text
        Clear,  // empty and hide it
        Hide,   // hide it, text kept
    } action = Keep;
    const char* textId = nullptr;
    const char* color = nullptr;
};
// sharing: the adapter shares; avd: the meeting's audio vendor (2: the second vendor, not
// checked); level: the adapter's network level; showsKickText: the tip shows the take-over text,
// which stays until the next cast.
NetTipDecision netTipFor(bool sharing, uint32_t avd, int level, bool showsKickText);

} // namespace cast
} // namespace kelo

Q_DECLARE_METATYPE(kelo::cast::CastState)
Q_DECLARE_METATYPE(kelo::cast::CastEnd)
