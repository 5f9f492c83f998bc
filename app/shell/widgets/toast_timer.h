// ToastTimer: the process-wide one-second tick of the toasts. Its own thread emits
// sigToastTimeOut about once a second; receivers on the GUI thread connect queued. Seconds are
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

    // Ticks emitted by the thread so far; a tick is counted once its signal has gone out.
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

    std::atomic<uint64_t> m_ticks{0};
    std::atomic<uint64_t> m_timeouts{0};
    std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_quit = false;
    std::thread m_thread;
};
