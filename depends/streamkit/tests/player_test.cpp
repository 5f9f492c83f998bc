// The RTMP player and puller against a real nginx-rtmp on loopback, fed by the ffmpeg program,
// and the puller's queue and expiry on their own.
#include "rtmp_player.h"
#include "rtmp_puller.h"

#include "ffmpeg_tools.h"

#include "support/log_capture.h"
#include "support/manual_clock.h"
#include "support/nginx_rtmp.h"
#include "support/threads.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace kelo {
namespace video {
namespace {

using kelo::test::waitUntil;

// Pictures whose luma is the frame number (mod 256), so their order shows after decoding.
std::string publishCommand(const std::string& url, int seconds) {
    return "exec ffmpeg -nostdin -hide_banner -loglevel error -re -f lavfi -i "
           "\"nullsrc=s=320x240:r=25,geq=lum='mod(N,256)':cb=128:cr=128,format=yuv420p\" -t " +
           std::to_string(seconds) +
           " -c:v libx264 -preset ultrafast -tune zerolatency -bf 0 -g 25 -f flv '" + url + "'";
}

class Tile : public IVideoWidget {
public:
    void play(UserKey key, const unsigned char* data, int len, int width, int height) override {
        std::lock_guard<std::mutex> lock(mutex);
        // The centre of the picture: its luma is the frame number.
        values.push_back(data[(height / 2) * width + width / 2]);
        times.push_back(std::chrono::steady_clock::now());
        lastWidth = width;
        lastHeight = height;
        lastLen = len;
        lastUid = key.uid;
    }
    void showDebugInfo(UserKey, const std::string& name, const std::string& value) override {
        std::lock_guard<std::mutex> lock(mutex);
        debug.push_back(name + "=" + value);
    }
    void hideDebugInfo() override {}
    size_t count() {
        std::lock_guard<std::mutex> lock(mutex);
        return values.size();
    }

    std::mutex mutex;
    std::vector<int> values;
    std::vector<std::chrono::steady_clock::time_point> times;
    std::vector<std::string> debug;
    int lastWidth = 0, lastHeight = 0, lastLen = 0;
    uint64_t lastUid = 0;
};

// Pulls the stream beside the player and notes when each of its pictures arrived (by the
// stream's own time stamp): the pace the player could keep is judged against it. On a loaded
// machine the publisher and the relay fall behind the stream's 25 pictures a second, or catch up
// in bursts; a player cannot show pictures before they come, and should not show them slower.
class ArrivalWatch {
public:
    explicit ArrivalWatch(const std::string& url) : m_puller(UserKey(4243, 1, 2), nullptr) {
        m_puller.startPull(url);
        m_thread = std::thread([this] { run(); });
    }
    ~ArrivalWatch() {
        m_stop = true;
        m_thread.join();
        m_puller.stopPull();
    }
    // When the picture of stream time stampMs (or the first after it) arrived; false when none did.
    bool arrival(uint64_t stampMs, std::chrono::steady_clock::time_point& at) {
        std::lock_guard<std::mutex> lock(m_mutex);
        const auto it = m_arrivals.lower_bound(stampMs);
        if (it == m_arrivals.end()) {
            return false;
        }
        at = it->second;
        return true;
    }

private:
    void run() {
        while (!m_stop) {
            RtmpVideoFrame* frame = m_puller.popFrame();
            if (frame == nullptr) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
                continue;
            }
            if (!frame->endOfStream && frame->size > 0) {
                std::lock_guard<std::mutex> lock(m_mutex);
                m_arrivals.emplace(frame->timestamp, std::chrono::steady_clock::now());
            }
            m_puller.freeFrame(frame);
        }
    }

    RtmpPuller m_puller;
    std::atomic<bool> m_stop{false};
    std::mutex m_mutex;
    std::map<uint64_t, std::chrono::steady_clock::time_point> m_arrivals;
    std::thread m_thread;
};

struct PlayerDeleter {
    void operator()(IRtmpPlayer* p) const { StreamkitFactory::ReleaseRtmpPlayer(p); }
};
using PlayerPtr = std::unique_ptr<IRtmpPlayer, PlayerDeleter>;

TEST(RtmpPlayerTest, PlaysAStreamPublishedByFfmpegInOrderAtItsRate) {
    kelo::test::NginxRtmp server;
    if (!server.start()) {
        GTEST_SKIP() << server.error();
    }
    if (!haveFfmpeg()) {
        GTEST_SKIP() << "the ffmpeg program is not installed";
    }
    Tile tile;
    PlayerPtr player(StreamkitFactory::CreateRtmpPlayer(UserKey(4242, 1, 2)));
    player->setPlayWidget(&tile);
    player->setDebugEnable(true);
    const auto publishing = std::chrono::steady_clock::now();
    ArrivalWatch arrivals(server.url("cam"));
    Background ffmpeg(publishCommand(server.url("cam"), 10));
    ASSERT_EQ(player->startPlay(server.url("cam"), 3), 0);
    EXPECT_TRUE(player->isPlaying());
    EXPECT_EQ(ffmpeg.wait(), 0);
    const auto ended = std::chrono::steady_clock::now();
    // The publisher's own pace: a loaded machine keeps ffmpeg from 25 pictures a second, and
    // a player cannot show pictures faster than they come.
    const double published = 250.0 / std::chrono::duration<double>(ended - publishing).count();
    // Frames still buffered play out; then nothing more comes.
    size_t last = 0;
    ASSERT_TRUE(waitUntil([&] {
        const size_t now = tile.count();
        const bool settled = now == last && std::chrono::steady_clock::now() - ended > std::chrono::seconds(1);
        last = now;
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        return settled;
    }));
    EXPECT_EQ(player->stopPlay(), 0);
    EXPECT_FALSE(player->isPlaying());

    std::lock_guard<std::mutex> lock(tile.mutex);
    ASSERT_GE(tile.values.size(), 200u) << "of 250 pictures";
    EXPECT_EQ(tile.lastWidth, 320);
    EXPECT_EQ(tile.lastHeight, 240);
    EXPECT_EQ(tile.lastLen, 320 * 240 * 3 / 2);
    EXPECT_EQ(tile.lastUid, 4242u);
    size_t inOrder = 0;
    for (size_t i = 1; i < tile.values.size(); ++i) {
        const int step = tile.values[i] - tile.values[i - 1];
        inOrder += step >= 0 && step <= 3 ? 1 : 0;
    }
    EXPECT_GE(inOrder, tile.values.size() - 1 - 2) << "pictures come in stream order";
    // Paced near the stream's 25 pictures a second over the middle of the stream. Not much
    // slower than its pictures came: the middle half is shown within 1/0.72 of the time those
    // pictures took to arrive beside the player, or of their own time stamps when they came
    // faster, in a burst (0.72: 18 pictures a second when the stream came at 25). Never much
    // faster, judged by the mean rate, which the catching up after a stall does not raise above it.
    const size_t from = tile.values.size() / 4;
    const size_t to = tile.values.size() * 3 / 4;
    // A picture's luma is its number, and its time stamp 40 ms per number.
    const int firstShown = tile.values[from];
    const int lastShown = tile.values[to];
    ASSERT_GT(lastShown, firstShown);
    std::chrono::steady_clock::time_point firstArrived;
    std::chrono::steady_clock::time_point lastArrived;
    ASSERT_TRUE(arrivals.arrival(40u * static_cast<uint64_t>(firstShown), firstArrived));
    ASSERT_TRUE(arrivals.arrival(40u * static_cast<uint64_t>(lastShown), lastArrived));
    const double arrived = std::chrono::duration<double>(lastArrived - firstArrived).count();
    const double ownTime = 0.040 * (lastShown - firstShown);
    const double shown = std::chrono::duration<double>(tile.times[to] - tile.times[from]).count();
    std::vector<double> gaps;
    for (size_t i = from + 1; i <= to; ++i) {
        gaps.push_back(std::chrono::duration<double>(tile.times[i] - tile.times[i - 1]).count());
    }
    std::nth_element(gaps.begin(), gaps.begin() + gaps.size() / 2, gaps.end());
    const double median = gaps[gaps.size() / 2];
    ASSERT_GT(median, 0.0);
    const double seconds = std::chrono::duration<double>(tile.times[to] - tile.times[from]).count();
    const double meanRate = (to - from) / seconds;
    std::printf("played %.1f pictures a second by the median gap, %.1f on average; the publisher made %.1f; "
                "pictures %d..%d shown in %.2f s, arrived in %.2f s, stamped %.2f s\n",
                1.0 / median, meanRate, published, firstShown, lastShown, shown, arrived, ownTime);
    EXPECT_LT(shown, std::max(arrived, ownTime) / 0.72);
    EXPECT_LT(meanRate, 35.0);
    ASSERT_FALSE(tile.debug.empty());
    EXPECT_EQ(tile.debug.front().rfind("debugInfo={\n\"type\":\"rtmp\",\n", 0), 0u) << tile.debug.front();
}

TEST(RtmpPlayerTest, PlayControls) {
    kelo::test::LogCapture log;
    PlayerPtr player(StreamkitFactory::CreateRtmpPlayer(UserKey(7, 1, 2)));
    EXPECT_EQ(player->startPlay("", 3), -1);
    EXPECT_FALSE(player->isPlaying());
    EXPECT_EQ(player->startPlay("rtmp://127.0.0.1:1/live/none", 3), 0);
    ASSERT_TRUE(waitUntil([&] { return static_cast<RtmpPlayer*>(player.get())->playState() == RtmpPlayer::kStarted; }));
    EXPECT_EQ(player->startPlay("rtmp://127.0.0.1:1/live/none", 3), 0);
    EXPECT_TRUE(log.contains("already in running"));
    EXPECT_EQ(player->stopPlay(), 0);
    EXPECT_EQ(player->stopPlay(), -1);
    EXPECT_TRUE(log.contains("not running!!!"));
    EXPECT_EQ(player->startPlay("rtmp://127.0.0.1:1/live/other", 3), 0) << "a stopped player starts again";
    EXPECT_TRUE(player->isPlaying());
}

// The alive check replaces a puller that has been silent for 10 s: one that lost its server,
// and one whose server never answered at all.
TEST(RtmpPlayerTest, AliveCheckReplacesASilentPuller) {
    // A server that takes the connection and never says a word.
    const int mute = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    ASSERT_EQ(::bind(mute, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    ASSERT_EQ(::listen(mute, 8), 0);
    ASSERT_EQ(::getsockname(mute, reinterpret_cast<sockaddr*>(&address), &length), 0);
    const std::string url = "rtmp://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/live/mute";

    kelo::test::LogCapture log;
    kelo::test::ManualClock clock;
    {
        PlayerPtr player(StreamkitFactory::CreateRtmpPlayer(UserKey(9, 1, 2)));
        RtmpPlayer* impl = static_cast<RtmpPlayer*>(player.get());
        ASSERT_EQ(player->startPlay(url, 3), 0);
        // The play thread counts the puller before it starts pulling, and the puller's silence runs
        // from the clock at that start: the clock moves once the thread has logged its state, which
        // comes after the start.
        ASSERT_TRUE(waitUntil([&] { return impl->pullersMade() == 1 && log.contains("rtmp player, playState:"); }));
        clock.advance(RtmpCheckAliveTask::kIntervalMs + 1);
        EXPECT_TRUE(waitUntil([&] { return log.contains("check alive"); }));
        EXPECT_EQ(impl->pullersMade(), 1u) << "5 s of silence is not yet expiry";
        clock.advance(RtmpCheckAliveTask::kIntervalMs + 1);
        EXPECT_TRUE(waitUntil([&] { return impl->pullersMade() == 2; }));
        EXPECT_TRUE(log.contains("rtmp puller expired"));
    }
    ::close(mute);
}

TEST(RtmpPlayerTest, PullerReconnectsAfterTheServerRestarts) {
    kelo::test::NginxRtmp server;
    if (!server.start()) {
        GTEST_SKIP() << server.error();
    }
    if (!haveFfmpeg()) {
        GTEST_SKIP() << "the ffmpeg program is not installed";
    }
    kelo::test::ManualClock clock;
    Tile tile;
    PlayerPtr player(StreamkitFactory::CreateRtmpPlayer(UserKey(11, 1, 2)));
    player->setPlayWidget(&tile);
    {
        Background first(publishCommand(server.url("cam"), 30));
        ASSERT_EQ(player->startPlay(server.url("cam"), 3), 0);
        ASSERT_TRUE(waitUntil([&] { return tile.count() >= 10; }, std::chrono::seconds(10)));
        server.stop();
    }
    ASSERT_TRUE(server.start());
    Background second(publishCommand(server.url("cam"), 30));
    const size_t before = tile.count();
    // The puller gave up on the stopped server; the alive check brings a new one.
    for (int i = 0; i < 4 && tile.count() < before + 10; ++i) {
        clock.advance(RtmpCheckAliveTask::kIntervalMs + 1);
        waitUntil([&] { return tile.count() >= before + 10; }, std::chrono::seconds(3));
    }
    EXPECT_GE(tile.count(), before + 10);
    second.stop();
}

TEST(RtmpPullerTest, QueueKeepsTheNewest201Frames) {
    RtmpStats stats(UserKey(1, 1, 1), 5000);
    RtmpPuller puller(UserKey(1, 1, 1), &stats);
    for (uint32_t i = 0; i < 202; ++i) {
        RtmpVideoFrame* frame = puller.pool().get(100);
        const uint8_t byte = static_cast<uint8_t>(i);
        frame->assign(i, &byte, 1);
        puller.pushFrame(frame);
    }
    EXPECT_EQ(puller.queueSize(), 201u);
    RtmpVideoFrame* oldest = puller.popFrame();
    ASSERT_NE(oldest, nullptr);
    EXPECT_EQ(oldest->timestamp, 1u) << "the first frame was dropped";
    puller.freeFrame(oldest);
    EXPECT_EQ(stats.frameCount(), 202u);
}

TEST(RtmpPullerTest, ExpiryCountsFromTheLastMessageOrTheStartOfPulling) {
    kelo::test::ManualClock clock;
    RtmpPuller idle(UserKey(1, 1, 1), nullptr);
    clock.advance(20000);
    EXPECT_FALSE(idle.isExpired()) << "a puller that was never asked to pull";
    RtmpPuller never(UserKey(2, 1, 1), nullptr);
    never.startPull("rtmp://127.0.0.1:1/live/none"); // refused at once
    clock.advance(9999);
    EXPECT_FALSE(never.isExpired());
    clock.advance(1);
    EXPECT_TRUE(never.isExpired()) << "one that never connected expires too";
    RtmpPuller fed(UserKey(3, 1, 1), nullptr);
    fed.startPull("rtmp://127.0.0.1:1/live/none");
    clock.advance(9000);
    fed.pushFrame(fed.pool().get(10));
    clock.advance(9000);
    EXPECT_FALSE(fed.isExpired());
    clock.advance(1000);
    EXPECT_TRUE(fed.isExpired());
}

} // namespace
} // namespace video
} // namespace kelo
