#include <norvicore/worker.h>

#include "worker_imp.h"

#include <norvicore/clock.h>

#include <journal/xlog.h>

#include <pthread.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <set>

namespace {

constexpr uint64_t kTimerScanGapMs = 10;
constexpr uint64_t kInactiveAfterMs = 10000;
constexpr std::chrono::milliseconds kIdleTurn(10);
// The longest idle turn under the platform clock: a timer retuned while armed (its interval
// changed without posting it again) is looked at within this time.
constexpr uint64_t kLongestIdleTurnMs = 100;

thread_local WorkerImp* t_currentLoop = nullptr;

template <typename T>
bool contains(const std::vector<T*>& list, const T* item) {
    return std::find(list.begin(), list.end(), item) != list.end();
}

template <typename T>
void appendAll(std::vector<T>& to, std::vector<T>& from) {
    to.insert(to.end(), from.begin(), from.end());
    from.clear();
}

void eraseTimersWithId(std::vector<TimerTask*>& timers, int taskId) {
    timers.erase(std::remove_if(timers.begin(), timers.end(),
                                [taskId](const TimerTask* timer) { return timer->getTaskId() == taskId; }),
                 timers.end());
}

} // namespace

// ---------------------------------------------------------------------------------------------
// WorkerImp

WorkerImp::WorkerImp(const std::string& name) : m_strName(name) {
    xlog::logi("[%s]: [%s] structor", "WorkerImp::WorkerImp", m_strName.c_str());
}

WorkerImp::WorkerImp(WorkerImp& previous) : Thread(), m_strName(previous.m_strName) {
    xlog::logi("[%s]: [%s] structor", "WorkerImp::WorkerImp", m_strName.c_str());
    // Taken, not copied: the old loop must never run or delete what now belongs to this one.
    std::lock_guard<std::mutex> lock(previous.m_mutex);
    m_tasks.swap(previous.m_tasks);
    m_newTasks.swap(previous.m_newTasks);
    m_timers.swap(previous.m_timers);
    m_newTimers.swap(previous.m_newTimers);
}

WorkerImp::~WorkerImp() {
    if (m_bRunning.load()) {
        stopWorker();
    }
    xlog::logi("[%s]: [%s] destructor", "WorkerImp::~WorkerImp", m_strName.c_str());
    // A loop told to stop from inside a task is still on its way out: wait for it.
    Thread::stop();
    for (IProtoTask* task : m_tasks) {
        delete task;
    }
    for (IProtoTask* task : m_newTasks) {
        delete task;
    }
}

WorkerImp* WorkerImp::current() {
    return t_currentLoop;
}

int WorkerImp::startWorker() {
    if (m_bRunning.load()) {
        xlog::logw("[%s]: [%s] already running, return", "WorkerImp::startWorker", m_strName.c_str());
        return 0;
    }
    xlog::logi("[%s]: [%s] try to start...", "WorkerImp::startWorker", m_strName.c_str());
    Thread::stop(); // a loop that ended by itself still has its thread to join
    m_bLoopDone.store(false);
    m_bRunning.store(true);
    start();
    xlog::logi("[%s]: [%s] start success", "WorkerImp::startWorker", m_strName.c_str());
    return 0;
}

void WorkerImp::stopWorker() {
    if (!m_bRunning.exchange(false)) {
        xlog::logw("[%s]: [%s] already stop, return", "WorkerImp::stopWorker", m_strName.c_str());
        return;
    }
    xlog::logi("[%s]: [%s] try to stop", "WorkerImp::stopWorker", m_strName.c_str());
    if (t_currentLoop == this) {
        xlog::logw("[%s]: [%s] called from the worker's own thread, the loop ends after this task",
                   "WorkerImp::stopWorker", m_strName.c_str());
        clear();
        return;
    }
    wakeLoop();
    Thread::stop();
    clear();
    xlog::logi("[%s]: [%s] stop done", "WorkerImp::stopWorker", m_strName.c_str());
}

void WorkerImp::stopWorkerForBlockedThread() {
    if (!m_bRunning.exchange(false)) {
        xlog::logw("[%s]: [%s] already stop, return", "WorkerImp::stopWorkerForBlockedThread",
                   m_strName.c_str());
        return;
    }
    xlog::logi("[%s]: [%s] try to stop", "WorkerImp::stopWorkerForBlockedThread", m_strName.c_str());
    wakeLoop();
    xlog::logi("[%s]: [%s] stop done", "WorkerImp::stopWorkerForBlockedThread", m_strName.c_str());
}

void WorkerImp::post(IProtoTask* task) {
    if (task == nullptr) {
        return;
    }
    bool wake = false;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_bRunning.load()) {
            m_newTasks.push_back(task);
            // One wake-up per idle turn: the posts after it find the loop already woken.
            wake = m_bIdle;
            m_bIdle = false;
            task = nullptr;
        }
    }
    if (task == nullptr) {
        // Told after the lock is left, so that the woken loop does not wait for it at once; the
        // loop looks at m_newTasks under the lock before it waits, so no wake-up is lost.
        if (wake) {
            m_wake.notify_one();
        }
        return;
    }
    xlog::logw("[%s]: [%s] worker not running! task=%d.%s", "WorkerImp::post", m_strName.c_str(),
               task->getTaskId(), task->getName().c_str());
    delete task;
}

void WorkerImp::postDelay(TimerTask* timer) {
    if (timer == nullptr) {
        return;
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_bRunning.load()) {
        xlog::logw("[%s]: [%s] worker not running! task=%d.%s", "WorkerImp::postDelay", m_strName.c_str(),
                   timer->getTaskId(), timer->getName().c_str());
        return;
    }
    timer->setLastUpdate(protoMonotonicTime64());
    // Posting an armed timer again restarts its interval; armed twice it would run twice per
    // interval and, with the delete flag, be deleted twice.
    if (!isArmed(timer)) {
        m_newTimers.push_back(timer);
    }
    // An idle loop waits for the timers it knew of: it looks at this one now.
    if (m_bIdle) {
        m_bIdle = false;
        m_bTimerPosted = true;
        m_wake.notify_one();
    }
}

void WorkerImp::remove(IProtoTask* task) {
    if (task == nullptr) {
        return;
    }
    const int taskId = task->getTaskId();
    const std::string taskName = task->getName();
    xlog::logi("[%s]: [%s] task=%d.%s", "WorkerImp::remove", m_strName.c_str(), taskId, taskName.c_str());
    if (taskName == "timertask") {
        xlog::logw("WorkerImp::remove, no task name.");
    }
    std::unique_lock<std::mutex> lock(m_mutex);
    eraseTimersWithId(m_newTimers, taskId);
    eraseTimersWithId(m_timers, taskId);
    m_due.erase(std::remove_if(m_due.begin(), m_due.end(),
                               [taskId](const DueTimer& due) { return due.timer->getTaskId() == taskId; }),
                m_due.end());
    waitForTimerToLeave(lock, taskId);
}

void WorkerImp::clear() {
    std::vector<IProtoTask*> dropped;
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        xlog::logi("[%s]: [%s] clear tasks, taskSize=%u newTaskSize=%u", "WorkerImp::clear", m_strName.c_str(),
                   static_cast<unsigned>(m_tasks.size()), static_cast<unsigned>(m_newTasks.size()));
        appendAll(dropped, m_tasks);
        appendAll(dropped, m_newTasks);
        m_timers.clear();
        m_newTimers.clear();
        m_due.clear();
        waitForTimerToLeave(lock, m_nRunningTimerId);
    }
    for (IProtoTask* task : dropped) {
        delete task;
    }
}

bool WorkerImp::isActive() {
    const uint64_t stamp = m_nLastRunStamp.load();
    if (stamp == 0) {
        return true;
    }
    const uint64_t now = protoMonotonicTime64();
    if (now <= stamp || now - stamp <= kInactiveAfterMs) {
        return true;
    }
    xlog::logw("[%s]: [%s] protoworer is inactive! m_nLastRunStamp=%llu, stamp=%llu", "WorkerImp::isActive",
               m_strName.c_str(), static_cast<unsigned long long>(stamp), static_cast<unsigned long long>(now));
    return false;
}

std::string WorkerImp::lastTaskName() {
    std::lock_guard<std::mutex> lock(m_mutex);
    // A task of the running batch lives until the loop has taken its name under this lock.
    if (const IProtoTask* running = m_pLastTask.load(std::memory_order_acquire)) {
        return running->getName();
    }
    return m_strLastTaskName;
}

void WorkerImp::run() {
    t_currentLoop = this;
    // The worker's name (its first 15 bytes) on its thread, so that a thread list shows whose it is.
    pthread_setname_np(pthread_self(), m_strName.substr(0, 15).c_str());
    xlog::logi("[%s]: [%s] run loop start", "WorkerImp::run", m_strName.c_str());
    while (m_bRunning.load()) {
        uint64_t stamp = protoMonotonicTime64();
        m_nLastRunStamp.store(stamp);
        if (runTasks()) {
            // The turn waited until a timer was due: the timers are looked at as of now.
            stamp = protoMonotonicTime64();
        }
        // The name of the batch's last task is taken with the timers, in one visit to the lock;
        // only then may the batch go.
        const IProtoTask* ran = m_pLastTask.load(std::memory_order_relaxed);
        std::string ranName = ran != nullptr ? ran->getName() : std::string();
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            appendAll(m_timers, m_newTimers);
            if (ran != nullptr) {
                m_strLastTaskName.swap(ranName);
                m_pLastTask.store(nullptr, std::memory_order_release);
            }
        }
        // Tasks left unrun because the worker stopped are dropped with the others.
        for (IProtoTask* task : m_batch) {
            delete task;
        }
        m_batch.clear();
        if (m_nLastTimerScan != 0 && stamp < m_nLastTimerScan + kTimerScanGapMs) {
            continue;
        }
        m_nLastTimerScan = stamp;
        runTimers(stamp);
    }
    m_bLoopDone.store(true);
    xlog::logi("[%s]: [%s] run loop finish", "WorkerImp::run", m_strName.c_str());
    t_currentLoop = nullptr;
}

// Runs the tasks posted so far, in posting order; with none, waits for one at most an idle turn.
// They stay in m_batch, which run() empties. True when the turn waited past its start under the
// platform clock (the timers are to be looked at as of its end).
bool WorkerImp::runTasks() {
    // The loop's own vector, kept between turns with its room, takes the posted tasks' places.
    std::vector<IProtoTask*>& batch = m_batch;
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        takePosted(batch);
        if (batch.empty()) {
            // An idle turn lasts until a post, a timer posted or a stop cuts it short, or its time
            // is up: about 10 ms under a clock a test installed (which moves without waking the
            // loop), else until the next timer is due.
            const bool platformClock = !norvicore::clockSourceInstalled();
            const std::chrono::milliseconds turn = platformClock ? idleTurnLocked() : kIdleTurn;
            m_bIdle = true;
            m_wake.wait_for(lock, turn,
                            [this] { return !m_newTasks.empty() || m_bTimerPosted || !m_bRunning.load(); });
            m_bIdle = false;
            m_bTimerPosted = false;
            if (m_newTasks.empty() || !m_bRunning.load()) {
                return platformClock;
            }
            // Woken by a post: its tasks are the oldest queued (m_tasks is empty), so they run in
            // this turn, which begins now.
            takePosted(batch);
            m_nLastRunStamp.store(protoMonotonicTime64());
        }
    }
    // The running task is known by its pointer: lastTaskName() reads its name under the lock, and
    // the batch is deleted only after its last name was taken under the lock.
    for (IProtoTask* task : batch) {
        if (!m_bRunning.load()) {
            break;
        }
        m_pLastTask.store(task, std::memory_order_release);
        task->run();
    }
    return false;
}

// Called with m_mutex held, on the loop: the time until the next timer is due or, when that is
// sooner, until the next scan is allowed; at most kLongestIdleTurnMs.
std::chrono::milliseconds WorkerImp::idleTurnLocked() const {
    const uint64_t now = protoMonotonicTime64();
    uint64_t next = now + kLongestIdleTurnMs;
    for (const std::vector<TimerTask*>* timers : {&m_timers, &m_newTimers}) {
        for (const TimerTask* timer : *timers) {
            // Due once the time lies strictly more than the interval after the last update.
            next = std::min(next, timer->getLastUpdate() + timer->getInterval() + 1);
        }
    }
    if (!m_due.empty()) {
        next = now;
    }
    next = std::max(next, m_nLastTimerScan + kTimerScanGapMs);
    return std::chrono::milliseconds(next > now ? next - now : 0);
}

// Called with m_mutex held: the posted tasks, in posting order, become the loop's batch.
void WorkerImp::takePosted(std::vector<IProtoTask*>& batch) {
    appendAll(m_tasks, m_newTasks);
    batch.swap(m_tasks);
}

void WorkerImp::runTimers(uint64_t now) {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        std::vector<TimerTask*> stillArmed;
        for (TimerTask* timer : m_timers) {
            const bool due = timer->expire(now);
            const bool repeating = timer->isRepeat();
            if (due) {
                m_due.push_back({timer, !repeating && timer->isNeedDeleteTask()});
            }
            if (!due || repeating) {
                stillArmed.push_back(timer);
            }
        }
        m_timers.swap(stillArmed);
    }
    std::vector<TimerTask*> toDelete;
    while (runNextDueTimer(now, toDelete)) {
    }
    deleteUnarmed(toDelete);
}

// Runs the first due timer that is still armed; false when none is left or the worker stopped.
bool WorkerImp::runNextDueTimer(uint64_t now, std::vector<TimerTask*>& toDelete) {
    DueTimer due{};
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_due.empty()) {
            return false;
        }
        if (!m_bRunning.load()) {
            m_due.clear(); // forgotten, as clear() forgets timers
            return false;
        }
        due = m_due.front();
        m_due.erase(m_due.begin());
        m_nRunningTimerId = due.timer->getTaskId();
        m_strLastTaskName = due.timer->getName();
    }
    due.timer->run();
    due.timer->setLastUpdate(now);
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_nRunningTimerId = 0;
    }
    m_timerDone.notify_all();
    if (due.deleteAfterRun) {
        toDelete.push_back(due.timer);
    }
    return true;
}

// A timer that its own run posted again is armed once more and must live on.
void WorkerImp::deleteUnarmed(const std::vector<TimerTask*>& timers) {
    for (TimerTask* timer : timers) {
        bool armed = false;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            armed = isArmed(timer);
        }
        if (!armed) {
            delete timer;
        }
    }
}

bool WorkerImp::isArmed(const TimerTask* timer) const {
    return contains(m_timers, timer) || contains(m_newTimers, timer);
}

// Called with m_mutex held by lock. Once this returns, the loop no longer touches the timer, so its creator
// may delete it; the loop's own thread never waits for itself.
void WorkerImp::waitForTimerToLeave(std::unique_lock<std::mutex>& lock, int taskId) {
    if (taskId == 0 || t_currentLoop == this) {
        return;
    }
    m_timerDone.wait(lock, [this, taskId] { return m_nRunningTimerId != taskId; });
}

void WorkerImp::wakeLoop() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_wake.notify_all();
}

// ---------------------------------------------------------------------------------------------
// Worker

Worker::Worker(const char* name)
    : m_strName(name != nullptr ? name : ""),
      m_pImp(std::make_shared<WorkerImp>(m_strName)) {
    m_pImp->startWorker();
}

Worker::~Worker() {
    {
        std::lock_guard<std::mutex> control(m_controlMutex);
        m_pImp->stopWorker();
        m_pImp.reset();
        for (auto& loop : m_abandoned) {
            if (!loop->isLoopDone()) {
                xlog::logw("[%s]: [%s] waiting for a left loop to return from its task", "Worker::~Worker",
                           m_strName.c_str());
            }
            loop.reset();
        }
    }
}

int Worker::startWorker() {
    std::lock_guard<std::mutex> control(m_controlMutex);
    reclaimFinishedLoops();
    if (m_pImp->isLeavingTask()) {
        // Its thread cannot start again while it is still inside a task: go on on a new loop.
        xlog::logw("[%s]: [%s] previous loop still inside a task, start a new loop", "WorkerImp::startWorker",
                   m_strName.c_str());
        replaceLoop();
        return 0;
    }
    return m_pImp->startWorker();
}

void Worker::setPriority(int priority) {
    std::lock_guard<std::mutex> control(m_controlMutex);
    m_pImp->setPriority(priority);
}

void Worker::stopWorker() {
    std::shared_ptr<WorkerImp> loop = currentLoop();
    if (WorkerImp::current() == loop.get()) {
        loop->stopWorker(); // only ends the loop after the calling task: it cannot join itself
        return;
    }
    std::lock_guard<std::mutex> control(m_controlMutex);
    m_pImp->stopWorker();
}

void Worker::stopWorkerForBlockedThread() {
    std::lock_guard<std::mutex> control(m_controlMutex);
    m_pImp->stopWorkerForBlockedThread();
}

void Worker::post(IProtoTask* task) {
    std::lock_guard<std::mutex> lock(m_loopMutex);
    m_pImp->post(task);
}

void Worker::postDelay(TimerTask* timer) {
    std::lock_guard<std::mutex> lock(m_loopMutex);
    m_pImp->postDelay(timer);
}

void Worker::remove(IProtoTask* task) {
    currentLoop()->remove(task);
}

void Worker::clear() {
    currentLoop()->clear();
}

std::string Worker::name() const {
    return m_strName;
}

bool Worker::isActive() {
    return currentLoop()->isActive();
}

std::string Worker::lastTaskName() {
    return currentLoop()->lastTaskName();
}

uint64_t Worker::lastActive() {
    return currentLoop()->lastActive();
}

void Worker::restart() {
    std::lock_guard<std::mutex> control(m_controlMutex);
    reclaimFinishedLoops();
    replaceLoop();
}

// Remove, clear and the readers work on a reference of their own, without the Worker's lock, so
// that waiting for a running timer never blocks a task that posts to this worker.
std::shared_ptr<WorkerImp> Worker::currentLoop() const {
    std::lock_guard<std::mutex> lock(m_loopMutex);
    return m_pImp;
}

// Called with m_controlMutex held.
void Worker::replaceLoop() {
    std::lock_guard<std::mutex> lock(m_loopMutex);
    std::shared_ptr<WorkerImp> previous = m_pImp;
    previous->stopWorkerForBlockedThread();
    auto next = std::make_shared<WorkerImp>(*previous);
    next->startWorker();
    next->setPriority(previous->getPriority());
    m_pImp = next;
    if (previous->isLeavingTask()) {
        xlog::logi("[%s]: [%s] previous loop left inside its task, freed once it returns", "Worker::restart",
                   m_strName.c_str());
        m_abandoned.push_back(previous);
    }
}

// Called with m_controlMutex held.
void Worker::reclaimFinishedLoops() {
    m_abandoned.erase(std::remove_if(m_abandoned.begin(), m_abandoned.end(),
                                     [](const std::shared_ptr<WorkerImp>& loop) { return loop->isLoopDone(); }),
                      m_abandoned.end());
}

// ---------------------------------------------------------------------------------------------
// WorkerMgr

namespace {

class WorkerMgrImp {
public:
    WorkerMgrImp() { xlog::logi("[%s]: proto worker imp create...", "WorkerMgrImp::WorkerMgrImp"); }

    IWorker* createWorker(const std::string& name) {
        xlog::logi("[%s]:  workerName = %s, createWorker 1", "WorkerMgrImp::createWorker", name.c_str());
        AutoLockWrap lock(&m_mutex);
        xlog::logi("[%s]:  workerName = %s, createWorker 2", "WorkerMgrImp::createWorker", name.c_str());
        auto* worker = new Worker(name.c_str());
        xlog::logi("[%s]:  create worker:%s", "WorkerMgrImp::createWorker", name.c_str());
        m_workers.insert(worker);
        return worker;
    }

    void releaseWorker(IWorker* worker) {
        xlog::logi("[%s]: lock", "WorkerMgrImp::releaseWorker");
        bool found = false;
        {
            AutoLockWrap lock(&m_mutex);
            found = m_workers.erase(worker) != 0;
            if (found) {
                xlog::logi("[%s]:  worker name = %s", "WorkerMgrImp::releaseWorker", worker->name().c_str());
            }
        }
        xlog::logi("[%s]:  unlock", "WorkerMgrImp::releaseWorker");
        if (found) {
            delete worker;
        }
        xlog::logi("[%s]: end", "WorkerMgrImp::releaseWorker");
    }

    IWorker* sharedWorker(int key) {
        static const char* const kNames[] = {"default_priority_worker", "high_priority_worker",
                                             "low_priority_worker", "http_priority_worker"};
        AutoLockWrap lock(&m_mutex);
        IWorker*& worker = m_globalWorkers[key];
        if (worker == nullptr) {
            worker = new Worker(kNames[key]);
        }
        return worker;
    }

private:
    std::set<IWorker*> m_workers;
    std::map<int, IWorker*> m_globalWorkers; // never freed: shared workers live with the process
    Mutex m_mutex;
};

std::atomic<WorkerMgrImp*> g_manager{nullptr};

WorkerMgrImp& manager() {
    static WorkerMgrImp* const instance = [] {
        auto* created = new WorkerMgrImp;
        g_manager.store(created);
        return created;
    }();
    return *instance;
}

enum SharedWorkerKey { kDefaultKey = 0, kHighKey = 1, kLowKey = 2, kHttpKey = 3 };

} // namespace

IWorker* WorkerMgr::createWorker(const std::string& name) {
    return manager().createWorker(name);
}

void WorkerMgr::releaseWorker(IWorker* worker) {
    WorkerMgrImp* created = g_manager.load();
    if (created != nullptr) {
        created->releaseWorker(worker);
    }
}

IWorker* WorkerMgr::globalWorker() {
    return manager().sharedWorker(kDefaultKey);
}

IWorker* WorkerMgr::globalHighWorker() {
    return manager().sharedWorker(kHighKey);
}

IWorker* WorkerMgr::globalLowWorker() {
    return manager().sharedWorker(kLowKey);
}

IWorker* WorkerMgr::globalHttpWorker() {
    return manager().sharedWorker(kHttpKey);
}
