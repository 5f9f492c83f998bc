// HostTracker: which member the meeting windows show as host, and who gets the role back when a
// later host loses it or leaves. Plain state without locks: the adapter drives it on its event
// sequence and emits the notifications it returns, in their order.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

class HostTracker {
public:
    // (role, uid) pairs to announce, in order.
    using Notices = std::vector<std::pair<int, uint64_t>>;

    // A member got the role (4 host, anything else not host): the former host, when a new one
    // takes over, is announced as not host first and kept to get the role back; a host losing
    // the role hands it back to the kept former host, announced after the loss.
    Notices onRoleChanged(uint64_t uid, int role);
    // A host joined: as a role change to 4.
    Notices onHostJoined(uint64_t uid) { return onRoleChanged(uid, 4); }
    // A member left; wasHost is its roster role. A leaving host hands the role to the kept former
    // host; the departed member is never kept as host or as former host.
    Notices onMemberLeft(uint64_t uid, bool wasHost);
    // The join result listed this member as host.
    void setHost(uint64_t uid) { m_nCurRole = uid; }
    void reset() { m_nCurRole = m_nSaveRole = 0; }

    uint64_t currentHost() const { return m_nCurRole; }
    uint64_t formerHost() const { return m_nSaveRole; }

private:
    uint64_t m_nCurRole = 0;
    uint64_t m_nSaveRole = 0;
};
