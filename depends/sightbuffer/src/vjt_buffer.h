// The jitter buffer of one user and channel: assembles packets into frames, starts playing at a
// key frame once enough is buffered, paces camera frames against the policy's target span, waits
// a bounded time for missing or incomplete frames and falls back to the next key frame when it
// lags too far. Not locked on its own: the manager calls it under its lock.
#pragma once

#include "vjt_order.h"
#include "vjt_policy.h"
#include "vjt_wait_ctl.h"

#include <sightkit/video_stream.h>

#include <cstdint>

namespace kelo {
namespace video {

class VJTFrame;

// The network level of a policy score: 3 best, 2 good, 1 normal, 4 bad, 5 poor.
int netLevelFromScore(int score);

class VJTBuffer {
public:
    // packetSize: the payload limit in force, owned by the manager and read under its lock; null
    // takes the packet pool's.
    VJTBuffer(const UserKey& key, int channel, const uint32_t* packetSize = nullptr);
    ~VJTBuffer();
    VJTBuffer(const VJTBuffer&) = delete;
    VJTBuffer& operator=(const VJTBuffer&) = delete;

    void addPacket(const VideoStreamPacket& packet);
    // Writes the next frame into out when one may go now (now: local monotonic milliseconds).
    bool getFrame(uint64_t now, VideoFrame* out);
    int netLevel() const { return netLevelFromScore(m_policy.netscore()); }
    void setNetStatus(int status, int rtt) { m_policy.setNetStatus(status, rtt); }

    // Local times [from, until) at which getFrame surely refuses and changes nothing, as things
    // stand: a buffer without frames, one still building its cushion, or a camera stream paced
    // until its next frame is due. Empty (from == until) when no such span is known.
    struct Refusal {
        uint64_t from = 0;
        uint64_t until = 0;
    };
    Refusal refusal() const;

    const UserKey& key() const { return m_key; }
    const VJTPolicy& policy() const { return m_policy; }
    VJTPolicy& policy() { return m_policy; }
    const VJTWaitCtl& waitCtl() const { return m_waitCtl; }
    std::size_t frameCount() const { return m_frames.size(); }
    bool isWaitingForStart() const { return m_waitingForStart; }
    uint32_t lastPlayFrameId() const { return m_lastPlayFrameId; }
    uint32_t lastIFrameId() const { return m_lastIFrameId; }
    uint32_t exceptionCount() const { return m_exceptionCount; }
    uint8_t fps() const { return m_fps; }
    // True when the buffer broke its reference chain since the last takeKeyFrameNeed: it dropped
    // frames the later ones refer to (a trim, a frame given up on, a reset after a jump) and holds
    // no key frame to play on from, so nothing before the publisher's next key frame can be
    // decoded. A complete key frame arriving meanwhile withdraws it.
    bool keyFrameNeeded() const { return m_keyFrameNeeded; }
    bool takeKeyFrameNeed() {
        const bool needed = m_keyFrameNeeded;
        m_keyFrameNeeded = false;
        return needed;
    }
    // Stamp of the newest frame less that of the head frame; 0 when empty.
    uint64_t bufferedSpan() const;

private:
    bool isCamera() const { return m_channel == kVideoChannelCamera; }
    bool isExpired(const VideoStreamPacket& packet) const;
    void onExpired(const VideoStreamPacket& packet);
    void countAnomaly();
    void admit(const VideoStreamPacket& packet);

    // The pace's bar for a camera frame with that span buffered: a frame may go once ten times
    // the milliseconds since the last release reach it.
    double paceBar(uint64_t span) const;
    // The span of times the pace alone refuses, from the last release on.
    Refusal paceRefusal(uint64_t span) const;
    bool paceAllows(uint64_t span, uint64_t now) const;
    // Rule of waiting for a missing or incomplete frame id; limit bounds the first wait.
    bool shouldWait(uint32_t id, uint64_t span, uint64_t limit);
    bool release(uint64_t now, uint64_t span, VideoFrame* out);
    bool copyOut(VJTFrame& frame, VideoFrame* out) const;
    uint32_t packetSizeLimit() const;
    VJTFrame* head() const { return m_frames.front().value.frame; }
    void maybeRestart(uint64_t now, uint64_t span);

    // A free frame for a frame of size bytes: the buffer's spare when it is of the class the pool
    // would serve, else one from the pool (null when none).
    VJTFrame* takeFrame(uint64_t size);
    // A frame no longer in the buffer: kept as the spare, or given back to the pool.
    void giveBack(VJTFrame* frame);

    // Removes the head frame as a drop: its id is skipped when the play position reaches it.
    void dropHead();
    // Removes the head frame without counting it anywhere.
    void discardHead();
    int skipToNextIFrames();
    // After frames were dropped: when play had a reference chain (hadChain) and no key frame is
    // left at the head to start a new one, a key frame is needed.
    void noteDrops(bool hadChain, const char* why);
    void eat();
    void trim();
    void reset(bool clearAll);
    void logReset() const;

    UserKey m_key;
    int m_channel;
    VJTPolicy m_policy;
    VJTWaitCtl m_waitCtl;
    const uint32_t* m_packetSize;
    struct FrameRef {
        VJTFrame* frame;
        uint64_t stamp; // the frame's stamp, read for the span without touching the frame
    };
    IdRing<FrameRef> m_frames;
    // The frames (by the ring's edit count) and the limit of trim's last check that left the
    // buffer alone.
    struct TrimCheck {
        bool valid = false;
        uint32_t edits = 0;
        uint64_t limit = 0;
    };
    TrimCheck m_trimChecked;
    // One cleared frame kept back from the pool: a stream's next frame mostly needs one of the
    // class its last one had, and taking it here spares the pool's lock on every frame.
    VJTFrame* m_spare = nullptr;
    struct NoValue {};
    IdRing<NoValue> m_droppedIds;
    bool m_waitingForStart = true;
    bool m_keyFrameNeeded = false;
    uint64_t m_lastResetTime = 0;
    uint32_t m_exceptionCount = 0;
    uint32_t m_lastIFrameId = 0;
    uint32_t m_maxRecvSeq = 0;
    uint32_t m_lastPlayFrameId = 0;
    uint64_t m_lastPlayStamp = 0;
    uint64_t m_lastPlayTime = 0;
    uint64_t m_lastArrivalTime = 0; // the clock at the latest new frame's first packet
    uint32_t m_lastPlaySeq = 0;
    uint8_t m_fps = 25;
    float m_intervalPerFrame = 40.0f;
    uint64_t m_lastTrimTime = 0;
    // How long (in the stream's time buffered behind it) a frame still missing packets is waited
    // for before it is dropped; 0: three hold units, at most the longest duration.
    uint64_t m_lateFrameLimitMs = 0;
    uint32_t m_trimTimes = 0;
    // The pace's refusal with the inputs it came from (paceBar reads only these and the
    // channel's constant hold unit).
    struct PaceMemo {
        bool valid = false;
        uint64_t span = 0;
        uint64_t target = 0;
        float interval = 0;
        uint64_t lastPlayTime = 0;
        Refusal refusal;
    };
    mutable PaceMemo m_paceMemo;
};

} // namespace video
} // namespace kelo
