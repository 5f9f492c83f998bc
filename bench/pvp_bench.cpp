// One full video packet (1262 bytes on the wire): packing it into a datagram and parsing it back,
// against the floor of copying the same bytes twice with memcpy.
//
// Both sides run in the same loop: each iteration times a batch of memcpy pairs and a batch of
// pack + parse rounds back to back (the side that goes first alternating), on the same buffers at
// the same addresses in every run. A batch takes a few microseconds, so a preemption or a busy
// neighbour on the core falls on one pair of batches, not on one side of the ratio; the counters
// are the median over all pairs:
//   cost_vs_memcpy        pack + parse over two memcpy, batch by batch (the goal is <= 3);
//   cost_p10 / cost_p90   the spread of those pair ratios;
//   memcpy_ns / pvp_ns    the median time of one memcpy pair and of one pack + parse.
// Run it pinned to one core (taskset -c N) so both sides share that core's caches.
#include <sightlink/pvp_protocol.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <vector>

namespace {

using protocol::video::PVPVideoStream;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kWire = 1262;   // the datagram of one full video packet
constexpr std::size_t kPayload = 1200;
constexpr int kBatch = 64;            // rounds of each side per timed batch

// The buffers of both sides at fixed places of one aligned block: the distance between source
// and destination (which decides whether a copy's loads and stores alias in the cache) is the
// same in every run, where a stack array against a heap block differs with the address layout.
struct Arena {
    alignas(4096) char source[2048];
    char datagram[2048];
    char back[2048];
};

PVPVideoStream fullPacket(const char* payload) {
    PVPVideoStream v;
    v.sid = 9;
    v.uid = 1001;
    v.dt = 2;
    v.channel = 1;
    v.seq = 21;
    v.frameId = 7;
    v.packets = 3;
    v.baseSeq = 20;
    v.stamp = 1700000000123ull;
    v.width = 1280;
    v.height = 720;
    v.flags = PVPVideoStream::makeFlags(1, false);
    v.payload = payload;
    v.payloadLen = static_cast<uint32_t>(kPayload);
    return v;
}

double median(std::vector<double>& values, double share = 0.5) {
    const auto at = values.begin() + static_cast<std::ptrdiff_t>(share * static_cast<double>(values.size() - 1));
    std::nth_element(values.begin(), at, values.end());
    return *at;
}

void BM_PvpVideoPackParse(benchmark::State& state) {
    static Arena arena;
    std::memset(arena.source, 'v', sizeof arena.source);
    const PVPVideoStream packet = fullPacket(arena.source);

    const auto copies = [&] {
        const Clock::time_point start = Clock::now();
        for (int i = 0; i < kBatch; ++i) {
            std::memcpy(arena.datagram, arena.source, kWire);
            benchmark::DoNotOptimize(arena.datagram);
            std::memcpy(arena.back, arena.datagram, kWire);
            benchmark::DoNotOptimize(arena.back);
        }
        return std::chrono::duration<double, std::nano>(Clock::now() - start).count();
    };
    const auto rounds = [&] {
        const Clock::time_point start = Clock::now();
        for (int i = 0; i < kBatch; ++i) {
            const std::size_t len = protocol::video::packDatagram(PVPVideoStream::uri, packet, 5, arena.datagram,
                                                                  sizeof arena.datagram);
            const auto parsed = protocol::video::parseDatagram<PVPVideoStream>(arena.datagram, len);
            benchmark::DoNotOptimize(parsed.payload);
        }
        return std::chrono::duration<double, std::nano>(Clock::now() - start).count();
    };

    std::vector<double> ratios;
    std::vector<double> copyNs;
    std::vector<double> roundNs;
    bool copiesFirst = true;
    for (auto _ : state) {
        double copyTime = 0;
        double roundTime = 0;
        if (copiesFirst) {
            copyTime = copies();
            roundTime = rounds();
        } else {
            roundTime = rounds();
            copyTime = copies();
        }
        copiesFirst = !copiesFirst;
        ratios.push_back(roundTime / copyTime);
        copyNs.push_back(copyTime / kBatch);
        roundNs.push_back(roundTime / kBatch);
    }
    state.SetBytesProcessed(state.iterations() * kBatch * static_cast<int64_t>(kWire));
    if (!ratios.empty()) {
        state.counters["cost_vs_memcpy"] = median(ratios);
        state.counters["cost_p10"] = median(ratios, 0.1);
        state.counters["cost_p90"] = median(ratios, 0.9);
        state.counters["memcpy_ns"] = median(copyNs);
        state.counters["pvp_ns"] = median(roundNs);
    }
}
BENCHMARK(BM_PvpVideoPackParse);

} // namespace
