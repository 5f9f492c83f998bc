/*
 * Points the process-wide journal at a private folder for one object's lifetime and searches what
 * lands there. The constructor makes the folder first because xlog::init needs its path. text()
 * reads the files back from disk on each call, and contains() and count() search that fresh copy,
 * so lines logged between two calls are seen by the second.
 */
#include "support/log_capture.h"

#include <journal/xlog.h>

#include "logger.h" // the journal's own header: folding of repeated lines

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <system_error>
#include <vector>

namespace kelo {
namespace test {
namespace {

std::string makeTemporaryFolder()
{
    const char* base = std::getenv("TMPDIR");
    // mkdtemp overwrites the X's in place, so the path needs a writable buffer; an empty TMPDIR
    // counts as unset.
    std::string pattern = std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/kelo-log-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) {
        ADD_FAILURE() << "LogCapture: cannot create a temporary folder from " << pattern;
        return std::string();
    }
    return pattern;
}

} // namespace

LogCapture::LogCapture()
    : m_folder(makeTemporaryFolder())
{
    xlog::InitInfo info;
    info.mode = 0;
    info.level = 5;
    info.maxFileSizeMB = 1024; // one file for the whole capture
    info.folder = m_folder;
    info.echo = false;
    // Tests count lines: each one stays a line of its own.
    xlog::Logger::instance().setFoldRepeats(false);
    const int result = xlog::init(info);
    if (result != xlog::kOk) {
        ADD_FAILURE() << "LogCapture: xlog::init into " << m_folder << " returned " << result;
    }
}

LogCapture::~LogCapture()
{
    xlog::release();
    xlog::Logger::instance().setFoldRepeats(true);
    std::error_code ignored;
    // The folder name is empty when mkdtemp failed.
    if (!m_folder.empty()) {
        std::filesystem::remove_all(m_folder, ignored);
    }
}

std::string LogCapture::text() const
{
    std::vector<std::filesystem::path> logs;
    std::error_code error;
    // With the error code, a folder that cannot be opened gives an empty range instead of
    // throwing, so text() returns "".
    for (const auto& entry : std::filesystem::directory_iterator(m_folder, error)) {
        if (entry.path().extension() == ".log") {
            logs.push_back(entry.path());
        }
    }
    std::sort(logs.begin(), logs.end());
    std::string all;
    for (const auto& path : logs) {
        std::ifstream in(path, std::ios::binary);
        all.append(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    return all;
}

bool LogCapture::contains(const std::string& piece) const
{
    return text().find(piece) != std::string::npos;
}

std::size_t LogCapture::count(const std::string& piece) const
{
    // An empty piece matches everywhere and would advance the search by zero, so the loop below
    // would never end.
    if (piece.empty()) {
        return 0;
    }
    const std::string all = text();
    std::size_t found = 0;
    // Resumes after the whole match: "aa" in "aaaa" is found at 0 and 2, giving 2.
    for (std::size_t at = all.find(piece); at != std::string::npos; at = all.find(piece, at + piece.size())) {
        ++found;
    }
    return found;
}

} // namespace test
} // namespace kelo
