// Confkit: the meeting library.
//
// ConfkitFactory hands out the process-wide IMeeting. The program calls init with its listener,
// setAppInfo and setLoginInfo, then creates or joins meetings; every outcome and every change in
// the meeting reaches the listener as a numbered event with a JSON detail (meeting_types.h holds
// the event types and status values).
//
// Threads: every operation runs on the caller's thread. joinMeeting, leaveMeeting, startShare,
// stopShare and releaseMeetingInterface replace or destroy the running meeting and must not run
// at the same time as any other operation. onMeetingEvent arrives on the library's own threads
// (and on the caller's for changes a request makes at once); the listener hands the work on.
#pragma once

#include <cstdint>
#include <list>
#include <string>
#include <vector>

#include <confkit/meeting_types.h>
#include <sightkit/video_stream.h>
#include <sightkit/video_widget.h>

namespace confkit {

using kelo::video::UserKey;

class IMeetingListener {
public:
    // detail is a compact JSON object followed by a line feed.
    virtual void onMeetingEvent(uint64_t meetingId, int eventType, std::string detail) = 0;

protected:
    ~IMeetingListener() = default;
};

class IMeeting {
public:
    // False for a null listener and while already initialised.
    virtual bool init(IMeetingListener* listener) = 0;
    virtual void setAppInfo(uint32_t appid, uint32_t dt, int os, int env, const std::string& deviceId,
                            const std::string& model) = 0;
    virtual void setLoginInfo(uint64_t uid, const std::string& cookie, int tenant) = 0;
    virtual void setLocalIPInfo(const std::string& ip, const std::string& ssid) = 0;
    virtual void setNetType(int netType) = 0;
    virtual void setconfig(const MeetingConfig* config) = 0;
    virtual void startAudioRecording(std::string path, int quality) = 0;
    virtual void stopAudioRecording() = 0;
    // The outcome arrives as MEETING_EVENT_CREATE_RES.
    virtual void createMeeting() = 0;
    // Always 0; the outcome arrives as MEETING_EVENT_JOIN_RES. Joining another meeting while in
    // one leaves the first.
    virtual int joinMeeting(uint64_t meetingId, const std::string& password, bool openCamera,
                            bool openMic, const std::string& name) = 0;
    // Sends the leave request with a bounded wait and ends the meeting.
    virtual void leaveMeeting() = 0;
    virtual int getMeetingStatus() = 0;
    virtual int getMeetingNetLevel(bool flag, const UserKey& user) = 0;
    virtual std::string getRtmpUrlPrefix(bool isPpt) = 0;
    virtual void startCaptureVideo(int quality, int fps, int deviceId) = 0;
    virtual void stopCaptureVideo() = 0;
    virtual bool isVideoCapturing() = 0;
    virtual void switchCamera() = 0;
    virtual bool startPlayVideo(UserKey user, kelo::video::IVideoWidget* widget, bool isShare) = 0;
    virtual bool stopPlayVideo(UserKey user, bool isShare) = 0;
    virtual bool isPlaying(UserKey user) = 0;
    virtual void setShowDebugInfo(bool show) = 0;
    virtual bool reservedQuery() = 0;
    virtual void startShare(uint64_t meetingId, int shareType, const std::string& password) = 0;
    virtual void stopShare() = 0;
    virtual bool isSharing() = 0;
    virtual bool startAudioCapture(MediaDeviceItem device) = 0;
    virtual bool stopAudioCapture() = 0;
    virtual void notifyMicstatus(bool status) = 0;
    virtual bool isAudioCapturing() = 0;
    virtual bool startAudioPlay(MediaDeviceItem device) = 0;
    virtual bool stopAudioPlay() = 0;
    // Passed unchanged to the audio engine; its integer comes back.
    virtual int audioEngineRequest(int a, int b, int c) = 0;
    virtual bool setSpeakerphoneEnable(bool enable) = 0;
    virtual void subscribeVideo(const std::vector<UserKey>& users, bool isShare) = 0;
    virtual bool getMeetingUser(uint64_t uid, int dt, MeetingUser* out) = 0;
    // Blocks for the query. The room server's reply text: "code" 0 with "data"."id" the meeting
    // id, or a non-zero "code" (2: no answer, 3: an empty answer, 4: an answer that is no JSON
    // object; otherwise the server's own code).
    virtual std::string getMeetingIdByCode(const std::string& code) = 0;
    virtual void getDeviceList(std::vector<MediaDeviceItem>* cameras,
                               std::vector<MediaDeviceItem>* microphones,
                               std::vector<MediaDeviceItem>* loudspeakers) = 0;
    virtual void adminOperation(UserKey user, int operateType, uint64_t value) = 0;
    virtual void sendImMsg(const std::string& text, bool broadcast, uint64_t toUid) = 0;
    virtual std::string getShareStreamUrl() = 0;
    virtual void call(uint64_t callee, int os, const std::string& title, const std::string& data) = 0;
    virtual void recordAclRequest() = 0;
    virtual void recordAclApprove(uint64_t uid, int value) = 0;
    virtual void recordAclQuery() = 0;
    virtual void handRequest(int value) = 0;
    virtual void handApprove(uint64_t uid, int value) = 0;
    virtual void startRecording(int windowId, const std::string& videoFilePath, int option) = 0;
    virtual void stopRecording() = 0;
    virtual void getWindowList(std::vector<WindowInfo>* out) = 0;
    virtual void adjustRecording(int windowId) = 0;
    virtual int getMeetingUserCount(int type) = 0;
    virtual void getUidList(std::list<uint64_t>* out, int type) = 0;
    virtual void queryMeetingUserByUids(const std::list<uint64_t>* uids, int type) = 0;
    virtual void setUserName(const std::string& name) = 0;
    virtual ~IMeeting() = default;
};

class ConfkitFactory {
public:
    // The process-wide meeting interface; the same object on every call.
    static IMeeting* getMeetingInterface();
    // Destroys the meeting manager (a running meeting is dropped without a leave request; call
    // leaveMeeting first). The interface stays and can be initialised again.
    static void releaseMeetingInterface();
};

}  // namespace confkit
