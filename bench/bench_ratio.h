// Prints each measured case's ratio to its baseline in the same run, so a reader sees it without
// arithmetic. The baseline runs first and leaves its time per item under a key (the case's
// arguments and thread count); the measured case then sets a counter with its time per item over
// the baseline's, or with the baseline's over its own for a speed ratio.
//
//   kelo_bench::Timer timer(state);
//   for (auto _ : state) { ... }
//   timer.baseline("logger/8");                       // in the baseline's function
//   timer.costRatio("logger/8", "cost_vs_fprintf");   // in the measured one: lower is better
//   timer.speedRatio("pool/16/4", "speed_vs_malloc"); // higher is better
//
// A case that times only part of each iteration (a paced one, which sleeps between bursts) adds
// the spans it timed with timer.add(span): its ratio then counts their sum, not the time since
// the timer began.
//
// Benchmark registers each case's probe runs too: only the baseline's samples with at least half
// the iterations of its longest one count, and their median is the reference.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace kelo_bench {

// Key of a case from a name and the thread count, e.g. "video/64/threads:4".
inline std::string caseKey(const std::string& name, const benchmark::State& state)
{
    return name + "/threads:" + std::to_string(state.threads());
}

class Timer {
public:
    explicit Timer(benchmark::State& state) : m_state(state), m_start(std::chrono::steady_clock::now()) {}

    // Records this run as the baseline of key (first thread only).
    void baseline(const std::string& key)
    {
        if (m_state.thread_index() != 0 || m_state.iterations() == 0) {
            return;
        }
        std::lock_guard<std::mutex> lock(samplesMutex());
        samples()[key].emplace_back(m_state.iterations(), perItem());
    }

    // Counts span as time of this run; once called, only the spans added count.
    void add(std::chrono::steady_clock::duration span)
    {
        m_timed += span;
        m_manual = true;
    }

    // Sets counter to this run's time per item over the baseline's.
    void costRatio(const std::string& key, const std::string& counter) { setRatio(key, counter, false); }
    // Sets counter to the baseline's time per item over this run's.
    void speedRatio(const std::string& key, const std::string& counter) { setRatio(key, counter, true); }

private:
    double perItem() const
    {
        const std::chrono::duration<double, std::nano> elapsed =
            m_manual ? m_timed : std::chrono::steady_clock::now() - m_start;
        return elapsed.count() / static_cast<double>(m_state.iterations());
    }

    void setRatio(const std::string& key, const std::string& counter, bool speed)
    {
        if (m_state.thread_index() != 0 || m_state.iterations() == 0) {
            return;
        }
        const double ours = perItem();
        const double reference = baselineOf(key);
        if (reference <= 0 || ours <= 0) {
            m_state.SetLabel("no baseline " + key + " in this run");
            return;
        }
        m_state.counters[counter] = speed ? reference / ours : ours / reference;
    }

    static double baselineOf(const std::string& key)
    {
        std::lock_guard<std::mutex> lock(samplesMutex());
        auto found = samples().find(key);
        if (found == samples().end() || found->second.empty()) {
            return 0;
        }
        benchmark::IterationCount longest = 0;
        for (const auto& sample : found->second) {
            longest = std::max(longest, sample.first);
        }
        std::vector<double> kept;
        for (const auto& sample : found->second) {
            if (sample.first * 2 >= longest) {
                kept.push_back(sample.second);
            }
        }
        std::nth_element(kept.begin(), kept.begin() + static_cast<std::ptrdiff_t>(kept.size() / 2), kept.end());
        return kept[kept.size() / 2];
    }

    using Samples = std::map<std::string, std::vector<std::pair<benchmark::IterationCount, double>>>;
    static Samples& samples()
    {
        static Samples all;
        return all;
    }
    static std::mutex& samplesMutex()
    {
        static std::mutex mutex;
        return mutex;
    }

    benchmark::State& m_state;
    std::chrono::steady_clock::time_point m_start;
    std::chrono::steady_clock::duration m_timed{0};
    bool m_manual = false;
};

} // namespace kelo_bench
