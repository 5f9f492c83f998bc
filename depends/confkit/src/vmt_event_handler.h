// VmtEventHandler: the room-server client's listener for one meeting controller. It turns the
// create and join results into meeting state and events and hands room events to the dispatch.
// Callbacks arrive on the client's threads; a controller that has left takes nothing from them.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include <roomkit/roomkit.h>

namespace confkit {

class MeetingBiz;
class CheckTimerTask;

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
    void startCheckAlive();
    void stopCheckAlive();
    void startCheckCacheEvent();
    void stopCheckCacheEvent();
    void clearCache();

    // The event gate: false for an event stamped before its sender joined, or already seen.
    bool checkDealEvent(const VmtEventItem* item);
    // True when the event went into the cache and must not be handled now.
    bool cacheVmtEvent(const VmtEventItem* item);
    void processAllCachedVmtEvent();
    void processCachedVmtEvent(const VmtEventItem& item);
    // Ping results 2 (failed) and 0 (working) into the ping-status events.
    void notifyPingStatus(int rescode);
    // Monotonic ms of the last sign of life of the room server.
    uint64_t lastAlive() const { return m_lastAlive.load(); }

    static constexpr uint64_t kAliveLimitMs = 15000;  // silence longer than this rejoins

private:
    void refreshAlive();
    // Handles an event by its type; true when it is passed on to the dispatch.
    bool handleByType(VmtEventItem& item);
    bool handleMemberGone(const VmtEventItem& item);
    bool handleKickExpire(VmtEventItem& item);
    bool handleRole(const VmtEventItem& item);
    bool handleSharing(const VmtEventItem& item);
    bool handleMemberJoined(const VmtEventItem& item);
    void handleVideoSelect(const VmtEventItem& item);
    void handleNetChange(const VmtEventItem& item);
    void leaveMedia(const char* where);
    // Join answer. The own share on record: kept (and started again after a rejoin), taken over
    // by another member's share during a rejoin (stopped and reported), or none.
    enum class OwnShare { None, Kept, TakenOver };
    OwnShare resumeOwnShare(const VmtSharingItem* sharing);
    // The own member listed as a cast device; another member that shares or speaks; the
    // server's sharing record. selfShareOk: the own share was kept.
    void noteOwnCast(const VmtUserItem& user);
    void noteSharerAndSpeaker(const VmtUserItem& user, bool selfShareOk);
    void reconcileSharing(const VmtSharingItem& sharing, const std::vector<VmtUserItem*>& users, bool selfShareOk);
    // Sharing set to a member (flag on, sharer, source kind from its member flag) or cleared.
    void shareBy(uint64_t uid, uint32_t dt, uint32_t flag);
    void clearSharing();
    // The video select policy's refresh after a membership, sharing or speaker change.
    void refreshSelect(bool force);
    // The speaker change of the video policy, with the context's automatic-adjust setting.
    void policySpeaker(bool speaker, uint64_t uid);

    // Raises error event n for the current meeting.
    void fireError(int error);

    MeetingBiz* const m_biz;
    std::unique_ptr<CheckTimerTask> m_aliveTask;
    std::unique_ptr<CheckTimerTask> m_cacheTask;
    std::atomic<uint64_t> m_lastAlive{0};
    std::atomic<uint64_t> m_lastGoodPing{0};
};

}  // namespace confkit
