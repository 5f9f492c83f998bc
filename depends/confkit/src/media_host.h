// What the media engines reach of their meeting: the context, the event firing, the worker and
// the signed-in user, the microphone report to the room server and the playout restart. The
// meeting controller implements it; tests give a recording one.
#pragma once

#include <cstdint>

#include <confkit/meeting_types.h>

#include "ap_alloc_mgr.h"

class IWorker;

namespace confkit {

class MeetingContext;
class MeetingEventMgr;

class MediaHost {
public:
    virtual ~MediaHost() = default;
    virtual MeetingContext& context() = 0;
    virtual MeetingEventMgr& events() = 0;
    virtual IWorker* worker() const = 0;
    virtual APIdentity identity() = 0;
    // Reports the microphone to the room server: 0 open, 1 closed (re-arms the mic task).
    virtual void setMic(int closed) = 0;
    // Starts playout again through the meeting's media engine.
    virtual void startAudioPlay(const MediaDeviceItem& device) = 0;
};

} // namespace confkit
