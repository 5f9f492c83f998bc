// Workers: named threads that run posted tasks one at a time, in posting order, and fire timer
// tasks when they are due (see proto_task.h for tasks and ownership).
//
// A task handed to post() belongs to the worker, which deletes it after running it or when it
// drops it unrun. A timer handed to postDelay() stays its creator's, except a non-repeating timer
// with the delete flag, which the worker deletes after its run. Once remove() or clear() has
// returned, the worker no longer touches the timers it took out, so the creator may delete them.
#pragma once

#include <norvicore/proto_task.h>
#include <norvicore/thread.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class IWorker {
public:
    virtual ~IWorker() = default;
    virtual int startWorker() = 0;
    virtual void setPriority(int priority) = 0;
    virtual void stopWorker() = 0;
    virtual void stopWorkerForBlockedThread() = 0;
    virtual void post(IProtoTask* task) = 0;
    virtual void postDelay(TimerTask* timer) = 0;
    virtual void remove(IProtoTask* task) = 0;
    virtual void clear() = 0;
    virtual std::string name() const = 0;
};

class WorkerImp;

// The worker behind IWorker. It runs from its construction. Start, stop, restart and priority
// changes are made by one controlling thread at a time and not from the worker's own tasks,
// except stopWorker, which a task may call to end its own loop after it returns.
class Worker : public IWorker {
public:
    explicit Worker(const char* name);
    ~Worker() override;
    Worker(const Worker&) = delete;
    Worker& operator=(const Worker&) = delete;

    int startWorker() override;
    void setPriority(int priority) override;
    void stopWorker() override;
    void stopWorkerForBlockedThread() override;
    void post(IProtoTask* task) override;
    void postDelay(TimerTask* timer) override;
    void remove(IProtoTask* task) override;
    void clear() override;
    std::string name() const override;

    // False once more than 10 s (monotonic) have passed since the loop began its latest turn.
    virtual bool isActive();
    virtual std::string lastTaskName();
    virtual uint64_t lastActive(); // monotonic ms at the start of the latest turn; 0 before the first
    // Leaves a loop that is stuck inside a task and goes on with the queued work on a new loop.
    virtual void restart();

private:
    std::shared_ptr<WorkerImp> currentLoop() const;
    void replaceLoop();
    void reclaimFinishedLoops();

    const std::string m_strName;
    std::mutex m_controlMutex; // start, stop, restart and priority, one at a time
    mutable std::mutex m_loopMutex; // guards m_pImp; taken before the loop's own lock
    std::shared_ptr<WorkerImp> m_pImp;
    // Loops left inside a stuck task; each is joined and freed once its task has returned.
    std::vector<std::shared_ptr<WorkerImp>> m_abandoned;
};

// Makes and releases named workers, and holds the four shared workers, which live as long as the
// process. All functions may be called from any thread.
class WorkerMgr {
public:
    static IWorker* createWorker(const std::string& name); // a new running worker on every call
    static void releaseWorker(IWorker* worker);            // stops and deletes a worker made above
    static IWorker* globalWorker();     // "default_priority_worker"
    static IWorker* globalHighWorker(); // "high_priority_worker"
    static IWorker* globalLowWorker();  // "low_priority_worker"
    static IWorker* globalHttpWorker(); // "http_priority_worker"
};
