// The whole library through its interface, with real Opus packets made here: members' packets
// go in every 20 ms of the manual clock, the playout tick asks for a frame every 20 ms, and what
// comes out is compared with the same packets decoded by a decoder of our own.
#include <tonebuffer/tonebuffer.h>
#include <tonepress/tonepress.h>

#include "ajt_frame.h"

#include "support/log_capture.h"
#include "support/manual_clock.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <ostream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace kelo {
namespace video {
namespace {

constexpr int kRate = 16000;
constexpr int kFrameSamples = 320;
// 20 ms at 16000 Hz are 320 samples, and at two bytes each 640 bytes.
constexpr int kFrameBytes = 640;

using Bytes = std::vector<uint8_t>;
using Pcm = std::vector<int16_t>;

// A member's voice: a tone cut into 20-ms Opus packets.
std::vector<Bytes> opusTone(int frames, double hz, double amplitude) {
    // One encoder makes the whole tone, since Opus carries state from one packet to the next.
    audio::IAudioEncoder* encoder = audio::TonepressFactory::CreateAudioEncoder(audio::kAudioCodecOpus);
    EXPECT_EQ(encoder->init(kRate, 1, 32000), 0);
    std::vector<Bytes> packets;
    for (int f = 0; f < frames; ++f) {
        Pcm pcm(kFrameSamples);
        for (int i = 0; i < kFrameSamples; ++i) {
            // The sample index runs on over the frames, so frame 1 begins at sample 320 and the
            // tone has no break at the packet edges.
            pcm[i] = static_cast<int16_t>(amplitude * std::sin(2 * M_PI * hz * (f * kFrameSamples + i) / kRate));
        }
        Bytes packet(kFrameBytes);
        const int len = encoder->encode(pcm.data(), kFrameBytes, packet.data(), static_cast<int>(packet.size()));
        EXPECT_GT(len, 0);
        packet.resize(static_cast<size_t>(len));
        packets.push_back(packet);
    }
    audio::TonepressFactory::ReleaseAudioEncoder(encoder);
    return packets;
}

// What a fresh decoder makes of the packets, in order; packets it refuses give no frame.
std::vector<Pcm> decodeAll(const std::vector<Bytes>& packets) {
    // Opus decoding depends on the packets before, so the exact comparisons in the tests hold only
    // if this decoder sees the same packets in the same order as the one in the library.
    audio::IAudioDecoder* decoder = audio::TonepressFactory::CreateAudioDecoder(audio::kAudioCodecOpus);
    EXPECT_EQ(decoder->init(kRate, 1), 0);
    std::vector<Pcm> frames;
    for (const Bytes& packet : packets) {
        Pcm pcm(kFrameSamples);
        // Only a full 20 ms counts, so errors and shorter packets add nothing to the expected
        // output.
        if (decoder->decode(packet.data(), static_cast<int>(packet.size()), pcm.data(), kFrameBytes) == kFrameBytes) {
            frames.push_back(pcm);
        }
    }
    audio::TonepressFactory::ReleaseAudioDecoder(decoder);
    return frames;
}

// Gives each test its own instance, a manual clock and a log capture, plus run() to drive packets
// and playout together.
class TonebufferTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The counter lives across tests, so each one gets an id not used by the tests of this
        // fixture before it.
        static int nextId = 100;
        m_id = nextId++;
        tb = TonebufferFactory::CreateTonebufferInterface(m_id);
        tb->init(nullptr, kSelf);
    }
    void TearDown() override { TonebufferFactory::ReleaseTonebufferInterface(m_id); }

    // One step of 20 ms: each member's packet of this step goes in, then one playout tick.
    struct Member {
        UserKey key;
        const std::vector<Bytes>* packets;
    };
    // Returns the frames of those ticks that had something to play. The sequence number is the
    // step plus one, so a later call with firstStep set to where the last one ended continues the
    // same stream; with 20 it starts at sequence number 21.
    std::vector<Pcm> run(const std::vector<Member>& members, int steps, int firstStep = 0) {
        std::vector<Pcm> out;
        for (int step = firstStep; step < firstStep + steps; ++step) {
            const uint64_t now = clock.wallMs();
            for (const Member& m : members) {
                // After a member's last packet the steps only tick, which lets the buffered frames
                // play out.
                if (step < static_cast<int>(m.packets->size())) {
                    const Bytes& p = (*m.packets)[static_cast<size_t>(step)];
                    tb->addPacket(now, m.key, static_cast<uint32_t>(step + 1), p.data(), static_cast<int>(p.size()),
                                  0, 0);
                }
            }
            Pcm pcm(kFrameSamples);
            // Starts at -1 so that the check for 0 below proves getFrame() wrote the length even
            // when it had nothing to play.
            int len = -1;
            if (tb->getFrame(now, pcm.data(), &len)) {
                EXPECT_EQ(len, kFrameBytes);
                out.push_back(pcm);
            } else {
                EXPECT_EQ(len, 0);
            }
            clock.advance(20);
        }
        return out;
    }

    const UserKey kSelf{7, 1, 2};
    const UserKey kAlice{1001, 1, 2};
    const UserKey kBob{1002, 1, 2};
    test::ManualClock clock;
    test::LogCapture log;
    ITonebuffer* tb = nullptr;
    int m_id = 0;
};

TEST_F(TonebufferTest, OneMemberPlaysItsFramesAsDecoded) {
    const std::vector<Bytes> packets = opusTone(40, 440, 8000);
    tb->addUser(kAlice);
    // Sixty steps for forty packets: playing begins only after some buffering, so the last frames
    // come out after the last packet has gone in.
    const std::vector<Pcm> out = run({{kAlice, &packets}}, 60);
    const std::vector<Pcm> expected = decodeAll(packets);
    ASSERT_EQ(out.size(), expected.size());
    for (size_t i = 0; i < out.size(); ++i) {
        ASSERT_EQ(out[i], expected[i]) << "frame " << i;
    }
}

// Two tones of amplitude 6000 add up to about 12000, far from the 16-bit edge, so each sample must
// be the plain sum and the mixer must log no scaling.
TEST_F(TonebufferTest, TwoMembersAreSummed) {
    const std::vector<Bytes> alice = opusTone(40, 440, 6000);
    const std::vector<Bytes> bob = opusTone(40, 1000, 6000);
    tb->addUser(kAlice);
    tb->addUser(kBob);
    const std::vector<Pcm> out = run({{kAlice, &alice}, {kBob, &bob}}, 60);
    const std::vector<Pcm> a = decodeAll(alice);
    const std::vector<Pcm> b = decodeAll(bob);
    ASSERT_EQ(out.size(), a.size());
    for (size_t f = 0; f < out.size(); ++f) {
        for (int i = 0; i < kFrameSamples; ++i) {
            ASSERT_EQ(out[f][i], a[f][i] + b[f][i]) << "frame " << f << " sample " << i;
        }
    }
    EXPECT_FALSE(log.contains("PMixer"));
}

// Both members send the same packets at amplitude 30000, so the peaks add up to about 60000 and
// have to be scaled down.
TEST_F(TonebufferTest, LoudMembersAreScaledNotWrapped) {
    const std::vector<Bytes> alice = opusTone(30, 300, 30000);
    tb->addUser(kAlice);
    tb->addUser(kBob);
    const std::vector<Pcm> out = run({{kAlice, &alice}, {kBob, &alice}}, 40);
    const std::vector<Pcm> a = decodeAll(alice);
    ASSERT_EQ(out.size(), a.size());
    for (size_t f = 0; f < out.size(); ++f) {
        for (int i = 0; i < kFrameSamples; ++i) {
            const int sum = 2 * a[f][i];
            // A wrapped sum would change its sign: 40000 stored in 16 bits becomes -25536. Zeros
            // carry no sign and are let through.
            ASSERT_TRUE(sum == 0 || out[f][i] == 0 || (sum > 0) == (out[f][i] > 0)) << "wrapped at " << f << "/" << i;
            ASSERT_LE(std::abs(out[f][i]), std::abs(sum));
        }
    }
    EXPECT_TRUE(log.contains("PMixer.CalculateFactor"));
}

// A peer may send Opus packets of 2.5 to 10 ms; a tick plays 20 ms. Such a packet is dropped at
// decode: the tick mixes the other members alone, and a member sending only those plays nothing.
TEST_F(TonebufferTest, PacketShorterThanAFrameIsLeftOutOfTheMix) {
    // One byte: the table of contents of a 10-ms CELT frame, with no frame data (decoded as a
    // concealed 10 ms).
    const std::vector<Bytes> shortPackets(30, Bytes{0xF0});
    const std::vector<Bytes> bob = opusTone(30, 440, 6000);
    tb->addUser(kAlice);
    tb->addUser(kBob);
    // Alice's uid is the lower: her frame is the first of each tick's mix.
    const std::vector<Pcm> out = run({{kAlice, &shortPackets}, {kBob, &bob}}, 40);
    // Equal to Bob's decoded frames alone, in both count and content, so the short frame ahead of
    // his affects neither the length nor the samples.
    EXPECT_EQ(out, decodeAll(bob));

    // The next run starts again at sequence number 1. Without the reset, Alice's buffer would
    // still remember the numbers already played and refuse these as late, and the result would be
    // empty for the wrong reason.
    tb->reset();
    EXPECT_TRUE(run({{kAlice, &shortPackets}}, 40).empty());
}

TEST_F(TonebufferTest, NothingToPlayGivesFalseAndZeroLength) {
    uint8_t out[kFrameBytes];
    // A value the call would not produce, so that the zero below is known to have been written by
    // it.
    int len = 99;
    EXPECT_FALSE(tb->getFrame(clock.wallMs(), out, &len));
    EXPECT_EQ(len, 0);
    const std::vector<Bytes> packets = opusTone(3, 440, 8000);
    tb->addUser(kAlice);
    // Three packets span 40 ms, less than the 120 ms needed before playing starts.
    EXPECT_TRUE(run({{kAlice, &packets}}, 3).empty()) << "still buffering";
    len = 99;
    EXPECT_FALSE(tb->getFrame(clock.wallMs(), nullptr, &len));
    EXPECT_EQ(len, 0);
    EXPECT_FALSE(tb->getFrame(clock.wallMs(), out, nullptr));
}

struct BadPacketRow {
    const char* name;
    Bytes payload; // replaces packet 5; empty with len below
    // -1 is taken as the marker for the payload's own size, so the row with a negative length uses
    // -7.
    int len;       // -1: payload size
    bool nullData;
    const char* expectLog;
};

void PrintTo(const BadPacketRow& row, std::ostream* os) {
    *os << row.name;
}

class TonebufferBadPacket : public TonebufferTest, public ::testing::WithParamInterface<BadPacketRow> {};

// Sends thirty packets with number 5 replaced by the bad one, and keeps ticking for twenty more
// steps to play out the rest.
TEST_P(TonebufferBadPacket, IsDroppedAndTheRestPlays) {
    const BadPacketRow& row = GetParam();
    std::vector<Bytes> packets = opusTone(30, 440, 8000);
    tb->addUser(kAlice);
    std::vector<Pcm> out;
    for (int step = 0; step < 50; ++step) {
        const uint64_t now = clock.wallMs();
        if (step < 30) {
            const uint32_t seq = static_cast<uint32_t>(step + 1);
            if (seq == 5) {
                const int len = row.len != -1 ? row.len : static_cast<int>(row.payload.size());
                tb->addPacket(now, kAlice, seq, row.nullData ? nullptr : row.payload.data(), len, 0, 0);
            } else {
                tb->addPacket(now, kAlice, seq, packets[step].data(), static_cast<int>(packets[step].size()), 0, 0);
            }
        }
        Pcm pcm(kFrameSamples);
        int len = 0;
        if (tb->getFrame(now, pcm.data(), &len)) {
            out.push_back(pcm);
        }
        clock.advance(20);
    }
    // Packet 5 is at index 4. The expected output is the other 29 packets decoded one after the
    // other, so the bad one must neither produce a frame of its own nor disturb the decoder for
    // those that follow.
    packets.erase(packets.begin() + 4);
    EXPECT_EQ(out, decodeAll(packets));
    EXPECT_TRUE(log.contains(row.expectLog)) << row.expectLog;
    // Expected in all rows, also where the payload was already refused on assignment: the bad
    // frame still has its turn and is dropped there with a length of 0.
    EXPECT_TRUE(log.contains("invalid out_len=0, uid=1001"));
}

INSTANTIATE_TEST_SUITE_P(
    Rows, TonebufferBadPacket,
    ::testing::Values(BadPacketRow{"Oversized641", Bytes(641, 0x55), -1, false, "invalid packet assign, uid=1001, seq=5, len=641"},
                      BadPacketRow{"NegativeLength", Bytes(10, 0x55), -7, false, "invalid packet assign, uid=1001, seq=5, len=-7"},
                      BadPacketRow{"NullData", Bytes(), 20, true, "invalid packet assign, uid=1001, seq=5, len=20"},
                      BadPacketRow{"CorruptOpus", Bytes{0xff, 0xff, 0xff}, -1, false, "get frame, invalid out_len"}),
    [](const ::testing::TestParamInfo<BadPacketRow>& info) { return info.param.name; });

// Removing a member takes away the decoder while packets keep coming, so frames reach their turn
// and are dropped. The three runs use steps 0 to 19, 20 to 49 and 50 to 79, so the sequence goes
// on without a gap and playing resumes once the member is added again.
TEST_F(TonebufferTest, RemovedMemberIsDroppedAtDecodeUntilAddedAgain) {
    const std::vector<Bytes> packets = opusTone(90, 440, 8000);
    tb->addUser(kAlice);
    EXPECT_FALSE(run({{kAlice, &packets}}, 20).empty());
    tb->removeUser(kAlice);
    EXPECT_TRUE(run({{kAlice, &packets}}, 30, 20).empty());
    EXPECT_TRUE(log.contains("audio decode, no decoder exist!!! uid=1001"));
    tb->addUser(kAlice);
    EXPECT_FALSE(run({{kAlice, &packets}}, 30, 50).empty());
}

TEST_F(TonebufferTest, ResetDropsEveryBufferAndTheFreeFrames) {
    const std::vector<Bytes> packets = opusTone(30, 440, 8000);
    tb->addUser(kAlice);
    EXPECT_FALSE(run({{kAlice, &packets}}, 15).empty());
    tb->reset();
    // The pool is shared by the whole process. Frames played in the run above went back to it, so
    // a count of zero shows that the reset emptied it.
    EXPECT_EQ(AJTFramePool::instance().freeCount(), 0u);
    uint8_t out[kFrameBytes];
    int len = 1;
    EXPECT_FALSE(tb->getFrame(clock.wallMs(), out, &len));
    // Asking for a frame must not create a buffer; the log line appears only with the next packet,
    // which run() sends below as sequence number 16.
    EXPECT_FALSE(log.contains("new jtbuffer uid=1001-2"));
    run({{kAlice, &packets}}, 1, 15);
    EXPECT_TRUE(log.contains("new jtbuffer uid=1001-2 map_size=1"));
}

// Packets from the uid given to init() do not show up in the statistics: after the first packet,
// from kSelf, the result is still null, and it changes only with Alice's. Her entry is a JSON text
// stored as a string inside the array, hence the escaped quotes, and her rate is 0 because a
// window needs 50 frames before a new rate counts.
TEST_F(TonebufferTest, StatInfoLeavesOwnAudioOut) {
    EXPECT_EQ(tb->getStatInfo(), "null");
    const uint8_t byte = 1;
    tb->addPacket(clock.wallMs(), kSelf, 1, &byte, 1, 0, 0);
    EXPECT_EQ(tb->getStatInfo(), "null");
    tb->addPacket(clock.wallMs(), kAlice, 1, &byte, 1, 0, 0);
    EXPECT_EQ(tb->getStatInfo(), "{\"data\":[\"{\\\"lostRate\\\":\\\"0\\\",\\\"uid\\\":\\\"1001\\\"}\"]}");
}

// Neither addUser() nor a playout tick is needed, since the answer depends on the arrival times
// and the mute flag of the packets and not on decoded sound.
TEST_F(TonebufferTest, TalkingFollowsSpeechAndSilence) {
    const uint8_t byte = 1;
    EXPECT_FALSE(tb->isTalking(kAlice));
    tb->addPacket(clock.wallMs(), kAlice, 1, &byte, 1, 0, 0);
    EXPECT_TRUE(tb->isTalking(kAlice));
    EXPECT_TRUE(tb->isTalking(UserKey(1001, 9, 9))) << "by uid alone";
    for (uint32_t seq = 2; seq <= 80; ++seq) { // 1.6 s of silence
        clock.advance(20);
        tb->addPacket(clock.wallMs(), kAlice, seq, &byte, 1, 0, 1);
    }
    // Packets are still arriving every 20 ms, so it is the 1580 ms without a voiced one that end
    // the talking. A single voiced packet brings it back at once.
    EXPECT_FALSE(tb->isTalking(kAlice));
    tb->addPacket(clock.wallMs(), kAlice, 81, &byte, 1, 0, 0);
    EXPECT_TRUE(tb->isTalking(kAlice));
    // Here the last packet was voiced, and it is the lack of any packet for 3 s that ends it.
    clock.advance(3001);
    EXPECT_FALSE(tb->isTalking(kAlice));
}

TEST_F(TonebufferTest, DumpsWriteMixedAndMemberFiles) {
    // A writable array, because mkdtemp() replaces the X characters in place.
    char folderTemplate[] = "/tmp/tonebuffer-dump-XXXXXX";
    ASSERT_NE(mkdtemp(folderTemplate), nullptr);
    const std::string folder = folderTemplate;
    tb->enableTestFile(1, folder);
    const std::vector<Bytes> packets = opusTone(20, 440, 8000);
    tb->addUser(kAlice);
    const size_t frames = run({{kAlice, &packets}}, 30).size();
    TonebufferFactory::ReleaseTonebufferInterface(m_id); // closes the files
    // The fixture's pointer was deleted by the release above, so a new instance under the same id
    // takes its place for TearDown() to release.
    tb = TonebufferFactory::CreateTonebufferInterface(m_id);
    for (const std::string name : {"/tonebuffer.wav", "/tonebuffer-1001.wav"}) {
        // The word struct is needed, since stat is also the name of the function called below.
        struct stat info {};
        ASSERT_EQ(stat((folder + name).c_str(), &info), 0) << name;
        // 44 bytes of WAV header plus 640 per played frame; twenty frames give 12844. With a
        // single member, the mixed file and the member's file have the same size.
        EXPECT_EQ(static_cast<size_t>(info.st_size), 44 + frames * kFrameBytes) << name;
        unlink((folder + name).c_str());
    }
    // rmdir() removes only an empty folder, so both files have to be unlinked first.
    rmdir(folder.c_str());
}

TEST(TonebufferFactoryTest, OneInstancePerId) {
    test::LogCapture log;
    ITonebuffer* a = TonebufferFactory::CreateTonebufferInterface(1);
    EXPECT_EQ(TonebufferFactory::CreateTonebufferInterface(1), a);
    ITonebuffer* b = TonebufferFactory::CreateTonebufferInterface(2);
    EXPECT_NE(a, b);
    // The table is shared by the whole process, so the total of 1 also relies on the other tests
    // having released their instances.
    EXPECT_TRUE(log.contains("[TonebufferFactory::Create] Get exist interface, id=1 total=1"));
    TonebufferFactory::ReleaseTonebufferInterface(1);
    TonebufferFactory::ReleaseTonebufferInterface(2);
    // The second release of id 2 finds no entry, logs that and returns without deleting anything.
    TonebufferFactory::ReleaseTonebufferInterface(2);
    EXPECT_TRUE(log.contains("[TonebufferFactory::Release] NOT FOUND! id=2"));
}

} // namespace
} // namespace video
} // namespace kelo
