// Worker post-to-run latency and throughput, against a bare thread draining a queue under a
// mutex and a condition variable: the least any worker can cost. The bare queue runs first; the
// worker prints its cost over it as "cost_vs_bare".
#include <norvicore/worker.h>

#include "bench_ratio.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <type_traits>

namespace {

class SignalTask : public ProtoTask {
public:
    explicit SignalTask(std::atomic<int>& done) : ProtoTask("bench"), m_done(done) {}
    void run() override { m_done.fetch_add(1, std::memory_order_release); }

private:
    std::atomic<int>& m_done;
};

// The baseline: one thread, one queue of heap-allocated jobs, one condition variable.
class BareQueue {
public:
    BareQueue() : m_thread([this] { loop(); }) {}
    ~BareQueue() {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_stop = true;
        }
        m_cv.notify_one();
        m_thread.join();
    }
    void post(IProtoTask* task) {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_queue.push_back(task);
        }
        m_cv.notify_one();
    }

private:
    void loop() {
        std::unique_lock<std::mutex> lock(m_mutex);
        for (;;) {
            m_cv.wait(lock, [this] { return m_stop || !m_queue.empty(); });
            if (m_queue.empty()) {
                return;
            }
            IProtoTask* task = m_queue.front();
            m_queue.pop_front();
            lock.unlock();
            task->run();
            delete task;
            lock.lock();
        }
    }

    std::mutex m_mutex;
    std::condition_variable m_cv;
    std::deque<IProtoTask*> m_queue;
    bool m_stop = false;
    std::thread m_thread;
};

void waitFor(const std::atomic<int>& done, int target) {
    while (done.load(std::memory_order_acquire) < target) {
        std::this_thread::yield();
    }
}

// The bare queue's run records the baseline, the worker's its ratio.
template <typename Queue>
void finish(kelo_bench::Timer& timer, const char* key) {
    if constexpr (std::is_same_v<Queue, Worker>) {
        timer.costRatio(key, "cost_vs_bare");
    } else {
        timer.baseline(key);
    }
}

// One task at a time: post, then wait until it has run.
template <typename Queue>
void postToRunLatency(benchmark::State& state, Queue& queue) {
    std::atomic<int> done{0};
    int posted = 0;
    kelo_bench::Timer timer(state);
    for (auto _ : state) {
        queue.post(new SignalTask(done));
        waitFor(done, ++posted);
    }
    state.SetItemsProcessed(state.iterations());
    finish<Queue>(timer, "latency");
}

// A burst of tasks, then wait for the last one.
template <typename Queue>
void throughput(benchmark::State& state, Queue& queue) {
    const int burst = static_cast<int>(state.range(0));
    std::atomic<int> done{0};
    int posted = 0;
    kelo_bench::Timer timer(state);
    for (auto _ : state) {
        for (int i = 0; i < burst; ++i) {
            queue.post(new SignalTask(done));
        }
        posted += burst;
        waitFor(done, posted);
    }
    state.SetItemsProcessed(state.iterations() * burst);
    finish<Queue>(timer, "throughput");
}

void BM_WorkerLatency(benchmark::State& state) {
    Worker worker("bench_worker");
    postToRunLatency(state, worker);
}

void BM_BareQueueLatency(benchmark::State& state) {
    BareQueue queue;
    postToRunLatency(state, queue);
}

void BM_WorkerThroughput(benchmark::State& state) {
    Worker worker("bench_worker");
    throughput(state, worker);
}

void BM_BareQueueThroughput(benchmark::State& state) {
    BareQueue queue;
    throughput(state, queue);
}

} // namespace

BENCHMARK(BM_BareQueueLatency)->UseRealTime();
BENCHMARK(BM_WorkerLatency)->UseRealTime();
BENCHMARK(BM_BareQueueThroughput)->Arg(10'000)->UseRealTime();
BENCHMARK(BM_WorkerThroughput)->Arg(10'000)->UseRealTime();
