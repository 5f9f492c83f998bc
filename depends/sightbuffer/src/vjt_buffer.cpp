#include "vjt_buffer.h"

#include "vjt_clock.h"
#include "vjt_frame.h"
#include "vjt_pools.h"

#include <journal/xlog.h>
#include <norvicore/number_text.h>

#include <algorithm>

#include <cstdlib>
#include <cstring>
#include <iterator>
#include <utility>

namespace kelo {
namespace video {
namespace {

constexpr uint32_t kSeqJumpLimit = 2000;
constexpr uint64_t kStampJumpLimitMs = 10000;
constexpr uint32_t kAnomaliesToReset = 3;
constexpr uint64_t kRestartIntervalMs = 3000;
constexpr uint64_t kTrimWindowMs = 1000;
constexpr uint32_t kTrimsToReset = 10;
constexpr std::size_t kMaxWaitFrames = 50;
constexpr std::size_t kMaxDroppedIds = 1000;
constexpr int kEatDistance = 5;

using xlog::ull;

// KELO_VIDEO_LATE_FRAME_LIMIT_MS (1 to 60000) sets how long a frame still missing packets may
// hold the later ones back, e.g. for a test on a machine too loaded to keep the usual bound.
uint64_t lateFrameLimitFromEnvironment() {
    const char* setting = std::getenv("KELO_VIDEO_LATE_FRAME_LIMIT_MS");
    const std::optional<uint32_t> ms = setting ? numtext::toUInt32(setting) : std::nullopt;
    return ms && *ms >= 1 && *ms <= 60000 ? *ms : 0;
}

uint64_t distance(uint64_t a, uint64_t b) {
    return a > b ? a - b : b - a;
}

} // namespace

int netLevelFromScore(int score) {
    if (score >= 100) {
        return 3;
    }
    if (score >= 85) {
        return 2;
    }
    if (score >= 75) {
        return 1;
    }
    if (score >= 60) {
        return 4;
    }
    return 5;
}

VJTBuffer::VJTBuffer(const UserKey& key, int channel, const uint32_t* packetSize)
    : m_key(key), m_channel(channel), m_policy(key, channel), m_waitCtl(key), m_packetSize(packetSize),
      m_lateFrameLimitMs(lateFrameLimitFromEnvironment()) {}

uint32_t VJTBuffer::packetSizeLimit() const {
    return m_packetSize != nullptr ? *m_packetSize : VJTPacketPool::instance().packetSize();
}

VJTBuffer::~VJTBuffer() {
    xlog::logi("[%s]:  dealloc", "VJTBuffer::~VJTBuffer");
    reset(true);
    VJTFramePool::instance().release(m_spare);
}

VJTFrame* VJTBuffer::takeFrame(uint64_t size) {
    const uint32_t classSize = VJTFramePool::classServing(size);
    if (m_spare != nullptr && classSize != 0 && VJTFramePool::classFiling(m_spare->bufferSize()) == classSize) {
        VJTFrame* frame = m_spare;
        m_spare = nullptr;
        return frame;
    }
    return VJTFramePool::instance().getFree(size);
}

void VJTBuffer::giveBack(VJTFrame* frame) {
    const uint32_t classSize = VJTFramePool::classFiling(frame->bufferSize());
    if (classSize == 0) {
        VJTFramePool::instance().release(frame);
        return;
    }
    if (m_spare != nullptr && VJTFramePool::classFiling(m_spare->bufferSize()) == classSize) {
        VJTFramePool::instance().release(frame);
        return;
    }
    // The newest frame's class is the likelier one of the next frame.
    frame->clear();
    std::swap(frame, m_spare);
    if (frame != nullptr) {
        VJTFramePool::instance().release(frame);
    }
}

uint64_t VJTBuffer::bufferedSpan() const {
    if (m_frames.empty()) {
        return 0;
    }
    const uint64_t head = m_frames.front().value.stamp;
    const uint64_t newest = m_frames.back().value.stamp;
    // A newest frame stamped before the head (a publisher's clock step) is no buffered time.
    return newest > head ? newest - head : 0;
}

// ---- admission ----

void VJTBuffer::addPacket(const VideoStreamPacket& packet) {
    if (packet.frameId == 0 || packet.seq == 0) {
        xlog::logi("[%s]:  video jitter, invalid frameId=%u", "VJTBuffer::addPacket", packet.frameId);
        return;
    }
    if (packet.packets == 0) {
        xlog::logi("[%s]:  video jitter, invalid packet count 0, frameId=%u, seq=%u", "VJTBuffer::addPacket",
                   packet.frameId, packet.seq);
        return;
    }
    if (isExpired(packet)) {
        onExpired(packet);
        return;
    }
    if (m_maxRecvSeq != 0 && packet.seq > m_maxRecvSeq + kSeqJumpLimit) {
        if (packet.resend != 0) {
            xlog::loge("[%s]: video jitter, resend recv too late, uid=%llu, channel=%d, seq=%d, lastRecvSeq=%d",
                       "VJTBuffer::addPacket", ull(m_key.uid), m_channel, static_cast<int>(packet.seq),
                       static_cast<int>(m_maxRecvSeq));
            return;
        }
        xlog::logi("[%s]: video jitter, exception packet, reset! uid=%llu, channel=%d, seq=%u maxRecvSeq=%u",
                   "VJTBuffer::addPacket", ull(m_key.uid), m_channel, packet.seq, m_maxRecvSeq);
        countAnomaly();
        return;
    }
    admit(packet);
}

bool VJTBuffer::isExpired(const VideoStreamPacket& packet) const {
    return packet.frameId < m_lastPlayFrameId || (m_lastPlaySeq != 0 && packet.seq <= m_lastPlaySeq);
}

void VJTBuffer::onExpired(const VideoStreamPacket& packet) {
    int ready = 0;
    int readyKey = 0;
    for (std::size_t i = 0; i < m_frames.size(); ++i) {
        const VJTFrame* frame = m_frames.at(i).value.frame;
        if (frame->isComplete()) {
            ++ready;
            readyKey += frame->isKeyFrame() ? 1 : 0;
        }
    }
    const int64_t expireTime = static_cast<int64_t>(protoSystemTime64() - packet.stamp);
    xlog::logw("[%s]: video jitter, expired packet, uid=%llu, channel=%d, seq=%u, lastPlaySeq=%u frameId=%u "
               "lastPlayFrameId=%u\xEF\xBC\x8C" "frameCount=%d, readyFrameCount=%d, readyIFrameCount=%d, expireTime=%d",
               "VJTBuffer::addPacket", ull(m_key.uid), m_channel, packet.seq, m_lastPlaySeq, packet.frameId,
               m_lastPlayFrameId, static_cast<int>(m_frames.size()), ready, readyKey, static_cast<int>(expireTime));
    m_policy.onExpiredPacket(packet.seq);
    if (packet.resend != 0) {
        return;
    }
    if (distance(packet.stamp, m_lastPlayStamp) > kStampJumpLimitMs ||
        distance(packet.seq, m_lastPlaySeq) >= kSeqJumpLimit) {
        xlog::logw("[%s]: video jitter, expired packet, invalid packet=%u, frameId=%u", "VJTBuffer::addPacket",
                   packet.seq, packet.frameId);
        countAnomaly();
    }
}

void VJTBuffer::countAnomaly() {
    ++m_exceptionCount;
    if (m_exceptionCount >= kAnomaliesToReset) {
        const bool hadChain = m_lastIFrameId != 0;
        reset(true);
        noteDrops(hadChain, "reset");
    }
}

void VJTBuffer::admit(const VideoStreamPacket& packet) {
    if (packet.seq > m_maxRecvSeq) {
        m_maxRecvSeq = packet.seq;
    }
    if (packet.frameType == kVideoFrameTypeKey && packet.fps != 0 && packet.fps != m_fps) {
        m_fps = packet.fps;
        m_intervalPerFrame = 1000.0f / m_fps;
        xlog::logi("[%s]: video jitter buffer, fps changes, uid=%llu, channel=%d, fps=%u intervalPerFrame=%f",
                   "VJTBuffer::addPacket", ull(m_key.uid), m_channel, static_cast<unsigned>(m_fps),
                   static_cast<double>(m_intervalPerFrame));
    }
    // The payload goes straight into its frame: it must fit a pooled packet of the size in force.
    const uint32_t packetSize = packetSizeLimit();
    if (packet.len > packetSize) {
        xlog::loge("[%s]: get frame video packet, size too large, size=%d, m_nPacketSize=%d", "VJTPacketPool::getFree",
                   static_cast<int>(packet.len), static_cast<int>(packetSize));
        return;
    }
    // The clock is read once per frame, at its first packet, which stamps the frame's arrival.
    // The packets after it are counted at the latest frame's arrival: behind by less than the
    // frames' spacing, and the policy's periods are of a second.
    std::size_t position = m_frames.find(packet.frameId);
    const bool firstOfFrame = position == m_frames.size();
    if (firstOfFrame) {
        m_lastArrivalTime = vjtLocalNow();
    }
    const uint64_t now = m_lastArrivalTime;
    m_policy.onPacketAdmitted(now);

    if (firstOfFrame) {
        VJTFrame* fresh = takeFrame(static_cast<uint64_t>(packetSize) * packet.packets);
        if (fresh == nullptr) {
            xlog::loge("[%s]: video jitter buffer, get free VJTFrame failed!!!", "VJTBuffer::addPacket");
            return;
        }
        position = m_frames.insert(packet.frameId, FrameRef{fresh, 0});
    }
    FrameRef& entry = m_frames.at(position).value;
    VJTFrame* frame = entry.frame;
    frame->addPayload(packet, now);
    // A frame's stamp is that of its first packet, kept beside its id for the span.
    entry.stamp = frame->stamp();
    const bool complete = frame->isComplete();
    if (!complete && frame->receivedPackets() == 0) {
        // Its only packet was refused: an empty frame must not stand in the span or the play order.
        m_frames.erase(position);
        giveBack(frame);
    }
    if (packet.seq % 1000 == 0) {
        xlog::logi("[%s]: video jitter buffer, add packet, uid=%llu, channel=%d, frameId=%d, seq=%d",
                   "VJTBuffer::addPacket", ull(m_key.uid), m_channel, static_cast<int>(packet.frameId),
                   static_cast<int>(packet.seq));
    }
    if (complete && frame->isKeyFrame()) {
        // The publisher's key frame is here: play starts over from it without asking.
        m_keyFrameNeeded = false;
    }
    if (complete && m_waitCtl.has(packet.frameId)) {
        m_waitCtl.accept(packet.frameId, vjtLocalNow());
    }
    trim();
}

// ---- release ----

bool VJTBuffer::getFrame(uint64_t now, VideoFrame* out) {
    if (m_frames.empty()) {
        return false;
    }
    const uint64_t span = bufferedSpan();
    if (isCamera() && !paceAllows(span, now)) {
        return false;
    }
    if (m_waitingForStart) {
        if (isCamera() && span <= m_policy.minDuration()) {
            return false;
        }
        m_waitingForStart = false;
        // A restart (the buffer ran dry, or a key frame is at the head) only builds the cushion
        // up again: while the reference chain holds, play goes on after the last frame played,
        // so a frame still missing there is waited for like any other, rather than passed over
        // and every frame up to the next key frame with it. A stream that jumped further ahead
        // than a second of frames starts at its head.
        const uint32_t head = m_frames.front().id;
        const int32_t ahead = static_cast<int32_t>(head - m_lastPlayFrameId);
        if (m_lastPlayFrameId == 0 || m_lastIFrameId == 0 || ahead > static_cast<int32_t>(m_fps)) {
            m_lastPlayFrameId = head - 1;
        }
        xlog::logi("[%s]: video jitter buffer, start play, uid=%llu, channel=%s, last_play=%d, will_play=%d, frames=%d, "
                   "duration=%llu, policy.duration=%llu",
                   "VJTBuffer::getFrame", ull(m_key.uid), m_channel == kVideoChannelShare ? "PPT" : "VIDEO",
                   static_cast<int>(m_lastPlayFrameId), static_cast<int>(m_lastPlayFrameId + 1),
                   static_cast<int>(m_frames.size()), ull(span), ull(m_policy.minDuration()));
    }
    uint32_t next = m_lastPlayFrameId + 1;
    while (m_droppedIds.contains(next)) {
        m_lastPlayFrameId = next;
        ++next;
    }
    // A late packet of the frame at the play position (admitted, as only its sequence number can
    // expire it) or of a dropped frame leaves a frame behind the play position; as the head it
    // would stand in the way of every later frame.
    while (!m_frames.empty() && m_frames.front().id < next) {
        discardHead();
    }
    if (m_frames.empty()) {
        return false;
    }

    VJTFrame* head = this->head();
    if (m_frames.front().id != next) {
        if (shouldWait(next, span, m_policy.maxWait())) {
            m_waitCtl.wait(next, now);
            return false;
        }
        if (m_lastIFrameId != 0) {
            m_policy.onFrameDropped();
        }
        m_lastPlayFrameId = next;
        noteDrops(m_lastIFrameId != 0, "frame given up");
        return false;
    }
    if (!head->isComplete()) {
        if (shouldWait(next, span, m_policy.maxDuration())) {
            m_waitCtl.wait(next, now);
            return false;
        }
        const bool hadChain = m_lastIFrameId != 0;
        if (head->isKeyFrame()) {
            xlog::logw("[%s]: video jitter buffer, I frame drop(not ready)!!!, uid=%llu, frame=%d, frames.size=%d",
                       "VJTBuffer::getFrame", ull(m_key.uid), static_cast<int>(next), static_cast<int>(m_frames.size()));
            dropHead();
            skipToNextIFrames();
        } else {
            xlog::logw("[%s]: video jitter buffer, frame drop(not ready)!!!, uid=%llu, frame=%d, frames.size=%d",
                       "VJTBuffer::getFrame", ull(m_key.uid), static_cast<int>(next), static_cast<int>(m_frames.size()));
            dropHead();
        }
        noteDrops(hadChain, "incomplete frame dropped");
        return false;
    }
    if (m_lastIFrameId == 0 && !head->isKeyFrame()) {
        xlog::logi("[%s]: video jitter buffer, drop non IFrame for start playing!!! frame=%d, frames=%d",
                   "VJTBuffer::getFrame", static_cast<int>(next), static_cast<int>(m_frames.size()));
        discardHead();
        return false;
    }
    return release(now, span, out);
}

VJTBuffer::Refusal VJTBuffer::refusal() const {
    constexpr Refusal always{0, UINT64_MAX};
    if (m_frames.empty()) {
        return always;
    }
    if (!isCamera()) {
        return {};
    }
    // getFrame's first checks, in its order: the pace, then the cushion at a start; neither
    // changes anything when it refuses.
    const uint64_t span = bufferedSpan();
    if (m_waitingForStart && span <= m_policy.minDuration()) {
        return always;
    }
    // Most calls follow a packet that changed none of the pace's inputs: the last answer holds.
    const uint64_t target = m_policy.durationMs();
    if (m_paceMemo.valid && m_paceMemo.span == span && m_paceMemo.target == target &&
        m_paceMemo.interval == m_intervalPerFrame && m_paceMemo.lastPlayTime == m_lastPlayTime) {
        return m_paceMemo.refusal;
    }
    m_paceMemo = PaceMemo{true, span, target, m_intervalPerFrame, m_lastPlayTime, paceRefusal(span)};
    return m_paceMemo.refusal;
}

VJTBuffer::Refusal VJTBuffer::paceRefusal(uint64_t span) const {
    const double bar = paceBar(span);
    if (!(bar > 0 && bar < 1e12)) {
        return {};
    }
    // The fewest whole milliseconds after the last release that meet the bar, compared exactly
    // as paceAllows compares them.
    int64_t due = static_cast<int64_t>(bar / 10);
    while (!(bar <= static_cast<double>(due) * 10)) {
        ++due;
    }
    while (due > 0 && bar <= static_cast<double>(due - 1) * 10) {
        --due;
    }
    if (m_lastPlayTime > UINT64_MAX - static_cast<uint64_t>(due)) {
        return {};
    }
    return {m_lastPlayTime, m_lastPlayTime + static_cast<uint64_t>(due)};
}

bool VJTBuffer::paceAllows(uint64_t span, uint64_t now) const {
    const int64_t elapsed = static_cast<int64_t>(now - m_lastPlayTime);
    return paceBar(span) <= static_cast<double>(elapsed) * 10;
}

double VJTBuffer::paceBar(uint64_t span) const {
    int64_t target = static_cast<int64_t>(m_policy.durationMs());
    const int64_t cap = static_cast<int64_t>(3 * m_policy.holdUnit());
    const int64_t buffered = static_cast<int64_t>(span);
    bool ahead = false;
    int64_t gap = 0;
    if (buffered > target || target > cap) {
        if (target > cap) {
            target = cap;
        }
        ahead = true;
        gap = buffered - target;
    } else {
        gap = target - buffered;
    }
    // Factors in tenths, so that 40 x 1.1 is exactly 44 ms.
    const double interval = m_intervalPerFrame;
    int factorTenths = 10;
    if (gap > interval) {
        if (gap <= 2 * interval) {
            factorTenths = ahead ? 9 : 11;
        } else if (gap <= 5 * interval) {
            factorTenths = ahead ? 7 : 13;
        } else if (gap <= 10 * interval) {
            factorTenths = ahead ? 5 : 15;
        } else {
            factorTenths = ahead ? 3 : 17;
        }
    }
    return interval * factorTenths;
}

bool VJTBuffer::shouldWait(uint32_t id, uint64_t span, uint64_t limit) {
    const bool waited = m_waitCtl.has(id);
    if (!waited && span <= 3 * m_policy.durationMs() && span <= limit && m_frames.size() <= kMaxWaitFrames) {
        return true;
    }
    const uint64_t dropAfter = m_lateFrameLimitMs != 0
                                   ? m_lateFrameLimitMs
                                   : std::min<uint64_t>(3 * m_policy.holdUnit(), m_policy.maxDuration());
    if (span > dropAfter) {
        return false;
    }
    if (!waited) {
        m_policy.onFrameDropped();
        m_policy.onFrameDropped();
    }
    return true;
}

bool VJTBuffer::release(uint64_t now, uint64_t span, VideoFrame* out) {
    VJTFrame* frame = head();
    if (!copyOut(*frame, out)) {
        return false;
    }
    const uint32_t frameId = m_frames.front().id;
    if (frame->isKeyFrame()) {
        m_lastIFrameId = frameId;
    }
    m_lastPlayFrameId = frameId;
    m_lastPlaySeq = frame->baseSeq() + frame->packets();
    m_lastPlayStamp = frame->stamp();
    m_lastPlayTime = now;
    const uint64_t delay = now > frame->firstArrival() ? now - frame->firstArrival() : 0;
    m_policy.addPlayDelay(frame->picture().frameType, delay);
    if (frameId % 300 == 0) {
        xlog::logi("[%s]: video jitter buffer, get frame, uid=%llu, channel=%d, frameType=%d, frameId=%d, frameSize=%d, "
                   "frames=%d, delay=%llu",
                   "VJTBuffer::getFrame", ull(m_key.uid), m_channel, static_cast<int>(frame->picture().frameType),
                   static_cast<int>(frameId), static_cast<int>(frame->picture().len), static_cast<int>(m_frames.size()),
                   ull(delay));
    }
    m_frames.popFront();
    giveBack(frame);
    eat();
    maybeRestart(now, span);
    while (m_droppedIds.size() > kMaxDroppedIds) {
        m_droppedIds.popFront();
    }
    return true;
}

bool VJTBuffer::copyOut(VJTFrame& frame, VideoFrame* out) const {
    const VideoFrame& picture = frame.picture();
    // A record with room for any frame of this frame's class takes the frame's buffer, and the
    // frame goes back to the pool with the record's: the bytes are not copied. A record larger
    // than the pool keeps any frame's buffer takes a copy, so no caller's buffer of any size
    // ends up held by the pool.
    const bool exchange = out->data != nullptr &&
                          out->capacity >= VJTFramePool::classHolding(frame.bufferSize()) &&
                          out->capacity <= VJTFramePool::kLargestKeptBuffer;
    if (!exchange && out->capacity < picture.len) {
        const uint64_t grown = static_cast<uint64_t>(picture.len) * 12 / 10;
        xlog::logi("[%s]: video jitter buffer, out_frame.capacity not enough extend, capacity/new_capacity=%d/%d",
                   "VJTBuffer::getFrame", static_cast<int>(out->capacity), static_cast<int>(grown));
        // Allocate before freeing, so a failed allocation leaves the caller's record as it was.
        auto* data = static_cast<uint8_t*>(std::malloc(grown));
        if (data == nullptr) {
            xlog::loge("[%s]: video jitter buffer, out_frame allocation failed, size=%llu", "VJTBuffer::getFrame",
                       ull(grown));
            return false;
        }
        std::free(out->data);
        out->data = data;
        out->capacity = static_cast<uint32_t>(grown);
    }
    out->channel = picture.channel;
    out->layer = picture.layer;
    out->frameType = picture.frameType;
    out->frameId = picture.frameId;
    out->format = picture.format;
    out->width = picture.width;
    out->height = picture.height;
    out->fps = picture.fps;
    out->stamp = picture.stamp;
    if (exchange) {
        frame.exchangeBuffer(*out);
    } else {
        std::memcpy(out->data, picture.data, picture.len);
    }
    out->len = picture.len;
    return true;
}

void VJTBuffer::maybeRestart(uint64_t now, uint64_t span) {
    if (!isCamera() || now < m_lastResetTime || now - m_lastResetTime < kRestartIntervalMs) {
        return;
    }
    if (m_frames.empty()) {
        xlog::logi("[%s]: video jitter buffer, get frame, reset at frames=0, uid=%llu, last_play=%d, frames=%d",
                   "VJTBuffer::getFrame", ull(m_key.uid), static_cast<int>(m_lastPlayFrameId), 0);
    } else if (head()->isKeyFrame() && span <= m_policy.minDuration()) {
        xlog::logi("[%s]: video jitter buffer, get frame, restart at IFrame, uid=%llu, frame=%d, frames=%d",
                   "VJTBuffer::getFrame", ull(m_key.uid), static_cast<int>(m_frames.front().id),
                   static_cast<int>(m_frames.size()));
    } else {
        return;
    }
    logReset();
    m_waitingForStart = true;
    m_lastResetTime = vjtLocalNow();
    m_lastTrimTime = 0;
    m_trimTimes = 0;
    m_lastPlayStamp = 0;
    m_lastPlaySeq = 0;
    m_maxRecvSeq = 0;
    m_exceptionCount = 0;
}

// ---- drops, trimming and resets ----

void VJTBuffer::dropHead() {
    const uint32_t id = m_frames.front().id;
    VJTFrame* frame = head();
    if (frame->isKeyFrame()) {
        if (m_lastIFrameId != 0) {
            m_policy.onKeyFrameDropped();
            m_lastIFrameId = 0;
        }
    } else if (m_lastIFrameId != 0) {
        m_policy.onFrameDropped();
    }
    if (!m_droppedIds.contains(id)) {
        m_droppedIds.insert(id, NoValue());
    }
    m_frames.popFront();
    giveBack(frame);
}

void VJTBuffer::discardHead() {
    VJTFrame* frame = head();
    m_frames.popFront();
    giveBack(frame);
}

void VJTBuffer::noteDrops(bool hadChain, const char* why) {
    if (!hadChain || m_keyFrameNeeded || (!m_frames.empty() && head()->isKeyFrame())) {
        return;
    }
    m_keyFrameNeeded = true;
    xlog::logi("[%s]: video jitter buffer, reference chain broken (%s), key frame needed, uid=%llu, channel=%d, "
               "frames=%d",
               "VJTBuffer::noteDrops", why, ull(m_key.uid), m_channel, static_cast<int>(m_frames.size()));
}

int VJTBuffer::skipToNextIFrames() {
    xlog::logi("[%s]: video jitter buffer, skipToNextIFrames, uid=%llu, frames=%d", "VJTBuffer::skipToNextIFrames",
               ull(m_key.uid), static_cast<int>(m_frames.size()));
    int skipped = 0;
    while (!m_frames.empty() && !head()->isKeyFrame()) {
        const VJTFrame* frame = head();
        xlog::logi("[%s]: video jitter buffer, skip frame, uid=%llu, frameType=%d, frameId=%d",
                   "VJTBuffer::skipToNextIFrames", ull(m_key.uid), static_cast<int>(frame->picture().frameType),
                   static_cast<int>(m_frames.front().id));
        dropHead();
        ++skipped;
    }
    xlog::logi("[%s]: video jitter buffer, skipToNextIFrames, uid=%llu, skipped=%d, frames=%d",
               "VJTBuffer::skipToNextIFrames", ull(m_key.uid), skipped, static_cast<int>(m_frames.size()));
    return skipped;
}

void VJTBuffer::eat() {
    if (bufferedSpan() * 2 < 3 * m_policy.maxDuration()) {
        return;
    }
    for (std::size_t position = 0; position < m_frames.size() && position <= kEatDistance; ++position) {
        const VJTFrame* frame = m_frames.at(position).value.frame;
        if (frame->isComplete() && frame->isKeyFrame()) {
            xlog::logi("[%s]: video jitter buffer, eat to next I frame, uid=%llu, distance=%d, frames=%d",
                       "VJTBuffer::eat", ull(m_key.uid), static_cast<int>(position), static_cast<int>(m_frames.size()));
            skipToNextIFrames();
            return;
        }
    }
}

void VJTBuffer::trim() {
    // The span moves only when a frame enters or leaves the buffer, and most packets belong to a
    // frame already in it: while the frames and the limit are those of the last check that found
    // the span short of it, the answer stands, and the head frame's entry (often out of the cache
    // by now) is not read again.
    const uint64_t limit = m_policy.maxDuration();
    if (m_trimChecked.valid && m_trimChecked.edits == m_frames.edits() && m_trimChecked.limit == limit) {
        return;
    }
    if (bufferedSpan() * 2 < 3 * limit) {
        m_trimChecked = TrimCheck{true, m_frames.edits(), limit};
        return;
    }
    m_trimChecked.valid = false;
    const uint64_t now = vjtLocalNow();
    const bool hadChain = m_lastIFrameId != 0;
    if (now - m_lastTrimTime > kTrimWindowMs) {
        m_trimTimes = 0;
        m_lastTrimTime = now;
    } else if (++m_trimTimes >= kTrimsToReset) {
        xlog::logi("[%s]: video jitter buffer, trim for 10 times, reset, uid=%llu, frames=%d", "VJTBuffer::trim",
                   ull(m_key.uid), static_cast<int>(m_frames.size()));
        reset(true);
        noteDrops(hadChain, "reset");
        return;
    }
    xlog::logi("[%s]: video jitter buffer, trim for uid=%llu, dt=%d, duration=%llu, frames=%d, times=%d",
               "VJTBuffer::trim", ull(m_key.uid), m_key.dt, ull(bufferedSpan()), static_cast<int>(m_frames.size()),
               static_cast<int>(m_trimTimes));
    while (!m_frames.empty() && bufferedSpan() > m_policy.durationMs()) {
        const VJTFrame* first = head();
        if (first->isKeyFrame()) {
            if (first->isComplete()) {
                xlog::logi("[%s]: video jitter buffer, trim first IFrame (ready!!!!), don't trim!!! uid=%llu, "
                           "frameId=%d, frames=%d",
                           "VJTBuffer::trim", ull(m_key.uid), static_cast<int>(m_frames.front().id),
                           static_cast<int>(m_frames.size()));
            } else {
                xlog::logw("[%s]: video jitter buffer, trim first IFrame, uid=%llu, frameId=%d, frames=%d",
                           "VJTBuffer::trim", ull(m_key.uid), static_cast<int>(m_frames.front().id),
                           static_cast<int>(m_frames.size()));
            }
        }
        // Even a complete key frame goes: keeping it would leave the span over the limit, and ten
        // trims within a second would throw away the whole buffer.
        dropHead();
        skipToNextIFrames();
    }
    noteDrops(hadChain, "trim");
}

void VJTBuffer::logReset() const {
    xlog::logi("[%s]: video jitter reset, uid=%llu lastPlayFrameId=%u lastPlaySeq=%u jitterSize=%u", "VJTBuffer::reset",
               ull(m_key.uid), m_lastPlayFrameId, m_lastPlaySeq, static_cast<unsigned>(m_frames.size()));
}

void VJTBuffer::reset(bool clearAll) {
    logReset();
    m_waitingForStart = true;
    m_lastResetTime = vjtLocalNow();
    m_exceptionCount = 0;
    m_maxRecvSeq = 0;
    m_lastPlaySeq = 0;
    m_lastPlayStamp = 0;
    m_trimTimes = 0;
    m_lastTrimTime = 0;
    if (!clearAll) {
        return;
    }
    m_lastPlayFrameId = 0;
    // With every frame gone the reference chain is broken: play must start again at a key frame.
    m_lastIFrameId = 0;
    for (std::size_t i = 0; i < m_frames.size(); ++i) {
        giveBack(m_frames.at(i).value.frame);
    }
    m_frames.clear();
}

} // namespace video
} // namespace kelo
