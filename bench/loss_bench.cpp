// Loss detection per received packet, as the link runs it (update, then one scan asking for at
// most one sequence number), at 0 % and 5 % loss, against a plain set-of-missing-numbers tracker
// on the same trace, which runs first; ours prints its cost over it as "cost_vs_set".
#include <benchmark/benchmark.h>

#include "bench_ratio.h"
#include "video_lost_checker.h"

#include <cstdint>
#include <random>
#include <set>
#include <string>
#include <vector>

using namespace sightlink;

namespace {

struct QuietContext : ILossContext {
    uint32_t getRto() override { return 150; }
    uint32_t getLastRtt() override { return 60; }
    uint32_t getSrtt() override { return 55; }
    int downloadScore() override { return 70; }
    uint32_t downloadStatus() override { return 1; }
    void onLostGivenUp(uint64_t) override {}
};

struct TracePacket {
    uint32_t seq;
    uint32_t frameId;
    uint32_t packets;
    uint32_t baseSeq;
    uint32_t frameType;
    uint64_t recvTime;
};

constexpr uint32_t kPacketsPerFrame = 8;
constexpr uint32_t kFramesPerKey = 50;

// 25 fps with eight packets a frame; every lost packet is dropped from the trace.
std::vector<TracePacket> makeTrace(size_t frames, double lossRate) {
    std::mt19937 random(7);
    std::bernoulli_distribution lost(lossRate);
    std::vector<TracePacket> trace;
    uint32_t seq = 1;
    for (size_t f = 0; f < frames; ++f) {
        const uint32_t base = seq - 1;
        const uint32_t type = (f % kFramesPerKey == 0) ? 1 : 2;
        for (uint32_t i = 0; i < kPacketsPerFrame; ++i, ++seq) {
            if (!lost(random)) {
                trace.push_back({seq, static_cast<uint32_t>(f + 1), kPacketsPerFrame, base, type,
                                 1000 + f * 40 + i * 2});
            }
        }
    }
    return trace;
}

// Baseline: missing numbers in a set, the oldest one handed out per packet, no pacing or limits.
void BM_LossDetection_PlainSet(benchmark::State& state) {
    const auto trace = makeTrace(2000, state.range(0) / 100.0);
    kelo_bench::Timer timer(state);
    for (auto _ : state) {
        std::set<uint32_t> missing;
        uint32_t last = 0;
        for (const TracePacket& t : trace) {
            if (t.seq > last) {
                for (uint32_t s = last + 1; s < t.seq; ++s) {
                    missing.insert(s);
                }
                last = t.seq;
            } else {
                missing.erase(t.seq);
            }
            uint32_t request = missing.empty() ? 0 : *missing.begin();
            benchmark::DoNotOptimize(request);
        }
    }
    state.SetItemsProcessed(state.iterations() * trace.size());
    timer.baseline("loss" + std::to_string(state.range(0)));
}
BENCHMARK(BM_LossDetection_PlainSet)->Arg(0)->Arg(5);

void BM_LossDetection_Ours(benchmark::State& state) {
    const auto trace = makeTrace(2000, state.range(0) / 100.0);
    QuietContext context;
    std::set<uint32_t> out;
    kelo_bench::Timer timer(state);
    for (auto _ : state) {
        VideoLostMgr mgr(context);
        for (const TracePacket& t : trace) {
            VideoPacket p;
            p.uid = 77;
            p.channel = 1;
            p.seq = t.seq;
            p.frameId = t.frameId;
            p.packets = t.packets;
            p.baseSeq = t.baseSeq;
            p.frameType = t.frameType;
            p.stamp = t.recvTime;
            p.recvTime = t.recvTime;
            mgr.update(p);
            out.clear();
            mgr.getLostSeqs(77, t.recvTime, 1, 0, out, 1);
            benchmark::DoNotOptimize(out);
        }
    }
    state.SetItemsProcessed(state.iterations() * trace.size());
    timer.costRatio("loss" + std::to_string(state.range(0)), "cost_vs_set");
}
BENCHMARK(BM_LossDetection_Ours)->Arg(0)->Arg(5);

} // namespace
