/*
 * Serves norvicore's time queries from atomics that change only through this class's calls, and
 * adds a polling wait that runs on real time.
 */
#include "support/manual_clock.h"

#include <thread>

namespace kelo {
namespace test {

ManualClock::ManualClock(uint64_t wallMs, uint64_t monotonicMs) : m_wallMs(wallMs), m_monotonicMs(monotonicMs) {
    norvicore::setClockSource(this);
}

ManualClock::~ManualClock() {
    norvicore::setClockSource(nullptr);
}

void ManualClock::advance(uint64_t ms) {
    m_monotonicMs.fetch_add(ms);
    m_wallMs.fetch_add(ms);
}

void ManualClock::setWallMs(uint64_t ms) {
    m_wallMs.store(ms);
}

void ManualClock::setMonotonicMs(uint64_t ms) {
    m_monotonicMs.store(ms);
}

void ManualClock::setLocalOffsetSeconds(int64_t seconds) {
    // The value goes in before the flag, so a reader that sees the flag set never picks up the
    // initial 0.
    m_fixedOffsetSeconds.store(seconds);
    m_hasFixedOffset.store(true);
}

uint64_t ManualClock::wallMs() {
    return m_wallMs.load();
}

uint64_t ManualClock::monotonicMs() {
    return m_monotonicMs.load();
}

int64_t ManualClock::localOffsetSeconds() {
    if (m_hasFixedOffset.load()) {
        return m_fixedOffsetSeconds.load();
    }
    return norvicore::ClockSource::localOffsetSeconds();
}

bool waitUntil(const std::function<bool()>& predicate, std::chrono::milliseconds timeout) {
    // The deadline uses the real steady clock, so a ManualClock held still cannot stall the
    // time-out.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!predicate()) {
        if (std::chrono::steady_clock::now() >= deadline) {
            // One last check catches a predicate that came true after the loop tested it.
            return predicate();
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

} // namespace test
} // namespace kelo
