// The ports the loopback servers of the test support listen on: any free one (0), unless a
// program plans them with planLoopbackPorts(first): then the HTTP servers, the room websocket and
// the RTMP server take first, first + 1, ... in the order they are made, so the same program
// comes back on the same addresses after a restart (kelo-cloud --port-base). Tests plan nothing.
// A planned port that is taken fails like any bind (the server's constructor throws).
#pragma once

#include <atomic>
#include <cstdint>

namespace kelo {
namespace test {

namespace loopback_ports_detail {
inline std::atomic<uint32_t> next{0};  // 0: no plan
} // namespace loopback_ports_detail

inline void planLoopbackPorts(uint16_t first) {
    loopback_ports_detail::next.store(first);
}

// The port the next server binds: the next one of the plan, or 0 (the system picks a free one).
inline uint16_t nextLoopbackPort() {
    uint32_t port = loopback_ports_detail::next.load();
    while (port != 0 && !loopback_ports_detail::next.compare_exchange_weak(port, port >= 65535 ? 0 : port + 1)) {
    }
    return static_cast<uint16_t>(port);
}

} // namespace test
} // namespace kelo
