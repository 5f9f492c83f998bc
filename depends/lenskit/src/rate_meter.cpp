/*
 * Sums bytes and frames by wall-clock second and averages the completed seconds, with one mutex
 * around both counters. Time advances only when something is added, so a read during a pause
 * returns the last averages.
 */
#include "rate_meter.h"

#include <norvicore/clock.h>

namespace kelo {
namespace video {

namespace {
constexpr size_t kSecondsKept = 4;
}

void RateMeter::Counter::add(uint32_t value) {
    const uint64_t now = protoSystemTime64() / 1000 * 1000;
    // A second without calls leaves no entry: adds at 5000 and then 8000 push one count, that of
    // 5000.
    if (now != second) {
        if (second != 0) { // the first call starts counting; no second has completed yet
            done.push_back(current);
        }
        second = now;
        current = value;
    } else {
        current += value;
    }
    while (done.size() > kSecondsKept) {
        done.pop_front();
    }
}

uint32_t RateMeter::Counter::average() const {
    if (done.empty()) {
        return 0;
    }
    // The sum is 64-bit because several 32-bit counts together can exceed 32 bits.
    uint64_t sum = 0;
    for (uint32_t value : done) {
        sum += value;
    }
    return static_cast<uint32_t>(sum / done.size());
}

void RateMeter::addBytes(uint32_t len) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_bytes.add(len);
}

void RateMeter::addFrame() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_frames.add(1);
}

uint32_t RateMeter::getBitrate() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_bytes.average() * 8;
}

uint32_t RateMeter::getFps() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_frames.average();
}

} // namespace video
} // namespace kelo
