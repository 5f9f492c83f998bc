#include <roomkit/roomkit_settings.h>

#include <cstdlib>

#include <norvicore/tls_trust.h>

namespace {

std::string fromEnv(const char* name, const std::string& fallback) {
    const char* value = std::getenv(name);
    return value && *value ? std::string(value) : fallback;
}

}  // namespace

RoomkitSettings RoomkitSettings::fromEnvironment() {
    RoomkitSettings settings;
    settings.scheme = fromEnv("KELO_ROOM_SCHEME", settings.scheme);
    settings.roomHost = fromEnv("KELO_ROOM_HOST", settings.roomHost);
    settings.userListHost = fromEnv("KELO_ROOM_ULIST_HOST", settings.roomHost);
    settings.websocketScheme = fromEnv("KELO_ROOM_WS_SCHEME", settings.websocketScheme);
    settings.websocketHost = fromEnv("KELO_ROOM_WS_HOST", settings.roomHost);
    settings.caFile = kelo::video::trustedCaFile();
    return settings;
}
