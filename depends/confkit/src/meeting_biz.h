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
#include "media_host.h"
#include "roster_host.h"
#include "video_policy_bridge.h"

namespace confkit {

class MeetingContext;
class AdjustVideoTask;
class LeaveSignal;
class ReportTaskMgr;
class SetCameraTask;
class SetMicTask;
class MeetingEventMgr;
class MeetingNetStatusMgr;
class MeetingUserMgr;
class NotifyNetTask;
class SelectVideoTask;
class VideoPolicyContext;
class VmtBiz;

class MeetingBiz : public RosterHost, public VideoPolicyHost, public MediaHost {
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
    // Stores the network type and tells the video policy; leaving Wi-Fi with the camera open
    // re-weighs the published definitions.
    void setNetType(int netType);
    void setconfig(const MeetingConfig& config);

    // The camera: started unless the member only casts or watches (join flags 1, 2 and 32); both
    // report the camera state to the room server. The published definitions come from the video
    // policy once it is bound to the controller.
    void startCaptureVideo(int quality, int fps, int deviceId, bool allowHd);
    void stopCaptureVideo();
    void switchCamera();
    void setShowDebugInfo(bool show);

    // Playing a member's camera or share. The vendor handed to the media engine follows the
    // member's system: an RTMP stream (3) for a camera of os 3 and a share of os 2, else 1.
    bool startPlayVideo(const kelo::video::UserKey& user, kelo::video::IVideoWidget* widget, bool isShare);
    bool stopPlayVideo(const kelo::video::UserKey& user, bool isShare);
    bool isPlaying(const kelo::video::UserKey& user);

    // Screen sharing (shareType 2) and casting into a meeting (shareType 1). A cast into another
    // meeting than the running one is answered by the start-sharing result event with code 105.
    void startShare(uint64_t meetingId, int shareType, const std::string& password, bool autoAdjust);
    void stopShare(bool autoAdjust);
    std::string getShareStreamUrl();

    // Subscribes the members' video (the own uid is left out); an unchanged list is sent again
    // only with force, for a share, or while a share is subscribed.
    void subscribeVideo(const std::vector<kelo::video::UserKey>& users, bool isShare, bool force);

    // The stored RTMP prefix, moved to the video proxy's cluster host when the proxy names one.
    std::string getRtmpUrlPrefix(bool isPpt);
    // Reports the local server address (port 3500) to the room server; device type 8 only.
    void setLocalIPInfo(const std::string& ip, const std::string& ssid);
    // Appends the media engine's recordable windows to out.
    void getWindowList(std::vector<WindowInfo>* out);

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
    // Download (upload false): the policy's HD and LD members are subscribed. Upload: the camera
    // is started again with the policy's definitions when it runs.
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
    VideoPolicyContext& videoPolicy() { return *m_videoPolicy; }
    VideoPolicyBridge& videoPolicyBridge() { return *m_vsp; }
    // RosterHost: the rosters' members and peer reports go to the video policy.
    void policyAddUser(const kelo::video::UserKey& key) override;
    void policyRemoveUser(const kelo::video::UserKey& key) override;
    void policyAddPeerReport(uint64_t uid, const std::vector<kelo::video::VideoStreamInfo>& infos) override;
    void policyRemoveSubscribeUser(const kelo::video::UserKey& key) override;
    // VideoPolicyHost.
    MeetingContext& policyMeetingContext() override { return *m_context; }
    uint64_t policyOwnUid() override;
    kelo::video::IMediaEngine* policyMediaEngine() override { return mediaEngine(); }
    int policyVideoUserCount() override;
    int policyMemberCount() override;
    uint32_t policyUserDt(uint64_t uid) override;
    bool policyHasRoomBridge() override { return m_roomBridgeUp.load(); }
    void policyArmVideoSelect(const std::vector<VideoSelectItem>& items) override;
    void policyArmNetReport(const VmtNetInfo& report) override;
    void policyAdjustVideo(bool upload, bool allowHd) override { adjustVideo(upload, allowHd); }
    IWorker* rosterWorker() override { return m_worker; }
    void queryRoomUids(int type) override;
    void checkDealExpireEvent() override;
    AppInfo appInfo() const { return m_appInfo.get(); }

    // What the media engine and its listener reach of the meeting (meeting_biz_media.cpp).
    IWorker* mediaWorker() override { return m_worker; }
    APIdentity mediaIdentity() override;
    bool mediaIsRunning() override { return isRunning(); }
    int mediaMemberDt(uint64_t uid) override;
    void mediaReportMic(int closed) override;
    void mediaSetCamera(bool closed) override;
    void mediaStartAudioPlay(const MediaDeviceItem& device) override;
    void mediaSetMeetingStatus(int status) override;
    void mediaStartVLStat() override;
    void mediaSubscribeVideo(const std::vector<kelo::video::UserKey>& users, bool share, bool force) override;
    bool mediaPendingSubscription(std::vector<kelo::video::UserKey>& users, bool& share) override;
    void mediaStartShare(bool autoAdjust) override;
    uint64_t mediaFirstNetReportTime() override;
    void mediaSetFirstNetReportTime(uint64_t ms) override;
    void mediaNetLevelReport(bool upload, int status, int score, int bitrate) override;
    void mediaPolicyNetStatus(bool upload, uint32_t status, uint32_t score, uint32_t bitrate,
                              uint32_t maxBitrate) override;

    static constexpr int kLeaveWaitMs = 200;

private:
    class NetLevelHostImpl;

    void clear();
    void innerLeavemeeting();
    void dispatchSubscribe(const std::vector<kelo::video::UserKey>& hd, const std::vector<kelo::video::UserKey>& ld,
                           bool isShare, bool force);
    // The policy's HD and LD members as roster keys; with admit, only the subscribed ones.
    void policyUserKeys(bool admit, std::vector<kelo::video::UserKey>& hd, std::vector<kelo::video::UserKey>& ld);
    // A subscribed member the policy holds no definition for (its camera was closed, which
    // drops it from the policy's choice, and is open again): the subscribed members go to the
    // policy once more and what it chooses now is subscribed.
    void reselectSubscribed(const kelo::video::UserKey& key);
    // The first upload definition of the share channel (channel 2; all zero but the channel
    // when the policy has none).
    kelo::video::VideoStreamInfo shareStreamInfo();
    kelo::video::VideoConfig shareConfig(bool autoAdjustShare);
    // The domain of the default RTMP host: the host without its first word "rtmp".
    std::string rtmpDomainSuffix() const;
    // The video vendor of a member's stream: the meeting's for the own member, else the roster's.
    int playVendorOf(const kelo::video::UserKey& user, const char* where);

    IMeetingListener* const m_listener;
    const AppInfoStore& m_appInfo;
    const ConfkitSettings m_settings;
    std::atomic<bool> m_running{true};
    const uint16_t m_localServerPort = 3500;

    IWorker* m_worker = nullptr;
    // The last leave request: handed to the room-server client by the worker, or by the release.
    std::shared_ptr<LeaveSignal> m_leaveSent;
    std::unique_ptr<MeetingContext> m_context;
    std::unique_ptr<MeetingEventMgr> m_events;
    std::unique_ptr<VideoPolicyContext> m_videoPolicy;
    std::unique_ptr<VideoPolicyBridge> m_vsp;
    std::unique_ptr<NetLevelHostImpl> m_netLevelHost;
    std::unique_ptr<MeetingNetStatusMgr> m_netStatus;
    std::unique_ptr<MeetingUserMgr> m_users;
    std::unique_ptr<VmtBiz> m_vmtBiz;
    std::atomic<bool> m_roomBridgeUp{false};  // m_vmtBiz exists

    // Kept timer tasks: made on first use, re-armed on the worker, freed after the worker stopped.
    std::mutex m_taskMutex;
    std::unique_ptr<SetMicTask> m_setMicTask;
    std::unique_ptr<SetCameraTask> m_setCameraTask;
    std::unique_ptr<AdjustVideoTask> m_adjustVideoTask;
    std::unique_ptr<SelectVideoTask> m_selectVideoTask;
    std::unique_ptr<NotifyNetTask> m_notifyNetTask;
    std::unique_ptr<ReportTaskMgr> m_reports;

    std::mutex m_engineMutex;  // one creation at a time
    // One subscription decision at a time: the caller's list, the roster's camera changes and
    // the download adjustment each hand members to the policy and subscribe its choice.
    std::mutex m_subscribeMutex;
    std::atomic<kelo::video::IMediaEngine*> m_mediaEngine{nullptr};
};

}  // namespace confkit
