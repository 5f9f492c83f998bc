#include "shell/widgets/toast_timer.h"

#include <algorithm>
#include <chrono>

#include <norvicore/clock.h>

#include <QCoreApplication>

ToastTimer* ToastTimer::getInstance() {
    static ToastTimer instance;
    return &instance;
}

ToastTimer::ToastTimer(QObject* parent) : QObject(parent) {
    // The ticks are emitted where the receivers live, even when the first use is elsewhere.
    if (parent == nullptr && QCoreApplication::instance() != nullptr)
        moveToThread(QCoreApplication::instance()->thread());
    // The first second is armed here, not when the thread first runs.
    const uint64_t firstTick = protoMonotonicTime64() + 1000;
    m_thread = std::thread([this, firstTick] { run(firstTick); });
}

ToastTimer::~ToastTimer() {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_quit = true;
    }
    m_wake.notify_all();
    m_thread.join();
}

void ToastTimer::onTimeout() {
    ++m_timeouts;
    emit sigToastTimeOut();
}

void ToastTimer::emitTick() {
    emit sigToastTimeOut();
    ++m_ticks;
}

void ToastTimer::run(uint64_t end) {
    std::unique_lock<std::mutex> lock(m_mutex);
    while (!m_quit) {
        // Waits in short real steps, so a manual clock moved by a test is seen at once; a clock
        // that was replaced by one further back starts the second again.
        for (uint64_t now = protoMonotonicTime64(); !m_quit && now < end; now = protoMonotonicTime64()) {
            end = std::min(end, now + 1000);
            m_wake.wait_for(lock, std::chrono::milliseconds(std::min<uint64_t>(end - now, 20)));
        }
        if (m_quit) {
            break;
        }
        // The next second is armed before the tick is handed over: whoever sees the count grow
        // and moves the clock on gets the next tick. The timer outlives this thread, so the
        // queued call always finds it; calls still queued at its end are dropped with it.
        end = protoMonotonicTime64() + 1000;
        QMetaObject::invokeMethod(this, "emitTick", Qt::QueuedConnection);
    }
}
