// What the member rosters reach of their meeting: the own member, the context (meeting id, the
// sharer, the host list), the event firing, the media engine and the video select policy. The
// controller implements it; tests give a recording one.
#pragma once

#include <cstdint>
#include <vector>

#include <confkit/media_engine.h>
#include <norvicore/worker.h>

namespace confkit {

class MeetingContext;
class MeetingEventMgr;

class RosterHost {
public:
    virtual ~RosterHost() = default;
    virtual kelo::video::UserKey ownKey() = 0;
    virtual MeetingContext& context() = 0;
    virtual MeetingEventMgr& events() = 0;
    // Null while the meeting has no media engine.
    virtual kelo::video::IMediaEngine* mediaEngine() = 0;
    // The video select policy: members whose video it weighs, and their published streams.
    virtual void policyAddUser(const kelo::video::UserKey& key) = 0;
    virtual void policyRemoveUser(const kelo::video::UserKey& key) = 0;
    virtual void policyAddPeerReport(uint64_t uid, const std::vector<kelo::video::VideoStreamInfo>& infos) = 0;
    virtual void policyRemoveSubscribeUser(const kelo::video::UserKey& key) = 0;
    // The meeting worker on which the roster's queries are scheduled; null when there is none.
    virtual IWorker* rosterWorker() { return nullptr; }
    // The room server's uid list of a type (0 all, 2 normal members, 3 guests).
    virtual void queryRoomUids(int) {}
    // Drops handled room-event ids older than a minute (the roster's periodic upkeep).
    virtual void checkDealExpireEvent() {}
};

// A member's key inside the rosters: uid, app id 1, device type, no device id.
inline kelo::video::UserKey rosterKey(uint64_t uid, uint32_t dt)
{
    return kelo::video::UserKey(uid, 1, static_cast<uint16_t>(dt));
}

}  // namespace confkit
