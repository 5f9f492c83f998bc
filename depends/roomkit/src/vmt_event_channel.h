// The push side of a meeting: the websocket that carries room events and, while HTTP requests
// keep failing, the UDP ping beside it.
//
// The manager starts the channel after each successful create or join and stops it at leave;
// the request engine's channel switch turns the UDP ping on and off. VmtThread (vmt_ws_channel.h)
// is the channel in use; tests may plug in their own.
#pragma once

#include <cstdint>
#include <string>

// Who the channel speaks for; copied at start, so later context changes do not reach it.
struct VmtChannelTarget {
    uint64_t mid = 0;
    uint64_t uid = 0;
    int32_t dt = 0;
    std::string cookie;  // credential: never logged
    std::string device;
    std::string server;  // host or host:port of the meeting's room server (its UDP endpoint)
};

class VmtEventChannel {
public:
    virtual ~VmtEventChannel() = default;
    // Stops a running channel first, then starts it for this meeting.
    virtual void start(const VmtChannelTarget& target) = 0;
    // Returns once the channel's threads no longer call into the manager.
    virtual void stop() = 0;
    // Logs and stores a change; repeating the current value does nothing.
    virtual void enableUdp(bool enable) = 0;
    virtual bool udpEnabled() const = 0;
};
