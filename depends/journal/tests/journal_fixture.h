// Shared by the journal tests: a temporary folder per test and readers of the log files in it.
#pragma once

#include <journal/xlog.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace journal_test {

namespace fs = std::filesystem;

inline std::string readFile(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Splits a log text into its lines, each without its "\r\n".
inline std::vector<std::string> splitLines(const std::string& text)
{
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t end = text.find("\r\n"); end != std::string::npos; end = text.find("\r\n", start)) {
        lines.push_back(text.substr(start, end - start));
        start = end + 2;
    }
    EXPECT_EQ(start, text.size()) << "the log ends without \\r\\n";
    return lines;
}

// Owns a fresh temporary folder and releases the logger before removing it.
class JournalTest : public ::testing::Test {
protected:
    JournalTest()
    {
        std::string pattern = (fs::temp_directory_path() / "journal-test-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr) {
            ADD_FAILURE() << "cannot create " << pattern;
        }
        m_folder = pattern;
    }

    ~JournalTest() override
    {
        xlog::release();
        std::error_code ignored;
        fs::remove_all(m_folder, ignored);
    }

    std::string folder() const { return m_folder.string(); }

    static xlog::InitInfo config(const std::string& folder, int mode = 0, int level = 5)
    {
        xlog::InitInfo info;
        info.mode = mode;
        info.level = level;
        info.folder = folder;
        info.echo = false;
        return info;
    }

    int start(int mode = 0, int level = 5) { return xlog::init(config(folder(), mode, level)); }

    // File names in the folder, sorted.
    std::vector<std::string> names(const fs::path& where) const
    {
        std::vector<std::string> found;
        for (const auto& entry : fs::directory_iterator(where)) {
            found.push_back(entry.path().filename().string());
        }
        std::sort(found.begin(), found.end());
        return found;
    }
    std::vector<std::string> names() const { return names(m_folder); }

    // The one file in the folder; fails the test when there is not exactly one.
    std::string onlyFileText() const
    {
        const std::vector<std::string> found = names();
        EXPECT_EQ(found.size(), 1u);
        return found.empty() ? std::string() : readFile(m_folder / found.front());
    }

private:
    fs::path m_folder;
};

} // namespace journal_test
