// What the media settings popup asks of the meeting when the user picks a device: the
// microphone, loudspeaker and camera restarts and the capture states. The meeting adapter
// installs its own; until then (and in tests that install none) nothing is captured and the
// requests go nowhere.
#pragma once

#include <QStringList>

#include <confkit/meeting_types.h>

namespace kelo {
namespace settings {

class IMediaDeviceActions {
public:
    virtual ~IMediaDeviceActions() = default;
    virtual bool isAudioCapturing() const = 0;
    virtual bool isVideoCapturing() const = 0;
    // The meeting's audio engine type; 2 is the second vendor's bridge.
    virtual int getAvd() const = 0;
    virtual bool startAudioCapture(const confkit::MediaDeviceItem& device, bool notify) = 0;
    virtual bool stopAudioCapture(bool notify) = 0;
    virtual void startAudioPlay(const confkit::MediaDeviceItem& device) = 0;
    virtual void stopAudioPlay() = 0;
    virtual void startCaptureVideo(int kind, int cameraIndex) = 0;
    virtual void stopCaptureVideo() = 0;
};

// The installed actions; never null. Null brings the idle ones back. Not owned.
IMediaDeviceActions* mediaDeviceActions();
void setMediaDeviceActions(IMediaDeviceActions* actions);

// Parts of device names that mark a preferred headset: a newly plugged device whose name holds
// one of them is selected at once. By default "CP2114" and "M400".
QStringList preferredDeviceMarks();
void setPreferredDeviceMarks(const QStringList& marks);

} // namespace settings
} // namespace kelo
