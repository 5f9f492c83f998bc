// What the reply handling drives beside the listener: the HTTP ping and the event channel.
// The manager that owns the handler implements it.
#pragma once

#include <cstdint>
#include <string>

class VmtSessionControl {
public:
    virtual void startPing() = 0;
    virtual void stopPing() = 0;
    // 30000 ms for a guest, 3000 ms otherwise.
    virtual void setPingInterval(bool guest) = 0;
    // Stops the event channel when it runs, then starts it for this meeting.
    virtual void restartEventChannel(uint64_t mid, uint64_t uid, int32_t dt,
                                     const std::string& cookie, const std::string& device,
                                     const std::string& server) = 0;
    virtual void stopEventChannel() = 0;
    // A create or join answer has given the meeting mid (already in the context). False when a
    // leave was asked after that request went out: the ping and the event channel are then not
    // started, and a leave that waited for this id (asked while the create was unanswered) is
    // posted now.
    virtual bool meetingAnswered(uint64_t mid) = 0;
    // A create answer gave no meeting: a leave that waited for its id has nothing to leave.
    virtual void meetingRefused() = 0;

protected:
    ~VmtSessionControl() = default;
};
