#include <norvicore/thread.h>

#include "thread_priority.h"

#include <journal/xlog.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <chrono>
#include <cstring>
#include <ctime>
#include <future>

#include <pthread.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

int currentThreadId() {
    return static_cast<int>(::syscall(SYS_gettid));
}

} // namespace

namespace norvicore {

int niceValueForPriority(int priority) {
    switch (priority) {
    case 1: return 19;
    case 5: return 10;
    case 15: return -5;
    case 20: return -10;
    case 21: return -15;
    default: return 0;
    }
}

} // namespace norvicore

// ---------------------------------------------------------------------------------------------
// Thread

struct Thread::Impl {
    std::thread thread;
    int tid = 0; // the kernel's id of the started thread, for log lines and priorities
};

Thread::Thread(void* /*unused*/) {}

Thread::~Thread() {
    stop();
}

int Thread::start() {
    if (m_pThread) {
        xlog::loge("[%s]:  already started! thread_id:%d", "Thread::start", m_pThread->tid);
        return -1;
    }
    auto impl = std::make_unique<Impl>();
    std::promise<int> begun;
    std::future<int> begunTid = begun.get_future();
    std::promise<void> go;
    // run() waits until m_pThread is set, so that it may stop or inspect its own thread.
    // Nothing after run() may touch this object: a finished run may have freed it.
    impl->thread = std::thread([this, begun = std::move(begun), goSignal = go.get_future()]() mutable {
        begun.set_value(currentThreadId());
        goSignal.wait();
        run();
    });
    const int tid = begunTid.get();
    impl->tid = tid;
    m_pThread = std::move(impl);
    xlog::logi("[%s]:  thread_id:%d", "Thread::start", tid);
    go.set_value(); // from here run() may stop or free this object: m_pThread is off limits
    return 0;
}

void Thread::stop() {
    if (!m_pThread) {
        return;
    }
    std::unique_ptr<Impl> impl = std::move(m_pThread);
    if (impl->thread.get_id() == std::this_thread::get_id()) {
        // Joining itself would wait forever: let the thread finish run() on its own.
        xlog::logw("[%s]:  called from its own thread, detach thread_id:%d", "Thread::stop", impl->tid);
        impl->thread.detach();
        return;
    }
    if (impl->thread.joinable()) {
        xlog::logi("[%s]:  join1 thread_id:%d", "Thread::stop", impl->tid);
        impl->thread.join();
        xlog::logi("[%s]:  join2 thread_id:%d", "Thread::stop", impl->tid);
    }
}

void Thread::deleteThread() {
    if (!m_pThread) {
        return;
    }
    std::unique_ptr<Impl> impl = std::move(m_pThread);
    xlog::logi("[%s]: real stop thread, thread_id:%d", "Thread::deleteThread", impl->tid);
    if (impl->thread.joinable()) {
        impl->thread.detach();
    }
}

void Thread::setPriority(int priority) {
    m_nPriority = priority;
    if (!m_pThread) {
        return;
    }
    const int tid = m_pThread->tid;
    const int nice = norvicore::niceValueForPriority(priority);
    if (::setpriority(PRIO_PROCESS, static_cast<id_t>(tid), nice) != 0) {
        // Raising a thread above normal needs a right that a desktop user rarely has: go on.
        const int error = errno;
        xlog::logw("[%s]:  thread_id:%d priority=%d refused (nice %d): %s", "Thread::setPriority", tid, priority,
                   nice, std::strerror(error));
    }
    xlog::logi("[%s]:  thread_id:%d priority=%d", "Thread::setPriority", tid, priority);
}

int Thread::getPriority() const {
    return m_nPriority;
}

int Thread::threadId() const {
    return m_pThread ? m_pThread->tid : 0;
}

void Thread::sleep(int milliseconds) {
    if (milliseconds <= 0) {
        return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

// ---------------------------------------------------------------------------------------------
// ProtoMutex

namespace {

constexpr std::chrono::milliseconds kLongWait(2000);
// A waiter checks its waiting time at least this often, so that a step of the wall clock
// (the platform's timed lock counts on it) can delay the warning by no more than one slice.
constexpr std::chrono::milliseconds kWaitSlice(100);

[[noreturn]] void lockFailed(const char* what, int error) {
    xlog::loge("[%s]: %s failed, error=%d", "ProtoMutexImp::lock", what, error);
    std::abort();
}

timespec wallDeadlineAfter(std::chrono::milliseconds wait) {
    timespec deadline{};
    ::clock_gettime(CLOCK_REALTIME, &deadline);
    const long long nanos = deadline.tv_nsec + std::chrono::nanoseconds(wait).count();
    deadline.tv_sec += static_cast<time_t>(nanos / 1'000'000'000);
    deadline.tv_nsec = static_cast<long>(nanos % 1'000'000'000);
    return deadline;
}

} // namespace

// A re-entrant lock that, like the platform mutexes it stands for, passes to the next waiter
// when its owner thread ends without unlocking it.
class ProtoMutexImp {
public:
    ProtoMutexImp() {
        pthread_mutexattr_t attr;
        pthread_mutexattr_init(&attr);
        pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
        pthread_mutexattr_setrobust(&attr, PTHREAD_MUTEX_ROBUST);
        const int rc = pthread_mutex_init(&m_mutex, &attr);
        pthread_mutexattr_destroy(&attr);
        if (rc != 0) {
            lockFailed("init", rc);
        }
    }
    ~ProtoMutexImp() { pthread_mutex_destroy(&m_mutex); }

    void lock() {
        int rc = pthread_mutex_trylock(&m_mutex);
        if (rc == EBUSY) {
            rc = waitForOwnership();
        }
        settle(rc);
    }

    void unlock() { pthread_mutex_unlock(&m_mutex); }

private:
    int waitForOwnership() {
        const auto begin = std::chrono::steady_clock::now();
        for (;;) {
            const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(
                std::chrono::steady_clock::now() - begin);
            if (waited >= kLongWait) {
                xlog::log("ProtoMutexImp.lock,warning, lock more than 2s.");
                return pthread_mutex_lock(&m_mutex);
            }
            const timespec deadline = wallDeadlineAfter(std::min(kWaitSlice, kLongWait - waited));
            const int rc = pthread_mutex_timedlock(&m_mutex, &deadline);
            if (rc != ETIMEDOUT) {
                return rc;
            }
        }
    }

    void settle(int rc) {
        if (rc == EOWNERDEAD) {
            // The previous owner ended while holding the lock: this thread takes it over.
            pthread_mutex_consistent(&m_mutex);
            return;
        }
        if (rc != 0) {
            lockFailed("lock", rc);
        }
    }

    pthread_mutex_t m_mutex;
};

ProtoMutex::ProtoMutex() : m_pImp(new ProtoMutexImp) {}

ProtoMutex::~ProtoMutex() {
    delete m_pImp;
}

void ProtoMutex::lock() {
    m_pImp->lock();
}

void ProtoMutex::unlock() {
    m_pImp->unlock();
}
