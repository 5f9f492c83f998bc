// Toneclean: the audio clean-up layer of the audio libraries.
//
// An optimiser cleans 16-bit interleaved PCM captured from the microphone in place, using the
// far-end (played) audio it is fed to cancel the echo. It works on whole 10-ms blocks: every
// buffer handed to processCapture or processRender must hold a whole number of them (one or
// more), else it is refused untouched with kOptimizeErrorLength. Capture and render share one
// sample rate (8000, 16000, 32000 or 48000 Hz) and have one or two channels each.
//
// An optimiser is used by one thread at a time; callers serialise their calls.
#pragma once

namespace kelo {
namespace audio {

constexpr int kOptimizeOk = 0;
constexpr int kOptimizeErrorNotReady = -1; // init has not succeeded
constexpr int kOptimizeErrorFormat = -2;   // rate or channel count not supported
constexpr int kOptimizeErrorLength = -3;   // null buffer or not a whole number of 10-ms blocks
constexpr int kOptimizeErrorEngine = -4;   // the processing engine refused the block or setting

class IAudioOptimize {
public:
    // Sets the formats of both directions; kOptimizeOk or kOptimizeErrorFormat.
    virtual int init(int captureRate, int captureChannels, int renderRate, int renderChannels) = 0;
    // Cleans the captured block in place; *voice (when given) tells whether voice detection is on
    // and found voice in any 10-ms block of it.
    virtual int processCapture(char* pcm, int len, bool* voice) = 0;
    // Feeds one far-end block for echo cancellation; the block is not changed.
    virtual int processRender(char* pcm, int len) = 0;
    // Time in ms between a far-end block being fed and its echo reaching processCapture.
    virtual int setStreamDelay(int ms) = 0;
    virtual int enableAGC(bool enable) = 0;
    virtual int enableNS(bool enable) = 0;
    virtual int enableVAD(bool enable) = 0;
    // Mobile echo control; the engine runs one echo canceller at a time, so it cannot be on
    // together with AEC (the second one asked for is refused with kOptimizeErrorEngine).
    virtual int enableECM(bool enable) = 0;
    virtual int enableAEC(bool enable) = 0;
    virtual int enableHPF(bool enable) = 0;
    virtual int enableLE(bool enable) = 0;
    virtual ~IAudioOptimize() = default;
};

class AudioOptimizeFactory {
public:
    // A new optimiser with every operation off, or null when the engine cannot be made. The caller
    // owns it and deletes it.
    static IAudioOptimize* createAudioOptimize();
};

} // namespace audio
} // namespace kelo
