// The H.264 decoder layer fed what a peer sends: a sequence of access units, each decoded into a
// picture buffer of the size the peer declares, then the pictures held back drained at the end.
// The checks are those of our layer (the picture's size against the declared one and against the
// caller's buffer), not of FFmpeg's decoder itself.
//
// Input: a flags byte, a declared width and height (two bytes each), then access units as runs
// (a two-byte length, then the bytes). With flag 1 the declared size follows the last SPS seen,
// read with the shared SPS reader, as a publisher's size matches its stream; with flag 2 the
// caller's buffer is one byte short of the picture.
#include "fuzz_input.h"

#include <h264/sps_reader.h>
#include <sightpress/sightpress.h>

extern "C" {
#include <libavutil/log.h>
}

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

using kelo::video::IVideoDecoder;
using kelo::video::SightpressFactory;

namespace {

// The player refuses a larger declared side before it makes room for the picture.
constexpr int kMaxSide = 4096;

// The size given by the last SPS in unit, when one reads.
void followSps(const std::string& unit, int& width, int& height)
{
    const auto* bytes = reinterpret_cast<const uint8_t*>(unit.data());
    for (size_t i = 0; i + 3 < unit.size(); ++i) {
        if (bytes[i] != 0 || bytes[i + 1] != 0 || bytes[i + 2] != 1 || (bytes[i + 3] & 0x1f) != kelo::h264::kNalTypeSps)
            continue;
        kelo::h264::SpsFields sps;
        if (!kelo::h264::readSps(bytes + i + 3, unit.size() - i - 3, sps))
            continue;
        const kelo::h264::PictureSize size = kelo::h264::croppedSize(sps);
        if (size.width >= 1 && size.width <= kMaxSide && size.height >= 1 && size.height <= kMaxSide) {
            width = static_cast<int>(size.width);
            height = static_cast<int>(size.height);
        }
    }
}

// One decode or drain into a buffer of exactly the room given, so that a write past it shows.
template <typename Call>
void intoBuffer(int width, int height, bool short1, Call call)
{
    const int size = kelo::video::i420Size(width, height);
    if (size == 0)
        return;
    const int room = short1 ? size - 1 : size;
    // Left unset, as the player's buffer is: filling megabytes for every unit would slow the
    // search down to a crawl.
    const std::unique_ptr<unsigned char[]> out(new unsigned char[static_cast<size_t>(room)]);
    int outLen = room;
    int type = -1;
    const int result = call(&type, out.get(), &outLen);
    // A picture fills the declared size exactly and fits the room given.
    if (result > 0 && (result != size || outLen != size || result > room))
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    av_log_set_level(AV_LOG_QUIET);
    FuzzInput input(data, size);
    const uint8_t flags = input.take<uint8_t>();
    int width = input.take<uint16_t>() % (kMaxSide + 1);
    int height = input.take<uint16_t>() % (kMaxSide + 1);
    const bool followStream = flags & 1;
    const bool shortBuffer = flags & 2;
    IVideoDecoder* decoder = SightpressFactory::CreateVideoDecoder(kelo::video::kVideoCodecH264, kelo::video::UserKey(7, 0, 1));
    if (decoder == nullptr)
        return 0;
    while (!input.empty()) {
        const std::string unit = input.takeRun(65535);
        if (followStream)
            followSps(unit, width, height);
        intoBuffer(width, height, shortBuffer, [&](int* type, unsigned char* out, int* outLen) {
            return decoder->decode(type, reinterpret_cast<const unsigned char*>(unit.data()),
                                   static_cast<int>(unit.size()), width, height, out, outLen, 0);
        });
    }
    for (int i = 0; i < 16; ++i) {
        int drained = 0;
        intoBuffer(width, height, shortBuffer, [&](int* type, unsigned char* out, int* outLen) {
            return drained = decoder->drain(type, width, height, out, outLen);
        });
        if (drained == 0)
            break;
    }
    SightpressFactory::ReleaseVideoDecoder(decoder);
    return 0;
}
