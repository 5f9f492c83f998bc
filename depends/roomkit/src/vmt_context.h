// The client's identity and meeting state, from which every request and frame is built.
//
// Written on the caller's thread, on the worker and read on the event channel threads: every
// access goes through one lock, and texts are copied out under it.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>

struct VmtContextValues {
    uint64_t uid = 0;
    int32_t dt = 0;
    int32_t os = 0;
    std::string device;
    std::string cookie;  // login credential: never logged
    int32_t tenant = 0;
    int32_t env = 0;
    uint64_t mid = 0;    // 0 while in no meeting
    int32_t camera = 0;  // 0 open, otherwise closed
    int32_t mic = 0;     // 0 open, otherwise closed
    int32_t shareId = 0;
    bool pingEnabled = true;
    int32_t pingTick = 0;
    std::string baseUrl;        // the API base reached by domain
    std::string serverAddress;  // host or host:port of the meeting's room server
    std::string userListBaseUrl;
    bool guest = false;
    uint64_t lastPingStamp = 0;  // monotonic ms of the last ping sent
};

class VmtContext {
public:
    static constexpr const char* kApiPath = "/api/v1/vmt";

    // scheme: of every HTTP URL built here ("http" or "https").
    explicit VmtContext(const std::string& userListHost, const std::string& scheme = "https");

    VmtContextValues snapshot() const;

    // The meeting's own server while one is known, the domain otherwise.
    std::string currentBase() const;

    void setIdentity(uint64_t uid, int32_t dt, const std::string& cookie, int32_t os,
                     const std::string& device, int32_t tenant, int32_t env);
    void setBaseUrl(const std::string& baseUrl);
    void setMid(uint64_t mid);
    void setServerAddress(const std::string& address);
    void setGuest(bool guest);
    void setCamera(int32_t camera);
    void setMic(int32_t mic);
    void setShareId(int32_t shareId);
    void setPingEnabled(bool enabled);
    void setLastPingStamp(uint64_t stamp);

    // Raises the ping tick by one and returns the raised value.
    int32_t raisePingTick();

    // Stamps a ping at now unless the last one was stamped less than minGapMs before; then
    // leaves the stamp and gives the gap in gapMs. Check and stamp are one step, so the timer and
    // a caller's ping cannot both pass the guard.
    bool claimPingSlot(uint64_t now, uint64_t minGapMs, uint64_t& gapMs);

private:
    mutable std::mutex m_mutex;
    const std::string m_scheme;
    VmtContextValues m_values;
};
