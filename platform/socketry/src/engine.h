// The process-wide connection engine behind the Socketry functions.
#pragma once

#include <socketry/socketry.h>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

namespace Socketry {

class Engine {
public:
    static Engine& instance();
    ~Engine();

    int start();
    void stop();

    uint32_t create(const ConnAttr& attr);
    int connect(uint32_t connId, uint32_t ip, uint16_t port);
    int listen(uint32_t connId, uint16_t& port);
    int accept(uint32_t listenId, IEventHandler* handler);
    int bind(uint32_t connId, uint16_t port);
    int send(uint32_t connId, const Packet& packet, uint32_t ip, uint16_t port);
    int close(uint32_t connId);

private:
    enum class State { Idle, Connecting, Connected, Listening, Failed };

    struct Waiting {
        int fd;
        uint32_t ip;
        uint16_t port;
    };

    struct Conn {
        uint32_t id = 0;
        uint32_t kind = 0;
        IEventHandler* handler = nullptr;
        int fd = -1;
        State state = State::Idle;
        bool encrypted = false;
        bool closed = false; // closed by its owner: nothing more is delivered
        uint32_t peerIp = 0;
        uint16_t peerPort = 0;
        std::string input;   // TCP bytes not yet forming a whole packet
        std::string output;  // TCP bytes the socket has not taken yet
        std::deque<Waiting> waiting; // listening TCP: peers accepted by the kernel, not yet taken
    };

    struct Delivery {
        std::shared_ptr<Conn> conn;
        CNetEvent event;
        Packet* packet;
    };

    Engine() = default;

    void loop();
    void shutDownLocked();
    void deliver(std::vector<Delivery>& batch);
    bool onLoopThread() const;
    void wake();

    std::shared_ptr<Conn> findLocked(uint32_t connId);
    uint32_t nextIdLocked();
    void raise(const std::shared_ptr<Conn>& conn, int32_t type, Packet* packet = nullptr,
               uint32_t ip = 0, uint16_t port = 0);
    void fail(const std::shared_ptr<Conn>& conn, const char* reason);
    void watch(Conn& conn, uint32_t events, bool added);
    void forget(Conn& conn);

    void handleIo(const std::shared_ptr<Conn>& conn, uint32_t events);
    void acceptWaiting(const std::shared_ptr<Conn>& conn);
    void finishConnect(const std::shared_ptr<Conn>& conn);
    void readStream(const std::shared_ptr<Conn>& conn);
    bool takePackets(const std::shared_ptr<Conn>& conn);
    void readDatagrams(const std::shared_ptr<Conn>& conn);
    bool flushOutput(const std::shared_ptr<Conn>& conn);

    std::mutex m_mutex;
    std::condition_variable m_handled;
    std::unordered_map<uint32_t, std::shared_ptr<Conn>> m_conns;
    std::deque<Delivery> m_events; // raised under the lock, handed to handlers by the loop
    uint32_t m_nextId = 1;
    int m_epoll = -1;
    int m_wake = -1;
    std::thread m_thread;
    std::thread::id m_loopId;
    bool m_running = false;
    bool m_stopping = false;
    uint32_t m_handling = 0; // connection whose event a handler is running, 0 when none
};

} // namespace Socketry
