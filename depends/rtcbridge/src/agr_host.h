// AgrHost: IAgr over the vendor's engine, and the engine's event handler. Engine operations run
// on the caller's thread, callbacks on the engine's; the device collections and the kept channel
// are shared by both and locked, the counters are atomic. Without an engine (always so on Linux)
// init fails with a log line and event 605, and every operation answers false, 0 or nothing.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include <agora/rtc_engine.h>

#include "i_agr.h"

namespace kelo {
namespace video {

class AgrHost : public IAgr, public agora::IRtcEngineEventHandler {
public:
    explicit AgrHost(IAgrListener* listener);
    ~AgrHost() override;
    AgrHost(const AgrHost&) = delete;
    AgrHost& operator=(const AgrHost&) = delete;

    bool init(const std::string& appId) override;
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

    // The engine's callbacks.
    void onError(int err, const char* msg) override;
    void onJoinChannelSuccess(const char* channel, uint32_t uid, int elapsed) override;
    void onRejoinChannelSuccess(const char* channel, uint32_t uid, int elapsed) override;
    void onLeaveChannel(const agora::RtcStats& stats) override;
    void onUserJoined(uint32_t uid, int elapsed) override;
    void onUserOffline(uint32_t uid, int reason) override;
    void onLastmileProbeResult(int state) override;
    void onConnectionInterrupted() override;
    void onConnectionLost() override;
    void onConnectionBanned() override;
    void onApiCallExecuted(int err, const char* api, const char* result) override;
    void onRtcStats(const agora::RtcStats& stats) override;
    void onNetworkQuality(uint32_t uid, int txQuality, int rxQuality) override;
    void onAudioVolumeIndication(const agora::AudioVolumeInfo* speakers, unsigned int count,
                                 int totalVolume) override;
    void onAudioDeviceStateChanged(const char* deviceId, int type, int state) override;
    void onConnectionStateChanged(int state, int reason) override;

    int memberCount() const { return m_memberCount.load(); }

private:
    void report(int code, const std::string& text);
    // Drops the kept collections and asks the device manager for fresh ones.
    void refreshCollections();
    void releaseCollections();
    // The devices of a collection, caller holds m_devicesMutex.
    static std::vector<confkit::MediaDeviceItem> listDevices(agora::IAudioDeviceCollection* collection,
                                                             const char* logFormat);
    uint32_t ownUid() const;

    IAgrListener* m_listener;
    agora::IRtcEngine* m_engine = nullptr;

    std::mutex m_devicesMutex;
    agora::IAudioDeviceManager* m_deviceManager = nullptr;      // guarded by m_devicesMutex
    agora::IAudioDeviceCollection* m_recordCollection = nullptr; // guarded by m_devicesMutex
    agora::IAudioDeviceCollection* m_playCollection = nullptr;   // guarded by m_devicesMutex

    mutable std::mutex m_channelMutex;
    std::string m_channel; // guarded by m_channelMutex
    uint32_t m_uid = 0;    // guarded by m_channelMutex
    std::string m_appId;

    std::atomic<int> m_netQuality{0};
    std::atomic<int> m_memberCount{0};
    std::atomic<int64_t> m_lastStatsTime{0};
};

} // namespace video
} // namespace kelo
