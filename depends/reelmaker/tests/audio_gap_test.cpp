// Pieces with short audio or none, joined and then played by a plain decode that ignores the
// audio timestamps (as "ffmpeg -i joined.mp4 out.wav" does): each piece's tone must still start
// with its video.
#include "media_fixtures.h"
#include "silent_aac.h"

#include <reelmaker/reelmaker.h>

#include <gtest/gtest.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
}

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace kelo {
namespace test {
namespace audio_gap_test {

using video::IReelmaker;
using video::ReelmakerFactory;

constexpr int kFps = 25;
constexpr double kPieceSeconds = 2.0;
// Each piece shows black, then white from this picture on; its tone starts at the same moment.
constexpr int kMarkerPicture = 15;
constexpr double kMarkerSeconds = static_cast<double>(kMarkerPicture) / kFps;
constexpr double kToneAmplitude = 0.5;
// A sample at a quarter of the tone's amplitude or more is heard.
constexpr int kHeard = static_cast<int>(32768 * kToneAmplitude / 4);
constexpr double kTolerance = 0.025;

std::string two(int number)
{
    return std::string(1, static_cast<char>('0' + number / 10)) +
           static_cast<char>('0' + number % 10);
}

// The marked piece of video: black, then white from the marker on.
bool makeMarkedVideo(const std::string& path)
{
    return runCommand("ffmpeg -nostdin -v error -y -f lavfi -i \"color=c=black:s=160x120:r=" +
                      std::to_string(kFps) + ":d=" + std::to_string(kPieceSeconds) +
                      ",drawbox=c=white:t=fill:enable='gte(n," + std::to_string(kMarkerPicture) +
                      ")'\" -c:v libx264 -preset ultrafast -bf 0 -g " + std::to_string(kFps) +
                      " -bsf:v h264_metadata=fixed_frame_rate_flag=0 -f h264 '" + path + "'");
}

// Silence, then a 1 kHz tone. The AAC encoder puts one frame (1024 samples) of priming ahead
// of what it is given, so the tone is given that much earlier: a decode of the piece alone
// has it start at the marker.
bool makeTonePiece(const std::string& path, double seconds, int rate, int channels)
{
    const std::string onset = std::to_string(kMarkerSeconds) + "-1024/" + std::to_string(rate);
    return runCommand("ffmpeg -nostdin -v error -y -f lavfi -i \"aevalsrc='if(gte(t," + onset +
                      ")," + std::to_string(kToneAmplitude) + "*sin(2*PI*1000*t),0)':s=" +
                      std::to_string(rate) + ":d=" + std::to_string(seconds) + "\" -ac " +
                      std::to_string(channels) + " -c:a aac -b:a 64k -f adts '" + path + "'");
}

std::vector<unsigned char> commandOutput(const std::string& command, int& status)
{
    std::vector<unsigned char> bytes;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) {
        status = -1;
        return bytes;
    }
    unsigned char block[65536];
    size_t read;
    while ((read = std::fread(block, 1, sizeof block, pipe)) > 0)
        bytes.insert(bytes.end(), block, block + read);
    status = ::pclose(pipe);
    return bytes;
}

// The audio as a plain decode plays it: every decoded sample one after the other, mixed down to
// one channel at the track's rate. Empty when the decoder reports an error.
std::vector<int16_t> plainDecode(const std::string& path)
{
    int status = 0;
    const std::vector<unsigned char> bytes =
        commandOutput("ffmpeg -nostdin -v error -xerror -i '" + path +
                          "' -map 0:a -ac 1 -f s16le - 2>/dev/null",
                      status);
    std::vector<int16_t> samples(bytes.size() / 2);
    for (size_t i = 0; i < samples.size(); ++i)
        samples[i] = static_cast<int16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
    if (status != 0)
        samples.clear();
    return samples;
}

// The times at which the video turns from black to white, by the pictures' timestamps.
std::vector<double> videoMarkers(const std::string& path)
{
    int status = 0;
    const std::vector<unsigned char> pictures = commandOutput(
        "ffmpeg -nostdin -v error -i '" + path +
            "' -map 0:v -vf scale=4:4,format=gray -fps_mode passthrough -f rawvideo - 2>/dev/null",
        status);
    const std::vector<unsigned char> listing = commandOutput(
        "ffprobe -v error -select_streams v -show_entries packet=pts_time -of csv=p=0 '" + path +
            "'",
        status);
    std::vector<double> times;
    const std::string text(listing.begin(), listing.end());
    for (size_t start = 0; start < text.size();) {
        const size_t end = text.find('\n', start);
        times.push_back(std::strtod(text.c_str() + start, nullptr));
        start = end == std::string::npos ? text.size() : end + 1;
    }
    std::vector<double> markers;
    constexpr size_t kPicture = 16;
    if (times.size() * kPicture != pictures.size())
        return markers;
    bool white = false;
    for (size_t i = 0; i < times.size(); ++i) {
        unsigned sum = 0;
        for (size_t k = 0; k < kPicture; ++k)
            sum += pictures[i * kPicture + k];
        const bool nowWhite = sum / kPicture > 128;
        if (nowWhite && !white)
            markers.push_back(times[i]);
        white = nowWhite;
    }
    return markers;
}

// The first sample heard in [from, to) seconds, in seconds; negative when all is silent.
double firstHeard(const std::vector<int16_t>& samples, int rate, double from, double to)
{
    const auto begin = static_cast<size_t>(std::max(0.0, from * rate));
    const auto end = std::min(samples.size(), static_cast<size_t>(std::max(0.0, to * rate)));
    for (size_t i = begin; i < end; ++i) {
        if (std::abs(static_cast<int>(samples[i])) >= kHeard)
            return static_cast<double>(i) / rate;
    }
    return -1;
}

// Audio of a piece: none, or a tone piece of this length.
struct PieceAudio {
    double seconds;
};

struct Format {
    const char* name;
    int rate;
    int channels;
};

TEST(AudioGapJoin, EachPieceToneStartsWithItsVideoInAPlainDecode)
{
    const std::string video = cachedFixture("marked-160x120-25fps-2s-at15.h264", makeMarkedVideo);
    ASSERT_FALSE(video.empty()) << "the ffmpeg command line could not make the marked piece";
    const std::string videoBytes = readFile(video);

    const Format formats[] = {{"44.1 kHz mono", 44100, 1}, {"48 kHz stereo", 48000, 2}};
    // Two runs into one target: the first piece without audio, a short audio track, a piece
    // without audio in the middle; the second run appends to the target of the first.
    const std::vector<std::vector<PieceAudio>> runs = {
        {{0}, {2.0}, {1.5}, {0}, {2.0}},
        {{1.0}, {0}, {2.0}},
    };
    for (const Format& format : formats) {
        SCOPED_TRACE(format.name);
        std::map<double, std::string> tones;
        for (const double seconds : {1.0, 1.5, 2.0}) {
            tones[seconds] = readFile(cachedFixture(
                "tone-at" + std::to_string(kMarkerPicture) + "-" + std::to_string(format.rate) + "-" + std::to_string(format.channels) +
                    "ch-" + std::to_string(static_cast<int>(seconds * 10)) + ".aac",
                [&](const std::string& path) {
                    return makeTonePiece(path, seconds, format.rate, format.channels);
                }));
            ASSERT_FALSE(tones[seconds].empty());
        }
        ScratchFolder folder;
        RecordingListener listener;
        ReelmakerPtr reelmaker(ReelmakerFactory::CreateReelmakerInterface());
        reelmaker->init(&listener);
        const std::string target = folder.file("meeting.mp4");
        std::vector<PieceAudio> pieces;
        for (const auto& run : runs) {
            for (size_t i = 0; i < run.size(); ++i) {
                const std::string number = two(static_cast<int>(i) + 1);
                writeFile(folder.file("双击转换录制文件_" + number + ".kelodata"), videoBytes);
                if (run[i].seconds > 0)
                    writeFile(folder.file("会议音频_" + number + ".aac"), tones[run[i].seconds]);
                pieces.push_back(run[i]);
            }
            ASSERT_EQ(reelmaker->convertToMp4(folder.folder(), target), 0);
        }
        EXPECT_TRUE(listener.errors().empty());

        const std::vector<double> markers = videoMarkers(target);
        ASSERT_EQ(markers.size(), pieces.size());
        const std::vector<int16_t> samples = plainDecode(target);
        ASSERT_FALSE(samples.empty()) << "the joined audio does not decode";
        for (size_t i = 0; i < pieces.size(); ++i) {
            SCOPED_TRACE("piece " + std::to_string(i + 1));
            const double marker = markers[i];
            EXPECT_NEAR(marker, markers[0] + static_cast<double>(i) * kPieceSeconds,
                        static_cast<double>(i) * 0.05 + 0.001)
                << "each piece follows the one before";
            // The piece's silent lead-in and its tone; a piece without audio is silent
            // throughout, nothing of another piece is heard in it.
            const double leadIn = marker - kMarkerSeconds + 0.05;
            if (pieces[i].seconds > 0) {
                const double heard = firstHeard(samples, format.rate, leadIn, marker + 0.4);
                ASSERT_GE(heard, 0) << "no tone at the marker " << marker;
                EXPECT_NEAR(heard, marker, kTolerance);
            } else {
                EXPECT_LT(firstHeard(samples, format.rate, leadIn, marker + 1.4), 0)
                    << "audio heard in a piece without audio, marker " << marker;
            }
        }
    }
}

// Silence, then the 1 kHz tone from onset seconds on (as makeTonePiece, at another moment).
bool makeTonePieceAt(const std::string& path, double seconds, double onset)
{
    return runCommand("ffmpeg -nostdin -v error -y -f lavfi -i \"aevalsrc='if(gte(t," +
                      std::to_string(onset) + "-1024/44100)," + std::to_string(kToneAmplitude) +
                      "*sin(2*PI*1000*t),0)':s=44100:d=" + std::to_string(seconds) +
                      "\" -ac 1 -c:a aac -b:a 64k -f adts '" + path + "'");
}

// The window recorder's stamp of its file's first picture: an SEI message (user data
// unregistered) with the recorder's UUID and the decimal microseconds.
std::string videoStamp(int64_t us)
{
    const std::string digits = std::to_string(us);
    std::string unit = {0, 0, 0, 1, 0x06, 0x05, static_cast<char>(16 + digits.size())};
    unit.append("kelo-rec-start-1");
    return unit + digits + '\x80';
}

// The audio recorder's stamp of its file's first sample: an ID3v2.4 tag with a TXXX frame.
std::string audioStamp(int64_t us)
{
    const std::string body = std::string("\x03kelo-record-start-us", 21) + '\0' + std::to_string(us);
    std::string tag = {'I', 'D', '3', 4, 0, 0, 0, 0, 0, static_cast<char>(10 + body.size())};
    tag += std::string{'T', 'X', 'X', 'X', 0, 0, 0, static_cast<char>(body.size()), 0, 0};
    return tag + body;
}

// Each piece's pictures and sound were recorded from moments of their own (the window recorder
// starts seconds after the sound on a loaded machine), and each file says when its first
// picture or sample was made. The marker and the tone were made at the same moment: in the
// joined file the tone is heard, in a plain decode, within one picture of the marker's time.
TEST(AudioGapJoin, StampedPiecesLineTheirPicturesUpWithTheirSound)
{
    const std::string video = cachedFixture("marked-160x120-25fps-2s-at15.h264", makeMarkedVideo);
    ASSERT_FALSE(video.empty()) << "the ffmpeg command line could not make the marked piece";
    const std::string videoBytes = readFile(video);
    const int64_t base = 5000000000; // some moment of the monotonic clock
    // lead: how much later the pictures started than the sound (negative: the sound later).
    struct Piece {
        bool stamped;
        double lead;
    };
    struct Case {
        const char* name;
        std::vector<Piece> pieces;
    };
    const Case cases[] = {
        {"one piece, pictures 0.5 s after the sound", {{true, 0.5}}},
        {"two pieces, pictures late in both", {{true, 0.5}, {true, 0.3}}},
        {"unstamped piece, then the sound 0.4 s after the pictures", {{false, 0}, {true, -0.4}}},
        {"the sound late, then the pictures late", {{true, -0.25}, {true, 1.2}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchFolder folder;
        RecordingListener listener;
        ReelmakerPtr reelmaker(ReelmakerFactory::CreateReelmakerInterface());
        reelmaker->init(&listener);
        for (size_t i = 0; i < c.pieces.size(); ++i) {
            const Piece& piece = c.pieces[i];
            const std::string number = two(static_cast<int>(i) + 1);
            // The marker shows kMarkerSeconds after the first picture; the tone sits where that
            // moment falls in the sound, which covers the pictures' time.
            const double onset = kMarkerSeconds + piece.lead;
            const double seconds = kPieceSeconds + std::max(piece.lead, 0.0);
            const std::string tone = folder.file("tone-" + number);
            ASSERT_TRUE(makeTonePieceAt(tone, seconds, onset));
            const int64_t audioStart = base + static_cast<int64_t>(i) * 10000000;
            const int64_t videoStart = audioStart + static_cast<int64_t>(std::lround(piece.lead * 1e6));
            writeFile(folder.file("双击转换录制文件_" + number + ".kelodata"),
                      (piece.stamped ? videoStamp(videoStart) : std::string()) + videoBytes);
            writeFile(folder.file("会议音频_" + number + ".aac"),
                      (piece.stamped ? audioStamp(audioStart) : std::string()) + readFile(tone));
            std::remove(tone.c_str());
        }
        const std::string target = folder.file("meeting.mp4");
        ASSERT_EQ(reelmaker->convertToMp4(folder.folder(), target), 0);
        EXPECT_TRUE(listener.errors().empty());

        const std::vector<double> markers = videoMarkers(target);
        ASSERT_EQ(markers.size(), c.pieces.size());
        const std::vector<int16_t> samples = plainDecode(target);
        ASSERT_FALSE(samples.empty()) << "the joined audio does not decode";
        for (size_t i = 0; i < c.pieces.size(); ++i) {
            SCOPED_TRACE("piece " + std::to_string(i + 1));
            // Each piece has more than half a second of silence before its tone; the tone of
            // the piece before ends where this one begins.
            const double from = i == 0 ? 0 : markers[i] - 0.5;
            const double heard = firstHeard(samples, 44100, from, markers[i] + 2.0);
            ASSERT_GE(heard, 0) << "no tone after " << from;
            EXPECT_NEAR(heard, markers[i], 1.0 / kFps) << "the tone against the marker";
        }
        // The pictures cover the time of the sound: the first is held where the sound began
        // before it.
        if (c.pieces.back().lead >= 0) {
            const MediaInfo info = readMedia(target);
            EXPECT_NEAR(info.videoSeconds, info.audioSeconds, 0.1);
        }
    }
}

// The AudioSpecificConfig comes from the file: a cut one is refused, never read past its end.
TEST(SilentAac, ConfigFieldsAndCutConfigs)
{
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        bool read;
        video::AacConfig config;
    };
    const Case cases[] = {
        {"LC 44.1 kHz mono", {0x12, 0x08}, true, {2, 1, 1024}},
        {"LC 48 kHz stereo", {0x11, 0x90}, true, {2, 2, 1024}},
        {"LC with 960-sample frames", {0x12, 0x14}, true, {2, 2, 960}},
        {"HE-AAC", {0x2b, 0x92, 0x08, 0x00}, true, {5, 2, 1024}},
        {"explicit rate", {0x17, 0x80, 0x56, 0x22, 0x10}, true, {2, 2, 1024}},
        {"explicit rate cut short", {0x17, 0x80, 0x56, 0x22}, false, {}},
        {"escaped object type cut short", {0xf8}, false, {}},
        {"one byte", {0x12}, false, {}},
        {"nothing", {}, false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        video::AacConfig config;
        ASSERT_EQ(video::parseAacConfig(c.bytes.data(), static_cast<int>(c.bytes.size()), config),
                  c.read);
        if (c.read) {
            EXPECT_EQ(config.objectType, c.config.objectType);
            EXPECT_EQ(config.channelConfiguration, c.config.channelConfiguration);
            EXPECT_EQ(config.frameSamples, c.config.frameSamples);
        }
    }
}

// A silent frame is made only for a track whose frames it can stand in for; it decodes, in
// that track's format, to silence.
TEST(SilentAac, FrameMatchesTheTrackOrIsNotMade)
{
    struct Case {
        const char* name;
        std::vector<uint8_t> config;
        int rate;
        int channels;
        bool made;
    };
    const Case cases[] = {
        {"LC 44.1 kHz mono", {0x12, 0x08}, 44100, 1, true},
        {"LC 48 kHz stereo", {0x11, 0x90}, 48000, 2, true},
        {"LC 16 kHz mono", {0x14, 0x08}, 16000, 1, true},
        {"HE-AAC", {0x2b, 0x92, 0x08, 0x00}, 44100, 2, false},
        {"960-sample frames", {0x12, 0x14}, 44100, 2, false},
        {"channels from a program config element", {0x12, 0x00}, 44100, 2, false},
        {"config cut short", {0x12}, 44100, 1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AVCodecParameters* track = avcodec_parameters_alloc();
        ASSERT_NE(track, nullptr);
        track->codec_type = AVMEDIA_TYPE_AUDIO;
        track->codec_id = AV_CODEC_ID_AAC;
        track->sample_rate = c.rate;
        av_channel_layout_default(&track->ch_layout, c.channels);
        track->extradata = static_cast<uint8_t*>(
            av_mallocz(c.config.size() + AV_INPUT_BUFFER_PADDING_SIZE));
        std::copy(c.config.begin(), c.config.end(), track->extradata);
        track->extradata_size = static_cast<int>(c.config.size());
        std::vector<uint8_t> frame;
        int samples = 0;
        const bool made = video::makeSilentAacFrame(track, frame, samples);
        EXPECT_EQ(made, c.made);
        if (made && c.made) {
            EXPECT_EQ(samples, 1024);
            const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_AAC);
            AVCodecContext* decoder = avcodec_alloc_context3(codec);
            ASSERT_GE(avcodec_parameters_to_context(decoder, track), 0);
            ASSERT_GE(avcodec_open2(decoder, codec, nullptr), 0);
            AVPacket* packet = av_packet_alloc();
            AVFrame* decoded = av_frame_alloc();
            ASSERT_GE(av_new_packet(packet, static_cast<int>(frame.size())), 0);
            std::copy(frame.begin(), frame.end(), packet->data);
            ASSERT_GE(avcodec_send_packet(decoder, packet), 0);
            ASSERT_GE(avcodec_receive_frame(decoder, decoded), 0);
            EXPECT_EQ(decoded->nb_samples, 1024);
            EXPECT_EQ(decoded->ch_layout.nb_channels, c.channels);
            EXPECT_EQ(decoded->sample_rate, c.rate);
            ASSERT_EQ(decoded->format, AV_SAMPLE_FMT_FLTP);
            float loudest = 0;
            for (int channel = 0; channel < c.channels; ++channel) {
                const auto* samples = reinterpret_cast<const float*>(decoded->extended_data[channel]);
                for (int i = 0; i < decoded->nb_samples; ++i)
                    loudest = std::max(loudest, std::fabs(samples[i]));
            }
            EXPECT_EQ(loudest, 0.0f);
            av_frame_free(&decoded);
            av_packet_free(&packet);
            avcodec_free_context(&decoder);
        }
        avcodec_parameters_free(&track);
    }
}

}  // namespace audio_gap_test
} // namespace test
} // namespace kelo
