#include "sps_parser.h"

#include <cstdint>

namespace kelo {
namespace video {

namespace {

constexpr int kNalTypeSps = 7;

// Reads bits MSB first; once a read runs past the end every later read fails too.
class BitReader {
public:
    BitReader(const uint8_t* data, size_t size) : m_data(data), m_bits(size * 8) {}

    bool ok() const { return m_ok; }
    void fail() { m_ok = false; }

    uint32_t bits(int count)
    {
        uint32_t value = 0;
        for (int i = 0; i < count; ++i)
            value = (value << 1) | bit();
        return value;
    }

    uint32_t bit()
    {
        if (!m_ok || m_pos >= m_bits) {
            m_ok = false;
            return 0;
        }
        const uint32_t value = (m_data[m_pos / 8] >> (7 - m_pos % 8)) & 1u;
        ++m_pos;
        return value;
    }

    void skip(size_t count)
    {
        if (!m_ok || count > m_bits - m_pos) {
            m_ok = false;
            return;
        }
        m_pos += count;
    }

    // Exp-Golomb ue(v): zeros, a 1, then as many bits as zeros were counted.
    uint32_t ue()
    {
        int zeros = 0;
        while (m_ok && bit() == 0) {
            if (++zeros > 31) {
                m_ok = false;
                return 0;
            }
        }
        if (!m_ok)
            return 0;
        const uint64_t value = (uint64_t{1} << zeros) - 1 + bits(zeros);
        return m_ok ? static_cast<uint32_t>(value) : 0;
    }

    // se(v): k maps to ceil(k / 2), positive for odd k and negative for even k.
    int32_t se()
    {
        const uint32_t k = ue();
        const int64_t magnitude = (static_cast<int64_t>(k) + 1) / 2;
        return static_cast<int32_t>((k & 1u) ? magnitude : -magnitude);
    }

private:
    const uint8_t* m_data;
    size_t m_bits;
    size_t m_pos = 0;
    bool m_ok = true;
};

bool hasChromaFields(uint32_t profileIdc)
{
    switch (profileIdc) {
    case 100: case 110: case 122: case 244: case 44: case 83: case 86:
    case 118: case 128: case 138: case 139: case 134: case 135: case 144:
        return true;
    default:
        return false;
    }
}

// Steps over one scaling_list() of the given size (7.3.2.1.1.1).
void skipScalingList(BitReader& reader, int size)
{
    int32_t lastScale = 8;
    int32_t nextScale = 8;
    for (int j = 0; j < size && reader.ok(); ++j) {
        if (nextScale != 0) {
            // delta_scale lies in -128..127 and the scale runs modulo 256.
            const int32_t delta = reader.se();
            if (delta < -128 || delta > 127) {
                reader.fail();
                return;
            }
            nextScale = (lastScale + delta + 256) % 256;
        }
        if (nextScale != 0)
            lastScale = nextScale;
    }
}

void skipChromaAndScaling(BitReader& reader)
{
    const uint32_t chromaFormatIdc = reader.ue();
    if (chromaFormatIdc == 3)
        reader.skip(1); // separate_colour_plane_flag
    reader.ue();        // bit_depth_luma_minus8
    reader.ue();        // bit_depth_chroma_minus8
    reader.skip(1);     // qpprime_y_zero_transform_bypass_flag
    if (reader.bit()) { // seq_scaling_matrix_present_flag
        const int lists = chromaFormatIdc != 3 ? 8 : 12;
        for (int i = 0; i < lists && reader.ok(); ++i) {
            if (reader.bit())
                skipScalingList(reader, i < 6 ? 16 : 64);
        }
    }
}

void skipPictureOrderCount(BitReader& reader)
{
    const uint32_t type = reader.ue();
    if (type == 0) {
        reader.ue(); // log2_max_pic_order_cnt_lsb_minus4
    } else if (type == 1) {
        reader.skip(1); // delta_pic_order_always_zero_flag
        reader.se();    // offset_for_non_ref_pic
        reader.se();    // offset_for_top_to_bottom_field
        const uint32_t cycle = reader.ue();
        // H.264 allows at most 255 entries; a larger count is a broken SPS.
        if (cycle > 255) {
            reader.fail();
            return;
        }
        for (uint32_t i = 0; i < cycle && reader.ok(); ++i)
            reader.se(); // offset_for_ref_frame
    }
}

// Everything between the frame size fields and vui_parameters_present_flag.
void skipFrameLayout(BitReader& reader)
{
    reader.ue();    // max_num_ref_frames
    reader.skip(1); // gaps_in_frame_num_value_allowed_flag
    reader.ue();    // pic_width_in_mbs_minus1
    reader.ue();    // pic_height_in_map_units_minus1
    if (!reader.bit())
        reader.skip(1); // mb_adaptive_frame_field_flag
    reader.skip(1);     // direct_8x8_inference_flag
    if (reader.bit()) { // frame_cropping_flag
        for (int i = 0; i < 4; ++i)
            reader.ue();
    }
}

// VUI fields up to timing_info_present_flag; false when there is no timing information.
bool reachTimingInfo(BitReader& reader)
{
    if (reader.bit()) { // aspect_ratio_info_present_flag
        constexpr uint32_t kExtendedSar = 255;
        if (reader.bits(8) == kExtendedSar)
            reader.skip(32); // sar_width, sar_height
    }
    if (reader.bit())   // overscan_info_present_flag
        reader.skip(1); // overscan_appropriate_flag
    if (reader.bit()) { // video_signal_type_present_flag
        reader.skip(4); // video_format, video_full_range_flag
        if (reader.bit())
            reader.skip(24); // colour primaries, transfer, matrix
    }
    if (reader.bit()) { // chroma_loc_info_present_flag
        reader.ue();
        reader.ue();
    }
    return reader.bit() != 0; // timing_info_present_flag
}

} // namespace

std::vector<uint8_t> SpsParser::removeEmulationBytes(const uint8_t* nal, size_t length)
{
    std::vector<uint8_t> rbsp;
    rbsp.reserve(length);
    int zeros = 0;
    for (size_t i = 0; i < length; ++i) {
        if (zeros >= 2 && nal[i] == 0x03) {
            zeros = 0;
            continue;
        }
        rbsp.push_back(nal[i]);
        zeros = nal[i] == 0 ? zeros + 1 : 0;
    }
    return rbsp;
}

int SpsParser::decodeSps(const std::vector<uint8_t>& rbsp)
{
    if (rbsp.empty() || (rbsp[0] & 0x1f) != kNalTypeSps)
        return kMalformed;
    BitReader reader(rbsp.data(), rbsp.size());
    reader.skip(8); // NAL header
    const uint32_t profileIdc = reader.bits(8);
    reader.skip(16); // constraint flags, level_idc
    reader.ue();     // seq_parameter_set_id
    if (hasChromaFields(profileIdc))
        skipChromaAndScaling(reader);
    reader.ue(); // log2_max_frame_num_minus4
    skipPictureOrderCount(reader);
    skipFrameLayout(reader);
    const bool hasVui = reader.bit() != 0;
    if (!reader.ok())
        return kMalformed;
    if (!hasVui)
        return 0;
    const bool hasTiming = reachTimingInfo(reader);
    if (!reader.ok())
        return kMalformed;
    if (!hasTiming)
        return 0;
    const uint32_t numUnitsInTick = reader.bits(32);
    const uint32_t timeScale = reader.bits(32);
    reader.skip(1); // fixed_frame_rate_flag: the rate is one frame per two ticks either way
    if (!reader.ok())
        return kMalformed;
    if (numUnitsInTick == 0)
        return 0;
    const uint64_t fps = uint64_t{timeScale} / (uint64_t{2} * numUnitsInTick);
    return fps > INT32_MAX ? INT32_MAX : static_cast<int>(fps);
}

int SpsParser::getFps(const uint8_t* nal, size_t length)
{
    if (nal == nullptr || length == 0)
        return kMalformed;
    return decodeSps(removeEmulationBytes(nal, length));
}

} // namespace video
} // namespace kelo
