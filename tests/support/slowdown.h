// How many times longer a sanitizer build takes to do the same work: deadlines that wait for
// real work (a transfer, a device scan, a first request through a fresh network stack) are
// real-time figures times this. Waits whose length is the point (a stall, a time-out) stay as
// they are.
#pragma once

#include <chrono>

namespace kelo {
namespace test {

#if defined(__SANITIZE_THREAD__)
constexpr int kSanitizerSlowdown = 5;
#elif defined(__SANITIZE_ADDRESS__)
constexpr int kSanitizerSlowdown = 3;
#else
constexpr int kSanitizerSlowdown = 1;
#endif

// A deadline in milliseconds, scaled for the build at hand.
constexpr int scaledMs(int ms) { return ms * kSanitizerSlowdown; }

inline std::chrono::milliseconds scaled(std::chrono::milliseconds deadline) {
    return deadline * kSanitizerSlowdown;
}

} // namespace test
} // namespace kelo
