// How long one member's audio buffer holds frames and how long it waits for a missing one,
// adjusted every 5 s of receive stamps from the loss and lateness seen since the last adjustment.
#pragma once

#include <norvicore/rtt_helper.h>
#include <sightkit/video_stream.h>

#include <cstdint>

namespace kelo {
namespace video {

class AJTPolicy {
public:
    static constexpr uint32_t kMinCacheMs = 120;
    static constexpr uint32_t kMaxCacheMs = 2000;
    static constexpr uint32_t kHighRttMs = 500;

    explicit AJTPolicy(const UserKey& key);

    // Target buffer duration: the base, doubled on a long round trip.
    uint32_t cacheWaitMs() const { return m_rtt > kHighRttMs ? m_baseCacheMs * 2 : m_baseCacheMs; }
    // Span the buffer must exceed before it starts playing.
    uint32_t startSpanMs() const { return m_rtt > kHighRttMs ? 240 : 120; }
    uint32_t maxCacheMs() const { return kMaxCacheMs; }
    uint32_t frameWaitMs() const { return m_frameWaitMs; }
    uint32_t baseCacheMs() const { return m_baseCacheMs; }

    void setRtt(uint32_t rtt);
    void tryAdjust();
    void addPlayDelay(uint64_t delay);

    void countPacket() { ++m_nPackets; }
    void countRealLost() { ++m_nRealLost; }
    void countLate() { ++m_nLate; }
    void countWait() { ++m_waitTimes; }
    uint32_t waitTimes() const { return m_waitTimes; }
    uint64_t lastEatStamp() const { return m_lastEatStamp; }
    void setLastEatStamp(uint64_t stamp) { m_lastEatStamp = stamp; }
    uint64_t playDelay() const { return m_playDelay; }

private:
    void logAdjust(const char* direction, uint32_t lossExpire) const;

    UserKey m_key;
    uint32_t m_rtt = 0;
    RttHelper m_rttHelper;
    uint32_t m_baseCacheMs = 250;
    uint32_t m_frameWaitMs = 250;
    uint32_t m_zeroRounds = 0;
    uint32_t m_nPackets = 0;
    uint32_t m_nRealLost = 0;
    uint32_t m_nLate = 0;
    uint64_t m_lastEatStamp = 0;
    uint32_t m_waitTimes = 0;
    uint64_t m_playDelay = 0;
    uint64_t m_playDelayCount = 0;
    uint64_t m_playDelay5s = 0;
    uint64_t m_playDelay5sCount = 0;
};

} // namespace video
} // namespace kelo
