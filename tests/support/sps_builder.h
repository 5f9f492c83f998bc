// Hand-made H.264 sequence parameter sets for the tests: a bit writer, emulation prevention
// and an SPS whose fields a test chooses. Header-only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace kelo {
namespace test {

class BitWriter {
public:
    void bits(uint64_t value, int count)
    {
        for (int i = count - 1; i >= 0; --i)
            bit((value >> i) & 1u);
    }
    void bit(uint32_t value)
    {
        if (m_used == 0)
            m_bytes.push_back(0);
        if (value)
            m_bytes.back() |= static_cast<uint8_t>(0x80u >> m_used);
        m_used = (m_used + 1) % 8;
    }
    void ue(uint32_t value)
    {
        const uint64_t code = uint64_t{value} + 1;
        int length = 0;
        while ((code >> length) > 1)
            ++length;
        bits(0, length);
        bits(code, length + 1);
    }
    void se(int32_t value) { ue(value > 0 ? 2u * value - 1 : 2u * static_cast<uint32_t>(-value)); }
    // rbsp_trailing_bits
    void finish()
    {
        bit(1);
        while (m_used != 0)
            bit(0);
    }
    const std::vector<uint8_t>& bytes() const { return m_bytes; }

private:
    std::vector<uint8_t> m_bytes;
    int m_used = 0;
};

// The NAL unit of an RBSP: an emulation-prevention 03 after every 00 00 that precedes a byte
// of 00 to 03.
inline std::vector<uint8_t> escape(const std::vector<uint8_t>& rbsp)
{
    std::vector<uint8_t> nal;
    int zeros = 0;
    for (uint8_t byte : rbsp) {
        if (zeros >= 2 && byte <= 3) {
            nal.push_back(3);
            zeros = 0;
        }
        nal.push_back(byte);
        zeros = byte == 0 ? zeros + 1 : 0;
    }
    return nal;
}

inline bool containsEscape(const std::vector<uint8_t>& nal)
{
    for (size_t i = 2; i < nal.size(); ++i) {
        if (nal[i - 2] == 0 && nal[i - 1] == 0 && nal[i] == 3)
            return true;
    }
    return false;
}

struct Sps {
    uint8_t nalHeader = 0x67;
    uint32_t profile = 66;
    bool scalingLists = false;
    uint32_t pocType = 0;
    uint32_t pocCycle = 2;
    uint32_t chromaFormat = 1; // with profile 100
    uint32_t widthMbsMinus1 = 9;
    uint32_t heightUnitsMinus1 = 7;
    bool frameMbsOnly = true;
    bool cropping = false;
    uint32_t crop[4] = {0, 0, 0, 0}; // left, right, top, bottom
    bool vui = true;
    bool extendedSar = false;
    bool colour = false;
    bool timing = true;
    uint32_t numUnitsInTick = 1;
    uint32_t timeScale = 50;
    bool fixedFrameRate = true;
    uint32_t spsId = 0;
    uint32_t frameNumMinus4 = 0;
    uint32_t log2MaxPocLsbMinus4 = 2;
    uint32_t maxRefFrames = 1;
    uint32_t hrdCpbCount = 0;  // when > 0, NAL HRD parameters with this many CPBs (at most 2 coded)
    int64_t reorderFrames = -1; // when >= 0, a bitstream restriction with this max_num_reorder_frames
    uint32_t hugeUe = 0; // leading zeros of a broken Exp-Golomb code in place of the SPS id
    // With profile 100: when not empty, the first scaling list alone, with these delta_scale
    // values (the list ends where they end or where the scale comes to 0).
    std::vector<int32_t> scalingDeltas;
};

inline std::vector<uint8_t> build(const Sps& sps)
{
    BitWriter w;
    w.bits(sps.nalHeader, 8);
    w.bits(sps.profile, 8);
    w.bits(0, 8);  // constraint flags
    w.bits(30, 8); // level_idc
    if (sps.hugeUe > 0) {
        w.bits(0, static_cast<int>(sps.hugeUe));
        w.bits(0xffffffffu, 32);
        w.bits(0xffffffffu, 32);
    } else {
        w.ue(sps.spsId);
    }
    if (sps.profile == 100) {
        w.ue(sps.chromaFormat); // chroma_format_idc
        if (sps.chromaFormat == 3)
            w.bit(0); // separate_colour_plane_flag
        w.ue(0);
        w.ue(0);
        w.bit(0);
        w.bit(sps.scalingLists || !sps.scalingDeltas.empty());
        if (!sps.scalingDeltas.empty()) {
            w.bit(1);
            int32_t scale = 8;
            int coded = 0;
            for (int32_t delta : sps.scalingDeltas) {
                w.se(delta);
                ++coded;
                scale = static_cast<int32_t>((static_cast<int64_t>(scale) + delta) & 0xff);
                if (scale == 0)
                    break;
            }
            // A list that did not end early codes all 16 deltas: the rest keep the scale.
            for (; scale != 0 && coded < 16; ++coded)
                w.se(0);
            for (int i = 1; i < 8; ++i)
                w.bit(0);
        } else if (sps.scalingLists) {
            for (int i = 0; i < 8; ++i) {
                const bool present = i % 2 == 0;
                w.bit(present);
                if (!present)
                    continue;
                const int size = i < 6 ? 16 : 64;
                // A few deltas, then one that makes the next scale 0 and ends the list early.
                w.se(5);
                w.se(-3);
                w.se(size == 16 ? 7 : -2);
                w.se(-(8 + 5 - 3 + (size == 16 ? 7 : -2)));
            }
        }
    }
    w.ue(sps.frameNumMinus4);
    w.ue(sps.pocType);
    if (sps.pocType == 0) {
        w.ue(sps.log2MaxPocLsbMinus4);
    } else if (sps.pocType == 1) {
        w.bit(0);
        w.se(-1);
        w.se(2);
        w.ue(sps.pocCycle);
        for (uint32_t i = 0; i < sps.pocCycle && i < 4; ++i)
            w.se(static_cast<int32_t>(i) - 1);
    }
    w.ue(sps.maxRefFrames);
    w.bit(0); // gaps
    w.ue(sps.widthMbsMinus1);
    w.ue(sps.heightUnitsMinus1);
    w.bit(sps.frameMbsOnly);
    if (!sps.frameMbsOnly)
        w.bit(0); // mb_adaptive_frame_field_flag
    w.bit(1);     // direct_8x8_inference_flag
    w.bit(sps.cropping);
    if (sps.cropping) {
        for (uint32_t offset : sps.crop)
            w.ue(offset);
    }
    w.bit(sps.vui);
    if (sps.vui) {
        w.bit(sps.extendedSar);
        if (sps.extendedSar) {
            w.bits(255, 8);
            w.bits(4, 16);
            w.bits(3, 16);
        }
        w.bit(0); // overscan
        w.bit(sps.colour);
        if (sps.colour) {
            w.bits(5, 3);
            w.bit(0);
            w.bit(1);
            w.bits(0x010101, 24);
        }
        w.bit(0); // chroma_loc
        w.bit(sps.timing);
        if (sps.timing) {
            w.bits(sps.numUnitsInTick, 32);
            w.bits(sps.timeScale, 32);
            w.bit(sps.fixedFrameRate);
        }
        w.bit(sps.hrdCpbCount > 0); // nal_hrd
        if (sps.hrdCpbCount > 0) {
            w.ue(sps.hrdCpbCount - 1);
            w.bits(0x24, 8); // bit_rate_scale, cpb_size_scale
            for (uint32_t i = 0; i < sps.hrdCpbCount && i < 2; ++i) {
                w.ue(1000 * (i + 1)); // bit_rate_value_minus1
                w.ue(3000 * (i + 1)); // cpb_size_value_minus1
                w.bit(i % 2);         // cbr_flag
            }
            w.bits(0x5ad6b, 20); // four 5-bit lengths
        }
        w.bit(0); // vcl_hrd
        if (sps.hrdCpbCount > 0)
            w.bit(0); // low_delay_hrd_flag
        w.bit(0);     // pic_struct_present
        w.bit(sps.reorderFrames >= 0);
        if (sps.reorderFrames >= 0) {
            w.bit(1);  // motion_vectors_over_pic_boundaries_flag
            w.ue(2);   // max_bytes_per_pic_denom
            w.ue(1);   // max_bits_per_mb_denom
            w.ue(16);  // log2_max_mv_length_horizontal
            w.ue(16);  // log2_max_mv_length_vertical
            w.ue(static_cast<uint32_t>(sps.reorderFrames));
            w.ue(sps.maxRefFrames); // max_dec_frame_buffering
        }
    }
    w.finish();
    return escape(w.bytes());
}

} // namespace test
} // namespace kelo
