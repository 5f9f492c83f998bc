#include "logger.h"

#include "log_files.h"

#include <pthread.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <system_error>

namespace xlog {
namespace {

std::atomic<Logger*> g_logger{nullptr};
std::mutex g_loggerMutex;

// Tries further sequence numbers only while the name is taken; any other failure ends the search.
constexpr int kMaxSameSecondFiles = 1000;

// "MM-DD hh:mm:ss.uuuuuu" in local time, all from one reading of the clock.
std::size_t formatStamp(char* out, std::size_t size)
{
    const auto sinceEpoch = std::chrono::system_clock::now().time_since_epoch();
    const long long micros = std::chrono::duration_cast<std::chrono::microseconds>(sinceEpoch).count();
    const std::time_t seconds = static_cast<std::time_t>(micros / 1000000);
    std::tm local {};
    localtime_r(&seconds, &local);
    const int written = std::snprintf(out, size, "%02d-%02d %02d:%02d:%02d.%06d", local.tm_mon + 1, local.tm_mday,
                                      local.tm_hour, local.tm_min, local.tm_sec, static_cast<int>(micros % 1000000));
    return written > 0 ? std::min(static_cast<std::size_t>(written), size - 1) : 0;
}

// Linux lets an unprivileged thread lower its priority only; a refusal leaves the normal one.
void raiseWriterPriority(bool echo)
{
    const pid_t thread = gettid();
    errno = 0;
    const int current = getpriority(PRIO_PROCESS, static_cast<id_t>(thread));
    if (errno == 0 && setpriority(PRIO_PROCESS, static_cast<id_t>(thread), current - 1) == 0) {
        return;
    }
    if (echo) {
        std::fprintf(stderr, "log writer thread keeps its normal priority: %s\n", std::strerror(errno));
    }
}

} // namespace

// ---- LogQueue -------------------------------------------------------------------------------

void LogQueue::push(std::string line)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_lines.size() < kMaxLines) {
        m_lines.push_back(std::move(line));
    }
}

std::size_t LogQueue::take(std::size_t maxCount, std::vector<std::string>& batch)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const std::size_t count = std::min(maxCount, m_lines.size());
    for (std::size_t i = 0; i < count; ++i) {
        batch.push_back(std::move(m_lines.front()));
        m_lines.pop_front();
    }
    return count;
}

std::size_t LogQueue::size() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_lines.size();
}

// ---- Logger: lifetime -----------------------------------------------------------------------

Logger& Logger::instance()
{
    Logger* logger = g_logger.load(std::memory_order_acquire);
    if (logger != nullptr) {
        return *logger;
    }
    std::lock_guard<std::mutex> lock(g_loggerMutex);
    logger = g_logger.load(std::memory_order_relaxed);
    if (logger == nullptr) {
        logger = new Logger();
        g_logger.store(logger, std::memory_order_release);
    }
    return *logger;
}

void Logger::destroy()
{
    std::lock_guard<std::mutex> lock(g_loggerMutex);
    delete g_logger.exchange(nullptr, std::memory_order_acq_rel);
}

Logger::~Logger()
{
    stopWriter();
    std::lock_guard<std::mutex> lock(m_fileMutex);
    closeFileLocked();
}

int Logger::init(const InitInfo& info)
{
    // A second init ends the first run completely before the new one starts.
    stopWriter();
    std::unique_lock<std::mutex> lock(m_fileMutex);
    closeFileLocked();
    m_config = info;
    m_level.store(info.level, std::memory_order_relaxed);
    pruneFilesLocked();
    if (openFileLocked() != kOk) {
        return kOpenFailed;
    }
    lock.unlock();
    return queued() ? startWriter() : kOk;
}

// ---- Logger: files --------------------------------------------------------------------------

int Logger::openFileLocked()
{
    const std::string base = files::baseName(m_config.folder, std::time(nullptr));
    // Never reopen an existing name: a file opened within the same second as the previous one
    // gets the next free sequence number instead of emptying it.
    for (int sequence = 0; sequence < kMaxSameSecondFiles; ++sequence) {
        m_file = std::fopen(files::fileName(base, sequence).c_str(), "wb+xe");
        if (m_file != nullptr) {
            m_bytesWritten = 0;
            return kOk;
        }
        if (errno != EEXIST) {
            break;
        }
    }
    return kOpenFailed;
}

void Logger::closeFileLocked()
{
    if (m_file != nullptr) {
        std::fclose(m_file);
        m_file = nullptr;
    }
    m_bytesWritten = 0;
}

void Logger::pruneFilesLocked()
{
    // Keeps the newest maxFileCount - 1 so that with the file about to be opened the folder
    // holds maxFileCount.
    const std::size_t keep = static_cast<std::size_t>(std::max(1, m_config.maxFileCount) - 1);
    const std::vector<files::OwnLogFile> found = files::listOwnFiles(m_config.folder);
    if (found.size() <= keep) {
        return;
    }
    for (std::size_t i = 0; i < found.size() - keep; ++i) {
        std::remove(found[i].path.c_str());
    }
}

bool Logger::rotateIfFullLocked()
{
    const std::uint64_t limitMB = static_cast<std::uint64_t>(std::max(1, m_config.maxFileSizeMB));
    if (m_bytesWritten / kBytesPerMB < limitMB) {
        return true;
    }
    closeFileLocked();
    pruneFilesLocked();
    return openFileLocked() == kOk;
}

void Logger::writeLocked(const std::string& line)
{
    std::fwrite(line.data(), 1, line.size(), m_file);
    m_bytesWritten += line.size();
    if (m_config.echo) {
        echo(line.data(), line.size());
    }
}

void Logger::echo(const char* text, std::size_t length) const
{
    std::fwrite(text, 1, length, stderr);
}

// ---- Logger: lines --------------------------------------------------------------------------

int Logger::write(int level, const char* tag, const char* text, std::size_t length)
{
    if (!accepts(level)) {
        return kOk;
    }
    char stamp[32];
    const std::size_t stampLength = formatStamp(stamp, sizeof stamp);
    const std::size_t tagLength = std::strlen(tag);
    std::string line;
    line.reserve(stampLength + tagLength + length + 2);
    line.append(stamp, stampLength).append(1, ' ').append(tag, tagLength).append(1, ' ').append(text, length);

    std::unique_lock<std::mutex> lock(m_fileMutex);
    if (m_file == nullptr || !rotateIfFullLocked()) {
        return kNoFile;
    }
    if (queued()) {
        lock.unlock(); // the file lock and the queue lock are never held together
        m_queue.push(std::move(line));
        return kOk;
    }
    writeLocked(line);
    std::fflush(m_file);
    return kOk;
}

// ---- Logger: writer thread ------------------------------------------------------------------

int Logger::startWriter()
{
    m_stop = false;
    try {
        m_writer = std::thread(&Logger::writerLoop, this);
    } catch (const std::system_error&) {
        m_stop = true;
        return kThreadFailed;
    }
    pthread_setname_np(m_writer.native_handle(), kWriterThreadName);
    if (m_config.echo) {
        static const char kStarted[] = "start a thread to write log file\n";
        echo(kStarted, sizeof kStarted - 1);
    }
    return kOk;
}

void Logger::stopWriter()
{
    if (!m_writer.joinable()) {
        return;
    }
    {
        std::lock_guard<std::mutex> lock(m_wakeMutex);
        m_stop = true;
    }
    m_wake.notify_all();
    m_writer.join();
}

void Logger::writerLoop()
{
    raiseWriterPriority(m_config.echo);
    std::vector<std::string> batch;
    batch.reserve(1000);
    while (!m_stop.load()) {
        const std::size_t taken = m_queue.take(1000, batch);
        if (taken == 0) {
            sleepUnlessStopped(1000);
        } else if (taken < 100) {
            sleepUnlessStopped(200);
        }
        writeBatch(batch);
        batch.clear();
    }
    // Stopping writes what is still queued, so release loses no line.
    while (m_queue.take(1000, batch) > 0) {
        writeBatch(batch);
        batch.clear();
    }
}

void Logger::sleepUnlessStopped(int milliseconds)
{
    std::unique_lock<std::mutex> lock(m_wakeMutex);
    m_wake.wait_for(lock, std::chrono::milliseconds(milliseconds), [this] { return m_stop.load(); });
}

void Logger::writeBatch(const std::vector<std::string>& batch)
{
    if (batch.empty()) {
        return;
    }
    std::lock_guard<std::mutex> lock(m_fileMutex);
    if (m_file == nullptr) {
        return;
    }
    for (const std::string& line : batch) {
        writeLocked(line);
    }
    std::fflush(m_file);
}

} // namespace xlog
