// MeetingNormalUserMgr: the meeting's members who are not guests (ordinary members, the host,
// screen-cast devices), never the own user. It keeps per member four status counters (camera,
// mic, role, speaker) that count the member lists disagreeing with a state a room event set: such
// a state survives two lists and the third (notifying) list overwrites it. It tells the media
// engine and the video select policy of members that come and go, and fires the member events.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <vector>

#include "roster_store.h"
#include "vmt_payloads.h"

namespace confkit {

// A member's "net_data", read once for everything a list does with it.
struct NetDetail {
    VmtNetInfo report;
    kelo::video::VideoStreamInfo hd;
    kelo::video::VideoStreamInfo ld;

    void read(MemberNetReader& reader, const std::string& text) { reader.read(text, report, hd, ld); }
};

class MeetingNormalUserMgr : public RosterStore {
public:
    enum StatusType { kCamera = 0, kMic = 1, kRole = 2, kSpeaker = 3 };

    MeetingNormalUserMgr(RosterHost& host, std::function<bool()> logGate);

    // One member from a user-join event; false when refused (the own user, a guest, a uid
    // already stored on any device).
    bool addUser(const JoinedMember& member);
    bool addUserInfo(const JoinedMember& member);
    using RosterStore::removeUser;
    bool removeUser(uint64_t uid, uint32_t dt) override;

    void setUserCamera(uint64_t uid, uint32_t dt, int camera, int vvd, const std::string& vurl, bool notify);
    void setUserRole(uint64_t uid, uint32_t dt, int role, bool notify);
    void setUserSpeaker(uint64_t uid, uint32_t dt, int speaker, bool notify);

    // An incremental list and a full list of the room server; items may be null.
    void syncAddUserList(const std::vector<VmtUserItem*>& items, bool notify);
    void syncUserList(const std::vector<VmtUserItem*>& items, bool notify);

    int getUserStatusCount(const kelo::video::UserKey& key, int type) const;
    void setUserStatusCount(const kelo::video::UserKey& key, int type, int value);
    void clearUserStatusCount(const kelo::video::UserKey& key, int type);
    void delUserStatus(const kelo::video::UserKey& key);

    uint16_t getUserDt(uint64_t uid) const;
    bool getUserVideoVendor(const kelo::video::UserKey& key, int& vvd, std::string& vurl) const;
    void getCastUsers(std::vector<MeetingUser>& out) const;
    // Members whose camera is not 1.
    uint32_t getVideoUserCount() const;
    bool isCastUser(uint64_t uid, uint32_t dt) const;

    void clear();

private:
    int mediaChannel(uint64_t uid);
    void tellPolicy(const kelo::video::UserKey& key, int camera, bool logged);
    // The new members of one list: their records in list order (of a member listed twice, the
    // last one stored wins), their uids, and what the media engine and the video policy hear of
    // each.
    struct Additions {
        struct Joined {
            uint64_t uid;
            uint32_t dt;
            int32_t camera;
            int32_t mic;
        };
        RecordList records;
        std::vector<uint64_t> uids;
        std::vector<Joined> joined;
    };
    // Merges one item; new records and their uids are collected for the caller.
    void mergeItem(const VmtUserItem& item, const NetDetail& net, bool notify, bool full, Additions& added,
                   bool logged);
    // Merges the item into the stored record of key in place, under one lock, when none of its
    // four states is to be taken now (so no event is due): the disagreeing ones are only
    // counted. kAnnounce leaves everything as it was, for mergeItem's path that fires events.
    enum class QuietMerge { kAbsent, kDone, kAnnounce };
    QuietMerge mergeQuietly(const kelo::video::UserKey& key, const VmtUserItem& item, const NetDetail& net,
                            bool notify);
    // Takes the item's value of one state when the counter allows it; true when taken.
    bool takeState(const kelo::video::UserKey& key, int type, int32_t& stored, int32_t incoming, bool notify);
    void applyHostRule(const kelo::video::UserKey& key, int role);

    std::map<kelo::video::UserKey, std::array<int, 4>> m_counters;  // guarded by m_mutex
};

}  // namespace confkit
