// The audio engine behind ITonekit.
//
// Send road: the capture thread reads 20-ms frames from the capture device and hands them to
// Tonefx; Tonefx's worker returns each cleaned frame with its flags word, which is encoded with
// Opus and sent through Tonelink. Receive road: while the playout runs, Tonelink's worker hands
// every arriving frame to Tonebuffer (without a playout they are dropped); the playout thread takes one mixed frame per 20 ms from Tonebuffer (silence when
// nothing plays), gives it to Tonefx as the far end for the echo canceller and writes it to the
// playout device.
//
// Threads: the capture thread and the playout thread, each started by its start call and joined
// by its stop call (or by release); Tonefx's and Tonelink's workers. The listener is called with
// no lock of the engine held. A failing device is reported (onAudioError): the microphone ends its
// capture, since the meeting then shows it as shut off; the loudspeaker is reopened and
// onAudioPlayRestart follows, or the failure to reopen is reported too.
//
// Recording (startAudioRecording): each frame the playout thread plays and each cleaned frame
// Tonefx returns also go to the recorder, which mixes them into an AAC file on its own thread.
#pragma once

#include "audio_device.h"
#include "audio_recorder.h"

#include <tonebuffer/tonebuffer.h>
#include <tonefx/tonefx.h>
#include <tonekit/tonekit.h>
#include <tonelink/tonelink.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

namespace kelo {
namespace audio {
class IAudioEncoder;
}
} // namespace kelo

namespace tonekit {

class Tonekit : public kelo::video::ITonekit,
                public kelo::video::ITonelinkListener,
                public kelo::video::ITonefxListener {
public:
    static constexpr int kOpusBitrate = 32000;
    static constexpr int kReopenTries = 3;
    static constexpr int kReopenPauseMs = 100;

    explicit Tonekit(int id);
    ~Tonekit() override;
    Tonekit(const Tonekit&) = delete;
    Tonekit& operator=(const Tonekit&) = delete;

    // ITonekit
    int init(const kelo::video::UserKey* self, int sampleRate, int channels,
             kelo::video::ITonekitListener* listener) override;
    void joinSession(uint64_t mid, kelo::video::UserKey key, uint32_t ip, uint16_t port) override;
    void leaveSession() override;
    void addUser(const kelo::video::UserKey& key, int channel, int camera) override;
    void removeUser(const kelo::video::UserKey& key, int channel) override;
    bool startCapture(int deviceIndex) override;
    bool stopCapture() override;
    bool isCapturing() override;
    bool startPlay(int deviceIndex) override;
    bool stopPlay() override;
    int audioQuery1(int a, int b, int c) override;
    int getNetLevel() override;
    int audioQuery2(int a, int b, int c) override;
    void reset(int a, int b, int c) override;
    bool startAudioRecording(const std::string& path) override;
    void stopAudioRecording() override;

    // ITonelinkListener, on Tonelink's worker (leave finished: on the caller of leaveSession).
    void onMPConnected() override;
    void onMPDisconnected() override;
    void onReserved() override {}
    void onLeaveFinished(int value) override;
    void onNetStatus(int status) override {}
    bool onAudioData(uint64_t stamp, const kelo::video::UserKey& from, uint32_t seq, const char* data, int len,
                     uint32_t flags) override;

    // ITonefxListener, on Tonefx's worker.
    void onCaptureProcessed(const char* pcm, int len, uint32_t flags) override;

    // For tests and benchmarks.
    kelo::video::ITonefx* tonefx() { return m_tonefx; }
    kelo::video::ITonebuffer* tonebuffer() { return m_tonebuffer; }
    uint64_t framesSent() const { return m_framesSent.load(); }
    uint64_t framesPlayed() const { return m_framesPlayed.load(); }
    const AudioRecorder& recorder() const { return m_recorder; }

private:
    void captureLoop(std::unique_ptr<ICaptureDevice> device);
    void playoutLoop(std::unique_ptr<IPlayoutDevice> device);
    static void joinThread(std::thread& thread);
    kelo::video::ITonekitListener* listener();

    const int m_id;
    kelo::video::ITonelink* m_tonelink = nullptr;
    kelo::video::ITonebuffer* m_tonebuffer = nullptr;
    kelo::video::ITonefx* m_tonefx = nullptr;

    std::mutex m_lock; // the fields below up to the threads
    kelo::video::ITonekitListener* m_listener = nullptr;
    kelo::video::UserKey m_self;
    uint64_t m_mid = 0;
    bool m_joinReported = true;
    std::set<kelo::video::UserKey> m_members;

    // Start and stop calls of one device kind are serialised by its own lock.
    std::mutex m_captureControl;
    std::thread m_captureThread;
    std::atomic<std::thread::id> m_captureThreadId{};
    std::atomic<bool> m_capturing{false};
    std::mutex m_playControl;
    std::thread m_playThread;
    std::atomic<std::thread::id> m_playThreadId{};
    std::atomic<bool> m_playing{false};
    std::atomic<int> m_playIndex{-1};
    std::atomic<int> m_switchPlayIndex{-1}; // asked for on the playout thread itself

    std::mutex m_encodeLock; // the encoder, on Tonefx's worker
    kelo::audio::IAudioEncoder* m_encoder = nullptr;

    // Heard and own frames go to it while it records; stopped before the threads that feed it.
    AudioRecorder m_recorder;

    std::atomic<uint64_t> m_framesSent{0};
    std::atomic<uint64_t> m_framesPlayed{0};
};

} // namespace tonekit
