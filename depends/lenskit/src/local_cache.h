// The self-preview cache: a short queue of the own raw pictures, filled by a capture thread and
// drained by a caller that takes pictures and hands them back. Every operation holds the cache's
// own lock; a manager that calls in under its own lock takes that one first.
#pragma once

#include <sightkit/video_stream.h>

#include <norvicore/thread.h>

#include <cstdint>
#include <deque>

namespace kelo {
namespace video {

class LocalCache {
public:
    static constexpr size_t kMaxCached = 5;
    static constexpr size_t kMaxFree = 3;

    LocalCache() = default;
    ~LocalCache();
    LocalCache(const LocalCache&) = delete;
    LocalCache& operator=(const LocalCache&) = delete;

    // Copies one picture in. A full cache keeps its oldest pictures and drops the new one.
    void cacheSelfPacket(int format, int width, int height, const unsigned char* data, int len);
    // Copies the oldest picture into frame (its data buffer is replaced with malloc when its
    // capacity differs); the bytes copied, or 0 with frame untouched when nothing is cached.
    int getSelfPacket(VideoFrame* frame);
    // Takes back the picture with frame's frameId; unknown ids change nothing.
    void freeSelfPacket(const VideoFrame* frame);
    void clearSelfBuffer();

    size_t cachedCount();
    size_t freeCount();

private:
    static void destroy(VideoFrame* frame);
    void recycle(VideoFrame* frame);

    uint32_t m_lastFormat = 0;
    Mutex m_mutex;
    std::deque<VideoFrame*> m_cached; // oldest first
    std::deque<VideoFrame*> m_free;
    uint32_t m_count = 0;             // pictures cached since construction; the next frameId
};

} // namespace video
} // namespace kelo
