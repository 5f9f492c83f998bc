// The fields of an H.264 sequence parameter set (ITU-T H.264 7.3.2.1.1 and E.1.1) that the
// libraries need: picture size and cropping, and the VUI timing information.
//
// A sequence parameter set comes from the network (an FLV configuration record) or from a file
// (a recorded piece), so the reader trusts nothing in it: it reads only the bytes it is given
// and refuses a set that ends early, an Exp-Golomb code longer than 32 bits, and any field
// outside the range H.264 gives it (chroma_format_idc, delta_scale, pic_order_cnt_type, the
// reference frame cycle). Nothing here throws, allocates beyond one copy of the unit, or keeps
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
    uint32_t chromaFormatIdc = 1; // 4:2:0 for the profiles that do not code it
    bool separateColourPlane = false;
    uint32_t widthInMbs = 0;       // pic_width_in_mbs_minus1 + 1
    uint32_t heightInMapUnits = 0; // pic_height_in_map_units_minus1 + 1
    bool frameMbsOnly = true;
    uint32_t cropLeft = 0;
    uint32_t cropRight = 0;
    uint32_t cropTop = 0;
    uint32_t cropBottom = 0;
    bool hasVui = false;
    bool hasTiming = false; // VUI timing_info_present_flag; the three fields below are read only then
    uint32_t numUnitsInTick = 0;
    uint32_t timeScale = 0;
    bool fixedFrameRate = false;
};

// The RBSP of a NAL unit: every 03 that follows 00 00 is dropped.
std::vector<uint8_t> removeEmulationBytes(const uint8_t* nal, size_t length);

// Reads an SPS NAL unit given from its header byte on, emulation-prevention bytes included, up to
// and including the VUI timing information. False (out untouched) for anything that is not a
// whole, decodable SPS; the caller's bytes are never changed.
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
