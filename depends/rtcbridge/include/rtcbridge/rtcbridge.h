// Rtcbridge: a meeting's audio and video over the second vendor's RTC network, behind the
// system's own interface. The meeting library creates one bridge per media engine with
// AgrFactory, drives it through IRtcbridge and hears its events through IRtcbridgeListener.
//
// The vendor's engine does not exist on Linux: there init fails (log line and event 605) and
// every other operation answers false, 0 or the empty text.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <confkit/meeting_types.h>

namespace kelo {
namespace video {

// Event codes of IRtcbridgeListener::onAgrEvent.
constexpr int kAgrEventJoined = 600;           // joined or rejoined the channel; empty text
constexpr int kAgrEventConnected = 604;        // connection state connected; empty text
constexpr int kAgrEventConnectFailed = 605;    // connection failed, or no engine at init; empty text
constexpr int kAgrEventUserJoined = 606;       // {"uid":U}
constexpr int kAgrEventUserOffline = 607;      // {"uid":U}, also for the own leave
constexpr int kAgrEventVolumes = 609;          // {"users":[{"uid":U,"volume":V},...]}

// Where the bridge finds the vendor application id: KELO_AGORA_APP_ID, empty by default.
struct RtcbridgeSettings {
    std::string appId;

    static RtcbridgeSettings fromEnvironment();
};

class IRtcbridgeListener {
public:
    // Runs on the engine's callback thread. text ends with a line feed when it is not empty.
    virtual void onAgrEvent(int code, const std::string& text) = 0;

protected:
    ~IRtcbridgeListener() = default;
};

class IRtcbridge {
public:
    // The two numbers are kept (the meeting library passes 16000 and 1). False without an engine.
    virtual bool init(uint32_t sampleRate, uint32_t channels) = 0;
    // Releases the engine; later operations answer false, 0 or the empty text.
    virtual void destroy() = 0;
    virtual bool joinChannel(const std::string& channel, uint32_t uid) = 0;
    virtual bool leaveChannel() = 0;
    // The network level: 1 normal, 2 good, 3 best, 4 bad, 5 poor, 6 broken.
    virtual int getNetLevel() = 0;
    // Fills the microphone and loudspeaker lists; the camera list is not touched.
    virtual void getDeviceList(std::vector<confkit::MediaDeviceItem>* cameras,
                               std::vector<confkit::MediaDeviceItem>* microphones,
                               std::vector<confkit::MediaDeviceItem>* loudspeakers) = 0;
    virtual bool startAudioCapture(const confkit::MediaDeviceItem& device) = 0;
    virtual bool stopAudioCapture() = 0;
    virtual bool startAudioPlay(const confkit::MediaDeviceItem& device) = 0;
    virtual bool stopAudioPlay() = 0;
    virtual bool startAudioRecording(const std::string& path, int quality) = 0;
    virtual bool stopAudioRecording() = 0;
    virtual bool setSpeakerphoneEnable(bool enable) = 0;
    virtual bool startVideoCapture(int quality, int fps) = 0;
    virtual bool stopVideoCapture() = 0;
    virtual bool switchCamera() = 0;
    // uid as decimal text; false for text that is no unsigned 32-bit number.
    virtual bool startVideoPlay(const std::string& uid, void* window) = 0;
    virtual bool stopVideoPlay(const std::string& uid) = 0;
    virtual bool startShare() = 0;
    virtual bool stopShare() = 0;
    virtual std::string executeOperate(int a, const std::string& b) = 0;
    virtual ~IRtcbridge() = default;
};

class AgrFactory {
public:
    // A new bridge reporting to listener, with the settings of the environment; owned by the caller
    // (call destroy, then delete it).
    static IRtcbridge* CreateAgrInterface(IRtcbridgeListener* listener);
    static IRtcbridge* CreateAgrInterface(IRtcbridgeListener* listener, const RtcbridgeSettings& settings);
};

} // namespace video
} // namespace kelo
