// FakeWebApi: the account, version, room alias and assistance services of the web API on
// 127.0.0.1, for the program's web-API client.
//
// Every path of those services answers {"code":0,...} at once; a sign-in path answers with a
// user and session in "data". The QR login code path hands out "fake-qr-1", "fake-qr-2", ...;
// the QR status path answers kQrWaiting until the test confirms that code (confirmQrCode), then
// the user and session. Sign-in by SMS code and by password accept anything unless the test asks
// for one code (requireSmsCode) or one account and password (requirePassword). Each path can be scripted to answer another code, another body
// or status, late, or never. Requests are recorded in arrival order (see HttpServer). The three
// environment-dependent bases are the same server under the prefixes "/dev", "/test", "/prod".
//
//     kelo::test::FakeWebApi api;
//     api.replyCode("/api/v1/udb/login", 1004);
//     api.reply("/api/v1/version/check", HttpReply::silence());
//     ... point the client at api.base() (and api.base("/test") for environment 1) ...
//     EXPECT_EQ(api.requests("/api/v1/udb/login").size(), 1u);
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "support/http_server.h"

namespace kelo {
namespace test {

class FakeWebApi {
public:
    FakeWebApi();

    // "http://127.0.0.1:<port>" followed by prefix.
    std::string base(const std::string& prefix = std::string()) const;

    // Scripts the POST answer of a path (prefix included for the environment paths).
    void reply(const std::string& path, HttpReply reply);
    // {"code":<code>} with HTTP 200.
    void replyCode(const std::string& path, int code);

    // From now on the SMS sign-in accepts only this number and code (else kWrongCode).
    void requireSmsCode(const std::string& mobile, const std::string& code);
    // From now on the password sign-in accepts only this account and the MD5 hex digest of this
    // password (else kWrongPassword).
    void requirePassword(const std::string& account, const std::string& password);
    // The last QR login code handed out ("" before the first).
    std::string lastQrCode() const;
    // The QR status of that code answers with the user and session from now on.
    void confirmQrCode(const std::string& code);

    std::vector<HttpRequest> requests(const std::string& path) const;
    std::vector<HttpRequest> requests() const { return m_server.requests(); }
    bool waitForRequests(std::size_t count, std::chrono::milliseconds timeout) const {
        return m_server.waitForRequests(count, timeout);
    }
    HttpServer& server() { return m_server; }

    // The session a sign-in answer carries.
    static constexpr unsigned long long kUid = 9007199254740993ULL; // above 2^53
    static constexpr const char* kCookie = "fake-session-cookie";
    static constexpr int kQrWaiting = 1;
    static constexpr int kWrongCode = 2;
    static constexpr int kWrongPassword = 1002;

private:
    struct State;
    std::shared_ptr<State> m_state;
    HttpServer m_server;
};

} // namespace test
} // namespace kelo
