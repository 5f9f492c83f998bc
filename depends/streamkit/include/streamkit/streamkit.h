// Streamkit: RTMP streaming of the video libraries. An RTMP player pulls one member's stream
// from the RTMP stream service, decodes it and hands the pictures to a video tile; an RTMP
// publisher sends H.264 access units to an RTMP server.
#pragma once

#include <sightkit/video_stream.h>
#include <sightkit/video_widget.h>

#include <string>

namespace kelo {
namespace video {

// Registered with a player; the player makes no call through it.
class IRtmpPlayerListener {
public:
    virtual ~IRtmpPlayerListener() = default;
    virtual void onRtmpPlayerEvent(int event) = 0;
};

class IRtmpPlayer {
public:
    virtual void setListener(IRtmpPlayerListener* listener) = 0;
    // Where pictures and debug lines go; null drops the pictures.
    virtual void setPlayWidget(IVideoWidget* widget) = 0;
    // 0 when started (or already playing that URL), -1 for an empty URL.
    virtual int startPlay(std::string url, int type) = 0;
    // 0 when stopped (or the wait ran out), -1 when not running or already stopping.
    virtual int stopPlay() = 0;
    virtual bool isPlaying() = 0;
    virtual void setDebugEnable(bool on) = 0;
    virtual ~IRtmpPlayer() = default;
};

// Registered with a publisher; the publisher makes no call through it.
class IRtmpPublisherListener {
public:
    virtual ~IRtmpPublisherListener() = default;
};

class IRtmpPublisher {
public:
    virtual void setListener(IRtmpPublisherListener* listener) = 0;
    // Replaces any running publication with one to url; 0.
    virtual int start(std::string url) = 0;
    virtual int stop() = 0;
    virtual bool isRunning() = 0;
    virtual int flush() = 0;
    // Queues one H.264 access unit (Annex B) for sending; 0.
    virtual int pushFrame(const unsigned char* data, int len) = 0;
    virtual ~IRtmpPublisher() = default;
};

class StreamkitFactory {
public:
    static IRtmpPlayer* CreateRtmpPlayer(UserKey key);
    static void ReleaseRtmpPlayer(IRtmpPlayer* player);
    static IRtmpPublisher* CreateRtmpPublisher();
    static void ReleaseRtmpPublisher(IRtmpPublisher* publisher);
};

} // namespace video
} // namespace kelo
