/*
 * Turns frame arrivals, losses, report fields and round-trip times into network levels.
 * TonelinkEQMgr takes its lock and passes frames and losses to the member's TonelinkEQ, reports
 * and RTTs to the single TonelinkSelfEQ. A member's counters are scaled to 150 packets when a
 * window closes and scored by TonelinkEstimator against that member's own average delay, with runs
 * of windows damping some changes. The own uplink is scored per report instead, and its listener
 * is called when the level changes. A member must be added before its frames count, and two sender
 * reports must come before a receiver report is used.
 */
#include "tonelink_quality.h"

#include <journal/xlog.h>

#include <algorithm>
#include <string>

namespace tonelink {
namespace {

// Subtracts the smaller from the larger, since an unsigned difference the other way round would
// wrap to a huge value.
uint64_t absDiff(uint64_t a, uint64_t b) {
    return a >= b ? a - b : b - a;
}

// value * 150 / packets without forming the product of a large value.
uint64_t per150(uint64_t value, uint32_t packets) {
    // Whole and remainder parts are scaled apart, which gives the same rounded-down result: 8050
    // over 100 packets is 80 * 150 + 50 * 150 / 100 = 12075. packets must not be 0.
    return value / packets * 150 + value % packets * 150 / packets;
}

} // namespace

// Scores the change against the average in permille, not the delay itself, so a constant offset
// between the two clocks does not lower the score. With an average of 12000, a delay of 9000 is
// 250 below and gives 100, while 13200 is 100 above and gives 60. An average of 0 means there is
// nothing to compare with yet.
int TonelinkEstimator::delayScore(uint64_t delay, uint64_t avgDelay) {
    if (avgDelay == 0)
        return 75;
    if (delay <= avgDelay) {
        const uint64_t r = (avgDelay - delay) * 1000 / avgDelay;
        return r >= 200 ? 100 : r >= 50 ? 90 : 85;
    }
    // delay is at most 150 times a day of ms, so the product stays far from overflow
    const uint64_t r = (delay - avgDelay) * 1000 / avgDelay;
    return r >= 200 ? 45 : r >= 100 ? 60 : 70;
}

// steps is the number of sequence gaps per 150 packets, so windows of different size compare. This
// part gives at most 25 points.
int TonelinkEstimator::stepsScore(uint32_t steps) {
    return steps >= 70 ? 0 : steps >= 50 ? 11 : steps >= 30 ? 16 : steps >= 20 ? 18
         : steps >= 10 ? 22 : 25;
}

// lost is the plain count of the window, not scaled to its packets. This part weighs most, with up
// to 50 points: 30 lost still give 22, 31 give none.
int TonelinkEstimator::lostScore(uint32_t lost) {
    return lost > 30 ? 0 : lost >= 15 ? 22 : lost >= 6 ? 30 : lost >= 3 ? 37 : 50;
}

// Logs only on a change. word becomes part of the format string, so it must not contain a percent
// sign. The last_ values are still those of the window before, because estimate() replaces them
// afterwards.
void TonelinkEstimator::setStatus(int status, const char* word, int score, uint32_t lost,
                                  uint32_t steps, uint64_t delay) {
    if (status == m_status)
        return;
    m_status = status;
    const std::string format = std::string("[%s]: audio neteq, net is ") + word +
        "!!! uid=%llu, score=%d, lost=%d, last_steps=%d, dist_steps=%d, last_delay=%llu, delay=%llu";
    xlog::logi(format.c_str(), "TonelinkEstimator::estimate",
               static_cast<unsigned long long>(m_key.uid), score, static_cast<int>(lost),
               static_cast<int>(m_lastSteps), static_cast<int>(steps),
               static_cast<unsigned long long>(m_lastDelay), static_cast<unsigned long long>(delay));
}

void TonelinkEstimator::estimate(uint32_t /*packets*/, uint32_t lost, uint32_t steps, uint64_t delay) {
    ++m_estimates;
    // The first window after a start only records what the next ones are compared with. A flag,
    // not zero values, marks it: a stream without gaps has 0 steps and must still be rated.
    if (!m_recorded) {
        m_recorded = true;
        m_lastSteps = steps;
        m_lastDelay = delay;
        return;
    }
    // At most 50 + 25 + 25 = 100. With 4 lost, a delay equal to the average and 12 steps it is 37
    // + 85 / 4 + 22 = 80.
    const int score = lostScore(lost) + delayScore(delay, m_avgDelay) / 4 + stepsScore(steps);
    m_lastScore = score;
    // A score this low takes effect at once, without waiting for a second window.
    if (score <= 45) {
        setStatus(kNetBroken, "broken", score, lost, steps, delay);
        m_badRun = 0;
        m_goodRun = 0;
    } else if (score <= 60) {
        // One window of 46 to 60 leaves the level alone; the second in a row sets it. Every other
        // range clears this run.
        ++m_badRun;
        m_goodRun = 0;
        if (m_badRun >= 2) {
            setStatus(kNetBad, "bad", score, lost, steps, delay);
            m_badRun = 0;
        }
    } else if (score <= 75) {
        // runs count windows in a row: a normal window ends them
        setStatus(kNetNormal, "normal", score, lost, steps, delay);
        m_badRun = 0;
        m_goodRun = 0;
    } else if (score <= 85) {
        m_badRun = 0;
        ++m_goodRun;
        if (m_goodRun >= 3) {
            setStatus(kNetGood, "good", score, lost, steps, delay);
            m_goodRun = 0;
        }
    } else {
        m_badRun = 0;
        if (m_goodRun >= 2) {
            setStatus(kNetBest, "best", score, lost, steps, delay);
            m_goodRun = 0;
        }
    }
    if (m_estimates % 10 == 0) {
        xlog::logi("[%s]: audio neteq, uid=%llu, score=%d, status=%d, lost=%d, last_steps=%d, "
                   "dist_steps=%d, last_delay=%llu, delay=%llu",
                   "TonelinkEstimator::estimate", static_cast<unsigned long long>(m_key.uid), score,
                   m_status, static_cast<int>(lost), static_cast<int>(m_lastSteps),
                   static_cast<int>(steps), static_cast<unsigned long long>(m_lastDelay),
                   static_cast<unsigned long long>(delay));
    }
    m_lastSteps = steps;
    m_lastDelay = delay;
    // Running mean over the rated windows: with an average of 12000 over three, a fourth of 14000
    // gives (36000 + 14000) / 4 = 12500. It is updated after scoring, so a window is never
    // compared with an average that already contains it. The 128-bit sum keeps the product from
    // overflowing.
    ++m_rated;
    const unsigned __int128 sum =
        static_cast<unsigned __int128>(m_avgDelay) * (m_rated - 1) + delay;
    m_avgDelay = static_cast<uint64_t>(sum / m_rated);
    // After 60 estimates the next window is only recorded again. The level, m_avgDelay and m_rated
    // are kept, so the long-term average goes on.
    if (m_estimates % kRestartEvery == 0) {
        m_recorded = false;
        m_lastSteps = 0;
        m_lastDelay = 0;
        m_badRun = 0;
        m_goodRun = 0;
    }
}

void TonelinkEQ::addPacket(uint64_t now, uint64_t wallNow, uint64_t stamp, uint32_t seq) {
    // Counted before the checks, so the first frame and rejected ones are also part of the divisor
    // in closeWindow().
    ++m_packets;
    // Zero in either field means there is no previous frame. The frame then only becomes the base
    // and starts the window.
    if (m_lastSeq != 0 && m_lastStamp != 0) {
        const uint64_t diffStamp = absDiff(stamp, m_lastStamp);
        if (m_packets % 500 == 0) {
            xlog::loge("[%s]: audio neteq, add packet, seq=%d, last_seq=%d, diff_stamp=%llu",
                       "TonelinkEQ::addPacket", static_cast<int>(seq), static_cast<int>(m_lastSeq),
                       static_cast<unsigned long long>(diffStamp));
        }
        // Unsigned differences survive the wrap: from 0xFFFFFFFF to 2 is 3 ahead. Less than half
        // the range counts as forward, the rest as behind.
        const uint32_t ahead = seq - m_lastSeq;
        const uint32_t behind = m_lastSeq - seq;
        const bool forward = ahead < 0x80000000u;
        if ((forward && ahead > 200) || (!forward && behind > 500)) {
            xlog::loge("[%s]: audio neteq, invalid frame and reset!!! seq=%d, last_seq=%d, "
                       "diff_stamp=%llu",
                       "TonelinkEQ::addPacket", static_cast<int>(seq), static_cast<int>(m_lastSeq),
                       static_cast<unsigned long long>(diffStamp));
            // A rejected frame leaves m_lastSeq as it was, so a stream that really jumped keeps
            // failing. The fifth rejection in a row clears the record, and the next frame becomes
            // the new base.
            if (++m_invalid >= kInvalidReset)
                clearRecord();
            return;
        }
        m_invalid = 0;
        // Everything but the direct successor counts, duplicates and late frames too. The order 5,
        // 7, 6, 8 gives three gaps, since m_lastSeq follows each accepted frame, even backwards.
        if (ahead != 1)
            ++m_gaps;
        m_delayTotal += std::min(absDiff(wallNow, stamp), kMaxDelayMs);
        // Only an arriving frame closes a window, so a silent member keeps its level and a window
        // may last longer than kWindowMs. The closing frame still belongs to the old window.
        if (now - m_windowStart >= kWindowMs) {
            closeWindow();
            ++m_windows;
            m_windowStart = now;
        }
    } else {
        m_windowStart = now;
    }
    m_lastStamp = stamp;
    m_lastSeq = seq;
}

void TonelinkEQ::closeWindow() {
    if (m_packets == 0)
        return;
    // Must run before the counters are zeroed. Both ratios are per 150 packets, so the delay
    // passed on is 150 times the mean in ms.
    m_estimator.estimate(m_packets, m_lost, static_cast<uint32_t>(per150(m_gaps, m_packets)),
                         per150(m_delayTotal, m_packets));
    m_packets = 0;
    m_lost = 0;
    m_gaps = 0;
    m_delayTotal = 0;
}

// Zeroing m_lastSeq and m_lastStamp makes the next frame a base. The estimator is left alone, so
// level and average delay survive.
void TonelinkEQ::clearRecord() {
    m_lastSeq = 0;
    m_lastStamp = 0;
    m_windowStart = 0;
    m_windows = 0;
    m_packets = 0;
    m_lost = 0;
    m_invalid = 0;
    m_gaps = 0;
    m_delayTotal = 0;
}

// Only a full 100 is best; 1 to 59 is poor. The enum values are not ordered by quality, so compare
// scores, not levels.
int TonelinkSelfEQ::statusOfScore(int score) {
    return score == 100 ? kNetBest : score >= 85 ? kNetGood : score >= 70 ? kNetNormal
         : score >= 60 ? kNetBad : score <= 0 ? kNetBroken : kNetPoor;
}

int TonelinkSelfEQ::lossScore(uint32_t packets, uint32_t lost) {
    // Widened to 64 bits, because both the sum and the product by 1000 can exceed 32. With 97
    // received and 3 lost the loss is 30 permille, which scores 85.
    const uint64_t total = static_cast<uint64_t>(packets) + lost;
    const uint64_t loss = total == 0 ? 0 : static_cast<uint64_t>(lost) * 1000 / total;
    return loss == 0 ? 100 : loss <= 20 ? 90 : loss <= 40 ? 85 : loss <= 60 ? 75
         : loss <= 100 ? 60 : loss <= 150 ? 45 : 0;
}

// permille: (csrDiff - dlsr) * 1000 / csrDiff, held within -1000..1000 so that a wild dlsr from
// the wire cannot overflow it. csrDiff must not be 0.
int TonelinkSelfEQ::dlsrScore(uint64_t csrDiff, uint64_t dlsr, int64_t& permille) {
    if (dlsr <= csrDiff) {
        permille = static_cast<int64_t>((csrDiff - dlsr) * 1000 / csrDiff);
    } else {
        const uint64_t excess = dlsr - csrDiff;
        // An excess of a whole interval or more is cut off before multiplying.
        permille = excess >= csrDiff ? -1000 : -static_cast<int64_t>(excess * 1000 / csrDiff);
    }
    // The two sides are not scored alike: with an interval of 5000, a dlsr of 4900 is +20 and
    // gives 85, while 5100 is -20 and gives 45.
    if (permille >= 0) {
        return permille >= 100 ? 100 : permille >= 50 ? 90 : permille >= 20 ? 85
             : permille >= 10 ? 75 : 60;
    }
    const int64_t e = -permille;
    return e >= 100 ? 0 : e >= 50 ? 30 : e >= 20 ? 45 : 60;
}

void TonelinkSelfEQ::addSenderReport(uint32_t counter, uint64_t now, uint32_t start, uint32_t end) {
    if (counter % 10 == 0) {
        xlog::logi("[%s]: audio selfeq, add SR, tick=%d, stamp=%llu, start_seq=%d, end_seq=%d",
                   "TonelinkSelfEQ::addSenderReport", static_cast<int>(counter),
                   static_cast<unsigned long long>(now), static_cast<int>(start),
                   static_cast<int>(end));
    }
    // The first report has nothing to measure from, so m_csrDiff stays 0 until the second. Reports
    // at 10000 and 15000 give 5000.
    if (m_lastSRStamp != 0)
        m_csrDiff = now - m_lastSRStamp;
    m_lastSRStamp = now;
}

void TonelinkSelfEQ::addRtt(uint32_t rtt) {
    ++m_rttCount;
    m_rttTotal += rtt;
    // Receiver reports normally use up the samples. If none does, the seventh sample rates the
    // uplink by RTT alone.
    if (m_rttCount > kRttSamplesToRate)
        estimateScore(takeRttScore());
}

// Uses up the samples: each one counts in one rating only. Without samples the result is 100, so a
// missing RTT does not pull the score down. Samples of 100 and 140 average 120 and give 90.
int TonelinkSelfEQ::takeRttScore() {
    if (m_rttCount == 0)
        return 100;
    const uint64_t mean = m_rttTotal / m_rttCount;
    m_rttCount = 0;
    m_rttTotal = 0;
    return mean < 50 ? 100 : mean < 150 ? 90 : mean < 250 ? 80 : mean < 350 ? 70
         : mean < 500 ? 60 : 50;
}

void TonelinkSelfEQ::addReceiverReport(uint32_t counter, uint64_t now, uint32_t packets,
                                       uint32_t lost, uint64_t lsr, uint64_t dlsr) {
    // An interval of 0 would make dlsrScore() divide by zero. Returning here also leaves the
    // collected RTT samples for the next usable report.
    if (packets == 0 || lsr == 0 || dlsr == 0 || m_csrDiff == 0)
        return;
    if (counter % 10 == 0) {
        xlog::logi("[%s]: audio selfeq, add RR, packets=%d, lost=%d, lsr=%llu, dlsr=%llu, "
                   "m_nCSRDiff=%llu, diffstamp=%llu",
                   "TonelinkSelfEQ::addReceiverReport", static_cast<int>(packets),
                   static_cast<int>(lost), static_cast<unsigned long long>(lsr),
                   static_cast<unsigned long long>(dlsr), static_cast<unsigned long long>(m_csrDiff),
                   static_cast<unsigned long long>(now - m_lastSRStamp));
    }
    // With parts of 85 for loss, 85 for dlsr and 90 for RTT the score is (85 + 85 + 180) / 4 = 87,
    // which is good.
    const int loss = lossScore(packets, lost);
    int64_t permille = 0;
    const int dlsrPart = dlsrScore(m_csrDiff, dlsr, permille);
    if (permille >= 100 || permille <= -100) {
        xlog::logw("[%s]: audio selfeq, DLSR too large, diff_dlsr=%d",
                   "TonelinkSelfEQ::addReceiverReport", static_cast<int>(permille));
    }
    // loss / 4 + dlsr / 4 + rtt / 2, rounded down as a whole
    estimateScore((loss + dlsrPart + 2 * takeRttScore()) / 4);
}

void TonelinkSelfEQ::estimateScore(int score) {
    const int status = statusOfScore(score);
    // An unchanged level ends here, so repeated reports do not call the listener again.
    if (status == m_status)
        return;
    xlog::logi("[%s]: audio selfeq, status change, old_status=%d, status=%d, score=%d",
               "TonelinkSelfEQ::estimateScore", m_status, status, score);
    m_status = status;
    if (m_listener != nullptr)
        m_listener->onSelfStatus(status);
}

// Receiver reports are ignored again until two new sender reports have given an interval, so the
// pause before a new session is not measured as one. The listener is not called.
void TonelinkSelfEQ::reset() {
    m_status = kNetNormal;
    m_lastSRStamp = 0;
    m_csrDiff = 0;
}

void TonelinkEQMgr::addUser(const UserKey& key) {
    AutoLockWrap lock(&m_mutex);
    // The lookup creates an empty slot for a new key; a key added twice keeps its statistics.
    auto& eq = m_members[key];
    if (!eq)
        eq = std::make_unique<TonelinkEQ>(key);
}

void TonelinkEQMgr::removeUser(const UserKey& key) {
    AutoLockWrap lock(&m_mutex);
    m_members.erase(key);
}

void TonelinkEQMgr::addPacket(const UserKey& key, uint64_t now, uint64_t wallNow, uint64_t stamp,
                              uint32_t seq) {
    AutoLockWrap lock(&m_mutex);
    // Uses find, not the index operator, so a frame arriving after removeUser() does not bring the
    // member back.
    const auto it = m_members.find(key);
    if (it != m_members.end())
        it->second->addPacket(now, wallNow, stamp, seq);
}

// seq serves only the log line; the loss is a plain count in the member's current window.
void TonelinkEQMgr::addLost(const UserKey& key, uint32_t seq) {
    AutoLockWrap lock(&m_mutex);
    const auto it = m_members.find(key);
    if (it == m_members.end()) {
        xlog::loge("[%s]: add lost, user not exist, uid/seq=%llu/%d", "TonelinkEQMgr::addLost",
                   static_cast<unsigned long long>(key.uid), static_cast<int>(seq));
        return;
    }
    it->second->addLost();
}

int TonelinkEQMgr::getStatus(const UserKey& key) {
    AutoLockWrap lock(&m_mutex);
    const auto it = m_members.find(key);
    if (it == m_members.end()) {
        xlog::loge("[%s]: get status, user not exist, uid=%llu", "TonelinkEQMgr::getStatus",
                   static_cast<unsigned long long>(key.uid));
        // An unknown member reads the same as one not rated yet.
        return kNetNormal;
    }
    return it->second->estimator().status();
}

int TonelinkEQMgr::getSelfStatus() {
    // The level is a plain int written under this lock, so reading it needs the lock too.
    AutoLockWrap lock(&m_mutex);
    return m_self.status();
}

void TonelinkEQMgr::addSenderReport(uint32_t counter, uint64_t now, uint32_t start, uint32_t end) {
    AutoLockWrap lock(&m_mutex);
    m_self.addSenderReport(counter, now, start, end);
}

void TonelinkEQMgr::addReceiverReport(uint32_t counter, uint64_t now, uint32_t packets,
                                      uint32_t lost, uint64_t lsr, uint64_t dlsr) {
    AutoLockWrap lock(&m_mutex);
    m_self.addReceiverReport(counter, now, packets, lost, lsr, dlsr);
}

void TonelinkEQMgr::addRtt(uint32_t rtt) {
    // A seventh sample may change the level, and the listener then runs with this lock held.
    AutoLockWrap lock(&m_mutex);
    m_self.addRtt(rtt);
}

void TonelinkEQMgr::reset() {
    AutoLockWrap lock(&m_mutex);
    // Drops the members themselves, not just their counters: each needs addUser() again before its
    // frames count.
    m_members.clear();
    m_self.reset();
}

} // namespace tonelink
