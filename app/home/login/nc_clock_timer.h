// NCClockTimer: a GUI-thread timer on the base library's monotonic clock.
//
// It behaves like a QTimer (interval, single shot, start, stop, timeout) but measures its
// interval on protoMonotonicTime64, so a test's manual clock moves it: while it runs, the timer
// looks at the clock when the interval should have passed and at least every maxCheckMs() of
// real time (250 ms; tests on a manual clock make it shorter), and fires once the interval has
// passed on the clock. A repeating timer arms its next period from the moment it fired; an interval of
// 0 fires on every pass of the event loop, as a QTimer of 0 does.
#pragma once

#include <QObject>

#include <cstdint>

class QTimer;

class NCClockTimer : public QObject {
    Q_OBJECT
public:
    static constexpr int kDefaultMaxCheckMs = 250;
    // Longest real wait between two looks at the clock, for every clock timer of the process.
    static void setMaxCheckMs(int ms);
    static int maxCheckMs();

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
