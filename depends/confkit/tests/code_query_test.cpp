// The meeting-code query against a loopback server: found, not found, no answer within three
// attempts, and replies that are no answer at all; the meeting id and the result code come back
// apart, and only a found meeting's server list is kept for the next join.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include <norvicore/http_client.h>
#include <norvicore/json_util.h>

#include "confkit_settings.h"
#include "meeting_mgr.h"
#include "recording_meeting_listener.h"
#include "support/http_server.h"
#include "support/log_capture.h"
#include "vmt_helper.h"

namespace code_query_test {

using confkit::CodeQueryResult;
using confkit::ConfkitSettings;
using confkit::VmtHelper;
using kelo::test::HttpReply;
using kelo::test::HttpServer;

const char* const kPath = "/api/v1/vmt/code/query";
// This exact text is expected in the request body and must be absent from the log, so it has to be
// a string that no ordinary log line would contain.
const char* const kCookie = "cookie-of-5150";

// Time-outs of a query the server answers: long enough that a loaded machine never runs into
// them, so each answered query is one request.
constexpr int kAnsweredMs = 30000;

class CodeQuery : public ::testing::Test {
protected:
    // The port is read from the running server, so each test talks to its own instance. One
    // time-out value serves both the connection and the whole exchange.
    ConfkitSettings settings(int timeoutMs = kAnsweredMs) const
    {
        ConfkitSettings s;
        s.room.scheme = "http";  // the loopback server speaks plain HTTP
        s.room.roomHost = "127.0.0.1:" + std::to_string(server.port());
        s.codeQuery.connectTimeoutMs = timeoutMs;
        s.codeQuery.timeoutMs = timeoutMs;
        return s;
    }

    // The user 5150, the device type 4 and the tenant 3 are fixed here and checked again in the
    // request body by the first test, so the two places have to change together.
    CodeQueryResult query(const std::string& code = "123456789", int timeoutMs = kAnsweredMs)
    {
        return VmtHelper::queryByCode(settings(timeoutMs), 5150, 4, kCookie, code, 3);
    }

    // Declared before the server, so the log is captured from before the server starts until after
    // it is destroyed.
    kelo::test::LogCapture log;
    HttpServer server;
};

TEST_F(CodeQuery, FoundMeetingSendsTheIdentityAndReturnsTheReplyUnchanged)
{
    // The id is 2^53 + 1, which a double cannot hold: a reading that went through floating point
    // would give 9007199254740992 and fail the comparison below.
    const std::string reply = R"({"code":0,"data":{"id":9007199254740993,"servers":"10.1.2.3:8080"}})";
    server.on("POST", kPath, HttpReply{200, reply});
    const CodeQueryResult result = query("987654321");
    EXPECT_TRUE(result.ok());
    EXPECT_EQ(result.meetingId, 9007199254740993ULL);
    EXPECT_EQ(result.servers, "10.1.2.3:8080");
    EXPECT_EQ(result.reply, reply);

    ASSERT_EQ(server.requests().size(), 1u);
    // The body is parsed rather than compared as text, so the order of its keys does not matter to
    // this test.
    const Json::Value body = JsonUtil::fromStringToValue(server.requests()[0].body);
    EXPECT_EQ(body["uid"].asUInt64(), 5150u);
    EXPECT_EQ(body["dt"].asInt(), 4);
    EXPECT_EQ(body["cookie"].asString(), kCookie);
    EXPECT_EQ(body["code"].asString(), "987654321");
    EXPECT_EQ(body["tenant"].asInt(), 3);
    // The queried code may appear in the log, the cookie that travels in the same request may not.
    EXPECT_TRUE(log.contains("VmtHelper::getByCode, query code, uid=5150, code=987654321"));
    EXPECT_FALSE(log.contains(kCookie));
}

TEST_F(CodeQuery, ServerCodesPassUnchangedAndAreNoMeeting)
{
    server.on("POST", kPath, HttpReply{200, R"({"code":2001,"msg":"no such code"})"});
    const CodeQueryResult result = query();
    EXPECT_FALSE(result.ok());
    EXPECT_EQ(result.code, 2001);
    EXPECT_EQ(result.meetingId, 0u);
    EXPECT_EQ(result.reply, R"({"code":2001,"msg":"no such code"})");
}

// The room server's refusal counts with any status; an error status with anything else in its
// body is no answer, a meeting in it above all.
TEST_F(CodeQuery, AnErrorStatusCountsOnlyWithARefusal)
{
    struct Case {
        int status;
        std::string body;
        std::string expected;
    };
    // The 500 row carries a complete meeting 77, so the status alone turns it into code 2. The 404
    // and 400 rows keep their bodies because their codes are not zero, and a code written as a
    // string, such as "2004", counts as well.
    const std::vector<Case> cases = {
        {404, R"({"code":2001,"msg":"no such code"})", R"({"code":2001,"msg":"no such code"})"},
        {400, R"({"code":"2004"})", R"({"code":"2004"})"},
        {500, R"({"code":0,"data":{"id":77,"servers":"10.0.0.9:80"}})", R"({"code":2,"data":""})"},
        {503, "<html><body>Service Unavailable</body></html>", R"({"code":2,"data":""})"},
        {502, "", R"({"code":2,"data":""})"},
    };
    for (const Case& c : cases) {
        server.on("POST", kPath, HttpReply{c.status, c.body});
        const CodeQueryResult result = query();
        EXPECT_EQ(result.reply, c.expected) << c.status << " " << c.body;
        EXPECT_FALSE(result.ok()) << c.status << " " << c.body;
        EXPECT_EQ(result.meetingId, 0u) << c.status << " " << c.body;
    }
    // Five rows must give five requests. A second attempt after a 500 or an empty 502 would raise
    // the count, since only a missing reply is worth repeating.
    EXPECT_EQ(server.requests().size(), cases.size()) << "an answer is not asked for again";
}

TEST_F(CodeQuery, NoAnswerAfterThreeAttempts)
{
    server.on("POST", kPath, HttpReply::silence());
    const auto start = std::chrono::steady_clock::now();
    // Three attempts of 1000 ms take about 3 seconds, well under the limit of 10. With the default
    // of 30000 ms the same test would last 90 seconds.
    const CodeQueryResult result = query("123456789", 1000);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
    EXPECT_EQ(result.code, confkit::kCodeQueryNoAnswer);
    EXPECT_EQ(result.reply, R"({"code":2,"data":""})");
    EXPECT_EQ(server.requests().size(), 3u);
}

TEST_F(CodeQuery, RepliesThatAreNoAnswer)
{
    struct Case {
        std::string body;
        std::string expected;
    };
    // An empty body gives code 3, a body without a usable code or meeting gives 4. The large
    // numbers catch silent wrapping: 9999999999 cut to 32 bits would be 1410065407, and
    // "18446744073709551616" is 2^64, which would wrap to 0 and pass as a found meeting 77.
    // "-2147483649" lies one below the smallest 32-bit int.
    const std::vector<Case> cases = {
        {"", R"({"code":3,"data":""})"},
        {"[]", R"({"code":4,"data":""})"},
        {"{}", R"({"code":4,"data":""})"},
        {"meeting found", R"({"code":4,"data":""})"},
        {R"({"data":{"id":77}})", R"({"code":4,"data":""})"},                 // no code: not meeting 77
        {R"({"code":0})", R"({"code":4,"data":""})"},                          // found, but no meeting
        {R"({"code":0,"data":{"id":"abc"}})", R"({"code":4,"data":""})"},
        {R"({"code":1.5,"data":{"id":77}})", R"({"code":4,"data":""})"},
        {R"({"code":"x","data":{"id":77}})", R"({"code":4,"data":""})"},
        {R"({"code":99999999999,"data":{"id":77}})", R"({"code":4,"data":""})"},
        {R"({"code":9999999999,"data":{"id":77}})", R"({"code":4,"data":""})"},   // not cut to an int
        {R"({"code":"-","data":{"id":77}})", R"({"code":4,"data":""})"},
        {R"({"code":"--1","data":{"id":77}})", R"({"code":4,"data":""})"},
        {R"({"code":"1-","data":{"id":77}})", R"({"code":4,"data":""})"},
        {R"({"code":"","data":{"id":77}})", R"({"code":4,"data":""})"},
        {R"({"code":" 0","data":{"id":77}})", R"({"code":4,"data":""})"},
        {R"({"code":"1e99","data":{"id":77}})", R"({"code":4,"data":""})"},
        {R"({"code":"-2147483649","data":{"id":77}})", R"({"code":4,"data":""})"},
        {R"({"code":"18446744073709551616","data":{"id":77}})", R"({"code":4,"data":""})"},
        {R"({"code":"-7"})", R"({"code":"-7"})"},
        {R"({"code":"0","data":{"id":"77"}})", R"({"code":"0","data":{"id":"77"}})"},
        {R"({"code":5})", R"({"code":5})"},
    };
    for (const Case& c : cases) {
        server.on("POST", kPath, HttpReply{200, c.body});
        const CodeQueryResult result = query();
        EXPECT_EQ(result.reply, c.expected) << c.body;
        // Success and a nonzero id must go together. Only the row with code "0" and id "77" has
        // both; "-7" and 5 are proper refusals, so their replies pass unchanged but the id stays
        // 0.
        EXPECT_EQ(result.ok(), result.meetingId != 0) << c.body;
    }
    // The reading alone, for an exchange that failed.
    EXPECT_EQ(VmtHelper::readReply(kelo::video::kHttpTimeout, R"({"code":0,"data":{"id":7}})").code, 2);
}

TEST_F(CodeQuery, ManagerKeepsTheServerListOfAFoundMeetingOnly)
{
    RecordingMeetingListener listener;
    confkit::MeetingMgr manager(&listener, settings());
    // The login comes before the queries, as it hands the manager the user and the cookie.
    manager.notifyLogined(5150, kCookie, 3);

    server.on("POST", kPath, HttpReply{200, R"({"code":0,"data":{"id":77,"servers":"10.0.0.9:80"}})"});
    manager.getMeetingIdByCode("1");
    EXPECT_EQ(manager.appInfo().servers, "10.0.0.9:80");

    // A refusal must leave the list of the earlier meeting 77 in place, which is why all three
    // queries run on one manager and in this order.
    server.on("POST", kPath, HttpReply{200, R"({"code":2001})"});
    EXPECT_EQ(manager.getMeetingIdByCode("2"), R"({"code":2001})");
    EXPECT_EQ(manager.appInfo().servers, "10.0.0.9:80");

    // Meeting 78 is found but names no servers, so the stored list has to become empty. Keeping
    // the old one would pair meeting 78 with the servers of meeting 77.
    server.on("POST", kPath, HttpReply{200, R"({"code":0,"data":{"id":78}})"});
    manager.getMeetingIdByCode("3");
    EXPECT_EQ(manager.appInfo().servers, "");
}

}  // namespace code_query_test
