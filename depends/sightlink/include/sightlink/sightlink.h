// Sightlink: the video transport. The video library creates one instance through
// SightlinkSDKFactory, drives it through ISightlink and receives its events through
// ISightlinkListener.
//
// Listener calls come from the link's socket thread (connected, stream packets, kick-off,
// subscribed status, key-frame requests) and from the worker "sightlinkworker" (join, status,
// errors, disconnect after a keep-alive time-out, packets rebuilt by FEC): a listener must accept
// both. Stream packets are valid only during the call.
#pragma once

#include <sightkit/video_stream.h>

#include <cstdint>
#include <list>

namespace kelo {
namespace video {

constexpr int kVNetErrorNoShareData = -91;
constexpr int kVNetErrorNoVideoData = -92;
constexpr int kSightlinkUserTypeShare = 2;

class ISightlinkListener {
public:
    virtual void onVNetConnected() = 0;
    virtual void onVNetDisConnected() = 0;
    virtual void onVNetJoinSession(uint32_t result, uint64_t sid) = 0;
    virtual void onVNetStatusChanged(bool upload, uint32_t status) = 0;
    virtual void onVNetShareKickOff(uint32_t reason) = 0;
    virtual void onVNetStream(VideoStreamPacket* packet) = 0;
    virtual void onVNetError(int code, uint64_t uid) = 0;
    virtual void onVNetSubscribedStatus(bool subscribed) = 0;
    virtual void onVNetFIR() = 0;

protected:
    virtual ~ISightlinkListener() = default;
};

class ISightlink {
public:
    virtual void init(uint16_t dt, ISightlinkListener* listener) = 0;
    // ip in network byte order.
    virtual void joinSession(uint64_t sid, UserKey self, uint32_t ip, uint16_t port, int channel) = 0;
    virtual void leaveSession() = 0;
    // One whole encoded frame; it is cut, numbered and queued before the call returns.
    virtual void sendStream(VideoStreamPacket* packet) = 0;
    virtual void sendFIR(uint64_t uid, uint16_t dt) = 0;
    // type 2 the screen-share user, any other value a camera user.
    virtual void addUser(UserKey key, int type) = 0;
    virtual void removeUser(UserKey key, int type) = 0;
    virtual void subscribe(const std::list<UserKey>& hdUsers, const std::list<UserKey>& ldUsers,
                           uint64_t shareUid, bool shareWanted) = 0;
    virtual int getNetStatus(bool upload) = 0;
    virtual int getNetScore(bool upload) = 0;
    virtual int getBitrate(bool upload) = 0;
    virtual int getMaxBitrate(bool upload) = 0;
    virtual int getSrtt() = 0;
    virtual void resetNetStatus() = 0;
    virtual ~ISightlink() = default;
};

class SightlinkSDKFactory {
public:
    static ISightlink* CreateSightlinkSDKInterface();
    static void ReleaseSightlinkSDKInterface(ISightlink* sdk);
};

} // namespace video
} // namespace kelo
