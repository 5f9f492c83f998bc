// NCClockTimer: a GUI-thread timer on the base library's monotonic clock.
//
// It behaves like a QTimer (interval, single shot, start, stop, timeout) but measures its
// interval on protoMonotonicTime64, so a test's manual clock moves it: the timer looks at the
// clock at most every kCheckMs of real time while it runs and fires once the interval has passed
// on the clock. A repeating timer arms its next period from the moment it fired; an interval of
// 0 fires on every pass of the event loop, as a QTimer of 0 does.
#pragma once

#include <QObject>

#include <cstdint>

class QTimer;

class NCClockTimer : public QObject {
    Q_OBJECT
public:
    static constexpr int kCheckMs = 20;

    explicit NCClockTimer(QObject* parent = nullptr);
    ~NCClockTimer() override;

    void setInterval(int ms);
    int interval() const { return m_intervalMs; }
    void setSingleShot(bool singleShot) { m_singleShot = singleShot; }
    bool isSingleShot() const { return m_singleShot; }
    bool isActive() const { return m_active; }
    // Milliseconds still to run on the clock (0 when due or stopped).
    int remainingTime() const;

public slots:
    // (Re)starts the interval from now.
    void start();
    void start(int ms);
    void stop();

signals:
    void timeout();

private:
    void arm();
    void check();

    QTimer* m_check;
    int m_intervalMs = 0;
    bool m_singleShot = false;
    bool m_active = false;
    uint64_t m_deadline = 0;
};
