// The members' audio decoders, one per uid, made through the codec layer.
#pragma once

#include <norvicore/thread.h>
#include <sightkit/video_stream.h>

#include <cstdint>
#include <map>

namespace kelo {
namespace audio {
class IAudioDecoder;
}

namespace video {

class AJTDecoderMgr {
public:
    static constexpr int kErrorOpenFailed = -101;

    AJTDecoderMgr() = default;
    ~AJTDecoderMgr();
    AJTDecoderMgr(const AJTDecoderMgr&) = delete;
    AJTDecoderMgr& operator=(const AJTDecoderMgr&) = delete;

    // Replaces any decoder of the uid with a new one; 0, or kErrorOpenFailed (none kept).
    int open(const UserKey& key, uint32_t sampleRate, uint8_t channels);
    // PCM bytes written into out, or 0 without a decoder of the uid or on a bad packet.
    int decode(const UserKey& key, const void* data, int len, void* out, int outCapacity);
    int close(const UserKey& key);
    bool has(uint64_t uid);

private:
    struct Entry {
        UserKey key;
        audio::IAudioDecoder* decoder = nullptr;
    };

    Mutex m_mutex;
    std::map<uint64_t, Entry> m_decoders;
};

} // namespace video
} // namespace kelo
