// Tonekit: the audio engine of a meeting. It captures the microphone (16000 Hz, one channel,
// 20-ms frames), cleans the audio, encodes it and sends it to the audio proxy; it receives the
// other members' audio, decodes and mixes it and plays it on the loudspeaker.
//
// The meeting library creates one instance per integer id through TonekitFactory and drives it
// through ITonekit. Listener calls come from the engine's own threads (the audio transport's
// worker, the capture and playout threads); no lock of the engine is held during them, and they
// may call back into the engine.
#pragma once

#include <sightkit/video_stream.h>

#include <cstdint>
#include <string>

namespace kelo {
namespace video {

// Codes passed to ITonekitListener::onAudioError.
constexpr int kTonekitDeviceOk = 0;            // the input device works again
constexpr int kTonekitErrorMicInit = -201;     // the microphone could not be opened
constexpr int kTonekitErrorSpeakerInit = -202; // the loudspeaker could not be opened
constexpr int kTonekitErrorMicLost = -203;     // the microphone failed while capturing
constexpr int kTonekitErrorSpeakerLost = -207; // the loudspeaker failed while playing

class ITonekitListener {
public:
    virtual void onAudioError(int code) = 0;
    // The loudspeaker was reopened after a failure; the owner restarts its playout.
    virtual void onAudioPlayRestart() = 0;
    virtual void onReserved() = 0; // never called
    // result 0: joined.
    virtual void onAudioJoinSession(uint32_t result, uint64_t mid) = 0;
    virtual void onAudioLeaveSession(uint32_t reason) = 0;
    virtual void onAudioConnected() = 0;
    virtual void onAudioDisConnected() = 0;

protected:
    virtual ~ITonekitListener() = default;
};

class ITonekit {
public:
    // The own key, the PCM format (16000, 1) and the listener. 0 on success.
    virtual int init(const UserKey* self, int sampleRate, int channels, ITonekitListener* listener) = 0;
    // ip in network byte order. The result arrives through onAudioJoinSession.
    virtual void joinSession(uint64_t mid, UserKey key, uint32_t ip, uint16_t port) = 0;
    virtual void leaveSession() = 0;
    virtual void addUser(const UserKey& key, int channel, int camera) = 0;
    virtual void removeUser(const UserKey& key, int channel) = 0;
    // Device indexes as the device lists give them. False when the device cannot be opened.
    virtual bool startCapture(int deviceIndex) = 0;
    virtual bool stopCapture() = 0;
    virtual bool isCapturing() = 0;
    virtual bool startPlay(int deviceIndex) = 0;
    virtual bool stopPlay() = 0;
    // The audio link's round-trip time in ms (the arguments are not used).
    virtual int audioQuery1(int a, int b, int c) = 0;
    // The audio network status level (1 normal, 2 good, 3 best, 4 bad, 5 poor, 6 broken).
    virtual int getNetLevel() = 0;
    // The number of members whose audio is mixed (the arguments are not used).
    virtual int audioQuery2(int a, int b, int c) = 0;
    // Drops what the jitter buffers hold (the arguments are not used).
    virtual void reset(int a, int b, int c) = 0;
    // Records what the user hears mixed with the user's own microphone (after echo cancellation)
    // into path, as ADTS AAC (16000 Hz, mono), from now until stopAudioRecording or the release;
    // a running recording is finished first. False when the file cannot be made.
    virtual bool startAudioRecording(const std::string& /*path*/) { return false; }
    virtual void stopAudioRecording() {}
    virtual ~ITonekit() = default;
};

class TonekitFactory {
public:
    // The instance of that id, made on first call.
    static ITonekit* CreateTonekitInterface(int id);
    // Stops and deletes the instance of that id; its threads are joined first.
    static void ReleaseTonekitInterface(int id);
};

} // namespace video
} // namespace kelo
