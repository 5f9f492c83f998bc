// Network rating of the video transport in both directions.
//
// Download: received video is rated per window of 30 packets by loss and by the spread between
// the publishers' stamps and the local clock. Upload: the proxy's receiver reports on the own
// sender reports are rated by loss and by how the reported delay compares with the send interval.
// Each side yields a status level (1 normal, 2 good, 3 best, 4 bad, 5 broken), a score of 0..100
// and a bandwidth estimate; the upload estimate turns into the packet budget of a send round.
//
// Times are milliseconds handed in by the caller (the link passes protoSystemTime64()).
#pragma once

#include <norvicore/thread.h>

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <utility>

namespace sightlink {

// (upload, status): posted to the listener by the link, never called under its locks.
using NetStatusNotifier = std::function<void(bool upload, uint32_t status)>;

class SightlinkBW {
public:
    struct Sample {
        uint64_t time;
        uint32_t packets;
        uint32_t score;
    };
    static constexpr size_t kMaxSamples = 6;
    static constexpr uint64_t kWindowMs = 5000;

    void add(uint64_t now, uint32_t packets, uint32_t score);
    void clear();

    uint32_t bitrate() const { return m_bitrate; }
    uint32_t limitedBitrate() const { return m_limitedBitrate; }
    bool limited() const { return m_limited; }

private:
    std::deque<Sample> m_samples;
    uint64_t m_windowStart = 0;
    uint32_t m_bitrate = 0;
    uint32_t m_limitedBitrate = 0;
    bool m_limited = false;
};

class SightlinkEstimator {
public:
    // Score of one window: loss rate r in per mille, mean delay d in 1/150 ms.
    int estimate(uint32_t received, uint32_t lossRate, uint64_t meanDelay, uint64_t delayMax);
    // Forgets delays, loss and counts; keeps the status and the evaluation count.
    void reset();

    uint32_t status() const { return m_status; }
    uint64_t meanDelay() const { return m_meanDelay; }
    uint32_t goodCount() const { return m_goodCount; }
    uint32_t badCount() const { return m_badCount; }

private:
    int delayScore(uint64_t d) const;
    static int lossScore(uint32_t r);
    void applyHysteresis(int score, uint32_t r, uint64_t d);

    uint32_t m_count = 0;
    uint64_t m_firstDelay = 0;
    uint64_t m_lastDelay = 0;
    uint64_t m_maxDelay = 0;
    uint32_t m_lastLoss = 0;
    uint64_t m_meanDelay = 0;
    uint32_t m_badCount = 0;
    uint32_t m_goodCount = 0;
    uint32_t m_status = 1;
};

// Download side.
class SightlinkEQ {
public:
    static constexpr int kWindowPackets = 30;

    // Return true with the status to report when a window was evaluated.
    bool addPacket(uint64_t now, uint64_t stamp, uint32_t seq, uint32_t& status);
    bool addLost(uint64_t now, uint32_t& status);
    void reset();

    uint32_t status() const { return m_estimator.status(); }
    int netScore() const { return m_netScore; }
    const SightlinkBW& bandwidth() const { return m_bw; }
    const SightlinkEstimator& estimator() const { return m_estimator; }

private:
    bool evaluate(uint64_t now, uint32_t& status);

    uint32_t m_reportedStatus = 1;
    int m_netScore = 100;
    uint32_t m_lastSeq = 0;
    uint64_t m_lastStamp = 0;
    int m_received = 0;
    int m_lost = 0;
    uint64_t m_delaySum = 0;
    uint64_t m_delayMax = 0;
    SightlinkEstimator m_estimator;
    SightlinkBW m_bw;
};

// Upload side.
class SightlinkSelfEQ {
public:
    static constexpr size_t kMaxReports = 10;

    struct Report {
        uint32_t tick;
        uint32_t packets;
        uint64_t stamp;
        uint64_t interval;
    };

    // A sender report was sent; counter is the report counter after raising it.
    void addReport(uint32_t counter, uint64_t now, uint32_t packets);
    // Returns true with the status to report when the receiver report was rated.
    bool addReceiverReport(uint64_t tick, uint64_t now, uint32_t packets, uint32_t lost,
                           uint64_t lsr, uint64_t dlsr, uint32_t& status);
    void reset();

    uint32_t status() const { return m_status; }
    int score() const { return m_score; }
    uint32_t bitrate() const { return m_bitrate; }
    const SightlinkBW& bandwidth() const { return m_bw; }

private:
    bool findReport(uint64_t tick, uint32_t& full);

    uint64_t m_lastReportStamp = 0;
    uint32_t m_status = 1;
    int m_score = 100;
    uint32_t m_bitrate = 0;
    SightlinkBW m_bw;
    std::map<uint32_t, Report> m_history;
};

// Both sides behind one lock.
class SightlinkQuality {
public:
    explicit SightlinkQuality(NetStatusNotifier notifier = NetStatusNotifier());

    uint32_t getNetStatus(bool upload);
    int getNetScore(bool upload);
    uint32_t getBitrate(bool upload);
    uint32_t getMaxBitrate(bool upload);
    bool isUploadLimited();

    void addPacket(uint64_t now, uint64_t stamp, uint32_t seq);
    void addLost(uint64_t now);
    void addReport(uint32_t counter, uint64_t now, uint32_t packets);
    void addReceiverReport(uint64_t tick, uint64_t now, uint32_t packets, uint32_t lost,
                           uint64_t lsr, uint64_t dlsr);
    void reset();

private:
    void notify(bool upload, bool evaluated, uint32_t status);

    NetStatusNotifier m_notifier;
    Mutex m_lock;
    SightlinkEQ m_download;
    SightlinkSelfEQ m_upload;
};

class SightlinkSendPolicy {
public:
    static constexpr int kUnlimitedBudget = 15;
    static constexpr uint32_t kBitsPerPacketRound = 254000;

    explicit SightlinkSendPolicy(SightlinkQuality& quality) : m_quality(quality) {}
    // Packets the socket may send in this round.
    int getBudget();
    // The rule behind it: 15 unless limited, then a packet per 254000 bit/s of the limited (or
    // else the estimated) upload bitrate, at least one.
    static int budgetFor(bool limited, uint32_t limitedBitrate, uint32_t bitrate);

private:
    SightlinkQuality& m_quality;
};

// Sent and re-sent bytes of the process, for the periodic bitrate line.
class SightlinkStat {
public:
    // Created on first use and kept until the process ends.
    static SightlinkStat& instance();

    void addSent(uint8_t channel, uint8_t layer, uint32_t bytes, uint64_t nowMs);
    void addResent(uint8_t channel, uint8_t layer, uint32_t bytes, uint64_t nowMs);
    // Logs both bitrates (bits per second since each sum started, at least one second) and
    // clears the sums; returns them as (sent, re-sent).
    std::pair<uint32_t, uint32_t> printAndClear(uint64_t nowMs);

private:
    struct Sums {
        std::map<std::pair<uint8_t, uint8_t>, uint64_t> bytes;
        uint64_t startMs = 0;
        void add(uint8_t channel, uint8_t layer, uint32_t n, uint64_t nowMs);
        uint32_t bitrate(uint64_t nowMs) const;
    };

    Mutex m_lock;
    Sums m_sent;
    Sums m_resent;
};

} // namespace sightlink
