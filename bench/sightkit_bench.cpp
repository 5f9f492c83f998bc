// The players of remote video against one libavcodec decoder alone, on the same stream.
//
// Stream: 100 pictures of 640 x 360 at 25 fps and 800 kbit/s, encoded with our codec layer at
// set-up, played round and round (it starts with a key frame).
//
// Baseline: one libavcodec H.264 decoder (one thread, low delay, as our codec layer opens it)
// decoding the access units one after another; "fps" is its pictures per second. The same with
// 4 and 16 such decoders at once, one per thread, shows what the machine gives that many streams.
//
// Players: 1, 4 or 16 player passes at once, one thread and one member each, each pass as a
// player thread runs it without its 15 ms sleep: the frame source takes the next frame out of a
// jitter buffer that always has one, checks continuity, decodes it through the decoder manager
// (one decoder per member), tests the picture for green and hands it to a tile that copies it.
// "fps_per_stream" is a player's pictures per second; "speed_vs_decoder" its speed over the one
// decoder alone in the same run (1 would be no overhead at all); "total_vs_decoder" that times
// the players at once (what the machine plays at once, against one decoder alone);
// "speed_vs_decoders_at_once" a player's speed over one of as many plain decoders at once (the
// player machinery's own cost when the machine is shared the same way).
//
// Players against as many plain decoders, interleaved: 1, 4 or 16 threads, each with a player
// and a plain decoder of its own, take each picture of the stream through the decoder and
// through the player in turn, which of them goes first alternating, each timed on its own: a
// swing of the machine's load falls on both sides alike. "player_over_decoder" is the players'
// time over the decoders' (1.10 is 10 % overhead), averaged over the threads.
//
// The wall-time case (cpu_reads:0) reads nothing but the steady clock (no system call) around
// each side. Reading a thread's processor time is a system call that brings the scheduler's
// account of the thread up to date and takes it off its core there when its slice has run out:
// with two such reads at every side's edges, the slices of 16 threads on two cores start and end
// at side edges rather than at ticks, and which side a tick then takes the thread off in depends
// on how the sides' lengths line up with the slice. A side a few percent longer was charged about
// three times its extra processor time (a plain decoder plus two copies of each picture: 3 % more
// processor time, 9 to 12 % more wall time with the reads, 2.4 % without them). Without them the
// ticks fall on the sides in proportion to the time each runs. A thread sees few ticks in a
// round of the stream, so each case runs for at least 3 s: several rounds per thread.
//
// The processor-time case (cpu_reads:1) reads each side's processor time of its thread, which
// the other programs of a busy machine do not lengthen: "player_over_decoder_cpu".
// "player_over_decoder_unpreempted" is the wall time ratio over the pictures where neither side
// lost the processor (its wall time within 50 us of its processor time), "unpreempted_share" the
// part of the pictures it counts. Long pictures are preempted more often, so the kept ones lean
// to the short, where the player's fixed cost weighs more: if anything the figure is high. It
// says little when its share is small (a few percent at a load of 60 on 8 cores). The wall ratio
// of this case is not shown, for the reason above.
#include "player_fakes.h"
#include "player_manager.h"
#include "video_player.h"

#include "support/h264_stream.h"

#include "bench_ratio.h"

#include <benchmark/benchmark.h>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <mutex>
#include <vector>

namespace {

using sightkit::test::FakePlayerHost;
using sightkit::test::RecordedJitterBuffer;

constexpr int kWidth = 640;
constexpr int kHeight = 360;

const std::shared_ptr<const kelo::test::H264Stream>& stream() {
    static const auto recorded = std::make_shared<const kelo::test::H264Stream>(100, kWidth, kHeight,
                                                                                std::set<int>{0}, 25, 800000);
    return recorded;
}

// One libavcodec decoder, opened as our codec layer opens its own.
class PlainDecoder {
public:
    PlainDecoder() {
        const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
        m_context = avcodec_alloc_context3(codec);
        m_context->thread_count = 1;
        m_context->flags |= AV_CODEC_FLAG_LOW_DELAY;
        avcodec_open2(m_context, codec, nullptr);
        m_packet = av_packet_alloc();
        m_frame = av_frame_alloc();
    }
    ~PlainDecoder() {
        av_frame_free(&m_frame);
        av_packet_free(&m_packet);
        avcodec_free_context(&m_context);
    }
    // True when the unit gave a picture.
    bool decode(const kelo::test::H264Stream::Unit& unit) {
        m_input.resize(unit.bytes.size() + AV_INPUT_BUFFER_PADDING_SIZE);
        std::memcpy(m_input.data(), unit.bytes.data(), unit.bytes.size());
        std::memset(m_input.data() + unit.bytes.size(), 0, AV_INPUT_BUFFER_PADDING_SIZE);
        m_packet->data = m_input.data();
        m_packet->size = static_cast<int>(unit.bytes.size());
        if (avcodec_send_packet(m_context, m_packet) < 0) {
            return false;
        }
        return avcodec_receive_frame(m_context, m_frame) == 0;
    }

private:
    AVCodecContext* m_context = nullptr;
    AVPacket* m_packet = nullptr;
    AVFrame* m_frame = nullptr;
    std::vector<uint8_t> m_input;
};

// A tile as the program's is: it copies the picture under its lock into its own buffer.
class CopyingTile : public kelo::video::IVideoWidget {
public:
    void play(kelo::video::UserKey, const unsigned char* data, int len, int, int) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_picture.assign(data, data + len);
        ++pictures;
    }
    void showDebugInfo(kelo::video::UserKey, const std::string&, const std::string&) override {}
    void hideDebugInfo() override {}
    int64_t pictures = 0;

private:
    std::mutex m_mutex;
    std::vector<uint8_t> m_picture;
};

// The library's side, shared by every player of the run.
struct Machinery {
    RecordedJitterBuffer buffer{stream()};
    FakePlayerHost host{&buffer};
    sightkit::PlayerManager manager{host, sightkit::RtmpPlayerFactory::streamkit()};
};

Machinery& machinery() {
    static Machinery* shared = new Machinery; // lives to the end of the process
    return *shared;
}

const std::string kBaseline = "decoder/threads:1";
const std::string kDecoders = "decoder";

void BM_DecoderAlone(benchmark::State& state) {
    PlainDecoder decoder;
    const auto& all = stream()->units;
    std::size_t next = 0;
    int64_t pictures = 0;
    kelo_bench::Timer timer(state);
    for (auto _ : state) {
        pictures += decoder.decode(all[next++ % all.size()]) ? 1 : 0;
    }
    timer.baseline(kelo_bench::caseKey(kDecoders, state));
    state.counters["fps"] =
        benchmark::Counter(static_cast<double>(pictures), benchmark::Counter::kIsRate | benchmark::Counter::kAvgThreads);
}
BENCHMARK(BM_DecoderAlone)->Threads(1)->Threads(4)->Threads(16)->UseRealTime()->Unit(benchmark::kMicrosecond);

std::atomic<uint64_t> g_nextUid{1000};

void BM_PlayersAtOnce(benchmark::State& state) {
    Machinery& shared = machinery();
    const uint64_t uid = g_nextUid++;
    sightkit::VideoPlayer player(&shared.host, &shared.manager, kelo::video::UserKey(uid, 0, 1), false);
    CopyingTile tile;
    player.setWidget(&tile);
    kelo::video::VideoFrame work;
    kelo::video::VideoFrame picture;
    picture.key = kelo::video::UserKey(uid, 0, 1);
    picture.data = static_cast<uint8_t*>(std::malloc(sightkit::VideoPlayer::kPictureFrameBytes));
    picture.capacity = sightkit::VideoPlayer::kPictureFrameBytes;

    // The member's decoder is opened by a first pass before the clock starts, as the baseline
    // opens its decoder before its clock: both sides count the decoding of a running stream.
    player.playPass(work, picture);
    const int64_t shownBefore = tile.pictures;

    kelo_bench::Timer timer(state);
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        player.playPass(work, picture);
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.counters["fps_per_stream"] =
        benchmark::Counter((tile.pictures - shownBefore) / seconds, benchmark::Counter::kAvgThreads);
    timer.speedRatio(kBaseline, "speed_vs_decoder");
    timer.speedRatio(kelo_bench::caseKey(kDecoders, state), "speed_vs_decoders_at_once");
    if (state.counters.count("speed_vs_decoder")) {
        state.counters["total_vs_decoder"] = state.counters["speed_vs_decoder"] * state.threads();
    }
    // The member leaves with the run: its decoder goes, as the baseline's does.
    shared.host.decoders.close(kelo::video::UserKey(uid, 0, 1));
    std::free(work.data);
    std::free(picture.data);
}
BENCHMARK(BM_PlayersAtOnce)->Threads(1)->Threads(4)->Threads(16)->UseRealTime()->Unit(benchmark::kMicrosecond);

// The calling thread's processor time: what a side cost, whatever else ran on the machine.
double threadCpuSeconds() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

void BM_PlayersInterleavedWithDecoders(benchmark::State& state) {
    using Clock = std::chrono::steady_clock;
    const bool readCpu = state.range(0) != 0;
    Machinery& shared = machinery();
    const uint64_t uid = g_nextUid++;
    const kelo::video::UserKey key(uid, 0, 1);
    sightkit::VideoPlayer player(&shared.host, &shared.manager, key, false);
    CopyingTile tile;
    player.setWidget(&tile);
    kelo::video::VideoFrame work;
    kelo::video::VideoFrame picture;
    picture.key = key;
    picture.data = static_cast<uint8_t*>(std::malloc(sightkit::VideoPlayer::kPictureFrameBytes));
    picture.capacity = sightkit::VideoPlayer::kPictureFrameBytes;
    PlainDecoder decoder;
    const auto& all = stream()->units;
    const std::size_t round = all.size();

    // Both open their decoders on a first round before the clock starts.
    std::size_t next = 0;
    for (std::size_t i = 0; i < round; ++i) {
        decoder.decode(all[next++ % round]);
        player.playPass(work, picture);
    }
    const int64_t shownBefore = tile.pictures;
    // Picture by picture: the decoder and the player take the same unit in turn, the one that
    // goes first alternating, each timed on its own.
    Clock::duration decoding{0};
    Clock::duration playing{0};
    double decodingCpu = 0;
    double playingCpu = 0;
    constexpr double kPreempted = 50e-6; // wall time beyond processor time that marks a lost core
    double decodingKept = 0;
    double playingKept = 0;
    int64_t pairs = 0;
    int64_t pairsKept = 0;
    bool decoderFirst = true;
    for (auto _ : state) {
        for (std::size_t i = 0; i < round; ++i) {
            double offCore[2] = {}; // decoder, player
            double wall[2] = {};
            for (int side = 0; side < 2; ++side) {
                const double cpuStarted = readCpu ? threadCpuSeconds() : 0;
                const auto started = Clock::now();
                const bool decoderSide = (side == 0) == decoderFirst;
                if (decoderSide) {
                    benchmark::DoNotOptimize(decoder.decode(all[next++ % round]));
                } else {
                    player.playPass(work, picture);
                }
                const Clock::duration span = Clock::now() - started;
                const double spanCpu = readCpu ? threadCpuSeconds() - cpuStarted : 0;
                (decoderSide ? decoding : playing) += span;
                (decoderSide ? decodingCpu : playingCpu) += spanCpu;
                wall[decoderSide ? 0 : 1] = std::chrono::duration<double>(span).count();
                offCore[decoderSide ? 0 : 1] = wall[decoderSide ? 0 : 1] - spanCpu;
            }
            ++pairs;
            if (offCore[0] < kPreempted && offCore[1] < kPreempted) {
                ++pairsKept;
                decodingKept += wall[0];
                playingKept += wall[1];
            }
            decoderFirst = !decoderFirst;
        }
    }
    if (tile.pictures - shownBefore < state.iterations() * static_cast<int64_t>(round)) {
        state.SkipWithError("the player did not show every picture");
    }
    if (!readCpu && decoding.count() > 0) {
        state.counters["player_over_decoder"] = benchmark::Counter(
            std::chrono::duration<double>(playing) / std::chrono::duration<double>(decoding),
            benchmark::Counter::kAvgThreads);
    }
    if (readCpu && decodingKept > 0) {
        state.counters["player_over_decoder_unpreempted"] =
            benchmark::Counter(playingKept / decodingKept, benchmark::Counter::kAvgThreads);
    }
    if (readCpu && pairs > 0) {
        state.counters["unpreempted_share"] = benchmark::Counter(
            static_cast<double>(pairsKept) / static_cast<double>(pairs), benchmark::Counter::kAvgThreads);
    }
    if (decodingCpu > 0) {
        state.counters["player_over_decoder_cpu"] =
            benchmark::Counter(playingCpu / decodingCpu, benchmark::Counter::kAvgThreads);
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(round));
    shared.host.decoders.close(key);
    std::free(work.data);
    std::free(picture.data);
}
BENCHMARK(BM_PlayersInterleavedWithDecoders)
    ->ArgName("cpu_reads")
    ->Arg(0)
    ->Arg(1)
    ->Threads(1)
    ->Threads(4)
    ->Threads(16)
    ->MinTime(3.0)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

} // namespace
