/*
 * Wraps Socketry connections as links that report to an IProtoLinkHandler. A ProtoLink owns a
 * ProtoLinkImp and is its handler; the ProtoLinkImp creates the connection with itself as event
 * receiver, and OnEvent turns each event into a status change, a handler call or both.
 * ProtoUdpLinkImp is the simpler datagram form, which passes on data only. ProtoLinkBase counts
 * its live objects to start and stop Socketry. Connection ids are swapped to 0 when given up, and
 * 0 stands for no connection.
 */
#include <norvicore/link.h>

#include <journal/xlog.h>

#include <mutex>

namespace {

// Guards s_nLinks together with the start and stop of Socketry.
std::mutex& linkCountLock()
{
    // Built at first use, so a link constructed during static initialisation already finds a
    // working lock.
    static std::mutex lock;
    return lock;
}

// The caller owns the result and must free it with deleteAttributes, which also frees the
// extension.
Socketry::ConnAttr* newAttributes(uint32_t kind, uint32_t ip, uint16_t port,
                                  Socketry::IEventHandler* handler, bool encrypt)
{
    // The empty braces leave the unused extension slots null, which lets deleteAttributes run over
    // all of them.
    auto* attr = new Socketry::ConnAttr{};
    attr->kind = kind;
    attr->peerIp = ip;
    attr->peerPort = port;
    attr->handler = handler;
    if (encrypt) {
        attr->extensions[0] = new Socketry::ConnExtension{Socketry::kExtensionEncrypt, 3};
    }
    return attr;
}

void deleteAttributes(Socketry::ConnAttr* attr)
{
    if (attr == nullptr) {
        return;
    }
    for (Socketry::ConnExtension*& extension : attr->extensions) {
        delete extension;
        extension = nullptr;
    }
    delete attr;
}

uint32_t socketryKind(uint32_t linkKind)
{
    // Every kind other than kUdp is treated as TCP.
    return linkKind == ProtoLinkImp::kUdp ? Socketry::kConnUdp : Socketry::kConnTcp;
}

// Hands a data event to the handler and releases the packet; the handler's result is the event's.
int handOver(IProtoLinkHandler* handler, const Socketry::CNetEvent& event, Socketry::Packet* packet,
             uint32_t connId)
{
    int result = 0;
    if (handler != nullptr) {
        result = handler->onData(packet->tag, packet->data, packet->len, connId, event.peerIp,
                                 event.peerPort);
    }
    // Released as soon as onData returns, with or without a handler, so a handler must copy the
    // bytes it wants to keep.
    Socketry::PacketRelease(packet);
    return result;
}

} // namespace

// ---- ProtoLinkBase ----

int ProtoLinkBase::s_nLinks = 0;

ProtoLinkBase::ProtoLinkBase()
{
    std::lock_guard<std::mutex> lock(linkCountLock());
    // Socketry is started while the lock is held, so a second link built at the same time cannot
    // go on before the start has finished.
    if (s_nLinks == 0) {
        xlog::logi("[%s]: Socketry::SocketryStart, s_nLinks=%d", "ProtoLinkBase::ProtoLinkBase", 0);
        SocketryStart();
    }
    ++s_nLinks;
}

ProtoLinkBase::~ProtoLinkBase()
{
    std::lock_guard<std::mutex> lock(linkCountLock());
    // Only the last link stops Socketry, and the lock keeps a new link from starting it in the
    // middle of the stop.
    if (--s_nLinks == 0) {
        xlog::logi("[%s]: Socketry::SocketryStop. s_nLinks=%d", "ProtoLinkBase::~ProtoLinkBase", 0);
        SocketryStop();
    }
}

// ---- ProtoLinkImp ----

ProtoLinkImp::ProtoLinkImp(IProtoLinkHandler* handler, uint32_t kind, bool encrypt)
    : m_pHandler(handler), m_nKind(kind), m_bEncrypt(encrypt)
{
}

ProtoLinkImp::~ProtoLinkImp()
{
    xlog::logi("[%s]: dealloc", "ProtoLinkImp::~ProtoLinkImp");
    m_pHandler = nullptr; // an event already under way must not reach a dying owner
    close();              // returns only when no event of the connection is being handled
    // Freed only after the close, because the connection was created from these attributes and
    // they name this object as the event receiver.
    releaseAttributes();
}

void ProtoLinkImp::makeAttributes(uint32_t ip, uint16_t port)
{
    // Frees the set of an earlier connection; connect closes that connection before it comes here.
    releaseAttributes();
    m_pAttr = newAttributes(socketryKind(m_nKind), ip, port, this, m_bEncrypt);
}

void ProtoLinkImp::releaseAttributes()
{
    deleteAttributes(m_pAttr);
    m_pAttr = nullptr;
}

// True means that an attempt is under way or the link is already connected. The outcome of the
// attempt comes later through OnEvent, as a connected or an error event.
bool ProtoLinkImp::connect(uint32_t ip, uint16_t port)
{
    if (m_nStatus == kStatusConnected) {
        xlog::logw("[%s]:  already connected! ignore... connid=%u", "ProtoLinkImp::connect",
                   m_nConnId.load());
        return true;
    }
    // A connect while connecting replaces the earlier attempt, which is closed rather than left
    // to run on without an owner.
    const uint32_t earlier = m_nConnId.exchange(0);
    if (earlier != 0) {
        Socketry::ConnClose(earlier);
    }
    m_nIp = ip;
    m_nPort = port;
    makeAttributes(ip, port);
    // Set before ConnConnect, as is the id below: the connected event may arrive on another thread
    // at once, and onConnected compares its id with m_nConnId. Setting the status afterwards could
    // overwrite kStatusConnected.
    m_nStatus = kStatusConnecting;
    m_nConnId = Socketry::ConnCreate(m_pAttr);
    Socketry::ConnConnect(m_nConnId, 0, 0);
    xlog::logi("[%s]:  isEncrypto:%d connid=%u", "ProtoLinkImp::connect", m_bEncrypt ? 1 : 0,
               m_nConnId.load());
    return true;
}

bool ProtoLinkImp::listen(uint16_t& port)
{
    // A listening connection has no peer, hence address and port 0.
    makeAttributes(0, 0);
    m_nConnId = Socketry::ConnCreate(m_pAttr);
    xlog::logi("[%s]:  connid=%u port=%u", "ProtoLinkImp::listen", m_nConnId.load(), port);
    return Socketry::ConnListen(m_nConnId, port) == 0;
}

// Takes a waiting connection from this listening link, normally after the handler's onAccept. The
// caller owns the returned link; null means that nothing could be accepted.
ProtoLinkImp* ProtoLinkImp::accept(IProtoLinkHandler* handler)
{
    auto* link = new ProtoLinkImp(handler, m_nKind, false);
    const int result = Socketry::ConnAccept(m_nConnId, link);
    // A positive result is the new connection's id. On failure the new link still has id 0, so
    // deleting it closes no connection.
    if (result <= 0) {
        xlog::loge("[%s]:  accept fail with error=%d connid=%u", "ProtoLinkImp::accept", result,
                   m_nConnId.load());
        delete link;
        return nullptr;
    }
    // An accepted connection is already up, so the link becomes connected here without waiting for
    // an event.
    link->init_accept(static_cast<uint32_t>(result), 0, 0);
    return link;
}

void ProtoLinkImp::init_accept(uint32_t connId, uint32_t ip, uint16_t port)
{
    m_nConnId = connId;
    m_nIp = ip;
    m_nPort = port;
    m_nStatus = kStatusConnected;
}

void ProtoLinkImp::send(const char* data, uint32_t len, uint32_t ip, uint16_t port)
{
    // Counts the bytes handed to send, whether or not they go out.
    m_nBytesSent += len;
    Socketry::Packet* packet = Socketry::PacketAlloc(data, len);
    if (packet == nullptr) {
        return;
    }
    Socketry::ConnSend(m_nConnId, packet, ip, port);
    // Gives up this function's own hold on the packet, whatever came of ConnSend.
    Socketry::PacketRelease(packet);
}

void ProtoLinkImp::close()
{
    // Set first, so that isConnected already says no while the connection is being closed.
    m_nStatus = kStatusClosed;
    closeConnection();
}

void ProtoLinkImp::closeConnection()
{
    // The exchange hands the id to one caller only; when close and the destructor both come here,
    // the second gets 0 and closes nothing.
    const uint32_t connId = m_nConnId.exchange(0);
    if (connId != 0) {
        Socketry::ConnClose(connId);
    }
    xlog::logi("[%s]:  connid=%u", "ProtoLinkImp::close", connId);
}

// Receives the connection's events from Socketry. For data events the return value is the
// handler's result, otherwise it is 0.
int ProtoLinkImp::OnEvent(const Socketry::CNetEvent* event, Socketry::Packet* packet)
{
    switch (event->type) {
    case Socketry::kEventConnected:
        onConnected(event->connId);
        return 0;
    case Socketry::kEventData:
        if (packet == nullptr) {
            return 0;
        }
        m_nBytesReceived += packet->len;
        return handOver(m_pHandler, *event, packet, m_nConnId);
    case Socketry::kEventError:
        xlog::logi("ProtoLinkImp::OnEvent handle error connect id = %d", static_cast<int>(event->connId));
        onError(event->connId);
        return 0;
    case Socketry::kEventIncoming:
        onAccept();
        return 0;
    default:
        Socketry::PacketRelease(packet);
        return 0;
    }
}

void ProtoLinkImp::onConnected(uint32_t connId)
{
    // Events of a replaced connection can still arrive. If connect gave up id 5 for id 6, a late
    // event for 5 must not mark the link as connected.
    if (connId != m_nConnId) {
        xlog::logw("[%s]: different conn! ignore it. connid=%u cur_connid=%u",
                   "ProtoLinkImp::onConnected", connId, m_nConnId.load());
        return;
    }
    m_nStatus = kStatusConnected;
    xlog::logi("[%s]:  connid=%u", "ProtoLinkImp::onConnected", connId);
    // Read once into a local, so the destructor setting m_pHandler to null cannot come between the
    // test and the call.
    if (IProtoLinkHandler* handler = m_pHandler) {
        handler->onConnected(connId);
    }
}

void ProtoLinkImp::onAccept()
{
    xlog::logi("[%s]:  connid=%u", "ProtoLinkImp::onAccept", m_nConnId.load());
    if (IProtoLinkHandler* handler = m_pHandler) {
        handler->onAccept();
    }
}

void ProtoLinkImp::onError(uint32_t connId)
{
    if (connId != m_nConnId) {
        xlog::logw("[%s]: different conn! ignore it. connid=%u cur_connid=%u", "ProtoLinkImp::onError",
                   connId, m_nConnId.load());
        return;
    }
    // The handler sees kStatusFailed during onError; the status becomes kStatusClosed only
    // afterwards, and only if the handler has not connected again.
    m_nStatus = kStatusFailed;
    xlog::logi("[%s]:  connid=%u", "ProtoLinkImp::onError", connId);
    if (IProtoLinkHandler* handler = m_pHandler) {
        handler->onError(connId);
    }
    // Only the failed connection is closed: a handler that connected again from onError keeps
    // its new connection and status. The id is given up last: once it is 0 a destructor on
    // another thread no longer waits for this event, so nothing of this object may be touched
    // after that.
    if (m_nConnId == connId) {
        m_nStatus = kStatusClosed;
    }
    uint32_t failed = connId;
    // Clears the id only if it is still the failed one: when 5 failed and the handler has
    // connected as 6, the 6 stays. A mismatch writes the current id into the first argument, hence
    // the copy, while ConnClose uses connId.
    m_nConnId.compare_exchange_strong(failed, 0);
    Socketry::ConnClose(connId);
    xlog::logi("[%s]:  connid=%u", "ProtoLinkImp::close", connId);
}

void ProtoLinkImp::onTimer(int id)
{
    xlog::logi("ProtoLinkImp::onTimer, id = %d", id);
}

// ---- ProtoUdpLinkImp ----

ProtoUdpLinkImp::ProtoUdpLinkImp(IProtoLinkHandler* handler) : m_pHandler(handler)
{
    m_pAttr = newAttributes(Socketry::kConnUdp, 0, 0, this, false);
    // The connection exists from construction on, with no fixed peer, so bind and send can use its
    // id at once.
    m_nConnId = Socketry::ConnCreate(m_pAttr);
    xlog::logi("[%s]:  connid=%u", "ProtoUdpLinkImp::ProtoUdpLinkImp", m_nConnId.load());
}

ProtoUdpLinkImp::~ProtoUdpLinkImp()
{
    // Same order as in ProtoLinkImp: first no more calls to the handler, then the close, and the
    // attributes last.
    m_pHandler = nullptr;
    const uint32_t connId = m_nConnId.exchange(0);
    if (connId != 0) {
        Socketry::ConnClose(connId);
    }
    xlog::logi("[%s]:  connid=%u", "ProtoUdpLinkImp::~ProtoUdpLinkImp", connId);
    deleteAttributes(m_pAttr);
}

int ProtoUdpLinkImp::bind(uint16_t port)
{
    // Keeps the port that ConnBind returns, cut to 16 bits, rather than the one asked for.
    m_nPort = static_cast<uint16_t>(Socketry::ConnBind(m_nConnId, port));
    return m_nPort;
}

void ProtoUdpLinkImp::send(const char* data, uint32_t len, uint32_t ip, uint16_t port)
{
    Socketry::Packet* packet = Socketry::PacketAlloc(data, len);
    if (packet == nullptr) {
        return;
    }
    // The connection was made without a peer, so each datagram carries its own destination.
    Socketry::ConnSend(m_nConnId, packet, ip, port);
    Socketry::PacketRelease(packet);
}

void ProtoUdpLinkImp::close()
{
    // Leaves 0 behind, so a second close or the destructor does not close the connection again.
    const uint32_t connId = m_nConnId.exchange(0);
    if (connId != 0) {
        Socketry::ConnClose(connId);
    }
    xlog::logi("[%s]:  connid=%u", "ProtoUdpLinkImp::close", connId);
}

int ProtoUdpLinkImp::OnEvent(const Socketry::CNetEvent* event, Socketry::Packet* packet)
{
    // Events other than data do not reach the handler; a packet that comes with one is released
    // here, while handOver releases those of data events.
    if (event->type != Socketry::kEventData || packet == nullptr) {
        Socketry::PacketRelease(packet);
        return 0;
    }
    return handOver(m_pHandler, *event, packet, m_nConnId);
}

// ---- ProtoLink ----

ProtoLink::ProtoLink(uint32_t kind, bool encrypt) : m_pImp(new ProtoLinkImp(this, kind, encrypt)) {}

ProtoLink::~ProtoLink()
{
    // Closes the connection and waits for an event still being handled, so none can reach this
    // object through the ProtoLinkImp afterwards.
    delete m_pImp;
}

bool ProtoLink::connect(uint32_t ip, uint16_t port)
{
    return m_pImp->connect(ip, port);
}

void ProtoLink::send(const char* data, uint32_t len, uint32_t ip, uint16_t port)
{
    m_pImp->send(data, len, ip, port);
}

void ProtoLink::close()
{
    m_pImp->close();
}

bool ProtoLink::isConnected() const
{
    // Still false right after connect has returned true, since the status changes only with the
    // connected event; until then isConnecting is true. After a failure or a close both are false.
    return m_pImp->getStatus() == ProtoLinkImp::kStatusConnected;
}

bool ProtoLink::isConnecting() const
{
    return m_pImp->getStatus() == ProtoLinkImp::kStatusConnecting;
}
