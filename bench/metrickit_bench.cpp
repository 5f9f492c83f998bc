// One counter increment of a statistics instance, from 1 and 4 threads, against a plain atomic
// increment and against a mutex-guarded unordered_map of named counts. The baselines run first;
// each case prints its cost per count over the atomic increment's as "cost_vs_atomic".
#include <metrickit/metrickit.h>

#include "bench_ratio.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <unordered_map>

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

} // namespace
