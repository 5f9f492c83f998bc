/*
 * Measures how frames arrive and derives from that how long the play loop should wait.
 * logVideoFrame adds each frame to a sliding window of time stamps, refreshing rate and arrival
 * gap, and raises m_framesLeft; estimateFrameDuration lowers it by one per pass, counts passes
 * that found little or nothing, and turns all this into a delay. The two meet under m_mutex, and
 * the private update methods expect it to be held already. Figures for the debug lines are
 * atomics, so they can be read without it.
 */
#include "rtmp_stats.h"

#include <journal/xlog.h>
#include <norvicore/clock.h>

#include <algorithm>
#include <cmath>

namespace kelo {
namespace video {

namespace {
constexpr uint64_t kGapFloorMs = 10;
constexpr uint32_t kMinDuration = 15;
constexpr uint32_t kMaxDuration = 250;
} // namespace

RtmpStats::RtmpStats(const UserKey& key, uint64_t timeWindowMs) : m_key(key), m_timeWindow(timeWindowMs) {
    xlog::logi("[%s]: init, uid=%llu, timeWindow=%llu", "RtmpStats::RtmpStats", static_cast<unsigned long long>(key.uid),
               static_cast<unsigned long long>(timeWindowMs));
    reset();
}

RtmpStats::~RtmpStats() {
    reset();
    xlog::logi("[%s]: uid=%llu, dealloc.", "RtmpStats::~RtmpStats", static_cast<unsigned long long>(m_key.uid));
}

void RtmpStats::reset() {
    AutoLockWrap lock(&m_mutex);
    m_frameCount = 0;
    m_width = 0;
    m_height = 0;
    m_startTime = 0;
    m_arrivalGap = 0;
    m_lastArrival = 0;
    m_fps = 10.0;
    m_squaredDeviations = 0;
    m_deviationSamples = 0;
    m_stdDev = 0;
    m_windowBytes = 0;
    m_bps = 0;
    m_nearMisses = 0;
    m_misses = 0;
    m_passes = 0;
    m_factorTime = 0;
    m_immediateMissFactor = 0;
    m_missFactor = 0;
    m_missCount = 0;
    m_requests = 0;
    m_framesLeft = 0;
    m_window.clear();
}

// Returns a fraction, not a number out of 100: 3 misses in 12 requests give 0.25. No requests give
// 0.
double RtmpStats::missPercent() const {
    const uint32_t requests = m_requests.load();
    return requests == 0 ? 0.0 : static_cast<double>(m_missCount.load()) / requests;
}

double RtmpStats::immediateMissFactor() {
    AutoLockWrap lock(&m_mutex);
    return m_immediateMissFactor;
}

double RtmpStats::missFactor() {
    AutoLockWrap lock(&m_mutex);
    return m_missFactor;
}

void RtmpStats::logVideoFrame(int size, int width, int height, uint64_t timestamp) {
    AutoLockWrap lock(&m_mutex);
    ++m_frameCount;
    m_width = static_cast<uint32_t>(width);
    m_height = static_cast<uint32_t>(height);
    const uint64_t now = protoSystemTime64();
    if (m_startTime == 0) {
        xlog::logi("[%s]: starttime=%llu", "RtmpStats::logVideoFrame", static_cast<unsigned long long>(now));
        m_startTime = now;
    }
    // In 32 bits the subtraction below stays right when the time stamp wraps around.
    const uint32_t ts = static_cast<uint32_t>(timestamp);
    m_window.push_back(Entry{static_cast<uint32_t>(width), static_cast<uint32_t>(height), static_cast<uint32_t>(size),
                             now, ts});
    m_windowBytes += static_cast<uint32_t>(size);
    // Unsigned: a time stamp that jumps backwards (a restarted stream) drops every older entry.
    while (!m_window.empty() && static_cast<uint32_t>(ts - m_window.front().timestamp) > m_timeWindow) {
        m_windowBytes -= m_window.front().size;
        m_window.pop_front();
    }
    ++m_framesLeft;
    updateRates(ts);
    updateArrivalGap(now);
}

// Needs a window that is not empty. With a single entry there is no span to divide by, so the rate
// falls back to 10 fps. Otherwise 26 entries 40 ms apart span 1000 ms and give 26 fps; m_bps is in
// bytes per second.
void RtmpStats::updateRates(uint32_t timestamp) {
    const uint32_t first = m_window.front().timestamp;
    const uint32_t span = timestamp > first ? timestamp - first : 0;
    if (span == 0) {
        m_bps = 0;
        m_fps = 10.0;
        return;
    }
    m_bps = static_cast<uint32_t>(m_windowBytes * 1000 / span);
    m_fps = static_cast<double>(m_window.size()) * 1000.0 / span;
}

// A root mean square weighted towards the newest gap: from 0, a gap of 40 ms gives 30, and a
// second one gives 36. Gaps of 10 ms or less, as in a burst, leave the average alone but still
// move m_lastArrival.
void RtmpStats::updateArrivalGap(uint64_t now) {
    if (m_lastArrival != 0 && now > m_lastArrival + kGapFloorMs) {
        const double d = static_cast<double>(now - m_lastArrival);
        const double old = static_cast<double>(m_arrivalGap);
        m_arrivalGap = static_cast<uint64_t>(std::sqrt(0.6 * d * d + 0.4 * old * old));
    }
    m_lastArrival = now;
}

// Within a time window only the immediate factor moves: m_missFactor 0.2 with 2 misses or near
// misses in 10 passes gives 0.1 + 0.1 = 0.2. When the window is over, the same ratio of 0.2 adds
// 0.4 to m_missFactor, while a window without misses halves it, so it rises fast and decays
// slowly. The counters then start again.
void RtmpStats::updateMissFactor() {
    const uint64_t now = protoSystemTime64();
    if (now - m_factorTime < m_timeWindow) {
        const double r = m_passes == 0 ? 0.0 : (m_misses + m_nearMisses) * 0.5 / m_passes;
        m_immediateMissFactor = std::min(1.0, std::max(0.0, m_missFactor * 0.5 + r));
        return;
    }
    const double ratio = m_passes == 0 ? 0.0 : static_cast<double>(m_misses + m_nearMisses) / m_passes;
    if (ratio > 0) {
        m_missFactor += 2 * ratio;
    } else {
        m_missFactor *= 0.5;
    }
    m_missFactor = std::min(1.0, std::max(0.0, m_missFactor));
    m_immediateMissFactor = m_missFactor;
    m_misses = 0;
    m_passes = 0;
    m_nearMisses = 0;
    m_factorTime = now;
}

// x is the distance of a wait from the nominal frame duration, so m_stdDev measures the spread
// around that and not around the mean. With a 2000 ms window at 25 fps, the 51st sample closes the
// round and publishes the result.
void RtmpStats::updateDeviation(int64_t x) {
    m_squaredDeviations += static_cast<uint64_t>(static_cast<double>(x) * static_cast<double>(x));
    const double fps = m_fps.load();
    if (fps <= 0) {
        return;
    }
    const uint32_t before = m_deviationSamples;
    m_deviationSamples = before + 1;
    if (before >= static_cast<double>(m_timeWindow / 1000) * fps) {
        m_stdDev = static_cast<uint32_t>(std::sqrt(static_cast<double>(m_squaredDeviations / (before + 1))));
        m_deviationSamples = 0;
        m_squaredDeviations = 0;
    }
}

uint32_t RtmpStats::estimateFrameDuration() {
    AutoLockWrap lock(&m_mutex);
    const int32_t n = m_framesLeft;
    const uint64_t now = protoSystemTime64();
    uint64_t timeLeft = 0;
    // Time until the next frame is due by the average gap; it stays 0 when that frame is overdue
    // or no gap is known.
    if (m_lastArrival != 0 && m_arrivalGap != 0 && now - m_lastArrival < m_arrivalGap) {
        timeLeft = m_arrivalGap - (now - m_lastArrival);
    }
    // Taking the last frame is a near miss and finding none is a miss. Before the first frame has
    // arrived nothing is counted, so a slow start does not raise the miss factor.
    if (n > 0) {
        if (n == 1) {
            ++m_nearMisses;
            updateMissFactor();
        }
        if (m_frameCount > 0) {
            ++m_passes;
        }
    } else if (m_frameCount > 0) {
        ++m_misses;
        ++m_passes;
        ++m_missCount;
    }
    ++m_requests;
    updateMissFactor();

    // At 25 fps without misses, base is 40 and g is 5. With n = 3 and timeLeft = 20, k is 1 and d
    // = 4 + 32 = 36 ms; with n = 50, k drops to 0.6 and d to 19 ms, which drains the backlog.
    // Misses raise m and so lengthen the wait, letting frames collect.
    const double f = std::min(60.0, std::max(3.0, m_fps.load()));
    const int base = static_cast<int>(1000 / f);
    const double m = m_immediateMissFactor;
    const int g = static_cast<int>((m + 0.2) * f);
    const double k = std::min(1.0, std::max(0.6, (g + f) / std::max(n, 1)));
    const uint64_t q = timeLeft / static_cast<uint64_t>(std::max(n - g, 1));
    int64_t d = static_cast<int64_t>(0.2 * static_cast<double>(q) + 0.8 * k * base + m * base);
    // The fixed limits come last and win: at 3 fps twice the base is 666 ms, but the wait is
    // capped at 250.
    d = std::min<int64_t>(d, 2 * base);
    d = std::max<int64_t>(d, kMinDuration);
    d = std::min<int64_t>(d, kMaxDuration);
    if (n > 0) {
        updateDeviation(d - base);
    }
    if (m_requests % 50 == 1) {
        xlog::logi("[%s]: uid=%llu, frameCount=%d, fps=%f, frameLeft=%d, timeLeft=%llu, frameDuration=%d, stdDev=%d, "
                   "immediateMissFactor=%f, missCount=%ld, missFactor=%f",
                   "RtmpStats::estimateFrameDuration", static_cast<unsigned long long>(m_key.uid),
                   static_cast<int>(m_frameCount.load()), f, n, static_cast<unsigned long long>(timeLeft),
                   static_cast<int>(d), static_cast<int>(m_stdDev.load()), m, static_cast<long>(m_missCount.load()),
                   m_missFactor);
    }
    // Assumes that the caller takes one frame per pass; the count never goes below 0.
    if (n > 0) {
        m_framesLeft = n - 1;
    }
    return static_cast<uint32_t>(d);
}

} // namespace video
} // namespace kelo
