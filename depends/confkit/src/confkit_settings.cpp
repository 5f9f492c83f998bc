/*
 * Fills a settings object from environment variables; an unset or empty RTMP host keeps the
 * default from the struct.
 */
#include "confkit_settings.h"

#include <cstdlib>

namespace confkit {

ConfkitSettings ConfkitSettings::fromEnvironment()
{
    ConfkitSettings settings;
    settings.room = RoomkitSettings::fromEnvironment();
    const char* rtmp = std::getenv("KELO_RTMP_HOST");
    if (rtmp != nullptr && *rtmp != '\0') {
        settings.rtmpHost = rtmp;
    }
    return settings;
}

}  // namespace confkit
