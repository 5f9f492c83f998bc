/*
 * Answers JSON account requests with JSON replies whose code tells the outcome: sign-in by SMS
 * code, password, QR code or cookie, and look-ups and changes of names. The first three ways end
 * in signedIn, which makes a cookie, keeps its SHA-256 as the key of a session and saves the
 * state; signInByCookie finds that session again by the same hash. One mutex guards the users,
 * sessions, codes and counters, and the helpers that touch them expect it to be held already, as a
 * second lock would hang. Saving does nothing until keepStateIn names a folder. Call that before
 * the first sign-in, since a state it loads replaces the users and sessions in memory.
 */
#include "cloud_accounts.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <norvicore/json_util.h>

namespace kelo {
namespace cloud {

namespace {

constexpr std::chrono::minutes kSmsCodeLife{5};
constexpr int kDefaultDt = 4;
constexpr int kStateVersion = 1;
// The state file does not record this count, so after a change the password hashes kept in it no
// longer match.
constexpr int kPasswordRounds = 20000;
// loadLocked checks stored salts and hashes against these sizes (32 and 64 hex digits), so a
// change here makes it refuse states that hold passwords.
constexpr std::size_t kSaltBytes = 16;
constexpr std::size_t kHashBytes = 32;
constexpr std::size_t kMaxAccountLength = 64;
// Checked on loading. It must stay at or above what the sign-ins and setUserName let through (64
// and 80 bytes), or a saved state would be refused at the next start.
constexpr std::size_t kMaxNameLength = 128;

// Anything but a JSON object becomes an empty object, so a malformed request goes through the same
// field checks as one with its fields left out.
Json::Value bodyOf(const std::string& text) {
    const Json::Value body = JsonUtil::fromStringToValue(text);
    return body.isObject() ? body : Json::Value(Json::objectValue);
}

std::string textField(const Json::Value& body, const char* name) {
    return JsonUtil::getJsonString(JsonUtil::getMember(body, name));
}

// A mobile number: digits, optionally after one "+", 5 to 20 of them.
bool validMobile(const std::string& mobile) {
    const std::size_t first = !mobile.empty() && mobile[0] == '+' ? 1 : 0;
    const std::size_t digits = mobile.size() - first;
    // "+12345" just passes: first is 1 and digits is 6 - 1 = 5. userOfMobile takes the last four
    // characters, so the lower bound must not fall below 4.
    if (digits < 5 || digits > 20) {
        return false;
    }
    for (std::size_t i = first; i < mobile.size(); ++i) {
        // The cast matters: a byte above 127 may be a negative char, which isdigit does not
        // accept.
        if (!std::isdigit(static_cast<unsigned char>(mobile[i]))) {
            return false;
        }
    }
    return true;
}

// A password account's name: 1 to 64 of letters, digits and "._@+-" (it is printed).
bool validAccount(const std::string& account) {
    if (account.empty() || account.size() > kMaxAccountLength) {
        return false;
    }
    for (const char c : account) {
        if (!std::isalnum(static_cast<unsigned char>(c)) && std::strchr("._@+-", c) == nullptr) {
            return false;
        }
    }
    return true;
}

// The length is in hex digits, not bytes, and both cases of letter pass; callers that compare the
// text lower it themselves.
bool isHex(const std::string& text, std::size_t length) {
    return text.size() == length &&
           std::all_of(text.begin(), text.end(), [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); });
}

std::string hexOf(const unsigned char* bytes, std::size_t count) {
    static const char hex[] = "0123456789abcdef";
    std::string out;
    for (std::size_t i = 0; i < count; ++i) {
        // High half first: the byte 171 gives 171 >> 4 = 10 and 171 & 15 = 11, so "ab".
        out += hex[bytes[i] >> 4];
        out += hex[bytes[i] & 15];
    }
    return out;
}

std::string lowered(std::string text) {
    for (char& c : text) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return text;
}

// The SHA-256 of text, in hex: how a cookie is kept.
std::string sha256Hex(const std::string& text) {
    // The buffer holds the longest digest OpenSSL makes; SHA-256 fills 32 bytes of it, which give
    // the 64 hex digits loadLocked expects of a cookie's hash.
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_Digest(text.data(), text.size(), digest, &length, EVP_sha256(), nullptr) != 1) {
        return std::string();
    }
    return hexOf(digest, length);
}

// PBKDF2-HMAC-SHA256 of the password digest a client sends, with the salt (hex); hex, or empty.
std::string passwordHash(const std::string& digest, const std::string& saltHex) {
    std::vector<unsigned char> salt;
    // Two digits make one byte: "0a1f" gives 10 and 31. std::stoi throws on text that does not
    // start as a number, so the salt must be hex, which freshSalt and the check in loadLocked see
    // to.
    for (std::size_t i = 0; i + 1 < saltHex.size(); i += 2) {
        salt.push_back(static_cast<unsigned char>(std::stoi(saltHex.substr(i, 2), nullptr, 16)));
    }
    unsigned char out[kHashBytes];
    if (PKCS5_PBKDF2_HMAC(digest.data(), static_cast<int>(digest.size()), salt.data(), static_cast<int>(salt.size()),
                          kPasswordRounds, EVP_sha256(), sizeof(out), out) != 1) {
        return std::string();
    }
    return hexOf(out, sizeof(out));
}

// 16 random bytes as 32 hex digits; empty when the system's generator fails, and the caller then
// stores no password.
std::string freshSalt() {
    unsigned char salt[kSaltBytes];
    if (RAND_bytes(salt, sizeof(salt)) != 1) {
        return std::string();
    }
    return hexOf(salt, sizeof(salt));
}

// Makes folder (its parents too) and leaves it to this user alone; false with the reason.
bool privateFolder(const std::string& folder, std::string& error) {
    std::string path;
    std::stringstream parts(folder);
    std::string part;
    // Splitting at the slashes loses the leading one, so it is put back here; without it an
    // absolute path would be made below the working folder.
    if (!folder.empty() && folder[0] == '/') {
        path = "/";
    }
    while (std::getline(parts, part, '/')) {
        if (part.empty()) {
            continue;
        }
        path += (path.empty() || path.back() == '/' ? "" : "/") + part;
        // For "/a/b" this tries "/a", then "/a/b". EEXIST passes even when the thing there is a
        // plain file; the check after the loop finds that out for the last part.
        if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) {
            error = "cannot make " + path + ": " + std::strerror(errno);
            return false;
        }
    }
    struct stat status {};
    // lstat does not follow a link at the end of the path, so a link is refused here even if it
    // leads to a folder.
    if (::lstat(folder.c_str(), &status) != 0 || !S_ISDIR(status.st_mode)) {
        error = folder + " is not a folder";
        return false;
    }
    if (status.st_uid != ::getuid()) {
        error = folder + " belongs to another user";
        return false;
    }
    // mkdir sets the mode just for folders it makes, so one that was there before is narrowed
    // here. Parents that existed keep their mode.
    if ((status.st_mode & 0777) != 0700 && ::chmod(folder.c_str(), 0700) != 0) {
        error = "cannot make " + folder + " private: " + std::strerror(errno);
        return false;
    }
    return true;
}

// The device type of a request: its "dt" when it is a small number, else the desktop's.
int deviceTypeOf(const Json::Value& body) {
    const Json::Value& dt = JsonUtil::getMember(body, "dt");
    const uint32_t value = JsonUtil::getJsonUInt32(dt);
    // The range is checked on the unsigned value, before the cast to int: 64 stays 64, while 0 and
    // 65 give 4.
    return value >= 1 && value <= 64 ? static_cast<int>(value) : kDefaultDt;
}

} // namespace

std::string resultCode(int code) {
    return "{\"code\":" + std::to_string(code) + "}";
}

// Makes the one user that QR sign-ins share. It has neither mobile nor account, and queryQr relies
// on its being in m_users.
CloudAccounts::CloudAccounts(Say say, std::chrono::milliseconds autoConfirm, std::string confirmUrl)
    : m_say(std::move(say)), m_autoConfirm(autoConfirm), m_confirmUrl(std::move(confirmUrl)), m_random(m_seed()) {
    User qr;
    qr.uid = m_nextUid++;
    qr.name = "QR User";
    m_qrUid = qr.uid;
    m_users[qr.uid] = qr;
}

// The steady clock plus the skew that advance adds up. Expiry times are made and compared through
// this, so both sides move together. Call it with the mutex held, since m_skew is shared.
CloudAccounts::Clock::time_point CloudAccounts::now() const {
    return Clock::now() + m_skew;
}

// Lets time-outs be reached without waiting: five minutes added here make an SMS code asked for
// before expire.
void CloudAccounts::advance(std::chrono::milliseconds by) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_skew += by;
}

// Kept as text because leading zeros count: "004217" is a full code of six digits.
std::string CloudAccounts::randomDigits(int count) {
    std::string out;
    for (int i = 0; i < count; ++i) {
        out += static_cast<char>('0' + m_random() % 10);
    }
    return out;
}

// Gives two digits per byte: 32 for a cookie's 16 bytes, 8 for a QR code's 4. The mutex must be
// held, as the fallback draws from the shared m_random.
std::string CloudAccounts::randomHex(int bytes) {
    std::vector<unsigned char> random(static_cast<std::size_t>(bytes));
    // A cookie is a secret: from the system's generator, the Mersenne twister only where that fails.
    if (RAND_bytes(random.data(), bytes) != 1) {
        for (unsigned char& byte : random) {
            byte = static_cast<unsigned char>(m_random() & 0xff);
        }
    }
    return hexOf(random.data(), random.size());
}

// Finds the user or makes one. The mobile must have passed validMobile: below four characters the
// substr offset would wrap and throw, and an empty one would match a user without a mobile.
// "12345" is named "User 2345". The limit on users is left to the callers.
CloudAccounts::User& CloudAccounts::userOfMobile(const std::string& mobile) {
    for (auto& entry : m_users) {
        if (entry.second.mobile == mobile) {
            return entry.second;
        }
    }
    User user;
    user.uid = m_nextUid++;
    user.mobile = mobile;
    user.name = "User " + mobile.substr(mobile.size() - 4);
    // The reference outlives later insertions, since a std::map does not move its entries; a state
    // loaded over m_users ends it.
    return m_users[user.uid] = user;
}

CloudAccounts::User* CloudAccounts::userOfAccount(const std::string& account) {
    for (auto& entry : m_users) {
        // A user made by SMS has no account name and is found by mobile instead. An empty name
        // would match the QR user, which has neither, so callers pass checked text.
        if (entry.second.account == account || (entry.second.account.empty() && entry.second.mobile == account)) {
            return &entry.second;
        }
    }
    return nullptr;
}

// The common end of the SMS, password and QR sign-ins, called with the mutex held. The cookie
// itself leaves in the reply alone; m_sessions gets its hash.
std::string CloudAccounts::signedIn(const User& user, int dt) {
    const std::string cookie = randomHex(16);
    m_sessions[sha256Hex(cookie)] = Session{user.uid, ++m_sessionCount};
    // The oldest sessions go once there are too many.
    while (m_sessions.size() > kMaxSessions) {
        // The order grows with each sign-in, so the smallest is the oldest, and the session just
        // added is the last in line to go.
        auto oldest = std::min_element(m_sessions.begin(), m_sessions.end(), [](const auto& a, const auto& b) {
            return a.second.order < b.second.order;
        });
        m_sessions.erase(oldest);
    }
    // This also writes a user or password the caller has just added, as the callers do not save on
    // their own. A failed write does not stop the sign-in.
    saveLocked();
    Json::Value data(Json::objectValue);
    data["uid"] = static_cast<Json::UInt64>(user.uid);
    data["cookie"] = cookie;
    data["dt"] = dt;
    data["name"] = user.name;
    // The last five digits without leading zeros: uid 1234567 gives "user34567" and 1200007 gives
    // "user7". It is not unique; uids 100000 apart share it.
    data["passport"] = "user" + std::to_string(user.uid % 100000);
    data["mobile"] = user.mobile;
    data["tenant"] = 1;
    Json::Value root(Json::objectValue);
    root["code"] = kOk;
    root["data"] = data;
    return JsonUtil::toString(root);
}

std::string CloudAccounts::requestSmsCode(const std::string& text) {
    const std::string mobile = textField(bodyOf(text), "mobile");
    if (!validMobile(mobile)) {
        return resultCode(kBadMobile);
    }
    std::string code;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        code = randomDigits(6);
        // A second request for the same number replaces the first code and starts its five minutes
        // anew.
        m_smsCodes[mobile] = {code, now() + kSmsCodeLife};
    }
    // Said after the block has released the mutex, so the callback does not hold up other
    // requests.
    m_say("SMS code for " + mobile + ": " + code);
    return resultCode(kOk);
}

std::string CloudAccounts::signInBySms(const std::string& text) {
    const Json::Value body = bodyOf(text);
    const std::string mobile = textField(body, "mobile");
    const std::string code = textField(body, "code");
    std::lock_guard<std::mutex> lock(m_mutex);
    const auto pending = m_smsCodes.find(mobile);
    if (pending == m_smsCodes.end() || code.empty()) {
        return resultCode(kWrongCode);
    }
    // The moment of expiry itself counts as too late.
    if (pending->second.expires <= now()) {
        m_smsCodes.erase(pending);
        return resultCode(kWrongCode);
    }
    if (pending->second.code != code) {
        return resultCode(kWrongCode);
    }
    // One code, one sign-in.
    m_smsCodes.erase(pending);
    // userOfMobile has no limit of its own, so it is checked here; when the table is full, a
    // number already known still signs in.
    if (m_users.size() >= kMaxUsers && userOfAccount(mobile) == nullptr) {
        return resultCode(kNoSuchAccount);
    }
    return signedIn(userOfMobile(mobile), deviceTypeOf(body));
}

std::string CloudAccounts::signInByPassword(const std::string& text) {
    const Json::Value body = bodyOf(text);
    const std::string account = textField(body, "account");
    // The client sends the MD5 digest of the password, never the password.
    const std::string digest = lowered(textField(body, "password"));
    if (!validAccount(account)) {
        return resultCode(kNoSuchAccount);
    }
    // An MD5 digest is 16 bytes, so 32 hex digits. It was lowered first because its text is what
    // gets hashed: "AB" and "ab" would otherwise count as different passwords.
    if (!isHex(digest, 32)) {
        return resultCode(kWrongPassword);
    }
    // Both are filled under the mutex and used after it; a reply still empty at the end means the
    // password was refused.
    std::string said;
    std::string reply;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        User* user = userOfAccount(account);
        if (user == nullptr) {
            if (m_users.size() >= kMaxUsers) {
                return resultCode(kNoSuchAccount);
            }
            // A name that looks like a mobile number makes a mobile user, so a later sign-in by
            // SMS reaches the same one.
            if (validMobile(account)) {
                user = &userOfMobile(account);
            } else {
                User fresh;
                fresh.uid = m_nextUid++;
                fresh.account = account;
                fresh.name = account;
                user = &(m_users[fresh.uid] = fresh);
            }
        }
        bool accepted = true;
        // No hash yet means a user made just now or one who has so far signed in by SMS: the
        // password sent now becomes theirs.
        if (user->passwordHash.empty()) {
            const std::string salt = freshSalt();
            const std::string hash = salt.empty() ? std::string() : passwordHash(digest, salt);
            if (hash.empty()) {
                return resultCode(kWrongPassword);
            }
            // Set together, and not before both succeeded: loadLocked refuses a user who has one
            // without the other.
            user->passwordSalt = salt;
            user->passwordHash = hash;
            said = "account " + account + " takes the password of this first sign-in; ";
        } else {
            const std::string hash = passwordHash(digest, user->passwordSalt);
            // The sizes come first because CRYPTO_memcmp reads the same count from both sides, and
            // passwordHash returns an empty text on failure. The comparison takes the same time
            // wherever the texts differ.
            accepted = hash.size() == user->passwordHash.size() &&
                       CRYPTO_memcmp(hash.data(), user->passwordHash.data(), hash.size()) == 0;
        }
        if (accepted) {
            reply = signedIn(*user, deviceTypeOf(body));
            said += "account " + account + " signed in as uid " + std::to_string(user->uid);
        } else {
            said = "account " + account + ": wrong password";
        }
    }
    m_say(said);
    return reply.empty() ? resultCode(kWrongPassword) : reply;
}

std::string CloudAccounts::createQr(const std::string&) {
    std::string code;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // The counter keeps codes of one run apart even if their random parts are the same.
        code = "cloud-qr-" + std::to_string(++m_qrCount) + "-" + randomHex(4);
        Qr qr;
        // time_point::max() stands for "does not confirm itself": now() does not reach it, so the
        // code waits for confirmQr.
        qr.confirmAt = m_autoConfirm.count() > 0 ? now() + m_autoConfirm : Clock::time_point::max();
        m_qrCodes[code] = qr;
    }
    std::string line = "QR code " + code + ": confirm with: curl -s -d '{\"code\":\"" + code + "\"}' " + m_confirmUrl;
    if (m_autoConfirm.count() > 0) {
        char seconds[32];
        std::snprintf(seconds, sizeof(seconds), "%.1f", m_autoConfirm.count() / 1000.0);
        line += std::string(" (or wait: it confirms itself in ") + seconds + " s)";
    }
    m_say(line);
    Json::Value data(Json::objectValue);
    data["code"] = code;
    Json::Value root(Json::objectValue);
    root["code"] = kOk;
    root["data"] = data;
    return JsonUtil::toString(root);
}

// The client's poll. No timer runs: a code whose time has come counts as confirmed when it is next
// asked about here.
std::string CloudAccounts::queryQr(const std::string& text) {
    const Json::Value body = bodyOf(text);
    const std::string code = textField(body, "code");
    bool confirmedNow = false;
    std::string reply;
    uint64_t uid = 0;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        const auto found = m_qrCodes.find(code);
        if (found == m_qrCodes.end()) {
            return resultCode(kUnknownQr);
        }
        if (!found->second.confirmed && found->second.confirmAt > now()) {
            return resultCode(kQrWaiting);
        }
        // Read before the erase, which ends the iterator.
        confirmedNow = !found->second.confirmed;
        // A confirmed code signs in once.
        m_qrCodes.erase(found);
        // Copied under the mutex for the line said after it, because loading a state can change
        // m_qrUid.
        uid = m_qrUid;
        // at() finds the user: the constructor adds it, loadLocked refuses a state without it, and
        // users are not removed one by one.
        reply = signedIn(m_users.at(m_qrUid), deviceTypeOf(body));
    }
    if (confirmedNow) {
        m_say("QR code " + code + " confirmed by itself");
    }
    m_say("QR code " + code + " signed in as uid " + std::to_string(uid));
    return reply;
}

std::string CloudAccounts::confirmQr(const std::string& text) {
    const std::string code = textField(bodyOf(text), "code");
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        const auto found = m_qrCodes.find(code);
        if (found == m_qrCodes.end()) {
            return resultCode(kUnknownQr);
        }
        // This just marks the code; the session is made by the next queryQr. Confirming again
        // before that changes nothing, and after it the code is unknown.
        found->second.confirmed = true;
    }
    m_say("QR code " + code + " confirmed");
    return resultCode(kOk);
}

std::string CloudAccounts::signInByCookie(const std::string& text) {
    const Json::Value body = bodyOf(text);
    const std::string cookie = textField(body, "cookie");
    const uint64_t uid = JsonUtil::getJsonUInt64(JsonUtil::getMember(body, "uid"));
    std::lock_guard<std::mutex> lock(m_mutex);
    // The cookie is hashed the same way as in signedIn, since the hash is the key. The uid sent
    // along must also be the session's own.
    const auto found = cookie.empty() ? m_sessions.end() : m_sessions.find(sha256Hex(cookie));
    if (found == m_sessions.end() || found->second.uid != uid) {
        return resultCode(kCookieRefused);
    }
    const auto user = m_users.find(uid);
    if (user == m_users.end()) {
        return resultCode(kCookieRefused);
    }
    // The same session goes on: the cookie stays.
    Json::Value data(Json::objectValue);
    // The session keeps its old place in the order, so a cookie in steady use still goes once
    // enough newer sign-ins fill the limit.
    data["uid"] = static_cast<Json::UInt64>(uid);
    data["cookie"] = cookie;
    data["dt"] = deviceTypeOf(body);
    data["name"] = user->second.name;
    data["passport"] = "user" + std::to_string(uid % 100000);
    data["mobile"] = user->second.mobile;
    data["tenant"] = 1;
    Json::Value root(Json::objectValue);
    root["code"] = kOk;
    root["data"] = data;
    return JsonUtil::toString(root);
}

std::string CloudAccounts::queryUserInfo(const std::string& text) {
    // As many uids as a meeting's member list asks for at once; more is a bad request.
    constexpr Json::ArrayIndex kMostUids = 1000;
    const Json::Value body = bodyOf(text);
    const Json::Value& uids = JsonUtil::getMember(body, "uids");
    if (!uids.isArray() || uids.size() > kMostUids) {
        return resultCode(kBadRequest);
    }
    Json::Value items(Json::arrayValue);
    std::lock_guard<std::mutex> lock(m_mutex);
    for (const Json::Value& value : uids) {
        const uint64_t uid = JsonUtil::getJsonUInt64(value);
        const auto user = m_users.find(uid);
        // Unknown uids are left out without an error, so the items can be fewer than the uids
        // asked for: match them by uid, not by position.
        if (uid == 0 || user == m_users.end()) {
            continue;
        }
        Json::Value item(Json::objectValue);
        item["uid"] = static_cast<Json::UInt64>(uid);
        item["name"] = user->second.name;
        item["avarter"] = "";
        items.append(item);
    }
    Json::Value data(Json::objectValue);
    data["uinfos"] = items;
    Json::Value root(Json::objectValue);
    root["code"] = kOk;
    root["data"] = data;
    return JsonUtil::toString(root);
}

std::string CloudAccounts::setUserName(const std::string& text) {
    const Json::Value body = bodyOf(text);
    const std::string cookie = textField(body, "cookie");
    const uint64_t uid = JsonUtil::getJsonUInt64(JsonUtil::getMember(body, "uid"));
    const std::string name = textField(body, "name");
    // A name of 1 to 20 characters (UTF-8: at most 80 bytes).
    if (name.empty() || name.size() > 80) {
        return resultCode(kBadRequest);
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    const auto found = cookie.empty() ? m_sessions.end() : m_sessions.find(sha256Hex(cookie));
    const auto user = m_users.find(uid);
    if (found == m_sessions.end() || found->second.uid != uid || user == m_users.end()) {
        return resultCode(kCookieRefused);
    }
    user->second.name = name;
    saveLocked();
    return resultCode(kOk);
}

// Empty for an unknown uid.
std::string CloudAccounts::nameOf(uint64_t uid) {
    std::lock_guard<std::mutex> lock(m_mutex);
    const auto user = m_users.find(uid);
    return user == m_users.end() ? std::string() : user->second.name;
}

uint64_t CloudAccounts::takeMeetingId() {
    std::lock_guard<std::mutex> lock(m_mutex);
    const uint64_t id = m_nextMeetingId;
    // After kLastMeetingId the numbers start again from kFirstMeetingId, so an id can come back
    // after a full round.
    m_nextMeetingId = id >= kLastMeetingId ? kFirstMeetingId : id + 1;
    // Saved before the id is handed out, so a restart goes on with the next number instead of
    // giving this one twice.
    saveLocked();
    return id;
}

// ---- the state file --------------------------------------------------------------------------

std::string CloudAccounts::stateFile() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_stateFile;
}

// False has two meanings. With an unusable folder nothing changes, and the state is kept where it
// was before, if anywhere. With an unusable file the state is kept in the folder from now on, but
// starts without the old content. stateFile() tells where it is kept.
bool CloudAccounts::keepStateIn(const std::string& folder, std::string& error) {
    if (folder.empty()) {
        error = "no state folder given";
        return false;
    }
    if (!privateFolder(folder, error)) {
        return false;
    }
    const std::string file = folder + "/" + kStateFileName;
    std::lock_guard<std::mutex> lock(m_mutex);
    m_stateFile.clear();
    bool read = true;
    struct stat status {};
    // No file yet is a plain first start, not an error, so read stays true.
    if (::lstat(file.c_str(), &status) == 0) {
        std::string problem;
        std::string text;
        // As lstat does not follow links, a link in the file's place is refused as well.
        if (!S_ISREG(status.st_mode)) {
            problem = "not a plain file";
        } else if (static_cast<std::size_t>(status.st_size) > kMaxStateBytes) {
            problem = "larger than " + std::to_string(kMaxStateBytes) + " bytes";
        } else {
            std::ifstream in(file, std::ios::binary);
            std::ostringstream all;
            all << in.rdbuf();
            if (!in.good() && !in.eof()) {
                problem = "cannot be read";
            }
            text = all.str();
        }
        if (problem.empty()) {
            loadLocked(text, problem);
        }
        if (!problem.empty()) {
            const std::string aside = file + ".bad";
            std::rename(file.c_str(), aside.c_str());
            error = file + ": " + problem + "; moved aside to " + aside + ", starting without it";
            read = false;
        }
    }
    m_stateFile = file;
    m_saveFailed = false;
    // Writes at once, so a folder that cannot be written shows at the start and not at the first
    // sign-in. It also puts down what this object already held when there was no file to load.
    saveLocked();
    return read;
}

// Reads the state into this object, all of it or (false, with the reason) nothing.
bool CloudAccounts::loadLocked(const std::string& text, std::string& error) {
    const Json::Value root = JsonUtil::fromStringToValue(text);
    if (!root.isObject()) {
        error = "not a JSON object";
        return false;
    }
    if (JsonUtil::getJsonUInt32(JsonUtil::getMember(root, "version")) != kStateVersion) {
        error = "not a state of version " + std::to_string(kStateVersion);
        return false;
    }
    const Json::Value& users = JsonUtil::getMember(root, "users");
    const Json::Value& sessions = JsonUtil::getMember(root, "sessions");
    if (!users.isArray() || !sessions.isArray() || users.size() > kMaxUsers || sessions.size() > kMaxSessions) {
        error = "users or sessions missing or too many";
        return false;
    }
    // Everything is read into locals first; a return with an error leaves the object as it was.
    std::map<uint64_t, User> readUsers;
    uint64_t highest = 0;
    for (const Json::Value& item : users) {
        User user;
        user.uid = JsonUtil::getJsonUInt64(JsonUtil::getMember(item, "uid"));
        user.name = JsonUtil::getJsonString(JsonUtil::getMember(item, "name"));
        user.mobile = JsonUtil::getJsonString(JsonUtil::getMember(item, "mobile"));
        user.account = JsonUtil::getJsonString(JsonUtil::getMember(item, "account"));
        user.passwordSalt = JsonUtil::getJsonString(JsonUtil::getMember(item, "password_salt"));
        user.passwordHash = JsonUtil::getJsonString(JsonUtil::getMember(item, "password_hash"));
        const bool password = !user.passwordHash.empty() || !user.passwordSalt.empty();
        // These checks keep what other methods rely on: a hex salt for passwordHash, a mobile long
        // enough for its last digits, and one entry per uid. A salt without a hash, or a hash
        // without a salt, fails isHex.
        if (user.uid < kFirstUid || user.name.empty() || user.name.size() > kMaxNameLength ||
            (!user.mobile.empty() && !validMobile(user.mobile)) ||
            (!user.account.empty() && !validAccount(user.account)) ||
            (password && (!isHex(user.passwordSalt, 2 * kSaltBytes) || !isHex(user.passwordHash, 2 * kHashBytes))) ||
            readUsers.count(user.uid) != 0) {
            error = "a user entry is not valid";
            return false;
        }
        highest = std::max(highest, user.uid);
        readUsers[user.uid] = user;
    }
    const uint64_t qrUid = JsonUtil::getJsonUInt64(JsonUtil::getMember(root, "qr_uid"));
    // Without this user, the at() in queryQr would throw.
    if (readUsers.count(qrUid) == 0) {
        error = "the QR user is missing";
        return false;
    }
    // A state from before meetings were numbered in it starts them from the first.
    uint64_t nextMeetingId = kFirstMeetingId;
    const Json::Value& nextMeeting = JsonUtil::getMember(root, "next_meeting");
    if (!nextMeeting.isNull()) {
        // A value that is no unsigned integer becomes 0 and goes through the range check below
        // like the rest.
        nextMeetingId = nextMeeting.isUInt64() ? nextMeeting.asUInt64() : 0;
        if (nextMeetingId < kFirstMeetingId || nextMeetingId > kLastMeetingId) {
            error = "the next meeting's number is not valid";
            return false;
        }
    }
    std::map<std::string, Session> readSessions;
    // Orders are not in the file; they are given anew by position, so three sessions get 1, 2 and
    // 3.
    uint64_t order = 0;
    for (const Json::Value& item : sessions) {
        const std::string cookieHash = JsonUtil::getJsonString(JsonUtil::getMember(item, "cookie_sha256"));
        const uint64_t uid = JsonUtil::getJsonUInt64(JsonUtil::getMember(item, "uid"));
        if (!isHex(cookieHash, 64) || readUsers.count(uid) == 0) {
            error = "a session entry is not valid";
            return false;
        }
        // Listed oldest first.
        readSessions[lowered(cookieHash)] = Session{uid, ++order};
    }
    // Nothing can be refused from here on, so the new state goes in as a whole.
    m_users = std::move(readUsers);
    m_sessions = std::move(readSessions);
    // Sign-ins count on from here: after three loaded sessions the next gets 4 and is the newest.
    m_sessionCount = order;
    m_qrUid = qrUid;
    // Past the highest uid loaded (1007 gives at least 1008), and not below the counter in memory,
    // so uids given out earlier in this run are not used again.
    m_nextUid = std::max(m_nextUid, highest + 1);
    m_nextMeetingId = nextMeetingId;
    return true;
}

Json::Value CloudAccounts::stateLocked() const {
    Json::Value root(Json::objectValue);
    root["version"] = kStateVersion;
    root["qr_uid"] = static_cast<Json::UInt64>(m_qrUid);
    root["next_meeting"] = static_cast<Json::UInt64>(m_nextMeetingId);
    Json::Value users(Json::arrayValue);
    for (const auto& entry : m_users) {
        const User& user = entry.second;
        Json::Value item(Json::objectValue);
        item["uid"] = static_cast<Json::UInt64>(user.uid);
        item["name"] = user.name;
        if (!user.mobile.empty()) {
            item["mobile"] = user.mobile;
        }
        if (!user.account.empty()) {
            item["account"] = user.account;
        }
        if (!user.passwordHash.empty()) {
            item["password_salt"] = user.passwordSalt;
            item["password_hash"] = user.passwordHash;
        }
        users.append(item);
    }
    root["users"] = users;
    // The map is sorted by hash, so the sessions are put in order of age here: orders 7, 3 and 9
    // are written as 3, 7, 9 and load as 1, 2, 3. The pointers to the keys hold because the map
    // does not change under the mutex.
    std::vector<std::pair<uint64_t, const std::string*>> byOrder;
    for (const auto& entry : m_sessions) {
        byOrder.emplace_back(entry.second.order, &entry.first);
    }
    std::sort(byOrder.begin(), byOrder.end());
    Json::Value sessions(Json::arrayValue);
    for (const auto& entry : byOrder) {
        Json::Value item(Json::objectValue);
        item["cookie_sha256"] = *entry.second;
        item["uid"] = static_cast<Json::UInt64>(m_sessions.at(*entry.second).uid);
        sessions.append(item);
    }
    root["sessions"] = sessions;
    return root;
}

// Writes the whole state each time, with the mutex held. Without a state file there is nothing to
// do, which counts as success.
bool CloudAccounts::saveLocked() {
    if (m_stateFile.empty()) {
        return true;
    }
    const std::string text = JsonUtil::toString(stateLocked()) + "\n";
    // A new file, the user's alone from its first byte, renamed over the old one.
    const std::string temporary = m_stateFile + "." + std::to_string(::getpid()) + ".tmp";
    ::unlink(temporary.c_str());
    // O_EXCL and O_NOFOLLOW make the open fail if anything, a link too, has taken the name since
    // the unlink, so the state goes into a file made here.
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    bool written = fd >= 0;
    std::size_t done = 0;
    // write may take just a part: if 600 of 1000 bytes went out, the next turn offers the other
    // 400. An interrupted call is tried again; a result of 0 counts as failure, or the loop might
    // not end.
    while (written && done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        written = n > 0;
        done += written ? static_cast<std::size_t>(n) : 0;
    }
    // The data must be on disk before the rename; otherwise a power cut could leave the final name
    // on an incomplete file.
    written = written && ::fsync(fd) == 0;
    if (fd >= 0) {
        // close stands first in the condition so that it runs after a failed write too, and the
        // descriptor does not leak.
        written = ::close(fd) == 0 && written;
    }
    // Within one folder rename replaces the old file in one step, so a reader finds the old state
    // or the new one, not a half-written mix.
    written = written && std::rename(temporary.c_str(), m_stateFile.c_str()) == 0;
    if (!written) {
        ::unlink(temporary.c_str());
        // Said once per run of failures; the next save that works sets the flag back. m_say is
        // called with the mutex held here, so the callback must not call back into this object.
        if (!m_saveFailed) {
            m_saveFailed = true;
            m_say("state " + m_stateFile + " cannot be written: " + std::strerror(errno) +
                  " (sign-ins hold until kelo-cloud stops)");
        }
        return false;
    }
    m_saveFailed = false;
    return true;
}

} // namespace cloud
} // namespace kelo
