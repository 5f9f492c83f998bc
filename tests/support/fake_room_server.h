// FakeRoomServer: the room server's HTTP API ("/api/v1/vmt/...") on 127.0.0.1, for tests.
//
// It answers like the real server out of a small model of its own: create makes a meeting, join
// adds the member and returns the roster and rules (and the server's time of the join as its
// "stamp"), ping returns the events queued for the member (a retry of a ping, with the same tick,
// returns them again: the client gave up on the first answer), leave takes a member out with what
// was queued for it, kick takes a member out (its queued events, the kick among them, still
// reach it with its next ping), the member, uid, count and rule queries and the
// meeting-code query (a meeting's code is its id's last nine digits) read the model, and the host
// operations change it. A test can take over any path with a scripted reply (a server code, an
// empty or broken reply, a delay, silence or a closed connection), and every request is recorded
// in arrival order.
//
// The server listens on several endpoints (loopback ports) that share one model, so that the
// client's domain and a meeting's own server address can be told apart:
//
//     kelo::test::FakeRoomServer server;                        // kDomain and kAddress
//     server.setMeetingServer(server.host(FakeRoomServer::kAddress));
//     settings.roomHost = settings.userListHost = server.host(FakeRoomServer::kDomain);
//     server.script(FakeRoomServer::kAddress, "POST", "/ping", HttpReply::silence());
//     ...
//     auto pings = server.requests("/ping");                    // both endpoints, in order
//
// The event channel's peers (the websocket endpoint and the UDP peer) are fakes of their own that
// stand beside this one (fake_room_ws.h, fake_room_udp.h); a test gives the client their hosts.
//
// Paths are given below "/api/v1/vmt" ("/join", "/77/users"). A path the model does not serve
// (a query for a meeting it does not know, say) gets 404 and is not recorded. Handlers and the
// hook run on the endpoint's server thread; every member may be called from any thread. A
// member's network report ("/notify/net") is kept and listed as its "net_data".
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <json/value.h>

#include "support/http_server.h"

namespace kelo {
namespace test {

struct RoomRequest {
    std::size_t endpoint = 0;
    std::string method;
    std::string path;  // below "/api/v1/vmt"
    std::string body;

    // The body parsed; null when it is no JSON.
    Json::Value json() const;
    // A member of the body as decimal or plain text ("" when absent).
    std::string field(const std::string& name) const;
};

struct FakeRoomMember {
    uint64_t uid = 0;
    uint32_t dt = 0;
    std::string device;
    std::string name;
    uint32_t mic = 1;     // 0 open
    uint32_t camera = 1;  // 0 open
    uint32_t role = 0;    // 4: host
    uint32_t flag = 0;    // 32: guest
    std::string netData;  // its last network report ("/notify/net" "detail"), its lists' "net_data"
};

struct FakeRoomPingEvent {
    uint64_t id = 0;
    uint64_t uid = 0;  // whom the event is about
    uint32_t dt = 0;
    uint32_t event = 0;
    std::string data;
    std::string device;
};

class FakeRoomServer {
public:
    static constexpr const char* kApiPath = "/api/v1/vmt";
    static constexpr std::size_t kDomain = 0;
    static constexpr std::size_t kAddress = 1;
    static constexpr uint64_t kFirstMeetingId = 880000001;

    explicit FakeRoomServer(std::size_t endpoints = 2);
    ~FakeRoomServer();
    FakeRoomServer(const FakeRoomServer&) = delete;
    FakeRoomServer& operator=(const FakeRoomServer&) = delete;

    std::size_t endpointCount() const;
    uint16_t port(std::size_t endpoint = kDomain) const;
    // "127.0.0.1:<port>": a host setting or a meeting's server address.
    std::string host(std::size_t endpoint = kDomain) const;
    // "http://127.0.0.1:<port>/api/v1/vmt" followed by path.
    std::string url(std::size_t endpoint, const std::string& path = std::string()) const;

    // The "servers" member of create and join replies; empty (the default) leaves it out.
    void setMeetingServer(const std::string& hostPort);
    // When set, the creator of a meeting made by create is its first member (the host, camera
    // and microphone closed), as a real room server has it, so events reach it with its pings.
    // Off by default: a test adds the members it wants.
    void setCreatorJoins(bool joins);
    // Names a member that gives no name (a meeting's creator, a join without one) after its
    // account, as the real server knows its users; unset, such a member stays unnamed. Called
    // under the model's lock: it must not call into this server.
    void setAccountNames(std::function<std::string(uint64_t uid)> nameOf);
    // A member that sends no ping (nor join) for longer than liveness is taken out of its meeting,
    // as a room server forgets a client that went away without leaving; gone is then called with
    // it, on the server thread of the request that found it (outside the model's lock: it may
    // queue events). Checked as each request arrives. A gap without any request longer than
    // liveness (this server stood still) counts for nobody. 0, the default: members stay until
    // they leave.
    void setMemberLiveness(std::chrono::milliseconds liveness,
                           std::function<void(uint64_t mid, const FakeRoomMember& member)> gone);
    // Where the ids of new meetings come from (a create, or addMeeting without an id): unset, the
    // server counts from kFirstMeetingId each time it starts; set, it asks next for each, as a
    // service that numbers meetings on across its restarts (an id a meeting here already has is
    // passed over). Called under the model's lock: it must not call into this server.
    void setMeetingIds(std::function<uint64_t()> next);
    // A meeting the server knows without a create; 0 takes the next free id. Returns the id.
    uint64_t addMeeting(uint64_t mid = 0, uint64_t creator = 0);
    bool hasMeeting(uint64_t mid) const;
    void addMember(uint64_t mid, const FakeRoomMember& member);
    std::vector<FakeRoomMember> members(uint64_t mid) const;
    bool locked(uint64_t mid) const;
    // Queues the event for every member present now; each gets it with its next ping reply.
    void queueEvent(uint64_t mid, FakeRoomPingEvent event);
    // The same for every member but the one with uid skip (the sender of what the event tells).
    void queueEventForOthers(uint64_t mid, FakeRoomPingEvent event, uint64_t skip);

    // Takes over method and path on one endpoint, or on all; unscript gives it back to the model.
    void script(std::size_t endpoint, const std::string& method, const std::string& path,
                HttpReply reply);
    void scriptAll(const std::string& method, const std::string& path, HttpReply reply);
    void unscript(std::size_t endpoint, const std::string& method, const std::string& path);
    // {"code":code,"msg":"..."} on that endpoint.
    void fail(std::size_t endpoint, const std::string& path, uint32_t code);
    // Delays the model's replies on one endpoint (all paths); 0 ends the delay.
    void delay(std::size_t endpoint, std::chrono::milliseconds wait);
    // Called with each request before it is answered (on the server thread), e.g. to move a
    // manual clock by the time the request "took".
    void onRequest(std::function<void(const RoomRequest&)> hook);

    std::vector<RoomRequest> requests() const;
    std::vector<RoomRequest> requests(const std::string& path) const;
    void clearRequests();
    // Waits until at least count requests (of path, when given) have arrived.
    bool waitForRequests(std::size_t count, std::chrono::milliseconds timeout,
                         const std::string& path = std::string()) const;

private:
    class Model;
    std::unique_ptr<Model> m_model;
    std::vector<std::unique_ptr<HttpServer>> m_endpoints;
};

} // namespace test
} // namespace kelo
