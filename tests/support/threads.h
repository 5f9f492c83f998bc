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
bool threadCountSettlesAt(std::size_t expected,
                          std::chrono::milliseconds timeout = std::chrono::milliseconds(5000));

} // namespace test
} // namespace kelo
