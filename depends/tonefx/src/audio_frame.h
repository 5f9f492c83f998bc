// A block of PCM copied off the engine's thread, and the process-wide pool the blocks live in.
#pragma once

#include <norvicore/thread.h>

#include <deque>

namespace kelo {
namespace video {

class AudioFrame {
public:
    static constexpr int kCapacity = 1600;

    // Copies the block in; a block that is longer than the buffer (or has a negative length) is
    // logged and leaves the frame empty.
    bool assign(const char* pcm, int len);
    void clear();

    char* data() { return m_buffer; }
    int length() const { return m_nLength; }

private:
    char m_buffer[kCapacity] = {};
    int m_nLength = 0;
};

// First-in first-out free list, created on first use and kept for the life of the process.
class AudioFramePool {
public:
    static constexpr size_t kMaxIdle = 100;

    static AudioFramePool& instance();

    AudioFrame* take();
    // Clears the frame and keeps it while no more than kMaxIdle are idle, else deletes it.
    void giveBack(AudioFrame* frame);
    size_t idleCount();

private:
    AudioFramePool() = default;

    Mutex m_mutex;
    std::deque<AudioFrame*> m_free;
};

} // namespace video
} // namespace kelo
