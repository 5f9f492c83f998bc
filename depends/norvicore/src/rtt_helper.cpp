/*
 * Estimates round-trip time and derives a timeout from it. addRtt stores the sample first, because
 * both calculations read the window, and computes the timeout last, from the fresh averages.
 */
#include <norvicore/rtt_helper.h>

#include <cmath>
#include <cstdlib>

void RttHelper::addRtt(uint32_t rtt)
{
    if (rtt >= kIgnoredFrom) {
        return;
    }
    if (m_samples.size() >= kWindow) {
        m_samples.pop_front();
    }
    m_samples.push_back(rtt);
    calculateSRTT(rtt);
    calculateVariance();
    m_nRto = m_nSrtt + 4 * m_nDevRtt;
    // Zero means that no value has been kept yet, here and for the minimum below.
    if (m_nMaxRtt == 0 || m_nMaxRtt < rtt) {
        m_nMaxRtt = rtt;
    }
    if (m_nMinRtt == 0 || m_nMinRtt > rtt) {
        m_nMinRtt = rtt;
    }
}

void RttHelper::reset()
{
    *this = RttHelper();
}

void RttHelper::calculateSRTT(uint32_t rtt)
{
    if (m_samples.size() == 1) {
        m_nSrtt = rtt; // the first sample replaces the initial guess outright
        return;
    }
    // Signed 32-bit differences, divisions truncating toward zero.
    const int32_t error = static_cast<int32_t>(rtt - m_nSrtt);
    // With a smoothed time of 100, a deviation of 20 and a sample of 180, the error 80 moves the
    // time to 110, the spread 70 gives 17 + 15 = 32, and the timeout becomes 110 + 4 * 32 = 238.
    m_nSrtt = static_cast<uint32_t>(static_cast<int32_t>(m_nSrtt) + error / 8);
    const int32_t spread = static_cast<int32_t>(rtt - m_nSrtt);
    m_nDevRtt = static_cast<uint32_t>(std::abs(spread)) / 4 + (3 * m_nDevRtt) / 4;
}

// Standard deviation of the window in unsigned 32-bit arithmetic, wrapping as it goes.
void RttHelper::calculateVariance()
{
    const uint32_t count = static_cast<uint32_t>(m_samples.size());
    uint32_t sum = 0;
    for (uint32_t sample : m_samples) {
        sum += sample;
    }
    const uint32_t mean = sum / count;
    uint32_t squares = 0;
    for (uint32_t sample : m_samples) {
        // A sample below the mean wraps, yet its square comes out right: 90 - 100 squares to 100
        // modulo 2^32.
        const uint32_t difference = sample - mean;
        squares += difference * difference;
    }
    const uint32_t variance = squares / count;
    m_nDeviation = static_cast<uint32_t>(std::sqrt(static_cast<double>(variance)));
}
