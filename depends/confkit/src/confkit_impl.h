// Confkit: the process-wide IMeeting. It holds nothing but its meeting manager (made by init,
// destroyed by releaseMeetingInterface) and forwards each operation to it; before init, and after
// the release, every operation but init answers false, 0 or an empty text.
#pragma once

#include <memory>

#include <confkit/confkit.h>

#include "confkit_settings.h"

namespace confkit {

// Declared only, since this header does no more than hold and hand out pointers to it. A source
// file that calls through such a pointer, or destroys the manager, must include the full
// definition first.
class MeetingMgr;
class MeetingBiz;

// The operations are all overrides, so a signature changed in IMeeting and not here stops the
// build instead of quietly leaving a second, unrelated function. release, manager and runningBiz
// belong to this class alone and cannot be reached through an IMeeting pointer.
class Confkit : public IMeeting {
public:
    Confkit();
    // Defined out of line because deleting the manager needs its complete type; a body or default
    // written here would be compiled where MeetingMgr is only declared.
    ~Confkit() override;

    // Destroys the manager (and a running controller, without leaving its meeting).
    void release();
    // Lends the manager without giving up ownership: the caller must not delete it or keep it past
    // release. The result is null while there is no manager, so test it before use. The class has
    // no lock, so this must not overlap with init or release on another thread.
    MeetingMgr* manager() const { return m_manager.get(); }

    bool init(IMeetingListener* listener) override;
    void setAppInfo(uint32_t appid, uint32_t dt, int os, int env, const std::string& deviceId,
                    const std::string& model) override;
    void setLoginInfo(uint64_t uid, const std::string& cookie, int tenant) override;
    void setLocalIPInfo(const std::string& ip, const std::string& ssid) override;
    void setNetType(int netType) override;
    void setconfig(const MeetingConfig* config) override;
    void startAudioRecording(std::string path, int quality) override;
    void stopAudioRecording() override;
    void createMeeting() override;
    // Without a manager this answers 0, so 0 alone does not show that a join was started.
    int joinMeeting(uint64_t meetingId, const std::string& password, bool openCamera, bool openMic,
                    const std::string& name) override;
    void leaveMeeting() override;
    int getMeetingStatus() override;
    int getMeetingNetLevel(bool flag, const UserKey& user) override;
    std::string getRtmpUrlPrefix(bool isPpt) override;
    void startCaptureVideo(int quality, int fps, int deviceId) override;
    void stopCaptureVideo() override;
    bool isVideoCapturing() override;
    void switchCamera() override;
    bool startPlayVideo(UserKey user, kelo::video::IVideoWidget* widget, bool isShare) override;
    bool stopPlayVideo(UserKey user, bool isShare) override;
    bool isPlaying(UserKey user) override;
    void setShowDebugInfo(bool show) override;
    bool reservedQuery() override;
    void startShare(uint64_t meetingId, int shareType, const std::string& password) override;
    void stopShare() override;
    bool isSharing() override;
    // The device comes by value, so the list it was picked from may be refreshed or destroyed
    // during the call.
    bool startAudioCapture(MediaDeviceItem device) override;
    bool stopAudioCapture() override;
    void notifyMicstatus(bool status) override;
    bool isAudioCapturing() override;
    bool startAudioPlay(MediaDeviceItem device) override;
    bool stopAudioPlay() override;
    int audioEngineRequest(int a, int b, int c) override;
    bool setSpeakerphoneEnable(bool enable) override;
    void subscribeVideo(const std::vector<UserKey>& users, bool isShare) override;
    bool getMeetingUser(uint64_t uid, int dt, MeetingUser* out) override;
    std::string getMeetingIdByCode(const std::string& code) override;
    void getDeviceList(std::vector<MediaDeviceItem>* cameras, std::vector<MediaDeviceItem>* microphones,
                       std::vector<MediaDeviceItem>* loudspeakers) override;
    void adminOperation(UserKey user, int operateType, uint64_t value) override;
    void sendImMsg(const std::string& text, bool broadcast, uint64_t toUid) override;
    std::string getShareStreamUrl() override;
    void call(uint64_t callee, int os, const std::string& title, const std::string& data) override;
    void recordAclRequest() override;
    void recordAclApprove(uint64_t uid, int value) override;
    void recordAclQuery() override;
    void handRequest(int value) override;
    void handApprove(uint64_t uid, int value) override;
    void startRecording(int windowId, const std::string& videoFilePath, int option) override;
    void stopRecording() override;
    void getWindowList(std::vector<WindowInfo>* out) override;
    void adjustRecording(int windowId) override;
    int getMeetingUserCount(int type) override;
    void getUidList(std::list<uint64_t>* out, int type) override;
    void queryMeetingUserByUids(const std::list<uint64_t>* uids, int type) override;
    void setUserName(const std::string& name) override;

private:
    // The manager is the only data member, so a controller can be reached only through it; treat
    // the result as borrowed, and fetch it again for each operation rather than storing it.
    MeetingBiz* runningBiz() const;
    // Sole owner of the manager; null is the state before init and after release.
    std::unique_ptr<MeetingMgr> m_manager;
};

}  // namespace confkit
