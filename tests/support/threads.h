// Counting the threads of the test process, for tests that check a component leaves none behind.
#pragma once

#include <chrono>
#include <cstddef>

namespace kelo {
namespace test {

// Threads of this process as the kernel lists them (/proc/self/task).
std::size_t threadCount();

// Waits until the process has exactly `expected` threads. A thread that was just joined can
// still be listed for a moment while the kernel reaps it, so a count taken right after a join
// may be one too high; a thread that is really left behind keeps the count up until the time-out.
// The thread count to compare a component's end with: a thread sanitizer starts a helper thread
// of its own with the first thread, so one throwaway thread is started and joined first, and the
// count is taken once that thread has left the kernel's list too (a loaded machine can keep it
// listed for a moment, and a baseline counted then would wait for a thread that never comes back).
std::size_t baselineThreadCount();

bool threadCountSettlesAt(std::size_t expected,
                          std::chrono::milliseconds timeout = std::chrono::milliseconds(5000));

} // namespace test
} // namespace kelo
