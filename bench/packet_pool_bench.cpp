// The packet pool against plain malloc/free, with 1, 2 and 4 threads each holding a window of
// packets in flight (a send queue, an FEC group, a resend store) over a realistic size mix.
//
// Size mix of one meeting's datagrams, per 100: 70 video packets of 1200 to 1344 bytes (a
// 1200-byte cut of a frame plus headers, FEC parity alike), 15 audio packets of 60 to 200 bytes,
// 10 reports, resend requests and keep-alives of 20 to 120 bytes, 5 of 300 to 900 bytes.
// "heap_share" is the part of the pool's packets that came from the heap instead of a buffer;
// "speed_vs_malloc" the pool's packets per second over malloc/free's in the same case.
#include <norvicore/packet_pool.h>

#include "bench_ratio.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <deque>
#include <random>
#include <string>
#include <vector>

namespace {

std::vector<uint32_t> makeMix(bool videoOnly)
{
    std::mt19937 random(42);
    auto between = [&](uint32_t low, uint32_t high) {
        return low + static_cast<uint32_t>(random() % (high - low + 1));
    };
    std::vector<uint32_t> sizes(4096);
    for (uint32_t& size : sizes) {
        const uint32_t pick = videoOnly ? 0 : static_cast<uint32_t>(random() % 100);
        if (pick < 70) {
            size = between(1200, 1344);
        } else if (pick < 85) {
            size = between(60, 200);
        } else if (pick < 95) {
            size = between(20, 120);
        } else {
            size = between(300, 900);
        }
    }
    return sizes;
}

const std::vector<uint32_t>& mix(bool videoOnly)
{
    static const std::vector<uint32_t> realistic = makeMix(false);
    static const std::vector<uint32_t> video = makeMix(true);
    return videoOnly ? video : realistic;
}

const char* payload()
{
    static const std::vector<char> bytes(2048, 'p');
    return bytes.data();
}

template <bool VideoOnly>
std::string caseOf(const benchmark::State& state)
{
    return kelo_bench::caseKey(std::string(VideoOnly ? "video/" : "mix/") + std::to_string(state.range(0)), state);
}

template <bool VideoOnly>
void poolNewFree(benchmark::State& state)
{
    kelo_bench::Timer timer(state);
    TaskMemPool* pool = TaskMemPool::Instance();
    const size_t window = static_cast<size_t>(state.range(0));
    const std::vector<uint32_t>& sizes = mix(VideoOnly);
    std::deque<TaskMemPool::TaskPacket*> inFlight;
    size_t next = static_cast<size_t>(state.thread_index()) * 977;
    int64_t fromHeap = 0;
    for (auto _ : state) {
        TaskMemPool::TaskPacket* packet = pool->newPacket(payload(), sizes[next++ % sizes.size()]);
        fromHeap += packet->sizeClass == TaskMemPool::kHeapClass ? 1 : 0;
        inFlight.push_back(packet);
        if (inFlight.size() > window) {
            pool->freePacket(inFlight.front());
            inFlight.pop_front();
        }
    }
    for (TaskMemPool::TaskPacket* packet : inFlight) {
        pool->freePacket(packet);
    }
    state.SetItemsProcessed(state.iterations());
    state.counters["heap_share"] = benchmark::Counter(
        static_cast<double>(fromHeap) / static_cast<double>(state.iterations()),
        benchmark::Counter::kAvgThreads);
    timer.speedRatio(caseOf<VideoOnly>(state), "speed_vs_malloc");
}

template <bool VideoOnly>
void mallocFree(benchmark::State& state)
{
    kelo_bench::Timer timer(state);
    const size_t window = static_cast<size_t>(state.range(0));
    const std::vector<uint32_t>& sizes = mix(VideoOnly);
    std::deque<char*> inFlight;
    size_t next = static_cast<size_t>(state.thread_index()) * 977;
    for (auto _ : state) {
        const uint32_t len = sizes[next++ % sizes.size()];
        char* buffer = static_cast<char*>(std::malloc(len));
        std::memcpy(buffer, payload(), len);
        benchmark::DoNotOptimize(buffer);
        inFlight.push_back(buffer);
        if (inFlight.size() > window) {
            std::free(inFlight.front());
            inFlight.pop_front();
        }
    }
    for (char* buffer : inFlight) {
        std::free(buffer);
    }
    state.SetItemsProcessed(state.iterations());
    timer.baseline(caseOf<VideoOnly>(state));
}

// The calling thread's processor time: a stretch in which the thread was preempted on a busy
// machine counts only the time it ran.
struct ThreadClock {
    using duration = std::chrono::nanoseconds;
    using time_point = std::chrono::time_point<ThreadClock>;
    static time_point now()
    {
        timespec spec{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &spec);
        return time_point(duration(static_cast<int64_t>(spec.tv_sec) * 1000000000 + spec.tv_nsec));
    }
};

// The pool and malloc/free in turn in one loop, each a stretch of kStretch packets timed on its
// own (processor time of the thread) and each keeping its own window in flight, the one going
// first alternating: a swing of the machine's load falls on both alike. "speed_vs_malloc" is
// malloc/free's time over the pool's, averaged over the threads.
template <bool VideoOnly>
void interleaved(benchmark::State& state)
{
    using Clock = ThreadClock;
    constexpr int kStretch = 2048;
    TaskMemPool* pool = TaskMemPool::Instance();
    const size_t window = static_cast<size_t>(state.range(0));
    const std::vector<uint32_t>& sizes = mix(VideoOnly);
    std::deque<TaskMemPool::TaskPacket*> packets;
    std::deque<char*> buffers;
    size_t nextPacket = static_cast<size_t>(state.thread_index()) * 977;
    size_t nextBuffer = nextPacket;
    Clock::duration poolTime{0};
    Clock::duration mallocTime{0};
    bool poolFirst = state.thread_index() % 2 == 0;
    for (auto _ : state) {
        for (int side = 0; side < 2; ++side) {
            const auto begin = Clock::now();
            if ((side == 0) == poolFirst) {
                for (int i = 0; i < kStretch; ++i) {
                    packets.push_back(pool->newPacket(payload(), sizes[nextPacket++ % sizes.size()]));
                    if (packets.size() > window) {
                        pool->freePacket(packets.front());
                        packets.pop_front();
                    }
                }
                poolTime += Clock::now() - begin;
            } else {
                for (int i = 0; i < kStretch; ++i) {
                    const uint32_t len = sizes[nextBuffer++ % sizes.size()];
                    char* buffer = static_cast<char*>(std::malloc(len));
                    std::memcpy(buffer, payload(), len);
                    benchmark::DoNotOptimize(buffer);
                    buffers.push_back(buffer);
                    if (buffers.size() > window) {
                        std::free(buffers.front());
                        buffers.pop_front();
                    }
                }
                mallocTime += Clock::now() - begin;
            }
        }
        poolFirst = !poolFirst;
    }
    for (TaskMemPool::TaskPacket* packet : packets) {
        pool->freePacket(packet);
    }
    for (char* buffer : buffers) {
        std::free(buffer);
    }
    state.SetItemsProcessed(state.iterations() * kStretch * 2);
    if (poolTime.count() > 0) {
        state.counters["speed_vs_malloc"] = benchmark::Counter(
            std::chrono::duration<double>(mallocTime) / std::chrono::duration<double>(poolTime),
            benchmark::Counter::kAvgThreads);
    }
}

// Window 4: packets go back almost at once. Window 16: a send queue or an FEC group of 11.
// Window 64: a resend store.
#define KELO_PACKET_BENCH(function) \
    BENCHMARK(function)->Arg(4)->Arg(16)->Arg(64)->Threads(1)->Threads(2)->Threads(4)->UseRealTime()

KELO_PACKET_BENCH(mallocFree<false>)->Name("Malloc/realistic_mix");
KELO_PACKET_BENCH(poolNewFree<false>)->Name("Pool/realistic_mix");
KELO_PACKET_BENCH(mallocFree<true>)->Name("Malloc/video_1200_1344");
KELO_PACKET_BENCH(poolNewFree<true>)->Name("Pool/video_1200_1344");
KELO_PACKET_BENCH(interleaved<false>)->Name("PoolThenMalloc/realistic_mix");

} // namespace
