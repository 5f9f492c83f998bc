// Two engines talk through the fake proxy over 127.0.0.1.
#include "support/fake_audio_proxy.h"

#include "audio_proxy_link.h"
#include "tonelink_mgr.h"

#include <tonelink/tonelink.h>

#include <peerway/peerway.h>

#include <norvicore/proto_my_info.h>
#include <norvicore/worker.h>

#include "support/threads.h"
#include "support/log_capture.h"
#include "support/manual_clock.h"

#include <gtest/gtest.h>

#include <dirent.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace tonelink {
using kelo::test::threadCount;
using kelo::test::threadCountSettlesAt;

namespace {

using kelo::test::waitUntil;
using kelo::video::ITonelink;
using kelo::video::ITonelinkListener;
using kelo::video::TonelinkFactory;
using kelo::video::UserKey;

// Checks the audio engine against a fake proxy on loopback: two joined engines exchange, lose,
// refuse and renumber frames, while later cases drive a proxy link by hand or by a manual clock. A
// frame goes from one engine over UDP through the proxy to the other, whose callbacks fill a
// RecordingListener that the test thread polls with waitUntil. An engine is found by its integer
// id and goes on calling its listener, so the fixtures release their ids before listeners and
// proxy are destroyed. The peer transport is set by a static call, so each fixture switches it off
// and puts it back to Udp.
constexpr uint64_t kLinkSid = 55;
const UserKey kLinkKeyA(1001, 7, 1);
const UserKey kLinkKeyB(1002, 7, 1);

struct Frame {
    uint64_t stamp;
    uint64_t uid;
    uint16_t appid;
    uint32_t seq;
    std::string payload;
    uint32_t flags;
};

// Callbacks and the test thread share this object: the counters are atomic, and the containers and
// refusal settings are guarded by lock.
class RecordingListener : public ITonelinkListener {
public:
    void onMPConnected() override { ++connected; }
    void onMPDisconnected() override { ++disconnected; }
    void onReserved() override {}
    // Adds up the reported values instead of counting calls, so a total of 1 after one leave also
    // checks the value passed.
    void onLeaveFinished(int value) override { leaves += value; }
    void onNetStatus(int) override {}
    bool onAudioData(uint64_t stamp, const UserKey& from, uint32_t seq, const char* data, int len,
                     uint32_t flags) override {
        std::lock_guard<std::mutex> guard(lock);
        const std::string payload(data, static_cast<size_t>(len));
        // Noted before the decision to refuse, so calls holds each delivery attempt while frames
        // holds just the accepted ones.
        calls.push_back(payload);
        // A payload in refused is turned down each time it comes; refuseNext turns down the next
        // so many frames whatever they hold, one being used up per refusal.
        if (refused.count(payload) != 0 || refuseNext > 0) {
            refuseNext = refuseNext > 0 ? refuseNext - 1 : 0;
            return false;
        }
        frames.push_back({stamp, from.uid, from.appid, seq, payload, flags});
        return true;
    }
    // Hands out a copy, so the caller can walk through it without the lock while more frames
    // arrive.
    std::vector<Frame> taken() {
        std::lock_guard<std::mutex> guard(lock);
        return frames;
    }
    std::vector<std::string> allCalls() {
        std::lock_guard<std::mutex> guard(lock);
        return calls;
    }
    // Takes the lock through taken(), so it must not be called with the lock held: std::mutex is
    // not recursive.
    bool has(const std::string& payload) {
        for (const Frame& f : taken())
            if (f.payload == payload)
                return true;
        return false;
    }

    std::atomic<int> connected{0};
    std::atomic<int> disconnected{0};
    std::atomic<int> leaves{0};
    std::mutex lock;
    std::set<std::string> refused;
    int refuseNext = 0;
    std::vector<Frame> frames;
    std::vector<std::string> calls;
};


class TransportTest : public ::testing::Test {
protected:
    // The proxy path alone: no copy of a frame comes over the peer path.
    TransportTest() { kelo::video::PeerwayFactory::SetTransport(kelo::video::PeerwayTransport::Off); }
    // The body of a destructor runs before the members are destroyed, so the engines are gone
    // while the listeners and the proxy they use still exist. Both ids are released whichever of
    // them the test created.
    ~TransportTest() override {
        TonelinkFactory::ReleaseTonelinkInterface(1);
        TonelinkFactory::ReleaseTonelinkInterface(2);
        kelo::video::PeerwayFactory::SetTransport(kelo::video::PeerwayTransport::Udp);
    }

    ITonelink* join(int id, RecordingListener& listener, const UserKey& key) {
        ITonelink* link = TonelinkFactory::CreateTonelinkInterface(id, &listener);
        link->init(key);
        // Taken before the join, so a listener that was connected earlier must see one more
        // connect and an old count does not end the wait.
        const int before = listener.connected;
        link->joinSession(kLinkSid, key, proxy.ip(), proxy.port());
        // An EXPECT, because gtest's ASSERT macros return without a value and cannot be used in a
        // function that returns one.
        EXPECT_TRUE(waitUntil([&] { return listener.connected > before; }));
        return link;
    }

    // Both members joined, known to each other and to the proxy (which learns a member from
    // its first keep-alive).
    void joinBoth() {
        a = join(1, listenerA, kLinkKeyA);
        b = join(2, listenerB, kLinkKeyB);
        a->addUser(kLinkKeyB);
        b->addUser(kLinkKeyA);
        // Without this wait a frame could reach the proxy before it has a port to forward to. A
        // failed ASSERT here leaves joinBoth, not the test that called it.
        ASSERT_TRUE(waitUntil([&] { return proxy.clientPort(kLinkKeyA.uid) != 0 && proxy.clientPort(kLinkKeyB.uid) != 0; }));
    }

    test::FakeAudioProxy proxy;
    RecordingListener listenerA;
    RecordingListener listenerB;
    ITonelink* a = nullptr;
    ITonelink* b = nullptr;
};

TEST_F(TransportTest, TwoMembersExchangeFramesByteForByte) {
    // The program's app id differs from the one the members joined with: a delivered frame's
    // key carries the program's.
    const uint16_t savedAppId = ProtoMyInfo::instance()->getAppid();
    ProtoMyInfo::instance()->setAppid(42);
    // Puts the app id back from a destructor, so it also happens when an ASSERT below returns
    // early; otherwise later tests would run with 42.
    struct Restore {
        uint16_t appId;
        ~Restore() { ProtoMyInfo::instance()->setAppid(appId); }
    } restore{savedAppId};
    joinBoth();
    // The explicit length keeps the leading zero byte, at which a plain C string would end: 4
    // escaped bytes plus the 6 of " frame" make 10. The space also ends the last escape, since an
    // f right after it would be read as another hex digit.
    const std::string binary("\x00\x01\xff\x80 frame", 10);
    a->sendAudio(123456789, binary.data(), static_cast<int>(binary.size()), 0x20);
    b->sendAudio(987654321, "from b", 6, 0x3);
    ASSERT_TRUE(waitUntil([&] { return listenerB.has(binary) && listenerA.has("from b"); }));

    const Frame atB = listenerB.taken().back();
    EXPECT_EQ(atB.payload, binary);
    EXPECT_EQ(atB.stamp, 123456789u);
    EXPECT_EQ(atB.uid, kLinkKeyA.uid);
    EXPECT_EQ(atB.appid, 42u);
    EXPECT_EQ(atB.seq, 1u);
    EXPECT_EQ(atB.flags, 0x20u);
    const Frame atA = listenerA.taken().back();
    EXPECT_EQ(atA.stamp, 987654321u);
    EXPECT_EQ(atA.uid, kLinkKeyB.uid);
    EXPECT_EQ(atA.appid, 42u);
    EXPECT_EQ(atA.flags, 0x3u);
    EXPECT_NE(b->getStatInfo().find("tonelink.audio.packets"), std::string::npos);
}

TEST_F(TransportTest, LostPacketIsRecoveredByAResendRequest) {
    joinBoth();
    // Set before sending: "third" is A's third frame after the join and so carries number 3. With
    // "fourth" behind it, B sees 2 followed by 4.
    proxy.dropAudio(kLinkKeyA.uid, 3);
    a->sendAudio(5, "first", 5, 0);
    a->sendAudio(10, "second", 6, 0);
    a->sendAudio(20, "third", 5, 0); // dropped on its first way
    a->sendAudio(30, "fourth", 6, 0);
    ASSERT_TRUE(waitUntil([&] { return listenerB.has("third") && listenerB.has("fourth"); }));

    // A lower bound, as the request may be repeated before the resent packet gets through.
    EXPECT_GE(proxy.resendRequests(kLinkKeyB.uid), 1u);
    for (const Frame& f : listenerB.taken()) {
        if (f.payload == "third") {
            EXPECT_EQ(f.seq, 3u);
            EXPECT_EQ(f.stamp, 20u);
            // The flag shows that the frame came by the resend, while number and stamp must still
            // be those of the first sending.
            EXPECT_NE(f.flags & protocol::audio::kAudioResendFlag, 0u);
        }
    }
}

TEST_F(TransportTest, DatagramsFromAnyoneButTheProxyAreIgnored) {
    joinBoth();
    // The port the proxy learned for B lets the forged datagram go straight to B's socket, past
    // the proxy.
    const uint16_t portOfB = proxy.clientPort(kLinkKeyB.uid);
    ASSERT_NE(portOfB, 0);

    // Names A's session, uid and dt, so it is not turned away for coming from an unknown member.
    // It takes number 2 because the genuine frame will get 1.
    protocol::audio::PAPAudioStream forged;
    forged.sid = kLinkSid;
    forged.uid = kLinkKeyA.uid;
    forged.dt = kLinkKeyA.dt;
    forged.seq = 2;
    forged.payload = "forged";
    forged.payloadLen = 6;
    const std::string datagram = protocol::audio::packDatagram(forged.uri, forged, 7);
    const int intruder = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in to = test::FakeAudioProxy::loopback(portOfB);
    ::sendto(intruder, datagram.data(), datagram.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof(to));
    ::close(intruder);

    // Sent after the forged datagram, so its arrival marks a point at which the check for "forged"
    // means something and is not merely too early.
    a->sendAudio(40, "genuine", 7, 0);
    ASSERT_TRUE(waitUntil([&] { return listenerB.has("genuine"); }));
    EXPECT_FALSE(listenerB.has("forged"));
}

TEST_F(TransportTest, NothingIsSentOutsideASessionAndNumbersRestartAfterALeave) {
    ITonelink* early = TonelinkFactory::CreateTonelinkInterface(1, &listenerA);
    early->init(kLinkKeyA);
    early->sendAudio(1, "before join", 11, 0);
    joinBoth();
    // Creating id 1 again inside joinBoth gives back the same engine, so the frame sent before the
    // join did go to the engine that joined.
    EXPECT_EQ(a, early);
    a->sendAudio(1, "joined", 6, 0);
    ASSERT_TRUE(waitUntil([&] { return listenerB.has("joined"); }));
    EXPECT_EQ(listenerB.taken().front().seq, 1u); // the frame before the join never went

    a->leaveSession();
    // Checked without a wait: the callback must have come by the time leaveSession returns. The
    // proxy's count below needs one, as that message crosses the network.
    EXPECT_EQ(listenerA.leaves, 1);
    EXPECT_TRUE(waitUntil([&] { return proxy.leaves(kLinkKeyA.uid) == 1; }));
    a->sendAudio(2, "after leave", 11, 0);
    a->joinSession(kLinkSid, kLinkKeyA, proxy.ip(), proxy.port());
    ASSERT_TRUE(waitUntil([&] { return listenerA.connected == 2; }));
    a->sendAudio(3, "rejoined", 8, 0);
    ASSERT_TRUE(waitUntil([&] { return listenerB.has("rejoined"); }));
    // The numbering starts over at 1, and B must accept that number although "joined" already used
    // it.
    EXPECT_EQ(listenerB.taken().back().seq, 1u);
    EXPECT_FALSE(listenerB.has("after leave"));
    // Looks at what the proxy received from A, so a frame that was sent but not delivered to B
    // would show up too.
    for (const auto& sent : proxy.audio(kLinkKeyA.uid))
        EXPECT_NE(sent.payload, "after leave");
}

TEST_F(TransportTest, RefusedFramesAreDeliveredAgainAndDroppedAfterThreeMoreRefusals) {
    joinBoth();
    {
        // The engine's callbacks read these settings from another thread, so they are changed
        // under the listener's lock.
        std::lock_guard<std::mutex> guard(listenerB.lock);
        listenerB.refuseNext = 1;
    }
    a->sendAudio(1, "r1", 2, 0); // refused, queued
    a->sendAudio(2, "r2", 2, 0); // taken, then r1 again
    ASSERT_TRUE(waitUntil([&] { return listenerB.has("r1"); }));
    std::vector<Frame> frames = listenerB.taken();
    ASSERT_GE(frames.size(), 2u);
    // The refused frame does not hold up the next one: r2 is taken first, and r1 is offered again
    // after it, which gives the order r2, r1.
    EXPECT_EQ(frames[frames.size() - 2].payload, "r2");
    EXPECT_EQ(frames.back().payload, "r1");

    {
        std::lock_guard<std::mutex> guard(listenerB.lock);
        listenerB.refused.insert("stuck");
    }
    a->sendAudio(3, "stuck", 5, 0);
    // Each accepted frame brings "stuck" round again: once on arrival, then after n1, n2 and n3,
    // which makes 4 attempts. Waiting for n4 before counting lets the retry that follows n3
    // finish.
    for (const char* next : {"n1", "n2", "n3", "n4"}) {
        a->sendAudio(4, next, 2, 0);
        ASSERT_TRUE(waitUntil([&] { return listenerB.has(next); }));
    }
    int attempts = 0;
    for (const std::string& call : listenerB.allCalls())
        attempts += call == "stuck" ? 1 : 0;
    EXPECT_EQ(attempts, 4); // the first delivery and three more
}

TEST_F(TransportTest, SecondCreationKeepsTheFirstListener) {
    RecordingListener other;
    ITonelink* first = TonelinkFactory::CreateTonelinkInterface(1, &listenerA);
    EXPECT_EQ(TonelinkFactory::CreateTonelinkInterface(1, &other), first);
    first->joinSession(kLinkSid, kLinkKeyA, proxy.ip(), proxy.port());
    ASSERT_TRUE(waitUntil([&] { return listenerA.connected == 1; }));
    // Read after listenerA has been told of the connect, so the zero is not just a matter of
    // looking too soon.
    EXPECT_EQ(other.connected, 0);
}

TEST_F(TransportTest, JoinWithoutSidOrUidChangesNothing) {
    ITonelink* link = TonelinkFactory::CreateTonelinkInterface(1, &listenerA);
    link->joinSession(0, kLinkKeyA, proxy.ip(), proxy.port());
    link->joinSession(kLinkSid, UserKey(0, 7, 1), proxy.ip(), proxy.port());
    link->sendAudio(1, "x", 1, 0);
    // There is no event to wait for when nothing should happen, so a fixed pause gives a wrongly
    // started connect time to show.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(listenerA.connected, 0);
    EXPECT_TRUE(proxy.audio(kLinkKeyA.uid).empty());
}

TEST_F(TransportTest, RepeatedSessionsLeaveNoThreadBehind) {
    // The fixture's proxy already exists here, so the threads it runs are part of the baseline.
    const size_t baseline = threadCount();
    for (int round = 0; round < 8; ++round) {
        // Lives for one round, so the engine must be released before the round ends or it would
        // call a destroyed listener.
        RecordingListener listener;
        ITonelink* link = join(1, listener, kLinkKeyA);
        link->sendAudio(1, "x", 1, 0);
        // The two conditions mix the ways to end a session: rounds 0 and 6 leave and reset, 2 and
        // 4 just leave, 3 just resets, and 1, 5 and 7 go straight to the release.
        if (round % 2 == 0)
            link->leaveSession();
        if (round % 3 == 0)
            link->reset();
        TonelinkFactory::ReleaseTonelinkInterface(1);
    }
    EXPECT_TRUE(threadCountSettlesAt(baseline));
    // Rounds 0, 2, 4 and 6 leave explicitly, which gives at least 4; a reset or release may add
    // more.
    EXPECT_GE(proxy.leaves(kLinkKeyA.uid), 4u);
}

// From the start (a member alone) the socket sleeps as long as the member count says.
TEST(SessionMembers, SocketSleepFollowsTheMemberCount) {
    RecordingListener listener;
    TonelinkMgr mgr(9, &listener);
    const std::vector<std::pair<int, int>> steps = {{0, 10}, {2, 10}, {4, 5}, {7, 2}, {8, 1}, {3, 5}, {0, 10}};
    // Carried from step to step, so each count is reached by adding or removing the difference.
    // Going from 8 to 3 removes uids 2007 down to 2003, the last added first.
    int members = 0;
    for (const auto& step : steps) {
        for (; members < step.first; ++members)
            mgr.addUser(UserKey(2000 + members, 7, 1));
        for (; members > step.first; --members)
            mgr.removeUser(UserKey(2000 + members - 1, 7, 1));
        // Read at once, so the new delay must be in place when addUser or removeUser returns; no
        // session is needed for it.
        EXPECT_EQ(mgr.link()->socketDelay(), step.second) << "members=" << step.first;
    }
}

// The proxy link on a worker that runs its tasks when the test says so.
class HeldWorker : public IWorker {
public:
    ~HeldWorker() override { clear(); }
    int startWorker() override { return 0; }
    void setPriority(int) override {}
    void stopWorker() override {}
    void stopWorkerForBlockedThread() override {}
    // Takes ownership: a task is deleted after it ran in runAll(), or unrun in clear().
    void post(IProtoTask* task) override { tasks.push_back(task); }
    // Timed tasks are not kept, so no timer fires in a test that uses this worker.
    void postDelay(TimerTask*) override {}
    void remove(IProtoTask*) override {}
    void clear() override {
        for (IProtoTask* task : tasks)
            delete task;
        tasks.clear();
    }
    std::string name() const override { return "held"; }
    void runAll() {
        std::vector<IProtoTask*> now;
        // The list is taken over first, so a task posted by a running one waits for the next
        // runAll() and cannot disturb this loop.
        now.swap(tasks);
        for (IProtoTask* task : now) {
            task->run();
            delete task;
        }
    }
    std::vector<IProtoTask*> tasks;
};

// Accepts each frame and notes its uid and number in order of delivery. It needs no lock, since
// the test calls both onData and runAll on its own thread.
class FrameOwner : public ITonelinkLinkOwner, public ISelfStatusListener {
public:
    void onMPConnected() override {}
    void onMPDisconnected() override {}
    bool onAudioFrame(uint64_t, const UserKey& from, uint32_t seq, const char*, int, uint32_t) override {
        frames.emplace_back(from.uid, seq);
        return true;
    }
    void countStat(const UserKey&, const char*) override {}
    void proxyAddress(uint32_t& ip, uint16_t& port) override {
        ip = 0;
        port = 0;
    }
    void onSelfStatus(int) override {}
    std::vector<std::pair<uint64_t, uint32_t>> frames;
};

// The audio the socket takes in one pass reaches the engine through one task of the worker, in
// order; what arrives after the worker took it comes with the next task, and audio whose task was
// dropped unrun (the worker stopped) is dropped with it, the next audio posting a task again.
TEST(SessionMembers, AudioArrivingTogetherGoesToTheWorkerInOneTask) {
    HeldWorker worker;
    FrameOwner owner;
    auto quality = std::make_shared<TonelinkEQMgr>(&owner);
    std::shared_ptr<TonelinkProxyLink> link = TonelinkProxyLink::create(&worker, &owner, quality);
    link->setSidAndUserKey(kLinkSid, kLinkKeyA);
    // Packs a real datagram and hands it to onData, where the socket would deliver it, so the test
    // decides exactly what arrives between two runs of the worker.
    const auto arrive = [&](uint64_t uid, uint32_t seq) {
        protocol::audio::PAPAudioStream audio;
        audio.sid = kLinkSid;
        audio.uid = uid;
        audio.dt = 1;
        audio.seq = seq;
        audio.payload = "opus";
        audio.payloadLen = 4;
        const std::string datagram = protocol::audio::packDatagram(protocol::audio::PAPAudioStream::uri, audio, 7);
        link->onData(datagram.data(), static_cast<int>(datagram.size()));
    };
    using Frames = std::vector<std::pair<uint64_t, uint32_t>>;
    arrive(2001, 1);
    arrive(2002, 1);
    arrive(2001, 2);
    arrive(2002, 2);
    arrive(2001, 3);
    // Five datagrams from two senders share one task. The frames must then come out in order of
    // arrival, not grouped by sender.
    EXPECT_EQ(worker.tasks.size(), 1u);
    worker.runAll();
    EXPECT_EQ(owner.frames, (Frames{{2001, 1}, {2002, 1}, {2001, 2}, {2002, 2}, {2001, 3}}));

    arrive(2002, 3);
    ASSERT_EQ(worker.tasks.size(), 1u);
    // Deletes the waiting task unrun, as a stopping worker would. If the link still believed a
    // task was pending, the next audio would post none and the link would stay mute.
    worker.clear();
    arrive(2001, 4);
    ASSERT_EQ(worker.tasks.size(), 1u);
    worker.runAll();
    EXPECT_EQ(owner.frames.back(), std::make_pair(uint64_t{2001}, uint32_t{4}));
    // Five frames from the first task and one from the last: number 3 of 2002 went with the
    // dropped task and must not turn up later.
    EXPECT_EQ(owner.frames.size(), 6u);
    // The link was given plain pointers to worker and owner, so it is closed while both are alive.
    // They are declared before it and so are destroyed after it.
    link->close();
}

// ---------------------------------------------------------------------------------------------
// Rules of seconds, on the manual clock.

// The proxy link alone, as in TransportTest.
class LinkTimingTest : public ::testing::Test {
protected:
    LinkTimingTest() { kelo::video::PeerwayFactory::SetTransport(kelo::video::PeerwayTransport::Off); }
    ~LinkTimingTest() override {
        TonelinkFactory::ReleaseTonelinkInterface(3);
        kelo::video::PeerwayFactory::SetTransport(kelo::video::PeerwayTransport::Udp);
    }

    // Moves the clock and gives the worker a moment of real time to scan its timers.
    void step(uint64_t ms) {
        clock.advance(ms);
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
    }

    kelo::test::ManualClock clock;
    kelo::test::LogCapture log;
    test::FakeAudioProxy proxy;
    RecordingListener listener;
};

TEST_F(LinkTimingTest, SilentProxyIsAnErrorAfterFourSecondsAndTheLinkComesBack) {
    ITonelink* link = TonelinkFactory::CreateTonelinkInterface(3, &listener);
    link->joinSession(kLinkSid, kLinkKeyA, proxy.ip(), proxy.port());
    ASSERT_TRUE(waitUntil([&] { return listener.connected == 1; }));
    clock.advance(1001);
    // The silence must not begin before this answer is out, because the four seconds are measured
    // from it.
    ASSERT_TRUE(waitUntil([&] { return proxy.keepAliveAnswers(kLinkKeyA.uid) == 1; })); // the answer went back
    proxy.setSilent(true);

    // Silence stops the answers but not the proxy's counting. Waiting for each keep-alive before
    // moving the clock again keeps the ticks one by one; the three steps add up to 3003 ms.
    for (uint32_t tick = 2; tick <= 4; ++tick) {
        clock.advance(1001);
        ASSERT_TRUE(waitUntil([&] { return proxy.keepAlives(kLinkKeyA.uid) == tick; }));
    }
    step(60); // a reconnect timer, if one were armed, would fire now
    EXPECT_EQ(listener.connected, 1);

    // With the 60 ms step above, the clock now stands 3003 + 60 + 1001 = 4064 ms past the last
    // answer, just over the limit.
    clock.advance(1001); // 4 s without an answer
    ASSERT_TRUE(waitUntil([&] { return proxy.keepAlives(kLinkKeyA.uid) == 5; }));
    proxy.setSilent(false);
    // The clock is moved inside the wait because the test cannot tell when the reconnect timer is
    // armed; small steps go on until it has fired and the link is up.
    ASSERT_TRUE(waitUntil([&] {
        clock.advance(60);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return listener.connected == 2;
    }));
    // A link that comes back within its retries reports a second connect but no disconnect.
    EXPECT_EQ(listener.disconnected, 0);
    // The count goes on from the old connection, so the test looks for growth, which shows that
    // keep-alives run again after the reconnect.
    const uint32_t before = proxy.keepAlives(kLinkKeyA.uid);
    clock.advance(1001);
    EXPECT_TRUE(waitUntil([&] { return proxy.keepAlives(kLinkKeyA.uid) > before; }));
}

TEST_F(LinkTimingTest, ThreeFailedAttemptsEndInOneDisconnect) {
    // The clock moves only once an attempt has been handled and its retry armed (the retry's
    // interval runs from the clock at arming), so each retry is timed from it.
    auto attemptsHandled = [&](size_t n) {
        // The three log lines together show that an attempt was made, its link closed and the next
        // one scheduled. The close count runs one ahead of the other two.
        return waitUntil([&] {
            return log.count("tonelink reconnect") == n && log.count("TonelinkProxyLink link, close link") == n + 1 &&
                   log.count("next attempt in") == n;
        });
    };
    ITonelink* link = TonelinkFactory::CreateTonelinkInterface(3, &listener);
    link->joinSession(kLinkSid, kLinkKeyA, proxy.ip(), 0); // no port: every attempt fails at once
    ASSERT_TRUE(attemptsHandled(1));
    // A worker scans its timers at most once per 10 ms of the clock: steps are 20 ms or more.
    step(980);
    EXPECT_EQ(log.count("tonelink reconnect"), 1u);
    step(40); // the retry after 1000 ms
    ASSERT_TRUE(attemptsHandled(2));
    step(2960);
    EXPECT_EQ(log.count("tonelink reconnect"), 2u);
    EXPECT_EQ(listener.disconnected, 0);
    step(60); // the retry after 3000 ms, the third failure
    // Waits for the callback instead of attemptsHandled(), since the third failure ends the
    // retries and the helper expects a further one to be announced.
    EXPECT_TRUE(waitUntil([&] { return listener.disconnected == 1; }));
    // Another 20 seconds on the clock, far beyond both delays, must bring neither a fourth attempt
    // nor a second disconnect.
    for (int i = 0; i < 4; ++i)
        step(5001);
    EXPECT_EQ(log.count("tonelink reconnect"), 3u);
    EXPECT_EQ(listener.disconnected, 1);
    EXPECT_EQ(listener.connected, 0);
}

} // namespace
} // namespace tonelink
