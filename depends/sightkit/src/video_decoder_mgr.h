// VideoDecoderMgr: every video decoder of the library, one per user (uid and device type) and
// channel, made on the first frame that needs it and kept until its player stops, the user
// leaves, the library is reset for the user, or closeAll.
//
// The player threads decode through it. Each decoder has a lock of its own, held across its
// decode, so the players of different streams decode side by side while a close waits for the
// decode in progress on the decoder it releases; the manager's own lock guards only the map.
// Once closeAll has run nothing is made or decoded again.
#pragma once

#include <sightkit/video_stream.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

namespace kelo {
namespace video {
class IVideoDecoder;
}
} // namespace kelo

namespace sightkit {

using kelo::video::UserKey;

// How decoders are made and given back; the codec layer's factory unless a test says otherwise.
struct DecoderFactory {
    std::function<kelo::video::IVideoDecoder*(const UserKey&)> create;
    std::function<void(kelo::video::IVideoDecoder*)> release;

    static DecoderFactory codecLayer();
};

class VideoDecoderMgr {
public:
    explicit VideoDecoderMgr(DecoderFactory factory = DecoderFactory::codecLayer());
    ~VideoDecoderMgr();
    VideoDecoderMgr(const VideoDecoderMgr&) = delete;
    VideoDecoderMgr& operator=(const VideoDecoderMgr&) = delete;

    // Decodes one frame of the user's channel into out, whose size *outSize gives; the picture
    // never goes past it. Returns the picture's length, 0 for no picture (no decoder, a unit
    // without a picture yet), or the decoder's negative kCodecError* value: kCodecErrorCodec
    // when the data could not be decoded (the decoder then drops its references).
    int32_t decode(int32_t* outType, const UserKey& key, uint8_t channel, const uint8_t* data, uint32_t len,
                   uint32_t width, uint32_t height, uint8_t* out, int32_t* outSize, int32_t frameType);
    // Releases every decoder of the user (all channels).
    void close(const UserKey& key);
    // Releases the user's decoder of one channel (its player stopped); a later frame of that
    // channel makes a new one.
    void close(const UserKey& key, uint8_t channel);
    // Releases every decoder; no decoder is made or used afterwards.
    void closeAll();

    // Users and decoders kept now (entries whose creation failed count as decoders).
    std::size_t userCount() const;
    std::size_t decoderCount() const;

private:
    struct Slot;
    using Slots = std::map<uint8_t, std::shared_ptr<Slot>>;

    void releaseSlots(const UserKey& key, Slots& slots, const char* method, const char* line);

    const DecoderFactory m_factory;
    mutable std::mutex m_mutex; // guards the map and the released mark
    std::map<UserKey, Slots> m_decoders;
    bool m_bReleased = false;
};

} // namespace sightkit
