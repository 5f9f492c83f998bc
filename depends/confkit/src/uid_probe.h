#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace confkit::uid_probe {

// What the open-addressed tables keyed by uid share: power-of-two sizes kept at most half full,
// linear probing from a multiplicative hash, and removal that closes the gap without markers.
// A slot type has `uid` and `place`, where `place == kEmpty` marks a free slot.

constexpr uint32_t kEmpty = UINT32_MAX;

// 64 - log2(capacity): the shift that turns the hash into a slot of a table of capacity slots.
inline unsigned shiftFor(std::size_t capacity)
{
    unsigned shift = 64;
    for (std::size_t size = capacity; size > 1; size >>= 1) {
        --shift;
    }
    return shift;
}

// The slot where the probe for uid starts. Multiplicative hashing: the top bits of the product
// spread sequential uids over the table.
inline std::size_t home(uint64_t uid, unsigned shift)
{
    return static_cast<std::size_t>((uid * 0x9E3779B97F4A7C15ull) >> shift);
}

// The slot count that holds count entries at most half full, never less than the current one
// (16 for a table that has none yet).
inline std::size_t capacityFor(std::size_t current, std::size_t count)
{
    std::size_t capacity = current == 0 ? 16 : current;
    while (capacity < count * 2) {
        capacity *= 2;
    }
    return capacity;
}

// Frees slots[hole]. The slots after it in its run that a probe would no longer reach across the
// gap move back into it, one by one, so every remaining entry is still found.
template <class Slot>
void erase(std::vector<Slot>& slots, std::size_t hole, unsigned shift)
{
    const std::size_t mask = slots.size() - 1;
    std::size_t next = hole;
    for (;;) {
        next = (next + 1) & mask;
        if (slots[next].place == kEmpty) {
            break;
        }
        const std::size_t wanted = home(slots[next].uid, shift);
        // The slot stays where it is when its home lies cyclically in (hole, next].
        const bool stays = hole <= next ? (hole < wanted && wanted <= next) : (hole < wanted || wanted <= next);
        if (!stays) {
            slots[hole] = slots[next];
            hole = next;
        }
    }
    slots[hole].place = kEmpty;
}

}  // namespace confkit::uid_probe
