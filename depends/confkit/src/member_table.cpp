/*
 * Keeps member records in a block pool and finds them through an open-addressed index from uid and
 * device type to pool place. Lookups probe the index, then read the pool; assign, commit and erase
 * change both together. Between calls each live record has one slot and at most half the slots are
 * used, so a probe ends at a free slot. Nothing here locks, so callers must serialise access.
 */
#include "member_table.h"

#include <utility>

namespace confkit {

std::size_t MemberTable::home(uint64_t uid) const
{
    return uid_probe::home(uid, m_shift);
}

// Probes linearly and wraps with the mask, which needs a power-of-two slot count. The table must
// have slots, so callers return early or grow it first.
std::size_t MemberTable::slotOf(uint64_t uid, uint16_t dt) const
{
    const std::size_t mask = m_slots.size() - 1;
    std::size_t at = home(uid);
    while (m_slots[at].place != kEmpty && (m_slots[at].uid != uid || m_slots[at].dt != dt)) {
        at = (at + 1) & mask;
    }
    return at;
}

MeetingUser* MemberTable::find(uint64_t uid, uint16_t dt)
{
    return const_cast<MeetingUser*>(static_cast<const MemberTable*>(this)->find(uid, dt));
}

const MeetingUser* MemberTable::find(uint64_t uid, uint16_t dt) const
{
    if (m_slots.empty()) {
        return nullptr;
    }
    const Slot& slot = m_slots[slotOf(uid, dt)];
    return slot.place == kEmpty ? nullptr : &m_entries[slot.place].user;
}

const MemberTable::Entry* MemberTable::first(uint64_t uid) const
{
    if (m_slots.empty()) {
        return nullptr;
    }
    // Every device of uid lies between its home slot and the next free one.
    const std::size_t mask = m_slots.size() - 1;
    const Slot* best = nullptr;
    for (std::size_t at = home(uid); m_slots[at].place != kEmpty; at = (at + 1) & mask) {
        const Slot& slot = m_slots[at];
        // The whole run is read because devices lie in probe order: if uid has types 5 and then 2,
        // best moves from 5 to 2.
        if (slot.uid == uid && (best == nullptr || slot.dt < best->dt)) {
            best = &slot;
        }
    }
    return best == nullptr ? nullptr : &m_entries[best->place];
}

MeetingUser& MemberTable::assign(const kelo::video::UserKey& key, MeetingUser&& user)
{
    // Growing comes before the probe because a rebuild would invalidate the slot reference. With
    // 16 slots the eighth record fits (8 * 2 = 16); a ninth (18 > 16) doubles the index to 32.
    if ((m_entries.size() + 1) * 2 > m_slots.size()) {
        rebuild(m_slots.empty() ? 16 : m_slots.size() * 2);
    }
    Slot& slot = m_slots[slotOf(key.uid, key.dt)];
    if (slot.place != kEmpty) {
        MeetingUser& stored = m_entries[slot.place].user;
        stored = std::move(user);
        return stored;
    }
    const uint32_t place = m_entries.add(Entry{key, std::move(user)});
    slot = Slot{key.uid, key.dt, place};
    return m_entries[place].user;
}

void MemberTable::commit(Staged&& staged)
{
    BlockPool<Entry>& pool = staged.m_pool;
    // Room is made for the whole list up front. The adopting loop writes slots for places
    // m_entries does not hold yet, and a rebuild midway would lose them.
    reserve(m_entries.size() + pool.size());
    if (pool.size() < kAdoptFrom) {
        // A short list is moved in record by record, so the table's blocks stay full.
        for (uint32_t place = 0; place < pool.end(); ++place) {
            if (pool.live(place)) {
                Entry& entry = pool[place];
                assign(entry.key, std::move(entry.user));
            }
        }
        pool.clear();
        return;
    }
    // The staged records keep their places, after the table's own; one whose key is stored
    // already (or was staged before it) is moved into that record instead.
    const uint32_t base = m_entries.adoptBase();
    for (uint32_t place = 0; place < pool.end(); ++place) {
        if (!pool.live(place)) {
            continue;
        }
        Entry& entry = pool[place];
        Slot& slot = m_slots[slotOf(entry.key.uid, entry.key.dt)];
        if (slot.place == kEmpty) {
            slot = Slot{entry.key.uid, entry.key.dt, base + place};
            continue;
        }
        // With base 64, place 70 is staged place 6, still in pool, while place 10 is the table's
        // own.
        Entry& stored = slot.place >= base ? pool[slot.place - base] : m_entries[slot.place];
        stored.user = std::move(entry.user);
        pool.remove(place);
    }
    m_entries.adopt(std::move(pool));
}

bool MemberTable::erase(uint64_t uid, uint16_t dt)
{
    if (m_slots.empty()) {
        return false;
    }
    std::size_t hole = slotOf(uid, dt);
    if (m_slots[hole].place == kEmpty) {
        return false;
    }
    m_entries.remove(m_slots[hole].place);
    uid_probe::erase(m_slots, hole, m_shift);
    return true;
}

void MemberTable::clear()
{
    m_entries.clear();
    m_slots.clear();
    m_shift = 64;
}

void MemberTable::reserve(std::size_t count)
{
    const std::size_t capacity = uid_probe::capacityFor(m_slots.size(), count);
    if (capacity > m_slots.size()) {
        rebuild(capacity);
    }
}

void MemberTable::rebuild(std::size_t capacity)
{
    m_slots.assign(capacity, Slot{0, 0, kEmpty});
    // The shift must match the new size before slotOf hashes with it. Records keep their places;
    // only the slots are made anew.
    m_shift = uid_probe::shiftFor(capacity);
    m_entries.forEach([this](uint32_t place, const Entry& entry) {
        m_slots[slotOf(entry.key.uid, entry.key.dt)] = Slot{entry.key.uid, entry.key.dt, place};
    });
}

}  // namespace confkit
