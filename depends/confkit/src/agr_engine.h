// AgrEngine: the meeting's side of the second vendor's bridge. Creates the bridge with itself as
// listener, joins the channel named after the meeting, forwards capture, playout, recording and
// video, keeps the microphone state in step and hands the bridge's events (600 to 609) to the
// media listener. Without a bridge every call does nothing and answers false or empty.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <confkit/media_engine.h>
#include <confkit/meeting_types.h>
#include <rtcbridge/rtcbridge.h>

namespace confkit {

class DeviceEnum;
class MediaHost;

// How the bridge is made: AgrFactory unless a test gives a recording one. The engine owns what it
// returns (destroy, then delete).
using RtcbridgeMaker = std::function<kelo::video::IRtcbridge*(kelo::video::IRtcbridgeListener* listener)>;
RtcbridgeMaker rtcbridgeFactory();

class AgrEngine final : public kelo::video::IRtcbridgeListener {
public:
    AgrEngine(MediaHost* host, kelo::video::IMediaEngineListener* handler, RtcbridgeMaker maker = rtcbridgeFactory());
    ~AgrEngine();
    AgrEngine(const AgrEngine&) = delete;
    AgrEngine& operator=(const AgrEngine&) = delete;

    // The instance id is not used. False when the bridge could not start its engine.
    bool init(int instanceId, const kelo::video::UserKey& user, uint32_t sampleRate, uint32_t channels);
    bool joinChannel(uint64_t mid);
    bool startAudioCapture(const MediaDeviceItem& device);
    bool stopAudioCapture();
    bool startAudioPlay(const MediaDeviceItem& device);
    bool stopAudioPlay();
    void startAudioRecording(const std::string& path, int quality);
    void stopAudioRecording();
    bool startVideoCapture(int quality, int fps);
    bool startVideoPlay(const std::string& uid, void* window);
    bool stopVideoPlay(const std::string& uid);
    void getDeviceList(std::vector<MediaDeviceItem>* cameras, std::vector<MediaDeviceItem>* microphones,
                       std::vector<MediaDeviceItem>* loudspeakers);
    // The bridge itself, for the calls the media engine makes directly; null before init.
    kelo::video::IRtcbridge* bridge() { return m_bridge; }

    void onAgrEvent(int code, const std::string& text) override;

private:
    MediaHost* m_host;
    RtcbridgeMaker m_maker;
    kelo::video::IRtcbridge* m_bridge = nullptr;
    kelo::video::IMediaEngineListener* m_handler;
    kelo::video::UserKey m_user;
    std::unique_ptr<DeviceEnum> m_devices;
};

} // namespace confkit
