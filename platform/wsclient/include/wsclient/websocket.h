// A small websocket client for one text-frame channel.
//
// fromUrl connects and performs the opening handshake (blocking, bounded by a time-out). After
// that the owner drives the connection from one thread: poll() sends what is queued and reads what
// has arrived, dispatch() hands each complete text message to a callback, close() starts the
// closing handshake. send(), wake() and readyState() may be called from any thread.
//
//     auto ws = wsclient::WebSocket::fromUrl("ws://127.0.0.1:8080/api/v1/vmt/ws");
//     ws->send(R"({"command":"ping"})");
//     while (ws->readyState() != wsclient::ReadyState::Closed) {
//         ws->poll(1000);
//         ws->dispatch([](const std::string& message) { ... });
//     }
//
// "wss://" URLs speak TLS: the server's certificate must chain to the system's CA store (or to
// Options::caFile) and name the URL's host, or the connection is refused before anything is sent.
// "ws://" URLs speak plain TCP. Messages longer than kMaxMessageBytes end the connection. A
// closing handshake, started by either side, ends within Options::closeTimeoutMs even when the
// server never finishes it; a connection that hears nothing from the server (a ping is sent at
// half the time) ends after Options::idleTimeoutMs.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>

namespace wsclient {

enum class ReadyState { Closing, Closed, Connecting, Open };

class WebSocket {
public:
    static constexpr std::size_t kMaxMessageBytes = 1024 * 1024;
    static constexpr int kDefaultConnectTimeoutMs = 5000;
    static constexpr int kDefaultCloseTimeoutMs = 3000;
    static constexpr int kDefaultIdleTimeoutMs = 30000;

    struct Options {
        std::string origin;  // empty: no Origin header
        int connectTimeoutMs = kDefaultConnectTimeoutMs;
        int closeTimeoutMs = kDefaultCloseTimeoutMs;
        int idleTimeoutMs = kDefaultIdleTimeoutMs;
        std::string caFile;  // PEM file of CAs trusted beside the system's; empty: none
    };

    // A connected client, or nullptr when the URL cannot be parsed, the host cannot be reached
    // or the handshake fails within the time-out. An empty origin sends no Origin header.
    static std::unique_ptr<WebSocket> fromUrl(const std::string& url,
                                              const std::string& origin = std::string(),
                                              int connectTimeoutMs = kDefaultConnectTimeoutMs);
    static std::unique_ptr<WebSocket> fromUrl(const std::string& url, const Options& options);

    // Gives a still open connection a short closing handshake, then frees it.
    ~WebSocket();
    WebSocket(const WebSocket&) = delete;
    WebSocket& operator=(const WebSocket&) = delete;

    // Sends what is queued and reads what has arrived; returns once a message has arrived, the
    // connection has closed, wake() was called or timeoutMs has passed.
    void poll(int timeoutMs);
    // Calls callback once per complete text message received since the last dispatch, in order.
    void dispatch(const std::function<void(const std::string&)>& callback);
    // Queues one text frame; dropped once the connection is closing or closed.
    void send(const std::string& text);
    // Ends a poll() that is waiting, or the next one, early.
    void wake();
    ReadyState readyState() const;
    // Starts the closing handshake; later polls complete it. May be called from any thread.
    void close();

    class Impl;  // the connection behind the client, over plain TCP or TLS

private:
    explicit WebSocket(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> m_impl;
};

}  // namespace wsclient
