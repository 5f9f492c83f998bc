// Two library objects of one meeting joined through the fake video proxy on loopback, each the
// other's member: the end-to-end tests' common setting. The capture sources are chosen through
// the environment for the life of the session.
#pragma once

#include "support/fake_session_service.h"
#include "support/fake_video_proxy.h"

#include <sightkit/sightkit.h>

#include <cstdint>
#include <cstdlib>
#include <string>

namespace kelo::test {

// Empty bodies let a test hand init() a valid listener while it checks results elsewhere.
class QuietVideoListener : public kelo::video::IVideoListener {
public:
    void onVideoError(int32_t, uint64_t) override {}
    void onLenskitError(int32_t) override {}
    void onCaptureDevStatus(int32_t) override {}
    void onVNetConnected() override {}
    void onVNetDisConnected() override {}
    void onVNetJoinSession(uint32_t, uint64_t) override {}
    void onShareKickOff(uint32_t) override {}
    void onVNetStatusChanged(bool, uint32_t) override {}
};

struct TwoMemberSession {
    // `capturer` picks the screen source ("synthetic" or "x11"); cameras are synthetic.
    TwoMemberSession(const kelo::video::UserKey& first, const kelo::video::UserKey& second, uint64_t meetingId,
                     const char* capturer)
        : keyA(first), keyB(second), mid(meetingId) {
        // Set ahead of creating and initialising the two objects, so the library finds these
        // values at whichever of those steps it reads them. The last argument, 1, replaces a value
        // already in the environment.
        setenv("KELO_CAMERA_SOURCE", "synthetic", 1);
        setenv("KELO_CAPTURER", capturer, 1);
        service.setProxies({{"127.0.0.1", proxy.port(), 3}});
        setenv("KELO_VIDEO_SESSION_URL", service.sessionUrl().c_str(), 1);
        setenv("KELO_RTMP_STREAM_URL", service.rtmpUrl().c_str(), 1);
        a = kelo::video::SightkitFactory::CreateSightkitInterface();
        b = kelo::video::SightkitFactory::CreateSightkitInterface();
        kelo::video::VideoUserInfo infoA{keyA, "cookie-a", mid};
        kelo::video::VideoUserInfo infoB{keyB, "cookie-b", mid};
        a->init(infoA, &listenerA);
        b->init(infoB, &listenerB);
        // A non-const copy, because keyA and keyB are const members. Each object is told of the
        // other's key: a gets keyB, b gets keyA.
        kelo::video::UserKey other = keyB;
        a->addUser(other, 1, true);
        other = keyA;
        b->addUser(other, 1, true);
    }
    // Both objects leave before either is released. The body runs ahead of member destruction, so
    // the listeners, the service and the proxy still exist during these calls.
    ~TwoMemberSession() {
        a->leaveSession();
        b->leaveSession();
        kelo::video::SightkitFactory::ReleaseSightkitInterface(b);
        kelo::video::SightkitFactory::ReleaseSightkitInterface(a);
        unsetenv("KELO_CAMERA_SOURCE");
        unsetenv("KELO_CAPTURER");
    }
    // A copy would hold the same two raw pointers and release them a second time.
    TwoMemberSession(const TwoMemberSession&) = delete;
    TwoMemberSession& operator=(const TwoMemberSession&) = delete;

    // Kept out of the constructor, so both objects are initialised and know each other before
    // either joins.
    void join() {
        a->joinSession(mid);
        b->joinSession(mid);
    }

    // Order matters: members are built top down and destroyed bottom up, so the proxy is there
    // first and outlives the service that was given its port.
    FakeVideoProxy proxy;
    FakeSessionService service;
    const kelo::video::UserKey keyA;
    const kelo::video::UserKey keyB;
    const uint64_t mid;
    QuietVideoListener listenerA;
    QuietVideoListener listenerB;
    kelo::video::ISightkit* a = nullptr;
    kelo::video::ISightkit* b = nullptr;
};

} // namespace kelo::test
