// Roomkit: the room-server client.
//
// RoomkitFactory hands out an IRoomkit; the caller passes its IVmtListener at creation. Every API
// operation builds its body on the caller's thread, queues the request on the client's worker and
// returns true; the reply reaches the listener later, on that worker.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <roomkit/roomkit_settings.h>
#include <roomkit/vmt_items.h>

// API codes: they travel with each request inside the client and select how its reply is
// handled. They are never sent to the server.
namespace vmt_api {
constexpr int kCreate = 1;
constexpr int kJoin = 2;
constexpr int kLeave = 3;
constexpr int kStartSharing = 4;
constexpr int kStopSharing = 5;
constexpr int kReportIPInfo = 6;
constexpr int kPing = 8;
constexpr int kSetMic = 9;
constexpr int kSetCamera = 10;
constexpr int kSetLock = 11;  // "/lock" and "/unlock"
constexpr int kSetRule = 13;
constexpr int kSetRole = 14;
constexpr int kKick = 15;
constexpr int kQueryUsers = 16;
constexpr int kQueryRules = 17;
constexpr int kSendStatInfo = 18;
constexpr int kSendImMsg = 19;
constexpr int kBroadcastImMsg = 20;
constexpr int kSetSpeaker = 21;
constexpr int kStartCloudRecord = 22;
constexpr int kStopCloudRecord = 23;
constexpr int kAddBooking = 24;
constexpr int kRemoveBooking = 25;
constexpr int kQueryBooking = 26;
constexpr int kQueryBookingByAid = 27;
constexpr int kVideoSelect = 28;
constexpr int kNotifyNet = 60;
constexpr int kCall = 61;
constexpr int kQueryUids = 62;
constexpr int kQueryUsersByUids = 63;
constexpr int kRecordAclRequest = 64;
constexpr int kRecordAclApprove = 65;
constexpr int kRecordAclQuery = 66;
constexpr int kHandRequest = 67;
constexpr int kHandApprove = 68;
constexpr int kQueryVipUsers = 69;
constexpr int kQueryGuestUsers = 70;
constexpr int kQueryNormalUsers = 71;
constexpr int kQueryNormalUids = 72;
constexpr int kQueryGuestUids = 73;
constexpr int kQueryUserCount = 74;
constexpr int kSetUserName = 75;
}  // namespace vmt_api

// Result codes of the listener's callbacks: 0 success, 2 failure on the client side (no usable
// reply), any other value the server's own "code" passed up unchanged.
namespace vmt_result {
constexpr int kOk = 0;
constexpr int kClientFailure = 2;
}  // namespace vmt_result

// The caller's listener. Record pointers are valid during the call only unless said otherwise;
// msg is diagnostic text. Callbacks arrive on the client's worker (replies), on the event channel
// threads (onEvent) and on the caller's thread (refusals of join, microphone and camera).
class IVmtListener {
public:
    virtual void onCreate(int rescode, VmtMeetingItem* meeting, const char* msg) = 0;
    // users and rules are freed by the client when the call returns.
    virtual void onJoin(int rescode, uint64_t mid, uint64_t stamp, VmtMeetingItem* meeting,
                        VmtSharingItem* sharing, std::vector<VmtUserItem*> users,
                        std::vector<VmtRuleItem*> rules, const char* msg, uint32_t userCount) = 0;
    virtual void onLeave(int rescode, VmtMeetingItem* meeting, const char* msg) = 0;
    // The event objects become the listener's.
    virtual void onPing(int rescode, uint64_t uid, uint32_t dt, uint32_t pingCount,
                        std::vector<VmtEventItem*> events, const char* msg) = 0;
    virtual void onCall(int rescode, uint64_t callee, uint32_t calleeOs, const char* text) = 0;
    virtual void onStartSharing(int rescode, VmtSharingItem* sharing, const char* msg) = 0;
    virtual void onStopSharing(int rescode, VmtSharingItem* sharing, const char* msg) = 0;
    virtual void onSetMic(int rescode, VmtUserItem* user, const char* msg) = 0;
    virtual void onSetCamera(int rescode, VmtUserItem* user, const char* msg) = 0;
    virtual void onSetRole(int rescode, VmtUserItem* user, const char* msg) = 0;
    virtual void onSetLock(int rescode, VmtMeetingItem* meeting, const char* msg) = 0;
    virtual void onSetRule(int rescode, VmtRuleItem* rule, const char* msg) = 0;
    virtual void onSetType(int rescode, VmtMeetingItem* meeting, const char* msg) = 0;
    virtual void onKick(int rescode, VmtMeetingItem* meeting, const char* msg) = 0;
    // kind: 0 all members, 1 the vip list, 2 normal members, 3 guests.
    virtual void onQueryUsers(int rescode, const std::vector<VmtUserItem*>& users, const char* msg,
                              int kind) = 0;
    virtual void onQueryUids(int rescode, const std::vector<uint64_t>& uids, const char* msg,
                             int kind) = 0;
    virtual void onQueryUsersByUids(int rescode, const std::vector<VmtUserItem*>& users,
                                    const char* msg) = 0;
    virtual void onQueryUserCount(int rescode, uint32_t count, uint32_t guests,
                                  const char* msg) = 0;
    virtual void onQueryRules(int rescode, const std::vector<VmtRuleItem*>& rules,
                              const char* msg) = 0;
    virtual void onIm(int rescode, VmtImItem* im, const char* msg) = 0;
    virtual void onEvent(VmtEventItem* event) = 0;
    virtual void onSetSpeaker(int rescode, VmtSpeakerItem* speaker, const char* msg) = 0;
    virtual void onAddBooking(int rescode, VmtBookingItem* booking) = 0;
    virtual void onQueryBooking(int rescode, const std::vector<VmtBookingItem>& bookings) = 0;
    virtual void onQueryBookingByAid(int rescode, uint64_t aid,
                                     const std::vector<VmtBookingItem>& bookings) = 0;
    virtual void onRecordAclRequest(int rescode, const char* msg) = 0;
    virtual void onRecordAclApprove(int rescode, VmtRecordAclItem* acl, const char* msg) = 0;
    virtual void onRecordAclQuery(int rescode, VmtRecordAclItem* acl, const char* msg) = 0;
    virtual void onHandRequest(int rescode, const char* msg) = 0;
    virtual void onHandApprove(int rescode, const char* msg) = 0;
    virtual void onNotifyNet(int rescode) = 0;
    virtual void onVideoSelect(int rescode) = 0;
    virtual void onSetUserName(int rescode, const char* msg) = 0;

protected:
    // The client never owns its listener, so nobody deletes one through this interface.
    ~IVmtListener() = default;
};

// The room server's HTTP API. bool results are true when the request was queued (or, for the
// IP-info query, done) and false when it was refused.
class IRoomkit {
public:
    virtual void init(uint64_t uid, int dt, const std::string& cookie, int os,
                      const std::string& device, int tenant, int env) = 0;
    virtual bool createMeeting() = 0;
    virtual bool joinMeeting(uint64_t mid, const std::string& password, int flag,
                             const std::string& servers, int camera, int mic,
                             const std::string& name) = 0;
    virtual bool leaveMeeting(int flag) = 0;
    virtual bool call(uint64_t callee, int calleeOs, const std::string& title,
                      const std::string& data) = 0;
    virtual bool startSharing(int vendor, std::string url) = 0;
    virtual bool stopSharing() = 0;
    virtual bool reportIPInfo(const std::string& ip, int port, const std::string& ssid) = 0;
    // Blocks for the request; the records appended belong to the caller.
    virtual bool queryIPInfo(std::vector<VmtIPInfoItem*>& items) = 0;
    virtual bool ping() = 0;
    virtual bool notifyNet(const VmtNetInfo& report) = 0;
    virtual bool videoSelect(const std::vector<VideoSelectItem>& selections) = 0;
    virtual bool setMic(int mic) = 0;
    virtual bool setCamera(int camera, int vendor, std::string url) = 0;
    virtual bool queryUsers(int type) = 0;
    virtual bool queryUids(int type) = 0;
    virtual bool queryUsersByUids(const std::vector<uint64_t>& uids) = 0;
    virtual bool queryUserCount() = 0;
    virtual bool queryRules() = 0;
    virtual bool sendStatInfo(const std::string& data) = 0;
    virtual bool setLock(bool lock) = 0;
    virtual bool setRule(int rule, const std::string& value) = 0;
    virtual bool setRole(uint64_t uid, int dt, const std::string& device, int role) = 0;
    virtual bool kick(uint64_t uid, int dt, std::string device) = 0;
    virtual void clearCache() = 0;
    virtual bool sendImMsg(const std::string& text, uint64_t to) = 0;
    virtual bool broadcastImMsg(const std::string& text) = 0;
    virtual bool setSpeaker(uint64_t uid, int dt, const std::string& device, bool speaker) = 0;
    virtual bool startCloudRecord() = 0;
    virtual bool stopCloudRecord() = 0;
    virtual bool addBooking(uint64_t aid, uint64_t actid, const std::string& subject,
                            std::vector<uint64_t> uids, uint64_t start, uint64_t end) = 0;
    virtual bool removeBooking(uint64_t bid) = 0;
    virtual bool queryBooking(uint64_t start, uint64_t end) = 0;
    virtual bool queryBookingByAid(uint64_t aid, uint64_t start, uint64_t end) = 0;
    virtual bool recordAclRequest() = 0;
    virtual bool recordAclApprove(uint64_t peer, int action) = 0;
    virtual bool recordAclQuery() = 0;
    virtual bool handRequest(int action) = 0;
    virtual bool handApprove(uint64_t peer, int action) = 0;
    virtual void setPing(bool enable) = 0;
    virtual bool setUserName(const std::string& name) = 0;
    virtual ~IRoomkit() = default;
};

class RoomkitFactory {
public:
    // The caller owns the client until releaseRoomkit; the listener is not owned. The first form
    // reads the hosts from the environment (RoomkitSettings::fromEnvironment).
    static IRoomkit* createRoomkit(IVmtListener* listener);
    static IRoomkit* createRoomkit(IVmtListener* listener, const RoomkitSettings& settings);
    // Returns without waiting for the room server; once it has returned the listener hears no
    // more of the client. A client whose leave request is still on its way goes on until that
    // request has been answered (at most about 30 s) and is freed after it.
    static void releaseRoomkit(IRoomkit* roomkit);
    // Waits up to timeoutMs until every client released so far has been freed, its leave sent;
    // true when none is left. For a program about to end.
    static bool waitForReleasedRoomkits(int timeoutMs);
    // Gives up the leave of every client released so far and not yet freed: its request on the
    // way ends within about a second, what is queued behind it fails without being sent, and the
    // client is freed right after. For a program that ends and waited long enough for a room
    // server that does not answer.
    static void giveUpReleasedRoomkits();
};
