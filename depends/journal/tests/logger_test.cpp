// Lines of the logger: message limits, tags, time stamp, levels, results and the life cycle.
#include "journal_fixture.h"

#include "logger.h"

#include <journal/echo_level.h>

#include <sched.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <ctime>
#include <regex>
#include <set>
#include <sstream>
#include <thread>

namespace journal_test {
namespace {

using LogFunction = int (*)(const char*, ...);

// The tag is eight bytes long, with a plain question mark as its third byte, and it is compared
// byte for byte. TagBytes spells the same bytes out in hex, so a change to this literal, by hand
// or by an editor that re-encodes the source, fails there.
const std::string kErrorTag("\xE2\x9D" "?ERROR");
const std::string kWarnTag("\xE2\x80\xBC\xEF\xB8\x8F" " WARN");

// "MM-DD hh:mm:ss.uuuuuu TAG text"
const std::regex kLineShape(R"(^(\d{2})-(\d{2}) (\d{2}):(\d{2}):(\d{2})\.(\d{6}) (.*)$)");

// The part of a line after its time stamp and the space behind it.
std::string afterStamp(const std::string& line)
{
    // The stamp takes 14 characters to the seconds, 7 for the point and the microseconds, and 1
    // for the space: 22. A shorter line gives an empty text, where substr(22) would throw for a
    // line of fewer than 22 characters.
    return line.size() > 22 ? line.substr(22) : std::string();
}

// Counts the threads of this process that bear the writer's name, so a test can tell whether a
// writer was started, doubled or left behind.
std::size_t writerThreads()
{
    std::size_t count = 0;
    for (const auto& task : fs::directory_iterator("/proc/self/task")) {
        // The kernel ends the name in comm with a newline, hence the "\n" in the comparison. A
        // thread that ends between the listing and the read gives an empty text and is not
        // counted.
        count += readFile(task.path() / "comm") == std::string(xlog::Logger::kWriterThreadName) + "\n" ? 1 : 0;
    }
    return count;
}

// The scheduling policy of the writer thread, -1 while there is none.
int writerPolicy()
{
    for (const auto& task : fs::directory_iterator("/proc/self/task")) {
        if (readFile(task.path() / "comm") == std::string(xlog::Logger::kWriterThreadName) + "\n") {
            // The directory is named after the thread id, and Linux takes a thread id here, so the
            // answer is the policy of that one thread and not of the whole process.
            return sched_getscheduler(static_cast<pid_t>(std::stoi(task.path().filename().string())));
        }
    }
    return -1;
}

using LoggerTest = JournalTest;

// loggedWhole is false where the logger writes the word "logerror" in place of the message. That
// holds for the empty message as well as for those above 4086 bytes.
struct LengthCase {
    const char* name;
    std::size_t length;
    bool loggedWhole;
};

// GoogleTest finds this overload through the namespace of its argument and prints the case name in
// its reports, where it would otherwise dump the bytes of the struct.
void PrintTo(const LengthCase& value, std::ostream* out) { *out << value.name; }

// Each case runs in its own fixture object, so it starts with an empty folder and a released
// logger.
class MessageLength : public JournalTest, public ::testing::WithParamInterface<LengthCase> {};

TEST_P(MessageLength, LongestMessageIsWholeAndLongerOnesSayLogerror)
{
    // In mode 0 the line can be read from the file as soon as logi returns, so this test needs no
    // release before onlyFileText. The tests in mode 1 release first.
    ASSERT_EQ(start(), xlog::kOk);
    const std::string message(GetParam().length, 'm');
    EXPECT_EQ(xlog::logi("%s", message.c_str()), xlog::kOk);
    const std::vector<std::string> lines = splitLines(onlyFileText());
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(afterStamp(lines[0]), "INFO " + (GetParam().loggedWhole ? message : std::string("logerror")));
}

// 4086 and 4087 stand on the two sides of the limit; 20000 shows that a text far beyond it is
// replaced as a whole as well, not cut.
INSTANTIATE_TEST_SUITE_P(Limits, MessageLength,
                         ::testing::Values(LengthCase {"Empty", 0, false}, LengthCase {"One", 1, true},
                                           LengthCase {"Longest", 4086, true}, LengthCase {"OneTooMany", 4087, false},
                                           LengthCase {"FarTooLong", 20000, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// A queued line is written straight into its queue slot; a text too long for the slot is made
// again from the same arguments. Texts around the slot's room (203 bytes after an INFO stamp and
// tag) and the longest ones, through the direct conversions and through vsnprintf (the width),
// come out whole, with every argument in its place.
struct QueuedCase {
    const char* name;
    const char* format; // a string, the number 42 and a string
    // Length of the formatted message alone, without stamp, tag and line end.
    std::size_t textLength;
    bool loggedWhole;
};

void PrintTo(const QueuedCase& value, std::ostream* out) { *out << value.name; }

class QueuedLength : public JournalTest, public ::testing::WithParamInterface<QueuedCase> {};

TEST_P(QueuedLength, TextAroundTheSlotsRoomIsWholeWithItsArguments)
{
    ASSERT_EQ(start(1), xlog::kOk);
    const QueuedCase& test = GetParam();
    const std::string tail = "|tail";
    // Works back from the wanted total to the length of the first string. For 203 with "%d" the
    // head is 203 - 3 - 5 = 195 characters. With "%3d" the number 42 is padded to " 42", one
    // character more, so the head shrinks to 194.
    const std::size_t headLength = test.textLength - std::strlen("|42") - tail.size() - (std::strstr(test.format, "%3d") != nullptr ? 1 : 0);
    const std::string head(headLength, 'h');
    EXPECT_EQ(xlog::logi(test.format, head.c_str(), 42, tail.c_str()), xlog::kOk);
    // The line is only queued when logi returns; release hands what is left in the queue to the
    // file, so the file must not be read before it.
    xlog::release();
    char expected[5000];
    std::snprintf(expected, sizeof expected, test.format, head.c_str(), 42, tail.c_str());
    // Checks the test's own arithmetic: if a new format made headLength wrong, the case would no
    // longer sit at the edge it is named for. The buffer of 5000 bytes holds even the 4087
    // characters of the longest case.
    ASSERT_EQ(std::strlen(expected), test.textLength);
    const std::vector<std::string> lines = splitLines(onlyFileText());
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(afterStamp(lines[0]), "INFO " + (test.loggedWhole ? std::string(expected) : std::string("logerror")));
}

// 203 and 204 are the last text that fits the slot and the first that has to be formatted again.
// The width cases repeat the fitting, the overlong and the longest text for the other way of
// formatting.
INSTANTIATE_TEST_SUITE_P(
    Slots, QueuedLength,
    ::testing::Values(QueuedCase {"Short", "%s|%d%s", 20, true}, QueuedCase {"FillsTheSlot", "%s|%d%s", 203, true},
                      QueuedCase {"OneBeyondTheSlot", "%s|%d%s", 204, true},
                      QueuedCase {"Longest", "%s|%d%s", 4086, true}, QueuedCase {"OneTooMany", "%s|%d%s", 4087, false},
                      QueuedCase {"WidthFillsTheSlot", "%s|%3d%s", 203, true},
                      QueuedCase {"WidthBeyondTheSlot", "%s|%3d%s", 300, true},
                      QueuedCase {"WidthLongest", "%s|%3d%s", 4086, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(LoggerTest, EmptyFormatAndFormattingFailureSayLogerror)
{
    ASSERT_EQ(start(), xlog::kOk);
    const char* emptyFormat = "";
    // A message that cannot be formatted still counts as logged: the result is kOk and the line
    // keeps the tag of its level, only its text becomes "logerror".
    EXPECT_EQ(xlog::loge(emptyFormat), xlog::kOk);
    // A wide character that the "C" locale cannot convert makes the formatting itself fail.
    EXPECT_EQ(xlog::logi("%ls", L"\u00e9"), xlog::kOk);
    const std::vector<std::string> lines = splitLines(onlyFileText());
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(afterStamp(lines[0]), kErrorTag + " logerror");
    EXPECT_EQ(afterStamp(lines[1]), "INFO logerror");
}

// Pairs a public log function with the exact bytes expected between stamp and text. log and logi
// share the tag INFO.
struct TagCase {
    const char* name;
    LogFunction function;
    std::string tag;
};

void PrintTo(const TagCase& value, std::ostream* out) { *out << value.name; }

class Tags : public JournalTest, public ::testing::WithParamInterface<TagCase> {};

TEST_P(Tags, LineIsStampTagAndTextWithCrLf)
{
    ASSERT_EQ(start(), xlog::kOk);
    EXPECT_EQ(GetParam().function("[%s]: value %d", "Class::method", 42), xlog::kOk);
    const std::string text = onlyFileText();
    // Checked on the raw text, because splitLines has already removed the line ends from what the
    // later checks see.
    EXPECT_EQ(text.substr(text.size() - 2), "\r\n");
    const std::vector<std::string> lines = splitLines(text);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(afterStamp(lines[0]), GetParam().tag + " [Class::method]: value 42");
}

INSTANTIATE_TEST_SUITE_P(Levels, Tags,
                         ::testing::Values(TagCase {"Error", xlog::loge, kErrorTag}, TagCase {"Warn", xlog::logw, kWarnTag},
                                           TagCase {"Log", xlog::log, "INFO"}, TagCase {"Info", xlog::logi, "INFO"},
                                           TagCase {"Debug", xlog::logd, "DEBUG"},
                                           TagCase {"Verbose", xlog::logv, "VERBOSE"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(TagBytes, ErrorAndWarnTagsAreTheirExactBytes)
{
    // The length is passed along so that the count of bytes is part of the check: 8 here, 11 for
    // the warning. Both sides would have to be edited for a changed tag to pass.
    EXPECT_EQ(kErrorTag, std::string("\xE2\x9D\x3F\x45\x52\x52\x4F\x52", 8));
    EXPECT_EQ(kWarnTag, std::string("\xE2\x80\xBC\xEF\xB8\x8F\x20\x57\x41\x52\x4E", 11));
}

TEST_F(LoggerTest, StampIsLocalMonthDayTimeAndMicroseconds)
{
    ASSERT_EQ(start(), xlog::kOk);
    // Read from the logger's own clock: time() reads a coarser one that may still show the
    // previous second during the first milliseconds of a new one.
    const auto beforeNow = std::chrono::system_clock::now();
    xlog::logi("stamped");
    const auto afterNow = std::chrono::system_clock::now();
    const std::time_t before = std::chrono::system_clock::to_time_t(beforeNow);
    const std::time_t after = std::chrono::system_clock::to_time_t(afterNow);
    const std::vector<std::string> lines = splitLines(onlyFileText());
    ASSERT_EQ(lines.size(), 1u);
    std::smatch parts;
    ASSERT_TRUE(std::regex_match(lines[0], parts, kLineShape)) << lines[0];
    EXPECT_EQ(parts[7].str(), "INFO stamped");
    // Holds one time text when both readings fall into the same second and two when the second
    // changed between them; the stamp may match either one.
    std::set<std::string> expected;
    for (std::time_t at : {before, after}) {
        std::tm local {};
        localtime_r(&at, &local);
        char text[32];
        std::snprintf(text, sizeof text, "%02d-%02d %02d:%02d:%02d", local.tm_mon + 1, local.tm_mday, local.tm_hour,
                      local.tm_min, local.tm_sec);
        expected.insert(text);
    }
    // The first 14 characters are the stamp without its fraction, in the same form as the texts in
    // the set.
    EXPECT_EQ(expected.count(lines[0].substr(0, 14)), 1u) << lines[0];
    // Within one second, the microseconds lie between the two readings.
    const auto micros = [](std::chrono::system_clock::time_point at) {
        return std::chrono::duration_cast<std::chrono::microseconds>(at.time_since_epoch()).count() % 1000000;
    };
    // Across a change of second the fractions start again at zero: readings of .999990 and .000005
    // would enclose no number, so the comparison is made only within one second.
    if (before == after) {
        const long long stamped = std::stoll(parts[6].str());
        EXPECT_LE(micros(beforeNow), stamped) << lines[0];
        EXPECT_GE(micros(afterNow), stamped) << lines[0];
    }
}

class ConfiguredLevel : public JournalTest, public ::testing::WithParamInterface<int> {};

// A line above the configured level is no failure for the caller: the call returns kOk and the
// file simply lacks the line.
TEST_P(ConfiguredLevel, WritesLevelsUpToItAndDropsTheRestWithResultZero)
{
    const int level = GetParam();
    ASSERT_EQ(start(0, level), xlog::kOk);
    const struct {
        LogFunction function;
        int level;
        const char* tag;
    } calls[] = {{xlog::loge, 1, "ERROR"}, {xlog::logw, 2, "WARN"}, {xlog::logi, 3, "INFO"},
                 {xlog::log, 3, "INFO"},   {xlog::logd, 4, "DEBUG"}, {xlog::logv, 5, "VERBOSE"}};
    std::string expected;
    int index = 0;
    for (const auto& call : calls) {
        // The running number also goes up for dropped calls and keeps the texts apart; logi and
        // log would otherwise write the same line twice in a row and have it folded. The tag name
        // comes last so that it can be cut off again below.
        EXPECT_EQ(call.function("%d %s", index++, call.tag), xlog::kOk); // each line its own text
        if (call.level <= level) {
            expected += call.tag;
        }
    }
    std::string written;
    for (const std::string& line : splitLines(onlyFileText())) {
        // Takes the word behind the last space, so "INFO 2 INFO" gives "INFO". For level 3 the
        // words add up to "ERRORWARNINFOINFO", which checks both the choice of lines and their
        // order.
        written += line.substr(line.rfind(' ') + 1);
    }
    EXPECT_EQ(written, expected);
}

// Range leaves out its end, so the levels are 1 to 5.
INSTANTIATE_TEST_SUITE_P(OneToFive, ConfiguredLevel, ::testing::Range(1, 6));

struct EchoCase {
    const char* name;
    int mode;
    int echoLevel;      // 0: not set
    const char* echoed; // the tags of the lines on standard error, in order
};

void PrintTo(const EchoCase& value, std::ostream* out) { *out << value.name; }

class EchoLevel : public JournalTest, public ::testing::WithParamInterface<EchoCase> {};

// Standard error gets the lines up to the echo level; the file every line up to the level.
TEST_P(EchoLevel, StandardErrorGetsLinesUpToItsLevelAndTheFileAll)
{
    xlog::InitInfo info = config(folder(), GetParam().mode, 5);
    info.echo = true;
    // The echo level is set apart from InitInfo and outlives the logger's init and release, so the
    // old value is kept and put back for the tests that follow.
    const int before = xlog::echoLevel();
    if (GetParam().echoLevel != 0) {
        xlog::setEchoLevel(GetParam().echoLevel);
    }
    ::testing::internal::CaptureStderr();
    // The result is only stored here. An ASSERT at this point would leave the function with
    // standard error still captured and the echo level still changed; it comes after both are
    // restored.
    const int started = xlog::init(info);
    const struct {
        LogFunction function;
        const char* tag;
    } calls[] = {{xlog::loge, "ERROR"}, {xlog::logw, "WARN"}, {xlog::logi, "INFO"}, {xlog::logd, "DEBUG"},
                 {xlog::logv, "VERBOSE"}, {xlog::loge, "ERROR"}};
    // The number keeps the lines distinct, and the second error at the end shows that echoing goes
    // on after lines that were held back.
    int index = 0;
    for (const auto& call : calls) {
        call.function("echo-test %d %s", index++, call.tag);
    }
    // Must come before the capture ends: in mode 1 the writer thread may still have lines to echo,
    // and release waits for them.
    xlog::release();
    const std::string echoed = ::testing::internal::GetCapturedStderr();
    xlog::setEchoLevel(before);
    ASSERT_EQ(started, xlog::kOk);
    std::string tags;
    std::istringstream in(echoed);
    for (std::string line; std::getline(in, line);) {
        // Only lines with this marker are counted, so other output on standard error does not
        // disturb the result.
        if (line.find("echo-test ") != std::string::npos) {
            if (!line.empty() && line.back() == '\r') {
                line.pop_back();
            }
            tags += (tags.empty() ? "" : " ") + line.substr(line.rfind(' ') + 1);
        }
    }
    EXPECT_EQ(tags, GetParam().echoed) << echoed;
    // All six calls reach the file whatever the echo level is, because the configured level is 5.
    EXPECT_EQ(splitLines(onlyFileText()).size(), 6u);
}

// The same limit is tried in both modes, since the echo comes by different ways. The last case
// leaves the echo level as it finds it and so relies on a default that lets everything through.
INSTANTIATE_TEST_SUITE_P(
    Levels, EchoLevel,
    ::testing::Values(EchoCase {"ErrorsAndWarnings", 0, 2, "ERROR WARN ERROR"},
                      EchoCase {"ErrorsAndWarningsQueued", 1, 2, "ERROR WARN ERROR"},
                      EchoCase {"ErrorsOnly", 0, 1, "ERROR ERROR"},
                      EchoCase {"EverythingUnlessSet", 0, 0, "ERROR WARN INFO DEBUG VERBOSE ERROR"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(LoggerTest, NoFileMeansMinus999BeforeInitAndAfterRelease)
{
    for (LogFunction function : {xlog::loge, xlog::logw, xlog::logi, xlog::log}) {
        EXPECT_EQ(function("before init"), xlog::kNoFile);
    }
    ASSERT_EQ(start(), xlog::kOk);
    EXPECT_EQ(xlog::logi("while running"), xlog::kOk);
    EXPECT_EQ(xlog::release(), xlog::kOk);
    EXPECT_EQ(xlog::loge("after release"), xlog::kNoFile);
    EXPECT_EQ(xlog::logi("after release"), xlog::kNoFile);
    // One line in the file also shows that refused calls are not kept back and written by a later
    // init.
    const std::vector<std::string> lines = splitLines(onlyFileText());
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(afterStamp(lines[0]), "INFO while running");
}

TEST_F(LoggerTest, MissingFolderMeansMinus1000AndLaterCallsMinus999)
{
    const std::string missing = folder() + "/missing";
    // Mode 1 matters here because it is the one that needs a writer thread, which must not be left
    // running when opening the file fails. The folder itself is not created by the logger.
    for (int mode : {0, 1}) {
        EXPECT_EQ(xlog::init(config(missing, mode)), xlog::kOpenFailed);
        EXPECT_EQ(writerThreads(), 0u) << "no writer without a file";
        EXPECT_EQ(xlog::loge("lost"), xlog::kNoFile);
        EXPECT_EQ(xlog::logv("lost"), xlog::kNoFile);
    }
    EXPECT_FALSE(fs::exists(missing));
    EXPECT_TRUE(names().empty());
}

// A second init without a release in between has to write out the first queue, close its file and
// end its writer before the new one takes over.
TEST_F(LoggerTest, SecondInitClosesFirstFileAndKeepsOneWriter)
{
    const fs::path first = fs::path(folder()) / "first";
    const fs::path second = fs::path(folder()) / "second";
    fs::create_directory(first);
    fs::create_directory(second);

    ASSERT_EQ(xlog::init(config(first.string(), 1)), xlog::kOk);
    EXPECT_EQ(writerThreads(), 1u);
    xlog::logi("into the first");
    ASSERT_EQ(xlog::init(config(second.string(), 1)), xlog::kOk);
    EXPECT_EQ(writerThreads(), 1u);
    xlog::logi("into the second");
    // The first file is complete as soon as the second init returns.
    ASSERT_EQ(names(first).size(), 1u);
    EXPECT_EQ(afterStamp(splitLines(readFile(first / names(first).front())).at(0)), "INFO into the first");
    xlog::release();
    EXPECT_EQ(writerThreads(), 0u);
    ASSERT_EQ(names(second).size(), 1u);
    EXPECT_EQ(afterStamp(splitLines(readFile(second / names(second).front())).at(0)), "INFO into the second");
}

// Woken by a logging thread that filled the queue, the writer must not take that thread's
// processor at once: the thread would wait in the middle of its line for the whole batch.
TEST_F(LoggerTest, WriterRunsAsBatchThread)
{
    ASSERT_EQ(start(1), xlog::kOk);
    // The thread may take its name and policy only after init has returned, so the test polls. The
    // deadline turns a policy that is not set into a failure rather than an endless loop.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    int policy = writerPolicy();
    while (policy != SCHED_BATCH && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        policy = writerPolicy();
    }
    EXPECT_EQ(policy, SCHED_BATCH);
}

TEST_F(LoggerTest, SecondInitIntoSameFolderKeepsTheFirstFile)
{
    ASSERT_EQ(start(), xlog::kOk);
    xlog::logi("first run");
    // Both files are usually opened within the same second by the same process, so computer, pid
    // and time are equal and the name needs its "-N" ending to keep the first file from being
    // reused.
    ASSERT_EQ(start(), xlog::kOk);
    xlog::logi("second run");
    xlog::release();
    std::string all;
    for (const std::string& name : names()) {
        all += readFile(fs::path(folder()) / name);
    }
    EXPECT_EQ(names().size(), 2u);
    EXPECT_NE(all.find("INFO first run\r\n"), std::string::npos);
    EXPECT_NE(all.find("INFO second run\r\n"), std::string::npos);
}

TEST_F(LoggerTest, QueuedModeLosesNoLineAtRelease)
{
    ASSERT_EQ(start(1), xlog::kOk);
    // 8 threads with 1000 lines each make 8000 lines, fewer than the 10001 the queue holds.
    // Nothing may be dropped even if the writer does not run at all, so raising these numbers
    // above that limit would break the test.
    constexpr int kThreads = 8;
    constexpr int kLinesEach = 1000;
    std::vector<std::thread> threads;
    std::atomic<int> failures {0};
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t, &failures] {
            for (int i = 0; i < kLinesEach; ++i) {
                if (xlog::logi("[%s]: thread %d line %d", "QueueTest::run", t, i) != xlog::kOk) {
                    ++failures;
                }
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(xlog::release(), xlog::kOk);
    EXPECT_EQ(failures.load(), 0);

    const std::vector<std::string> lines = splitLines(onlyFileText());
    ASSERT_EQ(lines.size(), static_cast<std::size_t>(kThreads * kLinesEach));
    std::vector<int> next(kThreads, 0);
    for (const std::string& line : lines) {
        int thread = -1;
        int index = -1;
        ASSERT_EQ(std::sscanf(afterStamp(line).c_str(), "INFO [QueueTest::run]: thread %d line %d", &thread, &index), 2)
            << line;
        ASSERT_TRUE(thread >= 0 && thread < kThreads);
        // next holds the index due for each thread. As no line may be missing, the index must
        // match exactly; the burst test below allows gaps.
        EXPECT_EQ(index, next[thread]++) << "lines of one thread keep their order";
    }
}

// A burst far beyond what the writer can keep up with: every line is either in the file, in
// order per thread, or counted in a "dropped" warning; none vanishes without a word.
TEST_F(LoggerTest, BurstLinesAreWrittenOrCountedAsDropped)
{
    // Level 3 lets the logger's own warnings about dropped lines through. Without them in the file
    // the sum at the end could not come out.
    ASSERT_EQ(start(1, 3), xlog::kOk);
    constexpr int kThreads = 8;
    constexpr int kLinesEach = 20000;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t] {
            for (int i = 0; i < kLinesEach; ++i) {
                xlog::logi("[%s]: thread %d line %d", "BurstTest::run", t, i);
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(xlog::release(), xlog::kOk);

    // Equal warnings in a row are folded into one that says how many times more it came.
    const std::regex droppedShape(kWarnTag + R"( \[Logger::writerLoop\]: (\d+) log lines dropped, the queue of 10001 lines was full( \(repeated (\d+) times\))?)");
    std::size_t written = 0;
    unsigned long long dropped = 0;
    // Starts at -1 so that index 0 passes the check. Gaps are allowed, since lines may be dropped,
    // but an index must not repeat or go back.
    std::vector<int> last(kThreads, -1);
    for (const std::string& line : splitLines(onlyFileText())) {
        const std::string text = afterStamp(line);
        std::smatch count;
        if (std::regex_match(text, count, droppedShape)) {
            // Group 3 is the number in the "(repeated N times)" ending. A line of 5 dropped,
            // followed by the same with "repeated 2 times", adds 5 + 5 * 2 = 15; without the
            // ending the line counts once.
            const unsigned long long times = count[3].matched ? std::stoull(count[3].str()) : 1;
            dropped += std::stoull(count[1].str()) * times;
            continue;
        }
        int thread = -1;
        int index = -1;
        ASSERT_EQ(std::sscanf(text.c_str(), "INFO [BurstTest::run]: thread %d line %d", &thread, &index), 2) << line;
        ASSERT_TRUE(thread >= 0 && thread < kThreads);
        EXPECT_GT(index, last[thread]) << "lines of one thread keep their order";
        last[thread] = index;
        ++written;
    }
    // 8 * 20000 = 160000 calls must be accounted for. How many are dropped depends on the machine,
    // so that number is only recorded in the test report and not checked.
    EXPECT_EQ(written + dropped, static_cast<std::size_t>(kThreads * kLinesEach));
    RecordProperty("dropped", std::to_string(dropped));
}

// Threads that keep logging while the program releases the logger and starts it again, in both
// modes: no crash (run under ASan and TSan), every written line whole, nothing written once
// release has returned, and the calls after it answer kNoFile.
TEST_F(LoggerTest, ReleaseWhileOtherThreadsLogIsSafe)
{
    constexpr int kThreads = 4;
    constexpr int kRounds = 6;
    std::atomic<bool> stop {false};
    std::atomic<int> round {0};
    std::atomic<long> calls[kThreads] = {};
    std::atomic<long> refused[kThreads] = {};
    std::vector<std::thread> threads;
    // Stops and joins the threads on each way out of the test, also when an ASSERT returns early;
    // destroying a thread that is still joinable would end the program. It is declared after the
    // objects the threads use, so it is destroyed before them.
    struct Joiner {
        std::atomic<bool>& stop;
        std::vector<std::thread>& threads;
        ~Joiner()
        {
            stop = true;
            for (std::thread& thread : threads) {
                thread.join();
            }
        }
    } joiner {stop, threads};
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (long i = 0; !stop; ++i) {
                if (xlog::logi("[%s]: round %d thread %d line %ld", "ReleaseTest::run", round.load(), t, i) ==
                    xlog::kNoFile) {
                    // Raised before calls, so by the time eachCalls sees a call, its refusal has
                    // been counted as well.
                    ++refused[t];
                }
                ++calls[t];
            }
        });
    }
    // Each thread makes at least count more calls from now.
    auto eachCalls = [&](long count) {
        long from[kThreads];
        for (int t = 0; t < kThreads; ++t) {
            from[t] = calls[t].load();
        }
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        for (int t = 0; t < kThreads; ++t) {
            while (calls[t].load() < from[t] + count) {
                if (std::chrono::steady_clock::now() > deadline) {
                    return false;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        }
        return true;
    };

    const std::regex ownLine(R"(INFO \[ReleaseTest::run\]: round \d+ thread \d+ line \d+)");
    // A warning repeated at once is folded into one line that says how often it came.
    const std::regex droppedLine(kWarnTag + R"( \[Logger::writerLoop\]: \d+ log lines dropped, the queue of 10001 lines was full( \(repeated \d+ times\))?)");
    for (int r = 0; r < kRounds; ++r) {
        SCOPED_TRACE(r);
        // A folder for each round leaves exactly one file in it, so the text read belongs to this
        // round's logger.
        const fs::path where = fs::path(folder()) / std::to_string(r);
        fs::create_directory(where);
        round = r;
        // Even rounds write directly, odd rounds through the queue. The threads are already
        // calling while init runs.
        ASSERT_EQ(xlog::init(config(where.string(), r % 2, 3)), xlog::kOk);
        ASSERT_TRUE(eachCalls(200));
        EXPECT_EQ(xlog::release(), xlog::kOk);
        long refusedAtRelease[kThreads];
        for (int t = 0; t < kThreads; ++t) {
            refusedAtRelease[t] = refused[t].load();
        }
        ASSERT_EQ(names(where).size(), 1u);
        const fs::path file = where / names(where).front();
        // Read right after release and compared again after at least 200 more calls by each
        // thread; a late write by a caller or by the writer would show as a difference.
        const std::string text = readFile(file);
        ASSERT_TRUE(eachCalls(200));
        EXPECT_EQ(readFile(file), text) << "nothing is written after release";
        for (int t = 0; t < kThreads; ++t) {
            EXPECT_GE(refused[t].load() - refusedAtRelease[t], 200) << "thread " << t;
        }
        const std::vector<std::string> lines = splitLines(text);
        EXPECT_FALSE(lines.empty());
        for (const std::string& line : lines) {
            const std::string text = afterStamp(line);
            // Any round number is accepted, because a thread may have read the old one just before
            // it changed. A line cut short or mixed with another would match neither pattern.
            ASSERT_TRUE(std::regex_match(text, ownLine) || std::regex_match(text, droppedLine)) << line;
        }
    }
    EXPECT_EQ(writerThreads(), 0u);
}

TEST(LogQueue, HoldsAtMost10001LinesAndTakesOldestFirst)
{
    xlog::LogQueue queue;
    // The loop runs one step past the limit: it pushes "0" to "10001", which is 10002 lines. The
    // queue refuses the last one and keeps the old ones.
    for (std::size_t i = 0; i <= xlog::LogQueue::kMaxLines; ++i) {
        queue.push(std::to_string(i));
    }
    EXPECT_EQ(queue.size(), 10001u);

    std::vector<std::string> batch;
    EXPECT_EQ(queue.take(1000, batch), 1000u);
    EXPECT_EQ(batch.front(), "0");
    EXPECT_EQ(batch.back(), "999");
    batch.clear();
    // take appends to the batch and returns 0 once the queue is empty. The remaining 10001 - 1000
    // = 9001 lines therefore gather in one vector, which had to be cleared of the first thousand.
    while (queue.take(1000, batch) > 0) {
    }
    EXPECT_EQ(batch.size(), 9001u);
    EXPECT_EQ(batch.front(), "1000");
    EXPECT_EQ(batch.back(), "10000") << "the line pushed onto the full queue was dropped";
}

TEST(LogQueue, ReusesItsSlotsLapAfterLap)
{
    // Each round starts where the last one ended, so the ring wraps at a different slot; a third
    // of the lines are longer than a slot holds.
    xlog::LogQueue queue;
    const std::string longTail(300, 'x');
    // Runs on through all rounds, so a text left in a slot from an earlier lap would show up as a
    // wrong number.
    std::size_t next = 0;
    for (const std::size_t count : {7000u, 10001u, 3u, 10001u, 9999u}) {
        SCOPED_TRACE(count);
        const std::size_t first = next;
        for (std::size_t i = 0; i < count; ++i, ++next) {
            ASSERT_TRUE(queue.push(next % 3 == 0 ? std::to_string(next) + longTail : std::to_string(next)));
        }
        // The refused line does not advance next and must not appear in the batch, whose size is
        // checked below.
        if (count == xlog::LogQueue::kMaxLines) {
            EXPECT_FALSE(queue.push("one too many")) << "a full ring in a later lap still drops";
        }
        std::vector<std::string> batch;
        // 997 does not divide the larger counts, so the last take of a round gets only part of
        // what it asks for: 10001 lines are ten takes of 997 and one of 31.
        while (queue.take(997, batch) > 0) {
        }
        ASSERT_EQ(batch.size(), count);
        for (std::size_t i = 0; i < count; ++i) {
            const std::size_t number = first + i;
            ASSERT_EQ(batch[i], number % 3 == 0 ? std::to_string(number) + longTail : std::to_string(number));
        }
        EXPECT_EQ(queue.size(), 0u);
    }
}

} // namespace
} // namespace journal_test
