/*
 * Makes throwaway certificates with the openssl command and runs a blocking TLS server on the
 * loopback address with them. The certificate paths go into the server's constructor, which loads
 * the files before its accept thread starts. Each connection then gets a thread that answers HTTP
 * requests with one fixed body or, after an upgrade, echoes websocket messages. Requests, frames,
 * open sockets and session threads are shared under one mutex, and the destructor wakes the
 * blocked threads before it joins them.
 */
#include "support/tls_server.h"

#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <mutex>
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
    // -nodes leaves the key unencrypted, so it loads without a passphrase. The paths sit in single
    // quotes for the shell, so folder and stem must not contain one.
    std::string command = "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 2";
    command += " -keyout '" + folder + "/" + stem + ".key' -out '" + folder + "/" + stem + ".pem'";
    command += " -subj '/CN=" + subject + "'";
    if (!ca.empty()) {
        command += " -CA '" + folder + "/" + ca + ".pem' -CAkey '" + folder + "/" + ca + ".key'";
    }
    command += extensions;
    // The output is dropped, so the exit status is all the caller learns of a failure.
    return command + " >/dev/null 2>&1";
}

}  // namespace

TlsCertificates::TlsCertificates() {
    // mkdtemp writes the chosen name over the X's, so this has to be a writable array.
    char pattern[] = "/tmp/kelo-tls-XXXXXX";
    if (::mkdtemp(pattern) == nullptr) {
        m_error = "no temporary folder";
        return;
    }
    m_folder = pattern;
    // The text stops inside an open single quote; each use below adds the name and the closing
    // quote.
    const std::string leaf = " -addext 'basicConstraints=critical,CA:FALSE' -addext 'subjectAltName=";
    // The order matters: both authorities come first because the later commands sign with their
    // files. "rogue" has the same subject and address as "server" and differs in its signer, while
    // "other" has the right signer but another host name.
    const std::string steps[] = {
        certificateCommand(m_folder, "ca", "Kelo Test CA", "", ""),
        certificateCommand(m_folder, "rogue-ca", "Kelo Rogue CA", "", ""),
        certificateCommand(m_folder, "server", "127.0.0.1", leaf + "IP:127.0.0.1'", "ca"),
        certificateCommand(m_folder, "other", kOtherHost, leaf + "DNS:" + kOtherHost + "'", "ca"),
        certificateCommand(m_folder, "rogue", "127.0.0.1", leaf + "IP:127.0.0.1'", "rogue-ca"),
    };
    for (const std::string& step : steps) {
        // The first failure ends the run, so the files of later steps don't exist once m_error is
        // set.
        if (std::system(step.c_str()) != 0) {
            m_error = "openssl failed: " + step;
            return;
        }
    }
}

TlsCertificates::~TlsCertificates() {
    if (!m_folder.empty()) {
        // The error_code overload keeps a failed removal from throwing out of the destructor.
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

// Blocking calls on a thread per connection: the server's life is a test's, and Beast's
// blocking operations cost a fraction of the compile time of its asynchronous ones over TLS.
class TlsServer::Impl {
public:
    Impl(const TlsIdentity& identity, std::string replyBody) : m_body(std::move(replyBody)) {
        m_context.use_certificate_chain_file(identity.certificateFile);
        m_context.use_private_key_file(identity.keyFile, ssl::context::pem);
        // Port 0 lets the system pick a free port, which is read back after the bind.
        m_acceptor.open(tcp::v4());
        m_acceptor.set_option(asio::socket_base::reuse_address(true));
        m_acceptor.bind(tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
        m_acceptor.listen();
        m_port = m_acceptor.local_endpoint().port();
        // Started last: the calls above throw on failure, and by then no thread may be running on
        // a half-built object.
        m_acceptThread = std::thread([this] { acceptLoop(); });
    }

    ~Impl() {
        std::vector<std::thread> sessions;
        {
            std::lock_guard<std::mutex> guard(m_mutex);
            // Set under the lock that acceptLoop takes after each accept: a connection is either
            // already in m_open and shut down below, or its accept sees the flag and drops it.
            m_stopping = true;
            // Wakes the blocked accept and every blocked read or write.
            ::shutdown(m_acceptor.native_handle(), SHUT_RDWR);
            for (int socket : m_open) {
                ::shutdown(socket, SHUT_RDWR);
            }
        }
        // Joined without the lock, which acceptLoop may still need to finish. After this no
        // session can be added.
        m_acceptThread.join();
        {
            std::lock_guard<std::mutex> guard(m_mutex);
            // The threads are moved out so that they are joined without the mutex; a session needs
            // it to take its socket off m_open, and holding it here would deadlock.
            sessions.swap(m_sessions);
        }
        for (std::thread& session : sessions) {
            session.join();
        }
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

    ssl::context m_context{ssl::context::tls_server};
    const std::string m_body;
    asio::io_context m_io;  // only owns the sockets: every call blocks
    tcp::acceptor m_acceptor{m_io};
    uint16_t m_port = 0;
    // Atomic, so handshakes() can read it without the mutex.
    std::atomic<std::size_t> m_handshakes{0};
    mutable std::mutex m_mutex;
    std::vector<std::string> m_requests;  // guarded by m_mutex
    std::vector<std::string> m_frames;    // guarded by m_mutex
    bool m_stopping = false;              // guarded by m_mutex
    std::vector<int> m_open;              // guarded by m_mutex: sockets of running connections
    std::vector<std::thread> m_sessions;  // guarded by m_mutex
    std::thread m_acceptThread;

private:
    using Stream = websocket::stream<ssl::stream<tcp::socket>>;

    void acceptLoop() {
        while (true) {
            beast::error_code error;
            tcp::socket socket(m_io);
            m_acceptor.accept(socket, error);
            std::lock_guard<std::mutex> guard(m_mutex);
            if (error || m_stopping) {
                return;
            }
            // The stopping server shuts the connection down through a descriptor of its own:
            // the session's may be closed, and its number reused, by the websocket's teardown.
            const int watch = ::dup(socket.native_handle());
            // Without a second descriptor the destructor could not wake this session, so the
            // connection is dropped and the loop goes on.
            if (watch < 0) {
                continue;
            }
            m_open.push_back(watch);
            // A finished session's thread object stays in the list until the destructor joins it.
            m_sessions.emplace_back([this, watch, socket = std::move(socket)]() mutable {
                Stream stream(std::move(socket), m_context);
                serve(stream);
                std::lock_guard<std::mutex> guard(m_mutex);
                // The entry goes and the descriptor closes under one lock, so the destructor can't
                // shut down a number that has since been reused.
                m_open.erase(std::find(m_open.begin(), m_open.end(), watch));
                ::close(watch);
            });
        }
    }

    // TLS handshake, then HTTP requests until one asks to close or upgrades; after an upgrade
    // every text frame goes back as it came.
    void serve(Stream& stream) {
        beast::error_code error;
        ssl::stream<tcp::socket>& tls = stream.next_layer();
        tls.handshake(ssl::stream_base::server, error);
        if (error) {
            return;
        }
        ++m_handshakes;
        // Kept across the loop, since a read may take in bytes of the next request too.
        beast::flat_buffer buffer;
        while (true) {
            http::request<http::string_body> request;
            http::read(tls, buffer, request, error);
            if (error) {
                return;
            }
            // Recorded before the reply is sent, so a client holding its answer finds the request
            // in the list, for example "GET /path". Upgrade requests are listed as well.
            record(m_requests, std::string(request.method_string()) + " " + std::string(request.target()));
            if (websocket::is_upgrade(request)) {
                // The handshake is answered from the request already read; if it fails, error
                // keeps the echo loop from starting.
                stream.accept(request, error);
                break;
            }
            http::response<http::string_body> response(http::status::ok, request.version());
            response.set(http::field::content_type, "application/json");
            response.body() = m_body;
            response.keep_alive(request.keep_alive());
            // Sets the content length from the body, which tells the client where the reply ends
            // on a connection that stays open.
            response.prepare_payload();
            http::write(tls, response, error);
            if (error || !response.keep_alive()) {
                return;
            }
        }
        beast::flat_buffer frame;
        while (!error) {
            stream.read(frame, error);
            if (error) {
                return;
            }
            std::string echo = beast::buffers_to_string(frame.data());
            // Read appends to the buffer, so without this "a" followed by "b" would be echoed as
            // "a" and then "ab".
            frame.consume(frame.size());
            record(m_frames, echo);
            stream.text(true);
            stream.write(asio::buffer(echo), error);
        }
    }
};

TlsServer::TlsServer(const TlsIdentity& identity, std::string replyBody)
    : m_impl(std::make_unique<Impl>(identity, std::move(replyBody))) {}
// Defaulted here, where Impl is complete, as unique_ptr needs that to delete it.
TlsServer::~TlsServer() = default;

uint16_t TlsServer::port() const { return m_impl->port(); }
std::string TlsServer::url(const std::string& scheme, const std::string& path) const {
    return scheme + "://127.0.0.1:" + std::to_string(port()) + path;
}
std::size_t TlsServer::handshakes() const { return m_impl->m_handshakes; }
// Passes the list by reference only; copy() reads it under the lock, so this may be called while
// sessions run.
std::vector<std::string> TlsServer::requests() const { return m_impl->copy(m_impl->m_requests); }
std::vector<std::string> TlsServer::frames() const { return m_impl->copy(m_impl->m_frames); }

}  // namespace test
}  // namespace kelo
