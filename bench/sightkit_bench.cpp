// The players of remote video against one libavcodec decoder alone, on the same stream.
//
// Stream: 100 pictures of 640 x 360 at 25 fps and 800 kbit/s, encoded with our codec layer at
// set-up, played round and round (it starts with a key frame).
//
// Baseline: one libavcodec H.264 decoder (one thread, low delay, as our codec layer opens it)
// decoding the access units one after another; "fps" is its pictures per second.
//
// Players: 1, 4 or 16 player passes at once, one thread and one member each, each pass as a
// player thread runs it without its 15 ms sleep: the frame source takes the next frame out of a
// jitter buffer that always has one, checks continuity, decodes it through the decoder manager
// (one decoder per member), tests the picture for green and hands it to a tile that copies it.
// "fps_per_stream" is each player's pictures per second, "ratio_per_stream" that over the
// baseline's fps measured in the same run (1 would be no overhead at all), "ratio_total" the sum
// over the players (what the machine decodes at once, against one decoder alone).
#include "player_fakes.h"
#include "player_manager.h"
#include "video_player.h"

#include "support/h264_stream.h"

#include <benchmark/benchmark.h>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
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

// Pictures per second of one decoder alone over n units.
double decoderFps(int units) {
    PlainDecoder decoder;
    const auto& all = stream()->units;
    const auto start = std::chrono::steady_clock::now();
    int pictures = 0;
    for (int i = 0; i < units; ++i) {
        pictures += decoder.decode(all[static_cast<std::size_t>(i) % all.size()]) ? 1 : 0;
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return pictures / seconds;
}

// The baseline of this run, measured once.
double baselineFps() {
    static const double fps = decoderFps(500);
    return fps;
}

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

void BM_DecoderAlone(benchmark::State& state) {
    PlainDecoder decoder;
    const auto& all = stream()->units;
    std::size_t next = 0;
    int64_t pictures = 0;
    for (auto _ : state) {
        pictures += decoder.decode(all[next++ % all.size()]) ? 1 : 0;
    }
    state.counters["fps"] = benchmark::Counter(static_cast<double>(pictures), benchmark::Counter::kIsRate);
    state.counters["baseline_fps"] = baselineFps();
}
BENCHMARK(BM_DecoderAlone)->Unit(benchmark::kMicrosecond);

std::atomic<uint64_t> g_nextUid{1000};

void BM_PlayersAtOnce(benchmark::State& state) {
    Machinery& shared = machinery();
    const double baseline = baselineFps();
    const uint64_t uid = g_nextUid++;
    sightkit::VideoPlayer player(&shared.host, &shared.manager, kelo::video::UserKey(uid, 0, 1), false);
    CopyingTile tile;
    player.setWidget(&tile);
    kelo::video::VideoFrame work;
    kelo::video::VideoFrame picture;
    picture.key = kelo::video::UserKey(uid, 0, 1);
    picture.data = static_cast<uint8_t*>(std::malloc(sightkit::VideoPlayer::kPictureFrameBytes));
    picture.capacity = sightkit::VideoPlayer::kPictureFrameBytes;

    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        player.playPass(work, picture);
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const double fps = tile.pictures / seconds;
    state.counters["fps_per_stream"] = benchmark::Counter(fps, benchmark::Counter::kAvgThreads);
    state.counters["ratio_per_stream"] = benchmark::Counter(fps / baseline, benchmark::Counter::kAvgThreads);
    state.counters["ratio_total"] = benchmark::Counter(fps / baseline);
    std::free(work.data);
    std::free(picture.data);
}
BENCHMARK(BM_PlayersAtOnce)->Threads(1)->Threads(4)->Threads(16)->UseRealTime()->Unit(benchmark::kMicrosecond);

} // namespace
