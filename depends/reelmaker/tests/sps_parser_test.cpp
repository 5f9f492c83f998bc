// The SPS frame rate on hand-made sequence parameter sets.
#include "sps_parser.h"

#include "support/sps_builder.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <string>
#include <vector>

namespace kelo {
namespace video {
namespace {

using kelo::test::build;
using kelo::test::containsEscape;
using kelo::test::Sps;

int fpsOf(const std::vector<uint8_t>& nal) { return SpsParser::getFps(nal.data(), nal.size()); }

TEST(SpsParser, FrameRateIsTimeScaleOverTwoTicksWhateverTheFixedFlag)
{
    struct Case {
        const char* name;
        Sps sps;
        int fps;
    };
    auto with = [](auto change) {
        Sps sps;
        change(sps);
        return sps;
    };
    const Case cases[] = {
        {"50 / 1, fixed", Sps{}, 25},
        {"50 / 1, not fixed", with([](Sps& s) { s.fixedFrameRate = false; }), 25},
        {"30 / 1 (x264 at 15 fps)", with([](Sps& s) { s.timeScale = 30; }), 15},
        {"60000 / 1001, cut to whole frames", with([](Sps& s) {
             s.timeScale = 60000;
             s.numUnitsInTick = 1001;
         }), 29},
        {"largest 32-bit values", with([](Sps& s) {
             s.timeScale = 0xffffffffu;
             s.numUnitsInTick = 0x7fffffffu;
         }), 1},
        {"no VUI", with([](Sps& s) { s.vui = false; }), 0},
        {"VUI without timing", with([](Sps& s) { s.timing = false; }), 0},
        {"zero num_units_in_tick", with([](Sps& s) { s.numUnitsInTick = 0; }), 0},
        {"zero time_scale", with([](Sps& s) { s.timeScale = 0; }), 0},
        {"high profile without scaling lists", with([](Sps& s) { s.profile = 100; }), 25},
        {"high profile with scaling lists", with([](Sps& s) {
             s.profile = 100;
             s.scalingLists = true;
         }), 25},
        {"picture order count type 1", with([](Sps& s) {
             s.pocType = 1;
             s.pocCycle = 3;
         }), 25},
        {"picture order count type 2", with([](Sps& s) { s.pocType = 2; }), 25},
        {"extended SAR and colour description", with([](Sps& s) {
             s.extendedSar = true;
             s.colour = true;
         }), 25},
        {"not an SPS (PPS header)", with([](Sps& s) { s.nalHeader = 0x68; }),
         SpsParser::kMalformed},
        {"Exp-Golomb code longer than 32 bits", with([](Sps& s) { s.hugeUe = 40; }),
         SpsParser::kMalformed},
        {"cycle count beyond H.264's 255", with([](Sps& s) {
             s.pocType = 1;
             s.pocCycle = 100000;
         }), SpsParser::kMalformed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(fpsOf(build(c.sps)), c.fps);
    }
}

TEST(SpsParser, EmulationPreventionBytesAreRemovedBeforeDecoding)
{
    // Small tick values put long runs of zero bits into the SPS at every bit offset.
    int escaped = 0;
    for (uint32_t ticks = 1; ticks <= 128; ticks *= 2) {
        SCOPED_TRACE(ticks);
        Sps sps;
        sps.numUnitsInTick = ticks;
        sps.timeScale = 50 * ticks;
        const std::vector<uint8_t> nal = build(sps);
        escaped += containsEscape(nal) ? 1 : 0;
        EXPECT_EQ(fpsOf(nal), 25);
    }
    EXPECT_GT(escaped, 0);
}

// Every cut of a valid SPS before its timing fields end is refused, never read past.
TEST(SpsParser, CutSpsIsMalformedAtEveryLength)
{
    const std::vector<uint8_t> full = build(Sps{});
    EXPECT_EQ(SpsParser::getFps(nullptr, 0), SpsParser::kMalformed);
    // The last bytes hold the flags after the timing fields and the trailing bits.
    for (size_t length = 0; length + 1 < full.size(); ++length) {
        SCOPED_TRACE(length);
        const std::vector<uint8_t> cut(full.begin(), full.begin() + static_cast<long>(length));
        EXPECT_EQ(fpsOf(cut), SpsParser::kMalformed);
    }
}

// delta_scale lies in -128..127 and the scale it moves wraps modulo 256; a delta outside that
// range is a broken SPS, however large.
TEST(SpsParser, ScalingListDeltaOutsideItsRangeIsMalformed)
{
    struct Case {
        const char* name;
        std::vector<int32_t> deltas;
        int fps;
    };
    const Case cases[] = {
        {"range ends", {127, -128, 127, -128}, 25},
        {"scale wraps below 0 and above 255", {-100, -100, 127, 127, 127}, 25},
        {"scale comes to 0 and ends the list", {120, 0, -128}, 25},
        {"delta 128", {5, 128}, SpsParser::kMalformed},
        {"delta -129", {-129}, SpsParser::kMalformed},
        {"largest se(v)", {8, INT32_MAX}, SpsParser::kMalformed},
        {"smallest se(v)", {INT32_MIN + 1}, SpsParser::kMalformed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Sps sps;
        sps.profile = 100;
        sps.scalingDeltas = c.deltas;
        EXPECT_EQ(fpsOf(build(sps)), c.fps);
    }
}

// Inputs found by fuzzing the SPS reader, kept as they were found.
TEST(SpsParser, FuzzRegressionInputsAreRefused)
{
    const std::vector<std::vector<uint8_t>> inputs = {
        // High profile, scaling list 0 with deltas 8 and 2147483647: the second overflowed the
        // scale as a signed int.
        {0x67, 0x64, 0x00, 0x1e, 0xad, 0x84, 0x00, 0x00, 0x03, 0x00, 0x00, 0x7f, 0xff, 0xff,
         0xff, 0x7f, 0xff, 0xff, 0xff, 0xff, 0xc0},
    };
    for (size_t i = 0; i < inputs.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(fpsOf(inputs[i]), SpsParser::kMalformed);
    }
}

TEST(SpsParser, CallerBytesAreLeftUnchanged)
{
    Sps sps;
    sps.numUnitsInTick = 0x00000100;
    const std::vector<uint8_t> nal = build(sps);
    const std::vector<uint8_t> copy = nal;
    fpsOf(nal);
    EXPECT_EQ(nal, copy);
}

} // namespace
} // namespace video
} // namespace kelo
