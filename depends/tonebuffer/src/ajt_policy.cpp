/*
 * Tunes one member's base cache time and its wait for a missing frame. The count methods gather
 * events, tryAdjust turns them into a loss figure, moves the base and starts the counts again, and
 * setRtt derives the frame wait from the round trip.
 */
#include "ajt_policy.h"

#include <journal/xlog.h>

#include <algorithm>

namespace kelo {
namespace video {

AJTPolicy::AJTPolicy(const UserKey& key) : m_key(key) {
    m_rttHelper.addRtt(100);
}

void AJTPolicy::setRtt(uint32_t rtt) {
    m_rtt = rtt;
    m_rttHelper.addRtt(rtt);
    // This wait follows the smoothed round trip, while cacheWaitMs tests the latest raw one. Until
    // the first setRtt it stays at 250.
    m_frameWaitMs = m_rttHelper.getSrtt() + 40;
}

void AJTPolicy::tryAdjust() {
    if (m_nPackets == 0) {
        return;
    }
    const uint32_t lostPerMille = m_nRealLost * 1000 / m_nPackets;
    const uint32_t latePerMille = m_nLate * 1000 / m_nPackets;
    // Losses weigh four times as much as late frames. With 250 packets, 3 lost and 5 late, this is
    // 12 * 0.8 + 20 * 0.2 = 13.6, cut to 13, so the base grows by 50. A result below 1 counts as
    // zero.
    const uint32_t lossExpire = static_cast<uint32_t>(lostPerMille * 0.8 + latePerMille * 0.2);
    int64_t base = m_baseCacheMs;
    if (lossExpire == 0) {
        // Shrinking takes five zero rounds with no loss round between them, growing takes one.
        // From 250 the base falls to 200, 150 and then 120, the floor.
        if (++m_zeroRounds >= 5) {
            base -= 50;
            m_zeroRounds = 0;
            m_baseCacheMs = static_cast<uint32_t>(std::max<int64_t>(base, kMinCacheMs));
            logAdjust("dec", lossExpire);
        }
    } else {
        base += lossExpire <= 60 ? 50 : lossExpire <= 80 ? 100 : 150;
        m_zeroRounds = 0;
        m_baseCacheMs = static_cast<uint32_t>(std::min<int64_t>(base, kMaxCacheMs));
        logAdjust("inc", lossExpire);
    }
    m_baseCacheMs = std::min(std::max(m_baseCacheMs, kMinCacheMs), kMaxCacheMs);
    m_nPackets = 0;
    m_nRealLost = 0;
    m_nLate = 0;
    m_waitTimes = 0;
    m_playDelay5s = 0;
    m_playDelay5sCount = 0;
}

void AJTPolicy::logAdjust(const char* direction, uint32_t lossExpire) const {
    xlog::logi("[%s]: audio jitter policy, %s size, lossExpire=%d, m_nPackets=%d, m_nRealLost=%d\xef\xbc\x8cm_nLate=%d, "
               "cacheWaitMs=%llu, frameWaitMs=%llu, play_delay=%llu, 5sec_play_delay=%llu",
               "AJTPolicy::tryAdjust", direction, static_cast<int>(lossExpire), static_cast<int>(m_nPackets),
               static_cast<int>(m_nRealLost), static_cast<int>(m_nLate),
               static_cast<unsigned long long>(cacheWaitMs()), static_cast<unsigned long long>(m_frameWaitMs),
               static_cast<unsigned long long>(m_playDelay), static_cast<unsigned long long>(m_playDelay5s));
}

void AJTPolicy::addPlayDelay(uint64_t delay) {
    // Running mean in whole numbers: a mean of 100 over 3 delays and a new delay of 140 give (140
    // + 300) / 4 = 110.
    m_playDelay = (delay + m_playDelayCount * m_playDelay) / (m_playDelayCount + 1);
    ++m_playDelayCount;
    m_playDelay5s = (delay + m_playDelay5sCount * m_playDelay5s) / (m_playDelay5sCount + 1);
    ++m_playDelay5sCount;
    if (m_playDelayCount % 1000 == 0) {
        xlog::logi("[%s]: audio jitter policy, play_delay=%llu, play_delay=%llu, 5sec_play_delay=%llu",
                   "AJTPolicy::addPlayDelay", static_cast<unsigned long long>(delay),
                   static_cast<unsigned long long>(m_playDelay), static_cast<unsigned long long>(m_playDelay5s));
    }
}

} // namespace video
} // namespace kelo
