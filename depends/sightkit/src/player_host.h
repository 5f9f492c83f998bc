// What the players of remote video and their manager need of the library that owns them, and
// the seam through which the manager drives RTMP players.
//
// The owner (the library object) implements IPlayerHost; the frame source, the player threads
// and the player manager reach the jitter buffer, the decoders, the key-frame request, the
// session registry, the network figures and the stream addresses through it. Every operation
// may be called from any player thread or from the manager's callers, and must not call back
// into the players.
#pragma once

#include "video_context.h"

#include <sightkit/video_stream.h>
#include <sightkit/video_widget.h>

#include <cstdint>
#include <functional>
#include <string>

namespace kelo {
namespace video {
class ISightbuffer;
}
} // namespace kelo

namespace sightkit {

using kelo::video::IVideoWidget;
using kelo::video::UserKey;

class VideoDecoderMgr;
class VideoDelayStat;

// One direction's network figures as the overlay shows them.
struct NetFigures {
    int status = 0;     // level 1 to 5
    int bitrate = 0;    // bits per second
    int maxBitrate = 0; // bits per second
    int score = 0;      // 0 to 100
};

class IPlayerHost {
public:
    // The frame source.
    virtual kelo::video::ISightbuffer* jitterBuffer() = 0;
    virtual VideoDecoderMgr& decoderMgr() = 0;
    virtual VideoDelayStat& delayStat() = 0;
    // Asks the publisher of uid on device type dt for a key frame.
    virtual void sendFIR(uint64_t uid, uint16_t dt) = 0;

    // The player threads.
    virtual VideoContext& playerContext() = 0;
    virtual bool isDebugInfoEnabled() = 0;
    virtual NetFigures netFigures(bool download) = 0;
    // A player's error code, handed to the library listener as a capture error would be.
    virtual void onPlayError(int code) = 0;

    // The manager's switches between the video proxy and RTMP: the user's stream address.
    virtual std::string switchToVPSource(uint64_t uid, bool isPpt) = 0;
    virtual std::string switchToRtmpSource(uint64_t uid, bool isPpt) = 0;

protected:
    ~IPlayerHost() = default;
};

// An RTMP player as the manager drives it: the RTMP library's player behind a small adapter.
class IRtmpStreamPlayer {
public:
    virtual ~IRtmpStreamPlayer() = default;
    virtual void setPlayWidget(IVideoWidget* widget) = 0;
    // 0 when started (or already playing that address), -1 for an empty address.
    virtual int startPlay(const std::string& url, int type) = 0;
    // Waits a bounded time for the play loop to end; 0 stopped, -1 not running.
    virtual int stopPlay() = 0;
    virtual bool isPlaying() = 0;
};

// How RTMP players are made and given back: the RTMP library's players unless a test says
// otherwise. A null player from create leaves the member without a player.
struct RtmpPlayerFactory {
    std::function<IRtmpStreamPlayer*(const UserKey&)> create;
    std::function<void(IRtmpStreamPlayer*)> release;

    static RtmpPlayerFactory streamkit();
};

} // namespace sightkit
