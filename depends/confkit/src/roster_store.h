// The member records of one roster and their uid list, under the roster's lock, with the lookups
// both rosters share. The lock is held only while a container is read or changed; nothing else
// is called under it.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include <confkit/meeting_types.h>
#include <roomkit/vmt_items.h>

#include "member_table.h"
#include "roster_host.h"
#include "uid_list.h"

namespace confkit {

// One member as a user-join event names it.
struct JoinedMember {
    uint64_t uid = 0;
    uint32_t dt = 0;
    std::string device;
    int32_t flag = 0;
    int32_t camera = 0;
    int32_t mic = 0;
    int32_t tenant = 0;
    int32_t os = 0;
    uint64_t joinSvrStamp = 0;
    int32_t vvd = 0;
    std::string vurl;
    std::string name;
};

using MemberMap = std::map<kelo::video::UserKey, MeetingUser>;
// New member records of one list, in list order.
using RecordList = MemberTable::Staged;

class RosterStore {
public:
    // logGate: whether per-member lines are written (the meeting's member count is 1 to 15).
    RosterStore(RosterHost& host, std::function<bool()> logGate, const char* name);
    virtual ~RosterStore() = default;

    bool hasUser(uint64_t uid, uint32_t dt) const;
    bool getMeetingUser(uint64_t uid, uint32_t dt, MeetingUser& out) const;
    // The member under exactly key; out is left as it is when there is none.
    void getUserByKey(const kelo::video::UserKey& key, MeetingUser& out) const;
    // The key of the first member (uid, then device type) with uid; an all-zero key when none.
    kelo::video::UserKey getUserKey(uint64_t uid) const;
    bool fillVmtUserItem(uint64_t uid, VmtUserItem* item) const;
    void getUsers(MemberMap& out) const;
    std::vector<uint64_t> getUids() const;
    std::size_t getUidCount() const;
    bool updateMeetingUser(const kelo::video::UserKey& key, const MeetingUser& record);
    // Stores the records, each replacing one under the same key; they are moved in, so users
    // is left empty.
    void addUserlist(RecordList&& users);
    void addUids(const std::vector<uint64_t>& uids);
    void removeUids(const std::vector<uint64_t>& uids);
    bool eraseUser(uint64_t uid, uint32_t dt);
    void clear();

    // Removes one member device; the rosters differ in what else goes with it.
    virtual bool removeUser(uint64_t uid, uint32_t dt) = 0;
    // Removes the first device of uid and, when notify is set, fires its leave event.
    void removeUser(uint64_t uid, bool notify);

protected:
    bool gate() const { return m_logGate ? m_logGate() : false; }
    kelo::video::UserKey firstKeyLocked(uint64_t uid) const;

    RosterHost& m_host;
    const std::function<bool()> m_logGate;
    const char* const m_name;
    mutable std::mutex m_mutex;
    MemberTable m_members;  // guarded by m_mutex
    UidList m_uids;       // guarded by m_mutex
};

}  // namespace confkit
