/*
 * Joins and leaves wait in two maps keyed by member, and a key sits in at most one of them. A
 * change or a tick either leaves them there or hands both out through take(), which restarts the
 * interval.
 */
#include "doors/adapter/member_change_batcher.h"

MemberChangeBatcher::Batch MemberChangeBatcher::take(uint64_t nowSeconds) {
    Batch out;
    out.adds.swap(m_mapPendingAdds);
    out.dels.swap(m_mapPendingDels);
    m_nLastMemberNotifyTime = nowSeconds;
    m_bAnnounced = true;
    return out;
}

MemberChangeBatcher::Batch MemberChangeBatcher::onChange(const UserKey& key, const MeetingUser& user, bool added,
                                                         int listedCount, uint64_t nowSeconds) {
    if (added) {
        // Gone and back while held: the windows still show the member, the newer record updates it.
        m_mapPendingDels.erase(key);
        m_mapPendingAdds[key] = user;
    } else if (m_mapPendingAdds.erase(key) == 0) {
        m_mapPendingDels[key] = user;
    }
    // Before the first announcement there is no interval to wait for. An earlier clock value would
    // wrap in the unsigned subtraction, so it counts as passed. After an announcement at 10, time
    // 12 holds and 13 sends.
    const bool intervalPassed = !m_bAnnounced || nowSeconds < m_nLastMemberNotifyTime ||
                                nowSeconds - m_nLastMemberNotifyTime >= kIntervalSeconds;
    if (listedCount <= kBatchAbove || intervalPassed || pendingCount() >= kFlushCount) {
        if (pendingCount() == 0) {
            // A join and its leave cancelled out: nothing to say.
            return Batch();
        }
        return take(nowSeconds);
    }
    return Batch();
}

MemberChangeBatcher::Batch MemberChangeBatcher::onTick(uint64_t nowSeconds) {
    if (pendingCount() == 0) return Batch();
    if (nowSeconds >= m_nLastMemberNotifyTime && nowSeconds - m_nLastMemberNotifyTime < kIntervalSeconds) {
        return Batch();
    }
    return take(nowSeconds);
}

void MemberChangeBatcher::reset() {
    m_mapPendingAdds.clear();
    m_mapPendingDels.clear();
    // Lets the next meeting's first change go out at once.
    m_bAnnounced = false;
    m_nLastMemberNotifyTime = 0;
}
