/*
 * Finds gaps in the sequence numbers of received video streams and picks which missing packets to
 * request again, and when. Packets enter through VideoLostMgr, which keeps one VideoLostChecker
 * per uid, channel and layer and creates it on the first packet. update() compares a packet with
 * the newest number and stamp, records skipped numbers in m_lost and removes those that arrive.
 * getLostSeqs() later walks m_lost, drops entries that are too old or out of tries, and hands out
 * those that are due. Both work on the same members without a lock, so their calls must not
 * overlap.
 */
#include "video_lost_checker.h"

#include "fec_codec.h"

#include <journal/xlog.h>

#include <algorithm>
#include <cstdlib>

#include <norvicore/number_text.h>

namespace sightlink {
namespace {

// Exactly 5000 ms or 800 numbers away still counts as in line; only more than that is odd.
constexpr uint64_t kOutOfLineStampMs = 5000;
constexpr int64_t kOutOfLineSeqs = 800;
constexpr uint64_t kManyLostLogEveryMs = 5000;
constexpr uint64_t kFirstRequestAfterMs = 30;

// A missing, unreadable or out-of-range setting falls back to the default, so 0 and 70000 both
// give 1200 ms. It is read once per checker, so a change reaches only checkers built later.
uint64_t resendGiveUpAfterMs() {
    const char* setting = std::getenv("KELO_VIDEO_RESEND_GIVE_UP_MS");
    const std::optional<uint32_t> ms = setting ? numtext::toUInt32(setting) : std::nullopt;
    return ms && *ms >= 1 && *ms <= 60000 ? *ms : sightlink::VideoLostChecker::kGiveUpAfterMs;
}

// Stamps are unsigned, so a plain a - b would wrap to a huge distance for a packet older than the
// last.
uint64_t absDiff(uint64_t a, uint64_t b) {
    return a > b ? a - b : b - a;
}

} // namespace

VideoLostChecker::VideoLostChecker(ILossContext& context, uint64_t uid, uint8_t channel, uint8_t layer)
    : m_context(context), m_uid(uid), m_channel(channel), m_layer(layer), m_giveUpAfterMs(resendGiveUpAfterMs()) {}

void VideoLostChecker::reset() {
    m_lost.clear();
    m_keySeqs.clear();
    m_lastSeq = 0;
    m_lastStamp = 0;
    m_oddCount = 0;
}

void VideoLostChecker::update(const VideoPacket& packet) {
    // Zero in either field means there is no baseline yet. The packet that sets it records no
    // loss, whatever number it starts at.
    if (m_lastSeq == 0 || m_lastStamp == 0) {
        m_lastSeq = packet.seq;
        m_lastStamp = packet.stamp;
        return;
    }
    // Widened to signed 64 bits so that a late packet gives a small negative distance: 98 after
    // 100 is -2, not a wrapped value.
    const int64_t seqDiff = static_cast<int64_t>(packet.seq) - static_cast<int64_t>(m_lastSeq);
    if (absDiff(packet.stamp, m_lastStamp) > kOutOfLineStampMs || seqDiff > kOutOfLineSeqs ||
        seqDiff < -kOutOfLineSeqs) {
        xlog::logw("[%s]: werid packet stamp, maybe need reset!!! uid=%llu, m_nLastStamp=%llu, "
                   "stamp=%llu, m_nLastSeq=%d, seq=%d, resend=%d",
                   "VideoLostChecker::update", static_cast<unsigned long long>(m_uid),
                   static_cast<unsigned long long>(m_lastStamp),
                   static_cast<unsigned long long>(packet.stamp), m_lastSeq, packet.seq,
                   packet.resend);
        // Resent packets do not count towards a reset. The third other odd packet since the last
        // reset clears the state, and the packet after it becomes the new baseline.
        if (packet.resend)
            return;
        if (++m_oddCount > 2)
            reset();
        return;
    }

    // The key frame's numbers go in before addGap() runs, so a gap inside the same frame is marked
    // as key. They run from baseSeq + 1 to baseSeq + packets: base 40 with 3 packets gives 43, 42
    // and 41.
    if (packet.frameType == 1 && packet.frameId != m_keyFrameId) {
        m_keyFrameId = packet.frameId;
        // The packet count comes off the wire (up to 65535): only the frame's newest numbers can
        // stay in the bounded set, so only they are inserted.
        const uint32_t kept = std::min(packet.packets, kMaxKeySeqs);
        for (uint32_t i = 0; i < kept; ++i)
            m_keySeqs.insert(packet.baseSeq + packet.packets - i);
    }
    m_lost.erase(packet.seq);
    // Compared as a signed difference: at the top of the sequence space last seq + 1 wraps to 0,
    // and a late or repeated packet there is no gap.
    if (seqDiff > 1)
        addGap(packet);
    // A late packet must not pull the newest number back, or the next packet would open the same
    // gap again.
    m_lastSeq = std::max(m_lastSeq, packet.seq);
    m_lastStamp = std::max(m_lastStamp, packet.stamp);

    // Past 200 entries the whole list goes, without onLostGivenUp(), and the next packet sets a
    // new baseline.
    if (m_lost.size() > kResetAbove) {
        xlog::logi("[%s]: video reset resend, size=%u, last_seq=%u", "VideoLostChecker::update",
                   static_cast<unsigned>(m_lost.size()), m_lastSeq);
        reset();
        return;
    }
    trim();
}

void VideoLostChecker::addGap(const VideoPacket& packet) {
    // The caller has checked that packet.seq is at least two ahead, so this cannot wrap: 14 after
    // 10 gives 3, for 11, 12 and 13.
    const uint32_t gap = packet.seq - m_lastSeq - 1;
    if (packet.stamp >= m_manyLostStamp + kManyLostLogEveryMs) {
        xlog::logi("[%s]: video check lost, many lost packets, uid=%llu, last_seq=%d, seq=%d, "
                   "lost_count=%d, total lost_count=%d",
                   "VideoLostChecker::update", static_cast<unsigned long long>(m_uid), m_lastSeq,
                   packet.seq, gap, static_cast<int>(gap + m_lost.size()));
        m_manyLostStamp = packet.stamp;
    }
    for (uint32_t seq = m_lastSeq + 1; seq < packet.seq; ++seq) {
        if (m_lost.count(seq))
            continue;
        Entry entry;
        entry.isKey = m_keySeqs.count(seq) != 0;
        // Nothing has been requested yet; with both times at the receive time, the wait before the
        // first request counts from the moment the gap was seen.
        entry.firstLost = packet.recvTime;
        entry.lastRequest = packet.recvTime;
        m_lost[seq] = entry;
        // More than the reset limit is dropped wholesale by the caller; stop growing here.
        if (m_lost.size() > kResetAbove)
            break;
    }
}

// Losses outside key frames go first, then the lowest key numbers until 100 are left: 130 entries
// with 110 key ones shrink to 110 and then 100, while 130 with 20 key ones shrink to 20.
void VideoLostChecker::trim() {
    if (m_lost.size() > kMaxEntries) {
        xlog::logi("[%s]: video trim resend, uid=%llu, resend_count=%d", "VideoLostChecker::update",
                   static_cast<unsigned long long>(m_uid), static_cast<int>(m_lost.size()));
        const size_t before = m_lost.size();
        for (auto it = m_lost.begin(); it != m_lost.end();)
            it = it->second.isKey ? std::next(it) : m_lost.erase(it);
        if (m_lost.size() != before) {
            xlog::logi("[%s]: video lost checker remove non iframe, before remove resend.size=%d, "
                       "after removed resend size=%d, status=%d, ",
                       "VideoLostChecker::update", static_cast<int>(before),
                       static_cast<int>(m_lost.size()), static_cast<int>(m_context.downloadStatus()));
        }
        while (m_lost.size() > kMaxEntries)
            m_lost.erase(m_lost.begin());
    }
    while (m_keySeqs.size() > kMaxKeySeqs)
        m_keySeqs.erase(m_keySeqs.begin());
}

void VideoLostChecker::getLostSeqs(uint64_t now, std::set<uint32_t>& out, uint32_t maximum) {
    if (m_lost.empty())
        return;
    const int score = m_context.downloadScore();
    const uint64_t interval = score < 60 ? 100 : (score < 85 ? 20 : 10);
    const bool keyOnly = score >= 85;
    // Calls that come too early leave out untouched, so the caller may poll more often than the
    // interval.
    if (now < m_lastCheck + interval)
        return;
    m_lastCheck = now;

    // The bounds put repeats a little over 120 to 240 ms apart: an RTO of 50 counts as 100, one of
    // 900 as 200.
    const uint32_t rto = std::min<uint32_t>(std::max<uint32_t>(m_context.getRto(), 100), 200);
    uint32_t requested = 0;
    bool loggedGiveUp = false;
    // The map runs from the lowest number up, so the lowest losses use the quota first and the
    // rest wait for a later scan.
    for (auto it = m_lost.begin(); it != m_lost.end() && requested <= maximum;) {
        const uint32_t seq = it->first;
        Entry& entry = it->second;
        // If the receive time is later than now, the age is 0 instead of a wrapped value that
        // would drop the entry at once.
        const uint64_t age = now > entry.firstLost ? now - entry.firstLost : 0;
        const bool tooOld = age > m_giveUpAfterMs;
        // Tries are checked before the due time, so an entry that has used its last one goes at
        // the next scan that reaches it.
        if (tooOld || entry.tries >= (entry.isKey ? kKeyTries : kOtherTries)) {
            if (!loggedGiveUp) {
                loggedGiveUp = true;
                if (tooOld) {
                    xlog::logi("[%s]: resend too long time, drop it! uid=%llu, seq=%d, diff=%llu, "
                               "rtt=%u srtt=%u",
                               "VideoLostChecker::getLostSeqs", static_cast<unsigned long long>(m_uid),
                               seq, static_cast<unsigned long long>(age), m_context.getLastRtt(),
                               m_context.getSrtt());
                } else {
                    xlog::logw("[%s]: resend max times, drop it! uid=%llu, seq=%u, diff=%llu, "
                               "rtt=%u srtt=%u",
                               "VideoLostChecker::getLostSeqs", static_cast<unsigned long long>(m_uid),
                               seq, static_cast<unsigned long long>(age), m_context.getLastRtt(),
                               m_context.getSrtt());
                }
            }
            it = m_lost.erase(it);
            m_context.onLostGivenUp(now);
            continue;
        }
        // The packet just before the newest may still arrive out of order.
        if (seq + 1 == m_lastSeq) {
            ++it;
            continue;
        }
        // m_keySeqs can know more than entry.isKey, which is fixed when the gap is recorded: a
        // late packet of the key frame may add the number afterwards. parityMissed() is asked last
        // because it can change the entry.
        if (keyOnly && m_keySeqs.count(seq) == 0 && !parityMissed(seq, entry, now)) {
            ++it;
            continue;
        }
        const uint64_t sinceRequest = now > entry.lastRequest ? now - entry.lastRequest : 0;
        // A key packet lost at 1000 is requested from 1030 on and, with an RTO of 100, again once
        // more than 120 ms have passed since that request.
        const bool due = entry.tries == 0 ? sinceRequest >= kFirstRequestAfterMs
                                          : static_cast<double>(sinceRequest) > 1.2 * rto;
        if (due) {
            out.insert(seq);
            ++entry.tries;
            entry.lastRequest = now;
            ++requested;
        }
        ++it;
    }
}

// Once the wait is over the answer stays true, so later calls leave lastRequest alone and repeats
// keep their spacing.
bool VideoLostChecker::parityMissed(uint32_t seq, Entry& entry, uint64_t now) {
    if (entry.parityWaitOver)
        return true;
    // The group's parity goes out after its last packet: once a packet of a later group came,
    // a packet the parity could rebuild is back within the first-request wait.
    const uint32_t nextGroup = fecGroupStart(seq) + kFecGroupSize;
    // For a group of ten starting at 11, nextGroup is 21 and the wait ends when the newest number
    // reaches 21. The signed difference also holds where the sequence numbers wrap.
    if (static_cast<int32_t>(m_lastSeq - nextGroup) >= 0) {
        entry.parityWaitOver = true;
        // Restarts the first-request wait: a loss seen at 1000 whose group is found over at 1200
        // is requested from 1230 on. Without this it would be due at once, before the parity had
        // its chance.
        entry.lastRequest = now;
        return true;
    }
    // Still open: the loss has waited long enough for a parity that is not yet on its way (the
    // entry's last request time is its first loss time, so it is due at once).
    if (now >= entry.firstLost + kParityWaitMaxMs) {
        entry.parityWaitOver = true;
        return true;
    }
    return false;
}

// -- VideoLostMgr ------------------------------------------------------------------------------

void VideoLostMgr::update(const VideoPacket& packet) {
    const uint8_t channel = static_cast<uint8_t>(packet.channel);
    const uint8_t layer = static_cast<uint8_t>(packet.layer);
    auto byUid = m_checkers.find(packet.uid);
    // This only logs; the lookup below creates the maps and the checker for a new uid.
    if (byUid == m_checkers.end()) {
        xlog::logw("[%s]: not found for uid=%llu", "VideoLostMgr::update",
                   static_cast<unsigned long long>(packet.uid));
    }
    std::unique_ptr<VideoLostChecker>& checker = m_checkers[packet.uid][channel][layer];
    if (!checker)
        checker.reset(new VideoLostChecker(m_context, packet.uid, channel, layer));
    checker->update(packet);
}

// Creates nothing, unlike update(). The pointer stays owned by the manager and dies with reset()
// of that channel or with clear().
VideoLostChecker* VideoLostMgr::find(uint64_t uid, uint8_t channel, uint8_t layer) {
    auto byUid = m_checkers.find(uid);
    if (byUid == m_checkers.end()) {
        xlog::logw("[%s]: lost checker NOT exist for uid=%llu", "VideoLostMgr::getLostSeqs",
                   static_cast<unsigned long long>(uid));
        return nullptr;
    }
    auto byChannel = byUid->second.find(channel);
    if (byChannel == byUid->second.end()) {
        xlog::logi("[%s]:  channel NOT exist! uid=%llu channel=%d layer=%u", "VideoLostMgr::getLostSeqs",
                   static_cast<unsigned long long>(uid), channel, layer);
        return nullptr;
    }
    auto byLayer = byChannel->second.find(layer);
    if (byLayer == byChannel->second.end()) {
        xlog::logi("[%s]:  layer NOT exist! uid=%llu, channel=%d layer=%u", "VideoLostMgr::getLostSeqs",
                   static_cast<unsigned long long>(uid), channel, layer);
        return nullptr;
    }
    return byLayer->second.get();
}

void VideoLostMgr::getLostSeqs(uint64_t uid, uint64_t now, uint8_t channel, uint8_t layer,
                               std::set<uint32_t>& out, uint32_t maximum) {
    if (VideoLostChecker* checker = find(uid, channel, layer))
        checker->getLostSeqs(now, out, maximum);
}

// Destroys the checkers of every layer in the channel, baseline included, so the next packet
// starts a new one.
void VideoLostMgr::reset(uint64_t uid, uint8_t channel) {
    auto byUid = m_checkers.find(uid);
    if (byUid == m_checkers.end()) {
        xlog::logw("[%s]: lost checker Not exist, uid=%llu", "VideoLostMgr::reset",
                   static_cast<unsigned long long>(uid));
        return;
    }
    if (byUid->second.erase(channel) == 0) {
        xlog::logw("[%s]: lost checker Not exist, uid=%llu, channel=%u", "VideoLostMgr::reset",
                   static_cast<unsigned long long>(uid), channel);
        return;
    }
    // An emptied uid entry goes too, so members that left do not pile up in the map.
    if (byUid->second.empty())
        m_checkers.erase(byUid);
}

void VideoLostMgr::clear() {
    m_checkers.clear();
}

} // namespace sightlink
