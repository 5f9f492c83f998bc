// Repeated lines: a burst of one message is folded into its first line and one count line, in
// direct and in queued mode, without losing or reordering any other line.
#include "journal_fixture.h"

#include "logger.h"

#include <atomic>
#include <chrono>
#include <thread>

namespace journal_test {
namespace repeat_fold {
namespace {

const std::string kFoldWarnTag("\xE2\x80\xBC\xEF\xB8\x8F" " WARN");

std::atomic<std::int64_t> g_nowMicros {0};
std::int64_t manualNow() { return g_nowMicros.load(); }

std::string textAfterStamp(const std::string& line)
{
    return line.size() > 22 ? line.substr(22) : std::string();
}

std::vector<std::string> textsOf(const std::string& fileText)
{
    std::vector<std::string> texts;
    for (const std::string& line : splitLines(fileText)) {
        texts.push_back(textAfterStamp(line));
    }
    return texts;
}

// The folding window runs on a clock the test moves by hand, so a slow machine cannot split a
// burst in two.
class RepeatFold : public JournalTest, public ::testing::WithParamInterface<int> {
protected:
    RepeatFold()
    {
        g_nowMicros = 1000000000;
        xlog::Logger::instance().setFoldClock(&manualNow);
    }
    ~RepeatFold() override
    {
        xlog::release();
        xlog::Logger::instance().setFoldClock(nullptr);
    }
    int mode() const { return GetParam(); }
    void advance(std::int64_t micros) { g_nowMicros += micros; }

    bool waitForRepeats(std::uint64_t count)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (xlog::Logger::instance().pendingRepeats() != count) {
            if (std::chrono::steady_clock::now() > deadline) {
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return true;
    }

    // The file's lines once they are as many as expected (the writer thread writes them in its
    // own time in queued mode), or what is there at the deadline.
    std::vector<std::string> waitForLines(std::size_t count)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        std::vector<std::string> texts;
        for (;;) {
            const std::vector<std::string> found = names();
            std::string text = found.size() == 1 ? readFile(fs::path(folder()) / found.front()) : std::string();
            // A line being written may end without its "\r\n" yet.
            const std::size_t end = text.rfind("\r\n");
            text.resize(end == std::string::npos ? 0 : end + 2);
            texts = textsOf(text);
            if (texts.size() >= count || std::chrono::steady_clock::now() > deadline) {
                return texts;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
};

TEST_P(RepeatFold, BurstOfOneLineIsTheLineAndOneCountLineAfterRelease)
{
    ASSERT_EQ(start(mode()), xlog::kOk);
    for (int i = 0; i < 1000; ++i) {
        ASSERT_EQ(xlog::logi("[%s]: rtp packet lost", "Burst::run"), xlog::kOk);
    }
    // The first one is written at once, not held back for the count.
    const std::vector<std::string> early = waitForLines(1);
    ASSERT_FALSE(early.empty());
    EXPECT_EQ(early.front(), "INFO [Burst::run]: rtp packet lost");
    EXPECT_EQ(xlog::release(), xlog::kOk);

    EXPECT_EQ(textsOf(onlyFileText()), (std::vector<std::string> {"INFO [Burst::run]: rtp packet lost",
                                                                    "INFO [Burst::run]: rtp packet lost (repeated 999 times)"}));
}

TEST_P(RepeatFold, OnlyConsecutiveLinesOfSameTagAndTextAreFoldedAndOrderIsKept)
{
    ASSERT_EQ(start(mode()), xlog::kOk);
    xlog::logi("[%s]: a", "Mix::run");
    xlog::logi("[%s]: a", "Mix::run");
    xlog::log("[%s]: a", "Mix::run"); // same level, same tag
    xlog::logi("[%s]: b", "Mix::run");
    xlog::logi("[%s]: a", "Mix::run");
    xlog::logi("[%s]: b", "Mix::run");
    xlog::logi("[%s]: b", "Mix::run");
    xlog::logw("[%s]: b", "Mix::run"); // same text, other level
    xlog::logi("[%s]: b", "Mix::run");
    xlog::logi("[%s]: a %d", "Mix::run", 1);
    xlog::logi("[%s]: a %d", "Mix::run", 2);
    EXPECT_EQ(xlog::release(), xlog::kOk);

    EXPECT_EQ(textsOf(onlyFileText()), (std::vector<std::string> {
                                           "INFO [Mix::run]: a",
                                           "INFO [Mix::run]: a (repeated 2 times)",
                                           "INFO [Mix::run]: b",
                                           "INFO [Mix::run]: a",
                                           "INFO [Mix::run]: b",
                                           "INFO [Mix::run]: b", // a single repeat stays as it came
                                           kFoldWarnTag + " [Mix::run]: b",
                                           "INFO [Mix::run]: b",
                                           "INFO [Mix::run]: a 1",
                                           "INFO [Mix::run]: a 2",
                                       }));
}

// A line goes on repeating past its second: the count so far is written and the line starts a
// new window, so a steady stream shows up about twice a second, never vanishes.
TEST_P(RepeatFold, SecondThatHasPassedEndsTheCount)
{
    ASSERT_EQ(start(mode()), xlog::kOk);
    // Queued lines are folded when the writer thread writes them: the clock moves only once it has.
    xlog::logi("[%s]: tick", "Steady::run");
    ASSERT_EQ(waitForLines(1).size(), 1u);
    advance(400000);
    xlog::logi("[%s]: tick", "Steady::run");
    xlog::logi("[%s]: tick", "Steady::run");
    xlog::logi("[%s]: tick", "Steady::run");
    ASSERT_TRUE(waitForRepeats(3));
    advance(700000);
    if (mode() == 1) {
        // Queued: the writer writes the count once the second is over, with no further line.
        EXPECT_EQ(waitForLines(2), (std::vector<std::string> {"INFO [Steady::run]: tick",
                                                               "INFO [Steady::run]: tick (repeated 3 times)"}));
    }
    xlog::logi("[%s]: tick", "Steady::run");
    xlog::logi("[%s]: tick", "Steady::run");
    EXPECT_EQ(xlog::release(), xlog::kOk);

    EXPECT_EQ(textsOf(onlyFileText()),
              (std::vector<std::string> {"INFO [Steady::run]: tick", "INFO [Steady::run]: tick (repeated 3 times)",
                                         "INFO [Steady::run]: tick", "INFO [Steady::run]: tick"}));
}

INSTANTIATE_TEST_SUITE_P(Modes, RepeatFold, ::testing::Values(0, 1),
                         [](const auto& info) { return info.param == 0 ? std::string("Direct") : std::string("Queued"); });

} // namespace
} // namespace repeat_fold
} // namespace journal_test
