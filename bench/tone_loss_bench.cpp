// Audio loss detection per received packet, as the audio link runs it (the sender's checker
// follows the number, and when numbers are missing it is asked which to request now), at 0 % and
// 5 % loss, against a plain set of missing numbers on the same trace. One packet every 20 ms of
// the manual clock. "cost_vs_set" is our cost per packet over the set's.
#include "tonelink_lost_checker.h"

#include "bench_ratio.h"
#include "support/manual_clock.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <set>
#include <vector>

namespace {

struct QuietContext : tonelink::ILossContext {
    uint32_t smoothedRtt() override { return 60; }
    void resetRtt() override {}
    void countStat(const tonelink::UserKey&, const char*) override {}
    void onLostGivenUp(const tonelink::UserKey&, uint32_t) override {}
};

// Sequence numbers of one sender's 20-ms packets with every lost one left out.
std::vector<uint32_t> makeTrace(size_t packets, double lossRate)
{
    std::mt19937 random(11);
    std::bernoulli_distribution lost(lossRate);
    std::vector<uint32_t> trace;
    for (uint32_t seq = 1; seq <= packets; ++seq) {
        if (!lost(random)) {
            trace.push_back(seq);
        }
    }
    return trace;
}

std::string caseOf(const benchmark::State& state)
{
    return "loss" + std::to_string(state.range(0));
}

// Baseline: missing numbers in a set, the oldest one handed out per packet, no pacing or limits.
void BM_AudioLoss_PlainSet(benchmark::State& state)
{
    const std::vector<uint32_t> trace = makeTrace(3000, state.range(0) / 100.0);
    kelo_bench::Timer timer(state);
    for (auto _ : state) {
        std::set<uint32_t> missing;
        uint32_t last = 0;
        for (uint32_t seq : trace) {
            if (seq > last) {
                for (uint32_t s = last + 1; s < seq; ++s) {
                    missing.insert(s);
                }
                last = seq;
            } else {
                missing.erase(seq);
            }
            uint32_t request = missing.empty() ? 0 : *missing.begin();
            benchmark::DoNotOptimize(request);
        }
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(trace.size()));
    timer.baseline(caseOf(state));
}
BENCHMARK(BM_AudioLoss_PlainSet)->Arg(0)->Arg(5);

void BM_AudioLoss_Ours(benchmark::State& state)
{
    const std::vector<uint32_t> trace = makeTrace(3000, state.range(0) / 100.0);
    kelo::test::ManualClock clock;
    QuietContext context;
    const tonelink::UserKey sender{77, 1, 2};
    std::vector<uint32_t> request;
    kelo_bench::Timer timer(state);
    for (auto _ : state) {
        tonelink::TonelinkLostMgr mgr(context);
        for (uint32_t seq : trace) {
            if (mgr.onAudioSeq(sender, seq)) {
                request.clear();
                mgr.getLostSeq(sender, request);
                benchmark::DoNotOptimize(request.data());
            }
            clock.advance(20);
        }
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(trace.size()));
    timer.costRatio(caseOf(state), "cost_vs_set");
}
BENCHMARK(BM_AudioLoss_Ours)->Arg(0)->Arg(5);

} // namespace
