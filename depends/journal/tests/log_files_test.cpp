// Log files: name, size rotation and pruning of old files.
#include "journal_fixture.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <ctime>
#include <regex>

namespace journal_test {
namespace {

// computer . pid . YYYYMMDD-HHMMSS [-N] .log
const std::regex kFileName(R"(^(.+)\.(\d+)\.(\d{8}-\d{6})(-\d+)?\.log$)");

constexpr std::size_t kInfoOverhead = 21 + 1 + 4 + 1 + 2; // stamp, space, "INFO", space, "\r\n"
constexpr std::size_t kMiB = 1048576;

std::string localStamp(std::time_t at)
{
    std::tm local {};
    localtime_r(&at, &local);
    char text[32];
    std::strftime(text, sizeof text, "%Y%m%d-%H%M%S", &local);
    return text;
}

std::string expectedComputerName()
{
    char buffer[256] = {};
    if (gethostname(buffer, sizeof buffer - 1) != 0 || buffer[0] == '\0') {
        return "unknown";
    }
    return std::string(buffer).substr(0, 15);
}

// Logs one INFO line whose full length in the file is lineLength.
// Each line its own text (a running number in front), so that equal lines are not folded.
void logLineOfLength(std::size_t lineLength, char fill)
{
    static unsigned counter = 0;
    std::string text(lineLength - kInfoOverhead, fill);
    const std::string number = std::to_string(counter++);
    text.replace(0, std::min(number.size(), text.size()), number, 0, std::min(number.size(), text.size()));
    ASSERT_EQ(xlog::logi("%s", text.c_str()), xlog::kOk);
}

std::string afterStampOfLast(const std::string& text)
{
    const std::vector<std::string> lines = splitLines(text);
    return lines.empty() ? std::string() : lines.back().substr(22);
}

using LogFilesTest = JournalTest;

TEST_F(LogFilesTest, NameIsComputerPidAndLocalOpeningTime)
{
    const std::time_t before = std::time(nullptr);
    ASSERT_EQ(start(), xlog::kOk);
    const std::time_t after = std::time(nullptr);
    ASSERT_EQ(names().size(), 1u);
    std::smatch parts;
    const std::string name = names().front();
    ASSERT_TRUE(std::regex_match(name, parts, kFileName)) << name;
    EXPECT_EQ(parts[1].str(), expectedComputerName());
    EXPECT_EQ(parts[2].str(), std::to_string(getpid()));
    EXPECT_TRUE(parts[3].str() == localStamp(before) || parts[3].str() == localStamp(after)) << name;
    EXPECT_FALSE(parts[4].matched);
}

TEST_F(LogFilesTest, EmptyFolderMeansCurrentDirectory)
{
    const fs::path previous = fs::current_path();
    fs::current_path(folder());
    const int result = xlog::init(config(""));
    xlog::logi("here");
    fs::current_path(previous);
    ASSERT_EQ(result, xlog::kOk);
    EXPECT_NE(onlyFileText().find("INFO here\r\n"), std::string::npos);
}

TEST_F(LogFilesTest, LineAfterOneMebibyteStartsNewFileWithoutEmptyingTheFull)
{
    xlog::InitInfo info = config(folder());
    info.maxFileSizeMB = 1;
    ASSERT_EQ(xlog::init(info), xlog::kOk);

    // Fill the file to one byte short of 1 MiB: it stays the current file for one more line.
    constexpr std::size_t kLongest = 4086 + kInfoOverhead;
    std::size_t written = 0;
    while (kMiB - 1 - written >= kLongest) {
        logLineOfLength(kLongest, 'a');
        written += kLongest;
    }
    logLineOfLength(kMiB - 1 - written, 'b');
    xlog::logi("still first");
    xlog::logi("second");
    xlog::release();

    const std::vector<std::string> files = names();
    ASSERT_EQ(files.size(), 2u);
    std::string firstText;
    std::string secondText;
    for (const std::string& name : files) {
        const std::string text = readFile(fs::path(folder()) / name);
        (text.size() > kMiB ? firstText : secondText) = text;
        EXPECT_TRUE(std::regex_match(name, kFileName)) << name;
    }
    EXPECT_EQ(firstText.size(), kMiB - 1 + kInfoOverhead + 11);
    EXPECT_EQ(afterStampOfLast(firstText), "INFO still first");
    const std::vector<std::string> secondLines = splitLines(secondText);
    ASSERT_EQ(secondLines.size(), 1u);
    EXPECT_EQ(secondLines[0].substr(22), "INFO second");
}

TEST_F(LogFilesTest, RotationKeepsMaxFileCount)
{
    xlog::InitInfo info = config(folder());
    info.maxFileSizeMB = 1;
    info.maxFileCount = 2;
    ASSERT_EQ(xlog::init(info), xlog::kOk);
    const std::string text(4080, 'r');
    for (int i = 0; i < 3 * 256; ++i) { // just over three files' worth, each line its own
        ASSERT_EQ(xlog::logi("%06d%s", i, text.c_str()), xlog::kOk);
    }
    xlog::logi("last");
    xlog::release();

    const std::vector<std::string> files = names();
    ASSERT_EQ(files.size(), 2u);
    std::size_t withLast = 0;
    for (const std::string& name : files) {
        const std::string content = readFile(fs::path(folder()) / name);
        withLast += content.find("INFO last\r\n") != std::string::npos ? 1 : 0;
    }
    EXPECT_EQ(withLast, 1u) << "the newest file survives pruning";
}

struct PruneCase {
    const char* name;
    int maxFileCount;
    int olderFiles;
    int keptOlder; // the newest ones
};

void PrintTo(const PruneCase& value, std::ostream* out) { *out << value.name; }

class OldFiles : public JournalTest {
protected:
    void touch(const std::string& name, std::chrono::seconds age)
    {
        const fs::path path = fs::path(folder()) / name;
        std::ofstream(path) << "old";
        // The order by modification time matches the creation order, for file systems that
        // keep no creation time.
        fs::last_write_time(path, fs::file_time_type::clock::now() - age);
    }
};

class Pruning : public OldFiles, public ::testing::WithParamInterface<PruneCase> {};

TEST_P(Pruning, KeepsNewestOwnFilesAndNeverTouchesOthers)
{
    // Foreign entries are created first, so an oldest-first deletion would reach them first.
    const std::vector<std::string> foreign = {"app.log.zip",           "notes.txt",
                                              "server.log",            "PC1.1234.20240307-140509.log.bak",
                                              "PC1.abc.20240307-140509.log", "PC1.1234.2024030-140509.log",
                                              "PC1.1234.20240307-140509-x.log"};
    for (const std::string& name : foreign) {
        touch(name, std::chrono::hours(2));
    }
    fs::create_directory(fs::path(folder()) / "PC9.1.20240101-000000.log");

    const PruneCase& c = GetParam();
    std::vector<std::string> older;
    for (int i = 0; i < c.olderFiles; ++i) {
        // Other hosts and pids, and a same-second file, are the logger's own as well; the pids lie
        // above any Linux pid limit so that they never equal this process's.
        char name[64];
        std::snprintf(name, sizeof name, "%s.%d.20240307-1405%02d%s.log", i % 2 ? "PC1" : "other.host", 99990000 + i, i,
                      i == 2 ? "-1" : "");
        touch(name, std::chrono::minutes(60 - i));
        older.push_back(name);
    }

    xlog::InitInfo info = config(folder());
    info.maxFileCount = c.maxFileCount;
    ASSERT_EQ(xlog::init(info), xlog::kOk);

    std::vector<std::string> expected(foreign);
    expected.push_back("PC9.1.20240101-000000.log");
    expected.insert(expected.end(), older.end() - c.keptOlder, older.end());
    std::vector<std::string> remaining;
    int newFiles = 0;
    for (const std::string& name : names()) {
        if (name.find("." + std::to_string(getpid()) + ".") != std::string::npos) {
            ++newFiles;
        } else {
            remaining.push_back(name);
        }
    }
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(remaining, expected);
    EXPECT_EQ(newFiles, 1);
}

INSTANTIATE_TEST_SUITE_P(Counts, Pruning,
                         ::testing::Values(PruneCase {"SevenOlderKeepFive", 5, 7, 4}, PruneCase {"KeepOne", 1, 3, 0},
                                           PruneCase {"FewerThanMax", 5, 3, 3}, PruneCase {"ExactlyMax", 3, 3, 2},
                                           PruneCase {"None", 2, 0, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

// Another run of the program still writes the oldest log (a later start that hands its argument
// over and ends must not delete the running program's log): a file a logger holds open is never
// pruned, however old, and no file of its own is readable by others.
TEST_F(OldFiles, NeverDeletesALogAnotherRunHoldsOpen)
{
    std::vector<std::string> older;
    for (int i = 0; i < 4; ++i) {
        char name[64];
        std::snprintf(name, sizeof name, "PC1.%d.20240307-1405%02d.log", 99990000 + i, i);
        touch(name, std::chrono::minutes(60 - i));
        older.push_back(name);
    }
    // The running program's log, the oldest, as another logger holds it.
    xlog::InitInfo info = config(folder());
    info.maxFileCount = 2;
    const int running = ::open((fs::path(folder()) / older[0]).c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(running, 0);
    ASSERT_EQ(::flock(running, LOCK_SH | LOCK_NB), 0);

    // Five later runs, each with its own file; the last one still open.
    for (int run = 0; run < 5; ++run) {
        ASSERT_EQ(xlog::init(info), xlog::kOk);
        xlog::logi("run %d", run);
    }
    EXPECT_TRUE(fs::exists(fs::path(folder()) / older[0]));
    ::close(running);

    // Once it is closed, it goes like any other old file.
    xlog::release();
    ASSERT_EQ(xlog::init(info), xlog::kOk);
    EXPECT_FALSE(fs::exists(fs::path(folder()) / older[0]));
    EXPECT_EQ(names().size(), 2u);
    for (const std::string& name : names()) {
        if (name.find("." + std::to_string(getpid()) + ".") == std::string::npos) {
            continue;
        }
        struct stat status {};
        ASSERT_EQ(::stat((fs::path(folder()) / name).c_str(), &status), 0);
        EXPECT_EQ(status.st_mode & 0777, 0600u) << name;
    }
}

} // namespace
} // namespace journal_test
