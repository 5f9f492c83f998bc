#include "support/fake_web_api.h"

namespace kelo {
namespace test {

namespace {

const char* const kPlainPaths[] = {
    "/api/v1/udb/login/mobile/code", "/api/v1/udb/login/qrcode/code", "/api/v1/udb/login/qrcode/query",
    "/api/v1/udb/uinfo/query",       "/api/v1/udb/uinfo/name/set",    "/api/v1/version/check",
    "/api/v1/vmt/code/query",        "/assist/shareserver/query",     "/api/v1/vmt/alias/list",
    "/api/v1/vmt/alias/query",       "/api/v1/vmt/alias/query/password",
};
const char* const kSignInPaths[] = {"/api/v1/udb/login", "/api/v1/udb/auth", "/api/v1/udb/login/mobile"};
const char* const kEnvironmentPaths[] = {"/api/v1/udb/logout", "/assist/ip/address/query"};
const char* const kPrefixes[] = {"/dev", "/test", "/prod"};

std::string signInReply() {
    return std::string(R"({"code":0,"data":{"uid":)") + std::to_string(FakeWebApi::kUid) + R"(,"cookie":")" +
           FakeWebApi::kCookie + R"(","dt":4,"name":"Tester","passport":"tester","mobile":"13800000000","tenant":7}})";
}

} // namespace

FakeWebApi::FakeWebApi() {
    for (const char* path : kPlainPaths) {
        m_server.on("POST", path, HttpReply(200, R"({"code":0,"data":{}})"));
    }
    for (const char* path : kSignInPaths) {
        m_server.on("POST", path, HttpReply(200, signInReply()));
    }
    for (const char* prefix : kPrefixes) {
        for (const char* path : kEnvironmentPaths) {
            m_server.on("POST", std::string(prefix) + path, HttpReply(200, R"({"code":0,"data":{}})"));
        }
    }
}

std::string FakeWebApi::base(const std::string& prefix) const {
    return m_server.url(prefix);
}

void FakeWebApi::reply(const std::string& path, HttpReply reply) {
    m_server.on("POST", path, std::move(reply));
}

void FakeWebApi::replyCode(const std::string& path, int code) {
    m_server.on("POST", path, HttpReply(200, "{\"code\":" + std::to_string(code) + "}"));
}

std::vector<HttpRequest> FakeWebApi::requests(const std::string& path) const {
    return m_server.requests("POST", path);
}

} // namespace test
} // namespace kelo
