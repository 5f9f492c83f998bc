// The bridge over the scripted engine: set-up, channel, devices, video, teardown, and the
// engine's callbacks as numbered events; without an engine every operation fails quietly.
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <rtcbridge/rtcbridge.h>

#include "agr_events.h"
#include "support/fake_rtc_engine.h"
#include "support/log_capture.h"

using kelo::test::FakeRtcEngine;
using kelo::video::AgrFactory;
using kelo::video::IRtcbridge;
using kelo::video::IRtcbridgeListener;
using kelo::video::RtcbridgeSettings;

namespace {

// Keeps events in order of arrival, duplicates included, so a test can compare the whole sequence.
// The mutex lets one thread record while another reads.
class RecordingListener : public IRtcbridgeListener {
public:
    void onAgrEvent(int code, const std::string& text) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_events.emplace_back(code, text);
    }

    std::vector<std::pair<int, std::string>> events()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Returns a copy made under the lock, so the caller can compare it while further events
        // arrive.
        return m_events;
    }

private:
    std::mutex m_mutex;
    std::vector<std::pair<int, std::string>> m_events;
};

using Events = std::vector<std::pair<int, std::string>>;

// Fixture with a scripted engine that has two microphones and one loudspeaker. Tests create the
// bridge themselves or through open, and TearDown disposes of it.
class BridgeTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Scripted before any bridge exists, because the engine is made as soon as the bridge is
        // created. The "(default)" mark is there for the device list test to see removed.
        engines.setMicrophones({{"Mic A (default)", "mic-a"}, {"Mic B", "mic-b"}});
        engines.setLoudspeakers({{"Speaker A", "spk-a"}});
    }

    void TearDown() override
    {
        // The pointer stays null if a test never created a bridge. A test that has already called
        // destroy can leave the bridge to this code, since a second destroy finds no host.
        if (bridge != nullptr) {
            bridge->destroy();
            delete bridge;
        }
    }

    // A bridge with its engine set up and joined to channel "42" as user 7.
    FakeRtcEngine* open(bool join = true)
    {
        RtcbridgeSettings settings;
        settings.appId = "0123456789abcdef0123456789abcdef";
        bridge = AgrFactory::CreateAgrInterface(&listener, settings);
        // EXPECT rather than ASSERT, because gtest's ASSERT macros return without a value and so
        // can't be used in a function that returns a pointer.
        EXPECT_TRUE(bridge->init(16000, 1));
        if (join) {
            EXPECT_TRUE(bridge->joinChannel("42", 7));
        }
        FakeRtcEngine* engine = engines.last();
        // Drops the calls made by init and join, so a test can compare the complete call list with
        // just its own operations.
        engine->clearCalls();
        return engine;
    }

    // The engine installer and the listener are members, so both are still alive when TearDown
    // destroys and deletes the bridge.
    FakeRtcEngine::Installer engines;
    RecordingListener listener;
    IRtcbridge* bridge = nullptr;
};

// Fixes the exact order of the set-up calls: video and the default muting of remote video come
// before initialize, the rest after it. An added, missing or moved engine call in init fails this
// test.
TEST_F(BridgeTest, InitConfiguresTheEngineBeforeAndAfterInitialize)
{
    RtcbridgeSettings settings;
    settings.appId = "0123456789abcdef0123456789abcdef";
    bridge = AgrFactory::CreateAgrInterface(&listener, settings);
    // Creating the bridge already makes the engine; init only configures it.
    ASSERT_EQ(engines.made(), 1u);
    ASSERT_TRUE(bridge->init(16000, 1));
    FakeRtcEngine* engine = engines.last();
    EXPECT_EQ(engine->appId(), settings.appId);
    EXPECT_NE(engine->handler(), nullptr);
    const std::vector<std::string> expected = {"enableVideo",
                                               "setDefaultMuteAllRemoteVideoStreams 1",
                                               "initialize",
                                               "setLogFile",
                                               "setChannelProfile 1",
                                               "setClientRole 1",
                                               "setAudioProfile 0 0",
                                               "enableAudioVolumeIndication 500 3 1",
                                               "queryAudioDeviceManager"};
    EXPECT_EQ(engine->calls(), expected);
    // One recording and one playback collection stay open after init, ready for choosing a device
    // by id.
    EXPECT_EQ(engine->openCollections(), 2);

    // The uid lies above 2147483647, the largest signed 32-bit value, so passing it through an int
    // on the way would show up as a negative number.
    EXPECT_TRUE(bridge->joinChannel("123456789", 4000000000u));
    EXPECT_EQ(engine->calls().back(), "joinChannel - 123456789 - 4000000000");
}

// Checks the teardown order, with the device manager released first and the engine last, and that
// the bridge is spent afterwards.
TEST_F(BridgeTest, DestroyReleasesEverythingAndLaterCallsFail)
{
    FakeRtcEngine* engine = open();
    bridge->destroy();
    const std::vector<std::string> expected = {"deviceManager.release", "stopAudioRecording",
                                               "setDefaultMuteAllRemoteAudioStreams 1", "leaveChannel",
                                               "release 0"};
    EXPECT_EQ(engine->calls(), expected);
    EXPECT_EQ(engine->openCollections(), 0);
    EXPECT_TRUE(engine->released());

    // The fake can still be queried after its release. With the list emptied here, the final check
    // proves that none of the later operations reached the engine, not even init.
    engine->clearCalls();
    confkit::MediaDeviceItem mic;
    EXPECT_FALSE(bridge->init(16000, 1));
    EXPECT_FALSE(bridge->joinChannel("42", 7));
    EXPECT_FALSE(bridge->startAudioCapture(mic));
    EXPECT_FALSE(bridge->startVideoPlay("7", nullptr));
    EXPECT_EQ(bridge->getNetLevel(), 0);
    EXPECT_EQ(bridge->executeOperate(1, "x"), "");
    EXPECT_TRUE(engine->calls().empty());
}

// Follows device ids from the listing to the engine's setDevice calls, and shows which engine
// results decide the answer of starting capture or playback.
TEST_F(BridgeTest, DevicesListedWithoutDefaultMarkAndChosenById)
{
    FakeRtcEngine* engine = open();
    std::vector<confkit::MediaDeviceItem> cameras(1), mics, speakers;
    // The engine lists no cameras for the bridge, so an entry already in the vector has to survive
    // the call.
    cameras[0].name = "kept";
    bridge->getDeviceList(&cameras, &mics, &speakers);
    ASSERT_EQ(cameras.size(), 1u);
    EXPECT_EQ(cameras[0].name, "kept");
    ASSERT_EQ(mics.size(), 2u);
    // Only the "(default)" mark is cut off; the space before it stays, hence the trailing blank.
    EXPECT_EQ(mics[0].name, "Mic A ");
    EXPECT_EQ(mics[0].id, "mic-a");
    EXPECT_EQ(mics[1].index, 1);
    ASSERT_EQ(speakers.size(), 1u);
    EXPECT_EQ(speakers[0].id, "spk-a");
    // Still two after listing, so getDeviceList leaves no additional collection open.
    EXPECT_EQ(engine->openCollections(), 2);

    engine->clearCalls();
    confkit::MediaDeviceItem item;
    item.id = "mic-b";
    EXPECT_TRUE(bridge->startAudioCapture(item));
    EXPECT_EQ(engine->calls(), (std::vector<std::string>{"muteLocalAudioStream 0", "adjustRecordingSignalVolume 100",
                                                         "recording.setDevice mic-b"}));

    // An unknown id keeps the result of unmuting.
    engine->clearCalls();
    // No microphone has this id, so no device is set, but the call still answers true because
    // unmuting succeeded.
    item.id = "mic-zz";
    EXPECT_TRUE(bridge->startAudioCapture(item));
    EXPECT_FALSE(engine->called("recording.setDevice"));
    // A failed unmute ends the start at once: neither the volume nor the device call follows.
    engine->setResult("muteLocalAudioStream", -1);
    engine->clearCalls();
    EXPECT_FALSE(bridge->startAudioCapture(item));
    EXPECT_EQ(engine->calls(), (std::vector<std::string>{"muteLocalAudioStream 0"}));

    // Playback: an empty id changes nothing, a listed one is chosen, a failure is reported.
    engine->clearCalls();
    confkit::MediaDeviceItem speaker;
    EXPECT_TRUE(bridge->startAudioPlay(speaker));
    EXPECT_TRUE(engine->calls().empty());
    // With a listed id, the result of setDevice decides: -3 from the engine becomes false,
    // although the device was found.
    speaker.id = "spk-a";
    engine->setResult("playback.setDevice", -3);
    EXPECT_FALSE(bridge->startAudioPlay(speaker));
    EXPECT_TRUE(engine->called("playback.setDevice spk-a"));
    EXPECT_TRUE(bridge->stopAudioPlay());

    engine->clearCalls();
    // The earlier -1 would otherwise still apply, because stopping capture uses the same engine
    // call as starting it, with 1 instead of 0.
    engine->setResult("muteLocalAudioStream", 0);
    EXPECT_TRUE(bridge->stopAudioCapture());
    EXPECT_EQ(engine->calls(), (std::vector<std::string>{"muteLocalAudioStream 1", "adjustRecordingSignalVolume 0"}));
}

// A missing device manager doesn't fail init; it leaves the device lists empty and makes playback
// operations fail.
TEST(BridgeNoManagerTest, PlaybackFailsWithoutDeviceManager)
{
    FakeRtcEngine::Installer engines;
    // Set before the bridge is created, since that is when the engine is made, and init asks it
    // for the manager.
    engines.setHasDeviceManager(false);
    RecordingListener listener;
    IRtcbridge* bridge = AgrFactory::CreateAgrInterface(&listener, RtcbridgeSettings());
    ASSERT_TRUE(bridge->init(16000, 1));
    std::vector<confkit::MediaDeviceItem> cameras, mics, speakers;
    bridge->getDeviceList(&cameras, &mics, &speakers);
    EXPECT_TRUE(mics.empty());
    EXPECT_TRUE(speakers.empty());
    // The same empty id succeeds when there is a manager, so the false here comes from the missing
    // manager and not from the id.
    EXPECT_FALSE(bridge->startAudioPlay(confkit::MediaDeviceItem()));
    EXPECT_FALSE(bridge->stopAudioPlay());
    bridge->destroy();
    delete bridge;
}

// The uid text is compared with the uid used to join. "7" is the own user and gets the local view
// and preview; "9" is someone else and gets a remote view and is unmuted.
TEST_F(BridgeTest, VideoOfOwnAndOtherUsers)
{
    FakeRtcEngine* engine = open();
    int window = 0;
    EXPECT_TRUE(bridge->startVideoPlay("7", &window));
    EXPECT_EQ(engine->calls(), (std::vector<std::string>{"setupLocalVideo view 1 0", "startPreview"}));
    engine->clearCalls();
    EXPECT_TRUE(bridge->startVideoPlay("9", &window));
    EXPECT_EQ(engine->calls(), (std::vector<std::string>{"setupRemoteVideo view 1 9", "muteRemoteVideoStream 9 0"}));
    engine->clearCalls();
    // Stopping differs too: the own user's view is taken away, while the other user's stream is
    // only muted and its view is left in place.
    EXPECT_TRUE(bridge->stopVideoPlay("7"));
    EXPECT_TRUE(bridge->stopVideoPlay("9"));
    EXPECT_EQ(engine->calls(), (std::vector<std::string>{"setupLocalVideo noview 1 0", "muteRemoteVideoStream 9 1"}));

    engine->clearCalls();
    // Texts that are not a whole unsigned 32-bit number: empty, letters, a sign, 4294967296 (one
    // above the largest uid, 4294967295), trailing letters, and a value too large even for 64
    // bits. They must be refused before the engine is called, as a lenient parse could turn "12x"
    // into user 12.
    for (const char* bad : {"", "abc", "-1", "4294967296", "12x", "99999999999999999999"}) {
        EXPECT_FALSE(bridge->startVideoPlay(bad, &window)) << bad;
        EXPECT_FALSE(bridge->stopVideoPlay(bad)) << bad;
    }
    EXPECT_TRUE(engine->calls().empty());

    EXPECT_TRUE(bridge->startVideoCapture(2, 15));
    EXPECT_TRUE(bridge->stopVideoCapture());
    EXPECT_TRUE(bridge->switchCamera());
    EXPECT_TRUE(bridge->startShare());
    EXPECT_TRUE(bridge->stopShare());
    EXPECT_TRUE(bridge->setSpeakerphoneEnable(true));
    // Six operations leave four entries: switchCamera and setSpeakerphoneEnable answer true
    // without an engine call.
    EXPECT_EQ(engine->calls(),
              (std::vector<std::string>{"enableLocalVideo 1", "enableLocalVideo 0",
                                        "startScreenCaptureByWindowId screen 0,0,0,0 1920x1080@5 0 1",
                                        "stopScreenCapture"}));
}

// Plays fourteen callbacks and expects eight events, so it also fixes which callbacks stay silent.
// The comparison is exact, down to the newline that ends each JSON text.
TEST_F(BridgeTest, EngineCallbacksBecomeEvents)
{
    FakeRtcEngine* engine = open();
    auto* handler = engine->handler();
    handler->onJoinChannelSuccess("42", 7, 10);
    handler->onRejoinChannelSuccess("42", 7, 20);
    handler->onConnectionStateChanged(kelo::agora::kConnectionDisconnected, 0);
    handler->onConnectionStateChanged(kelo::agora::kConnectionConnecting, 0);
    handler->onConnectionStateChanged(kelo::agora::kConnectionConnected, 0);
    handler->onConnectionStateChanged(kelo::agora::kConnectionReconnecting, 0);
    handler->onConnectionStateChanged(kelo::agora::kConnectionFailed, 0);
    handler->onUserJoined(4000000000u, 0);
    handler->onUserOffline(4000000000u, 1);
    kelo::agora::AudioVolumeInfo speakers[2] = {{7, 120, 1}, {9, 30, 0}};
    // A count of zero gives no event, even though the array is filled. Only the next call, with a
    // count of two, produces the 609 entry, which carries uid and volume but not the third field
    // or the total of 150.
    handler->onAudioVolumeIndication(speakers, 0, 0);
    handler->onAudioVolumeIndication(speakers, 2, 150);
    // Neither the error nor the lost connection adds an event: 609 is followed directly by the
    // event for leaving.
    handler->onError(17, "boom");
    handler->onConnectionLost();
    kelo::agora::RtcStats stats;
    stats.userCount = 3;
    // The own leave uses the same code, 607, as another user going offline. It is told apart by
    // the uid, here the joined 7; the user count in the statistics is not passed on.
    handler->onLeaveChannel(stats);

    const Events expected = {{600, ""},
                             {600, ""},
                             {604, ""},
                             {605, ""},
                             {606, "{\"uid\":4000000000}\n"},
                             {607, "{\"uid\":4000000000}\n"},
                             {609, "{\"users\":[{\"uid\":7,\"volume\":120},{\"uid\":9,\"volume\":30}]}\n"},
                             {607, "{\"uid\":7}\n"}};
    EXPECT_EQ(listener.events(), expected);
}

// Read as a signed 32-bit number, 3000000000 would appear as -1294967296, so the exact text shows
// that the kept uid stays unsigned up to the JSON.
TEST_F(BridgeTest, OwnLeaveReportsTheUidUnsigned)
{
    // Opened without joining, so that the join below is the only one and sets the uid to be
    // reported.
    FakeRtcEngine* engine = open(false);
    ASSERT_TRUE(bridge->joinChannel("42", 3000000000u));
    engine->handler()->onLeaveChannel(kelo::agora::RtcStats());
    EXPECT_EQ(listener.events(), (Events{{607, "{\"uid\":3000000000}\n"}}));
}

// Follows one quality value from callback to level, and counts log lines to show that only changed
// readings are written.
TEST_F(BridgeTest, NetworkLevelFollowsOwnQualityOnly)
{
    kelo::test::LogCapture log;
    FakeRtcEngine* engine = open();
    // No report has arrived yet, so the quality is 0, which maps to level 1.
    EXPECT_EQ(bridge->getNetLevel(), 1);
    EXPECT_TRUE(log.contains("get net level agrNet:0, EngineNet:1"));
    EXPECT_EQ(bridge->getNetLevel(), 1);
    EXPECT_EQ(log.count("get net level"), 1u);

    auto* handler = engine->handler();
    handler->onNetworkQuality(9, 6, 6); // another user
    EXPECT_EQ(bridge->getNetLevel(), 1);
    // The first number, transmit quality, counts: 1 gives level 3. Had the second been used, 6
    // would have given level 6.
    handler->onNetworkQuality(7, 1, 6); // the own id
    EXPECT_EQ(bridge->getNetLevel(), 3);
    handler->onNetworkQuality(0, 4, 1); // 0: the local user
    EXPECT_EQ(bridge->getNetLevel(), 4);
    // Five readings, three lines: quality and level were 0 and 1, then 1 and 3, then 4 and 4. The
    // repeat and the other user's report changed nothing.
    EXPECT_EQ(log.count("get net level"), 3u);
}

// Qualities 1 to 3 are reversed into levels 3 to 1, and 4 to 6 stay as they are. Everything else
// tried here, including 0, falls back to level 1, so level 1 can mean either quality 3 or no
// usable report.
TEST(AgrNetLevelTest, EngineQualityOnTheSystemScale)
{
    const std::vector<std::pair<int, int>> cases = {{0, 1}, {1, 3}, {2, 2}, {3, 1}, {4, 4},
                                                    {5, 5}, {6, 6}, {7, 1}, {-1, 1}, {100, 1}};
    for (const auto& c : cases) {
        EXPECT_EQ(kelo::video::agrNetLevel(c.first), c.second) << c.first;
    }
}

// A device change makes the bridge leave and join again with the channel and uid of the last join,
// and replace its device collections.
TEST_F(BridgeTest, DeviceChangeRejoinsAndEnumeratesAgain)
{
    FakeRtcEngine* engine = open();
    // Changed before the callback, because the callback is what makes the host list the devices
    // again.
    engine->setMicrophones({{"USB Mic", "usb"}});
    engine->handler()->onAudioDeviceStateChanged("usb", 0, 1);
    EXPECT_EQ(engine->calls(), (std::vector<std::string>{"leaveChannel", "joinChannel - 42 - 7"}));
    EXPECT_EQ(engine->openCollections(), 2);
    confkit::MediaDeviceItem item;
    item.id = "usb";
    EXPECT_TRUE(bridge->startAudioCapture(item));
    // This is the real proof of the new listing: startAudioCapture also answers true for an
    // unknown id, but then calls no setDevice.
    EXPECT_TRUE(engine->called("recording.setDevice usb"));
}

// Before any join the kept channel is the empty text and the kept uid is 0, and the rejoin uses
// them as they are. The two spaces in the expected call enclose the empty name.
TEST_F(BridgeTest, DeviceChangeBeforeAnyJoinUsesEmptyChannel)
{
    FakeRtcEngine* engine = open(false);
    engine->handler()->onAudioDeviceStateChanged("x", 0, 1);
    EXPECT_EQ(engine->calls(), (std::vector<std::string>{"leaveChannel", "joinChannel -  - 0"}));
}

// Replaces the device collections on one thread while another lists and selects from them, which
// relies on the host's device lock. The loop checks no answers, since they depend on timing; what
// must hold is that the run completes and the collections balance.
TEST_F(BridgeTest, CallbacksOnEngineThreadWhileCallerUsesDevices)
{
    FakeRtcEngine* engine = open();
    std::thread callbacks([engine] {
        for (int i = 0; i < 200; ++i) {
            engine->handler()->onAudioDeviceStateChanged("x", 0, 1);
            // Uid 0 stands for the local user, so each report changes the quality that getNetLevel
            // reads meanwhile; i % 7 runs through 0 to 6.
            engine->handler()->onNetworkQuality(0, i % 7, 0);
        }
    });
    std::vector<confkit::MediaDeviceItem> cameras, mics, speakers;
    confkit::MediaDeviceItem item;
    item.id = "mic-b";
    for (int i = 0; i < 200; ++i) {
        bridge->getDeviceList(&cameras, &mics, &speakers);
        bridge->startAudioCapture(item);
        bridge->getNetLevel();
    }
    // The thread must have ended before the count is read, or a replacement could still be under
    // way.
    callbacks.join();
    EXPECT_EQ(engine->openCollections(), 2);
}

// No engine installer is set up here, so the host has no engine. Init is the one operation that
// reports this, with a log line and event 605; the others just give their negative answer.
TEST(BridgeWithoutEngineTest, InitFailsLoudlyAndEverythingElseAnswersNothing)
{
    kelo::test::LogCapture log;
    RecordingListener listener;
    IRtcbridge* bridge = AgrFactory::CreateAgrInterface(&listener, RtcbridgeSettings());
    EXPECT_FALSE(bridge->init(16000, 1));
    EXPECT_TRUE(log.contains("no RTC engine of the second vendor on this system"));
    EXPECT_EQ(listener.events(), (Events{{605, ""}}));

    std::vector<confkit::MediaDeviceItem> cameras, mics, speakers;
    confkit::MediaDeviceItem item;
    item.id = "x";
    EXPECT_FALSE(bridge->joinChannel("42", 7));
    EXPECT_FALSE(bridge->leaveChannel());
    // The host answers -1 in this case, and the bridge turns that into 0.
    EXPECT_EQ(bridge->getNetLevel(), 0);
    bridge->getDeviceList(&cameras, &mics, &speakers);
    EXPECT_TRUE(mics.empty() && speakers.empty());
    EXPECT_FALSE(bridge->startAudioCapture(item));
    EXPECT_FALSE(bridge->stopAudioCapture());
    EXPECT_FALSE(bridge->startAudioPlay(item));
    EXPECT_FALSE(bridge->stopAudioPlay());
    EXPECT_FALSE(bridge->startAudioRecording("/tmp/x.wav", 1));
    EXPECT_FALSE(bridge->stopAudioRecording());
    EXPECT_FALSE(bridge->setSpeakerphoneEnable(true));
    EXPECT_FALSE(bridge->startVideoCapture(1, 15));
    EXPECT_FALSE(bridge->stopVideoCapture());
    EXPECT_FALSE(bridge->switchCamera());
    EXPECT_FALSE(bridge->startVideoPlay("7", nullptr));
    EXPECT_FALSE(bridge->stopVideoPlay("7"));
    EXPECT_FALSE(bridge->startShare());
    EXPECT_FALSE(bridge->stopShare());
    EXPECT_EQ(bridge->executeOperate(0, ""), "");
    // Destroy has to work on a bridge whose init failed.
    bridge->destroy();
    delete bridge;
}

// Covers teardown through the destructor alone. It leaves the channel although none was joined,
// and mutes all remote video, a call that is not in the list expected of destroy.
TEST(BridgeListenerTest, EventsStopWhenTheBridgeIsGone)
{
    FakeRtcEngine::Installer engines;
    RecordingListener listener;
    IRtcbridge* bridge = AgrFactory::CreateAgrInterface(&listener, RtcbridgeSettings());
    ASSERT_TRUE(bridge->init(16000, 1));
    FakeRtcEngine* engine = engines.last();
    // Deleting without destroy still leaves the channel and releases the engine.
    delete bridge;
    EXPECT_TRUE(engine->called("leaveChannel"));
    EXPECT_TRUE(engine->called("muteAllRemoteVideoStreams 1"));
    EXPECT_TRUE(engine->released());
    EXPECT_EQ(engine->openCollections(), 0);
    // Checked after the release, because the destructor clears the listener pointer before it
    // tears down the host.
    EXPECT_TRUE(listener.events().empty());
}

} // namespace
