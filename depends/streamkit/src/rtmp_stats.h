// Receive statistics and pacing of one RTMP stream: the puller logs every frame it receives,
// the play thread asks before every pass how long to wait for the next frame.
#pragma once

#include <sightkit/video_stream.h>

#include <norvicore/thread.h>

#include <atomic>
#include <cstdint>
#include <deque>

namespace kelo {
namespace video {

class RtmpStats {
public:
    RtmpStats(const UserKey& key, uint64_t timeWindowMs);
    ~RtmpStats();
    RtmpStats(const RtmpStats&) = delete;
    RtmpStats& operator=(const RtmpStats&) = delete;

    void reset();
    // One received frame: its size in bytes, picture size and RTMP time stamp (ms).
    void logVideoFrame(int size, int width, int height, uint64_t timestamp);
    // Milliseconds to wait before the next pass of the play loop, 15 to 250.
    uint32_t estimateFrameDuration();

    // For the debug lines; single numbers read without the lock.
    uint32_t width() const { return m_width.load(); }
    uint32_t height() const { return m_height.load(); }
    double fps() const { return m_fps.load(); }
    uint32_t bps() const { return m_bps.load(); }
    uint32_t frameCount() const { return m_frameCount.load(); }
    uint32_t missCount() const { return m_missCount.load(); }
    double missPercent() const;
    uint32_t stdDev() const { return m_stdDev.load(); }
    double immediateMissFactor();
    double missFactor();

private:
    struct Entry {
        uint32_t width, height, size;
        uint64_t arrival;
        uint32_t timestamp;
    };

    void updateRates(uint32_t timestamp);
    void updateArrivalGap(uint64_t now);
    void updateMissFactor();
    void updateDeviation(int64_t x);

    UserKey m_key;
    uint64_t m_timeWindow;
    std::atomic<uint32_t> m_frameCount{0};
    std::atomic<uint32_t> m_width{0};
    std::atomic<uint32_t> m_height{0};
    uint64_t m_startTime = 0;
    uint64_t m_arrivalGap = 0;
    uint64_t m_lastArrival = 0;
    std::atomic<double> m_fps{10.0};
    uint64_t m_squaredDeviations = 0;
    uint32_t m_deviationSamples = 0;
    std::atomic<uint32_t> m_stdDev{0};
    uint64_t m_windowBytes = 0;
    std::atomic<uint32_t> m_bps{0};
    uint32_t m_nearMisses = 0;
    uint32_t m_misses = 0;
    uint32_t m_passes = 0;
    uint64_t m_factorTime = 0;
    double m_immediateMissFactor = 0;
    double m_missFactor = 0;
    std::atomic<uint32_t> m_missCount{0};
    std::atomic<uint32_t> m_requests{0};
    int32_t m_framesLeft = 0;
    std::deque<Entry> m_window;
    Mutex m_mutex;
};

} // namespace video
} // namespace kelo
