// MeetingEventMgr: everything the meeting tells the program, as numbered events with a JSON
// detail (one fire operation per event type), and the dispatch of room events into them.
//
// It takes no lock and calls the listener on the caller's thread: the room-server threads, the
// meeting worker, the media threads or the program's own thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include <confkit/confkit.h>
#include <roomkit/vmt_items.h>

#include "event_json.h"
#include "meeting_rule_mgr.h"

namespace confkit {

class MeetingEventMgr {
public:
    // listener may be null: events are then built and dropped. ownUid is the signed-in user.
    MeetingEventMgr(IMeetingListener* listener, uint64_t ownUid);
    MeetingEventMgr(const MeetingEventMgr&) = delete;
    MeetingEventMgr& operator=(const MeetingEventMgr&) = delete;

    void setOwnUid(uint64_t uid) { m_ownUid.store(uid); }
    uint64_t ownUid() const { return m_ownUid.load(); }
    MeetingRuleMgr& rules() { return m_rules; }

    void fireCreateResEvent(uint64_t mid, const std::string& code, uint32_t avd, uint32_t vvd,
                            int32_t rescode, uint64_t start);
    // meeting may be null; the lists' elements may be null (they are skipped).
    void fireJoinResEvent(int32_t rescode, const VmtMeetingItem* meeting,
                          const std::vector<VmtUserItem*>& users, const std::vector<VmtRuleItem*>& rules);
    void fireStartSharingResEvent(uint64_t mid, int32_t rescode);
    void fireStopSharingResEvent(uint64_t mid, int32_t rescode);
    void fireStatusChangeEvent(uint64_t mid, int32_t status);
    void fireErrorEvent(uint64_t mid, int32_t error);
    void fireCloseEvent(uint64_t uid, int32_t dt, uint64_t mid, uint32_t reason, const std::string& device);
    // mid goes to the callback only; the detail has no "mid".
    void fireCallRespEvent(uint64_t mid, uint64_t callee, uint32_t os, int32_t rescode);
    void fireSpeakerEvent(uint64_t uid, uint32_t dt, uint32_t speaker, uint64_t mid);
    void fireSyncUserCountEvent(uint64_t uid, int32_t dt, uint64_t mid, int32_t count);
    void fireImEvent(uint64_t uid, int32_t dt, uint64_t mid, const std::string& text, uint64_t cts);
    void fireNetLevelChangeEvent(uint64_t uid, int32_t dt, uint64_t mid, int32_t type, int32_t status);
    void firePasswordChangeEvent(uint64_t mid, const std::string& password);
    void fireNameChangeEvent(uint64_t mid, const std::string& name);
    void fireHandRequestEvent(uint64_t uid, int32_t dt, uint64_t mid, int32_t action);
    void fireHandEvent(uint64_t uid, int32_t dt, uint64_t mid, int32_t action);
    void fireHandApproveEvent(uint64_t uid, int32_t dt, uint64_t mid, uint64_t peer, int32_t action);
    void fireRecordAclApproveEvent(uint64_t uid, int32_t dt, uint64_t mid, uint64_t peer, int32_t action);
    void fireRecordAclRequestEvent(uint64_t uid, int32_t dt, uint64_t mid);
    void fireJoinEvent(uint64_t uid, int32_t dt, uint64_t mid, int32_t camera, int32_t mic, int32_t role,
                       int32_t flag, const std::string& device, int32_t speaker, const std::string& name);
    void fireLeaveEvent(uint64_t uid, int32_t dt, uint64_t mid, const std::string& device);
    void fireKickExpireEvent(uint64_t uid, int32_t dt, const std::string& device, uint64_t mid);
    void fireRoleEvent(uint64_t uid, uint32_t dt, uint64_t mid, int32_t role);
    void fireMicEvent(uint64_t uid, uint32_t dt, uint64_t mid, int32_t mic);
    void fireCameraEvent(uint64_t uid, uint32_t dt, uint64_t mid, int32_t camera);
    void fireKickEvent(uint64_t uid, int32_t dt, uint64_t mid, uint32_t reason, const std::string& device);
    void fireLockEvent(uint64_t uid, uint32_t dt, uint64_t mid, uint32_t status, uint32_t locked);
    void fireRuleEvent(uint64_t mid, uint32_t rule, const std::string& value, uint32_t status);
    void fireTypeEvent(uint64_t uid, uint32_t dt, const std::string& device, uint64_t mid, uint32_t status);
    void fireStartSharingEvent(uint64_t uid, uint32_t dt, uint64_t mid);
    void fireStopSharingEvent(uint64_t uid, uint32_t dt, uint64_t mid);
    void fireKickSharingEvent(uint64_t uid, uint32_t dt, uint64_t mid, const std::string& device);
    void fireVideoEvent(uint64_t uid, uint32_t dt, uint64_t mid, int32_t error);
    void firePingStatusEvent(uint64_t mid, int32_t error, int32_t status, int32_t tryTimes);
    // type: 380 (approve) or 381 (query).
    void fireRecordAclResEvent(uint64_t uid, uint64_t id, uint64_t mid, uint64_t stamp, int type, int32_t code);
    void fireQueryUserResEvent(int32_t code, uint64_t mid, const std::vector<VmtUserItem*>& users);
    // A member query's answer of code for meeting mid, its users written one by one as they are
    // found straight into the text the program gets, so a long answer needs no list of records
    // and no second copy; expected is how many users are likely to come.
    class UserAnswer {
    public:
        UserAnswer(int32_t code, uint64_t mid, std::size_t expected);
        void add(const VmtUserItem& user);

    private:
        friend class MeetingEventMgr;
        // Room enough for a member object with long texts; untouched room costs no memory.
        static constexpr std::size_t kBytesPerUser = 256;
        uint64_t m_mid;
        std::size_t m_reserve;
        // The detail's keys in byte order: code and mid, then the users array once one comes.
        std::string m_text;
        bool m_hasUsers = false;
    };
    void fireQueryUserResEvent(UserAnswer& answer);
    // An Agora bridge event (600 to 609) with its text unchanged.
    void fireAgrEvent(int type, uint64_t mid, const std::string& data);

    // Room events: reads the payload of one event and raises the program's event for it (see
    // meeting_event_dispatch.cpp). A null event is ignored.
    void handleVmtEvent(const VmtEventItem* event);
    // True when one of the events is a kick (type 7).
    static bool checkUserKicked(const std::vector<VmtEventItem*>& events);
    // Orders the events by id, ascending.
    static void sortVmtEvents(std::vector<VmtEventItem*>& events);

private:
    void deliver(uint64_t mid, int type, const std::string& detail);

    void handleJoinEvent(uint64_t uid, uint32_t dt, uint64_t mid, const std::string& data);
    void handleLeaveEvent(uint64_t uid, uint32_t dt, uint64_t mid, const std::string& data);
    void handleKickExpireEvent(uint64_t uid, uint32_t dt, uint64_t mid, const std::string& data);
    void handleRoleEvent(uint64_t uid, uint32_t dt, uint64_t mid, const std::string& data);
    void handleKickEvent(uint64_t uid, uint32_t dt, uint64_t mid, const std::string& data);
    void handleLockEvent(uint64_t uid, uint32_t dt, uint64_t mid, const std::string& data);
    void handleCloseEvent(uint64_t uid, uint32_t dt, uint64_t mid, const std::string& data);
    void handleStartSharingEvent(uint64_t uid, uint32_t dt, uint64_t mid, const std::string& data);
    void handleStopSharingEvent(uint64_t uid, uint32_t dt, uint64_t mid, const std::string& data);
    void handleKickSharingEvent(uint64_t uid, uint32_t dt, uint64_t mid, const std::string& data);
    void handleMicEvent(uint64_t uid, uint32_t dt, uint64_t mid, const std::string& data);
    void handleCameraEvent(uint64_t uid, uint32_t dt, uint64_t mid, const std::string& data);
    void handleRuleEvent(uint64_t uid, uint32_t dt, uint64_t mid, const std::string& data);
    void handleSpeakerEvent(uint64_t uid, uint32_t dt, uint64_t mid, const std::string& data);
    void handleImEvent(uint64_t uid, uint32_t dt, uint64_t mid, const std::string& data);
    void handleNetChangeEvent(uint64_t uid, uint32_t dt, uint64_t mid, const std::string& data);
    void handlePasswordChangeEvent(uint64_t uid, uint32_t dt, uint64_t mid, const std::string& data);
    void handleNameChangeEvent(uint64_t uid, uint32_t dt, uint64_t mid, const std::string& data);
    void handleHandRequestEvent(uint64_t uid, uint32_t dt, uint64_t mid, const std::string& data);
    void handleHandApproveEvent(uint64_t uid, uint32_t dt, uint64_t mid, const std::string& data);
    void handleHandEvent(uint64_t uid, uint32_t dt, uint64_t mid, const std::string& data);
    void handleRecordAclRequestEvent(uint64_t uid, uint32_t dt, uint64_t mid, const std::string& data);
    void handleRecordAclApproveEvent(uint64_t uid, uint32_t dt, uint64_t mid, const std::string& data);

    IMeetingListener* const m_listener;
    std::atomic<uint64_t> m_ownUid;
    MeetingRuleMgr m_rules;
};

}  // namespace confkit
