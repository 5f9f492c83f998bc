// Deskcast: a small screen-share library. One instance per id: initShare asks the allocation
// service for the meeting's media server (retrying until it answers or the share stops) and
// reports the server's address and the session id; startShare captures the desktop through the
// capturer layer and hands every picture to the listener. Sending the pictures is the caller's
// business.
//
// Threads: the address arrives on the instance's worker "deskcastWorker", pictures and capture
// errors on the capturer's thread. Once stopShare or ReleaseDeskcastInterface has returned, no
// address reaches the listener. The factory's calls must not overlap.
#pragma once

#include <capturer/capturer.h>
#include <sightkit/video_stream.h>

#include <cstdint>
#include <string>

namespace kelo {
namespace video {

// Where the allocation service is: KELO_DESKCAST_URL (scheme, host, optional port), HTTPS by
// default; tests point it at a loopback HTTP server. Each post of the query tries three times,
// each try bounded by the two time-outs; a test whose server answers lengthens them, so that a
// loaded machine's slow handshake is not taken for a silent server.
struct DeskcastSettings {
    std::string allocationServiceUrl = "https://share.kelo.example";
    int queryConnectTimeoutMs = 3000;
    int queryTimeoutMs = 3000;

    static DeskcastSettings fromEnvironment();
};

struct ShareAddress {
    uint32_t ip = 0;    // as nethelper::addr_aton gives it
    uint16_t port = 0;
    uint32_t valid = 1;
};

class IDeskcastListener {
public:
    virtual ~IDeskcastListener() = default;
    virtual void onShareAddress(uint64_t sessionId, const ShareAddress* address) = 0;
    // An empty picture comes with four zero bytes and length 4.
    virtual void onDesktopFrame(DesktopFrame* frame) = 0;
    virtual void onShareError(int code) = 0;
};

class IDeskcast {
public:
    virtual ~IDeskcast() = default;
    // Type 2 shares to target 1, type 1 to target 2; then the address is queried until found.
    virtual void initShare(uint32_t type, uint64_t meetingCode, UserKey user, std::string cookie) = 0;
    virtual int startShare() = 0;
    virtual int stopShare() = 0;
    virtual uint32_t getShareTarget() = 0;
    virtual uint32_t getShareType() = 0;
    // 0 stopped, 1 initialised, 2 capturing.
    virtual uint32_t getShareStatus() = 0;
    virtual uint64_t getMeetingCode() = 0;
    virtual ShareAddress getShareAddress() = 0;
};

class DeskcastFactory {
public:
    // The instance of id; a new one (with the listener and the settings from the environment)
    // when there is none.
    static IDeskcast* CreateDeskcastInterface(uint32_t id, IDeskcastListener* listener);
    static IDeskcast* CreateDeskcastInterface(uint32_t id, IDeskcastListener* listener,
                                              const DeskcastSettings& settings, int capturerType);
    static void ReleaseDeskcastInterface(uint32_t id);
};

} // namespace video
} // namespace kelo
