// The ADTS frame reader of the piece conversion against FFmpeg's ADTS demuxer on the same file:
// the same frames, byte for byte, also with an ID3v2 tag in front, junk between frames, a frame
// cut by the end of the file and a header that declares too short a frame.
#include "adts_reader.h"

#include "media_fixtures.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kelo {
namespace video {
namespace {

using Frames = std::vector<std::string>;

Frames readerFrames(const std::string& path)
{
    Frames frames;
    AdtsReader reader;
    EXPECT_TRUE(reader.open(path));
    const uint8_t* frame = nullptr;
    size_t size = 0;
    while (reader.next(frame, size))
        frames.emplace_back(reinterpret_cast<const char*>(frame), size);
    EXPECT_FALSE(reader.failed());
    return frames;
}

Frames demuxerFrames(const std::string& path)
{
    Frames frames;
    AVFormatContext* input = nullptr;
    if (avformat_open_input(&input, path.c_str(), nullptr, nullptr) < 0)
        return frames;
    AVPacket* packet = av_packet_alloc();
    while (av_read_frame(input, packet) >= 0) {
        frames.emplace_back(reinterpret_cast<const char*>(packet->data),
                            static_cast<size_t>(packet->size));
        av_packet_unref(packet);
    }
    av_packet_free(&packet);
    avformat_close_input(&input);
    return frames;
}

TEST(AdtsReader, GivesTheDemuxersFrames)
{
    av_log_set_level(AV_LOG_QUIET);
    const std::string aac = kelo::test::readFile(kelo::test::aacFixture(2));
    ASSERT_GT(aac.size(), 1000u);
    const size_t frameLength = ((static_cast<uint8_t>(aac[3]) & 3u) << 11) |
                               (static_cast<uint8_t>(aac[4]) << 3) |
                               (static_cast<uint8_t>(aac[5]) >> 5);
    ASSERT_GT(frameLength, 7u);
    const std::string id3 = std::string("ID3\x04\x00\x00\x00\x00\x00\x05", 10) + "abcde";
    const std::string junk = "no frame here";
    struct Case {
        const char* name;
        std::string bytes;
        size_t frames; // expected count, 0: compare with the demuxer only
    };
    const Case cases[] = {
        {"plain", aac, 0},
        {"ID3v2 tag in front", id3 + aac, 0},
        {"junk after the first frame",
         aac.substr(0, frameLength) + junk + aac.substr(frameLength), 0},
        {"last frame cut short", aac.substr(0, aac.size() - 20), 0},
        {"header of a 5-byte frame ends the reading",
         aac.substr(0, frameLength) + std::string("\xff\xf1\x50\x80\x00\xbf\xfc", 7) +
             aac.substr(frameLength),
         1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        kelo::test::ScratchFolder folder;
        const std::string path = folder.file("piece.aac");
        kelo::test::writeFile(path, c.bytes);
        const Frames ours = readerFrames(path);
        if (c.frames != 0) {
            EXPECT_EQ(ours.size(), c.frames);
            continue;
        }
        const Frames theirs = demuxerFrames(path);
        ASSERT_GT(theirs.size(), 10u);
        EXPECT_EQ(ours.size(), theirs.size());
        EXPECT_TRUE(ours == theirs);
    }
}

TEST(AdtsReader, MissingFileGivesNothing)
{
    AdtsReader reader;
    EXPECT_FALSE(reader.open("/nonexistent/piece.aac"));
    const uint8_t* frame = nullptr;
    size_t size = 0;
    EXPECT_FALSE(reader.next(frame, size));
}

} // namespace
} // namespace video
} // namespace kelo
