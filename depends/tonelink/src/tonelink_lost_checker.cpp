/*
 * Finds gaps in each sender's audio sequence and keeps sent datagrams for resending. For an
 * arriving packet, the manager first lets recvLost take its number off the pending map, then
 * checkLost moves the last number forward and records what was skipped; getLostSeq later picks the
 * numbers to request and drops the hopeless ones. One manager mutex covers the checkers and is
 * held during their calls into ILossContext. The send cache is independent and has its own mutex.
 */
#include "tonelink_lost_checker.h"

#include <journal/xlog.h>
#include <norvicore/clock.h>

#include <algorithm>
#include <cstring>
#include <functional>

namespace tonelink {

const char* const kStatLost = "tonelink.audio.packets.lost";
const char* const kStatResendReceive = "tonelink.audio.packets.resend.receive";
const char* const kStatResendExpire = "tonelink.audio.packets.resend.expire";

namespace {

// The first number seen is placed this far up, so numbers behind it stay positive.
constexpr uint64_t kExtendedBase = 1ull << 32;
constexpr uint32_t kHalfRange = 0x80000000u;

} // namespace

TonelinkLostChecker::TonelinkLostChecker(ILossContext& context, const UserKey& sender)
    : m_context(context), m_sender(sender) {}

// An RTT of 10 gives 30, raised to 40; 50 gives 70; 200 gives 220, cut to 100. The sum is made in
// 64 bits, so a huge RTT cannot wrap round to a short pause.
uint64_t TonelinkLostChecker::repeatInterval(uint32_t smoothedRtt) {
    const uint64_t interval = static_cast<uint64_t>(smoothedRtt) + 20;
    return std::min<uint64_t>(std::max<uint64_t>(interval, 40), 100);
}

// The extended form of seq, read as the nearer of ahead or behind the last number.
bool TonelinkLostChecker::extend(uint32_t seq, uint64_t& ext) const {
    if (!m_hasLast)
        return false;
    // Unsigned subtraction carries this across the wrap: with last 0xFFFFFFFE and seq 1, ahead is
    // 3, so ext becomes m_lastExt + 3 although seq is the smaller number.
    const uint32_t ahead = seq - lastRecvSeq();
    if (ahead < kHalfRange) {
        ext = m_lastExt + ahead;
        return true;
    }
    const uint32_t behind = lastRecvSeq() - seq;
    // Keeps the subtraction from going below zero. A started checker has m_lastExt at 2^32 or more
    // while behind is at most 2^31, so ordinary input does not end here.
    if (behind > m_lastExt)
        return false;
    ext = m_lastExt - behind;
    return true;
}

void TonelinkLostChecker::recvLost(uint32_t seq, uint64_t now) {
    uint64_t ext = 0;
    if (!extend(seq, ext))
        return;
    const auto it = m_resend.find(ext);
    // Packets in order, duplicates and numbers already given up are not in the map and stop here;
    // an arrival counts as a received resend only while its number is pending.
    if (it == m_resend.end())
        return;
    xlog::logi("[%s]: audio resend receive, uid=%llu, seq=%d, resend_times=%d, wait_time=%llu",
               "TonelinkLostChecker::recvLost", static_cast<unsigned long long>(m_sender.uid),
               static_cast<int>(seq), static_cast<int>(it->second.times),
               static_cast<unsigned long long>(now - it->second.first));
    m_resend.erase(it);
    m_context.countStat(m_sender, kStatResendReceive);
}

bool TonelinkLostChecker::checkLost(uint32_t seq, uint64_t now) {
    if (!m_hasLast) {
        m_hasLast = true;
        // The first number is a starting point, and nothing before it counts as missing. A seq of
        // 7 becomes 2^32 + 7, whose low 32 bits are still 7, as lastRecvSeq needs.
        m_lastExt = kExtendedBase + seq;
        m_resetSteps = 0;
        return !m_resend.empty();
    }
    const uint32_t last = lastRecvSeq();
    const uint32_t ahead = seq - last;
    const uint32_t behind = last - seq;
    if (ahead != 0 && ahead < kHalfRange) {
        if (ahead > kOutOfRange) {
            countOutOfRange(seq);
            return false;
        }
        // With last 10 and seq 13, ahead is 3: 11 and 12 are added and 13 becomes the last number.
        // When ahead is 1 nothing was skipped.
        if (ahead > 1)
            addGap(m_lastExt + 1, m_lastExt + ahead, now);
        m_lastExt += ahead;
        // Reached only by a step forward within range. A duplicate or a slightly late packet
        // leaves the count as it was.
        m_resetSteps = 0;
    } else if (ahead != 0 && behind > kOutOfRange) {
        countOutOfRange(seq);
        return false;
    }
    trim();
    return !m_resend.empty();
}

// A number far ahead or far behind: the sender may have restarted. Five in a row start over.
void TonelinkLostChecker::countOutOfRange(uint32_t seq) {
    // m_lastExt is not moved here, so a stray number cannot drag the sequence away. The fifth one
    // triggers the reset but is not itself taken as the new start; the next packet is.
    ++m_resetSteps;
    if (m_resetSteps < kResetSteps)
        return;
    xlog::logw("[%s]: [%s] seems restart, seq=%u lastRecvSeq=%u, m_nResetSteps=%d,reset!",
               "TonelinkLostChecker::checkLost", m_sender.toString().c_str(), seq,
               lastRecvSeq(), static_cast<int>(m_resetSteps));
    reset();
}

// Numbers in [fromExt, toExt) are missing.
void TonelinkLostChecker::addGap(uint64_t fromExt, uint64_t toExt, uint64_t now) {
    std::string list;
    for (uint64_t ext = fromExt; ext < toExt; ++ext) {
        const uint32_t seq = static_cast<uint32_t>(ext);
        Entry& entry = m_resend[ext];
        entry.first = now;
        entry.last = now;
        // Zero requests so far makes getLostSeq ask for the number on its next pass without
        // waiting for the interval.
        entry.times = 0;
        xlog::logd("[%s]: add to resend map, seq=%d, maps.size=%d", "TonelinkLostChecker::checkLost",
                   static_cast<int>(seq), static_cast<int>(m_resend.size()));
        m_context.countStat(m_sender, kStatLost);
        list += std::to_string(seq) + " ";
    }
    xlog::logw("[%s]: audio lost check, need resend uid=%llu lost seq=[%s]",
               "TonelinkLostChecker::checkLost", static_cast<unsigned long long>(m_sender.uid),
               list.c_str());
}

void TonelinkLostChecker::giveUp(std::map<uint64_t, Entry>::iterator it) {
    // Read before the erase, which makes the iterator invalid.
    const uint32_t seq = static_cast<uint32_t>(it->first);
    m_resend.erase(it);
    m_context.countStat(m_sender, kStatResendExpire);
    m_context.onLostGivenUp(m_sender, seq);
}

void TonelinkLostChecker::trim() {
    // Keys are extended numbers, so begin() is the oldest. A jump of 100 into an empty map adds 99
    // entries, of which 49 leave again here.
    while (m_resend.size() > kMaxEntries) {
        const auto oldest = m_resend.begin();
        const uint32_t seq = static_cast<uint32_t>(oldest->first);
        xlog::logi("[%s]: audio trim resend map, uid=%llu, seq=%d, size=%d",
                   "TonelinkLostChecker::trim", static_cast<unsigned long long>(m_sender.uid),
                   static_cast<int>(seq), static_cast<int>(m_resend.size()));
        m_resend.erase(oldest);
        // Reported lost as in giveUp, but without a count of kStatResendExpire.
        m_context.onLostGivenUp(m_sender, seq);
    }
}

void TonelinkLostChecker::getLostSeq(uint64_t now, std::vector<uint32_t>& out) {
    const uint64_t interval = repeatInterval(m_context.smoothedRtt());
    auto it = m_resend.begin();
    // The limit applies to the size of out, so numbers the caller left in it count too. Entries
    // beyond the tenth request wait for a later pass.
    while (it != m_resend.end() && out.size() < kMaxPerRequest) {
        const uint32_t seq = static_cast<uint32_t>(it->first);
        Entry& entry = it->second;
        // Tested ahead of the interval: a number asked for five times is given up at the next pass
        // that reaches it, however soon that comes.
        if (entry.times >= kMaxTimes) {
            xlog::logw("[%s]: audio lost after retry max times, uid=%llu, seq=%u, last_seq=%u",
                       "TonelinkLostChecker::getLostSeq",
                       static_cast<unsigned long long>(m_sender.uid), seq, lastRecvSeq());
            // The iterator has moved on before giveUp erases the old position; std::map keeps
            // iterators to other entries valid.
            giveUp(it++);
            continue;
        }
        // With the last number at 150, 50 is given up and 51 is kept. Adding on the right avoids
        // an unsigned subtraction.
        if (m_lastExt >= it->first + kOutOfRange) {
            xlog::loge("[%s]: audio lost because too late, uid=%llu, seq=%u, last_seq=%u",
                       "TonelinkLostChecker::getLostSeq",
                       static_cast<unsigned long long>(m_sender.uid), seq, lastRecvSeq());
            giveUp(it++);
            continue;
        }
        if (entry.times == 0 || now - entry.last >= interval) {
            out.push_back(seq);
            ++entry.times;
            entry.last = now;
            xlog::logi("[%s]: audio resend, uid=%llu, seq=%d, times=%d, wait_time=%llu",
                       "TonelinkLostChecker::getLostSeq",
                       static_cast<unsigned long long>(m_sender.uid), static_cast<int>(seq),
                       static_cast<int>(entry.times),
                       static_cast<unsigned long long>(now - entry.first));
        }
        ++it;
    }
}

void TonelinkLostChecker::reset() {
    xlog::logi("[%s]: [%s] reset! resendMapSize=%u lastRecvSeq=%u", "TonelinkLostChecker::reset",
               m_sender.toString().c_str(), static_cast<unsigned>(m_resend.size()),
               m_hasLast ? lastRecvSeq() : 0u);
    // Pending numbers go without an expire count or a report to the context: they belong to a
    // numbering that is being abandoned.
    m_resend.clear();
    m_hasLast = false;
    m_lastExt = 0;
    m_resetSteps = 0;
    // The RTT belongs to the link, not to this sender, so one sender's reset starts it over for
    // the others as well.
    m_context.resetRtt();
}

std::vector<uint32_t> TonelinkLostChecker::missing() const {
    std::vector<uint32_t> out;
    out.reserve(m_resend.size());
    for (const auto& item : m_resend)
        out.push_back(static_cast<uint32_t>(item.first));
    return out;
}

// The pointer leads into m_resend and is valid until that entry is erased.
const TonelinkLostChecker::Entry* TonelinkLostChecker::entry(uint32_t seq) const {
    uint64_t ext = 0;
    if (!extend(seq, ext))
        return nullptr;
    const auto it = m_resend.find(ext);
    return it == m_resend.end() ? nullptr : &it->second;
}

bool TonelinkLostMgr::onAudioSeq(const UserKey& sender, uint32_t seq) {
    AutoLockWrap lock(&m_mutex);
    auto found = m_checkers.find(sender);
    if (found == m_checkers.end()) {
        // Only a new sender is turned away. reset and resetAll empty a checker but keep it in the
        // map, so they do not free a place.
        if (m_checkers.size() >= kMaxSenders) {
            xlog::logw("[%s]: too many senders, not watched, uid=%s, seq=%d",
                       "TonelinkLostMgr::onAudioSeq", sender.toString().c_str(),
                       static_cast<int>(seq));
            return false;
        }
        found = m_checkers.emplace(sender, nullptr).first;
    }
    auto& checker = found->second;
    if (!checker) {
        xlog::logi("[%s]: new lost checker, uid=%s, seq=%d", "TonelinkLostMgr::onAudioSeq",
                   sender.toString().c_str(), static_cast<int>(seq));
        checker = std::make_unique<TonelinkLostChecker>(m_context, sender);
    }
    const uint64_t now = protoMonotonicTime64();
    // This order matters: a packet that fills the last gap empties the map first, so checkLost
    // returns false. The other way round, it would still report the number that has just arrived.
    checker->recvLost(seq, now);
    return checker->checkLost(seq, now);
}

void TonelinkLostMgr::getLostSeq(const UserKey& sender, std::vector<uint32_t>& out) {
    AutoLockWrap lock(&m_mutex);
    const auto it = m_checkers.find(sender);
    if (it != m_checkers.end())
        it->second->getLostSeq(protoMonotonicTime64(), out);
}

void TonelinkLostMgr::reset(const UserKey& sender) {
    AutoLockWrap lock(&m_mutex);
    const auto it = m_checkers.find(sender);
    if (it != m_checkers.end())
        it->second->reset();
}

void TonelinkLostMgr::resetAll() {
    AutoLockWrap lock(&m_mutex);
    for (auto& item : m_checkers)
        item.second->reset();
}

std::vector<uint32_t> TonelinkLostMgr::missing(const UserKey& sender) {
    AutoLockWrap lock(&m_mutex);
    const auto it = m_checkers.find(sender);
    return it == m_checkers.end() ? std::vector<uint32_t>() : it->second->missing();
}

void TonelinkSendCache::put(uint32_t seq, uint64_t stamp, const char* bytes, std::size_t len) {
    if (bytes == nullptr || len == 0)
        return;
    AutoLockWrap lock(&m_mutex);
    // A second entry for the same number in m_order would outlive the first one's eviction, and
    // the at() below would then throw.
    if (m_entries.count(seq) != 0)
        return;
    Entry entry;
    if (m_entries.size() >= kCapacity) {
        // Reuse the oldest entry's buffer instead of allocating a new one.
        entry = std::move(m_entries.at(m_order.front()));
        // m_order.front() is the key for both the move and the erase, so it is popped last.
        m_entries.erase(m_order.front());
        m_order.pop_front();
    } else {
        entry.bytes.resize(kInitialBytes);
    }
    // Grown to twice the need, so a 600-byte datagram makes a 1200-byte buffer and later ones
    // rarely resize it. Entry::len, not the vector's size, tells how many bytes are valid.
    if (entry.bytes.size() < len)
        entry.bytes.resize(len * 2);
    std::memcpy(entry.bytes.data(), bytes, len);
    entry.len = len;
    entry.stamp = stamp;
    m_entries.emplace(seq, std::move(entry));
    m_order.push_back(seq);
}

bool TonelinkSendCache::find(uint32_t seq, std::string& out) const {
    AutoLockWrap lock(&m_mutex);
    const auto it = m_entries.find(seq);
    if (it == m_entries.end())
        return false;
    out.assign(it->second.bytes.data(), it->second.len);
    return true;
}

void TonelinkSendCache::clear() {
    AutoLockWrap lock(&m_mutex);
    m_entries.clear();
    m_order.clear();
}

std::size_t TonelinkSendCache::size() const {
    AutoLockWrap lock(&m_mutex);
    return m_entries.size();
}

// Sorting puts duplicates side by side for unique: 5, 9, 5, 7 becomes 9, 7, 5. Of a longer list
// the smallest numbers are dropped.
std::vector<uint32_t> TonelinkSendCache::answerOrder(const std::vector<uint32_t>& seqs) {
    std::vector<uint32_t> out(seqs);
    std::sort(out.begin(), out.end(), std::greater<uint32_t>());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    if (out.size() > TonelinkLostChecker::kMaxPerRequest)
        out.resize(TonelinkLostChecker::kMaxPerRequest);
    return out;
}

} // namespace tonelink
