// Builds the JSON body of every POST call of the room-server API from the client's context and
// the call's own values. Bodies are compact JSON with members ordered by name.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <roomkit/vmt_items.h>

class VmtContext;

class VmtRequestFactory {
public:
    explicit VmtRequestFactory(VmtContext& context);

    std::string createMeeting();
    // servers is only logged: the server address is never part of the body.
    std::string joinMeeting(uint64_t mid, const std::string& password, uint32_t flag,
                            const std::string& servers, int32_t camera, int32_t mic,
                            const std::string& name);
    std::string leaveMeeting(uint32_t flag);
    std::string call(uint64_t callee, uint32_t calleeOs, const std::string& title,
                     const std::string& data);
    std::string startSharing(int32_t vendor, const std::string& url);
    std::string stopSharing();
    std::string reportIPInfo(const std::string& ip, int32_t port, const std::string& ssid);
    std::string queryIPInfo();
    // Raises the context's ping tick: build it only for a ping that is sent.
    std::string ping();
    std::string notifyNet(const VmtNetInfo& report);
    std::string videoSelect(const std::vector<VideoSelectItem>& selections);
    std::string setMic(int32_t mic);
    std::string setCamera(int32_t camera, int32_t vendor, const std::string& url);
    std::string queryUsersByUids(const std::vector<uint64_t>& uids);
    std::string sendStatInfo(const std::string& data);
    // One body for "/lock" and "/unlock".
    std::string setLock();
    std::string setRule(int32_t rule, const std::string& value);
    std::string setRole(uint64_t uid, int32_t dt, const std::string& device, int32_t role);
    std::string kick(uint64_t uid, int32_t dt, const std::string& device);
    std::string sendImMsg(const std::string& text, uint64_t to);
    std::string broadcastImMsg(const std::string& text);
    std::string setSpeaker(uint64_t uid, int32_t dt, bool speaker);
    std::string startCloudRecord();
    std::string stopCloudRecord();
    std::string addBooking(uint64_t aid, uint64_t actid, const std::string& subject,
                           const std::vector<uint64_t>& uids, uint64_t start, uint64_t end);
    std::string removeBooking(uint64_t bid);
    std::string queryBooking(uint64_t start, uint64_t end);
    std::string queryBookingByAid(uint64_t aid, uint64_t start, uint64_t end);
    std::string recordAclRequest();
    std::string recordAclApprove(uint64_t peer, int32_t action);
    std::string recordAclQuery();
    std::string handRequest(int32_t action);
    std::string handApprove(uint64_t peer, int32_t action);
    std::string setUserName(const std::string& name);

private:
    VmtContext& m_context;
};
