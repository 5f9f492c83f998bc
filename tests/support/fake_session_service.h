// FakeSessionService: the video session service ("/api/v1/video/session/alloc",
// "/api/v1/video/stream/query") and the RTMP stream service ("/api/v1/rtmp/stream/query") on
// 127.0.0.1, for tests. Each service is a loopback HTTP server of its own, so the client's two
// base addresses can be told apart.
//
// It answers out of a small model: the allocation lists the proxies set with setProxies, a
// stream query lists the streams set for the asked "peers" that the service knows; every reply
// carries code 0 and the request's "mid" (or the one set with setReplyMid). A test can take
// over any path with a scripted reply (a code, garbage, an empty body, a delay, silence or a
// closed connection), and every request is recorded in arrival order.
//
//     kelo::test::FakeSessionService service;
//     settings.sessionServiceUrl = service.sessionUrl();
//     settings.rtmpServiceUrl = service.rtmpUrl();
//     service.setProxies({{"127.0.0.1", 7000, 3}});
//     service.setStream(42, "kelo://vp/42/video", "");
//     service.script(FakeSessionService::kAllocPath, HttpReply{200, "not json"});
//     EXPECT_EQ(service.requests(FakeSessionService::kAllocPath).at(0).field("mid"), "77");
//
// Handlers run on the servers' threads; every member may be called from any thread.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <json/value.h>

#include "support/http_server.h"

namespace kelo {
namespace test {

struct SessionRequest {
    std::string path;
    std::string body;

    // The body parsed; null when it is no JSON.
    Json::Value json() const;
    // A member of the body as decimal or plain text ("" when absent).
    std::string field(const std::string& name) const;
};

struct FakeProxy {
    std::string ip;
    int64_t port = 0;
    int64_t load = 0;
    int64_t maxLoad = 100;
    int64_t cluster = 1;
    int64_t isp = 1;
};

class FakeSessionService {
public:
    static constexpr const char* kAllocPath = "/api/v1/video/session/alloc";
    static constexpr const char* kStreamPath = "/api/v1/video/stream/query";
    static constexpr const char* kRtmpStreamPath = "/api/v1/rtmp/stream/query";

    FakeSessionService();
    ~FakeSessionService();
    FakeSessionService(const FakeSessionService&) = delete;
    FakeSessionService& operator=(const FakeSessionService&) = delete;

    // "http://127.0.0.1:<port>" of the video session service and of the RTMP stream service.
    std::string sessionUrl() const;
    std::string rtmpUrl() const;

    void setProxies(std::vector<FakeProxy> proxies);
    // A stream of the video session service ("kelo://" addresses) or of the RTMP service.
    void setStream(uint64_t uid, std::string videoUrl, std::string pptUrl);
    void setRtmpStream(uint64_t uid, std::string videoUrl, std::string pptUrl);
    // The video session service (removeStream) or the RTMP service no longer lists uid.
    void removeStream(uint64_t uid);
    void removeRtmpStream(uint64_t uid);
    // The "mid" of the model's replies; 0 (the default) echoes the request's.
    void setReplyMid(uint64_t mid);
    // Delays the model's replies (all paths); 0 ends the delay.
    void delay(std::chrono::milliseconds wait);

    // Takes over a path with a scripted reply; unscript gives it back to the model.
    void script(const std::string& path, HttpReply reply);
    void unscript(const std::string& path);

    // Requests of one path (all three when empty), in arrival order per service.
    std::vector<SessionRequest> requests(const std::string& path = std::string()) const;
    void clearRequests();
    bool waitForRequests(std::size_t count, std::chrono::milliseconds timeout, const std::string& path) const;

private:
    class Model;
    std::shared_ptr<Model> m_model;
    HttpServer m_session;
    HttpServer m_rtmp;
};

} // namespace test
} // namespace kelo
