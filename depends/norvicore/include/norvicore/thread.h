// Threads and locks of the base library.
#pragma once

#include <memory>
#include <mutex>
#include <thread>

// A thread object whose body is the virtual run(). Destroying it joins a thread that still runs,
// so a subclass whose run() loops must be told to end before its object is destroyed.
class Thread {
public:
    explicit Thread(void* unused = nullptr);
    virtual ~Thread();
    Thread(const Thread&) = delete;
    Thread& operator=(const Thread&) = delete;

    int start();          // 0, or -1 when a thread exists already
    void stop();          // joins the thread (never waits for itself)
    void deleteThread();  // lets the thread run to the end on its own
    void setPriority(int priority);
    int getPriority() const;
    int threadId() const;         // the kernel's id of the started thread; 0 without one
    static void sleep(int milliseconds);

protected:
    virtual void run() = 0;

private:
    struct Impl;
    std::unique_ptr<Impl> m_pThread;
    int m_nPriority = 10;
};

// Plain, non-recursive lock.
class Mutex {
public:
    Mutex() = default;
    Mutex(const Mutex&) = delete;
    Mutex& operator=(const Mutex&) = delete;
    void lock() { m_mutex.lock(); }
    bool trylock() { return m_mutex.try_lock(); }
    void unlock() { m_mutex.unlock(); }

private:
    std::mutex m_mutex;
};

// Recursive lock: the owner may lock it again and unlocks it as often.
class RMutex {
public:
    RMutex() = default;
    RMutex(const RMutex&) = delete;
    RMutex& operator=(const RMutex&) = delete;
    void lock() { m_mutex.lock(); }
    bool trylock() { return m_mutex.try_lock(); }
    void unlock() { m_mutex.unlock(); }

private:
    std::recursive_mutex m_mutex;
};

class AutoLockWrap {
public:
    explicit AutoLockWrap(Mutex* mutex) : m_pMutex(mutex) { m_pMutex->lock(); }
    ~AutoLockWrap() { m_pMutex->unlock(); }
    AutoLockWrap(const AutoLockWrap&) = delete;
    AutoLockWrap& operator=(const AutoLockWrap&) = delete;

private:
    Mutex* m_pMutex;
};

class ProtoMutexImp;

// Re-entrant lock; a wait longer than 2000 ms logs one warning and goes on waiting.
class ProtoMutex {
public:
    ProtoMutex();
    ~ProtoMutex();
    ProtoMutex(const ProtoMutex&) = delete;
    ProtoMutex& operator=(const ProtoMutex&) = delete;
    void lock();
    void unlock();

private:
    ProtoMutexImp* m_pImp;
};

class ProtoAutoLock {
public:
    explicit ProtoAutoLock(ProtoMutex* mutex) : m_pMutex(mutex) { m_pMutex->lock(); }
    ~ProtoAutoLock() { m_pMutex->unlock(); }
    ProtoAutoLock(const ProtoAutoLock&) = delete;
    ProtoAutoLock& operator=(const ProtoAutoLock&) = delete;

private:
    ProtoMutex* m_pMutex;
};
