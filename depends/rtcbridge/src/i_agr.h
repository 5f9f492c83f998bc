// The bridge's platform side: IAgr has the bridge's operations in the same order, AgrHost is its
// one implementation (over the vendor engine of platform/agora), and IAgrListener carries the
// engine's events back to the bridge.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <confkit/meeting_types.h>

namespace kelo {
namespace video {

class IAgrListener {
public:
    virtual void onAgrEvent(int code, const std::string& text) = 0;

protected:
    ~IAgrListener() = default;
};

class IAgr {
public:
    virtual bool init(const std::string& appId) = 0;
    virtual void destroy() = 0;
    virtual bool joinChannel(const std::string& channel, uint32_t uid) = 0;
    virtual bool leaveChannel() = 0;
    // The engine's last transmit quality of the own user (0 before any report, -1 without an engine).
    virtual int getNetLevel() = 0;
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
    virtual bool startVideoPlay(const std::string& uid, void* window) = 0;
    virtual bool stopVideoPlay(const std::string& uid) = 0;
    virtual bool startShare() = 0;
    virtual bool stopShare() = 0;
    virtual std::string executeOperate(int a, const std::string& b) = 0;
    virtual ~IAgr() = default;
};

} // namespace video
} // namespace kelo
