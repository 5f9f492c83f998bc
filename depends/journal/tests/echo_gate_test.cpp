// The terminal's share of the log: a burst of warnings and per-packet errors reaches standard error
// as a few lines and counts, while the file gets every line.
#include "journal_fixture.h"

#include "echo_gate.h"
#include "logger.h"

#include <journal/echo_level.h>

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <sstream>
#include <thread>

namespace journal_test {
namespace echo_gate {
namespace {

const std::string kError("\xE2\x9D?ERROR");
const std::string kWarn("\xE2\x80\xBC\xEF\xB8\x8F WARN");

std::string textAfterStamp(const std::string& line)
{
    std::string text = line.size() > xlog::kStampLength + 1 ? line.substr(xlog::kStampLength + 1) : line;
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) {
        text.pop_back();
    }
    return text;
}

// One line offered to the gate: its second, level and text (after the tag).
struct Offer {
    double second;
    int level;
    std::string text;
    int times = 1; // offered this often, the numbers in text counting up ("%d" is the count)
};

struct GateCase {
    const char* name;
    int warningsPerMinute;
    std::vector<Offer> offers;
    double flushAt;                    // a flush of what is due then; < 0: none
    std::vector<std::string> shown;    // what the terminal got, tag and text
    std::vector<std::string> atTheEnd; // what the end of the run adds
};

void PrintTo(const GateCase& value, std::ostream* out) { *out << value.name; }

std::string tagOf(int level) { return level == 1 ? kError : level == 2 ? kWarn : std::string("INFO"); }

std::string lineOf(int level, const std::string& text)
{
    return "12-18 10:00:00.000000 " + tagOf(level) + " " + text + "\r\n";
}

std::string fill(const std::string& text, int count)
{
    const std::size_t at = text.find("%d");
    return at == std::string::npos ? text : text.substr(0, at) + std::to_string(count) + text.substr(at + 2);
}

class EchoGateCases : public ::testing::TestWithParam<GateCase> {};

TEST_P(EchoGateCases, TerminalGetsTheseLines)
{
    const GateCase& c = GetParam();
    xlog::EchoGate gate;
    std::vector<std::string> terminal;
    const xlog::EchoGate::Out out = [&terminal](const char* line, std::size_t length) {
        terminal.push_back(textAfterStamp(std::string(line, length)));
    };
    const auto micros = [](double second) { return static_cast<std::int64_t>(second * 1e6) + 5000000000LL; };
    for (const Offer& offer : c.offers) {
        for (int i = 0; i < offer.times; ++i) {
            const std::string line = lineOf(offer.level, fill(offer.text, i));
            gate.offer(offer.level, line.data(), line.size(), micros(offer.second), c.warningsPerMinute, out);
        }
    }
    if (c.flushAt >= 0) {
        gate.flush(micros(c.flushAt), false, out);
    }
    EXPECT_EQ(terminal, c.shown);
    terminal.clear();
    gate.flush(micros(1e6), true, out);
    EXPECT_EQ(terminal, c.atTheEnd);
    EXPECT_EQ(gate.held(), 0u);
}

const std::string kGetFrame = "[AJTBuffer::getFrame]: audio jitter get frame, don't wait, uid=5000002333, frames=%d";
const std::string kAddFrame = "[AJTBuffer::addFrame]: audio jitter add frame, frame too late, uid=7, seq=%d";
const std::string kTrim = "[AJTBuffer::trim]: audio jitter trim, frames=%d";
const std::string kResend = "[VideoResendCache::addPacket]: resend cache, packet replaced, seq=%d";
const std::string kAdjust = "[Sightkit::adjustVideo]: adjust video, bitrate=%d";
const std::string kNoDecoder = "[AJTDecoderMgr::decode]: audio decode, no decoder exist!!! uid=5000002333, dt=4";
const std::string kOutLen = "[AJTMgr::getFrame]: audio jitter get frame, invalid out_len=0, uid=5000002333";
const std::string kLost = "[VmtMgr::post]: room server request failed, code=%d";

std::string warn(const std::string& text) { return kWarn + " " + text; }
std::string error(const std::string& text) { return kError + " " + text; }

INSTANTIATE_TEST_SUITE_P(
    Bursts, EchoGateCases,
    ::testing::Values(
        // The meeting's burst: five per-packet warnings, 900 lines in a minute.
        GateCase {"MeetingWarningsInAMinute",
                  3,
                  {{0, 2, kGetFrame, 600}, {1, 2, kAddFrame, 100}, {2, 2, kTrim, 100}, {3, 2, kResend, 50},
                   {4, 2, kAdjust, 50}},
                  59.9,
                  {warn(fill(kGetFrame, 0)), warn(fill(kAddFrame, 0)), warn(fill(kTrim, 0))},
                  {warn("[Logger::echo]: 897 warning lines in that minute not shown here (the log file has them)")}},
        // The count goes out once the minute is over, and the next minute starts afresh.
        GateCase {"NextMinute",
                  3,
                  {{0, 2, kGetFrame, 10}, {61, 2, kGetFrame, 2}},
                  62,
                  {warn(fill(kGetFrame, 0)),
                   warn("[Logger::echo]: 9 warning lines in that minute not shown here (the log file has them)"),
                   warn(fill(kGetFrame, 0))},
                  {warn(fill(kGetFrame, 1))}}, // a single one held back goes out as it came
        // Per-packet errors of a joining member: each kind once, then its count; another error
        // between them still shows.
        GateCase {"ErrorsPerPacket",
                  3,
                  {{0, 1, kNoDecoder}, {0, 1, kOutLen}, {0.02, 1, kNoDecoder, 49}, {0.02, 1, kOutLen, 49},
                   {1, 1, kLost, 1}},
                  60.5,
                  {error(kNoDecoder), error(kOutLen), error(fill(kLost, 0)),
                   error(kNoDecoder + " (49 lines like it in that minute, not shown here; the log file has them)"),
                   error(kOutLen + " (49 lines like it in that minute, not shown here; the log file has them)")},
                  {}},
        // An error of a kind shown a minute ago or more shows again.
        GateCase {"ErrorAfterItsMinute",
                  3,
                  {{0, 1, kLost, 1}, {30, 1, kLost, 1}, {61, 1, kLost, 1}, {62, 1, kLost, 1}},
                  -1,
                  {error(fill(kLost, 0)), error(fill(kLost, 0)), error(fill(kLost, 0))},
                  {error(fill(kLost, 0))}},
        // Errors do not take the warnings' share, and lines of other levels pass.
        GateCase {"ErrorsInfoAndWarnings",
                  1,
                  {{0, 2, kTrim, 2}, {0, 1, kLost, 1}, {0, 3, "[Info::line]: info %d", 2}, {0, 2, kAdjust, 1}},
                  -1,
                  {warn(fill(kTrim, 0)), error(fill(kLost, 0)), "INFO [Info::line]: info 0", "INFO [Info::line]: info 1"},
                  {warn("[Logger::echo]: 2 warning lines in that minute not shown here (the log file has them)")}},
        // Without a share every line goes out.
        GateCase {"NoShare",
                  0,
                  {{0, 2, kTrim, 2}, {0, 1, kNoDecoder, 2}},
                  -1,
                  {warn(fill(kTrim, 0)), warn(fill(kTrim, 1)), error(kNoDecoder), error(kNoDecoder)},
                  {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(EchoGateKind, NumbersAreOneKindAndTheLineEndIsNot)
{
    const std::string a = lineOf(2, "[A::b]: uid=12, seq=7, x1y");
    const std::string b = lineOf(2, "[A::b]: uid=130, seq=8, x22y");
    EXPECT_EQ(xlog::EchoGate::kindOf(a.data(), a.size()), xlog::EchoGate::kindOf(b.data(), b.size()));
    EXPECT_EQ(xlog::EchoGate::kindOf(a.data(), a.size()), kWarn + " [A::b]: uid=#, seq=#, x#y");
    const std::string other = lineOf(2, "[A::c]: uid=12, seq=7, x1y");
    EXPECT_NE(xlog::EchoGate::kindOf(a.data(), a.size()), xlog::EchoGate::kindOf(other.data(), other.size()));
}

// ---- Through the logger: standard error of this process taken into a file -------------------

std::atomic<std::int64_t> g_nowMicros {0};
std::int64_t manualNow() { return g_nowMicros.load(); }

class TerminalShare : public JournalTest, public ::testing::WithParamInterface<int> {
protected:
    TerminalShare()
    {
        g_nowMicros = 1000000000;
        xlog::Logger::instance().setFoldClock(&manualNow);
        m_echoLevel = xlog::echoLevel();
        m_share = xlog::echoWarningsPerMinute();
        xlog::setEchoLevel(2);
        xlog::setEchoWarningsPerMinute(3);
        m_terminal = folder() + "-stderr";
        std::fflush(stderr);
        m_saved = ::dup(2);
        const int file = ::open(m_terminal.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        EXPECT_TRUE(m_saved >= 0 && file >= 0);
        ::dup2(file, 2);
        ::close(file);
    }
    ~TerminalShare() override
    {
        xlog::release();
        restoreStderr();
        xlog::Logger::instance().setFoldClock(nullptr);
        xlog::setEchoLevel(m_echoLevel);
        xlog::setEchoWarningsPerMinute(m_share);
        std::remove(m_terminal.c_str());
    }
    void restoreStderr()
    {
        if (m_saved >= 0) {
            std::fflush(stderr);
            ::dup2(m_saved, 2);
            ::close(m_saved);
            m_saved = -1;
        }
    }
    std::vector<std::string> terminalLines()
    {
        std::fflush(stderr);
        std::vector<std::string> lines;
        std::istringstream in(readFile(m_terminal));
        for (std::string line; std::getline(in, line);) {
            if (line.find("start a thread") == std::string::npos) {
                lines.push_back(textAfterStamp(line));
            }
        }
        return lines;
    }
    // The terminal's lines once one holds wanted, or what is there at the deadline.
    std::vector<std::string> waitForTerminal(const std::string& wanted)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        for (;;) {
            std::vector<std::string> lines = terminalLines();
            for (const std::string& line : lines) {
                if (line.find(wanted) != std::string::npos) {
                    return lines;
                }
            }
            if (std::chrono::steady_clock::now() > deadline) {
                return lines;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }

    std::size_t fileLineCount()
    {
        const std::vector<std::string> found = names();
        if (found.size() != 1) {
            return 0;
        }
        const std::string text = readFile(fs::path(folder()) / found.front());
        std::size_t count = 0;
        for (std::size_t at = text.find("\r\n"); at != std::string::npos; at = text.find("\r\n", at + 2)) {
            ++count;
        }
        return count;
    }

private:
    int m_echoLevel = 5;
    int m_share = 0;
    int m_saved = -1;
    std::string m_terminal;
};

// 900 warnings and 100 per-packet errors in a minute: the terminal shows three warnings, each
// error once, and the counts once the minute is over (the writer thread's own doing in queued
// mode); the file has every line.
TEST_P(TerminalShare, BurstOfAMeetingMinute)
{
    xlog::InitInfo info = config(folder(), GetParam(), 3);
    info.echo = true;
    ASSERT_EQ(xlog::init(info), xlog::kOk);
    const char* const kinds[] = {"[AJTBuffer::getFrame]: audio jitter get frame, don't wait, uid=%d, frames=%d",
                                 "[AJTBuffer::addFrame]: audio jitter add frame, frame too late, uid=%d, seq=%d",
                                 "[AJTBuffer::trim]: audio jitter trim, uid=%d, frames=%d",
                                 "[VideoResendCache::addPacket]: resend cache, uid=%d, seq=%d",
                                 "[Sightkit::adjustVideo]: adjust video, uid=%d, bitrate=%d"};
    for (int i = 0; i < 900; ++i) {
        xlog::logw(kinds[i % 5], 1000 + i % 3, i);
        if (i < 100) {
            xlog::loge("[AJTDecoderMgr::decode]: audio decode, no decoder exist!!! uid=%d, dt=4", 7);
            xlog::loge("[AJTMgr::getFrame]: audio jitter get frame, invalid out_len=0, uid=%d", 7);
        }
        xlog::logi("[Info::line]: info %d", i);
    }
    // The gate sees a line when it is written: in queued mode, once the writer has caught up.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (fileLineCount() < 2000 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    g_nowMicros += 61000000;
    if (GetParam() == 0) {
        xlog::logi("[Info::line]: a line after the minute"); // in direct mode the next line flushes
    }
    const std::string count = "897 warning lines in that minute not shown here";
    const std::vector<std::string> shown = waitForTerminal(count);
    const std::vector<std::string> expected {
        warn("[AJTBuffer::getFrame]: audio jitter get frame, don't wait, uid=1000, frames=0"),
        error("[AJTDecoderMgr::decode]: audio decode, no decoder exist!!! uid=7, dt=4"),
        error("[AJTMgr::getFrame]: audio jitter get frame, invalid out_len=0, uid=7"),
        warn("[AJTBuffer::addFrame]: audio jitter add frame, frame too late, uid=1001, seq=1"),
        warn("[AJTBuffer::trim]: audio jitter trim, uid=1002, frames=2"),
        warn("[Logger::echo]: " + count + " (the log file has them)"),
        error("[AJTDecoderMgr::decode]: audio decode, no decoder exist!!! uid=7, dt=4 (99 lines like it in that "
              "minute, not shown here; the log file has them)"),
        error("[AJTMgr::getFrame]: audio jitter get frame, invalid out_len=0, uid=7 (99 lines like it in that "
              "minute, not shown here; the log file has them)"),
    };
    EXPECT_EQ(shown, expected);
    xlog::release();
    restoreStderr();
    std::size_t warnings = 0;
    std::size_t errors = 0;
    for (const std::string& line : splitLines(onlyFileText())) {
        warnings += line.find(" WARN [") != std::string::npos ? 1 : 0;
        errors += line.find("ERROR [AJT") != std::string::npos ? 1 : 0;
    }
    EXPECT_EQ(warnings, 900u);
    EXPECT_EQ(errors, 200u);
}

INSTANTIATE_TEST_SUITE_P(DirectAndQueued, TerminalShare, ::testing::Values(0, 1));

} // namespace
} // namespace echo_gate
} // namespace journal_test
