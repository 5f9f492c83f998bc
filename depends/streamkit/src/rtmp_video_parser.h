// FLV video tags carrying H.264 (AVC) turned into Annex B access units, and the picture size and
// rate of a sequence parameter set. Every length read from a tag is checked against the tag.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace kelo {
namespace video {

// The access unit being put together from one tag, with the stream's last known picture size.
struct AvcFrameRecord {
    uint8_t frameType = 0; // 1 when the tag's last unit is an IDR slice, 3 otherwise
    uint16_t width = 0;
    uint16_t height = 0;
    uint8_t fps = 25;
    std::vector<uint8_t> buffer; // capacity = buffer.size()
    uint32_t length = 0;         // valid bytes; 0 when no frame is pending

    AvcFrameRecord() : buffer(1382400) {}
};

struct SpsInfo {
    int width = 0;
    int height = 0;
    int fps = 0;
};

// Picture size and rate of an SPS NAL unit given from its header byte on. False for anything
// that is not a whole, decodable SPS (the reader stops where the bytes end).
bool h264_parse_sps(const uint8_t* nal, size_t size, SpsInfo* out);

class RtmpVideoParser {
public:
    static constexpr size_t kStoreSize = 1024;

    // One FLV video tag body. Malformed tags are logged and produce nothing.
    void parse_video(const uint8_t* tag, size_t size, AvcFrameRecord* record);

    // The parameter sets of the last configuration record, each behind 00 00 00 01.
    const uint8_t* store() const { return m_store; }
    size_t storeLength() const { return m_storeLength; }
    uint32_t idrCount() const { return m_idrCount; }

private:
    bool parse_video_decoder_config(const uint8_t* p, size_t size, AvcFrameRecord* record);
    void parse_nalus(const uint8_t* p, size_t size, AvcFrameRecord* record);
    static void append(AvcFrameRecord* record, const uint8_t* bytes, size_t len);

    uint8_t m_frameType = 0;
    uint8_t m_codecId = 0;
    uint8_t m_packetType = 0;
    uint8_t m_version = 0, m_profile = 0, m_compatibility = 0, m_level = 0;
    uint8_t m_spsCount = 0, m_ppsCount = 0;
    uint8_t m_store[kStoreSize] = {};
    size_t m_storeLength = 0;
    uint32_t m_idrCount = 0;
};

} // namespace video
} // namespace kelo
