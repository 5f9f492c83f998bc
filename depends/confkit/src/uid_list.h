// A list of uids, each once, in the order they first came; appends, lookups and removals take
// constant time, so rosters of thousands of members never walk the list per member.
//
// The uids sit in one array in their order and an open-addressed table finds a uid's place in
// it, so a list of thousands of uids is two blocks of memory, not a node per uid. A removed uid
// leaves a hole that values() skips; the holes are closed once they are half the array.
#pragma once

#include <cstdint>
#include <vector>

#include "uid_probe.h"

namespace confkit {

class UidList {
public:
    // Appends uid when it is not in the list; true when appended.
    bool add(uint64_t uid);
    // Removes uid; true when it was there.
    bool remove(uint64_t uid);
    bool contains(uint64_t uid) const { return !m_slots.empty() && m_slots[find(uid)].place != kEmpty; }
    std::size_t size() const { return m_size; }
    void clear();
    // Makes room for count uids at once, so a list filled from a long member list is not
    // rebuilt at every doubling.
    void reserve(std::size_t count);
    // The uids in their order.
    std::vector<uint64_t> values() const;

private:
    static constexpr uint32_t kEmpty = uid_probe::kEmpty;
    struct Entry {
        uint64_t uid;
        bool live;
    };
    struct Slot {
        uint64_t uid;
        uint32_t place;  // index into m_order; kEmpty for a free slot
    };

    // The slot of uid, or the free slot where the probe for it ends (the table is never full).
    std::size_t find(uint64_t uid) const;
    std::size_t home(uint64_t uid) const;
    // Rebuilds the table at capacity slots (a power of two) from the live entries, closing the
    // holes of the order first.
    void rebuild(std::size_t capacity);

    std::vector<Entry> m_order;  // live uids and holes, in their order
    std::vector<Slot> m_slots;   // at most half full
    std::size_t m_size = 0;      // live uids
    unsigned m_shift = 64;       // 64 - log2(slots)
};

}  // namespace confkit
