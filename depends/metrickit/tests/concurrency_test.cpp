#include <metrickit/metrickit.h>

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace {

using kelo::video::UserKey;

UserKey member(uint64_t uid)
{
    UserKey key;
    key.uid = uid;
    key.dt = 4;
    return key;
}

// Counting threads, a reader and a clearer at once: no count is lost on the members that are
// never cleared, and nothing is touched after it was freed.
TEST(Metrickit, CountsFromManyThreadsAddUp)
{
    IMetrickit* stats = MetrickitFactory::createMetrickit("busy");
    constexpr int kThreads = 8;
    constexpr int kCounts = 5000;
    stats->addCounter("recv");
    stats->addEvent("burst");
    for (int t = 0; t < kThreads; ++t) {
        stats->addCounter(member(100 + t), "recv");
    }

    std::atomic<bool> done{false};
    std::thread reader([&]() {
        while (!done) {
            stats->toJson();
            stats->getBy10Sec("recv");
        }
    });
    std::thread clearer([&]() {
        while (!done) {
            stats->addCounter(member(999), "recv");
            stats->count(member(999), "recv");
            stats->clear(member(999));
        }
    });
    std::vector<std::thread> counters;
    for (int t = 0; t < kThreads; ++t) {
        counters.emplace_back([stats, t]() {
            for (int i = 0; i < kCounts; ++i) {
                stats->count("recv");
                stats->count(member(100 + t), "recv");
                if (i % 100 == 0) {
                    stats->trackEventStart("burst");
                    stats->trackEventEnd("burst");
                }
            }
        });
    }
    for (std::thread& thread : counters) {
        thread.join();
    }
    done = true;
    reader.join();
    clearer.join();

    EXPECT_EQ(stats->getTotal("recv"), static_cast<uint64_t>(kThreads * kCounts));
    for (int t = 0; t < kThreads; ++t) {
        EXPECT_EQ(stats->getTotal(member(100 + t), "recv"), static_cast<uint64_t>(kCounts));
    }
    MetrickitFactory::releaseMetrickit("busy");
}

// Threads that count come and go, more of them at once than have a slot of their own, and more
// over time than there are slots: a slot given back by an ended thread serves the next one, and
// no count of any thread is lost.
TEST(Metrickit, CountsFromThreadsThatComeAndGoAddUp)
{
    IMetrickit* stats = MetrickitFactory::createMetrickit("turnover");
    constexpr int kRounds = 5;
    constexpr int kThreads = 12;
    constexpr int kCounts = 3000;
    stats->addCounter("recv");
    stats->addCounter(member(7), "recv");
    for (int round = 0; round < kRounds; ++round) {
        std::atomic<bool> go{false};
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t) {
            threads.emplace_back([&]() {
                while (!go) {
                    std::this_thread::yield();
                }
                for (int i = 0; i < kCounts; ++i) {
                    stats->count("recv");
                    stats->count(member(7), "recv");
                }
            });
        }
        go = true;
        for (std::thread& thread : threads) {
            thread.join();
        }
        const uint64_t expected = static_cast<uint64_t>(round + 1) * kThreads * kCounts;
        EXPECT_EQ(stats->getTotal("recv"), expected) << "round " << round;
        EXPECT_EQ(stats->getTotal(member(7), "recv"), expected) << "round " << round;
    }
    MetrickitFactory::releaseMetrickit("turnover");
}

} // namespace
