/*
 * Start and stop move the flag and the optional timer together, and the flag is tested again at
 * each timeout, so a stopped ticker sends no tick.
 */
#include "meeting/info/second_ticker.h"

#include <QTimer>

SecondTicker::SecondTicker(QObject* parent, bool timerDriven) : QObject(parent) {
    if (timerDriven) {
        m_pTimer = new QTimer(this);
        m_pTimer->setInterval(1000);
        connect(m_pTimer, &QTimer::timeout, this, [this] {
            if (m_bActive) emit tick();
        });
    }
}

SecondTicker::~SecondTicker() = default;

void SecondTicker::start() {
    m_bActive = true;
    if (m_pTimer != nullptr) m_pTimer->start();
}

void SecondTicker::stop() {
    m_bActive = false;
    if (m_pTimer != nullptr) m_pTimer->stop();
}
