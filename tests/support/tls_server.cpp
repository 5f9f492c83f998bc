#include "support/tls_server.h"

#include <stdlib.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

namespace kelo {
namespace test {

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = boost::beast::http;
namespace ssl = boost::asio::ssl;
namespace websocket = boost::beast::websocket;
using tcp = asio::ip::tcp;

// A P-256 key and a certificate valid for two days; signed by ca (file stem) or self-signed.
std::string certificateCommand(const std::string& folder, const std::string& stem,
                               const std::string& subject, const std::string& extensions,
                               const std::string& ca) {
    std::string command = "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 2";
    command += " -keyout '" + folder + "/" + stem + ".key' -out '" + folder + "/" + stem + ".pem'";
    command += " -subj '/CN=" + subject + "'";
    if (!ca.empty()) {
        command += " -CA '" + folder + "/" + ca + ".pem' -CAkey '" + folder + "/" + ca + ".key'";
    }
    command += extensions;
    return command + " >/dev/null 2>&1";
}

}  // namespace

TlsCertificates::TlsCertificates() {
    char pattern[] = "/tmp/kelo-tls-XXXXXX";
    if (::mkdtemp(pattern) == nullptr) {
        m_error = "no temporary folder";
        return;
    }
    m_folder = pattern;
    const std::string leaf = " -addext 'basicConstraints=critical,CA:FALSE' -addext 'subjectAltName=";
    const std::string steps[] = {
        certificateCommand(m_folder, "ca", "Kelo Test CA", "", ""),
        certificateCommand(m_folder, "rogue-ca", "Kelo Rogue CA", "", ""),
        certificateCommand(m_folder, "server", "127.0.0.1", leaf + "IP:127.0.0.1'", "ca"),
        certificateCommand(m_folder, "other", kOtherHost, leaf + "DNS:" + kOtherHost + "'", "ca"),
        certificateCommand(m_folder, "rogue", "127.0.0.1", leaf + "IP:127.0.0.1'", "rogue-ca"),
    };
    for (const std::string& step : steps) {
        if (std::system(step.c_str()) != 0) {
            m_error = "openssl failed: " + step;
            return;
        }
    }
}

TlsCertificates::~TlsCertificates() {
    if (!m_folder.empty()) {
        std::error_code ignored;
        std::filesystem::remove_all(m_folder, ignored);
    }
}

std::string TlsCertificates::caFile() const { return m_folder + "/ca.pem"; }
TlsIdentity TlsCertificates::server() const { return {m_folder + "/server.pem", m_folder + "/server.key"}; }
TlsIdentity TlsCertificates::otherHost() const { return {m_folder + "/other.pem", m_folder + "/other.key"}; }
TlsIdentity TlsCertificates::unknownAuthority() const {
    return {m_folder + "/rogue.pem", m_folder + "/rogue.key"};
}

class TlsServer::Impl {
public:
    Impl(const TlsIdentity& identity, std::string replyBody) : m_body(std::move(replyBody)) {
        m_context.use_certificate_chain_file(identity.certificateFile);
        m_context.use_private_key_file(identity.keyFile, ssl::context::pem);
        m_acceptor.open(tcp::v4());
        m_acceptor.set_option(asio::socket_base::reuse_address(true));
        m_acceptor.bind(tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
        m_acceptor.listen();
        m_port = m_acceptor.local_endpoint().port();
        accept();
        m_thread = std::thread([this] { m_io.run(); });
    }

    ~Impl() {
        asio::post(m_io, [this] {
            beast::error_code ignored;
            m_acceptor.close(ignored);
            m_io.stop();
        });
        m_thread.join();
    }

    uint16_t port() const { return m_port; }

    void record(std::vector<std::string>& list, std::string text) {
        std::lock_guard<std::mutex> guard(m_mutex);
        list.push_back(std::move(text));
    }
    std::vector<std::string> copy(const std::vector<std::string>& list) const {
        std::lock_guard<std::mutex> guard(m_mutex);
        return list;
    }

    class Session;

    ssl::context m_context{ssl::context::tls_server};  // outlives the sessions the io holds
    const std::string m_body;
    asio::io_context m_io;
    tcp::acceptor m_acceptor{m_io};
    uint16_t m_port = 0;
    std::atomic<std::size_t> m_handshakes{0};
    mutable std::mutex m_mutex;
    std::vector<std::string> m_requests;  // guarded by m_mutex
    std::vector<std::string> m_frames;    // guarded by m_mutex
    std::thread m_thread;

private:
    void accept();
};

class TlsServer::Impl::Session : public std::enable_shared_from_this<Session> {
public:
    Session(Impl& server, tcp::socket socket) : m_server(server), m_stream(std::move(socket), server.m_context) {}

    void start() {
        auto self = shared_from_this();
        m_stream.async_handshake(ssl::stream_base::server, [self](beast::error_code error) {
            if (error) {
                return;
            }
            ++self->m_server.m_handshakes;
            self->readRequest();
        });
    }

private:
    void readRequest() {
        auto self = shared_from_this();
        m_request = {};
        http::async_read(m_stream, m_buffer, m_request, [self](beast::error_code error, std::size_t) {
            if (error) {
                return;
            }
            self->m_server.record(self->m_server.m_requests,
                                  std::string(self->m_request.method_string()) + " " +
                                      std::string(self->m_request.target()));
            if (websocket::is_upgrade(self->m_request)) {
                self->upgrade();
            } else {
                self->respond();
            }
        });
    }

    void respond() {
        auto self = shared_from_this();
        m_response = http::response<http::string_body>(http::status::ok, m_request.version());
        m_response.set(http::field::content_type, "application/json");
        m_response.body() = m_server.m_body;
        m_response.keep_alive(m_request.keep_alive());
        m_response.prepare_payload();
        http::async_write(m_stream, m_response, [self](beast::error_code error, std::size_t) {
            if (!error && self->m_response.keep_alive()) {
                self->readRequest();
            }
        });
    }

    void upgrade() {
        auto self = shared_from_this();
        m_ws.emplace(std::move(m_stream));
        m_ws->async_accept(m_request, [self](beast::error_code error) {
            if (!error) {
                self->readFrame();
            }
        });
    }

    void readFrame() {
        auto self = shared_from_this();
        m_ws->async_read(m_frame, [self](beast::error_code error, std::size_t) {
            if (error) {
                return;
            }
            self->m_echo = beast::buffers_to_string(self->m_frame.data());
            self->m_frame.consume(self->m_frame.size());
            self->m_server.record(self->m_server.m_frames, self->m_echo);
            self->m_ws->text(true);
            self->m_ws->async_write(asio::buffer(self->m_echo), [self](beast::error_code error, std::size_t) {
                if (!error) {
                    self->readFrame();
                }
            });
        });
    }

    Impl& m_server;
    beast::ssl_stream<beast::tcp_stream> m_stream;
    std::optional<websocket::stream<beast::ssl_stream<beast::tcp_stream>>> m_ws;  // after an upgrade
    beast::flat_buffer m_buffer;
    http::request<http::string_body> m_request;
    http::response<http::string_body> m_response;
    beast::flat_buffer m_frame;
    std::string m_echo;
};

void TlsServer::Impl::accept() {
    m_acceptor.async_accept([this](beast::error_code error, tcp::socket socket) {
        if (error) {
            return;
        }
        std::make_shared<Session>(*this, std::move(socket))->start();
        accept();
    });
}

TlsServer::TlsServer(const TlsIdentity& identity, std::string replyBody)
    : m_impl(std::make_unique<Impl>(identity, std::move(replyBody))) {}
TlsServer::~TlsServer() = default;

uint16_t TlsServer::port() const { return m_impl->port(); }
std::string TlsServer::url(const std::string& scheme, const std::string& path) const {
    return scheme + "://127.0.0.1:" + std::to_string(port()) + path;
}
std::size_t TlsServer::handshakes() const { return m_impl->m_handshakes; }
std::vector<std::string> TlsServer::requests() const { return m_impl->copy(m_impl->m_requests); }
std::vector<std::string> TlsServer::frames() const { return m_impl->copy(m_impl->m_frames); }

}  // namespace test
}  // namespace kelo
