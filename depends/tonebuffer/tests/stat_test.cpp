// Loss statistics of one member: per mille of frames given up on, over windows of 5 s, held at
// the last rate while a window has fewer than 50 frames.
#include "ajt_tracking.h"

#include "support/log_capture.h"
#include "support/manual_clock.h"

#include <gtest/gtest.h>

namespace kelo {
namespace video {
namespace {

TEST(Statmgr, LossRateByWindow) {
    test::ManualClock clock;
    test::LogCapture log;
    AJTStatmgr stat(UserKey(7, 1, 2));
    EXPECT_EQ(stat.getMilliLostRate(), 0u);
    for (int i = 0; i < 49; ++i) {
        stat.countPacket();
    }
    stat.countLost();
    EXPECT_EQ(stat.getMilliLostRate(), 0u) << "too few frames: the last rate";
    stat.countPacket();
    stat.countLost();
    EXPECT_EQ(stat.getMilliLostRate(), 2000u / 52u);
    EXPECT_EQ(stat.toJson(), "{\"lostRate\":\"38\",\"uid\":\"7\"}");

    clock.advance(5001);
    stat.countPacket(); // opens a new window
    EXPECT_EQ(stat.getMilliLostRate(), 0u);
    for (int i = 0; i < 10; ++i) {
        stat.countPacket();
    }
    EXPECT_EQ(stat.getMilliLostRate(), 38u) << "held while the window is young";
}

} // namespace
} // namespace video
} // namespace kelo
