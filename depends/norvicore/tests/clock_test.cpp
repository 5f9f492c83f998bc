#include <norvicore/clock.h>

#include "support/manual_clock.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

using kelo::test::ManualClock;

namespace {

// Sets TZ for one test and puts the previous value back.
class ScopedTimeZone {
public:
    explicit ScopedTimeZone(const char* zone) {
        if (const char* previous = std::getenv("TZ")) {
            m_previous = previous;
        }
        ::setenv("TZ", zone, 1);
        ::tzset();
    }
    ~ScopedTimeZone() {
        if (m_previous) {
            ::setenv("TZ", m_previous->c_str(), 1);
        } else {
            ::unsetenv("TZ");
        }
        ::tzset();
    }

private:
    std::optional<std::string> m_previous;
};

int64_t platformWallMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

} // namespace

TEST(Clock, PlatformReadingsAreUnixMillisecondsAndAMonotonicCount) {
    const int64_t before = platformWallMs();
    const int64_t reading = static_cast<int64_t>(protoSystemTime64());
    const int64_t after = platformWallMs();
    EXPECT_GE(reading, before);
    EXPECT_LE(reading, after);

    const uint64_t first = protoMonotonicTime64();
    const uint64_t second = protoMonotonicTime64();
    EXPECT_LE(first, second);
}

TEST(Clock, CoarseReadingsLagThePreciseOnesByLessThanATick) {
    // A kernel tick is at most 10 ms (100 Hz); a loaded machine may add a little between reads.
    const uint64_t preciseWall = protoSystemTime64();
    const uint64_t preciseMono = protoMonotonicTime64();
    const uint64_t coarseWall = protoSystemTime64Coarse();
    const uint64_t coarseMono = protoMonotonicTime64Coarse();
    EXPECT_NEAR(static_cast<double>(coarseWall), static_cast<double>(preciseWall), 50.0);
    EXPECT_NEAR(static_cast<double>(coarseMono), static_cast<double>(preciseMono), 50.0);
    EXPECT_LE(coarseMono, protoMonotonicTime64());
}

TEST(Clock, CoarseSecondsAreTheSecondOfTheCoarseWallClock) {
    // The platform's: between the seconds of two coarse readings around it.
    const uint64_t before = protoSystemTime64Coarse();
    const uint64_t seconds = protoSystemSecondsCoarse();
    const uint64_t after = protoSystemTime64Coarse();
    EXPECT_GE(seconds, before / 1000);
    EXPECT_LE(seconds, after / 1000);

    // An installed source's, cut to whole seconds.
    ManualClock clock(1999, 5);
    EXPECT_EQ(protoSystemSecondsCoarse(), 1u);
    clock.advance(1);
    EXPECT_EQ(protoSystemSecondsCoarse(), 2u);
}

TEST(Clock, OneSecondAfterTheEpochIsOneThousand) {
    ManualClock clock(1000, 5);
    EXPECT_EQ(protoSystemTime64(), 1000u);
    EXPECT_EQ(protoMonotonicTime64(), 5u);
    EXPECT_EQ(protoSystemTime64Coarse(), 1000u);
    EXPECT_EQ(protoMonotonicTime64Coarse(), 5u);
    EXPECT_EQ(protoSystemSecondsCoarse(), 1u);
}

TEST(Clock, ManualClockMovesOnlyWhenTold) {
    ManualClock clock;
    EXPECT_EQ(protoSystemTime64(), ManualClock::kDefaultWallMs);
    EXPECT_EQ(protoMonotonicTime64(), ManualClock::kDefaultMonotonicMs);

    clock.advance(1500);
    EXPECT_EQ(protoSystemTime64(), ManualClock::kDefaultWallMs + 1500);
    EXPECT_EQ(protoMonotonicTime64(), ManualClock::kDefaultMonotonicMs + 1500);

    // A step of the wall clock leaves the monotonic reading alone.
    clock.setWallMs(42'000);
    EXPECT_EQ(protoSystemTime64(), 42'000u);
    EXPECT_EQ(protoMonotonicTime64(), ManualClock::kDefaultMonotonicMs + 1500);
}

TEST(Clock, DestroyingTheManualClockRestoresThePlatformClock) {
    { ManualClock clock(1000, 5); }
    EXPECT_GT(protoSystemTime64(), ManualClock::kDefaultWallMs);
}

TEST(Clock, SecondsRunBehindUnixTimeByTheZoneOffset) {
    const struct {
        const char* zone;
        int64_t offsetEast;
    } cases[] = {{"UTC0", 0}, {"CST-8", 28'800}, {"EST5", -18'000}, {"IST-5:30", 19'800}};
    for (const auto& c : cases) {
        ScopedTimeZone zone(c.zone);
        ManualClock clock;
        const int64_t unixSeconds = static_cast<int64_t>(ManualClock::kDefaultWallMs / 1000);
        const uint32_t first = protoSystemTimeInSecond();
        EXPECT_EQ(static_cast<int64_t>(first), unixSeconds - c.offsetEast) << c.zone;

        clock.advance(90'999);
        EXPECT_EQ(protoSystemTimeInSecond() - first, 90u) << c.zone;
    }
}

TEST(Clock, PlatformSecondsFollowTheZoneToo) {
    ScopedTimeZone zone("CST-8");
    const int64_t unixSeconds = platformWallMs() / 1000;
    const int64_t reading = protoSystemTimeInSecond();
    EXPECT_NEAR(static_cast<double>(reading), static_cast<double>(unixSeconds - 28'800), 2.0);
}

TEST(Clock, AFixedOffsetOverridesTheZone) {
    ManualClock clock(3'600'000, 0);
    clock.setLocalOffsetSeconds(7200);
    EXPECT_EQ(protoSystemTimeInSecond(), 3600u - 7200u); // cut to 32 bits, as callers expect
}
