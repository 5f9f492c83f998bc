/*
 * Holds one member's received audio frames in order of sequence number and hands them out one at a
 * time, absorbing network jitter. addFrame filters what arrives, and getFrame decides on each call
 * whether to release the lowest frame, wait for a missing one or skip the gap. When the buffer
 * grows too deep, trim drops the oldest frames and eat shortens silence. The restart state set by
 * markRestart ties the two sides together, since a last played or highest received number of 0
 * means none yet. A buffered frame belongs to the map until it goes back to the pool or out
 * through getFrame. Nothing here takes a lock, so callers must serialise their calls.
 */
#include "ajt_buffer.h"

#include <journal/xlog.h>
#include <norvicore/clock.h>

#include <vector>

namespace kelo {
namespace video {
namespace {

using ull = unsigned long long;

// a - b for readings that should not go backwards; 0 when they do, so a stamp out of order
// never turns into an interval of 584 million years.
uint64_t elapsed(uint64_t later, uint64_t earlier) {
    return later > earlier ? later - earlier : 0;
}

} // namespace

AJTBuffer::AJTBuffer(const UserKey& key) : m_key(key), m_policy(key), m_waitCtl(key), m_stat(key) {}

// Returns only the frames still in the map; those handed out by getFrame have already left it.
AJTBuffer::~AJTBuffer() {
    for (auto& entry : m_frames) {
        AJTFramePool::instance().put(entry.second);
    }
}

// Stamp distance from the first to the last buffered frame, so the last frame's own length is not
// in it: five frames stamped 20 ms apart span 80, and a single frame spans 0. Where depth matters,
// callers often test the frame count as well.
uint64_t AJTBuffer::span() const {
    if (m_frames.empty()) {
        return 0;
    }
    // Frames arrive out of order, so the last frame's stamp may lie before the first one's.
    return elapsed(m_frames.rbegin()->second->stamp, m_frames.begin()->second->stamp);
}

// Takes ownership of the frame on every path: it ends up in the map or goes back to the pool.
// Sequence 0 is refused because 0 stands for "nothing played yet" in m_lastPlaySeq.
void AJTBuffer::addFrame(uint64_t stamp, AJTFrame* frame) {
    if (frame == nullptr || frame->seq == 0) {
        xlog::loge("[%s]: audio jitter add frame, invalid paramter!!!, uid=%llu", "AJTBuffer::addFrame",
                   static_cast<ull>(m_key.uid));
        AJTFramePool::instance().put(frame);
        return;
    }
    // Copied now because the frame may be back in the pool before the number is last used.
    const uint32_t seq = frame->seq;
    if (seq % 500 == 0) {
        xlog::logi("[%s]: audio jitter add frame, uid=%llu, stamp=%llu, seq=%u, len=%u, mute=%d, frames=%u",
                   "AJTBuffer::addFrame", static_cast<ull>(m_key.uid), static_cast<ull>(stamp), seq, frame->len,
                   frame->mute, static_cast<unsigned>(m_frames.size()));
    }
    // Counted before the checks below, so duplicates, late frames and jumps are also in the packet
    // totals.
    m_policy.countPacket();
    m_stat.countPacket();
    m_predict.update(stamp, frame->mute != 0);

    // A duplicate neither raises nor clears the error count; only the late and jump checks go
    // through reject.
    if (m_frames.count(seq) != 0) {
        xlog::logw("[%s]: audio jitter add duplicate frame, uid=%llu, seq=%u", "AJTBuffer::addFrame",
                   static_cast<ull>(m_key.uid), seq);
        AJTFramePool::instance().put(frame);
        return;
    }
    // Playout has passed this number. With 100 played last, 100 is late and 101 is still welcome.
    // This keeps every buffered number above m_lastPlaySeq, which getFrame relies on when it
    // treats a higher first frame as a gap. After a restart the limit is 0, so nothing is late.
    if (seq <= m_lastPlaySeq) {
        xlog::logw("[%s]: audio jitter add frame, frame too late, uid=%llu, seq=%u lastPlaySeq=%u",
                   "AJTBuffer::addFrame", static_cast<ull>(m_key.uid), seq, m_lastPlaySeq);
        m_policy.countLate();
        reject(frame);
        return;
    }
    // Compared in 64 bits so that a sequence near the top of the range is not taken for a jump.
    if (m_maxRecvSeq != 0 && static_cast<uint64_t>(seq) > static_cast<uint64_t>(m_maxRecvSeq) + kMaxJump) {
        xlog::logw("[%s]: audio jitter add frame, late 200 seqs, reset! uid=%llu, seq=%u lastRecvSeq=%u, frame.size=%d",
                   "AJTBuffer::addFrame", static_cast<ull>(m_key.uid), seq, m_maxRecvSeq,
                   static_cast<int>(m_frames.size()));
        // m_maxRecvSeq stays as it was, so the frames following a real jump are refused too, until
        // reject reaches its limit and the reset clears the old numbering. The next frame then
        // starts afresh.
        reject(frame);
        return;
    }

    m_frames[seq] = frame;
    if (seq > m_maxRecvSeq) {
        m_maxRecvSeq = seq;
    }
    // Any accepted frame clears the count, so only an unbroken series of refusals leads to a
    // reset.
    m_errorCount = 0;
    // Depth is measured both ways because stamps can be bunched together or out of order while
    // many frames pile up, and a few frames can lie far apart.
    if (span() >= m_policy.maxCacheMs() || m_frames.size() * kFrameMs >= m_policy.maxCacheMs()) {
        trim(20);
    }
    // Paced by the stamps of accepted frames, not by a clock: the policy is adjusted at most once
    // per 5000 ms of stamp progress.
    if (stamp >= m_lastAdjustStamp + 5000) {
        m_policy.tryAdjust();
        m_lastAdjustStamp = stamp;
    }
}

// Gives a refused frame back and counts the refusal; returns true when that caused a reset. The
// frame was never put in the map, so the reset cannot return it to the pool a second time.
bool AJTBuffer::reject(AJTFrame* frame) {
    const uint32_t seq = frame->seq;
    AJTFramePool::instance().put(frame);
    if (++m_errorCount < kMaxErrors) {
        return false;
    }
    xlog::logw("[%s]: audio jitter add frame, reset for too many errors, uid=%llu, seq=%u, lastPlaySeq=%u",
               "AJTBuffer::addFrame", static_cast<ull>(m_key.uid), seq, m_lastPlaySeq);
    reset(true);
    return true;
}

// Returns the next frame to play, or null when the buffer is empty, ahead of its pace, still
// filling or waiting for a missing number. The returned frame is out of the map and is now the
// caller's.
AJTFrame* AJTBuffer::getFrame(uint64_t now) {
    if (m_frames.empty()) {
        return nullptr;
    }
    // Pacing: a buffer fuller than its target releases a little faster than real time.
    const uint64_t spanMs = span();
    // Signed, because the span is often below the target and an unsigned difference would wrap to
    // a huge excess. A span of 260 against a target of 200 gives 60 over, factor 0.7, and so 14 ms
    // between 20-ms frames.
    const int64_t over = static_cast<int64_t>(spanMs) - static_cast<int64_t>(m_policy.cacheWaitMs());
    if (over > 20) {
        const double factor = over <= 40 ? 0.9 : over <= 100 ? 0.7 : over <= 200 ? 0.5 : 1.0;
        const double interval = factor * kFrameMs;
        const double sinceLastPlay = static_cast<double>(static_cast<int64_t>(now - m_lastPlayStamp));
        if (interval > sinceLastPlay) {
            return nullptr;
        }
    }
    if (m_waitingToStart) {
        // Both conditions must hold to start: a span above the policy's start span and at least
        // six frames. Five frames spread over a long time keep waiting.
        if (spanMs <= m_policy.startSpanMs() || m_frames.size() <= 5) {
            return nullptr;
        }
        m_waitingToStart = false;
        xlog::logi("[%s]: audio jitter get frame, start to play, uid=%llu, seq=%u frames=%u", "AJTBuffer::getFrame",
                   static_cast<ull>(m_key.uid), m_frames.begin()->first, static_cast<unsigned>(m_frames.size()));
    }

    auto first = m_frames.begin();
    uint32_t want = m_lastPlaySeq + 1;
    // After a restart there is no predecessor, so the lowest buffered number becomes the wanted
    // one and no loss is counted.
    if (m_lastPlaySeq == 0) {
        m_lastPlaySeq = first->first - 1;
        want = first->first;
    }
    if (first->first == want) {
        m_waitCtl.accept(want, now);
    } else if (shouldWait(now, want, *first->second)) {
        xlog::logi("[%s]: audio get frame, should wait!!! uid=%llu, wnat_play=%d, seq=%d, frames=%d",
                   "AJTBuffer::getFrame", static_cast<ull>(m_key.uid), static_cast<int>(want),
                   static_cast<int>(first->first), static_cast<int>(m_frames.size()));
        // Must come before wait(): the wait is counted only while the number has no entry yet, not
        // again on each tick that finds one.
        if (m_waitCtl.find(want) == nullptr) {
            m_policy.countWait();
        }
        m_waitCtl.wait(want, now);
        return nullptr;
    } else {
        xlog::logw("[%s]: audio jitter get frame, don't wait, uid=%llu, want_play=%d, real_play=%d, frames=%d",
                   "AJTBuffer::getFrame", static_cast<ull>(m_key.uid), static_cast<int>(want),
                   static_cast<int>(first->first), static_cast<int>(m_frames.size()));
        // The gap is given up and play jumps to the first buffered frame. Wanting 101 with 104
        // first, 101 to 103 are skipped, and addFrame will refuse them as late if they still
        // arrive.
        m_policy.countRealLost();
        m_stat.countLost();
    }

    AJTFrame* frame = first->second;
    m_frames.erase(first);
    m_lastPlaySeq = frame->seq;
    m_lastPlayStamp = frame->stamp;
    if (frame->seq % 200 == 0) {
        xlog::logi("[%s]: audio jitter get frame, uid=%llu, seq=%u, frames=%u, talking=%d", "AJTBuffer::getFrame",
                   static_cast<ull>(m_key.uid), frame->seq, static_cast<unsigned>(m_frames.size()),
                   talking(now) ? 1 : 0);
    }
    m_policy.addPlayDelay(elapsed(now, frame->arrival));

    // spanMs was taken before this frame left, while the frame count is current. The eat stamp
    // keeps rounds of silence removal at least a second apart.
    if (spanMs > m_policy.cacheWaitMs() && m_frames.size() > 8 && elapsed(now, m_policy.lastEatStamp()) >= 1000) {
        eat(now, 7);
    }

    // A silent frame next with little behind it: the talk spurt ended, so buffer up afresh for
    // the next one unless a restart happened just before.
    const bool recentReset = m_lastResetTime != 0 && now > m_lastResetTime && now - m_lastResetTime < 1000;
    // Only the directly following number counts; if it is missing, the talk spurt is not taken as
    // ended.
    auto next = m_frames.find(m_lastPlaySeq + 1);
    if (m_frames.size() <= 3 && next != m_frames.end() && next->second->mute != 0 && !recentReset) {
        xlog::logi("[%s]: audio jitter get frame, new paragraph, reset!!! uid=%llu, frames=%d", "AJTBuffer::getFrame",
                   static_cast<ull>(m_key.uid), static_cast<int>(m_frames.size()));
        xlog::logw("[%s]: audio jitter reset, uid=%llu, frames=%u", "AJTBuffer::reset", static_cast<ull>(m_key.uid),
                   static_cast<unsigned>(m_frames.size()));
        // The few remaining frames are kept and count towards the next start, unlike in
        // reset(true).
        markRestart();
    }
    return frame;
}

// Decides whether a gap before the first buffered frame is worth waiting for. It says yes only
// while the wait is young, the buffer is below its target by both span and count, and waitTimes()
// is under 5; every other path gives the missing number up.
bool AJTBuffer::shouldWait(uint64_t now, uint32_t want, const AJTFrame& first) {
    // These numbers were dropped here on purpose, so waiting for them would only add delay.
    if (m_eaten.count(want) != 0) {
        return false;
    }
    const uint64_t frameWaitMs = m_policy.frameWaitMs();
    const uint64_t cacheWaitMs = m_policy.cacheWaitMs();
    const uint64_t spanMs = span();
    const AJTWaitCtl::Entry* entry = m_waitCtl.find(want);
    // Measured from the start of the wait for this number; the next check measures from the
    // arrival of the frame behind the gap, which also ends the wait when the gap was noticed late.
    if (entry != nullptr && elapsed(now, entry->start) > frameWaitMs) {
        xlog::loge("[%s]: audio jitter get frame, already waiting too long, don't wait, uid=%llu, seq=%d, frames=%d, "
                   "already_wait_time=%llu, duration=%llu",
                   "AJTBuffer::shouldWait", static_cast<ull>(m_key.uid), static_cast<int>(want),
                   static_cast<int>(m_frames.size()), static_cast<ull>(elapsed(now, entry->start)),
                   static_cast<ull>(spanMs));
        return false;
    }
    const uint64_t frameWait = elapsed(now, first.arrival);
    if (frameWait > frameWaitMs) {
        xlog::logw("[%s]: audio jitter get frame, wait too long, don't wait!!!, uid=%llu, seq=%d, frames=%d, "
                   "frame_wait=%llu, duration=%llu",
                   "AJTBuffer::shouldWait", static_cast<ull>(m_key.uid), static_cast<int>(want),
                   static_cast<int>(m_frames.size()), static_cast<ull>(frameWait), static_cast<ull>(spanMs));
        return false;
    }
    uint32_t ready = 0;
    // Counts the unbroken run right behind the missing number: wanting 10 with 11, 12, 13 and 15
    // buffered gives 3.
    while (m_frames.count(want + 1 + ready) != 0) {
        ++ready;
    }
    if (ready >= 4 && frameWait >= frameWaitMs) {
        xlog::logw("[%s]: audio jitter get frame, next_ready_frames>=4 and wait too long, don't wait!!!, uid=%llu, "
                   "seq=%d, frames=%d, frame_wait=%llu, duration=%llu",
                   "AJTBuffer::shouldWait", static_cast<ull>(m_key.uid), static_cast<int>(want),
                   static_cast<int>(m_frames.size()), static_cast<ull>(frameWait), static_cast<ull>(spanMs));
        return false;
    }
    if (spanMs < cacheWaitMs && m_frames.size() * kFrameMs < cacheWaitMs) {
        if (m_policy.waitTimes() < 5) {
            return true;
        }
        xlog::logw("[%s]: audio jitter get frame, don't wait because wait_times>=3, uid=%llu, wait_times=%d",
                   "AJTBuffer::shouldWait", static_cast<ull>(m_key.uid), static_cast<int>(m_policy.waitTimes()));
        return false;
    }
    xlog::logw("[%s]: audio jitter get frame, don't wait because duration too large, uid=%llu, frame_wait=%llu, "
               "duration=%llu, frames=%d",
               "AJTBuffer::shouldWait", static_cast<ull>(m_key.uid), static_cast<ull>(frameWait),
               static_cast<ull>(spanMs), static_cast<int>(m_frames.size()));
    return false;
}

// Shortens long silences first, then thins out all audio if the buffer is still too deep. The
// limits are checked between runs, so a single long run can take out more than maxEat frames.
void AJTBuffer::eat(uint64_t now, int maxEat) {
    std::vector<std::pair<uint32_t, uint32_t>> runs;
    int mutenum = 0;
    bool inRun = false;
    for (const auto& entry : m_frames) {
        // Only a buffered frame with sound ends a run; a missing number inside a silence does not.
        if (entry.second->mute == 0) {
            inRun = false;
            continue;
        }
        ++mutenum;
        if (inRun) {
            runs.back().second = entry.first;
        } else {
            runs.emplace_back(entry.first, entry.first);
            inRun = true;
        }
    }
    if (!m_frames.empty() && mutenum * 100 / static_cast<int>(m_frames.size()) >= 90) {
        xlog::logw("[%s]: audio jitter buffer, eat mute, most packets are mute!!! uid=%llu, mutenum=%d, frames=%d",
                   "AJTBuffer::eat", static_cast<ull>(m_key.uid), mutenum, static_cast<int>(m_frames.size()));
    }
    int eatnum = 0;
    for (const auto& run : runs) {
        // A run must cover at least five numbers. For 10 to 16, frames 11 to 15 go and 10 and 16
        // stay.
        if (run.second - run.first < 4) {
            continue;
        }
        if (m_frames.size() <= 5) {
            break;
        }
        xlog::logi("[%s]: audio jitter buffer, eat mute, uid=%llu, mutes=[%d-%d], frames=%d", "AJTBuffer::eat",
                   static_cast<ull>(m_key.uid), static_cast<int>(run.first), static_cast<int>(run.second),
                   static_cast<int>(m_frames.size()));
        // The run's first and last frames stay, so the silence keeps its edges.
        auto it = m_frames.upper_bound(run.first);
        while (it != m_frames.end() && it->first < run.second) {
            auto victim = it++;
            dropFrame(victim, true);
            ++eatnum;
        }
        m_policy.setLastEatStamp(now);
        if (eatnum >= maxEat) {
            break;
        }
    }
    if (eatnum > 0) {
        xlog::logi("[%s]: audio jitter buffer, eat mute, uid=%llu, mutenum=%d, eatnum=%d frames=%d", "AJTBuffer::eat",
                   static_cast<ull>(m_key.uid), mutenum, eatnum, static_cast<int>(m_frames.size()));
    }
    if (span() > m_policy.cacheWaitMs() && m_frames.size() > 20) {
        eat1Of6();
    }
    // Keeps the record bounded; a number removed from it is treated as an ordinary missing one by
    // shouldWait.
    while (m_eaten.size() > kMaxEaten) {
        m_eaten.erase(m_eaten.begin());
    }
}

// Drops by position in the buffer, not by sequence number, whether silent or not: of 25 frames,
// those at positions 0, 6, 12, 18 and 24 go.
void AJTBuffer::eat1Of6() {
    int count = 0;
    std::size_t position = 0;
    for (auto it = m_frames.begin(); it != m_frames.end(); ++position) {
        // The iterator moves on first, because dropFrame erases the entry it is given.
        auto current = it++;
        if (position % 6 != 0) {
            continue;
        }
        xlog::logi("[%s]: audio jitter get frame, eat frame, uid=%llu, seq=%d, frames=%d", "AJTBuffer::eat1Of6",
                   static_cast<ull>(m_key.uid), static_cast<int>(current->first), static_cast<int>(m_frames.size()));
        dropFrame(current, true);
        ++count;
    }
    xlog::logi("[%s]: audio jitter buffer, eat one per three, uid=%llu, count=%d, frmaes=%d", "AJTBuffer::eat1Of6",
               static_cast<ull>(m_key.uid), count, static_cast<int>(m_frames.size()));
}

// Drops up to n of the oldest frames, stopping early once the span is down to the target or 20
// frames are left. Their numbers are not remembered as eaten, so getFrame sees an ordinary gap.
void AJTBuffer::trim(int n) {
    int count = 0;
    uint32_t firstSeq = 0;
    while (count < n && span() > m_policy.cacheWaitMs() && m_frames.size() > 20) {
        firstSeq = m_frames.begin()->first;
        dropFrame(m_frames.begin(), false);
        ++count;
    }
    if (count > 0) {
        xlog::logw("[%s]: audio jitter trim frames, uid=%llu, bufDuration=%llu, count=%d, frames=%d, first_frame=%u",
                   "AJTBuffer::trim", static_cast<ull>(m_key.uid), static_cast<ull>(span()), count,
                   static_cast<int>(m_frames.size()), firstSeq);
    }
}

// Invalidates the iterator passed in. With remember set, shouldWait will not hold up playout for
// this number.
void AJTBuffer::dropFrame(std::map<uint32_t, AJTFrame*>::iterator it, bool remember) {
    if (remember) {
        m_eaten.insert(it->first);
    }
    AJTFramePool::instance().put(it->second);
    m_frames.erase(it);
}

// Forgets the numbering but keeps the buffered frames. Zeroing the last played and highest
// received numbers switches off the late and jump checks until new values are set, so a sender
// that begins again at low numbers is accepted.
void AJTBuffer::markRestart() {
    m_waitingToStart = true;
    m_lastPlayStamp = 0;
    m_maxRecvSeq = 0;
    m_lastPlaySeq = 0;
    m_lastResetTime = protoSystemTime64();
    m_eaten.clear();
    m_errorCount = 0;
}

void AJTBuffer::reset(bool dropFrames) {
    xlog::logw("[%s]: audio jitter reset, uid=%llu, frames=%u", "AJTBuffer::reset", static_cast<ull>(m_key.uid),
               static_cast<unsigned>(m_frames.size()));
    markRestart();
    if (dropFrames) {
        for (auto& entry : m_frames) {
            AJTFramePool::instance().put(entry.second);
        }
        m_frames.clear();
    }
}

} // namespace video
} // namespace kelo
