/*
 * Keeps a meeting's event channel alive on a loop thread that polls a websocket, pings over it and
 * over UDP, and reconnects with growing pauses. Frames from either transport meet in
 * handle_message(), which unpacks events, filters repeated ids, calls the event sink and
 * acknowledges over the websocket. start() and stop() take turns under m_controlMutex, and a
 * thread-local mark tells them when they are called from the channel's own threads, where a join
 * would never end. The websocket client is shared under m_wsMutex, and endLoop() takes the parts
 * down before it reports the stop.
 */
#include "vmt_ws_channel.h"

#include <chrono>
#include <utility>

#include <journal/xlog.h>
#include <norvicore/clock.h>
#include <norvicore/json_util.h>
#include <norvicore/text_util.h>
#include <wsclient/websocket.h>

#include "vmt_context.h"
#include "vmt_log_mask.h"
#include "vmt_udp_channel.h"

namespace {

// Frames longer than this are cut in the log line.
constexpr std::size_t kLoggedFrameBytes = 2048;

// The channel whose loop or UDP thread is running this code, if any: a stop asked from there
// (by the event sink) cannot wait for its own thread.
thread_local const VmtThread* t_ownChannel = nullptr;

// Marks the current thread as belonging to a channel for as long as the object lives. The earlier
// mark is put back at the end, so scopes may nest.
class OwnThreadScope {
public:
    explicit OwnThreadScope(const VmtThread* channel) : m_previous(t_ownChannel) { t_ownChannel = channel; }
    ~OwnThreadScope() { t_ownChannel = m_previous; }
    OwnThreadScope(const OwnThreadScope&) = delete;
    OwnThreadScope& operator=(const OwnThreadScope&) = delete;

private:
    const VmtThread* m_previous;
};

// The port of "host:port"; 0, which the UDP channel refuses, when it is no number in range.
uint16_t portOf(const std::string& text) {
    // At most five digits and nothing else, so signs, blanks and numbers too long for 32 bits
    // never reach the conversion.
    if (text.empty() || text.size() > 5 || text.find_first_not_of("0123456789") != std::string::npos) {
        return 0;
    }
    const uint32_t port = format::str2uint32(text);
    // Five digits can still be too large: "65535" passes, "70000" gives 0.
    return port <= 0xffff ? static_cast<uint16_t>(port) : 0;
}

// Answers a reference into the map, or to a shared null for a missing name, so the map must
// outlive the result.
const Json::Value& member(const JsonUtil::MemberMap& members, const char* name) {
    static const Json::Value kNull;
    const auto found = members.find(name);
    return found == members.end() ? kNull : found->second;
}

// A frame as it may be logged: the Base64 data shown decoded, the event payload and every cookie,
// password or token masked.
std::string loggableFrame(const std::string& text) {
    // Works on a parsed copy made for the log; handle_message() reads the original text.
    Json::Value shown = JsonUtil::fromStringToValue(text);
    if (!shown.isObject()) {
        return "(" + std::to_string(text.size()) + " bytes, not a frame)";
    }
    const Json::Value& data = JsonUtil::getMember(shown, "data");
    if (data.isString()) {
        Json::Value inner = JsonUtil::fromStringToValue(Base64Helper::decode(data.asString()));
        const Json::Value& payload = JsonUtil::getMember(inner, "data");
        if (payload.isString()) {
            inner["data"] = maskSecrets(payload.asString());
        }
        // Data that does not decode to an object is shown by its size alone.
        shown["data"] = inner.isObject() ? inner : Json::Value("(" + std::to_string(data.asString().size()) + " bytes)");
    }
    // Masked as a whole and cut afterwards, so maskSecrets does not have to recognise a value that
    // the cut has split.
    std::string line = maskSecrets(JsonUtil::toString(shown));
    if (line.size() > kLoggedFrameBytes) {
        // A line of 3000 bytes is logged as its first 2048 and three dots.
        line = line.substr(0, kLoggedFrameBytes) + "...";
    }
    return line;
}

}  // namespace

// Only stores its arguments; no thread runs before start(). The context is held by reference and
// must outlive the channel.
VmtThread::VmtThread(VmtContext& context, EventSink events, VmtChannelSettings settings)
    : m_context(context), m_events(std::move(events)), m_settings(std::move(settings)) {}

// Must run on a thread other than the loop's or the UDP socket's: there stop() only sets a flag,
// and the join after it would wait for the caller itself.
VmtThread::~VmtThread() {
    xlog::logi("[%s]: ~VmtThread  destructor!!! enter", "VmtThread::~VmtThread");
    stop();
    joinLoop();
    xlog::logi("[%s]: ~VmtThread  destructor!!!  exit", "VmtThread::~VmtThread");
}

uint32_t VmtThread::getResetInterval(uint32_t resetTimes) {
    static const uint32_t kIntervals[] = {1000, 3000, 5000, 7000, 10000};
    // kLast is 4, so 0 gives 1000, 2 gives 5000, and 4 or more give 10000 without reading past the
    // table.
    constexpr uint32_t kLast = sizeof(kIntervals) / sizeof(kIntervals[0]) - 1;
    return kIntervals[resetTimes < kLast ? resetTimes : kLast];
}

std::string VmtThread::udpHost() const { return m_udpHost; }
uint16_t VmtThread::udpPort() const { return m_udpPort; }

void VmtThread::start(const VmtChannelTarget& target) {
    // A restart has to join the loop, which neither the loop nor the UDP thread it waits for can
    // do.
    if (t_ownChannel == this) {
        xlog::loge("[%s]: vmt websocket start refused on the channel's own thread", "VmtThread::start");
        return;
    }
    std::lock_guard<std::mutex> control(m_controlMutex);
    // Also true for a loop that ended after a stop from the event sink. It must be joined before
    // m_thread is assigned again, and before the fields below change, since they are read without
    // a lock.
    if (m_thread.joinable()) {
        stopLocked();
        joinLoop();
    }
    m_mid = target.mid;
    m_uid = target.uid;
    m_dt = target.dt;
    m_cookie = target.cookie;
    m_device = target.device;
    m_server = target.server;
    const std::string& server = target.server;
    // With "host:9000" UDP uses port 9000; with "host" m_udpPort keeps its value, 8090 unless an
    // earlier start changed it; with "host:abc" it becomes 0, so UDP stays idle while the
    // websocket runs.
    const std::size_t colon = server.find(':');
    if (colon == std::string::npos) {
        m_udpHost = server;
    } else {
        m_udpHost = server.substr(0, colon);
        m_udpPort = portOf(server.substr(colon + 1));
    }
    {
        std::lock_guard<std::mutex> guard(m_eventMutex);
        // Ids are remembered for one run only: an event repeated after a restart reaches the sink
        // again.
        m_seenEvents.clear();
        m_seenOrder.clear();
    }
    // Only the websocket ping starts over; the UDP tick and the reconnect count carry on from the
    // previous run.
    m_wsPingTick = 0;
    m_wsPingSent = false;
    m_stopping = false;
    m_stopped = false;
    // Set here rather than by the loop, so that a stop right after start always finds it.
    m_running = !m_udpHost.empty();
    m_thread = std::thread([this] { loop(); });
}

void VmtThread::enableUdp(bool enable) {
    // exchange() hands back the old value, so only a change is logged. The loop reads the flag in
    // each pass, and it governs the pings alone: the UDP socket receives either way.
    if (m_udpEnabled.exchange(enable) != enable) {
        xlog::logi("[%s]: vmt enable udp, enable=%d", "VmtThread::enableUdp", enable ? 1 : 0);
    }
}

void VmtThread::stop() {
    if (t_ownChannel == this) {
        // Asked by the event sink: the loop ends after this pass, and the next start, stop or
        // the destructor joins it.
        xlog::logi("[%s]: vmt websocket stop from the channel's own thread", "VmtThread::stop");
        // m_controlMutex is left alone here, because another thread may hold it in stopLocked()
        // while it waits for this very thread.
        m_stopping = true;
        wakeLoop();
        return;
    }
    std::lock_guard<std::mutex> control(m_controlMutex);
    stopLocked();
}

// The caller holds m_controlMutex, so no start can replace m_thread during the wait and the join.
void VmtThread::stopLocked() {
    xlog::logi("[%s]: vmt websocket stop enter!!!", "VmtThread::stop");
    // Either the loop has ended or start() found no host; its thread may still need the join.
    if (!m_running) {
        xlog::logi("[%s]: vmt websocket stop, not running!!!", "VmtThread::stop");
        joinLoop();
        return;
    }
    if (m_stopping || m_stopped) {
        // Asked before from the channel's own thread; the loop is ending.
        xlog::loge("[%s]: vmt websocket stop, already stopping, stopping=%d, stopped=%d", "VmtThread::stop",
                   m_stopping.load(), m_stopped.load());
    } else {
        // Set before the wake, so that the woken loop sees it.
        m_stopping = true;
        wakeLoop();
    }
    const auto begin = std::chrono::steady_clock::now();
    bool ended;
    {
        std::unique_lock<std::mutex> lock(m_waitMutex);
        // Waits for m_stopped, which endLoop() sets last. The result only chooses the log line.
        ended = m_waitSignal.wait_for(lock, std::chrono::milliseconds(kStopWaitMs), [this] { return m_stopped.load(); });
    }
    if (ended) {
        const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - begin);
        // i counts steps of 20 ms, so 250 ms is logged as 12.
        xlog::logi("[%s]: vmt websocket stop!!! i=%d", "VmtThread::stop", static_cast<int>(waited.count() / 20));
        xlog::logi("[%s]: vmt webscoket stop OK!!!", "VmtThread::stop");
    } else {
        xlog::loge("[%s]: vmt websocket stop failed", "VmtThread::stop");
    }
    // The loop uses this object to its last line: wait for it even after the bounded wait.
    joinLoop();
    xlog::logi("[%s]: vmt websocket stop exit!!!", "VmtThread::stop");
}

// A joined thread is no longer joinable, so repeated calls do nothing.
void VmtThread::joinLoop() {
    if (m_thread.joinable()) {
        m_thread.join();
    }
}

// The loop can be waiting in two places, the pause between passes and the websocket poll, and each
// needs its own wake.
void VmtThread::wakeLoop() {
    {
        // With the mutex taken, the signal cannot fall between pausePass() testing m_stopping and
        // going to sleep.
        std::lock_guard<std::mutex> guard(m_waitMutex);
        m_waitSignal.notify_all();
    }
    // The shared pointer keeps the client alive for this call even if the loop replaces it
    // meanwhile.
    if (WebSocketPtr ws = currentWebSocket()) {
        ws->wake();
    }
}

void VmtThread::loop() {
    // From here on, a stop() or start() called by the event sink on this thread is recognised as
    // the channel's own.
    const OwnThreadScope own(this);
    // start() left m_running false for an empty host, so returning without endLoop() is enough:
    // stopLocked() then just joins.
    if (m_udpHost.empty()) {
        xlog::logi("[%s]: vmt webscoket, ip is empty!!!", "VmtThread::loop");
        return;
    }
    // The fallback is the server text as given, with its port if it has one, whereas UDP uses the
    // host part alone.
    const std::string host = m_settings.websocketHost.empty() ? m_server : m_settings.websocketHost;
    const std::string url = m_settings.websocketScheme + "://" + host + kWsPath;
    xlog::logi("[%s]: vmt websocket, url=%s", "VmtThread::loop", url.c_str());
    // The first attempt counts for the back-off, so a server that is down is tried again after 1 s.
    m_nWsResetStamp = protoMonotonicTime64();
    replaceWebSocket(connectWebSocket(url));
    m_wsUp = currentWebSocket() != nullptr;

    // This runs on the UDP socket's thread, which needs a mark of its own because the mark is per
    // thread. Capturing this is sound since endLoop() destroys the socket, and so joins its
    // thread, before the loop ends.
    m_udp = std::make_unique<VmtSocket>([this](const std::string& frame) {
        const OwnThreadScope own(this);
        handle_message(frame);
    });
    // The UDP side takes a dotted IPv4 address only. For a host name it stays idle, its pings are
    // dropped, and the loop goes on with the websocket.
    m_udp->connect(m_udpHost, m_udpPort);

    while (!m_stopping) {
        // One time serves the whole pass, so time spent in the poll counts towards the intervals
        // measured from it.
        const uint64_t now = protoMonotonicTime64();
        const WebSocketPtr ws = currentWebSocket();
        if (ws) {
            pollWebSocket(ws, now);
        }
        // Any state other than Closed counts as up, so only a missing or closed client is
        // replaced.
        const bool up = ws && ws->readyState() != wsclient::ReadyState::Closed;
        // The sink may have asked for a stop during the poll; a new connection would then only
        // delay the end.
        if (!up && !m_stopping) {
            reconnectIfDue(now, url);
        }
        // An idle pass can take the 1000 ms poll and the 50 ms pause, so with the default settings
        // UDP pings may be about 1050 ms apart.
        pingUdpIfDue(now);
        pausePass();
    }
    endLoop();
}

void VmtThread::pollWebSocket(const WebSocketPtr& ws, uint64_t now) {
    ws->poll(m_settings.pollMs);
    // Messages are handled on this thread, so a slow event sink also delays pings and reconnects.
    ws->dispatch([this](const std::string& message) { handle_message(message); });
    // The first ping of a run goes out in the first pass with a client. Later ones keep their 10 s
    // rhythm across reconnects: after one at 5000, the next is due from 15000.
    if (!m_wsPingSent || now - m_lastWsPing >= kPingIntervalMs) {
        m_wsPingSent = true;
        m_lastWsPing = now;
        ping(*ws);
    }
    // m_wsUp lets this run once per loss; otherwise each pass would move the stamp forward and the
    // reconnect would never fall due.
    if (m_wsUp && ws->readyState() == wsclient::ReadyState::Closed) {
        // The back-off is counted from the loss, so the first reconnect waits 1 s.
        m_wsUp = false;
        m_nWsResetStamp = now;
        xlog::logi("[%s]: vmt websocket closed, now=%llu", "VmtThread::loop", static_cast<unsigned long long>(now));
    }
}

void VmtThread::reconnectIfDue(uint64_t now, const std::string& url) {
    const uint32_t interval = getResetInterval(m_nWsResetTimes);
    // The first test keeps the unsigned subtraction from wrapping to a huge value. With a stamp of
    // 5000 and an interval of 1000, a pass at 6000 still waits and one at 6001 reconnects.
    if (now < m_nWsResetStamp || now - m_nWsResetStamp <= interval) {
        return;
    }
    xlog::logi("[%s]: vmt websocket down, reset!!!, now=%llu, m_nWsResetStamp=%llu, diff=%llu, last reset interval=%d",
               "VmtThread::loop", static_cast<unsigned long long>(now),
               static_cast<unsigned long long>(m_nWsResetStamp),
               static_cast<unsigned long long>(now - m_nWsResetStamp), static_cast<int>(interval));
    // Stamp and count change before the attempt, so a failure lengthens the next pause: from count
    // 0 the waits are 1, 3, 5, 7 and then 10 s.
    m_nWsResetStamp = now;
    ++m_nWsResetTimes;
    // The old client is closed before the new one connects; an ack from the UDP thread in between
    // finds no client and is not sent.
    replaceWebSocket(nullptr);
    WebSocketPtr fresh = connectWebSocket(url);
    if (fresh) {
        xlog::logi("[%s]: vmt websocket reset successfully, set m_nWsResetTimes = 0. m_nWsResetTimes=%d",
                   "VmtThread::loop", static_cast<int>(m_nWsResetTimes));
        m_nWsResetTimes = 0;
        // Set again so that pollWebSocket() notices the next loss.
        m_wsUp = true;
    }
    replaceWebSocket(std::move(fresh));
}

VmtThread::WebSocketPtr VmtThread::connectWebSocket(const std::string& url) {
    wsclient::WebSocket::Options options;
    options.connectTimeoutMs = m_settings.connectTimeoutMs;
    options.caFile = m_settings.caFile;
    // A null result means the connection failed, which both callers test for. The shared pointer
    // takes ownership, since the UDP thread and stop() may hold the client too.
    return WebSocketPtr(wsclient::WebSocket::fromUrl(url, options));
}

void VmtThread::pingUdpIfDue(uint64_t now) {
    // The first ping goes out as soon as UDP is enabled, with no interval before it.
    if (m_udpEnabled && (!m_udpPingSent || now >= m_lastUdpPing + kUdpPingIntervalMs)) {
        m_udpPingSent = true;
        m_lastUdpPing = now;
        ping_udp();
    }
}

void VmtThread::pausePass() {
    std::unique_lock<std::mutex> lock(m_waitMutex);
    // The predicate ends the pause at once on a stop, even one asked before the wait began.
    m_waitSignal.wait_for(lock, std::chrono::milliseconds(m_settings.passSleepMs), [this] { return m_stopping.load(); });
}

void VmtThread::endLoop() {
    xlog::logi("[%s]: vmt websocket quit loop.", "VmtThread::loop");
    // Goes first: destroying the socket joins its thread, so no UDP frame is being handled once
    // the websocket is gone and the stop is reported.
    m_udp.reset();
    replaceWebSocket(nullptr);
    {
        std::lock_guard<std::mutex> guard(m_waitMutex);
        // Changed under m_waitMutex, so that stopLocked() cannot miss the signal between its test
        // and its wait.
        m_running = false;
        m_stopped = true;
        m_waitSignal.notify_all();
    }
    xlog::logi("[%s]: vmt thread quit.", "VmtThread::loop");
}

// Hands out a counted copy, so the caller can use the client without holding the lock.
VmtThread::WebSocketPtr VmtThread::currentWebSocket() const {
    std::lock_guard<std::mutex> guard(m_wsMutex);
    return m_pWS;
}

void VmtThread::replaceWebSocket(WebSocketPtr ws) {
    {
        std::lock_guard<std::mutex> guard(m_wsMutex);
        // After the swap ws holds the old client. Another thread may still have a copy, so it is
        // closed explicitly and not left to the last owner.
        m_pWS.swap(ws);
    }
    // The old client closes outside the lock: its closing handshake may take a moment.
    if (ws) {
        ws->close();
    }
}

// The fields are written as JSON text, Base64-encoded and placed as a string in the outer frame's
// "data". lastName is the one field that differs: "tick" for pings, "event" for acknowledgements.
std::string VmtThread::clientFrame(const std::string& command, uint64_t mid, const char* lastName,
                                   uint64_t lastValue) const {
    Json::Value inner(Json::objectValue);
    inner["uid"] = Json::UInt64(m_uid);
    inner["dt"] = Json::Int(m_dt);
    inner["cookie"] = m_cookie;
    inner["device"] = m_device;
    inner["mid"] = Json::UInt64(mid);
    inner[lastName] = Json::UInt64(lastValue);
    Json::Value frame(Json::objectValue);
    frame["command"] = command;
    frame["data"] = Base64Helper::encode(JsonUtil::toString(inner));
    return JsonUtil::toString(frame);
}

void VmtThread::ping(wsclient::WebSocket& ws) {
    // The mid comes from the context at this moment, while UDP pings and acknowledgements use the
    // one given to start().
    ws.send(clientFrame("ping", m_context.snapshot().mid, "tick", m_wsPingTick));
    // Raised before the log line, so the first ping carries tick 0 and is logged as 1.
    ++m_wsPingTick;
    xlog::logi("[%s]: vmt websocket ping, command=%s, tick=%lld", "VmtThread::ping", "ping",
               static_cast<long long>(m_wsPingTick));
}

void VmtThread::ping_udp() {
    if (!m_udp) {
        return;
    }
    const std::string frame = clientFrame("ping", m_mid, "tick", m_udpPingTick);
    ++m_udpPingTick;
    m_udp->send(frame);
    // Logs ticks 1, 2, 3, 30, 60 and so on, as a line for every ping would flood the log.
    if (m_udpPingTick <= 3 || m_udpPingTick % 30 == 0) {
        xlog::logi("[%s]: vmt udp ping, command=%s, tick=%lld", "VmtThread::ping_udp", "ping",
                   static_cast<long long>(m_udpPingTick));
    }
}

// Also answers events that came over UDP, always through the websocket. While that is down nothing
// is sent, and a repeat of the event gets its acknowledgement later.
void VmtThread::ack(uint64_t eventId) {
    const WebSocketPtr ws = currentWebSocket();
    if (!ws) {
        xlog::logi("[%s]: vmt websocket ack, m_pWS==NULL", "VmtThread::ack");
        return;
    }
    ws->send(clientFrame("event_ack", m_mid, "event", eventId));
}

void VmtThread::handle_message(const std::string& text) {
    // Frames that arrive once a stop is asked are neither passed on nor acknowledged.
    if (m_stopped || m_stopping) {
        xlog::logi("[%s]: vmt thread is already stopped.", "VmtThread::handle_message");
        return;
    }
    const std::string shown = loggableFrame(text);
    xlog::logi("[%s]: vmt websocket message, data=%s", "VmtThread::handle_message", shown.c_str());
    const JsonUtil::MemberMap members = JsonUtil::fromString(text);
    const std::string command = JsonUtil::getJsonString(member(members, "command"));
    if (command.empty()) {
        xlog::loge("[%s]: vmt websocket, invalid message=%s", "VmtThread::handle_message", shown.c_str());
        return;
    }
    // Any other command has been logged above and needs no further action.
    if (command == "event") {
        handleEvent(JsonUtil::getJsonString(member(members, "data")));
    }
}

void VmtThread::handleEvent(const std::string& data) {
    const JsonUtil::MemberMap members = JsonUtil::fromString(Base64Helper::decode(data));
    // The sink gets this item by non-const reference and its id is read again for the
    // acknowledgement, so the sink must leave the id unchanged.
    VmtEventItem item;
    item.id = JsonUtil::getJsonUInt64(member(members, "id"));
    item.uid = JsonUtil::getJsonUInt64(member(members, "uid"));
    item.mid = JsonUtil::getJsonUInt64(member(members, "mid"));
    item.stamp = JsonUtil::getJsonUInt64(member(members, "stamp"));
    item.dt = JsonUtil::getJsonUInt32(member(members, "dt"));
    item.event = JsonUtil::getJsonUInt32(member(members, "event"));
    item.data = JsonUtil::getJsonString(member(members, "data"));
    item.device = JsonUtil::getJsonString(member(members, "device"));
    // The id is claimed before the sink runs, so a copy arriving over the other transport
    // meanwhile is only acknowledged. No lock is held during the call: two different events may
    // reach the sink at once, from the loop and the UDP thread.
    if (firstDelivery(item.id)) {
        m_events(item);
    } else {
        xlog::logi("[%s]: vmt websocket event already handled, id=%llu", "VmtThread::handle_message",
                   static_cast<unsigned long long>(item.id));
    }
    // Acknowledged whether or not it was passed on, so the server stops resending it.
    ack(item.id);
}

bool VmtThread::firstDelivery(uint64_t eventId) {
    // An id of 0 is not remembered, so such events are passed on every time.
    if (eventId == 0) {
        return true;
    }
    std::lock_guard<std::mutex> guard(m_eventMutex);
    // insert() reports false for an id already present. A repeat does not renew its place in
    // m_seenOrder, so ids are forgotten in order of first arrival.
    if (!m_seenEvents.insert(eventId).second) {
        return false;
    }
    m_seenOrder.push_back(eventId);
    // Set and queue hold the same ids: the 1025th new one pushes out the oldest from both, which
    // bounds the memory at 1024.
    if (m_seenOrder.size() > kRememberedEvents) {
        m_seenEvents.erase(m_seenOrder.front());
        m_seenOrder.pop_front();
    }
    return true;
}
