/*
 * Checks that the factory keeps one instance per name and counts its holders, so every create
 * needs its own release. One test follows a name through its life on a single thread; the other
 * has eight threads create, use and release one name at once.
 */
#include <metrickit/metrickit.h>

#include "support/log_capture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace {

TEST(MetrickitFactory, SameNameIsOneSharedInstance)
{
    kelo::test::LogCapture log;
    IMetrickit* first = MetrickitFactory::createMetrickit("link-a");
    IMetrickit* second = MetrickitFactory::createMetrickit("link-a");
    EXPECT_EQ(first, second);
    EXPECT_TRUE(log.contains("maybe create a duplicate named metrickit."));
    EXPECT_NE(MetrickitFactory::createMetrickit("link-b"), first);
    MetrickitFactory::releaseMetrickit("link-b");

    first->addCounter("recv");
    MetrickitFactory::releaseMetrickit("link-a");
    // The second holder still uses it, and it is still the instance of that name.
    second->count("recv");
    EXPECT_EQ(second->getTotal("recv"), 1u);
    // Asking again adds a holder: two creates, less one release, plus this one leaves two, hence
    // the two releases below.
    EXPECT_EQ(MetrickitFactory::createMetrickit("link-a"), second);
    MetrickitFactory::releaseMetrickit("link-a");
    MetrickitFactory::releaseMetrickit("link-a");

    IMetrickit* fresh = MetrickitFactory::createMetrickit("link-a");
    fresh->addCounter("recv");
    // The total tells a new instance from the old, which had counted 1; a pointer comparison could
    // not, since the allocator may reuse the address.
    EXPECT_EQ(fresh->getTotal("recv"), 0u) << "the last release freed the old instance";
    MetrickitFactory::releaseMetrickit("link-a");
    MetrickitFactory::releaseMetrickit("never-created");
}

TEST(MetrickitFactory, HoldersOnManyThreadsShareAndReleaseSafely)
{
    std::vector<std::thread> threads;
    std::atomic<uint64_t> counted{0};
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&counted]() {
            // The last holder may leave between rounds and end the instance, so its own total is
            // unpredictable and a separate atomic counts the rounds: 8 × 200 = 1600.
            for (int i = 0; i < 200; ++i) {
                IMetrickit* stats = MetrickitFactory::createMetrickit("shared");
                stats->addCounter("recv");
                stats->count("recv");
                ++counted;
                stats->toJson();
                MetrickitFactory::releaseMetrickit("shared");
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(counted.load(), 1600u);
}

} // namespace
