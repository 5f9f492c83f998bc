/*
 * Builds a signed authorization value for a request. getAuthorization takes the current time as
 * text, signs method, path and that time with HMAC-SHA1, and joins the client id and the Base64
 * form of the digest.
 */
#include <norvicore/request_signer.h>

#include <norvicore/clock.h>
#include <norvicore/text_util.h>

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <cstdio>
#include <ctime>

namespace {

const char* const kWeekdays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                               "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// Returns the raw digest bytes, 20 for SHA-1, not hex text; an empty string when HMAC fails.
std::string hmacSha1(const std::string& key, const std::string& message)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (HMAC(EVP_sha1(), key.data(), static_cast<int>(key.size()),
             reinterpret_cast<const unsigned char*>(message.data()), message.size(), digest, &length) == nullptr) {
        return std::string();
    }
    return std::string(reinterpret_cast<const char*>(digest), length);
}

} // namespace

std::string BAUtil::getTimeStr()
{
    // Names and the calendar year are written by hand: strftime's names follow the locale.
    const std::time_t now = static_cast<std::time_t>(protoSystemTime64() / 1000);
    std::tm utc{};
    gmtime_r(&now, &utc);
    char text[32];
    // tm_year counts from 1900, so 124 prints as 2024.
    std::snprintf(text, sizeof text, "%s, %02d %s %04d %02d:%02d:%02d GMT", kWeekdays[utc.tm_wday % 7],
                  utc.tm_mday, kMonths[utc.tm_mon % 12], utc.tm_year + 1900, utc.tm_hour, utc.tm_min, utc.tm_sec);
    return text;
}

std::string BAUtil::getAuthorization(const std::string& clientId, const std::string& secret, const std::string& path,
                                     const std::string& method, std::string& date)
{
    // The signed text and the caller's date must come from this one reading: a second one could
    // fall into the next second and no longer match the signature.
    date = getTimeStr();
    const std::string toSign = method + " " + path + "\n" + date;
    return "ZWS " + clientId + ":" + Base64Helper::encode(hmacSha1(secret, toSign));
}
