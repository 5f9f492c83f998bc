// The sound devices of the audio engine: the device lists whose indexes startCapture and
// startPlay take, and the setting that chooses what an engine instance captures from and plays to.
//
// Kinds of device:
//   sound card  ALSA PCM devices, listed in the order of ALSA's device name hints;
//   null        no sound card: silence is captured and played audio is dropped, both paced in
//               real time, 20 ms per frame;
//   file        a 16000-Hz mono 16-bit WAV file is captured (then silence once it ends) and the
//               played audio is written to a WAV file, both paced in real time; optionally the
//               played audio is heard back by the capture after a delay at a gain (an echo path).
// Without a setting, an instance uses the sound card when the machine has one and the null device
// otherwise; the environment variable KELO_AUDIO_DEVICE ("alsa", "null", "file" with
// KELO_AUDIO_IN and KELO_AUDIO_OUT) changes that default for every instance.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kelo {
namespace video {

struct TonekitDevice {
    int index = 0;
    std::string name; // the description shown to the user
    std::string id;   // the ALSA device name ("default", "hw:CARD=PCH,DEV=0", ...)
};

// The capture or playout devices as startCapture and startPlay number them. The null and file
// devices take any index 0 when they are in use; the lists name the sound card's devices.
std::vector<TonekitDevice> listTonekitCaptureDevices();
std::vector<TonekitDevice> listTonekitPlayoutDevices();

struct TonekitDeviceSetting {
    enum class Kind { Auto, SoundCard, Null, File };
    Kind kind = Kind::Auto;
    std::string inputWav;  // File: captured; empty for silence
    std::string outputWav; // File: written with what is played; empty to drop it
    int echoDelayMs = 0;   // File: played audio heard back by the capture after this delay,
    double echoGain = 0.0; //       scaled by this gain (0: no echo path)
    // Clean-up of the captured audio, read by init: a clean source (a test file) needs neither
    // noise suppression nor the high-pass filter, which shift the phase of low voices; one that
    // hears nothing back (no loudspeaker) needs no echo cancellation, and one of a steady level
    // no gain control. Voice detection stays on: it marks the frames that carry voice.
    bool noiseSuppression = true;
    bool highPassFilter = true;
    bool echoCancellation = true;
    bool gainControl = true;
};

// The setting of the instance with that id; read by init (clean-up) and when capture or playout
// starts (devices).
void setTonekitDeviceSetting(int id, const TonekitDeviceSetting& setting);
void clearTonekitDeviceSetting(int id);

// Frames that a null or file device of this process played or captured more than 60 ms after
// they were due, since the process started: its thread was held off longer than a sound card's
// buffer would have lasted, so what it played or captured has gaps. A program or test that
// measures the sound in real time reads it before and after.
uint64_t lateTonekitDeviceFrames();

} // namespace video
} // namespace kelo
