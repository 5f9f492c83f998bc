// Socketry: a small connection layer over POSIX sockets.
//
// A connection is created from a ConnAttr record, then connected, made to listen or bound. One
// thread started by SocketryStart waits on every socket with epoll and calls the handler named in
// the attributes with each event of its connection (connected, data, error, incoming connection).
//
// TCP connections carry whole packets: each one travels as a 4-byte big-endian length followed by
// that many bytes, and the receiving side checks the length before reading the packet. UDP
// connections carry one packet per datagram, unframed.
//
// Addresses are IPv4 in network byte order (as inet_addr gives them); ports are in host order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

// Starts the event thread; 0 on success (also when it runs already), -1 when it cannot start.
int SocketryStart();
// Closes every connection without further events and joins the event thread. Called from an
// event handler, the thread ends after that handler returns and is joined by the next start or
// stop, or at process exit.
void SocketryStop();

namespace Socketry {

class IEventHandler;

// Kinds of connection in ConnAttr::kind.
constexpr uint32_t kConnTcp = 1;
constexpr uint32_t kConnUdp = 2;

// Types of CNetEvent::type.
constexpr int32_t kEventConnected = 0;
constexpr int32_t kEventData = 1;
constexpr int32_t kEventError = 2;
constexpr int32_t kEventIncoming = 9;

// Largest packet a TCP connection carries; a longer length from a peer closes the connection.
constexpr uint32_t kMaxPacketLength = 1u << 20;

// An optional feature asked of a connection. Id 2 asks for an encrypted stream, which this layer
// does not provide: such a connection fails at connect instead of travelling in the clear.
struct ConnExtension {
    uint32_t id;
    uint32_t value;
};
constexpr uint32_t kExtensionEncrypt = 2;

struct ConnAttr {
    static constexpr int MAX_EXTENSIONS = 16;
    uint32_t kind;                             // kConnTcp or kConnUdp
    uint32_t reserved0;
    uint16_t reserved1;
    uint32_t peerIp;                           // peer of a connect; 0 when listening or unconnected
    uint16_t peerPort;
    IEventHandler* handler;                    // receives every event of the connection
    ConnExtension* extensions[MAX_EXTENSIONS]; // owned by the caller; null slots are free
};

struct CNetEvent {
    uint32_t connId;
    int32_t type;      // kEvent...
    uint16_t peerPort; // the sender of a datagram, else the connection's peer
    uint32_t peerIp;
};

// A packet: a malloc'd buffer owned by the record, freed with it.
struct Packet {
    uint64_t tag;      // handed through untouched; received packets carry their arrival time (steady ms)
    uint64_t capacity; // bytes of the buffer
    uint32_t len;      // bytes in use
    char* data;
    uint32_t mode;     // set to 3 by the constructors; kept for the record's layout

    Packet() : tag(0), capacity(0), len(0), data(nullptr), mode(3) {}
    // Takes ownership of a buffer obtained with malloc.
    Packet(char* buffer, uint64_t bufferCapacity)
        : tag(0), capacity(bufferCapacity), len(0), data(buffer), mode(3) {}
    Packet(const Packet& other) : Packet() { copyFrom(other); }
    ~Packet()
    {
        std::free(data);
        data = nullptr;
        capacity = 0;
        len = 0;
    }
    // Copies the bytes, not the pointer, so that both records can be destroyed.
    Packet& operator=(const Packet& other)
    {
        if (this != &other) {
            copyFrom(other);
        }
        return *this;
    }
    void reset() { len = 0; }

private:
    void copyFrom(const Packet& other)
    {
        char* copy = nullptr;
        if (other.capacity > 0) {
            copy = static_cast<char*>(std::malloc(other.capacity));
            if (copy == nullptr) {
                return; // keeps what it held: no half-copied record
            }
            if (other.len > 0) {
                std::memcpy(copy, other.data, other.len);
            }
        }
        std::free(data);
        tag = other.tag;
        capacity = other.capacity;
        len = other.len;
        data = copy;
        mode = other.mode;
    }
};

// Receives the events of a connection on the event thread. The handler of a data event owns the
// packet and releases it with PacketRelease.
class IEventHandler {
public:
    virtual ~IEventHandler() = default;
    virtual int OnEvent(const CNetEvent* event, Packet* packet) = 0;
};

// A new connection from the attributes (copied); 0 when the layer is not started or the
// attributes are unusable.
uint32_t ConnCreate(const ConnAttr* attr);
// Starts connecting; ip and port 0 take the peer from the attributes. The outcome arrives as a
// connected or an error event. 0 when started, -1 when refused (an error event follows too).
int ConnConnect(uint32_t connId, uint32_t ip, uint16_t port);
// Listens on the port (0: any free one, written back); 0 on success. A TCP connection then
// raises an incoming event per waiting peer; a UDP one raises data events.
int ConnListen(uint32_t connId, uint16_t& port);
// Takes the oldest waiting peer of a listening connection as a new connection whose events go to
// the handler; its id, or -1 when none waits.
int ConnAccept(uint32_t listenId, IEventHandler* handler);
// Binds a UDP connection to the port (0: any free one); the port bound, or 0 on failure.
int ConnBind(uint32_t connId, uint16_t port);
// Sends the packet (UDP: to ip and port when given, else to the connected peer); 0 when sent or
// queued, -1 otherwise. The packet stays the caller's.
int ConnSend(uint32_t connId, const Packet* packet, uint32_t ip, uint16_t port);
// Closes the connection. When it returns no event of it is being handled on another thread and
// none will follow. 0, or -1 for an unknown id.
int ConnClose(uint32_t connId);

Packet* PacketAlloc(const char* data, uint32_t len);
void PacketRelease(Packet* packet);

} // namespace Socketry
