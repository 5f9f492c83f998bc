// Streams of third-party make through a real nginx-rtmp on loopback: ffmpeg publishes pictures
// of several slices, 4:4:4 pictures, full-range pictures and pictures with B-frames and our
// player shows every one of them, in order, as ffmpeg itself decodes them; our publisher sends
// such a stream and ffmpeg reads back and decodes every picture at its presentation time.
#include "rtmp_player.h"
#include "rtmp_publisher.h"

#include "ffmpeg_tools.h"

#include "support/http_server.h"
#include "support/manual_clock.h"
#include "support/nginx_rtmp.h"

#include <gtest/gtest.h>

#include <mutex>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

namespace kelo {
namespace video {
namespace interop_test {

using Bytes = std::vector<uint8_t>;
using kelo::test::waitUntil;

constexpr int kWidth = 320;
constexpr int kHeight = 240;
constexpr int kPictures = 50;
constexpr size_t kPictureBytes = kWidth * kHeight * 3 / 2;

// Keeps every picture shown, whole.
class Tile : public IVideoWidget {
public:
    void play(UserKey, const unsigned char* data, int len, int width, int height) override {
        std::lock_guard<std::mutex> lock(mutex);
        if (width == kWidth && height == kHeight && len == static_cast<int>(kPictureBytes)) {
            pictures.emplace_back(data, data + len);
        } else {
            ++wrongSize;
        }
    }
    void showDebugInfo(UserKey, const std::string&, const std::string&) override {}
    void hideDebugInfo() override {}
    size_t count() {
        std::lock_guard<std::mutex> lock(mutex);
        return pictures.size();
    }

    std::mutex mutex;
    std::vector<Bytes> pictures;
    int wrongSize = 0;
};

struct PlayerDeleter {
    void operator()(IRtmpPlayer* p) const { StreamkitFactory::ReleaseRtmpPlayer(p); }
};
using PlayerPtr = std::unique_ptr<IRtmpPlayer, PlayerDeleter>;

// A moving test picture with a frame counter, so that every picture differs from the others.
std::string encodeCommand(const std::string& options, const std::string& format, const std::string& path) {
    return "ffmpeg -nostdin -hide_banner -loglevel error -y -f lavfi -i testsrc=s=" + std::to_string(kWidth) + "x" +
           std::to_string(kHeight) + ":r=25 -frames:v " + std::to_string(kPictures) +
           " -c:v libx264 -preset fast -g 25 " + options + " -f " + format + " '" + path + "'";
}

// ffmpeg's own decode of a file: its pictures as I420, one after the other.
std::vector<Bytes> decodedByFfmpeg(const std::string& input, const std::string& raw) {
    std::vector<Bytes> pictures;
    if (kelo::test::runCommand("ffmpeg -nostdin -hide_banner -loglevel error -y -i '" + input +
                               "' -f rawvideo -pix_fmt yuv420p '" + raw + "'") != 0) {
        return pictures;
    }
    const Bytes all = readFile(raw);
    for (size_t at = 0; at + kPictureBytes <= all.size(); at += kPictureBytes) {
        pictures.emplace_back(all.begin() + static_cast<long>(at), all.begin() + static_cast<long>(at + kPictureBytes));
    }
    return pictures;
}

// Each picture against the one at its place; the worst distances over all of them.
PictureDistance worst(const std::vector<Bytes>& got, const std::vector<Bytes>& expected) {
    PictureDistance w;
    for (size_t i = 0; i < got.size() && i < expected.size(); ++i) {
        const PictureDistance d = distance(got[i].data(), expected[i].data(), kWidth, kHeight);
        w.luma = std::max(w.luma, d.luma);
        w.chroma = std::max(w.chroma, d.chroma);
    }
    return w;
}

// nginx-rtmp that tells an HTTP server of the test when a player joins, so that a publisher
// starts only once the reader is there and no picture goes before it.
class Fixture : public ::testing::Test {
protected:
    void SetUp() override {
        if (!haveFfmpeg()) {
            GTEST_SKIP() << "the ffmpeg and ffprobe programs are not installed";
        }
        ASSERT_TRUE(folder.ok());
        notify.on("POST", "/play", kelo::test::HttpReply(200));
        server.setApplicationDirectives("on_play " + notify.url("/play") + ";");
        if (!server.start()) {
            GTEST_SKIP() << server.error();
        }
    }

    bool playerJoined() {
        return waitUntil([&] { return !notify.requests("POST", "/play").empty(); }, std::chrono::seconds(20));
    }

    TempFolder folder;
    kelo::test::HttpServer notify;
    kelo::test::NginxRtmp server;
};

struct Kind {
    const char* name;
    const char* options; // of the encoding
};

// Test names and messages show the kind by its name.
void PrintTo(const Kind& kind, std::ostream* out) { *out << kind.name; }

const Kind kKinds[] = {
    {"FourSlices", "-pix_fmt yuv420p -bf 0 -x264-params slices=4"},
    {"Yuv444", "-pix_fmt yuv444p -bf 0"},
    {"FullRange", "-pix_fmt yuvj420p -bf 0"},
    {"BFrames", "-pix_fmt yuv420p -bf 3"},
};

class PlayerInterop : public Fixture, public ::testing::WithParamInterface<Kind> {};

TEST_P(PlayerInterop, EveryPictureArrivesInOrderAsFfmpegDecodesIt) {
    const std::string file = folder / "stream.flv";
    ASSERT_EQ(kelo::test::runCommand(encodeCommand(GetParam().options, "flv", file)), 0);
    const std::vector<Bytes> expected = decodedByFfmpeg(file, folder / "expected.yuv");
    ASSERT_EQ(expected.size(), static_cast<size_t>(kPictures));

    Tile tile;
    PlayerPtr player(StreamkitFactory::CreateRtmpPlayer(UserKey(77, 1, 2)));
    player->setPlayWidget(&tile);
    ASSERT_EQ(player->startPlay(server.url("cam"), 3), 0);
    ASSERT_TRUE(playerJoined());
    Background ffmpeg("exec ffmpeg -nostdin -hide_banner -loglevel error -re -i '" + file +
                      "' -c copy -f flv '" + server.url("cam") + "'");
    // The last pictures of a stream with B-frames come out of the decoder when the stream ends,
    // before the player stops.
    EXPECT_TRUE(waitUntil([&] { return tile.count() >= expected.size(); }, std::chrono::seconds(30)))
        << tile.count() << " of " << expected.size() << " pictures";
    EXPECT_EQ(ffmpeg.wait(), 0);
    player->stopPlay();

    std::lock_guard<std::mutex> lock(tile.mutex);
    EXPECT_EQ(tile.wrongSize, 0);
    ASSERT_EQ(tile.pictures.size(), expected.size());
    // In order, each the same as the picture ffmpeg decoded at its place (other layouts
    // converted as ffmpeg converts them).
    for (size_t i = 0; i < expected.size(); ++i) {
        const PictureDistance d = distance(tile.pictures[i].data(), expected[i].data(), kWidth, kHeight);
        EXPECT_EQ(d.luma, 0) << "picture " << i;
        EXPECT_EQ(d.chroma, 0) << "picture " << i;
        if (d.luma != 0 || d.chroma != 0) {
            break;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Streams, PlayerInterop, ::testing::ValuesIn(kKinds),
                         [](const ::testing::TestParamInfo<Kind>& info) { return std::string(info.param.name); });

// The access units of an Annex B stream: a unit begins at a parameter set, SEI or delimiter
// after a picture's slices, or at a slice that starts a new picture (first macroblock 0).
std::vector<Bytes> accessUnits(const Bytes& stream) {
    std::vector<size_t> starts; // of every NAL unit's start code
    for (size_t i = 0; i + 3 <= stream.size(); ++i) {
        if (stream[i] == 0 && stream[i + 1] == 0 && stream[i + 2] == 1) {
            starts.push_back(i > 0 && stream[i - 1] == 0 ? i - 1 : i);
            i += 2;
        }
    }
    std::vector<Bytes> units;
    size_t begin = 0;
    bool slice = false;
    for (size_t n = 0; n < starts.size(); ++n) {
        const size_t at = starts[n];
        const size_t header = at + (stream[at + 2] == 1 ? 3 : 4);
        if (header + 1 >= stream.size()) {
            break;
        }
        const int type = stream[header] & 31;
        const bool isSlice = type == 1 || type == 5;
        const bool newPicture = isSlice && (stream[header + 1] & 0x80) != 0;
        if (slice && (type == 6 || type == 7 || type == 8 || type == 9 || newPicture)) {
            units.emplace_back(stream.begin() + static_cast<long>(begin), stream.begin() + static_cast<long>(at));
            begin = at;
            slice = false;
        }
        slice = slice || isSlice;
    }
    units.emplace_back(stream.begin() + static_cast<long>(begin), stream.end());
    return units;
}

bool hasIdr(const Bytes& unit) {
    for (size_t i = 0; i + 3 < unit.size(); ++i) {
        if (unit[i] == 0 && unit[i + 1] == 0 && unit[i + 2] == 1 && (unit[i + 3] & 31) == 5) {
            return true;
        }
    }
    return false;
}

std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        if (!line.empty()) {
            out.push_back(line);
        }
    }
    return out;
}

const Kind kPublished[] = {
    {"FourSlicesWithBFrames", "-pix_fmt yuv420p -bf 3 -x264-params slices=4"},
    {"Yuv444WithBFrames", "-pix_fmt yuv444p -bf 2"},
};

class PublisherInterop : public Fixture, public ::testing::WithParamInterface<Kind> {
protected:
    // Publishes the stream of the kind, its pictures pushed in groups of burst within one
    // millisecond, burst * 40 ms apart; ffmpeg reads it back. One tag per picture, key only for
    // IDR pictures, decoding times that rise from tag to tag, and presentation times that put
    // the pictures ffmpeg decodes 40 ms apart in display order.
    void publishAndReadBack(size_t burst) {
        const std::string file = folder / "stream.h264";
        ASSERT_EQ(kelo::test::runCommand(encodeCommand(GetParam().options, "h264", file)), 0);
        const std::vector<Bytes> expected = decodedByFfmpeg(file, folder / "expected.yuv");
        ASSERT_EQ(expected.size(), static_cast<size_t>(kPictures));
        const std::vector<Bytes> units = accessUnits(readFile(file));
        ASSERT_EQ(units.size(), static_cast<size_t>(kPictures));

        // ffmpeg reads as many tags as there are pictures (it does not leave a play whose
        // publisher went away), then decodes what it read.
        const std::string received = folder / "received.flv";
        Background ffmpeg("exec timeout 60 ffmpeg -nostdin -hide_banner -loglevel error -probesize 32 "
                          "-analyzeduration 0 -y -i '" + server.url("pub") + "' -map 0:v -c copy -frames:v " +
                          std::to_string(units.size()) + " -f flv '" + received + "'");
        ASSERT_TRUE(playerJoined());
        {
            kelo::test::ManualClock clock; // the pictures of a group pushed at one reading
            RtmpPublisherImp publication(server.url("pub"));
            for (size_t i = 0; i < units.size(); ++i) {
                publication.push(units[i].data(), static_cast<int>(units[i].size()));
                if ((i + 1) % burst == 0) {
                    clock.advance(40 * burst);
                }
            }
            EXPECT_TRUE(waitUntil([&] { return publication.queued() == 0; }, std::chrono::seconds(30)));
            EXPECT_EQ(ffmpeg.wait(), 0);
        }
        const std::vector<Bytes> pictures = decodedByFfmpeg(received, folder / "received.yuv");
        ASSERT_EQ(pictures.size(), expected.size());
        const PictureDistance d = worst(pictures, expected);
        EXPECT_EQ(d.luma, 0);
        EXPECT_EQ(d.chroma, 0);

        // One tag per access unit, key exactly where the unit holds an IDR picture, each decoded
        // after the one before.
        const std::vector<std::string> packets = lines(capture("ffprobe -v error -select_streams v:0 -show_entries "
                                                               "packet=flags,dts -of csv=p=0 '" + received + "'"));
        ASSERT_EQ(packets.size(), units.size());
        long lastDts = -1;
        for (size_t i = 0; i < units.size(); ++i) {
            const size_t comma = packets[i].find(',');
            ASSERT_NE(comma, std::string::npos) << packets[i];
            const long dts = std::stol(packets[i].substr(0, comma));
            EXPECT_GT(dts, lastDts) << "tag " << i << ": " << packets[i];
            lastDts = dts;
            EXPECT_EQ(packets[i][comma + 1] == 'K', hasIdr(units[i])) << "tag " << i << ": " << packets[i];
        }
        // Pictures in display order, each 40 ms after the one before.
        const std::vector<std::string> times = lines(capture("ffprobe -v error -select_streams v:0 -show_entries "
                                                             "frame=pts -of csv=p=0 '" + received + "'"));
        ASSERT_EQ(times.size(), units.size());
        for (size_t i = 1; i < times.size(); ++i) {
            EXPECT_EQ(std::stol(times[i]) - std::stol(times[i - 1]), 40) << "picture " << i;
        }
    }
};

TEST_P(PublisherInterop, FfmpegReadsEveryPictureBackInOrderAtItsTime) { publishAndReadBack(1); }

// A sender that hands pictures over in bursts pushes several within one millisecond: they still
// go out one frame apart.
TEST_P(PublisherInterop, PicturesPushedInOneMillisecondGoOutAFrameApart) { publishAndReadBack(5); }

INSTANTIATE_TEST_SUITE_P(Streams, PublisherInterop, ::testing::ValuesIn(kPublished),
                         [](const ::testing::TestParamInfo<Kind>& info) { return std::string(info.param.name); });

}  // namespace interop_test
} // namespace video
} // namespace kelo
