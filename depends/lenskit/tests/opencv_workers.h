// OpenCV runs its picture operations on a pool of worker threads that it starts on first use,
// grows as work comes and keeps for the life of the process. Test programs that count threads
// include this header: OpenCV then works on the calling threads from the start of the program,
// so a count shows only the threads the code under test starts and leaves.
#pragma once

#include <opencv2/core.hpp>

namespace kelo {
namespace video {

inline const bool kOpenCvOnCallingThreads = (cv::setNumThreads(0), true);

} // namespace video
} // namespace kelo
