// OpenCV runs its picture operations on a pool of worker threads that it starts on first use,
// grows as work comes and keeps for the life of the process. Tests that count threads run
// OpenCV on the calling thread instead, so the count shows only the threads the code under test
// starts and leaves.
#pragma once

#include <opencv2/core.hpp>

namespace kelo {
namespace video {

inline void runOpenCvOnCallingThreads() { cv::setNumThreads(0); }

} // namespace video
} // namespace kelo
