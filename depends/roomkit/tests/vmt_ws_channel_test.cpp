/*
 * Exercises the event channel of a meeting against a fake room server: delivery, acknowledgement,
 * pings, reconnecting, starting and stopping. The fixture points the channel's settings at that
 * server, and the channel hands each new event to a recorder from its own threads, so a test
 * pushes frames and then polls with waitUntil instead of reading at once. Timed behaviour follows
 * a manual clock that moves only when a test advances it, while the loop itself runs in real time.
 * The last test puts the same channel inside the manager to check the meeting filter there.
 */
#include "vmt_ws_channel.h"

#include <gtest/gtest.h>

#include <dirent.h>

#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <norvicore/text_util.h>

#include "support/threads.h"
#include "support/fake_room_ws.h"
#include "support/log_capture.h"
#include "support/manual_clock.h"
#include "locked_listener.h"
#include "vmt_context.h"
#include "vmt_mgr.h"

using kelo::test::threadCount;
using kelo::test::threadCountSettlesAt;

namespace vmt_ws_channel_test {

using kelo::test::FakeRoomEvent;
using kelo::test::FakeRoomWs;
using kelo::test::waitUntil;

constexpr uint64_t kMid = 4242;
constexpr uint64_t kUid = 77;
// Tests search the captured log for this text, so it must be distinctive enough never to turn up
// there by chance.
constexpr const char* kCookie = "cookie-value-never-logged";

// Callers vary only the id, the meeting and the type; data, device and stamp keep the defaults of
// FakeRoomEvent.
FakeRoomEvent roomEvent(uint64_t id, uint64_t mid = kMid, uint32_t type = 2) {
    FakeRoomEvent event;
    event.id = id;
    event.uid = 5;
    event.dt = 1;
    event.mid = mid;
    event.event = type;
    return event;
}


// Keeps copies of the events the channel hands on; called on the channel's threads.
class EventRecorder {
public:
    void add(const VmtEventItem& item) {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_events.push_back(item);
    }
    // Returns a copy made under the lock, so a test can index it while the channel is still adding
    // events.
    std::vector<VmtEventItem> events() const {
        std::lock_guard<std::mutex> guard(m_mutex);
        return m_events;
    }
    // Takes the lock only through events(). Locking here as well would deadlock, because
    // std::mutex is not recursive.
    std::size_t size() const { return events().size(); }

private:
    mutable std::mutex m_mutex;
    std::vector<VmtEventItem> m_events;
};

class VmtWsChannelTest : public ::testing::Test {
protected:
    // The websocket goes to the fake server by way of the settings, not by way of the target's
    // server address. The short poll and sleep times keep loop passes brief, which letLoopRun()
    // and the waits depend on.
    VmtWsChannelTest() : m_context("127.0.0.1") {
        m_context.setMid(kMid);
        m_settings.websocketScheme = "ws";
        m_settings.websocketHost = m_server.hostPort();
        m_settings.pollMs = 10;
        m_settings.passSleepMs = 5;
    }

    // The sink captures the fixture and the channel uses m_context, so a channel has to be gone
    // before the fixture is. A unique_ptr local to the test body ensures that.
    std::unique_ptr<VmtThread> makeChannel() {
        return std::make_unique<VmtThread>(
            m_context, [this](VmtEventItem& item) { m_recorder.add(item); }, m_settings);
    }

    // The 3 is the device type that acknowledgements carry back as "dt". The server address feeds
    // the UDP endpoint, so the default need not lead to anything that answers.
    VmtChannelTarget target(uint64_t mid = kMid, const std::string& server = "127.0.0.1:9") const {
        return VmtChannelTarget{mid, kUid, 3, kCookie, "device-1", server};
    }

    // Starts the channel and waits for its first session and first ping.
    void startConnected(VmtThread& channel) {
        // Counting from the sessions seen so far lets the wait recognise a new session even if the
        // server has had others. A failed ASSERT leaves only this helper; the calling test goes
        // on.
        const std::size_t sessions = m_server.sessions();
        channel.start(target());
        ASSERT_TRUE(waitUntil([&] { return m_server.sessions() == sessions + 1; }));
        ASSERT_TRUE(waitUntil([&] { return !m_server.frames("ping").empty(); }));
    }

    // Lets the loop run a few passes on the real clock, for checks that something did not happen.
    static void letLoopRun() { std::this_thread::sleep_for(std::chrono::milliseconds(60)); }

    kelo::test::ManualClock m_clock;
    kelo::test::LogCapture m_log;
    FakeRoomWs m_server;
    VmtContext m_context;
    VmtChannelSettings m_settings;
    EventRecorder m_recorder;
};

TEST_F(VmtWsChannelTest, EventsArriveInOrderAndEachIsAcknowledged) {
    auto channel = makeChannel();
    startConnected(*channel);

    // Placed inside the second event's data, so the test can prove two things at once: the data
    // arrives unchanged at the sink, and the log does not show the password.
    const std::string password = "pw-never-logged";
    const std::vector<FakeRoomEvent> sent = {
        {11, 5, 1, kMid, 2, R"({"uid":5,"name":"Ann"})", "dev-a", 1700000000001},
        {12, 6, 2, kMid, 65, R"({"uid":6,"password":")" + password + R"("})", "dev-b", 1700000000002},
        {13, 5, 1, kMid, 3, "", "dev-a", 1700000000003},
    };
    for (const FakeRoomEvent& event : sent) {
        ASSERT_TRUE(m_server.pushEvent(event));
    }
    // The recorder is filled on another thread; indexing got before all three events are in would
    // read past its end.
    ASSERT_TRUE(waitUntil([&] { return m_recorder.size() == sent.size(); }));
    const std::vector<VmtEventItem> got = m_recorder.events();
    for (std::size_t i = 0; i < sent.size(); ++i) {
        EXPECT_EQ(got[i].id, sent[i].id);
        EXPECT_EQ(got[i].uid, sent[i].uid);
        EXPECT_EQ(got[i].dt, sent[i].dt);
        EXPECT_EQ(got[i].mid, sent[i].mid);
        EXPECT_EQ(got[i].event, sent[i].event);
        EXPECT_EQ(got[i].data, sent[i].data);
        EXPECT_EQ(got[i].device, sent[i].device);
        EXPECT_EQ(got[i].stamp, sent[i].stamp);
    }

    // Acknowledgements are waited for separately, since a recorded event does not prove that its
    // acknowledgement has reached the server.
    ASSERT_TRUE(waitUntil([&] { return m_server.acks().size() == 3; }));
    EXPECT_EQ(m_server.acks(), (std::vector<uint64_t>{11, 12, 13}));
    // The acknowledgement identifies the receiving user and device from the start target, not the
    // sender: uid is 77 although event 11 came from uid 5.
    const Json::Value ack = m_server.frames("event_ack").front().inner;
    EXPECT_EQ(ack["uid"].asUInt64(), kUid);
    EXPECT_EQ(ack["dt"].asInt(), 3);
    EXPECT_EQ(ack["cookie"].asString(), kCookie);
    EXPECT_EQ(ack["device"].asString(), "device-1");
    EXPECT_EQ(ack["mid"].asUInt64(), kMid);
    EXPECT_TRUE(m_server.problems().empty());

    // The frames are logged, without the meeting password or the cookie, in clear or in Base64.
    EXPECT_TRUE(m_log.contains("vmt websocket message"));
    EXPECT_FALSE(m_log.contains(password));
    EXPECT_FALSE(m_log.contains(kCookie));
    // Twelve Base64 characters stand for exactly nine bytes, so this prefix does not depend on
    // what follows the password's first nine characters.
    EXPECT_FALSE(m_log.contains(Base64Helper::encode(password).substr(0, 12)));
}

TEST_F(VmtWsChannelTest, RepeatedEventsAreAcknowledgedButHandedOnOnce) {
    auto channel = makeChannel();
    startConnected(*channel);
    // Five pushes with three distinct ids: 21, 22 and 23 are handed on, while the second 21 and
    // the second 22 are only acknowledged and logged.
    for (uint64_t id : {21, 22, 21, 23, 22}) {
        ASSERT_TRUE(m_server.pushEvent(roomEvent(id, kMid)));
    }
    // The fifth acknowledgement marks the end of the work. The repeats add nothing to the
    // recorder, so its size alone could not show that they had been handled.
    ASSERT_TRUE(waitUntil([&] { return m_server.acks().size() == 5; }));
    const std::vector<VmtEventItem> got = m_recorder.events();
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0].id, 21u);
    EXPECT_EQ(got[1].id, 22u);
    EXPECT_EQ(got[2].id, 23u);
    EXPECT_EQ(m_log.count("event already handled"), 2u);

    // A new start is a new meeting: its ids are new.
    channel->start(target(kMid + 1));
    ASSERT_TRUE(waitUntil([&] { return m_server.sessions() == 2; }));
    ASSERT_TRUE(m_server.pushEvent(roomEvent(21, kMid + 1)));
    EXPECT_TRUE(waitUntil([&] { return m_recorder.size() == 4; }));
}

TEST_F(VmtWsChannelTest, MalformedFramesAreDroppedAndOddEventsStillAcknowledged) {
    auto channel = makeChannel();
    startConnected(*channel);
    const std::string pingAck = kelo::test::roomFrame("ping_ack", Json::Value(Json::objectValue));
    // Five frames: no JSON, no command, a ping answer, an event whose data is not Base64, and an
    // unknown command. Only the event is acknowledged, with id 0.
    for (const std::string& text : {std::string("not json"), std::string(R"({"data":"e30="})"), pingAck,
                                    std::string(R"({"command":"event","data":"%%%not-base64"})"),
                                    std::string(R"({"command":"mystery","data":""})")}) {
        ASSERT_TRUE(m_server.pushText(text));
    }
    // A good event after the bad frames proves that the connection and the loop survived them. Its
    // acknowledgement also shows that the earlier frames have been dealt with.
    ASSERT_TRUE(m_server.pushEvent(roomEvent(31, kMid)));
    ASSERT_TRUE(waitUntil([&] { return m_server.acks().size() == 2; }));
    // The undecodable event becomes a record of zeros (the manager drops it by its meeting id).
    EXPECT_EQ(m_server.acks(), (std::vector<uint64_t>{0, 31}));
    const std::vector<VmtEventItem> got = m_recorder.events();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].mid, 0u);
    EXPECT_EQ(got[1].id, 31u);
    EXPECT_EQ(m_log.count("invalid message"), 2u);
}

TEST_F(VmtWsChannelTest, PingsEveryTenSecondsWithTheCurrentMeeting) {
    auto channel = makeChannel();
    startConnected(*channel);
    std::vector<kelo::test::FakeRoomFrame> pings = m_server.frames("ping");
    // The manual clock has not moved since the start, so only the ping sent on connecting can
    // exist.
    ASSERT_EQ(pings.size(), 1u);
    EXPECT_EQ(pings[0].inner["tick"].asUInt(), 0u);
    EXPECT_EQ(pings[0].inner["mid"].asUInt64(), kMid);
    EXPECT_EQ(pings[0].inner["uid"].asUInt64(), kUid);
    EXPECT_EQ(pings[0].inner["cookie"].asString(), kCookie);

    // Changes the context and not the start target: the next ping must carry 4247, which shows
    // that the meeting id is read anew for each ping.
    m_context.setMid(kMid + 5);
    // The limit is inclusive: nothing is sent at 9999 ms, and the one further millisecond to 10000
    // brings the second ping, with tick 1.
    m_clock.advance(9999);
    letLoopRun();
    EXPECT_EQ(m_server.frames("ping").size(), 1u);
    m_clock.advance(1);
    ASSERT_TRUE(waitUntil([&] { return m_server.frames("ping").size() == 2; }));
    pings = m_server.frames("ping");
    EXPECT_EQ(pings[1].inner["tick"].asUInt(), 1u);
    EXPECT_EQ(pings[1].inner["mid"].asUInt64(), kMid + 5);

    m_clock.advance(10000);
    ASSERT_TRUE(waitUntil([&] { return m_server.frames("ping").size() == 3; }));
    EXPECT_EQ(m_server.frames("ping")[2].inner["tick"].asUInt(), 2u);
    EXPECT_TRUE(m_server.problems().empty());
    EXPECT_FALSE(m_log.contains(kCookie));
}

TEST_F(VmtWsChannelTest, ReconnectsWithGrowingBackOffAfterTheServerDrops) {
    auto channel = makeChannel();
    startConnected(*channel);
    // Refusal is switched on before the drop; in the other order a reconnect could slip in
    // between.
    m_server.refuseConnections(true);
    m_server.dropConnection();
    ASSERT_TRUE(waitUntil([&] { return m_log.contains("vmt websocket closed"); }));

    // Read only after the close has been logged, so the count is the base for the attempts that
    // follow.
    std::size_t attempts = m_server.attempts();
    // The delay must be exceeded, not just reached: after a clock step of 1000 ms nothing happens,
    // at 1001 ms the first attempt comes. The next waits are 3000, 5000, 7000 and 10000 ms, and
    // the repeated 10000 shows that the growth ends there.
    for (uint64_t interval : {1000, 3000, 5000, 7000, 10000, 10000}) {
        m_clock.advance(interval);
        letLoopRun();
        EXPECT_EQ(m_server.attempts(), attempts) << "too early after " << interval;
        m_clock.advance(1);
        EXPECT_TRUE(waitUntil([&] { return m_server.attempts() == attempts + 1; })) << "none after " << interval;
        attempts = m_server.attempts();
    }

    // A successful reconnect starts the back-off again at 1 s.
    m_server.refuseConnections(false);
    // The wait is still at its longest, 10 s, so the clock has to pass that before the now willing
    // server is tried.
    m_clock.advance(10001);
    ASSERT_TRUE(waitUntil([&] { return m_log.contains("reset successfully"); }));
    m_server.refuseConnections(true);
    m_server.dropConnection();
    ASSERT_TRUE(waitUntil([&] { return m_log.count("vmt websocket closed") == 2; }));
    attempts = m_server.attempts();
    // Had the back-off not been reset, the wait would still be 10 s and this 1001 ms step would
    // bring no attempt.
    m_clock.advance(1001);
    EXPECT_TRUE(waitUntil([&] { return m_server.attempts() == attempts + 1; }));
}

TEST_F(VmtWsChannelTest, AServerDownAtStartIsTriedAfterOneSecond) {
    m_server.refuseConnections(true);
    auto channel = makeChannel();
    channel->start(target());
    // The first attempt is made without any clock step; the retry then follows the same back-off
    // as after a drop.
    ASSERT_TRUE(waitUntil([&] { return m_server.attempts() == 1; }));
    letLoopRun();
    EXPECT_EQ(m_server.attempts(), 1u);
    m_server.refuseConnections(false);
    m_clock.advance(1001);
    ASSERT_TRUE(waitUntil([&] { return m_server.sessions() == 1; }));
    ASSERT_TRUE(m_server.pushEvent(roomEvent(41, kMid)));
    EXPECT_TRUE(waitUntil([&] { return m_server.acks() == std::vector<uint64_t>{41}; }));
}

TEST_F(VmtWsChannelTest, TakesTheUdpEndpointFromTheServerAddress) {
    auto channel = makeChannel();
    struct Case {
        std::string server;
        std::string host;
        uint16_t port;
    };
    // The order of the rows matters, because one channel runs through them all: the second row
    // gives no port and must keep 9001 from the first.
    const Case kCases[] = {
        {"10.0.0.5:9001", "10.0.0.5", 9001},
        {"10.0.0.6", "10.0.0.6", 9001},  // no port: the last one stays
        {"10.0.0.7:7000", "10.0.0.7", 7000},
    };
    for (const Case& c : kCases) {
        channel->start(target(kMid, c.server));
        EXPECT_EQ(channel->udpHost(), c.host) << c.server;
        EXPECT_EQ(channel->udpPort(), c.port) << c.server;
    }
    channel->stop();
    EXPECT_FALSE(channel->running());
}

TEST_F(VmtWsChannelTest, AnEmptyServerStartsNothing) {
    auto channel = makeChannel();
    channel->start(target(kMid, ""));
    EXPECT_TRUE(waitUntil([&] { return m_log.contains("ip is empty"); }));
    channel->stop();
    // The stop finds nothing to end, which shows that the refused start left no running state
    // behind.
    EXPECT_TRUE(m_log.contains("vmt websocket stop, not running"));
    EXPECT_EQ(m_server.attempts(), 0u);
}

TEST_F(VmtWsChannelTest, StopJoinsEveryThreadAndASecondStopFindsNothingRunning) {
    // Taken once the fixture exists, so threads its members may own are part of the baseline and
    // the later checks measure the channel alone.
    const std::size_t before = threadCount();
    auto channel = makeChannel();
    startConnected(*channel);
    channel->enableUdp(true);
    EXPECT_GT(threadCount(), before);

    channel->stop();
    EXPECT_FALSE(channel->running());
    EXPECT_TRUE(threadCountSettlesAt(before));
    // The spelling has to match the logged text letter for letter.
    EXPECT_TRUE(m_log.contains("vmt webscoket stop OK"));
    EXPECT_TRUE(waitUntil([&] { return !m_server.connected(); }));

    channel->stop();
    EXPECT_TRUE(m_log.contains("vmt websocket stop, not running"));
    // Destroying a channel that is already stopped must neither hang nor leave a thread.
    channel.reset();
    EXPECT_TRUE(threadCountSettlesAt(before));
}

TEST_F(VmtWsChannelTest, TheEventSinkMayStopTheChannel) {
    // The sink needs the channel, which does not exist yet while its constructor arguments are
    // made, so it goes through a pointer set right afterwards and before the start.
    VmtThread* self = nullptr;
    VmtThread channel(
        m_context,
        [&](VmtEventItem& item) {
            m_recorder.add(item);
            // Runs on a thread of the channel, which cannot join itself; the stop therefore has to
            // work without waiting for its own caller.
            self->stop();
        },
        m_settings);
    self = &channel;
    startConnected(channel);
    ASSERT_TRUE(m_server.pushEvent(roomEvent(71)));
    ASSERT_TRUE(waitUntil([&] { return !channel.running(); }));
    // The event during which the channel was stopped must still be acknowledged.
    EXPECT_TRUE(waitUntil([&] { return m_server.acks() == std::vector<uint64_t>{71}; }));

    // Starting again shows that a stop from inside leaves the channel reusable.
    channel.start(target());
    EXPECT_TRUE(waitUntil([&] { return m_server.sessions() == 2; }));
}

TEST_F(VmtWsChannelTest, StartsAndStopsManyTimesWithoutLeakOrHang) {
    const std::size_t before = threadCount();
    auto channel = makeChannel();
    channel->enableUdp(true);
    for (int round = 0; round < 40; ++round) {
        // Rounds 3, 7, 11 and so on start with an empty server. The different remainders mix empty
        // starts, live sessions, explicit stops, implicit stops and server drops in changing
        // combinations.
        const bool noServer = round % 4 == 3;
        channel->start(target(kMid, noServer ? "" : "127.0.0.1:9"));
        if (!noServer && round % 5 == 0) {
            // Reached in rounds 0, 5, 10, 20, 25 and 30; 15 and 35 are rounds with an empty
            // server. The other rounds go on at once, so stops can also hit a connection still
            // being made.
            ASSERT_TRUE(waitUntil([&] { return m_server.connected(); })) << round;
            m_server.pushEvent(roomEvent(static_cast<uint64_t>(100 + round), kMid));
        }
        if (round % 2 == 0) {
            channel->stop();  // otherwise the next start stops it
        }
        if (round % 7 == 0) {
            m_server.dropConnection();
        }
    }
    channel.reset();
    EXPECT_TRUE(threadCountSettlesAt(before));
    EXPECT_FALSE(m_log.contains("stop failed"));
}

// The channel as the manager will own it: events pass the manager's meeting check.
TEST(VmtWsChannelWithManager, EventsOfAnotherMeetingAreRefused) {
    kelo::test::LogCapture log;
    FakeRoomWs server;
    LockedListener listener;
    // The factory below captures this by reference, and the manager uses the server and the
    // listener. All are declared before the manager, so they are destroyed after it.
    VmtChannelSettings channelSettings;
    channelSettings.websocketScheme = "ws";
    channelSettings.websocketHost = server.hostPort();
    channelSettings.pollMs = 10;
    channelSettings.passSleepMs = 5;
    VmtMgrDeps deps;
    deps.makeEventChannel = [&](VmtMgr& mgr) -> std::unique_ptr<VmtEventChannel> {
        return std::make_unique<VmtThread>(
            mgr.context(), [&mgr](VmtEventItem& item) { mgr.handleWSEvent(item); }, channelSettings);
    };
    RoomkitSettings settings;
    settings.scheme = "http";
    settings.roomHost = "127.0.0.1:9";
    settings.userListHost = "127.0.0.1:9";
    VmtMgr manager(&listener, settings, deps);
    manager.context().setMid(kMid);
    manager.eventChannel().start(VmtChannelTarget{kMid, kUid, 3, kCookie, "device-1", "127.0.0.1:9"});
    ASSERT_TRUE(waitUntil([&] { return server.connected(); }));

    ASSERT_TRUE(server.pushEvent(roomEvent(61, kMid)));
    ASSERT_TRUE(server.pushEvent(roomEvent(62, kMid + 1)));
    ASSERT_TRUE(server.pushEvent(roomEvent(63, kMid)));
    // All three are acknowledged, including 62 of the other meeting: the refusal happens in the
    // manager's handler and does not keep the channel from acknowledging.
    ASSERT_TRUE(waitUntil([&] { return server.acks().size() == 3; }));
    EXPECT_TRUE(listener.waitFor("onEvent", 2));
    // Checked after the third acknowledgement, so a wrongly accepted event 62 would have had its
    // chance to show up as a third call.
    EXPECT_EQ(listener.count("onEvent"), 2u);
    EXPECT_TRUE(log.contains("invalid mid"));
}

}  // namespace vmt_ws_channel_test
