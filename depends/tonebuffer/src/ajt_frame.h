// One member's encoded (later decoded) 20-ms audio frame, and the process-wide pool they live in.
#pragma once

#include <norvicore/thread.h>
#include <sightkit/video_stream.h>

#include <cstddef>
#include <cstdint>
#include <deque>

namespace kelo {
namespace video {

struct AJTFrame {
    static constexpr uint32_t kPayloadCapacity = 640;

    UserKey key;
    uint64_t stamp = 0; // receive stamp given with the packet
    uint32_t seq = 0;   // 0 is invalid
    uint8_t mute = 0;
    uint8_t tag = 0;
    uint8_t payload[kPayloadCapacity] = {};
    uint32_t len = 0;
    uint64_t arrival = 0; // protoSystemTime64 when filled

    // Fills every field; the bytes are copied when 1..640 of them come with a buffer, otherwise
    // the payload is left empty with a log line.
    void assign(const UserKey& k, uint64_t st, uint32_t sq, const void* data, int length, uint8_t tg, uint8_t mt);
    // Replaces the payload alone (decoded PCM); false, payload untouched, when it does not fit.
    bool setPayload(const void* data, int length);
    void clear();
};

// Free frames of every Tonebuffer instance: created on first use, never destroyed, so a frame
// can always go back whatever instance is being torn down.
class AJTFramePool {
public:
    static constexpr std::size_t kMaxFree = 800;

    static AJTFramePool& instance();

    // The oldest free frame, or a new one.
    AJTFrame* get();
    // Clears the frame and keeps it while no more than kMaxFree are free; deletes it otherwise.
    void put(AJTFrame* frame);
    // Deletes every free frame.
    void clear();
    std::size_t freeCount();

private:
    AJTFramePool() = default;

    Mutex m_mutex;
    std::deque<AJTFrame*> m_free;
};

} // namespace video
} // namespace kelo
