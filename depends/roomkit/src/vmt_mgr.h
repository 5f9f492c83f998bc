// VmtMgr: the room-server client behind IRoomkit.
//
// It owns the worker "vmt_worker" on which every HTTP request runs one at a time, the HTTP
// client, the ping link, the request bodies, the reply handling, the round-trip-time windows, the
// task registry, the event channel and the context. An API operation builds its body on the
// caller's thread, posts a task and returns; the reply reaches the listener on the worker.
//
// POST requests try the meeting's own server address first, then the domain twice, with
// time-outs that follow the measured round-trip times. Requests that fail every try, or a
// growing backlog, switch the event channel's UDP ping on; pings that get through on the first
// try switch it off again.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <norvicore/http_client.h>
#include <roomkit/roomkit.h>
#include <roomkit/roomkit_settings.h>

#include "http_rtt.h"
#include "vmt_context.h"
#include "vmt_event_channel.h"
#include "vmt_listener_gate.h"
#include "vmt_request_factory.h"
#include "vmt_response_handler.h"
#include "vmt_session_control.h"
#include "vmt_task_mgr.h"

class IWorker;
class VmtHttpLink;
class VmtMgr;

using HttpClientPtr =
    std::unique_ptr<kelo::video::IHttpClient, void (*)(kelo::video::IHttpClient*)>;

// What the manager is built from besides its listener and settings; tests replace the parts
// that reach outside the process.
struct VmtMgrDeps {
    // Makes each HTTP client the manager needs (one for the worker, one for the caller's
    // blocking query). Default: the base library's libcurl client.
    std::function<HttpClientPtr()> makeHttpClient;
    // Makes the event channel. Default: VmtThread, the websocket with its UDP fallback.
    std::function<std::unique_ptr<VmtEventChannel>(VmtMgr&)> makeEventChannel;
    // Run on the worker when a create's answer hands over a leave that waited for the meeting's
    // id, just before the leave is queued. None by default; tests hold the worker there.
    std::function<void()> onLeaveHandedOver;
};

class VmtMgr : public IRoomkit, private VmtSessionControl {
public:
    VmtMgr(IVmtListener* listener, const RoomkitSettings& settings, VmtMgrDeps deps = {});
    ~VmtMgr() override;
    VmtMgr(const VmtMgr&) = delete;
    VmtMgr& operator=(const VmtMgr&) = delete;

    // IRoomkit
    void init(uint64_t uid, int dt, const std::string& cookie, int os, const std::string& device,
              int tenant, int env) override;
    bool createMeeting() override;
    bool joinMeeting(uint64_t mid, const std::string& password, int flag,
                     const std::string& servers, int camera, int mic,
                     const std::string& name) override;
    bool leaveMeeting(int flag) override;
    bool call(uint64_t callee, int calleeOs, const std::string& title,
              const std::string& data) override;
    bool startSharing(int vendor, std::string url) override;
    bool stopSharing() override;
    bool reportIPInfo(const std::string& ip, int port, const std::string& ssid) override;
    bool queryIPInfo(std::vector<VmtIPInfoItem*>& items) override;
    bool ping() override;
    bool notifyNet(const VmtNetInfo& report) override;
    bool videoSelect(const std::vector<VideoSelectItem>& selections) override;
    bool setMic(int mic) override;
    bool setCamera(int camera, int vendor, std::string url) override;
    bool queryUsers(int type) override;
    bool queryUids(int type) override;
    bool queryUsersByUids(const std::vector<uint64_t>& uids) override;
    bool queryUserCount() override;
    bool queryRules() override;
    bool sendStatInfo(const std::string& data) override;
    bool setLock(bool lock) override;
    bool setRule(int rule, const std::string& value) override;
    bool setRole(uint64_t uid, int dt, const std::string& device, int role) override;
    bool kick(uint64_t uid, int dt, std::string device) override;
    void clearCache() override;
    bool sendImMsg(const std::string& text, uint64_t to) override;
    bool broadcastImMsg(const std::string& text) override;
    bool setSpeaker(uint64_t uid, int dt, const std::string& device, bool speaker) override;
    bool startCloudRecord() override;
    bool stopCloudRecord() override;
    bool addBooking(uint64_t aid, uint64_t actid, const std::string& subject,
                    std::vector<uint64_t> uids, uint64_t start, uint64_t end) override;
    bool removeBooking(uint64_t bid) override;
    bool queryBooking(uint64_t start, uint64_t end) override;
    bool queryBookingByAid(uint64_t aid, uint64_t start, uint64_t end) override;
    bool recordAclRequest() override;
    bool recordAclApprove(uint64_t peer, int action) override;
    bool recordAclQuery() override;
    bool handRequest(int action) override;
    bool handApprove(uint64_t peer, int action) override;
    void setPing(bool enable) override;
    bool setUserName(const std::string& name) override;

    // Run by the request tasks on the worker.
    void httpPostRequestAsync(int code, const std::string& path, const std::string& body);
    void handleGetRequestAsync(int code, const std::string& path);
    static bool checkResponseValid(int code, const std::string& response);

    // A room event from the event channel (its threads): checked against the meeting, then
    // handed to the listener.
    void handleWSEvent(VmtEventItem& item);

    // A leave request is queued or unanswered, or waits for the id of an unanswered create.
    bool leaveOnItsWay();
    // Stops the event channel and cuts the listener off: once this returns no callback runs or
    // will run, while the worker goes on with the requests queued (see vmt_retired.h).
    void detach();
    // No request waits for the room server any more: the one on its way ends within about a
    // second, and every later one fails at once, unsent. For a released client given up.
    void giveUp();

    VmtContext& context() { return m_context; }
    VmtTaskMgr& taskRegistry() { return *m_taskMgr; }
    VmtEventChannel& eventChannel() { return *m_channel; }
    uint32_t pingInterval() const;
    int httpErrors() const { return m_nHttpErrors.load(); }

private:
    // VmtSessionControl, driven by the reply handling.
    void startPing() override;
    void stopPing() override;
    void setPingInterval(bool guest) override;
    void restartEventChannel(uint64_t mid, uint64_t uid, int32_t dt, const std::string& cookie,
                             const std::string& device, const std::string& server) override;
    void stopEventChannel() override;
    bool meetingAnswered(uint64_t mid) override;
    void meetingRefused() override;

    // Posts "/leave", counted until its answer.
    bool postLeave(int flag);

    bool postRequest(int code, const std::string& path, const std::string& body);
    bool getRequest(int code, const std::string& path);
    bool refuseWithoutMeeting(const char* name);

    int httpPostRequestAsyncImp(int code, std::string& url, const std::string& path,
                                const std::string& body, std::string& response);
    // One try: posts, measures, feeds the window; the result is 1 for a reply that fails the test.
    int tryPost(int code, const std::string& url, const std::string& body, int timeoutMs,
                bool byAddress, std::string& response, uint64_t& consumedMs);

    // Channel switch.
    void onPostFailed();
    void onPostSucceeded(int code, bool firstTry);

    VmtListenerGate m_listener;  // before the reply handling, which calls through it
    std::unique_ptr<IWorker, void (*)(IWorker*)> m_worker;
    HttpClientPtr m_httpClient;   // the worker's
    HttpClientPtr m_queryClient;  // the caller's blocking IP-info query
    VmtContext m_context;
    const std::string m_roomHost;
    const std::string m_scheme;
    const int m_minimumTryMs;
    std::unique_ptr<VmtHttpLink> m_link;
    VmtRequestFactory m_requestFactory;
    VmtResponseHandler m_responseHandler;
    HttpRttMgr m_rtt;
    std::unique_ptr<VmtTaskMgr> m_taskMgr;
    std::unique_ptr<VmtEventChannel> m_channel;
    std::atomic<int> m_nHttpErrors{0};
    // A leave asked since the last create or join, and the flag of a leave that waits for the
    // meeting id of an unanswered create (-1: none); both under m_leaveMutex.
    std::mutex m_leaveMutex;
    bool m_leaveAsked = false;
    int m_leaveFlagForCreate = -1;
    std::atomic<int> m_createsUnanswered{0};
    // Leaves posted or about to be, until answered; raised under m_leaveMutex, in the same step
    // as a leave is asked or taken over from the create, so that leaveOnItsWay never misses one.
    std::atomic<int> m_leavesUnanswered{0};
    std::atomic<bool> m_detached{false};  // released, kept until its leave has gone
    const std::function<void()> m_onLeaveHandedOver;
    int m_nPingSuccess = 0;  // worker only
};
