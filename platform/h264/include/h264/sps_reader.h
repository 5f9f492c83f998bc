// The fields of an H.264 sequence parameter set (ITU-T H.264 7.3.2.1.1 and E.1.1) that the
// libraries need: profile, level and bit depth, picture size and cropping, the picture order
// count fields, the VUI's description of the pictures (aspect ratio, range, colour, chroma
// siting), its timing information and the reordering depth of its bitstream restriction.
//
// A sequence parameter set comes from the network (an FLV configuration record) or from a file
// (a recorded piece), so the reader trusts nothing in it: it reads only the bytes it is given
// and refuses a set that ends early, an Exp-Golomb code longer than 32 bits, and any field
// outside the range H.264 gives it (seq_parameter_set_id, chroma_format_idc, delta_scale, the
// frame number and order count lengths, pic_order_cnt_type, the reference frame cycle and count,
// the HRD's CPB count). Nothing here throws, allocates beyond one copy of the unit, or keeps
// state between calls.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace kelo {
namespace h264 {

constexpr uint8_t kNalTypeSps = 7;

struct SpsFields {
    uint32_t profileIdc = 0;
    uint32_t constraintFlags = 0; // constraint_set0_flag in the top bit of the byte
    uint32_t levelIdc = 0;
    uint32_t spsId = 0; // seq_parameter_set_id, 0..31
    uint32_t chromaFormatIdc = 1; // 4:2:0 for the profiles that do not code it
    bool separateColourPlane = false;
    uint32_t bitDepthLuma = 8;   // bit_depth_luma_minus8 + 8 for the profiles that code it
    uint32_t bitDepthChroma = 8;
    uint32_t log2MaxFrameNum = 4;       // log2_max_frame_num_minus4 + 4, 4..16
    uint32_t picOrderCntType = 0;       // 0..2
    uint32_t log2MaxPicOrderCntLsb = 4; // with type 0: log2_max_pic_order_cnt_lsb_minus4 + 4, 4..16
    uint32_t maxNumRefFrames = 0;       // 0..16
    uint32_t widthInMbs = 0;       // pic_width_in_mbs_minus1 + 1
    uint32_t heightInMapUnits = 0; // pic_height_in_map_units_minus1 + 1
    bool frameMbsOnly = true;
    uint32_t cropLeft = 0;
    uint32_t cropRight = 0;
    uint32_t cropTop = 0;
    uint32_t cropBottom = 0;
    bool hasVui = false;
    // The VUI fields before the timing information, read only when present.
    bool hasAspectRatio = false; // aspect_ratio_info_present_flag
    uint32_t aspectRatioIdc = 0; // 255: sarWidth and sarHeight give it
    uint32_t sarWidth = 0;
    uint32_t sarHeight = 0;
    bool hasVideoSignalType = false;
    bool fullRange = false;
    bool hasColourDescription = false;
    uint32_t colourPrimaries = 2; // 2: unspecified
    uint32_t transferCharacteristics = 2;
    uint32_t matrixCoefficients = 2;
    bool hasChromaLocation = false;
    uint32_t chromaSampleLocTop = 0;
    bool hasTiming = false; // VUI timing_info_present_flag; the three fields below are read only then
    uint32_t numUnitsInTick = 0;
    uint32_t timeScale = 0;
    bool fixedFrameRate = false;
    // The rest of the VUI. A set that ends early or holds an HRD CPB count beyond 32 after the
    // timing fields is still read, with vuiCutShort set and no reorder information.
    bool vuiCutShort = false;
    bool hasReorderInfo = false;      // bitstream_restriction_flag with max_num_reorder_frames 0..16
    uint32_t maxNumReorderFrames = 0; // read only when hasReorderInfo
};

// The RBSP of a NAL unit: every 03 that follows 00 00 is dropped.
std::vector<uint8_t> removeEmulationBytes(const uint8_t* nal, size_t length);

// Reads an SPS NAL unit given from its header byte on, emulation-prevention bytes included, up to
// max_num_reorder_frames in the VUI. False (out untouched) for anything that is not a whole,
// decodable SPS up to the VUI timing information; the caller's bytes are never changed.
bool readSps(const uint8_t* nal, size_t length, SpsFields& out);

// The picture size in pixels once the crop is applied. Either may come out 0 or negative for a
// crop larger than the picture; the caller decides what it accepts.
struct PictureSize {
    int64_t width = 0;
    int64_t height = 0;
};
PictureSize croppedSize(const SpsFields& sps);

} // namespace h264
} // namespace kelo
