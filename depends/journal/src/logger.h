// The process-wide logger behind the xlog functions: configuration, the current log file, the
// queue of finished lines and the writer thread that empties it.
//
// A logging thread pays for its own line only: the level, "is a file open" and "is the queue
// full" are atomics read before anything is formatted, the time stamp is formatted once per
// second per thread, and a queued line goes into a lock-free ring. The file, its size and its
// rotation belong to the writer thread in queued mode (to the caller, under the file lock, in
// direct mode). Lines that find the queue full are counted, and the writer says how many once it
// has caught up.
//
// A line equal to the one written just before it (same level tag and text; only the time stamp
// differs) within a second of that one is not written again but counted: the count goes out as
// one line "<text> (repeated N times)" with the stamp of the last repeat, as soon as a different
// line comes, the second has passed (the writer thread checks while it waits; in direct mode the
// next line does) or the run ends. A burst of one message thus costs two lines of history.
#pragma once

#include <journal/xlog.h>

#include "echo_gate.h"

#include <atomic>
#include <condition_variable>
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace xlog {

// The tag of each level, between the time stamp and the text.
inline constexpr char kErrorTag[] = "\xE2\x9D?ERROR";
inline constexpr char kWarnTag[] = "\xE2\x80\xBC\xEF\xB8\x8F WARN";
inline constexpr char kInfoTag[] = "INFO";
inline constexpr char kDebugTag[] = "DEBUG";
inline constexpr char kVerboseTag[] = "VERBOSE";

// Finished lines waiting for the writer thread, oldest first: a bounded ring that any number of
// threads push into at once without a lock, and one thread at a time takes from. A slot holds a
// line of up to kInlineBytes; only a longer one goes to the heap. A pusher may take its slot
// first and write the line straight into it (reserve, then commit), so a line is not made
// elsewhere and copied in.
class LogQueue {
    struct Slot;

public:
    static constexpr std::size_t kMaxLines = 10001;
    static constexpr std::size_t kSlotBytes = 256;

    LogQueue();
    ~LogQueue();
    LogQueue(const LogQueue&) = delete;
    LogQueue& operator=(const LogQueue&) = delete;

    // A slot taken for one line. Until its commit, the taker stops at it: every reservation is
    // committed, soon and exactly once.
    class Reservation {
    public:
        // Room for a line of up to kInlineBytes, committed with commit(reservation, length).
        char* text() const;

    private:
        friend class LogQueue;
        Slot* m_slot = nullptr;
        std::uint64_t m_position = 0;
    };

    // Takes the next slot; false (nothing taken) when the queue is full.
    bool reserve(Reservation& reservation);
    // Hands over the line written into reservation.text() (length at most kInlineBytes).
    // queued (when given) is set to the lines queued once this one is, as far as this thread sees.
    void commit(Reservation& reservation, std::size_t length, std::size_t* queued = nullptr);
    // Hands over a copy of line, of any length, in the reserved slot.
    void commit(Reservation& reservation, const char* line, std::size_t length, std::size_t* queued = nullptr);

    // Appends a copy of the line unless the queue is full; returns false when it was dropped.
    bool push(const char* line, std::size_t length, std::size_t* queued = nullptr);
    bool push(const std::string& line) { return push(line.data(), line.size()); }
    // Hands up to maxCount of the oldest lines, in order, to use(const char*, std::size_t), each
    // valid during that call only; returns how many. A line whose pusher has not finished yet
    // ends the batch. One taker at a time.
    template <typename Use>
    std::size_t take(std::size_t maxCount, Use&& use);
    // The same, moving the lines to the end of batch.
    std::size_t take(std::size_t maxCount, std::vector<std::string>& batch);
    // Maps the pages of the slots up to `ahead` positions past the next push that have not been
    // used yet, so that a pushing thread does not stop on a page fault for a slot of the first
    // lap. For the taker's thread; cheap once the whole ring is mapped.
    void mapAhead(std::size_t ahead);
    // Lines queued or being pushed.
    std::size_t size() const;
    bool full() const { return size() >= kMaxLines; }

private:
    // All zero is a free slot of the first lap: the slots live in anonymous pages that the
    // system gives zeroed, so a page costs memory and time only once lines come near it.
    struct alignas(64) Slot {
        std::atomic<std::uint64_t> sequence; // the slot's sequence less the slot's index
        std::uint32_t length;
        char* heap; // the line when it is longer than text
        char text[kSlotBytes - 24];
    };

public:
    static constexpr std::size_t kInlineBytes = sizeof(Slot::text);

private:
    static constexpr std::size_t kSlotsBytes = kMaxLines * kSlotBytes;
    // How far ahead of a taken slot the next is fetched, and how many of its cache lines (a
    // common line fits in the first three).
    static constexpr std::uint64_t kPrefetchAhead = 4;
    static constexpr std::size_t kPrefetchLines = 3;
    void prefetchSlot(std::uint64_t position) const;
    Slot* m_slots;
    std::size_t m_mappedBytes = 0; // the start of the ring known to be mapped (taker's thread)
    alignas(64) std::atomic<std::uint64_t> m_tail{0}; // next position to push
    alignas(64) std::atomic<std::uint64_t> m_head{0}; // next position to take
};

inline char* LogQueue::Reservation::text() const
{
    return m_slot->text;
}

template <typename Use>
std::size_t LogQueue::take(std::size_t maxCount, Use&& use)
{
    std::size_t count = 0;
    std::uint64_t position = m_head.load(std::memory_order_relaxed);
    while (count < maxCount) {
        const std::uint64_t index = position % kMaxLines;
        Slot& slot = m_slots[index];
        if (slot.sequence.load(std::memory_order_acquire) + index != position + 1) {
            break; // empty, or its pusher is still copying the line in
        }
        if (slot.heap != nullptr) {
            use(static_cast<const char*>(slot.heap), static_cast<std::size_t>(slot.length));
            delete[] slot.heap;
            slot.heap = nullptr;
        } else {
            use(static_cast<const char*>(slot.text), static_cast<std::size_t>(slot.length));
        }
        slot.sequence.store(position + kMaxLines - index, std::memory_order_release);
        ++position;
        ++count;
    }
    m_head.store(position, std::memory_order_relaxed);
    return count;
}

// Counts kept in a few cache lines apart so that threads counting at once do not share one.
class StripedCount {
public:
    void add(std::uint64_t value);
    // The sum since the last take, reset to zero.
    std::uint64_t take();

private:
    static constexpr std::size_t kStripes = 16;
    struct alignas(64) Stripe {
        std::atomic<std::uint64_t> value{0};
    };
    Stripe m_stripes[kStripes];
};

class Logger {
public:
    static constexpr const char* kWriterThreadName = "xlog_writer";
    static constexpr std::uint64_t kBytesPerMB = 1048576;
    // Queued lines that wake a sleeping writer at once.
    static constexpr std::size_t kWakeLines = 1000;
    static constexpr std::size_t kBatchLines = 1000;
    // Lines the writer lets come between two passes while lines keep coming (at most 200 ms
    // apart, a second once none come).
    static constexpr std::size_t kPassLines = 250;
    // Slots past the next push whose pages the writer maps before each pass while the first lap
    // of the queue is under way: more than logging threads push before they wake the writer.
    static constexpr std::size_t kMapAheadLines = 2 * kWakeLines;

    // Creates the logger with the initial configuration on first use (also when the first calls
    // race). It is never freed: a thread may be inside logv while another releases the logger,
    // so release() only ends the run and the object stays for that thread and the next init.
    static Logger& instance();
    // Ends the run of the logger, if one was ever made (see release()).
    static void releaseInstance();

    Logger() = default;
    ~Logger();
    Logger(const Logger&) = delete;
    Logger& operator=(const Logger&) = delete;

    int init(const InitInfo& info);
    // Ends the run: later lines find no file (kNoFile), the writer writes what is queued and
    // stops, the file is closed and the initial configuration is back. Lines that other threads
    // were logging at that moment are written, or dropped, never half written; with init and
    // release themselves one caller at a time.
    void release();
    // Read by every logging thread without the file lock, so the level is kept apart as an atomic.
    bool accepts(int level) const { return level <= m_level.load(std::memory_order_relaxed); }
    // Formats and writes (or queues) one line of the level's tag (tagLength bytes); kNoFile while
    // no file is open.
    int logv(int level, const char* tag, std::size_t tagLength, const char* format, va_list args);

    // Microseconds on a monotonic clock; the window in which equal lines are folded is measured
    // with it. Tests hand in a clock of their own; nullptr restores the steady clock.
    using NowMicros = std::int64_t (*)();
    void setFoldClock(NowMicros clock);
    static constexpr std::int64_t kFoldWindowMicros = 1000000;
    // Off: every line is written as it comes (for readers that count lines, e.g. test captures).
    void setFoldRepeats(bool on) { m_foldRepeats.store(on, std::memory_order_relaxed); }
    // Repeats of the last written line counted and not yet written.
    std::uint64_t pendingRepeats();

private:
    bool queued() const { return m_queued.load(std::memory_order_relaxed); }
    int openFileLocked();
    void closeFileLocked();
    void pruneFilesLocked();
    bool rotateIfFullLocked();
    bool writeLocked(const char* line, std::size_t length);
    // writeLocked behind the folding of repeated lines.
    bool writeFoldedLocked(const char* line, std::size_t length);
    // Writes the count of folded repeats, if any; with due only once the window has passed.
    bool flushRepeatsLocked(bool dueOnly);
    std::int64_t foldNow() const;
    // Passes a written line on to standard error, through the gate of the terminal's share.
    void echo(const char* text, std::size_t length);
    // Hands the gate's counts that are due (all of them with all) to standard error.
    void flushEchoLocked(bool all);

    int startWriter();
    void stopWriter();
    void writerLoop();
    void sleepUnlessWoken(int milliseconds);
    void wakeWriter();
    // Writes up to kBatchLines queued lines; returns how many were taken.
    std::size_t writeQueued();
    void reportDropped();
    void flushDueRepeats();

    InitInfo m_config;
    std::atomic<int> m_level{InitInfo().level};
    std::atomic<bool> m_queued{InitInfo().mode != 0};
    std::atomic<bool> m_fileOpen{false}; // m_file != nullptr, for callers that do not take the lock

    std::mutex m_fileMutex; // guards m_file, m_bytesWritten and rotation
    std::FILE* m_file = nullptr;
    std::uint64_t m_bytesWritten = 0;
    // The last line written, the first moment it was written and the repeats folded since.
    std::string m_lastLine;
    std::int64_t m_lastLineMicros = 0;
    std::uint64_t m_repeats = 0;
    std::string m_lastRepeat; // the newest repeat, whose stamp the count line takes
    std::atomic<NowMicros> m_foldClock{nullptr};
    std::atomic<bool> m_foldRepeats{true};
    EchoGate m_echoGate; // what of the echo reaches the terminal (under m_fileMutex)

    LogQueue m_queue;
    StripedCount m_dropped; // lines that found the queue full, not yet reported

    std::atomic<bool> m_stop{true}; // set while no writer thread runs
    std::atomic<bool> m_sleeping{false};
    std::mutex m_wakeMutex;
    std::condition_variable m_wake; // ends the writer's sleep early
    std::thread m_writer;
};

} // namespace xlog
