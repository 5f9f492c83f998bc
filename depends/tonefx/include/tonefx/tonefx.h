// Tonefx: cleans the captured microphone audio before it is encoded.
//
// The audio engine feeds every captured block (processCapture) and every played far-end block
// (processRemote) as 16-bit PCM of at most 1600 bytes. Both only copy the block and return; the
// work runs in posting order on the worker "tonefx-worker", and each captured block comes back,
// processed in place, through ITonefxListener::onCaptureProcessed with the audio frame flags word
// (see frame_flags.h). Far-end blocks only feed the echo canceller.
//
// The clean-up works on whole 10-ms blocks at 8000, 16000, 32000 or 48000 Hz; a captured block it
// refuses (another rate, or not a whole number of 10-ms blocks) is logged and passed on untouched,
// flagged as without voice.
#pragma once

#include <cstdint>
#include <string>

namespace kelo {
namespace video {

class ITonefxListener {
public:
    // Called on "tonefx-worker"; the block is valid during the call only.
    virtual void onCaptureProcessed(const char* pcm, int len, uint32_t flags) = 0;

protected:
    ~ITonefxListener() = default;
};

class ITonefx {
public:
    // dt serves only the log. Always true.
    virtual bool init(uint32_t dt, uint32_t sampleRate, uint32_t channels, ITonefxListener* listener) = 0;
    // Opens "audio_process_captured.wav" and "audio_process_remote.wav" in the folder; blocks are
    // written to them only while enable is set.
    virtual void enableTestFile(bool enable, const std::string& folder) = 0;
    // Master switch on and any of ECM, AEC, NS, AGC, VAD on.
    virtual bool isCaptureProcessing() = 0;
    // ECM or AEC on (far-end blocks are needed only by the echo cancellers).
    virtual bool isRemoteProcessing() = 0;
    virtual void enableAEC(bool enable) = 0;
    virtual void enableECM(bool enable) = 0;
    virtual void enableAGC(bool enable) = 0;
    virtual void enableNS(bool enable) = 0;
    virtual void enableVAD(bool enable) = 0;
    virtual void enableHPF(bool enable) = 0;
    virtual void enableLE(bool enable) = 0;
    // The master switch of capture processing (non-zero: on).
    virtual void enableProcess(int on) = 0;
    virtual void setStreamDelay(int ms) = 0;
    virtual void processCapture(const char* pcm, int len) = 0;
    virtual void processRemote(const char* pcm, int len) = 0;
    // Drops the blocks not yet processed and stops the worker; later blocks are not processed.
    // Waits for a block being processed to finish.
    virtual void reset() = 0;
    virtual ~ITonefx() = default;
};

class TonefxFactory {
public:
    static ITonefx* CreateTonefxInterface();
    // Deletes the instance after its worker has ended; a null pointer is ignored.
    static void ReleaseTonefxInterface(ITonefx* tonefx);
};

} // namespace video
} // namespace kelo
