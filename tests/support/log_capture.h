// LogCapture: read back what the code under test logged.
//
// While a LogCapture lives, the process-wide logger writes every level (1 to 5) at once (no
// writer thread) into a fresh temporary folder of its own, without echo to standard error.
// text() is everything logged since the capture began; contains() and count() look for a piece
// of it, e.g.
//
//     kelo::test::LogCapture log;
//     client.connect();
//     EXPECT_TRUE(log.contains("Link::connect"));
//     EXPECT_EQ(log.count("retry"), 3u);
//
// The logger is process-wide, so keep one LogCapture at a time; creating it replaces any earlier
// xlog::init. The destructor releases the logger and removes the folder.
#pragma once

#include <cstddef>
#include <string>

namespace kelo {
namespace test {

class LogCapture {
public:
    LogCapture();
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    // Every line logged so far, each ending in "\r\n".
    std::string text() const;
    bool contains(const std::string& piece) const;
    // Non-overlapping occurrences of piece in text().
    std::size_t count(const std::string& piece) const;
    // The temporary folder the log file is in.
    const std::string& folder() const { return m_folder; }

private:
    std::string m_folder;
};

} // namespace test
} // namespace kelo
