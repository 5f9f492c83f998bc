/*
 * Feeds server replies to the response handler and checks the three places where a reply can show:
 * the callback to the listener, the calls made on the session, and the values kept in the context.
 * The recording listener and session note their calls in lists, which the tests compare by content
 * and, for the session, often by order. A table of routes crossed with a table of replies covers
 * the general rules for each API code. The remaining tests pin down single replies, mostly
 * malformed, partial or very large ones.
 */
#include "vmt_response_handler.h"

#include <gtest/gtest.h>

#include "recording_listener.h"
#include "vmt_context.h"

namespace vmt_response_handler_test {

const char* const kUrl = "http://10.0.0.5:9001/api/v1/vmt/x";
const uint64_t kUid = 9007199254740993ull;

// A reply that gives every kind of call the data its success needs.
const char* const kRichReply = R"({"code":0,"data":{
    "id":5, "uid":1, "mic":1, "camera":1, "vmt":{"id":77}, "users":[{"uid":1}],
    "rules":[{"id":1}], "uids":[1], "bookings":[{"id":1}], "count":3, "guests":1,
    "events":[]}})";

// Selects the rule in expectedFor. Kinds without a case of their own there are failures reported
// as 2.
enum class Kind {
    Rich,
    NoData,
    ServerCode,
    ServerCodeText,
    NegativeCode,
    Garbage,
    Array,
    EmptyObject,
    Empty,
    RequestFailed
};

struct Reply {
    const char* name;
    Kind kind;
    // Result of the HTTP request itself; anything but 0 here stands for a request that failed,
    // whatever the text says.
    int result;
    const char* text;
};

// The last row pairs result 5 with the rich reply, so its failure can come only from the result. A
// code sent as text counts as a number, "2004" as 2004, while -1 is reported as 2 like an
// unreadable reply. An object without a code is no success either.
const Reply kReplies[] = {
    {"rich", Kind::Rich, 0, kRichReply},
    {"no data", Kind::NoData, 0, R"({"code":0})"},
    {"server code", Kind::ServerCode, 0, R"({"code":2003,"msg":"meeting locked"})"},
    {"server code as text", Kind::ServerCodeText, 0, R"({"code":"2004"})"},
    {"negative code", Kind::NegativeCode, 0, R"({"code":-1})"},
    {"garbage", Kind::Garbage, 0, "<html>502 Bad Gateway</html>"},
    {"array", Kind::Array, 0, "[{\"code\":0}]"},
    {"empty object", Kind::EmptyObject, 0, "{}"},
    {"empty", Kind::Empty, 0, ""},
    {"request failed", Kind::RequestFailed, 5, kRichReply},
};

// What each API code reports. success: the callback of a success, or nullptr when a success
// is only logged; failure: the callback of a failure, or nullptr when failures are only logged.
struct Route {
    int code;
    const char* failure;
    const char* success;
    bool passesServerCode;  // false: a server code is reported as 2
    bool needsData;         // a success without "data" is a failure
};

// A code the handler learns to answer needs a row here to be covered by the two tests that loop
// over this table. The two flags at the end are both bool, so swapping them still compiles.
// Several list queries share one callback; the kind passed with it tells them apart, which
// ListQueriesReportTheirKind checks.
const Route kRoutes[] = {
    {vmt_api::kCreate, "onCreate", "onCreate", true, true},
    {vmt_api::kJoin, "onJoin", "onJoin", true, true},
    {vmt_api::kLeave, "onLeave", "onLeave", true, false},
    {vmt_api::kStartSharing, "onStartSharing", "onStartSharing", true, true},
    {vmt_api::kStopSharing, "onStopSharing", "onStopSharing", true, false},
    {vmt_api::kReportIPInfo, nullptr, nullptr, true, false},
    {vmt_api::kPing, "onPing", "onPing", true, false},
    {vmt_api::kSetMic, "onSetMic", "onSetMic", true, true},
    {vmt_api::kSetCamera, "onSetCamera", "onSetCamera", true, true},
    {vmt_api::kSetLock, "onSetLock", nullptr, true, false},
    {vmt_api::kSetRule, "onSetRule", nullptr, true, false},
    {vmt_api::kSetRole, "onSetRole", nullptr, true, false},
    {vmt_api::kKick, "onKick", nullptr, true, false},
    {vmt_api::kQueryUsers, "onQueryUsers", "onQueryUsers", true, false},
    {vmt_api::kQueryVipUsers, "onQueryUsers", "onQueryUsers", true, false},
    {vmt_api::kQueryGuestUsers, "onQueryUsers", "onQueryUsers", true, false},
    {vmt_api::kQueryNormalUsers, "onQueryUsers", "onQueryUsers", true, false},
    {vmt_api::kQueryRules, "onQueryRules", "onQueryRules", true, false},
    {vmt_api::kSendStatInfo, nullptr, nullptr, true, false},
    {vmt_api::kSendImMsg, "onIm", nullptr, true, false},
    {vmt_api::kBroadcastImMsg, "onIm", "onIm", true, false},
    {vmt_api::kSetSpeaker, "onSetSpeaker", nullptr, true, false},
    {vmt_api::kStartCloudRecord, nullptr, nullptr, true, false},
    {vmt_api::kStopCloudRecord, nullptr, nullptr, true, false},
    {vmt_api::kAddBooking, "onAddBooking", "onAddBooking", true, true},
    {vmt_api::kRemoveBooking, nullptr, nullptr, true, false},
    {vmt_api::kQueryBooking, "onQueryBooking", "onQueryBooking", true, false},
    {vmt_api::kQueryBookingByAid, "onQueryBookingByAid", "onQueryBookingByAid", true, false},
    {vmt_api::kVideoSelect, "onVideoSelect", "onVideoSelect", true, false},
    {vmt_api::kNotifyNet, "onNotifyNet", "onNotifyNet", true, false},
    {vmt_api::kCall, "onCall", "onCall", false, false},
    {vmt_api::kQueryUids, "onQueryUids", "onQueryUids", true, false},
    {vmt_api::kQueryNormalUids, "onQueryUids", "onQueryUids", true, false},
    {vmt_api::kQueryGuestUids, "onQueryUids", "onQueryUids", true, false},
    {vmt_api::kQueryUsersByUids, "onQueryUsersByUids", "onQueryUsersByUids", true, false},
    {vmt_api::kRecordAclRequest, "onRecordAclRequest", "onRecordAclRequest", true, false},
    {vmt_api::kRecordAclApprove, "onRecordAclApprove", "onRecordAclApprove", true, true},
    {vmt_api::kRecordAclQuery, "onRecordAclQuery", "onRecordAclQuery", true, true},
    {vmt_api::kHandRequest, "onHandRequest", "onHandRequest", true, false},
    {vmt_api::kHandApprove, "onHandApprove", "onHandApprove", true, false},
    {vmt_api::kQueryUserCount, "onQueryUserCount", "onQueryUserCount", true, true},
    {vmt_api::kSetUserName, "onSetUserName", "onSetUserName", false, false},
};

struct Expected {
    const char* callback = nullptr;  // nullptr: no callback at all
    int rescode = 0;
};

// Turns a route and a reply into the one callback to expect. For kSetLock the rich reply gives no
// callback, as its success is only logged, while code 2003 gives onSetLock with 2003. For kCall
// the same 2003 becomes onCall with 2. When callback is nullptr the rescode means nothing and the
// caller does not look at it.
Expected expectedFor(const Route& route, const Reply& reply) {
    switch (reply.kind) {
    case Kind::Rich: return {route.success, 0};
    case Kind::NoData:
        // The type is spelled out because the conditional operator takes no bare brace lists.
        return route.needsData ? Expected{route.failure, 2} : Expected{route.success, 0};
    case Kind::ServerCode: return {route.failure, route.passesServerCode ? 2003 : 2};
    case Kind::ServerCodeText: return {route.failure, route.passesServerCode ? 2004 : 2};
    // Negative codes, unparsable or empty text, a missing code and a failed request all end here,
    // without a server code to pass on.
    default: return {route.failure, 2};
    }
}

// The handler is built from the other three members, so it has to stay declared last; it is then
// also destroyed first.
class VmtResponseHandlerTest : public ::testing::Test {
protected:
    VmtResponseHandlerTest() : context("ulist.example"), handler(context, session, &listener) {
        context.setIdentity(kUid, 3, "c00kie", 2, "dev-1", 7, 0);
        context.setMid(77);
    }

    // Takes the response before the request body, the reverse of handleResponse, so that body and
    // result can be left out. Both are strings, so a swap would compile unnoticed.
    void handle(int code, const std::string& response, const std::string& body = "{}",
                int result = 0) {
        handler.handleResponse(code, result, kUrl, body, response);
    }

    VmtContext context;
    RecordingSession session;
    RecordingListener listener;
    VmtResponseHandler handler;
};

TEST_F(VmtResponseHandlerTest, EveryCodeRoutesEveryKindOfReplyToOneCallback) {
    for (const Route& route : kRoutes) {
        for (const Reply& reply : kReplies) {
            SCOPED_TRACE("code " + std::to_string(route.code) + ", reply " + reply.name);
            // Each pair gets its own context, session and listener, because a reply can change the
            // meeting id or the server address and would otherwise influence the pairs after it.
            VmtContext ctx("ulist.example");
            ctx.setIdentity(kUid, 3, "c00kie", 2, "dev-1", 7, 0);
            ctx.setMid(77);
            RecordingSession ses;
            RecordingListener lis;
            VmtResponseHandler h(ctx, ses, &lis);
            h.handleResponse(route.code, reply.result, kUrl, "{}", reply.text);

            const Expected expected = expectedFor(route, reply);
            if (!expected.callback) {
                // The streamed name is evaluated only when the check fails, which means the list
                // has an element; front() on an empty vector would be undefined.
                EXPECT_TRUE(lis.calls.empty()) << lis.calls.front().name;
                continue;
            }
            // ASSERT, since the next lines index the list. It also rules out a reply that is
            // reported twice.
            ASSERT_EQ(lis.calls.size(), 1u);
            EXPECT_EQ(lis.calls[0].name, expected.callback);
            EXPECT_EQ(lis.calls[0].rescode, expected.rescode);
        }
    }
}

TEST_F(VmtResponseHandlerTest, CodesWithoutReplyHandlingAreIgnored) {
    // The rich reply would satisfy the known codes, so silence here can only come from the code
    // itself.
    for (int code : {0, 7, 12, 29, 59, 76, 99, -1}) {
        handle(code, kRichReply);
    }
    EXPECT_TRUE(listener.calls.empty());
    EXPECT_TRUE(session.calls.empty());
}

TEST_F(VmtResponseHandlerTest, WithoutListenerEveryReplyIsStillHandled) {
    VmtResponseHandler silent(context, session, nullptr);
    for (const Route& route : kRoutes) {
        for (const Reply& reply : kReplies) {
            silent.handleResponse(route.code, reply.result, kUrl, "{}", reply.text);
        }
    }
    silent.handleResponse(vmt_api::kPing, 0, kUrl, "{}",
                          R"({"code":0,"data":{"events":[{"id":1,"mid":77}]}})");
    // Getting this far is the check: none of the replies may make the handler call through the
    // null listener.
    SUCCEED();
}

TEST_F(VmtResponseHandlerTest, CreateStoresTheMeetingStartsPingAndRestartsTheChannel) {
    // Clears the id set by the fixture, so the one found afterwards must come from the reply.
    context.setMid(0);
    handle(
        vmt_api::kCreate,
        R"({"code":0,"data":{"id":9007199254740995,"code":"842-113","servers":"10.0.0.9:8080"}})");

    ASSERT_EQ(listener.calls.size(), 1u);
    EXPECT_EQ(listener.calls[0].rescode, 0);
    EXPECT_EQ(listener.meeting.id, 9007199254740995ull);
    EXPECT_EQ(listener.meeting.code, "842-113");
    const VmtContextValues ctx = context.snapshot();
    EXPECT_EQ(ctx.mid, 9007199254740995ull);
    EXPECT_EQ(ctx.serverAddress, "10.0.0.9:8080");
    // The restart entry reads meeting id, uid, device type, cookie, device id and address. It
    // already holds the new id and address, so the context has to be updated before the channel is
    // restarted.
    EXPECT_EQ(session.calls,
              (std::vector<std::string>{
                  "startPing",
                  "restart:9007199254740995:9007199254740993:3:c00kie:dev-1:10.0.0.9:8080"}));
}

TEST_F(VmtResponseHandlerTest, CreateWithoutAMeetingIsAFailureAndChangesNothing) {
    context.setServerAddress("10.0.0.5:9001");
    // Covers absent and null data, data of the wrong type, and an id that is missing or 0. The
    // fifth reply has valid servers but no id, so the id must be checked before the address is
    // stored.
    const char* const replies[] = {
        R"({"code":0})",
        R"({"code":0,"data":null})",
        R"({"code":0,"data":[{"id":5}]})",
        R"({"code":0,"data":"77"})",
        R"({"code":0,"data":{"code":"842","servers":"10.0.0.9:8080"}})",  // no id
        R"({"code":0,"data":{"id":0}})",
    };
    for (const char* reply : replies) {
        SCOPED_TRACE(reply);
        // Makes index 0 below belong to this reply and not to an earlier one.
        listener.calls.clear();
        handle(vmt_api::kCreate, reply);
        ASSERT_EQ(listener.calls.size(), 1u);
        EXPECT_EQ(listener.calls[0].rescode, 2);
        EXPECT_FALSE(listener.calls[0].record);
    }
    // The session list is not cleared in the loop, so this holds for all the replies together.
    EXPECT_TRUE(session.calls.empty());
    EXPECT_EQ(context.snapshot().mid, 77u);
    EXPECT_EQ(context.snapshot().serverAddress, "10.0.0.5:9001");
}

TEST_F(VmtResponseHandlerTest, MalformedServersNeverBecomesTheServerAddress) {
    context.setServerAddress("10.0.0.5:9001");
    // The bad address does not stop the creation: the channel restarts with the new id 78 and the
    // address known before.
    handle(vmt_api::kCreate, R"({"code":0,"data":{"id":78,"servers":"evil/path?x=1"}})");
    EXPECT_EQ(context.snapshot().serverAddress, "10.0.0.5:9001");
    EXPECT_EQ(session.calls.back(), "restart:78:9007199254740993:3:c00kie:dev-1:10.0.0.5:9001");
}

TEST_F(VmtResponseHandlerTest, JoinReportsMembersRulesAndTheMeetingOfTheContext) {
    // Mixes good and odd input on purpose. userCount is 2^32 + 2, which leaves 2 after the cut to
    // 32 bits; one uid is text and still read as 42; the lists contain a number and a string where
    // objects belong.
    const std::string reply = R"({"code":0,"data":{
        "stamp": 1700000000123, "userCount": 4294967298,
        "vmt": {"id": 77, "avd": 2, "vvd": 1, "servers": "room2.example:8081"},
        "sharing": {"id": 5, "uid": 42, "status": 0},
        "users": [{"uid": 9007199254740993, "name": "Ada"}, 17, {"uid": "42", "role": 4}],
        "rules": [{"id": 1, "rule": 2, "value": "on", "cts": 9}, "x"]}})";
    // The guest state comes from the flag in the request body, as the reply says nothing about it.
    // In this test 32 makes a guest and 1 a member.
    handle(vmt_api::kJoin, reply, R"({"flag":32,"mid":77,"cookie":"c00kie"})");

    ASSERT_EQ(listener.calls.size(), 1u);
    EXPECT_EQ(listener.calls[0].rescode, 0);
    // A successful join passes the text "(null)" and a failed one "NULL"; the two differ and both
    // are fixed by tests.
    EXPECT_EQ(listener.calls[0].msg, "(null)");
    EXPECT_EQ(listener.mid, 77u);
    EXPECT_EQ(listener.stamp, 1700000000123ull);
    EXPECT_EQ(listener.userCount, 2u);  // read as 64 bits, passed on as 32
    EXPECT_EQ(listener.meeting.avd, 2u);
    EXPECT_EQ(listener.sharing.uid, 42u);
    ASSERT_EQ(listener.users.size(), 2u);  // the element that is no object is skipped
    EXPECT_EQ(listener.users[0].uid, 9007199254740993ull);
    EXPECT_EQ(listener.users[1].uid, 42u);
    EXPECT_EQ(listener.users[1].role, 4u);
    ASSERT_EQ(listener.rules.size(), 1u);
    EXPECT_EQ(listener.rules[0].value, "on");

    const VmtContextValues ctx = context.snapshot();
    EXPECT_TRUE(ctx.guest);
    EXPECT_EQ(ctx.serverAddress, "room2.example:8081");
    // The ping interval is chosen before the ping starts, and the restart uses the address that
    // this very reply brought.
    EXPECT_EQ(session.calls, (std::vector<std::string>{
                                 "interval:guest", "startPing",
                                 "restart:77:9007199254740993:3:c00kie:dev-1:room2.example:8081"}));

    session.calls.clear();
    // Users, rules and sharing may be absent from a successful join; the next test shows that the
    // same fields with a wrong type make it fail. The flag of 1 also has to undo the guest state
    // left by the first join.
    handle(vmt_api::kJoin, R"({"code":0,"data":{"vmt":{"id":77}}})", R"({"flag":1})");
    EXPECT_FALSE(context.snapshot().guest);
    EXPECT_EQ(session.calls.front(), "interval:member");
    // A meeting record without servers keeps the address of the last one that carried it.
    EXPECT_EQ(context.snapshot().serverAddress, "room2.example:8081");
}

TEST_F(VmtResponseHandlerTest, JoinWithoutUsableDataIsAFailure) {
    // The meeting record is required, and an optional field of the wrong type rejects the whole
    // reply instead of being skipped. A single bad element inside a list is tolerated, as the test
    // above shows.
    const char* const replies[] = {
        R"({"code":0})",
        R"({"code":0,"data":{"users":[]}})",  // no meeting record
        R"({"code":0,"data":{"vmt":"77"}})",
        R"({"code":0,"data":{"vmt":{"id":77},"users":{"uid":1}}})",
        R"({"code":0,"data":{"vmt":{"id":77},"rules":"none"}})",
        R"({"code":0,"data":{"vmt":{"id":77},"sharing":[1]}})",
    };
    for (const char* reply : replies) {
        SCOPED_TRACE(reply);
        listener.calls.clear();
        handle(vmt_api::kJoin, reply, R"({"flag":32})");
        ASSERT_EQ(listener.calls.size(), 1u);
        EXPECT_EQ(listener.calls[0].rescode, 2);
        EXPECT_EQ(listener.calls[0].msg, "NULL");
        // The id is reported on failure too, even for replies that carry none, so it is the one
        // held by the context.
        EXPECT_EQ(listener.mid, 77u);
        EXPECT_EQ(listener.users.size(), 0u);
    }
    // No interval, ping or channel call may have happened for any of the replies, and the flag of
    // 32 must not have made the user a guest.
    EXPECT_TRUE(session.calls.empty());
    EXPECT_FALSE(context.snapshot().guest);
}

TEST_F(VmtResponseHandlerTest, LeaveForgetsTheMeetingOnlyOnSuccess) {
    // The failure has to come first, because the success below clears the meeting id that this
    // step expects to keep.
    handle(vmt_api::kLeave, R"({"code":2002})");
    EXPECT_EQ(context.snapshot().mid, 77u);
    EXPECT_TRUE(session.calls.empty());

    handle(vmt_api::kLeave, R"({"code":0})");
    EXPECT_EQ(context.snapshot().mid, 0u);
    EXPECT_EQ(session.calls, (std::vector<std::string>{"stopChannel"}));
    EXPECT_EQ(listener.calls.back().rescode, 0);
}

TEST_F(VmtResponseHandlerTest, PingPassesTheEventsOfThisMeetingAndStopsWhenTold) {
    // Two ticks with the second still unanswered give a reported ping count of 1 below.
    context.raisePingTick();
    context.raisePingTick();  // the second ping is in flight
    struct Case {
        // Held as text so that the last case can put the code in quotes; it must stop the ping
        // just like the plain number.
        const char* code;
        int rescode;
        bool stopsPing;
    };
    // Of these codes 2001, 2002 and 2006 stop the ping, while 2005 is reported but lets it go on.
    const Case cases[] = {{"0", 0, false},       {"2001", 2001, true}, {"2002", 2002, true},
                          {"2005", 2005, false}, {"2006", 2006, true}, {"\"2006\"", 2006, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        listener.calls.clear();
        session.calls.clear();
        // Four events go in and two come out: mid 78 belongs to another meeting, "junk" is no
        // object, and the text "77" still matches 77. The events are expected for the error codes
        // as well, so a nonzero code must not discard them.
        const std::string reply = std::string("{\"code\":") + c.code + R"(,"data":{"events":[
            {"id": 18446744073709551615, "mid": 77, "uid": 42, "event": 7, "data": "{}"},
            {"id": 2, "mid": 78, "event": 4},
            "junk",
            {"id": 3, "mid": "77", "event": 9}]}})";
        handle(vmt_api::kPing, reply);
        ASSERT_EQ(listener.calls.size(), 1u);
        EXPECT_EQ(listener.calls[0].rescode, c.rescode);
        EXPECT_EQ(listener.pingUid, kUid);
        EXPECT_EQ(listener.pingDt, 3u);
        EXPECT_EQ(listener.pingCount, 1u);
        ASSERT_EQ(listener.events.size(), 2u);
        EXPECT_EQ(listener.events[0]->id, 18446744073709551615ull);
        EXPECT_EQ(listener.events[1]->id, 3u);
        // One session call for a code that stops the ping and none otherwise, so passing events on
        // must not touch the session.
        EXPECT_EQ(session.calls.size(), c.stopsPing ? 1u : 0u);
    }
}

TEST_F(VmtResponseHandlerTest, SharingRepliesCarryTheirOwnTexts) {
    struct Case {
        int code;
        int result;
        const char* reply;
        int rescode;
        const char* msg;
    };
    // The first row has both a failed request and an empty reply and expects the text for the
    // request, so the result is checked before the response. On success, start passes "(null)" and
    // stop passes "NULL".
    const Case cases[] = {
        {vmt_api::kStartSharing, 4, "", 2, "start sharing failed, http post fail."},
        {vmt_api::kStartSharing, 0, "", 2, "start sharing failed, response==null."},
        {vmt_api::kStartSharing, 0, "nope", 2, "start sharing failed, parse json fail."},
        {vmt_api::kStartSharing, 0, R"({"code":2010})", 2010, "start sharing failed, rescode!=0"},
        {vmt_api::kStartSharing, 0, R"({"code":0})", 2, "start sharing failed, data invalid."},
        {vmt_api::kStartSharing, 0, R"({"code":0,"data":{"id":4294967301}})", 0, "(null)"},
        {vmt_api::kStopSharing, 5, "", 2, "stop sharing failed, http post fail."},
        {vmt_api::kStopSharing, 0, R"({"code":2010})", 2010, "stop sharing failed, rescode!=0"},
        {vmt_api::kStopSharing, 0, R"({"code":0})", 0, "NULL"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reply);
        listener.calls.clear();
        handle(c.code, c.reply, "{}", c.result);
        ASSERT_EQ(listener.calls.size(), 1u);
        EXPECT_EQ(listener.calls[0].rescode, c.rescode);
        EXPECT_EQ(listener.calls[0].msg, c.msg);
        // The record is present on every success here, even for the stop reply that has no data to
        // fill it from.
        EXPECT_EQ(listener.calls[0].record, c.rescode == 0);
    }
    // The last successful start set the sharing id that pings carry, cut to 32 bits; the stop
    // without data then cleared it.
    EXPECT_EQ(context.snapshot().shareId, 0);
    // Starting again shows that the id really gets stored: 4294967301 is 2^32 + 5, which leaves 5.
    // Without this step the 0 above could also mean that no start had ever set it.
    handle(vmt_api::kStartSharing, R"({"code":0,"data":{"id":4294967301}})");
    EXPECT_EQ(context.snapshot().shareId, 5);
}

TEST_F(VmtResponseHandlerTest, MicAndCameraRepliesSetTheStateThatPingsCarry) {
    handle(vmt_api::kSetMic, R"({"code":0,"data":{"uid":1,"mic":1,"camera":0}})");
    // Carries mic 0 while the microphone is on. The mic has to remain 1, so a camera reply may
    // store nothing but the camera.
    handle(vmt_api::kSetCamera, R"({"code":0,"data":{"uid":1,"mic":0,"camera":1}})");
    EXPECT_EQ(context.snapshot().mic, 1);
    EXPECT_EQ(context.snapshot().camera, 1);
    // A success without the member record must not open the microphone behind the user's back.
    handle(vmt_api::kSetMic, R"({"code":0,"data":[]})");
    EXPECT_EQ(context.snapshot().mic, 1);
    EXPECT_EQ(listener.calls.back().rescode, 2);
}

TEST_F(VmtResponseHandlerTest, BookingListsReportWhatTheReplyHolds) {
    struct Case {
        int code;
        const char* reply;
        int rescode;
        size_t bookings;
        uint64_t aid;
    };
    // The aid is read from the top level of the reply, not from data: 9007199254740993 wins over
    // the 5 inside, and without a top-level aid the result is 0. With empty data even a top-level
    // 9 is reported as 0.
    const Case cases[] = {
        {vmt_api::kQueryBooking, R"({"code":0,"data":{"bookings":[{"id":1},{"id":2}]}})", 0, 2, 0},
        {vmt_api::kQueryBooking, R"({"code":0,"data":{"bookings":[]}})", 0, 0, 0},
        // No bookings at all, however the server puts it, is an empty list.
        {vmt_api::kQueryBooking, R"({"code":0})", 0, 0, 0},
        {vmt_api::kQueryBooking, R"({"code":0,"data":null})", 0, 0, 0},
        {vmt_api::kQueryBooking, R"({"code":0,"data":{}})", 0, 0, 0},
        {vmt_api::kQueryBooking, R"({"code":0,"data":[]})", 0, 0, 0},
        {vmt_api::kQueryBooking, R"({"code":0,"data":{"bookings":{"id":1}}})", 0, 0, 0},
        {vmt_api::kQueryBooking, R"({"code":0,"data":{"other":1}})", 0, 0, 0},
        {vmt_api::kQueryBookingByAid, R"({"code":0,"aid":9,"data":{}})", 0, 0, 0},
        {vmt_api::kQueryBookingByAid,
         R"({"code":0,"aid":9007199254740993,"data":{"aid":5,"bookings":[{"id":1}]}})", 0, 1,
         9007199254740993ull},
        {vmt_api::kQueryBookingByAid, R"({"code":0,"data":{"aid":5,"bookings":[{"id":1}]}})", 0, 1,
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reply);
        listener.calls.clear();
        handle(c.code, c.reply);
        ASSERT_EQ(listener.calls.size(), 1u);
        EXPECT_EQ(listener.calls[0].rescode, c.rescode);
        // The list is not cleared between cases. The first leaves two bookings and the second
        // expects none, so the callback has to run with an empty list as well.
        EXPECT_EQ(listener.bookings.size(), c.bookings);
        if (c.code == vmt_api::kQueryBookingByAid) {
            EXPECT_EQ(listener.aid, c.aid);
        }
    }
}

TEST_F(VmtResponseHandlerTest, CallReportsTheCalleeOfTheRequestAndTheReplyOnFailure) {
    // The reply never names the callee, so the listener's values must be read back from the
    // request body.
    const std::string body = R"({"callee":9007199254740993,"callee_os":5})";
    handle(vmt_api::kCall, R"({"code":2003})", body);
    // The server code is hidden behind the general 2, but the raw reply passed as text still shows
    // 2003.
    EXPECT_EQ(listener.calls.back().rescode, 2);
    EXPECT_EQ(listener.callee, 9007199254740993ull);
    EXPECT_EQ(listener.calleeOs, 5u);
    EXPECT_EQ(listener.callText, R"({"code":2003})");

    // Here the request itself failed and there is no reply, so the text is empty.
    handle(vmt_api::kCall, "", body, 3);
    EXPECT_EQ(listener.callText, "");
    handle(vmt_api::kCall, R"({"code":0})", body);
    EXPECT_EQ(listener.calls.back().rescode, 0);
}

TEST_F(VmtResponseHandlerTest, ListQueriesReportTheirKind) {
    // The kinds are 0 for all users, 1 for VIP, 2 for normal and 3 for guests; the uid queries
    // below use the same numbers. Callers depend on them because the callback is shared.
    const std::pair<int, int> users[] = {{vmt_api::kQueryUsers, 0},
                                         {vmt_api::kQueryVipUsers, 1},
                                         {vmt_api::kQueryGuestUsers, 3},
                                         {vmt_api::kQueryNormalUsers, 2}};
    for (const auto& [code, kind] : users) {
        // The kind has to be right on failure too, or the listener could not tell which of its
        // queries failed.
        handle(code, R"({"code":500})");
        EXPECT_EQ(listener.kind, kind) << code;
        handle(code, R"({"code":0,"data":{"users":[{"uid":1},{"uid":2}]}})");
        EXPECT_EQ(listener.kind, kind) << code;
        EXPECT_EQ(listener.users.size(), 2u);
    }
    const std::pair<int, int> uids[] = {
        {vmt_api::kQueryUids, 0}, {vmt_api::kQueryNormalUids, 2}, {vmt_api::kQueryGuestUids, 3}};
    for (const auto& [code, kind] : uids) {
        // An element that is no whole number becomes 0 and keeps its place, so "x" and 1.5 give
        // zeros and five elements stay five. User lists behave differently and drop elements that
        // are no objects.
        handle(code, R"({"code":0,"data":{"uids":["5", "x", 18446744073709551615, 1.5, 7]}})");
        EXPECT_EQ(listener.kind, kind) << code;
        EXPECT_EQ(listener.uids, (std::vector<uint64_t>{5, 0, 18446744073709551615ull, 0, 7}));
    }
    // A uid list of the wrong type is a failure, whereas the route table accepts a reply that has
    // no data at all.
    handle(vmt_api::kQueryUids, R"({"code":0,"data":{"uids":"5"}})");
    EXPECT_EQ(listener.calls.back().rescode, 2);
}

TEST_F(VmtResponseHandlerTest, UsersByUidsWithoutDataIsAnEmptySuccess) {
    struct Case {
        const char* reply;
        int rescode;
        size_t users;
    };
    // An empty array counts as no data and succeeds, but an array with an element is data of the
    // wrong shape and fails.
    const Case cases[] = {
        {R"({"code":0})", 0, 0},
        {R"({"code":0,"data":null})", 0, 0},
        {R"({"code":0,"data":{}})", 0, 0},
        {R"({"code":0,"data":[]})", 0, 0},
        {R"({"code":0,"data":{"users":[{"uid":1},{"uid":2}]}})", 0, 2},
        // Data that is there but not a member list stays a failure.
        {R"({"code":0,"data":[1]})", 2, 0},
        {R"({"code":0,"data":{"users":"x"}})", 2, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reply);
        listener.calls.clear();
        // Keeps the two users of an earlier case from being counted for the failures after it.
        listener.users.clear();
        handle(vmt_api::kQueryUsersByUids, c.reply);
        ASSERT_EQ(listener.calls.size(), 1u);
        EXPECT_EQ(listener.calls[0].name, "onQueryUsersByUids");
        EXPECT_EQ(listener.calls[0].rescode, c.rescode);
        EXPECT_EQ(listener.calls[0].msg, "NULL");
        EXPECT_EQ(listener.users.size(), c.users);
    }
}

TEST_F(VmtResponseHandlerTest, BroadcastEchoesTheMessageAsSent) {
    // The reply holds a different text, so an echo taken from the reply instead of the request
    // would show up as "other".
    handle(vmt_api::kBroadcastImMsg, R"({"code":0,"data":{"text":"other"}})",
           R"({"uid":9007199254740993,"dt":3,"mid":77,"text":"aGk=","cookie":"c00kie"})");
    EXPECT_EQ(listener.calls.back().rescode, 0);
    EXPECT_EQ(listener.im.uid, 9007199254740993ull);
    EXPECT_EQ(listener.im.text, "aGk=");
}

TEST_F(VmtResponseHandlerTest, RecordAclAndCountsComeFromData) {
    handle(vmt_api::kRecordAclApprove,
           R"({"code":0,"data":{"id":1,"uid":42,"mid":77,"stamp":18446744073709551615}})");
    EXPECT_EQ(listener.calls.back().rescode, 0);
    EXPECT_EQ(listener.acl.stamp, 18446744073709551615ull);
    // The reply does contain a record with uid 42, yet its code is an error, so that record must
    // not reach the listener.
    handle(vmt_api::kRecordAclQuery, R"({"code":2001,"data":{"id":1,"uid":42}})");
    EXPECT_EQ(listener.calls.back().rescode, 2001);
    EXPECT_EQ(listener.acl.uid, 0u);  // a failure passes the zero record
    // One count is text and the other a number, and both have to be read.
    handle(vmt_api::kQueryUserCount, R"({"code":0,"data":{"count":"12","guests":3}})");
    EXPECT_EQ(listener.count, 12u);
    EXPECT_EQ(listener.guests, 3u);
}

}  // namespace vmt_response_handler_test
