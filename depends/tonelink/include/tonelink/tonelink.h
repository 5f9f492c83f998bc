// Tonelink: the audio transport. The audio engine creates one instance per id through
// TonelinkFactory, drives it through ITonelink and receives every arriving frame through
// ITonelinkListener.
//
// Listener calls come from the worker "tonelinkmgrworker" (connected, disconnected, frames) and
// from the engine's own thread that calls leaveSession (leave finished). Frame bytes are valid
// only during the call.
#pragma once

#include <sightkit/video_stream.h>

#include <cstdint>
#include <string>

namespace kelo {
namespace video {

class ITonelinkListener {
public:
    virtual void onMPConnected() = 0;
    virtual void onMPDisconnected() = 0;
    virtual void onReserved() = 0; // never called
    // Called with 1 when a leave has finished.
    virtual void onLeaveFinished(int value) = 0;
    virtual void onNetStatus(int status) = 0;
    // One arriving frame; true when the engine took it.
    virtual bool onAudioData(uint64_t stamp, const UserKey& from, uint32_t seq, const char* data, int len,
                             uint32_t flags) = 0;

protected:
    virtual ~ITonelinkListener() = default;
};

class ITonelink {
public:
    virtual void init(const UserKey& self) = 0;
    // ip in network byte order.
    virtual void joinSession(uint64_t sid, UserKey key, uint32_t ip, uint16_t port) = 0;
    virtual void leaveSession() = 0;
    virtual void sendAudio(uint64_t stamp, const char* data, int len, uint32_t flags) = 0;
    virtual void addUser(const UserKey& key) = 0;
    virtual void removeUser(const UserKey& key) = 0;
    virtual int getNetStatus() = 0;
    virtual int getRtt() = 0;
    virtual std::string getStatInfo() = 0;
    virtual void reset() = 0;
    virtual ~ITonelink() = default;
};

class TonelinkFactory {
public:
    // One instance per id in the process; not locked: creations and releases must not overlap.
    static ITonelink* CreateTonelinkInterface(int id, ITonelinkListener* listener);
    static void ReleaseTonelinkInterface(int id);
};

} // namespace video
} // namespace kelo
