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

protected:
    ~VmtSessionControl() = default;
};
