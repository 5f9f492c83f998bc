// QosHistory: the upload network bookkeeping that the camera and the share quality controllers
// share: the last status, a 0-100 score, the bad and good weights since the last turn, the
// bitrates of the last five reports and the "broken" bitrates at which the network last turned
// bad (the last three), with the test whether the current bitrate is close to them.
//
// Status levels: 1 normal, 2 good, 3 best, 4 bad, 5 poor, 6 broken. Times are monotonic
// milliseconds handed in by the caller. No lock: the owner's calls must not overlap.
#pragma once

#include <cstdint>
#include <deque>

namespace sightkit {

class QosHistory {
public:
    static constexpr int kNormal = 1;
    static constexpr int kGood = 2;
    static constexpr int kBest = 3;
    static constexpr int kBad = 4;
    static constexpr int kPoor = 5;

    static constexpr std::size_t kRecentBitrates = 5;
    static constexpr std::size_t kBrokenBitrates = 3;
    static constexpr uint64_t kBrokenSpacingMs = 5000;
    static constexpr uint64_t kCloseToBrokenMs = 60000;

    // tag names the controller in log lines ("video qos", "share qos").
    QosHistory(const char* tag, int initialScore);

    // One status report at the current bitrate: samples the bitrate, weighs the status, records
    // a broken bitrate when the network turns bad or poor, and clamps the score to 0..100.
    void setNetStatus(const char* method, int status, int32_t currentBitrate, uint64_t now);
    // Whether the current bitrate is near the recent broken bitrates (within 60 s of the last
    // record): at least 75 % of their average, or at least 85 % of the ceiling.
    bool isCloseToBroken(uint64_t now, int32_t currentBitrate, int32_t ceilingBitrate) const;
    // What the weights ask for after a report: lower (bad weight 3 or a poor status), raise (good
    // weight 3), hold (too little weight), or hold because the bitrate is near the broken one and
    // the last change is at most slowDownMs old (the weights stay, so the next report tries again).
    enum class Step { Hold, Lower, Raise, SlowDown };
    Step nextStep(uint64_t now, int32_t currentBitrate, int32_t ceilingBitrate, uint64_t slowDownMs) const;
    // The bitrate a lowering aims at: 90 % under a bad status, 85 % under a poor one (half within
    // halvingMs of sinceMs), unchanged under any other.
    int32_t loweredBitrate(int32_t old, uint64_t now, uint64_t sinceMs, uint64_t halvingMs) const;
    // Integer average of the broken bitrates kept; 0 without any.
    int32_t brokenAverage() const;
    // Back to the state of construction, with the score given.
    void reset(int score);

    static bool isBadOrPoor(int status) { return status == kBad || status == kPoor; }
    static bool isGoodOrBest(int status) { return status == kGood || status == kBest; }

    int netStatus = kNormal;
    int score;
    int badCount = 0;
    int goodCount = 0;
    int32_t brokenBitrate = 0;
    uint64_t lastBrokenTime = 0; // 0: never
    uint64_t lastAdjustTime = 0; // when the owner last changed its definition; 0: never
    std::deque<int32_t> recentBitrates;
    std::deque<int32_t> brokenBitrates;

private:
    void recordBroken(uint64_t now);

    const char* m_tag;
};

// value x percent / 100, truncated, without floating point.
inline int32_t percentOf(int32_t value, int percent) {
    return static_cast<int32_t>(static_cast<int64_t>(value) * percent / 100);
}

} // namespace sightkit
