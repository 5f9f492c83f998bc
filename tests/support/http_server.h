// HttpServer: a scripted HTTP/1.1 server on 127.0.0.1 for tests.
//
// It binds a free loopback port at construction, serves on a thread of its own and joins that
// thread in its destructor. Replies are scripted per method and path (the query is not part of
// the match); a request with no script gets 404. Every request is recorded in arrival order.
//
//     kelo::test::HttpServer server;
//     server.on("POST", "/api/v1/vmt/join", Reply{200, R"({"code":0})"});
//     server.on("GET", "/slow", Reply{200, "late"}.after(std::chrono::milliseconds(300)));
//     server.on("GET", "/hang", Reply::silence());
//     server.on("POST", "/count", [](const Request& request) {
//         return Reply{200, request.body};
//     });
//     client.post(server.url("/api/v1/vmt/join"), body, response, 1000, 1000, 1);
//     EXPECT_EQ(server.requests().at(0).header("Content-Type"), "application/json");
//
// Handlers run on the server's thread. Every function may be called from any thread. A client that
// sends "Expect: 100-continue" is told to go on at once.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace kelo {
namespace test {

struct HttpRequest {
    std::string method;
    std::string target; // path with query, as sent
    std::string path;   // without query
    std::vector<std::pair<std::string, std::string>> headers; // in the order received
    std::string body;
    uint64_t connection = 0; // 1 for the first accepted connection, 2 for the next, ...

    // The value of the first header of that name (case-insensitive); "" when absent.
    std::string header(const std::string& name) const;
    bool hasHeader(const std::string& name) const;
};

struct HttpReply {
    enum class Kind {
        Respond, // status, headers and body
        Silence, // keep the connection open and never answer
        Close,   // close the connection without answering
        Partial, // announce the whole body, send only its first partialBytes, then fall silent
    };

    HttpReply() = default;
    HttpReply(int status, std::string body = std::string()) : status(status), body(std::move(body)) {}

    static HttpReply silence();
    static HttpReply close();
    static HttpReply partial(int status, std::string body, std::size_t bytesSent);

    // Adds a header line (Content-Length is always added by the server).
    HttpReply& header(std::string name, std::string value);
    // Waits this long before acting.
    HttpReply& after(std::chrono::milliseconds wait);

    int status = 200;
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;
    std::chrono::milliseconds delay{0};
    Kind kind = Kind::Respond;
    std::size_t partialBytes = 0;
};

using Request = HttpRequest;
using Reply = HttpReply;

class HttpServer {
public:
    using Handler = std::function<HttpReply(const HttpRequest&)>;

    HttpServer();
    ~HttpServer();
    HttpServer(const HttpServer&) = delete;
    HttpServer& operator=(const HttpServer&) = delete;

    uint16_t port() const;
    // "http://127.0.0.1:<port>" followed by target.
    std::string url(const std::string& target = std::string()) const;

    // Scripts method and path; a later call for the same pair replaces the earlier one.
    void on(const std::string& method, const std::string& path, HttpReply reply);
    void on(const std::string& method, const std::string& path, Handler handler);

    std::vector<HttpRequest> requests() const;
    std::vector<HttpRequest> requests(const std::string& method, const std::string& path) const;
    void clearRequests();
    // Waits until at least count requests have arrived; false on time-out.
    bool waitForRequests(std::size_t count, std::chrono::milliseconds timeout) const;
    // Connections accepted so far.
    std::size_t connections() const;

private:
    class Impl;
    std::unique_ptr<Impl> m_impl;
};

} // namespace test
} // namespace kelo
