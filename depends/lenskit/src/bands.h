// A picture's rows cut into bands and worked on by OpenCV's worker threads, as OpenCV's own steps
// run.
#pragma once

#include <norvicore/handover.h>

#include <opencv2/core/utility.hpp>

#include <algorithm>

namespace kelo {
namespace video {

// OpenCV hands the bands to its workers, and waits for them, inside a library not built with
// ThreadSanitizer; both hand-overs are named to it here (nothing in other builds). One tag for
// every band of the process: a band reads nothing of the caller's before it has taken over.
inline const char kBandsTag = 0;

template <typename Work>
class Bands final : public cv::ParallelLoopBody {
public:
    Bands(int rows, int bands, const Work& work) : m_rows(rows), m_bands(bands), m_work(work) {}

    // Called from OpenCV's code on a worker; its own members are read only after the take-over.
#if defined(__SANITIZE_THREAD__)
    __attribute__((no_sanitize_thread))
#endif
    void operator()(const cv::Range& range) const override
    {
        norvicore::takeOver(&kBandsTag);
        run(range.start, range.end);
        norvicore::handOver(&kBandsTag);
    }

private:
    void run(int first, int last) const { m_work(first * m_rows / m_bands, last * m_rows / m_bands); }

    const int m_rows;
    const int m_bands;
    const Work& m_work;
};

// work(first, last) over bands of rows 0 .. rows - 1; bands of at least fewest rows, two a
// thread, so that a thread held up by a busy machine leaves some of its share to the others (each
// band more costs some set-up, and the steps that scale up redo a row or two at their edges).
template <typename Work>
void inBands(int rows, int fewest, const Work& work)
{
    const int bands = std::max(1, std::min(2 * cv::getNumThreads(), rows / fewest));
    const Bands<Work> body(rows, bands, work);
    norvicore::handOver(&kBandsTag);
    cv::parallel_for_(cv::Range(0, bands), body);
    norvicore::takeOver(&kBandsTag);
}

} // namespace video
} // namespace kelo
