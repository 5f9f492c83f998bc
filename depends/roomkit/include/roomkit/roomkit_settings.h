// Where the room-server client finds the room server: hosts, ports, schemes and trust.
//
// None of them is built into the code. RoomkitSettings::fromEnvironment reads them once from
//
//   KELO_ROOM_SCHEME        scheme of the HTTP API ("https" unless set)
//   KELO_ROOM_HOST          host or host:port of the room-server API reached by domain
//   KELO_ROOM_ULIST_HOST    host or host:port of the user-list calls (the room host unless set)
//   KELO_ROOM_WS_SCHEME     scheme of the event websocket ("wss" unless set)
//   KELO_ROOM_WS_HOST       host or host:port of the event websocket (the room host unless set)
//   KELO_CA_FILE            PEM file of CAs trusted beside the system's (none unless set; the
//                           older name KELO_ROOM_CA_FILE counts while it is unset): the one
//                           trust setting of every HTTPS client, norvicore/tls_trust.h
//   KELO_ROOM_MINIMUM_TRY_MS the shortest wait for one try's answer, in ms (minimumTryMs below;
//                           decimal digits up to 600000, anything else keeps 0)
//
// The cookie and the meeting password travel on these connections, so the defaults are TLS with
// the server's certificate verified; "http" and "ws" are spoken only when a setting asks for them.
// A test points every host at 127.0.0.1 and hands the settings to createRoomkit.
#pragma once

#include <string>

struct RoomkitSettings {
    std::string scheme = "https";
    std::string roomHost = "room.kelo.example";
    std::string userListHost = "room.kelo.example";
    std::string websocketScheme = "wss";
    std::string websocketHost = "room.kelo.example";
    std::string caFile;
    // The shortest wait for the answer to one try of a request, in ms. The client sets each try's
    // time-out from the round-trip times it measured (from 300 ms by the meeting's own server),
    // and a late answer is asked for again; 0 keeps those time-outs as they are. A test whose
    // server answers raises it, so that a loaded machine's late answer is not asked for twice.
    int minimumTryMs = 0;

    static RoomkitSettings fromEnvironment();
};
