#include "metrickit_impl.h"

#include "support/log_capture.h"
#include "support/manual_clock.h"

#include <norvicore/json_util.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <iterator>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace {

using kelo::video::UserKey;

using kelo::test::ManualClock;

constexpr uint64_t kMinuteStartMs = 1'699'999'980'000ULL; // second 1699999980, minute 28333333
constexpr uint64_t kMinute = 28333333;

UserKey member(uint64_t uid, uint16_t dt)
{
    UserKey key;
    key.uid = uid;
    key.appid = 1;
    key.dt = dt;
    return key;
}

class Counters : public ::testing::Test {
protected:
    Counters() : clock(kMinuteStartMs)
    {
        clock.setLocalOffsetSeconds(0);
    }

    ManualClock clock;
    metrickit::Metrickit stats{"link"};
};

TEST_F(Counters, TenSecondWindowRestartsAfterTenSecondsAndKeepsItsLastCount)
{
    stats.addCounter("recv");
    stats.count("recv");
    EXPECT_EQ(stats.getBy10Sec("recv"), 1u);
    clock.advance(9000);
    stats.count("recv");
    EXPECT_EQ(stats.getBy10Sec("recv"), 2u);
    clock.advance(1000);
    stats.count("recv");
    EXPECT_EQ(stats.getBy10Sec("recv"), 1u) << "ten seconds after the window began a new one starts";
    clock.advance(60000);
    EXPECT_EQ(stats.getBy10Sec("recv"), 1u) << "reading never ages the window";
    EXPECT_EQ(stats.getTotal("recv"), 3u);
}

// Counts at a walk of seconds (within a window, across a minute's end with the window begun
// mid-minute, across a window's end inside a minute, long jumps, the clock going back) against
// the plain rule: a count goes to the bucket of its minute, and to the window unless ten seconds
// or more have passed since the window began or the clock is before its start, which begins a
// new window with it.
TEST_F(Counters, WindowAndMinutesFollowTheRuleAtEverySecond)
{
    const int64_t steps[] = {0, 3, 4, 2, 0, 1, 5, 9, 1, 1, 17, 3, 30, 6, 6, -8, 2, 61, -61, 12, 59, 1, 600, -3, 0, 7, 3};
    stats.addCounter("recv");
    int64_t second = static_cast<int64_t>(kMinuteStartMs / 1000) + 47; // the first window starts mid-minute
    clock.setWallMs(static_cast<uint64_t>(second) * 1000);
    int64_t windowStart = -1;
    uint64_t window = 0;
    uint64_t total = 0;
    std::map<uint64_t, uint64_t> minutes;
    for (std::size_t i = 0; i < std::size(steps); ++i) {
        second += steps[i];
        clock.setWallMs(static_cast<uint64_t>(second) * 1000 + 400);
        const int counts = 1 + static_cast<int>(i % 3);
        for (int n = 0; n < counts; ++n) {
            stats.count("recv");
        }
        if (windowStart < 0 || second < windowStart || second - windowStart >= 10) {
            windowStart = second;
            window = 0;
        }
        window += static_cast<uint64_t>(counts);
        total += static_cast<uint64_t>(counts);
        minutes[static_cast<uint64_t>(second / 60)] += static_cast<uint64_t>(counts);
        ASSERT_EQ(stats.getBy10Sec("recv"), window) << "step " << i << ", second " << second;
        ASSERT_EQ(stats.getTotal("recv"), total) << "step " << i;
    }
    std::string expected;
    for (const auto& minute : minutes) {
        expected += std::string(expected.empty() ? "[" : ",") + "{\"" + std::to_string(minute.first) + "\":" +
                    std::to_string(minute.second) + "}";
    }
    expected += "]";
    const Json::Value data = JsonUtil::fromStringToValue(JsonUtil::fromString(stats.toJson())["data"].asString());
    EXPECT_EQ(data["recv"].asString(), expected);
}

TEST_F(Counters, ClockGoingBackStartsANewWindow)
{
    stats.addCounter("recv");
    clock.advance(5000);
    stats.count("recv");
    stats.count("recv");
    clock.setWallMs(kMinuteStartMs - 1000); // before the window began
    stats.count("recv");
    EXPECT_EQ(stats.getBy10Sec("recv"), 1u);
    EXPECT_EQ(stats.getTotal("recv"), 3u);
}

TEST_F(Counters, MinuteBucketsKeepTheLast1240Minutes)
{
    stats.addCounter("recv");
    for (int minute = 0; minute < 1241; ++minute) {
        stats.count("recv");
        clock.advance(60000);
    }
    EXPECT_EQ(stats.getTotal("recv"), 1240u) << "the count of the oldest minute is gone";
    std::string data = stats.toJson();
    EXPECT_EQ(data.find(std::to_string(kMinute) + "\\\\\\\":1"), std::string::npos);
    EXPECT_NE(data.find(std::to_string(kMinute + 1) + "\\\\\\\":1"), std::string::npos);
}

TEST_F(Counters, UnknownNamesCountNothingAndReadZero)
{
    kelo::test::LogCapture log;
    stats.count("never");
    EXPECT_EQ(stats.getTotal("never"), 0u);
    EXPECT_EQ(stats.getBy10Sec("never"), 0u);
    EXPECT_TRUE(log.contains("get by 10 sec FAILED, counter not exist, counter=never"));
    EXPECT_EQ(stats.toJson(), R"({"data":"","events":"null","name":"link","users":""})");
}

// Names of every length up to 19 that differ from each other in one byte only (first, middle or
// last, on either side of the word boundaries the compare works in): each count lands in its own
// counter and nowhere else.
TEST_F(Counters, NamesDifferingInOneByteCountApart)
{
    std::vector<std::string> names;
    for (std::size_t length = 1; length <= 19; ++length) {
        const std::string base(length, 'a');
        names.push_back(base);
        for (std::size_t at : {std::size_t{0}, length / 2, length - 1}) {
            std::string other = base;
            other[at] = 'b';
            if (std::find(names.begin(), names.end(), other) == names.end()) {
                names.push_back(other);
            }
        }
    }
    for (const std::string& name : names) {
        stats.addCounter(name);
    }
    for (std::size_t i = 0; i < names.size(); ++i) {
        for (std::size_t n = 0; n <= i; ++n) {
            stats.count(names[i]);
        }
    }
    stats.count(std::string(20, 'a')); // longer than any: counts nowhere
    for (std::size_t i = 0; i < names.size(); ++i) {
        EXPECT_EQ(stats.getTotal(names[i]), i + 1) << "name " << names[i];
    }
}

TEST_F(Counters, AddingACounterAgainKeepsItsCounts)
{
    stats.addCounter("recv");
    stats.count("recv");
    stats.addCounter("recv");
    stats.count("recv");
    EXPECT_EQ(stats.getTotal("recv"), 2u);
}

TEST_F(Counters, MembersAreKeyedByUidAndDeviceType)
{
    UserKey phone = member(1001, 1);
    UserKey desktop = member(1001, 4);
    stats.addCounter(phone, "lost");
    stats.addCounter(desktop, "lost");
    stats.count(phone, "lost");
    UserKey samePhone = member(1001, 1);
    samePhone.appid = 9;
    samePhone.deviceId = "other";
    stats.count(samePhone, "lost");
    stats.count(desktop, "lost");
    EXPECT_EQ(stats.getTotal(phone, "lost"), 2u) << "app id and device id take no part";
    EXPECT_EQ(stats.getTotal(desktop, "lost"), 1u);
    EXPECT_EQ(stats.getBy10Sec(phone, "lost"), 2u);
    EXPECT_EQ(stats.getTotal("lost"), 0u) << "member counters are not global ones";

    stats.clear(desktop);
    EXPECT_EQ(stats.getTotal(desktop, "lost"), 0u);
    EXPECT_EQ(stats.getTotal(phone, "lost"), 2u);
}

// Counts find their member's set through a table of its own beside the members: they land in
// the set their instance and key name while the table grows, after a member was cleared and
// added again, and after a clear of everything.
TEST_F(Counters, MemberCountsLandInTheirInstancesSetAcrossClears)
{
    metrickit::Metrickit other{"other"};
    std::vector<UserKey> keys;
    for (uint64_t uid : {1u, 9u, 17u, 257u, 1001u}) {
        for (uint16_t dt : {1, 4}) {
            keys.push_back(member(uid, dt));
        }
    }
    for (const UserKey& key : keys) {
        stats.addCounter(key, "recv");
        other.addCounter(key, "recv");
    }
    const auto countAll = [&](uint64_t times) {
        for (uint64_t n = 0; n < times; ++n) {
            for (std::size_t i = 0; i < keys.size(); ++i) {
                for (std::size_t k = 0; k <= i; ++k) {
                    stats.count(keys[i], "recv");
                }
                other.count(keys[i], "recv");
            }
        }
    };
    countAll(2);
    for (std::size_t i = 0; i < keys.size(); ++i) {
        ASSERT_EQ(stats.getTotal(keys[i], "recv"), 2 * (i + 1)) << keys[i].toString();
        ASSERT_EQ(other.getTotal(keys[i], "recv"), 2u) << keys[i].toString();
    }

    stats.clear(keys[3]);
    // Another member's set, likely where the freed one was.
    const UserKey newcomer = member(4242, 1);
    other.addCounter(newcomer, "recv");
    stats.count(keys[3], "recv"); // its set is made anew, without counters
    stats.addCounter(keys[3], "recv");
    countAll(1);
    EXPECT_EQ(stats.getTotal(keys[3], "recv"), 4u);
    EXPECT_EQ(stats.getTotal(keys[4], "recv"), 15u);
    EXPECT_EQ(other.getTotal(keys[3], "recv"), 3u);
    EXPECT_EQ(other.getTotal(newcomer, "recv"), 0u);

    stats.clear();
    for (const UserKey& key : keys) {
        stats.addCounter(key, "recv");
    }
    countAll(1);
    for (std::size_t i = 0; i < keys.size(); ++i) {
        EXPECT_EQ(stats.getTotal(keys[i], "recv"), i + 1) << keys[i].toString();
        EXPECT_EQ(other.getTotal(keys[i], "recv"), 4u) << keys[i].toString();
    }
}

TEST_F(Counters, ClearingAMemberWithoutCountersChangesNothing)
{
    stats.addCounter(member(5, 4), "lost");
    stats.count(member(5, 4), "lost");
    std::string before = stats.toJson();
    stats.clear(member(6, 4));
    EXPECT_EQ(stats.toJson(), before);
}

TEST_F(Counters, ClearEmptiesCountersMembersAndEvents)
{
    stats.addCounter("recv");
    stats.count("recv");
    stats.addCounter(member(5, 4), "lost");
    stats.addEvent("join");
    stats.trackEvent("join");
    stats.clear();
    EXPECT_EQ(stats.toJson(), R"({"data":"","events":"null","name":"link","users":""})");
    stats.count("recv");
    EXPECT_EQ(stats.getTotal("recv"), 0u) << "the counter itself is gone";
}

// Threads count while the clock crosses minutes and windows: every count is in one of the kept
// minutes, and the minutes counted in are the ones the clock showed.
TEST_F(Counters, CountsWhileMinutesPassAddUp)
{
    stats.addCounter("recv");
    stats.addCounter(member(5, 2), "recv");
    constexpr int kThreads = 4;
    constexpr int kCounts = 20000;
    std::atomic<int> running{kThreads};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < kCounts; ++i) {
                stats.count("recv");
                stats.count(member(5, 2), "recv");
            }
            --running;
        });
    }
    int minutes = 0;
    while (running.load() > 0 && minutes < 5) {
        clock.advance(60000);
        ++minutes;
        std::this_thread::yield();
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(stats.getTotal("recv"), static_cast<uint64_t>(kThreads * kCounts));
    EXPECT_EQ(stats.getTotal(member(5, 2), "recv"), static_cast<uint64_t>(kThreads * kCounts));
    const std::string text = stats.toJson();
    for (int m = minutes + 1; m < 8; ++m) {
        EXPECT_EQ(text.find(std::to_string(kMinute + static_cast<uint64_t>(m))), std::string::npos) << text;
    }
}

} // namespace
