// The rosters' uid list against a plain vector doing the same: order of first arrival, removals
// anywhere (the table's moved slots must stay findable), re-adds going to the end, the holes
// closed as the list grows, shrinks or makes room ahead, and clear.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

#include "uid_list.h"

namespace uid_list_test {

using confkit::UidList;

// The same list as a vector, searched from the front.
struct Model {
    std::vector<uint64_t> order;

    bool add(uint64_t uid)
    {
        if (contains(uid)) return false;
        order.push_back(uid);
        return true;
    }
    bool remove(uint64_t uid)
    {
        const auto it = std::find(order.begin(), order.end(), uid);
        if (it == order.end()) return false;
        order.erase(it);
        return true;
    }
    bool contains(uint64_t uid) const { return std::find(order.begin(), order.end(), uid) != order.end(); }
};

void expectSame(const UidList& list, const Model& model)
{
    EXPECT_EQ(list.size(), model.order.size());
    EXPECT_EQ(list.values(), model.order);
}

TEST(UidListTest, KeepsFirstArrivalOrderThroughRemovalsAndReAdds)
{
    UidList list;
    EXPECT_FALSE(list.contains(7));
    EXPECT_FALSE(list.remove(7));
    EXPECT_TRUE(list.values().empty());
    for (uint64_t uid : {30u, 10u, 20u}) EXPECT_TRUE(list.add(uid));
    EXPECT_FALSE(list.add(10));  // already there: stays in its place
    EXPECT_TRUE(list.remove(10));
    EXPECT_FALSE(list.remove(10));
    EXPECT_TRUE(list.add(10));   // back, now at the end
    EXPECT_TRUE(list.add(0));    // uid 0 is a uid like any other
    EXPECT_EQ(list.values(), (std::vector<uint64_t>{30, 20, 10, 0}));
    EXPECT_TRUE(list.contains(0));
    list.clear();
    EXPECT_EQ(list.size(), 0u);
    EXPECT_FALSE(list.contains(30));
    EXPECT_TRUE(list.add(20));
    EXPECT_EQ(list.values(), (std::vector<uint64_t>{20}));
}

// Random adds and removals over a small range of uids (so removals hit and re-adds happen) and
// over clustered ones (uids a table size apart land on neighbouring slots), growing to thousands
// and shrinking to none, checked against the model as it goes.
TEST(UidListTest, RandomAddsAndRemovalsMatchAPlainList)
{
    struct Case {
        const char* name;
        uint64_t base;
        uint64_t stride;
        uint64_t range;
    };
    const Case cases[] = {
        {"dense", 1000, 1, 300},
        {"a table size apart", 5, 1024, 300},
        {"large uids", 0xFFFFFFFFFFFFF000ull, 1, 4000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::mt19937_64 random(42);
        UidList list;
        Model model;
        // Phases: mostly adds, even, mostly removals; the list grows, churns and empties.
        for (int addPercent : {80, 50, 20, 90, 5}) {
            list.reserve(list.size() + 700);  // room made with holes in the list keeps its order
            expectSame(list, model);
            for (int step = 0; step < 3000; ++step) {
                const uint64_t uid = c.base + c.stride * (random() % c.range);
                const bool adding = static_cast<int>(random() % 100) < addPercent;
                if (adding) {
                    ASSERT_EQ(list.add(uid), model.add(uid)) << "add " << uid;
                } else {
                    ASSERT_EQ(list.remove(uid), model.remove(uid)) << "remove " << uid;
                }
                ASSERT_EQ(list.contains(uid), model.contains(uid));
                if (step % 97 == 0) expectSame(list, model);
            }
            expectSame(list, model);
            for (uint64_t uid : model.order) ASSERT_TRUE(list.contains(uid)) << uid;
        }
    }
}

}  // namespace uid_list_test
