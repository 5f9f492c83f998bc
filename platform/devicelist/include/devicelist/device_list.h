// Device lists of the machine: cameras from the V4L2 capture nodes "/dev/video*", microphones and
// loudspeakers from ALSA's PCM device name hints. Every name is valid UTF-8 (bytes that are not
// become U+FFFD). A machine without such devices gets empty lists; nothing here reports an error.
//
// The process may be set to use stand-in devices instead (a machine without a camera or a sound
// card, and every test): the synthetic camera (KELO_CAMERA_SOURCE=synthetic) and the null or file
// audio device (KELO_AUDIO_DEVICE=null|file with KELO_AUDIO_IN and KELO_AUDIO_OUT; without the
// setting, null where the machine has no sound card). The lists then hold those, one device each,
// under a name a user can read: what the capture library and the audio engine open at index 0.
// KELO_SYNTHETIC_CAMERAS (1 to 4, 1 unless set) lists that many synthetic cameras, each opened at
// its own index, for trying the choice between cameras on a machine without any.
//
// IDeviceLister is what the meeting library enumerates through; tests hand it a fake.
// All functions are reentrant.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace kelo {
namespace devices {

class IDeviceLister {
public:
    virtual ~IDeviceLister() = default;
    // Names in list order; a device's position in its list is its index.
    virtual std::vector<std::string> cameras() = 0;
    virtual std::vector<std::string> microphones() = 0;
    virtual std::vector<std::string> loudspeakers() = 0;
};

constexpr int kMaxSyntheticCameras = 4;

// The devices a process is set to use.
struct DeviceChoice {
    enum class Audio { SoundCard, Null, File };
    bool syntheticCamera = false;
    int syntheticCameras = 1;  // how many are listed (1 to kMaxSyntheticCameras)
    Audio audio = Audio::SoundCard;
    std::string audioIn;   // File: the WAV file captured; empty for silence
    std::string audioOut;  // File: the WAV file written with what is played; empty to drop it
};
// The choice of this process's settings: KELO_CAMERA_SOURCE ("synthetic"), KELO_AUDIO_DEVICE
// ("alsa", "null", "file" with KELO_AUDIO_IN and KELO_AUDIO_OUT; unset or anything else: the
// sound card when the machine has one, the null device otherwise), KELO_SYNTHETIC_CAMERAS (a
// number from 1 to 4; anything else counts as 1).
DeviceChoice deviceChoiceFromEnvironment();
// Whether ALSA knows at least one sound card.
bool machineHasSoundCard();

// The names the stand-in devices are listed under.
std::string syntheticCameraName();
// The name of the synthetic camera at index (0: syntheticCameraName()).
std::string syntheticCameraName(int index);
std::string nullAudioDeviceName(bool capture);
// path: the WAV file of the file device (its file name is shown), empty for none.
std::string fileAudioDeviceName(bool capture, const std::string& path);

// Lists for a choice: the synthetic camera alone, or the cameras of listV4l2Cameras; the null or
// file device alone, or the sound card's devices of listAlsaPcmDevices.
std::unique_ptr<IDeviceLister> createDeviceLister(const DeviceChoice& choice);
// createDeviceLister(deviceChoiceFromEnvironment()), the choice read at each listing.
std::unique_ptr<IDeviceLister> createSystemDeviceLister();

// What VIDIOC_QUERYCAP tells of a node.
struct CameraCaps {
    uint32_t capabilities = 0;
    uint32_t deviceCaps = 0;
    std::string card;  // the driver's name for the device, as read (up to 32 bytes)
};
// Opens path without blocking and asks for its capabilities; false when either fails.
bool queryV4l2Caps(const std::string& path, CameraCaps& caps);
using CameraQuery = std::function<bool(const std::string& path, CameraCaps& caps)>;
// True for a node that captures video (single- or multi-planar), by its own node's capabilities
// when the driver tells them apart.
bool isVideoCaptureNode(const CameraCaps& caps);

struct V4l2Camera {
    int number = 0;    // N of /dev/videoN
    std::string path;
    std::string name;  // UTF-8
};
// The capture nodes "videoN" of dir in ascending N; a node that cannot be queried, does not
// capture or has no name is left out.
std::vector<V4l2Camera> listV4l2Cameras(const std::string& dir = "/dev", const CameraQuery& query = queryV4l2Caps);

struct PcmDevice {
    std::string name;  // the description shown to the user (UTF-8, one line)
    std::string id;    // the ALSA device name ("default", "hw:CARD=PCH,DEV=0", ...)
};
// ALSA's PCM devices that capture (or play), in the order of its name hints; "null" left out.
std::vector<PcmDevice> listAlsaPcmDevices(bool capture);

// bytes with every invalid UTF-8 sequence (overlong, surrogate, beyond U+10FFFF, cut short)
// replaced by U+FFFD.
std::string toValidUtf8(const std::string& bytes);
// The first maxCodePoints code points of valid UTF-8 text.
std::string cutUtf8(const std::string& text, std::size_t maxCodePoints);

}  // namespace devices
}  // namespace kelo
