// Per-second counts of bytes and frames over the last four whole seconds. The byte half and the
// frame half may be fed from two threads (pictures on the camera thread, encoded bytes on the
// codec's thread), so the meter guards its lists itself.
#pragma once

#include <cstdint>
#include <deque>
#include <mutex>

namespace kelo {
namespace video {

class RateMeter {
public:
    void addBytes(uint32_t len);
    void addFrame();
    // Bits per second over the completed seconds kept; 0 before the first second completes.
    uint32_t getBitrate();
    // Frames per second over the completed seconds kept; 0 before the first second completes.
    uint32_t getFps();

private:
    struct Counter {
        uint64_t second = 0;      // wall milliseconds, a multiple of 1000
        uint32_t current = 0;     // count in that second
        std::deque<uint32_t> done; // completed seconds, oldest first, at most 4

        void add(uint32_t value);
        uint32_t average() const;
    };

    std::mutex m_mutex;
    Counter m_bytes;
    Counter m_frames;
};

} // namespace video
} // namespace kelo
