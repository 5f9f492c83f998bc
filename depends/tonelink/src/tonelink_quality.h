// Network quality rating of the audio transport.
//
// TonelinkSelfEQ rates the own uplink from the proxy's receiver reports, the interval between the
// own sender reports and the keep-alive RTT. TonelinkEQ gathers the arrival statistics of one
// other member in 3-second windows and TonelinkEstimator rates them. TonelinkEQMgr holds both
// under one lock. Levels: 1 normal, 2 good, 3 best, 4 bad, 5 poor, 6 broken.
//
// Values from the wire (sequence numbers, sender stamps, report fields) are treated as untrusted:
// comparisons are made modulo 2^32 and sums are bounded so that nothing overflows.
#pragma once

#include <norvicore/thread.h>
#include <sightkit/video_stream.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <memory>

namespace tonelink {

using kelo::video::UserKey;

enum NetStatus : int {
    kNetNormal = 1,
    kNetGood = 2,
    kNetBest = 3,
    kNetBad = 4,
    kNetPoor = 5,
    kNetBroken = 6,
};

// Told of every change of the own uplink level (the manager passes it to the engine's listener
// and to the peer path's sender policy). Called under the quality manager's lock: it must not
// call back into the manager.
class ISelfStatusListener {
public:
    virtual ~ISelfStatusListener() = default;
    virtual void onSelfStatus(int status) = 0;
};

class TonelinkEstimator {
public:
    static constexpr uint32_t kRestartEvery = 60; // estimates between fresh starts

    explicit TonelinkEstimator(const UserKey& key) : m_key(key) {}

    void estimate(uint32_t packets, uint32_t lost, uint32_t steps, uint64_t delay);
    int status() const { return m_status; }
    int lastScore() const { return m_lastScore; }

    static int delayScore(uint64_t delay, uint64_t avgDelay);
    static int stepsScore(uint32_t steps);
    static int lostScore(uint32_t lost);

private:
    void setStatus(int status, const char* word, int score, uint32_t lost, uint32_t steps,
                   uint64_t delay);

    UserKey m_key;
    int m_status = kNetNormal;
    int m_lastScore = 0;
    bool m_recorded = false; // a window was recorded to compare with
    uint32_t m_estimates = 0;
    uint64_t m_rated = 0;    // estimates that went into avgDelay
    uint32_t m_lastSteps = 0;
    uint64_t m_lastDelay = 0;
    uint64_t m_avgDelay = 0;
    uint32_t m_badRun = 0;
    uint32_t m_goodRun = 0;
};

// Arrival statistics of one member's audio.
class TonelinkEQ {
public:
    static constexpr uint64_t kWindowMs = 3000;
    static constexpr uint32_t kInvalidReset = 5;
    // A sender stamp this far from the local clock is counted at this much: the clock offset
    // of a broken sender must not overflow the window's sum.
    static constexpr uint64_t kMaxDelayMs = 86400000;

    explicit TonelinkEQ(const UserKey& key) : m_estimator(key) {}

    // One frame delivered: monotonic now for the windows, wall now against the sender's stamp.
    void addPacket(uint64_t now, uint64_t wallNow, uint64_t stamp, uint32_t seq);
    void addLost() { ++m_lost; }

    const TonelinkEstimator& estimator() const { return m_estimator; }
    uint64_t windows() const { return m_windows; }
    uint32_t lastSeq() const { return m_lastSeq; }

private:
    void closeWindow();
    void clearRecord();

    uint32_t m_lastSeq = 0;
    uint64_t m_lastStamp = 0;
    uint64_t m_windowStart = 0;
    uint64_t m_windows = 0;
    uint32_t m_packets = 0;
    uint32_t m_lost = 0;
    uint32_t m_invalid = 0;
    uint32_t m_gaps = 0;
    uint64_t m_delayTotal = 0;
    TonelinkEstimator m_estimator;
};

// The own uplink.
class TonelinkSelfEQ {
public:
    static constexpr uint32_t kRttSamplesToRate = 6; // more samples than this rate the RTT alone

    explicit TonelinkSelfEQ(ISelfStatusListener* listener) : m_listener(listener) {}

    // now is monotonic ms.
    void addSenderReport(uint32_t counter, uint64_t now, uint32_t start, uint32_t end);
    void addRtt(uint32_t rtt);
    void addReceiverReport(uint32_t counter, uint64_t now, uint32_t packets, uint32_t lost,
                           uint64_t lsr, uint64_t dlsr);
    void reset();

    int status() const { return m_status; }
    uint64_t senderReportInterval() const { return m_csrDiff; }

    static int statusOfScore(int score);
    static int lossScore(uint32_t packets, uint32_t lost);
    static int dlsrScore(uint64_t csrDiff, uint64_t dlsr, int64_t& permille);

private:
    int takeRttScore();
    void estimateScore(int score);

    ISelfStatusListener* m_listener;
    int m_status = kNetNormal;
    uint64_t m_lastSRStamp = 0;
    uint64_t m_csrDiff = 0;
    uint32_t m_rttCount = 0;
    uint64_t m_rttTotal = 0;
};

class TonelinkEQMgr {
public:
    explicit TonelinkEQMgr(ISelfStatusListener* listener) : m_self(listener) {}

    void addUser(const UserKey& key);
    void removeUser(const UserKey& key);
    void addPacket(const UserKey& key, uint64_t now, uint64_t wallNow, uint64_t stamp, uint32_t seq);
    void addLost(const UserKey& key, uint32_t seq);
    int getStatus(const UserKey& key);
    int getSelfStatus();

    void addSenderReport(uint32_t counter, uint64_t now, uint32_t start, uint32_t end);
    void addReceiverReport(uint32_t counter, uint64_t now, uint32_t packets, uint32_t lost,
                           uint64_t lsr, uint64_t dlsr);
    void addRtt(uint32_t rtt);
    void reset();

private:
    Mutex m_mutex;
    std::map<UserKey, std::unique_ptr<TonelinkEQ>> m_members;
    TonelinkSelfEQ m_self;
};

} // namespace tonelink
