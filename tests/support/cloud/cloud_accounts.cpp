#include "cloud_accounts.h"

#include <cctype>
#include <cstdio>

#include <norvicore/json_util.h>

namespace kelo {
namespace cloud {

namespace {

constexpr std::chrono::minutes kSmsCodeLife{5};
constexpr int kDefaultDt = 4;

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
    if (digits < 5 || digits > 20) {
        return false;
    }
    for (std::size_t i = first; i < mobile.size(); ++i) {
        if (!std::isdigit(static_cast<unsigned char>(mobile[i]))) {
            return false;
        }
    }
    return true;
}

// The device type of a request: its "dt" when it is a small number, else the desktop's.
int deviceTypeOf(const Json::Value& body) {
    const Json::Value& dt = JsonUtil::getMember(body, "dt");
    const uint32_t value = JsonUtil::getJsonUInt32(dt);
    return value >= 1 && value <= 64 ? static_cast<int>(value) : kDefaultDt;
}

} // namespace

std::string resultCode(int code) {
    return "{\"code\":" + std::to_string(code) + "}";
}

CloudAccounts::CloudAccounts(Say say, std::chrono::milliseconds autoConfirm, std::string confirmUrl)
    : m_say(std::move(say)), m_autoConfirm(autoConfirm), m_confirmUrl(std::move(confirmUrl)), m_random(m_seed()) {
    m_qrUser.uid = m_nextUid++;
    m_qrUser.name = "QR User";
    m_users[m_qrUser.uid] = m_qrUser;
}

CloudAccounts::Clock::time_point CloudAccounts::now() const {
    return Clock::now() + m_skew;
}

void CloudAccounts::advance(std::chrono::milliseconds by) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_skew += by;
}

std::string CloudAccounts::randomDigits(int count) {
    std::string out;
    for (int i = 0; i < count; ++i) {
        out += static_cast<char>('0' + m_random() % 10);
    }
    return out;
}

std::string CloudAccounts::randomHex(int bytes) {
    static const char hex[] = "0123456789abcdef";
    std::string out;
    for (int i = 0; i < bytes; ++i) {
        const uint64_t byte = m_random() & 0xff;
        out += hex[byte >> 4];
        out += hex[byte & 15];
    }
    return out;
}

CloudAccounts::User& CloudAccounts::userOfMobile(const std::string& mobile) {
    auto found = m_byMobile.find(mobile);
    if (found == m_byMobile.end()) {
        User user;
        user.uid = m_nextUid++;
        user.mobile = mobile;
        user.name = "User " + mobile.substr(mobile.size() - 4);
        found = m_byMobile.emplace(mobile, user).first;
        m_users[user.uid] = user;
    }
    return found->second;
}

std::string CloudAccounts::signedIn(const User& user, int dt) {
    const std::string cookie = randomHex(16);
    m_cookies[cookie] = user.uid;
    Json::Value data(Json::objectValue);
    data["uid"] = static_cast<Json::UInt64>(user.uid);
    data["cookie"] = cookie;
    data["dt"] = dt;
    data["name"] = user.name;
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
        m_smsCodes[mobile] = {code, now() + kSmsCodeLife};
    }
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
    if (pending->second.expires <= now()) {
        m_smsCodes.erase(pending);
        return resultCode(kWrongCode);
    }
    if (pending->second.code != code) {
        return resultCode(kWrongCode);
    }
    // One code, one sign-in.
    m_smsCodes.erase(pending);
    return signedIn(userOfMobile(mobile), deviceTypeOf(body));
}

std::string CloudAccounts::createQr(const std::string&) {
    std::string code;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        code = "cloud-qr-" + std::to_string(++m_qrCount) + "-" + randomHex(4);
        Qr qr;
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

std::string CloudAccounts::queryQr(const std::string& text) {
    const Json::Value body = bodyOf(text);
    const std::string code = textField(body, "code");
    bool confirmedNow = false;
    std::string reply;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        const auto found = m_qrCodes.find(code);
        if (found == m_qrCodes.end()) {
            return resultCode(kUnknownQr);
        }
        if (!found->second.confirmed && found->second.confirmAt > now()) {
            return resultCode(kQrWaiting);
        }
        confirmedNow = !found->second.confirmed;
        // A confirmed code signs in once.
        m_qrCodes.erase(found);
        reply = signedIn(m_qrUser, deviceTypeOf(body));
    }
    if (confirmedNow) {
        m_say("QR code " + code + " confirmed by itself");
    }
    m_say("QR code " + code + " signed in as uid " + std::to_string(m_qrUser.uid));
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
    const auto found = m_cookies.find(cookie);
    if (cookie.empty() || found == m_cookies.end() || found->second != uid) {
        return resultCode(kCookieRefused);
    }
    const auto user = m_users.find(uid);
    if (user == m_users.end()) {
        return resultCode(kCookieRefused);
    }
    // The same session goes on: the cookie stays.
    Json::Value data(Json::objectValue);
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
    const auto found = m_cookies.find(cookie);
    const auto user = m_users.find(uid);
    if (cookie.empty() || found == m_cookies.end() || found->second != uid || user == m_users.end()) {
        return resultCode(kCookieRefused);
    }
    user->second.name = name;
    if (!user->second.mobile.empty()) {
        m_byMobile[user->second.mobile].name = name;
    } else if (uid == m_qrUser.uid) {
        m_qrUser.name = name;
    }
    return resultCode(kOk);
}

std::string CloudAccounts::nameOf(uint64_t uid) {
    std::lock_guard<std::mutex> lock(m_mutex);
    const auto user = m_users.find(uid);
    return user == m_users.end() ? std::string() : user->second.name;
}

} // namespace cloud
} // namespace kelo
