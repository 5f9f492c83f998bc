/*
 * Answers the sign-in, QR login, SMS, password and plain paths of a web API with canned JSON, by
 * registering scripts on an in-process HTTP server. The constructor registers them; the handlers
 * run later on the server's thread, while a test sets rules and reads results from its own thread.
 * What both sides touch sits in one State, under its mutex. A QR login goes in order: the code
 * path hands out a code, the test confirms it, and the status path then answers with the session.
 * Scripting a path again replaces its handler, and with it any rule that handler checked.
 */
#include "support/fake_web_api.h"

#include <mutex>
#include <set>

#include <openssl/evp.h>

#include <norvicore/json_util.h>

namespace kelo {
namespace test {

namespace {

const char* const kPlainPaths[] = {
    "/api/v1/udb/login/mobile/code",
    "/api/v1/udb/uinfo/query",       "/api/v1/udb/uinfo/name/set",    "/api/v1/version/check",
    "/api/v1/vmt/code/query",        "/assist/shareserver/query",     "/api/v1/vmt/alias/list",
    "/api/v1/vmt/alias/query",       "/api/v1/vmt/alias/query/password",
};
const char* const kSignInPaths[] = {"/api/v1/udb/auth"};
// Registered only behind each of kPrefixes, as in "/test/api/v1/udb/logout"; without a prefix
// these paths get the server's 404 unless a test scripts them.
const char* const kEnvironmentPaths[] = {"/api/v1/udb/logout", "/assist/ip/address/query"};
const char* const kPrefixes[] = {"/dev", "/test", "/prod"};

// Must end in the two braces that close data and the outer object, because the QR status handler
// inserts a field just before them. The uid is printed from the integer, so 9007199254740993 keeps
// its last digit, which a double would lose.
std::string signInReply() {
    return std::string(R"({"code":0,"data":{"uid":)") + std::to_string(FakeWebApi::kUid) + R"(,"cookie":")" +
           FakeWebApi::kCookie + R"(","dt":4,"name":"Tester","passport":"tester","mobile":"13800000000","tenant":7}})";
}

std::string codeReply(int code) {
    return "{\"code\":" + std::to_string(code) + "}";
}

std::string md5Hex(const std::string& text) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    EVP_Digest(text.data(), text.size(), digest, &size, EVP_md5(), nullptr);
    static const char hex[] = "0123456789abcdef";
    std::string out;
    // The high half of each byte comes first and leading zeros stay, so 0x0a gives "0a" and the
    // 16-byte digest gives 32 lower-case characters.
    for (unsigned int i = 0; i < size; ++i) {
        out += hex[digest[i] >> 4];
        out += hex[digest[i] & 15];
    }
    return out;
}

std::string field(const std::string& body, const char* name) {
    return JsonUtil::getJsonString(JsonUtil::getMember(JsonUtil::fromStringToValue(body), name));
}

} // namespace

struct FakeWebApi::State {
    std::mutex mutex;
    int qrCodes = 0;
    std::string lastQr;
    std::set<std::string> confirmed;
    bool smsRequired = false;
    std::string smsMobile;
    std::string smsCode;
    bool passwordRequired = false;
    std::string account;
    std::string passwordMd5;
};

FakeWebApi::FakeWebApi() : m_state(std::make_shared<State>()) {
    // Handlers capture this pointer by value rather than the object, so the State lives as long as
    // any handler that uses it.
    const std::shared_ptr<State> state = m_state;
    m_server.on("POST", "/api/v1/udb/login/qrcode/code", [state](const HttpRequest&) {
        std::lock_guard<std::mutex> lock(state->mutex);
        state->lastQr = "fake-qr-" + std::to_string(++state->qrCodes);
        return HttpReply(200, R"({"code":0,"data":{"code":")" + state->lastQr + R"("}})");
    });
    m_server.on("POST", "/api/v1/udb/login/qrcode/query", [state](const HttpRequest& request) {
        std::lock_guard<std::mutex> lock(state->mutex);
        // A confirmed code is not removed, so later queries for it keep succeeding.
        if (state->confirmed.count(field(request.body, "code")) == 0) {
            return HttpReply(200, codeReply(kQrWaiting));
        }
        std::string reply = signInReply();
        // Two characters from the end is still inside data: a reply ending in "tenant":7}} gets
        // the email after the 7, before both braces.
        reply.insert(reply.size() - 2, R"(,"email":"tester@kelo.example")");
        return HttpReply(200, reply);
    });
    m_server.on("POST", "/api/v1/udb/login/mobile", [state](const HttpRequest& request) {
        std::lock_guard<std::mutex> lock(state->mutex);
        if (state->smsRequired &&
            (field(request.body, "mobile") != state->smsMobile || field(request.body, "code") != state->smsCode)) {
            return HttpReply(200, codeReply(kWrongCode));
        }
        return HttpReply(200, signInReply());
    });
    m_server.on("POST", "/api/v1/udb/login", [state](const HttpRequest& request) {
        std::lock_guard<std::mutex> lock(state->mutex);
        // The password field is compared as text with the stored digest, so the client has to send
        // lower-case MD5 hex. While no rule is set, the body is not even parsed.
        if (state->passwordRequired && (field(request.body, "account") != state->account ||
                                        field(request.body, "password") != state->passwordMd5)) {
            return HttpReply(200, codeReply(kWrongPassword));
        }
        return HttpReply(200, signInReply());
    });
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

void FakeWebApi::requireSmsCode(const std::string& mobile, const std::string& code) {
    std::lock_guard<std::mutex> lock(m_state->mutex);
    m_state->smsRequired = true;
    m_state->smsMobile = mobile;
    m_state->smsCode = code;
}

void FakeWebApi::requirePassword(const std::string& account, const std::string& password) {
    std::lock_guard<std::mutex> lock(m_state->mutex);
    m_state->passwordRequired = true;
    m_state->account = account;
    // Only the digest is kept, since that is the form in which the sign-in handler compares it.
    m_state->passwordMd5 = md5Hex(password);
}

std::string FakeWebApi::lastQrCode() const {
    std::lock_guard<std::mutex> lock(m_state->mutex);
    return m_state->lastQr;
}

void FakeWebApi::confirmQrCode(const std::string& code) {
    std::lock_guard<std::mutex> lock(m_state->mutex);
    m_state->confirmed.insert(code);
}

std::vector<HttpRequest> FakeWebApi::requests(const std::string& path) const {
    return m_server.requests("POST", path);
}

} // namespace test
} // namespace kelo
