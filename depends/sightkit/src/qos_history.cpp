/*
 * Turns upload status reports into a direction for the bitrate. setNetStatus feeds the weights,
 * the score and the bitrate samples; nextStep reads the weights to pick a step, and loweredBitrate
 * derives a lower target from the last status. Neither of those two changes any state, so the
 * owner has to apply the step, clear the weight it used and set lastAdjustTime itself.
 */
#include "qos_history.h"

#include <journal/xlog.h>

namespace sightkit {

QosHistory::QosHistory(const char* tag, int initialScore) : score(initialScore), m_tag(tag) {}

void QosHistory::setNetStatus(const char* method, int status, int32_t currentBitrate, uint64_t now) {
    // Sampled before recordBroken runs, so the average stored there includes the bitrate at which
    // the network turned.
    recentBitrates.push_back(currentBitrate);
    while (recentBitrates.size() > kRecentBitrates) {
        recentBitrates.pop_front();
    }
    if (status == kPoor || status == kBad) {
        // netStatus still holds the previous report here, so a bad spell records on its first
        // report, not on each one.
        if (!isBadOrPoor(netStatus)) {
            recordBroken(now);
        }
        // One poor report reaches the lowering weight of 3 alone, while bad ones need two. A
        // normal status leaves both weights as they are.
        badCount += status == kPoor ? 3 : 2;
        score -= status == kPoor ? 50 : 30;
        goodCount = 0;
        xlog::logi("[%s]: %s set net status, net=%d, score=%d, bitrate=%d", method, m_tag, status, score, currentBitrate);
    } else if (status == kGood || status == kBest) {
        goodCount += status == kGood ? 1 : 2;
        score += status == kGood ? 1 : 2;
        badCount = 0;
    }
    netStatus = status;
    if (score < 1) {
        score = 0;
    } else if (score >= 100) {
        score = 100;
    }
}

void QosHistory::recordBroken(uint64_t now) {
    if (lastBrokenTime != 0 && now - lastBrokenTime <= kBrokenSpacingMs) {
        return;
    }
    int64_t sum = 0;
    for (int32_t bitrate : recentBitrates) {
        sum += bitrate;
    }
    brokenBitrate = recentBitrates.empty() ? 0 : static_cast<int32_t>(sum / static_cast<int64_t>(recentBitrates.size()));
    lastBrokenTime = now;
    brokenBitrates.push_back(brokenBitrate);
    while (brokenBitrates.size() > kBrokenBitrates) {
        brokenBitrates.pop_front();
    }
    xlog::loge("[%s]: %s record broken, broken bitrate=%d", "QosHistory::recordBroken", m_tag, brokenBitrate);
}

int32_t QosHistory::brokenAverage() const {
    if (brokenBitrates.empty()) {
        return 0;
    }
    int64_t sum = 0;
    for (int32_t bitrate : brokenBitrates) {
        sum += bitrate;
    }
    return static_cast<int32_t>(sum / static_cast<int64_t>(brokenBitrates.size()));
}

bool QosHistory::isCloseToBroken(uint64_t now, int32_t currentBitrate, int32_t ceilingBitrate) const {
    const int32_t average = brokenAverage();
    if (average == 0 || lastBrokenTime == 0 || now - lastBrokenTime > kCloseToBrokenMs) {
        return false;
    }
    // With an average of 800000 and a ceiling of 819200 the test holds from 600000 up, since 75 %
    // of the average is reached before 85 % of the ceiling (696320).
    const int64_t current = static_cast<int64_t>(currentBitrate) * 100;
    return current >= static_cast<int64_t>(average) * 75 || current >= static_cast<int64_t>(ceilingBitrate) * 85;
}

QosHistory::Step QosHistory::nextStep(uint64_t now, int32_t currentBitrate, int32_t ceilingBitrate,
                                      uint64_t slowDownMs) const {
    if (badCount >= 3 || netStatus == kPoor) {
        return Step::Lower;
    }
    if (goodCount < 3) {
        return Step::Hold;
    }
    // A normal status can arrive with goodCount still at 3; it skips this brake and asks for a
    // raise.
    if (isGoodOrBest(netStatus) && isCloseToBroken(now, currentBitrate, ceilingBitrate) && lastAdjustTime != 0 &&
        now - lastAdjustTime <= slowDownMs) {
        return Step::SlowDown;
    }
    return Step::Raise;
}

int32_t QosHistory::loweredBitrate(int32_t old, uint64_t now, uint64_t sinceMs, uint64_t halvingMs) const {
    if (netStatus == kBad) {
        return percentOf(old, 90);
    }
    if (netStatus == kPoor) {
        // sinceMs is a point in time: 819200 becomes 409600 inside the window after it and 696320
        // later.
        return percentOf(old, now - sinceMs <= halvingMs ? 50 : 85);
    }
    return old;
}

void QosHistory::reset(int newScore) {
    score = newScore;
    badCount = 0;
    goodCount = 0;
    lastAdjustTime = 0;
    brokenBitrate = 0;
    lastBrokenTime = 0;
    recentBitrates.clear();
    brokenBitrates.clear();
}

} // namespace sightkit
