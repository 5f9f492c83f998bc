// MemberChangeBatcher: joins and leaves to announce to the meeting windows. In a meeting of up to
// kBatchAbove listed members each change goes out at once. Above that, changes are held and go out
// together: with the next change at least kIntervalSeconds after the previous announcement, from
// the periodic flush once that interval has passed, or as soon as kFlushCount changes are held.
// A member added and removed again while held is never announced; one removed and added again is
// announced as added (with its newer record).
//
// Plain state without locks or clocks of its own: the caller passes the monotonic time in
// seconds and serialises the calls.
#pragma once

#include <cstdint>

#include "doors/adapter/meeting_user.h"

class MemberChangeBatcher {
public:
    static constexpr int kBatchAbove = 150;
    static constexpr uint64_t kIntervalSeconds = 3;
    static constexpr size_t kFlushCount = 150;

    struct Batch {
        MeetingUserMap adds;
        MeetingUserMap dels;
        bool empty() const { return adds.empty() && dels.empty(); }
    };

    // A member joined (added) or left; listedCount is the roster's listed members after the change.
    // Returns what to announce now (possibly nothing).
    Batch onChange(const UserKey& key, const MeetingUser& user, bool added, int listedCount, uint64_t nowSeconds);
    // The periodic flush: everything held once the interval since the last announcement has passed.
    Batch onTick(uint64_t nowSeconds);
    // Drops what is held (the meeting ended).
    void reset();

    size_t pendingCount() const { return m_mapPendingAdds.size() + m_mapPendingDels.size(); }

private:
    Batch take(uint64_t nowSeconds);

    MeetingUserMap m_mapPendingAdds;
    MeetingUserMap m_mapPendingDels;
    bool m_bAnnounced = false;
    uint64_t m_nLastMemberNotifyTime = 0;
};
