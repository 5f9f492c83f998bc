/*
 * Sorts finished log lines into those handed to the output callback at once and those held back
 * and counted. Each offer first flushes the counts that have fallen due, then decides on its own
 * line: warnings share one window and a quota, while each kind of error has a window of its own. A
 * single due time, the earliest end of any open window, lets a flush return early when nothing is
 * due. The caller supplies the clock and must serialise the calls.
 */
#include "echo_gate.h"

#include "logger.h"

#include <algorithm>
#include <vector>

namespace xlog {
namespace {

constexpr char kLineEnd[] = "\r\n";

// The line without its "\r\n" (or "\n").
std::string withoutLineEnd(const std::string& line)
{
    std::size_t end = line.size();
    while (end > 0 && (line[end - 1] == '\n' || line[end - 1] == '\r')) {
        --end;
    }
    return line.substr(0, end);
}

void write(const std::string& line, const EchoGate::Out& out)
{
    out(line.data(), line.size());
}

} // namespace

std::string EchoGate::kindOf(const char* line, std::size_t length)
{
    // Skips 22 bytes, the stamp and its space; a line no longer than that is read from its start.
    // "uid=12, seq=7" then becomes "uid=#, seq=#".
    std::size_t at = length > kStampLength + 1 ? kStampLength + 1 : 0;
    std::string kind;
    kind.reserve(std::min(length - at, kMaxKindBytes));
    bool inNumber = false;
    for (; at < length && kind.size() < kMaxKindBytes; ++at) {
        const char c = line[at];
        if (c == '\r' || c == '\n') {
            break;
        }
        if (c >= '0' && c <= '9') {
            if (!inNumber) {
                kind += '#';
            }
            inNumber = true;
            continue;
        }
        inNumber = false;
        kind += c;
    }
    return kind;
}

void EchoGate::offer(int level, const char* line, std::size_t length, std::int64_t now, int warningsPerMinute,
                     const Out& out)
{
    // Must come first: a line arriving after its window has ended then opens a new one, and the
    // old count goes out ahead of it. It also runs with the limit at 0, so counts held before the
    // change still get out.
    flush(now, false, out);
    if (warningsPerMinute <= 0 || (level != 1 && level != 2)) {
        out(line, length);
        return;
    }
    std::string kind = kindOf(line, length);
    if (level == 2) {
        if (m_warningsFrom < 0) {
            m_warningsFrom = now;
            dueAt(now + kWindowMicros);
        }
        // The kind is inserted only while the quota has room. With a limit of 2, the warnings A,
        // A, B, C show A and B and hold the second A and C.
        if (m_warningsShown < warningsPerMinute && m_warningKinds.insert(std::move(kind)).second) {
            ++m_warningsShown;
            out(line, length);
            return;
        }
        ++m_warningsHeld;
        m_lastHeldWarning.assign(line, length);
        return;
    }
    auto found = m_errors.find(kind);
    if (found != m_errors.end()) {
        // The time of showing stays as it was, so a steady stream of like errors is still reported
        // once a minute.
        ++found->second.held;
        found->second.lastHeld.assign(line, length);
        return;
    }
    if (m_errors.size() < kMaxErrorKinds) {
        m_errors.emplace(std::move(kind), ErrorKind {now, m_nextOrder++, 0, std::string()});
        dueAt(now + kWindowMicros);
    }
    out(line, length);
}

void EchoGate::dueAt(std::int64_t moment)
{
    if (m_nextDue < 0 || moment < m_nextDue) {
        m_nextDue = moment;
    }
}

void EchoGate::flush(std::int64_t now, bool all, const Out& out)
{
    if (m_nextDue < 0 || (!all && now < m_nextDue)) {
        return;
    }
    // dueAt only ever moves the moment earlier, so it is cleared here and worked out again below
    // from the windows still open.
    m_nextDue = -1;
    if (m_warningsFrom >= 0 && (all || now - m_warningsFrom >= kWindowMicros)) {
        flushWarnings(out);
    }
    // Collected first because the map has no useful order. Erasing one entry leaves the iterators
    // to the others valid.
    std::vector<std::unordered_map<std::string, ErrorKind>::iterator> due;
    for (auto it = m_errors.begin(); it != m_errors.end(); ++it) {
        if (all || now - it->second.shownAt >= kWindowMicros) {
            due.push_back(it);
        }
    }
    std::sort(due.begin(), due.end(), [](const auto& a, const auto& b) { return a->second.order < b->second.order; });
    for (const auto& it : due) {
        writeErrorCount(it->second, out);
        m_errors.erase(it);
    }
    if (m_warningsFrom >= 0) {
        dueAt(m_warningsFrom + kWindowMicros);
    }
    for (const auto& entry : m_errors) {
        dueAt(entry.second.shownAt + kWindowMicros);
    }
}

std::uint64_t EchoGate::held() const
{
    std::uint64_t count = m_warningsHeld;
    for (const auto& entry : m_errors) {
        count += entry.second.held;
    }
    return count;
}

// How many warnings the minute held back, in one warning line with the stamp of the last of them;
// a single one goes out as it came.
void EchoGate::flushWarnings(const Out& out)
{
    if (m_warningsHeld == 1) {
        write(m_lastHeldWarning, out); // as it came
    } else if (m_warningsHeld > 1) {
        std::string line = m_lastHeldWarning.substr(0, m_lastHeldWarning.size() > kStampLength ? kStampLength : 0);
        if (!line.empty()) {
            line += ' ';
        }
        line += kWarnTag;
        line += " [Logger::echo]: " + std::to_string(m_warningsHeld) +
                " warning lines in that minute not shown here (the log file has them)";
        write(line + kLineEnd, out);
    }
    // The next warning opens a new window at its own time.
    m_warningsFrom = -1;
    m_warningsShown = 0;
    m_warningKinds.clear();
    m_warningsHeld = 0;
    m_lastHeldWarning.clear();
}

// A single line held back goes out as it came; more as the last of them with their number.
void EchoGate::writeErrorCount(ErrorKind& kind, const Out& out)
{
    if (kind.held == 1) {
        write(kind.lastHeld, out);
    } else if (kind.held > 1) {
        write(withoutLineEnd(kind.lastHeld) + " (" + std::to_string(kind.held) +
                  " lines like it in that minute, not shown here; the log file has them)" + kLineEnd,
              out);
    }
    kind.held = 0;
    kind.lastHeld.clear();
}

} // namespace xlog
