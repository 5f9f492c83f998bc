#include "engine_error_maps.h"

#include <confkit/meeting_types.h>

namespace confkit {

namespace {

struct CodePair {
    int from;
    int to;
};

template <int N>
int lookup(const CodePair (&table)[N], int code)
{
    for (const CodePair& pair : table) {
        if (pair.from == code) {
            return pair.to;
        }
    }
    return MEETING_ERROR_DEVICE_OK;
}

// -205 and -203 are microphones that cannot be initialised; they are reported as a microphone
// that failed to start, so the program can tell the user instead of seeing "ok".
const CodePair kAudio[] = {
    {-207, 16}, {-205, MEETING_ERROR_MIC_START}, {-203, MEETING_ERROR_MIC_START},
    {-202, 11}, {-201, MEETING_ERROR_MIC_START}, {-103, 24}, {-102, 23}, {-101, 22},
    {-100, 21}, {-99, 25}, {-97, 26},
};

const CodePair kVideo[] = {
    {-100, 105}, {-99, 106}, {-98, 107}, {-97, 108}, {-92, 109}, {-91, 110},
};

// -92 is a camera that failed to start; it is reported as a camera that cannot be opened.
const CodePair kCapture[] = {
    {-96, 101}, {-95, MEETING_ERROR_CAMERA_OPEN}, {-94, 103}, {-93, 104},
    {-92, MEETING_ERROR_CAMERA_OPEN},
};

}  // namespace

int toAudioErrorCode(int code) { return lookup(kAudio, code); }

int toVideoErrorCode(int code) { return lookup(kVideo, code); }

int toCaptureErrorCode(int code)
{
    if (code >= 851 && code <= 856) {
        return code;
    }
    return lookup(kCapture, code);
}

bool isMicStartFailure(int code) { return code == -205 || code == -203 || code == -201; }

bool isCameraStartFailure(int code)
{
    return code == -96 || code == -95 || code == -94 || code == -92;
}

}  // namespace confkit
