// The audio engine binding over a recording Tonekit and the bridge binding over the scripted RTC
// engine: microphone state kept in step with the room server, engine errors mapped into ERROR
// events, joins on allocated access points and rejoins after a disconnect, bridge events handed on.
#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "agr_engine.h"
#include "audio_engine.h"
#include "engine_error_maps.h"
#include "fake_media_host.h"
#include "meeting_context.h"
#include "meeting_event_mgr.h"
#include "recording_meeting_listener.h"
#include "support/fake_rtc_engine.h"
#include "support/http_server.h"
#include "support/log_capture.h"
#include "support/manual_clock.h"

using confkit::AgrEngine;
using confkit::AudioEngine;
using confkit::MediaDeviceItem;
using kelo::test::waitUntil;
using kelo::video::UserKey;

namespace media_bindings_test {

// Two bindings are driven here without a real media engine behind them. The fixture hands
// AudioEngine a RecordingTonekit through the maker; tests then call operations on the binding, or
// fire callbacks on the listener that init stored, and read the outcome from the host's context,
// microphone reports and error events. Access points come from a loopback HTTP server, and the
// manual clock has to be advanced before the allocation request goes out. AgrEngine is driven the
// same way through an installed scripted engine, with its events collected by
// RecordingMediaListener.
constexpr uint64_t kOwnUid = 42;
constexpr uint64_t kMid = 77;

// The recording meeting with this test's own member and meeting.
class FakeHost : public FakeMediaHost {
public:
    FakeHost() : FakeMediaHost(kOwnUid, kMid) {}
};

// Answers are fixed except captureResult, which a test flips to make the microphone fail. The join
// list sits behind the mutex because a join follows the allocation answer while the test thread is
// polling joined(); the other fields are plain members.
class RecordingTonekit : public kelo::video::ITonekit {
public:
    int init(const UserKey*, int, int, kelo::video::ITonekitListener* l) override
    {
        // Tests fire engine callbacks through this pointer, so it is null until the binding's init
        // has run.
        listener = l;
        return 0;
    }
    void joinSession(uint64_t mid, UserKey key, uint32_t ip, uint16_t port) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        joins.push_back({mid, key.uid, ip, port});
    }
    void leaveSession() override { ++leaves; }
    void addUser(const UserKey&, int, int) override {}
    void removeUser(const UserKey&, int) override {}
    bool startCapture(int) override { return captureResult; }
    bool stopCapture() override { return true; }
    // Stays false even while a capture is running, so a true answer from AudioEngine::isCapturing
    // cannot have been taken from here.
    bool isCapturing() override { return false; }
    bool startPlay(int index) override
    {
        playIndex = index;
        return true;
    }
    bool stopPlay() override { return true; }
    int audioQuery1(int, int, int) override { return 15; }
    int getNetLevel() override { return 4; }
    int audioQuery2(int, int, int) override { return 17; }
    void reset(int, int, int) override {}

    struct Joined {
        uint64_t mid;
        uint64_t uid;
        uint32_t ip;
        uint16_t port;
    };
    // Returns a copy made under the lock, so a test can index it while further joins are added; a
    // later join shows up in the next call, not in a copy already taken.
    std::vector<Joined> joined()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return joins;
    }

    kelo::video::ITonekitListener* listener = nullptr;
    bool captureResult = true;
    int playIndex = -1;
    int leaves = 0;

private:
    std::mutex m_mutex;
    std::vector<Joined> joins;
};

uint32_t ip(const char* text)
{
    in_addr addr{};
    inet_pton(AF_INET, text, &addr);
    return addr.s_addr;
}

class AudioEngineTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The server must already be listening when its URL is read, which holds because it is a
        // member built before SetUp runs. Plain HTTP has to be allowed for the loopback address.
        confkit::APAllocSettings settings;
        settings.baseUrl = server.url("");
        settings.allowPlainHttp = true;
        settings.attempts = 1;
        confkit::TonekitMaker maker;
        // The maker lends out the fixture's own object, so the matching release just notes the id
        // and deletes nothing.
        maker.create = [this](int id) {
            createdId = id;
            return &tonekit;
        };
        maker.release = [this](int id) { releasedId = id; };
        engine.reset(new AudioEngine(&host, settings, maker));
        engine->init(5, UserKey(kOwnUid, 1, 3));
    }

    // Collects the mapped error number of each ERROR event, in the order the listener returns
    // them, so a test can compare a whole sequence of engine errors at once.
    std::vector<int> errors()
    {
        std::vector<int> codes;
        for (const auto& event : host.listener.ofType(confkit::MEETING_EVENT_ERROR)) {
            codes.push_back(eventNumber(event.detail, "error"));
        }
        return codes;
    }

    static int eventNumber(const std::string& json, const std::string& key)
    {
        // The added 3 covers the two quotes and the colon around the key. In {"error":10,"mid":77}
        // the match for "error" is at 1, so the number starts at 1 + 5 + 3 = 9 and stoi stops at
        // the comma, giving 10. A missing key gives -99999, which no expected list contains.
        const auto at = json.find("\"" + key + "\":");
        return at == std::string::npos ? -99999 : std::stoi(json.substr(at + key.size() + 3));
    }

    kelo::test::LogCapture log;
    kelo::test::ManualClock clock;
    kelo::test::HttpServer server;
    FakeHost host;
    RecordingTonekit tonekit;
    int createdId = 0;
    int releasedId = 0;
    // Declared last so that it is destroyed first: its release callback writes releasedId, and it
    // holds pointers to the host and to tonekit.
    std::unique_ptr<AudioEngine> engine;
};

TEST_F(AudioEngineTest, MicrophoneStateFollowsCaptureResults)
{
    EXPECT_EQ(createdId, 5);
    MediaDeviceItem mic;
    mic.index = 2;
    host.context().setMute(false);
    // A failed start has to leave the meeting muted and tell the server so. In the reports 1
    // stands for a closed microphone and 0 for an open one.
    tonekit.captureResult = false;
    EXPECT_FALSE(engine->startCapture(mic));
    EXPECT_TRUE(host.context().isMute());
    EXPECT_EQ(host.micReports(), (std::vector<int>{1}));
    // Whatever Tonekit says, capturing is "not muted".
    EXPECT_FALSE(engine->isCapturing());

    tonekit.captureResult = true;
    EXPECT_TRUE(engine->startCapture(mic));
    // Starting again while already open succeeds but adds no second 0 to the reports; the repeated
    // stop below behaves the same way with its 1.
    EXPECT_TRUE(engine->startCapture(mic));
    EXPECT_FALSE(host.context().isMute());
    EXPECT_EQ(engine->micIndex(), 2);
    EXPECT_EQ(host.micReports(), (std::vector<int>{1, 0}));
    EXPECT_TRUE(engine->isCapturing());

    EXPECT_TRUE(engine->stopCapture());
    EXPECT_TRUE(engine->stopCapture());
    EXPECT_EQ(host.micReports(), (std::vector<int>{1, 0, 1}));

    MediaDeviceItem speaker;
    speaker.index = 3;
    EXPECT_TRUE(engine->startPlay(speaker));
    EXPECT_TRUE(engine->isPlaying());
    EXPECT_EQ(host.context().playDeviceIndex(), 3);
    EXPECT_TRUE(engine->stopPlay());
    EXPECT_FALSE(engine->isPlaying());

    // Destroying the binding is what hands Tonekit back, under the same id 5 it was created with.
    engine.reset();
    EXPECT_EQ(releasedId, 5);
}

TEST_F(AudioEngineTest, EngineErrorsReachTheListenerThroughTheAudioMap)
{
    host.context().setMute(false);
    // This error closes an open microphone: the context turns muted and a single 1 is reported,
    // besides the ERROR event.
    tonekit.listener->onAudioError(-201);
    EXPECT_TRUE(host.context().isMute());
    EXPECT_EQ(host.micReports(), (std::vector<int>{1}));
    tonekit.listener->onAudioError(-205); // already muted: nothing more to report
    tonekit.listener->onAudioError(-199);
    tonekit.listener->onAudioError(-100);
    tonekit.listener->onAudioError(-207);
    tonekit.listener->onAudioError(0);
    EXPECT_EQ(host.micReports(), (std::vector<int>{1}));
    // The codes stand in firing order: -201 gives 10, -199 gives 0, -100 gives 21, -207 gives 16
    // and 0 gives 0. The value for -205 is taken from the map itself, so this line checks that the
    // event carries the map's result without fixing the number.
    EXPECT_EQ(errors(), (std::vector<int>{10, confkit::toAudioErrorCode(-205), 0, 21, 16, 0}));
    for (const auto& event : host.listener.ofType(confkit::MEETING_EVENT_ERROR)) {
        EXPECT_EQ(event.mid, kMid);
    }
    EXPECT_TRUE(log.contains("audio input device is ok."));
}

TEST_F(AudioEngineTest, JoinsTheAllocatedAccessPointAndMovesOnAfterADisconnect)
{
    server.on("POST", "/api/v1/session/alloc",
              kelo::test::Reply{200, R"({"code":0,"data":{"servers":{"aps":[)"
                                     R"({"ip":"10.0.0.1","port":7001,"load":50,"maxLoad":100},)"
                                     R"({"ip":"10.0.0.2","port":7002,"load":10,"maxLoad":100},)"
                                     R"({"ip":"10.0.0.3","port":7003,"load":20,"maxLoad":100}]}}})"});
    MediaDeviceItem speaker;
    speaker.index = 4;
    // Playout is started before the join so that there is something to restart; the restart is
    // then expected with this same speaker index, 4.
    engine->startPlay(speaker);
    engine->joinChannel(kMid);
    clock.advance(10);
    // The join comes after an HTTP round trip, so its arrival is polled for instead of being
    // checked right after the call.
    ASSERT_TRUE(waitUntil([&] { return tonekit.joined().size() == 1; }));
    EXPECT_EQ(tonekit.joined()[0].ip, ip("10.0.0.2"));
    EXPECT_EQ(tonekit.joined()[0].port, 7002);
    EXPECT_EQ(tonekit.joined()[0].mid, kMid);
    EXPECT_EQ(tonekit.joined()[0].uid, kOwnUid);
    EXPECT_EQ(host.playRestarts(), (std::vector<int>{4}));

    tonekit.listener->onAudioJoinSession(0, kMid);
    EXPECT_TRUE(host.context().isAudioConnected());
    tonekit.listener->onAudioDisConnected();
    EXPECT_FALSE(host.context().isAudioConnected());
    ASSERT_EQ(tonekit.joined().size(), 2u);
    EXPECT_EQ(tonekit.joined()[1].ip, ip("10.0.0.1"));
    tonekit.listener->onAudioDisConnected();
    EXPECT_EQ(tonekit.joined()[2].ip, ip("10.0.0.1"));

    engine->leaveChannel();
    EXPECT_EQ(tonekit.leaves, 1);
    EXPECT_EQ(engine->getNetLevel(), 4);
    EXPECT_EQ(engine->audioQuery1(0, 0, 0), 15);
}

TEST_F(AudioEngineTest, DisconnectWithOneAccessPointRejoinsIt)
{
    server.on("POST", "/api/v1/session/alloc",
              kelo::test::Reply{
                  200, R"({"code":0,"data":{"servers":{"aps":[{"ip":"10.0.0.7","port":7007,"load":1,"maxLoad":9}]}}})"});
    host.context().setAudioPlayering(false); // not playing: the join restarts no playout
    engine->joinChannel(kMid);
    clock.advance(10);
    ASSERT_TRUE(waitUntil([&] { return tonekit.joined().size() == 1; }));
    // With a single entry there is nothing to move on to, so the same address is joined a second
    // time instead of the meeting being left without audio.
    tonekit.listener->onAudioDisConnected();
    ASSERT_EQ(tonekit.joined().size(), 2u);
    EXPECT_EQ(tonekit.joined()[1].ip, ip("10.0.0.7"));
    EXPECT_TRUE(host.playRestarts().empty());
}

TEST(AudioEngineWithoutTonekitTest, EveryOperationLogsAndFails)
{
    kelo::test::LogCapture log;
    FakeHost host;
    // A default-made maker has no way to create a Tonekit, so init leaves the binding without one
    // and each later call has to cope with that.
    confkit::TonekitMaker none;
    AudioEngine engine(&host, confkit::APAllocSettings(), none);
    engine.init(9, UserKey(kOwnUid, 1, 3));
    EXPECT_FALSE(engine.startCapture(MediaDeviceItem()));
    EXPECT_FALSE(engine.isPlaying());
    EXPECT_EQ(engine.getNetLevel(), 0);
    engine.joinChannel(kMid);
    // Four operations follow init. The bound is a minimum, so additional lines, for instance from
    // init, do not fail the test.
    EXPECT_GE(log.count("m_pTonekit == NULL"), 4u);
}

// The bridge binding over the scripted engine.
class RecordingMediaListener : public kelo::video::IMediaEngineListener {
public:
    void onMediaEvent(int code, const std::string& text) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_events.emplace_back(code, text);
    }
    std::vector<std::pair<int, std::string>> events()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_events;
    }

private:
    std::mutex m_mutex;
    std::vector<std::pair<int, std::string>> m_events;
};

TEST(AgrEngineTest, JoinsTheMeetingChannelAndKeepsTheMicInStep)
{
    // The installer has to exist before init, because init is where the binding obtains its
    // engine. The test below without an installer shows init failing.
    kelo::test::FakeRtcEngine::Installer engines;
    engines.setMicrophones({{"Mic", "m1"}});
    FakeHost host;
    RecordingMediaListener handler;
    AgrEngine agr(&host, &handler);
    // 3000000000 is above 2147483647, the largest signed 32-bit value, yet fits an unsigned one. A
    // signed conversion on the way would show up as a negative uid in the call text and in the 607
    // event.
    ASSERT_TRUE(agr.init(1, UserKey(3000000000u, 1, 3), 16000, 1));
    kelo::test::FakeRtcEngine* engine = engines.last();
    ASSERT_TRUE(agr.joinChannel(123456789));
    EXPECT_EQ(engine->calls().back(), "joinChannel - 123456789 - 3000000000");

    host.context().setMute(true);
    MediaDeviceItem mic;
    mic.id = "m1";
    EXPECT_TRUE(agr.startAudioCapture(mic));
    EXPECT_FALSE(host.context().isMute());
    // From here the scripted engine refuses the call, so the next capture start fails, mutes the
    // context and reports 1 after the earlier 0.
    engine->setResult("muteLocalAudioStream", -1);
    EXPECT_FALSE(agr.startAudioCapture(MediaDeviceItem()));
    EXPECT_TRUE(host.context().isMute());
    EXPECT_EQ(host.micReports(), (std::vector<int>{0, 1}));

    engine->handler()->onUserJoined(9, 0);
    engine->handler()->onLeaveChannel(kelo::agora::RtcStats());
    // A member joining arrives as 606 with that member's uid, while the own leave arrives as 607
    // with the uid given to init. The JSON text ends in a newline.
    EXPECT_EQ(handler.events(), (std::vector<std::pair<int, std::string>>{{606, "{\"uid\":9}\n"},
                                                                          {607, "{\"uid\":3000000000}\n"}}));

    std::vector<MediaDeviceItem> cameras, mics, speakers;
    agr.getDeviceList(&cameras, &mics, &speakers);
    ASSERT_EQ(mics.size(), 1u);
    EXPECT_EQ(mics[0].id, "m1");
}

TEST(AgrEngineTest, WithoutABridgeNothingIsCalled)
{
    kelo::test::FakeRtcEngine::Installer engines;
    FakeHost host;
    RecordingMediaListener handler;
    AgrEngine agr(&host, &handler);
    EXPECT_FALSE(agr.startVideoPlay("9", nullptr));
    EXPECT_FALSE(agr.joinChannel(kMid));
    EXPECT_FALSE(agr.startAudioCapture(MediaDeviceItem()));
    EXPECT_EQ(engines.made(), 0u);
    // A capture refused for want of a bridge is not reported to the server, unlike the refusal by
    // a running engine in the test above.
    EXPECT_TRUE(host.micReports().empty());
}

TEST(AgrEngineTest, NoEngineOnThisSystemReachesTheHandler)
{
    kelo::test::LogCapture log;
    FakeHost host;
    RecordingMediaListener handler;
    AgrEngine agr(&host, &handler);
    EXPECT_FALSE(agr.init(1, UserKey(kOwnUid, 1, 3), 16000, 1));
    // The failure reaches the handler as event 605 with empty text, in addition to the false from
    // init, and later operations keep failing.
    EXPECT_EQ(handler.events(), (std::vector<std::pair<int, std::string>>{{605, ""}}));
    EXPECT_FALSE(agr.joinChannel(kMid));
}

}  // namespace media_bindings_test
