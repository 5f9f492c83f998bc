// ManualClock: a clock that moves only when the test moves it.
//
// While a ManualClock lives, protoSystemTime64, protoSystemTimeInSecond and protoMonotonicTime64
// read it instead of the platform clocks. Everything that measures intervals (workers, timer
// tasks, liveness and time-outs) reads the monotonic side, so a rule of 5, 15 or 900 seconds is
// tested by advancing the clock, not by sleeping:
//
//     kelo::test::ManualClock clock;          // wall 1'700'000'000'000 ms, monotonic 1'000'000 ms
//     worker->postDelay(&timer);              // timer of 5000 ms, armed at the current reading
//     clock.advance(5001);                    // both readings move 5001 ms at once
//     EXPECT_TRUE(kelo::test::waitUntil([&] { return timer.runs() == 1; }));
//
// A worker scans its timers on its own thread about every 10 ms of real time, and at most once
// per 10 ms of the (manual) monotonic clock, so after advance() wait for the effect with
// waitUntil; never assert right after advance(). A clock held still never fires a timer.
//
// The constructor installs the clock for the whole process and the destructor restores the
// platform clocks, so keep one ManualClock at a time (a fixture member is the usual place).
// All members are safe to call from any thread.
//
// protoSystemTimeInSecond is the wall second less localOffsetSeconds(): by default the offset of
// the process's time zone (TZ) at the current wall reading; setLocalOffsetSeconds() fixes it.
#pragma once

#include <norvicore/clock.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>

namespace kelo {
namespace test {

class ManualClock : public norvicore::ClockSource {
public:
    static constexpr uint64_t kDefaultWallMs = 1'700'000'000'000ULL; // 14 Nov 2023 22:13:20 UTC
    static constexpr uint64_t kDefaultMonotonicMs = 1'000'000ULL;

    explicit ManualClock(uint64_t wallMs = kDefaultWallMs, uint64_t monotonicMs = kDefaultMonotonicMs);
    ~ManualClock() override;
    ManualClock(const ManualClock&) = delete;
    ManualClock& operator=(const ManualClock&) = delete;

    // Moves both readings forward by ms.
    void advance(uint64_t ms);
    // Steps the wall clock alone, as a clock adjustment would; intervals do not see it.
    void setWallMs(uint64_t ms);
    void setMonotonicMs(uint64_t ms);
    // Fixes the zone offset east of UTC instead of reading it from TZ.
    void setLocalOffsetSeconds(int64_t seconds);

    uint64_t wallMs() override;
    uint64_t monotonicMs() override;
    int64_t localOffsetSeconds() override;

private:
    std::atomic<uint64_t> m_wallMs;
    std::atomic<uint64_t> m_monotonicMs;
    std::atomic<bool> m_hasFixedOffset{false};
    std::atomic<int64_t> m_fixedOffsetSeconds{0};
};

// Polls predicate in real time (every millisecond) until it holds or timeout passes; returns
// its last value. For effects on other threads, e.g. a worker's scan after advance(). The
// time-out is generous because a loaded two-core CI machine under a sanitizer can hold a
// thread off for seconds; a predicate that holds ends the wait at once.
bool waitUntil(const std::function<bool()>& predicate,
               std::chrono::milliseconds timeout = std::chrono::milliseconds(30000));

} // namespace test
} // namespace kelo
