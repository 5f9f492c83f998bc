// Ordered containers of the jitter buffer without a node per entry: entries sorted by frame id in
// a ring that grows by doubling and never shrinks, so a buffer in its steady state allocates
// nothing. Frame ids mostly arrive in order, so an insertion lands at or near the back.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace kelo {
namespace video {

template <typename Value>
class IdRing {
public:
    struct Entry {
        uint32_t id;
        Value value;
    };

    bool empty() const { return m_size == 0; }
    std::size_t size() const { return m_size; }
    // The i-th entry in ascending id order.
    Entry& at(std::size_t i) { return m_ring[(m_head + i) & m_mask]; }
    const Entry& at(std::size_t i) const { return m_ring[(m_head + i) & m_mask]; }
    Entry& front() { return at(0); }
    const Entry& front() const { return at(0); }
    const Entry& back() const { return at(m_size - 1); }

    // Position of id, or size() when absent.
    std::size_t find(uint32_t id) const {
        const std::size_t position = lowerBound(id);
        return position < m_size && at(position).id == id ? position : m_size;
    }
    bool contains(uint32_t id) const { return find(id) != m_size; }
    // Counts the changes to the entries (insertions and removals): equal counts mean the same
    // entries in the same places.
    uint32_t edits() const { return m_edits; }

    // Inserts id (absent) in order; its position.
    std::size_t insert(uint32_t id, Value value) {
        if (m_size == m_ring.size()) {
            grow();
        }
        const std::size_t position = lowerBound(id);
        for (std::size_t i = m_size; i > position; --i) {
            at(i) = std::move(at(i - 1));
        }
        at(position) = Entry{id, std::move(value)};
        ++m_size;
        ++m_edits;
        return position;
    }

    void popFront() {
        m_head = (m_head + 1) & m_mask;
        --m_size;
        ++m_edits;
    }

    void erase(std::size_t position) {
        if (position == 0) {
            popFront();
            return;
        }
        for (std::size_t i = position; i + 1 < m_size; ++i) {
            at(i) = std::move(at(i + 1));
        }
        --m_size;
        ++m_edits;
    }

    void clear() {
        m_head = 0;
        m_size = 0;
        ++m_edits;
    }

private:
    // The first position whose id is not below id; searched from the back, where new ids land.
    std::size_t lowerBound(uint32_t id) const {
        std::size_t high = m_size;
        for (int step = 0; step < 4 && high > 0; ++step) {
            if (at(high - 1).id < id) {
                return high;
            }
            --high;
        }
        std::size_t low = 0;
        while (low < high) {
            const std::size_t middle = low + (high - low) / 2;
            if (at(middle).id < id) {
                low = middle + 1;
            } else {
                high = middle;
            }
        }
        return low;
    }

    void grow() {
        std::vector<Entry> larger(m_ring.empty() ? 16 : m_ring.size() * 2);
        for (std::size_t i = 0; i < m_size; ++i) {
            larger[i] = std::move(at(i));
        }
        m_ring.swap(larger);
        m_head = 0;
        m_mask = m_ring.size() - 1;
    }

    std::vector<Entry> m_ring;
    std::size_t m_head = 0;
    std::size_t m_size = 0;
    std::size_t m_mask = 0;
    uint32_t m_edits = 0;
};

} // namespace video
} // namespace kelo
