#include "logger.h"

#include <journal/echo_level.h>

#include "log_files.h"
#include "text_format.h"

#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdarg>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <new>
#include <system_error>
#include <type_traits>

namespace xlog {
namespace {

std::atomic<Logger*> g_logger{nullptr};
std::mutex g_loggerMutex;

// Tries further sequence numbers only while the name is taken; any other failure ends the search.
constexpr int kMaxSameSecondFiles = 1000;

constexpr int kMaxTextLength = 4086;      // a longer message is logged as "logerror"
constexpr std::size_t kLineBufferSize = kStampLength + 64 + kMaxTextLength + 3;

// "MM-DD hh:mm:ss.uuuuuu" in local time, all from one reading of the clock. The calendar part
// (and the C library's time-zone lock inside localtime_r) is paid once per second per thread.
std::size_t formatStamp(char* out)
{
    struct Cache {
        long long second = -1;
        char text[32] = {};
    };
    // In the thread's static block (the library is loaded with the program), so that reading it
    // costs no call into the dynamic loader per line.
    thread_local Cache cache __attribute__((tls_model("initial-exec")));
    const auto sinceEpoch = std::chrono::system_clock::now().time_since_epoch();
    const long long micros = std::chrono::duration_cast<std::chrono::microseconds>(sinceEpoch).count();
    const long long second = micros / 1000000;
    if (second != cache.second) {
        const std::time_t seconds = static_cast<std::time_t>(second);
        std::tm local {};
        localtime_r(&seconds, &local);
        std::snprintf(cache.text, sizeof cache.text, "%02d-%02d %02d:%02d:%02d.", local.tm_mon + 1, local.tm_mday,
                      local.tm_hour, local.tm_min, local.tm_sec);
        cache.second = second;
    }
    std::memcpy(out, cache.text, kStampLength - 6);
    unsigned fraction = static_cast<unsigned>(micros % 1000000);
    for (std::size_t at = kStampLength; at > kStampLength - 6; at -= 2) {
        writeTwoDigits(out + at - 2, fraction % 100);
        fraction /= 100;
    }
    return kStampLength;
}

// "stamp tag " into line; returns its length.
std::size_t formatPrefix(char* line, const char* tag, std::size_t tagLength)
{
    std::size_t at = formatStamp(line);
    line[at++] = ' ';
    std::memcpy(line + at, tag, tagLength);
    at += tagLength;
    line[at++] = ' ';
    return at;
}

// The text and "\r\n" after the prefix (prefix bytes) already in line, which has room for
// lineRoom bytes: an empty, unformattable or too long message is logged as "logerror". Returns
// the line's length, or 0 when lineRoom is less than kLineBufferSize and the text does not fit
// (line then holds a part of it; args is used either way).
std::size_t finishLine(char* line, std::size_t prefix, std::size_t lineRoom, const char* format, va_list args)
{
    char* text = line + prefix;
    const std::size_t textRoom = std::min<std::size_t>(lineRoom - prefix - 2, kMaxTextLength);
    int length = -1;
    if (format != nullptr) {
        length = formatText(text, textRoom + 1, format, args);
    }
    if (length > 0 && static_cast<std::size_t>(length) > textRoom && textRoom < kMaxTextLength) {
        return 0;
    }
    if (length <= 0 || length > kMaxTextLength) {
        static const char kLogError[] = "logerror";
        std::memcpy(text, kLogError, sizeof kLogError - 1);
        length = sizeof kLogError - 1;
    }
    text[length++] = '\r';
    text[length++] = '\n';
    return prefix + static_cast<std::size_t>(length);
}

// "stamp tag text\r\n" into line (kLineBufferSize bytes); returns the line's length.
std::size_t formatLine(char* line, const char* tag, const char* format, va_list args)
{
    const std::size_t prefix = formatPrefix(line, tag, std::strlen(tag));
    return finishLine(line, prefix, kLineBufferSize, format, args);
}

std::size_t formatOwnLine(char* line, const char* tag, const char* format, ...) __attribute__((format(printf, 3, 4)));
std::size_t formatOwnLine(char* line, const char* tag, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    const std::size_t length = formatLine(line, tag, format, args);
    va_end(args);
    return length;
}

// A small number per thread, handed out in the order threads first ask.
std::size_t threadSlot()
{
    static std::atomic<std::size_t> next{0};
    thread_local const std::size_t slot = next.fetch_add(1, std::memory_order_relaxed);
    return slot;
}

// The writer runs as a batch thread: woken by a logging thread, it waits for a free processor
// or its turn instead of taking the processor from the thread that woke it, which would then
// wait out the whole batch in the middle of its own line. Its share of processor time is the
// same. Linux lets an unprivileged thread lower its priority only; a refusal leaves the normal
// one.
void raiseWriterPriority(bool echo)
{
    sched_param batch {};
    if (pthread_setschedparam(pthread_self(), SCHED_BATCH, &batch) != 0 && echo) {
        std::fprintf(stderr, "log writer thread keeps its scheduling policy\n");
    }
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
//
// Each slot's sequence tells whose turn it is: equal to a position, the slot is free for the
// pusher of that position; one more, it holds that position's line for the taker; a lap later,
// it is free again for the next round. A slot keeps its sequence less its own index, so that the
// zeroed pages the ring starts from are every slot's first turn without writing to any of them:
// the ring's 2.5 MB cost nothing at the start of a process.

LogQueue::LogQueue()
{
    static_assert(sizeof(Slot) == kSlotBytes, "a slot is kSlotBytes");
    static_assert(std::is_trivially_default_constructible<Slot>::value, "a slot starts as zeroed memory");
    void* pages = ::mmap(nullptr, kSlotsBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (pages == MAP_FAILED) {
        throw std::bad_alloc();
    }
    m_slots = static_cast<Slot*>(pages);
    for (std::size_t i = 0; i < kMaxLines; ++i) {
        new (&m_slots[i]) Slot; // trivial: the zeroed page is its state
    }
}

LogQueue::~LogQueue()
{
    for (std::size_t i = 0; i < kMaxLines; ++i) {
        delete[] m_slots[i].heap;
    }
    ::munmap(m_slots, kSlotsBytes);
}

// A slot was last touched a lap of the ring ago, long dropped from the caches: the lines of the
// slot a few positions ahead are fetched now, for writing, while this line is being formatted, so
// the thread that takes it (mostly this one, within a burst) does not wait for memory.
void LogQueue::prefetchSlot(std::uint64_t position) const
{
    const char* slot = reinterpret_cast<const char*>(&m_slots[position % kMaxLines]);
    for (std::size_t line = 0; line < kPrefetchLines; ++line) {
        __builtin_prefetch(slot + 64 * line, 1, 3);
    }
}

bool LogQueue::reserve(Reservation& reservation)
{
    std::uint64_t position = m_tail.load(std::memory_order_relaxed);
    for (;;) {
        const std::uint64_t index = position % kMaxLines;
        Slot& slot = m_slots[index];
        const std::uint64_t sequence = slot.sequence.load(std::memory_order_acquire) + index;
        const auto lead = static_cast<std::int64_t>(sequence - position);
        if (lead == 0) {
            if (m_tail.compare_exchange_weak(position, position + 1, std::memory_order_relaxed)) {
                reservation.m_slot = &slot;
                reservation.m_position = position;
                prefetchSlot(position + kPrefetchAhead);
                return true;
            }
        } else if (lead < 0) {
            return false; // the slot still holds the line of the previous lap: full
        } else {
            position = m_tail.load(std::memory_order_relaxed);
        }
    }
}

void LogQueue::commit(Reservation& reservation, std::size_t length, std::size_t* queued)
{
    Slot& slot = *reservation.m_slot;
    const std::uint64_t position = reservation.m_position;
    slot.length = static_cast<std::uint32_t>(length);
    slot.sequence.store(position + 1 - position % kMaxLines, std::memory_order_release);
    if (queued != nullptr) {
        const std::uint64_t head = m_head.load(std::memory_order_relaxed);
        *queued = position + 1 > head ? static_cast<std::size_t>(position + 1 - head) : 0;
    }
}

void LogQueue::commit(Reservation& reservation, const char* line, std::size_t length, std::size_t* queued)
{
    Slot& slot = *reservation.m_slot;
    if (length > kInlineBytes) {
        slot.heap = new (std::nothrow) char[length];
    }
    if (slot.heap != nullptr) {
        std::memcpy(slot.heap, line, length);
    } else if (length <= kInlineBytes) {
        std::memcpy(slot.text, line, length);
    } else {
        // No memory for the whole line: its start, still a line, rather than a slot never handed
        // over, which would stop the writer for good.
        length = kInlineBytes;
        std::memcpy(slot.text, line, length - 2);
        std::memcpy(slot.text + length - 2, "\r\n", 2);
    }
    commit(reservation, length, queued);
}

bool LogQueue::push(const char* line, std::size_t length, std::size_t* queued)
{
    Reservation reservation;
    if (!reserve(reservation)) {
        return false;
    }
    commit(reservation, line, length, queued);
    return true;
}

std::size_t LogQueue::take(std::size_t maxCount, std::vector<std::string>& batch)
{
    return take(maxCount, [&batch](const char* line, std::size_t length) { batch.emplace_back(line, length); });
}

void LogQueue::mapAhead(std::size_t ahead)
{
    if (m_mappedBytes >= kSlotsBytes) {
        return;
    }
    const std::uint64_t wanted = std::min<std::uint64_t>(m_tail.load(std::memory_order_relaxed) + ahead, kMaxLines);
    const std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    const std::size_t end = std::min(kSlotsBytes, (static_cast<std::size_t>(wanted) * kSlotBytes + page - 1) / page * page);
    // A step at a time, so that a thread of the process that maps memory meanwhile waits for one
    // step at most. Mapping leaves what pushers write meanwhile as it is.
    constexpr std::size_t kStepBytes = 64 * 1024;
    char* const base = reinterpret_cast<char*>(m_slots);
    while (m_mappedBytes < end) {
        const std::size_t step = std::min(kStepBytes, end - m_mappedBytes);
        if (::madvise(base + m_mappedBytes, step, MADV_POPULATE_WRITE) != 0) {
            m_mappedBytes = kSlotsBytes; // a system without it: pushers map their pages as before
            return;
        }
        m_mappedBytes += step;
    }
}

std::size_t LogQueue::size() const
{
    const std::uint64_t head = m_head.load(std::memory_order_relaxed);
    const std::uint64_t tail = m_tail.load(std::memory_order_relaxed);
    return tail > head ? static_cast<std::size_t>(tail - head) : 0;
}

// ---- StripedCount ---------------------------------------------------------------------------

void StripedCount::add(std::uint64_t value)
{
    m_stripes[threadSlot() % kStripes].value.fetch_add(value, std::memory_order_relaxed);
}

std::uint64_t StripedCount::take()
{
    std::uint64_t sum = 0;
    for (Stripe& stripe : m_stripes) {
        sum += stripe.value.exchange(0, std::memory_order_relaxed);
    }
    return sum;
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

void Logger::releaseInstance()
{
    if (Logger* logger = g_logger.load(std::memory_order_acquire)) {
        logger->release();
    }
}

Logger::~Logger()
{
    stopWriter();
    std::lock_guard<std::mutex> lock(m_fileMutex);
    flushRepeatsLocked(false);
    flushEchoLocked(true);
    closeFileLocked();
}

void Logger::setFoldClock(NowMicros clock)
{
    m_foldClock.store(clock, std::memory_order_relaxed);
}

int Logger::init(const InitInfo& info)
{
    // A second init ends the first run completely before the new one starts.
    stopWriter();
    std::unique_lock<std::mutex> lock(m_fileMutex);
    flushRepeatsLocked(false);
    flushEchoLocked(true);
    closeFileLocked();
    m_lastLine.clear();
    // Lines a thread queued after an earlier release are not this run's: dropped.
    while (m_queue.take(kBatchLines, [](const char*, std::size_t) {}) > 0) {
    }
    m_dropped.take();
    m_config = info;
    m_level.store(info.level, std::memory_order_relaxed);
    m_queued.store(info.mode != 0, std::memory_order_relaxed);
    pruneFilesLocked();
    if (openFileLocked() != kOk) {
        return kOpenFailed;
    }
    lock.unlock();
    return queued() ? startWriter() : kOk;
}

void Logger::release()
{
    // First, so that no line starts on its way to the queue or the file from here on.
    m_fileOpen.store(false, std::memory_order_release);
    stopWriter();
    std::lock_guard<std::mutex> lock(m_fileMutex);
    flushRepeatsLocked(false); // the count of a burst that ended the run is not lost
    flushEchoLocked(true);     // nor the counts of what the terminal was not shown
    closeFileLocked();
    m_lastLine.clear();
    m_config = InitInfo();
    m_level.store(m_config.level, std::memory_order_relaxed);
    m_queued.store(m_config.mode != 0, std::memory_order_relaxed);
}

// ---- Logger: files --------------------------------------------------------------------------

int Logger::openFileLocked()
{
    const std::string base = files::baseName(m_config.folder, std::time(nullptr));
    // Never reopen an existing name: a file opened within the same second as the previous one
    // gets the next free sequence number instead of emptying it.
    for (int sequence = 0; sequence < kMaxSameSecondFiles; ++sequence) {
        // The user's alone (the log holds personal data), and locked while open: another run
        // prunes no file it finds locked.
        const int fd = ::open(files::fileName(base, sequence).c_str(),
                              O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd < 0) {
            if (errno != EEXIST) {
                break;
            }
            continue;
        }
        ::flock(fd, LOCK_SH | LOCK_NB);
        m_file = ::fdopen(fd, "wb+");
        if (m_file == nullptr) {
            ::close(fd);
            break;
        }
        m_bytesWritten = 0;
        m_fileOpen.store(true, std::memory_order_release);
        return kOk;
    }
    return kOpenFailed;
}

void Logger::closeFileLocked()
{
    m_fileOpen.store(false, std::memory_order_release);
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
        files::removeUnlessOpen(found[i].path);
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

// Writes one line, starting the next file first when the current one is full; false when that
// file cannot be opened (no file is open then).
bool Logger::writeLocked(const char* line, std::size_t length)
{
    if (m_file == nullptr || !rotateIfFullLocked()) {
        return false;
    }
    std::fwrite(line, 1, length, m_file);
    m_bytesWritten += length;
    if (m_config.echo) {
        echo(line, length);
    }
    return true;
}

std::int64_t Logger::foldNow() const
{
    if (const NowMicros clock = m_foldClock.load(std::memory_order_relaxed)) {
        return clock();
    }
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Every line starts with its time stamp; what follows it (tag, text, line end) decides whether
// two lines are the same.
bool Logger::writeFoldedLocked(const char* line, std::size_t length)
{
    if (m_file == nullptr) {
        return false;
    }
    const std::int64_t now = foldNow();
    if (m_foldRepeats.load(std::memory_order_relaxed) && length > kStampLength && m_lastLine.size() > kStampLength &&
        now - m_lastLineMicros < kFoldWindowMicros &&
        m_lastLine.compare(kStampLength, std::string::npos, line + kStampLength, length - kStampLength) == 0) {
        ++m_repeats;
        m_lastRepeat.assign(line, length);
        return true;
    }
    if (!flushRepeatsLocked(false) || !writeLocked(line, length)) {
        return false;
    }
    m_lastLine.assign(line, length);
    m_lastLineMicros = now;
    return true;
}

bool Logger::flushRepeatsLocked(bool dueOnly)
{
    if (m_repeats == 0 || (dueOnly && foldNow() - m_lastLineMicros < kFoldWindowMicros)) {
        return true;
    }
    std::string out;
    if (m_repeats == 1) {
        out.swap(m_lastRepeat); // a single repeat is written as it came
    } else {
        static const char kLineEnd[] = "\r\n";
        std::size_t textEnd = m_lastRepeat.size();
        if (textEnd >= 2 && m_lastRepeat.compare(textEnd - 2, 2, kLineEnd) == 0) {
            textEnd -= 2;
        }
        out.assign(m_lastRepeat, 0, textEnd);
        out += " (repeated " + std::to_string(m_repeats) + " times)" + kLineEnd;
    }
    m_repeats = 0;
    m_lastRepeat.clear();
    return m_file == nullptr || writeLocked(out.data(), out.size());
}

std::uint64_t Logger::pendingRepeats()
{
    std::lock_guard<std::mutex> lock(m_fileMutex);
    return m_repeats;
}

namespace {
std::atomic<int> g_echoLevel{5};
std::atomic<int> g_echoWarningsPerMinute{0};
} // namespace

void setEchoLevel(int level)
{
    g_echoLevel.store(level, std::memory_order_relaxed);
}

int echoLevel()
{
    return g_echoLevel.load(std::memory_order_relaxed);
}

void setEchoWarningsPerMinute(int count)
{
    g_echoWarningsPerMinute.store(count < 0 ? 0 : count, std::memory_order_relaxed);
}

int echoWarningsPerMinute()
{
    return g_echoWarningsPerMinute.load(std::memory_order_relaxed);
}

// The level of a finished line, read from its tag (lines without one count as INFO).
static int levelOfLine(const char* line, std::size_t length)
{
    // "stamp TAG text": the tag follows the stamp and its space.
    if (length <= kStampLength + 1) {
        return 3;
    }
    const char* tag = line + kStampLength + 1;
    const std::size_t rest = length - kStampLength - 1;
    const auto startsWith = [&](const char* wanted) {
        const std::size_t size = std::strlen(wanted);
        return rest > size && std::memcmp(tag, wanted, size) == 0 && tag[size] == ' ';
    };
    if (startsWith(kErrorTag)) {
        return 1;
    }
    if (startsWith(kWarnTag)) {
        return 2;
    }
    if (startsWith(kDebugTag)) {
        return 4;
    }
    if (startsWith(kVerboseTag)) {
        return 5;
    }
    return 3;
}

static void writeToTerminal(const char* text, std::size_t length)
{
    std::fwrite(text, 1, length, stderr);
}

void Logger::echo(const char* text, std::size_t length)
{
    const int level = levelOfLine(text, length);
    if (level > echoLevel()) {
        m_echoGate.flush(foldNow(), false, writeToTerminal); // the counts that are due by now
        return;
    }
    m_echoGate.offer(level, text, length, foldNow(), echoWarningsPerMinute(), writeToTerminal);
}

void Logger::flushEchoLocked(bool all)
{
    if (m_config.echo) {
        m_echoGate.flush(foldNow(), all, writeToTerminal);
    }
}

// ---- Logger: lines --------------------------------------------------------------------------

int Logger::logv(int level, const char* tag, std::size_t tagLength, const char* format, va_list args)
{
    if (!accepts(level)) {
        return kOk;
    }
    if (!m_fileOpen.load(std::memory_order_acquire)) {
        return kNoFile;
    }
    if (queued()) {
        // The line is written straight into its slot; one that finds the queue full is only
        // counted, not formatted. A line too long for a slot is made again on the stack, after
        // the same stamp, and handed over as a copy.
        LogQueue::Reservation slot;
        if (!m_queue.reserve(slot)) {
            m_dropped.add(1);
            return kOk;
        }
        char* const text = slot.text();
        const std::size_t prefix = formatPrefix(text, tag, tagLength);
        va_list inSlot;
        va_copy(inSlot, args);
        std::size_t length = finishLine(text, prefix, LogQueue::kInlineBytes, format, inSlot);
        va_end(inSlot);
        std::size_t queuedLines = 0;
        if (length > 0) {
            m_queue.commit(slot, length, &queuedLines);
        } else {
            char line[kLineBufferSize];
            std::memcpy(line, text, prefix);
            length = finishLine(line, prefix, kLineBufferSize, format, args);
            m_queue.commit(slot, line, length, &queuedLines);
        }
        if (queuedLines >= kWakeLines) {
            wakeWriter();
        }
        return kOk;
    }
    char line[kLineBufferSize];
    const std::size_t length = finishLine(line, formatPrefix(line, tag, tagLength), kLineBufferSize, format, args);
    std::lock_guard<std::mutex> lock(m_fileMutex);
    if (!writeFoldedLocked(line, length)) {
        return kNoFile;
    }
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
        std::lock_guard<std::mutex> lock(m_fileMutex);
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
    auto lastPass = std::chrono::steady_clock::now();
    while (!m_stop.load()) {
        m_queue.mapAhead(kMapAheadLines);
        const std::size_t taken = writeQueued();
        const auto now = std::chrono::steady_clock::now();
        const auto sinceLastPass = now - lastPass;
        lastPass = now;
        if (taken < kBatchLines) {
            reportDropped(); // caught up
            flushDueRepeats();
        }
        if (taken == 0) {
            sleepUnlessWoken(pendingRepeats() > 0 ? 200 : 1000);
        } else if (taken < kBatchLines) {
            // Back when about kPassLines more are due at the rate just seen: a steady stream of
            // lines is written on the writer's own time, and no logging thread has to wake it.
            const auto due = std::chrono::duration_cast<std::chrono::milliseconds>(sinceLastPass * kPassLines / taken);
            sleepUnlessWoken(static_cast<int>(std::clamp<std::int64_t>(due.count(), 1, 200)));
        }
    }
    // Stopping writes what is still queued, so release loses no line.
    while (writeQueued() > 0) {
    }
    reportDropped();
}

void Logger::sleepUnlessWoken(int milliseconds)
{
    std::unique_lock<std::mutex> lock(m_wakeMutex);
    m_sleeping.store(true);
    m_wake.wait_for(lock, std::chrono::milliseconds(milliseconds), [this] {
        return m_stop.load() || !m_sleeping.load() || m_queue.size() >= kWakeLines;
    });
    m_sleeping.store(false);
}

// Called by a logging thread that has filled the queue to the wake level: only the first one
// that finds the writer asleep takes the lock to wake it.
void Logger::wakeWriter()
{
    if (m_sleeping.load(std::memory_order_relaxed) && m_sleeping.exchange(false)) {
        // Taking the lock once orders this with the writer's look at m_sleeping before it waits;
        // the writer is woken after the lock is free, so it does not wake into a held lock.
        {
            std::lock_guard<std::mutex> lock(m_wakeMutex);
        }
        m_wake.notify_one();
    }
}

// The lines are written straight from their slots; once a write fails (no file could be opened),
// the rest of the batch is taken and dropped.
std::size_t Logger::writeQueued()
{
    if (m_queue.size() == 0) {
        return 0;
    }
    std::lock_guard<std::mutex> lock(m_fileMutex);
    bool writing = true;
    const std::size_t taken = m_queue.take(kBatchLines, [this, &writing](const char* line, std::size_t length) {
        writing = writing && writeFoldedLocked(line, length);
    });
    if (taken > 0 && writing) {
        std::fflush(m_file);
    }
    return taken;
}

// One warning line with the number of lines the full queue turned away since the last one.
void Logger::reportDropped()
{
    const std::uint64_t dropped = m_dropped.take();
    if (dropped == 0) {
        return;
    }
    char line[kLineBufferSize];
    const std::size_t length = formatOwnLine(line, kWarnTag, "[%s]: %llu log lines dropped, the queue of %zu lines was full",
                                          "Logger::writerLoop", static_cast<unsigned long long>(dropped),
                                          LogQueue::kMaxLines);
    std::lock_guard<std::mutex> lock(m_fileMutex);
    if (writeFoldedLocked(line, length)) {
        std::fflush(m_file);
    }
}

// The count of repeats whose second has passed while no other line came, and the counts of the
// lines held back from the terminal whose minute has passed.
void Logger::flushDueRepeats()
{
    std::lock_guard<std::mutex> lock(m_fileMutex);
    if (m_repeats > 0 && flushRepeatsLocked(true) && m_file != nullptr) {
        std::fflush(m_file);
    }
    flushEchoLocked(false);
}

} // namespace xlog
