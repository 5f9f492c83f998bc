// The presentation order the publisher works out from a stream in decoding order: hand-made
// parameter sets and slice headers with B-frames, a picture order count that wraps, a stream
// without reordering, and units that cannot be read.
#include "h264_picture_order.h"

#include "support/sps_builder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kelo {
namespace video {
namespace picture_order_test {

using Bytes = std::vector<uint8_t>;
using kelo::test::BitWriter;

// Main profile, 4-bit frame numbers and order count (it wraps every 16), 25 frames a second,
// and, when reorder >= 0, up to that many pictures shown after pictures decoded later.
Bytes sps(uint32_t pocType, int reorder) {
    BitWriter w;
    w.bits(0x67, 8);
    w.bits(77, 8);
    w.bits(0, 8);
    w.bits(30, 8);
    w.ue(0);       // seq_parameter_set_id
    w.ue(0);       // log2_max_frame_num_minus4
    w.ue(pocType); // pic_order_cnt_type
    if (pocType == 0) {
        w.ue(0); // log2_max_pic_order_cnt_lsb_minus4
    }
    w.ue(3);  // max_num_ref_frames
    w.bit(0); // gaps_in_frame_num_value_allowed_flag
    w.ue(19); // 320 x 240
    w.ue(14);
    w.bit(1); // frame_mbs_only_flag
    w.bit(1); // direct_8x8_inference_flag
    w.bit(0); // frame_cropping_flag
    w.bit(1); // vui_parameters_present_flag
    w.bits(0, 4); // aspect ratio, overscan, video signal, chroma location
    w.bit(1);     // timing_info_present_flag
    w.bits(1, 32);
    w.bits(50, 32);
    w.bit(1);
    w.bits(0, 3); // no HRD, pic_struct_present_flag
    w.bit(reorder >= 0 ? 1 : 0);
    if (reorder >= 0) {
        w.bit(1);
        w.ue(0);
        w.ue(0);
        w.ue(16);
        w.ue(16);
        w.ue(static_cast<uint32_t>(reorder)); // max_num_reorder_frames
        w.ue(3);
    }
    w.finish();
    return kelo::test::escape(w.bytes());
}

Bytes pps() {
    BitWriter w;
    w.bits(0x68, 8);
    w.ue(0);  // pic_parameter_set_id
    w.ue(0);  // seq_parameter_set_id
    w.bit(0); // entropy_coding_mode_flag
    w.bit(0); // bottom_field_pic_order_in_frame_present_flag
    w.ue(0);  // num_slice_groups_minus1
    w.finish();
    return kelo::test::escape(w.bytes());
}

enum class Slice { Idr, P, B };

// The start of a slice: its header as far as the order count, then some macroblock bytes.
Bytes slice(Slice kind, uint32_t frameNum, uint32_t pocLsb, uint32_t ppsId = 0) {
    BitWriter w;
    w.bits(kind == Slice::Idr ? 0x65 : kind == Slice::P ? 0x41 : 0x01, 8); // B-frames are not references
    w.ue(0);                                                               // first_mb_in_slice
    w.ue(kind == Slice::Idr ? 7 : kind == Slice::P ? 5 : 6);
    w.ue(ppsId);
    w.bits(frameNum & 15, 4);
    if (kind == Slice::Idr) {
        w.ue(0); // idr_pic_id
    }
    w.bits(pocLsb & 15, 4);
    w.bits(0x5a5a5a, 24);
    w.finish();
    return kelo::test::escape(w.bytes());
}

Bytes annexB(const std::vector<Bytes>& units) {
    Bytes out;
    for (const Bytes& unit : units) {
        out.insert(out.end(), {0, 0, 0, 1});
        out.insert(out.end(), unit.begin(), unit.end());
    }
    return out;
}

int next(H264PictureOrder& order, const Bytes& au) {
    const H264PictureOrder::Picture picture = order.next(au.data(), au.size());
    return picture.valid ? picture.compositionFrames : -1;
}

// I P B B groups of three shown in the order of their counts (two per frame), over a count that
// wraps: each picture's decoding slot plus its offset is its place in display order, 2 frames
// of reordering ahead.
TEST(PictureOrderTest, BFramesAreShownInCountOrderAcrossTheWrap) {
    struct Step {
        Slice kind;
        uint32_t poc;
        int shown; // display slot
    };
    const Step steps[] = {
        {Slice::Idr, 0, 0}, {Slice::P, 6, 3},  {Slice::B, 2, 1},  {Slice::B, 4, 2},
        {Slice::P, 12, 6},  {Slice::B, 8, 4},  {Slice::B, 10, 5}, {Slice::P, 18, 9},
        {Slice::B, 14, 7},  {Slice::B, 16, 8}, {Slice::P, 24, 12}, {Slice::B, 20, 10},
        {Slice::B, 22, 11},
    };
    H264PictureOrder order;
    uint32_t frameNum = 0;
    for (size_t i = 0; i < std::size(steps); ++i) {
        const Step& s = steps[i];
        std::vector<Bytes> units;
        if (i == 0) {
            units = {sps(0, 2), pps()};
        }
        units.push_back(slice(s.kind, frameNum, s.poc));
        if (s.kind != Slice::B) {
            ++frameNum;
        }
        EXPECT_EQ(next(order, annexB(units)), s.shown - static_cast<int>(i) + 2) << "picture " << i;
    }
    EXPECT_DOUBLE_EQ(order.frameDurationMs(), 40.0);

    // A new IDR picture starts the count again.
    EXPECT_EQ(next(order, annexB({slice(Slice::Idr, 0, 0)})), 2);
    EXPECT_EQ(next(order, annexB({slice(Slice::P, 1, 6)})), 4);
}

// Without reordering every picture is shown in its decoding slot: type 2 counts, and type 0
// counts that only grow when the SPS says nothing of reordering get one steady offset.
TEST(PictureOrderTest, StreamsWithoutReorderingKeepOneOffset) {
    const struct {
        const char* name;
        uint32_t pocType;
        int reorder;
        int offset;
    } cases[] = {
        {"count type 2", 2, -1, 0},
        {"count type 0, no reordering", 0, 0, 0},
        {"count type 0, reordering not given", 0, -1, 3}, // as many as the reference frames
    };
    for (const auto& c : cases) {
        H264PictureOrder order;
        EXPECT_EQ(next(order, annexB({sps(c.pocType, c.reorder), pps(), slice(Slice::Idr, 0, 0)})), c.offset)
            << c.name;
        for (uint32_t i = 1; i < 20; ++i) {
            EXPECT_EQ(next(order, annexB({slice(Slice::P, i, 2 * i)})), c.offset) << c.name << ", picture " << i;
        }
    }
}

// Units that cannot be read give no picture and leave the order as it was.
TEST(PictureOrderTest, UnreadableUnitsGiveNoPicture) {
    const Bytes goodSps = sps(0, 2);
    const Bytes cutSps(goodSps.begin(), goodSps.begin() + 6);
    const Bytes cutVui(goodSps.begin(), goodSps.end() - 2);
    const Bytes cutSlice = {0x65, 0x88};
    const struct {
        const char* name;
        Bytes au;
    } cases[] = {
        {"nothing", {}},
        {"start codes only", {0, 0, 0, 1, 0, 0, 1}},
        {"no start code", {0x65, 0x88, 0x84, 0x00}},
        {"slice before any parameter set", annexB({slice(Slice::Idr, 0, 0)})},
        {"slice of an unknown PPS", annexB({goodSps, pps(), slice(Slice::Idr, 0, 0, 5)})},
        {"SPS cut short", annexB({cutSps, pps(), slice(Slice::Idr, 0, 0)})},
        {"SPS cut short in its reordering depth", annexB({cutVui, pps(), slice(Slice::Idr, 0, 0)})},
        {"slice header cut short", annexB({goodSps, pps(), cutSlice})},
        {"one-byte slice", annexB({goodSps, pps(), Bytes{0x65}})},
        {"parameter sets alone", annexB({goodSps, pps()})},
    };
    for (const auto& c : cases) {
        H264PictureOrder order;
        EXPECT_EQ(next(order, c.au), -1) << c.name;
    }
    // After unreadable units a readable stream is followed as usual.
    H264PictureOrder order;
    next(order, cases[5].au);
    EXPECT_EQ(next(order, annexB({goodSps, pps(), slice(Slice::Idr, 0, 0)})), 2);
    EXPECT_EQ(next(order, annexB({slice(Slice::P, 1, 6)})), 4);
    EXPECT_EQ(next(order, annexB({slice(Slice::B, 2, 2)})), 1);
}

}  // namespace picture_order_test
} // namespace video
} // namespace kelo
