/*
 * Builds the library's settings from the process environment, keeping the default of
 * SightkitSettings for each service address that the environment does not give.
 */
#include <sightkit/sightkit_settings.h>

#include <cstdlib>

namespace kelo {
namespace video {

namespace {

std::string fromEnv(const char* name, const std::string& fallback) {
    const char* value = std::getenv(name);
    // A variable that is set but empty counts as unset.
    return value && *value ? std::string(value) : fallback;
}

} // namespace

SightkitSettings SightkitSettings::fromEnvironment() {
    SightkitSettings settings;
    settings.sessionServiceUrl = fromEnv("KELO_VIDEO_SESSION_URL", settings.sessionServiceUrl);
    settings.rtmpServiceUrl = fromEnv("KELO_RTMP_STREAM_URL", settings.rtmpServiceUrl);
    return settings;
}

} // namespace video
} // namespace kelo
