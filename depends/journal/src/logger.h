// The process-wide logger behind the xlog functions: configuration, the current log file, the
// queue of finished lines and the writer thread that empties it.
#pragma once

#include <journal/xlog.h>

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace xlog {

// Finished lines waiting for the writer thread, oldest first.
class LogQueue {
public:
    static constexpr std::size_t kMaxLines = 10001;

    // Appends the line unless the queue is full; a full queue drops it silently.
    void push(std::string line);
    // Moves up to maxCount of the oldest lines, in order, to the end of batch; returns how many.
    std::size_t take(std::size_t maxCount, std::vector<std::string>& batch);
    std::size_t size() const;

private:
    mutable std::mutex m_mutex;
    std::deque<std::string> m_lines;
};

class Logger {
public:
    static constexpr const char* kWriterThreadName = "xlog_writer";
    static constexpr std::uint64_t kBytesPerMB = 1048576;

    // Creates the logger with the initial configuration on first use (also when the first calls
    // race); after destroy() the next call creates a fresh one.
    static Logger& instance();
    static void destroy();

    Logger() = default;
    ~Logger();
    Logger(const Logger&) = delete;
    Logger& operator=(const Logger&) = delete;

    int init(const InitInfo& info);
    // Read by every logging thread without the file lock, so the level is kept apart as an atomic.
    bool accepts(int level) const { return level <= m_level.load(std::memory_order_relaxed); }
    // text holds the formatted message with its "\r\n".
    int write(int level, const char* tag, const char* text, std::size_t length);

private:
    bool queued() const { return m_config.mode != 0; }
    int openFileLocked();
    void closeFileLocked();
    void pruneFilesLocked();
    bool rotateIfFullLocked();
    void writeLocked(const std::string& line);
    void echo(const char* text, std::size_t length) const;

    int startWriter();
    void stopWriter();
    void writerLoop();
    void sleepUnlessStopped(int milliseconds);
    void writeBatch(const std::vector<std::string>& batch);

    InitInfo m_config;
    std::atomic<int> m_level{InitInfo().level};

    std::mutex m_fileMutex; // guards m_file, m_bytesWritten and rotation; never held with the queue's
    std::FILE* m_file = nullptr;
    std::uint64_t m_bytesWritten = 0;

    LogQueue m_queue;

    std::atomic<bool> m_stop{true}; // set while no writer thread runs
    std::mutex m_wakeMutex;
    std::condition_variable m_wake; // ends the writer's sleep early when it is told to stop
    std::thread m_writer;
};

} // namespace xlog
