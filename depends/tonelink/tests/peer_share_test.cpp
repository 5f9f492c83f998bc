// The peer-to-peer share: membership limits, the sender policy, and two transports sharing audio
// and resend answers over the hub and over UDP on loopback.
#include "support/fake_audio_proxy.h"

#include "tonelink_mgr.h"

#include <peerway/peerway.h>

#include "support/log_capture.h"
#include "support/manual_clock.h"

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <tuple>
#include <vector>

namespace tonelink {
namespace {

using kelo::test::waitUntil;
using kelo::video::ITonelinkListener;
using kelo::video::PeerwayFactory;
using kelo::video::PeerwayTransport;
using kelo::video::UserKey;
using namespace protocol::audio;

constexpr uint64_t kSid = 77;
const UserKey kKeyA(2001, 7, 1);
const UserKey kKeyB(2002, 7, 1);

class Listener : public ITonelinkListener {
public:
    void onMPConnected() override { ++connected; }
    void onMPDisconnected() override {}
    void onReserved() override {}
    void onLeaveFinished(int) override {}
    void onNetStatus(int) override {}
    bool onAudioData(uint64_t, const UserKey& from, uint32_t seq, const char* data, int len, uint32_t flags) override {
        std::lock_guard<std::mutex> guard(lock);
        frames.push_back({seq, std::string(data, static_cast<std::size_t>(len)), flags});
        return true;
    }
    std::size_t count() {
        std::lock_guard<std::mutex> guard(lock);
        return frames.size();
    }
    bool has(const std::string& payload, bool resend) {
        std::lock_guard<std::mutex> guard(lock);
        for (const auto& f : frames)
            if (std::get<1>(f) == payload && ((std::get<2>(f) & kAudioResendFlag) != 0) == resend)
                return true;
        return false;
    }

    std::atomic<int> connected{0};
    std::mutex lock;
    std::vector<std::tuple<uint32_t, std::string, uint32_t>> frames;
};

TEST(SenderPolicy, PercentageFollowsLevelAndMemberCount) {
    struct Case {
        int level;
        std::size_t members;
        int percent;
    };
    const Case cases[] = {
        {3, 1, 5},    {2, 1, 10},  {1, 1, 15},  {4, 1, 30}, {5, 2, 100}, {6, 2, 100}, {0, 1, 0},
        {5, 4, 30},   {6, 3, 30},  {4, 5, 30},  {2, 4, 10}, {5, 6, 0},   {3, 6, 0},   {7, 1, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(TonelinkSenderPolicy::percentFor(c.level, c.members), c.percent)
            << "level " << c.level << ", members " << c.members;
}

TEST(SenderPolicy, OnlyAChangeIsLoggedAndTheShareMatchesThePercentage) {
    kelo::test::LogCapture log;
    std::size_t members = 2;
    TonelinkSenderPolicy policy(nullptr, [&] { return members; });
    EXPECT_EQ(policy.percent(), 5);
    policy.update(1);
    policy.update(1);
    members = 1;
    policy.update(1);
    EXPECT_EQ(log.count("change p2p percentage"), 1u);
    EXPECT_TRUE(log.contains("netstatus=1, old=5, new=15"));

    // A number 0..99 not above p shares the frame: p + 1 in a hundred. The draws are seeded by the
    // clock, so the share is measured over enough frames (200000: one standard deviation is at most
    // 0.11 points) that half a point holds it within some five deviations, and p + 1 stays ten
    // deviations away from p.
    const UserKey self(1, 7, 1);
    for (int level : {3, 1, 4}) {
        policy.update(level);
        const int p = policy.percent();
        int shared = 0;
        for (uint32_t seq = 1; seq <= 200000; ++seq)
            shared += policy.shouldShare(self, seq) ? 1 : 0;
        const double measured = shared / 2000.0;
        EXPECT_NEAR(measured, p + 1, 0.5) << "level " << level;
        std::printf("sender policy: level %d, percentage %d, shared %.2f %%\n", level, p, measured);
    }
    policy.update(5);
    EXPECT_TRUE(policy.shouldShare(self, 1));
    policy.update(0);
    EXPECT_FALSE(policy.shouldShare(self, 2));
}

class PeerShareTest : public ::testing::TestWithParam<PeerwayTransport> {
protected:
    PeerShareTest() { PeerwayFactory::SetTransport(GetParam()); }
    ~PeerShareTest() override { PeerwayFactory::SetTransport(PeerwayTransport::Udp); }

    void joinBoth() {
        a->init(kKeyA);
        b->init(kKeyB);
        a->joinSession(kSid, kKeyA, proxy.ip(), proxy.port());
        b->joinSession(kSid, kKeyB, proxy.ip(), proxy.port());
        a->addUser(kKeyB);
        b->addUser(kKeyA);
        ASSERT_TRUE(waitUntil([&] { return listenerA.connected > 0 && listenerB.connected > 0; }));
        ASSERT_TRUE(waitUntil([&] { return proxy.clientPort(kKeyA.uid) != 0 && proxy.clientPort(kKeyB.uid) != 0; }));
    }

    std::string audioDatagram(uint64_t sid, const UserKey& from, uint32_t seq, const std::string& payload) {
        PAPAudioStream audio;
        audio.sid = sid;
        audio.uid = from.uid;
        audio.dt = from.dt;
        audio.seq = seq;
        audio.payload = payload.data();
        audio.payloadLen = static_cast<uint32_t>(payload.size());
        return packDatagram(PAPAudioStream::uri, audio, from.appid);
    }

    // First in, last out: the managers' worker threads log from their start until they are
    // joined, so the logger is set up before them and released only after them.
    kelo::test::LogCapture log;
    test::FakeAudioProxy proxy;
    Listener listenerA;
    Listener listenerB;
    std::unique_ptr<TonelinkMgr> a{new TonelinkMgr(11, &listenerA)};
    std::unique_ptr<TonelinkMgr> b{new TonelinkMgr(12, &listenerB)};
};

TEST_P(PeerShareTest, EveryFrameGoesOverThePeerPathWhenTheProxyLosesThemAll) {
    joinBoth();
    proxy.setRandomLoss(100, 1); // first copies never pass the proxy
    a->senderPolicy().update(5); // poor, two members: every frame shared
    for (int i = 1; i <= 20; ++i) {
        const std::string frame = "frame" + std::to_string(i);
        a->sendAudio(static_cast<uint64_t>(i) * 20, frame.data(), static_cast<int>(frame.size()), 0);
    }
    // A frame is counted on arrival, then handed to the listener and counted in the statistics
    // on B's worker; A counts it after it went out: wait for all three ends.
    auto allTwenty = [&] {
        for (int i = 1; i <= 20; ++i)
            if (!listenerB.has("frame" + std::to_string(i), false))
                return false;
        return true;
    };
    EXPECT_TRUE(waitUntil([&] {
        return allTwenty() && b->stats().total(kKeyA, "tonelink.audio.packets") >= 20 &&
               a->peers().sentCount() >= 20;
    }));
    for (int i = 1; i <= 20; ++i)
        EXPECT_TRUE(listenerB.has("frame" + std::to_string(i), false)) << i;
    EXPECT_EQ(a->peers().sentCount(), 20u);
    EXPECT_GE(b->stats().total(kKeyA, "tonelink.audio.packets"), 20u);
}

TEST_P(PeerShareTest, AResendRequestFromAMemberIsAnsweredOverThePeerPath) {
    joinBoth();
    proxy.setRandomLoss(100, 1);
    a->senderPolicy().update(0); // no copies: only the answers travel between the members
    for (const std::string frame : {"one", "two", "three"})
        a->sendAudio(1, frame.data(), static_cast<int>(frame.size()), 0);
    ASSERT_TRUE(waitUntil([&] { return proxy.droppedAudio(kKeyA.uid) >= 3; }));

    PAPResendReq req;
    req.sid = kSid;
    req.from = kKeyA.uid;
    req.to = kKeyB.uid;
    req.seqs = {2, 3};
    const std::string ask = packDatagram(PAPResendReq::uri, req, kKeyB.appid);
    b->peers().sendPeer(kKeyA, ask.data(), static_cast<int>(ask.size()));
    ASSERT_TRUE(waitUntil([&] { return listenerB.has("three", true) && listenerB.has("two", true); }));
    EXPECT_FALSE(listenerB.has("one", true));

    // A request of another session is not answered.
    req.sid = kSid + 1;
    req.seqs = {1};
    const std::string stale = packDatagram(PAPResendReq::uri, req, kKeyB.appid);
    b->peers().sendPeer(kKeyA, stale.data(), static_cast<int>(stale.size()));
    // A short datagram and one whose body runs past its end are dropped, not read.
    b->peers().sendPeer(kKeyA, "\x00\x00\x00\x0a\x00\xd3\x00\x6e\x00", 9);
    b->peers().sendPeer(kKeyA, ask.data(), static_cast<int>(ask.size()) - 3);
    // Audio that names another sender is not taken from this member.
    const std::string forged = audioDatagram(kSid, UserKey(3003, 7, 1), 9, "forged");
    b->peers().sendPeer(kKeyA, forged.data(), static_cast<int>(forged.size()));
    const std::string own = audioDatagram(kSid, kKeyB, 9, "genuine");
    b->peers().sendPeer(kKeyA, own.data(), static_cast<int>(own.size()));
    ASSERT_TRUE(waitUntil([&] { return listenerA.has("genuine", false); }));
    EXPECT_FALSE(listenerA.has("forged", false));
    EXPECT_FALSE(listenerB.has("one", true));
    EXPECT_EQ(a->peers().receivedCount(), 1u);
}

TEST_P(PeerShareTest, MembershipSkipsTheOwnKeyAndTheSeventhMemberStopsThePath) {
    a->init(kKeyA);
    a->addUser(kKeyA);
    EXPECT_EQ(a->peers().memberCount(), 0u);
    for (uint64_t uid = 1; uid <= 6; ++uid)
        a->addUser(UserKey(uid, 7, 1));
    EXPECT_EQ(a->peers().memberCount(), 6u);
    EXPECT_FALSE(log.contains("audio p2p stop"));
    a->addUser(UserKey(7, 7, 1));
    EXPECT_EQ(a->peers().memberCount(), 6u);
    EXPECT_TRUE(log.contains("audio p2p user exceed max limit, user count:6"));
    EXPECT_TRUE(log.contains("audio p2p stop"));
    a->removeUser(UserKey(99, 7, 1)); // unknown: nothing changes
    a->removeUser(UserKey(1, 7, 1));
    EXPECT_EQ(a->peers().memberCount(), 5u);
}

INSTANTIATE_TEST_SUITE_P(Transports, PeerShareTest, ::testing::Values(PeerwayTransport::Hub, PeerwayTransport::Udp),
                         [](const ::testing::TestParamInfo<PeerwayTransport>& info) {
                             return info.param == PeerwayTransport::Udp ? std::string("Udp") : std::string("Hub");
                         });

} // namespace
} // namespace tonelink
