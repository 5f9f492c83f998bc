// Receive delay statistics: the first packet of a frame fixes its stamp, 2000 frames are kept
// per publisher, channel and layer, unknown frames read as 0, and a stream forgotten keeps none.
#include "video_delay_stat.h"

#include "support/log_capture.h"

#include <gtest/gtest.h>

using namespace sightkit;

namespace {

TEST(VideoDelayStat, FirstPacketOfAFrameFixesItsStampPerStream) {
    kelo::test::LogCapture log;
    VideoDelayStat stat;
    stat.addStamp(7, 1, 0, 5, 1000);
    stat.addStamp(7, 1, 0, 5, 1040); // a later packet of frame 5
    stat.addStamp(7, 2, 0, 5, 2000); // the share of the same user
    stat.addStamp(7, 1, 1, 5, 3000);
    stat.addStamp(7, 1, 256, 5, 4000); // the key keeps the layer's low 8 bits: layer 0 again
    EXPECT_EQ(stat.getStamp(7, 1, 0, 5), 1000u);
    EXPECT_EQ(stat.getStamp(7, 2, 0, 5), 2000u);
    EXPECT_EQ(stat.getStamp(7, 1, 1, 5), 3000u);
    EXPECT_EQ(stat.getStamp(8, 1, 0, 5), 0u);
    EXPECT_EQ(stat.getStamp(7, 1, 0, 6), 0u);
    EXPECT_TRUE(log.contains("can not find the stamp for 8-1-0-5"));
    EXPECT_TRUE(log.contains("can not find the stamp for 7-1-0-6"));
    EXPECT_EQ(stat.frameCount(9, 1, 0), 0u); // a look-up creates nothing
}

TEST(VideoDelayStat, KeepsTheNewestTwoThousandFrames) {
    VideoDelayStat stat;
    for (uint32_t frame = 1; frame <= 2001; ++frame) {
        stat.addStamp(7, 1, 0, frame, 100000 + frame);
    }
    EXPECT_EQ(stat.frameCount(7, 1, 0), 2000u);
    EXPECT_EQ(stat.getStamp(7, 1, 0, 1), 0u);
    EXPECT_EQ(stat.getStamp(7, 1, 0, 2), 100002u);
    EXPECT_EQ(stat.getStamp(7, 1, 0, 2001), 102001u);
    stat.addStamp(7, 1, 0, 2001, 1); // already kept: nothing changes
    EXPECT_EQ(stat.frameCount(7, 1, 0), 2000u);
    EXPECT_EQ(stat.getStamp(7, 1, 0, 2001), 102001u);
}

// Forgetting a publisher's channel drops every layer of it, and nothing of his other channel or of
// the publishers beside him (uids next to his in the map's order included).
TEST(VideoDelayStat, ForgettingAStreamDropsAllItsLayersAndNothingElse) {
    VideoDelayStat stat;
    for (uint32_t layer : {0u, 1u, 2u}) {
        for (uint32_t frame = 1; frame <= 50; ++frame) {
            stat.addStamp(7, 1, layer, frame, 1000 + frame);
        }
    }
    stat.addStamp(7, 2, 0, 1, 2000);
    stat.addStamp(6, 1, 0, 1, 3000);
    stat.addStamp(8, 1, 0, 1, 4000);
    stat.forget(7, 1);
    for (uint32_t layer : {0u, 1u, 2u}) {
        EXPECT_EQ(stat.frameCount(7, 1, layer), 0u) << layer;
    }
    EXPECT_EQ(stat.getStamp(7, 2, 0, 1), 2000u);
    EXPECT_EQ(stat.getStamp(6, 1, 0, 1), 3000u);
    EXPECT_EQ(stat.getStamp(8, 1, 0, 1), 4000u);
    stat.forget(9, 1); // nothing kept: nothing happens
    stat.addStamp(7, 1, 0, 60, 5000); // played again: recorded anew
    EXPECT_EQ(stat.frameCount(7, 1, 0), 1u);
}

} // namespace
