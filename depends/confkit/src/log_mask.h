// Texts of room events and replies as they may be written to a log line: the values of members
// that name a password, cookie, token or secret are replaced, at any depth and inside nested JSON
// texts; text that is not JSON but speaks of such a value is withheld whole.
#pragma once

#include <string>

namespace confkit {

std::string maskSecretsForLog(const std::string& text);

}  // namespace confkit
