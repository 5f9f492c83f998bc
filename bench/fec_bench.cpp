// One FEC group of the video transport (ten 1300-byte shares, one parity share): our coder against
// ISA-L's ec_encode_data driven with the very same code matrix, for encoding the parity and for
// rebuilding one lost share. Both must give the same bytes, or the run stops with an error.
// ISA-L runs first; our cases print their speed over its as "speed_vs_isal".
#include "fec/fec_code.h"

#include "bench_ratio.h"

#include <benchmark/benchmark.h>
#include <isa-l/erasure_code.h>

#include <cstring>
#include <map>
#include <random>
#include <vector>

namespace {

// Ten data shares and one parity share, so share indices 0 to 9 are data and index 10 (kK) is the
// parity. kLost has to stay below kK: the rebuild case takes row kLost of the inverse matrix, and
// only data shares have a row there.
constexpr int kK = 10;
constexpr int kN = 11;
constexpr int kShare = 1300;
constexpr int kLost = 3;

struct Group {
    std::vector<uint8_t> data = std::vector<uint8_t>(kK * kShare);
    std::vector<uint8_t> parity = std::vector<uint8_t>(kShare);
    fec::fec_code code{kK, kN};

    Group() {
        // The fixed seed gives the same bytes in every run, so runs time the same work.
        std::mt19937 rng(1);
        for (auto& b : data)
            b = static_cast<uint8_t>(rng());
        code.encode(data.data(), data.size(), [&](size_t i, size_t, const uint8_t* p, size_t n) {
            // Only the share numbered kK, the parity, is kept; the data shares already lie in
            // data.
            if (i == kK)
                std::memcpy(parity.data(), p, n);
        });
    }
    // The data shares lie end to end, so share 3 starts at byte 3900; index kK leads to the
    // separate parity buffer.
    uint8_t* share(int i) { return i == kK ? parity.data() : &data[static_cast<size_t>(i) * kShare]; }
};

Group& group() {
    static Group g;
    return g;
}

void BM_FecEncodeGroup_Isal(benchmark::State& state) {
    Group& g = group();
    std::vector<uint8_t> row(g.code.parity_row(kK), g.code.parity_row(kK) + kK);
    // ISA-L expands each coefficient into a 32-byte table, so one parity row of ten coefficients
    // takes 320 bytes.
    std::vector<uint8_t> tables(32 * kK);
    ec_init_tables(kK, 1, row.data(), tables.data());
    uint8_t* sources[kK];
    for (int i = 0; i < kK; ++i)
        sources[i] = g.share(i);
    std::vector<uint8_t> out(kShare);
    uint8_t* outputs[1] = {out.data()};
    // One untimed encode comes first, so that a differing parity ends the case before a figure is
    // recorded.
    ec_encode_data(kShare, kK, 1, tables.data(), sources, outputs);
    if (out != g.parity) {
        state.SkipWithError("ISA-L parity differs from ours");
        return;
    }
    kelo_bench::Timer timer(state);
    for (auto _ : state) {
        ec_encode_data(kShare, kK, 1, tables.data(), sources, outputs);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(state.iterations() * kK * kShare);
    timer.baseline("encode");
}
// Cases run in the order they are registered, so this one has to stay above ours, which is
// measured against its "encode" figure.
BENCHMARK(BM_FecEncodeGroup_Isal);

void BM_FecEncodeGroup_Ours(benchmark::State& state) {
    Group& g = group();
    size_t sink = 0;
    kelo_bench::Timer timer(state);
    for (auto _ : state) {
        g.code.encode(g.data.data(), g.data.size(), [&](size_t i, size_t, const uint8_t* p, size_t) {
            sink += p[0];
        });
        benchmark::DoNotOptimize(sink);
    }
    state.SetBytesProcessed(state.iterations() * kK * kShare);
    timer.speedRatio("encode", "speed_vs_isal");
}
BENCHMARK(BM_FecEncodeGroup_Ours);

// ISA-L rebuilds with the inverse of the surviving rows, computed per group like ours.
void BM_FecDecodeOneErasure_Isal(benchmark::State& state) {
    Group& g = group();
    // The 11 x 10 code matrix: the identity on top, since data shares are sent as they are, and
    // the parity row last, from offset 100.
    std::vector<uint8_t> matrix(kN * kK, 0);
    for (int i = 0; i < kK; ++i)
        matrix[i * kK + i] = 1;
    std::memcpy(&matrix[kK * kK], g.code.parity_row(kK), kK);
    uint8_t* sources[kK];
    std::vector<uint8_t> survivors(kK * kK), inverse(kK * kK), tables(32 * kK), out(kShare);
    uint8_t* outputs[1] = {out.data()};
    kelo_bench::Timer timer(state);
    for (auto _ : state) {
        // r numbers the survivors without a gap: with share 3 lost, share 4 goes to slot 3 and the
        // parity to slot 9. Matrix rows and source pointers must keep this same order.
        int r = 0;
        for (int i = 0; i < kN; ++i) {
            if (i == kLost)
                continue;
            std::memcpy(&survivors[r * kK], &matrix[i * kK], kK);
            sources[r++] = g.share(i);
        }
        // The inversion overwrites its input, so survivors is filled anew in each iteration.
        gf_invert_matrix(survivors.data(), inverse.data(), kK);
        // Row kLost of the inverse, from offset 30, holds the ten factors that turn the survivors
        // back into the lost share.
        ec_init_tables(kK, 1, &inverse[kLost * kK], tables.data());
        ec_encode_data(kShare, kK, 1, tables.data(), sources, outputs);
        benchmark::DoNotOptimize(out.data());
    }
    if (std::memcmp(out.data(), g.share(kLost), kShare) != 0)
        state.SkipWithError("ISA-L rebuilt share differs");
    state.SetBytesProcessed(state.iterations() * kK * kShare);
    timer.baseline("decode");
}
BENCHMARK(BM_FecDecodeOneErasure_Isal);

void BM_FecDecodeOneErasure_Ours(benchmark::State& state) {
    Group& g = group();
    std::map<size_t, const uint8_t*> shares;
    for (int i = 0; i < kN; ++i)
        if (i != kLost)
            shares[static_cast<size_t>(i)] = g.share(i);
    // Once false it stays false, so a single wrong rebuild in any iteration fails the case.
    bool same = true;
    kelo_bench::Timer timer(state);
    for (auto _ : state) {
        g.code.decode(shares, kShare, [&](size_t i, size_t, const uint8_t* p, size_t n) {
            if (i == kLost)
                same = same && std::memcmp(p, g.share(kLost), n) == 0;
        });
    }
    if (!same)
        state.SkipWithError("rebuilt share differs");
    state.SetBytesProcessed(state.iterations() * kK * kShare);
    timer.speedRatio("decode", "speed_vs_isal");
}
BENCHMARK(BM_FecDecodeOneErasure_Ours);

} // namespace
