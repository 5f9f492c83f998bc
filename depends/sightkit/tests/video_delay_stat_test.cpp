// Receive delay statistics: the first packet of a frame fixes its stamp, 2000 frames are kept
// per publisher, channel and layer, and unknown frames read as 0.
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

} // namespace
