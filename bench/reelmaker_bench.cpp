// Converting one recorded piece (60 s of raw H.264 at 320x240, 25 fps, with 60 s of ADTS AAC)
// into MP4: Reelmaker's single-piece entry, which reads the H.264 file unit by unit and feeds
// FFmpeg from memory, against a plain libavformat stream copy of the same two files.
// "ratio_to_remux" is the conversion's time over the remux's, both timed again back to back
// (alternating, three of each) after the measured loop, so the ratio holds on a busy machine;
// "cpu_ratio_to_remux" is the same rounds' processor time, which the waits for a disk that others
// write to at once do not swing.
// The folder join (three 20-s pieces: with audio, without, with audio cut 5 s short) against
// the plain libavformat way of the same job, a remux of each piece and a stream-copy
// concatenation of the three: "ratio_to_remux_concat", the best of five of each.
#include <reelmaker/reelmaker.h>

#include <benchmark/benchmark.h>

extern "C" {
#include <libavformat/avformat.h>
}

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <stdexcept>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

constexpr int kSeconds = 60;
constexpr int kFps = 25;

bool makePiece(const std::string& h264, const std::string& aac, int seconds, int audioSeconds)
{
    const std::string video =
        "ffmpeg -nostdin -v error -y -f lavfi -i testsrc=size=320x240:rate=" +
        std::to_string(kFps) + " -t " + std::to_string(seconds) +
        " -c:v libx264 -preset ultrafast -bf 0 -g 25 -bsf:v h264_metadata=fixed_frame_rate_flag=0"
        " -f h264 " + h264;
    const std::string audio =
        "ffmpeg -nostdin -v error -y -f lavfi -i sine=frequency=440:sample_rate=44100 -t " +
        std::to_string(audioSeconds) + " -c:a aac -b:a 64k -f adts " + aac;
    return std::system(video.c_str()) == 0 && (audioSeconds == 0 || std::system(audio.c_str()) == 0);
}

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
        if (!makePiece(h264, aac, kSeconds, kSeconds))
            throw std::runtime_error("ffmpeg could not make the benchmark piece");
        av_log_set_level(AV_LOG_ERROR);
    }
    ~Piece() { std::system(("rm -rf " + folder).c_str()); }
};

bool remux(const std::string& h264, const std::string& aac, const std::string& out);
bool remux(const Piece& piece, const std::string& out) { return remux(piece.h264, piece.aac, out); }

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
    std::clock_t oursCpu = 0;
    std::clock_t baselineCpu = 0;
    for (int round = 0; round < 3 && !state.error_occurred(); ++round) {
        const std::clock_t start = std::clock();
        ours += secondsOf([&] { return reelmaker->convertToMp4(piece.aac, piece.h264, out) == 0; });
        const std::clock_t middle = std::clock();
        baseline += secondsOf([&] { return remux(piece, piece.folder + "/remux.mp4"); });
        oursCpu += middle - start;
        baselineCpu += std::clock() - middle;
    }
    if (ours > 0 && baseline > 0)
        state.counters["ratio_to_remux"] = ours / baseline;
    if (oursCpu > 0 && baselineCpu > 0)
        state.counters["cpu_ratio_to_remux"] = static_cast<double>(oursCpu) / static_cast<double>(baselineCpu);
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

bool remux(const std::string& h264, const std::string& aac, const std::string& out)
{
    AVFormatContext* output = nullptr;
    if (avformat_alloc_output_context2(&output, nullptr, "mp4", out.c_str()) < 0)
        return false;
    Input video;
    Input audio;
    const bool withAudio = !aac.empty();
    bool ok = openInput(h264, output, video) && (!withAudio || openInput(aac, output, audio)) &&
              avio_open(&output->pb, out.c_str(), AVIO_FLAG_WRITE) >= 0 &&
              avformat_write_header(output, nullptr) >= 0;
    AVPacket* packet = av_packet_alloc();
    bool videoLeft = ok;
    bool audioLeft = ok && withAudio;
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

// Three pieces of a recording: 20 s each; the second has no audio, the third 15 s of it.
class Folder {
public:
    static constexpr int kPieces = 3;

    static const Folder& get()
    {
        static Folder folder;
        return folder;
    }

    std::string source;  // the pieces as made, copied into work before each join
    std::string work;    // the folder joined
    std::string h264[kPieces];
    std::string aac[kPieces]; // empty: no audio

    // Puts the pieces into the work folder under the recording's names.
    bool lay() const
    {
        std::system(("rm -rf " + work + " && mkdir -p " + work).c_str());
        for (int i = 0; i < kPieces; ++i) {
            const std::string number = "0" + std::to_string(i + 1);
            if (std::system(("cp " + h264[i] + " '" + work + "/双击转换录制文件_" + number +
                             ".kelodata'").c_str()) != 0)
                return false;
            if (!aac[i].empty() && std::system(("cp " + aac[i] + " '" + work + "/会议音频_" +
                                                number + ".aac'").c_str()) != 0)
                return false;
        }
        return true;
    }

private:
    Folder()
    {
        char pattern[] = "/tmp/reelmaker-bench-folder-XXXXXX";
        source = ::mkdtemp(pattern);
        work = source + "/work";
        const int audioSeconds[kPieces] = {20, 0, 15};
        for (int i = 0; i < kPieces; ++i) {
            h264[i] = source + "/piece" + std::to_string(i) + ".h264";
            aac[i] = audioSeconds[i] > 0 ? source + "/piece" + std::to_string(i) + ".aac" : "";
            if (!makePiece(h264[i], aac[i], 20, audioSeconds[i]))
                throw std::runtime_error("ffmpeg could not make the benchmark folder");
        }
        av_log_set_level(AV_LOG_ERROR);
    }
    ~Folder() { std::system(("rm -rf " + source).c_str()); }
};

// Appends every packet of a file to output, its streams in the same order as the output's,
// each stream continuing where it ended: the plain stream-copy concatenation.
bool appendFile(const std::string& path, AVFormatContext* output, std::vector<int64_t>& ends)
{
    AVFormatContext* input = nullptr;
    if (avformat_open_input(&input, path.c_str(), nullptr, nullptr) < 0 ||
        avformat_find_stream_info(input, nullptr) < 0) {
        avformat_close_input(&input);
        return false;
    }
    bool ok = true;
    AVPacket* packet = av_packet_alloc();
    std::vector<int64_t> shift(input->nb_streams, 0);
    for (unsigned int i = 0; i < input->nb_streams; ++i) {
        const int type = input->streams[i]->codecpar->codec_type;
        const int out = type == AVMEDIA_TYPE_VIDEO ? 0 : 1;
        shift[i] = out < static_cast<int>(output->nb_streams) ? ends[out] : 0;
    }
    std::vector<int64_t> newEnds = ends;
    while (ok && av_read_frame(input, packet) >= 0) {
        const AVStream* in = input->streams[packet->stream_index];
        const int out = in->codecpar->codec_type == AVMEDIA_TYPE_VIDEO ? 0 : 1;
        if (out >= static_cast<int>(output->nb_streams)) {
            av_packet_unref(packet);
            continue;
        }
        av_packet_rescale_ts(packet, in->time_base, output->streams[out]->time_base);
        packet->pts += shift[packet->stream_index];
        packet->dts += shift[packet->stream_index];
        newEnds[out] = std::max(newEnds[out], packet->dts + packet->duration);
        packet->stream_index = out;
        packet->pos = -1;
        ok = av_interleaved_write_frame(output, packet) >= 0;
    }
    // The next file starts every stream after the longest one.
    const int64_t end = std::max(av_rescale_q(newEnds[0], output->streams[0]->time_base, AV_TIME_BASE_Q),
                                 output->nb_streams > 1 ? av_rescale_q(newEnds[1], output->streams[1]->time_base, AV_TIME_BASE_Q) : 0);
    for (unsigned int i = 0; i < output->nb_streams; ++i)
        ends[i] = av_rescale_q(end, AV_TIME_BASE_Q, output->streams[i]->time_base);
    av_packet_free(&packet);
    avformat_close_input(&input);
    return ok;
}

bool remuxAndConcat(const Folder& folder)
{
    std::string parts[Folder::kPieces];
    for (int i = 0; i < Folder::kPieces; ++i) {
        parts[i] = folder.work + "/part" + std::to_string(i) + ".mp4";
        if (!remux(folder.h264[i], folder.aac[i], parts[i]))
            return false;
    }
    // The output's streams: the video of the first part and the audio of the first with audio.
    const std::string out = folder.work + "/concat.mp4";
    AVFormatContext* output = nullptr;
    if (avformat_alloc_output_context2(&output, nullptr, "mp4", out.c_str()) < 0)
        return false;
    bool ok = true;
    for (int pass = 0; pass < 2; ++pass) {
        const std::string& source = parts[0];
        AVFormatContext* input = nullptr;
        ok = ok && avformat_open_input(&input, source.c_str(), nullptr, nullptr) >= 0 &&
             avformat_find_stream_info(input, nullptr) >= 0;
        const int type = output->nb_streams == 0 ? AVMEDIA_TYPE_VIDEO : AVMEDIA_TYPE_AUDIO;
        for (unsigned int i = 0; ok && i < input->nb_streams; ++i) {
            if (input->streams[i]->codecpar->codec_type != type)
                continue;
            AVStream* stream = avformat_new_stream(output, nullptr);
            ok = stream != nullptr &&
                 avcodec_parameters_copy(stream->codecpar, input->streams[i]->codecpar) >= 0;
            if (ok) {
                stream->codecpar->codec_tag = 0;
                stream->time_base = input->streams[i]->time_base;
            }
            break;
        }
        avformat_close_input(&input);
    }
    ok = ok && avio_open(&output->pb, out.c_str(), AVIO_FLAG_WRITE) >= 0 &&
         avformat_write_header(output, nullptr) >= 0;
    std::vector<int64_t> ends(output->nb_streams, 0);
    for (int i = 0; ok && i < Folder::kPieces; ++i)
        ok = appendFile(parts[i], output, ends);
    ok = ok && av_write_trailer(output) >= 0;
    avio_closep(&output->pb);
    avformat_free_context(output);
    return ok;
}

void BM_ReelmakerFolderJoin(benchmark::State& state)
{
    const Folder& folder = Folder::get();
    SilentListener listener;
    kelo::video::IReelmaker* reelmaker =
        kelo::video::ReelmakerFactory::CreateReelmakerInterface();
    reelmaker->init(&listener);
    auto join = [&] {
        return reelmaker->convertToMp4(folder.work + "/", folder.work + "/joined.mp4") == 0 &&
               listener.errors == 0;
    };
    for (auto _ : state) {
        state.PauseTiming();
        const bool laid = folder.lay();
        state.ResumeTiming();
        if (!laid || !join()) {
            state.SkipWithError("folder join failed");
            break;
        }
    }
    // The join syncs what it writes: the best of five of each, alternating, is steadier than a
    // sum on a machine whose disk others use.
    double ours = 1e9;
    double baseline = 1e9;
    for (int round = 0; round < 5 && !state.error_occurred(); ++round) {
        if (!folder.lay())
            break;
        ours = std::min(ours, secondsOf(join));
        if (!folder.lay())
            break;
        baseline = std::min(baseline, secondsOf([&] { return remuxAndConcat(folder); }));
    }
    if (ours > 0 && baseline > 0)
        state.counters["ratio_to_remux_concat"] = ours / baseline;
    kelo::video::ReelmakerFactory::ReleaseReelmakerInterface(reelmaker);
}

void BM_LibavformatRemuxConcat(benchmark::State& state)
{
    const Folder& folder = Folder::get();
    for (auto _ : state) {
        state.PauseTiming();
        const bool laid = folder.lay();
        state.ResumeTiming();
        if (!laid || !remuxAndConcat(folder)) {
            state.SkipWithError("remux and concatenation failed");
            break;
        }
    }
}

BENCHMARK(BM_ReelmakerSinglePiece)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LibavformatRemux)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReelmakerFolderJoin)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LibavformatRemuxConcat)->Unit(benchmark::kMillisecond);

} // namespace
