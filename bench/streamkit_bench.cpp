// One received FLV video tag turned into an Annex B access unit (tag checks, length-prefixed
// units to start codes, parameter sets in front of key frames) against a plain memcpy of the
// same tag, timed in turn within each iteration: ratio = parse time / memcpy time.
#include "rtmp_video_parser.h"

#include <sightpress/sightpress.h>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <vector>

namespace {

using namespace kelo::video;
using Bytes = std::vector<uint8_t>;
using Clock = std::chrono::steady_clock;

// Collects what the encoder delivers, one entry per access unit: aus[i] holds the bytes and
// keys[i] says whether it is a key frame. The bytes are copied, so they can be read after the
// encoder has been released.
class Units : public IVideoEncodeListener {
public:
    void onEncodeData(const unsigned char* data, int len, int frameType, int, int, int) override {
        aus.emplace_back(data, data + len);
        keys.push_back(frameType == kEncodedFrameKey);
    }
    void onEncodeError(int) override {}
    std::vector<Bytes> aus;
    std::vector<bool> keys;
};

// NAL units of an Annex B access unit, start codes left out.
std::vector<Bytes> split(const Bytes& au) {
    std::vector<Bytes> out;
    // SIZE_MAX means no start code has been met yet, so bytes before the first one belong to no
    // unit.
    size_t start = SIZE_MAX;
    for (size_t i = 0; i + 3 <= au.size();) {
        if (au[i] == 0 && au[i + 1] == 0 && au[i + 2] == 1) {
            if (start != SIZE_MAX) {
                // The first zero of a four-byte start code is not part of the unit before it, so
                // zeros are trimmed off its end. In 00 00 00 01 67 AA 00 00 00 01 68 the second
                // match is at 7, end moves back to 6, and the unit is 67 AA.
                size_t end = i;
                while (end > start && au[end - 1] == 0) --end;
                out.emplace_back(au.begin() + static_cast<long>(start), au.begin() + static_cast<long>(end));
            }
            i += 3;
            start = i;
        } else {
            ++i;
        }
    }
    if (start != SIZE_MAX) out.emplace_back(au.begin() + static_cast<long>(start), au.end());
    return out;
}

// config first holds the bare SPS found while the frame tags are built, and is then overwritten
// with the full configuration tag.
struct Tags {
    Bytes config;
    std::vector<Bytes> frames;

    Tags() {
        Units sink;
        IVideoEncoder* encoder = SightpressFactory::CreateVideoEncoder(kVideoCodecH264, &sink);
        Bytes picture(static_cast<size_t>(i420Size(1280, 720)));
        for (int n = 0; n < 50; ++n) {
            for (size_t p = 0; p < picture.size(); ++p) {
                // A gradient that shifts by two levels per picture and wraps at 256, so successive
                // pictures differ. Byte 1285 of picture 1 is 5 / 5 + 1 / 3 + 2 = 3.
                picture[p] = static_cast<uint8_t>((p % 1280) / 5 + (p / 1280) / 3 + n * 2);
            }
            encoder->encode(1280, 720, 25, 512000, picture.data(), static_cast<int>(picture.size()), n % 25 == 0);
        }
        SightpressFactory::ReleaseVideoEncoder(encoder);
        for (size_t i = 0; i < sink.aus.size(); ++i) {
            // FLV video tag header: the high four bits are 1 for a key frame and 2 for an inter
            // frame, the low four are 7 for AVC. Then come packet type 1 (NAL units) and a
            // composition time of zero.
            Bytes tag = {static_cast<uint8_t>(sink.keys[i] ? 0x17 : 0x27), 0x01, 0, 0, 0};
            for (const Bytes& unit : split(sink.aus[i])) {
                const int type = unit[0] & 31;
                // Parameter sets (7 is SPS, 8 is PPS) stay out of the frame tags, because FLV
                // carries them in the configuration tag.
                if (type == 7 || type == 8) {
                    if (config.empty() && type == 7) config = unit; // kept for the record below
                    continue;
                }
                const uint32_t n = static_cast<uint32_t>(unit.size());
                // Big-endian length in four bytes: a unit of 300 bytes gets 00 00 01 2C.
                tag.insert(tag.end(), {static_cast<uint8_t>(n >> 24), static_cast<uint8_t>(n >> 16),
                                       static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n)});
                tag.insert(tag.end(), unit.begin(), unit.end());
            }
            frames.push_back(tag);
        }
        Bytes pps;
        for (const Bytes& unit : split(sink.aus[0])) {
            if ((unit[0] & 31) == 8) pps = unit;
        }
        const Bytes sps = config;
        // Packet type 0 marks the configuration record. The profile, compatibility and level bytes
        // follow the SPS's one-byte NAL header. The low bits of 0xff announce four-byte lengths,
        // matching the frame tags, and those of 0xe1 announce one SPS.
        config = {0x17, 0x00, 0, 0, 0, 1, sps[1], sps[2], sps[3], 0xff, 0xe1,
                  static_cast<uint8_t>(sps.size() >> 8), static_cast<uint8_t>(sps.size())};
        config.insert(config.end(), sps.begin(), sps.end());
        config.insert(config.end(), {1, static_cast<uint8_t>(pps.size() >> 8), static_cast<uint8_t>(pps.size())});
        config.insert(config.end(), pps.begin(), pps.end());
    }
};

void BM_TagToAnnexB_720p(benchmark::State& state) {
    // Static, because the benchmark library may call this function several times while it settles
    // the iteration count; the 50 pictures are encoded once.
    static const Tags tags;
    RtmpVideoParser parser;
    AvcFrameRecord record;
    // The configuration tag goes in before any frame, since the frame tags carry no parameter sets
    // of their own.
    parser.parse_video(tags.config.data(), tags.config.size(), &record);
    Bytes copy(1 << 20);
    double parseMs = 0;
    double copyMs = 0;
    size_t index = 0;
    for (auto _ : state) {
        const Bytes& tag = tags.frames[index++ % tags.frames.size()];
        auto started = Clock::now();
        parser.parse_video(tag.data(), tag.size(), &record);
        benchmark::DoNotOptimize(record.buffer.data());
        // Empties the record for the next tag; this is counted as parse time.
        record.length = 0;
        parseMs += std::chrono::duration<double, std::milli>(Clock::now() - started).count();
        started = Clock::now();
        std::memcpy(copy.data(), tag.data(), tag.size());
        benchmark::DoNotOptimize(copy.data());
        copyMs += std::chrono::duration<double, std::milli>(Clock::now() - started).count();
    }
    state.counters["parse_us"] = parseMs * 1000 / static_cast<double>(state.iterations());
    state.counters["memcpy_us"] = copyMs * 1000 / static_cast<double>(state.iterations());
    state.counters["ratio"] = parseMs / copyMs;
}

BENCHMARK(BM_TagToAnnexB_720p);

} // namespace
