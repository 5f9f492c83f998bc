/*
 * Rates the transport from packet and report events. For downloads, SightlinkEQ gathers packets
 * and losses into windows and SightlinkEstimator scores them, changing status with some
 * hysteresis. For uploads, SightlinkSelfEQ matches receiver reports to a short history of sent
 * reports and sets the status from a single one. Each side feeds its own SightlinkBW, and the
 * upload one gives SightlinkSendPolicy its packet budget. SightlinkQuality puts both sides behind
 * one lock and notifies after releasing it. SightlinkStat stands apart and sums sent bytes under a
 * lock of its own.
 */
#include "sightlink_quality.h"

#include <journal/xlog.h>

#include <algorithm>

namespace sightlink {
namespace {

int clampScore(int score) {
    return std::min(100, std::max(0, score));
}

} // namespace

// -- SightlinkBW -------------------------------------------------------------------------------

void SightlinkBW::clear() {
    m_samples.clear();
    m_windowStart = 0;
    m_bitrate = 0;
    m_limitedBitrate = 0;
    m_limited = false;
}

// Estimates the bitrate from the samples of the current window. The previous estimate stays in
// force until a new one can be made, so neither a window restart nor a rejected span drops it to
// 0.
void SightlinkBW::add(uint64_t now, uint32_t packets, uint32_t score) {
    if (m_windowStart == 0 || now >= m_windowStart + kWindowMs) {
        m_samples.clear();
        m_windowStart = now;
    }
    m_samples.push_back(Sample{now, packets, score});
    // Dropping the oldest sample also moves the start of the span, so packets and time keep
    // covering the same samples.
    while (m_samples.size() > kMaxSamples)
        m_samples.pop_front();
    if (m_samples.size() < 2)
        return;

    const uint64_t first = m_samples.front().time;
    const uint64_t last = m_samples.back().time;
    // If the clock stepped back, the span becomes 0 instead of a huge unsigned value, and the
    // range check rejects it. That check also keeps the division below away from zero.
    const uint64_t span = last >= first ? last - first : 0;
    if (span < 100 || span > 10000) {
        xlog::loge("[%s]: sightlink bw estimate failed, diff invalid!!! diff=%llu", "SightlinkBW::add",
                   static_cast<unsigned long long>(span));
        return;
    }
    uint64_t packetSum = 0;
    size_t bad = 0;
    for (const Sample& s : m_samples) {
        packetSum += s.packets;
        if (s.score < 75)
            ++bad;
    }
    const uint64_t n = m_samples.size();
    // The factor n / (n + 1) holds back estimates built on few samples: 2/3 for two, 6/7 for six.
    // Two samples of 30 packets 1000 ms apart give 60 * 10160000 / 1000 = 609600, and times 2/3
    // that is 406400.
    m_bitrate = static_cast<uint32_t>((packetSum * 10160000 / span) * n / (n + 1));
    if (bad == 0) {
        m_limited = false;
        m_limitedBitrate = 0;
    } else {
        m_limited = true;
        // One sample scoring below 75 takes off 15 percent, two or more take off 25. From 406400
        // that leaves 345440 or 304800.
        m_limitedBitrate = static_cast<uint32_t>(m_bitrate * (bad == 1 ? 0.85 : 0.75));
    }
}

// -- SightlinkEstimator ------------------------------------------------------------------------

void SightlinkEstimator::reset() {
    m_firstDelay = m_lastDelay = m_maxDelay = 0;
    m_lastLoss = 0;
    m_meanDelay = 0;
    m_badCount = m_goodCount = 0;
}

// Compares a window with the mean of earlier ones, in per mille of that mean, and gives a neutral
// 75 while there is no mean. With a mean of 1000, a delay of 780 is 220 below and scores 100,
// while 1100 is 100 above and scores 75.
int SightlinkEstimator::delayScore(uint64_t d) const {
    const uint64_t m = m_meanDelay;
    if (m_lastDelay == 0 || m == 0)
        return 75;
    if (d <= m) {
        const uint64_t q = (m - d) * 1000 / m;
        return q >= 200 ? 100 : (q >= 50 ? 90 : 85);
    }
    const uint64_t q = (d - m) * 1000 / m;
    return q >= 200 ? 45 : (q >= 50 ? 75 : 80);
}

// r is in per mille, so a single loss weighs heavily in a window of 30: one lost packet is 33 and
// scores 33, two are 66 and score 0.
int SightlinkEstimator::lossScore(uint32_t r) {
    if (r > 45)
        return 0;
    if (r >= 30)
        return 33;
    if (r >= 15)
        return 45;
    if (r >= 6)
        return 56;
    if (r >= 4)
        return 60;
    if (r >= 2)
        return 67;
    return 75;
}

// Moves the status at different speeds. A score up to 30 means broken at once, and 61 to 85 means
// normal at once, leaving both counters alone. Bad takes two windows in the 31 to 60 band, so
// scores of 50 and 50 switch to status 4 at the second. Three windows of 86 to 95 then lead to
// status 2.
void SightlinkEstimator::applyHysteresis(int score, uint32_t r, uint64_t d) {
    if (score <= 30) {
        if (m_status != 5) {
            xlog::logi("[%s]: sightlink neteq, net is broken!!! score=%d, lost=%d, last_delay=%llu, delay=%llu",
                       "SightlinkEstimator::estimate", score, static_cast<int>(r),
                       static_cast<unsigned long long>(m_lastDelay), static_cast<unsigned long long>(d));
        }
        m_status = 5;
        m_badCount = m_goodCount = 0;
    } else if (score <= 60) {
        ++m_badCount;
        m_goodCount = 0;
        if (m_badCount >= 2 && m_status != 4) {
            m_status = 4;
            xlog::logi("[%s]: sightlink neteq, net is bad!!! score=%d, lost=%d, last_delay=%llu, delay=%llu",
                       "SightlinkEstimator::estimate", score, static_cast<int>(r),
                       static_cast<unsigned long long>(m_lastDelay), static_cast<unsigned long long>(d));
            m_badCount = 0;
        }
    } else if (score <= 85) {
        m_status = 1;
    } else if (score <= 95) {
        m_badCount = 0;
        ++m_goodCount;
        if (m_goodCount >= 3 && m_status != 2) {
            m_status = 2;
            m_goodCount = 0;
        }
    } else {
        m_badCount = 0;
        // This band reads m_goodCount without raising it, so reaching status 3 depends on windows
        // already counted in the band below.
        if (m_goodCount >= 2 && m_status != 3) {
            m_status = 3;
            m_goodCount = 0;
        }
    }
}

int SightlinkEstimator::estimate(uint32_t received, uint32_t lossRate, uint64_t meanDelay,
                                 uint64_t delayMax) {
    ++m_count;
    const uint64_t d = meanDelay;
    // The first window after construction or reset() supplies a reference delay and leaves the
    // status alone. A delay of 0 leaves m_lastDelay at 0, so the next window comes through here
    // again.
    if (m_lastDelay == 0) {
        m_firstDelay = m_lastDelay = d;
        m_maxDelay = delayMax;
        return 85;
    }
    m_maxDelay = std::max(m_maxDelay, delayMax);
    // Loss gives up to 75 points and delay up to 25. One loss in 30 packets with a neutral delay
    // is 33 + 75 / 4 = 51, in the bad band. The score is taken before m_meanDelay is updated, so a
    // window is not compared with itself.
    const int score = lossScore(lossRate) + delayScore(d) / 4;
    applyHysteresis(score, lossRate, d);
    if (m_count % 100 == 0) {
        xlog::logi("[%s]: sightlink neteq, score=%d, status=%d, lost=%d, last_delay=%llu, delay=%llu",
                   "SightlinkEstimator::estimate", score, static_cast<int>(m_status),
                   static_cast<int>(lossRate), static_cast<unsigned long long>(m_lastDelay),
                   static_cast<unsigned long long>(d));
    }
    m_lastDelay = d;
    m_lastLoss = lossRate;
    m_meanDelay = ((m_count - 1) * m_meanDelay + d) / m_count;
    return score;
}

// -- SightlinkEQ -------------------------------------------------------------------------------

bool SightlinkEQ::addPacket(uint64_t now, uint64_t stamp, uint32_t seq, uint32_t& status) {
    ++m_received;
    bool evaluated = false;
    // The first packet counts as received but adds no delay. Sequence gaps are not examined here:
    // losses arrive through addLost().
    if (m_lastSeq != 0 && m_lastStamp != 0) {
        // The publisher's clock may run ahead of the local one, so the distance is taken in
        // whichever direction is positive, which also avoids unsigned wraparound.
        const uint64_t delay = now > stamp ? now - stamp : stamp - now;
        m_delaySum += delay;
        m_delayMax = std::max(m_delayMax, delay);
        if (m_received + m_lost >= kWindowPackets)
            evaluated = evaluate(now, status);
    }
    m_lastStamp = stamp;
    m_lastSeq = seq;
    return evaluated;
}

bool SightlinkEQ::addLost(uint64_t now, uint32_t& status) {
    ++m_lost;
    if (m_received + m_lost < kWindowPackets)
        return false;
    return evaluate(now, status);
}

// Closes a window and starts the next. With losses alone it refuses, as the mean delay would
// divide by zero; the losses stay counted until a packet arrives. After 30 losses, one packet
// gives 30 * 1000 / 31 = 967 per mille.
bool SightlinkEQ::evaluate(uint64_t now, uint32_t& status) {
    if (m_received == 0)
        return false;
    const uint32_t lossRate = static_cast<uint32_t>(m_lost * 1000 / (m_lost + m_received));
    // Scaling by 150 keeps fractions of a millisecond in integer arithmetic: 600 ms over 30
    // packets is 3000, that is 20 ms.
    const uint64_t meanDelay = m_delaySum * 150 / static_cast<uint64_t>(m_received);
    const int score = m_estimator.estimate(static_cast<uint32_t>(m_received), lossRate, meanDelay, m_delayMax);
    status = m_estimator.status();
    m_bw.add(now, static_cast<uint32_t>(m_received), static_cast<uint32_t>(std::max(score, 0)));
    // The net score follows the status rather than the window's own score, so a lasting bad status
    // keeps costing: 100, 75, 50, 25, 0. Recovery is slow, at 2 or 3 points a window, and status 1
    // changes nothing.
    switch (status) {
    case 2: m_netScore += 2; break;
    case 3: m_netScore += 3; break;
    case 4: m_netScore -= 25; break;
    case 5: m_netScore -= 50; break;
    default: break;
    }
    m_netScore = clampScore(m_netScore);
    if (status != m_reportedStatus) {
        xlog::logi("[%s]: sightlink neteq, net status change, status=%u, old_status=%u, score=%d, "
                   "net_score=%d, bitrate=%d, reach_limit=%d, max_bitrate=%d",
                   "SightlinkEQ::evaluate", status, m_reportedStatus, score, m_netScore,
                   static_cast<int>(m_bw.bitrate()), m_bw.limited() ? 1 : 0,
                   static_cast<int>(m_bw.limitedBitrate()));
        m_reportedStatus = status;
    }
    m_received = m_lost = 0;
    m_delaySum = m_delayMax = 0;
    // True for an unchanged status too, so the notifier hears of each evaluated window and not
    // just of changes.
    return true;
}

void SightlinkEQ::reset() {
    m_reportedStatus = 1;
    m_lastSeq = 0;
    m_lastStamp = 0;
    m_received = m_lost = 0;
    m_delaySum = m_delayMax = 0;
    m_netScore = 100;
    m_estimator.reset();
    m_bw.clear();
}

// -- SightlinkSelfEQ ---------------------------------------------------------------------------

void SightlinkSelfEQ::addReport(uint32_t counter, uint64_t now, uint32_t packets) {
    // The first report and one after a backward clock step have no usable interval and store 0,
    // which the rating treats as unknown.
    const uint64_t interval = m_lastReportStamp == 0 || now < m_lastReportStamp ? 0 : now - m_lastReportStamp;
    m_history[counter] = Report{counter, packets, now, interval};
    m_lastReportStamp = now;
    while (m_history.size() > kMaxReports)
        m_history.erase(m_history.begin());
}

// The wire carries the sender report's counter in 16 bits; the history keeps full counters.
// A report's tick names the newest held report whose low 16 bits match, so matching goes on
// after 65536 reports.
bool SightlinkSelfEQ::findReport(uint64_t tick, uint32_t& full) {
    // With an entry held under 65542, the report is 65541, whose low 16 bits are 5, so a tick of 5
    // finds it.
    const uint32_t low = static_cast<uint32_t>(tick) & 0xffff;
    for (auto it = m_history.rbegin(); it != m_history.rend(); ++it) {
        const uint32_t sent = it->first - 1; // report k is held under k + 1
        if ((sent & 0xffff) == low) {
            full = sent;
            return true;
        }
    }
    full = static_cast<uint32_t>(tick);
    return false;
}

// Rates one of the own sender reports from the proxy's answer, without hysteresis: a single report
// can move the status to any level. Reports with zero packets, lsr or dlsr are ignored, and so are
// those whose tick no longer fits the history.
bool SightlinkSelfEQ::addReceiverReport(uint64_t tick, uint64_t now, uint32_t packets, uint32_t lost,
                                        uint64_t lsr, uint64_t dlsr, uint32_t& status) {
    if (packets == 0 || lsr == 0 || dlsr == 0)
        return false;
    uint32_t t = 0;
    findReport(tick, t);
    const uint32_t newest = m_history.empty() ? 0 : m_history.rbegin()->first;
    // Key t holds the report before the one being answered. The oldest held report therefore
    // cannot be rated: with keys 5 to 14, tick 4 stops here.
    if (m_history.count(t) == 0) {
        xlog::loge("[%s]: video selfeq, tick not FOUND!!!, tick=%d, c_sr_tick=%d, lsr=%d, dlsr=%d",
                   "SightlinkSelfEQ::addReceiverReport", static_cast<int>(t), static_cast<int>(newest),
                   static_cast<int>(lsr), static_cast<int>(dlsr));
        return false;
    }
    auto entry = m_history.find(t + 1);
    if (entry == m_history.end()) {
        xlog::loge("[%s]: video selfeq, tick not MATCH!!!, tick=%d, c_sr_tick=%d, lsr=%d, dlsr=%d",
                   "SightlinkSelfEQ::addReceiverReport", static_cast<int>(t), static_cast<int>(newest),
                   static_cast<int>(lsr), static_cast<int>(dlsr));
        return false;
    }
    const uint64_t interval = entry->second.interval;
    const uint32_t sent = entry->second.packets;

    const uint64_t total = static_cast<uint64_t>(packets) + lost;
    const int lossRate = total == 0 ? 0 : static_cast<int>(static_cast<uint64_t>(lost) * 1000 / total);
    int64_t dlsrRate = 85;
    if (interval >= 10) {
        // dlsr comes off the wire: bounded first, so the signed arithmetic cannot overflow. A
        // year is far past any interval and rates the same as anything larger.
        constexpr uint64_t kMaxDurationMs = 365ull * 24 * 3600 * 1000;
        const int64_t i = static_cast<int64_t>(std::min(interval, kMaxDurationMs));
        const int64_t d = static_cast<int64_t>(std::min(dlsr, kMaxDurationMs));
        // Negative when the reported delay exceeds the send interval: 5250 against 5000 gives -250
        // * 1000 / 5000 = -50. Intervals below 10 ms keep the default of 85, which costs no
        // points.
        dlsrRate = (i - d) * 1000 / i;
    }
    if (dlsrRate < -10000 || dlsrRate > 10000) {
        xlog::logi("[%s]: video selfeq, dlsr invalid, tick=%d, dlsr=%llu, sr_diff=%llu, dlsr_rate=%d",
                   "SightlinkSelfEQ::addReceiverReport", static_cast<int>(t),
                   static_cast<unsigned long long>(dlsr), static_cast<unsigned long long>(interval),
                   static_cast<int>(dlsrRate));
    }

    int lossScore = 0;
    if (lossRate == 0)
        lossScore = 100;
    else if (lossRate <= 20)
        lossScore = 90;
    else if (lossRate <= 40)
        lossScore = 75;
    else if (lossRate <= 60)
        lossScore = 60;
    else if (lossRate <= 100)
        lossScore = 45;
    else if (lossRate <= 150)
        lossScore = 30;

    if (dlsrRate >= 20000 || dlsrRate <= -20000) {
        xlog::logw("[%s]: video selfeq, dlsr_rate too large, dlsr_rate=%d",
                   "SightlinkSelfEQ::addReceiverReport", static_cast<int>(dlsrRate));
    }
    // A delay shorter than the interval is not penalised. The -50 from above scores 60.
    int dlsrScore = 100;
    if (dlsrRate < 0) {
        const int64_t a = -dlsrRate;
        dlsrScore = a >= 1000 ? 0 : a >= 500 ? 30 : a >= 200 ? 40 : a >= 100 ? 50 : a >= 50 ? 60
                  : a >= 20 ? 80 : a >= 10 ? 90 : 100;
    }
    // Either side can veto: a delay score of 30 or less, or loss above 150 per mille, makes the
    // result 0 and the status broken. Otherwise, no loss with a delay score of 60 gives 75 + 15 =
    // 90, which is status 2.
    const int h = (dlsrScore > 30 && lossScore != 0)
                      ? static_cast<int>(0.75 * lossScore + 0.25 * dlsrScore)
                      : 0;

    const uint32_t oldStatus = m_status;
    uint32_t next;
    if (h >= 95) {
        next = 3;
        m_score += 3;
    } else if (h >= 85) {
        next = 2;
        m_score += 2;
    } else if (h >= 60) {
        next = 1;
    } else if (h >= 30) {
        next = 4;
        m_score -= 25;
    } else {
        next = 5;
        m_score -= 50;
    }
    m_score = clampScore(m_score);
    // Fed with the packets the proxy received, and with h as the score, so h below 75 marks the
    // sample as bad. SightlinkQuality::getBitrate() returns this estimate and not m_bitrate.
    m_bw.add(now, packets, static_cast<uint32_t>(h));
    if (interval != 0)
        m_bitrate = static_cast<uint32_t>(static_cast<uint64_t>(sent) * 1264000 / interval);

    xlog::logi("[%s]: video selfeq, add RR, tick=%d, packets=%d, lost=%d, lsr=%llu, dlsr=%llu, "
               "lsr_diff=%llu, status=%d, old_status=%d, bitrate=%dK",
               "SightlinkSelfEQ::addReceiverReport", static_cast<int>(t), static_cast<int>(packets),
               static_cast<int>(lost), static_cast<unsigned long long>(lsr),
               static_cast<unsigned long long>(dlsr), static_cast<unsigned long long>(interval),
               static_cast<int>(next), static_cast<int>(oldStatus), static_cast<int>(m_bitrate / 1024));
    if (next != oldStatus) {
        xlog::logi("[%s]: video selfeq, status change, old_status=%d, status=%d, score=%d, "
                   "lost_rate=%d, dlsr=%llu, sr_diff=%llu, dlsr_rate=%d",
                   "SightlinkSelfEQ::addReceiverReport", static_cast<int>(oldStatus),
                   static_cast<int>(next), m_score, lossRate, static_cast<unsigned long long>(dlsr),
                   static_cast<unsigned long long>(interval), static_cast<int>(dlsrRate));
    }
    m_status = next;
    status = next;
    return true;
}

// The history stays, so answers to reports already sent can still be matched. The next report gets
// an interval of 0.
void SightlinkSelfEQ::reset() {
    m_lastReportStamp = 0;
    m_status = 1;
    m_score = 100;
    m_bw.clear();
}

// -- SightlinkQuality --------------------------------------------------------------------------

SightlinkQuality::SightlinkQuality(NetStatusNotifier notifier) : m_notifier(std::move(notifier)) {}

uint32_t SightlinkQuality::getNetStatus(bool upload) {
    AutoLockWrap guard(&m_lock);
    return upload ? m_upload.status() : m_download.status();
}

int SightlinkQuality::getNetScore(bool upload) {
    AutoLockWrap guard(&m_lock);
    return upload ? m_upload.score() : m_download.netScore();
}

uint32_t SightlinkQuality::getBitrate(bool upload) {
    AutoLockWrap guard(&m_lock);
    return upload ? m_upload.bandwidth().bitrate() : m_download.bandwidth().bitrate();
}

uint32_t SightlinkQuality::getMaxBitrate(bool upload) {
    AutoLockWrap guard(&m_lock);
    return upload ? m_upload.bandwidth().limitedBitrate() : m_download.bandwidth().limitedBitrate();
}

bool SightlinkQuality::isUploadLimited() {
    AutoLockWrap guard(&m_lock);
    return m_upload.bandwidth().limited();
}

// Callers invoke it after leaving their lock scope, so a notifier may query this object.
// m_notifier is set at construction and not changed later, so it needs no lock.
void SightlinkQuality::notify(bool upload, bool evaluated, uint32_t status) {
    if (evaluated && m_notifier)
        m_notifier(upload, status);
}

void SightlinkQuality::addPacket(uint64_t now, uint64_t stamp, uint32_t seq) {
    uint32_t status = 0;
    bool evaluated;
    {
        AutoLockWrap guard(&m_lock);
        evaluated = m_download.addPacket(now, stamp, seq, status);
    }
    notify(false, evaluated, status);
}

void SightlinkQuality::addLost(uint64_t now) {
    uint32_t status = 0;
    bool evaluated;
    {
        AutoLockWrap guard(&m_lock);
        evaluated = m_download.addLost(now, status);
    }
    notify(false, evaluated, status);
}

void SightlinkQuality::addReport(uint32_t counter, uint64_t now, uint32_t packets) {
    AutoLockWrap guard(&m_lock);
    m_upload.addReport(counter, now, packets);
}

void SightlinkQuality::addReceiverReport(uint64_t tick, uint64_t now, uint32_t packets, uint32_t lost,
                                         uint64_t lsr, uint64_t dlsr) {
    uint32_t status = 0;
    bool evaluated;
    {
        AutoLockWrap guard(&m_lock);
        evaluated = m_upload.addReceiverReport(tick, now, packets, lost, lsr, dlsr, status);
    }
    notify(true, evaluated, status);
}

void SightlinkQuality::reset() {
    AutoLockWrap guard(&m_lock);
    m_upload.reset();
    m_download.reset();
}

// -- SightlinkSendPolicy -----------------------------------------------------------------------

int SightlinkSendPolicy::getBudget() {
    return budgetFor(m_quality.isUploadLimited(), m_quality.getMaxBitrate(true),
                     m_quality.getBitrate(true));
}

int SightlinkSendPolicy::budgetFor(bool limited, uint32_t limitedBitrate, uint32_t bitrate) {
    if (!limited)
        return kUnlimitedBudget;
    if (limitedBitrate != 0)
        bitrate = limitedBitrate;
    if (bitrate == 0) {
        xlog::loge("[%s]: sightlink send policy, max_bitrate==0!!!", "SightlinkSendPolicy::getBudget");
        return kUnlimitedBudget;
    }
    // 1000000 gives 3 packets, while 200000 rounds down to 0 and is raised to 1 so that sending
    // does not stall.
    return std::max<int>(1, static_cast<int>(bitrate / kBitsPerPacketRound));
}

// -- SightlinkStat -----------------------------------------------------------------------------

SightlinkStat& SightlinkStat::instance() {
    // Never destroyed: links of any lifetime report into it until the process ends.
    static SightlinkStat* stat = new SightlinkStat();
    return *stat;
}

void SightlinkStat::Sums::add(uint8_t channel, uint8_t layer, uint32_t n, uint64_t nowMs) {
    // The period starts at the first bytes after a clear, so idle time before them does not dilute
    // the rate. This is also why printAndClear() can leave startMs alone.
    if (bytes.empty())
        startMs = nowMs;
    bytes[{channel, layer}] += n;
}

uint32_t SightlinkStat::Sums::bitrate(uint64_t nowMs) const {
    uint64_t total = 0;
    for (const auto& entry : bytes)
        total += entry.second;
    // Whole seconds are used: 125000 bytes over 2500 ms count as 2 s and give 500000 bit/s. The
    // minimum of one second prevents a division by zero.
    const uint64_t seconds = std::max<uint64_t>(1, nowMs > startMs ? (nowMs - startMs) / 1000 : 0);
    return static_cast<uint32_t>(total * 8 / seconds);
}

void SightlinkStat::addSent(uint8_t channel, uint8_t layer, uint32_t bytes, uint64_t nowMs) {
    AutoLockWrap guard(&m_lock);
    m_sent.add(channel, layer, bytes, nowMs);
}

void SightlinkStat::addResent(uint8_t channel, uint8_t layer, uint32_t bytes, uint64_t nowMs) {
    AutoLockWrap guard(&m_lock);
    m_resent.add(channel, layer, bytes, nowMs);
}

// Reading and clearing share one lock scope, so bytes added concurrently fall into one period or
// the next and are not lost.
std::pair<uint32_t, uint32_t> SightlinkStat::printAndClear(uint64_t nowMs) {
    AutoLockWrap guard(&m_lock);
    const uint32_t sent = m_sent.bitrate(nowMs);
    const uint32_t resent = m_resent.bitrate(nowMs);
    xlog::logi("[%s]: bitrate: sightlink stat info: totalsendbitrate=%u, resendBitrate=%u",
               "SightlinkStat::print", sent, resent);
    m_sent.bytes.clear();
    m_resent.bytes.clear();
    return {sent, resent};
}

} // namespace sightlink
