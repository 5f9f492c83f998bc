// Points the program's settings at the test fakes of tests/support: the room server (plain HTTP)
// with its websocket, and the web API; media on the null audio device and the synthetic camera.
#pragma once

#include <QByteArray>
#include <QtGlobal>

#include <string>

namespace kelo {
namespace test {

inline void useRoomServer(const std::string& domain, const std::string& wsHostPort) {
    qputenv("KELO_ROOM_SCHEME", "http");
    qputenv("KELO_ROOM_WS_SCHEME", "ws");
    qputenv("KELO_ROOM_HOST", QByteArray::fromStdString(domain));
    qputenv("KELO_ROOM_ULIST_HOST", QByteArray::fromStdString(domain));
    qputenv("KELO_ROOM_WS_HOST", QByteArray::fromStdString(wsHostPort));
    // The fake answers every request: a try it answers late on a loaded machine is waited for,
    // not asked for again (the server would see a leave or a join twice). A run that sets its
    // own value keeps it.
    if (!qEnvironmentVariableIsSet("KELO_ROOM_MINIMUM_TRY_MS"))
        qputenv("KELO_ROOM_MINIMUM_TRY_MS", "30000");
    qputenv("KELO_AUDIO_DEVICE", "null");
    qputenv("KELO_CAMERA_SOURCE", "synthetic");
}

// Every web-API setting to the one fake.
inline void useWebApi(const std::string& base) {
    for (const char* name : {"KELO_WEB_ACCOUNT_URL", "KELO_WEB_UPDATE_URL", "KELO_WEB_ROOM_URL", "KELO_WEB_DEV_URL",
                             "KELO_WEB_TEST_URL", "KELO_WEB_PROD_URL"})
        qputenv(name, QByteArray::fromStdString(base));
}

} // namespace test
} // namespace kelo
