#include "rtmp_video_parser.h"

#include <journal/xlog.h>

#include <cstring>

namespace kelo {
namespace video {
namespace {

constexpr uint8_t kStartCode[4] = {0, 0, 0, 1};
constexpr uint8_t kCodecAvc = 7;
constexpr uint8_t kFrameTypeInfo = 5;
constexpr uint8_t kNalIdr = 5;
constexpr uint8_t kNalSps = 7;
constexpr size_t kTagHeader = 5; // frame type and codec, packet type, composition time
constexpr uint32_t kMaxFrameBytes = 16 * 1024 * 1024;

// Reads bits from a byte range; every read past the end fails and stays failed.
class BitReader {
public:
    BitReader(const uint8_t* data, size_t size) : m_data(data), m_bits(size * 8) {}

    bool ok() const { return m_ok; }

    uint32_t bits(int count) {
        uint32_t value = 0;
        for (int i = 0; i < count; ++i) {
            if (m_pos >= m_bits) {
                m_ok = false;
                return 0;
            }
            value = (value << 1) | ((m_data[m_pos / 8] >> (7 - m_pos % 8)) & 1u);
            ++m_pos;
        }
        return value;
    }
    bool flag() { return bits(1) != 0; }

    // Exp-Golomb code; longer than 32 bits is malformed.
    uint32_t ue() {
        int zeros = 0;
        while (m_ok && bits(1) == 0) {
            if (++zeros > 31) {
                m_ok = false;
                return 0;
            }
        }
        if (!m_ok) {
            return 0;
        }
        return static_cast<uint32_t>((uint64_t(1) << zeros) - 1 + bits(zeros));
    }
    int32_t se() {
        const uint32_t code = ue();
        return (code & 1) != 0 ? static_cast<int32_t>((code + 1) / 2) : -static_cast<int32_t>(code / 2);
    }

private:
    const uint8_t* m_data;
    size_t m_bits;
    size_t m_pos = 0;
    bool m_ok = true;
};

void skipScalingList(BitReader& r, int size) {
    int last = 8;
    int next = 8;
    for (int j = 0; j < size && r.ok(); ++j) {
        if (next != 0) {
            next = (last + r.se() + 256) % 256;
        }
        last = next == 0 ? last : next;
    }
}

bool highProfile(uint32_t profile) {
    switch (profile) {
    case 100: case 110: case 122: case 244: case 44: case 83: case 86: case 118: case 128: case 138: case 139:
    case 134: case 135:
        return true;
    default:
        return false;
    }
}

uint32_t readBe32(const uint8_t* p) {
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}

} // namespace

bool h264_parse_sps(const uint8_t* nal, size_t size, SpsInfo* out) {
    if (nal == nullptr || size < 4 || out == nullptr) {
        return false;
    }
    std::vector<uint8_t> rbsp;
    rbsp.reserve(size);
    for (size_t i = 0; i < size; ++i) {
        if (i >= 2 && nal[i] == 3 && nal[i - 1] == 0 && nal[i - 2] == 0 && rbsp.size() >= 2 &&
            rbsp[rbsp.size() - 1] == 0 && rbsp[rbsp.size() - 2] == 0) {
            continue;
        }
        rbsp.push_back(nal[i]);
    }
    if ((rbsp[0] & 31) != kNalSps) {
        return false;
    }
    BitReader r(rbsp.data() + 1, rbsp.size() - 1);
    const uint32_t profile = r.bits(8);
    r.bits(8); // constraint flags
    r.bits(8); // level
    r.ue();    // seq_parameter_set_id
    uint32_t chromaFormat = 1;
    bool separateColourPlane = false;
    if (highProfile(profile)) {
        chromaFormat = r.ue();
        if (chromaFormat > 3) {
            return false;
        }
        if (chromaFormat == 3) {
            separateColourPlane = r.flag();
        }
        r.ue(); // bit_depth_luma_minus8
        r.ue(); // bit_depth_chroma_minus8
        r.flag(); // qpprime_y_zero_transform_bypass_flag
        if (r.flag()) { // seq_scaling_matrix_present_flag
            const int lists = chromaFormat != 3 ? 8 : 12;
            for (int i = 0; i < lists && r.ok(); ++i) {
                if (r.flag()) {
                    skipScalingList(r, i < 6 ? 16 : 64);
                }
            }
        }
    }
    r.ue(); // log2_max_frame_num_minus4
    const uint32_t pocType = r.ue();
    if (pocType == 0) {
        r.ue(); // log2_max_pic_order_cnt_lsb_minus4
    } else if (pocType == 1) {
        r.flag();
        r.se();
        r.se();
        const uint32_t cycle = r.ue();
        if (cycle > 255) {
            return false;
        }
        for (uint32_t i = 0; i < cycle && r.ok(); ++i) {
            r.se();
        }
    } else if (pocType != 2) {
        return false;
    }
    r.ue();   // max_num_ref_frames
    r.flag(); // gaps_in_frame_num_value_allowed_flag
    const uint32_t widthMbs = r.ue() + 1;
    const uint32_t heightUnits = r.ue() + 1;
    const bool frameMbsOnly = r.flag();
    if (!frameMbsOnly) {
        r.flag(); // mb_adaptive_frame_field_flag
    }
    r.flag(); // direct_8x8_inference_flag
    uint32_t cropLeft = 0, cropRight = 0, cropTop = 0, cropBottom = 0;
    if (r.flag()) {
        cropLeft = r.ue();
        cropRight = r.ue();
        cropTop = r.ue();
        cropBottom = r.ue();
    }
    uint32_t fps = 0;
    if (r.flag()) { // vui_parameters_present_flag
        if (r.flag()) { // aspect_ratio_info_present_flag
            if (r.bits(8) == 255) {
                r.bits(16);
                r.bits(16);
            }
        }
        if (r.flag()) { // overscan_info_present_flag
            r.flag();
        }
        if (r.flag()) { // video_signal_type_present_flag
            r.bits(3);
            r.flag();
            if (r.flag()) {
                r.bits(24);
            }
        }
        if (r.flag()) { // chroma_loc_info_present_flag
            r.ue();
            r.ue();
        }
        if (r.flag()) { // timing_info_present_flag
            const uint32_t tick = r.bits(32);
            const uint32_t scale = r.bits(32);
            const bool fixed = r.flag();
            if (tick != 0) {
                float rate = static_cast<float>(scale) / static_cast<float>(tick);
                uint32_t whole = rate > 255.0f ? 255u : static_cast<uint32_t>(rate);
                fps = fixed ? whole / 2 : whole;
            }
        }
    }
    if (!r.ok()) {
        return false;
    }
    const uint32_t chromaArray = separateColourPlane ? 0 : chromaFormat;
    const int64_t cropUnitX = chromaArray == 1 || chromaArray == 2 ? 2 : 1;
    const int64_t cropUnitY = (chromaArray == 1 ? 2 : 1) * (frameMbsOnly ? 1 : 2);
    const int64_t width = int64_t(widthMbs) * 16 - cropUnitX * (int64_t(cropLeft) + cropRight);
    const int64_t height = (frameMbsOnly ? 1 : 2) * int64_t(heightUnits) * 16 - cropUnitY * (int64_t(cropTop) + cropBottom);
    if (width <= 0 || height <= 0 || width > 65535 || height > 65535) {
        return false;
    }
    out->width = static_cast<int>(width);
    out->height = static_cast<int>(height);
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
    if (m_packetType > 1) {
        return;
    }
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
    m_version = p[0];
    m_profile = p[1];
    m_compatibility = p[2];
    m_level = p[3];
    m_spsCount = spsCount;
    m_ppsCount = ppsCount;
    std::memcpy(m_store, store, storeLength);
    m_storeLength = storeLength;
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

void RtmpVideoParser::append(AvcFrameRecord* record, const uint8_t* bytes, size_t len) {
    const size_t needed = record->length + len;
    if (needed > record->buffer.size()) {
        record->buffer.resize(needed);
    }
    std::memcpy(record->buffer.data() + record->length, bytes, len);
    record->length = static_cast<uint32_t>(needed);
}

void RtmpVideoParser::parse_nalus(const uint8_t* p, size_t size, AvcFrameRecord* record) {
    size_t pos = 0;
    while (size - pos >= 4) {
        const uint32_t n = readBe32(p + pos);
        if (n == 0 || n > size - pos - 4) {
            xlog::logw("[%s]: nalu length %u past the tag, %d bytes left", "RtmpVideoParser::parse_nalus", n,
                       static_cast<int>(size - pos - 4));
            break;
        }
        if (record->length + m_storeLength + 4 + n > kMaxFrameBytes) {
            xlog::logw("[%s]: access unit too large, dropped", "RtmpVideoParser::parse_nalus");
            record->length = 0;
            return;
        }
        const uint8_t* unit = p + pos + 4;
        const bool idr = (unit[0] & 31) == kNalIdr;
        if (idr && m_storeLength > 0) {
            append(record, m_store, m_storeLength);
        }
        append(record, kStartCode, 4);
        append(record, unit, n);
        record->frameType = idr ? 1 : 3;
        if (idr) {
            ++m_idrCount;
        }
        pos += 4 + n;
    }
}

} // namespace video
} // namespace kelo
