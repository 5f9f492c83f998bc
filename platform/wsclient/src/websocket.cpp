/*
 * Runs a websocket client connection over plain TCP or TLS on an Asio event loop that has no
 * thread of its own. The fromUrl functions parse the URL, build the TLS context if needed and
 * block until the connection is up or has failed. After that, network work advances only while
 * poll or the destructor runs the loop; send, close and wake just change shared state and post a
 * handler, so other threads may call them during a poll. Each turn of the loop calls kick, which
 * starts the next write, close or read, and text messages wait in m_received until dispatch hands
 * them to the callback.
 */
#include "wsclient/websocket.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <deque>
#include <type_traits>
#include <mutex>

#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>

#include <journal/xlog.h>
#include <norvicore/number_text.h>

namespace wsclient {

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace ssl = boost::asio::ssl;
namespace websocket = boost::beast::websocket;
using tcp = asio::ip::tcp;
using PlainStream = websocket::stream<beast::tcp_stream>;
using TlsStream = websocket::stream<beast::ssl_stream<beast::tcp_stream>>;
using Clock = std::chrono::steady_clock;

// Time a still open connection gets for its closing handshake when the client is freed.
constexpr std::chrono::milliseconds kCloseGrace{500};

struct ParsedUrl {
    bool secure = false;
    std::string host;
    std::string port;
    std::string hostHeader;
    std::string target;
};

bool hasScheme(const std::string& url, const std::string& scheme) {
    return url.size() > scheme.size() && beast::iequals(url.substr(0, scheme.size()), scheme);
}

bool parseUrl(const std::string& url, ParsedUrl& out) {
    static const std::string kPlain = "ws://";
    static const std::string kSecure = "wss://";
    if (hasScheme(url, kSecure)) {
        out.secure = true;
    } else if (!hasScheme(url, kPlain)) {
        return false;
    }
    const std::string rest = url.substr(out.secure ? kSecure.size() : kPlain.size());
    // Without a slash, find returns npos: substr(0, npos) then takes the whole rest as the
    // authority, and the target falls back to "/".
    const std::size_t slash = rest.find('/');
    out.hostHeader = rest.substr(0, slash);
    out.target = slash == std::string::npos ? "/" : rest.substr(slash);
    std::string authority = out.hostHeader;
    std::size_t portStart = std::string::npos;
    // An IPv6 address contains colons itself, so it has to be cut out by its brackets before a
    // colon can be taken as the start of the port.
    if (!authority.empty() && authority[0] == '[') {
        const std::size_t close = authority.find(']');
        if (close == std::string::npos) {
            return false;
        }
        // The second argument is a length: in "[::1]" the bracket closes at index 4, and substr(1,
        // 3) yields "::1" without brackets, the form that the resolver and the certificate check
        // use.
        out.host = authority.substr(1, close - 1);
        if (close + 1 < authority.size()) {
            if (authority[close + 1] != ':') {
                return false;
            }
            portStart = close + 2;
        }
    } else {
        const std::size_t colon = authority.find(':');
        out.host = authority.substr(0, colon);
        if (colon != std::string::npos) {
            portStart = colon + 1;
        }
    }
    out.port = out.secure ? "443" : "80";
    if (portStart != std::string::npos) {
        out.port = authority.substr(portStart);
        // Zero stands for both failures here: text that is not a 16-bit number falls back to 0,
        // and an explicit port 0 is no port to connect to. A colon with nothing after it takes the
        // same path, since the empty text replaced the default port above.
        if (numtext::toUInt16(out.port).value_or(0) == 0) {
            return false;
        }
    }
    return !out.host.empty();
}

// Only parses the text as an IPv4 or IPv6 literal; no name lookup takes place.
bool isIpAddress(const std::string& host) {
    beast::error_code error;
    asio::ip::make_address(host, error);
    return !error;
}

// Trust for a TLS client: the system's CA store, plus the extra CA file when one is given; the
// peer's certificate is always verified. nullptr (with a log line) when the CA file is unusable.
std::unique_ptr<ssl::context> makeTlsContext(const std::string& caFile) {
    auto context = std::make_unique<ssl::context>(ssl::context::tls_client);
    // Sets the lowest protocol version that may be negotiated, so a server offering only something
    // older than TLS 1.2 fails the handshake.
    SSL_CTX_set_min_proto_version(context->native_handle(), TLS1_2_VERSION);
    beast::error_code error;
    context->set_default_verify_paths(error);
    // Not fatal: the extra CA file may be all that is needed. With neither source of trust,
    // verification refuses the server, so going on cannot weaken the check.
    if (error) {
        xlog::logw("[%s]: websocket system CA store not loaded, error=%s", "WebSocket::fromUrl",
                   error.message().c_str());
    }
    if (!caFile.empty()) {
        context->load_verify_file(caFile, error);
        if (error) {
            xlog::loge("[%s]: websocket CA file not usable, file=%s, error=%s", "WebSocket::fromUrl",
                       caFile.c_str(), error.message().c_str());
            return nullptr;
        }
    }
    context->set_verify_mode(ssl::verify_peer);
    return context;
}

}  // namespace

// What the owner calls, whichever stream carries the connection.
class WebSocket::Impl {
public:
    virtual ~Impl() = default;
    virtual void poll(int timeoutMs) = 0;
    virtual void dispatch(const std::function<void(const std::string&)>& callback) = 0;
    virtual void send(const std::string& text) = 0;
    virtual void wake() = 0;
    virtual ReadyState readyState() const = 0;
    virtual void close() = 0;
};

namespace {

// One connection over plain TCP (PlainStream) or TLS (TlsStream).
template <class Stream>
class Connection final : public WebSocket::Impl {
    // Selects the TLS steps at compile time. The discarded branches are not instantiated for
    // PlainStream, which has no TLS layer for them to call.
    static constexpr bool kSecure = std::is_same<Stream, TlsStream>::value;

public:
    // The lower bounds keep both deadlines usable: at least 1 ms for closing, and at least 2 ms
    // for idling so that half of it, where the ping is sent, is still 1 ms. m_io and m_tls must be
    // initialised before makeStream uses them, which the order of the member declarations ensures.
    Connection(const WebSocket::Options& options, std::unique_ptr<ssl::context> tls)
        : m_closeTimeout(std::max(options.closeTimeoutMs, 1)),
          m_idleTimeout(std::max(options.idleTimeoutMs, 2)),
          m_tls(std::move(tls)),
          m_ws(makeStream(m_io, m_tls.get())) {}
    ~Connection() override { shutDown(); }

    // Blocks the caller while a chain of handlers runs: resolve, TCP connect, TLS handshake if
    // secure, websocket upgrade. Each handler either starts the next step or stores its error and
    // sets done. On false the state is Closed and the object is fit only for destruction.
    bool connect(const ParsedUrl& url, const std::string& origin, int timeoutMs) {
        // Shared with the handlers: a late resolver answer may still run after a time-out.
        struct Attempt {
            ParsedUrl url;
            bool done = false;
            beast::error_code result;
        };
        auto attempt = std::make_shared<Attempt>();
        attempt->url = url;
        // The decorator edits the upgrade request as it is built, so it has to be installed before
        // the handshake starts. An empty origin adds no header.
        if (!origin.empty()) {
            m_ws.set_option(websocket::stream_base::decorator(
                [origin](websocket::request_type& request) { request.set(beast::http::field::origin, origin); }));
        }
        tcp::resolver resolver(m_io);
        resolver.async_resolve(url.host, url.port, [this, attempt](beast::error_code error, tcp::resolver::results_type endpoints) {
            if (error) {
                attempt->result = error;
                attempt->done = true;
                return;
            }
            beast::get_lowest_layer(m_ws).async_connect(endpoints, [this, attempt](beast::error_code error, const tcp::endpoint&) {
                if (error) {
                    attempt->result = error;
                    attempt->done = true;
                    return;
                }
                // The last step of the chain, shared by both stream kinds. Its handler sets done
                // even on success, with an empty error as the result.
                auto upgrade = [this, attempt] {
                    m_ws.async_handshake(attempt->url.hostHeader, attempt->url.target, [attempt](beast::error_code error) {
                        attempt->result = error;
                        attempt->done = true;
                    });
                };
                if constexpr (kSecure) {
                    // Not a byte of the upgrade request goes out before the server is verified.
                    if (!prepareTls(attempt->url.host, attempt->result)) {
                        attempt->done = true;
                        return;
                    }
                    m_ws.next_layer().async_handshake(ssl::stream_base::client, [attempt, upgrade](beast::error_code error) {
                        if (error) {
                            attempt->result = error;
                            attempt->done = true;
                            return;
                        }
                        upgrade();
                    });
                } else {
                    upgrade();
                }
            });
        });
        const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
        // run_one_until returns 0 when the deadline passes or no work is left, so done, not the
        // loop's end, tells whether the attempt finished.
        while (!attempt->done && m_io.run_one_until(deadline) > 0) {
        }
        if (!m_certificateError.empty()) {
            xlog::loge("[%s]: websocket TLS certificate refused, host=%s, error=%s", "WebSocket::fromUrl",
                       url.host.c_str(), m_certificateError.c_str());
        }
        if (!attempt->done || attempt->result) {
            xlog::logi("[%s]: websocket connect failed, host=%s, error=%s", "WebSocket::fromUrl",
                       url.hostHeader.c_str(), attempt->done ? attempt->result.message().c_str() : "timed out");
            // With the state already Closed, the destructor skips the closing handshake. Closing
            // the socket aborts whatever step is pending, and the destructor then runs the aborted
            // handlers while this object still exists.
            m_state = ReadyState::Closed;
            resolver.cancel();
            closeSocket();
            return false;
        }
        // A longer message makes the read fail, and fail then ends the connection; no part of the
        // message reaches m_received.
        m_ws.read_message_max(WebSocket::kMaxMessageBytes);
        // From here on the stream keeps the deadlines: the closing handshake gets m_closeTimeout,
        // and a connection that hears nothing gets a ping at half m_idleTimeout and ends at it.
        websocket::stream_base::timeout deadlines;
        deadlines.handshake_timeout = m_closeTimeout;
        deadlines.idle_timeout = m_idleTimeout;
        deadlines.keep_alive_pings = true;
        m_ws.set_option(deadlines);
        // A close frame from the server starts the closing handshake on our side too: the reply
        // and the wait for the server to end the connection run under the close deadline.
        m_ws.control_callback([this](websocket::frame_type kind, beast::string_view) {
            if (kind == websocket::frame_type::close) {
                // Only Open may turn into Closing here; a plain store could overwrite a Closed
                // state and bring an ended connection back to life.
                ReadyState open = ReadyState::Open;
                m_state.compare_exchange_strong(open, ReadyState::Closing);
            }
        });
        m_state = ReadyState::Open;
        return true;
    }

    // Waits until a new message has arrived, wake was called, the connection has closed or the
    // time is up. Zero or a negative timeout does not wait.
    void poll(int timeoutMs) override {
        if (m_state == ReadyState::Closed) {
            return;
        }
        const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs > 0 ? timeoutMs : 0);
        // Messages left undispatched by an earlier poll must not end this wait: with two still
        // queued, the loop stops when the count differs from 2, not at once.
        const std::size_t received = m_received.size();
        // A context that ran out of work stays stopped, and its run functions would return
        // immediately without this.
        m_io.restart();
        // Cleared before any handler runs. A wake posted since the last poll is still queued in
        // m_io, so it sets the flag again and ends this poll.
        m_woken = false;
        while (true) {
            // Called on each turn because the completion handlers do not start the following
            // operation themselves; this is what sends the next queued frame or starts the next
            // read.
            kick();
            if (m_state == ReadyState::Closed || m_woken || m_received.size() != received) {
                break;
            }
            if (m_io.run_one_until(deadline) == 0) {
                break;
            }
        }
        // Runs everything that is ready without waiting, which is also how a poll with timeout 0
        // gets work done when the loop above ended without running a handler. The last kick then
        // starts whatever those handlers made possible.
        m_io.restart();
        m_io.poll();
        kick();
    }

    void dispatch(const std::function<void(const std::string&)>& callback) override {
        // The queue is taken out first, so a callback that polls or dispatches again does not
        // alter the container being walked. Messages received before the connection closed are
        // still delivered, since closing does not clear them.
        std::deque<std::string> messages;
        messages.swap(m_received);
        for (const std::string& message : messages) {
            callback(message);
        }
    }

    // Queues the text and returns without waiting for the network. Once the connection is closing
    // or closed the text is dropped without notice to the caller.
    void send(const std::string& text) override {
        const ReadyState state = m_state;
        if (state == ReadyState::Closed || state == ReadyState::Closing) {
            return;
        }
        {
            std::lock_guard<std::mutex> guard(m_outMutex);
            m_outgoing.push_back(text);
        }
        // Posting interrupts a poll that is waiting and makes kick run on the polling thread, the
        // only one that may touch the stream.
        asio::post(m_io, [this] { kick(); });
    }

    void wake() override {
        // The flag is a plain bool, so it is set by a handler on the polling thread instead of
        // directly by the caller.
        asio::post(m_io, [this] { m_woken = true; });
    }

    ReadyState readyState() const override { return m_state; }

    // Only requests the close; the handshake itself runs in later polls or in the destructor. A
    // failed exchange reloads state, so the loop ends without a change when the connection is
    // already Closing or Closed, and a repeated call does no harm.
    void close() override {
        ReadyState state = m_state;
        while ((state == ReadyState::Open || state == ReadyState::Connecting) &&
               !m_state.compare_exchange_weak(state, ReadyState::Closing)) {
        }
        asio::post(m_io, [this] { kick(); });
    }

private:
    static Stream makeStream(asio::io_context& io, ssl::context* tls) {
        if constexpr (kSecure) {
            return Stream(io, *tls);
        } else {
            return Stream(io);
        }
    }

    // Names the server for SNI and makes the certificate check include the host: a DNS name
    // or an IP address the certificate must carry. A refused certificate's reason is kept for
    // the log line.
    bool prepareTls(const std::string& host, beast::error_code& error) {
        SSL* session = m_ws.next_layer().native_handle();
        const bool ip = isIpAddress(host);
        // An IP address is matched against the addresses in the certificate and sends no SNI,
        // which carries DNS names only. For a name both calls must succeed, because && yields 1
        // only then.
        const int named = ip ? X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(session), host.c_str())
                             : SSL_set1_host(session, host.c_str()) &&
                                   SSL_set_tlsext_host_name(session, host.c_str());
        if (named != 1) {
            error = beast::error_code(static_cast<int>(::ERR_get_error()), asio::error::get_ssl_category());
            m_certificateError = "host name not usable for verification";
            return false;
        }
        // Returns the library's own verdict unchanged and only records why it was negative. The
        // callback can run several times for one chain, so the first reason is kept.
        m_ws.next_layer().set_verify_callback([this](bool preverified, ssl::verify_context& context) {
            if (!preverified && m_certificateError.empty()) {
                const int code = X509_STORE_CTX_get_error(context.native_handle());
                m_certificateError = X509_verify_cert_error_string(code);
            }
            return preverified;
        });
        return true;
    }

    // Starts whatever the connection can do next: the pending write, the read, the close.
    void kick() {
        // Armed before anything else so that a write that hangs while closing is bounded too.
        armCloseDeadline();
        startWrite();
        // startWrite has just set m_writing if a frame was queued, so the close frame waits until
        // the queue is empty. Text queued before close is therefore sent first, as long as the
        // close deadline allows.
        if (m_state == ReadyState::Closing && !m_writing && !m_closing) {
            startClose();
        }
        startRead();
    }

    // Beast allows one outstanding write per stream, and nothing may follow the close frame; the
    // two flags enforce this.
    void startWrite() {
        if (m_writing || m_closing || m_state == ReadyState::Closed) {
            return;
        }
        {
            std::lock_guard<std::mutex> guard(m_outMutex);
            if (m_outgoing.empty()) {
                return;
            }
            // The buffer given to async_write does not own its bytes, so the frame lives in a
            // member until the handler has run.
            m_frame = std::move(m_outgoing.front());
            m_outgoing.pop_front();
        }
        m_writing = true;
        m_ws.text(true);
        m_ws.async_write(asio::buffer(m_frame), [this](beast::error_code error, std::size_t) {
            m_writing = false;
            if (error) {
                fail(error, "write");
            }
        });
    }

    // Keeps one read pending even while closing. Beast handles pings, pongs and the server's close
    // frame inside reads, so without one the connection would not notice them.
    void startRead() {
        if (m_reading || m_state == ReadyState::Closed) {
            return;
        }
        m_reading = true;
        m_ws.async_read(m_readBuffer, [this](beast::error_code error, std::size_t) {
            m_reading = false;
            if (error) {
                fail(error, "read");
                return;
            }
            if (m_ws.got_text()) {
                m_received.push_back(beast::buffers_to_string(m_readBuffer.data()));
            } else {
                xlog::logw("[%s]: websocket binary message dropped, size=%zu", "WebSocket::poll",
                           m_readBuffer.size());
            }
            // The next read appends to this buffer, so a message left in it would become the start
            // of the following one.
            m_readBuffer.consume(m_readBuffer.size());
        });
    }

    // Once closing, the connection ends by the deadline whatever the server does: a queued frame
    // the server never reads, a close frame it never answers, a connection it never ends.
    void armCloseDeadline() {
        if (m_closeDeadlineArmed || m_state != ReadyState::Closing) {
            return;
        }
        // Never reset, so the many later calls from kick cannot push the deadline back.
        m_closeDeadlineArmed = true;
        m_closeTimer.expires_after(m_closeTimeout);
        m_closeTimer.async_wait([this](beast::error_code error) {
            // An error means the timer was cancelled by shutDown; a Closed state means the
            // connection ended in time.
            if (error || m_state == ReadyState::Closed) {
                return;
            }
            logCloseTimedOut();
            m_state = ReadyState::Closed;
            closeSocket();
        });
    }

    void logCloseTimedOut() {
        xlog::logw("[%s]: websocket closing handshake not finished by the server within %lld ms, connection ended",
                   "WebSocket::poll", static_cast<long long>(m_closeTimeout.count()));
    }

    // The result of the handshake is ignored because the socket is closed either way.
    void startClose() {
        m_closing = true;
        m_ws.async_close(websocket::close_code::normal, [this](beast::error_code) {
            m_closing = false;
            m_state = ReadyState::Closed;
            closeSocket();
        });
    }

    // Ends the connection after a failed read or write. Closing the socket makes the other pending
    // operation fail as well; it finds the state Closed and returns, so one breakdown is logged
    // once.
    void fail(const beast::error_code& error, const char* operation) {
        if (m_state == ReadyState::Closed) {
            return;
        }
        // While closing, Beast's own timeout means the same as m_closeTimer running out, so both
        // give the same log line whichever fires first. A normal close and an aborted operation
        // are expected ends and log nothing.
        if (error == beast::error::timeout && m_state == ReadyState::Closing) {
            logCloseTimedOut();
        } else if (error == beast::error::timeout) {
            xlog::logw("[%s]: websocket %s timed out: nothing heard from the server within %lld ms",
                       "WebSocket::poll", operation, static_cast<long long>(m_idleTimeout.count()));
        } else if (error != websocket::error::closed && error != asio::error::operation_aborted) {
            xlog::logi("[%s]: websocket %s failed, error=%s", "WebSocket::poll", operation, error.message().c_str());
        }
        m_state = ReadyState::Closed;
        closeSocket();
    }

    // Makes the operations pending on the socket complete with an error. The error of the close
    // itself does not matter, as the socket may already be closed.
    void closeSocket() {
        beast::error_code ignored;
        beast::get_lowest_layer(m_ws).socket().close(ignored);
    }

    // Completes the closing handshake of a connection still up, then lets every pending handler
    // finish: they point at this object.
    void shutDown() {
        if (m_state != ReadyState::Closed) {
            close();
            // This limit applies even if m_closeTimeout is longer, so freeing the client waits
            // about 500 ms at most for the server.
            const Clock::time_point deadline = Clock::now() + kCloseGrace;
            m_io.restart();
            while (m_state != ReadyState::Closed) {
                kick();
                if (m_io.run_one_until(deadline) == 0) {
                    break;
                }
            }
            m_state = ReadyState::Closed;
        }
        // Closing and cancelling turn pending operations into ready handlers; the restart and poll
        // then run them before the members they use are destroyed.
        closeSocket();
        m_closeTimer.cancel();
        m_io.restart();
        m_io.poll();
    }

    const std::chrono::milliseconds m_closeTimeout;
    const std::chrono::milliseconds m_idleTimeout;
    // Declared before the stream and the timer, which are built on it, and therefore destroyed
    // after them.
    asio::io_context m_io;
    std::unique_ptr<ssl::context> m_tls;  // outlives the stream; nullptr over plain TCP
    Stream m_ws;
    asio::steady_timer m_closeTimer{m_io};
    // Atomic because send, close and readyState may use it on other threads while the polling
    // thread changes it.
    std::atomic<ReadyState> m_state{ReadyState::Connecting};

    std::mutex m_outMutex;
    std::deque<std::string> m_outgoing;  // guarded by m_outMutex

    // Used only on the thread that polls.
    beast::flat_buffer m_readBuffer;
    std::string m_frame;
    std::deque<std::string> m_received;
    bool m_writing = false;
    bool m_reading = false;
    bool m_closing = false;
    bool m_woken = false;
    bool m_closeDeadlineArmed = false;
    std::string m_certificateError;  // why the server's certificate was refused; "" when it was not
};

// Returns nullptr when connecting fails; the Connection is then destroyed here, after its
// destructor has run the aborted handlers.
template <class Stream>
std::unique_ptr<WebSocket::Impl> connectOver(const ParsedUrl& url, const WebSocket::Options& options,
                                             std::unique_ptr<ssl::context> tls) {
    auto connection = std::make_unique<Connection<Stream>>(options, std::move(tls));
    if (!connection->connect(url, options.origin, options.connectTimeoutMs)) {
        return nullptr;
    }
    return connection;
}

}  // namespace

// Shorthand for the overload below; the options not set here keep their defaults.
std::unique_ptr<WebSocket> WebSocket::fromUrl(const std::string& url, const std::string& origin,
                                              int connectTimeoutMs) {
    Options options;
    options.origin = origin;
    options.connectTimeoutMs = connectTimeoutMs;
    return fromUrl(url, options);
}

std::unique_ptr<WebSocket> WebSocket::fromUrl(const std::string& url, const Options& options) {
    ParsedUrl parsed;
    if (!parseUrl(url, parsed)) {
        xlog::loge("[%s]: websocket url not usable, url=%s", "WebSocket::fromUrl", url.c_str());
        return nullptr;
    }
    std::unique_ptr<Impl> impl;
    if (parsed.secure) {
        std::unique_ptr<ssl::context> tls = makeTlsContext(options.caFile);
        // An unusable CA file refuses the connection instead of going on with the system store
        // alone.
        if (!tls) {
            return nullptr;
        }
        impl = connectOver<TlsStream>(parsed, options, std::move(tls));
    } else {
        impl = connectOver<PlainStream>(parsed, options, nullptr);
    }
    if (!impl) {
        return nullptr;
    }
    return std::unique_ptr<WebSocket>(new WebSocket(std::move(impl)));
}

WebSocket::WebSocket(std::unique_ptr<Impl> impl) : m_impl(std::move(impl)) {}
// Defaulted here and not in the header because destroying the unique_ptr needs the complete Impl
// type.
WebSocket::~WebSocket() = default;

void WebSocket::poll(int timeoutMs) { m_impl->poll(timeoutMs); }
void WebSocket::dispatch(const std::function<void(const std::string&)>& callback) { m_impl->dispatch(callback); }
void WebSocket::send(const std::string& text) { m_impl->send(text); }
void WebSocket::wake() { m_impl->wake(); }
ReadyState WebSocket::readyState() const { return m_impl->readyState(); }
void WebSocket::close() { m_impl->close(); }

}  // namespace wsclient
