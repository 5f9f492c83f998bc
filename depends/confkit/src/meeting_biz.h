// MeetingBiz: the controller of one meeting. It owns the worker "meetingworker" on which every
// room-server request of the meeting leaves, the bridge to the room-server client, the meeting
// context, the event firing, the network-level notifier and, after the first successful create
// or join answer, the media engine.
//
// Threads: the program's thread runs construction, create, join, leave and the forwards; the
// room-server client's threads run the answers (createMediaEngine, the session joins, the
// status); tasks run on "meetingworker". The destructor stops the worker, then releases the
// room-server client (joining its threads), then the media engine, so no task or callback runs
// on a freed part.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <confkit/confkit.h>
#include <confkit/media_engine.h>
#include <norvicore/worker.h>

#include "app_info.h"
#include "confkit_settings.h"
#include "roster_host.h"

namespace confkit {

class MeetingContext;
class AdjustVideoTask;
class ReportTaskMgr;
class SetCameraTask;
class SetMicTask;
class MeetingEventMgr;
class MeetingNetStatusMgr;
class MeetingUserMgr;
class VmtBiz;

class MeetingBiz : public RosterHost {
public:
    MeetingBiz(IMeetingListener* listener, const AppInfoStore& appInfo, const ConfkitSettings& settings);
    ~MeetingBiz() override;
    MeetingBiz(const MeetingBiz&) = delete;
    MeetingBiz& operator=(const MeetingBiz&) = delete;

    bool isRunning() const { return m_running.load(); }
    void setRunning(bool running);

    void createMeeting();
    void joinMeeting(uint64_t meetingId, const std::string& password, const std::string& servers, bool openCamera,
                     bool openMic, const std::string& name);
    void reJoinMeeting();
    void notifyLogined(uint64_t uid, const std::string& cookie, int tenant);
    // Sends the leave request (waiting a bounded time for it to go out) and ends the meeting.
    void leaveMeeting();

    // Creates the media engine once, from the first create or join answer.
    void createMediaEngine(int avd, int vvd, const std::string& videoUrlPrefix, const std::string& pptUrlPrefix,
                           bool initAudio);
    void joinVideoSession();
    void joinAudioSession();
    void setMeetingStatus(int status);
    void setNetType(int netType);

    // The camera: started unless the member only casts or watches (join flags 1, 2 and 32); both
    // report the camera state to the room server. The published definitions come from the video
    // policy once it is bound to the controller.
    void startCaptureVideo(int quality, int fps, int deviceId, bool allowHd);
    void stopCaptureVideo();

    // Debounced state reports: the last change of a 50 ms burst reaches the room server.
    void setCamera(bool closed);
    void setMic(bool muted);

    // Host operations, chat, hands and recording permissions: each posts one task to the worker.
    void adminOperation(const kelo::video::UserKey& user, int operateType, uint64_t value);
    void sendImMsg(const std::string& text, bool broadcast, uint64_t toUid);
    void handRequest(int value);
    void handApprove(uint64_t uid, int value);
    void recordAclRequest();
    void recordAclApprove(uint64_t uid, int value);
    void recordAclQuery();
    // Sent at once; the room-server client posts them itself.
    void call(uint64_t callee, int os, const std::string& title, const std::string& data);
    void setUserName(const std::string& name);

    // The 60 s statistics report of the joined video session; the media side starts it at each
    // session join.
    void startVLStatTask();
    // One video adjustment 1000 ms after the last of a burst of video select requests.
    void startVideoAdjustTask();
    void stopVideoAdjustTask();
    // Re-weighs the published definitions; the video policy bridge is not bound to the controller
    // yet, so it only logs.
    void adjustVideo(bool upload, bool allowHd);

    // The device id the roster holds for a member; empty when unknown.
    std::string deviceIdOf(const kelo::video::UserKey& user);

    MeetingContext& context() override { return *m_context; }
    MeetingEventMgr& events() override { return *m_events; }
    MeetingUserMgr& users() { return *m_users; }
    VmtBiz& vmtBiz() { return *m_vmtBiz; }
    // Null until the first successful create or join answer.
    kelo::video::IMediaEngine* mediaEngine() override { return m_mediaEngine.load(); }
    IWorker* worker() const { return m_worker; }
    // The own member: uid, app id and device type of the application information.
    kelo::video::UserKey ownKey() override;
    // The video select policy is not bound to the controller yet: the rosters' reports end here.
    void policyAddUser(const kelo::video::UserKey&) override {}
    void policyRemoveUser(const kelo::video::UserKey&) override {}
    void policyAddPeerReport(uint64_t, const std::vector<kelo::video::VideoStreamInfo>&) override {}
    void policyRemoveSubscribeUser(const kelo::video::UserKey&) override {}
    IWorker* rosterWorker() override { return m_worker; }
    void queryRoomUids(int type) override;
    void checkDealExpireEvent() override;
    AppInfo appInfo() const { return m_appInfo.get(); }

    static constexpr int kLeaveWaitMs = 200;

private:
    class NetLevelHostImpl;

    void clear();
    void innerLeavemeeting();

    IMeetingListener* const m_listener;
    const AppInfoStore& m_appInfo;
    const ConfkitSettings m_settings;
    std::atomic<bool> m_running{true};
    const uint16_t m_localServerPort = 3500;

    IWorker* m_worker = nullptr;
    std::unique_ptr<MeetingContext> m_context;
    std::unique_ptr<MeetingEventMgr> m_events;
    std::unique_ptr<NetLevelHostImpl> m_netLevelHost;
    std::unique_ptr<MeetingNetStatusMgr> m_netStatus;
    std::unique_ptr<MeetingUserMgr> m_users;
    std::unique_ptr<VmtBiz> m_vmtBiz;

    // Kept timer tasks: made on first use, re-armed on the worker, freed after the worker stopped.
    std::mutex m_taskMutex;
    std::unique_ptr<SetMicTask> m_setMicTask;
    std::unique_ptr<SetCameraTask> m_setCameraTask;
    std::unique_ptr<AdjustVideoTask> m_adjustVideoTask;
    std::unique_ptr<ReportTaskMgr> m_reports;

    std::mutex m_engineMutex;  // one creation at a time
    std::atomic<kelo::video::IMediaEngine*> m_mediaEngine{nullptr};
};

}  // namespace confkit
