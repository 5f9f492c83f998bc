// The stream parameters the MP4 writer takes from a piece's parameter sets instead of decoding
// pictures: for real encoder output they must be FFmpeg's own, and anything they cannot say
// must be left to FFmpeg.
#include "h264_stream_info.h"
#include "media_fixtures.h"
#include "mp4_muxer.h"
#include "support/sps_builder.h"

#include <reelmaker/reelmaker.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace kelo {
namespace test {
namespace h264_stream_info_test {

using Bytes = std::vector<uint8_t>;

// FFmpeg's free function takes the address of the pointer and nulls it. Here that pointer is the
// operator's own by-value copy, which is enough because unique_ptr drops its pointer itself.
struct ParametersFree {
    void operator()(AVCodecParameters* par) const { avcodec_parameters_free(&par); }
};
using Parameters = std::unique_ptr<AVCodecParameters, ParametersFree>;

// The first access unit of a raw H.264 file, as the conversion reads it.
Bytes firstUnit(const std::string& path)
{
    FILE* file = std::fopen(path.c_str(), "rb");
    // An empty result stands for every failure here, an unopened file or no unit read, so callers
    // must check for it before using the bytes.
    if (file == nullptr)
        return {};
    video::MP4Muxer reader;
    const uint8_t* unit = nullptr;
    const int length = reader.nextVideoUnit(file, video::MP4Muxer::kUnitBufferSize, unit);
    Bytes bytes;
    // A zero or negative length leaves the result empty. The bytes are copied while the reader and
    // the file are still open, so the result does not depend on what unit points into.
    if (length > 0)
        bytes.assign(unit, unit + length);
    std::fclose(file);
    return bytes;
}

// FFmpeg's stream information of a raw H.264 file, pictures decoded.
Parameters decodedInfo(const std::string& path)
{
    Parameters par(avcodec_parameters_alloc());
    AVFormatContext* input = nullptr;
    // The raw H.264 demuxer is named outright, so FFmpeg does not guess the format. A failed open
    // frees the context itself, so this path has nothing to close.
    if (avformat_open_input(&input, path.c_str(), av_find_input_format("h264"), nullptr) < 0)
        return nullptr;
    // The copy is a deep one, extradata included, and has to come before the input is closed,
    // which frees the stream's own parameters. On failure the result becomes null, which the
    // caller asserts against.
    if (avformat_find_stream_info(input, nullptr) >= 0)
        avcodec_parameters_copy(par.get(), input->streams[0]->codecpar);
    else
        par.reset();
    avformat_close_input(&input);
    return par;
}

bool contains(const AVCodecParameters* par, const Bytes& bytes)
{
    // The length is passed explicitly because parameter sets may hold zero bytes, which would end
    // a C string early.
    const std::string extradata(reinterpret_cast<const char*>(par->extradata),
                                static_cast<size_t>(par->extradata_size));
    return extradata.find(std::string(bytes.begin(), bytes.end())) != std::string::npos;
}

struct EncodedCase {
    const char* name;
    std::string options; // ffmpeg's output options
    bool described;      // false: the SPS says too little, FFmpeg must decode
};

TEST(H264StreamInfo, MatchesFFmpegForEncoderOutput)
{
    av_log_set_level(AV_LOG_ERROR);
    // Ends in "-pix_fmt " so that each case only appends a format name, and further options if it
    // needs them. The B-frame case cannot use it because of -bf 0 and spells out its own options.
    const std::string plain = "-c:v libx264 -preset ultrafast -bf 0 -g 15 -pix_fmt ";
    // H.264 codes whole 16x16 macroblocks, so the visible size depends on the SPS cropping fields.
    // 162x122 is coded as 176x128 with 14 columns and 6 rows cut off; even the plain 160x120 cases
    // are coded 128 high and lose 8 rows.
    const EncodedCase cases[] = {
        {"4:2:0, constrained baseline", plain + "yuv420p", true},
        {"4:4:4", plain + "yuv444p", true},
        {"4:2:2", plain + "yuv422p", true},
        {"full range", plain + "yuvj420p", true},
        {"non-square pixels", "-vf setsar=4/3 " + plain + "yuv420p", true},
        {"cropped to 162x122", "-vf scale=162:122,setsar=1 " + plain + "yuv420p", true},
        {"High profile, B-frames", "-c:v libx264 -preset fast -bf 2 -g 15 -pix_fmt yuv420p", true},
        {"colour description",
         plain + "yuv420p -color_primaries bt709 -color_trc bt709 -colorspace bt709", false},
    };
    ScratchFolder folder;
    for (const EncodedCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = folder.file("piece.h264");
        // Every case writes the same path, so -y is needed to overwrite the previous case's file.
        // The case's options follow the input and therefore apply to the output.
        ASSERT_TRUE(runCommand("ffmpeg -nostdin -v error -y -f lavfi -i testsrc=size=160x120:rate=15"
                               " -t 1 " + c.options + " -f h264 '" + path + "'"));
        const Bytes unit = firstUnit(path);
        ASSERT_FALSE(unit.empty());
        Parameters decoded = decodedInfo(path);
        ASSERT_TRUE(decoded);

        // What the input has before anything is read from it.
        Parameters read(avcodec_parameters_alloc());
        read->codec_type = AVMEDIA_TYPE_VIDEO;
        read->codec_id = AV_CODEC_ID_H264;
        const bool described = video::h264StreamInfo(unit.data(), unit.size(), read.get());
        ASSERT_EQ(described, c.described);
        if (!described) {
            // A refusal must leave the parameters as they were allocated, with no extradata and
            // zero width, not half filled.
            EXPECT_EQ(read->extradata, nullptr);
            EXPECT_EQ(read->width, 0);
            continue;
        }
        EXPECT_EQ(read->width, decoded->width);
        EXPECT_EQ(read->height, decoded->height);
        EXPECT_EQ(read->format, decoded->format);
        EXPECT_EQ(read->profile, decoded->profile);
        EXPECT_EQ(read->level, decoded->level);
        // Ratios are compared by value, so 4/3 and 8/6 would count as equal.
        EXPECT_EQ(av_cmp_q(read->sample_aspect_ratio, decoded->sample_aspect_ratio), 0);
        EXPECT_EQ(read->field_order, decoded->field_order);
        EXPECT_EQ(read->color_range, decoded->color_range);
        EXPECT_EQ(read->color_primaries, decoded->color_primaries);
        EXPECT_EQ(read->color_trc, decoded->color_trc);
        EXPECT_EQ(read->color_space, decoded->color_space);
        EXPECT_EQ(read->chroma_location, decoded->chroma_location);
        EXPECT_EQ(read->bits_per_raw_sample, decoded->bits_per_raw_sample);
        // The same SPS and PPS, each after a four-byte start code.
        ASSERT_GT(read->extradata_size, 8);
        const Bytes ours(read->extradata, read->extradata + read->extradata_size);
        // next is the first byte after a start code, hence 4 for the first parameter set; the four
        // bytes before it are checked on each round.
        size_t next = 4;
        for (int nal = 0; nal < 2; ++nal) {
            ASSERT_EQ(Bytes(ours.begin() + static_cast<long>(next) - 4,
                            ours.begin() + static_cast<long>(next)),
                      (Bytes{0, 0, 0, 1}));
            size_t end = next;
            // Scanning for the start code is reliable because H.264 escapes such byte runs inside
            // a NAL unit.
            while (end + 4 <= ours.size() &&
                   !(ours[end] == 0 && ours[end + 1] == 0 && ours[end + 2] == 0 && ours[end + 3] == 1))
                ++end;
            // Without a further start code the scan stops three bytes short of the end: with 40
            // bytes it stops at 37. The last set must run to 40, or its tail would go unchecked.
            if (end + 4 > ours.size())
                end = ours.size();
            // Each set is searched for on its own, so the order and start code length in FFmpeg's
            // extradata do not matter.
            EXPECT_TRUE(contains(decoded.get(), Bytes(ours.begin() + static_cast<long>(next),
                                                      ours.begin() + static_cast<long>(end))));
            next = end + 4;
        }
    }
}

// Joins NAL units into one byte stream, each after a four-byte start code. The units are written
// as given, with no escaping added, and an empty list gives an empty unit.
Bytes annexB(const std::vector<Bytes>& nals)
{
    Bytes unit;
    for (const Bytes& nal : nals) {
        unit.insert(unit.end(), {0, 0, 0, 1});
        unit.insert(unit.end(), nal.begin(), nal.end());
    }
    return unit;
}

TEST(H264StreamInfo, LeavesToFFmpegWhatTheParameterSetsCannotTell)
{
    const Bytes pps = {0x68, 0xce, 0x0f, 0xc8};
    const Bytes idr = {0x65, 0x88, 0x84, 0x00, 0x33, 0x81};
    // Each call starts from a fresh default Sps, so one case's change cannot leak into another.
    auto sps = [](const std::function<void(Sps&)>& change) {
        Sps fields;
        change(fields);
        return build(fields);
    };
    const Bytes plain = sps([](Sps&) {});
    struct Case {
        const char* name;
        Bytes unit;
        bool described;
    };
    // Only the first case may be described. Repeating an identical SPS or PPS is already enough
    // for a refusal, and a bare SPS without its start code is not recognised.
    const Case cases[] = {
        {"SPS, PPS and a picture", annexB({plain, pps, idr}), true},
        {"no PPS", annexB({plain, idr}), false},
        {"no SPS", annexB({pps, idr}), false},
        {"two SPS", annexB({plain, plain, pps}), false},
        {"two PPS", annexB({plain, pps, pps}), false},
        {"SPS cut short", annexB({Bytes(plain.begin(), plain.begin() + 4), pps}), false},
        {"interlaced", annexB({sps([](Sps& s) { s.frameMbsOnly = false; }), pps}), false},
        {"colour description", annexB({sps([](Sps& s) { s.colour = true; }), pps}), false},
        {"extended aspect ratio", annexB({sps([](Sps& s) { s.extendedSar = true; }), pps}), false},
        {"no start code", plain, false},
        {"nothing", Bytes{}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Parameters par(avcodec_parameters_alloc());
        // For the empty case data() may be null with a size of 0, so the function has to cope with
        // that pair.
        EXPECT_EQ(video::h264StreamInfo(c.unit.data(), c.unit.size(), par.get()), c.described);
        if (c.described) {
            EXPECT_EQ(par->width, 160);
            EXPECT_EQ(par->height, 128);
            // Two four-byte start codes plus both sets: with the 4-byte PPS that is 12 plus the
            // SPS size. The picture that follows them must not end up in the extradata.
            EXPECT_EQ(par->extradata_size, static_cast<int>(8 + plain.size() + pps.size()));
        } else {
            EXPECT_EQ(par->width, 0);
            EXPECT_EQ(par->extradata, nullptr);
        }
    }
}

// A piece converted without decoding ahead keeps what only its parameter sets say: the
// pixel shape and the size after cropping.
TEST(H264StreamInfo, ConvertedPieceKeepsShapeAndCroppedSize)
{
    av_log_set_level(AV_LOG_ERROR);
    ScratchFolder folder;
    const std::string h264 = folder.file("piece.h264");
    const std::string mp4 = folder.file("piece.mp4");
    ASSERT_TRUE(runCommand("ffmpeg -nostdin -v error -y -f lavfi -i testsrc=size=162x122:rate=15"
                           " -t 4 -vf setsar=4/3 -pix_fmt yuv420p -c:v libx264 -preset ultrafast"
                           " -bf 0 -g 15 -f h264 '" + h264 + "'"));
    // Declared before the reelmaker that holds its address, so it is destroyed after it.
    RecordingListener listener;
    ReelmakerPtr reelmaker(video::ReelmakerFactory::CreateReelmakerInterface());
    reelmaker->init(&listener);
    // none.aac is never created, so the piece is converted as video alone. That must succeed
    // without a reported error and give a file with a single stream.
    ASSERT_EQ(reelmaker->convertToMp4(folder.file("none.aac"), h264, mp4), 0);
    EXPECT_TRUE(listener.errors().empty());
    AVFormatContext* input = nullptr;
    ASSERT_GE(avformat_open_input(&input, mp4.c_str(), nullptr, nullptr), 0);
    ASSERT_GE(avformat_find_stream_info(input, nullptr), 0);
    ASSERT_EQ(input->nb_streams, 1u);
    const AVCodecParameters* par = input->streams[0]->codecpar;
    // The cropped size, not the coded 176x128.
    EXPECT_EQ(par->width, 162);
    EXPECT_EQ(par->height, 122);
    // The shape as the file's own box gives it, not as the decoder reads it from the SPS.
    EXPECT_EQ(av_cmp_q(input->streams[0]->sample_aspect_ratio, AVRational{4, 3}), 0);
    avformat_close_input(&input);
    // 4 seconds at 15 pictures a second make 60, so none may be lost, not even the first, whose
    // unit carries the parameter sets.
    EXPECT_EQ(decodedPictures(mp4), 60);
}

} // namespace h264_stream_info_test
} // namespace test
} // namespace kelo
