/*
 * Spaces repeated attempts with a single-shot timer whose delay doubles with each retry armed in a
 * row.
 */
#include "home/login/nc_retry_timer.h"

#include "home/login/nc_clock_timer.h"

NCRetryTimer::NCRetryTimer(QObject* parent, int firstDelayMs, int maxRetries)
    : QObject(parent), m_timer(new NCClockTimer(this)), m_firstDelayMs(firstDelayMs), m_maxRetries(maxRetries) {
    m_timer->setSingleShot(true);
    connect(m_timer, &NCClockTimer::timeout, this, &NCRetryTimer::retry);
}

bool NCRetryTimer::retryLater() {
    if (m_retries >= m_maxRetries || m_timer->isActive()) {
        return false;
    }
    // Shifted before the count rises: 1000 << 0 is 1000 ms, then 2000, 4000 and 8000.
    m_timer->start(m_firstDelayMs << m_retries);
    ++m_retries;
    return true;
}

bool NCRetryTimer::isWaiting() const {
    return m_timer->isActive();
}
