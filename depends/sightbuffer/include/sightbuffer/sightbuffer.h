// Sightbuffer: the receive-side video jitter buffer.
//
// Every received video packet goes in through addPacket; the player threads ask getFrame, about
// every 15 ms per played stream, for the next complete frame of one user and channel. Inside,
// one jitter buffer per user id and channel assembles packets into frames, starts playing at a
// key frame, paces the release of camera frames and adapts its waiting to loss and round-trip
// time. Every operation may be called from any thread; none calls back into the caller.
//
// Time: every decision reads protoMonotonicTime64(), so a step of the wall clock never stalls
// the pacing or the waits. A caller that passes its own `now` to getFrame passes a reading of
// that same monotonic clock; 0 means "read it now".
#pragma once

#include <sightkit/video_stream.h>

#include <cstdint>

namespace kelo {
namespace video {

// Settings given to ISightbuffer::init. Sizes in bytes, pool sizes in entries.
struct SightbufferConfig {
    uint32_t max_frame_size = 0;         // raised to at least 524288; logged only
    uint32_t max_frame_pool_size = 90;   // free frames kept per size class
    uint32_t max_packet_size = 1500;     // payload capacity of a pooled packet, at least 1500
    uint32_t max_packet_pool_size = 200; // free packets kept
};

// Network status levels of getNetLevel and setNetStatus.
constexpr int kNetLevelNormal = 1;
constexpr int kNetLevelGood = 2;
constexpr int kNetLevelBest = 3;
constexpr int kNetLevelBad = 4;
constexpr int kNetLevelPoor = 5;
constexpr int kNetLevelBroken = 6;

class ISightbuffer {
public:
    // Applies the settings to the process-wide packet and frame pools.
    virtual void init(SightbufferConfig& config) = 0;
    // Does nothing: a user's buffer is made by its first packet.
    virtual void addUser(const UserKey& key, int channel) = 0;
    // Destroys the user's buffer of that channel.
    virtual void removeUser(const UserKey& key, int channel) = 0;
    // Copies the packet (fields and payload) before returning; a packet of a channel other than
    // 1 or 2, or one that does not fit its frame, is dropped with a log line.
    virtual void addPacket(const VideoStreamPacket& packet) = 0;
    // The next frame of frame->key.uid on frame->channel. On true the record holds the frame: a
    // record whose buffer holds any frame of the frame's size class (32768, 262144 or 524288
    // bytes) and at most 629145 bytes trades it for the frame's own, of at least that class,
    // instead of copying the bytes (its data pointer changes); any other record takes a copy and
    // is regrown with malloc/free when too small. Either way the record's buffer comes from
    // malloc, and the caller frees it with free. On false the record is unchanged.
    virtual bool getFrame(uint64_t now, VideoFrame* frame) = 0;
    // True once for each time the buffer of key's user on channel broke its reference chain since
    // the last call: it dropped frames the later ones refer to (a trim of a full buffer, a frame
    // given up on, a reset after a jump in the stream) and holds no key frame to play on from, so
    // nothing before the publisher's next key frame can be decoded. False when a complete key
    // frame came in meanwhile, and for a user without a buffer. Cheap while no buffer has broken
    // its chain (no lock is taken), so a player may ask after every refused getFrame.
    virtual bool takeKeyFrameNeed(const UserKey& key, int channel) {
        (void)key;
        (void)channel;
        return false;
    }
    // Hands the network status level and the round-trip time in ms to the user's buffers.
    virtual void setNetStatus(const UserKey& key, int status, int rtt) = 0;
    // 1 normal, 2 good, 3 best, 4 bad, 5 poor; 1 for a user without a buffer on that channel.
    virtual int getNetLevel(const UserKey& key, int channel) = 0;
    // Destroys every buffer and empties the frame pool.
    virtual void reset() = 0;
    virtual ~ISightbuffer() = default;
};

class SightbufferFactory {
public:
    // A new instance on every call.
    static ISightbuffer* CreateSightbufferInterface();
    // Destroys the instance; null is ignored.
    static void ReleaseSightbufferInterface(ISightbuffer* sdk);
};

} // namespace video
} // namespace kelo
