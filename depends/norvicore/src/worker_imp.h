// The loop behind a Worker: a thread that runs batches of posted tasks and scans its timers.
#pragma once

#include <norvicore/proto_task.h>
#include <norvicore/thread.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

class WorkerImp : public Thread {
public:
    explicit WorkerImp(const std::string& name);
    // A loop that goes on with the name and the queued tasks and timers of a loop being left.
    explicit WorkerImp(WorkerImp& previous);
    ~WorkerImp() override;

    int startWorker();
    void stopWorker();
    void stopWorkerForBlockedThread();
    void post(IProtoTask* task);
    void postDelay(TimerTask* timer);
    void remove(IProtoTask* task);
    void clear();

    bool isActive();
    std::string lastTaskName();
    uint64_t lastActive() const { return m_nLastRunStamp.load(); }
    const std::string& name() const { return m_strName; }
    bool isRunning() const { return m_bRunning.load(); }
    bool isLoopDone() const { return m_bLoopDone.load(); }
    // Told to stop while its thread is still inside a task: it cannot be started again.
    bool isLeavingTask() const { return !m_bRunning.load() && !m_bLoopDone.load() && threadId() != 0; }

    // The loop whose thread is calling, or nullptr outside any loop.
    static WorkerImp* current();

protected:
    void run() override;

private:
    struct DueTimer {
        TimerTask* timer;
        bool deleteAfterRun; // non-repeating with the delete flag: the worker owns it
    };

    bool runTasks();
    std::chrono::milliseconds idleTurnLocked() const;
    void takePosted(std::vector<IProtoTask*>& batch);
    void runTimers(uint64_t now);
    bool runNextDueTimer(uint64_t now, std::vector<TimerTask*>& toDelete);
    void deleteUnarmed(const std::vector<TimerTask*>& timers);
    bool isArmed(const TimerTask* timer) const;
    void waitForTimerToLeave(std::unique_lock<std::mutex>& lock, int taskId);
    void wakeLoop();

    // Guards the lists, m_due, m_nRunningTimerId, m_bIdle and m_strLastTaskName. Never taken twice
    // by one thread, and held only for a few steps: a plain mutex.
    std::mutex m_mutex;
    // Plain condition variables: one of condition_variable_any's kind signals under a lock of its
    // own, which the woken thread then waits for.
    std::condition_variable m_wake;      // a task was posted, or the loop must end
    std::condition_variable m_timerDone; // the running timer returned
    std::vector<IProtoTask*> m_tasks;
    std::vector<IProtoTask*> m_newTasks;
    std::vector<IProtoTask*> m_batch; // the tasks the loop runs now (loop thread only)
    std::vector<TimerTask*> m_timers;
    std::vector<TimerTask*> m_newTimers;
    std::vector<DueTimer> m_due;  // due at the current scan and not yet run
    int m_nRunningTimerId = 0;    // id of the timer whose run() is executing; 0 when none
    bool m_bIdle = false;         // the loop waits for work
    bool m_bTimerPosted = false;  // a timer was posted while the loop waited
    const std::string m_strName;
    std::atomic<bool> m_bRunning{false};
    std::atomic<bool> m_bLoopDone{true};
    std::atomic<uint64_t> m_nLastRunStamp{0};
    uint64_t m_nLastTimerScan = 0; // loop thread only
    std::string m_strLastTaskName;           // name of the latest task or timer run, once its batch is over
    std::atomic<IProtoTask*> m_pLastTask{nullptr}; // the task of the running batch that runs or ran last
};
