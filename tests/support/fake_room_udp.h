// FakeRoomUdp: the room server's UDP event endpoint on 127.0.0.1 for tests.
//
// It binds a free loopback port at construction, receives on a thread of its own and joins that
// thread in its destructor. The client's address is learnt from the last datagram it sent (its
// UDP pings); events are pushed there. Each "ping" is answered with "ping_ack". A second socket on
// another port sends what a stranger would.
//
//     kelo::test::FakeRoomUdp udp;
//     channel.start(100, 1, 1, "cookie", "dev", udp.hostPort());
//     channel.enableUdp(true);
//     ASSERT_TRUE(kelo::test::waitUntil([&] { return udp.hasClient(); }));
//     udp.pushEvent({/*id*/ 9, /*uid*/ 2, /*dt*/ 1, /*mid*/ 100, /*event*/ 2});
//     udp.pushTextFromOtherPort(kelo::test::roomEventFrame(...));   // must be ignored
//
// Frames are those of the websocket (support/fake_room_ws.h). Every function may be called from
// any thread.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <netinet/in.h>

#include "support/fake_room_ws.h"

namespace kelo {
namespace test {

class FakeRoomUdp {
public:
    FakeRoomUdp();
    ~FakeRoomUdp();
    FakeRoomUdp(const FakeRoomUdp&) = delete;
    FakeRoomUdp& operator=(const FakeRoomUdp&) = delete;

    uint16_t port() const { return m_port; }
    std::string hostPort() const;  // "127.0.0.1:<port>"

    // The client's address is known once it sent a datagram.
    bool hasClient() const;
    uint16_t clientPort() const;  // host byte order; 0 while unknown

    // Send to the client from the server's port; false while the client is unknown.
    bool pushEvent(const FakeRoomEvent& event);
    bool pushText(const std::string& bytes);
    // Send to the client from another loopback port.
    bool pushTextFromOtherPort(const std::string& bytes);

    std::size_t datagrams() const;  // received so far
    std::vector<FakeRoomFrame> frames() const;
    std::vector<FakeRoomFrame> frames(const std::string& command) const;
    std::vector<std::string> problems() const;
    void clearFrames();

private:
    void run();
    bool sendTo(int socket, const std::string& bytes);

    int m_socket = -1;
    int m_otherSocket = -1;
    uint16_t m_port = 0;
    std::atomic<bool> m_stop{false};

    mutable std::mutex m_mutex;
    // Guarded by m_mutex.
    sockaddr_in m_client{};
    bool m_hasClient = false;
    std::size_t m_datagrams = 0;
    std::vector<FakeRoomFrame> m_frames;
    std::vector<std::string> m_problems;

    std::thread m_thread;
};

}  // namespace test
}  // namespace kelo
