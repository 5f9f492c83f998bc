/*
 * Turns one escaped SPS NAL unit into an SpsFields. readSps strips the escape bytes, then passes
 * one BitReader and one local SpsFields through the helpers in syntax order, since each field
 * starts where the previous one ended and a value read wrongly shifts everything after it. Errors
 * are not returned by the helpers: they stick in the reader, and readSps tests ok() between
 * stages. A failure up to the VUI timing refuses the set, while a later one only drops the
 * reordering depth. croppedSize works afterwards on the finished fields alone.
 */
#include "h264/sps_reader.h"

#include "h264/bit_reader.h"

namespace kelo {
namespace h264 {

namespace {

// Says whether the chroma, bit depth and scaling fields are coded at all. A wrong answer here
// would make every later field start at the wrong bit.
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
    // The first delta applies to a scale of 8. Once nextScale becomes 0 no more deltas are coded,
    // so the remaining rounds consume no bits: a first delta of -8 gives (8 - 8 + 256) % 256 = 0
    // and ends the list after one code.
    int32_t lastScale = 8;
    int32_t nextScale = 8;
    for (int j = 0; j < size && reader.ok(); ++j) {
        if (nextScale != 0) {
            // delta_scale lies in -128..127 and the scale runs modulo 256.
            const int32_t delta = reader.se();
            // Checked before the addition because se() can return values near 2^31, which would
            // overflow the signed sum below.
            if (delta < -128 || delta > 127) {
                reader.fail();
                return;
            }
            // Adding 256 keeps the dividend positive, since lastScale is 1..255 here. From 8, a
            // delta of -100 gives 164, and another -100 gives 320 % 256 = 64.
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
    // separate_colour_plane_flag is coded only for 4:4:4.
    if (sps.chromaFormatIdc == 3)
        sps.separateColourPlane = reader.flag();
    // Kept as coded: a depth H.264 does not allow is the caller's to refuse.
    sps.bitDepthLuma = reader.ue() + 8;
    sps.bitDepthChroma = reader.ue() + 8;
    reader.skip(1);      // qpprime_y_zero_transform_bypass_flag
    if (reader.flag()) { // seq_scaling_matrix_present_flag
        // Six 4x4 lists come first, then two 8x8 lists, or six of them for 4:4:4. A list whose own
        // flag is clear takes no further bits.
        const int lists = sps.chromaFormatIdc != 3 ? 8 : 12;
        for (int i = 0; i < lists && reader.ok(); ++i) {
            if (reader.flag())
                skipScalingList(reader, i < 6 ? 16 : 64);
        }
    }
}

// Limits H.264 sets on the fields below (7.4.2.1.1 and E.2.1).
constexpr uint32_t kMaxSpsId = 31;
constexpr uint32_t kMaxLog2Minus4 = 12; // log2_max_frame_num, log2_max_pic_order_cnt_lsb: 4..16
constexpr uint32_t kMaxRefCycle = 255;
constexpr uint32_t kMaxDpbFrames = 16;
constexpr uint32_t kMaxCpbCount = 32;

// Only type 0 stores a length. Type 1 is stepped over to reach the next field, type 2 codes
// nothing more, and both leave log2MaxPicOrderCntLsb at its default of 4.
void readPictureOrderCount(BitReader& reader, SpsFields& sps)
{
    sps.picOrderCntType = reader.ue();
    if (sps.picOrderCntType == 0) {
        const uint32_t lsbMinus4 = reader.ue();
        if (lsbMinus4 > kMaxLog2Minus4) {
            reader.fail();
            return;
        }
        sps.log2MaxPicOrderCntLsb = lsbMinus4 + 4;
    } else if (sps.picOrderCntType == 1) {
        reader.skip(1); // delta_pic_order_always_zero_flag
        reader.se();    // offset_for_non_ref_pic
        reader.se();    // offset_for_top_to_bottom_field
        const uint32_t cycle = reader.ue();
        // Bounds the loop below, whose count comes straight from the stream.
        if (cycle > kMaxRefCycle) {
            reader.fail();
            return;
        }
        for (uint32_t i = 0; i < cycle && reader.ok(); ++i)
            reader.se(); // offset_for_ref_frame
    } else if (sps.picOrderCntType != 2) {
        reader.fail();
    }
}

void readFrameLayout(BitReader& reader, SpsFields& sps)
{
    sps.maxNumRefFrames = reader.ue();
    if (sps.maxNumRefFrames > kMaxDpbFrames) {
        reader.fail();
        return;
    }
    reader.skip(1); // gaps_in_frame_num_value_allowed_flag
    // The largest ue() value, 2^32 - 2, still fits in 32 bits after the 1 is added.
    sps.widthInMbs = reader.ue() + 1;
    sps.heightInMapUnits = reader.ue() + 1;
    sps.frameMbsOnly = reader.flag();
    if (!sps.frameMbsOnly)
        reader.skip(1); // mb_adaptive_frame_field_flag
    reader.skip(1);     // direct_8x8_inference_flag
    // The offsets are kept in crop units, not pixels, and are not compared with the picture size;
    // croppedSize converts them.
    if (reader.flag()) { // frame_cropping_flag
        sps.cropLeft = reader.ue();
        sps.cropRight = reader.ue();
        sps.cropTop = reader.ue();
        sps.cropBottom = reader.ue();
    }
}

constexpr uint32_t kExtendedSar = 255;

// VUI fields up to timing_info_present_flag, then the timing fields when present.
void readTiming(BitReader& reader, SpsFields& sps)
{
    // No ok() tests are needed in this function: after a failure flag() gives false and numbers
    // read as 0, so control falls through to the end and readSps discards the partly filled
    // fields.
    sps.hasAspectRatio = reader.flag();
    if (sps.hasAspectRatio) {
        sps.aspectRatioIdc = reader.bits(8);
        if (sps.aspectRatioIdc == kExtendedSar) {
            sps.sarWidth = reader.bits(16);
            sps.sarHeight = reader.bits(16);
        }
    }
    if (reader.flag())  // overscan_info_present_flag
        reader.skip(1); // overscan_appropriate_flag
    sps.hasVideoSignalType = reader.flag();
    if (sps.hasVideoSignalType) {
        reader.skip(3); // video_format
        sps.fullRange = reader.flag();
        sps.hasColourDescription = reader.flag();
        if (sps.hasColourDescription) {
            sps.colourPrimaries = reader.bits(8);
            sps.transferCharacteristics = reader.bits(8);
            sps.matrixCoefficients = reader.bits(8);
        }
    }
    sps.hasChromaLocation = reader.flag();
    if (sps.hasChromaLocation) {
        sps.chromaSampleLocTop = reader.ue();
        reader.ue(); // chroma_sample_loc_type_bottom_field
    }
    sps.hasTiming = reader.flag();
    if (sps.hasTiming) {
        sps.numUnitsInTick = reader.bits(32);
        sps.timeScale = reader.bits(32);
        sps.fixedFrameRate = reader.flag();
    }
}

void skipHrdParameters(BitReader& reader)
{
    const uint32_t cpbCountMinus1 = reader.ue();
    // The coded value is one less than the count, so 31 (32 CPBs) passes and 32 is refused.
    if (cpbCountMinus1 >= kMaxCpbCount) {
        reader.fail();
        return;
    }
    reader.skip(8); // bit_rate_scale, cpb_size_scale
    for (uint32_t i = 0; i <= cpbCountMinus1 && reader.ok(); ++i) {
        reader.ue();    // bit_rate_value_minus1
        reader.ue();    // cpb_size_value_minus1
        reader.skip(1); // cbr_flag
    }
    // Four fields of five bits each.
    reader.skip(20); // the delay and offset field lengths, time_offset_length
}

// The VUI after the timing fields: HRD parameters stepped over, then the bitstream restriction
// as far as max_num_reorder_frames. The caller tells a failed read from a whole one.
void readRestriction(BitReader& reader, SpsFields& sps)
{
    const bool nalHrd = reader.flag();
    if (nalHrd)
        skipHrdParameters(reader);
    const bool vclHrd = reader.ok() && reader.flag();
    if (vclHrd)
        skipHrdParameters(reader);
    // Coded once, after both HRD blocks, when at least one of them is present.
    if (nalHrd || vclHrd)
        reader.skip(1); // low_delay_hrd_flag
    reader.skip(1);     // pic_struct_present_flag
    // A read past the end also gives false and returns here, so only ok() tells it from a clear
    // flag.
    if (!reader.flag()) // bitstream_restriction_flag
        return;
    reader.skip(1); // motion_vectors_over_pic_boundaries_flag
    reader.ue();    // max_bytes_per_pic_denom
    reader.ue();    // max_bits_per_mb_denom
    reader.ue();    // log2_max_mv_length_horizontal
    reader.ue();    // log2_max_mv_length_vertical
    // A failed ue() returns 0, which would look like a real depth of 0; hence the ok() test before
    // the value is stored.
    const uint32_t reorder = reader.ue();
    // A depth beyond the largest picture buffer is not believed; the stream is read as if it
    // gave none.
    if (reader.ok() && reorder <= kMaxDpbFrames) {
        sps.hasReorderInfo = true;
        sps.maxNumReorderFrames = reorder;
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
        // The count restarts after a dropped byte, so in 00 00 03 03 only the first 03 goes, while
        // 00 00 03 00 00 03 loses both.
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
    // The low five bits of the header hold the unit type: 0x67 gives 7 and is accepted, 0x68 gives
    // 8 and is not.
    if (nal == nullptr || length == 0 || (nal[0] & 0x1f) != kNalTypeSps)
        return false;
    const std::vector<uint8_t> rbsp = removeEmulationBytes(nal, length);
    // The reader only points into rbsp, so rbsp has to outlive it.
    BitReader reader(rbsp.data(), rbsp.size());
    SpsFields sps;
    reader.skip(8); // NAL header
    sps.profileIdc = reader.bits(8);
    sps.constraintFlags = reader.bits(8);
    sps.levelIdc = reader.bits(8);
    sps.spsId = reader.ue();
    if (sps.spsId > kMaxSpsId)
        reader.fail();
    if (reader.ok() && hasChromaFields(sps.profileIdc))
        readChromaAndScaling(reader, sps);
    // After an earlier failure this reads as 0 and passes the range check; the sticky error still
    // refuses the set further down.
    const uint32_t frameNumMinus4 = reader.ue();
    if (frameNumMinus4 > kMaxLog2Minus4)
        reader.fail();
    sps.log2MaxFrameNum = frameNumMinus4 + 4;
    if (reader.ok())
        readPictureOrderCount(reader, sps);
    if (reader.ok())
        readFrameLayout(reader, sps);
    sps.hasVui = reader.flag();
    if (sps.hasVui && reader.ok())
        readTiming(reader, sps);
    // The dividing point: a failure before here returns false with out untouched.
    if (!reader.ok())
        return false;
    if (sps.hasVui) {
        // Everything up to the timing fields is whole; a set cut short or broken after them keeps
        // those fields and says so.
        readRestriction(reader, sps);
        if (!reader.ok()) {
            // Separates a broken tail from an intact VUI that gives no depth, or one above 16.
            sps.vuiCutShort = true;
            sps.hasReorderInfo = false;
            sps.maxNumReorderFrames = 0;
        }
    }
    // Replaces the whole struct, so a reused one keeps nothing from an earlier set.
    out = sps;
    return true;
}

PictureSize croppedSize(const SpsFields& sps)
{
    // Separately coded planes are cropped like monochrome, in single columns.
    const uint32_t chromaArrayType = sps.separateColourPlane ? 0 : sps.chromaFormatIdc;
    const int64_t cropUnitX = chromaArrayType == 1 || chromaArrayType == 2 ? 2 : 1;
    // Without frame_mbs_only a map unit spans two macroblock rows, and vertical crop units double
    // too. With 34 map units, 4:2:0 and a bottom crop of 2, the height is 2 * 34 * 16 - 4 * 2 =
    // 1080.
    const int64_t fieldFactor = sps.frameMbsOnly ? 1 : 2;
    const int64_t cropUnitY = (chromaArrayType == 1 ? 2 : 1) * fieldFactor;
    PictureSize size;
    // 64-bit arithmetic lets an oversized crop come out negative instead of wrapping: 10
    // macroblocks with a left crop of 100 in 4:2:0 give 160 - 200 = -40.
    size.width = int64_t{sps.widthInMbs} * 16 - cropUnitX * (int64_t{sps.cropLeft} + sps.cropRight);
    size.height = fieldFactor * int64_t{sps.heightInMapUnits} * 16 - cropUnitY * (int64_t{sps.cropTop} + sps.cropBottom);
    return size;
}

} // namespace h264
} // namespace kelo
