// The library's interface and manager: routing by user id and channel, users and channels kept
// apart, init's minimums, network levels, removal, reset and the sampled log lines.
#include <sightbuffer/sightbuffer.h>

#include "vjt_buffer.h"
#include "vjt_mgr.h"
#include "vjt_pools.h"

#include "jitter_stream.h"
#include "support/log_capture.h"
#include "support/manual_clock.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <memory>
#include <vector>

namespace kelo {
namespace video {
namespace {

using test::TestPacket;
using test::TestStream;

// Gives each test a manual clock, a log capture and an instance of its own. Tests that need buffer
// counts or the applied config build a VJTMgr beside it. The packet and frame pools belong to the
// process, so whatever a test sets there outlasts its managers unless it is put back.
class ManagerTest : public ::testing::Test {
protected:
    // The clock and log members are constructed before this body runs, and destroyed after the
    // destructor's body, so the instance lives entirely within both.
    ManagerTest() { sdk = SightbufferFactory::CreateSightbufferInterface(); }
    ~ManagerTest() override {
        std::free(frame.data);
        SightbufferFactory::ReleaseSightbufferInterface(sdk);
        // Tests here raise the packet size through init. Without this the next test in the process
        // would start with, say, 3000-byte packets instead of the default.
        VJTPacketPool::instance().configure(VJTPacketPool::kDefaultPacketSize, VJTPacketPool::kDefaultPoolSize);
    }

    // The argument is often a temporary. view() points into its payloads, which live only until
    // the statement calling add ends.
    void add(const std::vector<TestPacket>& packets) {
        for (const TestPacket& packet : packets) {
            sdk->addPacket(packet.view());
        }
    }

    // Sets key and channel anew on each call, because one frame serves all polls. A picture must
    // therefore be checked before the next call.
    bool get(uint64_t uid, uint32_t channel) {
        frame.key = UserKey(uid, 0, 1);
        frame.channel = channel;
        return sdk->getFrame(0, &frame);
    }

    ::kelo::test::ManualClock clock;
    ::kelo::test::LogCapture log;
    ISightbuffer* sdk = nullptr;
    // The picture's bytes are released with std::free in the destructor, so a test using this
    // frame must not free them itself.
    VideoFrame frame;
};

TEST_F(ManagerTest, TwoUsersOnTwoChannelsStayApart) {
    std::vector<TestStream> streams = {TestStream(1, kVideoChannelCamera), TestStream(1, kVideoChannelShare),
                                       TestStream(2, kVideoChannelCamera), TestStream(2, kVideoChannelShare)};
    std::map<std::pair<uint64_t, uint32_t>, std::vector<uint32_t>> released;
    // Frames are sent in the first 100 steps. The other 50 steps of 40 ms give the buffers 2 s to
    // play out what they still hold.
    for (int step = 0; step < 150; ++step) {
        if (step < 100) {
            for (TestStream& stream : streams) { // interleaved, as they come off one socket
                // The packet count can be worked out again from the released frame alone. Each
                // stream sends one frame per step and ids start at 1, so step is frameId - 1: user
                // 1's frame 1 has 1 + (0 + 1) % 3 = 2 packets in both formulas.
                add(stream.nextFrame(step % 25 == 0, static_cast<uint16_t>(1 + (step + stream.uid()) % 3)));
            }
        }
        for (const TestStream& stream : streams) {
            // Polls until refusal, since more than one frame may be due within a 40 ms step.
            while (get(stream.uid(), stream.channel())) {
                EXPECT_EQ(frame.key.uid, stream.uid()); // the caller's key stays
                EXPECT_EQ(frame.channel, stream.channel());
                EXPECT_TRUE(test::holdsSentBytes(frame, stream.uid(),
                                                 static_cast<uint16_t>(1 + (frame.frameId - 1 + stream.uid()) % 3)));
                released[{stream.uid(), stream.channel()}].push_back(frame.frameId);
            }
        }
        clock.advance(40);
    }
    // An entry appears only when a frame is released, so four entries mean that every user and
    // channel pair played something.
    ASSERT_EQ(released.size(), 4u);
    for (const auto& entry : released) {
        EXPECT_GT(entry.second.size(), 60u);
        EXPECT_TRUE(std::is_sorted(entry.second.begin(), entry.second.end()));
    }
}

TEST_F(ManagerTest, OneBufferPerUserIdWhateverTheDeviceType) {
    VJTMgr mgr;
    TestStream phone(5, kVideoChannelCamera, 1);
    TestStream desktop(5, kVideoChannelCamera, 2);
    for (const TestPacket& packet : phone.nextFrame(true, 1)) {
        mgr.addPacket(packet.view());
    }
    // Same uid but another dt. The packet has to land in the buffer the first one made, hence one
    // buffer and a single creation line below.
    for (const TestPacket& packet : desktop.nextFrame(true, 1)) {
        mgr.addPacket(packet.view());
    }
    EXPECT_EQ(mgr.bufferCount(kVideoChannelCamera), 1u);
    EXPECT_EQ(log.count("create jt at first"), 1u);
}

TEST_F(ManagerTest, PacketOfAnotherChannelIsDroppedWithoutABuffer) {
    VJTMgr mgr;
    for (uint8_t channel : {0, 3}) {
        TestStream stream(5, channel);
        for (const TestPacket& packet : stream.nextFrame(true, 1)) {
            mgr.addPacket(packet.view());
        }
    }
    EXPECT_EQ(mgr.bufferCount(kVideoChannelCamera) + mgr.bufferCount(kVideoChannelShare), 0u);
    // One line per refused packet: each of the two channels sent a single one-packet frame.
    EXPECT_EQ(log.count("add packet, invalid channel"), 2u);
}

TEST_F(ManagerTest, AddUserMakesNoBufferAndRemoveUserDestroysOne) {
    VJTMgr mgr;
    TestStream stream(5, kVideoChannelShare);
    sdk->addUser(UserKey(5, 0, 1), kVideoChannelShare);
    for (const TestPacket& packet : stream.nextFrame(true, 1)) {
        mgr.addPacket(packet.view());
    }
    EXPECT_TRUE(log.contains("recv data before addUser called"));
    mgr.removeUser(UserKey(5, 0, 1), kVideoChannelCamera); // no camera buffer: nothing happens
    EXPECT_EQ(mgr.bufferCount(kVideoChannelShare), 1u);
    mgr.removeUser(UserKey(5, 0, 1), kVideoChannelShare);
    EXPECT_EQ(mgr.bufferCount(kVideoChannelShare), 0u);
    EXPECT_TRUE(log.contains("remove share user=5"));
    // A channel that is neither camera nor share gets its own log line, unlike the missing camera
    // buffer above, which is passed over.
    mgr.removeUser(UserKey(5, 0, 1), 7);
    EXPECT_TRUE(log.contains("remove unknown user/channel=5/7"));
}

TEST_F(ManagerTest, InitAppliesItsMinimumsToThePools) {
    VJTMgr mgr;
    SightbufferConfig config;
    config.max_frame_size = 0;
    config.max_packet_size = 1000;
    config.max_packet_pool_size = 20;
    config.max_frame_pool_size = 30;
    mgr.init(config);
    // 1000 is lifted to 1500 and a frame size of 0 to 524288, while the pool sizes 20 and 30 are
    // taken as given.
    EXPECT_EQ(mgr.config().max_packet_size, 1500u);
    EXPECT_EQ(mgr.config().max_frame_size, 524288u);
    EXPECT_EQ(VJTPacketPool::instance().packetSize(), 1500u);
    EXPECT_EQ(VJTPacketPool::instance().poolSize(), 20u);
    EXPECT_EQ(VJTFramePool::instance().poolSize(), 30u);

    // Above the minimum, so it is kept. A second init on the same manager also changes the packet
    // size of the shared pool.
    config.max_packet_size = 3000;
    mgr.init(config);
    EXPECT_EQ(VJTPacketPool::instance().packetSize(), 3000u);
}

TEST_F(ManagerTest, PayloadsUpToTheInitPacketSizeAreTaken) {
    SightbufferConfig config;
    config.max_packet_size = 3000;
    sdk->init(config);
    VideoStreamPacket packet;
    std::vector<uint8_t> payload(3000, 0x42);
    packet.uid = 6;
    packet.channel = kVideoChannelShare;
    packet.frameType = kVideoFrameTypeKey;
    packet.frameId = 1;
    // A frame's packets carry baseSeq + 1 to baseSeq + packets. With baseSeq left unset, seq 1 of
    // 1 fits only if it starts at 0.
    packet.seq = 1;
    packet.packets = 1;
    packet.data = payload.data();
    packet.len = 3000;
    sdk->addPacket(packet);
    ASSERT_TRUE(get(6, kVideoChannelShare));
    EXPECT_EQ(frame.len, 3000u);
    // The last byte shows that the payload arrived to its full length and was not cut at the
    // default 1500.
    EXPECT_EQ(frame.data[2999], 0x42);
}

// An earlier instance's init raised the packet size to 2000; a new instance keeps the default
// 1500 bytes, so it refuses a 1501-byte payload and takes a 300-packet frame (300 x 1500 bytes fit
// the largest frame buffer, 300 x 2000 would not), whether the earlier one is still there or not.
TEST_F(ManagerTest, NewInstanceStartsFromTheDefaultLimits) {
    for (bool earlierReleased : {false, true}) {
        SCOPED_TRACE(earlierReleased ? "earlier instance released" : "earlier instance alive");
        ISightbuffer* earlier = SightbufferFactory::CreateSightbufferInterface();
        SightbufferConfig config;
        config.max_packet_size = 2000;
        config.max_packet_pool_size = 500;
        earlier->init(config);
        if (earlierReleased) {
            SightbufferFactory::ReleaseSightbufferInterface(earlier);
            // The release at the end of the loop then gets a null pointer, which it has to accept,
            // instead of releasing the instance twice.
            earlier = nullptr;
        }
        ISightbuffer* fresh = SightbufferFactory::CreateSightbufferInterface();
        // Checked before the new instance has had any init: with the earlier one still alive,
        // creating an instance must by itself bring back 1500 and 200.
        EXPECT_EQ(VJTPacketPool::instance().packetSize(), 1500u);
        EXPECT_EQ(VJTPacketPool::instance().poolSize(), 200u);

        TestStream stream(12, kVideoChannelShare);
        TestPacket oversized = stream.nextFrame(true, 1)[0];
        oversized.payload.assign(1501, 0x42);
        // The log keeps the first pass's line during the second pass, so the refusal is counted as
        // a difference.
        const std::size_t refusals = log.count("size too large, size=1501, m_nPacketSize=1500");
        fresh->addPacket(oversized.view());
        EXPECT_EQ(log.count("size too large, size=1501, m_nPacketSize=1500"), refusals + 1);

        // These payloads are 40 to 99 bytes, under 30,000 in all. What decides is the room set
        // aside per packet, not the bytes sent. Being a key frame, it can play although frame 1
        // was refused.
        for (const TestPacket& part : stream.nextFrame(true, 300)) {
            fresh->addPacket(part.view());
        }
        frame.key = UserKey(12, 0, 1);
        frame.channel = kVideoChannelShare;
        ASSERT_TRUE(fresh->getFrame(0, &frame));
        // The oversized packet used up id 1 of this stream.
        EXPECT_EQ(frame.frameId, 2u);
        EXPECT_TRUE(test::holdsSentBytes(frame, 12, 300));

        SightbufferFactory::ReleaseSightbufferInterface(fresh);
        SightbufferFactory::ReleaseSightbufferInterface(earlier);
    }
}

TEST_F(ManagerTest, NetLevelFollowsThePolicyScore) {
    // A user without a buffer has no score and is reported as normal.
    EXPECT_EQ(sdk->getNetLevel(UserKey(99, 0, 1), kVideoChannelCamera), kNetLevelNormal);
    // Both sides of each boundary are listed. As the score falls the levels run 3, 2, 1, 4, 5, so
    // a level's number must not be compared as if it were a quality.
    const std::vector<std::pair<int, int>> rows = {{100, 3}, {85, 2}, {84, 1}, {75, 1}, {74, 4}, {60, 4}, {59, 5}, {0, 5}};
    for (const auto& row : rows) {
        EXPECT_EQ(netLevelFromScore(row.first), row.second) << row.first;
    }
    // A buffer's first adjustment (one clean period) takes the score from 75 to 78: normal.
    TestStream stream(8, kVideoChannelCamera);
    add(stream.nextFrame(true, 1));
    EXPECT_EQ(sdk->getNetLevel(UserKey(8, 0, 1), kVideoChannelCamera), kNetLevelNormal);
}

TEST_F(ManagerTest, NetStatusReachesBothChannelsOfTheUser) {
    VJTMgr mgr;
    for (uint8_t channel : {kVideoChannelCamera, kVideoChannelShare}) {
        TestStream stream(5, channel);
        for (const TestPacket& packet : stream.nextFrame(true, 1)) {
            mgr.addPacket(packet.view());
        }
    }
    mgr.setNetStatus(UserKey(5, 0, 1), 4, 80);
    mgr.setNetStatus(UserKey(6, 0, 1), 5, 90); // no buffers: ignored
    // One line per buffer, camera and share. The second call uses other numbers so that a line
    // caused by user 6 would be told apart.
    EXPECT_EQ(log.count("video jitter policy, netstatus==4, rtt=80"), 2u);
    EXPECT_EQ(log.count("netstatus==5"), 0u);
}

TEST_F(ManagerTest, MissingBuffersAreLoggedOnlyNowAndThen) {
    for (int i = 0; i < 1000; ++i) {
        EXPECT_FALSE(get(31, kVideoChannelShare));
    }
    // A missing share buffer is logged twice in 1000 polls, a missing camera buffer ten times, so
    // the two channels are sampled at different rates.
    EXPECT_EQ(log.count("[PPT] cannot find user:31"), 2u);
    for (int i = 0; i < 1000; ++i) {
        EXPECT_FALSE(get(31, kVideoChannelCamera));
    }
    EXPECT_EQ(log.count("video jitter buffer is not exist. uid=31"), 10u);
    EXPECT_FALSE(get(31, 5));
    EXPECT_TRUE(log.contains("get frame, invalid channel, uid/dt/channel=31/1/5"));
}

// A removed user's buffer gives back every frame it held at once; the pool keeps 8 of each class,
// not all of them for the rest of the process (a page change removes 4 such buffers).
TEST_F(ManagerTest, RemovedUserLeavesThePoolWithAFewFreeFrames) {
    VJTMgr mgr;
    VJTFramePool& pool = VJTFramePool::instance();
    // Empties the shared pool first, or free frames left by earlier tests would be counted too.
    pool.reset();
    TestStream stream(41, kVideoChannelCamera);
    // Frames that are never played: each waits in the buffer, one packet short of complete.
    for (int i = 0; i < 30; ++i) {
        const std::vector<TestPacket> packets = stream.nextFrame(i == 0, 3);
        mgr.addPacket(packets[0].view());
        mgr.addPacket(packets[1].view());
    }
    mgr.removeUser(UserKey(41, 0, 1), kVideoChannelCamera);
    EXPECT_EQ(mgr.bufferCount(kVideoChannelCamera), 0u);
    // The buffer held 30 unfinished frames, so 22 of them were not kept for reuse.
    EXPECT_EQ(pool.freeCount(VJTFramePool::kSmallFrame), 8u);
    pool.reset();
}

TEST_F(ManagerTest, ResetDestroysEveryBufferAndEmptiesTheFramePool) {
    VJTMgr mgr;
    for (uint64_t uid : {1, 2}) {
        TestStream stream(uid, kVideoChannelCamera);
        for (const TestPacket& packet : stream.nextFrame(true, 1)) {
            mgr.addPacket(packet.view());
        }
    }
    // Moves the size away from 90, so that finding 90 afterwards proves reset set it.
    VJTFramePool::instance().setPoolSize(10);
    mgr.reset();
    EXPECT_EQ(mgr.bufferCount(kVideoChannelCamera), 0u);
    EXPECT_EQ(VJTFramePool::instance().freeCount(VJTFramePool::kSmallFrame), 0u);
    EXPECT_EQ(VJTFramePool::instance().poolSize(), 90u);
    EXPECT_EQ(log.count("remove video jitter buffer. uid="), 2u);
}

// Polls a buffer surely refuses are answered without the lock: every answer must still be the
// buffer's own. The manager and buffers of its own, fed the same packets on the same clock, are
// polled every millisecond (so each pace's last refused and first allowed millisecond are both
// asked), sometimes with a time a little behind, through losses, a status change and a removal.
TEST_F(ManagerTest, EveryPollIsAnsweredAsTheBufferAloneAnswersIt) {
    struct Played {
        TestStream stream;
        // Stays null until the stream's first packet and again after the removal, just as the
        // manager has no buffer for that user then.
        std::unique_ptr<VJTBuffer> alone;
        int released = 0;
    };
    // Buffers are given its address, so it is declared before streams and outlives them.
    const uint32_t packetSize = VJTPacketPool::kDefaultPacketSize;
    std::vector<Played> streams;
    for (auto [uid, channel] : {std::pair<uint64_t, uint8_t>{1, kVideoChannelCamera}, {2, kVideoChannelCamera},
                                {1, kVideoChannelShare}}) {
        // The order matters further down: 0 is user 1's camera, 1 is user 2's camera and 2 is user
        // 1's share.
        streams.push_back({TestStream(uid, channel), nullptr, 0});
    }
    VideoFrame aloneFrame;
    int refused = 0;
    for (uint64_t ms = 0; ms < 8000; ++ms) {
        if (ms % 40 == 0 && ms < 7000) {
            for (Played& p : streams) {
                const uint32_t next = p.stream.lastFrameId() + 1;
                std::vector<TestPacket> packets = p.stream.nextFrame(next % 25 == 1, static_cast<uint16_t>(1 + next % 3));
                // Frame 10 has 2 packets and sends one. Frame 3 has a single packet, so nothing of
                // it is sent.
                if (p.stream.uid() == 2 && next % 7 == 3) {
                    packets.erase(packets.begin()); // a frame never completed
                }
                if (p.stream.uid() == 2 && next % 11 == 5) {
                    // nextFrame has already counted this frame, so its id and sequence numbers are
                    // missing from the stream, as after a real loss.
                    continue; // a frame never sent
                }
                for (const TestPacket& packet : packets) {
                    if (!p.alone) {
                        p.alone.reset(new VJTBuffer(UserKey(p.stream.uid(), 0, 1), p.stream.channel(), &packetSize));
                    }
                    p.alone->addPacket(packet.view());
                    sdk->addPacket(packet.view());
                }
            }
        }
        if (ms == 2500) {
            sdk->setNetStatus(UserKey(1, 0, 1), 4, 90);
            streams[0].alone->setNetStatus(4, 90);
            streams[2].alone->setNetStatus(4, 90);
        }
        if (ms == 4000) {
            sdk->removeUser(UserKey(2, 0, 1), kVideoChannelCamera);
            // User 2's frame 101, a key frame, was added in this same millisecond and goes too.
            // Frame 102 makes new buffers on both sides. Key frame 126 is never sent (126 % 11 =
            // 5), so the next whole one is 151, at 6000 ms.
            streams[1].alone.reset();
        }
        // Read once per round, so both sides are asked about the same time. Every 13th round it
        // lies 3 ms behind the clock, and behind the time of the previous poll.
        const uint64_t now = protoMonotonicTime64() - (ms % 13 == 0 ? 3 : 0);
        for (Played& p : streams) {
            frame.key = UserKey(p.stream.uid(), 0, 1);
            frame.channel = p.stream.channel();
            const bool got = sdk->getFrame(now, &frame);
            // No buffer counts as no frame, which is what the instance answers for a user it does
            // not know.
            const bool aloneGot = p.alone && p.alone->getFrame(now, &aloneFrame);
            ASSERT_EQ(got, aloneGot) << "uid " << p.stream.uid() << " channel " << int(p.stream.channel()) << " at " << ms;
            if (got) {
                ASSERT_EQ(frame.frameId, aloneFrame.frameId) << ms;
                ASSERT_EQ(frame.len, aloneFrame.len) << ms;
                ++p.released;
            } else {
                ++refused;
            }
        }
        clock.advance(1);
    }
    std::free(aloneFrame.data);
    for (const Played& p : streams) {
        EXPECT_GT(p.released, 40) << p.stream.uid() << "/" << int(p.stream.channel());
    }
    // There are 8000 x 3 = 24000 polls and at most 175 x 3 = 525 frames to release, so the great
    // majority of answers are refusals, the case this test is about.
    EXPECT_GT(refused, 10000);
}

// Pools are shared by the process: one instance going away leaves another one working.
TEST_F(ManagerTest, ReleasingOneInstanceLeavesAnotherWorking) {
    TestStream stream(3, kVideoChannelShare);
    add(stream.nextFrame(true, 2));
    ISightbuffer* other = SightbufferFactory::CreateSightbufferInterface();
    TestStream otherStream(4, kVideoChannelShare);
    for (const TestPacket& packet : otherStream.nextFrame(true, 2)) {
        other->addPacket(packet.view());
    }
    SightbufferFactory::ReleaseSightbufferInterface(other);
    // The first frame was already waiting while the other instance was released. This one arrives
    // afterwards, so both held and new packets are covered.
    add(stream.nextFrame(false, 3));
    ASSERT_TRUE(get(3, kVideoChannelShare));
    EXPECT_TRUE(test::holdsSentBytes(frame, 3, 2));
    // The clock has not moved since the first frame came out: the share channel hands over the
    // next complete frame at once.
    ASSERT_TRUE(get(3, kVideoChannelShare));
    EXPECT_TRUE(test::holdsSentBytes(frame, 3, 3));
    SightbufferFactory::ReleaseSightbufferInterface(nullptr);
}

} // namespace
} // namespace video
} // namespace kelo
