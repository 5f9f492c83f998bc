/*
 * Fills frames of fixed capacity and recycles them in two sizes, so that a steady stream needs few
 * allocations. A frame leaves the pool through get, belongs to its holder, and comes back through
 * free, which keeps or deletes it.
 */
#include "rtmp_video_frame.h"

#include <journal/xlog.h>

#include <cstring>

namespace kelo {
namespace video {

// The buffer never grows: data longer than the capacity is refused and the frame stays as it was.
bool RtmpVideoFrame::assign(uint64_t ts, const uint8_t* bytes, uint32_t len) {
    if (len > capacity) {
        xlog::loge("[%s]: rtmp frame assign, capacity<size, size=%d, capacity=%d", "RtmpVideoFrame::assign",
                   static_cast<int>(len), static_cast<int>(capacity));
        return false;
    }
    timestamp = ts;
    if (len > 0) {
        std::memcpy(data.data(), bytes, len);
    }
    size = len;
    return true;
}

// Deletes only the frames handed back; those still out are their holders' to delete.
RtmpVideoFramePool::~RtmpVideoFramePool() {
    for (RtmpVideoFrame* frame : m_large) {
        delete frame;
    }
    for (RtmpVideoFrame* frame : m_small) {
        delete frame;
    }
}

RtmpVideoFrame* RtmpVideoFramePool::get(uint32_t len) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (++m_getCount % 1000 == 0) {
        xlog::logi("[%s]: video frame pool get, m_nGetCount=%d, m_nFreeCount=%d", "RtmpVideoFramePool::get",
                   static_cast<int>(m_getCount), static_cast<int>(m_freeCount));
    }
    // Larger requests get a frame of their own, outside the two kept sizes.
    if (len > kLarge) {
        return new RtmpVideoFrame(len);
    }
    std::deque<RtmpVideoFrame*>& kept = len > kSmall ? m_large : m_small;
    if (!kept.empty()) {
        RtmpVideoFrame* frame = kept.front();
        kept.pop_front();
        return frame;
    }
    return new RtmpVideoFrame(len > kSmall ? kLarge : kSmall);
}

void RtmpVideoFramePool::free(RtmpVideoFrame* frame) {
    if (frame == nullptr) {
        return;
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    ++m_freeCount;
    // Width, height and the old bytes stay, so whoever gets the frame next must set what it needs.
    frame->timestamp = 0;
    frame->size = 0;
    frame->endOfStream = false;
    // Each list grows to its maximum and no further; surplus frames and odd capacities are
    // deleted.
    if (frame->capacity == kSmall && m_small.size() <= kMaxFreeSmall - 1) {
        m_small.push_back(frame);
    } else if (frame->capacity == kLarge && m_large.size() <= kMaxFreeLarge - 1) {
        m_large.push_back(frame);
    } else {
        delete frame;
    }
}

} // namespace video
} // namespace kelo
