// Where the room-server client finds the room server: hosts, ports and schemes.
//
// None of them is built into the code. RoomkitSettings::fromEnvironment reads them once from
//
//   KELO_ROOM_SCHEME        scheme of the HTTP API ("http" unless set)
//   KELO_ROOM_HOST          host or host:port of the room-server API reached by domain
//   KELO_ROOM_ULIST_HOST    host or host:port of the user-list calls (the room host unless set)
//   KELO_ROOM_WS_SCHEME     scheme of the event websocket ("ws" unless set)
//   KELO_ROOM_WS_HOST       host or host:port of the event websocket (the room host unless set)
//
// A test points every host at 127.0.0.1 and hands the settings to createRoomkit.
#pragma once

#include <string>

struct RoomkitSettings {
    std::string scheme = "http";
    std::string roomHost = "room.kelo.example";
    std::string userListHost = "room.kelo.example";
    std::string websocketScheme = "ws";
    std::string websocketHost = "room.kelo.example";

    static RoomkitSettings fromEnvironment();
};
