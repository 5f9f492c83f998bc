// The media engines' failure codes in the meeting's device-error numbering: the audio engine's
// and the camera capture's codes become "error" values of MEETING_EVENT_ERROR, the video
// transport's those of MEETING_EVENT_VIDEO_ERROR. A code a map does not know gives 0.
#pragma once

namespace confkit {

int toAudioErrorCode(int code);
int toVideoErrorCode(int code);
int toCaptureErrorCode(int code);

// Audio codes of a microphone that failed to start: the microphone is then marked closed.
bool isMicStartFailure(int code);
// Capture codes of a camera that failed to start: the camera is then marked closed.
bool isCameraStartFailure(int code);

}  // namespace confkit
