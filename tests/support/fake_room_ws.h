// FakeRoomWs: the room server's websocket event endpoint on 127.0.0.1 for tests.
//
// It binds a free loopback port at construction, serves "/api/v1/vmt/ws" on a thread of its own
// and joins that thread in its destructor. Frames are what the room server speaks: one compact
// JSON object {"command", "data"} whose "data" is the Base64 text of a second JSON object. The
// fake pushes scripted "event" frames to the connection that is open, answers each "ping" with
// "ping_ack", records every frame it receives and notes every frame that breaks the protocol.
//
//     kelo::test::FakeRoomWs ws;
//     channelSettings.websocketHost = ws.hostPort();   // the client connects to ws.url()
//     ASSERT_TRUE(kelo::test::waitUntil([&] { return ws.sessions() == 1; }));
//     ws.pushEvent({/*id*/ 7, /*uid*/ 2, /*dt*/ 1, /*mid*/ 100, /*event*/ 2});
//     ASSERT_TRUE(kelo::test::waitUntil([&] { return ws.acks().size() == 1; }));
//     ws.dropConnection();                              // TCP closed without a closing handshake
//     EXPECT_TRUE(ws.problems().empty());
//
// To stand beside another fake server, give the client ws.hostPort() as its websocket host.
// Every function may be called from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <json/value.h>

namespace kelo {
namespace test {

// One room event as the server sends it.
struct FakeRoomEvent {
    uint64_t id = 0;
    uint64_t uid = 0;
    uint32_t dt = 0;
    uint64_t mid = 0;
    uint32_t event = 0;
    std::string data;
    std::string device;
    uint64_t stamp = 0;
};

// A frame as the fake received it.
struct FakeRoomFrame {
    std::string text;     // as received
    std::string command;  // "" when missing
    Json::Value inner;    // the decoded "data" object; null when it is not one
    bool wellFormed = false;
};

// Frame helpers shared by the websocket and UDP fakes.
std::string roomFrame(const std::string& command, const Json::Value& inner);
std::string roomEventFrame(const FakeRoomEvent& event);
FakeRoomFrame parseRoomFrame(const std::string& text);
// What is wrong with a frame the client sent ("" when nothing): not a frame, an unknown command,
// or a ping or acknowledgement without its members.
std::string checkClientFrame(const FakeRoomFrame& frame);

class FakeRoomWs {
public:
    static constexpr const char* kPath = "/api/v1/vmt/ws";

    FakeRoomWs();
    ~FakeRoomWs();
    FakeRoomWs(const FakeRoomWs&) = delete;
    FakeRoomWs& operator=(const FakeRoomWs&) = delete;

    uint16_t port() const;
    std::string hostPort() const;  // "127.0.0.1:<port>"
    std::string url() const;       // "ws://127.0.0.1:<port>/api/v1/vmt/ws"

    // Queue a frame on the connection that is open; false when none is.
    bool pushEvent(const FakeRoomEvent& event);
    bool pushText(const std::string& text);
    // Closes the open connection's socket without a closing handshake.
    void dropConnection();
    // While set, connections are accepted and closed at once, so handshakes fail.
    void refuseConnections(bool refuse);
    // While set, a new session leaves the earlier ones open (each still answers its pings), so
    // several clients can share the endpoint; events go to the newest. Off by default: a new
    // session closes the one before, as a client's reconnection would.
    void keepEarlierSessions(bool keep);

    std::size_t attempts() const;  // TCP connections accepted, refused ones included
    std::size_t sessions() const;  // handshakes completed
    bool connected() const;        // a session is open
    std::vector<std::string> targets() const;  // request targets of the upgrade requests
    std::vector<FakeRoomFrame> frames() const;
    std::vector<FakeRoomFrame> frames(const std::string& command) const;
    std::vector<uint64_t> acks() const;  // acknowledged event ids, in arrival order
    std::vector<std::string> problems() const;
    void clearFrames();

private:
    class Impl;
    std::unique_ptr<Impl> m_impl;
};

}  // namespace test
}  // namespace kelo
