// Room events into meeting events: the dispatch table's conditions, the guest's closed devices,
// the rule numbers the program sees, the own chat message, and what the log may show.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "meeting_event_mgr.h"
#include "meeting_rule_mgr.h"
#include "recording_meeting_listener.h"
#include "support/log_capture.h"

namespace event_dispatch_test {

using confkit::MeetingEventMgr;
using confkit::MeetingRuleMgr;

constexpr uint64_t kOwnUid = 5150;

// The event's own dt is fixed at 4 and its mid is 77 unless a test passes another, so a 4 or 77 in
// an expected detail whose payload lacks that key was taken from the event.
VmtEventItem roomEvent(uint32_t type, uint64_t uid, const std::string& data, uint64_t mid = 77, uint64_t id = 1)
{
    VmtEventItem e;
    e.id = id;
    e.uid = uid;
    e.dt = 4;
    e.mid = mid;
    e.event = type;
    e.data = data;
    return e;
}

// The members are built in the order written: the log capture first, so it sees whatever the
// manager writes, and the listener before the manager that receives its address. GoogleTest makes
// a new fixture for each test, so neither log text nor events carry over.
class Dispatch : public ::testing::Test {
protected:
    // Clearing the listener first means the result holds what this one event raised. The list is
    // read as soon as handleVmtEvent returns, so these tests rely on events being raised on the
    // calling thread.
    std::vector<RecordedMeetingEvent> dispatch(const VmtEventItem& e)
    {
        listener.clear();
        events.handleVmtEvent(&e);
        return listener.events();
    }

    kelo::test::LogCapture log;
    RecordingMeetingListener listener;
    MeetingEventMgr events{&listener, kOwnUid};
};

TEST_F(Dispatch, GuestJoinForcesMicAndCameraClosed)
{
    struct Case {
        uint32_t flag, mic, camera;
        const char* expected;
    };
    // Flag 32 turns mic 0 and camera 0 into 1 and 1. With flags 0 and 2 the payload's values pass
    // unchanged, for example mic 1 and camera 0 stay as they are.
    const std::vector<Case> cases = {
        {32, 0, 0, "\"camera\":1,\"device\":\"d9\",\"dt\":4,\"flag\":32,\"mic\":1,"},
        {0, 0, 1, "\"camera\":1,\"device\":\"d9\",\"dt\":4,\"flag\":0,\"mic\":0,"},
        {2, 1, 0, "\"camera\":0,\"device\":\"d9\",\"dt\":4,\"flag\":2,\"mic\":1,"},
    };
    for (const Case& c : cases) {
        // The payload has a time but no role or speaker: the expected detail drops the time and
        // shows the two missing values as 0.
        const std::string data = "{\"uid\":12,\"dt\":4,\"flag\":" + std::to_string(c.flag) +
                                 ",\"mic\":" + std::to_string(c.mic) + ",\"camera\":" + std::to_string(c.camera) +
                                 ",\"device\":\"d9\",\"name\":\"Bo\",\"time\":5}";
        const auto out = dispatch(roomEvent(2, 12, data));
        ASSERT_EQ(out.size(), 1u);
        // A join arrives as room event 2 and reaches the program as meeting event 100, so the two
        // numberings differ here.
        EXPECT_EQ(out[0].type, 100);
        // The whole text is compared, so key order, spacing and the closing newline count too.
        EXPECT_EQ(out[0].detail,
                  std::string("{") + c.expected + "\"mid\":77,\"name\":\"Bo\",\"role\":0,\"speaker\":0,\"uid\":12}\n");
    }
}

TEST_F(Dispatch, RuleNumbersAsTheProgramSeesThem)
{
    struct Case {
        uint32_t rule;
        uint32_t seen;
    };
    // Two rule numbers fold into one in each of the first pairs: 1011 and 2003 become 9001, 1012
    // and 2004 become 9002. The rest must come through unchanged.
    const std::vector<Case> cases = {
        {1011, 9001}, {2003, 9001}, {1012, 9002}, {2004, 9002},
        {1001, 1001}, {2011, 2011}, {2012, 2012}, {1003, 1003}, {1004, 1004},
    };
    for (const Case& c : cases) {
        const auto out =
            dispatch(roomEvent(23, 12, "{\"uid\":12,\"rule\":" + std::to_string(c.rule) + ",\"value\":\"1\"}"));
        // The size is asserted before out[0] is read, as an empty list would make that access
        // undefined; the streamed rule tells which case failed.
        ASSERT_EQ(out.size(), 1u) << c.rule;
        EXPECT_EQ(out[0].detail,
                  "{\"mid\":77,\"rule\":" + std::to_string(c.seen) + ",\"status\":0,\"value\":\"1\"}\n");
        // The mapping is also called directly, so a change to it that the event path does not
        // share, or the reverse, shows up here.
        EXPECT_EQ(MeetingRuleMgr::mapRuleForApplication(c.rule), c.seen);
    }
    // A rule event of nobody is not passed on.
    EXPECT_TRUE(dispatch(roomEvent(23, 0, "{\"uid\":12,\"rule\":1001,\"value\":\"1\"}")).empty());
}

TEST_F(Dispatch, AllMuteValueOfTheRuleStore)
{
    struct Case {
        std::string value;
        int stored;
    };
    // Empty text and "[1]" are stored as -1. Leading blanks and trailing letters are tolerated, so
    // "  7x" gives 7, and 99999999999 is held at the largest 32-bit int, 2147483647.
    const std::vector<Case> cases = {
        {"2", 2}, {"0", 0}, {"", -1}, {"[1]", -1}, {"  7x", 7}, {"-3", -3}, {"99999999999", 2147483647},
    };
    for (const Case& c : cases) {
        // A new store for each case keeps an earlier value from passing for this one. The call
        // returns true even for text that ends up as -1.
        MeetingRuleMgr rules;
        EXPECT_TRUE(rules.handleRuleEvent(1001, c.value));
        EXPECT_EQ(rules.getAllMute(), c.stored) << c.value;
    }
    MeetingRuleMgr rules;
    // Rule 2011 is accepted as well, but its list leaves the all-mute value at 0, where list text
    // under rule 1001 gives -1.
    EXPECT_TRUE(rules.handleRuleEvent(2011, "[12,13]"));
    EXPECT_EQ(rules.getAllMute(), 0);
}

TEST_F(Dispatch, OwnChatMessageAndMessageWithoutMeetingAreDropped)
{
    // This payload names no uid, so the message is recognised as the client's own by the event's
    // uid.
    EXPECT_TRUE(dispatch(roomEvent(41, kOwnUid, "{\"mid\":77,\"text\":\"aGk=\",\"cts\":3}")).empty());
    EXPECT_TRUE(log.contains("ignore im envent by uid is myself"));
    // The event still carries meeting 77 here; the 0 in the payload is what drops the message.
    EXPECT_TRUE(dispatch(roomEvent(41, 12, "{\"mid\":0,\"text\":\"aGk=\",\"cts\":3}")).empty());
    const auto out = dispatch(roomEvent(41, 12, "{\"mid\":77,\"text\":\"aGk=\",\"cts\":3}"));
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].detail, "{\"cts\":3,\"dt\":4,\"mid\":77,\"text\":\"aGk=\",\"uid\":12}\n");
}

TEST_F(Dispatch, EventsThatRaiseNothingHere)
{
    // The payload is well formed and names a member and a meeting, so the silence comes from the
    // type and not from bad data.
    for (uint32_t type : {0u, 1u, 5u, 26u, 27u, 28u, 29u, 50u, 99u, 1000u}) {
        EXPECT_TRUE(dispatch(roomEvent(type, 12, "{\"uid\":12,\"mid\":77}")).empty()) << type;
    }
    // Handlers that need a member raise nothing for a payload without one.
    for (uint32_t type : {2u, 3u, 4u, 6u, 7u, 8u, 10u, 11u, 12u, 20u, 21u}) {
        EXPECT_TRUE(dispatch(roomEvent(type, 12, "not json")).empty()) << type;
    }
    // A null event must be ignored. The listener was last cleared by the dispatch of type 21, so
    // the count covers that event and this call.
    events.handleVmtEvent(nullptr);
    EXPECT_EQ(listener.size(), 0u);
}

TEST_F(Dispatch, EventsRaisedWithZerosForBadPayloads)
{
    // Close, speaker, name and hand events are always raised; a broken payload reads as zeros.
    const std::vector<std::pair<uint32_t, int>> cases = {{9, 9}, {25, 25}, {65, 65}, {66, 66}, {70, 70},
                                                         {71, 71}, {72, 72}, {80, 80}, {81, 81}};
    for (const auto& c : cases) {
        // The payload is valid JSON but an array, so no key can be looked up in it. The event must
        // still come out, under its own number.
        const auto out = dispatch(roomEvent(c.first, 12, "[1,2]"));
        ASSERT_EQ(out.size(), 1u) << c.first;
        EXPECT_EQ(out[0].type, c.second);
    }
}

TEST_F(Dispatch, PayloadValuesGoWhereTheTableSays)
{
    // The name change carries the payload's meeting id, not the event's.
    auto out = dispatch(roomEvent(66, 12, "{\"mid\":88,\"name\":\"Board\"}", 77));
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].mid, 88u);
    EXPECT_EQ(out[0].detail, "{\"mid\":88,\"name\":\"Board\"}\n");

    // The speaker event takes uid, dt and speaker from the payload, the meeting from the event.
    out = dispatch(roomEvent(25, 12, "{\"uid\":\"13\",\"dt\":3,\"speaker\":1}", 77));
    // The uid is given as the text "13" and comes out as the number 13; dt is the payload's 3, not
    // the event's 4.
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].detail, "{\"dt\":3,\"mid\":77,\"speaker\":1,\"uid\":13}\n");

    // The hand approval names the member in "uid" for both the member and the peer.
    out = dispatch(roomEvent(71, 12, "{\"uid\":14,\"dt\":4,\"peer\":99,\"action\":1}", 77));
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].detail, "{\"action\":1,\"dt\":4,\"mid\":77,\"peer\":14,\"uid\":14}\n");

    // Same payload as for type 71, but type 81 keeps the payload's peer: 99 here, 14 there.
    out = dispatch(roomEvent(81, 12, "{\"uid\":14,\"dt\":4,\"peer\":99,\"action\":1}", 77));
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].detail, "{\"action\":1,\"dt\":4,\"mid\":77,\"peer\":99,\"uid\":14}\n");

    out = dispatch(roomEvent(7, 12, "{\"uid\":12,\"device\":\"d\",\"reason\":3}", 77));
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].detail, "{\"device\":\"d\",\"dt\":4,\"mid\":77,\"reason\":3,\"uid\":12}\n");
}

TEST_F(Dispatch, PasswordNeverReachesTheLog)
{
    // The program does get the password in full; the log is the place it must stay out of.
    const auto out = dispatch(roomEvent(65, 12, "{\"mid\":77,\"password\":\"s3cret-pass\"}"));
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].detail, "{\"mid\":77,\"password\":\"s3cret-pass\"}\n");
    // Also inside a nested JSON text, and in text that is not JSON.
    dispatch(roomEvent(50, 12, "{\"uid\":12,\"data\":\"{\\\"cookie\\\":\\\"c00kie-val\\\"}\"}"));
    dispatch(roomEvent(99, 12, "password=plain-secret"));
    // The capture spans the whole test, so these checks cover all three dispatches above.
    EXPECT_FALSE(log.contains("s3cret-pass"));
    EXPECT_FALSE(log.contains("c00kie-val"));
    EXPECT_FALSE(log.contains("plain-secret"));
    // Shows that the capture did record the dispatches; without it the three checks above would
    // also pass on an empty log.
    EXPECT_TRUE(log.contains("meeting event, uid=12"));
}

TEST(DispatchHelpers, KickCheckAndSortByEventId)
{
    // The ids 30, 10 and 20 are out of order on purpose, so that the sort below has something to
    // move. Type 7 is the one the kick check looks for.
    VmtEventItem leave = roomEvent(3, 1, "", 77, 30);
    VmtEventItem kick = roomEvent(7, 1, "", 77, 10);
    VmtEventItem join = roomEvent(2, 1, "", 77, 20);
    // Null entries are skipped, and one kick anywhere in the list is enough; an empty list holds
    // none.
    EXPECT_TRUE(MeetingEventMgr::checkUserKicked({nullptr, &kick}));
    EXPECT_TRUE(MeetingEventMgr::checkUserKicked({&leave, &kick}));
    EXPECT_FALSE(MeetingEventMgr::checkUserKicked({&leave, &join}));
    EXPECT_FALSE(MeetingEventMgr::checkUserKicked({}));

    // The sort reorders the caller's list of pointers in place by ascending id; the events
    // themselves stay where they are.
    std::vector<VmtEventItem*> list = {&leave, &kick, &join};
    MeetingEventMgr::sortVmtEvents(list);
    EXPECT_EQ(list[0]->id, 10u);
    EXPECT_EQ(list[1]->id, 20u);
    EXPECT_EQ(list[2]->id, 30u);
}

}  // namespace event_dispatch_test
