// The exported Socketry functions: thin entries into the process-wide engine.
#include <socketry/socketry.h>

#include "engine.h"

#include <cstddef>

namespace Socketry {

// The record layouts are fixed: callers fill them field by field at these offsets.
static_assert(sizeof(void*) == 8, "the Socketry records are laid out for 64-bit pointers");
// Checked at compile time because a shifted field would make callers write to the wrong place. In
// ConnAttr the 2-byte reserved1 at 8 is padded so that peerIp lands at 12, and handler at 24 is
// followed by sixteen 8-byte slots from 32, which gives 32 + 128 = 160.
static_assert(offsetof(ConnAttr, peerIp) == 12 && offsetof(ConnAttr, peerPort) == 16 &&
                  offsetof(ConnAttr, handler) == 24 && offsetof(ConnAttr, extensions) == 32 &&
                  sizeof(ConnAttr) == 160,
              "ConnAttr layout");
static_assert(offsetof(CNetEvent, type) == 4 && offsetof(CNetEvent, peerPort) == 8 &&
                  offsetof(CNetEvent, peerIp) == 12 && sizeof(CNetEvent) == 16,
              "CNetEvent layout");
static_assert(offsetof(Packet, capacity) == 8 && offsetof(Packet, len) == 16 &&
                  offsetof(Packet, data) == 24 && offsetof(Packet, mode) == 32,
              "Packet layout");

uint32_t ConnCreate(const ConnAttr* attr)
{
    return attr == nullptr ? 0 : Engine::instance().create(*attr);
}

int ConnConnect(uint32_t connId, uint32_t ip, uint16_t port)
{
    return Engine::instance().connect(connId, ip, port);
}

int ConnListen(uint32_t connId, uint16_t& port)
{
    return Engine::instance().listen(connId, port);
}

int ConnAccept(uint32_t listenId, IEventHandler* handler)
{
    return Engine::instance().accept(listenId, handler);
}

int ConnBind(uint32_t connId, uint16_t port)
{
    return Engine::instance().bind(connId, port);
}

int ConnSend(uint32_t connId, const Packet* packet, uint32_t ip, uint16_t port)
{
    // The engine takes the packet by reference, so null has to be turned away here.
    return packet == nullptr ? -1 : Engine::instance().send(connId, *packet, ip, port);
}

int ConnClose(uint32_t connId)
{
    return Engine::instance().close(connId);
}

// Builds a packet with its own copy of the bytes. A null data gives len zero bytes, a len of 0
// gives a packet without a buffer, and null comes back when the buffer cannot be allocated.
Packet* PacketAlloc(const char* data, uint32_t len)
{
    char* buffer = nullptr;
    if (len > 0) {
        // It has to come from malloc, because the Packet destructor releases it with free.
        buffer = static_cast<char*>(std::malloc(len));
        if (buffer == nullptr) {
            return nullptr;
        }
        if (data != nullptr) {
            std::memcpy(buffer, data, len);
        } else {
            std::memset(buffer, 0, len);
        }
    }
    Packet* packet = new Packet(buffer, len);
    // The constructor sets only the capacity and leaves len at 0.
    packet->len = len;
    return packet;
}

void PacketRelease(Packet* packet)
{
    delete packet;
}

} // namespace Socketry

int SocketryStart()
{
    return Socketry::Engine::instance().start();
}

void SocketryStop()
{
    Socketry::Engine::instance().stop();
}
