// A recording host for the member rosters (own member 5150 on device type 4, meeting 77), and
// member records for lists and join events.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "meeting_context.h"
#include "meeting_event_mgr.h"
#include "meeting_user_mgr.h"
#include "recording_meeting_listener.h"
#include "support/recording_media_engine.h"

namespace roster_fixture {

using namespace confkit;
using kelo::video::UserKey;

constexpr uint64_t kOwn = 5150;
constexpr uint64_t kMid = 77;

// Calls are kept as text in call order, and tests compare whole strings such as "add 12-4", so
// changing a format here breaks them.
class RecordingRosterHost : public RosterHost {
public:
    RecordingRosterHost() { contextObject.setMeetingId(kMid); }

    UserKey ownKey() override { return UserKey(kOwn, 1, 4); }
    MeetingContext& context() override { return contextObject; }
    MeetingEventMgr& events() override { return eventsObject; }
    kelo::video::IMediaEngine* mediaEngine() override { return &engine; }
    void policyAddUser(const UserKey& key) override { policy.push_back("add " + key.toString()); }
    void policyRemoveUser(const UserKey& key) override { policy.push_back("remove " + key.toString()); }
    void policyAddPeerReport(uint64_t uid, const std::vector<kelo::video::VideoStreamInfo>& infos) override
    {
        // Only the number of streams is kept: a report for uid 12 with two streams becomes "peer
        // 12 2".
        policy.push_back("peer " + std::to_string(uid) + " " + std::to_string(infos.size()));
    }
    void policyRemoveSubscribeUser(const UserKey& key) override { policy.push_back("unsubscribe " + key.toString()); }

    RecordingMeetingListener listener;
    MeetingContext contextObject{kOwn};
    MeetingEventMgr eventsObject{&listener, kOwn};
    // Must stay declared before engine, which is built from this pointer; members initialise in
    // declaration order.
    std::shared_ptr<kelo::test::MediaCallLog> media = std::make_shared<kelo::test::MediaCallLog>();
    kelo::test::RecordingMediaEngine engine{media, 0, 0};
    std::vector<std::string> policy;

    // The roster's worker (none unless a test sets one) and its uid-list queries.
    IWorker* rosterWorker() override { return worker; }
    void queryRoomUids(int type) override
    {
        // The lock lets a worker thread record a query while the test thread polls
        // uidQueryTypes().
        std::lock_guard<std::mutex> lock(mutex);
        uidQueries.push_back(type);
    }
    std::vector<int> uidQueryTypes()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return uidQueries;
    }

    // Not owned here: whoever sets it also releases it, after the roster using it is gone.
    IWorker* worker = nullptr;
    // Guards uidQueries; RosterSync also takes it for its own byUids list.
    std::mutex mutex;
    std::vector<int> uidQueries;
};

// Flag 32 makes a guest and 2 a screen-cast device; camera and mic are open at 0, closed at 1. The
// lists take pointers, so keep the result in a named variable until the call returns.
inline VmtUserItem item(uint64_t uid, uint32_t dt, uint32_t camera = 0, uint32_t mic = 0, uint32_t flag = 0,
                 uint32_t role = 0)
{
    VmtUserItem i;
    i.uid = uid;
    i.dt = dt;
    i.camera = camera;
    i.mic = mic;
    i.flag = flag;
    i.role = role;
    i.device = "d-" + std::to_string(uid);
    i.name = "n" + std::to_string(uid);
    return i;
}

// Here flag comes before camera and mic, unlike in item(): joined(13, 4, 32) is a guest, while
// item(13, 4, 32) would set camera to 32.
inline JoinedMember joined(uint64_t uid, uint32_t dt, int flag = 0, int camera = 0, int mic = 0)
{
    JoinedMember m;
    m.uid = uid;
    m.dt = dt;
    m.flag = flag;
    m.camera = camera;
    m.mic = mic;
    m.device = "d-" + std::to_string(uid);
    m.name = "n" + std::to_string(uid);
    m.vvd = 1;
    return m;
}

}  // namespace roster_fixture
