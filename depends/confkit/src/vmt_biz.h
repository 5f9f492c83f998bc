// VmtBiz: a meeting controller's only door to the room-server client. It owns the client and the
// listener handed to it (VmtEventHandler), forwards every room-server request unchanged, and the
// controller's and the periodic tasks' calls into the handler's checks.
//
// Destruction releases the client first: its threads are joined and its last callbacks have
// returned before the handler goes, so no callback reaches a deleted listener. The owner that
// hands callbacks a way back to this object (a uid-list answer asks for the members it names)
// calls releaseClient before it lets go of the object, so those last callbacks find it whole.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <roomkit/roomkit.h>

namespace confkit {

class MeetingBiz;
class VmtEventHandler;

class VmtBiz {
public:
    VmtBiz(MeetingBiz* biz, const RoomkitSettings& settings);
    ~VmtBiz();
    VmtBiz(const VmtBiz&) = delete;
    VmtBiz& operator=(const VmtBiz&) = delete;

    // Releases the room-server client: once it returns, its threads are joined and its last
    // callbacks, which may still make requests through this object, have returned. Nothing may be
    // asked of the client after it; only the owner's teardown calls it (destruction does too).
    void releaseClient();

    void init(uint64_t uid, int dt, const std::string& cookie, int os, const std::string& device, int tenant,
              int env);

    bool createMeeting();
    bool joinMeeting(uint64_t mid, const std::string& password, int flag, const std::string& servers, int camera,
                     int mic, const std::string& name);
    bool leaveMeeting(int flag);
    bool call(uint64_t callee, int calleeOs, const std::string& title, const std::string& data);
    bool startSharing(int vendor, std::string url);
    bool stopSharing();
    bool reportIPInfo(const std::string& ip, int port, const std::string& ssid);
    bool notifyNet(const VmtNetInfo& report);
    bool videoSelect(const std::vector<VideoSelectItem>& selections);
    bool setMic(int mic);
    bool setCamera(int camera, int vendor, std::string url);
    bool queryUsers(int type);
    bool queryUids(int type);
    bool queryUsersByUids(const std::vector<uint64_t>& uids);
    bool queryRules();
    bool setLock(bool lock);
    bool setRule(int rule, const std::string& value);
    bool setRole(uint64_t uid, int dt, const std::string& device, int role);
    bool kick(uint64_t uid, int dt, std::string device);
    bool setSpeaker(uint64_t uid, int dt, const std::string& device, bool speaker);
    bool sendImMsg(const std::string& text, uint64_t to);
    bool broadcastImMsg(const std::string& text);
    bool recordAclRequest();
    bool recordAclApprove(uint64_t peer, int action);
    bool recordAclQuery();
    bool handRequest(int action);
    bool handApprove(uint64_t peer, int action);
    bool setUserName(const std::string& name);

    // The handler's checks.
    void checkMeetingAlive();
    void clearEventCache();
    void checkKickExpireEvent();
    void checkDealExpireEvent();
    void stopCheckAlive();
    void stopCheckCacheEvent();
    void clearCache();

    VmtEventHandler& handler() { return *m_handler; }

private:
    std::unique_ptr<VmtEventHandler> m_handler;
    IRoomkit* m_roomkit = nullptr;
};

}  // namespace confkit
