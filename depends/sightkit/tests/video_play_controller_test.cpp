// Play policy and source switching on the manual clock: the policy table, the delayed move to
// RTMP with its 30-second limit, the immediate move back, the vendor and address of play calls,
// the subscription list hand-over, and no task touching a controller that is gone.
#include "video_play_controller.h"

#include "support/log_capture.h"
#include "support/manual_clock.h"

#include <norvicore/proto_task.h>
#include <norvicore/worker.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using namespace sightkit;

namespace {

// What the controller asked of the players, kept beyond the players' life.
struct PlayerCalls {
    // Guards the lists below, which the controller can fill from a worker thread while the test
    // reads them. It is not recursive, so a test that holds it must not call switchesSoFar or a
    // controller method that reaches the players.
    std::mutex mutex;
    std::vector<int> switches;
    // Each value passed to setCheckSubscribe, in order: a move to RTMP passes false, the move back
    // to the proxy true.
    std::vector<bool> checks;
    std::vector<std::string> plays;    // "vendor/requested/url" or "ppt vendor/url"
    std::vector<std::string> listings; // "size/policy/share"
    // What switchSource returns. False stands for players that had nothing to move, after which no
    // re-subscription is expected.
    bool switchAnswer = true;

    // Returns a copy made under the lock, so the caller can poll and compare it while the worker
    // goes on recording.
    std::vector<int> switchesSoFar() {
        std::lock_guard<std::mutex> lock(mutex);
        return switches;
    }
};

class RecordingPlayers : public IPlayerSwitch {
public:
    // The controller owns this object and destroys it with itself. The shared record is what lets
    // a test check the calls after controller.reset().
    explicit RecordingPlayers(std::shared_ptr<PlayerCalls> calls) : m_calls(std::move(calls)) {}
    bool startPlay(const UserKey&, IVideoWidget*, int vendor, int requested, const std::string& url) override {
        std::lock_guard<std::mutex> lock(m_calls->mutex);
        m_calls->plays.push_back(std::to_string(vendor) + "/" + std::to_string(requested) + "/" + url);
        return true;
    }
    bool startPlayPPT(const UserKey&, IVideoWidget*, int vendor, const std::string& url) override {
        std::lock_guard<std::mutex> lock(m_calls->mutex);
        m_calls->plays.push_back("ppt " + std::to_string(vendor) + "/" + url);
        return true;
    }
    bool stopPlay(const UserKey&) override { return true; }
    bool stopPlayPPT(const UserKey&) override { return true; }
    bool isPlaying(const UserKey&) override { return false; }
    void closeAll() override {}
    // Records the vendor before answering, so a switch that is answered with false still appears
    // in the list.
    bool switchSource(int vendor) override {
        std::lock_guard<std::mutex> lock(m_calls->mutex);
        m_calls->switches.push_back(vendor);
        return m_calls->switchAnswer;
    }
    // The share flag is written as 0 or 1: two users under policy 3 with the share flag set give
    // "2/3/1".
    void updateSubscribeList(const std::vector<UserKey>& users, int policy, bool share) override {
        std::lock_guard<std::mutex> lock(m_calls->mutex);
        m_calls->listings.push_back(std::to_string(users.size()) + "/" + std::to_string(policy) + "/" + std::to_string(share));
    }
    void setCheckSubscribe(bool on) override {
        std::lock_guard<std::mutex> lock(m_calls->mutex);
        m_calls->checks.push_back(on);
    }
    bool playsFromRtmp(uint64_t, bool) override { return false; }

private:
    std::shared_ptr<PlayerCalls> m_calls;
};

class FakeOwner : public IPlayOwner {
public:
    IWorker* worker = nullptr;
    VideoContext context;
    std::string vpUrl;
    std::string rtmpUrl;
    // Atomic because re-subscriptions run on the shared worker while the test thread polls the
    // count.
    std::atomic<int> subscribes{0};
    std::atomic<int> rtmpQueries{0};
    std::vector<UserKey> lastHd;

    IWorker* playWorker() override { return worker; }
    VideoContext& playContext() override { return context; }
    // Ignores its arguments and returns what the test has set. An empty string plays the case
    // where no address is known.
    std::string selectPlayUrl(uint64_t, int, bool) override { return vpUrl; }
    std::string switchToRtmpSource(uint64_t, bool) override {
        ++rtmpQueries;
        return rtmpUrl;
    }
    void subscribe(const std::vector<UserKey>& hd, const std::vector<UserKey>&, uint64_t, bool) override {
        // The list is stored before the count is raised. A test that has seen the new count can
        // therefore read lastHd without a lock; the other order would be a data race.
        lastHd = hd;
        ++subscribes;
    }
};

struct PlayControllerFixture : ::testing::Test {
    kelo::test::ManualClock clock;
    kelo::test::LogCapture log;
    FakeOwner owner;
    std::shared_ptr<PlayerCalls> calls = std::make_shared<PlayerCalls>();
    std::unique_ptr<VideoPlayController> controller;

    PlayControllerFixture() { owner.worker = WorkerMgr::createWorker("sightkitworker"); }
    ~PlayControllerFixture() override {
        // The controller goes before its worker, because it was built on the owner that hands that
        // worker out.
        controller.reset();
        WorkerMgr::releaseWorker(owner.worker);
    }

    // Each call replaces the previous controller, so its policy starts afresh, while the record in
    // calls is kept and goes on growing.
    VideoPlayController& make() {
        controller = std::make_unique<VideoPlayController>(owner, std::make_unique<RecordingPlayers>(calls));
        return *controller;
    }
    // Lets the workers look at their timers for a while; for checking that nothing happens.
    static void idle() { std::this_thread::sleep_for(std::chrono::milliseconds(60)); }
    // Waits until the shared worker has run everything posted to it so far (it runs its tasks in
    // posting order), so a re-subscription that was asked for has happened by then.
    static bool globalWorkerDone() {
        // The flag is shared with the task, so it stays valid for a marker that runs after this
        // function has stopped waiting.
        auto ran = std::make_shared<std::atomic<bool>>(false);
        class Marker : public ProtoTask {
        public:
            explicit Marker(std::shared_ptr<std::atomic<bool>> ran) : ProtoTask("marker"), m_ran(std::move(ran)) {}
            void run() override { *m_ran = true; }

        private:
            std::shared_ptr<std::atomic<bool>> m_ran;
        };
        WorkerMgr::globalWorker()->post(new Marker(ran));
        return kelo::test::waitUntil([&] { return ran->load(); });
    }
};

TEST(VideoPlayPolicy, ActiveMembersPlayFromTheProxyWatchersFromRtmp) {
    struct Row {
        bool voicing, sharing, capturing, watched;
        int policy;
    };
    // Voicing or sharing alone gives policy 1, the proxy. Capturing does so only when somebody
    // watches, and being watched without capturing leaves policy 3, RTMP.
    const std::vector<Row> rows = {
        {true, false, false, false, 1}, {true, true, true, true, 1},    {false, true, false, false, 1},
        {false, false, true, true, 1},  {false, false, true, false, 3}, {false, false, false, true, 3},
        {false, false, false, false, 3},
    };
    for (const Row& row : rows) {
        // A new policy for each row, so no status carries over from the row before.
        VideoPlayPolicy policy;
        policy.updateVoiceStatus(row.voicing);
        policy.updateShareStatus(row.sharing);
        policy.updateCaptureStatus(row.capturing);
        policy.updateSubcribedStatus(row.watched);
        EXPECT_EQ(policy.getPlayPolicy(), row.policy) << row.voicing << row.sharing << row.capturing << row.watched;
    }
    VideoPlayPolicy fresh;
    // Setting a status to the value it already has reports false. The count reports true on
    // reaching 30 and again on falling to 29, and shouldAdjust turns on and off with it.
    EXPECT_FALSE(fresh.updateVoiceStatus(false));
    EXPECT_TRUE(fresh.updateUserCount(30)); // the count alone makes the policy apply
    EXPECT_TRUE(fresh.shouldAdjust());
    EXPECT_TRUE(fresh.updateUserCount(29));
    EXPECT_FALSE(fresh.shouldAdjust());
}

TEST_F(PlayControllerFixture, WatchersMoveToRtmpThirtySecondsLaterAndBackAtOnce) {
    make();
    // One HD user in the context, so that the size of lastHd later shows the re-subscription took
    // its list from there.
    owner.context.setHdUsers({UserKey(5, 0, 2)});
    controller->setUserCount(29);
    EXPECT_TRUE(log.contains("user count less than 30,use default policy,user count=29"));
    controller->setUserCount(30);
    EXPECT_TRUE(controller->isRtmpMode());
    // 29000 ms is still inside the delay. The 1001 ms added below make 30001, just past the 30
    // seconds.
    clock.advance(29000);
    idle();
    EXPECT_TRUE(calls->switchesSoFar().empty());
    clock.advance(1001);
    // The move runs on the worker some time after the clock is advanced, so the test has to wait.
    // The switch is expected to come before the re-subscription, so the list of switches can be
    // read straight after.
    ASSERT_TRUE(kelo::test::waitUntil([&] { return owner.subscribes == 1; }));
    EXPECT_EQ(calls->switchesSoFar(), std::vector<int>{3});
    ASSERT_EQ(owner.lastHd.size(), 1u);
    EXPECT_TRUE(log.contains("play policy,un subcribed all Video"));

    controller->setVoiceStatus(true); // takes part again: back at once
    // Checked without waiting: the move back to the proxy must happen inside setVoiceStatus, on
    // the calling thread. Only its re-subscription is left to the shared worker.
    EXPECT_EQ(calls->switchesSoFar(), (std::vector<int>{3, 1}));
    EXPECT_FALSE(controller->isRtmpMode());
    ASSERT_TRUE(kelo::test::waitUntil([&] { return owner.subscribes == 2; }));
    std::lock_guard<std::mutex> lock(calls->mutex);
    EXPECT_EQ(calls->checks, (std::vector<bool>{false, true}));
}

TEST_F(PlayControllerFixture, OneMoveToRtmpPerThirtySecondsAndOnlyNearTheThreshold) {
    make();
    controller->setUserCount(30);      // scheduled
    // Capturing without a watcher keeps the policy at 3, so this asks for a second move to RTMP
    // while the first is still pending, and the time limit turns it away.
    controller->setCaptureStatus(true); // nobody watches: still RTMP, within 30 s
    EXPECT_EQ(log.count("play policy,time limit,ignore"), 1u);
    controller->setUserCount(40);
    controller->setUserCount(41);
    // Counts 30, 40 and 41 have produced this line once between them. Going down to 31 produces it
    // again, but that try also falls within the 30 seconds and is ignored.
    EXPECT_EQ(log.count("try to switch video source by user count change"), 1u);
    controller->setUserCount(31);
    EXPECT_EQ(log.count("try to switch video source by user count change"), 2u);
    EXPECT_EQ(log.count("play policy,time limit,ignore"), 2u);

    clock.advance(30001);
    ASSERT_TRUE(kelo::test::waitUntil([&] { return calls->switchesSoFar().size() == 1; }));
    controller->setCaptureStatus(false); // 30 s after the first: a second move is scheduled
    EXPECT_EQ(log.count("play policy,time limit,ignore"), 2u);
    clock.advance(30001);
    ASSERT_TRUE(kelo::test::waitUntil([&] { return calls->switchesSoFar().size() == 2; }));
    // The second move is passed on although the players were already told 3: a switch is not
    // filtered by the vendor in use.
    EXPECT_EQ(calls->switchesSoFar(), (std::vector<int>{3, 3}));
}

TEST_F(PlayControllerFixture, ADecisionTakenBackWithinTheDelayMovesNobody) {
    make();
    controller->setUserCount(30);
    controller->setShareStatus(true); // sharing: back to the proxy at once
    // Vendor 1 is sent even though the delayed move to 3 never took place.
    EXPECT_EQ(calls->switchesSoFar(), std::vector<int>{1});
    clock.advance(30001);
    // The pending task is not cancelled. It still runs when its delay ends, looks at the policy
    // again and leaves the players alone, so its log line is the sign that the check below comes
    // late enough.
    ASSERT_TRUE(kelo::test::waitUntil([&] { return log.contains("should paly vp now,ignore"); }));
    EXPECT_EQ(calls->switchesSoFar(), std::vector<int>{1});

    // The move back to the proxy re-subscribed once, on the shared worker.
    ASSERT_TRUE(globalWorkerDone());
    EXPECT_EQ(owner.subscribes, 1);

    calls->switchAnswer = false; // nothing to move: no re-subscription
    // Ending the share turns the policy to RTMP and opening the microphone turns it back. The
    // clock stands still meanwhile, so only the immediate move could re-subscribe, and its switch
    // is answered with false.
    controller->setShareStatus(false);
    controller->setVoiceStatus(true);
    ASSERT_TRUE(globalWorkerDone());
    EXPECT_EQ(owner.subscribes, 1);
}

TEST_F(PlayControllerFixture, PlayCallsTakeTheirVendorFromTheAddressAndThePolicy) {
    struct Row {
        const char* what;
        bool rtmpPolicy; // 30 members, nobody watches, microphone closed
        bool ppt;
        int vendor;
        std::string url;
        std::string vpUrl, rtmpUrl; // what the selector knows
        std::string played;
    };
    // Vendor 0 takes its vendor from the scheme of the address: kelo gives 1, rtmp gives 3,
    // anything else stays 0. Under the RTMP policy a request for the proxy becomes 3 when an RTMP
    // address is found and otherwise stays 1 with an empty address. A camera request that names
    // its vendor drops the address given, so vendor 5 with "x" is played as "5/5/". A share keeps
    // vendor 0 under the default policy, and vendor 3 keeps the address it was given.
    const std::vector<Row> rows = {
        {"proxy address", false, false, 0, "kelo://vp/7/video", "", "", "1/0/kelo://vp/7/video"},
        {"rtmp address", false, false, 0, "rtmp://cdn/7/video", "", "", "3/0/rtmp://cdn/7/video"},
        {"neither scheme", false, false, 0, "http://x/7", "", "", "0/0/http://x/7"},
        {"no address: the selector's", false, false, 0, "", "kelo://vp/7/video", "", "1/0/kelo://vp/7/video"},
        {"proxy while the policy says rtmp", true, false, 0, "kelo://vp/7/video", "", "rtmp://cdn/7/video",
         "3/0/rtmp://cdn/7/video"},
        {"vendor 1 while the policy says rtmp", true, false, 1, "", "", "rtmp://cdn/7/video", "3/1/rtmp://cdn/7/video"},
        {"vendor 1 without an rtmp address", true, false, 1, "", "", "", "1/1/"},
        {"vendor 1 under the default policy", false, false, 1, "kelo://ignored", "", "rtmp://cdn/7/video", "1/1/"},
        {"vendor 3 without an address", false, false, 3, "", "", "rtmp://cdn/7/video", "3/3/rtmp://cdn/7/video"},
        {"another vendor passes", false, false, 5, "x", "", "", "5/5/"},
        {"share: vendor 0 stays 0", false, true, 0, "rtmp://cdn/7/ppt", "", "", "ppt 0/rtmp://cdn/7/ppt"},
        {"share while the policy says rtmp", true, true, 0, "kelo://vp/7/ppt", "", "rtmp://cdn/7/ppt",
         "ppt 3/rtmp://cdn/7/ppt"},
        {"share rtmp address not found", true, true, 1, "kelo://vp/7/ppt", "", "", "ppt 1/"},
        {"share vendor 3", true, true, 3, "rtmp://given/ppt", "", "rtmp://other/ppt", "ppt 3/rtmp://given/ppt"},
    };
    owner.worker = nullptr; // the delayed switches are of no interest here
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // A new controller per row, or the 30 members of an earlier row would still set the policy
        // for the next one.
        make();
        if (row.rtmpPolicy) {
            controller->setUserCount(30);
        }
        owner.vpUrl = row.vpUrl;
        owner.rtmpUrl = row.rtmpUrl;
        if (row.ppt) {
            EXPECT_TRUE(controller->startPlayPPT(UserKey(7, 0, 2), nullptr, row.vendor, row.url));
        } else {
            EXPECT_TRUE(controller->startPlay(UserKey(7, 0, 2), nullptr, row.vendor, row.url));
        }
        // Locked only after the play call, since the recording player takes the same mutex. The
        // record holds the plays of all rows so far, hence back().
        std::lock_guard<std::mutex> lock(calls->mutex);
        ASSERT_FALSE(calls->plays.empty());
        EXPECT_EQ(calls->plays.back(), row.played);
    }
}

TEST_F(PlayControllerFixture, SubscriptionListsReachThePlayersOnlyWhenTheyChange) {
    make();
    const std::vector<UserKey> ab = {UserKey(1, 0, 2), UserKey(2, 0, 2)};
    controller->updateSubscribeList(ab, false); // below 30 members: never
    controller->setUserCount(30);
    controller->updateSubscribeList(ab, false);
    controller->updateSubscribeList({UserKey(2, 0, 2), UserKey(1, 0, 2)}, false); // same users
    // Still two users, so a comparison of sizes alone would miss this change.
    controller->updateSubscribeList({UserKey(2, 0, 2), UserKey(3, 0, 2)}, false); // one replaced
    controller->updateSubscribeList({UserKey(2, 0, 2), UserKey(3, 0, 2)}, true);  // the share flag
    std::lock_guard<std::mutex> lock(calls->mutex);
    // Five calls leave three entries: the one below 30 members and the one that only reorders the
    // users are not passed on.
    EXPECT_EQ(calls->listings, (std::vector<std::string>{"2/3/0", "2/3/0", "2/3/1"}));
}

TEST_F(PlayControllerFixture, NoTaskTouchesAControllerThatIsGone) {
    make();
    controller->setUserCount(30); // a move to RTMP is pending on the worker
    controller.reset();
    clock.advance(30001);
    // Nothing is expected to happen, so there is no event to wait for, only a pause in which a
    // stray task could show itself.
    idle();
    EXPECT_TRUE(calls->switchesSoFar().empty());

    // A re-subscription queued on the shared worker behind a slow task runs after the controller went.
    std::mutex gateMutex;
    std::condition_variable gateChanged;
    bool blocked = false, open = false;
    // Holds the shared worker until the test sets open. It refers to local variables of the test,
    // so it has to be let go before they leave scope.
    class Blocker : public ProtoTask {
    public:
        Blocker(std::mutex& m, std::condition_variable& c, bool& blocked, bool& open)
            : ProtoTask("blocker"), m_m(m), m_c(c), m_blocked(blocked), m_open(open) {}
        void run() override {
            std::unique_lock<std::mutex> lock(m_m);
            m_blocked = true;
            m_c.notify_all();
            // Waiting releases the mutex, which lets the test thread take it, first to see blocked
            // and later to set open.
            m_c.wait(lock, [this] { return m_open; });
        }

    private:
        std::mutex& m_m;
        std::condition_variable& m_c;
        bool& m_blocked;
        bool& m_open;
    };
    WorkerMgr::globalWorker()->post(new Blocker(gateMutex, gateChanged, blocked, open));
    {
        std::unique_lock<std::mutex> lock(gateMutex);
        // Once the blocker is known to be running, whatever is posted next stays queued behind it.
        // This makes sure the controller is gone before its re-subscription gets a turn.
        gateChanged.wait(lock, [&] { return blocked; });
    }
    make();
    controller->setUserCount(30);
    controller->setVoiceStatus(true); // back to the proxy: a re-subscription is queued
    // The switch itself was made at once, which shows that this controller did reach the step that
    // queues a re-subscription.
    EXPECT_EQ(calls->switchesSoFar(), std::vector<int>{1});
    controller.reset();
    {
        std::lock_guard<std::mutex> lock(gateMutex);
        open = true;
        gateChanged.notify_all();
    }
    std::atomic<bool> drained{false};
    class Marker : public ProtoTask {
    public:
        explicit Marker(std::atomic<bool>& flag) : ProtoTask("marker"), m_flag(flag) {}
        void run() override { m_flag = true; }

    private:
        std::atomic<bool>& m_flag;
    };
    // Posted last, so when it has run the queued re-subscription has had its turn too, and a count
    // of 0 means it did nothing rather than that it is still waiting.
    WorkerMgr::globalWorker()->post(new Marker(drained));
    ASSERT_TRUE(kelo::test::waitUntil([&] { return drained.load(); }));
    EXPECT_EQ(owner.subscribes, 0);
}

TEST_F(PlayControllerFixture, AfterShutdownNothingIsMovedOrScheduled) {
    make();
    owner.context.setHdUsers({UserKey(5, 0, 2)});
    controller->setUserCount(30); // a move to RTMP is pending on the worker
    // Unlike in the test before, the controller stays alive here, so the pending move has to be
    // held back by the shutdown itself.
    controller->shutdown();
    clock.advance(30001);
    idle();
    controller->setVoiceStatus(true); // would move back to the proxy at once
    // A count near the threshold would normally schedule a move. The clock is advanced past the
    // full delay once more to show that none was scheduled after the shutdown.
    controller->setUserCount(31);
    clock.advance(30001);
    idle();
    EXPECT_TRUE(calls->switchesSoFar().empty());
    EXPECT_EQ(owner.subscribes, 0);
    // The players still answer: the owner stops them itself.
    EXPECT_TRUE(controller->startPlay(UserKey(7, 0, 2), nullptr, 1, ""));
}

} // namespace
