/*
 * Holds PCM blocks in fixed buffers and recycles them through a locked free list. A frame leaves
 * by take(), is filled by assign() and must return once through giveBack(), which wipes it for the
 * next user.
 */
#include "audio_frame.h"

#include <journal/xlog.h>

#include <cstring>

namespace kelo {
namespace video {

bool AudioFrame::assign(const char* pcm, int len) {
    // Zeroed before the checks, so a refused block cannot leave an earlier length behind.
    m_nLength = 0;
    if (pcm == nullptr || len < 0 || len > kCapacity) {
        xlog::loge("[%s]: audio frame assign, invalid packet assign, len=%d m_nCapacity=%d", "AudioFrame::assign",
                   len, kCapacity);
        return false;
    }
    std::memcpy(m_buffer, pcm, static_cast<size_t>(len));
    m_nLength = len;
    return true;
}

void AudioFrame::clear() {
    std::memset(m_buffer, 0, sizeof(m_buffer));
    m_nLength = 0;
}

AudioFramePool& AudioFramePool::instance() {
    // Never destroyed: tasks may hand frames back while the process exits.
    static AudioFramePool* pool = new AudioFramePool();
    return *pool;
}

AudioFrame* AudioFramePool::take() {
    {
        AutoLockWrap lock(&m_mutex);
        if (!m_free.empty()) {
            AudioFrame* frame = m_free.front();
            m_free.pop_front();
            return frame;
        }
    }
    return new AudioFrame();
}

void AudioFramePool::giveBack(AudioFrame* frame) {
    if (frame == nullptr) {
        return;
    }
    // Wiped before the lock is taken, which keeps the locked section short.
    frame->clear();
    {
        AutoLockWrap lock(&m_mutex);
        // The size is tested before adding: with 100 idle this frame still becomes the 101st, and
        // the next one is deleted.
        if (m_free.size() <= kMaxIdle) {
            m_free.push_back(frame);
            return;
        }
    }
    delete frame;
}

size_t AudioFramePool::idleCount() {
    AutoLockWrap lock(&m_mutex);
    return m_free.size();
}

} // namespace video
} // namespace kelo
