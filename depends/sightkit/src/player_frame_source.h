// PlayerFrameSource: the next picture of one user and channel for a player thread. It takes the
// next complete frame out of the jitter buffer, checks that no frame is missing since the last
// picture it handed out, decodes the frame into the player's picture buffer and asks the
// publisher for a key frame when the stream cannot be decoded until one comes.
//
// A missing frame makes every following delta frame useless until a key frame comes, so such
// frames are dropped and do not count as playable. Where the break is known, a key frame is asked
// for at once: the jitter buffer says it dropped frames the later ones refer to (a trim of a full
// buffer, a frame given up on), a frame comes after a gap, or the decoder fails on a frame (it
// then drops its references). Otherwise a stream that gave nothing playable for 1.5 s is asked
// (frames in order that give no picture: a decoder that has not had the key frame they refer
// to). Either way a stream is asked at most once per 1.5 s, and the silence is measured anew
// from each request.
//
// getFrame runs on the player threads, one call at a time per player; the table operations come
// from the player manager. The tables are under one lock, held only for a table access and never
// while the jitter buffer, the decoders, the delay statistics or the key-frame request are called.
// Times are monotonic milliseconds; the jitter buffer gets the same reading.
#pragma once

#include <sightkit/video_stream.h>

#include <cstdint>
#include <map>
#include <mutex>

namespace sightkit {

using kelo::video::VideoFrame;

class IPlayerHost;

class PlayerFrameSource {
public:
    // A stream that gave nothing playable for longer than this is asked for a key frame; no
    // stream is asked more often.
    static constexpr uint64_t kKeyFrameRequestMs = 1500;
    // Pictures with a longer side are not decoded: the announced size comes from the network.
    static constexpr uint32_t kMaxPictureSide = 4096;

    explicit PlayerFrameSource(IPlayerHost& host);
    PlayerFrameSource(const PlayerFrameSource&) = delete;
    PlayerFrameSource& operator=(const PlayerFrameSource&) = delete;

    // The next picture of picture.key's user on channel (1 camera, 2 shared screen), decoded
    // into picture, whose buffer is made to fit the picture (grown when too small, made smaller
    // when the picture takes less than half of it; a buffer it replaces is freed with
    // std::free); returns its length, or 0 for none.
    int32_t getFrame(uint8_t channel, VideoFrame& work, VideoFrame& picture);

    // A start of the user's channel: the next frame passes the continuity check whatever it is.
    void resetFrameId(uint8_t channel, uint64_t uid);
    // A stop of the user's channel.
    void forgetFrameTime(uint8_t channel, uint64_t uid);
    // A stop of every player of the channel.
    void clearFrameTimes(uint8_t channel);

    // The frame id of the last picture handed out (0: none since the start).
    uint32_t lastFrameId(uint8_t channel, uint64_t uid) const;
    bool hasFrameTime(uint8_t channel, uint64_t uid) const;

private:
    struct Tables {
        std::map<uint64_t, uint32_t> lastFrameIds;
        std::map<uint64_t, uint64_t> lastFrameTimes;
        std::map<uint64_t, uint64_t> lastRequestTimes;
    };
    static bool validChannel(uint8_t channel) { return channel == 1 || channel == 2; }
    Tables& tables(uint8_t channel) { return m_tables[channel == 2 ? 1 : 0]; }
    const Tables& tables(uint8_t channel) const { return m_tables[channel == 2 ? 1 : 0]; }
    // Nothing playable this time: a key-frame request when the stream has been silent too long.
    void checkStall(uint8_t channel, const kelo::video::UserKey& key, uint64_t now);
    // The stream cannot be decoded before a key frame: a request now, unless one went within
    // kKeyFrameRequestMs.
    void requestAtOnce(uint8_t channel, const kelo::video::UserKey& key, uint64_t now, const char* why);
    int32_t decode(uint8_t channel, VideoFrame& work, VideoFrame& picture);
    static void fitPictureBuffer(VideoFrame& picture, uint32_t need);

    IPlayerHost& m_host;
    mutable std::mutex m_mutex; // guards both channels' tables
    Tables m_tables[2];
};

} // namespace sightkit
