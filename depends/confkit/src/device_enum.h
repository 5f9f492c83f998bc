// DeviceEnum: the machine's cameras, microphones and loudspeakers as the meeting library hands
// them to the program (MediaDeviceItem: index from 0 in list order, name in UTF-8, id the decimal
// text of the index). Each getter lists the devices again and returns a copy, so a device
// unplugged in between is gone from the next list. The microphone and loudspeaker lists follow
// ALSA's name hints, the order in which the audio engine numbers its devices; where the settings
// choose stand-ins (the synthetic camera, the null or file audio device), the lists hold those.
//
// No lock: one caller at a time per object. A device that cannot be listed is left out and takes
// no index; nothing is reported as an error.
#pragma once

#include <memory>
#include <vector>

#include <confkit/meeting_types.h>
#include <devicelist/device_list.h>

namespace confkit {

class DeviceEnum {
public:
    // A camera name is cut to this many characters.
    static constexpr std::size_t kCameraNameMax = 255;

    // Lists the machine's devices.
    DeviceEnum();
    // Lists through lister (a fake in tests).
    explicit DeviceEnum(std::unique_ptr<kelo::devices::IDeviceLister> lister);
    ~DeviceEnum();
    DeviceEnum(const DeviceEnum&) = delete;
    DeviceEnum& operator=(const DeviceEnum&) = delete;

    std::vector<MediaDeviceItem> getCameraList();
    std::vector<MediaDeviceItem> getMicrophoneList();
    std::vector<MediaDeviceItem> loudspeakerList();

private:
    std::unique_ptr<kelo::devices::IDeviceLister> m_lister;
    std::vector<MediaDeviceItem> m_cameraList;
    std::vector<MediaDeviceItem> m_micList;
    std::vector<MediaDeviceItem> m_loudspeakerList;
};

}  // namespace confkit
