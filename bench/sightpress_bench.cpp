// H.264 through our codec layer against the ffmpeg program doing the same job in the same run:
// encoding synthetic camera pictures at the three camera definitions with the same x264
// settings (veryfast, zerolatency, one thread, no B-frames, the same bitrate), and decoding the
// stream back with one thread. ratio = our pictures per second / ffmpeg's, ffmpeg being run just
// before and just after our loop.
#include <sightpress/sightpress.h>

#include "camera_source.h"

#include <benchmark/benchmark.h>

#include <opencv2/imgproc.hpp>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <fstream>
#include <map>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using namespace kelo::video;

constexpr int kPictures = 60; // distinct pictures; ffmpeg reads them five times over
constexpr int kLoops = 5;

struct Definition {
    int width, height, fps, bitrate;
};

const Definition kDefinitions[] = {{1280, 720, 25, 512000}, {640, 360, 20, 256000}, {320, 180, 15, 153600}};

class Collector : public IVideoEncodeListener {
public:
    void onEncodeData(const unsigned char* data, int len, int, int, int, int) override {
        units.emplace_back(data, data + len);
    }
    void onEncodeError(int) override {}
    std::vector<std::vector<unsigned char>> units;
};

class NullSink : public IVideoEncodeListener {
public:
    void onEncodeData(const unsigned char* data, int len, int, int, int, int) override {
        benchmark::DoNotOptimize(data[len - 1]);
    }
    void onEncodeError(int) override {}
};

// The pictures, their raw file for ffmpeg, and the encoded stream of one definition.
struct Material {
    std::vector<std::vector<unsigned char>> pictures;
    std::vector<std::vector<unsigned char>> units;
    std::string folder;
    std::string raw;
    std::string stream;

    explicit Material(const Definition& d) {
        char pattern[] = "/tmp/sightpress-bench-XXXXXX";
        folder = ::mkdtemp(pattern);
        raw = folder + "/pictures.yuv";
        stream = folder + "/stream.h264";
        SyntheticCameraConfig config;
        config.width = d.width;
        config.height = d.height;
        SyntheticCamera camera(config);
        camera.open(0, 0);
        std::ofstream rawFile(raw, std::ios::binary);
        for (int i = 0; i < kPictures; ++i) {
            cv::Mat bgr;
            cv::Mat yuv;
            camera.read(bgr);
            cv::cvtColor(bgr, yuv, cv::COLOR_BGR2YUV_I420);
            pictures.emplace_back(yuv.data, yuv.data + yuv.total());
            rawFile.write(reinterpret_cast<const char*>(yuv.data), static_cast<std::streamsize>(yuv.total()));
        }
        rawFile.close();
        Collector collector;
        IVideoEncoder* encoder = SightpressFactory::CreateVideoEncoder(kVideoCodecH264, &collector);
        encoder->setOption(kEncodeOptionCamera);
        std::ofstream streamFile(stream, std::ios::binary);
        for (int loop = 0; loop < kLoops; ++loop) {
            for (const auto& pic : pictures) {
                encoder->encode(d.width, d.height, d.fps, d.bitrate, pic.data(), static_cast<int>(pic.size()), false);
            }
        }
        SightpressFactory::ReleaseVideoEncoder(encoder);
        units = std::move(collector.units);
        for (const auto& unit : units) {
            streamFile.write(reinterpret_cast<const char*>(unit.data()), static_cast<std::streamsize>(unit.size()));
        }
    }
    ~Material() { std::system(("rm -rf " + folder).c_str()); }

    static Material& of(const Definition& d) {
        static std::map<int, std::unique_ptr<Material>> cache;
        auto& slot = cache[d.width];
        if (!slot) {
            slot.reset(new Material(d));
        }
        return *slot;
    }
};

// Runs ffmpeg with -benchmark; the pictures per second of its transcoding time, or 0.
double ffmpegFps(const std::string& arguments, int pictures) {
    const std::string command = "ffmpeg -nostdin -hide_banner -nostats -benchmark " + arguments + " 2>&1";
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) {
        return 0;
    }
    double rtime = 0;
    char line[512];
    while (std::fgets(line, sizeof(line), pipe) != nullptr) {
        const char* at = std::strstr(line, "rtime=");
        if (at != nullptr) {
            rtime = std::atof(at + 6);
        }
    }
    const int status = ::pclose(pipe);
    return status == 0 && rtime > 0 ? pictures / rtime : 0;
}

std::string x264Arguments(const Definition& d) {
    const std::string rate = std::to_string(d.bitrate);
    return "-c:v libx264 -preset veryfast -tune zerolatency -threads 1 -bf 0 -g " + std::to_string(d.fps * 10) +
           " -keyint_min 1 -b:v " + rate + " -maxrate " + rate + " -bufsize " + rate +
           " -x264-params repeat-headers=1:sliced-threads=0:lookahead-threads=1";
}

// ffmpeg's pictures per second from its runs just before and just after ours: the same pictures in
// the mean of the two times, so a change of the machine's load during the case moves both sides
// alike. A run that failed leaves the other alone.
double bracketed(double before, double after) {
    if (before <= 0 || after <= 0) {
        return before > 0 ? before : after;
    }
    return 2 / (1 / before + 1 / after);
}

// Pictures per second from started to ended, ffmpeg's, and the ratio of the two.
void report(benchmark::State& state, std::chrono::steady_clock::time_point started,
            std::chrono::steady_clock::time_point ended, double baseline, const Definition& d) {
    const double seconds = std::chrono::duration<double>(ended - started).count();
    const double fps = static_cast<double>(state.iterations()) / seconds;
    state.counters["fps"] = fps;
    state.counters["ffmpeg_fps"] = baseline;
    state.counters["ratio"] = fps / baseline;
    state.SetLabel(std::to_string(d.width) + "x" + std::to_string(d.height));
}

void BM_Encode(benchmark::State& state) {
    const Definition& d = kDefinitions[state.range(0)];
    Material& material = Material::of(d);
    const std::string arguments = "-f rawvideo -pix_fmt yuv420p -s " + std::to_string(d.width) + "x" +
                                  std::to_string(d.height) + " -r " + std::to_string(d.fps) + " -stream_loop " +
                                  std::to_string(kLoops - 1) + " -i " + material.raw + " " + x264Arguments(d) +
                                  " -f null -";
    const double before = ffmpegFps(arguments, kPictures * kLoops);
    if (before == 0) {
        state.SkipWithError("ffmpeg did not run");
        return;
    }
    NullSink sink;
    IVideoEncoder* encoder = SightpressFactory::CreateVideoEncoder(kVideoCodecH264, &sink);
    encoder->setOption(kEncodeOptionCamera);
    size_t index = 0;
    const auto started = std::chrono::steady_clock::now();
    for (auto _ : state) {
        const auto& pic = material.pictures[index++ % material.pictures.size()];
        encoder->encode(d.width, d.height, d.fps, d.bitrate, pic.data(), static_cast<int>(pic.size()), false);
    }
    const auto ended = std::chrono::steady_clock::now();
    report(state, started, ended, bracketed(before, ffmpegFps(arguments, kPictures * kLoops)), d);
    SightpressFactory::ReleaseVideoEncoder(encoder);
}

void BM_Decode(benchmark::State& state) {
    const Definition& d = kDefinitions[state.range(0)];
    Material& material = Material::of(d);
    const std::string arguments = "-threads 1 -f h264 -i " + material.stream + " -f null -";
    const int pictures = static_cast<int>(material.units.size());
    const double before = ffmpegFps(arguments, pictures);
    if (before == 0) {
        state.SkipWithError("ffmpeg did not run");
        return;
    }
    IVideoDecoder* decoder = SightpressFactory::CreateVideoDecoder(kVideoCodecH264, kelo::video::UserKey(1, 1, 1));
    std::vector<unsigned char> out(static_cast<size_t>(i420Size(d.width, d.height)));
    size_t index = 0;
    const auto started = std::chrono::steady_clock::now();
    for (auto _ : state) {
        const auto& unit = material.units[index++ % material.units.size()];
        int outLen = static_cast<int>(out.size());
        benchmark::DoNotOptimize(decoder->decode(nullptr, unit.data(), static_cast<int>(unit.size()), d.width,
                                                 d.height, out.data(), &outLen, 0));
    }
    const auto ended = std::chrono::steady_clock::now();
    report(state, started, ended, bracketed(before, ffmpegFps(arguments, pictures)), d);
    SightpressFactory::ReleaseVideoDecoder(decoder);
}

BENCHMARK(BM_Encode)->DenseRange(0, 2)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_Decode)->DenseRange(0, 2)->Unit(benchmark::kMillisecond)->MinTime(1.0);

} // namespace
