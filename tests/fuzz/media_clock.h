// A clock the fuzz input moves: the jitter buffers pace and give up on frames by the time, so a
// target installs this clock and lets the input say how far it advances between calls. Both
// readings (wall and monotonic) move together.
#pragma once

#include <norvicore/clock.h>

#include <cstdint>

class MediaFuzzClock : public norvicore::ClockSource {
public:
    static constexpr uint64_t kWallStart = 1'700'000'000'000ULL;
    static constexpr uint64_t kMonotonicStart = 5'000'000ULL;

    MediaFuzzClock() { norvicore::setClockSource(this); }
    ~MediaFuzzClock() override { norvicore::setClockSource(nullptr); }
    MediaFuzzClock(const MediaFuzzClock&) = delete;
    MediaFuzzClock& operator=(const MediaFuzzClock&) = delete;

    uint64_t wallMs() override { return kWallStart + m_elapsed; }
    uint64_t monotonicMs() override { return kMonotonicStart + m_elapsed; }
    int64_t localOffsetSeconds() override { return 0; }

    void advance(uint64_t ms) { m_elapsed += ms; }
    uint64_t elapsed() const { return m_elapsed; }

private:
    uint64_t m_elapsed = 0;
};
