/*
 * Queues copies of raw pictures for one taker at a time and reuses their memory. A picture enters
 * through cacheSelfPacket(), is copied out by getSelfPacket() and stays at the front of the queue
 * until freeSelfPacket() names its frameId, so a caller that skips that last step gets the same
 * picture again. Released frames wait in m_free, where the next cacheSelfPacket() looks before it
 * allocates. The deques own their frames, and a frame is in one of them at a time.
 */
#include "local_cache.h"

#include <journal/xlog.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace kelo {
namespace video {

LocalCache::~LocalCache() { clearSelfBuffer(); }

// The struct comes from new and its buffer from malloc, so each needs its own kind of release. The
// caller must take the pointer out of its deque, or clear the deque, before the lock is let go.
void LocalCache::destroy(VideoFrame* frame) {
    std::free(frame->data);
    delete frame;
}

// Keeps a frame for reuse while fewer than kMaxFree wait, otherwise frees it. Lock held.
void LocalCache::recycle(VideoFrame* frame) {
    if (m_free.size() < kMaxFree) {
        m_free.push_back(frame);
    } else {
        destroy(frame);
    }
}

void LocalCache::cacheSelfPacket(int format, int width, int height, const unsigned char* data, int len) {
    AutoLockWrap lock(&m_mutex);
    if (width <= 0 || height <= 0 || len <= 0 || data == nullptr) {
        xlog::loge("[%s]: cacheSelfPacket,err params", "LocalCache::cacheSelfPacket");
        return;
    }
    if (m_cached.size() >= kMaxCached) {
        // Nobody took the pictures cached: the new one is dropped before it costs a copy or a
        // frame (its number is spent all the same).
        ++m_count;
        return;
    }
    VideoFrame* frame = nullptr;
    if (!m_free.empty()) {
        frame = m_free.front();
        m_free.pop_front();
    } else {
        xlog::logi("[%s]: cacheSelfPacket, alloc new frame, len=%d, width=%d, format=%d, packets=%d",
                   "LocalCache::cacheSelfPacket", len, width, format, static_cast<int>(m_cached.size()));
        // The buffer gets the larger of an I420 picture's size and len, so other formats fit too.
        // For 640 x 480 that is 460800 bytes, but a len of 921600 wins over it. The product is
        // taken in 64 bits because width * height could overflow an int.
        const int64_t picture = static_cast<int64_t>(width) * height * 3 / 2;
        const uint32_t size = static_cast<uint32_t>(std::max<int64_t>(picture, len));
        frame = new VideoFrame();
        frame->data = static_cast<uint8_t*>(std::malloc(size));
        frame->len = size;
        if (frame->data == nullptr) {
            delete frame;
            return;
        }
    }
    // In a reused frame len still tells the size of the picture it held last, which its buffer is
    // known to hold. A longer picture gets a new buffer; the old bytes are not needed, so free and
    // malloc do instead of realloc.
    if (frame->len < static_cast<uint32_t>(len)) {
        std::free(frame->data);
        frame->data = static_cast<uint8_t*>(std::malloc(static_cast<size_t>(len)));
        if (frame->data == nullptr) {
            delete frame;
            return;
        }
    }
    std::memcpy(frame->data, data, static_cast<size_t>(len));
    frame->len = static_cast<uint32_t>(len);
    frame->width = static_cast<uint32_t>(width);
    frame->height = static_cast<uint32_t>(height);
    frame->format = static_cast<uint32_t>(format);
    m_lastFormat = frame->format;
    // Dropped pictures use up numbers as well: with 1 to 5 waiting, a sixth is dropped as 6 and
    // the next one stored becomes 7. A gap in frameId therefore marks pictures lost to a full
    // queue.
    frame->frameId = ++m_count;
    m_cached.push_back(frame);
    if (m_count <= 2 || m_count % 1000 == 0) {
        xlog::log("[%s]: cacheSelfPacket, len=%d, width=%d, format=%d, packets=%d", "LocalCache::cacheSelfPacket", len,
                  width, format, static_cast<int>(m_cached.size()));
    }
}

int LocalCache::getSelfPacket(VideoFrame* frame) {
    AutoLockWrap lock(&m_mutex);
    if (m_cached.empty() || frame == nullptr) {
        return 0;
    }
    // The picture is read in place and not removed. The lock is held until the copy is done, so
    // freeSelfPacket() or clearSelfBuffer() cannot free it meanwhile.
    const VideoFrame* cached = m_cached.front();
    if (frame->capacity != cached->len || frame->data == nullptr) {
        xlog::logi("[%s]: frame->capacity != pCache->len. new buffer frame->capacity=%d, pCache->len=%d, "
                   "pCache->format=%d, pCache->width=%d, pCache->height=%d",
                   "LocalCache::getSelfPacket", frame->capacity, cached->len, cached->format, cached->width,
                   cached->height);
        // The caller's buffer must come from malloc or be null, since it is freed here. If the new
        // allocation fails, capacity drops to 0 to match the null data, and the next call tries
        // again.
        std::free(frame->data);
        frame->data = static_cast<uint8_t*>(std::malloc(cached->len));
        frame->capacity = frame->data != nullptr ? cached->len : 0;
        if (frame->data == nullptr) {
            return 0;
        }
    }
    std::memcpy(frame->data, cached->data, cached->len);
    frame->frameType = cached->frameType;
    frame->frameId = cached->frameId;
    frame->len = cached->len;
    frame->format = cached->format;
    frame->width = cached->width;
    frame->height = cached->height;
    if (frame->frameId % 200 == 0) {
        xlog::logi("[%s]: getSelfPacket seq=%d, len=%d, format=%d, frame=%p, packets=%d", "LocalCache::getSelfPacket",
                   frame->frameId, frame->len, frame->format, static_cast<void*>(frame),
                   static_cast<int>(m_cached.size()));
    }
    return static_cast<int>(frame->len);
}

void LocalCache::freeSelfPacket(const VideoFrame* frame) {
    AutoLockWrap lock(&m_mutex);
    if (frame == nullptr) {
        return;
    }
    // The search goes by frameId and not by pointer, because the caller holds a copy. It also
    // finds a picture that is no longer at the front.
    auto it = std::find_if(m_cached.begin(), m_cached.end(),
                           [&](const VideoFrame* cached) { return cached->frameId == frame->frameId; });
    if (it == m_cached.end()) {
        return;
    }
    VideoFrame* found = *it;
    m_cached.erase(it);
    recycle(found);
}

void LocalCache::clearSelfBuffer() {
    AutoLockWrap lock(&m_mutex);
    const int freeFrames = static_cast<int>(m_free.size());
    const int cachedFrames = static_cast<int>(m_cached.size());
    xlog::logi("[%s]: start clear self buffer:%d,%d", "LocalCache::clearSelfBuffer", freeFrames, cachedFrames);
    // Both deques hold dangling pointers from here until they are cleared below, which the lock
    // hides from other callers. m_count is not reset, so numbering goes on after a clear and an id
    // taken before it does not match a newer picture.
    for (VideoFrame* frame : m_cached) {
        destroy(frame);
    }
    for (VideoFrame* frame : m_free) {
        destroy(frame);
    }
    xlog::logi("[%s]: end clear self buffer:%d,%d", "LocalCache::clearSelfBuffer", freeFrames, cachedFrames);
    m_cached.clear();
    m_free.clear();
}

size_t LocalCache::cachedCount() {
    AutoLockWrap lock(&m_mutex);
    return m_cached.size();
}

size_t LocalCache::freeCount() {
    AutoLockWrap lock(&m_mutex);
    return m_free.size();
}

} // namespace video
} // namespace kelo
