/*
 * Keeps distinct uids in arrival order, with a hash index from uid to position in that order.
 * Removal marks an entry dead instead of shifting the later ones, so their stored places stay
 * valid; rebuild later closes the holes and renumbers.
 */
#include "uid_list.h"

#include <utility>

namespace confkit {

std::size_t UidList::home(uint64_t uid) const
{
    return uid_probe::home(uid, m_shift);
}

// Needs a table with slots, and ends because at least half of them are free.
std::size_t UidList::find(uint64_t uid) const
{
    const std::size_t mask = m_slots.size() - 1;
    std::size_t at = home(uid);
    while (m_slots[at].place != kEmpty && m_slots[at].uid != uid) {
        at = (at + 1) & mask;
    }
    return at;
}

bool UidList::add(uint64_t uid)
{
    if ((m_size + 1) * 2 > m_slots.size()) {
        rebuild(m_slots.empty() ? 16 : m_slots.size() * 2);
    } else if (m_order.size() >= m_slots.size()) {
        // With 16 slots, 3 live uids and 13 holes, no growth is due (4 * 2 = 8), but the order has
        // reached 16 entries and is compacted at the same size.
        rebuild(m_slots.size());  // the holes fill the order: close them
    }
    const std::size_t at = find(uid);
    if (m_slots[at].place != kEmpty) {
        return false;
    }
    m_slots[at] = Slot{uid, static_cast<uint32_t>(m_order.size())};
    m_order.push_back(Entry{uid, true});
    ++m_size;
    return true;
}

bool UidList::remove(uint64_t uid)
{
    if (m_slots.empty()) {
        return false;
    }
    std::size_t hole = find(uid);
    if (m_slots[hole].place == kEmpty) {
        return false;
    }
    // The place is read before the slot is erased, as closing the gap can overwrite that slot.
    m_order[m_slots[hole].place].live = false;
    --m_size;
    uid_probe::erase(m_slots, hole, m_shift);
    // With no live uid left, no slot points into the order, so its holes can be dropped without a
    // rebuild.
    if (m_size == 0) {
        m_order.clear();
    }
    return true;
}

void UidList::clear()
{
    m_order.clear();
    m_slots.clear();
    m_size = 0;
    m_shift = 64;
}

void UidList::reserve(std::size_t count)
{
    const std::size_t capacity = uid_probe::capacityFor(m_slots.size(), count);
    if (capacity > m_slots.size()) {
        rebuild(capacity);
    }
}

std::vector<uint64_t> UidList::values() const
{
    std::vector<uint64_t> out;
    out.reserve(m_size);
    for (const Entry& entry : m_order) {
        if (entry.live) {
            out.push_back(entry.uid);
        }
    }
    return out;
}

void UidList::rebuild(std::size_t capacity)
{
    std::size_t kept = 0;
    for (const Entry& entry : m_order) {
        if (entry.live) {
            // Compacting in place works because kept never passes the entry being read.
            m_order[kept++] = entry;
        }
    }
    m_order.resize(kept);
    m_order.reserve(capacity);
    m_slots.assign(capacity, Slot{0, kEmpty});
    m_shift = uid_probe::shiftFor(capacity);
    for (std::size_t place = 0; place < m_order.size(); ++place) {
        m_slots[find(m_order[place].uid)] = Slot{m_order[place].uid, static_cast<uint32_t>(place)};
    }
}

}  // namespace confkit
