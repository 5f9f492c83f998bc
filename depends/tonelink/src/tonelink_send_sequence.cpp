/*
 * Numbers outgoing audio packets and builds sender reports from the same counter, each report
 * starting past the previous one's end.
 */
#include "tonelink_send_sequence.h"

namespace tonelink {

uint32_t TonelinkSendSequence::nextAudioSeq(bool& reportDue) {
    const uint32_t seq = m_audioSeq++;
    // Tested after the increment: handing out 149 raises the counter to 150, so the first report
    // follows packet 149.
    reportDue = m_audioSeq % kPacketsPerReport == 0;
    return seq;
}

protocol::audio::PAPSR TonelinkSendSequence::nextSenderReport(uint64_t sid, uint64_t uid,
                                                              uint16_t dt) {
    ++m_reportCounter;
    protocol::audio::PAPSR report;
    report.sid = sid;
    report.uid = uid;
    report.dt = dt;
    report.tick = static_cast<uint16_t>(m_reportCounter);
    report.start = m_publishSeq + 1;
    report.end = m_audioSeq;
    m_publishSeq = m_audioSeq;
    return report;
}

void TonelinkSendSequence::reset() {
    m_audioSeq = 1;
    m_publishSeq = 1;
    m_tick = 1;
}

} // namespace tonelink
