// Rtcbridge: IRtcbridge over its AgrHost. Operations forward to the host; without one (after
// destroy) they answer false, 0 or the empty text. Events go to the outer listener while it is set.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include <rtcbridge/rtcbridge.h>

#include "i_agr.h"

namespace kelo {
namespace video {

class Rtcbridge : public IRtcbridge, public IAgrListener {
public:
    Rtcbridge(IRtcbridgeListener* listener, RtcbridgeSettings settings);
    ~Rtcbridge() override;
    Rtcbridge(const Rtcbridge&) = delete;
    Rtcbridge& operator=(const Rtcbridge&) = delete;

    bool init(uint32_t sampleRate, uint32_t channels) override;
    void destroy() override;
    bool joinChannel(const std::string& channel, uint32_t uid) override;
    bool leaveChannel() override;
    int getNetLevel() override;
    void getDeviceList(std::vector<confkit::MediaDeviceItem>* cameras,
                       std::vector<confkit::MediaDeviceItem>* microphones,
                       std::vector<confkit::MediaDeviceItem>* loudspeakers) override;
    bool startAudioCapture(const confkit::MediaDeviceItem& device) override;
    bool stopAudioCapture() override;
    bool startAudioPlay(const confkit::MediaDeviceItem& device) override;
    bool stopAudioPlay() override;
    bool startAudioRecording(const std::string& path, int quality) override;
    bool stopAudioRecording() override;
    bool setSpeakerphoneEnable(bool enable) override;
    bool startVideoCapture(int quality, int fps) override;
    bool stopVideoCapture() override;
    bool switchCamera() override;
    bool startVideoPlay(const std::string& uid, void* window) override;
    bool stopVideoPlay(const std::string& uid) override;
    bool startShare() override;
    bool stopShare() override;
    std::string executeOperate(int a, const std::string& b) override;

    void onAgrEvent(int code, const std::string& text) override;

private:
    std::atomic<IRtcbridgeListener*> m_listener;
    std::unique_ptr<IAgr> m_agr;
    RtcbridgeSettings m_settings;
    uint32_t m_sampleRate = 0;
    uint32_t m_channels = 0;
    std::mutex m_levelMutex;
    bool m_haveLevel = false; // guarded by m_levelMutex
    int m_lastQuality = 0;    // guarded by m_levelMutex
    int m_lastLevel = 0;      // guarded by m_levelMutex
    std::string m_channel;
    uint32_t m_uid = 0;
};

} // namespace video
} // namespace kelo
