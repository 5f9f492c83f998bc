// A video tile's picture store: a 1280x720 picture stored as it is, and a 640x480 picture padded
// to 864x480 for a 16:9 tile, each against libyuv's I420Copy of the same picture into a buffer
// of its own.
#include <benchmark/benchmark.h>

#include <libyuv/planar_functions.h>

#include <cstdint>
#include <vector>

#include "bench_ratio.h"
#include "media/video/yuv_frame_store.h"

using kelo::tiles::YuvFrameStore;

namespace {

std::vector<uint8_t> picture(int w, int h) {
    std::vector<uint8_t> p(YuvFrameStore::i420Bytes(w, h));
    for (size_t i = 0; i < p.size(); ++i) {
        p[i] = static_cast<uint8_t>(i * 7);
    }
    return p;
}

std::string key(const benchmark::State& state) {
    return kelo_bench::caseKey(std::to_string(state.range(0)) + "x" + std::to_string(state.range(1)), state);
}

void BM_I420Copy(benchmark::State& state) {
    const int w = int(state.range(0));
    const int h = int(state.range(1));
    const auto src = picture(w, h);
    std::vector<uint8_t> dst(src.size());
    const int cw = (w + 1) / 2;
    const int ch = (h + 1) / 2;
    kelo_bench::Timer timer(state);
    for (auto _ : state) {
        libyuv::I420Copy(src.data(), w, src.data() + w * h, cw, src.data() + w * h + cw * ch, cw, dst.data(), w,
                         dst.data() + w * h, cw, dst.data() + w * h + cw * ch, cw, w, h);
        benchmark::DoNotOptimize(dst.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(src.size()));
    timer.baseline(key(state));
}

// The tile is 1280x720: a 1280x720 picture is stored as it is, a 640x480 one padded to 864x480.
void BM_StoreSetFrame(benchmark::State& state) {
    const int w = int(state.range(0));
    const int h = int(state.range(1));
    const auto src = picture(w, h);
    YuvFrameStore store;
    store.setKnownSize(1280, 720);
    kelo_bench::Timer timer(state);
    for (auto _ : state) {
        benchmark::DoNotOptimize(store.setFrame(src.data(), w, h));
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(src.size()));
    timer.costRatio(key(state), "cost_vs_I420Copy");
}

} // namespace

BENCHMARK(BM_I420Copy)->Args({1280, 720})->Args({640, 480});
BENCHMARK(BM_StoreSetFrame)->Args({1280, 720})->Args({640, 480});
