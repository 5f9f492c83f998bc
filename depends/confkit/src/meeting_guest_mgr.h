// MeetingGuestMgr: the meeting's guests (flag 32). Guests are stored with camera and microphone
// closed, have no status counters, and are never reported to the media engine or the video select
// policy; every list value is taken at once.
#pragma once

#include <cstdint>
#include <vector>

#include "roster_store.h"

namespace confkit {

class MeetingGuestMgr : public RosterStore {
public:
    MeetingGuestMgr(RosterHost& host, std::function<bool()> logGate);

    // One guest from a user-join event; false unless flag is 32 or when the uid is stored.
    bool addUser(const JoinedMember& member);
    using RosterStore::removeUser;
    bool removeUser(uint64_t uid, uint32_t dt) override;
    void syncAddUserList(const std::vector<VmtUserItem*>& items, bool notify);
    void syncUserList(const std::vector<VmtUserItem*>& items, bool notify);

private:
    void merge(const std::vector<VmtUserItem*>& items, bool notify, bool incremental);
};

}  // namespace confkit
