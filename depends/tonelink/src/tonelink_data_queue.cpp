/*
 * A mutex-guarded queue with the oldest item at the head. front gives out a copy, so a delivery
 * can be tried without holding the lock; popFront or refuseFront then acts on whatever is at the
 * head at that moment, which a trimming push may have changed.
 */
#include "tonelink_data_queue.h"

#include <journal/xlog.h>

namespace tonelink {

void TonelinkDataQueue::push(uint64_t uid, uint32_t seq, const std::string& datagram) {
    AutoLockWrap guard(&m_mutex);
    // reset does not rewind m_nextNumber, so a number is not given out again after it.
    m_items.push_back(Item{uid, seq, datagram, 0, m_nextNumber++});
    if (m_items.size() <= m_max)
        return;
    xlog::logw("[%s]: tonelink data queue, trim!!! size=%d, max=%d", "TonelinkDataQueue::push",
               static_cast<int>(m_items.size()), static_cast<int>(m_max));
    while (m_items.size() > m_max)
        m_items.pop_front();
}

bool TonelinkDataQueue::front(Item& out) {
    AutoLockWrap guard(&m_mutex);
    if (m_items.empty())
        return false;
    out = m_items.front();
    return true;
}

void TonelinkDataQueue::popFront() {
    AutoLockWrap guard(&m_mutex);
    if (!m_items.empty())
        m_items.pop_front();
}

bool TonelinkDataQueue::refuseFront() {
    AutoLockWrap guard(&m_mutex);
    if (m_items.empty())
        return false;
    Item& item = m_items.front();
    // With kMaxAttempts at 3, the first two refusals leave the item at the head and the third
    // removes it.
    if (++item.attempts < kMaxAttempts)
        return false;
    xlog::loge("[%s]: tonelink data callback failed for 3 times, drop!!! uid=%llu, seq=%u",
               "TonelinkDataQueue::refuseFront", static_cast<unsigned long long>(item.uid), item.seq);
    m_items.pop_front();
    return true;
}

void TonelinkDataQueue::reset() {
    AutoLockWrap guard(&m_mutex);
    xlog::logi("[%s]: tonelink data queue, reset, items=%d", "TonelinkDataQueue::reset",
               static_cast<int>(m_items.size()));
    m_items.clear();
}

std::size_t TonelinkDataQueue::size() {
    AutoLockWrap guard(&m_mutex);
    return m_items.size();
}

} // namespace tonelink
