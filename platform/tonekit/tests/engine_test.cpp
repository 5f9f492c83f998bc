// The engine's device handling and session reports: device indexes that name nothing, devices
// that fail while in use, thread lifetimes, and what the listener hears of a join and a leave.
#include "support/fake_audio_proxy.h"

#include "audio_device.h"
#include "tonekit_engine.h"
#include "wav_file.h"

#include <tonekit/tonekit.h>
#include <tonekit/tonekit_devices.h>

#include "support/manual_clock.h"
#include "support/threads.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using kelo::test::waitUntil;
using kelo::video::ITonekit;
using kelo::video::ITonekitListener;
using kelo::video::TonekitDeviceSetting;
using kelo::video::TonekitFactory;
using kelo::video::UserKey;

// Every fixture test uses this one id. The factory returns the existing engine for a known id, so
// each engine must be released before the next one is made.
constexpr int kId = 31;
const UserKey kSelf(7001, 7, 1);

// Records the calls in order; on a playout restart it starts playout again on the stored device,
// as the meeting does.
class Listener : public ITonekitListener {
public:
    void onAudioError(int code) override { add("error " + std::to_string(code)); }
    void onAudioPlayRestart() override {
        add("restart");
        // Runs on the engine's playout thread, so this startPlay is a restart asked for from
        // inside the thread it concerns.
        if (kit != nullptr)
            restartResult = kit->startPlay(0) ? 1 : -1;
    }
    void onReserved() override {}
    void onAudioJoinSession(uint32_t result, uint64_t mid) override {
        add("join " + std::to_string(result) + " " + std::to_string(mid));
    }
    void onAudioLeaveSession(uint32_t reason) override { add("leave " + std::to_string(reason)); }
    void onAudioConnected() override { add("connected"); }
    void onAudioDisConnected() override { add("disconnected"); }

    // Returns a copy taken under the lock, so a test can index it while engine threads go on
    // adding events.
    std::vector<std::string> calls() {
        std::lock_guard<std::mutex> guard(lock);
        return events;
    }
    bool has(const std::string& call) {
        for (const std::string& c : calls())
            if (c == call)
                return true;
        return false;
    }

    ITonekit* kit = nullptr;
    // Stays 0 until startPlay has answered, then holds 1 for success or -1 for refusal; tests wait
    // for it to leave 0.
    std::atomic<int> restartResult{0};

private:
    void add(const std::string& call) {
        std::lock_guard<std::mutex> guard(lock);
        events.push_back(call);
    }
    std::mutex lock;
    std::vector<std::string> events;
};

// A device that works for `goodFrames` frames, then fails; reopening works `reopens` times.
struct Script {
    // Atomic because the device's thread reads and counts these while the test changes them
    // mid-run.
    std::atomic<int> goodFrames{1000000};
    std::atomic<int> reopens{0};
    std::atomic<int> frames{0};
};

class ScriptedCapture : public tonekit::ICaptureDevice {
public:
    explicit ScriptedCapture(Script& script) : m_script(script) {}
    bool read(int16_t* frame) override {
        // Paces the loop at about 2 ms a frame instead of the 20 ms of real audio, so tests reach
        // the scripted failure quickly.
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        std::fill(frame, frame + tonekit::kFrameSamples, 0);
        // Once past the limit every read fails: with goodFrames 5, reads 1 to 5 succeed and the
        // sixth and all later ones fail until the limit is raised.
        return ++m_script.frames <= m_script.goodFrames;
    }
    // The count drops on every call, granted or not: from 1, the first call succeeds and leaves 0,
    // the second fails and leaves -1.
    bool reopen() override { return m_script.reopens-- > 0; }
    int latencyMs() const override { return 0; }

private:
    Script& m_script;
};

class ScriptedPlayout : public tonekit::IPlayoutDevice {
public:
    explicit ScriptedPlayout(Script& script) : m_script(script) {}
    bool write(const int16_t*) override {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        // Unlike the capture device, this fails only the write whose number equals goodFrames.
        // With 4, writes 1 to 3 succeed, the fourth fails and the fifth succeeds again, so a
        // reopened device works without any change to the script.
        return ++m_script.frames != m_script.goodFrames;
    }
    bool reopen() override { return m_script.reopens-- > 0; }
    int latencyMs() const override { return 0; }

private:
    Script& m_script;
};

class EngineTest : public ::testing::Test {
protected:
    EngineTest() : threadsBefore(kelo::test::baselineThreadCount()) {}
    // The engine goes first, because its threads may still call the listener and the scripted
    // devices, which are members destroyed after this body. A test that has already released the
    // engine is fine: the factory then logs a warning and returns.
    ~EngineTest() override {
        TonekitFactory::ReleaseTonekitInterface(kId);
        tonekit::setDeviceOpenersForTest(kId, nullptr, nullptr);
        kelo::video::clearTonekitDeviceSetting(kId);
        std::remove(badWav.c_str());
    }

    // The setting is stored before the engine exists, so it is in place whether construction, init
    // or a later start reads it. The listener learns the engine here, before any test starts
    // playout and could cause a restart call.
    ITonekit* make(const TonekitDeviceSetting& setting) {
        kelo::video::setTonekitDeviceSetting(kId, setting);
        ITonekit* kit = TonekitFactory::CreateTonekitInterface(kId);
        EXPECT_EQ(kit->init(&kSelf, 16000, 1, &listener), 0);
        listener.kit = kit;
        return kit;
    }

    // Replaces the device openers for this id; the tests call it before make. Each start builds a
    // new device object on the same Script, so the frame count carries on across starts. The
    // openers hold this fixture's address, which is why the destructor removes them.
    void scripted() {
        tonekit::setDeviceOpenersForTest(
            kId,
            [this](int index, std::string& error) -> std::unique_ptr<tonekit::ICaptureDevice> {
                if (index != 0) {
                    error = "no such device";
                    return nullptr;
                }
                return std::unique_ptr<tonekit::ICaptureDevice>(new ScriptedCapture(capture));
            },
            [this](int index, std::string& error) -> std::unique_ptr<tonekit::IPlayoutDevice> {
                if (index != 0) {
                    error = "no such device";
                    return nullptr;
                }
                return std::unique_ptr<tonekit::IPlayoutDevice>(new ScriptedPlayout(playout));
            });
    }

    static TonekitDeviceSetting kind(TonekitDeviceSetting::Kind k) {
        TonekitDeviceSetting setting;
        setting.kind = k;
        return setting;
    }

    // Declared first, so the count is taken before the other members are constructed and before
    // any engine exists.
    const std::size_t threadsBefore;
    Listener listener;
    // The scripted devices' state outlives the engine, which the fixture releases.
    Script capture, playout;
    // The process id keeps test processes running at the same time from sharing the file.
    std::string badWav = "/tmp/tonekit_bad_" + std::to_string(::getpid()) + ".wav";
};

TEST_F(EngineTest, DeviceIndexesThatNameNothingFailWithTheDeviceErrorCodes) {
    {
        std::ofstream bad(badWav, std::ios::binary);
        bad << "RIFF\x04\x00\x00\x00WAVEjunk";
    }
    TonekitDeviceSetting badFile = kind(TonekitDeviceSetting::Kind::File);
    badFile.inputWav = badWav;
    struct Case {
        const char* name;
        TonekitDeviceSetting setting;
        int captureIndex;
        int playIndex;
    };
    const Case cases[] = {
        {"null device, index 1 and 2", kind(TonekitDeviceSetting::Kind::Null), 1, 2},
        {"null device, negative index", kind(TonekitDeviceSetting::Kind::Null), -1, -1},
        {"sound card, index past the list", kind(TonekitDeviceSetting::Kind::SoundCard), 999, 999},
        {"file device, not a WAV file", badFile, 0, 7},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ITonekit* kit = make(c.setting);
        EXPECT_FALSE(kit->startCapture(c.captureIndex));
        EXPECT_FALSE(kit->isCapturing());
        EXPECT_FALSE(kit->startPlay(c.playIndex));
        // The listener is shared by all cases and never cleared, so only the last two events
        // belong to this one. The size check keeps size() - 2 from wrapping below zero.
        const std::vector<std::string> calls = listener.calls();
        ASSERT_GE(calls.size(), 2u);
        EXPECT_EQ(calls[calls.size() - 2], "error -201");
        EXPECT_EQ(calls[calls.size() - 1], "error -202");
        // Stopping a device that never started counts as success.
        EXPECT_TRUE(kit->stopCapture());
        EXPECT_TRUE(kit->stopPlay());
        // Without this release the next make would get the same engine back instead of one built
        // for the next setting.
        TonekitFactory::ReleaseTonekitInterface(kId);
    }
    // The one null device is index 0.
    ITonekit* kit = make(kind(TonekitDeviceSetting::Kind::Null));
    EXPECT_TRUE(kit->startCapture(0));
    EXPECT_TRUE(kit->isCapturing());
    EXPECT_TRUE(kit->startPlay(0));
    EXPECT_TRUE(kit->stopCapture());
    EXPECT_FALSE(kit->isCapturing());
}

TEST_F(EngineTest, AMicrophoneLostMidCallIsReportedAndEndsTheCapture) {
    // The sixth read fails, and reopens stays 0.
    capture.goodFrames = 5;
    scripted();
    ITonekit* kit = make(TonekitDeviceSetting());
    ASSERT_TRUE(kit->startCapture(0));
    ASSERT_TRUE(waitUntil([&] { return listener.has("error -203"); }));
    // The report and the cleared flag both come from the capture side, so the flag is waited for
    // instead of being assumed to be set when the error arrives.
    EXPECT_TRUE(waitUntil([&] { return !kit->isCapturing(); }));
    const int frames = capture.frames;
    // At 2 ms a read, a loop still running would add around 15 frames in this time.
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_EQ(capture.frames, frames); // nothing is read any more
    // A new start opens it again.
    capture.goodFrames = 1000000;
    // The new device continues the old count, already past 5, so under the former limit its first
    // read would fail at once.
    EXPECT_TRUE(kit->startCapture(0));
    EXPECT_TRUE(waitUntil([&] { return capture.frames > frames + 3; }));
}

TEST_F(EngineTest, ALoudspeakerLostMidCallIsReopenedAndPlayoutRestarts) {
    playout.goodFrames = 4; // the fourth write fails
    playout.reopens = 1;
    scripted();
    ITonekit* kit = make(TonekitDeviceSetting());
    ASSERT_TRUE(kit->startPlay(0));
    // The restart asked from the listener on the playout thread goes on with the same thread. The
    // listener notes the call before it asks, so its answer is waited for, not the note.
    ASSERT_TRUE(waitUntil([&] { return listener.restartResult != 0; }));
    EXPECT_EQ(listener.restartResult, 1);
    ASSERT_TRUE(listener.has("restart"));
    // Further writes after the restart show that the playout loop is still running, not merely
    // that startPlay returned true.
    const int frames = playout.frames;
    EXPECT_TRUE(waitUntil([&] { return playout.frames > frames + 5; }));
    std::vector<std::string> calls = listener.calls();
    // Exactly two events: the loss and the restart, with no second error from reopening.
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0], "error -207");
    EXPECT_EQ(calls[1], "restart");

    // Failing again with no reopen left: reported and ended.
    playout.goodFrames = playout.frames + 2;
    // The new limit has to lie ahead of the running count, because the device fails only on an
    // exact match: set at 20 writes, it makes the 22nd fail. The single reopen is used up, so
    // reopening now gives false.
    ASSERT_TRUE(waitUntil([&] { return listener.has("error -202"); }));
    calls = listener.calls();
    // The loss is reported before the failed reopening, whose code is the one a failed startPlay
    // gives.
    EXPECT_EQ(calls[calls.size() - 2], "error -207");
    // Stopping still succeeds after playout has ended by itself.
    EXPECT_TRUE(kit->stopPlay());
}

TEST_F(EngineTest, JoinAndLeaveAreReportedAndEveryThreadIsJoinedOnRelease) {
    {
        // Scoped so that the proxy is gone before the threads are counted below.
        tonelink::test::FakeAudioProxy proxy;
        ITonekit* kit = make(kind(TonekitDeviceSetting::Kind::Null));
        kit->joinSession(0, kSelf, proxy.ip(), proxy.port());
        // Session id 0 is refused with result 1, and the report has arrived by the time
        // joinSession returns, so nothing is waited for.
        EXPECT_TRUE(listener.has("join 1 0"));
        kit->joinSession(88, kSelf, proxy.ip(), proxy.port());
        // The connection is reported from Tonelink's worker, hence the wait; the join result for
        // 88 is checked after it.
        ASSERT_TRUE(waitUntil([&] { return listener.has("connected"); }));
        EXPECT_TRUE(listener.has("join 0 88"));
        EXPECT_TRUE(kit->startCapture(0));
        EXPECT_TRUE(kit->startPlay(0));
        kit->addUser(UserKey(7002, 7, 1), 0, 0);
        EXPECT_EQ(kit->audioQuery2(0, 0, 0), 1);
        EXPECT_GE(kit->getNetLevel(), 1);
        kit->leaveSession();
        // No wait is needed, since the end of the leave is reported on the thread that calls
        // leaveSession.
        EXPECT_TRUE(listener.has("leave 1"));
        // Capture and playout are still running here, so the release itself has to stop and join
        // their threads.
        TonekitFactory::ReleaseTonekitInterface(kId);
    }
    EXPECT_TRUE(kelo::test::threadCountSettlesAt(threadsBefore));
}

// The echo canceller works on what is played only where the setting asks for it: a member that
// hears nothing back is set without it.
TEST_F(EngineTest, EchoCancellationFollowsTheSetting) {
    for (const bool echo : {true, false}) {
        SCOPED_TRACE(echo);
        TonekitDeviceSetting setting = kind(TonekitDeviceSetting::Kind::Null);
        setting.echoCancellation = echo;
        // Gain control follows the same flag, so in the second pass voice detection alone must
        // keep capture processing on.
        setting.gainControl = echo;
        // The factory hands out the interface; tonefx() exists only on the engine class.
        auto* engine = dynamic_cast<tonekit::Tonekit*>(make(setting));
        ASSERT_NE(engine, nullptr);
        EXPECT_EQ(engine->tonefx()->isRemoteProcessing(), echo);
        EXPECT_TRUE(engine->tonefx()->isCaptureProcessing()) << "voice detection marks the frames either way";
        TonekitFactory::ReleaseTonekitInterface(kId);
    }
}

// What arrives while nothing plays is not kept for a later playout: the jitter buffers take audio
// only while the playout runs.
TEST_F(EngineTest, AudioArrivingWhileNothingPlaysIsNotKept) {
    auto* engine = dynamic_cast<tonekit::Tonekit*>(make(kind(TonekitDeviceSetting::Kind::Null)));
    ASSERT_NE(engine, nullptr);
    const kelo::video::UserKey other(77, 1, 1);
    const char opus[] = {0x08, 0x00, 0x00};
    // Frames are handed in directly on the test thread, in place of Tonelink's worker, so no
    // session is needed. Stamps advance 20 per frame: seq 1 carries 1020 and seq 5 carries 1100.
    for (uint32_t seq = 1; seq <= 5; ++seq) {
        EXPECT_TRUE(engine->onAudioData(1000 + seq * 20, other, seq, opus, sizeof(opus), 0));
    }
    // onAudioData returns true for dropped frames too, so its result cannot show whether they were
    // kept; the buffer's statistics text can.
    EXPECT_EQ(engine->tonebuffer()->getStatInfo().find("data"), std::string::npos)
        << engine->tonebuffer()->getStatInfo();

    ASSERT_TRUE(engine->startPlay(0));
    for (uint32_t seq = 6; seq <= 10; ++seq) {
        EXPECT_TRUE(engine->onAudioData(1000 + seq * 20, other, seq, opus, sizeof(opus), 0));
    }
    // The same search now finds an entry, which shows that the earlier absence came from playout
    // being off.
    EXPECT_NE(engine->tonebuffer()->getStatInfo().find("data"), std::string::npos);
    engine->stopPlay();
}

TEST(WavFile, MalformedFilesAreRefusedWithAReason) {
    // Builds the field low byte first, each char() keeping the lowest 8 bits: 16000 is 0x3e80 and
    // gives 80 3e 00 00.
    auto le32 = [](uint32_t v) { return std::string{char(v), char(v >> 8), char(v >> 16), char(v >> 24)}; };
    // The literals with zero bytes are given an explicit length, because otherwise the string
    // would end at the first zero. The result is 24 bytes: an 8-byte chunk header and 16 bytes of
    // format.
    const std::string fmt = "fmt " + le32(16) + std::string("\x01\x00\x01\x00", 4) + le32(16000) + le32(32000) +
                            std::string("\x02\x00\x10\x00", 4);
    // Two little-endian samples: 01 00 reads as 1 and ff ff as -1, which also checks the sign.
    const std::string samples("\x01\x00\xff\xff", 4);
    struct Case {
        const char* name;
        std::string bytes;
        bool ok;
    };
    // The RIFF size is 0 throughout, as the parser does not use it. In the padded case the LIST
    // body starts at 20 and has 3 bytes, so the next chunk is found at 24, not 23. The 8-bit case
    // keeps the first 22 bytes of the format chunk and replaces the last two, the bits per sample.
    const Case cases[] = {
        {"good", "RIFF" + le32(0) + "WAVE" + fmt + "data" + le32(4) + samples, true},
        {"odd chunk padded", "RIFF" + le32(0) + "WAVE" + "LIST" + le32(3) + "abc" + std::string(1, '\0') + fmt + "data" +
                                 le32(4) + samples,
         true},
        {"too short", "RIFF", false},
        {"not WAVE", "RIFF" + le32(0) + "AVI " + fmt, false},
        {"chunk past the end", "RIFF" + le32(0) + "WAVE" + fmt + "data" + le32(0xfffffff0u) + samples, false},
        {"data before format", "RIFF" + le32(0) + "WAVE" + "data" + le32(4) + samples, false},
        {"short format", "RIFF" + le32(0) + "WAVE" + "fmt " + le32(4) + "abcd", false},
        {"8-bit", "RIFF" + le32(0) + "WAVE" + fmt.substr(0, 22) + std::string("\x08\x00", 2) + "data" + le32(4) + samples,
         false},
        {"no data", "RIFF" + le32(0) + "WAVE" + fmt, false},
    };
    for (const Case& c : cases) {
        tonekit::WavAudio audio;
        std::string error;
        EXPECT_EQ(tonekit::parseWav(c.bytes, audio, error), c.ok) << c.name << ": " << error;
        if (c.ok) {
            EXPECT_EQ(audio.sampleRate, 16000u);
            EXPECT_EQ(audio.samples, (std::vector<int16_t>{1, -1})) << c.name;
        } else {
            // A refusal must also say why, as callers get nothing else but false.
            EXPECT_FALSE(error.empty()) << c.name;
        }
    }
}

} // namespace
