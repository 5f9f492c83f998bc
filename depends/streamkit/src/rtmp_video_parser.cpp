/*
 * Rewrites the H.264 units of one FLV video tag at a time from length-prefixed to start-code form,
 * in a record the caller owns. The tag header picks the path: a configuration record is validated
 * and its parameter sets kept in the parser, while a picture tag has its units appended to the
 * record. A configuration has to come before the first IDR picture, because the kept sets are what
 * goes in front of it. The caller sets the record's length back to 0 after using a frame, or the
 * next tag's units land behind it.
 */
#include "rtmp_video_parser.h"

#include <h264/sps_reader.h>
#include <journal/xlog.h>

#include <cstring>

namespace kelo {
namespace video {
namespace {

// As long as the 4-byte length it replaces, so a converted unit keeps its size.
constexpr uint8_t kStartCode[4] = {0, 0, 0, 1};
constexpr uint8_t kCodecAvc = 7;
constexpr uint8_t kFrameTypeInfo = 5;
constexpr uint8_t kIdrNalType = 5;
constexpr size_t kTagHeader = 5; // frame type and codec, packet type, composition time
constexpr uint32_t kMaxFrameBytes = 16 * 1024 * 1024;

// Needs 4 readable bytes. The casts come before the shifts because a byte of 0x80 or more moved up
// 24 bits would overflow int.
uint32_t readBe32(const uint8_t* p) {
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}

} // namespace

// out is written only after every check has passed, so a refused SPS leaves the caller's values as
// they were.
bool h264_parse_sps(const uint8_t* nal, size_t size, SpsInfo* out) {
    if (nal == nullptr || size < 4 || out == nullptr) {
        return false;
    }
    h264::SpsFields sps;
    if (!h264::readSps(nal, size, sps)) {
        return false;
    }
    uint32_t fps = 0;
    // The time scale counts fields, two to a frame: 60000 over 1001 gives 59.94, cut to 59 and, at
    // a fixed frame rate, halved to 29. The cap comes before the cast, since converting a float
    // beyond the integer's range is undefined.
    if (sps.hasTiming && sps.numUnitsInTick != 0) {
        const float rate = static_cast<float>(sps.timeScale) / static_cast<float>(sps.numUnitsInTick);
        const uint32_t whole = rate > 255.0f ? 255u : static_cast<uint32_t>(rate);
        fps = sps.fixedFrameRate ? whole / 2 : whole;
    }
    const h264::PictureSize picture = h264::croppedSize(sps);
    if (picture.width <= 0 || picture.height <= 0 || picture.width > 65535 || picture.height > 65535) {
        return false;
    }
    out->width = static_cast<int>(picture.width);
    out->height = static_cast<int>(picture.height);
    out->fps = static_cast<int>(fps);
    xlog::logi("h264_parse_sps\xEF\xBC\x3F" "width=%d, height=%d, fps=%d", out->width, out->height, out->fps);
    return true;
}

void RtmpVideoParser::parse_video(const uint8_t* tag, size_t size, AvcFrameRecord* record) {
    const char* where = "RtmpVideoParser::parse_video";
    if (tag == nullptr || size < 2 || record == nullptr) {
        xlog::logw("[%s]: video tag too short, size=%d", where, static_cast<int>(size));
        return;
    }
    m_frameType = tag[0] >> 4;
    m_codecId = tag[0] & 15;
    if (m_codecId != kCodecAvc) {
        xlog::logw("[%s]: not avc\xEF\xBC\x3Fignore it.", where);
        return;
    }
    m_packetType = tag[1];
    if (m_packetType == 0) {
        xlog::logw("[%s]: avc_packet_type == 0", where);
    }
    if (m_frameType == kFrameTypeInfo) {
        xlog::logw("[%s]: frame_type == 5", where);
        return;
    }
    // Leaving before the header check keeps a 2-byte tag of such a type from being logged as too
    // short.
    if (m_packetType > 1) {
        return;
    }
    // The earlier check covered two bytes; without this one size - kTagHeader could wrap to a huge
    // count.
    if (size < kTagHeader) {
        xlog::logw("[%s]: video tag too short, size=%d", where, static_cast<int>(size));
        return;
    }
    if (m_packetType == 0) {
        parse_video_decoder_config(tag + kTagHeader, size - kTagHeader, record);
    } else {
        parse_nalus(tag + kTagHeader, size - kTagHeader, record);
    }
}

// The configuration record is read into a scratch store first: a record that lies about a
// length, or whose parameter sets do not fit the store, leaves the earlier sets in place.
bool RtmpVideoParser::parse_video_decoder_config(const uint8_t* p, size_t size, AvcFrameRecord* record) {
    const char* where = "RtmpVideoParser::parse_video_decoder_config";
    if (size < 7) {
        xlog::logw("[%s]: malformed decoder config, size=%d", where, static_cast<int>(size));
        return false;
    }
    uint8_t store[kStoreSize];
    size_t storeLength = 0;
    SpsInfo sps;
    bool haveSps = false;
    size_t pos = 6;
    int spsLength = 0;
    int ppsLength = 0;
    const uint8_t spsCount = p[5] & 31;
    uint8_t ppsCount = 0;
    // Both lists have the same layout, a 2-byte length before each set, but the PPS count lies
    // behind the last SPS and can be read only after the first pass.
    for (int kind = 0; kind < 2; ++kind) {
        uint8_t count = spsCount;
        if (kind == 1) {
            if (pos >= size) {
                xlog::logw("[%s]: malformed decoder config, no pps count", where);
                return false;
            }
            ppsCount = p[pos++] & 31;
            count = ppsCount;
        }
        for (uint8_t i = 0; i < count; ++i) {
            if (pos + 2 > size) {
                xlog::logw("[%s]: malformed decoder config, cut before a length", where);
                return false;
            }
            const size_t n = (size_t(p[pos]) << 8) | p[pos + 1];
            pos += 2;
            if (n == 0 || n > size - pos) {
                xlog::logw("[%s]: malformed decoder config, length %d past the tag", where, static_cast<int>(n));
                return false;
            }
            // Start codes count too, so a lone set may have up to 1020 bytes.
            if (storeLength + 4 + n > kStoreSize) {
                xlog::logw("[%s]: parameter sets larger than the store, length=%d", where, static_cast<int>(n));
                return false;
            }
            std::memcpy(store + storeLength, kStartCode, 4);
            std::memcpy(store + storeLength + 4, p + pos, n);
            storeLength += 4 + n;
            if (kind == 0) {
                if (h264_parse_sps(p + pos, n, &sps)) {
                    haveSps = true;
                } else {
                    xlog::logw("[%s]: malformed sps, length=%d", where, static_cast<int>(n));
                    return false;
                }
                spsLength = static_cast<int>(n);
                xlog::logi("[%s]: video nalu, found sps, sps_num=%d, sps_length=%d", where, i, spsLength);
            } else {
                ppsLength = static_cast<int>(n);
                xlog::logi("[%s]: video nalu, found pps, pps_num=%d, pps_length=%d", where, i, ppsLength);
            }
            pos += n;
        }
    }
    // Nothing in the parser or the record has changed up to here, so each refusal above leaves
    // both as they were.
    m_version = p[0];
    m_profile = p[1];
    m_compatibility = p[2];
    m_level = p[3];
    m_spsCount = spsCount;
    m_ppsCount = ppsCount;
    std::memcpy(m_store, store, storeLength);
    m_storeLength = storeLength;
    // With several SPS units the last one's values count. The casts lose nothing, as
    // h264_parse_sps limits sizes to 65535 and the rate to 255; an SPS without timing sets the
    // rate to 0.
    if (haveSps) {
        record->width = static_cast<uint16_t>(sps.width);
        record->height = static_cast<uint16_t>(sps.height);
        record->fps = static_cast<uint8_t>(sps.fps);
    }
    xlog::logi("[%s]: video nalu, found sps&pps, sps_num={%d}, sps_len={%d}, pps_num={%d}, pps_len={%d}, width=%d,"
               "height=%d, fps=%d",
               where, spsCount, spsLength, ppsCount, ppsLength, record->width, record->height, record->fps);
    return true;
}

// The buffer grows but is not shrunk here, and growing may move it, so pointers into it do not
// survive a call.
void RtmpVideoParser::append(AvcFrameRecord* record, const uint8_t* bytes, size_t len) {
    const size_t needed = record->length + len;
    if (needed > record->buffer.size()) {
        record->buffer.resize(needed);
    }
    std::memcpy(record->buffer.data() + record->length, bytes, len);
    record->length = static_cast<uint32_t>(needed);
}

// The parameter sets go in once, in front of the access unit, when any of its slices is an IDR
// slice: a picture of several slices stays one picture with one set of parameters.
void RtmpVideoParser::parse_nalus(const uint8_t* p, size_t size, AvcFrameRecord* record) {
    // The whole units the tag holds, each behind its 4-byte length; a length past the tag ends it.
    size_t end = 0;
    size_t bytes = 0;
    bool idr = false;
    // The first pass checks the lengths and adds up the bytes, so the copying pass below needs no
    // checks. Whole units ahead of a bad length are still used.
    while (size - end >= 4) {
        const uint32_t n = readBe32(p + end);
        if (n == 0 || n > size - end - 4) {
            xlog::logw("[%s]: nalu length %u past the tag, %d bytes left", "RtmpVideoParser::parse_nalus", n,
                       static_cast<int>(size - end - 4));
            break;
        }
        idr = idr || (p[end + 4] & 31) == kIdrNalType;
        bytes += 4 + n;
        end += 4 + n;
    }
    if (end == 0) {
        return;
    }
    const size_t store = idr ? m_storeLength : 0;
    // The limit covers pending bytes too, and these are dropped along with the new ones.
    if (record->length + store + bytes > kMaxFrameBytes) {
        xlog::logw("[%s]: access unit too large, dropped", "RtmpVideoParser::parse_nalus");
        record->length = 0;
        return;
    }
    if (store > 0) {
        append(record, m_store, store);
    }
    for (size_t pos = 0; pos < end;) {
        const uint32_t n = readBe32(p + pos);
        const uint8_t* unit = p + pos + 4;
        append(record, kStartCode, 4);
        append(record, unit, n);
        const bool idrUnit = (unit[0] & 31) == kIdrNalType;
        record->frameType = idrUnit ? 1 : 3;
        if (idrUnit) {
            // Counts slices, not pictures: four IDR slices in one tag add 4.
            ++m_idrCount;
        }
        pos += 4 + n;
    }
}

} // namespace video
} // namespace kelo
