// Many receive threads adding packets while a player thread takes frames, a control thread
// changes network status and removes users, and a second instance works on the shared pools:
// every frame that comes out is whole and in order. Meant to run under ThreadSanitizer as well.
#include <sightbuffer/sightbuffer.h>

#include "jitter_stream.h"
#include "support/manual_clock.h"

#include <norvicore/clock.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>
#include <vector>

namespace kelo {
namespace video {
namespace {

using test::TestPacket;
using test::TestStream;

constexpr int kSenders = 4;
constexpr uint32_t kFrames = 150;
constexpr uint64_t kFrameMs = 40;
constexpr int kOtherFramesWanted = 10;

uint16_t packetsOf(uint32_t frameId) {
    return static_cast<uint16_t>(1 + frameId % 5);
}

TEST(ConcurrencyTest, SendersPlayerAndControlRunTogether) {
    ::kelo::test::ManualClock clock;
    ISightbuffer* sdk = SightbufferFactory::CreateSightbufferInterface();
    const uint64_t start = protoMonotonicTime64();
    std::atomic<bool> sendersDone{false};
    std::atomic<bool> playerDone{false};
    std::atomic<int> sendersRunning{kSenders};
    std::atomic<uint32_t> sent[kSenders] = {};

    // Each sender sends its user's camera frames (sender 0 also a share stream) as the clock reaches them.
    std::vector<std::thread> senders;
    for (int s = 0; s < kSenders; ++s) {
        senders.emplace_back([&, s] {
            TestStream camera(100 + s, kVideoChannelCamera);
            TestStream share(100 + s, kVideoChannelShare);
            for (uint32_t frameId = 1; frameId <= kFrames; ++frameId) {
                while (protoMonotonicTime64() < start + kFrameMs * frameId) {
                    std::this_thread::yield();
                }
                for (const TestPacket& packet : camera.nextFrame(frameId % 25 == 1, packetsOf(frameId))) {
                    sdk->addPacket(packet.view());
                }
                if (s == 0) {
                    for (const TestPacket& packet : share.nextFrame(frameId % 25 == 1, packetsOf(frameId))) {
                        sdk->addPacket(packet.view());
                    }
                }
                sent[s] = frameId;
            }
            if (--sendersRunning == 0) {
                sendersDone = true;
            }
        });
    }

    std::thread control([&] {
        int round = 0;
        uint64_t lastRemoval = start;
        while (!sendersDone) {
            const UserKey key(100 + round % kSenders, 0, 1);
            sdk->setNetStatus(key, 1 + round % 5, 20 + round % 80);
            sdk->getNetLevel(key, kVideoChannelCamera);
            // Every 2.5 s of the clock: the buffer that comes back plays again from a key frame.
            if (protoMonotonicTime64() >= lastRemoval + 2500) {
                lastRemoval = protoMonotonicTime64();
                sdk->removeUser(UserKey(103, 0, 1), kVideoChannelCamera);
            }
            ++round;
            std::this_thread::yield();
        }
    });

    // A second instance on its own thread shares the process-wide pools, and changes their
    // packet size now and then. It works for as long as the player moves the clock, which is
    // until it has had its frames too: on a loaded machine its thread may first run after the
    // senders are done.
    std::atomic<int> otherFrames{0};
    std::thread other([&] {
        ISightbuffer* second = SightbufferFactory::CreateSightbufferInterface();
        TestStream stream(900, kVideoChannelShare);
        VideoFrame picture;
        picture.key = UserKey(900, 0, 1);
        for (uint32_t frameId = 1; !playerDone; ++frameId) {
            if (frameId % 50 == 0) {
                SightbufferConfig config;
                config.max_packet_size = frameId % 100 == 0 ? 1500 : 2000;
                second->init(config);
            }
            for (const TestPacket& packet : stream.nextFrame(frameId % 25 == 1, packetsOf(frameId))) {
                second->addPacket(packet.view());
            }
            picture.channel = kVideoChannelShare;
            if (second->getFrame(0, &picture)) {
                EXPECT_TRUE(test::holdsSentBytes(picture, 900, packetsOf(picture.frameId)));
                ++otherFrames;
            }
            std::this_thread::yield();
        }
        std::free(picture.data);
        SightbufferFactory::ReleaseSightbufferInterface(second);
    });

    // The player polls every user's streams and moves the clock on.
    std::vector<std::vector<uint32_t>> released(kSenders + 1);
    VideoFrame frame;
    const uint64_t end = start + kFrameMs * kFrames + 4000;
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (protoMonotonicTime64() < end ||
           (otherFrames < kOtherFramesWanted && std::chrono::steady_clock::now() < giveUp)) {
        for (int s = 0; s <= kSenders; ++s) {
            const uint64_t uid = 100 + (s == kSenders ? 0 : s);
            frame.key = UserKey(uid, 0, 1);
            frame.channel = s == kSenders ? kVideoChannelShare : kVideoChannelCamera;
            if (sdk->getFrame(0, &frame)) {
                EXPECT_EQ(frame.channel, s == kSenders ? kVideoChannelShare : kVideoChannelCamera);
                EXPECT_TRUE(test::holdsSentBytes(frame, uid, packetsOf(frame.frameId))) << "frame " << frame.frameId;
                released[s].push_back(frame.frameId);
            }
        }
        // Hold the clock while a sender lags behind, so that the streams flow rather than burst.
        const uint64_t due = std::min<uint64_t>((protoMonotonicTime64() - start) / kFrameMs, kFrames);
        bool caughtUp = true;
        for (const std::atomic<uint32_t>& count : sent) {
            caughtUp = caughtUp && count >= due;
        }
        if (caughtUp) {
            clock.advance(5);
        }
        std::this_thread::yield();
    }
    playerDone = true;
    for (std::thread& sender : senders) {
        sender.join();
    }
    control.join();
    other.join();
    EXPECT_GE(otherFrames, kOtherFramesWanted);

    for (int s = 0; s <= kSenders; ++s) {
        SCOPED_TRACE(s);
        EXPECT_FALSE(released[s].empty());
        if (s != 3) { // user 103's camera buffer is removed now and then, so it restarts
            EXPECT_TRUE(std::is_sorted(released[s].begin(), released[s].end()));
            EXPECT_GT(released[s].size(), kFrames / 2);
        }
    }
    std::free(frame.data);
    SightbufferFactory::ReleaseSightbufferInterface(sdk);
}

} // namespace
} // namespace video
} // namespace kelo
