// VmtEventHandler: the room-server client's listener for one meeting controller. It turns the
// create and join results into meeting state and events and hands room events to the dispatch.
// Callbacks arrive on the client's threads; a controller that has left takes nothing from them.
#pragma once

#include <cstdint>
#include <vector>

#include <roomkit/roomkit.h>

namespace confkit {

class MeetingBiz;

class VmtEventHandler : public IVmtListener {
public:
    explicit VmtEventHandler(MeetingBiz* biz);
    ~VmtEventHandler();
    VmtEventHandler(const VmtEventHandler&) = delete;
    VmtEventHandler& operator=(const VmtEventHandler&) = delete;

    void onCreate(int rescode, VmtMeetingItem* meeting, const char* msg) override;
    void onJoin(int rescode, uint64_t mid, uint64_t stamp, VmtMeetingItem* meeting, VmtSharingItem* sharing,
                std::vector<VmtUserItem*> users, std::vector<VmtRuleItem*> rules, const char* msg,
                uint32_t userCount) override;
    void onLeave(int rescode, VmtMeetingItem* meeting, const char* msg) override;
    void onPing(int rescode, uint64_t uid, uint32_t dt, uint32_t pingCount, std::vector<VmtEventItem*> events,
                const char* msg) override;
    void onCall(int rescode, uint64_t callee, uint32_t calleeOs, const char* text) override;
    void onStartSharing(int rescode, VmtSharingItem* sharing, const char* msg) override;
    void onStopSharing(int rescode, VmtSharingItem* sharing, const char* msg) override;
    void onSetMic(int rescode, VmtUserItem* user, const char* msg) override;
    void onSetCamera(int rescode, VmtUserItem* user, const char* msg) override;
    void onSetRole(int rescode, VmtUserItem* user, const char* msg) override;
    void onSetLock(int rescode, VmtMeetingItem* meeting, const char* msg) override;
    void onSetRule(int rescode, VmtRuleItem* rule, const char* msg) override;
    void onSetType(int rescode, VmtMeetingItem* meeting, const char* msg) override;
    void onKick(int rescode, VmtMeetingItem* meeting, const char* msg) override;
    void onQueryUsers(int rescode, const std::vector<VmtUserItem*>& users, const char* msg, int kind) override;
    void onQueryUids(int rescode, const std::vector<uint64_t>& uids, const char* msg, int kind) override;
    void onQueryUsersByUids(int rescode, const std::vector<VmtUserItem*>& users, const char* msg) override;
    void onQueryUserCount(int rescode, uint32_t count, uint32_t guests, const char* msg) override;
    void onQueryRules(int rescode, const std::vector<VmtRuleItem*>& rules, const char* msg) override;
    void onIm(int rescode, VmtImItem* im, const char* msg) override;
    void onEvent(VmtEventItem* event) override;
    void onSetSpeaker(int rescode, VmtSpeakerItem* speaker, const char* msg) override;
    void onAddBooking(int rescode, VmtBookingItem* booking) override;
    void onQueryBooking(int rescode, const std::vector<VmtBookingItem>& bookings) override;
    void onQueryBookingByAid(int rescode, uint64_t aid, const std::vector<VmtBookingItem>& bookings) override;
    void onRecordAclRequest(int rescode, const char* msg) override;
    void onRecordAclApprove(int rescode, VmtRecordAclItem* acl, const char* msg) override;
    void onRecordAclQuery(int rescode, VmtRecordAclItem* acl, const char* msg) override;
    void onHandRequest(int rescode, const char* msg) override;
    void onHandApprove(int rescode, const char* msg) override;
    void onNotifyNet(int rescode) override;
    void onVideoSelect(int rescode) override;
    void onSetUserName(int rescode, const char* msg) override;

    // Checks reached through VmtBiz.
    void checkMeetingAlive();
    void clearEventCache();
    void checkKickExpireEvent();
    void checkDealExpireEvent();
    void stopCheckAlive();
    void stopCheckCacheEvent();
    void clearCache();

private:
    // Brings the rosters up to date with a member's join or leave.
    void updateRoster(const VmtEventItem& event);
    // Raises error event n for the current meeting.
    void fireError(int error);

    MeetingBiz* const m_biz;
};

}  // namespace confkit
