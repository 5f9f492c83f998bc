/*
 * Measures how long blocks take to process, using a start and stop call around each one. Captured
 * and far-end blocks keep separate figures but share stop(), which folds the elapsed time into a
 * running average and maximum. There is no lock here, so the caller has to serialize the calls.
 */
#include "audio_cost_mgr.h"

#include <journal/xlog.h>
#include <norvicore/clock.h>

#include <algorithm>

namespace kelo {
namespace video {

void AudioCostMgr::startProcessCapture() {
    m_capture.start = protoSystemTime64();
}

void AudioCostMgr::stopProcessCapture() {
    stop(m_capture, "[%s]: tonefx process capture, count=%llu, max_cost=%llu, avg_cost=%llu");
}

void AudioCostMgr::startProcessRemote() {
    m_remote.start = protoSystemTime64();
}

void AudioCostMgr::stopProcessRemote() {
    stop(m_remote, "[%s]: tonefx process remote, count=%llu, max_cost=%llu, avg_cost=%llu");
}

void AudioCostMgr::stop(Cost& cost, const char* logFormat) {
    const uint64_t now = protoSystemTime64();
    // A clock set back while the block ran gives no usable time.
    if (cost.start == 0 || cost.start > now) {
        return;
    }
    const uint64_t elapsed = now - cost.start;
    const uint64_t n = cost.count + 1;
    // The old average times its count restores the old sum: average 4 over 2 blocks plus a new 10
    // gives 18 / 3 = 6.
    cost.avgCost = (elapsed + cost.count * cost.avgCost) / n;
    cost.maxCost = std::max(cost.maxCost, elapsed);
    cost.count = n;
    if (cost.count % kLogEvery == 0) {
        xlog::logi(logFormat, "AudioCostMgr::stop", static_cast<unsigned long long>(cost.count),
                   static_cast<unsigned long long>(cost.maxCost), static_cast<unsigned long long>(cost.avgCost));
        cost = Cost();
    }
}

} // namespace video
} // namespace kelo
