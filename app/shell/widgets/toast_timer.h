// ToastTimer: the process-wide one-second tick of the toasts. Its own thread counts the seconds
// and hands each tick to the timer's thread (the GUI thread), which emits sigToastTimeOut, so no
// receiver is ever signalled from another thread while the GUI thread destroys it. Seconds are
// read from the base library's monotonic clock, so a test's manual clock drives the tick.
#pragma once

#include <QObject>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

class ToastTimer : public QObject {
    Q_OBJECT
public:
    // The one instance, created on first use (thread-safe) and destroyed at process exit.
    static ToastTimer* getInstance();

    explicit ToastTimer(QObject* parent = nullptr);
    // Stops the tick thread and joins it.
    ~ToastTimer() override;

    // Ticks of the thread emitted so far; a tick is counted once its signal has gone out (on the
    // GUI thread), when the next second is already armed.
    uint64_t tickCount() const { return m_ticks.load(); }
    // Calls of onTimeout so far.
    uint64_t timeoutCount() const { return m_timeouts.load(); }

signals:
    void sigToastTimeOut();

public slots:
    // Counts the call and emits the tick.
    void onTimeout();

private:
    void run(uint64_t firstTick);
    // One second of the thread, on the timer's own thread. Called queued by name, so that no
    // functor made on the tick thread crosses Qt's queue.
    Q_INVOKABLE void emitTick();

    std::atomic<uint64_t> m_ticks{0};
    std::atomic<uint64_t> m_timeouts{0};
    std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_quit = false;
    std::thread m_thread;
};
