// The one microphone of kelo-member's further members: the sound encoded once on the audio
// libraries' clean-up and codec, every frame handed to the transport of each member that sends.
#include "shared_tone.h"
#include "tone_wav.h"

#include <tonefx/frame_flags.h>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using kelo::member::SharedTone;

// A member's audio transport: what it was asked to send.
struct FakeLink : kelo::video::ITonelink {
    struct Sent {
        std::string packet;
        uint32_t flags;
    };
    void init(const kelo::video::UserKey&) override {}
    void joinSession(uint64_t, kelo::video::UserKey, uint32_t, uint16_t) override { ++joins; }
    void leaveSession() override {}
    void sendAudio(uint64_t, const char* data, int len, uint32_t flags) override {
        std::lock_guard<std::mutex> lock(mutex);
        sent.push_back({std::string(data, static_cast<std::size_t>(len)), flags});
    }
    void addUser(const kelo::video::UserKey&) override {}
    void removeUser(const kelo::video::UserKey&) override {}
    int getNetStatus() override { return 1; }
    int getRtt() override { return 0; }
    std::string getStatInfo() override { return std::string(); }
    void reset() override {}

    std::vector<Sent> frames() {
        std::lock_guard<std::mutex> lock(mutex);
        return sent;
    }

    std::mutex mutex;
    std::vector<Sent> sent;
    int joins = 0;
};

struct Links {
    SharedTone::LinkMaker maker() {
        return [this](int id, kelo::video::ITonelinkListener*) -> kelo::video::ITonelink* {
            std::lock_guard<std::mutex> lock(mutex);
            return &links[id];
        };
    }
    SharedTone::LinkReleaser releaser() {
        return [this](int id) {
            std::lock_guard<std::mutex> lock(mutex);
            released.push_back(id);
        };
    }
    std::mutex mutex;
    std::map<int, FakeLink> links;
    std::vector<int> released;
};

bool waitFor(const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

// Two members send the same frames, encoded once, in the same order; the tone's frames carry
// voice and the silence after it does not; a member that stops gets no more, and its release
// gives back its transport.
TEST(SharedTone, EveryMemberThatSendsGetsEachFrameEncodedOnce) {
    Links links;
    {
        // 400 ms of the beeping tone (its sound part), silence after it.
        SharedTone tone(kelo::member::beepingTone(440, 16000 * 4 / 10), links.maker(), links.releaser());
        const kelo::video::UserKey first(1001, 0, 2);
        const kelo::video::UserKey second(1002, 0, 2);
        kelo::video::ITonekit* a = tone.makeTonekit(1);
        kelo::video::ITonekit* b = tone.makeTonekit(2);
        ASSERT_EQ(a->init(&first, 16000, 1, nullptr), 0);
        ASSERT_EQ(b->init(&second, 16000, 1, nullptr), 0);
        EXPECT_NE(a->init(&first, 48000, 1, nullptr), 0) << "the engine takes 16000 Hz, one channel";
        a->startCapture(0);
        b->startCapture(0);
        EXPECT_TRUE(a->isCapturing());
        FakeLink& linkA = links.links[1];
        FakeLink& linkB = links.links[2];
        // One second: the tone's 20 frames and silence after.
        ASSERT_TRUE(waitFor([&] { return linkA.frames().size() >= 50 && linkB.frames().size() >= 50; }))
            << linkA.frames().size() << " and " << linkB.frames().size() << " frames";
        a->stopCapture();
        EXPECT_FALSE(a->isCapturing());
        const std::size_t stoppedAt = linkA.frames().size();
        const std::size_t otherAt = linkB.frames().size();
        ASSERT_TRUE(waitFor([&] { return linkB.frames().size() >= otherAt + 10; }));
        EXPECT_EQ(linkA.frames().size(), stoppedAt) << "frames sent after the member stopped";
        // Once nobody sends, nothing more is encoded or handed on.
        b->stopCapture();
        const uint64_t encodedAtStop = tone.framesEncoded();
        std::this_thread::sleep_for(100ms);
        EXPECT_EQ(tone.framesEncoded(), encodedAtStop) << "frames encoded while nobody sends";

        const std::vector<FakeLink::Sent> sentA = linkA.frames();
        const std::vector<FakeLink::Sent> sentB = linkB.frames();
        ASSERT_GE(sentB.size(), sentA.size());
        std::size_t voiced = 0;
        for (std::size_t i = 0; i < sentA.size(); ++i) {
            EXPECT_EQ(sentA[i].packet, sentB[i].packet) << "frame " << i;
            EXPECT_EQ(sentA[i].flags, sentB[i].flags) << "frame " << i;
            voiced += kelo::video::audioFlagsHasVoice(sentA[i].flags) ? 1 : 0;
        }
        EXPECT_TRUE(kelo::video::audioFlagsHasVoice(sentA[5].flags)) << "a frame of the tone";
        EXPECT_FALSE(kelo::video::audioFlagsHasVoice(sentA.back().flags)) << "a frame of the silence after it";
        EXPECT_LE(voiced, 30u);
        EXPECT_EQ(tone.framesHandedOn(), sentA.size() + sentB.size());
        // Each frame encoded once: the first member may have had one to itself before the second
        // started.
        EXPECT_GE(tone.framesEncoded(), sentB.size());
        EXPECT_LE(tone.framesEncoded(), sentB.size() + 1);
        std::printf("%zu and %zu frames sent, %llu encoded, %zu with voice\n", sentA.size(), sentB.size(),
                    static_cast<unsigned long long>(tone.framesEncoded()), voiced);

        tone.releaseTonekit(1);
        EXPECT_EQ(links.released, std::vector<int>{1});
        tone.releaseTonekit(2);
    }
    EXPECT_EQ(links.released, (std::vector<int>{1, 2}));
}

} // namespace
