// The program's side of every meeting event: the exact text of the JSON detail (key order, kinds,
// escapes, the line feed), the meeting id of the callback, and the error values.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine_error_maps.h"
#include "event_json.h"
#include "meeting_event_mgr.h"
#include "recording_meeting_listener.h"

namespace {

using confkit::MeetingEventMgr;

class MeetingEvents : public ::testing::Test {
protected:
    // Returns the last event and records a failure unless there is exactly one. EXPECT does not
    // stop the test, so the empty record keeps back() from being called on an empty vector.
    // Nothing is waited for: the events have to reach the listener before the fire call returns.
    RecordedMeetingEvent only()
    {
        EXPECT_EQ(listener.size(), 1u);
        const auto all = listener.events();
        return all.empty() ? RecordedMeetingEvent{} : all.back();
    }

    // Declared before the event manager, which is given its address, and so destroyed after it.
    RecordingMeetingListener listener;
    MeetingEventMgr events{&listener, 5150};
};

TEST_F(MeetingEvents, CreateResultKeysInByteOrderWithLineFeed)
{
    // The arguments do not come in the order of the text: the keys are sorted, so avd leads and
    // vvd ends the object although the two are passed side by side.
    events.fireCreateResEvent(880000001, "A1B2", 1, 0, 0, 1700000000123ULL);
    const RecordedMeetingEvent e = only();
    EXPECT_EQ(e.type, 1);
    EXPECT_EQ(e.mid, 880000001u);
    EXPECT_EQ(e.detail,
              "{\"avd\":1,\"code\":\"A1B2\",\"mid\":880000001,\"rescode\":0,\"start\":1700000000123,\"vvd\":0}\n");
}

TEST_F(MeetingEvents, FailedCreateIsStillACompleteObject)
{
    // A failure drops no key. The result code 2002 stands among zeros and an empty code, so the
    // program can read the same keys in both cases.
    events.fireCreateResEvent(0, "", 0, 0, 2002, 0);
    EXPECT_EQ(only().detail, "{\"avd\":0,\"code\":\"\",\"mid\":0,\"rescode\":2002,\"start\":0,\"vvd\":0}\n");
}

TEST_F(MeetingEvents, JoinResultWithMembersAndRules)
{
    VmtMeetingItem meeting;
    meeting.id = 77;
    meeting.code = "K7";
    meeting.avd = 1;
    meeting.vvd = 3;
    meeting.start = 1700000000000ULL;
    meeting.locked = 1;
    // The meeting's uid appears in the text under the key creator, not uid.
    meeting.uid = 9;
    VmtUserItem ann;
    ann.uid = 9007199254740993ULL;  // above 2^53: must not pass through a double
    ann.dt = 4;
    ann.os = 2;
    ann.device = "dev-1";
    ann.name = "Ann";
    ann.role = 4;
    ann.mic = 1;
    ann.camera = 0;
    ann.speaker = 1;
    ann.flag = 32;
    ann.status = 1;
    ann.vvd = 1;
    VmtRuleItem rule;
    rule.id = 3;
    rule.mid = 77;
    rule.rule = 1011;
    rule.value = "[9]";
    rule.status = 0;
    rule.cts = 123;
    // The null in the member list is skipped without leaving a gap: the users array below holds
    // Ann alone.
    events.fireJoinResEvent(0, &meeting, {nullptr, &ann}, {&rule});

    const RecordedMeetingEvent e = only();
    EXPECT_EQ(e.type, 2);
    EXPECT_EQ(e.mid, 77u);
    EXPECT_EQ(e.detail,
              "{\"avd\":1,\"code\":\"K7\",\"creator\":9,\"locked\":1,\"mid\":77,\"rescode\":0,"
              "\"rules\":[{\"cts\":123,\"id\":3,\"mid\":77,\"rule\":1011,\"status\":0,\"value\":\"[9]\"}],"
              "\"start\":1700000000000,"
              "\"users\":[{\"camera\":0,\"device\":\"dev-1\",\"dt\":4,\"flag\":32,\"mic\":1,\"name\":\"Ann\","
              "\"os\":2,\"role\":4,\"speaker\":1,\"status\":1,\"uid\":9007199254740993,\"vvd\":1}],"
              "\"vvd\":3}\n");
}

TEST_F(MeetingEvents, JoinResultWithoutRecordOrListsHasNoArrays)
{
    // Without a record the meeting's keys are still written, as zeros and an empty code, and the
    // callback gets meeting id 0. A list holding nothing but null counts as empty: the rules key
    // is left out instead of being written as an empty array.
    events.fireJoinResEvent(2, nullptr, {}, {nullptr});
    const RecordedMeetingEvent e = only();
    EXPECT_EQ(e.mid, 0u);
    EXPECT_EQ(e.detail,
              "{\"avd\":0,\"code\":\"\",\"creator\":0,\"locked\":0,\"mid\":0,\"rescode\":2,\"start\":0,\"vvd\":0}\n");
}

TEST_F(MeetingEvents, QueryUserResultWithoutMembersAndMembersWithoutVvd)
{
    // With no members the users key is missing altogether, so a reader must not expect an empty
    // array.
    events.fireQueryUserResEvent(2, 7, {});
    VmtUserItem bo;
    bo.uid = 12;
    // Set so that the test can show its absence: the query result leaves vvd out of a member,
    // while the join result writes it. The fields left unset appear as 0 or an empty text.
    bo.vvd = 2;
    events.fireQueryUserResEvent(0, 7, {&bo});
    const auto all = listener.events();
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[0].detail, "{\"code\":2,\"mid\":7}\n");
    EXPECT_EQ(all[1].detail,
              "{\"code\":0,\"mid\":7,\"users\":[{\"camera\":0,\"device\":\"\",\"dt\":0,\"flag\":0,\"mic\":0,"
              "\"name\":\"\",\"os\":0,\"role\":0,\"speaker\":0,\"status\":0,\"uid\":12}]}\n");
}

TEST_F(MeetingEvents, TextsAreAsciiWithLowercaseEscapes)
{
    // The name is given as raw bytes, and json is the escaped form expected between the quotes of
    // the detail.
    struct Case {
        std::string name;
        std::string json;
    };
    // The pair for U+1F600 is worked out as 0x1F600 - 0x10000 = 0xF600: the upper ten bits 0x3D
    // added to 0xD800 give d83d, the lower ten bits 0x200 added to 0xDC00 give de00.
    const std::vector<Case> cases = {
        {"\xe4\xb8\xad", "\\u4e2d"},                     // U+4E2D
        {"\xf0\x9f\x98\x80", "\\ud83d\\ude00"},          // U+1F600: a surrogate pair
        {"a\"b\\c", "a\\\"b\\\\c"},
        {"\b\f\n\r\t", "\\b\\f\\n\\r\\t"},
        {std::string("\x01\x1f", 2), "\\u0001\\u001f"},
        {"caf\xc3\xa9", "caf\\u00e9"},
    };
    for (const Case& c : cases) {
        // only() demands exactly one event, so the one from the row before has to go first.
        listener.clear();
        events.fireNameChangeEvent(7, c.name);
        EXPECT_EQ(only().detail, "{\"mid\":7,\"name\":\"" + c.json + "\"}\n") << c.json;
    }
}

// The details are written without jsoncpp's tree of values; the text must stay what its compact
// writer makes of the same object, whatever bytes a member's name or device holds.
TEST(EventJsonText, SameAsTheCompactWriter)
{
    // Several of these are not valid UTF-8, and no expected text is spelled out for them: whatever
    // jsoncpp's writer makes of the bytes is the reference. The text with a NUL needs its length
    // given, because a conversion from a plain literal would stop at the NUL.
    const std::vector<std::string> texts = {
        "",
        "plain name 42",
        "a\"b\\c/d",
        std::string("nul\0inside", 10),
        "\x7f del",
        "\xc3\xa9\xe4\xb8\xad\xf0\x9f\x98\x80",   // 2, 3 and 4-byte characters
        "\xc3",                                   // cut after the first byte
        "\xe4\xb8",                               // cut inside a 3-byte character
        "\x80\xbf lone continuation bytes",
        "\xc0\xaf overlong slash",
        "\xed\xa0\x80 surrogate half",
        "\xf4\x90\x80\x80 above U+10FFFF",
        "\xff\xfe",
    };
    for (const std::string& text : texts) {
        // Names the failing text in the output, with its unprintable bytes escaped.
        SCOPED_TRACE(::testing::PrintToString(text));
        confkit::EventJson element;
        // 2^64 - 1 fits neither a signed 64-bit number nor a double exactly, so a detour through
        // either would show in the text.
        element.str("name", text).u32("dt", 4).u64("uid", 18446744073709551615ULL);
        confkit::EventJson json;
        // Keys set out of order, one set twice, keys that are prefixes of others.
        json.str("device", text).i32("code", -7).u64("mid", 1).i32("code", 3).str("d", "x");
        // The first append creates the array and the second extends it. The key user is a prefix
        // of users and must sort before it although it is set last.
        json.append("users", element).append("users", element).u32("user", 0);

        Json::Value member(Json::objectValue);
        member["name"] = Json::Value(text);
        member["dt"] = Json::Value(4u);
        member["uid"] = Json::Value(static_cast<Json::UInt64>(18446744073709551615ULL));
        Json::Value root(Json::objectValue);
        root["device"] = Json::Value(text);
        // The tree gets code once, with the value set last: a repeated key must overwrite the -7,
        // not appear twice.
        root["code"] = Json::Value(3);
        root["mid"] = Json::Value(static_cast<Json::UInt64>(1));
        root["d"] = Json::Value("x");
        root["users"].append(member);
        root["users"].append(member);
        root["user"] = Json::Value(0u);
        EXPECT_EQ(json.text(), confkit::writeEventText(root));
    }
}

// The member objects of the query and join results are written field by field; with any bytes in
// the texts and the largest numbers they must read as the compact writer's text of the same tree.
TEST_F(MeetingEvents, MemberArraysSameAsTheCompactWriter)
{
    // The 300 characters are there to reveal any limit on the length of a text.
    const std::vector<std::string> texts = {
        "", "plain 42", "a\"b\\c", std::string("nul\0in", 6), "\xe4\xb8\xad\xf0\x9f\x98\x80", "\xe4\xb8", "\x01\x7f\xff",
        std::string(300, 'x'),
    };
    for (const std::string& text : texts) {
        SCOPED_TRACE(::testing::PrintToString(text));
        VmtUserItem user;
        user.uid = 18446744073709551615ULL;
        user.dt = 4294967295u;
        user.os = 7;
        user.device = text;
        user.name = text + "!";
        user.camera = 1;
        user.mic = 2;
        user.role = 4;
        user.status = 3;
        user.flag = 32;
        user.speaker = 1;
        user.vvd = 9;
        // The expected trees below have no such key, so a writer that began to send this field
        // would fail the comparison.
        user.vurl = "not written";
        listener.clear();
        // The null between the two members must vanish without a trace: the query tree gets the
        // member exactly twice.
        events.fireQueryUserResEvent(0, 7, {&user, nullptr, &user});
        // A missing meeting record does not suppress the members: the text has zeros for the
        // meeting and still a users array, but no rules.
        events.fireJoinResEvent(0, nullptr, {&user}, {});

        Json::Value member(Json::objectValue);
        member["uid"] = Json::Value(static_cast<Json::UInt64>(user.uid));
        member["dt"] = Json::Value(user.dt);
        member["os"] = Json::Value(user.os);
        member["device"] = Json::Value(user.device);
        member["name"] = Json::Value(user.name);
        member["camera"] = Json::Value(user.camera);
        member["mic"] = Json::Value(user.mic);
        member["role"] = Json::Value(user.role);
        member["status"] = Json::Value(user.status);
        member["flag"] = Json::Value(user.flag);
        member["speaker"] = Json::Value(user.speaker);
        Json::Value query(Json::objectValue);
        query["code"] = Json::Value(0);
        query["mid"] = Json::Value(static_cast<Json::UInt64>(7));
        // append stores a copy, so the order of the steps counts. The query's members are taken
        // before vvd is added to the object, the join's member after it; moving that line up would
        // put vvd into the wrong text.
        query["users"].append(member);
        query["users"].append(member);
        member["vvd"] = Json::Value(user.vvd);
        Json::Value join(Json::objectValue);
        // The join event was fired without a record, so every number of the meeting is 0. The
        // order of insertion is free, as the tree sorts its keys.
        for (const char* key : {"avd", "locked", "vvd"}) join[key] = Json::Value(0u);
        for (const char* key : {"creator", "mid", "start"}) join[key] = Json::Value(static_cast<Json::UInt64>(0));
        join["code"] = Json::Value("");
        join["rescode"] = Json::Value(0);
        join["users"].append(member);

        const auto all = listener.events();
        ASSERT_EQ(all.size(), 2u);
        EXPECT_EQ(all[0].detail, confkit::writeEventText(query));
        EXPECT_EQ(all[1].detail, confkit::writeEventText(join));
    }
}

TEST_F(MeetingEvents, KindsOfNumbers)
{
    // A negative error keeps its sign; a negative reason given to an unsigned key wraps to 32 bits;
    // 64-bit ids stay whole.
    events.fireErrorEvent(18446744073709551615ULL, -5);
    // The same bit pattern reads differently by key: dt is signed here and stays -1, while reason
    // is unsigned and becomes 2^32 - 1 = 4294967295.
    events.fireKickEvent(1, -1, 2, static_cast<uint32_t>(-1), "d");
    const auto all = listener.events();
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[0].detail, "{\"error\":-5,\"mid\":18446744073709551615}\n");
    // The id handed to the callback is checked apart from the text, as it travels separately and
    // must keep all 64 bits too.
    EXPECT_EQ(all[0].mid, 18446744073709551615ULL);
    EXPECT_EQ(all[1].detail, "{\"device\":\"d\",\"dt\":-1,\"mid\":2,\"reason\":4294967295,\"uid\":1}\n");
}

TEST_F(MeetingEvents, HandfulOfEventTypes)
{
    // type and mid are what the callback receives beside the text; they need not appear in the
    // text itself.
    struct Case {
        int type;
        uint64_t mid;
        std::string detail;
    };
    events.fireCallRespEvent(55, 1001, 4, -3);
    events.fireStatusChangeEvent(77, 7);
    events.fireJoinEvent(12, 4, 77, 1, 0, 0, 32, "dev", 0, "Bo");
    events.fireRuleEvent(77, 9001, "[12]", 0);
    // The first number after the meeting id serves twice, as the event's type and as the error key
    // in the text.
    events.firePingStatusEvent(77, 360, 1, 3);
    events.fireRecordAclResEvent(12, 5, 77, 99, 381, 0);
    // The data is itself JSON but is sent as a string, so its quotes arrive escaped and the
    // program has to parse it a second time. The 604 is both the callback's type and the type key.
    events.fireAgrEvent(604, 77, "{\"users\":[]}");
    // Here the type key is not the event's type: the callback gets 50, while the text carries the
    // 1 and the 6 passed in as type and status.
    events.fireNetLevelChangeEvent(5150, 4, 77, 1, 6);
    events.firePasswordChangeEvent(77, "pw");
    // The rows stand in the order of the fire calls above and are compared by position, so a new
    // call needs its row at the same place.
    const std::vector<Case> expected = {
        {10, 55, "{\"callee\":1001,\"os\":4,\"rescode\":-3}\n"},  // no "mid" key
        {5, 77, "{\"mid\":77,\"status\":7}\n"},
        {100, 77,
         "{\"camera\":1,\"device\":\"dev\",\"dt\":4,\"flag\":32,\"mic\":0,\"mid\":77,\"name\":\"Bo\",\"role\":0,"
         "\"speaker\":0,\"uid\":12}\n"},
        {109, 77, "{\"mid\":77,\"rule\":9001,\"status\":0,\"value\":\"[12]\"}\n"},
        {360, 77, "{\"error\":360,\"mid\":77,\"status\":1,\"try_times\":3}\n"},
        {381, 77, "{\"code\":0,\"id\":5,\"mid\":77,\"stamp\":99,\"uid\":12}\n"},
        {604, 77, "{\"data\":\"{\\\"users\\\":[]}\",\"mid\":77,\"type\":604}\n"},
        {50, 77, "{\"dt\":4,\"mid\":77,\"status\":6,\"type\":1,\"uid\":5150}\n"},
        {65, 77, "{\"mid\":77,\"password\":\"pw\"}\n"},
    };
    const auto all = listener.events();
    // Has to be an ASSERT: the loop indexes both lists with the same counter and would read past
    // the end of a shorter one.
    ASSERT_EQ(all.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(all[i].type, expected[i].type) << i;
        EXPECT_EQ(all[i].mid, expected[i].mid) << i;
        EXPECT_EQ(all[i].detail, expected[i].detail) << i;
    }
}

TEST_F(MeetingEvents, WithoutListenerNothingFails)
{
    // A manager of its own with no listener: each call has to return quietly. The fixture's
    // listener staying empty shows that the events went nowhere else.
    MeetingEventMgr silent(nullptr, 1);
    silent.fireJoinResEvent(0, nullptr, {}, {});
    silent.fireErrorEvent(1, 10);
    EXPECT_EQ(listener.size(), 0u);
}

TEST(EngineErrorMaps, AudioVideoAndCaptureCodes)
{
    // The same engine code is put through three independent maps, one expected result for each.
    struct Case {
        int code;
        int audio;
        int video;
        int capture;
    };
    // A 0 means that this map reports no error for the code, which another map still may: -92
    // gives 0 for audio, 109 for video and 102 for capture. The last four rows test the edges of a
    // range that the capture map passes through unchanged: 851 and 856 come back as they are, 850
    // and 857 give 0.
    const std::vector<Case> cases = {
        {0, 0, 0, 0},
        {-207, 16, 0, 0},
        {-205, 10, 0, 0},  // microphone cannot be initialised: a device error, not "ok"
        {-203, 10, 0, 0},
        {-202, 11, 0, 0},
        {-201, 10, 0, 0},
        {-103, 24, 0, 0},
        {-102, 23, 0, 0},
        {-101, 22, 0, 0},
        {-100, 21, 105, 0},
        {-99, 25, 106, 0},
        {-98, 0, 107, 0},
        {-97, 26, 108, 0},
        {-96, 0, 0, 101},
        {-95, 0, 0, 102},
        {-94, 0, 0, 103},
        {-93, 0, 0, 104},
        {-92, 0, 109, 102},  // camera that failed to start: a device error, not "ok"
        {-91, 0, 110, 0},
        {850, 0, 0, 0},
        {851, 0, 0, 851},
        {856, 0, 0, 856},
        {857, 0, 0, 0},
    };
    // Each check prints the engine code, since the line number is the same for every row.
    for (const Case& c : cases) {
        EXPECT_EQ(confkit::toAudioErrorCode(c.code), c.audio) << c.code;
        EXPECT_EQ(confkit::toVideoErrorCode(c.code), c.video) << c.code;
        EXPECT_EQ(confkit::toCaptureErrorCode(c.code), c.capture) << c.code;
    }
}

}  // namespace
