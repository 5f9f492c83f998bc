/*
 * Tracks which frames are being waited for and turns finished waits into running statistics.
 * wait() opens or refreshes a record, and accept() closes it and updates average and maximum.
 * Records pushed out by newer waits count as failures. Nothing here locks, so the owner must not
 * call in from two threads at once.
 */
#include "vjt_wait_ctl.h"

#include <journal/xlog.h>

namespace kelo {
namespace video {
namespace {

constexpr std::size_t kMaxRecords = 25;
constexpr uint32_t kStatisticsWindow = 15;

} // namespace

void VJTWaitCtl::wait(uint32_t id, uint64_t now) {
    const std::size_t found = m_records.find(id);
    if (found == m_records.size()) {
        // The count stays below 15, so new waits are logged only while it is 0 or 10.
        if (m_acceptCount % 10 == 0) {
            xlog::logi("[%s]: video jitter wait, start wait, uid=%llu, seq=%u", "VJTWaitCtl::wait",
                       static_cast<unsigned long long>(m_key.uid), id);
        }
        Record record;
        record.frameId = id;
        record.start = now;
        record.last = now;
        record.calls = 1;
        m_records.insert(id, record);
    } else {
        Record& record = m_records.at(found).value;
        ++record.calls;
        record.last = now;
    }
    trim();
}

void VJTWaitCtl::accept(uint32_t id, uint64_t now) {
    const std::size_t found = m_records.find(id);
    if (found == m_records.size()) {
        return;
    }
    const uint64_t start = m_records.at(found).value.start;
    // A clock reading before the start counts as 0, as the unsigned difference would wrap.
    const uint64_t waitTime = now > start ? now - start : 0;
    // Running mean in whole units: an average of 100 over 3 waits and a new wait of 140 give (140
    // + 300) / 4 = 110.
    m_avgWaitTime = (waitTime + m_acceptCount * m_avgWaitTime) / (m_acceptCount + 1);
    ++m_acceptCount;
    xlog::logi("[%s]: video jitter wait, wait accept, uid=%llu, seq=%u, wait_time=%llu, avg_wait_time=%llu, "
               "max_wait_time=%llu",
               "VJTWaitCtl::accept", static_cast<unsigned long long>(m_key.uid), id,
               static_cast<unsigned long long>(waitTime), static_cast<unsigned long long>(m_avgWaitTime),
               static_cast<unsigned long long>(m_maxWaitTime));
    m_records.erase(found);
    if (m_maxWaitTime < waitTime) {
        m_maxWaitTime = waitTime;
    }
    // The 15th accept starts a new window, failures included; open records carry over.
    if (m_acceptCount == kStatisticsWindow) {
        m_acceptCount = 0;
        m_avgWaitTime = 0;
        m_failCount = 0;
        m_maxWaitTime = 0;
    }
}

// The pointer leads into the ring, so use it before the next wait() or accept().
const VJTWaitCtl::Record* VJTWaitCtl::find(uint32_t id) const {
    const std::size_t found = m_records.find(id);
    return found == m_records.size() ? nullptr : &m_records.at(found).value;
}

void VJTWaitCtl::trim() {
    while (m_records.size() > kMaxRecords) {
        ++m_failCount;
        // The id is read from the front record, so the log must precede popFront().
        xlog::logw("[%s]: video jitter wait, wait failed!!! uid=%llu, seq=%u, avg_wait_time=%llu", "VJTWaitCtl::trim",
                   static_cast<unsigned long long>(m_key.uid), m_records.front().id,
                   static_cast<unsigned long long>(m_avgWaitTime));
        m_records.popFront();
    }
}

} // namespace video
} // namespace kelo
