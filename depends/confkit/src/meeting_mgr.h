// MeetingMgr: between the interface object and the per-meeting controller. It keeps the
// application identity across meetings, owns at most one running controller, creates one when a
// meeting is created or joined, destroys it when the meeting is left, and answers the meeting-code
// query itself. It takes no lock: the program does not run joinMeeting, leaveMeeting, startShare,
// stopShare or the release at the same time as other calls.
#pragma once

#include <cstdint>
#include <list>
#include <memory>
#include <string>
#include <vector>

#include <confkit/confkit.h>
#include <confkit/media_engine.h>

#include "app_info.h"
#include "confkit_settings.h"

namespace confkit {

class MeetingBiz;

class MeetingMgr {
public:
    MeetingMgr(IMeetingListener* listener, ConfkitSettings settings);
    // Destroys a running controller without leaving its meeting; waits (at most
    // kReleasedClientsWaitMs) for the leave requests of meetings left before to go out, then
    // gives up those the room server has not answered (their clients go within about a second,
    // kGivenUpClientsWaitMs at most): a program that ends does not wait for a server that stalls.
    ~MeetingMgr();
    static constexpr int kReleasedClientsWaitMs = 3000;
    static constexpr int kGivenUpClientsWaitMs = 5000;
    MeetingMgr(const MeetingMgr&) = delete;
    MeetingMgr& operator=(const MeetingMgr&) = delete;

    // The running controller, first made when there is none or the held one has left.
    MeetingBiz* pGetMeetingBiz();
    MeetingBiz* runningBiz() const { return m_runningBiz.get(); }

    void setAppInfo(uint32_t appid, uint32_t dt, int os, int env, const std::string& deviceId,
                    const std::string& model);
    void notifyLogined(uint64_t uid, const std::string& cookie, int tenant);
    void setNetType(int netType);
    void setLocalIPInfo(const std::string& ip, const std::string& ssid);
    std::string getMeetingIdByCode(const std::string& code);

    void createMeeting();
    int joinMeeting(uint64_t meetingId, const std::string& password, bool openCamera, bool openMic,
                    const std::string& name);
    void leaveMeeting();
    void startShare(uint64_t meetingId, int shareType, const std::string& password);
    void stopShare();

    std::string getRtmpUrlPrefix(bool isPpt);
    void startCaptureVideo(int quality, int fps, int deviceId);
    void stopCaptureVideo();
    bool isVideoCapturing();
    void switchCamera();
    bool startPlayVideo(const UserKey& user, kelo::video::IVideoWidget* widget, bool isShare);
    bool stopPlayVideo(const UserKey& user, bool isShare);
    bool isPlaying(const UserKey& user);
    void setShowDebugInfo(bool show);
    bool startAudioCapture(const MediaDeviceItem& device);
    bool stopAudioCapture();
    bool isAudioCapturing();
    bool startAudioPlay(const MediaDeviceItem& device);
    bool stopAudioPlay();
    int audioEngineRequest(int a, int b, int c);
    bool setSpeakerphoneEnable(bool enable);
    void startAudioRecording(const std::string& path, int quality);
    void stopAudioRecording();
    void getDeviceList(std::vector<MediaDeviceItem>* cameras, std::vector<MediaDeviceItem>* microphones,
                       std::vector<MediaDeviceItem>* loudspeakers);
    void startRecording(int windowId, const std::string& path, int option);
    void stopRecording();
    void getWindowList(std::vector<WindowInfo>* out);
    std::string getShareStreamUrl();
    void adjustRecording(int windowId);
    int getMeetingStatus();
    bool isSharing();

    AppInfo appInfo() const { return m_appInfo.get(); }

private:
    kelo::video::IMediaEngine* engine() const;
    void warnNoBiz(const char* where) const;

    IMeetingListener* const m_listener;
    const ConfkitSettings m_settings;
    AppInfoStore m_appInfo;
    std::unique_ptr<MeetingBiz> m_runningBiz;
};

}  // namespace confkit
