// The wait and duration policy of one jitter buffer: turns what the buffer observes (drops,
// late packets, the reported network status and round-trip time) into the spans it works against.
// Adjusts at most once a second: up quickly after losses, down slowly after clean periods.
#pragma once

#include "vjt_order.h"

#include <sightkit/video_stream.h>

#include <cstdint>

namespace kelo {
namespace video {

// (value + average x count) / (count + 1) in integer arithmetic, the step of a running average
// that keeps only its average and count. A new value near the average (within count + 1 of it)
// moves the average by at most one, so most steps of a long average need no division.
inline uint64_t runningAverage(uint64_t average, uint64_t count, uint64_t value) {
    if (count < (1ULL << 31) && average < (1ULL << 31) && value < (1ULL << 62)) {
        // No product or sum below can wrap.
        if (value >= average) {
            if (value - average <= count) {
                return average;
            }
        } else if (average - value <= count + 1) {
            return average - 1;
        }
        const uint64_t total = value + average * count;
        if (total < (1ULL << 32)) {
            // A 32-bit division is several times faster than a 64-bit one on common processors.
            return static_cast<uint32_t>(total) / static_cast<uint32_t>(count + 1);
        }
        return total / (count + 1);
    }
    return (value + average * count) / (count + 1);
}

class VJTPolicy {
public:
    VJTPolicy(const UserKey& key, int channel);

    void setNetStatus(int status, int rtt);
    // One packet admitted at local time now; adjusts when more than a second passed since the
    // last adjustment.
    void onPacketAdmitted(uint64_t now);
    // A packet that came after its frame was played; each sequence number counts once.
    void onExpiredPacket(uint32_t seq);
    void onFrameDropped() { ++m_dropFrames; }
    void onKeyFrameDropped() { ++m_dropIFrames; }
    void addPlayDelay(uint32_t frameType, uint64_t delay);

    uint64_t durationMs() const { return m_durationMs; }
    uint64_t waitMs() const { return m_waitMs; }
    int netscore() const { return m_netscore; }
    int netstatus() const { return m_netstatus; }
    int rtt() const { return m_rtt; }
    uint64_t avgPlayDelay() const { return m_avgPlayDelay; }

    // Bounds, computed from the current period's drops, status and rtt on every call.
    uint64_t minDuration() const;
    uint64_t maxDuration() const;
    uint64_t minWait() const;
    uint64_t maxWait() const;
    uint64_t holdUnit() const;

private:
    enum class Bound { MinDuration, MinWait, MaxWait };

    bool isShare() const { return m_channel == kVideoChannelShare; }
    bool isCamera() const { return m_channel == kVideoChannelCamera; }
    // The bound's factor for the current status; -1 for a status outside 1 to 5.
    int factor(Bound bound) const;
    // (dropped frames + 2 x dropped key frames + k) x rtt.
    uint64_t scaled(int k) const;
    void tryAdjust();
    void clampSpans();

    UserKey m_key;
    int m_channel;
    int m_netstatus = 1;
    int m_netscore = 75;
    int m_rtt = 50;
    uint64_t m_waitMs;
    uint64_t m_durationMs;
    uint32_t m_played = 0;
    uint32_t m_dropFrames = 0;
    uint32_t m_dropIFrames = 0;
    uint32_t m_expires = 0;
    uint32_t m_cleanPeriods = 0;
    uint32_t m_dropPeriods = 0;
    uint64_t m_avgPlayDelay = 0;
    uint64_t m_playCount = 0;
    uint64_t m_avgPeriodPlayDelay = 0;
    uint64_t m_periodPlayCount = 0;
    uint64_t m_lastAdjustTime = 0;
    struct NoValue {};
    IdRing<NoValue> m_expiredSeqs;
};

} // namespace video
} // namespace kelo
