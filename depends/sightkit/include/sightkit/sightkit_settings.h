// Where the video library finds its web services: the video session service (proxy allocation
// and video proxy stream addresses) and the RTMP stream service (RTMP stream addresses).
//
// Neither is built into the code. SightkitSettings::fromEnvironment reads them once from
//
//   KELO_VIDEO_SESSION_URL   base address (scheme, host, optional port) of the video session service
//   KELO_RTMP_STREAM_URL     base address of the RTMP stream service
//
// Both speak HTTPS unless a setting names another scheme; a test points them at loopback HTTP
// servers ("http://127.0.0.1:<port>") and hands the settings to the library.
#pragma once

#include <string>

namespace kelo {
namespace video {

struct SightkitSettings {
    std::string sessionServiceUrl = "https://video.kelo.example";
    std::string rtmpServiceUrl = "https://rtmp.kelo.example";
    // Bounds of one try of a query to either service (two tries per query); a test whose server
    // answers lengthens them, so that a loaded machine's slow handshake is not taken for silence.
    int queryConnectTimeoutMs = 2000;
    int queryTimeoutMs = 5000;

    static SightkitSettings fromEnvironment();
};

} // namespace video
} // namespace kelo
