// NCSDKAdapter: the program's one door to the meeting library.
//
// It owns the meeting interface (confkit::IMeeting), forwards the windows' requests, keeps the
// per-meeting state the windows ask for and the member roster (MeetingInfo), and turns the
// library's numbered events (a JSON detail, on the library's threads) into Qt signals.
//
// Threads:
// - Requests and queries come from the GUI thread.
// - Requests that may block (camera open and close, a member's video start and stop, the share
//   start, the meeting-code query) run on the adapter's own pool and are never waited for. A
//   member's video start and stop, and the camera's open and close, run in the order asked.
// - onMeetingEvent runs on the library's threads (and on the caller's thread for changes a request
//   makes at once). Events are translated one at a time, so the signals of two events never
//   interleave; each signal is emitted on the thread that translated the event. The windows
//   connect with Qt::QueuedConnection, so their handlers run on the GUI thread, in emission order.
// - The library may not run its meeting-replacing operations (join, leave, create, share start and
//   stop, release) beside any other: the adapter holds them apart with a readers-writer lock.
#pragma once

#include <QList>
#include <QMap>
#include <QObject>
#include <QString>
#include <QThreadPool>

#include <atomic>
#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <vector>

#include <confkit/confkit.h>

#include "doors/adapter/host_tracker.h"
#include "doors/adapter/meeting_event_json.h"
#include "doors/adapter/meeting_info.h"
#include "doors/adapter/meeting_user.h"
#include "doors/adapter/member_change_batcher.h"
#include "doors/adapter/task_sequencer.h"
#include "doors/adapter/video_delivery.h"
#include "doors/web/nc_user.h"

class NCIPTool;

class NCSDKAdapter : public QObject, public confkit::IMeetingListener {
    Q_OBJECT
public:
    // The process-wide adapter, made on first call (on the GUI thread) over the library's
    // interface, or over the one installed before; it lives until the process ends.
    static NCSDKAdapter* getAdapter();
    // The interface the process-wide adapter uses instead of the library's (tests install their
    // scripted one); only before the first getAdapter call.
    static void installMeeting(confkit::IMeeting* meeting);

    // An adapter over meeting (not owned), registered as its listener. ipTool is the online check
    // it starts and stops (may be null: no check, always online). releaseLibrary: the adapter
    // releases the library's meeting manager when it goes.
    NCSDKAdapter(confkit::IMeeting* meeting, NCIPTool* ipTool, bool releaseLibrary = false,
                 QObject* parent = nullptr);
    // Waits for its pool tasks, stops the online check, leaves the meeting, then releases.
    ~NCSDKAdapter() override;

    // Identity.
    void setAppInfo(int appid, int dt, int os, int env, const std::string& deviceId, const std::string& model);
    void setLoginInfo(const NCUser& user);
    NCUser loginUser() const;

    // Meetings.
    void createMeeting();
    int joinMeeting(uint64_t meetingId, const QString& password, bool openCamera, bool openMic, const std::string& name);
    void leaveMeeting();
    // Asks the room server for the meeting of code on the pool; the answer comes as
    // meetingIdByCodeRes with the returned request number. The code becomes the meeting code.
    quint64 getMeetingIdByCode(const std::string& code);
    bool isInMeeting();
    int getMeetingStatus() const { return m_nMeetingStatus.load(); }
    uint64_t getCurrentMeetingId() const { return m_nCurMeetingId.load(); }
    uint32_t getAvd() const { return m_nAvd.load(); }
    uint64_t getCreatorUid() const { return m_nCreatorUid.load(); }
    // The member shown as host (0: none).
    uint64_t getCurRole() const { return m_nCurRole.load(); }
    uint64_t getSpeakerUid() const { return m_nSpeakerUid.load(); }
    // The last all-mute rule value (0 none, 1 muted and locked, 2 muted, may unmute).
    int getAllMuteRule() const { return m_nAllMuteRule.load(); }
    uint64_t getLastMicOpenTime() const { return m_nLastMicOpenTime.load(); }
    QString getMeetingCode() const;
    void setMeetingCode(const QString& code);
    QString getInviteCode() const;
    void setInviteCode(const QString& code);
    QString getMeetingPwd() const;
    void setMeetingPwd(const QString& password);
    QString getOnMeetingUserName() const;
    void setOnMeetingUserName(const std::string& name);
    bool getIsCustomName() const { return m_bIsCustomName.load(); }
    void setIsCustomName(bool custom) { m_bIsCustomName = custom; }
    QList<MeetingUser> getGuests() const;

    // Roster, through the adapter.
    void setMeetingUserName(uint64_t uid, const std::string& name);
    void updateUserHeadImage(uint64_t uid, const std::string& headImage);
    void updateUserMicStatus(const MeetingUser& user);
    void setAllMute();
    QList<MeetingUser> getMeetingMembers() const { return m_pMeetingInfo->getListedMembers(); }
    MeetingUser getMeetingUserInfo(uint64_t uid) const { return m_pMeetingInfo->getUser(uid); }
    int getMemberListSize() const { return m_pMeetingInfo->size(); }
    int getValidMemberCount() const { return m_pMeetingInfo->getValidMemberCount(); }
    int getMicOpenMemberCount() const { return m_pMeetingInfo->getMicOpenMemberCount(); }
    void getMeetingUids(QList<uint64_t>& out) const { m_pMeetingInfo->getUids(out); }
    QList<MeetingUser> getNonSpeakerMembers() const { return m_pMeetingInfo->getNonSpeakerMembers(); }
    const MeetingInfo& meetingInfo() const { return *m_pMeetingInfo; }

    // Host operations, chat and the library's member queries.
    void adminOperation(const UserKey& user, int operateType, uint64_t value);
    void sendImMsg(const std::string& text, bool broadcast, uint64_t receiver);
    int getMeetingUserCount(int type);
    void getUidList(std::list<uint64_t>* out, int type);
    void queryMeetingUserByUids(const std::list<uint64_t>& uids, int type);
    int getMeetingNetLevel(const int& type);

    // Media.
    void startCaptureVideo(int quality, int cameraIndex);
    void stopCaptureVideo();
    bool startAudioCapture(const confkit::DeviceInfo& device, bool notify);
    bool stopAudioCapture(bool notify);
    bool startAudioPlay(const confkit::DeviceInfo& device);
    void stopAudioPlay();
    // Plays the member's camera (or share) into widget; the start runs on the member's sequence
    // and is dropped when, before it runs, the member's video was stopped, the widget was given
    // to another member, or the meeting ended. A widget given to another member stops the
    // member it showed first. Always true.
    // The library plays into a sink of the adapter's that forwards to widget (video_delivery.h)
    // until widget is released.
    bool startPlayVideo(const UserKey& user, kelo::video::IVideoWidget* widget, bool isShare);
    void stopPlayVideo(const UserKey& user, bool isShare);
    // Runs task once the video starts and stops (and the other sequenced calls) asked so far have
    // run: at once when none is pending, else on the adapter's pool after the last of them.
    void afterPendingCalls(std::function<void()> task);
    // Cuts widget off the video it shows, at once: a picture being delivered into it is waited
    // for, and none reaches it afterwards, whatever the library still plays; its members' video
    // is stopped. A tile calls it before it goes (GUI thread).
    void releaseVideoWidget(kelo::video::IVideoWidget* widget);
    // The same for every widget played into (a window's close, before its tiles go).
    void releaseVideoWidgets();
    // The sink the library plays into for widget while it is not released (null otherwise), and
    // the pictures that reached sinks of released widgets and went nowhere.
    kelo::video::IVideoWidget* videoSinkOf(kelo::video::IVideoWidget* widget) const {
        return m_delivery.openSinkOf(widget);
    }
    uint64_t droppedVideoPictures() const { return m_delivery.droppedPictures(); }
    void startShare(uint64_t meetingId, int shareType, const QString& text);
    void stopShare();
    void subscribeVideo(const std::vector<UserKey>& users, bool isShare);
    void removeSubscribeVideo(const uint64_t& uid);
    std::vector<UserKey> subscribedUsers() const;
    bool isVideoCapturing();
    bool isAudioCapturing();
    bool isSharing();
    bool isPlaying(const UserKey& user);
    void notifyMicstatus(bool status);
    void setShowDebugInfo(bool show);
    void setNetType(int netType);
    void getDeviceList(std::vector<confkit::DeviceInfo>* cameras, std::vector<confkit::DeviceInfo>* mics,
                       std::vector<confkit::DeviceInfo>* loudspeakers);
    void startAudioRecording(const std::string& path, int quality);
    void stopAudioRecording();
    // The local window recording (windowId 0: the whole screen; path UTF-8). Run at once, like
    // the audio recording: a stop has closed the piece's file when it returns, so the merge that
    // follows a leave reads whole pieces.
    void startRecording(int windowId, const std::string& path, int option);
    // Follows another window with the recording that runs.
    void adjustRecording(int windowId);
    void stopRecording();
    // The windows the recording can follow (empty outside a meeting).
    std::vector<confkit::WindowInfo> getWindowList();
    void setMeetingConfig(bool autoAdjustShare, bool autoAdjustVideo, bool enableHdMode);
    void setVideoStatus(int status);
    uint32_t getSpeakerIndex() const { return m_nSpeakerIndex.load(); }

    // Network state.
    bool isNetworkOnline() const;

    // Waits until every pool task posted so far has run (tests and shutdown).
    void waitForPoolTasks();
    // The program's end: waits for the pool, leaves the meeting and releases the library, whose
    // engines stop and whose threads are joined. Nothing may call the adapter afterwards; later
    // calls do nothing.
    void shutdown() { release(); }

    // The library's event callback.
    void onMeetingEvent(uint64_t meetingId, int eventType, std::string detail) override;

signals:
    void meetingStatusChanged(uint64_t meetingId, int status);
    void createMeetingRes(uint32_t rescode, uint64_t meetingId, QString inviteCode);
    void joinMeetingRes(uint32_t resCode, uint64_t meetingId, double dwTimeStamp, uint32_t nLockStatus,
                        QList<MeetingUser> lstUid);
    void meetingMembersChange(MeetingUserMap adds, MeetingUserMap dels);
    void shareStatusChange(UserKey user, bool isStart, int nFlag);
    void shareKicked(UserKey user, uint64_t meetingId);
    void videoErrorStatus(UserKey user, uint64_t meetingId, int errorType);
    void meetingLocked(uint64_t nLockStatus);
    void meetingUserKicked(bool bIsSame, int nReason);
    void cameraStatusChange(UserKey user, bool isOpen);
    void notifyNetworkStatus(bool isOnline);
    void notifyCameraStatus(bool isPlug);
    void notifyMicStatus(bool isPlug);
    void notifyCastScreenStatus(bool isCastingScreen);
    void memberLeaveOffline(MeetingUser user, int eventType);
    void meetingRuleNotify(int nOperateType, QString strValue, uint64_t nCts);
    void meetingRoleNotify(int nRoleType, uint64_t nUid);
    void meetingSpeakerNotify(int nSpeakerType, uint64_t nUid);
    void userCameraStatusChange(UserKey user, bool bIsClose);
    void userMicStatusChange(UserKey stUser, bool bIsClose);
    void deviceErrorChange();
    void setMicError();
    void setCameraError();
    void leaveMeetingNotify();
    // The room server ended the meeting (error 2002) or closed it (event 9); leaveMeetingNotify
    // follows.
    void meetingEndedByServer();
    void imMsgNotify(uint64_t nUid, QString strText);
    void pingStatusNotify(int nStatus, int nTryTimes);
    void meetingPwdChanged(QString strPwd);
    void meetingNameChanged(QString strName);
    void netLevelChange(int nLevel);
    void sigMyShareChange(bool share);
    void sigMyShareFailed();
    void sigSyncMeetingCount(int count);
    void sigQueryGuestUserInfoRes(QList<MeetingUser> userList);
    void sigVolumeChange(VolumeMap volumeMap);
    void sigUserUpdate(QList<MeetingUser> users);
    // Every meeting error other than the meeting's close, for the recording manager (which acts
    // on the local recording errors 851 to 856).
    void sigRecordError(int error);
    // The answer to getMeetingIdByCode, on the adapter's thread.
    void meetingIdByCodeRes(quint64 requestId, QString code, MeetingCodeResult result);

public slots:
    void onOnlineStateChanged(bool isOnline);

private slots:
    // The periodic flush of held member changes (the toasts' one-second tick).
    void onMemberFlushTick();
    // Called queued by name from the query's pool thread with Qt's own copies of the answer, so
    // no functor of ours crosses Qt's event queue (ThreadSanitizer cannot see its lock).
    void deliverMeetingIdByCode(quint64 requestId, QString code, MeetingCodeResult result);

private:
    void release();
    void startNetworkCheck();
    void stopNetworkCheck();
    // Ends the meeting's per-meeting state: roster, host pair, speaker, all-mute rule, held changes.
    void resetMeetingState();
    // Posts a library call on a key's sequence; it runs under the meeting lock, shared unless
    // the call replaces the meeting.
    void postSequenced(const std::string& key, std::function<void(confkit::IMeeting*)> call,
                       bool exclusive = false);
    void announceMembers(const MemberChangeBatcher::Batch& batch);
    void emitRoleNotices(const HostTracker::Notices& notices, uint64_t eventUid);

    // Translation, one handler per event kind (nc_sdk_adapter_events.cpp); with m_eventMutex held.
    void onCreateResult(uint64_t meetingId, const EventDetail& detail);
    void onJoinResult(uint64_t meetingId, const EventDetail& detail);
    void onStatus(uint64_t meetingId, const EventDetail& detail);
    void onError(const EventDetail& detail);
    void onMemberJoined(const EventDetail& detail);
    void onMemberLeft(int eventType, const EventDetail& detail);
    void onRoleChanged(const EventDetail& detail);
    void onCameraChanged(const EventDetail& detail);
    void onShareChanged(int eventType, const EventDetail& detail);
    void onShareKicked(const EventDetail& detail);
    void onMemberQuery(const EventDetail& detail);
    void announceChange(const UserKey& key, const MeetingUser& user, bool added);

    confkit::IMeeting* m_pMeeting;
    const bool m_bReleaseLibrary;
    NCIPTool* m_pIPTool;
    std::unique_ptr<MeetingInfo> m_pMeetingInfo;

    // The library's meeting-replacing calls take it exclusively, every other call shared.
    mutable std::shared_mutex m_meetingLock;
    QThreadPool m_pool;
    TaskSequencer m_sequencer{&m_pool};
    std::atomic<quint64> m_nNextCodeRequest{0};
    std::atomic<uint64_t> m_nMeetingEpoch{0};
    std::atomic<uint64_t> m_nShareGeneration{0};

    // Video playback bindings: the widget each member's stream plays into, and a number that
    // changes with every start, stop or reuse of that binding.
    struct PlayBinding {
        UserKey user;
        bool isShare = false;
        kelo::video::IVideoWidget* widget = nullptr;
        uint64_t generation = 0;
    };
    mutable std::mutex m_playMutex;
    std::map<std::string, PlayBinding> m_playBindings;  // guarded by m_playMutex
    uint64_t m_nPlayGeneration = 0;                      // guarded by m_playMutex
    // The sinks the library plays into; they outlive the library's release.
    VideoDelivery m_delivery;
    // Drops the bindings of widget (every binding for null); stops their video unless told not to.
    void dropPlayBindings(kelo::video::IVideoWidget* widget, bool stopVideo);

    // Texts and records the event translation writes and the GUI thread reads.
    mutable std::mutex m_textMutex;
    NCUser m_loginUser;             // guarded by m_textMutex
    QString m_strMeetingCode;       // guarded by m_textMutex
    QString m_strInviteCode;        // guarded by m_textMutex
    QString m_strMeetingPwd;        // guarded by m_textMutex
    QString m_strOnMeetingUserName; // guarded by m_textMutex
    QList<MeetingUser> m_lstGuests; // guarded by m_textMutex
    std::vector<UserKey> m_vecSubscribe;  // guarded by m_textMutex
    bool m_bSubscribeShare = false;       // guarded by m_textMutex

    std::atomic<uint64_t> m_nCurMeetingId{0};
    std::atomic<uint64_t> m_nLastMicOpenTime{0};
    std::atomic<uint32_t> m_nSpeakerIndex{0};
    std::atomic<uint32_t> m_nAvd{0};
    std::atomic<int> m_nMeetingStatus{0};
    std::atomic<uint64_t> m_nCreatorUid{0};
    std::atomic<bool> m_bIsCustomName{false};
    std::atomic<uint64_t> m_nCurRole{0};  // mirrors m_hosts for readers on other threads
    std::atomic<uint64_t> m_nSpeakerUid{0};
    std::atomic<int> m_nAllMuteRule{0};

    // One event at a time; recursive so that a change a request makes at once (the library calls
    // back on the same thread) can be translated inside another.
    std::recursive_mutex m_eventMutex;
    HostTracker m_hosts;              // guarded by m_eventMutex
    MemberChangeBatcher m_batcher;    // guarded by m_eventMutex
};
