/*
 * Exercises a worker, which runs queued tasks and due timers on a thread of its own, and the
 * manager that hands workers out. Tasks and timers defined here note their runs and deletions in a
 * journal or in counters, and a gate holds the worker inside a task so a test can arrange the
 * queue around a known moment. The fixture's clock moves only when advanced; settle() then makes
 * sure the timers were scanned before a test claims that nothing fired. Whatever a task or timer
 * refers to must stay alive until the worker is done with it.
 */
#include <norvicore/worker.h>

#include <norvicore/clock.h>

#include "support/log_capture.h"
#include "support/manual_clock.h"

#include <gtest/gtest.h>

#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using kelo::test::LogCapture;
using kelo::test::ManualClock;
using kelo::test::waitUntil;

namespace {

// What the tasks of one test did: the names in the order they ran, and how many were deleted.
struct Journal {
    // Guards both lists. The deletion count is atomic instead, as destructors raise it without the
    // lock.
    std::mutex mutex;
    std::vector<std::string> ran;
    std::vector<std::thread::id> threads;
    std::atomic<int> deleted{0};

    std::vector<std::string> ranNames() {
        std::lock_guard<std::mutex> lock(mutex);
        return ran;
    }
    size_t runCount() {
        std::lock_guard<std::mutex> lock(mutex);
        return ran.size();
    }
    void record(const std::string& name) {
        // Both lists grow under one lock, so the same index in each means the same task.
        std::lock_guard<std::mutex> lock(mutex);
        ran.push_back(name);
        threads.push_back(std::this_thread::get_id());
    }
};

class RecordingTask : public ProtoTask {
public:
    RecordingTask(const char* name, Journal& journal, std::function<void()> body = {})
        : ProtoTask(name), m_journal(journal), m_body(std::move(body)) {}
    // Tests wait for this count when they need a task to be finished with, not merely begun.
    ~RecordingTask() override { m_journal.deleted.fetch_add(1); }
    void run() override {
        // Recorded before the body, so a task held at a gate is already in the journal.
        m_journal.record(getName());
        if (m_body) {
            m_body();
        }
    }

private:
    Journal& m_journal;
    std::function<void()> m_body;
};

class CountingTimer : public TimerTask {
public:
    CountingTimer(int interval, bool repeat, const char* name, bool needDelete, std::atomic<int>* deleted = nullptr,
                  std::function<void(CountingTimer&)> body = {})
        : TimerTask(interval, repeat, name, needDelete, false), m_deleted(deleted), m_body(std::move(body)) {}
    ~CountingTimer() override {
        // The counter is optional; timers whose deletion a test does not follow pass none.
        if (m_deleted != nullptr) {
            m_deleted->fetch_add(1);
        }
    }
    void run() override {
        // Counted before the body, so a body that asks runs() finds its own run included.
        m_runs.fetch_add(1);
        if (m_body) {
            m_body(*this);
        }
    }
    int runs() const { return m_runs.load(); }

private:
    std::atomic<int> m_runs{0};
    std::atomic<int>* m_deleted;
    std::function<void(CountingTimer&)> m_body;
};

// Holds a task inside run() until the test opens it.
class Gate {
public:
    void pass() {
        std::unique_lock<std::mutex> lock(m_mutex);
        // Announced before waiting, so a test that sees entered() knows the worker is held in the
        // task. If open() came first, the wait ends at once, because m_open is not reset.
        m_entered = true;
        m_cv.notify_all();
        m_cv.wait(lock, [this] { return m_open; });
    }
    void open() {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_open = true;
        m_cv.notify_all();
    }
    bool entered() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_entered;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_cv;
    bool m_entered = false;
    bool m_open = false;
};

class FnTask : public ProtoTask {
public:
    FnTask(const char* name, std::function<void()> body) : ProtoTask(name), m_body(std::move(body)) {}
    // The function is called unchecked and must not be empty.
    void run() override { m_body(); }

private:
    std::function<void()> m_body;
};

// Returns once the worker has finished a whole turn, its timer scan included, after this call:
// the first marker may still share a turn begun before the call, the third runs after the
// second's turn scanned.
::testing::AssertionResult settle(IWorker& worker) {
    for (int i = 0; i < 3; ++i) {
        // Shared with the task, because after a timeout this function returns while the task may
        // still run later and set the flag.
        auto done = std::make_shared<std::atomic<bool>>(false);
        worker.post(new FnTask("settle", [done] { done->store(true); }));
        if (!waitUntil([&] { return done->load(); })) {
            return ::testing::AssertionFailure() << "worker " << worker.name() << " did not run its tasks";
        }
    }
    return ::testing::AssertionSuccess();
}

class WorkerTest : public ::testing::Test {
protected:
    // Members are destroyed from the last to the first: the worker goes while the journal, clock
    // and log it uses still exist. Gates and timers local to a test go earlier, so a test has to
    // finish with them itself.
    LogCapture log;
    ManualClock clock;
    Journal journal;
    std::unique_ptr<Worker> worker = std::make_unique<Worker>("test_worker");
};

} // namespace

TEST_F(WorkerTest, TasksRunInPostingOrderOnceEachOnTheWorkerThreadAndAreDeleted) {
    Gate postedAll; // A posts D only after B and C were posted, however the threads are scheduled
    worker->post(new RecordingTask("A", journal, [this, &postedAll] {
        postedAll.pass();
        worker->post(new RecordingTask("D", journal));
    }));
    worker->post(new RecordingTask("B", journal));
    worker->post(new RecordingTask("C", journal));
    postedAll.open();
    // Waiting for four deletions means the worker is done with these tasks, so the journal's
    // thread list can be read below without its lock.
    ASSERT_TRUE(waitUntil([&] { return journal.deleted.load() == 4; }));

    // D comes last although it was posted from inside A: a post from the worker's own thread joins
    // the end of the queue and does not run on the spot.
    EXPECT_EQ(journal.ranNames(), (std::vector<std::string>{"A", "B", "C", "D"}));
    for (const auto& id : journal.threads) {
        EXPECT_NE(id, std::this_thread::get_id());
        EXPECT_EQ(id, journal.threads.front());
    }
    EXPECT_EQ(worker->lastTaskName(), "D");
    EXPECT_EQ(worker->name(), "test_worker");
}

TEST_F(WorkerTest, APostAfterStopIsDeletedUnrunWithAWarning) {
    worker->stopWorker();
    auto* task = new RecordingTask("late", journal);
    // Read before the post, which deletes the task when it refuses it.
    const int id = task->getTaskId();
    worker->post(task);

    // No waiting is needed, as the refused task is deleted before post() returns. The caller has
    // given the task away in either case.
    EXPECT_EQ(journal.deleted.load(), 1);
    EXPECT_EQ(journal.runCount(), 0u);
    EXPECT_TRUE(log.contains("[WorkerImp::post]: [test_worker] worker not running! task=" + std::to_string(id) +
                             ".late"));

    worker->stopWorker();
    EXPECT_TRUE(log.contains("[WorkerImp::stopWorker]: [test_worker] already stop, return"));
}

TEST_F(WorkerTest, StopWorkerDropsQueuedTasksWithoutRunningThem) {
    Gate gate;
    worker->post(new RecordingTask("blocker", journal, [&] { gate.pass(); }));
    ASSERT_TRUE(waitUntil([&] { return gate.entered(); }));
    worker->post(new RecordingTask("queued", journal));
    // The blocker returns only once the stop has begun, however late a busy machine gets to it.
    std::thread opener([&] {
        waitUntil([&] { return log.contains("[WorkerImp::stopWorker]: [test_worker] try to stop"); });
        gate.open();
    });
    // Blocks until the blocker returns, which is why another thread has to open the gate.
    worker->stopWorker();
    opener.join();

    EXPECT_EQ(journal.ranNames(), std::vector<std::string>{"blocker"});
    EXPECT_EQ(journal.deleted.load(), 2);
    EXPECT_TRUE(log.contains("[WorkerImp::stopWorker]: [test_worker] stop done"));
}

TEST_F(WorkerTest, StartAfterStopRunsTasksAgain) {
    worker->stopWorker();
    EXPECT_EQ(worker->startWorker(), 0);
    // Starting a running worker also returns 0; the log alone tells the two cases apart.
    EXPECT_EQ(worker->startWorker(), 0);
    EXPECT_TRUE(log.contains("[WorkerImp::startWorker]: [test_worker] already running, return"));
    worker->post(new RecordingTask("again", journal));
    ASSERT_TRUE(waitUntil([&] { return journal.deleted.load() == 1; }));
    EXPECT_EQ(journal.ranNames(), std::vector<std::string>{"again"});
}

TEST_F(WorkerTest, RepeatingTimerFiresStrictlyAfterEachIntervalUntilRemoved) {
    std::atomic<int> deleted{0};
    CountingTimer timer(100, true, "tick", false, &deleted);
    ASSERT_TRUE(settle(*worker));
    worker->postDelay(&timer);

    // The elapsed time is now exactly 100, and a timer fires only when more than its interval has
    // passed.
    clock.advance(100);
    ASSERT_TRUE(settle(*worker));
    EXPECT_EQ(timer.runs(), 0) << "exactly one interval after posting is not yet due";

    clock.advance(10); // scans are at least 10 ms apart
    ASSERT_TRUE(waitUntil([&] { return timer.runs() == 1; }));
    ASSERT_TRUE(settle(*worker)); // the stamp is set after run() returns
    EXPECT_EQ(timer.getLastUpdate(), protoMonotonicTime64()) << "the next interval counts from the scan";

    // The timer ran 110 ms after posting and was stamped then. At 210 exactly 100 ms have passed
    // since, which is not enough; at 220 it is 110 and the timer fires again.
    clock.advance(100);
    ASSERT_TRUE(settle(*worker));
    EXPECT_EQ(timer.runs(), 1);
    clock.advance(10);
    ASSERT_TRUE(waitUntil([&] { return timer.runs() == 2; }));
    EXPECT_EQ(worker->lastTaskName(), "tick");

    worker->remove(&timer);
    clock.advance(1000);
    ASSERT_TRUE(settle(*worker));
    EXPECT_EQ(timer.runs(), 2);
    // The timer lives on the test's stack and was made without the delete flag, so removing it
    // must not delete it.
    EXPECT_EQ(deleted.load(), 0);
    EXPECT_TRUE(log.contains("[WorkerImp::remove]: [test_worker] task=" + std::to_string(timer.getTaskId()) +
                             ".tick"));
}

TEST_F(WorkerTest, OneShotTimerIsDeletedAfterItsRunOnlyWithTheDeleteFlag) {
    std::atomic<int> deleted{0};
    auto* owned = new CountingTimer(50, false, "owned", true, &deleted);
    CountingTimer kept(50, false, "kept", false, &deleted);
    worker->postDelay(owned);
    worker->postDelay(&kept);

    // One more than the interval of 50, the smallest step that makes both timers due.
    clock.advance(51);
    ASSERT_TRUE(waitUntil([&] { return kept.runs() == 1 && deleted.load() == 1; }));
    clock.advance(500);
    ASSERT_TRUE(settle(*worker));
    EXPECT_EQ(kept.runs(), 1) << "a one-shot timer is not armed after its run";
    EXPECT_EQ(deleted.load(), 1);

    worker->postDelay(&kept); // its creator may arm it again
    clock.advance(51);
    ASSERT_TRUE(waitUntil([&] { return kept.runs() == 2; }));
    worker->remove(&kept); // the worker still stamps it after run(): only then may it go
}

TEST_F(WorkerTest, PostingAnArmedTimerAgainArmsItOnce) {
    std::atomic<int> deleted{0};
    auto* owned = new CountingTimer(50, false, "twice", true, &deleted);
    worker->postDelay(owned);
    // Were the timer listed twice, the worker would reach the second entry after deleting the
    // object at the first.
    worker->postDelay(owned);
    clock.advance(51);
    ASSERT_TRUE(waitUntil([&] { return deleted.load() == 1; }));
    clock.advance(100);
    ASSERT_TRUE(settle(*worker));
    EXPECT_EQ(deleted.load(), 1);
}

TEST_F(WorkerTest, AOneShotTimerMayArmItselfAgainFromItsRun) {
    std::atomic<int> deleted{0};
    auto* rearming = new CountingTimer(50, false, "rearm", true, &deleted, [this](CountingTimer& self) {
        // The first run arms the timer again and the second does not, so its deletion must wait
        // for the second although the delete flag is set from the start.
        if (self.runs() < 2) {
            worker->postDelay(&self);
        }
    });
    worker->postDelay(rearming);
    clock.advance(51);
    ASSERT_TRUE(settle(*worker));
    EXPECT_EQ(deleted.load(), 0) << "armed again by its run, so not deleted";
    clock.advance(51);
    ASSERT_TRUE(waitUntil([&] { return deleted.load() == 1; }));
}

TEST_F(WorkerTest, RemoveOfATaskNamedTimertaskWarns) {
    // The name "timertask" is treated as no name at all. The warning count stays at one after the
    // named timer, and removing a timer that was not posted is accepted.
    CountingTimer unnamed(100, true, "timertask", false);
    worker->remove(&unnamed);
    EXPECT_TRUE(log.contains("WorkerImp::remove, no task name."));
    CountingTimer named(100, true, "named", false);
    worker->remove(&named);
    EXPECT_EQ(log.count("WorkerImp::remove, no task name."), 1u);
}

TEST_F(WorkerTest, RemoveWaitsForTheTimerToReturnFromItsRun) {
    Gate gate;
    auto timer = std::make_unique<CountingTimer>(10, true, "slow", false, nullptr,
                                                 [&](CountingTimer&) { gate.pass(); });
    worker->postDelay(timer.get());
    clock.advance(11);
    ASSERT_TRUE(waitUntil([&] { return gate.entered(); }));

    std::atomic<bool> removed{false};
    // remove() is expected to block while the timer runs, so it needs a thread of its own and
    // leaves this one free to open the gate.
    std::thread remover([&] {
        worker->remove(timer.get());
        removed.store(true);
    });
    // Gives the remover time to reach the wait. If it is late, the flag is still false and the
    // check holds.
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_FALSE(removed.load());
    gate.open();
    remover.join();
    timer.reset(); // safe now: the worker no longer touches it
    clock.advance(100);
    ASSERT_TRUE(settle(*worker));
}

TEST_F(WorkerTest, ClearDeletesQueuedTasksAndForgetsTimers) {
    Gate gate;
    std::atomic<int> timerDeleted{0};
    CountingTimer timer(20, true, "forgotten", false, &timerDeleted);
    worker->post(new RecordingTask("blocker", journal, [&] { gate.pass(); }));
    ASSERT_TRUE(waitUntil([&] { return gate.entered(); }));
    worker->post(new RecordingTask("first", journal));
    worker->post(new RecordingTask("second", journal));
    // Posted while the worker is held in the blocker, so the timer cannot run before the clear.
    worker->postDelay(&timer);

    worker->clear();
    // The blocker has already been taken for running and is not counted; the two sizes cover just
    // the tasks still waiting, not the timer.
    EXPECT_TRUE(log.contains("[WorkerImp::clear]: [test_worker] clear tasks, taskSize=0 newTaskSize=2"));
    // Checked before the gate opens, so both deletions belong to the queued tasks and not to the
    // blocker.
    EXPECT_EQ(journal.deleted.load(), 2);
    gate.open();

    clock.advance(100);
    ASSERT_TRUE(settle(*worker));
    EXPECT_EQ(journal.ranNames(), std::vector<std::string>{"blocker"});
    EXPECT_EQ(timer.runs(), 0);
    // clear() deletes queued tasks but drops this timer without deleting it, as it was made
    // without the delete flag.
    EXPECT_EQ(timerDeleted.load(), 0);
}

TEST_F(WorkerTest, APostedTimerOnAStoppedWorkerIsNotArmed) {
    CountingTimer timer(10, true, "idle", false);
    worker->stopWorker();
    worker->postDelay(&timer);
    EXPECT_TRUE(log.contains("[WorkerImp::postDelay]: [test_worker] worker not running! task=" +
                             std::to_string(timer.getTaskId()) + ".idle"));
    // Starting again must not pick up the timer refused while the worker was stopped.
    worker->startWorker();
    clock.advance(100);
    ASSERT_TRUE(settle(*worker));
    EXPECT_EQ(timer.runs(), 0);
}

TEST_F(WorkerTest, ATaskLongerThanTenSecondsMakesTheWorkerInactive) {
    EXPECT_TRUE(worker->isActive());
    Gate gate;
    worker->post(new RecordingTask("stuck", journal, [&] { gate.pass(); }));
    ASSERT_TRUE(waitUntil([&] { return gate.entered(); }));
    // The stamp is taken from the clock no later than the start of the task, and it stands still
    // while the task runs.
    EXPECT_EQ(worker->lastActive(), protoMonotonicTime64());

    // At 10,000 ms without a new stamp the worker still counts as active; at 10,001 it does not.
    clock.advance(10'000);
    EXPECT_TRUE(worker->isActive());
    clock.advance(1);
    EXPECT_FALSE(worker->isActive());
    EXPECT_TRUE(log.contains("[WorkerImp::isActive]: [test_worker] protoworer is inactive! m_nLastRunStamp="));
    EXPECT_EQ(worker->lastTaskName(), "stuck");

    gate.open();
    // The next turn of the loop sets a new stamp, which makes the worker active again without a
    // restart.
    ASSERT_TRUE(waitUntil([&] { return worker->isActive(); }));
}

TEST_F(WorkerTest, RestartLeavesAStuckTaskAndGoesOnWithQueuedWorkAndTimers) {
    Gate hold;
    Gate stuck;
    CountingTimer timer(100, true, "keeps_firing", false);
    // Hold the loop so that "stuck" and "same_batch" are taken as one batch.
    worker->post(new RecordingTask("hold", journal, [&] { hold.pass(); }));
    ASSERT_TRUE(waitUntil([&] { return hold.entered(); }));
    worker->post(new RecordingTask("stuck", journal, [&] { stuck.pass(); }));
    worker->post(new RecordingTask("same_batch", journal));
    hold.open();
    ASSERT_TRUE(waitUntil([&] { return stuck.entered(); }));
    // Read without the lock: "stuck" recorded itself before it entered the gate, and its thread,
    // the only one writing to the journal, is held there.
    const std::thread::id stuckThread = journal.threads.back();

    worker->post(new RecordingTask("before_restart", journal));
    worker->postDelay(&timer);
    // Returns although the old thread is still held. Queued tasks and the armed timer pass to a
    // new loop; the batch the old loop had taken stays with it.
    worker->restart();
    worker->post(new RecordingTask("after_restart", journal));
    ASSERT_TRUE(waitUntil([&] { return journal.runCount() == 4; }));
    {
        // Taken before the lock below, because ranNames() locks the same mutex, which is not
        // recursive.
        auto names = journal.ranNames();
        EXPECT_EQ(names[2], "before_restart");
        EXPECT_EQ(names[3], "after_restart");
        std::lock_guard<std::mutex> lock(journal.mutex);
        EXPECT_NE(journal.threads[2], stuckThread);
    }
    // The timer was posted before the restart, so its run here shows that the new loop took it
    // over.
    clock.advance(101);
    ASSERT_TRUE(waitUntil([&] { return timer.runs() == 1; }));

    // The two deletions awaited after this are those of "stuck", which returns at last, and
    // "same_batch", which is dropped unrun.
    const int deletedBefore = journal.deleted.load();
    stuck.open();
    // The left loop drops the rest of its batch unrun and ends; the new loop goes on.
    ASSERT_TRUE(waitUntil([&] { return journal.deleted.load() == deletedBefore + 2; }));
    ASSERT_TRUE(waitUntil([&] { return log.count("[WorkerImp::run]: [test_worker] run loop finish") == 1; }));
    ASSERT_TRUE(settle(*worker));
    EXPECT_EQ(journal.runCount(), 4u) << "same_batch must not run";
    // The timer repeats and is local to the test, so it must leave the worker's list before it is
    // destroyed.
    worker->remove(&timer);
}

TEST_F(WorkerTest, RestartOfAStoppedWorkerStartsItWithEmptyLists) {
    worker->stopWorker();
    // On a stopped worker this serves as a plain start, with no old loop to leave behind.
    worker->restart();
    worker->post(new RecordingTask("after", journal));
    ASSERT_TRUE(waitUntil([&] { return journal.deleted.load() == 1; }));
    EXPECT_EQ(journal.ranNames(), std::vector<std::string>{"after"});
}

TEST_F(WorkerTest, StartAfterAStopForABlockedThreadRunsANewLoop) {
    Gate stuck;
    worker->post(new RecordingTask("stuck", journal, [&] { stuck.pass(); }));
    ASSERT_TRUE(waitUntil([&] { return stuck.entered(); }));
    worker->post(new RecordingTask("queued", journal));
    // Unlike stopWorker(), this does not wait for the held task, and it keeps the queue: "queued"
    // runs after the next start, ahead of "fresh".
    worker->stopWorkerForBlockedThread();
    EXPECT_TRUE(log.contains("[WorkerImp::stopWorkerForBlockedThread]: [test_worker] stop done"));
    worker->stopWorkerForBlockedThread();
    EXPECT_TRUE(log.contains("[WorkerImp::stopWorkerForBlockedThread]: [test_worker] already stop, return"));

    EXPECT_EQ(worker->startWorker(), 0);
    worker->post(new RecordingTask("fresh", journal));
    ASSERT_TRUE(waitUntil([&] { return journal.runCount() == 3; }));
    EXPECT_EQ(journal.ranNames(), (std::vector<std::string>{"stuck", "queued", "fresh"}));
    // Must come before the reset, which waits for the held thread and would not return with the
    // gate closed.
    stuck.open();
    worker.reset(); // joins the left loop before the gate goes away
}

TEST_F(WorkerTest, DestroyingAWorkerWaitsForALeftLoopToReturn) {
    Gate stuck;
    std::atomic<bool> returned{false};
    worker->post(new RecordingTask("stuck", journal, [&] {
        stuck.pass();
        returned.store(true);
    }));
    ASSERT_TRUE(waitUntil([&] { return stuck.entered(); }));
    worker->restart();
    // The reset below blocks this thread, so the gate has to be opened from another one.
    std::thread opener([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        stuck.open();
    });
    worker.reset();
    // Set by the stuck task after its gate, so finding it true right after the reset shows that
    // the destructor waited for the left loop.
    EXPECT_TRUE(returned.load());
    opener.join();
    EXPECT_EQ(journal.deleted.load(), 1);
}

TEST_F(WorkerTest, StopFromTheWorkersOwnTaskEndsTheLoopWithoutDeadlock) {
    // The stop runs on the thread it would have to join, so it has to end the loop without waiting
    // for it.
    worker->post(new RecordingTask("self_stop", journal, [this] { worker->stopWorker(); }));
    worker->post(new RecordingTask("after_stop", journal));
    ASSERT_TRUE(waitUntil([&] { return log.contains("[WorkerImp::run]: [test_worker] run loop finish"); }));
    EXPECT_TRUE(log.contains("called from the worker's own thread"));
    EXPECT_EQ(journal.ranNames(), std::vector<std::string>{"self_stop"});
    // "after_stop" is deleted unrun whether it was posted before the stop or refused after it.
    EXPECT_EQ(journal.deleted.load(), 2);

    worker->startWorker();
    worker->post(new RecordingTask("restarted", journal));
    ASSERT_TRUE(waitUntil([&] { return journal.runCount() == 2; }));
}

TEST_F(WorkerTest, ManyProducersAtOnceLoseNothingAndKeepEachProducersOrder) {
    constexpr int kProducers = 8;
    constexpr int kPerProducer = 500;
    // Each producer has a list of its own, and the lists are appended to on the worker thread, one
    // task at a time, so they need no lock.
    std::vector<std::vector<int>> seen(kProducers);
    std::vector<std::thread> producers;
    for (int p = 0; p < kProducers; ++p) {
        producers.emplace_back([&, p] {
            for (int i = 0; i < kPerProducer; ++i) {
                worker->post(new FnTask("produced", [&seen, p, i] { seen[p].push_back(i); }));
            }
        });
    }
    for (auto& producer : producers) {
        producer.join();
    }
    // The markers are posted after the producers were joined, and tasks run in posting order, so
    // all 4000 tasks have run once this returns.
    ASSERT_TRUE(settle(*worker));
    for (int p = 0; p < kProducers; ++p) {
        ASSERT_EQ(seen[p].size(), static_cast<size_t>(kPerProducer)) << "producer " << p;
        for (int i = 0; i < kPerProducer; ++i) {
            ASSERT_EQ(seen[p][i], i) << "producer " << p;
        }
    }
}

// The context switches of one thread of this process so far.
uint64_t switchesOf(pid_t tid) {
    std::ifstream status("/proc/self/task/" + std::to_string(tid) + "/status");
    uint64_t switches = 0;
    for (std::string line; std::getline(status, line);) {
        // Matches two lines, the voluntary and the involuntary switches, and adds both. A thread
        // that no longer exists has no such file and gives 0.
        if (line.find("ctxt_switches:") != std::string::npos) {
            switches += std::stoull(line.substr(line.find(':') + 1));
        }
    }
    return switches;
}

// Under the platform clock an idle worker sleeps until its next timer is due (looking at its
// timers at least every 100 ms), instead of waking every 10 ms: a timer a second away fires after
// its second with the worker woken a few times meanwhile, and a timer posted to the sleeping
// worker is looked at at once.
TEST(WorkerOnThePlatformClock, AnIdleWorkerSleepsUntilItsNextTimer) {
    Worker worker("idle_worker");
    std::atomic<pid_t> tid{0};
    // The task reports the kernel id of the worker's thread, which names the folder its switch
    // counts are read from.
    worker.post(new FnTask("tid", [&tid] { tid = static_cast<pid_t>(::syscall(SYS_gettid)); }));
    ASSERT_TRUE(waitUntil([&] { return tid.load() != 0; }));

    CountingTimer second(1000, false, "second", false);
    const uint64_t posted = protoMonotonicTime64();
    // Taken before the post, so the wake-up caused by the post itself is part of the count.
    const uint64_t before = switchesOf(tid);
    worker.postDelay(&second);
    ASSERT_TRUE(waitUntil([&] { return second.runs() == 1; }, std::chrono::seconds(10)));
    const uint64_t fired = protoMonotonicTime64();
    const uint64_t switches = switchesOf(tid) - before;
    EXPECT_GT(fired - posted, 1000u);
    // Every 10 ms it would be 100; every 100 ms and for the post, 12 or so.
    EXPECT_LT(switches, 40u) << "woken " << switches << " times in " << fired - posted << " ms";

    CountingTimer soon(30, false, "soon", false);
    // The worker may be asleep with no timer armed, so the post has to wake it for the 30 ms to be
    // kept.
    worker.postDelay(&soon);
    ASSERT_TRUE(waitUntil([&] { return soon.runs() == 1; }, std::chrono::seconds(10)));
    // Both timers are destroyed before the worker, which may still stamp them after their run, so
    // they are removed even though they fire once.
    worker.remove(&second);
    worker.remove(&soon);
}

TEST(WorkerMgr, CreateMakesANewWorkerPerCallAndReleaseStopsOnlyItsOwn) {
    LogCapture log;
    IWorker* first = WorkerMgr::createWorker("twin");
    // Names need not be unique: the same name gives a second worker, and releasing goes by
    // pointer.
    IWorker* second = WorkerMgr::createWorker("twin");
    ASSERT_NE(first, second);
    EXPECT_EQ(first->name(), "twin");
    EXPECT_TRUE(log.contains("[WorkerMgrImp::createWorker]:  create worker:twin"));

    Journal journal;
    first->post(new RecordingTask("on_first", journal));
    second->post(new RecordingTask("on_second", journal));
    ASSERT_TRUE(waitUntil([&] { return journal.deleted.load() == 2; }));

    WorkerMgr::releaseWorker(first);
    EXPECT_TRUE(log.contains("[WorkerMgrImp::releaseWorker]:  worker name = twin"));
    WorkerMgr::releaseWorker(second);

    Worker foreign("foreign");
    // The manager did not make this worker, so the release must leave it running; a null pointer
    // is accepted as well.
    WorkerMgr::releaseWorker(&foreign);
    WorkerMgr::releaseWorker(nullptr);
    foreign.post(new RecordingTask("still_running", journal));
    ASSERT_TRUE(waitUntil([&] { return journal.deleted.load() == 3; }));
}

TEST(WorkerMgr, SharedWorkersAreFourLongLivedWorkersByPriority) {
    const struct {
        IWorker* (*get)();
        const char* name;
    } cases[] = {{&WorkerMgr::globalWorker, "default_priority_worker"},
                 {&WorkerMgr::globalHighWorker, "high_priority_worker"},
                 {&WorkerMgr::globalLowWorker, "low_priority_worker"},
                 {&WorkerMgr::globalHttpWorker, "http_priority_worker"}};
    Journal journal;
    int expectedDeleted = 0;
    for (const auto& c : cases) {
        IWorker* shared = c.get();
        ASSERT_NE(shared, nullptr);
        // Two calls must return the same object, unlike createWorker().
        EXPECT_EQ(shared, c.get()) << c.name;
        EXPECT_EQ(shared->name(), c.name);

        WorkerMgr::releaseWorker(shared); // not the manager's to release: stays running
        shared->post(new RecordingTask(c.name, journal));
        ++expectedDeleted;
        // The shared worker outlives this test, so its task must be gone before the journal it
        // refers to is destroyed. The count goes up by two for each worker.
        ASSERT_TRUE(waitUntil([&] { return journal.deleted.load() == expectedDeleted; })) << c.name;

        // Meeting controllers stop the shared workers and start them again.
        shared->stopWorker();
        shared->startWorker();
        shared->post(new RecordingTask(c.name, journal));
        ++expectedDeleted;
        ASSERT_TRUE(waitUntil([&] { return journal.deleted.load() == expectedDeleted; })) << c.name;
    }
}

TEST(WorkerMgr, ConcurrentFirstCallsAgreeOnOneSharedWorker) {
    constexpr int kCallers = 8;
    std::vector<IWorker*> got(kCallers);
    std::vector<std::thread> callers;
    for (int i = 0; i < kCallers; ++i) {
        // Each caller writes to its own element of a vector sized beforehand, so the threads need
        // no lock between them, and the joins come before the reading.
        callers.emplace_back([&got, i] { got[i] = WorkerMgr::globalLowWorker(); });
    }
    for (auto& caller : callers) {
        caller.join();
    }
    for (IWorker* worker : got) {
        EXPECT_EQ(worker, got.front());
    }
}
