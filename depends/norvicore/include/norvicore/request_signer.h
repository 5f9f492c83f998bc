// The authorisation value of a signed HTTP request:
//
//   "ZWS " + client id + ":" + Base64(HMAC-SHA1(secret, method + " " + path + "\n" + date))
//
// where date is the current UTC time in the HTTP date form (e.g. "Sun, 06 Nov 1994 08:49:37 GMT"),
// which the caller sends with the request. The client id and the secret are only arguments: they
// are never stored or logged.
#pragma once

#include <string>

class BAUtil {
public:
    // Returns the authorisation value and puts into date the date text that was signed.
    static std::string getAuthorization(const std::string& clientId, const std::string& secret,
                                        const std::string& path, const std::string& method, std::string& date);

private:
    // The current time (through the base library's clock) as a 29-character HTTP date.
    static std::string getTimeStr();
};
