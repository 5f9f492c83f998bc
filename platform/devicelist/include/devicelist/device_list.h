// Device lists of the machine: cameras from the V4L2 capture nodes "/dev/video*", microphones and
// loudspeakers from ALSA's PCM device name hints. Every name is valid UTF-8 (bytes that are not
// become U+FFFD). A machine without such devices gets empty lists; nothing here reports an error.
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

// Cameras by listV4l2Cameras, microphones and loudspeakers by listAlsaPcmDevices.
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
