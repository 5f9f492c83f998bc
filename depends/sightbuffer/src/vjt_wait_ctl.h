// The waits of one jitter buffer for missing and incomplete frames, kept for the decisions on
// later calls and for the wait statistics in the log.
#pragma once

#include "vjt_order.h"

#include <sightkit/video_stream.h>

#include <cstdint>

namespace kelo {
namespace video {

class VJTWaitCtl {
public:
    struct Record {
        uint32_t frameId = 0;
        uint64_t start = 0; // local time of the first wait
        uint64_t last = 0;  // local time of the latest wait
        uint32_t calls = 0;
    };

    explicit VJTWaitCtl(const UserKey& key) : m_key(key) {}

    // One more wait for frame id at local time now.
    void wait(uint32_t id, uint64_t now);
    // The frame came complete at local time now: its wait goes into the statistics.
    void accept(uint32_t id, uint64_t now);
    bool has(uint32_t id) const { return m_records.contains(id); }
    const Record* find(uint32_t id) const;
    std::size_t size() const { return m_records.size(); }
    uint32_t failCount() const { return m_failCount; }

private:
    void trim();

    UserKey m_key;
    IdRing<Record> m_records;
    uint32_t m_acceptCount = 0;
    uint64_t m_avgWaitTime = 0;
    uint64_t m_maxWaitTime = 0;
    uint32_t m_failCount = 0;
};

} // namespace video
} // namespace kelo
