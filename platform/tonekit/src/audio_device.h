// The capture and playout devices under the engine: ALSA PCM devices, the null device and the
// file device, all moving 20-ms frames of 16000-Hz mono 16-bit PCM.
//
// A device is used by one thread at a time: the engine's capture or playout thread. read and
// write block for about one frame (the sound card's clock, or a real-time pacer for the null and
// file devices); false means the device failed and must be reopened or given up.
#pragma once

#include <tonekit/tonekit_devices.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace tonekit {

constexpr int kSampleRate = 16000;
constexpr int kFrameSamples = 320; // 20 ms
constexpr int kFrameBytes = kFrameSamples * 2;
constexpr int kFrameMs = 20;

class ICaptureDevice {
public:
    virtual ~ICaptureDevice() = default;
    // One frame of kFrameSamples samples; false when the device failed.
    virtual bool read(int16_t* frame) = 0;
    // Opens the same device again after a failure.
    virtual bool reopen() = 0;
    virtual int latencyMs() const = 0;
};

class IPlayoutDevice {
public:
    virtual ~IPlayoutDevice() = default;
    virtual bool write(const int16_t* frame) = 0;
    virtual bool reopen() = 0;
    virtual int latencyMs() const = 0;
};

// The devices of one engine instance: its setting (or the process default) and its index. Null
// with a reason when the index names no device or the device does not open.
std::unique_ptr<ICaptureDevice> openCaptureDevice(int instanceId, int index, std::string& error);
std::unique_ptr<IPlayoutDevice> openPlayoutDevice(int instanceId, int index, std::string& error);

// For tests: devices of that instance come from these openers instead (null to clear).
using CaptureOpener = std::function<std::unique_ptr<ICaptureDevice>(int index, std::string& error)>;
using PlayoutOpener = std::function<std::unique_ptr<IPlayoutDevice>(int index, std::string& error)>;
void setDeviceOpenersForTest(int instanceId, CaptureOpener capture, PlayoutOpener playout);

// The setting that applies to an instance: its own, else the process default.
kelo::video::TonekitDeviceSetting deviceSettingFor(int instanceId);

// Paces a thread at one frame per 20 ms of the monotonic clock; after a stall of more than
// 200 ms it starts again from now rather than running to catch up.
class FramePacer {
public:
    FramePacer();
    void wait();
    // The monotonic time (us) the frame just waited for is due: a sound card's sample clock.
    int64_t dueUs() const { return m_nextUs; }

private:
    int64_t m_nextUs;
};

// Frames that a paced device of this process (null or file) handled more than 60 ms after they
// were due: its thread was held off longer than a sound card's buffer would have lasted. For the
// tests that measure the audio path in real time.
uint64_t lateDeviceFrames();

} // namespace tonekit
