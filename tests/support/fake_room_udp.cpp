/*
 * A thread of its own receives datagrams on the main socket, parses and checks them with the
 * websocket fake's frame functions, files the results under m_mutex and answers pings. Each
 * datagram's source replaces the stored client address, and the push functions send to that
 * address, so they return false until something has arrived. The second socket is only ever sent
 * from, never read. Both sockets stay open from the constructor until the thread has been joined.
 */
#include "support/fake_room_udp.h"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

namespace kelo {
namespace test {

namespace {

int bindLoopbackUdp(uint16_t& port) {
    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    if (fd < 0) {
        throw std::runtime_error("FakeRoomUdp: no UDP socket");
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    // The port in the zeroed address is 0, which lets the kernel choose a free one; getsockname
    // then reads the choice back.
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        ::close(fd);
        throw std::runtime_error("FakeRoomUdp: cannot bind 127.0.0.1");
    }
    port = ntohs(address.sin_port);
    return fd;
}

}  // namespace

FakeRoomUdp::FakeRoomUdp() {
    m_socket = bindLoopbackUdp(m_port);
    uint16_t otherPort = 0;
    m_otherSocket = bindLoopbackUdp(otherPort);
    m_thread = std::thread([this] { run(); });
}

// The thread must end before the sockets close, since it polls m_socket. It sees m_stop after at
// most one poll timeout, about 10 ms.
FakeRoomUdp::~FakeRoomUdp() {
    m_stop = true;
    m_thread.join();
    ::close(m_socket);
    ::close(m_otherSocket);
}

std::string FakeRoomUdp::hostPort() const { return "127.0.0.1:" + std::to_string(m_port); }

bool FakeRoomUdp::hasClient() const {
    std::lock_guard<std::mutex> guard(m_mutex);
    return m_hasClient;
}

uint16_t FakeRoomUdp::clientPort() const {
    std::lock_guard<std::mutex> guard(m_mutex);
    return m_hasClient ? ntohs(m_client.sin_port) : 0;
}

bool FakeRoomUdp::pushEvent(const FakeRoomEvent& event) { return pushText(roomEventFrame(event)); }
bool FakeRoomUdp::pushText(const std::string& bytes) { return sendTo(m_socket, bytes); }
bool FakeRoomUdp::pushTextFromOtherPort(const std::string& bytes) { return sendTo(m_otherSocket, bytes); }

// Copies the address under the lock and sends without it, so a send never holds up the receiving
// thread or the queries.
bool FakeRoomUdp::sendTo(int socket, const std::string& bytes) {
    sockaddr_in client;
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        if (!m_hasClient) {
            return false;
        }
        client = m_client;
    }
    const ssize_t sent = ::sendto(socket, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&client),
                                  sizeof(client));
    return sent == static_cast<ssize_t>(bytes.size());
}

std::size_t FakeRoomUdp::datagrams() const {
    std::lock_guard<std::mutex> guard(m_mutex);
    return m_datagrams;
}

std::vector<FakeRoomFrame> FakeRoomUdp::frames() const {
    std::lock_guard<std::mutex> guard(m_mutex);
    return m_frames;
}

std::vector<FakeRoomFrame> FakeRoomUdp::frames(const std::string& command) const {
    std::vector<FakeRoomFrame> matching;
    // frames() returns a copy, so moving out of its elements leaves m_frames whole.
    for (FakeRoomFrame& frame : frames()) {
        if (frame.command == command) {
            matching.push_back(std::move(frame));
        }
    }
    return matching;
}

std::vector<std::string> FakeRoomUdp::problems() const {
    std::lock_guard<std::mutex> guard(m_mutex);
    return m_problems;
}

void FakeRoomUdp::clearFrames() {
    std::lock_guard<std::mutex> guard(m_mutex);
    m_frames.clear();
}

void FakeRoomUdp::run() {
    // Larger than the biggest UDP payload over IPv4 (65507 bytes), so no datagram is cut short.
    char buffer[65536];
    while (!m_stop) {
        pollfd entry{m_socket, POLLIN, 0};
        if (::poll(&entry, 1, 10) <= 0) {
            continue;
        }
        sockaddr_in source{};
        socklen_t length = sizeof(source);
        const ssize_t size =
            ::recvfrom(m_socket, buffer, sizeof(buffer), 0, reinterpret_cast<sockaddr*>(&source), &length);
        if (size < 0) {
            continue;
        }
        FakeRoomFrame frame = parseRoomFrame(std::string(buffer, static_cast<std::size_t>(size)));
        const std::string problem = checkClientFrame(frame);
        // Noted now because the frame is moved into m_frames below.
        const bool isPing = frame.command == "ping";
        {
            std::lock_guard<std::mutex> guard(m_mutex);
            ++m_datagrams;
            m_client = source;
            m_hasClient = true;
            if (!problem.empty()) {
                m_problems.push_back(problem);
            }
            m_frames.push_back(std::move(frame));
        }
        // Answered only after the lock is released: sendTo takes m_mutex again, and a std::mutex
        // cannot be locked twice by one thread.
        if (isPing) {
            pushText(roomFrame("ping_ack", Json::Value(Json::objectValue)));
        }
    }
}

}  // namespace test
}  // namespace kelo
