// The player manager with the RTMP library's real players against nginx-rtmp on loopback, fed
// by the ffmpeg program: a member played over the video proxy moves to its RTMP stream and
// back, into the same tile.
#include "player_manager.h"

#include "player_fakes.h"

#include "support/log_capture.h"
#include "support/manual_clock.h"
#include "support/nginx_rtmp.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <thread>

extern char** environ;

using namespace sightkit;
using namespace sightkit::test;

namespace {

// ffmpeg publishing a 640 x 360 test picture at 25 fps to url for a while, ended with the test.
class FfmpegPublisher {
public:
    FfmpegPublisher(const std::string& url, int seconds) {
        const std::string command = "exec ffmpeg -nostdin -hide_banner -loglevel error -re -f lavfi -i "
                                    "testsrc=s=640x360:r=25 -t " +
                                    std::to_string(seconds) +
                                    " -c:v libx264 -preset ultrafast -tune zerolatency -bf 0 -g 25 -pix_fmt yuv420p "
                                    "-f flv '" + url + "' > /dev/null 2>&1";
        const char* argv[] = {"sh", "-c", command.c_str(), nullptr};
        if (::posix_spawn(&m_pid, "/bin/sh", nullptr, nullptr, const_cast<char**>(argv), environ) != 0) {
            m_pid = -1;
        }
    }
    ~FfmpegPublisher() {
        if (m_pid > 0) {
            ::kill(m_pid, SIGTERM);
            int status = 0;
            ::waitpid(m_pid, &status, 0);
        }
    }

private:
    pid_t m_pid = -1;
};

// Whether a picture of the given width reaches the tile within the time-out.
bool showsWidth(RecordingWidget& tile, int width, std::size_t after) {
    return kelo::test::waitUntil([&] {
        const auto shown = tile.shown();
        for (std::size_t i = after; i < shown.size(); ++i) {
            if (shown[i].width == width) {
                return true;
            }
        }
        return false;
    });
}

TEST(PlayerManagerRtmp, AMemberMovesToItsRtmpStreamAndBackIntoTheSameTile) {
    kelo::test::NginxRtmp server;
    if (!server.start()) {
        GTEST_SKIP() << server.error();
    }
    if (kelo::test::runCommand("ffmpeg -hide_banner -version > /dev/null 2>&1") != 0) {
        GTEST_SKIP() << "the ffmpeg program is not installed";
    }
    kelo::test::LogCapture log;
    FfmpegPublisher publisher(server.url("video-41"), 20);

    RecordedJitterBuffer buffer{std::make_shared<const kelo::test::H264Stream>(12, 160, 120)};
    FakePlayerHost host{&buffer};
    host.context.setMyUserKey(UserKey(1, 3, 1));
    host.rtmpUrls[41] = server.url("video-41");
    RecordingWidget tile;
    {
        PlayerManager manager(host, RtmpPlayerFactory::streamkit());
        ASSERT_TRUE(manager.startPlay(UserKey(41, 3, 1), &tile, kVendorVP, kVendorVP, ""));
        ASSERT_TRUE(showsWidth(tile, 320, 0)); // the proxy's 160 x 120, enlarged

        ASSERT_TRUE(manager.switchSource(kVendorRtmp));
        EXPECT_EQ(manager.playerType(41, false), PlayerManager::kPlayerRtmp);
        EXPECT_TRUE(manager.isPlaying(UserKey(41, 3, 1)));
        const std::size_t switched = tile.pictures();
        ASSERT_TRUE(showsWidth(tile, 640, switched)); // the RTMP stream's own pictures
        EXPECT_EQ(tile.picturesOnlyOf(41), tile.pictures());

        ASSERT_TRUE(manager.switchSource(kVendorVP)); // back at once: the RTMP player is stopped
        EXPECT_EQ(manager.playerType(41, false), PlayerManager::kPlayerUdp);
        const std::size_t back = tile.pictures();
        ASSERT_TRUE(showsWidth(tile, 320, back));
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        const std::size_t settled = tile.pictures();
        // A few more pictures, however slowly a loaded machine decodes them.
        EXPECT_TRUE(kelo::test::waitUntil([&] { return tile.pictures() >= settled + 3; }));
        const auto shown = tile.shown();
        for (std::size_t i = settled; i < shown.size(); ++i) {
            EXPECT_EQ(shown[i].width, 320) << "the RTMP player still draws";
        }
    }
    EXPECT_TRUE(log.contains("switch from rtmp player to udp player."));
}

} // namespace
