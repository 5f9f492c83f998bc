// One full video packet (1262 bytes on the wire): packing it into a datagram and parsing it back
// against the floor of copying the same bytes twice with memcpy, which runs first; packing and
// parsing print their cost over it as "cost_vs_memcpy".
#include <sightlink/pvp_protocol.h>

#include "bench_ratio.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <string>

namespace {

using protocol::video::PVPVideoStream;

PVPVideoStream fullPacket(const std::string& payload) {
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
    v.payload = payload.data();
    v.payloadLen = static_cast<uint32_t>(payload.size());
    return v;
}

void BM_MemcpyTwice(benchmark::State& state) {
    const std::string source(1262, 'v');
    char datagram[1300];
    char back[1300];
    kelo_bench::Timer timer(state);
    for (auto _ : state) {
        std::memcpy(datagram, source.data(), source.size());
        benchmark::DoNotOptimize(datagram);
        std::memcpy(back, datagram, source.size());
        benchmark::DoNotOptimize(back);
    }
    state.SetBytesProcessed(state.iterations() * 1262);
    timer.baseline("datagram");
}
BENCHMARK(BM_MemcpyTwice);

void BM_PvpVideoPackParse(benchmark::State& state) {
    const std::string payload(1200, 'v');
    const PVPVideoStream packet = fullPacket(payload);
    char datagram[1300];
    kelo_bench::Timer timer(state);
    for (auto _ : state) {
        const size_t len = protocol::video::packDatagram(PVPVideoStream::uri, packet, 5, datagram,
                                                         sizeof datagram);
        auto parsed = protocol::video::parseDatagram<PVPVideoStream>(datagram, len);
        benchmark::DoNotOptimize(parsed.payload);
    }
    state.SetBytesProcessed(state.iterations() * 1262);
    timer.costRatio("datagram", "cost_vs_memcpy");
}
BENCHMARK(BM_PvpVideoPackParse);

} // namespace
