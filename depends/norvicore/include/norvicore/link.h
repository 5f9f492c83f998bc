// Links: the base library's handles on Socketry connections.
//
// A link is a TCP or UDP connection to a peer, a listening connection, or an unconnected UDP
// endpoint. It creates, connects, listens, accepts, binds, sends and closes through Socketry, keeps
// a small status and forwards each event to an IProtoLinkHandler. Socketry is started when the
// first link is made and stopped when the last one goes.
//
// The handler's callbacks run on Socketry's event thread. A handler must not destroy the link
// whose callback it is running; a class derived from ProtoLink calls close() in its own destructor
// so that no callback runs into its already destroyed part.
//
// IPv4 addresses are in network byte order (as inet_addr gives them); ports are in host order.
#pragma once

#include <socketry/socketry.h>

#include <atomic>
#include <cstdint>

class IProtoLinkHandler {
public:
    virtual void onConnected(uint32_t connId) = 0;
    virtual void onAccept() = 0;
    // The link closes the connection when this returns.
    virtual void onError(uint32_t connId) = 0;
    // The data belongs to the packet and is valid only during the call.
    virtual int onData(uint64_t tag, const char* data, uint32_t len, uint32_t connId, uint32_t ip,
                       uint16_t port) = 0;
    // Never called by the links themselves.
    virtual void onTimer(int id) = 0;

protected:
    ~IProtoLinkHandler() = default;
};

class ProtoLinkBase {
public:
    ProtoLinkBase();
    virtual ~ProtoLinkBase();
    ProtoLinkBase(const ProtoLinkBase&) = delete;
    ProtoLinkBase& operator=(const ProtoLinkBase&) = delete;

    // Live links of the process; Socketry runs while it is above 0.
    static int s_nLinks;

protected:
    std::atomic<uint32_t> m_nConnId{0};
};

// One Socketry connection of a link.
class ProtoLinkImp : public Socketry::IEventHandler, public ProtoLinkBase {
public:
    enum Kind : uint32_t { kTcp = 0, kUdp = 1 };
    enum Status : uint32_t {
        kStatusMade = 0,
        kStatusConnecting = 1,
        kStatusConnected = 3,
        kStatusClosed = 6,
        kStatusFailed = 7, // only while the handler's onError runs
    };

    ProtoLinkImp(IProtoLinkHandler* handler, uint32_t kind, bool encrypt);
    ~ProtoLinkImp() override;

    // True whatever happens next: the outcome arrives as onConnected or onError.
    bool connect(uint32_t ip, uint16_t port);
    // Listens on port (0: any free one; the port taken is written back).
    bool listen(uint16_t& port);
    // Takes a waiting peer of this listening link as a new connected link for the handler, or
    // null. Called from the handler's onAccept, on the event thread.
    ProtoLinkImp* accept(IProtoLinkHandler* handler);
    void init_accept(uint32_t connId, uint32_t ip, uint16_t port);
    void send(const char* data, uint32_t len, uint32_t ip, uint16_t port);
    void close();

    uint32_t getConnId() const { return m_nConnId.load(); }
    uint32_t getStatus() const { return m_nStatus.load(); }
    uint32_t getBytesSent() const { return m_nBytesSent.load(); }
    uint32_t getBytesReceived() const { return m_nBytesReceived.load(); }

    int OnEvent(const Socketry::CNetEvent* event, Socketry::Packet* packet) override;
    void onConnected(uint32_t connId);
    void onAccept();
    void onError(uint32_t connId);
    void onKeepAlive() {}
    void onTimer(int id);

private:
    void makeAttributes(uint32_t ip, uint16_t port);
    void releaseAttributes();
    void closeConnection();

    std::atomic<IProtoLinkHandler*> m_pHandler;
    Socketry::ConnAttr* m_pAttr = nullptr;
    uint32_t m_nKind;
    std::atomic<uint32_t> m_nIp{0};
    std::atomic<uint16_t> m_nPort{0};
    bool m_bEncrypt;
    std::atomic<uint32_t> m_nStatus{kStatusMade};
    std::atomic<uint32_t> m_nBytesSent{0};
    std::atomic<uint32_t> m_nBytesReceived{0};
};

// An unconnected UDP endpoint: sends to any address, hears whoever answers.
class ProtoUdpLinkImp : public Socketry::IEventHandler, public ProtoLinkBase {
public:
    explicit ProtoUdpLinkImp(IProtoLinkHandler* handler);
    ~ProtoUdpLinkImp() override;

    // The port bound (0: any free one), or 0 when binding failed.
    int bind(uint16_t port);
    void send(const char* data, uint32_t len, uint32_t ip, uint16_t port);
    void close();
    uint32_t getConnId() const { return m_nConnId.load(); }

    int OnEvent(const Socketry::CNetEvent* event, Socketry::Packet* packet) override;

private:
    std::atomic<IProtoLinkHandler*> m_pHandler;
    Socketry::ConnAttr* m_pAttr = nullptr;
    uint16_t m_nPort = 0;
};

// A connection to one peer with the application's callbacks; still abstract.
class ProtoLink : public IProtoLinkHandler {
public:
    ProtoLink(uint32_t kind, bool encrypt);
    virtual ~ProtoLink();
    ProtoLink(const ProtoLink&) = delete;
    ProtoLink& operator=(const ProtoLink&) = delete;

    virtual bool connect(uint32_t ip, uint16_t port);
    virtual void send(const char* data, uint32_t len, uint32_t ip = 0, uint16_t port = 0);
    virtual void close();
    bool isConnected() const;
    bool isConnecting() const;

private:
    ProtoLinkImp* m_pImp;
};

class ProtoTcpLink : public ProtoLink {
public:
    explicit ProtoTcpLink(bool encrypt = false) : ProtoLink(ProtoLinkImp::kTcp, encrypt) {}
};

class ProtoUdpLink : public ProtoLink {
public:
    explicit ProtoUdpLink(bool encrypt = false) : ProtoLink(ProtoLinkImp::kUdp, encrypt) {}
};
