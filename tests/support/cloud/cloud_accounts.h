// CloudAccounts: the sign-in side of the local stand-in services: SMS codes, passwords, QR codes
// and session cookies, answering the account paths of the web API.
//
// An SMS code is six random digits, good for five minutes and one sign-in; it is handed to the
// `say` function ("SMS code for 13800000000: 123456"), since no text message goes out. A password
// sign-in names an account (a mobile number, or a name of letters, digits and "._@+-"): an account
// without a password takes the first one given to it, later sign-ins must give the same one
// (kWrongPassword otherwise); a mobile number is the same user by SMS code and by password. A QR
// code is confirmed by confirmQr (the confirmation path of the web API), or by itself once
// autoConfirm has passed when that is not zero (an option for tests). Every sign-in hands out a
// new random cookie; the cookie sign-in accepts only a cookie handed out here, with the uid it was
// handed out for. One mobile number is one user (the same uid each time); the QR sign-ins are one
// user of their own.
//
// It also numbers the meetings (takeMeetingId), on from the last one handed out.
//
// With keepStateIn, the users, their passwords, the sessions and the next meeting's number live on
// in a state file, so a remembered sign-in still holds after a restart and a new meeting never
// gets the number of one before it: passwords are kept as salted PBKDF2 digests and
// cookies as their SHA-256 digests, never as given; the file is the user's alone (0600 in a 0700
// folder). Cookies and passwords never reach `say`.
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
    static constexpr int kNoSuchAccount = 1001;
    static constexpr int kWrongPassword = 1002;
    static constexpr int kCookieRefused = 1004;
    // The uids handed out start here (above 2^53: clients must keep them as 64-bit integers).
    static constexpr uint64_t kFirstUid = 9007199254741000ULL;
    // What the state keeps at most: the newest sessions, and users.
    static constexpr std::size_t kMaxSessions = 1000;
    static constexpr std::size_t kMaxUsers = 10000;
    // The name of the state file in its folder, and the largest one read.
    static constexpr const char* kStateFileName = "accounts.json";
    static constexpr std::size_t kMaxStateBytes = 8u << 20;
    // The meetings' ids, from the first to the last (a meeting's code is its id's last nine digits);
    // past the last they start from the first again.
    static constexpr uint64_t kFirstMeetingId = 880000001ULL;
    static constexpr uint64_t kLastMeetingId = 999999999ULL;

    CloudAccounts(Say say, std::chrono::milliseconds autoConfirm, std::string confirmUrl);

    // Reads the state an earlier run left in folder (made 0700 when missing) and keeps every
    // change there from now on. False with the reason in error when the folder cannot be made
    // the user's alone, or the file cannot be read as a state: an unreadable file is moved
    // aside to "<file>.bad" (nothing of it is lost) and this run starts without it.
    bool keepStateIn(const std::string& folder, std::string& error);
    // The state file, empty when none is kept.
    std::string stateFile() const;

    // The answers to the request bodies of the account paths, as JSON texts.
    std::string requestSmsCode(const std::string& body);
    std::string signInBySms(const std::string& body);
    std::string signInByPassword(const std::string& body);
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

    // The id of a new meeting: the one after the last handed out, in this run or (with a state
    // kept) an earlier one.
    uint64_t takeMeetingId();

    // For tests: moves this object's clock on.
    void advance(std::chrono::milliseconds by);

private:
    struct User {
        uint64_t uid = 0;
        std::string name;
        std::string mobile;
        std::string account;       // the password account, when not the mobile number
        std::string passwordSalt;  // hex; empty: no password yet
        std::string passwordHash;  // hex PBKDF2-HMAC-SHA256 of the password digest the client sends
    };
    struct Pending {
        std::string code;
        Clock::time_point expires;
    };
    struct Qr {
        Clock::time_point confirmAt;
        bool confirmed = false;
    };
    struct Session {
        uint64_t uid = 0;
        uint64_t order = 0;  // higher: handed out later
    };

    Clock::time_point now() const;
    std::string randomDigits(int count);
    std::string randomHex(int bytes);
    // Under m_mutex.
    User& userOfMobile(const std::string& mobile);
    User* userOfAccount(const std::string& account);
    std::string signedIn(const User& user, int dt);
    bool loadLocked(const std::string& text, std::string& error);
    Json::Value stateLocked() const;
    // Writes the state when one is kept; false (said once) when it cannot.
    bool saveLocked();

    Say m_say;
    const std::chrono::milliseconds m_autoConfirm;
    const std::string m_confirmUrl;
    mutable std::mutex m_mutex;
    std::random_device m_seed;
    std::mt19937_64 m_random;
    Clock::duration m_skew{0};
    uint64_t m_nextUid = kFirstUid;
    uint64_t m_nextMeetingId = kFirstMeetingId;
    uint64_t m_qrUid = 0;
    std::map<uint64_t, User> m_users;                // by uid
    std::map<std::string, Pending> m_smsCodes;       // by mobile
    std::map<std::string, Qr> m_qrCodes;
    std::map<std::string, Session> m_sessions;       // by the SHA-256 hex of the cookie
    uint64_t m_sessionCount = 0;
    uint64_t m_qrCount = 0;
    std::string m_stateFile;
    bool m_saveFailed = false;
};

// {"code":code} as text.
std::string resultCode(int code);

} // namespace cloud
} // namespace kelo
