// The SPS reader on hand-made sequence parameter sets: the fields it returns, and the broken
// sets (from a network peer or a damaged file) that it must refuse without reading past them.
#include <h264/sps_reader.h>

#include "support/sps_builder.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <functional>
#include <vector>

namespace kelo {
namespace {

using Bytes = std::vector<uint8_t>;
using test::Sps;

Sps with(const std::function<void(Sps&)>& change)
{
    Sps sps;
    change(sps);
    return sps;
}

bool read(const Bytes& nal, h264::SpsFields& fields) { return h264::readSps(nal.data(), nal.size(), fields); }

TEST(SpsReader, FieldsAndCroppedPictureSize)
{
    struct Case {
        const char* name;
        Sps sps;
        int64_t width;
        int64_t height;
    };
    const Case cases[] = {
        {"10 x 8 macroblocks", Sps{}, 160, 128},
        {"4:2:0 crops in pairs of rows and columns", with([](Sps& s) {
             s.cropping = true;
             s.crop[1] = 3; // right
             s.crop[3] = 4; // bottom
         }), 154, 120},
        {"interlaced: map units are field pairs, the crop counts in four rows", with([](Sps& s) {
             s.frameMbsOnly = false;
             s.heightUnitsMinus1 = 33;
             s.widthMbsMinus1 = 119;
             s.cropping = true;
             s.crop[3] = 2;
         }), 1920, 1080},
        {"4:4:4 crops single rows and columns", with([](Sps& s) {
             s.profile = 100;
             s.chromaFormat = 3;
             s.cropping = true;
             s.crop[0] = 1;
             s.crop[2] = 3;
         }), 159, 125},
        {"crop larger than the picture is left to the caller", with([](Sps& s) {
             s.cropping = true;
             s.crop[0] = 100;
         }), -40, 128},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        h264::SpsFields fields;
        ASSERT_TRUE(read(test::build(c.sps), fields));
        EXPECT_EQ(fields.profileIdc, c.sps.profile);
        const h264::PictureSize size = h264::croppedSize(fields);
        EXPECT_EQ(size.width, c.width);
        EXPECT_EQ(size.height, c.height);
    }
}

// The VUI fields before the timing information: what a reader needs to describe the pictures
// without decoding them.
TEST(SpsReader, PictureDescriptionBeforeTheTiming)
{
    h264::SpsFields plain;
    ASSERT_TRUE(read(test::build(Sps{}), plain));
    EXPECT_EQ(plain.levelIdc, 30u);
    EXPECT_EQ(plain.bitDepthLuma, 8u);
    EXPECT_FALSE(plain.hasAspectRatio);
    EXPECT_FALSE(plain.hasVideoSignalType);
    EXPECT_FALSE(plain.hasColourDescription);

    h264::SpsFields described;
    ASSERT_TRUE(read(test::build(with([](Sps& s) {
                         s.extendedSar = true;
                         s.colour = true;
                     })),
                     described));
    EXPECT_TRUE(described.hasAspectRatio);
    EXPECT_EQ(described.aspectRatioIdc, 255u);
    EXPECT_EQ(described.sarWidth, 4u);
    EXPECT_EQ(described.sarHeight, 3u);
    EXPECT_TRUE(described.hasVideoSignalType);
    EXPECT_FALSE(described.fullRange);
    EXPECT_TRUE(described.hasColourDescription);
    EXPECT_EQ(described.colourPrimaries, 1u);
    EXPECT_EQ(described.transferCharacteristics, 1u);
    EXPECT_EQ(described.matrixCoefficients, 1u);
    // The timing after them is still where it was.
    EXPECT_TRUE(described.hasTiming);
    EXPECT_EQ(described.timeScale, 50u);
}

TEST(SpsReader, TimingInformation)
{
    h264::SpsFields fields;
    ASSERT_TRUE(read(test::build(with([](Sps& s) {
                         s.numUnitsInTick = 1001;
                         s.timeScale = 60000;
                         s.fixedFrameRate = false;
                         s.extendedSar = true;
                         s.colour = true;
                     })),
                     fields));
    EXPECT_TRUE(fields.hasVui);
    EXPECT_TRUE(fields.hasTiming);
    EXPECT_EQ(fields.numUnitsInTick, 1001u);
    EXPECT_EQ(fields.timeScale, 60000u);
    EXPECT_FALSE(fields.fixedFrameRate);

    ASSERT_TRUE(read(test::build(with([](Sps& s) { s.timing = false; })), fields));
    EXPECT_TRUE(fields.hasVui);
    EXPECT_FALSE(fields.hasTiming);
    ASSERT_TRUE(read(test::build(with([](Sps& s) { s.vui = false; })), fields));
    EXPECT_FALSE(fields.hasVui);
    EXPECT_FALSE(fields.hasTiming);
}

// The fields that place pictures in display order: the order count kind and lengths, the
// reference frames and the reordering depth of the VUI. A VUI broken after its timing fields
// keeps the set and drops the depth.
TEST(SpsReader, PictureOrderFields)
{
    struct Case {
        const char* name;
        Sps sps;
        size_t cutBytes; // taken off the end of the unit
        uint32_t log2MaxPicOrderCntLsb;
        bool hasReorderInfo;
        uint32_t reorder;
        bool vuiCutShort;
    };
    const Case cases[] = {
        {"type 0, VUI without reordering depth", Sps{}, 0, 6, false, 0, false},
        {"type 0, depth 2 after NAL HRD parameters", with([](Sps& s) {
             s.spsId = 31;
             s.frameNumMinus4 = 12;
             s.log2MaxPocLsbMinus4 = 12;
             s.maxRefFrames = 16;
             s.hrdCpbCount = 2;
             s.reorderFrames = 2;
         }), 0, 16, true, 2, false},
        {"type 1, depth 0", with([](Sps& s) {
             s.pocType = 1;
             s.reorderFrames = 0;
         }), 0, 4, true, 0, false},
        {"type 2, depth 16 with 2 CPBs", with([](Sps& s) {
             s.pocType = 2;
             s.hrdCpbCount = 2;
             s.reorderFrames = 16;
         }), 0, 4, true, 16, false},
        {"type 2, no VUI", with([](Sps& s) {
             s.pocType = 2;
             s.vui = false;
         }), 0, 4, false, 0, false},
        {"depth beyond the largest picture buffer", with([](Sps& s) { s.reorderFrames = 17; }), 0, 6, false, 0, false},
        {"VUI cut short in the bitstream restriction", with([](Sps& s) { s.reorderFrames = 2; }), 2, 6, false, 0, true},
        {"VUI cut short in the HRD parameters", with([](Sps& s) { s.hrdCpbCount = 1; }), 5, 6, false, 0, true},
        {"HRD with 33 CPBs", with([](Sps& s) {
             s.hrdCpbCount = 33;
             s.reorderFrames = 1;
         }), 0, 6, false, 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes nal = test::build(c.sps);
        ASSERT_GT(nal.size(), c.cutBytes);
        nal.resize(nal.size() - c.cutBytes);
        h264::SpsFields fields;
        ASSERT_TRUE(read(nal, fields));
        EXPECT_EQ(fields.spsId, c.sps.spsId);
        EXPECT_EQ(fields.log2MaxFrameNum, c.sps.frameNumMinus4 + 4);
        EXPECT_EQ(fields.picOrderCntType, c.sps.pocType);
        EXPECT_EQ(fields.log2MaxPicOrderCntLsb, c.log2MaxPicOrderCntLsb);
        EXPECT_EQ(fields.maxNumRefFrames, c.sps.maxRefFrames);
        EXPECT_EQ(fields.hasReorderInfo, c.hasReorderInfo);
        EXPECT_EQ(fields.maxNumReorderFrames, c.reorder);
        EXPECT_EQ(fields.vuiCutShort, c.vuiCutShort);
        // Whatever follows them, the timing fields are read whole.
        EXPECT_EQ(fields.hasTiming, c.sps.vui);
        if (c.sps.vui) {
            EXPECT_EQ(fields.timeScale, c.sps.timeScale);
        }
    }
}

TEST(SpsReader, BrokenSetsAreRefused)
{
    struct Case {
        const char* name;
        Bytes nal;
    };
    const Case cases[] = {
        {"empty", {}},
        {"not an SPS (PPS header)", test::build(with([](Sps& s) { s.nalHeader = 0x68; }))},
        {"Exp-Golomb code longer than 32 bits", test::build(with([](Sps& s) { s.hugeUe = 40; }))},
        {"chroma_format_idc 4", test::build(with([](Sps& s) {
             s.profile = 100;
             s.chromaFormat = 4;
         }))},
        {"pic_order_cnt_type 3", test::build(with([](Sps& s) { s.pocType = 3; }))},
        {"seq_parameter_set_id 32", test::build(with([](Sps& s) { s.spsId = 32; }))},
        {"log2_max_frame_num_minus4 13", test::build(with([](Sps& s) { s.frameNumMinus4 = 13; }))},
        {"log2_max_pic_order_cnt_lsb_minus4 13", test::build(with([](Sps& s) { s.log2MaxPocLsbMinus4 = 13; }))},
        {"max_num_ref_frames 17", test::build(with([](Sps& s) { s.maxRefFrames = 17; }))},
        {"reference frame cycle beyond 255", test::build(with([](Sps& s) {
             s.pocType = 1;
             s.pocCycle = 256;
         }))},
        {"delta_scale 128", test::build(with([](Sps& s) {
             s.profile = 100;
             s.scalingDeltas = {5, 128};
         }))},
        {"delta_scale -129", test::build(with([](Sps& s) {
             s.profile = 100;
             s.scalingDeltas = {-129};
         }))},
        {"largest se(v) as delta_scale", test::build(with([](Sps& s) {
             s.profile = 100;
             s.scalingDeltas = {8, INT32_MAX};
         }))},
        {"smallest se(v) as delta_scale", test::build(with([](Sps& s) {
             s.profile = 100;
             s.scalingDeltas = {INT32_MIN + 1};
         }))},
        // Profile 244, a scaling list whose delta_scale is an Exp-Golomb value near 2^31: it
        // overflowed the scale as a signed int.
        {"profile 244 with a delta near 2^31",
         {0x67, 0xf4, 0x00, 0xff, 0x6f, 0x7d, 0x00, 0x00, 0x00, 0x00, 0xff, 0xff, 0xff, 0x88}},
        {"high profile, deltas 8 and 2147483647",
         {0x67, 0x64, 0x00, 0x1e, 0xad, 0x84, 0x00, 0x00, 0x03, 0x00, 0x00, 0x7f, 0xff, 0xff, 0xff, 0x7f, 0xff, 0xff,
          0xff, 0xff, 0xc0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        h264::SpsFields fields;
        fields.profileIdc = 999;
        EXPECT_FALSE(read(c.nal, fields));
        EXPECT_EQ(fields.profileIdc, 999u) << "a refused set leaves the fields as they were";
    }
    h264::SpsFields fields;
    EXPECT_FALSE(h264::readSps(nullptr, 10, fields));
}

// delta_scale in -128..127 moves the scale modulo 256; a scale of 0 ends the list.
TEST(SpsReader, ScalingListsWithinTheirRangeAreRead)
{
    const std::vector<std::vector<int32_t>> lists = {
        {127, -128, 127, -128},
        {-100, -100, 127, 127, 127},
        {120, 0, -128},
    };
    for (const auto& deltas : lists) {
        h264::SpsFields fields;
        EXPECT_TRUE(read(test::build(with([&](Sps& s) {
                             s.profile = 100;
                             s.scalingDeltas = deltas;
                         })),
                         fields));
        EXPECT_EQ(h264::croppedSize(fields).width, 160);
    }
    h264::SpsFields fields;
    EXPECT_TRUE(read(test::build(with([](Sps& s) {
                         s.profile = 100;
                         s.scalingLists = true;
                     })),
                     fields));
}

// Every cut of a valid set before its timing fields end is refused, never read past (the last
// byte holds only flags after the timing fields and the trailing bits).
TEST(SpsReader, CutSetIsRefusedAtEveryLength)
{
    for (const Sps& sps : {Sps{}, with([](Sps& s) {
                               s.profile = 100;
                               s.scalingLists = true;
                               s.pocType = 1;
                               s.cropping = true;
                               s.crop[3] = 4;
                           })}) {
        const Bytes full = test::build(sps);
        h264::SpsFields fields;
        ASSERT_TRUE(read(full, fields));
        for (size_t length = 0; length + 1 < full.size(); ++length) {
            SCOPED_TRACE(length);
            // A copy of its own, so that a read past the cut lands outside the allocation.
            const Bytes cut(full.begin(), full.begin() + static_cast<long>(length));
            EXPECT_FALSE(read(cut, fields));
        }
    }
}

// Cut anywhere, a set with a reordering depth is refused, or read with its VUI marked cut short
// and no depth, or (cut after the depth) read with the depth it gives; never a wrong depth.
TEST(SpsReader, CutSetNeverGivesAWrongDepth)
{
    const Bytes full = test::build(with([](Sps& s) {
        s.hrdCpbCount = 2;
        s.reorderFrames = 3;
        s.maxRefFrames = 4;
    }));
    int keptTiming = 0;
    for (size_t length = 0; length < full.size(); ++length) {
        SCOPED_TRACE(length);
        const Bytes cut(full.begin(), full.begin() + static_cast<long>(length));
        h264::SpsFields fields;
        if (!read(cut, fields))
            continue;
        ++keptTiming;
        EXPECT_EQ(fields.timeScale, 50u);
        if (fields.hasReorderInfo) {
            EXPECT_FALSE(fields.vuiCutShort);
            EXPECT_EQ(fields.maxNumReorderFrames, 3u);
        } else {
            EXPECT_TRUE(fields.vuiCutShort);
        }
    }
    EXPECT_GE(keptTiming, 5) << "the HRD parameters and the restriction take more than 5 bytes";
}

TEST(SpsReader, EmulationPreventionBytes)
{
    const uint8_t bytes[] = {0x67, 0x00, 0x00, 0x03, 0x00, 0x00, 0x03, 0x03, 0x01};
    EXPECT_EQ(h264::removeEmulationBytes(bytes, sizeof bytes), (Bytes{0x67, 0x00, 0x00, 0x00, 0x00, 0x03, 0x01}));
    EXPECT_TRUE(h264::removeEmulationBytes(nullptr, 4).empty());

    // Small tick values put runs of zero bits into the set at every bit offset; the escaped unit
    // reads as the unescaped fields, and the caller's bytes stay as they were.
    int escaped = 0;
    for (uint32_t ticks = 1; ticks <= 128; ticks *= 2) {
        SCOPED_TRACE(ticks);
        const Bytes nal = test::build(with([&](Sps& s) {
            s.numUnitsInTick = ticks;
            s.timeScale = 50 * ticks;
        }));
        escaped += test::containsEscape(nal) ? 1 : 0;
        const Bytes copy = nal;
        h264::SpsFields fields;
        ASSERT_TRUE(read(nal, fields));
        EXPECT_EQ(fields.numUnitsInTick, ticks);
        EXPECT_EQ(fields.timeScale, 50 * ticks);
        EXPECT_EQ(nal, copy);
    }
    EXPECT_GT(escaped, 0);
}

} // namespace
} // namespace kelo
