// The room server is reached over verified TLS unless a setting asks for plain schemes.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <algorithm>
#include <string>
#include <vector>

#include <roomkit/roomkit.h>
#include <roomkit/roomkit_settings.h>

#include "locked_listener.h"
#include "support/log_capture.h"
#include "support/manual_clock.h"
#include "support/tls_server.h"
#include "vmt_context.h"
#include "vmt_ws_channel.h"

namespace {

using kelo::test::TlsCertificates;
using kelo::test::TlsServer;
using kelo::test::waitUntil;

bool has(const std::vector<std::string>& list, const std::string& item) {
    return std::find(list.begin(), list.end(), item) != list.end();
}

// The checks move from built-in defaults to values read from the environment. Variables belong to
// the whole process, so the test clears those that would disturb a read and unsets what it has set
// before it ends.
TEST(RoomkitTls, EverySettingDefaultsToTls) {
    const RoomkitSettings settings;
    EXPECT_EQ(settings.scheme, "https");
    EXPECT_EQ(settings.websocketScheme, "wss");
    EXPECT_EQ(settings.caFile, "");
    EXPECT_EQ(VmtChannelSettings().websocketScheme, "wss");
    EXPECT_EQ(VmtContext("ulist.example").snapshot().userListBaseUrl, "https://ulist.example/api/v1/vmt");

    ::unsetenv("KELO_ROOM_SCHEME");
    ::unsetenv("KELO_ROOM_WS_SCHEME");
    ::unsetenv("KELO_CA_FILE");
    ::setenv("KELO_ROOM_CA_FILE", "/etc/kelo/room-ca.pem", 1);
    // Only the CA path is set at this point, so both schemes have to come from the defaults.
    RoomkitSettings read = RoomkitSettings::fromEnvironment();
    EXPECT_EQ(read.scheme, "https");
    EXPECT_EQ(read.websocketScheme, "wss");
    EXPECT_EQ(read.caFile, "/etc/kelo/room-ca.pem");
    // The room server's trust is the one setting of every client: its newer name wins.
    ::setenv("KELO_CA_FILE", "/etc/kelo/ca.pem", 1);
    EXPECT_EQ(RoomkitSettings::fromEnvironment().caFile, "/etc/kelo/ca.pem");
    ::unsetenv("KELO_CA_FILE");
    ::setenv("KELO_ROOM_SCHEME", "http", 1);
    ::setenv("KELO_ROOM_WS_SCHEME", "ws", 1);
    // The result is a value, so read keeps its old schemes until it is filled again here.
    read = RoomkitSettings::fromEnvironment();
    EXPECT_EQ(read.scheme, "http");
    EXPECT_EQ(read.websocketScheme, "ws");
    ::unsetenv("KELO_ROOM_SCHEME");
    ::unsetenv("KELO_ROOM_WS_SCHEME");
    ::unsetenv("KELO_ROOM_CA_FILE");
}

// With the default settings and the test CA as the extra CA file, the API calls go out as https
// and the event channel as wss; without the CA, the channel never reaches the server.
TEST(RoomkitTls, DefaultSettingsReachTheServerOverVerifiedTls) {
    TlsCertificates certificates;
    ASSERT_TRUE(certificates.ok()) << certificates.error();
    TlsServer server(certificates.server());
    const std::string host = "127.0.0.1:" + std::to_string(server.port());

    // Both schemes are left as they were constructed. Setting them here would hide a changed
    // default.
    RoomkitSettings settings;
    settings.roomHost = host;
    settings.userListHost = host;
    settings.websocketHost = host;
    settings.caFile = certificates.caFile();
    LockedListener listener;
    IRoomkit* client = RoomkitFactory::createRoomkit(&listener, settings);
    ASSERT_NE(client, nullptr);
    client->init(9, 1, "cookie-value", 2, "device-1", 3, 0);
    EXPECT_TRUE(client->createMeeting());
    EXPECT_TRUE(listener.waitFor("onCreate"));
    RoomkitFactory::releaseRoomkit(client);
    EXPECT_TRUE(has(server.requests(), "POST /api/v1/vmt/create"));

    // From here the event channel is driven directly, without the client, so its own CA setting
    // can be given and later taken away.
    VmtContext context(host);
    VmtChannelSettings channelSettings;
    channelSettings.websocketHost = host;
    channelSettings.caFile = certificates.caFile();
    channelSettings.pollMs = 10;
    channelSettings.passSleepMs = 5;
    {
        VmtThread channel(context, [](VmtEventItem&) {}, channelSettings);
        // The last field is the UDP address. UDP is not switched on in this test, so nothing has
        // to listen there.
        channel.start(VmtChannelTarget{100, 9, 1, "cookie-value", "device-1", "127.0.0.1:9"});
        EXPECT_TRUE(waitUntil([&] { return has(server.requests(), "GET /api/v1/vmt/ws"); }));
        // The request shows that the upgrade came through TLS; a frame shows that the channel also
        // sends on the open websocket.
        EXPECT_TRUE(waitUntil([&] { return !server.frames().empty(); }));
        channel.stop();
    }

    kelo::test::LogCapture log;
    // This server has the same certificate as the first, so the CA file cleared below is what
    // makes the difference. Its request and frame lists start empty, which the last two checks
    // need.
    TlsServer untrusted(certificates.server());
    channelSettings.websocketHost = "127.0.0.1:" + std::to_string(untrusted.port());
    channelSettings.caFile.clear();
    {
        VmtThread channel(context, [](VmtEventItem&) {}, channelSettings);
        channel.start(VmtChannelTarget{100, 9, 1, "cookie-value", "device-1", "127.0.0.1:9"});
        // Waits for the refusal itself, because the lists checked below would also be empty if the
        // channel had not tried yet.
        EXPECT_TRUE(waitUntil([&] { return log.contains("websocket TLS certificate refused"); }));
        channel.stop();
    }
    EXPECT_TRUE(untrusted.requests().empty());
    EXPECT_TRUE(untrusted.frames().empty());
}

}  // namespace
