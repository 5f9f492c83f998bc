// The player manager with real player threads decoding a recorded H.264 stream into recording
// tiles, and fake RTMP players: twenty members on the video proxy move to RTMP 30 s after a
// large meeting's policy says so and back at once; the start and stop rules per vendor; the
// switch and subscribe-list rules; and a player that is slow to stop holding up nobody else.
#include "player_manager.h"

#include "player_fakes.h"

#include "support/log_capture.h"
#include "support/manual_clock.h"
#include "support/threads.h"

#include <norvicore/worker.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <memory>
#include <thread>

using namespace sightkit;
using namespace sightkit::test;

namespace {

// The local user's id, given to the host's context. No policy member shares it, and the switch
// test plays it on purpose to see that a move to RTMP leaves the own picture alone.
constexpr uint64_t kMyUid = 1;

// The device id makes the key's origin visible: a key passed on from a play call still carries
// "desk-6", while the keys the manager uses when it moves members to RTMP arrive with an empty
// one.
UserKey member(uint64_t uid) { return UserKey(uid, 3, 1, "desk-" + std::to_string(uid)); }

// Built once, on first use, and shared by each test's buffer. The stream is const, so player
// threads can read it without one test changing it for the next.
std::shared_ptr<const kelo::test::H264Stream> recordedStream() {
    static const auto stream = std::make_shared<const kelo::test::H264Stream>(12, 160, 120);
    return stream;
}

// Member order matters here: the host holds a pointer to the buffer, so the buffer is declared
// first and outlives it, and the log starts capturing before anything that could write to it.
struct ManagerFixture : ::testing::Test {
    kelo::test::LogCapture log;
    RecordedJitterBuffer buffer{recordedStream()};
    FakePlayerHost host{&buffer};
    std::shared_ptr<RtmpRecord> rtmp = std::make_shared<RtmpRecord>();
    std::vector<std::unique_ptr<RecordingWidget>> widgets;
    std::unique_ptr<PlayerManager> manager;

    // The local user is set before the manager exists, so no start or switch runs without knowing
    // which uid is its own.
    ManagerFixture() {
        host.context.setMyUserKey(UserKey(kMyUid, 3, 1));
        manager = std::make_unique<PlayerManager>(host, fakeRtmpFactory(rtmp));
    }
    // The manager goes first, while the widgets its player threads draw into and the buffer they
    // read from still exist. Doing it in the body keeps this true even if a member is later
    // declared after the manager.
    ~ManagerFixture() override { manager.reset(); }

    // The fixture owns the tile, and the raw pointer stays valid when the vector grows because
    // only the unique_ptr moves. Tiles keep the order of the calls, so the second call's tile is
    // widgets[1].
    RecordingWidget* widget() {
        widgets.push_back(std::make_unique<RecordingWidget>());
        return widgets.back().get();
    }
    // Counts what is there first and waits for three more, so pictures from before the call can't
    // satisfy it: a tile holding 10 has to reach 13 of this uid. It is static so that the policy
    // test, which doesn't use the fixture, can call it too.
    static bool showsPictures(RecordingWidget& tile, uint64_t uid) {
        const std::size_t before = tile.pictures();
        return kelo::test::waitUntil([&] { return tile.picturesOnlyOf(uid) >= before + 3; });
    }
};

// --- Twenty members through the play policy -------------------------------------------------------

class PolicyOwner : public IPlayOwner {
public:
    // Keeps only a reference, so the host has to outlive the owner.
    explicit PolicyOwner(FakePlayerHost& host) : m_host(host) {}
    // Null until the test sets it, which it does before the controller is built. The owner doesn't
    // release it; the test does, after the controller is gone.
    IWorker* worker = nullptr;
    // Atomic because the test polls it while the call that raises it may come from another thread.
    std::atomic<int> subscribes{0};

    IWorker* playWorker() override { return worker; }
    VideoContext& playContext() override { return m_host.context; }
    // Both address calls go to the same fake host the manager uses, so the controller and the
    // manager get matching addresses for a member.
    std::string selectPlayUrl(uint64_t uid, int, bool isPpt) override { return m_host.switchToVPSource(uid, isPpt); }
    std::string switchToRtmpSource(uint64_t uid, bool isPpt) override { return m_host.switchToRtmpSource(uid, isPpt); }
    // The lists are ignored; only the number of calls counts: one after the move to RTMP, a second
    // after the return.
    void subscribe(const std::vector<UserKey>&, const std::vector<UserKey>&, uint64_t, bool) override { ++subscribes; }

private:
    FakePlayerHost& m_host;
};

// Runs the controller over a real manager. The manual clock stands in for the 30 s delay, while
// decoding runs in real time, so the test mixes clock.advance() with short real sleeps.
TEST(PlayerManagerPolicy, TwentyMembersMoveToRtmpAfterThirtySecondsAndBackAtOnce) {
    kelo::test::ManualClock clock;
    kelo::test::LogCapture log;
    WorkerMgr::globalWorker(); // the shared worker of the re-subscriptions lives as long as the process
    // Taken after the shared worker has been started and before this test's own worker and
    // players, so that the check at the end finds only threads left over from the test.
    const std::size_t threadsBefore = kelo::test::baselineThreadCount();
    RecordedJitterBuffer buffer{recordedStream()};
    FakePlayerHost host{&buffer};
    host.context.setMyUserKey(UserKey(kMyUid, 3, 1));
    auto rtmp = std::make_shared<RtmpRecord>();
    PolicyOwner owner(host);
    // Created after the baseline count, so it must be released before the threads are counted
    // again.
    owner.worker = WorkerMgr::createWorker("sightkitworker");
    std::vector<std::unique_ptr<RecordingWidget>> tiles;
    std::vector<uint64_t> uids;
    {
        auto players = std::make_unique<PlayerManager>(host, fakeRtmpFactory(rtmp));
        // The reference is taken before ownership moves to the controller. It stays good only
        // inside this block, at whose end the controller destroys the manager.
        PlayerManager& manager = *players;
        VideoPlayController controller(owner, std::move(players));

        // 101 to 120 inclusive makes twenty members, none of them the local user, whom a switch
        // would leave out.
        for (uint64_t uid = 101; uid <= 120; ++uid) {
            uids.push_back(uid);
            tiles.push_back(std::make_unique<RecordingWidget>());
            ASSERT_TRUE(controller.startPlay(member(uid), tiles.back().get(), kVendorVP, ""));
        }
        // Twenty users are too few for the policy to ask for RTMP, so the players stay on the
        // proxy.
        controller.setUserCount(20);
        for (std::size_t i = 0; i < uids.size(); ++i) {
            ASSERT_TRUE(ManagerFixture::showsPictures(*tiles[i], uids[i])) << uids[i];
            EXPECT_EQ(tiles[i]->shown().back().width, 320); // 160 x 120 enlarged
            EXPECT_EQ(manager.playerType(uids[i], false), PlayerManager::kPlayerUdp);
        }

        controller.setUserCount(30); // a large meeting whose client only watches: RTMP, 30 s later
        // One second short of the delay. The real sleep then gives a move made too early the time
        // to show itself; without it the check could pass merely by being quick.
        clock.advance(29000);
        std::this_thread::sleep_for(std::chrono::milliseconds(60));
        EXPECT_EQ(rtmp->playingCount(), 0u);
        EXPECT_EQ(manager.playerType(101, false), PlayerManager::kPlayerUdp);
        // 29000 + 1001 = 30001 ms, just past the 30 s.
        clock.advance(1001);
        // The move isn't finished when advance() returns, so the test polls for it.
        ASSERT_TRUE(kelo::test::waitUntil([&] { return rtmp->playingCount() == uids.size(); }));
        // One re-subscription covers the twenty moves, not one for each member.
        ASSERT_TRUE(kelo::test::waitUntil([&] { return owner.subscribes == 1; }));
        std::vector<std::size_t> frozen;
        for (std::size_t i = 0; i < uids.size(); ++i) {
            EXPECT_EQ(manager.playerType(uids[i], false), PlayerManager::kPlayerRtmp);
            std::lock_guard<std::mutex> lock(rtmp->mutex);
            EXPECT_EQ(rtmp->urls[uids[i]], "rtmp://127.0.0.1/video/" + std::to_string(uids[i]));
            EXPECT_EQ(rtmp->widgets[uids[i]], tiles[i].get());
            // The picture count right after the move. It must not rise during the sleep below,
            // which shows that the proxy player's thread has stopped drawing; this works because
            // the fake RTMP players add no pictures to the tile.
            frozen.push_back(tiles[i]->pictures());
        }
        {
            std::lock_guard<std::mutex> lock(rtmp->mutex);
            // The members were started with "desk-" device ids, yet the keys given to the RTMP
            // players on a switch carry none.
            for (const UserKey& key : rtmp->keys) {
                EXPECT_EQ(key.dt, 1);
                EXPECT_TRUE(key.deviceId.empty());
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(60));
        for (std::size_t i = 0; i < uids.size(); ++i) {
            EXPECT_EQ(tiles[i]->pictures(), frozen[i]) << "the UDP player of " << uids[i] << " still draws";
        }

        controller.setVoiceStatus(true); // takes part again: every member back on the proxy at once
        // Checked without waiting: the way back has no delay and is finished when setVoiceStatus()
        // returns, with one RTMP player released for each member.
        EXPECT_EQ(rtmp->playingCount(), 0u);
        EXPECT_EQ(rtmp->releasedCount(), 20);
        for (std::size_t i = 0; i < uids.size(); ++i) {
            EXPECT_EQ(manager.playerType(uids[i], false), PlayerManager::kPlayerUdp);
            EXPECT_TRUE(ManagerFixture::showsPictures(*tiles[i], uids[i])) << uids[i];
        }
        EXPECT_TRUE(kelo::test::waitUntil([&] { return owner.subscribes == 2; }));
        // Neither the start nor the two moves asked the host for a key frame.
        EXPECT_TRUE(host.keyFrameRequests().empty());
    }
    // Only now, after the block has destroyed the controller that was using it.
    WorkerMgr::releaseWorker(owner.worker);
    // Ended threads may take a moment to disappear from the count, so it is given time to settle.
    EXPECT_TRUE(kelo::test::threadCountSettlesAt(threadsBefore));
}

// --- Starts and stops ------------------------------------------------------------------------------

TEST_F(ManagerFixture, StartsFollowTheVendorAndANewWidgetReplacesTheOld) {
    // Goes through the start results in turn. False doesn't always mean that nothing happened: it
    // is also the answer when only the widget changed, or when the member was kept without a
    // running player.
    RecordingWidget* first = widget();
    EXPECT_FALSE(manager->startPlay(member(5), first, kVendorUnset, kVendorUnset, "")); // nothing kept
    // -1 means that the manager holds no entry for the uid. That differs from kPlayerNone, which
    // marks a member who is kept with his tile but has no player.
    EXPECT_EQ(manager->playerType(5, false), -1);
    EXPECT_FALSE(manager->startPlay(member(5), nullptr, kVendorVP, kVendorVP, ""));
    EXPECT_TRUE(log.contains("start play err, widget is NULL"));

    ASSERT_TRUE(manager->startPlay(member(5), first, kVendorVP, kVendorVP, ""));
    EXPECT_TRUE(showsPictures(*first, 5));
    EXPECT_TRUE(manager->isPlaying(member(5)));
    RecordingWidget* second = widget();
    // False because no new player was started, but the running one now draws into the second tile,
    // as the next checks show.
    EXPECT_FALSE(manager->startPlay(member(5), second, kVendorVP, kVendorVP, "")); // already playing
    EXPECT_TRUE(log.contains("uid=5-1 is playing now, but widget change"));
    EXPECT_TRUE(showsPictures(*second, 5));

    ASSERT_TRUE(manager->startPlay(member(6), widget(), kVendorRtmp, kVendorRtmp, "rtmp://127.0.0.1/video/6"));
    EXPECT_EQ(manager->playerType(6, false), PlayerManager::kPlayerRtmp);
    EXPECT_TRUE(manager->isPlaying(member(6)));
    {
        std::lock_guard<std::mutex> lock(rtmp->mutex);
        EXPECT_EQ(rtmp->keys.back().deviceId, "desk-6"); // a play call's own key
    }
    EXPECT_FALSE(manager->startPlay(member(7), widget(), kVendorRtmp, kVendorRtmp, "")); // kept, not started
    // The empty address stops the start, but the entry stays and remembers that RTMP was asked
    // for.
    EXPECT_EQ(manager->playerType(7, false), PlayerManager::kPlayerRtmp);

    EXPECT_TRUE(manager->stopPlay(member(5)));
    EXPECT_TRUE(manager->stopPlay(member(6)));
    // Stopping a member who was never started still counts as success and only leaves a line in
    // the log.
    EXPECT_TRUE(manager->stopPlay(member(8)));
    EXPECT_TRUE(log.contains("VIDEO player NOT FOUND! uid=8-1"));
    EXPECT_FALSE(manager->isPlaying(member(5)));
    // Of the three stops only member 6 had an RTMP player; member 5 was on the proxy and member 8
    // didn't exist.
    EXPECT_EQ(rtmp->releasedCount(), 1);
    EXPECT_FALSE(manager->frameSource().hasFrameTime(1, 5));
}

// A member whose camera is no longer played (he left the page on show) keeps no decoder, and the
// pictures it held, nor the receive stamps of his frames; played again, he shows from a new one.
// The others' decoders and stamps stay.
TEST_F(ManagerFixture, AStoppedCameraPlayerLeavesNoDecoderBehind) {
    // Two members play so that each check can tell a release of one member's things from a release
    // of everybody's.
    RecordingWidget* five = widget();
    RecordingWidget* six = widget();
    ASSERT_TRUE(manager->startPlay(member(5), five, kVendorVP, kVendorVP, ""));
    ASSERT_TRUE(manager->startPlay(member(6), six, kVendorVP, kVendorVP, ""));
    EXPECT_TRUE(showsPictures(*five, 5));
    EXPECT_TRUE(showsPictures(*six, 6));
    EXPECT_EQ(host.decoders.decoderCount(), 2u);

    // Stamps for both members on both channels, four in all. Stopping member 5's camera must clear
    // exactly one of them.
    for (uint64_t uid : {5u, 6u}) {
        host.delays.addStamp(uid, kelo::video::kVideoChannelCamera, 0, 1, 1000);
        host.delays.addStamp(uid, kelo::video::kVideoChannelShare, 0, 1, 1000);
    }

    EXPECT_TRUE(manager->stopPlay(member(5)));
    // Checked straight after the stop, without polling: the decoder is gone by the time stopPlay()
    // returns.
    EXPECT_EQ(host.decoders.decoderCount(), 1u);
    // Nor the stamps of its frames; his shared screen's and the others' stay.
    EXPECT_EQ(host.delays.frameCount(5, kelo::video::kVideoChannelCamera, 0), 0u);
    EXPECT_EQ(host.delays.frameCount(5, kelo::video::kVideoChannelShare, 0), 1u);
    EXPECT_EQ(host.delays.frameCount(6, kelo::video::kVideoChannelCamera, 0), 1u);
    EXPECT_TRUE(showsPictures(*six, 6));
    EXPECT_TRUE(manager->stopPlay(member(7))); // nobody played: nothing to release
    EXPECT_EQ(host.decoders.decoderCount(), 1u);

    ASSERT_TRUE(manager->startPlay(member(5), five, kVendorVP, kVendorVP, ""));
    EXPECT_TRUE(showsPictures(*five, 5));
    // Back from 1 to 2: the restarted member got a new decoder, and member 6 kept his.
    EXPECT_EQ(host.decoders.decoderCount(), 2u);
    EXPECT_TRUE(manager->stopPlay(member(5)));
    EXPECT_TRUE(manager->stopPlay(member(6)));
    EXPECT_EQ(host.decoders.decoderCount(), 0u);
}

TEST_F(ManagerFixture, SharedScreensStartOnEitherPathAndStopTogether) {
    // For a shared screen an unset vendor means the proxy, whereas a camera start with an unset
    // vendor and no earlier entry is refused.
    EXPECT_TRUE(manager->startPlayPPT(member(5), widget(), kVendorUnset, ""));
    EXPECT_EQ(manager->playerType(5, true), PlayerManager::kPlayerUdp);
    EXPECT_TRUE(manager->startPlayPPT(member(6), widget(), kVendorRtmp, "rtmp://127.0.0.1/ppt/6"));
    EXPECT_EQ(manager->playerType(6, true), PlayerManager::kPlayerRtmp);
    // A vendor that is neither unset, the proxy nor RTMP is refused even though an address is
    // given.
    EXPECT_FALSE(manager->startPlayPPT(member(7), widget(), 7, "x"));
    EXPECT_TRUE(log.contains("invalid ppt stream url, start failed, vendor=7, url:x"));
    EXPECT_FALSE(manager->isPlaying(member(5))); // only cameras count

    // An empty key stops the shared screens of both members, whichever path they use.
    EXPECT_TRUE(manager->stopPlayPPT(UserKey()));
    EXPECT_EQ(manager->playerType(5, true), -1);
    EXPECT_EQ(manager->playerType(6, true), -1);
    EXPECT_EQ(rtmp->playingCount(), 0u);
    EXPECT_EQ(rtmp->releasedCount(), 1);
}

// --- Switches and the subscribe list ----------------------------------------------------------------

TEST_F(ManagerFixture, SwitchesLeaveTheLocalUserAndRtmpRequestsAlone) {
    // With no players there is nothing to switch, and the call reports that with false.
    EXPECT_FALSE(manager->switchSource(kVendorRtmp));
    EXPECT_TRUE(log.contains("didn't play any video yet, ignore."));

    // Four members, one for each case: 11 asked for RTMP himself, 12 can move, 13 has no RTMP
    // address, and the last is the local user.
    host.noRtmp.insert(13);
    ASSERT_TRUE(manager->startPlay(member(11), widget(), kVendorRtmp, kVendorRtmp, "rtmp://127.0.0.1/video/11"));
    ASSERT_TRUE(manager->startPlay(member(12), widget(), kVendorVP, kVendorVP, ""));
    ASSERT_TRUE(manager->startPlay(member(13), widget(), kVendorVP, kVendorVP, ""));
    ASSERT_TRUE(manager->startPlay(member(kMyUid), widget(), kVendorVP, kVendorVP, ""));

    // The switch succeeds as a whole although member 13 couldn't move; he simply stays on the
    // proxy.
    EXPECT_TRUE(manager->switchSource(kVendorRtmp));
    EXPECT_EQ(manager->playerType(11, false), PlayerManager::kPlayerRtmp);
    EXPECT_TRUE(log.contains("uid = 11 play rtmp  yet,ignore."));
    EXPECT_EQ(manager->playerType(12, false), PlayerManager::kPlayerRtmp);
    EXPECT_EQ(manager->playerType(13, false), PlayerManager::kPlayerUdp);
    EXPECT_TRUE(log.contains("uid = 13 , get rtmp url failure."));
    EXPECT_EQ(manager->playerType(kMyUid, false), PlayerManager::kPlayerUdp);

    EXPECT_TRUE(manager->switchSource(kVendorVP));
    EXPECT_EQ(manager->playerType(11, false), PlayerManager::kPlayerRtmp); // asked for RTMP itself
    EXPECT_EQ(manager->playerType(12, false), PlayerManager::kPlayerUdp);
    // widgets[1] is member 12's tile, from the second widget() call. He moved to RTMP and back
    // without being given a new one.
    EXPECT_TRUE(showsPictures(*widgets[1], 12));
}

// Follows one camera and one shared screen through stop, return to the proxy and move to RTMP,
// driven by the subscribe list and not by new play calls.
TEST_F(ManagerFixture, MembersLeftOutOfTheSubscribeListKeepTheirTileForLater) {
    manager->setCheckSubscribe(true);
    RecordingWidget* tile22 = widget();
    ASSERT_TRUE(manager->startPlay(member(21), widget(), kVendorVP, kVendorVP, ""));
    ASSERT_TRUE(manager->startPlay(member(22), tile22, kVendorVP, kVendorVP, ""));
    ASSERT_TRUE(manager->startPlayPPT(member(21), widget(), kVendorVP, ""));

    // Member 22 is missing from the list, so his camera stops. The false flag stops member 21's
    // shared screen as well, though he is on the list himself.
    manager->updateSubscribeList({member(21)}, kVendorVP, false);
    EXPECT_TRUE(log.contains("didn't subscribe uid=22,stop it."));
    // kPlayerNone and not -1: the entry stays and holds the tile for when he is subscribed again.
    EXPECT_EQ(manager->playerType(22, false), PlayerManager::kPlayerNone);
    EXPECT_EQ(manager->playerType(21, true), PlayerManager::kPlayerNone);
    // A play call can't get round the list: while he is left out, the start is refused.
    EXPECT_FALSE(manager->startPlay(member(22), tile22, kVendorVP, kVendorVP, ""));
    EXPECT_TRUE(log.contains("can not find the matched player, ignore to play"));

    manager->updateSubscribeList({member(21), member(22)}, kVendorVP, true);
    EXPECT_EQ(manager->playerType(22, false), PlayerManager::kPlayerUdp);
    EXPECT_EQ(manager->playerType(21, true), PlayerManager::kPlayerUdp);
    EXPECT_TRUE(showsPictures(*tile22, 22)); // the stored tile

    // Same members, other vendor: the running players are replaced, with addresses taken from the
    // host and the stored tiles passed along.
    manager->updateSubscribeList({member(21), member(22)}, kVendorRtmp, true);
    EXPECT_EQ(manager->playerType(22, false), PlayerManager::kPlayerRtmp);
    EXPECT_EQ(manager->playerType(21, true), PlayerManager::kPlayerRtmp);
    {
        std::lock_guard<std::mutex> lock(rtmp->mutex);
        EXPECT_EQ(rtmp->urls[22], "rtmp://127.0.0.1/video/22");
        EXPECT_EQ(rtmp->widgets[22], tile22);
    }

    // With the check on and a list received, an RTMP start of a member outside it waits.
    EXPECT_FALSE(manager->startPlay(member(23), widget(), kVendorRtmp, kVendorRtmp, "rtmp://127.0.0.1/video/23"));
    EXPECT_TRUE(log.contains("didn't subscribe uid=23 yet,without start play rtmp"));
    manager->setCheckSubscribe(false); // below 30 members nothing is refused
    EXPECT_TRUE(manager->startPlay(member(23), widget(), kVendorRtmp, kVendorRtmp, "rtmp://127.0.0.1/video/23"));
}

// A move to RTMP needs an RTMP address: a member without one (empty, or not rtmp://) keeps its
// proxy player and its tile keeps getting pictures, and a member whose address is gone later
// gets its proxy player back; the others move as before.
TEST_F(ManagerFixture, MembersWithoutAnRtmpAddressKeepOrGetBackTheirProxyPlayer) {
    manager->setCheckSubscribe(true);
    // Two ways to lack an RTMP address: the host has none for member 41, and the one for member 42
    // has the wrong scheme. Member 43 is the control who can move.
    host.noRtmp.insert(41);
    host.rtmpUrls[42] = "http://127.0.0.1/video/42";
    RecordingWidget* tile41 = widget();
    RecordingWidget* tile42 = widget();
    RecordingWidget* tile43 = widget();
    RecordingWidget* share41 = widget();
    ASSERT_TRUE(manager->startPlay(member(41), tile41, kVendorVP, kVendorVP, ""));
    ASSERT_TRUE(manager->startPlay(member(42), tile42, kVendorVP, kVendorVP, ""));
    ASSERT_TRUE(manager->startPlay(member(43), tile43, kVendorVP, kVendorVP, ""));
    ASSERT_TRUE(manager->startPlayPPT(member(41), share41, kVendorVP, ""));
    const std::vector<UserKey> all{member(41), member(42), member(43)};

    manager->updateSubscribeList(all, kVendorRtmp, true);
    EXPECT_EQ(manager->playerType(41, false), PlayerManager::kPlayerUdp);
    EXPECT_EQ(manager->playerType(42, false), PlayerManager::kPlayerUdp);
    EXPECT_EQ(manager->playerType(41, true), PlayerManager::kPlayerUdp);
    EXPECT_EQ(manager->playerType(43, false), PlayerManager::kPlayerRtmp);
    EXPECT_TRUE(log.contains("uid = 41 , no rtmp url, keep the proxy player."));
    EXPECT_TRUE(log.contains("uid = 41 , no share rtmp url, keep the proxy player."));
    {
        std::lock_guard<std::mutex> lock(rtmp->mutex);
        EXPECT_EQ(rtmp->urls.count(41), 0u) << "no player started on an empty address";
        // The address with the wrong scheme never reached the RTMP factory; it was turned down
        // before a player was made.
        EXPECT_EQ(rtmp->urls.count(42), 0u);
        EXPECT_EQ(rtmp->urls[43], "rtmp://127.0.0.1/video/43");
    }
    EXPECT_TRUE(showsPictures(*tile41, 41));
    EXPECT_TRUE(showsPictures(*tile42, 42));
    EXPECT_TRUE(showsPictures(*share41, 41));

    {
        // Players are running by now, so the host's data is changed under its lock; the first
        // insert came before any start.
        std::lock_guard<std::mutex> lock(host.mutex);
        host.noRtmp.insert(43); // its stream is gone
    }
    // The same list and vendor again, but now member 43 is on RTMP and his address is gone. He
    // goes back to the proxy, which leaves no RTMP player.
    manager->updateSubscribeList(all, kVendorRtmp, true);
    EXPECT_EQ(manager->playerType(43, false), PlayerManager::kPlayerUdp);
    EXPECT_EQ(rtmp->playingCount(), 0u);
    EXPECT_TRUE(showsPictures(*tile43, 43));
}

// --- Stopping ------------------------------------------------------------------------------------------

// A tile that holds the player's thread inside play() until released.
class StuckWidget : public RecordingWidget {
public:
    // Records the picture first, then blocks the calling player thread. The released flag stays
    // set, so later pictures pass straight through.
    void play(UserKey key, const unsigned char* data, int len, int width, int height) override {
        RecordingWidget::play(key, data, len, width, height);
        std::unique_lock<std::mutex> lock(m_mutex);
        m_entered = true;
        m_cond.notify_all();
        m_cond.wait(lock, [this] { return m_released; });
    }
    // Returns at once if a picture has already arrived, so it doesn't matter which thread gets
    // here first.
    void waitEntered() {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_cond.wait(lock, [this] { return m_entered; });
    }
    // Until this is called the player's thread can't end, and neither can a stop that waits for
    // it.
    void release() {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_released = true;
        m_cond.notify_all();
    }

private:
    std::mutex m_mutex;
    // Both waits share this condition, hence notify_all(): waking a single thread could pick the
    // one whose flag hasn't changed.
    std::condition_variable m_cond;
    bool m_entered = false;
    bool m_released = false;
};

TEST_F(ManagerFixture, APlayerSlowToStopHoldsUpNoOtherMember) {
    StuckWidget stuck;
    RecordingWidget* other = widget();
    ASSERT_TRUE(manager->startPlay(member(31), &stuck, kVendorVP, kVendorVP, ""));
    ASSERT_TRUE(manager->startPlay(member(32), other, kVendorVP, kVendorVP, ""));
    // The stop must find the thread already inside play(). Otherwise it could finish before the
    // tile ever blocked, and the test would show nothing.
    stuck.waitEntered();

    // On a thread of its own, because the call blocks until release() and the test has to go on
    // checking in the meantime.
    std::future<bool> stopping = std::async(std::launch::async, [&] { return manager->stopPlay(member(31)); });
    // The stop takes the member out, then waits for its player without the manager's lock.
    EXPECT_TRUE(kelo::test::waitUntil([&] { return manager->playerType(31, false) == -1; }));
    // Still not ready after 100 ms, although the member has already left the manager's table: the
    // stop is waiting for its player.
    EXPECT_EQ(stopping.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
    // Meanwhile the manager answers and the other member keeps playing.
    EXPECT_TRUE(manager->isPlaying(member(32)));
    EXPECT_TRUE(manager->startPlay(member(33), widget(), kVendorVP, kVendorVP, ""));
    EXPECT_TRUE(showsPictures(*other, 32));
    // A wait of zero only looks at the state. The stop is still blocked, so the start and the
    // pictures above really happened during it.
    EXPECT_EQ(stopping.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);

    stuck.release();
    // Waits for the stop to finish. The tile is a local of this test and is destroyed before the
    // fixture's manager, so its player has to be gone by then.
    EXPECT_TRUE(stopping.get());
    EXPECT_TRUE(log.contains("uid:31 widget"));
    // Takes out the members still playing, 32 and 33, so asking for 32 gives -1 again.
    manager->closeAll();
    EXPECT_EQ(manager->playerType(32, false), -1);
    EXPECT_TRUE(log.contains("close ppt players, exit."));
}

} // namespace
