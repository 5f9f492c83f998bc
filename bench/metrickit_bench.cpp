// One counter increment of a statistics instance, from 1 and 4 threads, against a plain atomic
// increment and against a mutex-guarded unordered_map of named counts. The baselines run first;
// each case prints its cost per count over the atomic increment's as "cost_vs_atomic".
//
// Interleaved: each thread takes batches of kBatch atomic increments and kBatch counts (a global
// and a member's in turn) one after the other, which of them goes first alternating, each batch
// timed on its own, so a swing of the machine's load falls on both sides alike where the separate
// cases run seconds apart. "cost_vs_atomic" is the counts' time over the increments'; the
// "_median" figures the same over the median batch of each side, which a batch cut by another
// program's time slice does not move.
#include <metrickit/metrickit.h>

#include "bench_ratio.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

namespace {

IMetrickit* sharedStats()
{
    static IMetrickit* stats = []() {
        IMetrickit* created = MetrickitFactory::createMetrickit("bench");
        created->addCounter("recv");
        kelo::video::UserKey member;
        member.uid = 1001;
        member.dt = 4;
        created->addCounter(member, "recv");
        return created;
    }();
    return stats;
}

std::atomic<uint64_t> g_atomicCount{0};

void BM_BaselineAtomicIncrement(benchmark::State& state)
{
    kelo_bench::Timer timer(state);
    for (auto _ : state) {
        g_atomicCount.fetch_add(1, std::memory_order_relaxed);
    }
    timer.baseline(kelo_bench::caseKey("atomic", state));
}
BENCHMARK(BM_BaselineAtomicIncrement)->Threads(1)->Threads(4)->UseRealTime();

std::mutex g_mapMutex;
std::unordered_map<std::string, uint64_t> g_counts;

void BM_BaselineMutexMapIncrement(benchmark::State& state)
{
    const std::string name = "recv";
    kelo_bench::Timer timer(state);
    for (auto _ : state) {
        std::lock_guard<std::mutex> lock(g_mapMutex);
        ++g_counts[name];
    }
    timer.costRatio(kelo_bench::caseKey("atomic", state), "cost_vs_atomic");
}
BENCHMARK(BM_BaselineMutexMapIncrement)->Threads(1)->Threads(4)->UseRealTime();

void BM_MetrickitCountGlobal(benchmark::State& state)
{
    IMetrickit* stats = sharedStats();
    const std::string name = "recv";
    kelo_bench::Timer timer(state);
    for (auto _ : state) {
        stats->count(name);
    }
    timer.costRatio(kelo_bench::caseKey("atomic", state), "cost_vs_atomic");
}
BENCHMARK(BM_MetrickitCountGlobal)->Threads(1)->Threads(4)->UseRealTime();

void BM_MetrickitCountMember(benchmark::State& state)
{
    IMetrickit* stats = sharedStats();
    const std::string name = "recv";
    kelo::video::UserKey member;
    member.uid = 1001;
    member.dt = 4;
    kelo_bench::Timer timer(state);
    for (auto _ : state) {
        stats->count(member, name);
    }
    timer.costRatio(kelo_bench::caseKey("atomic", state), "cost_vs_atomic");
}
BENCHMARK(BM_MetrickitCountMember)->Threads(1)->Threads(4)->UseRealTime();

constexpr int kBatch = 256;

double medianOf(std::vector<double>& values)
{
    std::nth_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(values.size() / 2), values.end());
    return values[values.size() / 2];
}

void BM_CountInterleaved(benchmark::State& state)
{
    using Clock = std::chrono::steady_clock;
    IMetrickit* stats = sharedStats();
    const std::string name = "recv";
    kelo::video::UserKey member;
    member.uid = 1001;
    member.dt = 4;
    // Per side: the atomic increments, the global counts, the member's counts.
    Clock::duration total[3] = {};
    std::vector<double> batches[3];
    bool atomicFirst = state.thread_index() % 2 == 0;
    for (auto _ : state) {
        for (int side = 0; side < 2; ++side) {
            const bool atomic = (side == 0) == atomicFirst;
            for (int which = atomic ? 0 : 1; which < (atomic ? 1 : 3); ++which) {
                const auto begin = Clock::now();
                if (which == 0) {
                    for (int i = 0; i < kBatch; ++i) {
                        g_atomicCount.fetch_add(1, std::memory_order_relaxed);
                    }
                } else if (which == 1) {
                    for (int i = 0; i < kBatch; ++i) {
                        stats->count(name);
                    }
                } else {
                    for (int i = 0; i < kBatch; ++i) {
                        stats->count(member, name);
                    }
                }
                const auto span = Clock::now() - begin;
                total[which] += span;
                batches[which].push_back(std::chrono::duration<double, std::nano>(span).count());
            }
        }
        atomicFirst = !atomicFirst;
    }
    state.SetItemsProcessed(state.iterations() * kBatch * 2);
    if (total[0].count() > 0) {
        const double atomic = std::chrono::duration<double>(total[0]).count();
        const double atomicMedian = medianOf(batches[0]);
        state.counters["cost_vs_atomic_global"] = benchmark::Counter(
            std::chrono::duration<double>(total[1]).count() / atomic, benchmark::Counter::kAvgThreads);
        state.counters["cost_vs_atomic_member"] = benchmark::Counter(
            std::chrono::duration<double>(total[2]).count() / atomic, benchmark::Counter::kAvgThreads);
        state.counters["cost_vs_atomic_global_median"] =
            benchmark::Counter(medianOf(batches[1]) / atomicMedian, benchmark::Counter::kAvgThreads);
        state.counters["cost_vs_atomic_member_median"] =
            benchmark::Counter(medianOf(batches[2]) / atomicMedian, benchmark::Counter::kAvgThreads);
    }
}
BENCHMARK(BM_CountInterleaved)->Threads(1)->Threads(4)->UseRealTime();

} // namespace
