/*
 * Pins the exact JSON text that a Metrickit instance produces for global counters, member counters
 * and events, including how deeply each part is quoted. Each test drives the instance under a
 * manual clock, so minute numbers and timestamps can be written out as literals. Nested parts are
 * strings holding JSON, which is why several tests parse a result more than once before checking
 * it.
 */
#include "metrickit_impl.h"

#include "support/manual_clock.h"

#include <norvicore/json_util.h>

#include <gtest/gtest.h>

namespace {

using kelo::video::UserKey;

using kelo::test::ManualClock;

// Lies exactly on a minute boundary (28333333 * 60 = 1699999980), so a count made before any
// advance falls at the very start of that bucket.
constexpr uint64_t kJsonMinuteStartMs = 1'699'999'980'000ULL; // second 1699999980, minute 28333333

class StatsText : public ::testing::Test {
protected:
    StatsText() : clock(kJsonMinuteStartMs) { clock.setLocalOffsetSeconds(0); }

    // Declared before stats, so the clock is set up before the instance is built and outlives it.
    ManualClock clock;
    metrickit::Metrickit stats{"link-1"};
};

TEST_F(StatsText, FreshInstance)
{
    EXPECT_EQ(stats.toJson(), R"({"data":"","events":"null","name":"link-1","users":""})");
    EXPECT_EQ(stats.getEvents(), "null");
}

// A counter that was added but never counted shows as an empty string, not an empty array. Inside
// toJson() the events text is itself a string value, so its quotes are escaped once more than in
// getEvents().
TEST_F(StatsText, GlobalCountersAndEventsAreQuotedOnce)
{
    stats.addCounter("recv");
    stats.addCounter("idle");
    stats.count("recv");
    stats.count("recv");
    stats.addEvent("join");
    stats.trackEvent("join");

    EXPECT_EQ(stats.getEvents(),
              R"([{"join":"[{\"end\":1699999980000,\"name\":\"join\",\"start\":1699999980000}]"}])");
    EXPECT_EQ(stats.toJson(),
              R"json({"data":"{\"idle\":\"\",\"recv\":\"[{\\\"28333333\\\":2}]\"}",)json"
              R"json("events":"[{\"join\":\"[{\\\"end\\\":1699999980000,\\\"name\\\":\\\"join\\\",)json"
              R"json(\\\"start\\\":1699999980000}]\"}]","name":"link-1","users":""})json");
}

TEST_F(StatsText, MinutesAreListedInOrder)
{
    stats.addCounter("recv");
    stats.count("recv");
    // Two minutes on, the count goes to 28333335; minute 28333334 had no counts and is left out of
    // the list.
    clock.advance(120000);
    stats.count("recv");
    stats.count("recv");
    Json::Value data = JsonUtil::fromStringToValue(JsonUtil::fromString(stats.toJson())["data"].asString());
    EXPECT_EQ(data["recv"].asString(), R"([{"28333333":1},{"28333335":2}])");
}

TEST_F(StatsText, MemberCountersCarryOneMoreLevelOfQuoting)
{
    UserKey member;
    member.uid = 1001;
    member.dt = 2;
    stats.addCounter(member, "lost");
    stats.count(member, "lost");
    UserKey silent;
    silent.uid = 7;
    silent.dt = 4;
    stats.count(silent, "lost"); // creates the member's empty set, counts nothing

    std::string users = JsonUtil::fromString(stats.toJson())["users"].asString();
    // "1001-2" comes before "7-4" because the keys are ordered as text, not by uid. The member
    // without counters keeps a plain empty string, without the extra quoting.
    EXPECT_EQ(users, R"({"1001-2":"\"{\\\"lost\\\":\\\"[{\\\\\\\"28333333\\\\\\\":1}]\\\"}\"","7-4":""})");

    // Unwrapping the extra level gives the same text as a global counter set would.
    Json::Value member1001 = JsonUtil::fromStringToValue(JsonUtil::fromString(users)["1001-2"].asString());
    ASSERT_TRUE(member1001.isString());
    EXPECT_EQ(member1001.asString(), R"({"lost":"[{\"28333333\":1}]"})");
}

TEST_F(StatsText, EventsTrackStartsAndEnds)
{
    stats.addEvent("mute");
    stats.trackEventStart("mute");
    clock.advance(5);
    stats.trackEventStart("mute");
    clock.advance(5);
    stats.trackEventEnd("mute");
    // The last occurrence already has its end at +10, so this call leaves it unchanged.
    stats.trackEventEnd("mute"); // nothing left open at the end
    stats.trackEvent("never-added");
    stats.trackEventStart("never-added");
    stats.trackEventEnd("never-added");

    // getEvents() is an array with one object per event, whose value is again JSON text and needs
    // a second parse.
    Json::Value mute = JsonUtil::fromStringToValue(
        JsonUtil::fromStringToValue(stats.getEvents())[0]["mute"].asString());
    ASSERT_EQ(mute.size(), 2u);
    EXPECT_EQ(mute[0]["start"].asUInt64(), kJsonMinuteStartMs);
    EXPECT_EQ(mute[0]["end"].asUInt64(), 0u) << "only the last occurrence is ever closed";
    EXPECT_EQ(mute[1]["start"].asUInt64(), kJsonMinuteStartMs + 5);
    EXPECT_EQ(mute[1]["end"].asUInt64(), kJsonMinuteStartMs + 10);
    EXPECT_EQ(stats.getEvents().find("never-added"), std::string::npos) << "tracking never creates";
}

TEST_F(StatsText, EventsKeepTheLast1240Occurrences)
{
    stats.addEvent("tick");
    // Occurrences are stored at +0 to +1240 ms, one more than the limit, so the one at +0 is
    // dropped and +1 becomes the oldest.
    for (int i = 0; i < 1241; ++i) {
        stats.trackEvent("tick");
        clock.advance(1);
    }
    Json::Value ticks = JsonUtil::fromStringToValue(
        JsonUtil::fromStringToValue(stats.getEvents())[0]["tick"].asString());
    ASSERT_EQ(ticks.size(), 1240u);
    EXPECT_EQ(ticks[0]["start"].asUInt64(), kJsonMinuteStartMs + 1) << "the first occurrence was dropped";
}

} // namespace
