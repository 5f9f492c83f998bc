// One shared desktop frame at 1920 x 1080: capture (X11 read of the screen of an Xvfb of the
// bench's own, or the synthetic moving picture), conversion to I420, the sender's fit and scale,
// and H.264 encoding, against the 66.7-ms budget of a frame at 15 fps:
// budget_share = cost / 66.7 ms (below 1 keeps up).
#include "desktop_sizes.h"
#include "picture_ops.h"
#include "picture_source.h"

#include <sightpress/sightpress.h>

#include "support/xvfb.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <vector>

namespace {

using namespace kelo::video;
using Clock = std::chrono::steady_clock;

constexpr double kBudgetMs = 1000.0 / 15.0;

class Sink : public IVideoEncodeListener {
public:
    void onEncodeData(const unsigned char*, int len, int, int, int, int) override { bytes += len; }
    void onEncodeError(int) override {}
    long bytes = 0;
};

// range(0): 0 the X11 screen (a still desktop with one window), 1 the synthetic moving picture.
void BM_DesktopFrameBudget(benchmark::State& state)
{
    const bool synthetic = state.range(0) != 0;
    std::unique_ptr<kelo::test::XvfbServer> server;
    std::unique_ptr<kelo::test::TestWindow> window;
    std::unique_ptr<IPictureSource> source;
    if (synthetic) {
        source = createSyntheticSource();
    } else {
        server = std::make_unique<kelo::test::XvfbServer>(1920, 1080);
        if (!server->ok()) {
            state.SkipWithError(server->error().c_str());
            return;
        }
        window = std::make_unique<kelo::test::TestWindow>("bench", 200, 100, 1280, 800);
        source = createX11Source(true);
    }
    Sink sink;
    IVideoEncoder* encoder = SightpressFactory::CreateVideoEncoder(kVideoCodecH264, &sink);
    encoder->setOption(kEncodeOptionScreen);
    encoder->setMode(kEncodeModeShare);
    std::vector<unsigned char> picture;
    std::vector<unsigned char> scaled;
    double total = 0;
    for (auto _ : state) {
        const auto started = Clock::now();
        int width = 1920, height = 1080;
        if (source->grab(0, width, height, picture) != 0) {
            state.SkipWithError("capture failed");
            break;
        }
        const PictureSize size = roundShareSize(fitPicture(uint32_t(width), uint32_t(height), 1920, 1080));
        scaled.resize(size_t(size.width) * size.height * 3 / 2);
        centerCropScale(picture.data(), width, height, scaled.data(), int(size.width), int(size.height));
        encoder->encode(int(size.width), int(size.height), 15, 2000000, scaled.data(), int(scaled.size()), false);
        total += std::chrono::duration<double, std::milli>(Clock::now() - started).count();
    }
    SightpressFactory::ReleaseVideoEncoder(encoder);
    const double perFrame = total / static_cast<double>(std::max<int64_t>(1, state.iterations()));
    state.counters["ms"] = perFrame;
    state.counters["budget_share"] = perFrame / kBudgetMs;
    state.SetLabel(synthetic ? "synthetic moving picture" : "X11 screen");
}
BENCHMARK(BM_DesktopFrameBudget)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->MinTime(2.0);

} // namespace
