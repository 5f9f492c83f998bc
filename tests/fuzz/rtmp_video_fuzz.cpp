// What an RTMP server sends the stream puller once librtmp has cut its chunks into messages: FLV
// video tag bodies, read by the tag parser into Annex B access units (decoder configuration
// records with their SPS, read for the picture size, and NAL units behind 4-byte lengths). The
// input is a sequence of tags read by one parser into one record, as a played stream is; after a
// tag that completes a frame the record is taken and emptied as the puller does.
#include "rtmp_video_parser.h"
#include "wire_manual.h"

#include "fuzz_input.h"

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

using kelo::video::AvcFrameRecord;
using kelo::video::RtmpVideoParser;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // The record is large (a raw picture's worth): made once, emptied per input.
    static AvcFrameRecord* record = new AvcFrameRecord();
    record->length = 0;
    record->width = 0;
    record->height = 0;
    RtmpVideoParser parser;
    FuzzInput in(data, size);
    while (!in.empty()) {
        const std::string tag = in.takeRun(8192);
        const bool take = in.takeBool();
        parser.parse_video(reinterpret_cast<const uint8_t*>(tag.data()), tag.size(), record);
        if (record->length > record->buffer.size() || parser.storeLength() > RtmpVideoParser::kStoreSize)
            std::abort();
        wirefuzz::touch(record->buffer.data(), record->length);
        wirefuzz::touch(parser.store(), parser.storeLength());
        if (take)
            record->length = 0;
        kelo::video::SpsInfo sps;
        if (tag.size() > 5)
            kelo::video::h264_parse_sps(reinterpret_cast<const uint8_t*>(tag.data()) + 5, tag.size() - 5, &sps);
    }
    return 0;
}
