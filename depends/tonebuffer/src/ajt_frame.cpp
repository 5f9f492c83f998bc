/*
 * Fills and empties audio frames and recycles them through one pool shared by the process. A frame
 * goes from get to assign, may have its payload replaced by decoded PCM, and ends in put, which
 * wipes it so that get hands out blank frames. Whoever holds a frame owns it and must return it
 * once.
 */
#include "ajt_frame.h"

#include <journal/xlog.h>
#include <norvicore/clock.h>

#include <cstring>
#include <vector>

namespace kelo {
namespace video {

void AJTFrame::assign(const UserKey& k, uint64_t st, uint32_t sq, const void* data, int length, uint8_t tg,
                      uint8_t mt) {
    key = k;
    stamp = st;
    seq = sq;
    tag = tg;
    mute = mt;
    arrival = protoSystemTime64();
    if (!setPayload(data, length)) {
        len = 0;
        xlog::loge("[%s]: audio frame assign, invalid packet assign, uid=%llu, seq=%d, len=%d", "AJTFrame::assign",
                   static_cast<unsigned long long>(key.uid), static_cast<int>(seq), length);
    }
}

bool AJTFrame::setPayload(const void* data, int length) {
    // The signed test comes before the cast, so a negative length is refused instead of turning
    // into a huge unsigned one.
    if (data == nullptr || length <= 0 || static_cast<uint32_t>(length) > kPayloadCapacity) {
        return false;
    }
    std::memmove(payload, data, static_cast<std::size_t>(length));
    len = static_cast<uint32_t>(length);
    return true;
}

void AJTFrame::clear() {
    key = UserKey();
    stamp = 0;
    seq = 0;
    mute = 0;
    tag = 0;
    std::memset(payload, 0, sizeof(payload));
    len = 0;
    arrival = 0;
}

AJTFramePool& AJTFramePool::instance() {
    static AJTFramePool* pool = new AJTFramePool();
    return *pool;
}

AJTFrame* AJTFramePool::get() {
    {
        AutoLockWrap lock(&m_mutex);
        if (!m_free.empty()) {
            AJTFrame* frame = m_free.front();
            m_free.pop_front();
            return frame;
        }
    }
    return new AJTFrame();
}

void AJTFramePool::put(AJTFrame* frame) {
    if (frame == nullptr) {
        return;
    }
    // Wiped before locking, while the caller still owns the frame alone.
    frame->clear();
    {
        AutoLockWrap lock(&m_mutex);
        if (m_free.size() <= kMaxFree) {
            m_free.push_back(frame);
            return;
        }
    }
    delete frame;
}

void AJTFramePool::clear() {
    std::deque<AJTFrame*> freed;
    {
        AutoLockWrap lock(&m_mutex);
        // Swapping the list out lets the deletes run without the lock. Frames still in use are not
        // in the list and stay valid.
        freed.swap(m_free);
    }
    for (AJTFrame* frame : freed) {
        delete frame;
    }
}

std::size_t AJTFramePool::freeCount() {
    AutoLockWrap lock(&m_mutex);
    return m_free.size();
}

} // namespace video
} // namespace kelo
