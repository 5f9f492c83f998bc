/*
 * Pins how the table of video definitions answers lookups by bitrate, by code and by channel. Two
 * parameterised suites put single bitrates to a fresh table, while the plain tests hand stream
 * records to initStreamInfosForDft and look at what the lookups give. Order counts there: the same
 * code is asked for before and after the records arrive, so a changed answer can come only from
 * them.
 */
#include "vsp_dft_map.h"

#include <gtest/gtest.h>

#include <ostream>

namespace kelo {
namespace video {
namespace {

struct BitrateRow {
    const char* name;
    int bitrate;
    int dft;
};

// Rows print as their case name in test listings.
void PrintTo(const BitrateRow& row, std::ostream* os) { *os << row.name; }

class DftByBitrate : public ::testing::TestWithParam<BitrateRow> {};

TEST_P(DftByBitrate, FindsFirstRangeInCodeOrder)
{
    VSPDFTMap table;
    EXPECT_EQ(table.getDftByBitrate(GetParam().bitrate), GetParam().dft);
}

// Ranges are tried from code 0 upwards, so 250000 gives 0 although 240p covers it too. 3145727
// lies above the 1080p maximum of 3072000 but below the limit, so no range matches and the
// smallest code answers; 3145728 and 0 are refused with code 4.
INSTANTIATE_TEST_SUITE_P(BuiltInTable, DftByBitrate,
    ::testing::Values(
        BitrateRow{"default_entry_shadows_480p", 358400, 0},
        BitrateRow{"default_entry_wins_the_240p_overlap", 250000, 0},
        BitrateRow{"p240", 204800, 3},
        BitrateRow{"p720", 716800, 5},
        BitrateRow{"p1080", 1536000, 6},
        BitrateRow{"below_every_range_gives_smallest_code", 51200, 0},
        BitrateRow{"one_below_the_limit_gives_smallest_code", 3145727, 0},
        BitrateRow{"limit_is_refused", 3145728, 4},
        BitrateRow{"zero_is_refused", 0, 4}),
    [](const auto& info) { return std::string(info.param.name); });

struct InfoRow {
    const char* name;
    int bitrate;
    int dft;
    int width;
    int height;
    // Bitrate of the definition that was found, not the one asked with: 1536000 gives 716800.
    int definitionBitrate;
};

void PrintTo(const InfoRow& row, std::ostream* os) { *os << row.name; }

class DftInfoByBitrate : public ::testing::TestWithParam<InfoRow> {};

TEST_P(DftInfoByBitrate, AffordsAtMost720p)
{
    VSPDFTMap table;
    VideoStreamInfo info;
    EXPECT_EQ(table.getDftInfoByBitrate(GetParam().bitrate, info), GetParam().dft);
    EXPECT_EQ(info.width, GetParam().width);
    EXPECT_EQ(info.height, GetParam().height);
    EXPECT_EQ(info.bitrate, GetParam().definitionBitrate);
}

// 51200 yields code 0 in the plain code lookup but 240p here, so the two lookups must not be
// swapped for one another.
INSTANTIATE_TEST_SUITE_P(BuiltInTable, DftInfoByBitrate,
    ::testing::Values(
        InfoRow{"p1080_bitrate_gets_720p", 1536000, 5, 1080, 720, 716800},
        InfoRow{"just_480p", 245760, 4, 640, 480, 358400},
        InfoRow{"too_low_gets_240p", 51200, 3, 320, 240, 204800},
        InfoRow{"zero_gets_480p", 0, 4, 640, 480, 358400},
        InfoRow{"limit_gets_480p", 3145728, 4, 640, 480, 358400}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(DftMap, MissingShareDefinitionBorrowsTheCameraOneAndAddsNothing)
{
    VSPDFTMap table;
    VideoStreamInfo info;
    EXPECT_EQ(table.getDftInfoByDft(2, 5, info), 5);
    // The borrowed camera definition carries the channel that was asked for, not its own.
    EXPECT_EQ(info.channel, 2);
    EXPECT_EQ(info.width, 1080);
    EXPECT_EQ(info.bitrate, 716800);

    // The share table was not filled by the lookup: a 1080 share definition handed over later is
    // the nearest one for code 5.
    VideoStreamInfo share1080{2, 1, 1920, 1080, 10, 2000000, 2500000, 1500000};
    table.initStreamInfosForDft({share1080});
    EXPECT_EQ(table.getDftInfoByDft(2, 5, info), 6);
    EXPECT_EQ(info, share1080);
}

TEST(DftMap, Missing180pUsesTheNext240pDefinition)
{
    VSPDFTMap table;
    VideoStreamInfo info;
    // Nothing is stored for code 2, so the search moves up to 3; once a 180-line record fills the
    // code, the same call matches exactly.
    EXPECT_EQ(table.getDftInfoByDft(1, 2, info), 3);
    EXPECT_EQ(info.width, 320);
    EXPECT_EQ(info.bitrate, 204800);

    VideoStreamInfo camera180{1, 2, 320, 180, 15, 122880, 153600, 61440};
    table.initStreamInfosForDft({camera180});
    EXPECT_EQ(table.getDftInfoByDft(1, 2, info), 2);
    EXPECT_EQ(info, camera180);
}

TEST(DftMap, StreamInfosReplaceEntriesByHeight)
{
    VSPDFTMap table;
    VideoStreamInfo camera360{1, 1, 640, 360, 20, 300000, 400000, 200000};
    VideoStreamInfo camera480{1, 1, 640, 480, 20, 400000, 600000, 300000};
    VideoStreamInfo camera576{1, 1, 720, 576, 20, 999999, 999999, 999999};
    VideoStreamInfo share360{2, 1, 640, 360, 5, 111111, 111111, 111111};
    // On the camera channel 360 and 480 lines both belong to code 4, so their order in this list
    // decides which one stays.
    table.initStreamInfosForDft({camera360, camera480, camera576, share360});

    VideoStreamInfo info;
    table.getDftInfoByDft(1, 4, info);
    EXPECT_EQ(info, camera480) << "the later record of the same code wins";
    table.getDftInfoByDft(1, 0, info);
    EXPECT_EQ(info.bitrate, 358400) << "the default entry is never overwritten";
    table.getDftInfoByDft(2, 4, info);
    EXPECT_EQ(info.channel, 2);
    EXPECT_NE(info.bitrate, 111111) << "shares have no 360-line definition";
    for (int dft = 0; dft <= 6; ++dft) {
        table.getDftInfoByDft(1, dft, info);
        EXPECT_NE(info.bitrate, 999999) << "an unknown height changes nothing, code " << dft;
    }
}

TEST(DftMap, BoundsOfMissingCodesFallBackTo720pAnd240p)
{
    VSPDFTMap table;
    // Missing bounds use fixed substitutes: code 7 takes the 720p maximum, not the 3072000 of its
    // neighbour 6.
    EXPECT_EQ(table.getMaxBitrateByDft(7), 1024000);
    EXPECT_EQ(table.getMinBitrateByDft(1), 102400);
    EXPECT_EQ(table.getMaxBitrateByDft(6), 3072000);
    EXPECT_EQ(table.getMinBitrateByDft(4), 245760);
}

} // namespace
} // namespace video
} // namespace kelo
