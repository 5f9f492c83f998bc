// Texts of requests and replies as they may be written to a log.
#pragma once

#include <string>

// The values of every member whose name speaks of a cookie, password, token or secret, at any
// depth, are replaced; text that is not JSON but names such a value is withheld whole.
std::string maskSecrets(const std::string& text);
