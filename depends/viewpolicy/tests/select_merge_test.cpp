/*
 * Checks how the bitrates requested by watching members are merged into the streams the local
 * client should send. Requests are added to the engine one by one, adjustRequests reduces them to
 * at most two streams, and device type, the local user speaking and the forceHd setting shape the
 * bounds. The number of requests decides which rule applies, and arrival order matters in some of
 * them, so the lists in the rows must not be sorted.
 */
#include "policy_fixture.h"

#include <gtest/gtest.h>

#include <ostream>

#include <initializer_list>
#include <string>
#include <vector>

namespace kelo {
namespace video {
namespace {

using testing::Engine;
using testing::kSelf;

struct Merged {
    // Comes from the merged bitrate through the definition table; requests always ask for 640
    // wide, yet 153600 gives 320 and 600000 gives 1080.
    int width;
    int bitrate;
    // Usually the merged bitrate itself, so a stream may not exceed what was asked. A speaker's
    // low request is the exception, with 512000 above its 358400.
    int maxBitrate;
    // 102400 as a rule, but 245760 for device type 4 or a speaking local user, unless forceHd is
    // on.
    int minBitrate;
};

struct MergeRow {
    const char* name;
    // Type 8 shows the plain merge. Type 4 lifts the floor to 480p: 153600 becomes 245760, even
    // for a speaker, who would get 358400 on type 8.
    uint32_t dt;
    bool selfSpeaker;
    // Switches off the speaker's bounds: 153600 then stays 153600 instead of turning into the 480p
    // entry.
    bool forceHd;
    // In arrival order. Two far apart keep it, so 700000 stays ahead of 153600. With seven
    // requests the first and the last to arrive are compared: 153600 and 200000 share a code and
    // give one stream, while 153600 and 800000 do not and give none.
    std::vector<int> requests;
    std::vector<Merged> expected;
};

// Rows print as their case name in test listings.
void PrintTo(const MergeRow& row, std::ostream* os) { *os << row.name; }

class SelectMerge : public ::testing::TestWithParam<MergeRow> {};

// Two requests become the lower one when they share a code or lie within a third or 100K of each
// other: 240000 and 330000 differ by 90000 and merge. Of three, 120000, 600000 and 700000 give the
// lowest and the middle, because the middle shares the top's code; with 300000 in the middle the
// top is taken. Four use the third lowest as the second stream, five the fourth, unless that one
// is still 240p.
TEST_P(SelectMerge, MergesRequestsIntoAtMostTwoStreams)
{
    const MergeRow& row = GetParam();
    Engine engine(row.dt);
    VSPMgr& mgr = engine.mgr();
    // Speaker and configuration are set before the merge, which reads both to choose the bounds.
    if (row.selfSpeaker) {
        mgr.setSpeaker(true, kSelf);
    }
    VSPConfig config;
    config.forceHd = row.forceHd;
    mgr.setConfig(config);
    for (int bitrate : row.requests) {
        mgr.addSelectReq(640, 480, 15, bitrate);
    }

    std::vector<VideoStreamInfo> merged;
    // Calls the merging step directly, so the expected values show its result before any upload
    // policy works on it.
    mgr.selectMgr().adjustRequests(merged);

    // Has to stop the test on a different count, because the loop indexes the expected list by the
    // merged size.
    ASSERT_EQ(merged.size(), row.expected.size());
    for (size_t i = 0; i < merged.size(); ++i) {
        SCOPED_TRACE("stream " + std::to_string(i));
        EXPECT_EQ(merged[i].width, row.expected[i].width);
        EXPECT_EQ(merged[i].bitrate, row.expected[i].bitrate);
        EXPECT_EQ(merged[i].maxBitrate, row.expected[i].maxBitrate);
        EXPECT_EQ(merged[i].minBitrate, row.expected[i].minBitrate);
    }
}

// Bitrates at or above 245760 and up to 512000 fall in the default entry (code 0), 102400 to
// 245759 in 240p (code 3), above 512000 in 720p (code 5) with the built-in table.
INSTANTIATE_TEST_SUITE_P(BuiltInTable, SelectMerge,
    ::testing::Values(
        MergeRow{"no_request_no_stream", 8, false, false, {}, {}},
        MergeRow{"all_close_to_the_first_merge_into_it", 8, false, false, {300000, 307200, 327680},
                 {{640, 300000, 300000, 102400}}},
        MergeRow{"two_of_different_codes_within_a_third", 8, false, false, {200000, 250000},
                 {{320, 200000, 200000, 102400}}},
        MergeRow{"two_within_100K_though_more_than_a_third_apart", 8, false, false, {240000, 330000},
                 {{320, 240000, 240000, 102400}}},
        MergeRow{"two_of_the_same_code_take_the_lower", 8, false, false, {380000, 300000},
                 {{640, 300000, 300000, 102400}}},
        MergeRow{"two_far_apart_keep_arrival_order", 8, false, false, {700000, 153600},
                 {{1080, 700000, 700000, 102400}, {320, 153600, 153600, 102400}}},
        MergeRow{"two_neither_a_third_nor_100K_apart", 8, false, false, {300000, 512001},
                 {{640, 300000, 300000, 102400}, {1080, 512001, 512001, 102400}}},
        MergeRow{"three_above_240p_take_the_lowest", 8, false, false, {900000, 300000, 600000},
                 {{640, 300000, 300000, 102400}}},
        MergeRow{"three_all_240p_take_the_lowest", 8, false, false, {150000, 110000, 200000},
                 {{320, 110000, 110000, 102400}}},
        MergeRow{"three_take_the_middle_when_it_shares_the_top_code", 8, false, false,
                 {700000, 120000, 600000},
                 {{320, 120000, 120000, 102400}, {1080, 600000, 600000, 102400}}},
        MergeRow{"three_take_the_top_otherwise", 8, false, false, {120000, 300000, 700000},
                 {{320, 120000, 120000, 102400}, {1080, 700000, 700000, 102400}}},
        MergeRow{"four_close_at_the_third_take_the_lowest", 8, false, false,
                 {153600, 160000, 200000, 700000}, {{320, 153600, 153600, 102400}}},
        MergeRow{"four_apart_take_lowest_and_third", 8, false, false, {700000, 153600, 600000, 160000},
                 {{320, 153600, 153600, 102400}, {1080, 600000, 600000, 102400}}},
        MergeRow{"five_take_lowest_and_fourth", 8, false, false,
                 {120000, 130000, 140000, 600000, 700000},
                 {{320, 120000, 120000, 102400}, {1080, 600000, 600000, 102400}}},
        MergeRow{"five_skip_a_240p_fourth", 8, false, false, {120000, 130000, 140000, 150000, 700000},
                 {{320, 120000, 120000, 102400}, {1080, 700000, 700000, 102400}}},
        MergeRow{"five_close_take_the_lowest", 8, false, false, {200000, 201000, 202000, 203000, 250000},
                 {{320, 200000, 200000, 102400}}},
        MergeRow{"crowd_with_first_and_last_of_one_code", 8, false, false,
                 {153600, 700000, 700000, 700000, 700000, 700000, 200000},
                 {{320, 153600, 153600, 102400}}},
        MergeRow{"crowd_with_first_and_last_apart_gives_nothing", 8, false, false,
                 {153600, 153600, 153600, 153600, 153600, 153600, 800000}, {}},
        MergeRow{"request_above_720p_is_amended", 8, false, false, {5000000},
                 {{1080, 1024000, 1024000, 102400}}},
        MergeRow{"request_below_240p_is_amended", 8, false, false, {51200},
                 {{320, 102400, 102400, 102400}}},
        MergeRow{"speaker_low_request_becomes_the_480p_entry", 8, true, false, {153600},
                 {{640, 358400, 512000, 245760}}},
        MergeRow{"speaker_high_request_keeps_a_480p_floor", 8, true, false, {600000},
                 {{1080, 600000, 600000, 245760}}},
        MergeRow{"speaker_two_low_streams_collapse_into_one", 8, true, false, {120000, 300000},
                 {{640, 358400, 512000, 245760}}},
        MergeRow{"force_hd_leaves_bounds_alone", 8, true, true, {153600},
                 {{320, 153600, 153600, 102400}}},
        MergeRow{"desktop_raises_a_low_request_to_the_480p_floor", 4, true, false, {153600},
                 {{640, 245760, 245760, 245760}}},
        MergeRow{"desktop_keeps_a_request_above_the_floor", 4, false, false, {300000},
                 {{640, 300000, 300000, 245760}}}),
    [](const auto& info) { return std::string(info.param.name); });

// Merging reads the requests without consuming them, so they count again in the next round until
// someone clears them.
TEST(SelectMerge, RequestsStayUntilCleared)
{
    Engine engine(8);
    VSPMgr& mgr = engine.mgr();
    mgr.addSelectReq(640, 480, 15, 300000);
    std::vector<VideoStreamInfo> merged;
    mgr.selectMgr().adjustRequests(merged);
    // The second call uses the same vector; a size of one shows that the result is replaced and
    // not appended.
    mgr.selectMgr().adjustRequests(merged);
    EXPECT_EQ(merged.size(), 1u);
    mgr.clearSelectReqs();
    // The vector still holds the earlier stream here, so merging no requests must empty it.
    mgr.selectMgr().adjustRequests(merged);
    EXPECT_TRUE(merged.empty());
}

} // namespace
} // namespace video
} // namespace kelo
