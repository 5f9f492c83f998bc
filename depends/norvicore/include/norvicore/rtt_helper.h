// Round-trip-time estimator: smoothed RTT, mean deviation and retransmission time-out in the manner
// of TCP (gains 1/8 and 1/4), plus the standard deviation of the last 25 samples and the smallest
// and largest sample. All figures are milliseconds.
//
// Not locked: each estimator belongs to one owner that adds and reads on one thread.
#pragma once

#include <cstdint>
#include <deque>

class RttHelper {
public:
    static constexpr uint32_t kWindow = 25;
    static constexpr uint32_t kInitialSrtt = 40;
    static constexpr uint32_t kIgnoredFrom = 2147483647u; // samples this large are not RTTs

    void addRtt(uint32_t rtt);
    void reset();

    uint32_t getRtt() const { return m_nSrtt; }
    uint32_t getSrtt() const { return m_nSrtt; }
    uint32_t getDevRtt() const { return m_nDevRtt; }
    uint32_t getRto() const { return m_nRto; }
    uint32_t getDeviation() const { return m_nDeviation; }
    uint32_t getMaxRtt() const { return m_nMaxRtt; }
    uint32_t getMinRtt() const { return m_nMinRtt; }
    // The newest sample of the window, 0 when it is empty.
    uint32_t getLastRtt() const { return m_samples.empty() ? 0 : m_samples.back(); }

private:
    void calculateSRTT(uint32_t rtt);
    void calculateVariance();

    std::deque<uint32_t> m_samples; // oldest first
    uint32_t m_nSrtt = kInitialSrtt;
    uint32_t m_nDevRtt = 0;
    uint32_t m_nRto = 0;
    uint32_t m_nDeviation = 0;
    uint32_t m_nMaxRtt = 0; // 0: none yet
    uint32_t m_nMinRtt = 0; // 0: none yet
};
