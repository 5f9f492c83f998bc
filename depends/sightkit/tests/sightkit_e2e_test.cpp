// Two library objects joined through the fake video proxy on loopback: the synthetic camera of
// the first is encoded, sent, relayed, buffered, decoded and shown in a recording tile of the
// second. The pictures must come in order and close to what the camera made.
#include "camera_source.h"

#include "two_member_session.h"

#include "support/fake_session_service.h"
#include "support/fake_video_proxy.h"
#include "support/manual_clock.h"
#include "support/slowdown.h"
#include "support/threads.h"

#include <sightkit/sightkit.h>

#include <gtest/gtest.h>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <dirent.h>
#include <fcntl.h>
#include <functional>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <sys/syscall.h>
#include <unistd.h>
#include <ostream>
#include <string>
#include <set>
#include <thread>
#include <vector>

namespace {

using kelo::test::FakeSessionService;
using kelo::test::FakeVideoProxy;
using kelo::video::ISightkit;
using kelo::video::IVideoListener;
using kelo::video::IVideoWidget;
using kelo::video::SightkitFactory;
using kelo::video::UserKey;

// Keeps the number the camera stamped into each picture and the picture's luma quality against
// the camera's own picture of that number.
class RecordingTile : public IVideoWidget {
public:
    struct Shown {
        uint32_t counter;
        std::vector<uint8_t> luma;
        int width;
        int height;
    };

    void play(UserKey, const unsigned char* data, int len, int width, int height) override {
        if (width <= 0 || height <= 0 || len < width * height * 3 / 2) {
            return;
        }
        // The camera makes 1280x720 pictures; the encoder's are scaled down from them.
        const uint32_t counter = kelo::video::SyntheticCamera::readCounter(data, width, 16 * height / 720);
        std::lock_guard<std::mutex> lock(m_mutex);
        m_shown.push_back({counter, std::vector<uint8_t>(data, data + width * height), width, height});
    }
    void showDebugInfo(UserKey, const std::string&, const std::string&) override {}
    void hideDebugInfo() override {}

    std::vector<Shown> shown() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_shown;
    }

    std::size_t count() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_shown.size();
    }

    // The number and width of each picture shown, without the pictures: cheap enough to poll.
    std::vector<std::pair<uint32_t, int>> marks() {
        std::lock_guard<std::mutex> lock(m_mutex);
        std::vector<std::pair<uint32_t, int>> out;
        out.reserve(m_shown.size());
        for (const Shown& s : m_shown) {
            out.emplace_back(s.counter, s.width);
        }
        return out;
    }

    // The luma PSNR of each shown picture against the camera's picture of its number, made
    // again (BT.601 studio range); the numbers must rise.
    static std::vector<double> psnrs(const std::vector<Shown>& shown) {
        std::vector<double> result;
        if (shown.empty() || shown.back().counter > 100000) {
            return result;
        }
        kelo::video::SyntheticCamera camera;
        camera.open(0, 0);
        cv::Mat full;
        cv::Mat picture;
        uint32_t made = 0;
        for (const Shown& s : shown) {
            while (made <= s.counter) {
                camera.read(full);
                ++made;
            }
            cv::resize(full, picture, cv::Size(s.width, s.height), 0, 0, cv::INTER_AREA);
            result.push_back(lumaPsnr(picture, s.luma.data(), s.width, s.height));
        }
        return result;
    }

private:
    static double lumaPsnr(const cv::Mat& picture, const unsigned char* y, int width, int height) {
        if (picture.cols != width || picture.rows != height) {
            return 0;
        }
        double squared = 0;
        for (int row = 0; row < height; ++row) {
            const uint8_t* bgr = picture.ptr<uint8_t>(row);
            for (int x = 0; x < width; ++x) {
                const int luma = ((66 * bgr[3 * x + 2] + 129 * bgr[3 * x + 1] + 25 * bgr[3 * x] + 128) >> 8) + 16;
                const double d = luma - y[row * width + x];
                squared += d * d;
            }
        }
        const double mse = squared / (static_cast<double>(width) * height);
        return mse <= 0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 / mse);
    }

    std::mutex m_mutex;
    std::vector<Shown> m_shown;
};

// Deadlines that wait for real work are real-time figures times the sanitizer's slowdown.
constexpr int kSlowdown = kelo::test::kSanitizerSlowdown;

// A publisher (A) and a watcher (B), both members of one meeting, joined through the fake proxy.
class SightkitEndToEnd : public ::testing::Test {
protected:
    static constexpr uint64_t kMid = 4242;

    SightkitEndToEnd() { session.join(); }
    virtual ~SightkitEndToEnd() = default;

    // Waits for predicate up to timeout; by default in real time.
    virtual bool waitFor(const std::function<bool()>& predicate, std::chrono::milliseconds timeout) {
        return kelo::test::waitUntil(predicate, timeout);
    }
    // Lets ms pass.
    virtual void pass(std::chrono::milliseconds ms) { std::this_thread::sleep_for(ms); }

    // B watches A's camera until `pictures` were shown; then beforeStop runs, and A stops
    // publishing.
    std::vector<RecordingTile::Shown> watchCamera(std::size_t pictures, const std::function<void()>& beforeStop = {}) {
        std::vector<UserKey> hd{keyA};
        std::vector<UserKey> none;
        b->subscribe(hd, none, 0, false);
        EXPECT_TRUE(b->startPlay(keyA, &tile, 1, ""));
        a->startCapture();
        EXPECT_TRUE(waitFor([&] { return tile.count() >= pictures; }, std::chrono::seconds(40 * kSlowdown)))
            << "pictures shown: " << tile.count() << ", packets at the proxy: " << proxy.videoPackets(keyA.uid);
        if (beforeStop) {
            beforeStop();
        }
        a->stopCapture();
        // The frames still on their way are shown before the player stops.
        std::size_t seen = tile.count();
        for (int quiet = 0; quiet < 10;) {
            pass(std::chrono::milliseconds(50));
            const std::size_t now = tile.count();
            quiet = now == seen ? quiet + 1 : 0;
            seen = now;
        }
        b->stopPlay(keyA);
        return tile.shown();
    }

    kelo::test::TwoMemberSession session{{1001, 1, 1}, {1002, 1, 1}, kMid, "synthetic"};
    FakeVideoProxy& proxy = session.proxy;
    const UserKey& keyA = session.keyA;
    const UserKey& keyB = session.keyB;
    RecordingTile tile;
    ISightkit* const a = session.a;
    ISightkit* const b = session.b;
};

TEST_F(SightkitEndToEnd, CameraPicturesArriveDecodedInOrderAndFaithful) {
    const std::vector<RecordingTile::Shown> shown = watchCamera(40);
    ASSERT_GE(shown.size(), 40u);
    for (std::size_t i = 1; i < shown.size(); ++i) {
        ASSERT_GT(shown[i].counter, shown[i - 1].counter) << "picture " << i;
    }
    const std::vector<double> psnr = RecordingTile::psnrs(shown);
    ASSERT_EQ(psnr.size(), shown.size());
    double worst = 99;
    for (double value : psnr) {
        worst = std::min(worst, value);
    }
    EXPECT_GE(worst, 30.0);
    std::printf("pictures shown %zu, %dx%d, worst luma PSNR %.1f dB\n", shown.size(), shown.front().width,
                shown.front().height, worst);
}

// The lossy runs below. The receiver's give-up bounds are real time: on a loaded machine (or
// under a sanitizer, where the camera can fall to a few pictures a second and a parity group takes
// over a second to fill) a stalled thread can hold a resend or the frame it completes past them,
// and one frame dropped costs every frame up to the next key frame. What is tested here is that
// parity and resend bring the frames back, so the bounds are set wider than any stall (set before
// either member exists, cleared after both).
class WideGiveUpBounds {
protected:
    WideGiveUpBounds() {
        setenv("KELO_VIDEO_RESEND_GIVE_UP_MS", "5000", 1);
        setenv("KELO_VIDEO_LATE_FRAME_LIMIT_MS", "2500", 1);  // under the buffer's trim at 3 s
    }
    ~WideGiveUpBounds() {
        unsetenv("KELO_VIDEO_RESEND_GIVE_UP_MS");
        unsetenv("KELO_VIDEO_LATE_FRAME_LIMIT_MS");
    }
};

class SightkitLossRecovery : private WideGiveUpBounds, public SightkitEndToEnd {};

TEST_F(SightkitLossRecovery, WithOnePacketInTenLostFramesAreRecoveredAndShown) {
    proxy.dropEvery(10);
    // The network heals before the camera stops: a loss among the very last packets is seen by no
    // later packet, so it could never be asked for again.
    const std::vector<RecordingTile::Shown> shown = watchCamera(60, [&] {
        proxy.dropEvery(0);
        const std::size_t healed = tile.count();
        EXPECT_TRUE(kelo::test::waitUntil([&] { return tile.count() >= healed + 10; },
                                          std::chrono::seconds(10 * kSlowdown)));
    });
    ASSERT_GE(shown.size(), 70u);
    // Every frame the camera's encoder sent between the first and the last one shown.
    std::set<uint32_t> sentFrames;
    for (const FakeVideoProxy::VideoHead& head : proxy.videoHeads(keyA.uid)) {
        if (head.channel == 1) {
            sentFrames.insert(head.frameId);
        }
    }
    const double shownShare = static_cast<double>(shown.size()) / static_cast<double>(sentFrames.size());
    std::printf("packets dropped by the proxy %u of %u, frames sent %zu, pictures shown %zu (%.1f %%)\n",
                proxy.droppedPackets(), proxy.videoPackets(keyA.uid), sentFrames.size(), shown.size(),
                100.0 * shownShare);
    EXPECT_GT(proxy.droppedPackets(), 0u);
    EXPECT_GE(shownShare, 0.99);
    for (std::size_t i = 1; i < shown.size(); ++i) {
        ASSERT_GT(shown[i].counter, shown[i - 1].counter) << "picture " << i;
    }
}

// Time for the whole pipeline on the test's manual clock, installed before either member
// exists (every interval they measure starts on it) and removed after both are gone.
//
// The test moves the clock in steps of kStepMs and lets the pipeline finish each step's work
// before the next. A step lasts at least its own length of real time, so the threads that poll
// in real time (the player's pass every 15 ms, a worker's timer scan every 10 ms, the transport's
// send round every 5 ms) keep up with the clock. Then it waits for the work the step set off:
// every other thread of the process that is running or waiting for a processor is waited for
// until it has gone to sleep again, and what those woke is waited for in turn, until no thread
// runs (seen twice in a row) or a few such hops went through (on a busy machine the threads that
// poll are caught awake at nearly every look, and their wake-ups carry no work). A loaded machine
// makes the run slower, not different: the camera makes its pictures per second of the clock,
// and resend give-ups, key-frame waits, the proxy's held datagrams and the buffer's limits are
// all counted against the same clock.
class SteppedTime {
protected:
    static constexpr int kStepMs = 20;
    static constexpr int kHops = 2;

    void step() {
        const auto began = std::chrono::steady_clock::now();
        clock.advance(kStepMs);
        std::this_thread::sleep_until(began + std::chrono::milliseconds(kStepMs));
        // A thread that never rests must not hang the test: it only makes the steps long.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2 * kSlowdown);
        int idleLooks = 0;
        for (int hops = 0; idleLooks < 2 && hops < kHops;) {
            const std::vector<Awake> awake = awakeThreads();
            if (awake.empty()) {
                ++idleLooks;
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
                continue;
            }
            idleLooks = 0;
            if (!waitAsleepAgain(awake, deadline)) {
                ++unsettledSteps;
                break;
            }
            ++hops;
        }
        ++steps;
    }

    // Steps until predicate holds or `limit` of the clock has passed.
    bool stepUntil(const std::function<bool()>& predicate, std::chrono::milliseconds limit) {
        for (int64_t passed = 0; !predicate(); passed += kStepMs) {
            if (passed >= limit.count()) {
                return predicate();
            }
            step();
        }
        return true;
    }

    kelo::test::ManualClock clock;
    uint32_t steps = 0;
    uint32_t unsettledSteps = 0;

private:
    // A thread of the process found running or waiting for a processor, and how often it had
    // gone to sleep by then.
    struct Awake {
        long tid;
        long sleeps;
    };

    static bool readFile(const std::string& path, char* text, std::size_t size) {
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            return false; // the thread ended
        }
        const ssize_t n = ::read(fd, text, size - 1);
        ::close(fd);
        if (n <= 0) {
            return false;
        }
        text[n] = 0;
        return true;
    }

    // 'R' for a running or runnable thread; 0 for one that ended.
    static char state(long tid) {
        char text[512];
        if (!readFile("/proc/self/task/" + std::to_string(tid) + "/stat", text, sizeof(text))) {
            return 0;
        }
        // "tid (name) S ...": the state follows the name's last parenthesis.
        const char* close = std::strrchr(text, ')');
        return close != nullptr && close[1] == ' ' ? close[2] : 0;
    }

    // Times the thread went to sleep of its own accord; -1 once it ended.
    static long sleeps(long tid) {
        char text[4096];
        if (!readFile("/proc/self/task/" + std::to_string(tid) + "/status", text, sizeof(text))) {
            return -1;
        }
        const char* field = std::strstr(text, "\nvoluntary_ctxt_switches:");
        return field != nullptr ? std::atol(field + std::strlen("\nvoluntary_ctxt_switches:")) : -1;
    }

    static std::vector<Awake> awakeThreads() {
        std::vector<Awake> awake;
        const long self = ::syscall(SYS_gettid);
        DIR* dir = ::opendir("/proc/self/task");
        if (dir == nullptr) {
            return awake;
        }
        while (dirent* entry = ::readdir(dir)) {
            const long tid = std::atol(entry->d_name);
            if (tid > 0 && tid != self && state(tid) == 'R') {
                awake.push_back({tid, sleeps(tid)});
            }
        }
        ::closedir(dir);
        return awake;
    }

    // Waits until each thread has gone to sleep since it was found awake (or ended); false at
    // the deadline.
    static bool waitAsleepAgain(const std::vector<Awake>& awake, std::chrono::steady_clock::time_point deadline) {
        for (const Awake& thread : awake) {
            for (;;) {
                const long now = sleeps(thread.tid);
                if (now < 0 || now > thread.sleeps || state(thread.tid) != 'R') {
                    break;
                }
                if (std::chrono::steady_clock::now() >= deadline) {
                    return false;
                }
                std::this_thread::sleep_for(std::chrono::microseconds(200));
            }
        }
        return true;
    }
};

// A poor network between the proxy and the watcher: one datagram in ten lost at random (the
// re-sent ones and the parity too) and one in ten held back behind up to four later ones. The
// seeds are fixed, so every run meets the same fates; each seed is a run of its own. Its time
// is the manual clock's, so the figure does not hang on how fast the machine is.
class SightkitRandomLossAndReordering : private WideGiveUpBounds,
                                        protected SteppedTime,
                                        public SightkitEndToEnd,
                                        public ::testing::WithParamInterface<uint32_t> {
protected:
    bool waitFor(const std::function<bool()>& predicate, std::chrono::milliseconds timeout) override {
        return stepUntil(predicate, timeout);
    }
    void pass(std::chrono::milliseconds ms) override {
        stepUntil([] { return false; }, ms);
    }
};

TEST_P(SightkitRandomLossAndReordering, NearlyEveryFrameIsShownAfterParityAndResend) {
    FakeVideoProxy::Impairment impairment;
    impairment.seed = GetParam();
    impairment.loss = 0.10;
    impairment.reorder = 0.10;
    proxy.setImpairment(impairment);
    // About ten seconds of camera at 25 fps per seed: enough pictures for the share to mean
    // something, short enough for a loaded two-core machine.
    constexpr std::size_t kPictures = 250;
    // The network heals before the camera stops: a loss among the very last packets is seen by
    // no later packet, so it could never be asked for; the frames of the clean tail are all
    // taken off the shown ones below (as if all of them were shown), which can only lower the
    // figure.
    const std::vector<RecordingTile::Shown> shown = watchCamera(kPictures, [&] {
        proxy.setImpairment(FakeVideoProxy::Impairment());
        const std::size_t healed = tile.count();
        EXPECT_TRUE(waitFor([&] { return tile.count() >= healed + 10; }, std::chrono::seconds(10 * kSlowdown)));
    });
    std::set<uint32_t> sentFrames;
    for (const FakeVideoProxy::VideoHead& head : proxy.videoHeads(keyA.uid)) {
        if (head.channel == 1) {
            sentFrames.insert(head.frameId);
        }
    }
    // Key frames of the stream the watcher gets (the type sits in bits 25-26 of the flags).
    std::set<uint32_t> keyFrames;
    for (const FakeVideoProxy::VideoHead& head : proxy.videoHeads(keyA.uid)) {
        if (head.channel == 1 && head.layer == 0 && ((head.flags >> 25) & 3) == kelo::video::kVideoFrameTypeKey) {
            keyFrames.insert(head.frameId);
        }
    }
    const FakeVideoProxy::ImpairmentCounts counts = proxy.impairmentCounts();
    ASSERT_GT(counts.frames, 0u);
    ASSERT_LE(counts.frames, sentFrames.size());
    const std::size_t cleanFrames = sentFrames.size() - counts.frames;
    const std::size_t shownImpaired = shown.size() > cleanFrames ? shown.size() - cleanFrames : 0;
    const double shownShare = static_cast<double>(shownImpaired) / counts.frames;
    RecordProperty("frames_sent", static_cast<int>(counts.frames));
    RecordProperty("frames_shown", static_cast<int>(shownImpaired));
    RecordProperty("datagrams_lost", static_cast<int>(counts.lost));
    RecordProperty("datagrams_held_back", static_cast<int>(counts.heldBack));
    std::printf("seed %u: datagrams relayed %u, lost %u, held back %u, packets resent %u; frames shown: %zu of %u "
                "(%.1f %%); key-frame requests %u, key frames %zu; %.1f s of the clock in %u steps, %u of them not "
                "idle at their end\n",
                impairment.seed, counts.relayed, counts.lost, counts.heldBack, proxy.resentPackets(keyA.uid),
                shownImpaired, counts.frames, 100.0 * shownShare, proxy.firs(keyA.uid), keyFrames.size(),
                steps * kStepMs / 1000.0, steps, unsettledSteps);
    EXPECT_GT(counts.lost, counts.relayed / 20);
    EXPECT_GT(counts.heldBack, counts.relayed / 20);
#if defined(__SANITIZE_THREAD__)
    // ThreadSanitizer runs camera, encoder and transport several times slower than real time:
    // the stream thins out and its time limits (resend give-up, key-frame waits) are no longer
    // what they are in a meeting, so the share is printed but not held to the real-time figure.
    EXPECT_GE(shownShare, 0.5);
#elif defined(__SANITIZE_ADDRESS__)
    // AddressSanitizer's slowdown is smaller, yet on a loaded machine a few resends still come
    // after their give-up time: nearly every frame, not the real-time figure.
    EXPECT_GE(shownShare, 0.9);
#else
    EXPECT_GE(shownShare, 0.99);
#endif
    for (std::size_t i = 1; i < shown.size(); ++i) {
        ASSERT_GT(shown[i].counter, shown[i - 1].counter) << "picture " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(Seeds, SightkitRandomLossAndReordering, ::testing::Values(7u, 2024u));

TEST_F(SightkitEndToEnd, SharedScreenArrivesDecoded) {
    UserKey sharer = keyA;
    b->addUser(sharer, 2, true);
    std::vector<UserKey> none;
    b->subscribe(none, none, keyA.uid, true);
    EXPECT_TRUE(b->startPlayPPT(keyA, &tile, 1, ""));
    a->startShare();
    EXPECT_TRUE(kelo::test::waitUntil([&] { return tile.count() >= 10; }, std::chrono::seconds(15 * kSlowdown)))
        << "pictures shown: " << tile.count() << ", packets at the proxy: " << proxy.videoPackets(keyA.uid);
    a->stopShare();
    b->stopPlayPPT(keyA);
    const std::vector<RecordingTile::Shown> shown = tile.shown();
    ASSERT_FALSE(shown.empty());
    EXPECT_GT(shown.front().width, 0);
    std::printf("shared pictures shown %zu, %dx%d\n", shown.size(), shown.front().width, shown.front().height);
}

// The publisher's stream changes under a watcher: its camera chosen again (the capture starts
// anew at picture 0), its definition raised from 640x360 to 720p, and on the watcher's side the
// player started again or the subscription dropped and taken again, as a tile does when the
// member's camera is told closed and open. After each change the watcher shows pictures of the
// new stream within a few seconds' worth of the publisher's frames: a key frame is asked for and
// sent whenever the watcher cannot decode what comes.
struct StreamChange {
    const char* name;
    bool chooseCamera;    // the publisher picks the second camera: a new capture, numbers from 0
    bool raise;           // the publisher's definition goes up to 1280x720
    bool playAgain;       // the watcher stops its player and starts a new one
    bool subscribeAgain;  // the watcher drops the subscription (and its buffer) and takes it again
};

void PrintTo(const StreamChange& change, std::ostream* os) { *os << change.name; }

class SightkitStreamChange : public SightkitEndToEnd, public ::testing::WithParamInterface<StreamChange> {
protected:
    static kelo::video::VideoStreamInfo definition(int width, int height, int fps, int bitrate) {
        kelo::video::VideoStreamInfo info;
        info.channel = kelo::video::kVideoChannelCamera;
        info.type = 1;
        info.width = width;
        info.height = height;
        info.fps = fps;
        info.bitrate = bitrate;
        info.maxBitrate = bitrate;
        info.minBitrate = bitrate;
        return info;
    }
    // The publisher's camera at a fixed definition (no adjustment to the network), on `camera`.
    void configure(int camera, int width, int height) {
        kelo::video::VideoConfig config;
        config.deviceid = camera;
        config.flag = 2;
        config.hd = definition(width, height, 20, width >= 1280 ? 1024000 : 409600);
        a->setConfig(config);
    }
};

TEST_P(SightkitStreamChange, TheWatcherShowsTheNewStreamWithinSeconds) {
    const StreamChange& change = GetParam();
    std::vector<UserKey> hd{keyA};
    std::vector<UserKey> none;
    configure(0, 640, 360);
    b->subscribe(hd, none, 0, false);
    ASSERT_TRUE(b->startPlay(keyA, &tile, 1, ""));
    a->startCapture();
    // The new capture's pictures are told by their numbers, which start again at 0: the old
    // camera runs until its numbers are well above those the new one reaches in the time allowed.
    constexpr uint32_t kOldNumbers = 180;
    const auto highestShown = [&] {
        uint32_t highest = 0;
        for (const auto& mark : tile.marks()) {
            highest = std::max(highest, mark.first);
        }
        return highest;
    };
    ASSERT_TRUE(kelo::test::waitUntil(
        [&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(20)); // a poll every 20 ms
            return tile.count() >= 20 && (!change.chooseCamera || highestShown() >= kOldNumbers);
        },
        std::chrono::seconds(40 * kSlowdown)))
        << "pictures shown: " << tile.count();
    const std::vector<std::pair<uint32_t, int>> before = tile.marks();
    const uint32_t highest = highestShown();
    ASSERT_EQ(before.back().second, 640);

    if (change.playAgain || change.subscribeAgain) {
        b->stopPlay(keyA);
        if (change.subscribeAgain) {
            b->subscribe(none, none, 0, false);
        }
    }
    if (change.chooseCamera || change.raise) {
        configure(change.chooseCamera ? 1 : 0, change.raise ? 1280 : 640, change.raise ? 720 : 360);
        a->startCapture();
    }
    if (change.playAgain || change.subscribeAgain) {
        // The watcher's side of a camera told closed and open: the publisher may keep sending
        // meanwhile, or stop while nobody subscribes.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        if (change.subscribeAgain) {
            b->subscribe(hd, none, 0, false);
        }
        ASSERT_TRUE(b->startPlay(keyA, &tile, 1, ""));
    }
    // Pictures of the new stream: of the new capture (its numbers start again below the highest
    // shown so far) or of the new definition.
    const std::size_t from = before.size();
    const auto fresh = [&] {
        std::size_t count = 0;
        const std::vector<std::pair<uint32_t, int>> shown = tile.marks();
        for (std::size_t i = from; i < shown.size(); ++i) {
            const bool restarted = !change.chooseCamera || shown[i].first < highest;
            const bool raised = !change.raise || shown[i].second == 1280;
            count += restarted && raised ? 1 : 0;
        }
        return count;
    };
    // Counted in the publisher's frames, which a loaded machine slows down as much as the
    // watcher: a key-frame request goes out 1.5 s after the last picture at the latest, and its
    // answer comes long before the publisher's own next key frame (every 10 s of frames, 200 at
    // 20 fps), which is all a watcher that never asks has to wait for.
    constexpr uint32_t kFramesAllowed = 120;
    const auto lastFrameSent = [&] {
        uint32_t id = 0;
        for (const FakeVideoProxy::VideoHead& head : proxy.videoHeads(keyA.uid)) {
            if (head.channel == 1 && head.layer == 0) {
                id = std::max(id, head.frameId);
            }
        }
        return id;
    };
    const uint32_t sentBefore = lastFrameSent();
    const auto started = std::chrono::steady_clock::now();
    uint32_t sent = 0;
    std::size_t shownNew = 0;
    // Polled every 20 ms: the watcher's tile and the proxy are not held from their threads.
    const auto deadline = started + std::chrono::seconds(30 * kSlowdown);
    for (;;) {
        sent = lastFrameSent() - sentBefore;
        shownNew = fresh();
        if (shownNew >= 10 || sent >= kFramesAllowed) {
            break;
        }
        ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "frames sent since the change: " << sent;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_GE(shownNew, 10u) << "pictures of the new stream shown: " << shownNew << " of " << tile.count() - from
                             << " after " << sent << " frames sent since the change; key-frame requests at the proxy: "
                             << proxy.firs(keyA.uid);
    std::printf("%s: %zu pictures of the new stream after %u frames sent (%.1f s), key-frame requests %u\n",
                change.name, shownNew, sent,
                std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count(),
                proxy.firs(keyA.uid));
    a->stopCapture();
    b->stopPlay(keyA);
}

INSTANTIATE_TEST_SUITE_P(
    Changes, SightkitStreamChange,
    ::testing::Values(StreamChange{"camera_chosen_again", true, false, false, false},
                      StreamChange{"raised_to_720p", false, true, false, false},
                      StreamChange{"player_started_again", false, false, true, false},
                      StreamChange{"camera_chosen_again_player_started_again", true, false, true, false},
                      StreamChange{"raised_to_720p_player_started_again", false, true, true, false},
                      StreamChange{"camera_chosen_again_subscribed_again", true, false, false, true},
                      StreamChange{"raised_to_720p_subscribed_again", false, true, false, true}),
    [](const ::testing::TestParamInfo<StreamChange>& info) { return std::string(info.param.name); });

// Camera, share, playing and membership switched on and off in changing orders, with the
// objects released at the end of every round: nothing hangs and no thread is left behind.
TEST(SightkitLifecycle, TwentyRoundsInChangingOrdersLeaveNoThread) {
    setenv("KELO_CAMERA_SOURCE", "synthetic", 1);
    setenv("KELO_CAPTURER", "synthetic", 1);
    FakeVideoProxy proxy;
    FakeSessionService service;
    service.setProxies({{"127.0.0.1", proxy.port(), 3}});
    setenv("KELO_VIDEO_SESSION_URL", service.sessionUrl().c_str(), 1);
    setenv("KELO_RTMP_STREAM_URL", service.rtmpUrl().c_str(), 1);
    const UserKey keyA{1001, 1, 1};
    const UserKey keyB{1002, 1, 1};
    kelo::test::QuietVideoListener listener;
    RecordingTile tile;
    std::size_t baseline = 0;

    for (int round = 0; round <= 20; ++round) {
        ISightkit* a = SightkitFactory::CreateSightkitInterface();
        ISightkit* b = SightkitFactory::CreateSightkitInterface();
        kelo::video::VideoUserInfo infoA{keyA, "cookie-a", 4242};
        kelo::video::VideoUserInfo infoB{keyB, "cookie-b", 4242};
        a->init(infoA, &listener);
        b->init(infoB, &listener);
        a->joinSession(4242);
        b->joinSession(4242);

        std::vector<std::function<void()>> on{
            [&] { a->startCapture(); },
            [&] { a->startShare(); },
            [&] {
                UserKey other = keyB;
                a->addUser(other, 1, true);
                other = keyA;
                b->addUser(other, 1, true);
                b->addUser(other, 2, true);
            },
            [&] {
                b->startPlay(keyA, &tile, 1, "");
                b->startPlayPPT(keyA, &tile, 1, "");
            },
        };
        std::vector<std::function<void()>> off{
            [&] { a->stopCapture(); },
            [&] { a->stopShare(); },
            [&] {
                UserKey other = keyA;
                b->removeUser(other, 1);
                b->removeUser(other, 2);
            },
            [&] {
                b->stopPlay(keyA);
                b->stopPlayPPT(keyA);
            },
        };
        std::vector<int> order{0, 1, 2, 3};
        for (int i = 0; i < round % 24; ++i) {
            std::next_permutation(order.begin(), order.end());
        }
        for (int step : order) {
            on[static_cast<std::size_t>(step)]();
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        if (round % 2 == 0) {
            std::reverse(order.begin(), order.end());
        }
        // Odd rounds leave some of it running for the release to stop.
        for (std::size_t i = 0; i < order.size(); ++i) {
            if (round % 2 == 0 || i % 2 == 0) {
                off[static_cast<std::size_t>(order[i])]();
            }
        }
        if (round % 3 != 0) {
            a->leaveSession();
            b->leaveSession();
        }
        SightkitFactory::ReleaseSightkitInterface(b);
        SightkitFactory::ReleaseSightkitInterface(a);
        if (round == 0) {
            // The shared workers started by the first round stay for the process.
            ASSERT_TRUE(kelo::test::waitUntil([&] {
                baseline = kelo::test::threadCount();
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
                return kelo::test::threadCount() == baseline;
            }));
        }
    }
    EXPECT_TRUE(kelo::test::threadCountSettlesAt(baseline)) << "threads: " << kelo::test::threadCount()
                                                             << ", before: " << baseline;
    unsetenv("KELO_CAMERA_SOURCE");
    unsetenv("KELO_CAPTURER");
}

} // namespace
