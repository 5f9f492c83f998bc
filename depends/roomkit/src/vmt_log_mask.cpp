/*
 * Makes request and reply texts fit for a log by masking members inside JSON, or by withholding
 * other text that contains one of the secret words.
 */
#include "vmt_log_mask.h"

#include <algorithm>
#include <cctype>

#include <norvicore/json_util.h>

namespace {

const char* const kSecretWords[] = {"cookie", "password", "passwd", "pwd", "token", "secret"};
const char* const kMask = "***";

// Matches anywhere in the lowercased text, so "userToken" and "Set-Cookie" both count.
bool namesSecret(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return std::any_of(std::begin(kSecretWords), std::end(kSecretWords),
                       [&](const char* word) { return text.find(word) != std::string::npos; });
}

void maskValue(Json::Value& value) {
    if (value.isObject()) {
        for (const std::string& name : value.getMemberNames()) {
            if (namesSecret(name)) {
                // Replaces the whole value, even an object or array, so nothing beneath a secret
                // name is walked or logged.
                value[name] = kMask;
            } else {
                maskValue(value[name]);
            }
        }
    } else if (value.isArray()) {
        for (Json::Value& element : value) {
            maskValue(element);
        }
    }
}

}  // namespace

std::string maskSecrets(const std::string& text) {
    Json::Value value = JsonUtil::fromStringToValue(text);
    if (value.isObject() || value.isArray()) {
        maskValue(value);
        return JsonUtil::toString(value);
    }
    if (namesSecret(text)) {
        return "(" + std::to_string(text.size()) + " bytes withheld)";
    }
    return text;
}
