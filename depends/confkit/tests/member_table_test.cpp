// The rosters' member table against a std::map keyed the way the rosters used to key it: stores
// that replace, removals anywhere (the index's moved slots and the freed places must stay right),
// the first device of a uid, staged lists short and long with keys stored already or staged
// twice, and clear.
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "member_table.h"
#include "roster_host.h"

namespace member_table_test {

using confkit::MeetingUser;
using confkit::MemberTable;
using confkit::rosterKey;
using kelo::video::UserKey;

using Model = std::map<UserKey, MeetingUser>;

MeetingUser record(uint64_t uid, uint16_t dt, int serial)
{
    MeetingUser user(uid, dt, serial % 2);
    user.name = "member " + std::to_string(serial);
    user.device = "a device name longer than the short-string room " + std::to_string(serial);
    return user;
}

void expectSame(const MemberTable& table, const Model& model)
{
    ASSERT_EQ(table.size(), model.size());
    std::size_t seen = 0;
    table.forEach([&](const MemberTable::Entry& entry) {
        ++seen;
        const auto it = model.find(entry.key);
        ASSERT_NE(it, model.end()) << entry.key.toString();
        EXPECT_EQ(entry.user.name, it->second.name);
        EXPECT_EQ(entry.user.device, it->second.device);
    });
    EXPECT_EQ(seen, model.size());
    for (const auto& [key, user] : model) {
        const MeetingUser* found = table.find(key);
        ASSERT_NE(found, nullptr) << key.toString();
        EXPECT_EQ(found->name, user.name);
    }
}

// The first device of uid as the map's lower_bound finds it.
void expectFirst(const MemberTable& table, const Model& model, uint64_t uid)
{
    const auto it = model.lower_bound(UserKey(uid, 0, 0));
    const MemberTable::Entry* first = table.first(uid);
    if (it == model.end() || it->first.uid != uid) {
        EXPECT_EQ(first, nullptr) << uid;
        return;
    }
    ASSERT_NE(first, nullptr) << uid;
    EXPECT_EQ(first->key.dt, it->first.dt) << uid;
    EXPECT_EQ(first->user.name, it->second.name) << uid;
}

TEST(MemberTableTest, StoresReplacesAndFindsTheFirstDevice)
{
    MemberTable table;
    EXPECT_EQ(table.find(5, 1), nullptr);
    EXPECT_EQ(table.first(5), nullptr);
    EXPECT_FALSE(table.erase(5, 1));

    table.assign(rosterKey(5, 9), record(5, 9, 1));
    table.assign(rosterKey(5, 2), record(5, 2, 2));
    table.assign(rosterKey(6, 1), record(6, 1, 3));
    table.assign(rosterKey(5, 9), record(5, 9, 4));  // replaces, keeps one record
    EXPECT_EQ(table.size(), 3u);
    EXPECT_EQ(table.find(5, 9)->name, "member 4");
    EXPECT_EQ(table.first(5)->key.dt, 2);
    EXPECT_TRUE(table.erase(5, 2));
    EXPECT_EQ(table.first(5)->key.dt, 9);
    EXPECT_FALSE(table.contains(5, 2));

    // uid 0 and the largest device type are keys like any other.
    table.assign(rosterKey(0, 65535), record(0, 65535, 5));
    EXPECT_EQ(table.first(0)->key.dt, 65535);
    table.clear();
    EXPECT_EQ(table.size(), 0u);
    EXPECT_EQ(table.find(6, 1), nullptr);
}

TEST(MemberTableTest, StagedListsLandAsStoresInTheirOrder)
{
    // Short lists go in record by record, long ones are taken over block by block; either way a
    // key already stored takes the staged record, and of a key staged twice the last one wins.
    for (const int length : {3, 200}) {
        SCOPED_TRACE(length);
        MemberTable table;
        Model model;
        for (int i = 0; i < 10; ++i) {
            table.assign(rosterKey(100 + i, 1), record(100 + i, 1, i));
            model[rosterKey(100 + i, 1)] = record(100 + i, 1, i);
        }
        ASSERT_TRUE(table.erase(103, 1));  // a freed place in the table
        model.erase(rosterKey(103, 1));

        MemberTable::Staged staged;
        int serial = 1000;
        for (int i = 0; i < length; ++i) {
            const uint64_t uid = 105 + static_cast<uint64_t>(i);  // 105..109 are stored already
            staged.add(rosterKey(uid, 1), record(uid, 1, serial));
            model[rosterKey(uid, 1)] = record(uid, 1, serial++);
        }
        staged.add(rosterKey(106, 1), record(106, 1, serial));  // 106 again: this one counts
        model[rosterKey(106, 1)] = record(106, 1, serial++);
        staged.add(rosterKey(103, 1), record(103, 1, serial));  // back into the freed key
        model[rosterKey(103, 1)] = record(103, 1, serial++);
        table.commit(std::move(staged));
        EXPECT_TRUE(staged.empty());
        expectSame(table, model);
        expectFirst(table, model, 106);

        // The table goes on as before: new stores fill freed places, removals find the records.
        for (uint64_t uid = 100; uid < 130; uid += 3) {
            EXPECT_EQ(table.erase(uid, 1), model.erase(rosterKey(uid, 1)) == 1) << uid;
        }
        for (int i = 0; i < 40; ++i) {
            const uint64_t uid = 5000 + static_cast<uint64_t>(i);
            table.assign(rosterKey(uid, 2), record(uid, 2, serial));
            model[rosterKey(uid, 2)] = record(uid, 2, serial++);
        }
        expectSame(table, model);
    }
}

TEST(MemberTableTest, RandomStoresRemovalsAndStagedListsMatchAMap)
{
    // Few uids with several device types each, so probe runs hold many devices of one uid, and
    // sequential and scattered uids both.
    std::mt19937_64 random(61);
    MemberTable table;
    Model model;
    int serial = 0;
    const auto someUid = [&random]() -> uint64_t {
        return random() % 2 == 0 ? random() % 300 : (random() % 40) * 0x100000000ull + 9007199254740000ull;
    };
    for (int step = 0; step < 6000; ++step) {
        const uint64_t uid = someUid();
        const uint16_t dt = static_cast<uint16_t>(random() % 4);
        switch (random() % 8) {
        case 0:
        case 1:
        case 2:
            table.assign(rosterKey(uid, dt), record(uid, dt, serial));
            model[rosterKey(uid, dt)] = record(uid, dt, serial++);
            break;
        case 3:
        case 4:
            EXPECT_EQ(table.erase(uid, dt), model.erase(rosterKey(uid, dt)) == 1);
            break;
        case 5: {
            MemberTable::Staged staged;
            const int length = random() % 3 == 0 ? 150 + static_cast<int>(random() % 100) : static_cast<int>(random() % 6);
            for (int i = 0; i < length; ++i) {
                const uint64_t listed = someUid();
                const uint16_t listedDt = static_cast<uint16_t>(random() % 4);
                staged.add(rosterKey(listed, listedDt), record(listed, listedDt, serial));
                model[rosterKey(listed, listedDt)] = record(listed, listedDt, serial++);
            }
            table.commit(std::move(staged));
            break;
        }
        default:
            expectFirst(table, model, uid);
            EXPECT_EQ(table.contains(uid, dt), model.count(rosterKey(uid, dt)) == 1);
            break;
        }
        if (step % 500 == 0) {
            expectSame(table, model);
        }
    }
    expectSame(table, model);
    for (uint64_t uid = 0; uid < 300; ++uid) {
        expectFirst(table, model, uid);
    }
}

}  // namespace member_table_test
