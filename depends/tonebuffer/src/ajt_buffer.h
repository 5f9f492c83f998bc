// One member's audio jitter buffer: encoded 20-ms frames ordered by sequence number, released one
// per playout tick, waited for when missing and the buffer is short, paced when it is too full,
// with silence and surplus frames eaten to bring the delay down. No lock of its own: the manager
// calls it under its mutex only.
#pragma once

#include "ajt_frame.h"
#include "ajt_policy.h"
#include "ajt_tracking.h"

#include <sightkit/video_stream.h>

#include <cstdint>
#include <map>
#include <set>
#include <string>

namespace kelo {
namespace video {

class AJTBuffer {
public:
    static constexpr uint64_t kFrameMs = 20;
    static constexpr uint32_t kMaxJump = 200;
    static constexpr int kMaxErrors = 5;
    static constexpr std::size_t kMaxEaten = 100;

    explicit AJTBuffer(const UserKey& key);
    ~AJTBuffer();
    AJTBuffer(const AJTBuffer&) = delete;
    AJTBuffer& operator=(const AJTBuffer&) = delete;

    // Takes the frame over: stores it, or gives it back to the pool when it is rejected.
    void addFrame(uint64_t stamp, AJTFrame* frame);
    // The frame to play at now, or null; the caller returns a released frame to the pool.
    AJTFrame* getFrame(uint64_t now);
    std::string statText() { return m_stat.toJson(); }
    bool talking(uint64_t now) const { return m_predict.isTalking(now); }
    void reset(bool dropFrames);
    void setRtt(uint32_t rtt) { m_policy.setRtt(rtt); }

    std::size_t frameCount() const { return m_frames.size(); }
    bool isWaitingToStart() const { return m_waitingToStart; }
    uint32_t lastPlaySeq() const { return m_lastPlaySeq; }
    const AJTPolicy& policy() const { return m_policy; }
    const std::set<uint32_t>& eaten() const { return m_eaten; }

private:
    uint64_t span() const;
    bool reject(AJTFrame* frame);
    bool shouldWait(uint64_t now, uint32_t want, const AJTFrame& first);
    void eat(uint64_t now, int maxEat);
    void eat1Of6();
    void trim(int n);
    void dropFrame(std::map<uint32_t, AJTFrame*>::iterator it, bool remember);
    void markRestart();

    UserKey m_key;
    std::map<uint32_t, AJTFrame*> m_frames;
    std::set<uint32_t> m_eaten;
    AJTPolicy m_policy;
    AJTWaitCtl m_waitCtl;
    AJTPredict m_predict;
    AJTStatmgr m_stat;
    int m_errorCount = 0;
    bool m_waitingToStart = true;
    uint64_t m_lastResetTime = 0;
    uint32_t m_maxRecvSeq = 0;
    uint32_t m_lastPlaySeq = 0;
    uint64_t m_lastPlayStamp = 0;
    uint64_t m_lastAdjustStamp = 0;
};

} // namespace video
} // namespace kelo
