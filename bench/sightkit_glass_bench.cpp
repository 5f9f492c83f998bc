// Glass-to-glass delay of a 1280 x 720 camera at 25 fps through the video transport and the fake
// video proxy on 127.0.0.1, against the same pictures captured, encoded and decoded straight.
//
// Each picture carries its number: the synthetic camera draws it as 32 black or white blocks
// along the top, which survive H.264, and the receiving tile reads it back after decoding. The
// road of one picture, each stage stamped on the monotonic clock where it ends:
//   capture    the camera makes the picture, converted to I420 as the camera thread does;
//   encode     the codec layer encodes it (camera settings, 1.5 Mbit/s);
//   transport  the sending transport cuts it into packets and queues them, the proxy relays
//              them, and the receiving transport's listener hands each to the jitter buffer, as
//              the library does; the stage ends with the frame's last packet in;
//   jitter     the jitter buffer holds the frame until its pacing hands it to a player pass (the
//              player of remote video, run every 15 ms as its thread runs it);
//   decode     the player decodes it through the decoder manager, tests and scales it, and the
//              tile reads the number.
//
// Baseline ("straight"): the same camera, conversion, encoder and a decoder of the codec layer
// one after the other on one thread, paced at 25 fps: what capture, encode and decode take alone.
//
// Counters: p50_ms and p95_ms of the delay from the camera's read to the tile; the share of each
// stage in the mean delay in percent (capture_pct ... decode_pct) and its mean in ms (capture_ms ...
// decode_ms), and transport_spread_ms, the part of transport from a frame's first packet in to
// its last; transport_first_p50_ms, the median time from the encoder's output to the frame's first
// packet in (queueing for the send round, the relay, the receiving socket); "p50_vs_straight" and "p95_vs_straight", the delays over the baseline's, show what
// the transport and jitter buffer add. One iteration plays kFrames pictures (about ten seconds)
// in real time.
//
// The jitter buffer holds camera pictures by design (its target starts near 900 ms and steps down
// as the stream proves steady), so the delay's p50 moves with where that target stands during the
// run. What the path adds beyond the hold is each picture's delay less its time in the buffer:
// "beyond_hold_p50_ms" is its median, and "beyond_hold_over_straight_ms" that median less the
// straight path's p50, what the transport and the player add to capture, encode and decode.
// Each iteration of the measured case runs the straight path first, so both see the same load.
#include "camera_source.h"
#include "player_fakes.h"
#include "player_manager.h"
#include "video_player.h"

#include "support/fake_video_proxy.h"

#include <norvicore/clock.h>
#include <sightbuffer/sightbuffer.h>
#include <sightlink/sightlink.h>
#include <sightpress/sightpress.h>

#include <benchmark/benchmark.h>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

using kelo::video::ISightbuffer;
using kelo::video::ISightlink;
using kelo::video::SightlinkSDKFactory;
using kelo::video::SyntheticCamera;
using kelo::video::UserKey;
using kelo::video::VideoFrame;
using kelo::video::VideoStreamPacket;
using Clock = std::chrono::steady_clock;

constexpr int kWidth = 1280;
constexpr int kHeight = 720;
constexpr int kFps = 25;
constexpr int kBitrate = 1500000;
constexpr int kFrames = 250;
constexpr uint64_t kSid = 7;
constexpr int kStages = 5;
const char* const kStageNames[kStages] = {"capture_pct", "encode_pct", "transport_pct", "jitter_pct", "decode_pct"};
const char* const kStageMsNames[kStages] = {"capture_ms", "encode_ms", "transport_ms", "jitter_ms", "decode_ms"};

double msSince(Clock::time_point start, Clock::time_point end) {
    return std::chrono::duration<double, std::milli>(end - start).count();
}

double percentile(std::vector<double> values, double share) {
    if (values.empty()) {
        return 0;
    }
    std::sort(values.begin(), values.end());
    const std::size_t at = std::min(values.size() - 1, static_cast<std::size_t>(share * (values.size() - 1) + 0.5));
    return values[at];
}

// The camera thread's first two steps: a picture, and its I420 form.
class Camera {
public:
    Camera() {
        kelo::video::SyntheticCameraConfig config;
        config.width = kWidth;
        config.height = kHeight;
        config.fps = kFps;
        m_camera.reset(new SyntheticCamera(config));
        m_camera->open(0, 0);
        m_i420.resize(static_cast<std::size_t>(kWidth * kHeight * 3 / 2));
    }
    const std::vector<uint8_t>& capture() {
        m_camera->read(m_bgr);
        cv::Mat yuv;
        cv::cvtColor(m_bgr, yuv, cv::COLOR_BGR2YUV_I420);
        std::memcpy(m_i420.data(), yuv.data, m_i420.size());
        return m_i420;
    }

private:
    std::unique_ptr<SyntheticCamera> m_camera;
    cv::Mat m_bgr;
    std::vector<uint8_t> m_i420;
};

// An encoder of the codec layer with camera settings; the last access unit stays until the next.
class Encoder : public kelo::video::IVideoEncodeListener {
public:
    Encoder() {
        m_encoder = kelo::video::SightpressFactory::CreateVideoEncoder(kelo::video::kVideoCodecH264, this);
        m_encoder->setOption(kelo::video::kEncodeOptionCamera);
    }
    ~Encoder() override { kelo::video::SightpressFactory::ReleaseVideoEncoder(m_encoder); }
    bool encode(const std::vector<uint8_t>& i420) {
        m_unit.clear();
        return m_encoder->encode(kWidth, kHeight, kFps, kBitrate, i420.data(), static_cast<int>(i420.size()),
                                 false) > 0 &&
               !m_unit.empty();
    }
    void onEncodeData(const unsigned char* data, int len, int frameType, int, int, int) override {
        m_unit.assign(data, data + len);
        m_frameType = frameType;
    }
    void onEncodeError(int) override {}

    std::vector<uint8_t> m_unit;
    int m_frameType = 0;

private:
    kelo::video::IVideoEncoder* m_encoder = nullptr;
};

// Stamps of the pictures of one run, by picture number.
struct Stamps {
    struct Picture {
        Clock::time_point read, captured, encoded, firstIn, arrived, released, shown;
        bool complete = false;
    };
    std::mutex mutex;
    std::map<uint32_t, Picture> pictures;
    std::map<uint32_t, uint32_t> numberOfFrame; // frame id on the wire -> picture number
    std::map<uint32_t, Clock::time_point> arrivedFrames;
    std::map<uint32_t, Clock::time_point> firstPackets; // frame id on the wire -> its first packet in
};

// The receiving transport's listener: every packet goes to the jitter buffer, as the library
// hands them on; the time a frame's last packet came in is kept.
class Receiver : public kelo::video::ISightlinkListener {
public:
    Receiver(ISightbuffer& buffer, Stamps& stamps) : m_buffer(buffer), m_stamps(stamps) {}
    void onVNetConnected() override {}
    void onVNetDisConnected() override {}
    void onVNetJoinSession(uint32_t, uint64_t) override {}
    void onVNetStatusChanged(bool, uint32_t) override {}
    void onVNetShareKickOff(uint32_t) override {}
    void onVNetError(int, uint64_t) override {}
    void onVNetSubscribedStatus(bool) override {}
    void onVNetFIR() override {}
    void onVNetStream(VideoStreamPacket* packet) override {
        m_buffer.addPacket(*packet);
        std::set<uint32_t>& seqs = m_seqs[packet->frameId];
        if (seqs.empty()) {
            std::lock_guard<std::mutex> lock(m_stamps.mutex);
            m_stamps.firstPackets.emplace(packet->frameId, Clock::now());
        }
        seqs.insert(packet->seq);
        if (seqs.size() == packet->packets) {
            std::lock_guard<std::mutex> lock(m_stamps.mutex);
            m_stamps.arrivedFrames[packet->frameId] = Clock::now();
            m_seqs.erase(packet->frameId);
        }
    }

private:
    ISightbuffer& m_buffer;
    Stamps& m_stamps;
    std::map<uint32_t, std::set<uint32_t>> m_seqs; // the socket thread's alone
};

// The jitter buffer as the player sees it, noting which frame it handed out and when.
class TimedBuffer : public ISightbuffer {
public:
    explicit TimedBuffer(ISightbuffer& inner) : m_inner(inner) {}
    void init(kelo::video::SightbufferConfig& config) override { m_inner.init(config); }
    void addUser(const UserKey& key, int channel) override { m_inner.addUser(key, channel); }
    void removeUser(const UserKey& key, int channel) override { m_inner.removeUser(key, channel); }
    void addPacket(const VideoStreamPacket& packet) override { m_inner.addPacket(packet); }
    bool getFrame(uint64_t now, VideoFrame* frame) override {
        const bool got = m_inner.getFrame(now, frame);
        if (got) {
            lastFrameId = frame->frameId;
            lastReleased = Clock::now();
        }
        return got;
    }
    void setNetStatus(const UserKey& key, int status, int rtt) override { m_inner.setNetStatus(key, status, rtt); }
    int getNetLevel(const UserKey& key, int channel) override { return m_inner.getNetLevel(key, channel); }
    void reset() override { m_inner.reset(); }

    // The player's pass thread alone reads them, after its own getFrame.
    uint32_t lastFrameId = 0;
    Clock::time_point lastReleased;

private:
    ISightbuffer& m_inner;
};

// The tile: reads the number back and stamps the picture as shown.
class Tile : public kelo::video::IVideoWidget {
public:
    Tile(TimedBuffer& buffer, Stamps& stamps) : m_buffer(buffer), m_stamps(stamps) {}
    void play(UserKey, const unsigned char* data, int len, int width, int height) override {
        const Clock::time_point now = Clock::now();
        if (width <= 0 || height <= 0 || len < width * height * 3 / 2) {
            return;
        }
        const uint32_t number = SyntheticCamera::readCounter(data, width, 16 * height / kHeight);
        std::lock_guard<std::mutex> lock(m_stamps.mutex);
        auto picture = m_stamps.pictures.find(number);
        if (picture == m_stamps.pictures.end()) {
            return;
        }
        auto arrived = m_stamps.arrivedFrames.find(m_buffer.lastFrameId);
        if (arrived == m_stamps.arrivedFrames.end()) {
            return;
        }
        picture->second.arrived = arrived->second;
        auto first = m_stamps.firstPackets.find(m_buffer.lastFrameId);
        picture->second.firstIn = first != m_stamps.firstPackets.end() ? first->second : arrived->second;
        picture->second.released = m_buffer.lastReleased;
        picture->second.shown = now;
        picture->second.complete = true;
        ++shown;
    }
    void showDebugInfo(UserKey, const std::string&, const std::string&) override {}
    void hideDebugInfo() override {}
    std::atomic<int> shown{0};

private:
    TimedBuffer& m_buffer;
    Stamps& m_stamps;
};

struct Figures {
    double p50 = 0;
    double p95 = 0;
    double beyondHoldP50 = 0; // delay less the time in the jitter buffer (the straight path holds nothing)
    double stageMs[kStages] = {};
    double spreadMs = 0; // mean time from a frame's first packet in to its last, within transport
    double firstInP50 = 0; // median time from the encoder's output to the frame's first packet in
    std::size_t pictures = 0;
};

// Percentiles of the delays of the pictures shown, and each stage's mean from its summed time.
Figures summarize(const std::vector<double>& delays, const std::vector<double>& beyondHold,
                  const double (&stageMs)[kStages]) {
    Figures figures;
    figures.pictures = delays.size();
    figures.p50 = percentile(delays, 0.5);
    figures.p95 = percentile(delays, 0.95);
    figures.beyondHoldP50 = percentile(beyondHold, 0.5);
    for (int s = 0; s < kStages; ++s) {
        figures.stageMs[s] = delays.empty() ? 0 : stageMs[s] / static_cast<double>(delays.size());
    }
    return figures;
}

// The straight path's latest figures: the measured case runs it before each of its runs.
Figures& straightFigures() {
    static Figures figures;
    return figures;
}

void pace(Clock::time_point start, int picture) {
    std::this_thread::sleep_until(start + std::chrono::milliseconds(1000 * picture / kFps));
}

Figures runStraight() {
    Camera camera;
    Encoder encoder;
    kelo::video::IVideoDecoder* decoder =
        kelo::video::SightpressFactory::CreateVideoDecoder(kelo::video::kVideoCodecH264, UserKey(1, 0, 1));
    std::vector<uint8_t> out(static_cast<std::size_t>(kWidth * kHeight * 3 / 2));
    std::vector<double> delays;
    double stageMs[kStages] = {};
    const Clock::time_point start = Clock::now();
    for (int i = 0; i < kFrames; ++i) {
        pace(start, i);
        const Clock::time_point read = Clock::now();
        const std::vector<uint8_t>& i420 = camera.capture();
        const Clock::time_point captured = Clock::now();
        if (!encoder.encode(i420)) {
            continue;
        }
        const Clock::time_point encoded = Clock::now();
        int outLen = static_cast<int>(out.size());
        if (decoder->decode(nullptr, encoder.m_unit.data(), static_cast<int>(encoder.m_unit.size()), kWidth, kHeight,
                            out.data(), &outLen, encoder.m_frameType) <= 0) {
            continue;
        }
        SyntheticCamera::readCounter(out.data(), kWidth);
        const Clock::time_point shown = Clock::now();
        delays.push_back(msSince(read, shown));
        stageMs[0] += msSince(read, captured);
        stageMs[1] += msSince(captured, encoded);
        stageMs[4] += msSince(encoded, shown);
    }
    kelo::video::SightpressFactory::ReleaseVideoDecoder(decoder);
    return summarize(delays, delays, stageMs);
}

Figures runThroughProxy() {
    Stamps stamps;
    kelo::test::FakeVideoProxy proxy;
    ISightbuffer* jitter = kelo::video::SightbufferFactory::CreateSightbufferInterface();
    kelo::video::SightbufferConfig config;
    jitter->init(config);
    TimedBuffer timed(*jitter);
    Receiver receiver(timed, stamps);
    Receiver senderEvents(timed, stamps); // the publisher receives nothing
    ISightlink* alice = SightlinkSDKFactory::CreateSightlinkSDKInterface();
    ISightlink* bob = SightlinkSDKFactory::CreateSightlinkSDKInterface();
    alice->init(1, &senderEvents);
    bob->init(1, &receiver);
    const UserKey aliceKey(1001, 1, 1);
    alice->joinSession(kSid, aliceKey, proxy.ip(), proxy.port(), 1);
    bob->joinSession(kSid, UserKey(2002, 1, 1), proxy.ip(), proxy.port(), 1);
    bob->subscribe({aliceKey}, {}, 0, false);
    const Clock::time_point subscribeBy = Clock::now() + std::chrono::seconds(10);
    while (proxy.subscription(2002).hd.count(1001) == 0 && Clock::now() < subscribeBy) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }

    // The player of remote video and its pass thread, as the library runs them.
    {
        sightkit::test::FakePlayerHost host(&timed);
        sightkit::PlayerManager manager(host, sightkit::RtmpPlayerFactory::streamkit());
        sightkit::VideoPlayer player(&host, &manager, aliceKey, false);
        Tile tile(timed, stamps);
        player.setWidget(&tile);
        std::atomic<bool> playing{true};
        std::thread passes([&] {
            VideoFrame work;
            VideoFrame picture;
            picture.key = aliceKey;
            picture.data = static_cast<uint8_t*>(std::malloc(sightkit::VideoPlayer::kPictureFrameBytes));
            picture.capacity = sightkit::VideoPlayer::kPictureFrameBytes;
            while (playing.load()) {
                player.playPass(work, picture);
                std::this_thread::sleep_for(std::chrono::milliseconds(sightkit::VideoPlayer::kPollMs));
            }
            std::free(work.data);
            std::free(picture.data);
        });

        Camera camera;
        Encoder encoder;
        VideoStreamPacket packet;
        packet.channel = kelo::video::kVideoChannelCamera;
        packet.layer = 0;
        packet.width = kWidth;
        packet.height = kHeight;
        packet.fps = kFps;
        const Clock::time_point start = Clock::now();
        for (int i = 0; i < kFrames; ++i) {
            pace(start, i);
            Stamps::Picture stamped;
            stamped.read = Clock::now();
            const std::vector<uint8_t>& i420 = camera.capture();
            stamped.captured = Clock::now();
            if (!encoder.encode(i420)) {
                continue;
            }
            stamped.encoded = Clock::now();
            {
                std::lock_guard<std::mutex> lock(stamps.mutex);
                stamps.pictures[static_cast<uint32_t>(i)] = stamped;
            }
            packet.frameType = encoder.m_frameType == kelo::video::kEncodedFrameKey ? kelo::video::kVideoFrameTypeKey : 0;
            packet.stamp = protoSystemTime64();
            packet.data = encoder.m_unit.data();
            packet.len = static_cast<uint32_t>(encoder.m_unit.size());
            packet.capacity = packet.len;
            alice->sendStream(&packet);
        }
        // The last pictures still on their way.
        const Clock::time_point drainBy = Clock::now() + std::chrono::seconds(3);
        while (tile.shown.load() < kFrames && Clock::now() < drainBy) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        playing = false;
        passes.join();
        player.setWidget(nullptr);
    }
    alice->leaveSession();
    bob->leaveSession();
    SightlinkSDKFactory::ReleaseSightlinkSDKInterface(bob);
    SightlinkSDKFactory::ReleaseSightlinkSDKInterface(alice);
    kelo::video::SightbufferFactory::ReleaseSightbufferInterface(jitter);

    std::vector<double> delays;
    std::vector<double> beyondHold;
    std::vector<double> firstIn;
    double stageMs[kStages] = {};
    double spreadMs = 0;
    for (const auto& entry : stamps.pictures) {
        const Stamps::Picture& p = entry.second;
        if (!p.complete) {
            continue;
        }
        delays.push_back(msSince(p.read, p.shown));
        beyondHold.push_back(msSince(p.read, p.shown) - msSince(p.arrived, p.released));
        stageMs[0] += msSince(p.read, p.captured);
        stageMs[1] += msSince(p.captured, p.encoded);
        stageMs[2] += msSince(p.encoded, p.arrived);
        stageMs[3] += msSince(p.arrived, p.released);
        stageMs[4] += msSince(p.released, p.shown);
        spreadMs += msSince(p.firstIn, p.arrived);
        firstIn.push_back(msSince(p.encoded, p.firstIn));
    }
    Figures figures = summarize(delays, beyondHold, stageMs);
    figures.spreadMs = delays.empty() ? 0 : spreadMs / static_cast<double>(delays.size());
    figures.firstInP50 = percentile(firstIn, 0.5);
    return figures;
}

void report(benchmark::State& state, const Figures& figures) {
    state.counters["p50_ms"] = figures.p50;
    state.counters["p95_ms"] = figures.p95;
    state.counters["pictures"] = static_cast<double>(figures.pictures);
    double total = 0;
    for (double ms : figures.stageMs) {
        total += ms;
    }
    for (int s = 0; s < kStages; ++s) {
        state.counters[kStageNames[s]] = total > 0 ? 100.0 * figures.stageMs[s] / total : 0;
        state.counters[kStageMsNames[s]] = figures.stageMs[s];
    }
}

void BM_GlassStraight(benchmark::State& state) {
    Figures figures;
    for (auto _ : state) {
        figures = runStraight();
    }
    straightFigures() = figures;
    report(state, figures);
}
BENCHMARK(BM_GlassStraight)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_GlassThroughProxy(benchmark::State& state) {
    Figures figures;
    for (auto _ : state) {
        state.PauseTiming();
        straightFigures() = runStraight();
        state.ResumeTiming();
        figures = runThroughProxy();
    }
    report(state, figures);
    const Figures& straight = straightFigures();
    state.counters["straight_p50_ms"] = straight.p50;
    state.counters["beyond_hold_p50_ms"] = figures.beyondHoldP50;
    state.counters["transport_spread_ms"] = figures.spreadMs;
    state.counters["transport_first_p50_ms"] = figures.firstInP50;
    if (straight.p50 > 0) {
        state.counters["beyond_hold_over_straight_ms"] = figures.beyondHoldP50 - straight.p50;
    }
    if (figures.pictures == 0) {
        state.SkipWithError("no picture was shown");
    } else if (straight.p50 <= 0 || straight.p95 <= 0) {
        state.SetLabel("no baseline straight in this run");
    } else {
        state.counters["p50_vs_straight"] = figures.p50 / straight.p50;
        state.counters["p95_vs_straight"] = figures.p95 / straight.p95;
    }
}
BENCHMARK(BM_GlassThroughProxy)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

} // namespace
