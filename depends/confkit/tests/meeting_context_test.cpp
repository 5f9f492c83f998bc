// The meeting context: the status machine as a table, the status setter's event, the event and
// kick-expire caches at their time limits, the reset, and its fields under concurrent use.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "meeting_context.h"
#include "meeting_event_mgr.h"
#include "meeting_status.h"
#include "recording_meeting_listener.h"
#include "support/log_capture.h"

namespace meeting_context_test {

using namespace confkit;

// Builds one cache entry. The caches are keyed and matched on id, uid, dt and mid, all plain
// integers, so swapped arguments would compile without a word; keep the order in mind when adding
// calls. The last argument lands in the event field.
VmtEventItem item(uint64_t id, uint64_t uid, uint32_t dt, uint64_t mid, uint32_t type = 2)
{
    VmtEventItem e;
    e.id = id;
    e.uid = uid;
    e.dt = dt;
    e.mid = mid;
    e.event = type;
    return e;
}

TEST(MeetingStatusMachine, TransitionsAndRefusals)
{
    using T = StatusTrigger;
    // One row is one call of nextMeetingStatus: the status before, the trigger, and the status it
    // must return.
    struct Case {
        int from;
        T trigger;
        int to;  // -1: refused
    };
    // The refusals matter as much as the moves: {1, CreateOk, 3} followed by {3, CreateOk, -1}
    // means that a second answer to the same request changes nothing. Create is accepted again in
    // status 1, Join is not.
    const std::vector<Case> cases = {
        {0, T::Join, 1},          {2, T::Join, 1},         {3, T::Join, 1},         {7, T::Join, 1},
        {9, T::Join, 1},          {1, T::Join, -1},        {0, T::Create, 1},       {1, T::Create, 1},
        {1, T::CreateFailed, 0},  {1, T::CreateOk, 3},     {3, T::CreateOk, -1},    {0, T::CreateFailed, -1},
        {1, T::JoinFailed, 2},    {1, T::JoinOk, 3},       {1, T::JoinOkWithMedia, 7},
        {0, T::JoinFailed, -1},   {9, T::JoinOk, -1},      {3, T::JoinOkWithMedia, -1},
        {3, T::MediaJoin, 5},     {0, T::MediaJoin, 5},    {6, T::MediaJoin, 5},    {5, T::MediaJoin, -1},
        {7, T::MediaJoin, -1},    {5, T::MediaJoinOk, 7},  {5, T::MediaJoinFailed, 6},
        {3, T::MediaJoinOk, 7},   {3, T::MediaJoinFailed, 6}, {0, T::MediaJoinFailed, -1},
        {7, T::MediaJoinOk, -1},  {9, T::MediaJoinOk, -1},
        {0, T::Leave, 9},         {1, T::Leave, 9},        {7, T::Leave, 9},        {9, T::Reset, 0},
        {3, T::Reset, -1},
    };
    // EXPECT rather than ASSERT, so one wrong row does not hide the rows after it. The trigger is
    // printed as its enum number.
    for (const Case& c : cases) {
        EXPECT_EQ(nextMeetingStatus(c.from, c.trigger), c.to)
            << "from " << c.from << " trigger " << static_cast<int>(c.trigger);
    }
}

// Members are built in the order of declaration and destroyed in reverse. The listener therefore
// has to stay above the event manager, which is given its address and must not outlive it.
class ContextWithEvents : public ::testing::Test {
protected:
    kelo::test::LogCapture log;
    RecordingMeetingListener listener;
    MeetingEventMgr events{&listener, 5150};
    MeetingContext context{5150};
};

TEST_F(ContextWithEvents, StatusSetterAnnouncesOnlyRealChangesOfAMeeting)
{
    setMeetingStatus(context, &events, 1);  // no meeting id: stored, not announced
    EXPECT_EQ(context.status(), 1);
    EXPECT_EQ(listener.size(), 0u);
    EXPECT_TRUE(log.contains("set meeting status failed, mid == 0, status = 1"));

    // The status is already 1 from the call made without a meeting, so setting 1 again is no
    // change even though an id now exists: the earlier status is not announced afterwards.
    context.setMeetingId(77);
    setMeetingStatus(context, &events, 1);  // same status: nothing
    EXPECT_EQ(listener.size(), 0u);
    // From 1, JoinOk leads to 3 and is announced. JoinFailed is refused in 3, so it returns false
    // and leaves 3 in place. Leave then leads to 9, which makes two events in all.
    EXPECT_TRUE(applyStatusTrigger(context, &events, StatusTrigger::JoinOk));
    EXPECT_FALSE(applyStatusTrigger(context, &events, StatusTrigger::JoinFailed));  // late reply
    EXPECT_EQ(context.status(), 3);
    EXPECT_TRUE(applyStatusTrigger(context, &events, StatusTrigger::Leave));
    const auto all = listener.events();
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[0].detail, "{\"mid\":77,\"status\":3}\n");
    EXPECT_EQ(all[1].detail, "{\"mid\":77,\"status\":9}\n");
    EXPECT_EQ(all[1].mid, 77u);

    context.reset();
    EXPECT_EQ(context.status(), 0);
    EXPECT_EQ(context.meetingId(), 0u);
    EXPECT_EQ(listener.size(), 2u);  // the reset raises nothing
}

// A member is uid, dt and mid together. For 12, 4, 77 only the ids 20 and 30 match; 10 belongs to
// uid 13 and 5 to dt 3, so the smaller ids have to be passed over. Adding 30 before 20 rules out
// insertion order as the reason for the result.
TEST(MeetingContextCaches, PopTakesTheSmallestIdOfTheMember)
{
    MeetingContext context(1);
    context.addVmtEventItem(30, item(30, 12, 4, 77, 21));
    context.addVmtEventItem(20, item(20, 12, 4, 77, 20));
    context.addVmtEventItem(10, item(10, 13, 4, 77, 20));
    context.addVmtEventItem(5, item(5, 12, 3, 77, 20));
    // An update replaces the entry stored under that id, here event 21 by 6, which the second pop
    // shows. An unknown id is refused and not inserted: an entry 31 would otherwise turn up in the
    // third pop.
    EXPECT_TRUE(context.updateVmtEventItem(30, item(30, 12, 4, 77, 6)));
    EXPECT_FALSE(context.updateVmtEventItem(31, item(31, 12, 4, 77, 6)));

    VmtEventItem out;
    ASSERT_TRUE(context.popEventItem(12, 4, 77, out));
    EXPECT_EQ(out.id, 20u);
    ASSERT_TRUE(context.popEventItem(12, 4, 77, out));
    EXPECT_EQ(out.id, 30u);
    EXPECT_EQ(out.event, 6u);
    EXPECT_FALSE(context.popEventItem(12, 4, 77, out));
    EXPECT_FALSE(context.popEventItem(12, 4, 78, out));
    // Four entries were added and two popped; 10 and 5 remain. The failed pops removed nothing.
    EXPECT_EQ(context.getEventCacheSize(), 2);

    std::map<uint64_t, VmtEventItem> all;
    context.takeAllEventItems(all);
    EXPECT_EQ(all.size(), 2u);
    EXPECT_EQ(context.getEventCacheSize(), 0);
}

TEST(MeetingContextCaches, StampsAndKickExpiryAtTheirLimits)
{
    MeetingContext context(1);
    // The time is passed in by the caller, so the limits can be tested to the millisecond without
    // sleeping.
    const uint64_t now = 1'000'000;
    context.setEventStamp(1, now - 60000);  // exactly 60 s old: kept
    context.setEventStamp(2, now - 60001);  // a millisecond older: dropped
    // The times are unsigned. A plain now - stamp would wrap to 2^64 - 5 here and look far older
    // than the limit, so this row guards the comparison.
    context.setEventStamp(3, now + 5);      // stamped after the check began: kept
    context.checkDealExpireEvent(now, 60000);
    EXPECT_TRUE(context.hasEventStamp(1));
    EXPECT_FALSE(context.hasEventStamp(2));
    EXPECT_TRUE(context.hasEventStamp(3));

    // At now + 9999 neither entry is old enough. At now + 10000 the first is exactly 10000 ms old
    // and comes out, while the second is at 9999 and stays. Unlike the stamps above, an entry at
    // exactly its limit counts as expired.
    context.addKickExpireItem(12, item(1, 12, 4, 77, 4), now);
    context.addKickExpireItem(13, item(2, 13, 4, 77, 4), now + 1);
    std::vector<VmtEventItem> expired;
    context.getKickExpireEvent(now + 9999, expired);
    EXPECT_TRUE(expired.empty());
    context.getKickExpireEvent(now + 10000, expired);
    ASSERT_EQ(expired.size(), 1u);
    EXPECT_EQ(expired[0].uid, 12u);
    // The vector still holds uid 12 from the call before. Finding it empty shows that the call
    // clears its output and that an expired entry is handed out once.
    context.getKickExpireEvent(now + 10000, expired);
    EXPECT_TRUE(expired.empty());

    // Another device or meeting of the same uid does not clear the entry.
    EXPECT_FALSE(context.clearKickExpireEvent(item(9, 13, 3, 77)));
    // Clearing compares uid, dt and mid. The id (9 against 2) and the event type (2 against 4)
    // differ in the call that succeeds, so they play no part.
    EXPECT_FALSE(context.clearKickExpireEvent(item(9, 13, 4, 78)));
    EXPECT_TRUE(context.clearKickExpireEvent(item(9, 13, 4, 77)));
    // The second entry would be 19999 ms old by now, so an empty result can only mean that it was
    // cleared.
    context.getKickExpireEvent(now + 20000, expired);
    EXPECT_TRUE(expired.empty());
}

TEST(MeetingContextFields, ResetKeepsWhatOutlivesAMeeting)
{
    MeetingContext context(5150, "rtmp.test");
    context.setMeetingId(77);
    context.setServers("10.0.0.1:80");
    context.setPassword("pw");
    context.setName("Ann");
    context.setMute(true);
    context.setShareUid(5150);
    context.setSharing(true);
    context.updateShareSourceInfo(5150, 4, 1, "rtmp://a");
    VmtMeetingItem meeting;
    meeting.ppt_url = "rtmp://cluster/ppt/";
    meeting.servers = "10.0.0.2:80";
    context.setMeetingInfo(meeting);
    context.addVmtEventItem(1, item(1, 12, 4, 77));
    context.setEventStamp(1, 5);
    context.addRole4User(12, 4);
    EXPECT_TRUE(context.isShareSelf());
    EXPECT_EQ(context.getPptUrlPrefix(), "rtmp://cluster/ppt/");
    EXPECT_EQ(context.getVideoUrlPrefix(), "rtmp://rtmp.test/video/");

    context.reset();
    EXPECT_EQ(context.meetingId(), 0u);
    EXPECT_EQ(context.password(), "");
    EXPECT_EQ(context.name(), "");
    EXPECT_FALSE(context.isMute());
    EXPECT_FALSE(context.isSharing());
    EXPECT_FALSE(context.isShareSelf());
    // These defaults are not all zero or false, so a reset that merely zeroed the fields would
    // fail here.
    EXPECT_TRUE(context.isAudioPlaying());
    EXPECT_EQ(context.netType(), 1);
    EXPECT_EQ(context.uidQueryType(), -1);
    EXPECT_EQ(context.syncInterval(), 120);
    EXPECT_FALSE(context.getShareSourceInfo().has_value());
    EXPECT_FALSE(context.hasEventStamp(1));
    EXPECT_FALSE(context.hasRole4User(12, 4));
    EXPECT_EQ(context.getPptUrlPrefix(), "rtmp://rtmp.test/ppt/");
    // The server list and the event cache survive the reset; the stamps, the roles and the
    // record's ppt prefix do not.
    EXPECT_EQ(context.servers(), "10.0.0.2:80");
    EXPECT_EQ(context.getEventCacheSize(), 1);
}

TEST(MeetingContextFields, RoleFourUsers)
{
    MeetingContext context(1);
    // The list keeps duplicates: after the adds it holds dt 4, 3, 4. Removing (12, 4) takes the
    // first one and leaves 3, 4, hence dt 3 in front.
    context.addRole4User(12, 4);
    context.addRole4User(12, 3);
    context.addRole4User(12, 4);
    context.removeRole4User(12, 4);
    EXPECT_TRUE(context.hasRole4User(12, 4));  // only the first match goes
    std::vector<kelo::video::UserKey> users;
    context.getRole4Users(users);
    ASSERT_EQ(users.size(), 2u);
    EXPECT_EQ(users[0].dt, 3);
    EXPECT_EQ(users[0].appid, 1);
}

// Writers and readers on several threads at once, as the room, worker and media threads use it;
// run under ThreadSanitizer this shows that every field is guarded.
TEST(MeetingContextFields, ConcurrentWritersAndReaders)
{
    MeetingContext context(1);
    std::atomic<bool> stop{false};
    std::vector<std::thread> threads;
    // The writer alone has a fixed amount of work. Setting stop at its end is what lets the other
    // two loops finish.
    threads.emplace_back([&] {
        for (int i = 0; i < 2000; ++i) {
            context.setName("name-" + std::to_string(i));
            context.setMeetingId(i);
            context.setMute(i % 2 == 0);
            context.addVmtEventItem(i, item(i, 12, 4, 77));
        }
        stop = true;
    });
    threads.emplace_back([&] {
        VmtEventItem out;
        while (!stop) {
            const std::string name = context.name();
            // The resets run in between, so an empty name is valid; anything else has to be a
            // whole value from the writer.
            EXPECT_TRUE(name.empty() || name.rfind("name-", 0) == 0);
            context.popEventItem(12, 4, 77, out);
            (void)context.meetingId();
            (void)context.getPptUrlPrefix();
        }
    });
    threads.emplace_back([&] {
        while (!stop) {
            context.reset();
            context.checkDealExpireEvent(100, 10);
        }
    });
    // The lambdas hold references to locals, and destroying a thread that was not joined ends the
    // process, so the joins must come before the scope closes.
    for (std::thread& t : threads) t.join();
}

}  // namespace meeting_context_test
