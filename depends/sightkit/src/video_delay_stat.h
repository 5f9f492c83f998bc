// VideoDelayStat: the capture stamp of every received video frame, kept per publisher, channel
// and layer, so that a player can tell how long a frame took to reach it. The receive path
// records each packet (the first packet of a frame fixes its stamp); the player's frame source
// looks a frame up when it takes it out of the jitter buffer.
//
// addStamp runs on the transport's socket thread or worker, getStamp on the player threads; one
// lock serialises them. At most kMaxFrames records are kept per publisher, channel and layer, and
// a stream's records go when its player stops.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <tuple>

namespace sightkit {

class VideoDelayStat {
public:
    static constexpr std::size_t kMaxFrames = 2000;

    void addStamp(uint64_t uid, uint8_t channel, uint32_t layer, uint32_t frameId, uint64_t stamp);
    // The recorded capture stamp of the frame, or 0 when it was never recorded (or dropped).
    uint64_t getStamp(uint64_t uid, uint8_t channel, uint32_t layer, uint32_t frameId);

    // Drops the records of every layer of this publisher's channel: its player stopped, and the
    // next one starts from a new key frame.
    void forget(uint64_t uid, uint8_t channel);

    // Records kept for this publisher, channel and layer.
    std::size_t frameCount(uint64_t uid, uint8_t channel, uint32_t layer) const;

private:
    // The layer counts as its low 8 bits in the key.
    using StreamKey = std::tuple<uint64_t, uint8_t, uint8_t>;

    mutable std::mutex m_mutex;
    std::map<StreamKey, std::map<uint32_t, uint64_t>> m_stamps; // frameId to stamp, per stream
};

} // namespace sightkit
