/*
 * Takes one cast at a time from a meeting code to a running share and back to idle. A start sends
 * the code query, the answers to the query and to the join move the cast on, and the handlers
 * check the state first, so late or foreign answers are dropped. On the way back to Idle the
 * meeting id is cleared and the state changed before a port is called or a result emitted, so
 * whoever reacts finds the cast already over.
 */
#include "home/cast/cast_state_machine.h"

#include <cmath>

#include <journal/xlog.h>
#include <norvicore/clock.h>

namespace kelo {
namespace cast {

namespace {

constexpr int kCastShareType = 1;
constexpr int kAnswerEmpty = 3;
constexpr int kCodeUnknown = 2001;

const char* stateName(CastState state) {
    switch (state) {
    case CastState::Idle:
        return "idle";
    case CastState::Resolving:
        return "resolving";
    case CastState::Joining:
        return "joining";
    case CastState::Casting:
        return "casting";
    }
    return "?";
}

} // namespace

// Two digits are a minimum width: 3725 gives "01:02:05" and 360000 gives "100:00:00".
QString formatElapsed(uint64_t seconds) {
    const uint64_t hours = seconds / 3600;
    const int minutes = static_cast<int>((seconds % 3600) / 60);
    const int secs = static_cast<int>(seconds % 60);
    return QStringLiteral("%1:%2:%3")
        .arg(hours, 2, 10, QLatin1Char('0'))
        .arg(minutes, 2, 10, QLatin1Char('0'))
        .arg(secs, 2, 10, QLatin1Char('0'));
}

// The macro returns the bare id and only marks it for the translation tools; the cast window looks
// it up later in the same context. An answer with code 0 that is still not ok() falls through to
// the last text.
const char* codeErrorId(const MeetingCodeResult& result) {
    if (result.ok()) {
        return nullptr;
    }
    if (result.code == kAnswerEmpty) {
        return QT_TRANSLATE_NOOP("KeloCastScreenWidget", "error_net");
    }
    if (result.code == kCodeUnknown) {
        return QT_TRANSLATE_NOOP("KeloCastScreenWidget", "joinMeeting_NoExist");
    }
    return QT_TRANSLATE_NOOP("KeloCastScreenWidget", "joinMeeting_error");
}

// Expects a failure code: 0 would come out as "join_meeting_fail" too, so onJoinResult tests for
// success first.
const char* joinErrorId(uint32_t rescode) {
    switch (rescode) {
    case 2004:
        return QT_TRANSLATE_NOOP("KeloCastScreenWidget", "join_meeting_locked");
    case 2001:
        return QT_TRANSLATE_NOOP("KeloCastScreenWidget", "join_meeting_not_exist");
    case 2003:
        return QT_TRANSLATE_NOOP("KeloCastScreenWidget", "join_meeting_full");
    case 2011:
        return QT_TRANSLATE_NOOP("KeloCastScreenWidget", "meetingPwd_error");
    default:
        return QT_TRANSLATE_NOOP("KeloCastScreenWidget", "join_meeting_fail");
    }
}

// While sharing, levels 4 to 6 replace whatever the tip shows, the take-over text included; below
// 4 the tip is cleared unless it holds that text. With avd 0, level 5 gives "net_check_bad" in
// #FF6059 and level 3 gives Clear.
NetTipDecision netTipFor(bool sharing, uint32_t avd, int level, bool showsKickText) {
    NetTipDecision d;
    if (!sharing) {
        d.action = showsKickText ? NetTipDecision::Keep : NetTipDecision::Hide;
        return d;
    }
    if (avd == 2) {
        return d; // the second vendor's audio gives no level here
    }
    if (level == 4) {
        d = {NetTipDecision::Show, QT_TRANSLATE_NOOP("KeloCastScreenWidget", "net_check_good"), "#FFBF2F"};
    } else if (level == 5) {
        d = {NetTipDecision::Show, QT_TRANSLATE_NOOP("KeloCastScreenWidget", "net_check_bad"), "#FF6059"};
    } else if (level == 6) {
        d = {NetTipDecision::Show, QT_TRANSLATE_NOOP("KeloCastScreenWidget", "net_check_error"), "#FF6059"};
    } else if (level >= 7) {
        d.action = NetTipDecision::ShowAsIs;
    } else {
        d.action = showsKickText ? NetTipDecision::Keep : NetTipDecision::Clear;
    }
    return d;
}

CastStateMachine::CastStateMachine(CastPorts ports, QObject* parent) : QObject(parent), m_ports(std::move(ports)) {
    // The names are spelled as in the signal signatures, because string-based and queued
    // connections find the types by that text.
    qRegisterMetaType<kelo::cast::CastState>("kelo::cast::CastState");
    qRegisterMetaType<kelo::cast::CastEnd>("kelo::cast::CastEnd");
    m_clock.setInterval(kClockIntervalMs);
    connect(&m_clock, &QTimer::timeout, this, &CastStateMachine::tick);
}

CastStateMachine::~CastStateMachine() {
    m_clock.stop();
    // The hold lies behind a port and would outlast this object if it were destroyed in the middle
    // of a cast.
    if (m_keepingAwake) {
        m_keepingAwake = false;
        m_ports.keepAwake(false);
    }
}

QString CastStateMachine::elapsedText() const {
    if (m_state != CastState::Casting) {
        return formatElapsed(0);
    }
    // Computed afresh from the start time, so a late or missed tick causes no drift. A start at
    // 1000 ms seen at 66500 ms gives 65 seconds, "00:01:05"; a start still in the future gives
    // zero.
    const double now = static_cast<double>(protoSystemTime64());
    const double ms = now > m_startMs ? now - m_startMs : 0.0;
    return formatElapsed(static_cast<uint64_t>(ms / 1000.0));
}

void CastStateMachine::setState(CastState state) {
    if (state == m_state) {
        return;
    }
    xlog::logi("PC_APP:%d:[%s]: %s -> %s", __LINE__, "CastStateMachine::setState", stateName(m_state),
               stateName(state));
    // The state is stored before the signal, so a directly connected handler already reads the new
    // one. Setting the same state again emits nothing.
    m_state = state;
    emit stateChanged(state);
}

// Start and stop share one time stamp, so a stop click right after a start click is refused as
// well. After a click at second 100, one at 101 is refused and one at 102 passes. A refused click
// leaves the stamp alone, so impatient clicking does not lengthen the wait; 0 means no click yet.
bool CastStateMachine::clickAllowed(const char* refusal) {
    const uint32_t now = protoSystemTimeInSecond();
    if (m_lastClick != 0 && now - m_lastClick < kClickGuardSeconds) {
        xlog::logw("PC_APP:%d:[%s]: %s", __LINE__, "CastStateMachine::clickAllowed", refusal);
        return false;
    }
    m_lastClick = now;
    return true;
}

bool CastStateMachine::start(const QString& code, bool online) {
    if (!online) {
        return false;
    }
    if (m_state != CastState::Idle) {
        xlog::logi("PC_APP:%d:[%s]: busy (%s)", __LINE__, "CastStateMachine::start", stateName(m_state));
        return false;
    }
    QString trimmed = code;
    trimmed.remove(QLatin1Char(' '));
    if (trimmed.isEmpty()) {
        return false;
    }
    // Tested last, because an accepted click sets the stamp: an offline, busy or empty attempt
    // must not use up the guard.
    if (!clickAllowed("press start cast button too frequenty.")) {
        return false;
    }
    m_code = trimmed;
    m_castMeetingId = 0;
    xlog::logi("PC_APP:%d:[%s]: meeting code = %s", __LINE__, "CastStateMachine::start", m_code.toUtf8().constData());
    setState(CastState::Resolving);
    // The answer has to arrive after this call returns, since only then is the request number
    // stored for onCodeResolved to match. A returned 0 counts as a query that was not made.
    m_pendingRequest = m_ports.resolveCode(m_code);
    if (m_pendingRequest == 0) {
        setState(CastState::Idle);
        emit failed(QStringLiteral("joinMeeting_error"));
        return false;
    }
    return true;
}

void CastStateMachine::onCodeResolved(quint64 request, const MeetingCodeResult& result) {
    // A number from an earlier start, since stopped or cancelled, no longer matches and cannot
    // steer the present one.
    if (m_state != CastState::Resolving || request == 0 || request != m_pendingRequest) {
        return;
    }
    m_pendingRequest = 0;
    if (const char* error = codeErrorId(result)) {
        m_castMeetingId = 0;
        setState(CastState::Idle);
        xlog::logi("PC_APP:%d:[%s]: strErrorTip = %s (code %d)", __LINE__, "CastStateMachine::onCodeResolved", error,
                   result.code);
        emit failed(QString::fromLatin1(error));
        return;
    }
    // The id and the state are set before the share is asked for, so a join result that comes
    // during the call is already accepted.
    m_castMeetingId = result.meetingId;
    setState(CastState::Joining);
    m_ports.startCast(m_castMeetingId, m_password);
}

// With a cast into meeting 7, (0, 7) starts it, (2003, 0) and (2003, 7) fail it, while (2003, 9)
// and (0, 0) are left alone.
void CastStateMachine::onJoinResult(uint32_t rescode, uint64_t meetingId, double startMs) {
    if (m_state != CastState::Joining) {
        return; // not a cast of this window's
    }
    // A failed join may not know its meeting; any other id belongs to another meeting.
    const bool ours = meetingId == m_castMeetingId || (rescode != 0 && meetingId == 0);
    if (!ours) {
        xlog::logi("PC_APP:%d:[%s]: join result of meeting %llu left alone (cast %llu)", __LINE__,
                   "CastStateMachine::onJoinResult", static_cast<unsigned long long>(meetingId),
                   static_cast<unsigned long long>(m_castMeetingId));
        return;
    }
    if (rescode != 0) {
        const char* error = joinErrorId(rescode);
        xlog::logi("PC_APP:%d:[%s]: cast failed, rescode = %u", __LINE__, "CastStateMachine::onJoinResult", rescode);
        m_castMeetingId = 0;
        setState(CastState::Idle);
        // The library keeps the cast's meeting until the share is stopped; a later cast into
        // another meeting would be refused.
        m_ports.stopShare();
        emit failed(QString::fromLatin1(error));
        return;
    }
    const double now = static_cast<double>(protoSystemTime64());
    // A start time that is missing, negative or not finite is replaced by the present, so the
    // clock then begins at zero.
    m_startMs = (std::isfinite(startMs) && startMs > 0) ? startMs : now;
    // This must precede elapsedText below, which gives zeros outside Casting.
    setState(CastState::Casting);
    m_clock.start();
    m_keepingAwake = true;
    m_ports.keepAwake(true);
    m_ports.announceCast(true);
    emit castStarted();
    emit elapsedChanged(elapsedText());
}

// Callers have already left Casting. Clearing the flag with the hold keeps the destructor from
// releasing it a second time.
void CastStateMachine::endCasting() {
    m_clock.stop();
    if (m_keepingAwake) {
        m_keepingAwake = false;
        m_ports.keepAwake(false);
    }
    m_ports.announceCast(false);
}

bool CastStateMachine::stop(StopOrigin origin) {
    if (m_state == CastState::Idle) {
        return false;
    }
    if (origin == StopOrigin::Notice && m_state == CastState::Resolving) {
        return false; // no meeting of the cast yet: the notice is another meeting's
    }
    if (origin == StopOrigin::Click) {
        xlog::logi("PC_APP:%d:[%s]: onStopCastBtnClick::_click", __LINE__, "CastStateMachine::stop");
        if (!clickAllowed("cast screen is too short.")) {
            return false;
        }
    }
    // setState overwrites the state, and the steps below depend on what was under way.
    const CastState was = m_state;
    m_pendingRequest = 0;
    m_castMeetingId = 0;
    setState(CastState::Idle);
    if (was == CastState::Casting) {
        endCasting();
    }
    // While resolving, startCast has not been called, so there is no share to stop.
    if (was != CastState::Resolving) {
        m_ports.stopShare();
    }
    // castEnded goes out before stopped; a stop during Resolving or Joining emits stopped alone.
    if (was == CastState::Casting) {
        emit castEnded(CastEnd::Stopped);
    }
    emit stopped();
    return true;
}

// Bypasses the click guard. Neither failed nor stopped is emitted, so the caller resets its own
// display; stateChanged still goes out through setState.
bool CastStateMachine::cancelStart() {
    const CastState was = m_state;
    if (was != CastState::Resolving && was != CastState::Joining) {
        return false;
    }
    m_pendingRequest = 0;
    m_castMeetingId = 0;
    setState(CastState::Idle);
    if (was == CastState::Joining) {
        m_ports.stopShare();
    }
    return true;
}

void CastStateMachine::onOwnShareKicked() {
    const CastState was = m_state;
    // No meeting of this cast exists yet, so the event concerns something else and the query goes
    // on.
    if (was == CastState::Resolving) {
        return;
    }
    m_castMeetingId = 0;
    if (was == CastState::Joining) {
        setState(CastState::Idle);
        m_ports.stopShare();
        emit failed(QStringLiteral("join_meeting_fail"));
        return;
    }
    if (was != CastState::Casting) {
        return;
    }
    setState(CastState::Idle);
    endCasting();
    emit castEnded(CastEnd::TakenOver);
    // Leaving comes last: the machine is Idle by now, so a leave notice that follows finds nothing
    // to stop and does not report a second end.
    if (m_ports.isInMeeting()) {
        xlog::logi("PC_APP:%d:[%s]: leaving the meeting", __LINE__, "CastStateMachine::onOwnShareKicked");
        m_ports.leaveMeeting();
    }
}

void CastStateMachine::onOwnShareEnded() {
    if (m_state != CastState::Casting) {
        return;
    }
    m_castMeetingId = 0;
    // With the state already Idle, a further end report caused by stopShare below is ignored.
    setState(CastState::Idle);
    endCasting();
    emit castEnded(CastEnd::ShareEnded);
    m_ports.stopShare();
}

// Also callable from outside the clock; when no cast runs it stops the timer instead of emitting.
void CastStateMachine::tick() {
    if (m_state != CastState::Casting) {
        m_clock.stop();
        return;
    }
    emit elapsedChanged(elapsedText());
}

} // namespace cast
} // namespace kelo
