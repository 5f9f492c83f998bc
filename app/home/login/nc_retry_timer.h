// NCRetryTimer: asks again after a growing delay: the first delay, then twice the one before, a
// few times in a row at most; a success starts the count anew. It runs on the base library's
// monotonic clock (NCClockTimer), so a test's manual clock moves it. GUI thread only.
//
//     NCRetryTimer retry(this);
//     connect(&retry, &NCRetryTimer::retry, this, &Page::ask);
//     ... a failed answer: retry.retryLater();   a good one: retry.reset();
#pragma once

#include <QObject>

class NCClockTimer;

class NCRetryTimer : public QObject {
    Q_OBJECT
public:
    // 1 s, 2 s, 4 s, 8 s: a service that is away for longer is not asked for a while.
    static constexpr int kFirstDelayMs = 1000;
    static constexpr int kMaxRetries = 4;

    explicit NCRetryTimer(QObject* parent = nullptr, int firstDelayMs = kFirstDelayMs, int maxRetries = kMaxRetries);

    // After a failure: arms the next retry, unless one is already waiting or the retries in a
    // row are spent. True when it was armed.
    bool retryLater();
    // After a success: the next failure waits the first delay again (a waiting retry stays).
    void reset() { m_retries = 0; }
    // Retries armed since the last success.
    int retries() const { return m_retries; }
    bool isWaiting() const;

signals:
    void retry();

private:
    NCClockTimer* m_timer;
    int m_firstDelayMs;
    int m_maxRetries;
    int m_retries = 0;
};
