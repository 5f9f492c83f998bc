/*
 * Keeps two spans in milliseconds, a wait and a duration, for one buffer and moves them with the
 * losses it is told about. Reported drops and late packets only add to counters; admitted packets
 * drive the clock, and one arriving more than a second after the last adjustment turns the
 * counters into new spans. Those spans are then held between bounds computed from the same
 * counters, the network status and the round-trip time. The counters are cleared last, because the
 * bounds and the log line still read them.
 */
#include "vjt_policy.h"

#include <journal/xlog.h>

namespace kelo {
namespace video {
namespace {

constexpr uint64_t kAdjustPeriodMs = 1000;
constexpr std::size_t kMaxExpiredSeqs = 50;
constexpr uint32_t kCleanPeriodsToDecrease = 4;
constexpr uint32_t kDropPeriodsToIncrease = 4;
constexpr int kPoorScore = 60;

// Factors per network status 1 (normal), 2 (good), 3 (best), 4 (bad), 5 (poor).
constexpr int kMinDurationCamera[] = {2, 1, 0, 5, 6};
constexpr int kMinDurationShare[] = {6, 4, 2, 8, 10};
// Shared by both channels; the other two bounds have a table per channel.
constexpr int kMinWait[] = {2, 1, 1, 3, 4};
constexpr int kMaxWaitCamera[] = {8, 6, 4, 10, 16};
constexpr int kMaxWaitShare[] = {8, 6, 4, 12, 16};

uint64_t clampTo(uint64_t value, uint64_t low, uint64_t high) {
    return value < low ? low : value > high ? high : value;
}

} // namespace

// Any channel other than share starts with the camera spans, whereas the bounds give a channel
// that is neither camera nor share fixed values.
VJTPolicy::VJTPolicy(const UserKey& key, int channel)
    : m_key(key), m_channel(channel),
      m_waitMs(channel == kVideoChannelShare ? 900 : 360),
      m_durationMs(channel == kVideoChannelShare ? 1500 : 900) {
    xlog::logi("[%s]: init video jitter buffer, uid=%llu, channel=%d, waitMs=%llu, durationMs=%llu",
               "VJTPolicy::VJTPolicy", static_cast<unsigned long long>(m_key.uid), m_channel,
               static_cast<unsigned long long>(m_waitMs), static_cast<unsigned long long>(m_durationMs));
}

void VJTPolicy::setNetStatus(int status, int rtt) {
    xlog::logi("[%s]: video jitter policy, netstatus==%d, rtt=%d", "VJTPolicy::setNetStatus", status, rtt);
    if (status == 5 && status != m_netstatus) {
        xlog::logi("[%s]: video jitter policy, netstatus==5, rtt=%d", "VJTPolicy::setNetStatus", rtt);
    }
    m_netstatus = status;
    // The round-trip time is held within 10 to 100 because it multiplies every step and scaled
    // bound. The stored spans change only at the next adjustment.
    if (rtt > 100) {
        xlog::logi("[%s]: video jitter policy, rtt>100, netstatus=%d, rtt=%d", "VJTPolicy::setNetStatus", status, rtt);
        m_rtt = 100;
    } else if (rtt < 10) {
        xlog::logi("[%s]: video jitter policy, rtt<10, netstatus=%d, rtt=%d", "VJTPolicy::setNetStatus", status, rtt);
        m_rtt = 10;
    } else {
        m_rtt = rtt;
    }
}

void VJTPolicy::onPacketAdmitted(uint64_t now) {
    ++m_played;
    // The last adjustment time starts at 0, so the first packet with now above 1000 adjusts at
    // once.
    if (now - m_lastAdjustTime > kAdjustPeriodMs) {
        m_lastAdjustTime = now;
        tryAdjust();
    }
}

void VJTPolicy::onExpiredPacket(uint32_t seq) {
    // The ring's insert requires an absent id, so this check must come first. The set outlives the
    // period, so a repeat is not counted again in a later one while its number is still held.
    if (m_expiredSeqs.contains(seq)) {
        return;
    }
    m_expiredSeqs.insert(seq, NoValue());
    ++m_expires;
    // Entries are sorted by sequence number, so the smallest number leaves first, not the one that
    // arrived first.
    while (m_expiredSeqs.size() > kMaxExpiredSeqs) {
        m_expiredSeqs.popFront();
    }
}

void VJTPolicy::addPlayDelay(uint32_t frameType, uint64_t delay) {
    // Each average needs the count from before this delay: 100 over 4 delays and a new 200 give
    // (200 + 400) / 5 = 120. The second pair restarts at each adjustment.
    m_avgPlayDelay = runningAverage(m_avgPlayDelay, m_playCount, delay);
    ++m_playCount;
    m_avgPeriodPlayDelay = runningAverage(m_avgPeriodPlayDelay, m_periodPlayCount, delay);
    ++m_periodPlayCount;
    if (m_playCount % 1000 == 0) {
        xlog::logi("[%s]: video jitter policy, uid=%llu, playCount=%llu, avgPlayDelay=%llu, avg5SecPlayDelay=%llu, "
                   "frameType=%d this_delay=%llu",
                   "VJTPolicy::addPlayDelay", static_cast<unsigned long long>(m_key.uid),
                   static_cast<unsigned long long>(m_playCount), static_cast<unsigned long long>(m_avgPlayDelay),
                   static_cast<unsigned long long>(m_avgPeriodPlayDelay), static_cast<int>(frameType),
                   static_cast<unsigned long long>(delay));
    }
}

int VJTPolicy::factor(Bound bound) const {
    if (m_netstatus < 1 || m_netstatus > 5) {
        return -1;
    }
    const int i = m_netstatus - 1;
    switch (bound) {
    case Bound::MinDuration:
        return isShare() ? kMinDurationShare[i] : kMinDurationCamera[i];
    case Bound::MinWait:
        return kMinWait[i];
    case Bound::MaxWait:
        return isShare() ? kMaxWaitShare[i] : kMaxWaitCamera[i];
    }
    return -1;
}

// k must not be negative, as the cast would wrap it to a huge value; callers test for -1 first.
// With 3 dropped frames, 1 dropped key frame, k = 2 and rtt 50 this gives (3 + 2 + 2) * 50 = 350,
// which minDuration cuts to 300.
uint64_t VJTPolicy::scaled(int k) const {
    return (static_cast<uint64_t>(m_dropFrames) + 2 * static_cast<uint64_t>(m_dropIFrames) + static_cast<uint64_t>(k)) *
           static_cast<uint64_t>(m_rtt);
}

uint64_t VJTPolicy::minDuration() const {
    const int k = factor(Bound::MinDuration);
    if (k < 0 || (!isCamera() && !isShare())) {
        return 120;
    }
    return clampTo(scaled(k), 120, 300);
}

uint64_t VJTPolicy::maxDuration() const {
    return isShare() ? 3500 : 2000;
}

uint64_t VJTPolicy::minWait() const {
    const int k = factor(Bound::MinWait);
    if (isShare()) {
        return k < 0 ? 120 : clampTo(scaled(k), 120, 500);
    }
    if (k < 0 || !isCamera()) {
        return 60;
    }
    return clampTo(scaled(k), 60, 300);
}

uint64_t VJTPolicy::maxWait() const {
    const int k = factor(Bound::MaxWait);
    if (isShare()) {
        if (k < 0) {
            return 2000;
        }
        const uint64_t value = scaled(k);
        // A share score of 45 or less opens the full 2000: at status 1, rtt 50 and no drops the
        // bound is 400 with a score of 50, but 2000 with 45.
        return value > 2000 || m_netscore <= 45 ? 2000 : value;
    }
    if (k < 0 || !isCamera()) {
        return 1000;
    }
    const uint64_t value = scaled(k);
    return value > 1000 ? 1000 : value;
}

uint64_t VJTPolicy::holdUnit() const {
    return isShare() ? 500 : 300;
}

void VJTPolicy::tryAdjust() {
    if (m_played == 0) {
        return;
    }
    const uint64_t rtt = static_cast<uint64_t>(m_rtt);
    if (m_dropFrames == 0 && m_dropIFrames == 0) {
        ++m_cleanPeriods;
        if (m_cleanPeriods >= kCleanPeriodsToDecrease) {
            // The unsigned spans stop at 0 instead of wrapping; clampSpans then lifts them to
            // their minimum.
            m_waitMs = m_waitMs > rtt ? m_waitMs - rtt : 0;
            m_durationMs = m_durationMs > rtt ? m_durationMs - rtt : 0;
            // One period stays counted, so the first decrease takes four clean periods in a row
            // and each further one three.
            m_cleanPeriods -= 3;
        }
        m_netscore += 3;
        m_dropPeriods = 0;
    } else if (m_dropIFrames > 0) {
        // A lost key frame raises the spans at once, by 350 and 600 at rtt 50. The period also
        // counts towards the four that plain drops need.
        ++m_dropPeriods;
        m_cleanPeriods = 0;
        m_waitMs += 7 * rtt;
        m_durationMs += 12 * rtt;
        m_netscore -= 30;
    } else {
        ++m_dropPeriods;
        // Plain drops raise the spans only in the fourth drop period without a clean one between.
        if (m_dropPeriods >= kDropPeriodsToIncrease) {
            m_dropPeriods = 0;
            m_waitMs += 5 * rtt;
            m_durationMs += 7 * rtt;
        }
        m_cleanPeriods = 0;
        m_netscore -= m_dropFrames <= 5 ? 3 * static_cast<int>(m_dropFrames) : 5;
    }
    m_netscore = m_netscore < 0 ? 0 : m_netscore > 100 ? 100 : m_netscore;
    // Late packets lengthen the spans on top of whichever branch ran, even in a period without
    // drops.
    if (m_expires > 0) {
        m_waitMs += m_expires + rtt;
        m_durationMs += static_cast<uint64_t>(m_expires) * rtt;
    }
    clampSpans();

    xlog::logi("[%s]: video jitter policy, try adjust, uid=%llu, channel=%d, netstatus=%d, netscore=%d, rtt=%d, "
               "played=%d, dropIFrams=%d, dropFrames=%d, expires=%d, waitMs=%llu, duration=%llu, min_duration=%llu, "
               "avgPlayDelay=%llu, agv5SecPlayDelay=%llu",
               "VJTPolicy::tryAdjust", static_cast<unsigned long long>(m_key.uid), m_channel, m_netstatus, m_netscore,
               m_rtt, static_cast<int>(m_played), static_cast<int>(m_dropIFrames), static_cast<int>(m_dropFrames),
               static_cast<int>(m_expires), static_cast<unsigned long long>(m_waitMs),
               static_cast<unsigned long long>(m_durationMs), static_cast<unsigned long long>(minDuration()),
               static_cast<unsigned long long>(m_avgPlayDelay), static_cast<unsigned long long>(m_avgPeriodPlayDelay));

    // Clean and drop period counts, the score and the long-run average carry over to the next
    // period.
    m_played = 0;
    m_dropFrames = 0;
    m_dropIFrames = 0;
    m_expires = 0;
    m_avgPeriodPlayDelay = 0;
    m_periodPlayCount = 0;
}

void VJTPolicy::clampSpans() {
    // The bounds still see this period's drops: the counters are cleared only afterwards.
    if (m_durationMs <= minDuration()) {
        m_durationMs = minDuration();
    }
    if (m_durationMs >= maxDuration()) {
        m_durationMs = maxDuration();
    }
    // The maximum is applied after the minimum, so it wins if the two cross.
    if (m_waitMs <= minWait()) {
        m_waitMs = minWait();
    }
    if (m_waitMs >= maxWait()) {
        m_waitMs = maxWait();
    }
    // A poor score overrides the steps above with the maximum spans. One key frame loss takes the
    // initial 75 to 45, and five clean periods at 3 points each bring it back to 60, where this
    // stops applying.
    if (m_netscore < kPoorScore) {
        m_durationMs = maxDuration();
        m_waitMs = maxWait();
    }
}

} // namespace video
} // namespace kelo
