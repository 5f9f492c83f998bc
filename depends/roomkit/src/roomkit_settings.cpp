/*
 * Builds the settings from the environment, starting from the defaults of RoomkitSettings and
 * replacing a value only where a usable variable is set.
 */
#include <roomkit/roomkit_settings.h>

#include <cstdlib>
#include <cstring>

#include <norvicore/tls_trust.h>

namespace {

std::string fromEnv(const char* name, const std::string& fallback) {
    const char* value = std::getenv(name);
    // A variable that is set but empty counts as unset.
    return value && *value ? std::string(value) : fallback;
}

// A wait in ms of at most 10 minutes, written as decimal digits only; anything else is fallback.
int waitFromEnv(const char* name, int fallback) {
    constexpr int kLongestMs = 600000;
    const char* value = std::getenv(name);
    // Six characters are enough for 600000 and keep ms at 999999 or below, so the sum cannot
    // overflow. Leading zeros count too: "0600000" gives the fallback.
    if (value == nullptr || *value == '\0' || std::strlen(value) > 6) {
        return fallback;
    }
    int ms = 0;
    for (const char* c = value; *c != '\0'; ++c) {
        if (*c < '0' || *c > '9') {
            return fallback;
        }
        ms = ms * 10 + (*c - '0');
    }
    return ms <= kLongestMs ? ms : fallback;
}

}  // namespace

RoomkitSettings RoomkitSettings::fromEnvironment() {
    RoomkitSettings settings;
    settings.scheme = fromEnv("KELO_ROOM_SCHEME", settings.scheme);
    settings.roomHost = fromEnv("KELO_ROOM_HOST", settings.roomHost);
    // Needs roomHost already read: setting KELO_ROOM_HOST alone then moves the user lists, and the
    // websocket host below, along with it.
    settings.userListHost = fromEnv("KELO_ROOM_ULIST_HOST", settings.roomHost);
    settings.websocketScheme = fromEnv("KELO_ROOM_WS_SCHEME", settings.websocketScheme);
    settings.websocketHost = fromEnv("KELO_ROOM_WS_HOST", settings.roomHost);
    settings.caFile = kelo::video::trustedCaFile();
    settings.minimumTryMs = waitFromEnv("KELO_ROOM_MINIMUM_TRY_MS", settings.minimumTryMs);
    return settings;
}
