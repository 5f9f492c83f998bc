// The logger's cost to the calling thread, queued (mode 1) and direct (mode 0), against fprintf of
// a line of the same size to a file in the same folder: buffered for the queued mode, flushed per
// line like the direct mode. The baselines run first; each logger case prints its cost per line
// over fprintf's as "cost_vs_fprintf".
#include <journal/xlog.h>

#include "bench_ratio.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

const char kBaselineFormat[] = "%s INFO [%s]: bench line %d payload %s\r\n";
// A stamp of the logger's width, so the baseline writes as many bytes per line.
const char kFakeStamp[] = "12-14 13:00:00.000000";
const char kMethod[] = "LoggerBench::run";
const std::string kPayload(80, 'p');

std::string g_folder;
std::FILE* g_baselineFile = nullptr;

void makeFolder()
{
    std::string pattern = (std::filesystem::temp_directory_path() / "logger-bench-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) {
        std::perror("mkdtemp");
        std::abort();
    }
    g_folder = pattern;
}

void removeFolder()
{
    std::error_code ignored;
    std::filesystem::remove_all(g_folder, ignored);
}

void startLogger(int mode)
{
    makeFolder();
    xlog::InitInfo info;
    info.mode = mode;
    info.level = 3;
    info.folder = g_folder;
    info.echo = false;
    if (xlog::init(info) != xlog::kOk) {
        std::fprintf(stderr, "xlog::init failed in %s\n", g_folder.c_str());
        std::abort();
    }
}

void startQueued(const benchmark::State&) { startLogger(1); }
void startDirect(const benchmark::State&) { startLogger(0); }
void stopLogger(const benchmark::State&)
{
    xlog::release();
    removeFolder();
}

void openBaseline(const benchmark::State&)
{
    makeFolder();
    g_baselineFile = std::fopen((g_folder + "/baseline.txt").c_str(), "wb+");
}

void closeBaseline(const benchmark::State&)
{
    std::fclose(g_baselineFile);
    g_baselineFile = nullptr;
    removeFolder();
}

void BM_XlogQueued(benchmark::State& state)
{
    kelo_bench::Timer timer(state);
    int line = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(xlog::logi("[%s]: bench line %d payload %s", kMethod, ++line, kPayload.c_str()));
    }
    state.SetItemsProcessed(state.iterations());
    timer.costRatio(kelo_bench::caseKey("buffered", state), "cost_vs_fprintf");
}

void BM_XlogDirect(benchmark::State& state)
{
    kelo_bench::Timer timer(state);
    int line = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(xlog::logi("[%s]: bench line %d payload %s", kMethod, ++line, kPayload.c_str()));
    }
    state.SetItemsProcessed(state.iterations());
    timer.costRatio(kelo_bench::caseKey("flushed", state), "cost_vs_fprintf");
}

void BM_FprintfBuffered(benchmark::State& state)
{
    kelo_bench::Timer timer(state);
    int line = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(std::fprintf(g_baselineFile, kBaselineFormat, kFakeStamp, kMethod, ++line, kPayload.c_str()));
    }
    state.SetItemsProcessed(state.iterations());
    timer.baseline(kelo_bench::caseKey("buffered", state));
}

void BM_FprintfFlushed(benchmark::State& state)
{
    kelo_bench::Timer timer(state);
    int line = 0;
    for (auto _ : state) {
        std::fprintf(g_baselineFile, kBaselineFormat, kFakeStamp, kMethod, ++line, kPayload.c_str());
        benchmark::DoNotOptimize(std::fflush(g_baselineFile));
    }
    state.SetItemsProcessed(state.iterations());
    timer.baseline(kelo_bench::caseKey("flushed", state));
}

BENCHMARK(BM_FprintfBuffered)->Setup(openBaseline)->Teardown(closeBaseline)->Threads(1)->Threads(8)->UseRealTime();
BENCHMARK(BM_XlogQueued)->Setup(startQueued)->Teardown(stopLogger)->Threads(1)->Threads(8)->UseRealTime();
BENCHMARK(BM_FprintfFlushed)->Setup(openBaseline)->Teardown(closeBaseline)->Threads(1)->Threads(8)->UseRealTime();
BENCHMARK(BM_XlogDirect)->Setup(startDirect)->Teardown(stopLogger)->Threads(1)->Threads(8)->UseRealTime();

} // namespace
