// MeetingUserMgr: the members of the running meeting. It routes each member to the normal roster
// or, with flag 32, to the guest roster, keeps the meeting-wide uid list, the member count the
// program is shown and the offline table, and answers the program's member questions.
//
// Its lock guards the count, the uid list and the offline table; no operation holds it while it
// calls a roster, the event firing, the media engine or the video policy.
#pragma once

#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "meeting_guest_mgr.h"
#include "meeting_normal_user_mgr.h"
#include "roster_host.h"
#include "uid_list.h"
#include "user_sync_policy.h"

namespace confkit {

class QueryUsersTask;

class MeetingUserMgr : public UserSyncHost {
public:
    // queryRemote asks the room server for members by uid when the rosters cannot answer.
    MeetingUserMgr(RosterHost& host, std::function<void(const std::vector<uint64_t>&)> queryRemote);
    // Stops the periodic check and takes the uid query off the worker.
    ~MeetingUserMgr() override;
    MeetingUserMgr(const MeetingUserMgr&) = delete;
    MeetingUserMgr& operator=(const MeetingUserMgr&) = delete;

    void clear();

    // type: 0 all members, 1 normal members, 2 guests.
    int getMeetingUserCount(int type);
    // Fills out (emptied first); casts are the screen-cast devices.
    void getUidList(int type, std::list<uint64_t>& out, bool includeCasts);
    void queryMeetingUserByUids(const std::list<uint64_t>& uids, int type);
    bool getMeetingUser(uint64_t uid, uint32_t dt, MeetingUser& out, int type) const;

    int getUserCount() const;
    kelo::video::UserKey getUserKey(uint64_t uid) const { return m_normal.getUserKey(uid); }
    void getUserByKey(const kelo::video::UserKey& key, MeetingUser& out) const { m_normal.getUserByKey(key, out); }
    uint16_t getUserDt(uint64_t uid) const { return m_normal.getUserDt(uid); }
    bool getUserVideoVendor(const kelo::video::UserKey& key, int& vvd, std::string& vurl) const
    {
        return m_normal.getUserVideoVendor(key, vvd, vurl);
    }
    uint32_t getVideoUserCount(bool includeSelf) const { return m_normal.getVideoUserCount() + (includeSelf ? 1 : 0); }
    bool isCastUser(uint64_t uid, uint32_t dt) const { return m_normal.isCastUser(uid, dt); }
    // Per-member log lines only while the meeting has 1 to 15 members.
    bool isLogEnabled() const;

    // One member from a user-join event; one member gone.
    void addUser(const JoinedMember& member);
    void removeUser(uint64_t uid, uint32_t dt);
    void setUserCamera(uint64_t uid, uint32_t dt, int camera, int vvd, const std::string& vurl, bool notify)
    {
        m_normal.setUserCamera(uid, dt, camera, vvd, vurl, notify);
    }
    void setUserRole(uint64_t uid, uint32_t dt, int role, bool notify) { m_normal.setUserRole(uid, dt, role, notify); }
    void setUserSpeaker(uint64_t uid, uint32_t dt, int speaker, bool notify)
    {
        m_normal.setUserSpeaker(uid, dt, speaker, notify);
    }
    // A count of 0 or less is refused; a change is announced (event 29) when notify is set.
    void setUserCount(int count, bool notify);

    // A member list of the room server into the rosters, guests apart; full lists never remove.
    void syncUserList(const std::vector<VmtUserItem*>& items, bool notify);
    void syncAddUserList(const std::vector<VmtUserItem*>& items, bool notify);

    // The room's uid list of a room type (0 all, 2 normal members, 3 guests): members it lacks
    // three times in a row are dropped, new uids are fetched as the sync policy decides, and an
    // empty list is asked again once, 3000 ms later.
    void syncUidList(const std::vector<uint64_t>& uids, int type);
    // The reply of a member query by uids; also the answer of a waiting program query (event 382).
    void syncUsersByUids(const std::vector<VmtUserItem*>& items);
    // A member query by uids failed: a waiting program query is answered with code 2.
    void failUsersByUids();
    // The room's member count (room event 29).
    void userCountChangePolicy(int count);
    // One tick of the periodic check.
    void checkSyncMeetingUsers();
    // Asks for the uid list of type after delayMs (re-armed on the worker).
    void queryUidsLater(int type, int delayMs);
    void startCheckSyncUserList() { m_policy.startCheckSyncUserList(); }
    void stopCheckSyncUserList() { m_policy.stopCheckSyncUserList(); }
    UserSyncPolicy& syncPolicy() { return m_policy; }

    // UserSyncHost
    IWorker* syncWorker() override { return m_host.rosterWorker(); }
    MeetingContext* syncContext() override { return &m_host.context(); }
    int syncMemberCount() override { return getUserCount(); }
    void syncQueryUids(int type) override { m_host.queryRoomUids(type); }
    void syncQueryUsersByUids(const std::vector<uint64_t>& uids) override;
    void syncCheckTick() override { checkSyncMeetingUsers(); }

    void addUids(const std::vector<uint64_t>& uids);
    void removeUids(const std::vector<uint64_t>& uids);
    void addOfflineUid(uint64_t uid, int count);
    bool isOfflineUid(uint64_t uid) const;
    bool removeOfflineUid(uint64_t uid);
    // The same for each uid of a list, under one lock.
    void removeOfflineUids(const std::vector<uint64_t>& uids);

    MeetingNormalUserMgr& normal() { return m_normal; }
    MeetingGuestMgr& guests() { return m_guests; }

private:
    struct SplitList {
        std::vector<VmtUserItem*> normal;
        std::vector<VmtUserItem*> guests;
        std::vector<uint64_t> uids;
    };
    static SplitList splitByRoster(const std::vector<VmtUserItem*>& items);
    // getUidList's list as a vector (its log line included).
    std::vector<uint64_t> uidList(int type, bool includeCasts);
    // The uids as a set to look members up in.
    static UidList uidSet(const std::vector<uint64_t>& uids);
    std::vector<uint64_t> castUids() const;

    RosterHost& m_host;
    const std::function<void(const std::vector<uint64_t>&)> m_queryRemote;
    MeetingNormalUserMgr m_normal;
    MeetingGuestMgr m_guests;

    UserSyncPolicy m_policy;
    std::unique_ptr<QueryUsersTask> m_queryTask;  // null without a worker

    mutable std::mutex m_mutex;
    int m_userCount = 0;                  // guarded by m_mutex
    uint64_t m_lastUidQueryMs = 0;        // guarded by m_mutex
    UidList m_uids;                       // guarded by m_mutex
    std::map<uint64_t, int> m_offline;    // guarded by m_mutex
};

}  // namespace confkit
