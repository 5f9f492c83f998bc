#include "h264/sps_reader.h"

namespace kelo {
namespace h264 {

namespace {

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

    bool flag() { return bit() != 0; }

    void skip(size_t count)
    {
        if (!m_ok || count > m_bits - m_pos) {
            m_ok = false;
            return;
        }
        m_pos += count;
    }

    // Exp-Golomb ue(v): zeros, a 1, then as many bits as zeros were counted. A code longer than
    // 32 bits fails.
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

    // se(v): k maps to ceil(k / 2), positive for odd k and negative for even k. Every ue(v) value
    // fits: the largest, 2^32 - 2, maps to -(2^31 - 1).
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

void readChromaAndScaling(BitReader& reader, SpsFields& sps)
{
    sps.chromaFormatIdc = reader.ue();
    if (sps.chromaFormatIdc > 3) {
        reader.fail();
        return;
    }
    if (sps.chromaFormatIdc == 3)
        sps.separateColourPlane = reader.flag();
    reader.ue();         // bit_depth_luma_minus8
    reader.ue();         // bit_depth_chroma_minus8
    reader.skip(1);      // qpprime_y_zero_transform_bypass_flag
    if (reader.flag()) { // seq_scaling_matrix_present_flag
        const int lists = sps.chromaFormatIdc != 3 ? 8 : 12;
        for (int i = 0; i < lists && reader.ok(); ++i) {
            if (reader.flag())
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
    } else if (type != 2) {
        reader.fail();
    }
}

void readFrameLayout(BitReader& reader, SpsFields& sps)
{
    reader.ue();    // max_num_ref_frames
    reader.skip(1); // gaps_in_frame_num_value_allowed_flag
    sps.widthInMbs = reader.ue() + 1;
    sps.heightInMapUnits = reader.ue() + 1;
    sps.frameMbsOnly = reader.flag();
    if (!sps.frameMbsOnly)
        reader.skip(1); // mb_adaptive_frame_field_flag
    reader.skip(1);     // direct_8x8_inference_flag
    if (reader.flag()) { // frame_cropping_flag
        sps.cropLeft = reader.ue();
        sps.cropRight = reader.ue();
        sps.cropTop = reader.ue();
        sps.cropBottom = reader.ue();
    }
}

// VUI fields up to timing_info_present_flag, then the timing fields when present.
void readTiming(BitReader& reader, SpsFields& sps)
{
    if (reader.flag()) { // aspect_ratio_info_present_flag
        constexpr uint32_t kExtendedSar = 255;
        if (reader.bits(8) == kExtendedSar)
            reader.skip(32); // sar_width, sar_height
    }
    if (reader.flag())  // overscan_info_present_flag
        reader.skip(1); // overscan_appropriate_flag
    if (reader.flag()) { // video_signal_type_present_flag
        reader.skip(4);  // video_format, video_full_range_flag
        if (reader.flag())
            reader.skip(24); // colour primaries, transfer, matrix
    }
    if (reader.flag()) { // chroma_loc_info_present_flag
        reader.ue();
        reader.ue();
    }
    sps.hasTiming = reader.flag();
    if (sps.hasTiming) {
        sps.numUnitsInTick = reader.bits(32);
        sps.timeScale = reader.bits(32);
        sps.fixedFrameRate = reader.flag();
    }
}

} // namespace

std::vector<uint8_t> removeEmulationBytes(const uint8_t* nal, size_t length)
{
    std::vector<uint8_t> rbsp;
    if (nal == nullptr)
        return rbsp;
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

bool readSps(const uint8_t* nal, size_t length, SpsFields& out)
{
    if (nal == nullptr || length == 0 || (nal[0] & 0x1f) != kNalTypeSps)
        return false;
    const std::vector<uint8_t> rbsp = removeEmulationBytes(nal, length);
    BitReader reader(rbsp.data(), rbsp.size());
    SpsFields sps;
    reader.skip(8); // NAL header
    sps.profileIdc = reader.bits(8);
    reader.skip(16); // constraint flags, level_idc
    reader.ue();     // seq_parameter_set_id
    if (hasChromaFields(sps.profileIdc))
        readChromaAndScaling(reader, sps);
    reader.ue(); // log2_max_frame_num_minus4
    skipPictureOrderCount(reader);
    readFrameLayout(reader, sps);
    sps.hasVui = reader.flag();
    if (sps.hasVui && reader.ok())
        readTiming(reader, sps);
    if (!reader.ok())
        return false;
    out = sps;
    return true;
}

PictureSize croppedSize(const SpsFields& sps)
{
    const uint32_t chromaArrayType = sps.separateColourPlane ? 0 : sps.chromaFormatIdc;
    const int64_t cropUnitX = chromaArrayType == 1 || chromaArrayType == 2 ? 2 : 1;
    const int64_t fieldFactor = sps.frameMbsOnly ? 1 : 2;
    const int64_t cropUnitY = (chromaArrayType == 1 ? 2 : 1) * fieldFactor;
    PictureSize size;
    size.width = int64_t{sps.widthInMbs} * 16 - cropUnitX * (int64_t{sps.cropLeft} + sps.cropRight);
    size.height = fieldFactor * int64_t{sps.heightInMapUnits} * 16 - cropUnitY * (int64_t{sps.cropTop} + sps.cropBottom);
    return size;
}

} // namespace h264
} // namespace kelo
