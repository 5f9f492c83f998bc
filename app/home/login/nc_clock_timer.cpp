/*
 * Runs a timer against the monotonic clock by waking a one-shot QTimer in short steps. start()
 * fixes a deadline, arm() schedules the next look, and check() either arms again or fires.
 */
#include "home/login/nc_clock_timer.h"

#include <QTimer>

#include <algorithm>
#include <atomic>

#include <norvicore/clock.h>

namespace {
std::atomic<int> g_maxCheckMs{NCClockTimer::kDefaultMaxCheckMs};
} // namespace

void NCClockTimer::setMaxCheckMs(int ms) {
    g_maxCheckMs = std::max(1, ms);
}

int NCClockTimer::maxCheckMs() {
    return g_maxCheckMs;
}

NCClockTimer::NCClockTimer(QObject* parent) : QObject(parent), m_check(new QTimer(this)) {
    m_check->setSingleShot(true);
    connect(m_check, &QTimer::timeout, this, &NCClockTimer::check);
}

NCClockTimer::~NCClockTimer() = default;

void NCClockTimer::setInterval(int ms) {
    m_intervalMs = std::max(0, ms);
    // Changing the interval of a running timer starts a full new period; time already elapsed is
    // discarded.
    if (m_active) {
        start();
    }
}

int NCClockTimer::remainingTime() const {
    if (!m_active) {
        return 0;
    }
    const uint64_t now = protoMonotonicTime64();
    return now >= m_deadline ? 0 : static_cast<int>(m_deadline - now);
}

void NCClockTimer::start() {
    m_active = true;
    m_deadline = protoMonotonicTime64() + static_cast<uint64_t>(m_intervalMs);
    arm();
}

void NCClockTimer::start(int ms) {
    m_intervalMs = std::max(0, ms);
    start();
}

void NCClockTimer::stop() {
    m_active = false;
    m_check->stop();
}

void NCClockTimer::arm() {
    // With 600 ms left and a 250 ms cap, the waits are 250, 250 and 100.
    m_check->start(std::min(remainingTime(), maxCheckMs()));
}

void NCClockTimer::check() {
    if (!m_active) {
        return;
    }
    const uint64_t now = protoMonotonicTime64();
    if (now < m_deadline) {
        arm();
        return;
    }
    if (m_singleShot) {
        // Cleared before the signal, so a receiver sees the timer as inactive and can start it
        // again.
        m_active = false;
    } else {
        m_deadline = now + static_cast<uint64_t>(m_intervalMs);
        arm();
    }
    // Last: a receiver may stop, restart or delete the timer.
    emit timeout();
}
