/*
 * One thread runs the io_context and alone touches the sockets and sessions; test threads reach
 * them by posting handlers, and share flags, counters and recorded frames through m_mutex. A
 * connection goes from accept to readUpgrade, which reads the HTTP request itself so that its
 * target can be recorded and checked, and then into the read loop, which files each message and
 * answers pings. Pushes go to the newest session, m_session. The free functions build, parse and
 * check the JSON frames with their Base64 payload, apart from any connection, so the UDP fake uses
 * them too.
 */
#include "support/fake_room_ws.h"
#include "support/loopback_ports.h"

#include <algorithm>
#include <deque>
#include <future>
#include <mutex>
#include <thread>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include <norvicore/json_util.h>
#include <norvicore/text_util.h>

namespace kelo {
namespace test {

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = boost::beast::http;
namespace websocket = boost::beast::websocket;
using tcp = asio::ip::tcp;

// Looks only at presence, not at value types. The inner value must be an object, which
// checkClientFrame ensures by testing wellFormed first.
bool hasMembers(const Json::Value& inner, std::initializer_list<const char*> names) {
    for (const char* name : names) {
        if (!inner.isMember(name)) {
            return false;
        }
    }
    return true;
}

}  // namespace

// The inner object travels as Base64 of its JSON text, not as nested JSON: an empty object written
// as {} becomes the string "e30=".
std::string roomFrame(const std::string& command, const Json::Value& inner) {
    Json::Value frame(Json::objectValue);
    frame["command"] = command;
    frame["data"] = Base64Helper::encode(JsonUtil::toString(inner));
    return JsonUtil::toString(frame);
}

std::string roomEventFrame(const FakeRoomEvent& event) {
    Json::Value inner(Json::objectValue);
    // The casts name jsoncpp's own integer types, so that the choice of Value constructor is not
    // ambiguous.
    inner["id"] = Json::UInt64(event.id);
    inner["uid"] = Json::UInt64(event.uid);
    inner["dt"] = Json::UInt(event.dt);
    inner["mid"] = Json::UInt64(event.mid);
    inner["event"] = Json::UInt(event.event);
    inner["data"] = event.data;
    inner["device"] = event.device;
    inner["stamp"] = Json::UInt64(event.stamp);
    return roomFrame("event", inner);
}

// Fills in as much as can be read: the text is kept whatever it holds, the command once both
// members are strings, the inner value once it decodes to an object. A ping whose data does not
// decode therefore still has the command "ping" and gets its ping_ack, but is reported as a
// problem.
FakeRoomFrame parseRoomFrame(const std::string& text) {
    FakeRoomFrame frame;
    frame.text = text;
    const Json::Value root = JsonUtil::fromStringToValue(text);
    const Json::Value& command = JsonUtil::getMember(root, "command");
    const Json::Value& data = JsonUtil::getMember(root, "data");
    if (!command.isString() || !data.isString()) {
        return frame;
    }
    frame.command = command.asString();
    const Json::Value inner = JsonUtil::fromStringToValue(Base64Helper::decode(data.asString()));
    if (inner.isObject()) {
        frame.inner = inner;
        // Exactly "command" and "data": a third member leaves the command and inner value usable,
        // but the frame does not count as well formed.
        frame.wellFormed = root.size() == 2;
    }
    return frame;
}

// Returns an empty string for a good frame, otherwise the text that goes into problems().
// Additional inner members are accepted.
std::string checkClientFrame(const FakeRoomFrame& frame) {
    if (!frame.wellFormed) {
        return "not a frame: " + frame.text;
    }
    if (frame.command == "ping") {
        return hasMembers(frame.inner, {"uid", "dt", "cookie", "device", "mid", "tick"}) ? ""
                                                                                       : "ping without its members";
    }
    if (frame.command == "event_ack") {
        return hasMembers(frame.inner, {"uid", "dt", "cookie", "device", "mid", "event"})
                   ? ""
                   : "event_ack without its members";
    }
    return "unknown command " + frame.command;
}

class FakeRoomWs::Impl {
public:
    // The first accept is queued before the thread starts, and the work guard keeps run() from
    // returning when no operation is pending.
    Impl() : m_acceptor(m_io), m_work(asio::make_work_guard(m_io)) {
        const tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), nextLoopbackPort());
        m_acceptor.open(endpoint.protocol());
        // Allows the bind while old connections on this port are still in TIME_WAIT.
        m_acceptor.set_option(asio::socket_base::reuse_address(true));
        m_acceptor.bind(endpoint);
        m_acceptor.listen();
        m_port = m_acceptor.local_endpoint().port();
        accept();
        m_thread = std::thread([this] { m_io.run(); });
    }

    // The closing is posted because the sockets belong to the server's thread. It ends the pending
    // accept, reads and writes with an error, upon which their handlers start nothing new; with
    // the guard released, run() can return once no operation is left, and the join completes.
    ~Impl() {
        asio::post(m_io, [this] {
            beast::error_code ignored;
            m_acceptor.close(ignored);
            if (m_session) {
                m_session->stream.next_layer().close(ignored);
            }
            m_session.reset();
            for (const std::weak_ptr<Session>& kept : m_earlier) {
                if (SessionPtr session = kept.lock()) {
                    session->stream.next_layer().close(ignored);
                }
            }
            m_earlier.clear();
            m_work.reset();
        });
        m_thread.join();
    }

    uint16_t port() const { return m_port; }

    // True means that the text was queued for a session open at this moment, not that it was
    // delivered. The handler looks at m_session again, because the connection may have ended
    // before it runs.
    bool push(std::string text) {
        std::lock_guard<std::mutex> guard(m_mutex);
        if (!m_connected) {
            return false;
        }
        asio::post(m_io, [this, text = std::move(text)] {
            if (m_session) {
                write(m_session, text);
            }
        });
        return true;
    }

    // Ends the TCP connection without a websocket close frame and waits until that is done. It
    // must not be called on the server's thread, which would then wait for a handler only it can
    // run.
    void drop() {
        std::promise<void> done;
        asio::post(m_io, [this, &done] {
            if (m_session) {
                beast::error_code ignored;
                m_session->stream.next_layer().shutdown(tcp::socket::shutdown_both, ignored);
                m_session->stream.next_layer().close(ignored);
                // Once reset, the failing read of this session no longer matches m_session and
                // leaves the state alone.
                m_session.reset();
            }
            std::lock_guard<std::mutex> guard(m_mutex);
            // Cleared before the caller is released, so after drop() a push fails until another
            // upgrade completes.
            m_connected = false;
            done.set_value();
        });
        done.get_future().wait();
    }

    mutable std::mutex m_mutex;
    // Guarded by m_mutex.
    bool m_refuse = false;
    bool m_keepEarlier = false;
    bool m_connected = false;
    // Counts accepted TCP connections, including those closed at once by m_refuse; m_sessions
    // counts only completed upgrades.
    std::size_t m_attempts = 0;
    std::size_t m_sessions = 0;
    // Holds the target of each request read, including those answered with 404.
    std::vector<std::string> m_targets;
    std::vector<FakeRoomFrame> m_frames;
    std::vector<std::string> m_problems;

private:
    // Owned through shared pointers captured by the handlers, so the stream, buffers and queued
    // texts outlive any operation still using them, even after m_session has moved on.
    struct Session {
        explicit Session(tcp::socket socket) : stream(std::move(socket)) {}
        websocket::stream<tcp::socket> stream;
        beast::flat_buffer buffer;
        http::request<http::string_body> request;
        std::deque<std::string> outgoing;
        bool writing = false;
    };
    using SessionPtr = std::shared_ptr<Session>;

    // Takes one connection and arms itself again from the handler. An error, such as the closed
    // acceptor at destruction, ends the chain.
    void accept() {
        m_acceptor.async_accept([this](beast::error_code error, tcp::socket socket) {
            if (error) {
                return;
            }
            bool refuse;
            {
                std::lock_guard<std::mutex> guard(m_mutex);
                ++m_attempts;
                refuse = m_refuse;
            }
            // A refused client sees its connection close without any HTTP answer, unlike a wrong
            // path, which gets a 404.
            if (refuse) {
                beast::error_code ignored;
                socket.close(ignored);
            } else {
                readUpgrade(std::make_shared<Session>(std::move(socket)));
            }
            accept();
        });
    }

    void readUpgrade(const SessionPtr& session) {
        http::async_read(session->stream.next_layer(), session->buffer, session->request,
                         [this, session](beast::error_code error, std::size_t) {
                             if (error) {
                                 return;
                             }
                             const std::string target(session->request.target());
                             {
                                 std::lock_guard<std::mutex> guard(m_mutex);
                                 m_targets.push_back(target);
                             }
                             // The target is compared whole, so the right path with a query string
                             // added is refused too.
                             if (!websocket::is_upgrade(session->request) || target != kPath) {
                                 refuseUpgrade(session);
                                 return;
                             }
                             // The session is the open one from before its 101 answer goes out:
                             // the client may act on the answer (and the test drop the
                             // connection) before the accept's own handler has run here.
                             bool keepEarlier;
                             {
                                 std::lock_guard<std::mutex> guard(m_mutex);
                                 keepEarlier = m_keepEarlier;
                             }
                             if (m_session && keepEarlier) {
                                 forgetClosedSessions();
                                 // Only a weak pointer is kept: the pending read owns the session,
                                 // so the pointer expires once that connection has ended.
                                 m_earlier.push_back(m_session);
                             } else if (m_session) {
                                 beast::error_code ignored;
                                 // The replaced session's read now fails, but m_session names the
                                 // new one by then, so its handler does not clear the new
                                 // session's m_connected.
                                 m_session->stream.next_layer().close(ignored);
                                 std::lock_guard<std::mutex> guard(m_mutex);
                                 m_connected = false;
                             }
                             m_session = session;
                             session->stream.async_accept(session->request, [this, session](beast::error_code error) {
                                 if (error) {
                                     // A later connection may have taken the place meanwhile; only
                                     // this session's own entry is removed.
                                     if (m_session == session) {
                                         m_session.reset();
                                     }
                                     return;
                                 }
                                 {
                                     // The count and the open state change under one lock, so a
                                     // test that sees the new count also sees the matching state.
                                     std::lock_guard<std::mutex> guard(m_mutex);
                                     ++m_sessions;
                                     // Dropped while its answer was on the way: counted, not open.
                                     m_connected = m_session == session;
                                 }
                                 // read() takes everything in the buffer as one message, so
                                 // nothing from the HTTP exchange may remain in it.
                                 session->buffer.consume(session->buffer.size());
                                 read(session);
                             });
                         });
    }

    // Earlier sessions whose connection has ended (server's thread).
    void forgetClosedSessions() {
        m_earlier.erase(std::remove_if(m_earlier.begin(), m_earlier.end(),
                                       [](const std::weak_ptr<Session>& kept) { return kept.expired(); }),
                        m_earlier.end());
    }

    // Sends an empty HTTP/1.1 404 and closes. async_write only refers to the reply, so the handler
    // holds it until the write is over.
    void refuseUpgrade(const SessionPtr& session) {
        auto reply = std::make_shared<http::response<http::string_body>>(http::status::not_found, 11);
        reply->set(http::field::connection, "close");
        reply->prepare_payload();
        http::async_write(session->stream.next_layer(), *reply, [session, reply](beast::error_code, std::size_t) {
            beast::error_code ignored;
            session->stream.next_layer().close(ignored);
        });
    }

    // Handles one whole message per pass and starts the next read only afterwards, so frames are
    // recorded in the order of their arrival.
    void read(const SessionPtr& session) {
        session->stream.async_read(session->buffer, [this, session](beast::error_code error, std::size_t) {
            if (error) {
                // A session that was dropped, replaced or kept as an earlier one is no longer
                // m_session, and its end must not mark the current connection closed.
                if (m_session == session) {
                    m_session.reset();
                    std::lock_guard<std::mutex> guard(m_mutex);
                    m_connected = false;
                }
                return;
            }
            const std::string text = beast::buffers_to_string(session->buffer.data());
            session->buffer.consume(session->buffer.size());
            FakeRoomFrame frame = parseRoomFrame(text);
            const std::string problem = checkClientFrame(frame);
            {
                std::lock_guard<std::mutex> guard(m_mutex);
                if (!problem.empty()) {
                    m_problems.push_back(problem);
                }
                // Recorded before the ping_ack is queued, so once the client has the ack, the test
                // finds the ping in frames(). Copied, since the command is still needed below.
                m_frames.push_back(frame);
            }
            if (frame.command == "ping") {
                // Goes to the session the ping came from, so earlier sessions kept open are still
                // answered although pushes no longer reach them.
                write(session, roomFrame("ping_ack", Json::Value(Json::objectValue)));
            }
            read(session);
        });
    }

    // Runs on the server's thread only. A Beast stream allows one async_write at a time, so a text
    // arriving during a write waits in the queue: of two quick pushes, the second goes out when
    // the first one's handler calls writeNext.
    void write(const SessionPtr& session, std::string text) {
        session->outgoing.push_back(std::move(text));
        if (!session->writing) {
            writeNext(session);
        }
    }

    void writeNext(const SessionPtr& session) {
        if (session->outgoing.empty()) {
            session->writing = false;
            return;
        }
        session->writing = true;
        session->stream.text(true);
        // The buffer only points into the front string, which must stay in the queue until the
        // handler pops it; push_back on a deque does not move existing elements.
        session->stream.async_write(asio::buffer(session->outgoing.front()),
                                    [this, session](beast::error_code error, std::size_t) {
                                        session->outgoing.pop_front();
                                        if (error) {
                                            session->writing = false;
                                            return;
                                        }
                                        writeNext(session);
                                    });
    }

    // Declared before the acceptor and the sessions, and so destroyed after them, because their
    // sockets refer to it.
    asio::io_context m_io;
    tcp::acceptor m_acceptor;
    asio::executor_work_guard<asio::io_context::executor_type> m_work;
    uint16_t m_port = 0;
    SessionPtr m_session;  // the open session; used on the server's thread only
    std::vector<std::weak_ptr<Session>> m_earlier;  // sessions kept open beside it; server's thread
    std::thread m_thread;
};

FakeRoomWs::FakeRoomWs() : m_impl(std::make_unique<Impl>()) {}
// Defaulted here, where Impl is a complete type, as the unique_ptr needs to delete it.
FakeRoomWs::~FakeRoomWs() = default;

uint16_t FakeRoomWs::port() const { return m_impl->port(); }
std::string FakeRoomWs::hostPort() const { return "127.0.0.1:" + std::to_string(port()); }
std::string FakeRoomWs::url() const { return "ws://" + hostPort() + kPath; }

bool FakeRoomWs::pushEvent(const FakeRoomEvent& event) { return m_impl->push(roomEventFrame(event)); }
bool FakeRoomWs::pushText(const std::string& text) { return m_impl->push(text); }
void FakeRoomWs::dropConnection() { m_impl->drop(); }

// Applies to connections accepted from now on; an open session stays open.
void FakeRoomWs::refuseConnections(bool refuse) {
    std::lock_guard<std::mutex> guard(m_impl->m_mutex);
    m_impl->m_refuse = refuse;
}

// Read when the next upgrade request arrives. It decides whether the session open then is closed
// or kept beside the new one.
void FakeRoomWs::keepEarlierSessions(bool keep) {
    std::lock_guard<std::mutex> guard(m_impl->m_mutex);
    m_impl->m_keepEarlier = keep;
}

std::size_t FakeRoomWs::attempts() const {
    std::lock_guard<std::mutex> guard(m_impl->m_mutex);
    return m_impl->m_attempts;
}

std::size_t FakeRoomWs::sessions() const {
    std::lock_guard<std::mutex> guard(m_impl->m_mutex);
    return m_impl->m_sessions;
}

bool FakeRoomWs::connected() const {
    std::lock_guard<std::mutex> guard(m_impl->m_mutex);
    return m_impl->m_connected;
}

std::vector<std::string> FakeRoomWs::targets() const {
    std::lock_guard<std::mutex> guard(m_impl->m_mutex);
    return m_impl->m_targets;
}

std::vector<FakeRoomFrame> FakeRoomWs::frames() const {
    std::lock_guard<std::mutex> guard(m_impl->m_mutex);
    return m_impl->m_frames;
}

std::vector<FakeRoomFrame> FakeRoomWs::frames(const std::string& command) const {
    std::vector<FakeRoomFrame> matching;
    // Iterates over the copy that frames() returns, so the moves do not touch the recorded frames.
    for (FakeRoomFrame& frame : frames()) {
        if (frame.command == command) {
            matching.push_back(std::move(frame));
        }
    }
    return matching;
}

// Gives the ids in order of arrival, and an event acknowledged twice appears twice.
std::vector<uint64_t> FakeRoomWs::acks() const {
    std::vector<uint64_t> ids;
    for (const FakeRoomFrame& frame : frames("event_ack")) {
        ids.push_back(JsonUtil::getJsonUInt64(JsonUtil::getMember(frame.inner, "event")));
    }
    return ids;
}

std::vector<std::string> FakeRoomWs::problems() const {
    std::lock_guard<std::mutex> guard(m_impl->m_mutex);
    return m_impl->m_problems;
}

// Empties what frames() and acks() report; the problems, targets and counters stay.
void FakeRoomWs::clearFrames() {
    std::lock_guard<std::mutex> guard(m_impl->m_mutex);
    m_impl->m_frames.clear();
}

}  // namespace test
}  // namespace kelo
