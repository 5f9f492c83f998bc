// The numbers the own stream carries: audio sequence numbers, the sender-report ranges and
// counter, and the keep-alive tick. The proxy link keeps one and uses it on its worker only.
//
// Audio numbers start at 1 after a join or leave and wrap around after 2^32 - 1. A sender report
// follows every packet after which the next number is a multiple of 150; it covers the numbers
// since the previous report's end. The report counter starts at 1 with the link and survives a
// leave, so the first report of a new link carries 2.
#pragma once

#include <tonelink/pap_protocol.h>

#include <cstdint>

namespace tonelink {

class TonelinkSendSequence {
public:
    static constexpr uint32_t kPacketsPerReport = 150;

    // The number for the next audio packet; reportDue tells whether a sender report follows it.
    uint32_t nextAudioSeq(bool& reportDue);
    // The next sender report, counted and recorded as the previous one.
    protocol::audio::PAPSR nextSenderReport(uint64_t sid, uint64_t uid, uint16_t dt);
    uint32_t reportCounter() const { return m_reportCounter; }
    // The keep-alive tick to send, raised for the next one.
    uint32_t nextTick() { return m_tick++; }
    // After a leave: numbers start again at 1; the report counter goes on.
    void reset();

    uint32_t audioSeq() const { return m_audioSeq; }

private:
    uint32_t m_audioSeq = 1;
    uint32_t m_publishSeq = 1;
    uint32_t m_tick = 1;
    uint32_t m_reportCounter = 1;
};

} // namespace tonelink
