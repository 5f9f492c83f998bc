// The one clock of the jitter buffers: every local time, interval and pacing decision reads the
// monotonic clock of the base library, so a wall-clock step cannot stall or rush playback.
#pragma once

#include <norvicore/clock.h>

#include <cstdint>

namespace kelo {
namespace video {

inline uint64_t vjtLocalNow() {
    return protoMonotonicTime64();
}

} // namespace video
} // namespace kelo
