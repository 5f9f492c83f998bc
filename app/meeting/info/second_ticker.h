// SecondTicker: the once-a-second beat of the meeting clock and the recording badge's blink.
// A running ticker is driven by a 1000 ms timer; a test makes one that is not running and emits
// tick() itself.
#pragma once

#include <QObject>

class QTimer;

class SecondTicker : public QObject {
    Q_OBJECT
public:
    explicit SecondTicker(QObject* parent = nullptr, bool timerDriven = true);
    ~SecondTicker() override;

    void start();
    void stop();
    bool isActive() const { return m_bActive; }

signals:
    void tick();

private:
    QTimer* m_pTimer = nullptr;
    bool m_bActive = false;
};
