// Where the meeting library finds its services. None of them is built into the code:
// fromEnvironment reads the room server's hosts as the room-server client does
// (RoomkitSettings::fromEnvironment) and
//
//   KELO_RTMP_HOST          host of the default RTMP stream prefixes ("rtmp://" host "/video/")
//
// The meeting-code query goes to the room host with the room scheme (and the trust setting for
// https). Tests point the hosts at 127.0.0.1 and shorten the query's time-outs.
#pragma once

#include <string>

#include <roomkit/roomkit_settings.h>

namespace confkit {

struct CodeQuerySettings {
    int connectTimeoutMs = 5000;
    int timeoutMs = 5000;
    int attempts = 3;
};

struct ConfkitSettings {
    RoomkitSettings room;
    std::string rtmpHost = "rtmp.kelo.example";
    CodeQuerySettings codeQuery;

    static ConfkitSettings fromEnvironment();
};

}  // namespace confkit
