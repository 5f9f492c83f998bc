// The websocket side of the room-event channel.
//
// VmtThread owns one meeting's event channel: a loop thread that connects to the websocket
// "ws://" + websocket host + "/api/v1/vmt/ws", polls it, sends a ping frame every 10 s,
// acknowledges every event and reconnects after 1, 3, 5, 7 and then every 10 s while the
// connection is down; and, inside the loop, the UDP socket (VmtSocket) whose UDP ping goes out
// every second while enableUdp(true) holds. Frames of both channels go through handle_message,
// which hands each event once to the event sink, the manager's handleWSEvent (repeated ids are
// acknowledged, not passed on again). Intervals read the monotonic clock.
//
// The manager drives it: start() after a successful create or join (it stops a running loop
// first), stop() at leave and before the manager goes away. stop() sets a flag, wakes the loop
// and joins its thread. Called from the event sink, stop() only asks the loop to end (the next
// start, stop or the destructor joins it), and start() is refused.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_set>

#include <roomkit/roomkit.h>

#include "vmt_event_channel.h"

class VmtContext;
class VmtSocket;

namespace wsclient {
class WebSocket;
}

struct VmtChannelSettings {
    std::string websocketScheme = "wss";  // "wss", or "ws" where a setting asks for plain TCP
    std::string websocketHost;  // host[:port]; empty: the meeting's server address given at start
    int pollMs = 1000;          // longest wait of one websocket poll
    int passSleepMs = 50;       // pause between two passes of the loop
    int connectTimeoutMs = 5000;
    std::string caFile;  // CAs trusted beside the system's for "wss"; empty: none
};

class VmtThread : public VmtEventChannel {
public:
    // Called on the loop thread (websocket) or the UDP socket thread; the item lives for the call.
    using EventSink = std::function<void(VmtEventItem&)>;

    static constexpr const char* kWsPath = "/api/v1/vmt/ws";
    static constexpr uint64_t kPingIntervalMs = 10000;
    static constexpr uint64_t kUdpPingIntervalMs = 1000;
    static constexpr uint16_t kDefaultUdpPort = 8090;
    static constexpr std::size_t kRememberedEvents = 1024;
    static constexpr int kStopWaitMs = 10000;

    VmtThread(VmtContext& context, EventSink events, VmtChannelSettings settings = VmtChannelSettings());
    ~VmtThread() override;
    VmtThread(const VmtThread&) = delete;
    VmtThread& operator=(const VmtThread&) = delete;

    // target.server: "host" or "host:port" of the meeting's room server; the host part also
    // names the UDP endpoint, whose port stays as before when none is given.
    void start(const VmtChannelTarget& target) override;
    void stop() override;
    void enableUdp(bool enable) override;
    bool udpEnabled() const override { return m_udpEnabled; }
    // The frame handler of both channels.
    void handle_message(const std::string& text);

    bool running() const { return m_running; }
    std::string udpHost() const;
    uint16_t udpPort() const;

    // Pause before the next reconnect, by the number of attempts since the last success.
    static uint32_t getResetInterval(uint32_t resetTimes);

private:
    using WebSocketPtr = std::shared_ptr<wsclient::WebSocket>;

    void loop();
    void pollWebSocket(const WebSocketPtr& ws, uint64_t now);
    void reconnectIfDue(uint64_t now, const std::string& url);
    WebSocketPtr connectWebSocket(const std::string& url);
    void pingUdpIfDue(uint64_t now);
    void pausePass();
    void endLoop();
    void stopLocked();
    void joinLoop();
    void wakeLoop();

    void ping(wsclient::WebSocket& ws);
    void ping_udp();
    void ack(uint64_t eventId);
    void handleEvent(const std::string& data);
    bool firstDelivery(uint64_t eventId);
    std::string clientFrame(const std::string& command, uint64_t mid, const char* lastName, uint64_t lastValue) const;

    WebSocketPtr currentWebSocket() const;
    void replaceWebSocket(WebSocketPtr ws);

    VmtContext& m_context;
    const EventSink m_events;
    const VmtChannelSettings m_settings;

    std::mutex m_controlMutex;  // serialises start and stop
    std::thread m_thread;

    std::atomic<bool> m_running{false};
    std::atomic<bool> m_stopping{false};
    std::atomic<bool> m_stopped{false};
    std::atomic<bool> m_udpEnabled{false};
    std::mutex m_waitMutex;
    std::condition_variable m_waitSignal;  // wakes the loop's pause and the stop's wait

    mutable std::mutex m_wsMutex;
    WebSocketPtr m_pWS;  // guarded by m_wsMutex; none while down
    std::unique_ptr<VmtSocket> m_udp;  // the loop thread's

    // Written by start before the loop thread begins, read by it and by the UDP thread.
    uint64_t m_mid = 0;
    uint64_t m_uid = 0;
    int32_t m_dt = 0;
    std::string m_cookie;
    std::string m_device;
    std::string m_server;
    std::string m_udpHost;
    uint16_t m_udpPort = kDefaultUdpPort;

    // The loop thread's.
    uint32_t m_wsPingTick = 0;
    bool m_wsPingSent = false;
    uint64_t m_lastWsPing = 0;
    uint32_t m_udpPingTick = 0;
    bool m_udpPingSent = false;
    uint64_t m_lastUdpPing = 0;
    bool m_wsUp = false;
    uint64_t m_nWsResetStamp = 0;
    uint32_t m_nWsResetTimes = 0;

    std::mutex m_eventMutex;
    std::unordered_set<uint64_t> m_seenEvents;  // guarded by m_eventMutex
    std::deque<uint64_t> m_seenOrder;           // guarded by m_eventMutex, oldest first
};
