// Peerway: datagrams straight between the members of a meeting, next to the media proxy.
//
// One IPeerway per integer id (the audio transport uses its own id). The owner initialises it
// with its device type and listener, starts it with its own key, adds and removes members, and
// sends datagrams to one member or, with its own key, to every member. Two transports exist:
//   Udp  one UDP socket on 127.0.0.1 per instance; members are found in the process's directory
//        of started instances, and a datagram is taken only from the address the directory holds
//        for the member it names;
//   Hub  an in-process hub that hands datagrams to the other instance's receive thread;
//   Off  no path: nothing starts and no member is ever reachable (the share is switched off).
// Listener calls come from the instance's receive thread; stop() and release join it.
#pragma once

#include <sightkit/video_stream.h>

#include <cstdint>

namespace kelo {
namespace video {

class IP2PListener {
public:
    virtual void onP2PReady(bool ready) = 0;
    virtual void onP2PUserReady(uint64_t uid, bool ready) = 0;
    // One datagram from a member; bytes valid during the call only.
    virtual void onP2PData(const UserKey& from, const unsigned char* data, int len) = 0;

protected:
    virtual ~IP2PListener() = default;
};

class IPeerway {
public:
    virtual ~IPeerway() = default;
    virtual void init(uint16_t dt, IP2PListener* listener) = 0;
    // Opens the transport and enters the directory under the own key; a restart after stop() is
    // refused: a stopped instance stays stopped.
    virtual void start(const UserKey& self) = 0;
    virtual void stop() = 0;
    virtual void addUser(const UserKey& key) = 0;
    virtual void removeUser(const UserKey& key) = 0;
    // Whether a datagram for that key goes out now: for a member, whether it was added and can be
    // reached; for the own key with data, whether any member can be reached. Asked about the own
    // key without data (a sequence number in len), whether the path sends the own stream whole by
    // itself, so the owner adds no copies of its own: never, here.
    virtual bool isReachable(const UserKey& key, const void* data, int len) = 0;
    // One datagram to that member, or with the own key to every reachable member. True when at
    // least one copy went out.
    virtual bool send(const UserKey& to, const char* data, int len) = 0;
};

enum class PeerwayTransport { Udp, Hub, Off };

class PeerwayFactory {
public:
    // The instance of that id, made on first call with the transport chosen at that moment.
    static IPeerway* CreatePeerwayInterface(int id);
    // Stops and deletes the instance of that id.
    static void ReleasePeerwayInterface(int id);
    // The transport of instances made from now on (Udp by default).
    static void SetTransport(PeerwayTransport transport);
};

} // namespace video
} // namespace kelo
