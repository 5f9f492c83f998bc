/*
 * Rewrites a text for logging by parsing it as JSON, replacing the values of members with telling
 * names and writing it out again. Objects, arrays and strings that hold JSON are walked by two
 * functions that call each other and share one depth count.
 */
#include "log_mask.h"

#include <algorithm>
#include <cctype>

#include <norvicore/json_util.h>


namespace confkit {

namespace {

const char* const kMasked = "***";

std::string lower(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// Matches part of a name in any letter case, so "AccessToken" counts because it contains "token".
bool namesSecret(const std::string& text)
{
    const std::string name = lower(text);
    for (const char* word : {"password", "passwd", "cookie", "token", "secret"}) {
        if (name.find(word) != std::string::npos) {
            return true;
        }
    }
    return false;
}

std::string maskText(const std::string& text, int depth);

// Masks value in place; a string that is itself JSON text is masked as such.
void maskValue(Json::Value& value, int depth)
{
    // Bounds the recursion: a value reached at depth 17 is replaced whole, whatever it holds.
    if (depth > 16) {
        value = kMasked;
        return;
    }
    if (value.isObject()) {
        // getMemberNames returns a separate list, so assigning to members does not disturb the
        // loop.
        for (const std::string& name : value.getMemberNames()) {
            if (namesSecret(name)) {
                value[name] = kMasked;
            } else {
                maskValue(value[name], depth + 1);
            }
        }
    } else if (value.isArray()) {
        for (Json::Value& element : value) {
            maskValue(element, depth + 1);
        }
    } else if (value.isString()) {
        const std::string text = value.asString();
        if (!text.empty() && (text[0] == '{' || text[0] == '[')) {
            value = maskText(text, depth + 1);
        }
    }
}

std::string maskText(const std::string& text, int depth)
{
    Json::Value value = JsonUtil::fromStringToValue(text);
    if (value.isNull()) {
        return namesSecret(text) ? std::string("<withheld>") : text;
    }
    // A bare number or other scalar has no members to mask and keeps its original spelling.
    if (!value.isObject() && !value.isArray()) {
        return text;
    }
    maskValue(value, depth);
    std::string out = JsonUtil::toString(value);
    return out;
}

}  // namespace

std::string maskSecretsForLog(const std::string& text) { return maskText(text, 0); }

}  // namespace confkit
