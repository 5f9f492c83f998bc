// AudioEngine: the meeting's binding to the Tonekit audio engine. One Tonekit instance per media
// engine; joins the audio session on the access point its allocator finds, keeps the context's
// microphone and playout state in step with the engine, and turns the engine's callbacks into
// meeting state and events. Callbacks come on Tonekit's threads; the state they touch is atomic
// or the allocator's (locked).
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <tonekit/tonekit.h>

#include <confkit/meeting_types.h>

#include "ap_alloc_mgr.h"

namespace confkit {

class DeviceEnum;
class MediaHost;

// How instances are made and given back; TonekitFactory unless a test installs its own.
struct TonekitMaker {
    std::function<kelo::video::ITonekit*(int id)> create;
    std::function<void(int id)> release;

    static TonekitMaker factory();
};

class AudioEngine : public kelo::video::ITonekitListener, public IAPJoiner {
public:
    AudioEngine(MediaHost* host, APAllocSettings settings, TonekitMaker maker = TonekitMaker::factory());
    ~AudioEngine() override;
    AudioEngine(const AudioEngine&) = delete;
    AudioEngine& operator=(const AudioEngine&) = delete;

    int init(int instanceId, const kelo::video::UserKey& user);
    void joinChannel(uint64_t mid);
    void innerJoinSession(uint64_t mid, uint32_t address, uint16_t port, bool silent) override;
    void leaveChannel();
    bool startCapture(const MediaDeviceItem& device);
    bool stopCapture();
    bool isCapturing();
    bool startPlay(const MediaDeviceItem& device);
    bool stopPlay();
    bool isPlaying();
    void addUser(const kelo::video::UserKey& user, int channel, int camera);
    void removeUser(const kelo::video::UserKey& user, int channel);
    void getDeviceList(std::vector<MediaDeviceItem>* cameras, std::vector<MediaDeviceItem>* microphones,
                       std::vector<MediaDeviceItem>* loudspeakers);
    // Tonekit operations 15, 16, 17 and 18; 0 (or nothing) without an instance.
    int audioQuery1(int a, int b, int c);
    int getNetLevel();
    int audioQuery2(int a, int b, int c);
    void reset(int a, int b, int c);
    // The engine's recording of the meeting's sound into an AAC file (path).
    bool startAudioRecording(const std::string& path);
    void stopAudioRecording();
    bool hasInstance() const { return m_engine != nullptr; }
    int micIndex() const { return m_micIndex.load(); }
    APAllocMgr& allocator() { return *m_allocator; }

    // Tonekit's callbacks.
    void onAudioError(int code) override;
    void onAudioPlayRestart() override;
    void onReserved() override {}
    void onAudioJoinSession(uint32_t result, uint64_t mid) override;
    void onAudioLeaveSession(uint32_t reason) override;
    void onAudioConnected() override;
    void onAudioDisConnected() override;

private:
    bool missing(const char* function) const;

    MediaHost* m_host;
    TonekitMaker m_maker;
    kelo::video::ITonekit* m_engine = nullptr;
    std::unique_ptr<APAllocMgr> m_allocator;
    int m_instanceId = 0;
    kelo::video::UserKey m_user;
    std::atomic<int> m_micIndex{-1};
    std::unique_ptr<DeviceEnum> m_devices;
};

} // namespace confkit
