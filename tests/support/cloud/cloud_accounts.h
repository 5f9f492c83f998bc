// CloudAccounts: the sign-in side of the local stand-in services: SMS codes, QR codes and
// session cookies, answering the account paths of the web API.
//
// An SMS code is six random digits, good for five minutes and one sign-in; it is handed to the
// `say` function ("SMS code for 13800000000: 123456"), since no text message goes out. A QR code
// is confirmed by confirmQr (the confirmation path of the web API) or by itself once
// autoConfirm has passed (zero: never). Every sign-in hands out a new random cookie; the cookie
// sign-in accepts only a cookie handed out here, with the uid it was handed out for. One mobile
// number is one user (the same uid each time); the QR sign-ins are one user of their own.
// Cookies never reach `say`.
//
// Every member may be called from any thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <random>
#include <string>

#include <json/value.h>

namespace kelo {
namespace cloud {

class CloudAccounts {
public:
    using Clock = std::chrono::steady_clock;
    using Say = std::function<void(const std::string&)>;

    // Web-API result codes of the account paths.
    static constexpr int kOk = 0;
    static constexpr int kQrWaiting = 1;
    static constexpr int kWrongCode = 2;
    static constexpr int kUnknownQr = 3;
    static constexpr int kBadMobile = 4;
    static constexpr int kBadRequest = 5;
    static constexpr int kCookieRefused = 1004;
    // The uids handed out start here (above 2^53: clients must keep them as 64-bit integers).
    static constexpr uint64_t kFirstUid = 9007199254741000ULL;

    CloudAccounts(Say say, std::chrono::milliseconds autoConfirm, std::string confirmUrl);

    // The answers to the request bodies of the account paths, as JSON texts.
    std::string requestSmsCode(const std::string& body);
    std::string signInBySms(const std::string& body);
    std::string createQr(const std::string& body);
    std::string queryQr(const std::string& body);
    std::string confirmQr(const std::string& body);
    std::string signInByCookie(const std::string& body);
    // The user-info query: {"uids":[...]} answered with the name of each known account
    // ("data"."uinfos"); and the account's own name change, for the cookie's uid.
    std::string queryUserInfo(const std::string& body);
    std::string setUserName(const std::string& body);

    // The name of the uid's account; empty for a uid that has none.
    std::string nameOf(uint64_t uid);

    // For tests: moves this object's clock on.
    void advance(std::chrono::milliseconds by);

private:
    struct User {
        uint64_t uid = 0;
        std::string name;
        std::string mobile;
    };
    struct Pending {
        std::string code;
        Clock::time_point expires;
    };
    struct Qr {
        Clock::time_point confirmAt;
        bool confirmed = false;
    };

    Clock::time_point now() const;
    std::string randomDigits(int count);
    std::string randomHex(int bytes);
    // Under m_mutex.
    User& userOfMobile(const std::string& mobile);
    std::string signedIn(const User& user, int dt);

    Say m_say;
    const std::chrono::milliseconds m_autoConfirm;
    const std::string m_confirmUrl;
    std::mutex m_mutex;
    std::random_device m_seed;
    std::mt19937_64 m_random;
    Clock::duration m_skew{0};
    uint64_t m_nextUid = kFirstUid;
    std::map<std::string, User> m_byMobile;
    User m_qrUser;
    std::map<std::string, Pending> m_smsCodes;  // by mobile
    std::map<std::string, Qr> m_qrCodes;
    std::map<std::string, uint64_t> m_cookies;  // cookie to uid
    std::map<uint64_t, User> m_users;
    uint64_t m_qrCount = 0;
};

// {"code":code} as text.
std::string resultCode(int code);

} // namespace cloud
} // namespace kelo
