// FEC groups end to end: the sender's resend cache makes one parity per ten packets, the
// receiver's cache rebuilds one missing packet from nine and the parity.
#include "fec_codec.h"
#include "video_caches.h"
#include "worker_poster.h"

#include <sightlink/pvp_protocol.h>

#include "support/log_capture.h"
#include "support/manual_clock.h"

#include <fec/fec_code.h>
#include <norvicore/worker.h>

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>

#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

using namespace sightlink;
using protocol::video::PVPFECStream;
using protocol::video::PVPVideoStream;

namespace {

// Tasks of "sightlinkworker", run when the test says so.
struct QueuedWorker {
    std::vector<std::pair<std::string, std::function<void()>>> tasks;
    // Captures this, so the worker must outlive its posters; FecFixture declares it first and
    // therefore destroys it last.
    TaskPoster poster() {
        return [this](const char* name, std::function<void()> task) {
            tasks.emplace_back(name, std::move(task));
        };
    }
    // Runs until the queue is empty, including tasks posted by running ones, and returns how many
    // ran. Each batch is moved out first because a task may post again and so grow the vector
    // under the loop; clear then gives the moved-from vector a known state.
    size_t runAll() {
        size_t n = 0;
        while (!tasks.empty()) {
            auto batch = std::move(tasks);
            tasks.clear();
            for (auto& task : batch) {
                task.second();
                ++n;
            }
        }
        return n;
    }
};

// The link as the coder sees it: parity goes out, rebuilt datagrams come back in through the
// receive cache as a received datagram would.
struct FakeLink : IFecListener {
    std::vector<std::string> parity;
    std::vector<std::string> recovered;
    // The cache that rebuilt packets are fed back into; while it is null they are only recorded.
    VideoRecvCacheMgr* receiver = nullptr;

    // Matches the sid, uid and dt that videoDatagram writes, so parity and packets belong to one
    // stream.
    void fecIdentity(uint64_t& sid, uint64_t& uid, uint16_t& dt) override {
        sid = 9;
        uid = 1001;
        dt = 2;
    }
    void onFecParity(const std::string& datagram) override { parity.push_back(datagram); }
    // Records the datagram, then files it in the receive cache under the keys it carries. That
    // fills the gap in the group, so a repeated parity finds nothing left to rebuild.
    void onFecRecovered(const char* data, uint32_t len) override {
        recovered.emplace_back(data, len);
        auto packet = protocol::video::parseDatagram<PVPVideoStream>(data, len);
        if (receiver)
            receiver->addPacket(packet.uid, packet.channel, packet.layer, packet.seq,
                                reinterpret_cast<const uint8_t*>(data), len);
    }
};

// Builds the same bytes for the same seq and length each time, so a test gets the expected
// datagram by calling it again instead of storing what it sent. A payloadLen of 0 stands for a
// length derived from seq, so an empty payload cannot be asked for.
std::string videoDatagram(uint32_t seq, size_t payloadLen = 0) {
    // Seq 15 gives 200 + 1455 % 1000 = 655 bytes. The longest possible payload is 1199, which with
    // the 62 bytes in front of it stays below the 1300 of a share.
    if (payloadLen == 0)
        payloadLen = 200 + (seq * 97) % 1000; // packets of a frame differ in size
    std::string payload(payloadLen, '\0');
    for (size_t i = 0; i < payloadLen; ++i)
        payload[i] = static_cast<char>(seq * 31 + i);
    PVPVideoStream v;
    v.sid = 9;
    v.uid = 1001;
    v.dt = 2;
    v.channel = 1;
    v.layer = 0;
    v.seq = seq;
    v.frameId = seq / 5;
    v.packets = 5;
    // Packets 1 to 5 get base 0 and packets 6 to 10 base 5, the number before the first one of
    // their frame.
    v.baseSeq = (seq - 1) / 5 * 5;
    v.stamp = 1700000000000ull + seq;
    v.flags = PVPVideoStream::makeFlags(seq <= 5 ? 1 : 2, false);
    v.payload = payload.data();
    v.payloadLen = static_cast<uint32_t>(payload.size());
    return protocol::video::packDatagram(PVPVideoStream::uri, v, 5);
}

const uint8_t* bytes(const std::string& s) {
    return reinterpret_cast<const uint8_t*>(s.data());
}

// Joins a sending and a receiving side through one codec and one fake link; encoding and decoding
// wait until worker.runAll. Member order matters: the caches come after the pool and the codec
// they use, so they are destroyed before them.
struct FecFixture : ::testing::Test {
    QueuedWorker worker;
    std::shared_ptr<FakeLink> link = std::make_shared<FakeLink>();
    // The codec holds no strong reference to the link, so the fixture's pointer is what keeps the
    // link alive.
    std::shared_ptr<FECCodec> codec = FECCodec::create(link, worker.poster());
    VideoPacketPool pool;
    VideoResendCacheMgr sender{[] { return 5u; }, codec, pool};
    VideoRecvCacheMgr receiver{[] { return 0u; }, codec, pool};

    void SetUp() override { link->receiver = &receiver; }

    // The parity datagram of the group starting at startSeq, as the sender makes it.
    std::string parityOf(uint32_t startSeq) {
        // startSeq must be the first number of a group, such as 1 or 11, and not yet sent through
        // this sender: duplicates complete no group, and no parity would come out.
        for (uint32_t s = startSeq; s < startSeq + 10; ++s) {
            const std::string d = videoDatagram(s);
            sender.addPacket(1, 0, s, bytes(d), static_cast<uint32_t>(d.size()));
        }
        // Drops parity recorded earlier; the encoding of this group is still queued and runs on
        // the next line.
        link->parity.clear();
        worker.runAll();
        EXPECT_EQ(link->parity.size(), 1u);
        return link->parity.empty() ? std::string() : link->parity.back();
    }

    // Takes the datagram apart as it would arrive and files the parity under its group's first
    // number and its index.
    void receiveParity(const std::string& datagram) {
        auto p = protocol::video::parseDatagram<PVPFECStream>(datagram.data(), datagram.size());
        receiver.addFecPacket(p.uid, p.channel, p.layer, p.startSeq, p.parityIndex,
                              reinterpret_cast<const uint8_t*>(p.parity), p.parityLen);
    }
};

TEST_F(FecFixture, SenderMakesOneParityPerTenPacketsWithTheCodeOfTheGroup) {
    // 25 packets fill the groups 1 to 10 and 11 to 20; the five from 21 on leave their group open
    // and must not cause a task.
    for (uint32_t s = 1; s <= 25; ++s) {
        const std::string d = videoDatagram(s);
        sender.addPacket(1, 0, s, bytes(d), static_cast<uint32_t>(d.size()));
    }
    EXPECT_EQ(worker.runAll(), 2u);
    ASSERT_EQ(link->parity.size(), 2u);

    // Ten data shares and one parity, of which ten are enough to restore the group. The expected
    // parity is computed here without the codec.
    fec::fec_code code(10, 11);
    for (uint32_t g = 0; g < 2; ++g) {
        const std::string& datagram = link->parity[g];
        // 1300 bytes of parity with 44 bytes in front of them.
        EXPECT_EQ(datagram.size(), 1344u);
        auto p = protocol::video::parseDatagram<PVPFECStream>(datagram.data(), datagram.size());
        EXPECT_EQ(p.sid, 9u);
        EXPECT_EQ(p.uid, 1001u);
        EXPECT_EQ(p.dt, 2);
        EXPECT_EQ(p.channel, 1);
        EXPECT_EQ(p.startSeq, 10 * g + 1);
        EXPECT_EQ(p.endSeq, 10 * g + 10);
        EXPECT_EQ(p.parityCount, 1);
        EXPECT_EQ(p.parityIndex, 1);

        // The group: each whole datagram zero-padded to 1300 bytes.
        std::vector<uint8_t> group(13000, 0);
        for (uint32_t i = 0; i < 10; ++i) {
            const std::string d = videoDatagram(10 * g + 1 + i);
            std::copy(d.begin(), d.end(), group.begin() + i * 1300);
        }
        std::string expected;
        // Shares 0 to 9 are the data and share 10 is the parity, which the datagram itself numbers
        // 1 in parityIndex.
        code.encode(group.data(), group.size(), [&](size_t i, size_t, const uint8_t* s, size_t n) {
            if (i == 10)
                expected.assign(reinterpret_cast<const char*>(s), n);
        });
        EXPECT_EQ(std::string(p.parity, p.parityLen), expected);
    }
}

TEST_F(FecFixture, ReceiverRebuildsExactlyOneMissingPacketOfAGroup) {
    const std::string parity = parityOf(11);
    struct Case {
        std::string name;
        std::set<uint32_t> lost;
        bool parityFirst;
        std::vector<uint32_t> rebuilt;
    };
    // Two lost leave eight packets and the parity, nine shares where ten are needed. Packet 20 is
    // the edge of its group: (20 - 1) / 10 * 10 + 1 = 11 puts it in the right one, while 20 / 10
    // alone points to the next.
    const std::vector<Case> cases = {
        {"15 lost", {15}, false, {15}},
        {"20 lost, group start 11", {20}, false, {20}},
        {"11 lost", {11}, false, {11}},
        {"two lost", {14, 15}, false, {}},
        {"none lost", {}, false, {}},
        {"parity before the ninth packet", {12}, true, {12}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case needs an empty cache, as packets left from the case before would fill the
        // gaps. Rebuilt packets must be fed back into this one too.
        VideoRecvCacheMgr fresh{[] { return 0u; }, codec, pool};
        link->receiver = &fresh;
        link->recovered.clear();
        auto deliverParity = [&] {
            auto p = protocol::video::parseDatagram<PVPFECStream>(parity.data(), parity.size());
            fresh.addFecPacket(1001, 1, 0, p.startSeq, p.parityIndex,
                               reinterpret_cast<const uint8_t*>(p.parity), p.parityLen);
        };
        if (c.parityFirst) {
            // The parity alone must post nothing; the decoding is set off later by the ninth
            // packet, here 20.
            deliverParity();
            EXPECT_TRUE(worker.tasks.empty());
        }
        for (uint32_t s = 11; s <= 20; ++s) {
            if (c.lost.count(s))
                continue;
            const std::string d = videoDatagram(s);
            fresh.addPacket(1001, 1, 0, s, bytes(d), static_cast<uint32_t>(d.size()));
        }
        if (!c.parityFirst)
            deliverParity();
        worker.runAll();

        std::vector<uint32_t> rebuilt;
        for (const std::string& d : link->recovered) {
            auto v = protocol::video::parseDatagram<PVPVideoStream>(d.data(), d.size());
            // The rebuilt datagram must equal the sent one byte for byte, with the zero padding
            // cut off.
            EXPECT_EQ(d, videoDatagram(v.seq));
            EXPECT_EQ(v.resend(), 0);
            rebuilt.push_back(v.seq);
        }
        EXPECT_EQ(rebuilt, c.rebuilt);
        // The rebuilt packet completes its group: a repeated parity decodes nothing more.
        deliverParity();
        EXPECT_TRUE(worker.tasks.empty());
        // fresh ends with this round, so the link must not keep a pointer to it.
        link->receiver = &receiver;
    }
}

// A re-sent copy carries the retransmission bit; the parity must not depend on which copy either
// side holds, or the rebuilt packet comes out with a wrong flags byte.
TEST_F(FecFixture, ReSentCopiesInAGroupDoNotSpoilTheParityOrTheRebuild) {
    // The reference: the parity of the same ten packets with no re-sent copy among them.
    const std::string clean = parityOf(1);

    // The sender re-sends 5 before its group is complete.
    VideoResendCacheMgr marked{[] { return 5u; }, codec, pool};
    for (uint32_t s = 1; s <= 10; ++s) {
        // Asked for before the tenth packet closes the group, so number 5 has already been re-sent
        // when the group is encoded.
        if (s == 10) {
            ASSERT_FALSE(marked.getPacket(1, 0, 5, true).empty());
        }
        const std::string d = videoDatagram(s);
        marked.addPacket(1, 0, s, bytes(d), static_cast<uint32_t>(d.size()));
    }
    link->parity.clear();
    worker.runAll();
    ASSERT_EQ(link->parity.size(), 1u);
    EXPECT_EQ(link->parity[0], clean);

    // The receiver got 5 only as a re-sent copy and lost 7.
    for (uint32_t s = 1; s <= 10; ++s) {
        if (s == 7)
            continue;
        std::string d = videoDatagram(s);
        if (s == 5) {
            ASSERT_TRUE(protocol::video::markVideoResend(&d[0], d.size()));
        }
        receiver.addPacket(1001, 1, 0, s, bytes(d), static_cast<uint32_t>(d.size()));
    }
    link->recovered.clear();
    receiveParity(clean);
    worker.runAll();
    ASSERT_EQ(link->recovered.size(), 1u);
    // Equality shows that the bit on packet 5 stayed out of the calculation; otherwise it would
    // turn up in the flags of the rebuilt 7.
    EXPECT_EQ(link->recovered[0], videoDatagram(7));
}

// A peer controls its parity, and so what a lost share decodes to: only the video packet of the
// slot, in the group's own stream, may come out.
TEST_F(FecFixture, RebuiltShareThatIsNotThePacketOfItsSlotIsDropped) {
    protocol::video::PVPKickoff kickoff;
    kickoff.reason = 1;
    // After ten header bytes come sid and uid, eight bytes each with the high byte first, so
    // offset 15 of the body is the lowest byte of uid.
    auto otherUser = [] {
        std::string d = videoDatagram(5);
        d[10 + 15] = static_cast<char>(d[10 + 15] ^ 1); // uid 1001 -> 1000
        return d;
    };
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"kick-off", protocol::video::packDatagram(protocol::video::PVPKickoff::uri, kickoff, 5)},
        {"video of another user", otherUser()},
        {"video of another slot", videoDatagram(25)},
        {"the packet of the slot", videoDatagram(5)},
    };
    // The parity is computed over the wrong packet itself, so decoding works and gives back
    // exactly that datagram. What is tested is the check that follows the decoding.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.first);
        kelo::test::LogCapture log;
        std::vector<uint8_t> group(13000, 0);
        for (uint32_t i = 0; i < 10; ++i) {
            // Slot 4 is the place of seq 5 and the share that is withheld below.
            const std::string d = i == 4 ? c.second : videoDatagram(1 + i);
            std::copy(d.begin(), d.end(), group.begin() + i * 1300);
        }
        std::map<size_t, std::vector<uint8_t>> shares;
        fec::fec_code(10, 11).encode(group.data(), group.size(),
                                     [&](size_t i, size_t, const uint8_t* s, size_t n) {
                                         if (i != 4)
                                             shares[i].assign(s, s + n);
                                     });
        link->recovered.clear();
        // Nine data shares and the parity go straight to the decoder, past the receive cache and
        // the worker.
        codec->decode(shares);
        // The last case is the control: the right packet must come out by the same route.
        if (c.second == videoDatagram(5)) {
            EXPECT_EQ(link->recovered, std::vector<std::string>{c.second});
        } else {
            EXPECT_TRUE(link->recovered.empty());
            EXPECT_TRUE(log.contains("fec recoveried failed, not a packet of its group, just drop it. id=4"));
        }
    }
}

TEST_F(FecFixture, RebuiltShareAnnouncingMoreThanASlotIsDropped) {
    kelo::test::LogCapture log;
    // Share 4 of this group starts with a length of 5000: whatever the decoder gives back for
    // it must not be copied out.
    std::vector<uint8_t> group(13000, 0);
    for (uint32_t i = 0; i < 10; ++i) {
        const std::string d = videoDatagram(1 + i);
        std::copy(d.begin(), d.end(), group.begin() + i * 1300);
    }
    // Overwrites the length field, high byte first: 0x1388 is 5000, far above the 1300 of a share.
    // It happens before encoding, so the parity agrees with the false length.
    group[4 * 1300 + 0] = 0;
    group[4 * 1300 + 1] = 0;
    group[4 * 1300 + 2] = 0x13;
    group[4 * 1300 + 3] = 0x88;
    std::map<size_t, std::vector<uint8_t>> shares;
    fec::fec_code(10, 11).encode(group.data(), group.size(),
                                 [&](size_t i, size_t, const uint8_t* s, size_t n) {
                                     if (i != 4)
                                         shares[i].assign(s, s + n);
                                 });
    codec->decode(shares);
    EXPECT_TRUE(link->recovered.empty());
    EXPECT_TRUE(log.contains("fec recoveried failed, the data length is incorrect, just drop it. "
                             "id=4, s2=10, outlen=1300, dataLen=5000"));
    EXPECT_EQ(codec->recoveredCount(), 0u);
}

TEST_F(FecFixture, OversizedDatagramsAndParityNeverLeaveTheirSlot) {
    kelo::test::LogCapture log;
    const std::string parity = parityOf(11);
    auto p = protocol::video::parseDatagram<PVPFECStream>(parity.data(), parity.size());

    // A parity of the wrong length is refused at the door.
    receiver.addFecPacket(1001, 1, 0, 11, 1, reinterpret_cast<const uint8_t*>(p.parity), 1299);
    // After one byte too few comes one too many: a parity must be exactly as long as a share, 1300
    // bytes.
    const std::string longParity = std::string(p.parity, p.parityLen) + "x";
    receiver.addFecPacket(1001, 1, 0, 11, 1, bytes(longParity), 1301);
    // The refused parity still leaves a cache for the stream, but one that holds no parity.
    ASSERT_NE(receiver.find(1001, 1, 0), nullptr);
    EXPECT_EQ(receiver.find(1001, 1, 0)->paritySize(), 0u);
    EXPECT_EQ(log.count("parity of wrong length dropped"), 2u);

    // A received datagram of 1400 bytes is cached but cannot take part in a group.
    for (uint32_t s = 11; s <= 19; ++s) {
        // 62 bytes come before the payload, so 1338 of payload make a datagram of 1400: below the
        // 1600 a cached packet may have, above the 1300 of a share.
        const std::string d = s == 13 ? videoDatagram(s, 1400 - 62) : videoDatagram(s);
        receiver.addPacket(1001, 1, 0, s, bytes(d), static_cast<uint32_t>(d.size()));
    }
    // With 20 missing, nine packets and the parity would be enough to decode; packet 13 alone
    // prevents it.
    receiver.addFecPacket(1001, 1, 0, 11, 1, reinterpret_cast<const uint8_t*>(p.parity), p.parityLen);
    EXPECT_TRUE(worker.tasks.empty());
    EXPECT_TRUE(log.contains("fec: packet longer than a share, seq=13, len=1400"));
}

TEST_F(FecFixture, TasksOutlivingTheirLinkDoNothing) {
    for (uint32_t s = 1; s <= 10; ++s) {
        const std::string d = videoDatagram(s);
        sender.addPacket(1, 0, s, bytes(d), static_cast<uint32_t>(d.size()));
    }
    // The ten packets have queued one encoding. If that task or the codec held the link strongly,
    // watch would not expire here.
    std::weak_ptr<FakeLink> watch = link;
    link.reset();
    EXPECT_TRUE(watch.expired());
    EXPECT_EQ(worker.runAll(), 1u); // runs, touches nothing
}

// -- caches ------------------------------------------------------------------------------------

TEST_F(FecFixture, ResendCacheKeepsItsNewestPacketsAndRefusesOversizedOnes) {
    kelo::test::LogCapture log;
    // Without a codec the cache just stores. With a frame size of 0 its capacity is 450, so the
    // 451 packets below push out number 1.
    VideoResendCacheMgr cache{[] { return 0u; }, nullptr, pool};
    for (uint32_t s = 1; s <= 451; ++s) {
        const std::string d = videoDatagram(s, 100);
        cache.addPacket(1, 0, s, bytes(d), static_cast<uint32_t>(d.size()));
    }
    EXPECT_TRUE(cache.getPacket(1, 0, 1, false).empty());
    EXPECT_EQ(cache.getPacket(1, 0, 2, false), videoDatagram(2, 100));
    EXPECT_EQ(cache.getPacket(1, 0, 451, false), videoDatagram(451, 100));

    const std::string huge(1601, 'h');
    // The size must be refused before room is made: the cache is full, and evicting first would
    // cost packet 2.
    cache.addPacket(1, 0, 452, bytes(huge), 1601);
    EXPECT_TRUE(log.contains("video assign, TOO LARGE packet, seq=452, len=1601"));
    EXPECT_TRUE(cache.getPacket(1, 0, 452, false).empty());
    EXPECT_EQ(cache.getPacket(1, 0, 2, false), videoDatagram(2, 100)); // nothing evicted for it

    EXPECT_TRUE(cache.getPacket(2, 0, 2, false).empty());
    EXPECT_TRUE(log.contains("can not find VideoResendCache, channel=2, layer=0, seq=2"));
    cache.clear(1);
    EXPECT_TRUE(cache.getPacket(1, 0, 2, false).empty());
}

TEST_F(FecFixture, DuplicateSequenceChangesNothingAndEncodesNothing) {
    for (uint32_t s = 1; s <= 10; ++s) {
        const std::string d = videoDatagram(s);
        sender.addPacket(1, 0, s, bytes(d), static_cast<uint32_t>(d.size()));
    }
    // The same number with another length: the first copy stays, and the group is not encoded a
    // second time.
    const std::string other = videoDatagram(10, 50);
    sender.addPacket(1, 0, 10, bytes(other), static_cast<uint32_t>(other.size()));
    EXPECT_EQ(worker.tasks.size(), 1u);
    EXPECT_EQ(sender.getPacket(1, 0, 10, false), videoDatagram(10));
}

TEST_F(FecFixture, ResentCopiesCarryTheRetransmissionBitOnce) {
    const std::string d = videoDatagram(3);
    sender.addPacket(1, 0, 3, bytes(d), static_cast<uint32_t>(d.size()));
    // Asked for twice, because the bit must be set and not toggled; a toggle would take it away
    // again in the second copy.
    const std::string first = sender.getPacket(1, 0, 3, true);
    const std::string second = sender.getPacket(1, 0, 3, true);
    EXPECT_EQ(first, second);
    ASSERT_EQ(first.size(), d.size());
    for (size_t i = 0; i < d.size(); ++i) {
        // Byte 56 holds the flags and 0x08 is the retransmission bit; the loop checks that the
        // rest of the datagram is unchanged.
        if (i == 56)
            EXPECT_EQ(static_cast<uint8_t>(first[i]), static_cast<uint8_t>(d[i]) | 0x08);
        else
            EXPECT_EQ(first[i], d[i]) << i;
    }
    auto v = protocol::video::parseDatagram<PVPVideoStream>(first.data(), first.size());
    EXPECT_EQ(v.resend(), 1);
}

TEST_F(FecFixture, CapacityFollowsTheLargestSentFrame) {
    uint32_t maxPackets = 20;
    VideoResendCacheMgr cache{[&] { return maxPackets; }, nullptr, pool};
    VideoRecvCache recv{[&] { return maxPackets; }, nullptr, pool};
    const std::string d = videoDatagram(1, 10);
    // 45 frames of 20 packets need room for 900, yet after 2999 adds the capacity is still 450.
    // The same bytes serve for each number, as the caches go by the seq passed in.
    for (uint32_t s = 1; s <= 2999; ++s) {
        cache.addPacket(1, 0, s, bytes(d), static_cast<uint32_t>(d.size()));
        recv.addPacket(s, bytes(d), static_cast<uint32_t>(d.size()));
    }
    EXPECT_EQ(recv.capacity(), 450u);
    EXPECT_EQ(recv.size(), 450u);
    // The 3000th add raises the capacity to 45 frames of 20 packets.
    for (uint32_t s = 3000; s <= 4000; ++s) {
        cache.addPacket(1, 0, s, bytes(d), static_cast<uint32_t>(d.size()));
        recv.addPacket(s, bytes(d), static_cast<uint32_t>(d.size()));
    }
    EXPECT_EQ(recv.capacity(), 900u);
    EXPECT_EQ(recv.size(), 900u);
    // The window is the newest 900 packets: 4000 - 899 = 3101 is the oldest one held, and 3100 is
    // gone.
    EXPECT_EQ(cache.getPacket(1, 0, 4000 - 899, false).size(), d.size());
    EXPECT_TRUE(cache.getPacket(1, 0, 4000 - 900, false).empty());
}

TEST_F(FecFixture, ParityKeysAreEvictedInTextOrder) {
    VideoRecvCache cache{[] { return 0u; }, nullptr, pool};
    const std::string parity(1300, 'p');
    std::vector<uint32_t> starts = {91, 101};
    // Skipping starts that begin with 1 leaves 101-1 as the first key in text order. The loop
    // takes 201 to 991 and then 2001 to 3171, which makes 200 keys and leaves 5001 unused.
    for (uint32_t s = 201; starts.size() < 200; s += 10)
        if (std::to_string(s)[0] != '1')
            starts.push_back(s);
    for (uint32_t s : starts)
        cache.addFecPacket(s, 1, bytes(parity), 1300);
    ASSERT_EQ(cache.paritySize(), 200u);
    // The 201st key is one over the limit. In numeric order 91 would have to go; in text order it
    // is 101.
    cache.addFecPacket(5001, 1, bytes(parity), 1300);
    EXPECT_EQ(cache.paritySize(), 200u);
    EXPECT_FALSE(cache.hasParity("101-1")); // "101-1" sorts before "91-1"
    EXPECT_TRUE(cache.hasParity("91-1"));
    // The same key again replaces the held parity and evicts nothing.
    cache.addFecPacket(91, 1, bytes(parity), 1300);
    EXPECT_EQ(cache.paritySize(), 200u);
    EXPECT_TRUE(cache.hasParity("201-1"));
}

TEST(VideoPacketPool, KeepsAtMost2001FreePackets) {
    VideoPacketPool pool;
    std::vector<VideoPacket*> taken;
    // One packet more than the pool keeps. None is given back during the loop, so these are 2002
    // different packets.
    for (int i = 0; i < 2002; ++i)
        taken.push_back(pool.getFree());
    for (VideoPacket* p : taken) {
        // A mark that must be gone when the packet is handed out again.
        p->seq = 5;
        pool.free(p);
    }
    // The surplus packet is not kept, so from here on a pointer in taken may no longer be valid.
    // The first one is, as the pool hands it out again below.
    EXPECT_EQ(pool.freeCount(), 2001u);
    VideoPacket* again = pool.getFree();
    EXPECT_EQ(again->seq, 0u);            // reset on the way back
    EXPECT_EQ(again->capacity, 1300u);
    EXPECT_EQ(again, taken.front());      // oldest first
    pool.free(again);
}

TEST(VideoPacket, AssignGrowsUpTo1600Bytes) {
    VideoPacket p(1300);
    const std::string big(1500, 'b');
    // Above the initial 1300 but within the limit, so the buffer grows to the length needed.
    EXPECT_TRUE(p.assign(7, bytes(big), 1500, 0));
    EXPECT_EQ(p.capacity, 1500u);
    EXPECT_EQ(p.len, 1500u);
    const std::string tooBig(1601, 'b');
    EXPECT_FALSE(p.assign(8, bytes(tooBig), 1601, 0));
    // A refused assign must leave the previous packet as it was, number and length included.
    EXPECT_EQ(p.seq, 7u);
    EXPECT_EQ(p.len, 1500u);
}

} // namespace

// -- on the real worker ------------------------------------------------------------------------

namespace {

// A link whose members the worker thread writes: guarded.
struct LockedLink : IFecListener {
    // onFecParity runs on the worker thread while the test thread polls count, so both reach
    // parity under this lock.
    std::mutex lock;
    std::vector<std::string> parity;
    void fecIdentity(uint64_t& sid, uint64_t& uid, uint16_t& dt) override {
        sid = 9;
        uid = 1001;
        dt = 2;
    }
    void onFecParity(const std::string& datagram) override {
        std::lock_guard<std::mutex> guard(lock);
        parity.push_back(datagram);
    }
    void onFecRecovered(const char*, uint32_t) override {}
    size_t count() {
        std::lock_guard<std::mutex> guard(lock);
        return parity.size();
    }
};

TEST(FecOnWorker, ParityIsMadeOnTheLinkWorkerAndAGoneLinkIsNotTouched) {
    IWorker* worker = WorkerMgr::createWorker("sightlinkworker");
    {
        // The block ends before the worker is stopped. Its tasks refer to gate and drained by
        // reference, so drain must have run before these go out of scope.
        auto link = std::make_shared<LockedLink>();
        auto codec = FECCodec::create(link, workerPoster(worker));
        VideoPacketPool pool;
        VideoResendCacheMgr sender{[] { return 5u; }, codec, pool};
        for (uint32_t s = 1; s <= 20; ++s) {
            const std::string d = videoDatagram(s);
            sender.addPacket(1, 0, s, bytes(d), static_cast<uint32_t>(d.size()));
        }
        EXPECT_TRUE(kelo::test::waitUntil([&] { return link->count() == 2; }));

        // The link goes away while a group waits on a busy worker.
        std::mutex gate;
        // Held by the test, it stops the worker inside blocker, and the encoding of packets 21 to
        // 30 queues up behind it.
        gate.lock();
        workerPoster(worker)("blocker", [&gate] { std::lock_guard<std::mutex> wait(gate); });
        for (uint32_t s = 21; s <= 30; ++s) {
            const std::string d = videoDatagram(s);
            sender.addPacket(1, 0, s, bytes(d), static_cast<uint32_t>(d.size()));
        }
        std::weak_ptr<LockedLink> watch = link;
        link.reset();
        // The group's task is still waiting at this point, so this shows that a queued task does
        // not keep its link alive.
        EXPECT_TRUE(watch.expired());
        gate.unlock();
        std::atomic<bool> drained{false};
        // Posted last: with tasks run in posting order, the group's task has finished without its
        // link once drained is set.
        workerPoster(worker)("drain", [&drained] { drained = true; });
        EXPECT_TRUE(kelo::test::waitUntil([&] { return drained.load(); }));
    }
    worker->stopWorker();
    WorkerMgr::releaseWorker(worker);
}

// A member's stream no longer received keeps none of its packets: its caches (every layer) go
// back to the pool, other members and channels keep theirs, and a later packet starts anew.
TEST_F(FecFixture, RemovedStreamGivesItsPacketsBackToThePool) {
    const std::string d = videoDatagram(1);
    // Four streams of 30 packets: user 1001 on channel 1 with two layers, the same user on channel
    // 2, and user 1002.
    for (uint32_t s = 1; s <= 30; ++s) {
        receiver.addPacket(1001, 1, 0, s, bytes(d), static_cast<uint32_t>(d.size()));
        receiver.addPacket(1001, 1, 1, s, bytes(d), static_cast<uint32_t>(d.size()));
        receiver.addPacket(1001, 2, 0, s, bytes(d), static_cast<uint32_t>(d.size()));
        receiver.addPacket(1002, 1, 0, s, bytes(d), static_cast<uint32_t>(d.size()));
    }
    const size_t freeBefore = pool.freeCount();
    receiver.remove(1001, 1);
    EXPECT_EQ(receiver.find(1001, 1, 0), nullptr);
    EXPECT_EQ(receiver.find(1001, 1, 1), nullptr);
    // 60 is two layers of 30 packets, both removed by one call that names just the user and the
    // channel.
    EXPECT_EQ(pool.freeCount(), freeBefore + 60);
    ASSERT_NE(receiver.find(1001, 2, 0), nullptr);
    EXPECT_EQ(receiver.find(1001, 2, 0)->size(), 30u);
    ASSERT_NE(receiver.find(1002, 1, 0), nullptr);
    EXPECT_EQ(receiver.find(1002, 1, 0)->size(), 30u);
    receiver.remove(1003, 1); // nobody: nothing changes
    // A second removal finds nothing and must not give the same packets back twice.
    receiver.remove(1001, 1);
    EXPECT_EQ(pool.freeCount(), freeBefore + 60);

    // The new cache must hold this one packet and not 31, with nothing carried over from the
    // removed one.
    receiver.addPacket(1001, 1, 0, 31, bytes(d), static_cast<uint32_t>(d.size()));
    ASSERT_NE(receiver.find(1001, 1, 0), nullptr);
    EXPECT_EQ(receiver.find(1001, 1, 0)->size(), 1u);
}

} // namespace
