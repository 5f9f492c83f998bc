/*
 * Checks the packet helpers and the connection calls through the public header, without exchanging
 * data with a peer. The packet tests change a source after it was copied, so a shared buffer would
 * show up in the copy. The connection test runs through one start and stop of the layer, and its
 * steps depend on that order: a refusal before the start, a live connection, then refusals after
 * its close and after the stop.
 */
#include <socketry/socketry.h>

#include <gtest/gtest.h>

#include <string>

TEST(SocketryPacket, AllocCopiesTheBytes)
{
    // The array is 9 bytes with its terminator but only 8 are passed, so the text check builds its
    // string from the length.
    char bytes[] = "datagram";
    Socketry::Packet* packet = Socketry::PacketAlloc(bytes, 8);
    bytes[0] = 'X';
    ASSERT_NE(packet, nullptr);
    EXPECT_EQ(packet->len, 8u);
    EXPECT_EQ(packet->capacity, 8u);
    EXPECT_EQ(packet->mode, 3u);
    EXPECT_EQ(std::string(packet->data, packet->len), "datagram");
    Socketry::PacketRelease(packet);
    Socketry::PacketRelease(nullptr);
}

// Each record owns its buffer, so a copy must not share it (both are freed).
TEST(SocketryPacket, CopiesOwnTheirBytes)
{
    Socketry::Packet* original = Socketry::PacketAlloc("abc", 3);
    original->tag = 77;
    Socketry::Packet assigned;
    assigned = *original;
    Socketry::Packet constructed(*original);
    original->data[0] = 'z';
    EXPECT_NE(assigned.data, original->data);
    EXPECT_EQ(std::string(assigned.data, assigned.len), "abc");
    EXPECT_EQ(std::string(constructed.data, constructed.len), "abc");
    EXPECT_EQ(assigned.tag, 77u);
    Socketry::PacketRelease(original);

    // Reset drops the length from 3 to 0 while the capacity stays 3.
    assigned.reset();
    EXPECT_EQ(assigned.len, 0u);
    EXPECT_EQ(assigned.capacity, 3u);
}

TEST(SocketryConnections, NeedTheLayerStartedAndAHandler)
{
    struct Quiet : Socketry::IEventHandler {
        int OnEvent(const Socketry::CNetEvent*, Socketry::Packet* packet) override
        {
            Socketry::PacketRelease(packet);
            return 0;
        }
    } handler;
    Socketry::ConnAttr attr{};
    attr.kind = Socketry::kConnTcp;
    attr.handler = &handler;
    EXPECT_EQ(Socketry::ConnCreate(&attr), 0u); // not started

    ASSERT_EQ(SocketryStart(), 0);
    EXPECT_EQ(SocketryStart(), 0); // already running
    attr.handler = nullptr;
    EXPECT_EQ(Socketry::ConnCreate(&attr), 0u);
    attr.handler = &handler;
    attr.kind = 7;
    EXPECT_EQ(Socketry::ConnCreate(&attr), 0u);
    attr.kind = Socketry::kConnTcp;
    const uint32_t connId = Socketry::ConnCreate(&attr);
    EXPECT_NE(connId, 0u);

    // Nothing is sent on a connection that is neither connecting nor connected.
    Socketry::Packet* packet = Socketry::PacketAlloc("x", 1);
    EXPECT_EQ(Socketry::ConnSend(connId, packet, 0, 0), -1);
    Socketry::PacketRelease(packet);
    EXPECT_EQ(Socketry::ConnAccept(connId, &handler), -1);
    EXPECT_EQ(Socketry::ConnClose(connId), 0);
    EXPECT_EQ(Socketry::ConnClose(connId), -1);
    SocketryStop();
    SocketryStop();
    // The attributes are valid here, so the 0 comes from the stopped layer alone.
    EXPECT_EQ(Socketry::ConnCreate(&attr), 0u);
}
