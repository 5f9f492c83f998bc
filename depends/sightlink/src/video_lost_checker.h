// Loss detection of received video streams: gaps in the sequence numbers become lost entries,
// which are requested from the proxy a limited number of times, spaced by the round-trip time,
// and finally given up and counted as lost for the download rating.
//
// On a good network only key-frame packets are requested at once; a lost packet of another
// frame is left to its group's parity packet, and requested only when the group is over and
// the parity did not bring it back (two losses in one group, or the parity lost as well), or
// when the group is still open kParityWaitMaxMs after the loss was seen.
//
// Runs under the link's lock (socket thread, or the worker for rebuilt packets), so it has no
// lock of its own. Times are local monotonic milliseconds handed in by the caller.
#pragma once

#include "video_packet.h"

#include <cstdint>
#include <map>
#include <memory>
#include <set>

namespace sightlink {

// What the checkers need of their link.
class ILossContext {
public:
    virtual ~ILossContext() = default;
    virtual uint32_t getRto() = 0;
    virtual uint32_t getLastRtt() = 0;
    virtual uint32_t getSrtt() = 0;
    virtual int downloadScore() = 0;       // 0..100
    virtual uint32_t downloadStatus() = 0; // 1..5
    virtual void onLostGivenUp(uint64_t now) = 0;
};

class VideoLostChecker {
public:
    static constexpr uint32_t kMaxEntries = 100;
    static constexpr uint32_t kResetAbove = 200;
    static constexpr uint32_t kMaxKeySeqs = 1000;
    // A lost packet is asked for again for at most this long; KELO_VIDEO_RESEND_GIVE_UP_MS
    // (1 to 60000) sets another bound, e.g. for a test on a machine too loaded to keep it.
    static constexpr uint64_t kGiveUpAfterMs = 1200;
    static constexpr uint32_t kKeyTries = 6;
    static constexpr uint32_t kOtherTries = 2;
    // The parity goes out only after its group's tenth packet. A sparse stream (a slow or
    // starved camera, one packet a frame) takes a second and more to fill a group, longer than
    // a player waits for a missing frame: a loss is not left to the parity for longer than this.
    static constexpr uint64_t kParityWaitMaxMs = 300;

    struct Entry {
        bool isKey = false;
        uint64_t firstLost = 0;
        uint64_t lastRequest = 0;
        uint32_t tries = 0;
        // Under the key-frame-only rule: the wait for the parity's rebuild ended (the entry's
        // FEC group was seen over, and the first request waits a little from then; or the
        // group stayed open too long, and it is due at once).
        bool parityWaitOver = false;
    };

    VideoLostChecker(ILossContext& context, uint64_t uid, uint8_t channel, uint8_t layer);

    // One received packet of the stream: uid, seq, frameId, packets, baseSeq, frameType, stamp,
    // recvTime and resend are read.
    void update(const VideoPacket& packet);
    // Sequence numbers to request now (at most maximum + 1 per scan).
    void getLostSeqs(uint64_t now, std::set<uint32_t>& out, uint32_t maximum);
    void reset();

    const std::map<uint32_t, Entry>& entries() const { return m_lost; }
    uint32_t lastSeq() const { return m_lastSeq; }

private:
    void addGap(const VideoPacket& packet);
    void trim();
    // Whether a lost packet outside the key frame is past its parity's help and may be requested.
    bool parityMissed(uint32_t seq, Entry& entry, uint64_t now);

    ILossContext& m_context;
    uint64_t m_uid;
    uint8_t m_channel;
    uint8_t m_layer;
    std::map<uint32_t, Entry> m_lost;
    uint32_t m_lastSeq = 0;
    uint64_t m_lastStamp = 0;
    uint32_t m_oddCount = 0;
    uint32_t m_keyFrameId = 0;
    std::set<uint32_t> m_keySeqs;
    uint64_t m_manyLostStamp = 0;
    uint64_t m_lastCheck = 0;
    uint64_t m_giveUpAfterMs;
};

class VideoLostMgr {
public:
    explicit VideoLostMgr(ILossContext& context) : m_context(context) {}

    void update(const VideoPacket& packet);
    void getLostSeqs(uint64_t uid, uint64_t now, uint8_t channel, uint8_t layer,
                     std::set<uint32_t>& out, uint32_t maximum);
    void reset(uint64_t uid, uint8_t channel);
    void clear();

    VideoLostChecker* find(uint64_t uid, uint8_t channel, uint8_t layer);

private:
    ILossContext& m_context;
    std::map<uint64_t, std::map<uint8_t, std::map<uint8_t, std::unique_ptr<VideoLostChecker>>>> m_checkers;
};

} // namespace sightlink
