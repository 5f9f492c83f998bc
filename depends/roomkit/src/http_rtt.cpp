/*
 * Keeps a running mean and a running deviation of request times and derives a time-out from them:
 * the mean plus four deviations. Each accepted sample updates the estimate at once, so getRto only
 * reads a stored value. HttpRttHelper has no lock of its own; HttpRttMgr holds one around each
 * call to its two helpers.
 */
#include "http_rtt.h"

#include <cstdlib>

#include <journal/xlog.h>

void HttpRttHelper::addRtt(uint64_t timeMs) {
    if (timeMs >= 0x7fffffffULL) {
        return;
    }
    const int32_t time = static_cast<int32_t>(timeMs);
    if (m_samples.size() >= static_cast<std::size_t>(kWindow)) {
        m_samples.pop_front();
    }
    // Must come before calculateSRTT, which recognises the first sample by a window size of 1.
    m_samples.push_back(time);
    calculateSRTT(time);
    const uint32_t sample = static_cast<uint32_t>(time);
    if (m_max == 0 || m_max < sample) {
        m_max = sample;
    }
    if (m_min == 0 || m_min > sample) {
        m_min = sample;
    }
}

void HttpRttHelper::calculateSRTT(int32_t time) {
    if (m_samples.size() == 1) {
        m_srtt = time;
        m_rto = time;
        return;
    }
    // 32-bit arithmetic, division truncating toward zero, as the estimate has always been made.
    m_srtt = m_srtt + (time - m_srtt) / 8;
    // The deviation is measured from the mean just updated above. After a first sample of 100, a
    // sample of 180 gives srtt 110, rttvar 70 / 4 = 17 and rto 110 + 68 = 178.
    m_rttvar = std::abs(time - m_srtt) / 4 + (3 * m_rttvar) / 4;
    m_rto = m_srtt + 4 * m_rttvar;
    xlog::logi("[%s]: srtt=%d, rto=%d, max_rtt=%d, min_rtt=%d", "HttpRttHelper::calculateSRTT",
               m_srtt, m_rto, static_cast<int>(m_max), static_cast<int>(m_min));
}

int32_t HttpRttHelper::getRto() const {
    return m_rto != 0 ? m_rto : 4 * m_srtt;
}

void HttpRttMgr::addRtt(uint64_t timeMs, bool byAddress) {
    std::lock_guard<std::mutex> lock(m_mutex);
    (byAddress ? m_address : m_domain).addRtt(timeMs);
}

int32_t HttpRttMgr::getRto(bool byAddress) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return (byAddress ? m_address : m_domain).getRto();
}
