// Received (or pushed) H.264 access units and the pool they come from: two size classes of
// reusable frames, larger ones made for the one frame that needs them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

namespace kelo {
namespace video {

// A frame's bytes, left unset: only the pages written become resident, so a large frame that
// holds a small picture costs what it holds.
class FrameBytes {
public:
    explicit FrameBytes(uint32_t size) : m_bytes(new uint8_t[size]), m_size(size) {}
    uint8_t* data() { return m_bytes.get(); }
    const uint8_t* data() const { return m_bytes.get(); }
    uint8_t* begin() { return data(); }
    uint8_t* end() { return data() + m_size; }
    std::size_t size() const { return m_size; }

private:
    std::unique_ptr<uint8_t[]> m_bytes;
    std::size_t m_size;
};

struct RtmpVideoFrame {
    uint64_t timestamp = 0;
    FrameBytes data; // capacity bytes; size of them valid
    uint32_t size = 0;
    uint32_t capacity = 0;
    uint32_t width = 0;
    uint32_t height = 0;
    // No picture: the stream before it has ended (its publisher stopped or the connection
    // dropped), so the pictures a decoder still holds are due.
    bool endOfStream = false;

    explicit RtmpVideoFrame(uint32_t capacity_) : data(capacity_), capacity(capacity_) {}
    // Copies len bytes in when they fit (logs and refuses otherwise).
    bool assign(uint64_t timestamp, const uint8_t* bytes, uint32_t len);
};

class RtmpVideoFramePool {
public:
    static constexpr uint32_t kSmall = 16384;
    static constexpr uint32_t kLarge = 262144;
    static constexpr size_t kMaxFreeSmall = 11;
    static constexpr size_t kMaxFreeLarge = 6;

    ~RtmpVideoFramePool();
    // A frame of at least len bytes (a small or large one when those suffice).
    RtmpVideoFrame* get(uint32_t len);
    void free(RtmpVideoFrame* frame);

private:
    std::mutex m_mutex;
    std::deque<RtmpVideoFrame*> m_large;
    std::deque<RtmpVideoFrame*> m_small;
    uint32_t m_getCount = 0;
    uint32_t m_freeCount = 0;
};

} // namespace video
} // namespace kelo
