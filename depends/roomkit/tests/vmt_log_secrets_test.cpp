/*
 * Drives the log masking two ways. The first test builds a join request with a cookie and a
 * password, then passes its body with failed, empty, malformed, echoing and successful replies to
 * the response handler, while a log capture that was started first collects what is written. It
 * then searches the captured text for both secrets. The second test calls the masking function
 * directly and compares its exact output.
 */
#include <gtest/gtest.h>

#include "recording_listener.h"
#include "support/log_capture.h"
#include "vmt_context.h"
#include "vmt_log_mask.h"
#include "vmt_request_factory.h"
#include "vmt_response_handler.h"

namespace {

const char* const kCookie = "SID=7f3a9c0d2e";
const char* const kPassword = "h0rse-Battery";

TEST(VmtLogSecrets, AJoinWithAPasswordNeverLogsTheCookieOrThePassword) {
    kelo::test::LogCapture log;
    VmtContext context("ulist.example");
    context.setIdentity(42, 3, kCookie, 2, "dev-1", 7, 0);
    RecordingSession session;
    RecordingListener listener;
    VmtRequestFactory factory(context);
    VmtResponseHandler handler(context, session, &listener);

    const std::string body = factory.joinMeeting(77, kPassword, 1, "10.0.0.5:9001", 1, 1, "Ada");
    context.setMid(77);
    const std::string url = "http://10.0.0.5:9001/api/v1/vmt/join";
    const std::string echo = std::string(R"({"code":2003,"data":{"cookie":")") + kCookie +
                             R"(","users":[{"uid":1,"Password":")" + kPassword + R"("}]}})";
    const std::pair<int, std::string> replies[] = {
        {5, ""},                                                  // request failed
        {0, ""},                                                  // empty reply
        {0, std::string("<html>cookie ") + kCookie + "</html>"},  // not JSON, naming the cookie
        {0, echo},                                                // the server echoes secrets
        {0, R"({"code":0})"},                                     // no data
        {0, R"({"code":0,"data":{"vmt":{"id":77}}})"},            // success
    };
    for (const auto& [result, reply] : replies) {
        handler.handleResponse(vmt_api::kJoin, result, url, body, reply);
    }
    const std::string ping = factory.ping();
    handler.handleResponse(vmt_api::kPing, 0, url, ping, "");
    handler.handleResponse(vmt_api::kPing, 0, url, ping, echo);

    // These matches keep the absence checks below from passing on an empty log. The echoed reply
    // spells its key "Password", so the lower-case match must come from the request body.
    EXPECT_TRUE(log.contains("join meeting, body="));
    EXPECT_TRUE(log.contains("join meeting failed, url="));
    EXPECT_TRUE(log.contains("\"password\":\"***\""));
    EXPECT_TRUE(log.contains("\"cookie\":\"***\""));
    EXPECT_FALSE(log.contains(kCookie)) << log.text();
    EXPECT_FALSE(log.contains(kPassword)) << log.text();
    // Searches for the part after "SID=" alone, which would catch a log line that split the cookie
    // at the equals sign.
    EXPECT_FALSE(log.contains("7f3a9c0d2e"));
}

TEST(VmtLogSecrets, MaskReachesEverySecretAtAnyDepth) {
    struct Case {
        const char* text;
        const char* masked;
    };
    // JSON comes back with its keys sorted, so "uid" moves behind "cookie". A secret key loses its
    // whole value whatever its type: the object under "accessToken" and the number 7 under "pwd"
    // both become "***". Text that is neither JSON nor a URL is replaced by its length, 25 bytes
    // here.
    const Case cases[] = {
        {R"({"uid":1,"cookie":"x"})", R"({"cookie":"***","uid":1})"},
        {R"({"a":[{"Cookie":"x"},{"vroomPassword":"y","n":2}]})",
         R"({"a":[{"Cookie":"***"},{"n":2,"vroomPassword":"***"}]})"},
        {R"({"accessToken":{"v":"x"},"pwd":7})", R"({"accessToken":"***","pwd":"***"})"},
        {R"([{"password":"x"}])", R"([{"password":"***"}])"},
        {"http://host/api/v1/vmt/77/users", "http://host/api/v1/vmt/77/users"},
        {"garbage with password=abc", "(25 bytes withheld)"},
        {"", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(maskSecrets(c.text), c.masked) << c.text;
    }
}

}  // namespace
