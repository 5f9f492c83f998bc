// What of the echoed log reaches the terminal when the program keeps it to a share of the lines
// (setEchoWarningsPerMinute): the log file gets every line, the terminal the errors and a few
// warnings a minute, and counts of the rest.
//
// Lines are told apart by their kind: the tag and text with every run of digits taken as one
// number, so "uid=12, seq=7" and "uid=13, seq=8" are of one kind (a message logged per packet or
// per frame), two messages are not.
//
// - Warnings: each minute (from the first warning in it) lets the first `warningsPerMinute`
//   warnings of different kinds through; the others of that minute are held back and counted,
//   and the count goes out as one warning line when the minute is over.
// - Errors: every error of a kind not shown in the last minute goes through; one of a kind shown
//   less than a minute ago is held back and counted, and the count goes out as that kind's last
//   line with the number of lines like it once its minute is over.
// - Other lines go through.
//
// A count goes out at the first offer or flush after its minute, and every one at the end of the
// run (flush with all). Not thread-safe: the logger calls it under its file lock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <unordered_map>
#include <unordered_set>

namespace xlog {

// Every line of the log starts with its time stamp, "MM-DD hh:mm:ss.uuuuuu", and a space.
inline constexpr std::size_t kStampLength = 21;

class EchoGate {
public:
    static constexpr std::int64_t kWindowMicros = 60000000;
    // Error kinds followed at once; an error of a further kind goes through unfolded.
    static constexpr std::size_t kMaxErrorKinds = 256;
    // The start of a line's text that decides its kind.
    static constexpr std::size_t kMaxKindBytes = 200;

    using Out = std::function<void(const char* line, std::size_t length)>;

    // A finished line ("stamp tag text\r\n") of the level (1 ERROR, 2 WARN, ...) at now
    // (microseconds, monotonic): handed to out, or held back and counted. warningsPerMinute 0: every
    // line goes through (and nothing is counted).
    void offer(int level, const char* line, std::size_t length, std::int64_t now, int warningsPerMinute, const Out& out);
    // Hands out the counts whose minute has passed; with all, every count.
    void flush(std::int64_t now, bool all, const Out& out);
    // Lines held back and not yet reported.
    std::uint64_t held() const;

    // The kind of a line: the text after its stamp with each run of digits as '#', at most
    // kMaxKindBytes of it, without the line end.
    static std::string kindOf(const char* line, std::size_t length);

private:
    struct ErrorKind {
        std::int64_t shownAt = 0;
        std::uint64_t order = 0; // counts go out in the order their kinds were first shown
        std::uint64_t held = 0;
        std::string lastHeld;
    };
    void flushWarnings(const Out& out);
    static void writeErrorCount(ErrorKind& kind, const Out& out);

    // The start of the current minute of warnings; -1: none has started.
    std::int64_t m_warningsFrom = -1;
    int m_warningsShown = 0;
    std::unordered_set<std::string> m_warningKinds; // the kinds shown this minute
    std::uint64_t m_warningsHeld = 0;
    std::string m_lastHeldWarning;
    std::unordered_map<std::string, ErrorKind> m_errors;
    std::uint64_t m_nextOrder = 0;
    // No count is due before this moment (-1: none is waiting), so that most flushes cost nothing.
    std::int64_t m_nextDue = -1;
    void dueAt(std::int64_t moment);
};

} // namespace xlog
