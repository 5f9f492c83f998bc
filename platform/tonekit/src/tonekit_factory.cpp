// The instances of the audio engine by id.
#include <tonekit/tonekit.h>
#include <tonekit/tonekit_devices.h>

namespace kelo {
namespace video {

ITonekit* TonekitFactory::CreateTonekitInterface(int id) {
    return nullptr;
}

void TonekitFactory::ReleaseTonekitInterface(int id) {}

std::vector<TonekitDevice> listTonekitCaptureDevices() {
    return {};
}

std::vector<TonekitDevice> listTonekitPlayoutDevices() {
    return {};
}

void setTonekitDeviceSetting(int id, const TonekitDeviceSetting& setting) {}

void clearTonekitDeviceSetting(int id) {}

} // namespace video
} // namespace kelo
