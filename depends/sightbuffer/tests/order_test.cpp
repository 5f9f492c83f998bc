// The id-ordered ring of the jitter buffer against std::map as the oracle: inserts in and out of
// order, removal at the front and in the middle, growth while the ring has wrapped.
#include "vjt_order.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <random>

namespace kelo {
namespace video {
namespace {

void expectSame(const IdRing<int>& ring, const std::map<uint32_t, int>& oracle) {
    ASSERT_EQ(ring.size(), oracle.size());
    std::size_t i = 0;
    for (const auto& entry : oracle) {
        EXPECT_EQ(ring.at(i).id, entry.first);
        EXPECT_EQ(ring.at(i).value, entry.second);
        ++i;
    }
}

TEST(IdRingTest, KeepsIdOrderThroughRandomUse) {
    std::mt19937 random(11);
    IdRing<int> ring;
    std::map<uint32_t, int> oracle;
    uint32_t next = 1000;
    for (int step = 0; step < 20000; ++step) {
        const uint32_t roll = random() % 100;
        if (roll < 45) { // mostly ascending, as frames arrive
            next += 1 + random() % 3;
            if (oracle.count(next) == 0) {
                ring.insert(next, step);
                oracle[next] = step;
            }
        } else if (roll < 60) { // a late frame somewhere below the newest
            const uint32_t id = next - random() % 40;
            if (oracle.count(id) == 0) {
                ring.insert(id, step);
                oracle[id] = step;
            }
        } else if (roll < 85 && !oracle.empty()) {
            ring.popFront();
            oracle.erase(oracle.begin());
        } else if (!oracle.empty()) {
            auto victim = oracle.begin();
            std::advance(victim, random() % oracle.size());
            const std::size_t position = ring.find(victim->first);
            ASSERT_LT(position, ring.size());
            ring.erase(position);
            oracle.erase(victim);
        }
        const uint32_t probe = next - random() % 60;
        EXPECT_EQ(ring.contains(probe), oracle.count(probe) != 0);
        if (step % 97 == 0) {
            expectSame(ring, oracle);
        }
    }
    expectSame(ring, oracle);
    ring.clear();
    EXPECT_TRUE(ring.empty());
    EXPECT_FALSE(ring.contains(next));
}

} // namespace
} // namespace video
} // namespace kelo
