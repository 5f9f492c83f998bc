/*
 * Resolves a meeting code by one blocking HTTP POST to the room host and turns the answer into a
 * CodeQueryResult. queryByCode builds the JSON body, runs the exchange and passes HTTP result and
 * reply text to readReply, which makes the decision without touching the network; getByCode keeps
 * just the text of the same result. Failures found here take the form of a server reply, so a
 * caller of getByCode parses one format. The stored environment is the one piece of state shared
 * between calls, and the query does not read it.
 */
#include "vmt_helper.h"

#include <atomic>
#include <memory>
#include <optional>

#include <journal/xlog.h>
#include <norvicore/http_client.h>
#include <norvicore/json_util.h>
#include <norvicore/number_text.h>

#include "log_mask.h"

namespace confkit {

namespace {

// Stays 0 until setEnv is called; atomic, so setEnv and env may run on different threads.
std::atomic<int> g_env{0};

std::string failureText(int code)
{
    Json::Value value(Json::objectValue);
    value["code"] = code;
    value["data"] = "";
    return JsonUtil::toString(value);
}

// meetingId stays 0 and servers stays empty, so a failure carries nothing that could be used to
// join.
CodeQueryResult failure(int code)
{
    CodeQueryResult result;
    result.code = code;
    result.reply = failureText(code);
    return result;
}

}  // namespace

void VmtHelper::setEnv(int env) { g_env.store(env); }

int VmtHelper::env() { return g_env.load(); }

CodeQueryResult VmtHelper::readReply(int httpResult, const std::string& reply)
{
    // An error status counts only with the room server's own refusal in its body.
    if (kelo::video::serviceResult(httpResult, reply) != kelo::video::kHttpOk) {
        return failure(kCodeQueryNoAnswer);
    }
    // Tested before parsing, which would otherwise report an empty body as code 4 instead of 3.
    if (reply.empty()) {
        return failure(kCodeQueryEmptyAnswer);
    }
    const Json::Value value = JsonUtil::fromStringToValue(reply);
    const Json::Value& code = JsonUtil::getMember(value, "code");
    if (!value.isObject() || value.empty() || !(code.isIntegral() || code.isString())) {
        return failure(kCodeQueryBadAnswer);
    }
    // A code that is no number, or outside the range of int, is as good as no code.
    const std::optional<int32_t> codeNumber = numtext::toInt32(JsonUtil::getJsonString(code));
    // Number and string codes both come through the same text conversion, so one range check
    // covers them: 2147483648 does not fit an int and ends as code 4.
    if (!codeNumber) {
        return failure(kCodeQueryBadAnswer);
    }
    CodeQueryResult result;
    result.code = *codeNumber;
    // A refusal by the server keeps its own code and full text; "data" is not read.
    if (result.code != 0) {
        result.reply = reply;
        return result;
    }
    const Json::Value& data = JsonUtil::getMember(value, "data");
    const uint64_t id = JsonUtil::getJsonUInt64(JsonUtil::getMember(data, "id"));
    if (id == 0) {
        // "Found" without a meeting would send the program into meeting 0.
        return failure(kCodeQueryBadAnswer);
    }
    result.meetingId = id;
    result.servers = JsonUtil::getJsonString(JsonUtil::getMember(data, "servers"));
    result.reply = reply;
    return result;
}

CodeQueryResult VmtHelper::queryByCode(const ConfkitSettings& settings, uint64_t uid, int dt,
                                       const std::string& cookie, const std::string& code, int tenant)
{
    Json::Value body(Json::objectValue);
    // The cast selects jsoncpp's 64-bit constructor; where uint64_t is a different type from
    // Json::UInt64 the call would be ambiguous.
    body["uid"] = Json::Value(static_cast<Json::UInt64>(uid));
    body["dt"] = dt;
    body["cookie"] = cookie;
    body["code"] = code;
    body["tenant"] = tenant;
    const std::string url = settings.room.scheme + "://" + settings.room.roomHost + "/api/v1/vmt/code/query";

    std::unique_ptr<kelo::video::IHttpClient, void (*)(kelo::video::IHttpClient*)> client(
        kelo::video::HttpFactory::createHttpClient(settings.room.caFile), &kelo::video::HttpFactory::releaseHttpClient);
    std::string reply;
    // Without a client the exchange counts as failed and reply stays empty, so readReply handles
    // this case too.
    const int http = client ? client->post(url, JsonUtil::toString(body), reply, settings.codeQuery.connectTimeoutMs,
                                           settings.codeQuery.timeoutMs, settings.codeQuery.attempts)
                            : kelo::video::kHttpFailed;
    client.reset();
    xlog::logi("VmtHelper::getByCode, query code, uid=%llu, code=%s, res=%s", static_cast<unsigned long long>(uid),
               code.c_str(), maskSecretsForLog(reply).c_str());
    return readReply(http, reply);
}

std::string VmtHelper::getByCode(const ConfkitSettings& settings, uint64_t uid, int dt, const std::string& cookie,
                                 const std::string& code, int tenant)
{
    return queryByCode(settings, uid, dt, cookie, code, tenant).reply;
}

}  // namespace confkit
