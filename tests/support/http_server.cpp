/*
 * Runs a scripted HTTP/1.1 server on the loopback address, with one thread of its own for all
 * network work. A connection becomes a Session that reads a request, has Impl record it and look
 * up its script, then responds, sends part of a reply, stays silent or closes. After a full
 * response on a kept-alive connection it reads the next request. Tests add scripts and inspect
 * requests from other threads, so the scripts, the request log and the connection count share one
 * mutex. Session state needs no lock, because only the server's thread touches it once the session
 * has started.
 */
#include "support/http_server.h"
#include "support/loopback_ports.h"

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <algorithm>
#include <cctype>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

namespace kelo {
namespace test {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = boost::beast::http;
using tcp = asio::ip::tcp;

namespace {

// Raises Beast's much smaller default for request bodies. A body over the limit fails the read,
// which ends the session with no reply and nothing recorded.
constexpr std::size_t kBodyLimit = 64 * 1024 * 1024;

bool sameName(const std::string& a, const std::string& b)
{
    // The length test comes first because std::equal is given no end for b. The casts matter too:
    // tolower is undefined for a negative char.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

std::string responseHead(const HttpReply& reply, bool keepAlive)
{
    const auto reason = http::obsolete_reason(http::int_to_status(static_cast<unsigned>(reply.status)));
    std::string head = "HTTP/1.1 " + std::to_string(reply.status) + " " + std::string(reason.data(), reason.size()) + "\r\n";
    for (const auto& line : reply.headers) {
        head += line.first + ": " + line.second + "\r\n";
    }
    // Announces the whole body even when only part will be sent. For a 10-byte body cut to 4 bytes
    // the client reads "Content-Length: 10" and goes on waiting for 6 more.
    head += "Content-Length: " + std::to_string(reply.body.size()) + "\r\n";
    if (!keepAlive) {
        head += "Connection: close\r\n";
    }
    return head + "\r\n";
}

} // namespace

std::string HttpRequest::header(const std::string& name) const
{
    for (const auto& line : headers) {
        if (sameName(line.first, name)) {
            return line.second;
        }
    }
    // An absent header and one with an empty value both give ""; hasHeader tells them apart.
    return std::string();
}

bool HttpRequest::hasHeader(const std::string& name) const
{
    return std::any_of(headers.begin(), headers.end(), [&](const auto& line) { return sameName(line.first, name); });
}

HttpReply HttpReply::silence()
{
    HttpReply reply;
    reply.kind = Kind::Silence;
    return reply;
}

HttpReply HttpReply::close()
{
    HttpReply reply;
    reply.kind = Kind::Close;
    return reply;
}

HttpReply HttpReply::partial(int status, std::string body, std::size_t bytesSent)
{
    HttpReply reply(status, std::move(body));
    reply.kind = Kind::Partial;
    // Measured on reply.body, since body has been moved from by now. Asking for 100 bytes of a
    // 10-byte body gives 10, which keeps the later substr within the text.
    reply.partialBytes = std::min(bytesSent, reply.body.size());
    return reply;
}

HttpReply& HttpReply::header(std::string name, std::string value)
{
    headers.emplace_back(std::move(name), std::move(value));
    return *this;
}

HttpReply& HttpReply::after(std::chrono::milliseconds wait)
{
    delay = wait;
    return *this;
}

class HttpServer::Impl {
public:
    Impl() : m_acceptor(m_io), m_work(asio::make_work_guard(m_io))
    {
        const tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), nextLoopbackPort());
        m_acceptor.open(endpoint.protocol());
        m_acceptor.set_option(tcp::acceptor::reuse_address(true));
        m_acceptor.bind(endpoint);
        m_acceptor.listen();
        m_port = m_acceptor.local_endpoint().port();
        // The first accept is queued before the thread starts, so run() has work at once and
        // nothing else is using the acceptor yet.
        accept();
        m_thread = std::thread([this] { m_io.run(); });
    }

    ~Impl()
    {
        // Stopping makes run() return without waiting for silent or delayed connections. The join
        // must come before the members go, as handlers on that thread use them.
        m_io.stop();
        m_thread.join();
    }

    uint16_t port() const { return m_port; }

    void script(const std::string& method, const std::string& path, Handler handler)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Replaces any earlier handler for the same method and exact path; requests that arrive
        // from now on get the new one.
        m_scripts[{method, path}] = std::move(handler);
    }

    // Logs the request before its reply is known, so unscripted (404), silent and delayed requests
    // are recorded too. A waiting test may therefore wake before the client has its answer.
    HttpReply replyTo(const HttpRequest& request)
    {
        Handler handler;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_requests.push_back(request);
            const auto found = m_scripts.find({request.method, request.path});
            if (found != m_scripts.end()) {
                handler = found->second;
            }
        }
        m_arrived.notify_all();
        // Runs a copy of the handler with the mutex released, so the handler may itself call the
        // server's methods, and a test may replace the script meanwhile.
        return handler ? handler(request) : HttpReply(404);
    }

    std::vector<HttpRequest> requests() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_requests;
    }

    void clearRequests()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_requests.clear();
    }

    bool waitForRequests(std::size_t count, std::chrono::milliseconds timeout) const
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        // Counts what is already in the log, so requests that came before the call satisfy it, and
        // a count of 0 returns at once.
        return m_arrived.wait_for(lock, timeout, [&] { return m_requests.size() >= count; });
    }

    std::size_t connections() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_connections;
    }

private:
    class Session;

    void accept();

    // Declared first so that it is destroyed last: the acceptor and the work guard refer to it.
    // Its destruction also frees the pending operations and the sessions they hold.
    asio::io_context m_io;
    tcp::acceptor m_acceptor;
    asio::executor_work_guard<asio::io_context::executor_type> m_work;
    uint16_t m_port = 0;

    mutable std::mutex m_mutex;
    mutable std::condition_variable m_arrived;
    std::map<std::pair<std::string, std::string>, Handler> m_scripts;
    std::vector<HttpRequest> m_requests;
    std::size_t m_connections = 0;

    std::thread m_thread;
};

// One accepted connection: reads requests one after another and acts on each reply's script.
// Pending operations hold the session; it ends when none is left.
class HttpServer::Impl::Session : public std::enable_shared_from_this<Session> {
public:
    Session(Impl& server, tcp::socket socket, uint64_t id)
        : m_server(server), m_socket(std::move(socket)), m_timer(m_socket.get_executor()), m_id(id)
    {
    }

    void readRequest()
    {
        // A Beast parser takes a single message, so each request gets a fresh one. m_buffer is
        // kept, since it may already hold the start of the next request.
        m_parser.emplace();
        m_parser->body_limit(kBodyLimit);
        auto self = shared_from_this();
        http::async_read_header(m_socket, m_buffer, *m_parser, [self](beast::error_code error, std::size_t) {
            if (!error) {
                self->onHeader();
            }
        });
    }

private:
    // A client that asks to be told before it sends its body (curl does so for larger bodies)
    // gets its go-ahead at once instead of waiting for its own time-out.
    void onHeader()
    {
        const auto& message = m_parser->get();
        if (beast::iequals(message[http::field::expect], "100-continue")) {
            // Kept in a member because the bytes must outlive this function until the write
            // completes. The body is read only after that, so the final reply cannot overwrite
            // them early.
            m_out = "HTTP/1.1 100 Continue\r\n\r\n";
            auto self = shared_from_this();
            asio::async_write(m_socket, asio::buffer(m_out), [self](beast::error_code error, std::size_t) {
                if (!error) {
                    self->readBody();
                }
            });
            return;
        }
        readBody();
    }

    void readBody()
    {
        auto self = shared_from_this();
        http::async_read(m_socket, m_buffer, *m_parser, [self](beast::error_code error, std::size_t) {
            if (!error) {
                self->onRequest();
            }
        });
    }

    void onRequest()
    {
        const auto& message = m_parser->get();
        HttpRequest request;
        request.method = std::string(message.method_string());
        request.target = std::string(message.target());
        // Scripts match without the query: "/a?b=1" gives "/a". With no '?', find returns npos and
        // substr takes the whole target.
        request.path = request.target.substr(0, request.target.find('?'));
        for (const auto& field : message) {
            request.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
        }
        request.body = message.body();
        request.connection = m_id;
        m_keepAlive = message.keep_alive();

        // The handler runs on the server's only thread, so one that blocks holds up every
        // connection.
        m_reply = m_server.replyTo(request);
        if (m_reply.delay.count() > 0) {
            auto self = shared_from_this();
            // A timer rather than a sleep, so other connections are served during the delay.
            m_timer.expires_after(m_reply.delay);
            m_timer.async_wait([self](beast::error_code error) {
                if (!error) {
                    self->act();
                }
            });
            return;
        }
        act();
    }

    void act()
    {
        switch (m_reply.kind) {
        case HttpReply::Kind::Respond:
            write(responseHead(m_reply, m_keepAlive) + m_reply.body, m_keepAlive);
            break;
        case HttpReply::Kind::Partial:
            // Passes true whatever the client asked, so the head does not announce a close and the
            // connection looks like one whose remaining bytes are still to come.
            m_out = responseHead(m_reply, true) + m_reply.body.substr(0, m_reply.partialBytes);
            writeThenSilence();
            break;
        case HttpReply::Kind::Silence:
            drainUntilClosed();
            break;
        case HttpReply::Kind::Close: {
            // Errors are ignored because the peer may already be gone. With no operation left
            // pending, the session ends here and the client sees the connection close without a
            // reply.
            beast::error_code ignored;
            m_socket.shutdown(tcp::socket::shutdown_both, ignored);
            m_socket.close(ignored);
            break;
        }
        }
    }

    void write(std::string bytes, bool thenRead)
    {
        m_out = std::move(bytes);
        auto self = shared_from_this();
        asio::async_write(m_socket, asio::buffer(m_out), [self, thenRead](beast::error_code error, std::size_t) {
            if (error) {
                return;
            }
            if (thenRead) {
                self->readRequest();
            } else {
                beast::error_code ignored;
                // Ends the sending side once the whole reply is written; the session is then
                // released and its socket closes.
                self->m_socket.shutdown(tcp::socket::shutdown_send, ignored);
            }
        });
    }

    void writeThenSilence()
    {
        auto self = shared_from_this();
        asio::async_write(m_socket, asio::buffer(m_out), [self](beast::error_code error, std::size_t) {
            if (!error) {
                self->drainUntilClosed();
            }
        });
    }

    // Holds the connection open, reading and dropping whatever comes, until the peer closes it.
    void drainUntilClosed()
    {
        auto self = shared_from_this();
        // Reading on is how the peer's close is noticed: it arrives as an error, which stops the
        // chain and lets the session go.
        m_socket.async_read_some(asio::buffer(m_drain), [self](beast::error_code error, std::size_t) {
            if (!error) {
                self->drainUntilClosed();
            }
        });
    }

    Impl& m_server;
    tcp::socket m_socket;
    asio::steady_timer m_timer;
    uint64_t m_id;
    beast::flat_buffer m_buffer;
    std::optional<http::request_parser<http::string_body>> m_parser;
    HttpReply m_reply;
    bool m_keepAlive = true;
    std::string m_out;
    char m_drain[4096];
};

void HttpServer::Impl::accept()
{
    m_acceptor.async_accept([this](beast::error_code error, tcp::socket socket) {
        // Aborted means the acceptor was closed or cancelled, so the chain stops. After any other
        // error it accepts again, so one failed connection does not end the server.
        if (error == asio::error::operation_aborted) {
            return;
        }
        if (!error) {
            uint64_t id;
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                id = ++m_connections;
            }
            // Must be owned by a shared_ptr before readRequest calls shared_from_this. After this
            // statement only the pending read keeps the session alive.
            std::make_shared<Session>(*this, std::move(socket), id)->readRequest();
        }
        accept();
    });
}

HttpServer::HttpServer() : m_impl(std::make_unique<Impl>()) {}

HttpServer::~HttpServer() = default;

uint16_t HttpServer::port() const
{
    return m_impl->port();
}

std::string HttpServer::url(const std::string& target) const
{
    return "http://127.0.0.1:" + std::to_string(port()) + target;
}

void HttpServer::on(const std::string& method, const std::string& path, HttpReply reply)
{
    // Wraps the fixed reply in a handler that returns a fresh copy for each request, so it can be
    // served any number of times.
    m_impl->script(method, path, [reply](const HttpRequest&) { return reply; });
}

void HttpServer::on(const std::string& method, const std::string& path, Handler handler)
{
    m_impl->script(method, path, std::move(handler));
}

std::vector<HttpRequest> HttpServer::requests() const
{
    return m_impl->requests();
}

std::vector<HttpRequest> HttpServer::requests(const std::string& method, const std::string& path) const
{
    std::vector<HttpRequest> matching;
    // Works on a copy of the log, so moving matches out of it leaves the record intact. Arrival
    // order is kept, and path is compared without its query.
    for (auto& request : m_impl->requests()) {
        if (request.method == method && request.path == path) {
            matching.push_back(std::move(request));
        }
    }
    return matching;
}

void HttpServer::clearRequests()
{
    m_impl->clearRequests();
}

bool HttpServer::waitForRequests(std::size_t count, std::chrono::milliseconds timeout) const
{
    return m_impl->waitForRequests(count, timeout);
}

std::size_t HttpServer::connections() const
{
    return m_impl->connections();
}

} // namespace test
} // namespace kelo
