// The RTMP publisher: our H.264 sent to a real nginx-rtmp and read back by ffprobe and by our
// own player; and the publisher's surface without a server.
#include "rtmp_publisher.h"

#include <sightpress/sightpress.h>

#include "support/nginx_rtmp.h"
#include "support/manual_clock.h"
#include "support/log_capture.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

namespace kelo {
namespace video {
namespace {

using Bytes = std::vector<uint8_t>;
using kelo::test::waitUntil;

class Units : public IVideoEncodeListener {
public:
    void onEncodeData(const unsigned char* data, int len, int, int, int, int) override { aus.emplace_back(data, data + len); }
    void onEncodeError(int) override {}
    std::vector<Bytes> aus;
};

// Access units of a moving picture at 320 x 240, a key frame every tenth.
std::vector<Bytes> accessUnits(int count) {
    Units sink;
    IVideoEncoder* encoder = SightpressFactory::CreateVideoEncoder(kVideoCodecH264, &sink);
    Bytes picture(static_cast<size_t>(i420Size(320, 240)));
    for (int n = 0; n < count; ++n) {
        for (size_t p = 0; p < picture.size(); ++p) {
            picture[p] = static_cast<uint8_t>((p % 320) / 2 + (p / 320) / 2 + n * 3);
        }
        encoder->encode(320, 240, 25, 400000, picture.data(), static_cast<int>(picture.size()), n % 10 == 0);
    }
    SightpressFactory::ReleaseVideoEncoder(encoder);
    return sink.aus;
}

std::string capture(const std::string& command) {
    std::string out;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) return out;
    char buffer[256];
    while (std::fgets(buffer, sizeof(buffer), pipe) != nullptr) out += buffer;
    ::pclose(pipe);
    return out;
}

TEST(RtmpPublisherTest, PublishedStreamIsReadBackByFfprobe) {
    kelo::test::NginxRtmp server;
    if (!server.start()) {
        GTEST_SKIP() << server.error();
    }
    if (kelo::test::runCommand("ffprobe -hide_banner -version > /dev/null 2>&1") != 0) {
        GTEST_SKIP() << "the ffprobe program is not installed";
    }
    const std::vector<Bytes> aus = accessUnits(300);
    IRtmpPublisher* publisher = StreamkitFactory::CreateRtmpPublisher();
    EXPECT_FALSE(publisher->isRunning());
    EXPECT_EQ(publisher->start(server.url("pub")), 0);
    EXPECT_TRUE(publisher->isRunning());
    std::atomic<bool> done{false};
    std::thread feeder([&] {
        for (size_t i = 0; i < aus.size() && !done.load(); ++i) {
            publisher->pushFrame(aus[i].data(), static_cast<int>(aus[i].size()));
            std::this_thread::sleep_for(std::chrono::milliseconds(40));
        }
    });
    const std::string probed = capture("timeout 15 ffprobe -v error -analyzeduration 1000000 -select_streams v:0 "
                                       "-show_entries stream=codec_name,width,height -of csv=p=0 '" +
                                       server.url("pub") + "' 2>&1");
    done = true;
    feeder.join();
    EXPECT_EQ(probed, "h264,320,240\n");
    EXPECT_EQ(publisher->stop(), 0);
    EXPECT_FALSE(publisher->isRunning());
    StreamkitFactory::ReleaseRtmpPublisher(publisher);
}

// A producer faster than one frame per sending pass (100 a second here; a camera at 30, or one
// at 25 on a loaded machine, is too): every frame reaches the server, none is dropped by the
// queue's bound behind a sender that fell back.
TEST(RtmpPublisherTest, AProducerFasterThanOneFramePerPassLosesNoFrame) {
    kelo::test::NginxRtmp server;
    char folder[] = "/tmp/kelo-rtmp-record-XXXXXX";
    ASSERT_NE(::mkdtemp(folder), nullptr);
    // A sibling application "rec" that records what is published to it.
    server.setApplicationDirectives(std::string("} application rec { live on; record video; record_path ") + folder +
                                    "; record_unique off;");
    if (!server.start()) {
        GTEST_SKIP() << server.error();
    }
    if (kelo::test::runCommand("ffprobe -hide_banner -version > /dev/null 2>&1") != 0) {
        GTEST_SKIP() << "the ffprobe program is not installed";
    }
    const std::vector<Bytes> aus = accessUnits(300);
    IRtmpPublisher* publisher = StreamkitFactory::CreateRtmpPublisher();
    publisher->start("rtmp://127.0.0.1:" + std::to_string(server.port()) + "/rec/fast");
    for (const Bytes& au : aus) {
        publisher->pushFrame(au.data(), static_cast<int>(au.size()));
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // The frames recorded by the server: all of them, but for those pushed while the connection
    // was made (a sender left behind sends at most one a pass, about 100 in these 3 s, and its
    // queue holds no more than 100 besides).
    const std::string count = "ffprobe -v error -count_packets -select_streams v:0 -show_entries stream=nb_read_packets "
                              "-of csv=p=0 '" + std::string(folder) + "/fast.flv' 2>/dev/null";
    int recorded = 0;
    EXPECT_TRUE(waitUntil([&] { return (recorded = std::atoi(capture(count).c_str())) >= 240; },
                          std::chrono::seconds(20)))
        << recorded << " of 300 frames pushed reached the server";
    publisher->stop();
    StreamkitFactory::ReleaseRtmpPublisher(publisher);
    server.stop();
    kelo::test::runCommand(std::string("rm -rf '") + folder + "'");
}

TEST(RtmpPublisherTest, WithoutAServerFramesAreBoundedAndConnectIsRetried) {
    kelo::test::LogCapture log;
    kelo::test::NginxRtmp server; // only for a free port nothing listens on
    IRtmpPublisher* publisher = StreamkitFactory::CreateRtmpPublisher();
    EXPECT_EQ(publisher->pushFrame(reinterpret_cast<const unsigned char*>("\0\0\0\1\x67"), 5), 0) << "no start yet";
    publisher->start(server.url("late"));
    const std::vector<Bytes> aus = accessUnits(20);
    for (int round = 0; round < 10; ++round) {
        for (const Bytes& au : aus) {
            publisher->pushFrame(au.data(), static_cast<int>(au.size()));
        }
    }
    EXPECT_TRUE(publisher->isRunning());
    StreamkitFactory::ReleaseRtmpPublisher(publisher);

    RtmpPublisherImp publication(server.url("late"));
    for (int round = 0; round < 10; ++round) {
        for (const Bytes& au : aus) {
            publication.push(au.data(), static_cast<int>(au.size()));
        }
    }
    EXPECT_LE(publication.queued(), RtmpPublisherImp::kMaxQueued);
    EXPECT_TRUE(waitUntil([&] { return log.count("rtmp client start, enter") >= 3; }, std::chrono::seconds(10)))
        << "a failed first connect is tried again";
}

TEST(H264ParserTest, FindsEachUnitAndItsEnd) {
    const Bytes au = {0, 0, 0, 1, 0x67, 1, 2, 3, 0, 0, 1, 0x68, 4, 5, 0, 0, 0, 1, 0x65, 9, 9, 9, 9};
    int s = 0, e = 0, t = 0;
    EXPECT_EQ(H264Parser::findNalu(au.data(), static_cast<int>(au.size()), &s, &e, &t), 8);
    EXPECT_EQ(s, 0);
    EXPECT_EQ(t, 7);
    EXPECT_EQ(H264Parser::findNalu(au.data() + 8, static_cast<int>(au.size()) - 8, &s, &e, &t), 6);
    EXPECT_EQ(t, 8) << "the length runs to the zeros of the next start code";
    EXPECT_EQ(H264Parser::findNalu(au.data() + 14, static_cast<int>(au.size()) - 14, &s, &e, &t), 9);
    EXPECT_EQ(t, 5);
    const Bytes none = {1, 2, 3, 4, 5, 6};
    EXPECT_EQ(H264Parser::findNalu(none.data(), static_cast<int>(none.size()), &s, &e, &t), 0);
    EXPECT_EQ(H264Parser::findNalu(au.data(), 4, &s, &e, &t), 0) << "four bytes or fewer hold no unit";
}

} // namespace
} // namespace video
} // namespace kelo
