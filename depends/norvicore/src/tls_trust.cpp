/*
 * Finds the CA file path in the environment: the first setting with a non-empty value wins,
 * otherwise the result is empty.
 */
#include <norvicore/tls_trust.h>

#include <cstdlib>

namespace kelo {
namespace video {

std::string trustedCaFile()
{
    for (const char* name : {kCaFileSetting, kOlderCaFileSetting}) {
        const char* value = std::getenv(name);
        if (value != nullptr && *value != '\0') {
            return value;
        }
    }
    return std::string();
}

} // namespace video
} // namespace kelo
