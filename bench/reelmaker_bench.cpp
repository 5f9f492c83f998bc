// Converting one recorded piece (60 s of raw H.264 at 320x240, 25 fps, with 60 s of ADTS AAC)
// into MP4: Reelmaker's single-piece entry, which reads the H.264 file unit by unit and feeds
// FFmpeg from memory, against a plain libavformat stream copy of the same two files.
// "ratio_to_remux" is the conversion's time over the remux's, both timed again back to back
// (alternating, three of each) after the measured loop, so the ratio holds on a busy machine.
#include <reelmaker/reelmaker.h>

#include <benchmark/benchmark.h>

extern "C" {
#include <libavformat/avformat.h>
}

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <stdexcept>
#include <string>
#include <unistd.h>

namespace {

constexpr int kSeconds = 60;
constexpr int kFps = 25;

class Piece {
public:
    static const Piece& get()
    {
        static Piece piece;
        return piece;
    }

    std::string h264;
    std::string aac;
    std::string folder;

private:
    Piece()
    {
        char pattern[] = "/tmp/reelmaker-bench-XXXXXX";
        folder = ::mkdtemp(pattern);
        h264 = folder + "/piece.kelodata";
        aac = folder + "/piece.aac";
        const std::string seconds = std::to_string(kSeconds);
        const std::string video =
            "ffmpeg -nostdin -v error -y -f lavfi -i testsrc=size=320x240:rate=" +
            std::to_string(kFps) + " -t " + seconds +
            " -c:v libx264 -preset ultrafast -bf 0 -g 25 -bsf:v h264_metadata=fixed_frame_rate_flag=0"
            " -f h264 " + h264;
        const std::string audio =
            "ffmpeg -nostdin -v error -y -f lavfi -i sine=frequency=440:sample_rate=44100 -t " +
            seconds + " -c:a aac -b:a 64k -f adts " + aac;
        if (std::system(video.c_str()) != 0 || std::system(audio.c_str()) != 0)
            throw std::runtime_error("ffmpeg could not make the benchmark piece");
        av_log_set_level(AV_LOG_ERROR);
    }
    ~Piece() { std::system(("rm -rf " + folder).c_str()); }
};

bool remux(const Piece& piece, const std::string& out);

double secondsOf(const std::function<bool()>& run)
{
    const auto start = std::chrono::steady_clock::now();
    if (!run())
        return -1;
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

class SilentListener : public kelo::video::IReelmakerListener {
public:
    void on_GetProgressBar(int) override {}
    void onError(int code) override { errors += code != 0 ? 1 : 0; }
    int errors = 0;
};

void BM_ReelmakerSinglePiece(benchmark::State& state)
{
    const Piece& piece = Piece::get();
    SilentListener listener;
    kelo::video::IReelmaker* reelmaker =
        kelo::video::ReelmakerFactory::CreateReelmakerInterface();
    reelmaker->init(&listener);
    const std::string out = piece.folder + "/reelmaker.mp4";
    for (auto _ : state) {
        if (reelmaker->convertToMp4(piece.aac, piece.h264, out) != 0 || listener.errors != 0) {
            state.SkipWithError("conversion failed");
            break;
        }
    }
    double ours = 0;
    double baseline = 0;
    for (int round = 0; round < 3 && !state.error_occurred(); ++round) {
        ours += secondsOf([&] { return reelmaker->convertToMp4(piece.aac, piece.h264, out) == 0; });
        baseline += secondsOf([&] { return remux(piece, piece.folder + "/remux.mp4"); });
    }
    if (ours > 0 && baseline > 0)
        state.counters["ratio_to_remux"] = ours / baseline;
    kelo::video::ReelmakerFactory::ReleaseReelmakerInterface(reelmaker);
}

struct Input {
    AVFormatContext* context = nullptr;
    int output = -1;
    int64_t frames = 0;
    ~Input() { avformat_close_input(&context); }
};

// Opens an input and adds an output stream like its first stream.
bool openInput(const std::string& path, AVFormatContext* output, Input& input)
{
    if (avformat_open_input(&input.context, path.c_str(), nullptr, nullptr) < 0 ||
        avformat_find_stream_info(input.context, nullptr) < 0)
        return false;
    AVStream* stream = avformat_new_stream(output, nullptr);
    if (stream == nullptr ||
        avcodec_parameters_copy(stream->codecpar, input.context->streams[0]->codecpar) < 0)
        return false;
    stream->codecpar->codec_tag = 0;
    stream->time_base = input.context->streams[0]->time_base;
    input.output = stream->index;
    return true;
}

// Copies one packet of input; false at its end. A raw H.264 packet without timestamps gets
// them from the stream's frame rate, as any remux of a raw stream must.
bool copyPacket(Input& input, AVFormatContext* output, AVPacket* packet)
{
    if (av_read_frame(input.context, packet) < 0)
        return false;
    const AVStream* in = input.context->streams[packet->stream_index];
    if (packet->pts == AV_NOPTS_VALUE) {
        const AVRational frame = av_inv_q(in->r_frame_rate);
        packet->pts = packet->dts = av_rescale_q(input.frames, frame, in->time_base);
        packet->duration = av_rescale_q(1, frame, in->time_base);
    }
    ++input.frames;
    av_packet_rescale_ts(packet, in->time_base, output->streams[input.output]->time_base);
    packet->stream_index = input.output;
    packet->pos = -1;
    return av_interleaved_write_frame(output, packet) >= 0;
}

bool remux(const Piece& piece, const std::string& out)
{
    AVFormatContext* output = nullptr;
    if (avformat_alloc_output_context2(&output, nullptr, "mp4", out.c_str()) < 0)
        return false;
    Input video;
    Input audio;
    bool ok = openInput(piece.h264, output, video) && openInput(piece.aac, output, audio) &&
              avio_open(&output->pb, out.c_str(), AVIO_FLAG_WRITE) >= 0 &&
              avformat_write_header(output, nullptr) >= 0;
    AVPacket* packet = av_packet_alloc();
    bool videoLeft = ok;
    bool audioLeft = ok;
    while (videoLeft || audioLeft) {
        if (videoLeft)
            videoLeft = copyPacket(video, output, packet);
        if (audioLeft)
            audioLeft = copyPacket(audio, output, packet);
    }
    av_packet_free(&packet);
    ok = ok && av_write_trailer(output) >= 0;
    avio_closep(&output->pb);
    avformat_free_context(output);
    return ok;
}

void BM_LibavformatRemux(benchmark::State& state)
{
    const Piece& piece = Piece::get();
    const std::string out = piece.folder + "/remux.mp4";
    for (auto _ : state) {
        if (!remux(piece, out)) {
            state.SkipWithError("remux failed");
            break;
        }
    }
}

BENCHMARK(BM_ReelmakerSinglePiece)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LibavformatRemux)->Unit(benchmark::kMillisecond);

} // namespace
