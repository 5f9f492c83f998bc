// A raw H.264 piece of a recording as the joiner reads it: the MP4 writer's unit reader cuts the
// file into access units (reading the rate of every SPS on the way), the start stamp is looked
// for at the head of each unit, and the first unit gives the stream information. The whole input
// also goes to the SPS reader and the stream information directly, as one NAL unit and as one
// access unit.
#include "h264_stream_info.h"
#include "mp4_muxer.h"
#include "sps_parser.h"
#include "start_stamps.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/log.h>
}

#include <cstdint>
#include <cstdio>
#include <vector>

namespace {

void streamInfo(const uint8_t* unit, size_t length)
{
    AVCodecParameters* par = avcodec_parameters_alloc();
    if (par == nullptr)
        return;
    kelo::video::h264StreamInfo(unit, length, par);
    avcodec_parameters_free(&par);
}

// The units of the file, as the piece conversion takes them, with a unit limit of capacity.
void readUnits(const uint8_t* data, size_t size, size_t capacity)
{
    // fmemopen refuses an empty buffer: an empty file reads from /dev/null.
    FILE* file = size > 0 ? fmemopen(const_cast<uint8_t*>(data), size, "rb")
                          : std::fopen("/dev/null", "rb");
    if (file == nullptr)
        return;
    kelo::video::MP4Muxer muxer;
    bool first = true;
    for (;;) {
        const uint8_t* unit = nullptr;
        int length = muxer.nextVideoUnit(file, capacity, unit);
        if (length <= 0)
            break;
        size_t stampLength = 0;
        if (kelo::video::videoStartStamp(unit, static_cast<size_t>(length), stampLength)) {
            unit += stampLength;
            length -= static_cast<int>(stampLength);
        }
        if (first && length > 0) {
            streamInfo(unit, static_cast<size_t>(length));
            first = false;
        }
    }
    std::fclose(file);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    av_log_set_level(AV_LOG_QUIET);
    // Copies, so that a read past the end is a read past a heap block the sanitizer sees.
    const std::vector<uint8_t> bytes(data, data + size);
    kelo::video::SpsParser::getFps(bytes.data(), bytes.size());
    streamInfo(bytes.data(), bytes.size());
    readUnits(bytes.data(), bytes.size(), kelo::video::MP4Muxer::kUnitBufferSize);
    // A small limit too, so that a unit longer than the limit is met.
    readUnits(bytes.data(), bytes.size(), 5 + size / 3);
    return 0;
}
