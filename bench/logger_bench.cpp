// The logger's cost to the calling thread, queued (mode 1) and direct (mode 0), against fprintf of
// a line of the same size to a file in the same folder: buffered for the queued mode, flushed per
// line like the direct mode. The baselines run first; each logger case prints its cost per line
// over fprintf's as "cost_vs_fprintf".
//
// At full speed 8 threads fill the queue faster than any file takes lines, so the queued case
// mostly counts dropped lines. The paced cases log as a busy program does: each thread a burst of
// kPacedBurst lines every kPacedPeriod, slow enough for the writer to keep up, and only the
// bursts are timed. The paced logger says on stderr if it dropped lines all the same.
//
// With KELO_BENCH_SWITCHES=1 in the environment, what moves a paced run's figure is printed
// beside it: "blocked_share" is the part of the burst time spent in bursts in which the thread
// slept (waiting for a lock: fprintf's file lock), and "preempted_share" the part spent in bursts
// in which another thread or process took its processor. fprintf's threads block in some runs
// and not in others (once the lock's holder is preempted, the others queue behind it), so its
// time, and the separate case's ratio, swing with that; the interleaved case puts both in the
// same run. Off by default: the system calls around each burst move the figures themselves (in
// runs alternating with and without them, the separate case's ratio came out higher with them).
#include <journal/xlog.h>

#include "bench_ratio.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include <sys/resource.h>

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

constexpr int kPacedBurst = 10;
constexpr std::chrono::microseconds kPacedPeriod(1000);
constexpr int kPacedBursts = 2000;

// Says on stderr how many lines the queued logger reports to have dropped in its files.
void reportDroppedLines()
{
    std::error_code ignored;
    for (const auto& entry : std::filesystem::directory_iterator(g_folder, ignored)) {
        std::ifstream in(entry.path());
        std::string line;
        while (std::getline(in, line)) {
            if (line.find("log lines dropped") != std::string::npos) {
                std::fprintf(stderr, "paced logger dropped lines: %s\n", line.c_str());
            }
        }
    }
}

// The bursts' time of all threads of the running paced case.
std::atomic<std::int64_t> g_pacedNanos{0};

const bool g_countSwitches = std::getenv("KELO_BENCH_SWITCHES") != nullptr;

// The calling thread's voluntary (slept) and involuntary (preempted) context switches so far;
// zeros unless they are asked for.
struct Switches {
    long slept = 0;
    long preempted = 0;
};
Switches threadSwitches()
{
    if (!g_countSwitches) {
        return {};
    }
    rusage usage{};
    getrusage(RUSAGE_THREAD, &usage);
    return {usage.ru_nvcsw, usage.ru_nivcsw};
}

// Burst time in bursts in which the thread slept or was preempted, for the shares above.
struct BurstShares {
    std::chrono::nanoseconds all{0};
    std::chrono::nanoseconds blocked{0};
    std::chrono::nanoseconds preempted{0};

    void add(std::chrono::nanoseconds burst, const Switches& before, const Switches& after)
    {
        all += burst;
        if (after.slept != before.slept) {
            blocked += burst;
        }
        if (after.preempted != before.preempted) {
            preempted += burst;
        }
    }
    void report(benchmark::State& state, const std::string& prefix = "") const
    {
        if (!g_countSwitches || all.count() == 0) {
            return;
        }
        const double total = static_cast<double>(all.count());
        state.counters[prefix + "blocked_share"] =
            benchmark::Counter(static_cast<double>(blocked.count()) / total, benchmark::Counter::kAvgThreads);
        state.counters[prefix + "preempted_share"] =
            benchmark::Counter(static_cast<double>(preempted.count()) / total, benchmark::Counter::kAvgThreads);
    }
};

// Logs bursts of kPacedBurst lines, one every kPacedPeriod, and times the bursts alone. The
// ratio counts the bursts of all threads: one thread's time swings with its own luck (whether
// its bursts met others', whether it was preempted), the mean of eight much less.
template <typename LogLine>
void paced(benchmark::State& state, kelo_bench::Timer& timer, LogLine logLine)
{
    if (state.thread_index() == 0) {
        g_pacedNanos = 0; // the other threads add once the loop has started, after this
    }
    int line = 0;
    BurstShares shares;
    auto next = std::chrono::steady_clock::now();
    for (auto _ : state) {
        const Switches before = threadSwitches();
        const auto begin = std::chrono::steady_clock::now();
        for (int i = 0; i < kPacedBurst; ++i) {
            logLine(++line);
        }
        const auto end = std::chrono::steady_clock::now();
        const auto burst = std::chrono::duration_cast<std::chrono::nanoseconds>(end - begin);
        shares.add(burst, before, threadSwitches());
        g_pacedNanos += burst.count();
        state.SetIterationTime(std::chrono::duration<double>(end - begin).count());
        next += kPacedPeriod;
        if (next > end) {
            std::this_thread::sleep_until(next);
        } else {
            next = end; // behind (a loaded machine): the next burst comes one period from now
        }
    }
    // Every thread has left the loop (it ends on a barrier): all bursts are counted.
    timer.add(std::chrono::nanoseconds(g_pacedNanos.load() / state.threads()));
    state.SetItemsProcessed(state.iterations() * kPacedBurst);
    shares.report(state);
}

void startQueued(const benchmark::State&) { startLogger(1); }
void stopPaced(const benchmark::State&)
{
    xlog::release();
    reportDroppedLines();
    removeFolder();
}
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

void BM_FprintfPaced(benchmark::State& state)
{
    kelo_bench::Timer timer(state);
    paced(state, timer, [](int line) {
        benchmark::DoNotOptimize(std::fprintf(g_baselineFile, kBaselineFormat, kFakeStamp, kMethod, line, kPayload.c_str()));
    });
    timer.baseline(kelo_bench::caseKey("paced", state));
}

void BM_XlogPaced(benchmark::State& state)
{
    kelo_bench::Timer timer(state);
    paced(state, timer, [](int line) {
        benchmark::DoNotOptimize(xlog::logi("[%s]: bench line %d payload %s", kMethod, line, kPayload.c_str()));
    });
    timer.costRatio(kelo_bench::caseKey("paced", state), "cost_vs_fprintf");
}

// The paced bursts of both, in turn in each period, the one going first alternating, each timed
// on its own: a swing of the machine's load falls on both alike. "cost_vs_fprintf" is the
// logger's burst time over fprintf's, averaged over the threads.
void BM_PacedInterleaved(benchmark::State& state)
{
    using Clock = std::chrono::steady_clock;
    int line = 0;
    Clock::duration logger{0};
    Clock::duration baseline{0};
    bool loggerFirst = state.thread_index() % 2 == 0;
    BurstShares loggerShares;
    BurstShares baselineShares;
    auto next = Clock::now();
    for (auto _ : state) {
        Clock::time_point end;
        Clock::duration timed{0};
        for (int side = 0; side < 2; ++side) {
            const Switches before = threadSwitches();
            const auto begin = Clock::now();
            if ((side == 0) == loggerFirst) {
                for (int i = 0; i < kPacedBurst; ++i) {
                    benchmark::DoNotOptimize(xlog::logi("[%s]: bench line %d payload %s", kMethod, ++line, kPayload.c_str()));
                }
                end = Clock::now();
                logger += end - begin;
                timed += end - begin;
                loggerShares.add(end - begin, before, threadSwitches());
            } else {
                for (int i = 0; i < kPacedBurst; ++i) {
                    benchmark::DoNotOptimize(
                        std::fprintf(g_baselineFile, kBaselineFormat, kFakeStamp, kMethod, ++line, kPayload.c_str()));
                }
                end = Clock::now();
                baseline += end - begin;
                timed += end - begin;
                baselineShares.add(end - begin, before, threadSwitches());
            }
        }
        loggerFirst = !loggerFirst;
        state.SetIterationTime(std::chrono::duration<double>(timed).count());
        next += kPacedPeriod;
        if (next > end) {
            std::this_thread::sleep_until(next);
        } else {
            next = end;
        }
    }
    state.SetItemsProcessed(state.iterations() * kPacedBurst * 2);
    if (baseline.count() > 0) {
        state.counters["cost_vs_fprintf"] = benchmark::Counter(
            std::chrono::duration<double>(logger) / std::chrono::duration<double>(baseline), benchmark::Counter::kAvgThreads);
    }
    loggerShares.report(state, "logger_");
    baselineShares.report(state, "fprintf_");
}

void startPacedInterleaved(const benchmark::State& state)
{
    startQueued(state);
    g_baselineFile = std::fopen((g_folder + "/baseline.txt").c_str(), "wb+");
}

void stopPacedInterleaved(const benchmark::State& state)
{
    std::fclose(g_baselineFile);
    g_baselineFile = nullptr;
    stopPaced(state);
}

BENCHMARK(BM_FprintfBuffered)->Setup(openBaseline)->Teardown(closeBaseline)->Threads(1)->Threads(8)->UseRealTime();
BENCHMARK(BM_XlogQueued)->Setup(startQueued)->Teardown(stopLogger)->Threads(1)->Threads(8)->UseRealTime();
BENCHMARK(BM_FprintfFlushed)->Setup(openBaseline)->Teardown(closeBaseline)->Threads(1)->Threads(8)->UseRealTime();
BENCHMARK(BM_XlogDirect)->Setup(startDirect)->Teardown(stopLogger)->Threads(1)->Threads(8)->UseRealTime();

BENCHMARK(BM_FprintfPaced)->Setup(openBaseline)->Teardown(closeBaseline)->Threads(8)->Iterations(kPacedBursts)->UseManualTime();
BENCHMARK(BM_XlogPaced)->Setup(startQueued)->Teardown(stopPaced)->Threads(8)->Iterations(kPacedBursts)->UseManualTime();
BENCHMARK(BM_PacedInterleaved)
    ->Setup(startPacedInterleaved)
    ->Teardown(stopPacedInterleaved)
    ->Threads(8)
    ->Iterations(kPacedBursts)
    ->UseManualTime();

} // namespace
