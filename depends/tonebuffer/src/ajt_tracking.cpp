/*
 * Keeps three records about one member: how long missing frames were waited for, whether the
 * member is talking, and the recent loss rate. wait opens or extends an entry for a sequence
 * number, and accept closes it and folds the time into a mean. The talking test compares now with
 * the stamps that update last stored, and the loss rate comes from counts that start over once a
 * window of 5000 has passed.
 */
#include "ajt_tracking.h"

#include <journal/xlog.h>
#include <norvicore/clock.h>
#include <norvicore/json_util.h>

namespace kelo {
namespace video {

// ---- AJTWaitCtl ----

void AJTWaitCtl::wait(uint32_t seq, uint64_t now) {
    auto it = m_entries.find(seq);
    if (it == m_entries.end()) {
        m_entries[seq] = Entry{seq, now, now, 1};
        xlog::logi("[%s]: audio jitter wait, start wait, uid=%llu, seq=%u", "AJTWaitCtl::wait",
                   static_cast<unsigned long long>(m_key.uid), seq);
    } else {
        ++it->second.times;
        it->second.last = now;
    }
    // The map is ordered by sequence number, so an overflow drops the lowest numbers first. They
    // are logged as failed waits and never enter the mean.
    trim();
}

void AJTWaitCtl::accept(uint32_t seq, uint64_t now) {
    auto it = m_entries.find(seq);
    if (it == m_entries.end()) {
        return;
    }
    // now must come from the clock given to wait and be no earlier than the first wait, as the
    // difference is unsigned. A mean of 40 over 2 waits and a new wait of 70 give (70 + 80) / 3 =
    // 50.
    const uint64_t waited = now - it->second.start;
    m_meanWait = (waited + m_accepted * m_meanWait) / (m_accepted + 1);
    ++m_accepted;
    xlog::logi("[%s]: audio jitter wait, wait accept, uid=%llu, seq=%u, wait_time=%llu, avg_wait_time=%llu",
               "AJTWaitCtl::accept", static_cast<unsigned long long>(m_key.uid), seq,
               static_cast<unsigned long long>(waited), static_cast<unsigned long long>(m_meanWait));
    m_entries.erase(it);
}

const AJTWaitCtl::Entry* AJTWaitCtl::find(uint32_t seq) const {
    auto it = m_entries.find(seq);
    return it == m_entries.end() ? nullptr : &it->second;
}

void AJTWaitCtl::trim() {
    while (m_entries.size() > kMaxEntries) {
        xlog::logw("[%s]: audio jitter wait, wait failed!!! uid=%llu, seq=%u, avg_wait_time=%llu", "AJTWaitCtl::trim",
                   static_cast<unsigned long long>(m_key.uid), m_entries.begin()->first,
                   static_cast<unsigned long long>(m_meanWait));
        m_entries.erase(m_entries.begin());
    }
}

// ---- AJTPredict ----

void AJTPredict::update(uint64_t stamp, bool mute) {
    m_nLastRecvStamp = stamp;
    if (!mute) {
        m_nLastNonMuteStamp = stamp;
    }
}

bool AJTPredict::isTalking(uint64_t now) const {
    // Taking the difference either way round keeps a receive stamp slightly ahead of now from
    // wrapping into a huge gap.
    const uint64_t sinceRecv = now > m_nLastRecvStamp ? now - m_nLastRecvStamp : m_nLastRecvStamp - now;
    if (sinceRecv > 3000) {
        xlog::logd("[%s]: audio predict, not recv for %llu million secs, stamp=%llu, m_nLastRecvStamp=%llu",
                   "AJTPredict::isTalking", static_cast<unsigned long long>(sinceRecv),
                   static_cast<unsigned long long>(now), static_cast<unsigned long long>(m_nLastRecvStamp));
        return false;
    }
    // Muted packets refresh only the receive stamp. With the last packet at 10000, the last
    // unmuted one at 8000 and now at 10100, the first test passes with 100, but 2100 is over 1500
    // here, so the member is not talking.
    if (now < m_nLastNonMuteStamp || now - m_nLastNonMuteStamp <= 1500) {
        return true;
    }
    xlog::logd("[%s]: audio predict, not recv non-mute for %llu million secs, stamp=%llu, m_nLastNonMuteStamp=%llu",
               "AJTPredict::isTalking", static_cast<unsigned long long>(now - m_nLastNonMuteStamp),
               static_cast<unsigned long long>(now), static_cast<unsigned long long>(m_nLastNonMuteStamp));
    return false;
}

// ---- AJTStatmgr ----

void AJTStatmgr::countPacket() {
    ++m_uPacket;
    // The window is an interval of our own, so it runs on the monotonic clock.
    const uint64_t now = protoMonotonicTime64();
    if (!m_windowOpen) {
        m_windowOpen = true;
        m_windowStart = now;
    } else if (now - m_windowStart > 5000) {
        m_uLost = 0;
        m_uPacket = 0;
        m_windowStart = now;
    }
}

uint32_t AJTStatmgr::getMilliLostRate() {
    if (m_uPacket == 0) {
        return 0;
    }
    // Below 50 packets the last computed rate is returned, so a young window does not swing on a
    // few frames. 95 received and 5 lost give 5 * 1000 / 100 = 50 per mille; the 64-bit product
    // cannot overflow.
    if (m_uPacket >= 50) {
        m_uLastLostRate = static_cast<uint32_t>(static_cast<uint64_t>(m_uLost) * 1000 /
                                                (static_cast<uint64_t>(m_uPacket) + m_uLost));
    }
    xlog::logi("[%s]: uid=%s, m_uPacket=%u, m_uLost=%u, lostRate=%u, m_uLastLostRate=%u", "AJTStatmgr::getMilliLostRate",
               std::to_string(m_key.uid).c_str(), m_uPacket, m_uLost, m_uLastLostRate, m_uLastLostRate);
    return m_uLastLostRate;
}

std::string AJTStatmgr::toJson() {
    Json::Value value(Json::objectValue);
    // Both values are stored as strings, not as JSON numbers.
    value["uid"] = JsonUtil::toString(Json::Value(static_cast<Json::UInt64>(m_key.uid)));
    value["lostRate"] = JsonUtil::toString(Json::Value(getMilliLostRate()));
    return JsonUtil::toString(value);
}

} // namespace video
} // namespace kelo
