/*
 * Drives the thread class through start, stop, detaching and priority changes, and the mutex
 * classes through contention, on real kernel threads. Helper threads that wait at a gate or stop
 * themselves give a test a known moment to act at, waitUntil polls for a state another thread
 * brings about, and the captured log shows which path was taken. A gated thread must be released
 * before stop(), which joins it, or the test would hang. Log captures are declared before the
 * threads and mutexes they observe and so outlive them.
 */
#include <norvicore/thread.h>

#include "thread_priority.h"

#include "support/log_capture.h"
#include "support/manual_clock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

using kelo::test::LogCapture;
using kelo::test::waitUntil;

namespace {

// The kernel's id is used because threadId() reports the same number and getpriority accepts it
// for a single thread.
int callerThreadId() {
    return static_cast<int>(::syscall(SYS_gettid));
}

// A thread whose run() waits until released and records the kernel id it ran on.
class GatedThread : public Thread {
public:
    // Ends the thread even when a failed assertion leaves the test early. This has to happen here:
    // by the time the base destructor runs, the gate that run() waits on is already gone.
    ~GatedThread() override {
        release();
        stop();
    }
    void release() {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_open = true;
        m_cv.notify_all();
    }
    int runs() const { return m_runs.load(); }
    int lastRunTid() const { return m_lastRunTid.load(); }

protected:
    void run() override {
        // Stored before the count goes up, so a test that sees the new count also reads the id of
        // that run.
        m_lastRunTid.store(callerThreadId());
        m_runs.fetch_add(1);
        std::unique_lock<std::mutex> lock(m_mutex);
        m_cv.wait(lock, [this] { return m_open; });
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_cv;
    // Stays true once set, so a later start() passes straight through the gate.
    bool m_open = false;
    std::atomic<int> m_runs{0};
    std::atomic<int> m_lastRunTid{0};
};

// A thread that stops itself from inside run().
class SelfStoppingThread : public Thread {
public:
    std::atomic<bool> returned{false};

protected:
    void run() override {
        stop();
        // Reached only if stop() came back, which a thread joining itself would not do.
        returned.store(true);
    }
};

int niceOf(int tid) {
    // A nice value of -1 is also a valid answer, so errno is cleared first and tells a caller
    // whether -1 means failure.
    errno = 0;
    return ::getpriority(PRIO_PROCESS, static_cast<id_t>(tid));
}

} // namespace

TEST(Thread, SecondStartIsRefusedAndLeavesTheFirstThreadRunning) {
    LogCapture log;
    GatedThread thread;
    ASSERT_EQ(thread.start(), 0);
    const int firstTid = thread.threadId();
    ASSERT_NE(firstTid, 0);

    EXPECT_EQ(thread.start(), -1);
    EXPECT_TRUE(log.contains("[Thread::start]:  already started! thread_id:" + std::to_string(firstTid)));
    EXPECT_EQ(thread.threadId(), firstTid);

    // stop() waits for run() to return, and run() waits for the gate. Only after that join is the
    // run count certain, since start() may return before run() has begun.
    thread.release();
    thread.stop();
    EXPECT_EQ(thread.runs(), 1);
    EXPECT_EQ(thread.lastRunTid(), firstTid);
    EXPECT_TRUE(log.contains("[Thread::stop]:  join2 thread_id:" + std::to_string(firstTid)));
}

TEST(Thread, StartStopStartRunsOnANewThread) {
    GatedThread thread;
    ASSERT_EQ(thread.start(), 0);
    ASSERT_TRUE(waitUntil([&] { return thread.runs() == 1; }));
    thread.release();
    thread.stop();
    EXPECT_EQ(thread.threadId(), 0);

    ASSERT_EQ(thread.start(), 0);
    ASSERT_TRUE(waitUntil([&] { return thread.runs() == 2; }));
    // The gate is still open, so this run may have returned already; the id is expected to stay
    // until stop().
    EXPECT_EQ(thread.lastRunTid(), thread.threadId());
    thread.stop();
}

TEST(Thread, StopAndDeleteThreadWithoutAThreadDoNothing) {
    GatedThread thread;
    thread.stop();
    thread.deleteThread();
    EXPECT_EQ(thread.threadId(), 0);
    EXPECT_EQ(thread.runs(), 0);
}

TEST(Thread, StopFromItsOwnRunDoesNotWaitForItself) {
    LogCapture log;
    SelfStoppingThread thread;
    ASSERT_EQ(thread.start(), 0);
    ASSERT_TRUE(waitUntil([&] { return thread.returned.load(); }));
    EXPECT_TRUE(log.contains("[Thread::stop]:  called from its own thread, detach thread_id:"));
    EXPECT_EQ(thread.threadId(), 0);
}

TEST(Thread, DeleteThreadLetsTheThreadFinishOnItsOwn) {
    LogCapture log;
    GatedThread thread;
    ASSERT_EQ(thread.start(), 0);
    // Kept now, because deleteThread() sets the object's id to 0 while the thread itself goes on.
    const int tid = thread.threadId();
    thread.deleteThread();
    EXPECT_EQ(thread.threadId(), 0);
    EXPECT_TRUE(log.contains("[Thread::deleteThread]: real stop thread, thread_id:" + std::to_string(tid)));
    thread.release();
    // ESRCH means the kernel no longer knows the thread. Waiting for it also keeps the gate's
    // mutex alive until run() has left it.
    ASSERT_TRUE(waitUntil([&] { return niceOf(tid) == -1 && errno == ESRCH; }));
}

TEST(Thread, PriorityValuesMapToNiceValues) {
    // A higher priority gives a lower nice value. 7, 0 and -3 have no step of their own here and
    // get 0, the same as 10.
    const struct {
        int priority;
        int nice;
    } cases[] = {{1, 19}, {5, 10}, {10, 0}, {7, 0}, {15, -5}, {20, -10}, {21, -15}, {0, 0}, {-3, 0}};
    for (const auto& c : cases) {
        EXPECT_EQ(norvicore::niceValueForPriority(c.priority), c.nice) << "priority " << c.priority;
    }
}

TEST(Thread, SetPriorityAppliesToTheRunningThreadOrIsLoggedWhenRefused) {
    LogCapture log;
    GatedThread thread;
    thread.setPriority(5); // without a thread: only stored
    EXPECT_EQ(thread.getPriority(), 5);

    ASSERT_EQ(thread.start(), 0);
    const int tid = thread.threadId();
    thread.setPriority(5);
    // Going from nice 0 to 10 lowers the priority, which needs no special right, so the exact
    // value can be expected.
    EXPECT_EQ(niceOf(tid), 10);

    thread.setPriority(20);
    EXPECT_EQ(thread.getPriority(), 20);
    if (niceOf(tid) != -10) { // without the right to raise priority the kernel refuses
        EXPECT_TRUE(log.contains("priority=20 refused"));
    }
}

TEST(Thread, SleepOfZeroOrLessReturnsAtOnce) {
    const auto begin = std::chrono::steady_clock::now();
    // A negative time taken as unsigned would become a very long sleep; the 50 ms leave room for a
    // busy scheduler.
    Thread::sleep(0);
    Thread::sleep(-5);
    EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::milliseconds(50));
}

TEST(Mutex, TrylockFailsWhileAnotherThreadHoldsIt) {
    Mutex mutex;
    std::atomic<bool> held{false};
    std::atomic<bool> done{false};
    std::thread holder([&] {
        AutoLockWrap lock(&mutex);
        held.store(true);
        while (!done.load()) {
            std::this_thread::yield();
        }
    });
    ASSERT_TRUE(waitUntil([&] { return held.load(); }));
    EXPECT_FALSE(mutex.trylock());
    done.store(true);
    holder.join();
    // The holder has been joined, so its lock is gone. This trylock takes the mutex, hence the
    // unlock after it.
    EXPECT_TRUE(mutex.trylock());
    mutex.unlock();
}

TEST(RMutex, OwnerMayLockAgainAndMustUnlockAsOften) {
    RMutex mutex;
    mutex.lock();
    // The second hold by the same thread; the one unlock that follows leaves the first in place.
    EXPECT_TRUE(mutex.trylock());
    mutex.unlock();
    bool takenElsewhere = true;
    // The probe runs on another thread because the owner would succeed in any case. The flag
    // starts as true, so false must come from the probe.
    std::thread([&] { takenElsewhere = mutex.trylock(); }).join();
    EXPECT_FALSE(takenElsewhere);
    mutex.unlock();
    std::thread([&] {
        takenElsewhere = mutex.trylock();
        if (takenElsewhere) {
            // Unlocked on the thread that took it, since a recursive mutex belongs to its locking
            // thread.
            mutex.unlock();
        }
    }).join();
    EXPECT_TRUE(takenElsewhere);
}

TEST(ProtoMutex, OwnerMayLockTwiceAndHoldsItUntilTheSecondUnlock) {
    ProtoMutex mutex;
    mutex.lock();
    mutex.lock();
    mutex.unlock();

    std::atomic<bool> acquired{false};
    std::thread waiter([&] {
        ProtoAutoLock lock(&mutex);
        acquired.store(true);
    });
    // Gives the waiter time to try. A waiter that starts late cannot fail the check below, as the
    // mutex is still held once.
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_FALSE(acquired.load());
    mutex.unlock();
    waiter.join();
    EXPECT_TRUE(acquired.load());
}

TEST(ProtoMutex, LongWaitLogsOneWarningAndEndsAsOwner) {
    LogCapture log;
    ProtoMutex mutex;
    std::atomic<bool> held{false};
    std::atomic<bool> waiting{false};
    const char* const kWarning = "ProtoMutexImp.lock,warning, lock more than 2s.";
    // The holder lets go only once the waiter has warned, however slowly a busy machine runs it.
    std::thread holder([&] {
        ProtoAutoLock lock(&mutex);
        held.store(true);
        // Waiting in two steps starts the wait for the warning only when the main thread is about
        // to lock.
        waitUntil([&] { return waiting.load(); });
        waitUntil([&] { return log.contains(kWarning); });
    });
    ASSERT_TRUE(waitUntil([&] { return held.load(); }));
    waiting.store(true);
    const auto begin = std::chrono::steady_clock::now();
    mutex.lock();
    const auto waited = std::chrono::steady_clock::now() - begin;
    mutex.unlock();
    holder.join();

    EXPECT_GE(waited, std::chrono::milliseconds(2000));
    // The count is taken after the lock was won, so a warning repeated during the wait would show.
    EXPECT_EQ(log.count(kWarning), 1u);
}

TEST(ProtoMutex, ShortWaitLogsNothing) {
    LogCapture log;
    ProtoMutex mutex;
    std::atomic<bool> held{false};
    std::thread holder([&] {
        ProtoAutoLock lock(&mutex);
        held.store(true);
        // Long enough to make the main thread wait, far below the two seconds that bring the
        // warning.
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
    });
    ASSERT_TRUE(waitUntil([&] { return held.load(); }));
    mutex.lock();
    mutex.unlock();
    holder.join();
    EXPECT_FALSE(log.contains("lock more than 2s"));
}

TEST(ProtoMutex, PassesToTheNextWaiterWhenItsOwnerEndsWithoutUnlocking) {
    ProtoMutex mutex;
    // The join makes sure the owner has ended, still holding the mutex, before the next thread
    // asks for it.
    std::thread([&] { mutex.lock(); }).join();
    bool acquired = false;
    std::thread([&] {
        mutex.lock();
        acquired = true;
        mutex.unlock();
    }).join();
    EXPECT_TRUE(acquired);
}
