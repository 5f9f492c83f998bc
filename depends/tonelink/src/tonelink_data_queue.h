// Frames the engine refused, kept for another delivery. Bounded: the oldest go first.
#pragma once

#include <norvicore/thread.h>

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>

namespace tonelink {

class TonelinkDataQueue {
public:
    static constexpr uint32_t kMaxAttempts = 3;

    struct Item {
        uint64_t uid = 0;
        uint32_t seq = 0;
        std::string datagram;
        uint32_t attempts = 0;
        uint64_t number = 0; // insertion order
    };

    explicit TonelinkDataQueue(std::size_t maxItems) : m_max(maxItems) {}

    void push(uint64_t uid, uint32_t seq, const std::string& datagram);
    // A copy of the oldest item; false when empty.
    bool front(Item& out);
    void popFront();
    // One more refused delivery of the oldest item; it leaves the queue at kMaxAttempts, which
    // returns true.
    bool refuseFront();
    void reset();
    std::size_t size();

private:
    const std::size_t m_max;
    Mutex m_mutex;
    std::deque<Item> m_items;
    uint64_t m_nextNumber = 0;
};

} // namespace tonelink
