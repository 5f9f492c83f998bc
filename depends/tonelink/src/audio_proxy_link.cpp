/*
 * Runs the connection to the audio proxy as a small state machine on the worker, fed by callbacks
 * from the socket thread. A socket that comes up arms the keep-alive there; an error closes the
 * link and arms the next attempt. Outgoing frames are numbered, sent, offered to the peer path and
 * then cached for resend requests, while incoming ones pass the loss check at once and reach the
 * owner through the worker. The threads share state under several small locks, and no method here
 * takes one of these while holding another. Set the session and key before connecting, because
 * requests carry whatever is set at that moment.
 */
#include "audio_proxy_link.h"

#include <journal/xlog.h>
#include <norvicore/clock.h>
#include <norvicore/proto_my_info.h>
#include <norvicore/proto_task.h>
#include <norvicore/text_util.h>
#include <norvicore/worker.h>

#include <utility>

namespace tonelink {

using namespace protocol::audio;

namespace {

// Indexed by the attempts made since the link last worked. A link that had been receiving has
// count 0 and retries after 50 ms; if attempts 1 and 2 then fail, the waits are 1000 and 3000 ms.
// A count of 3 has no entry, so kMaxReconnects must not exceed the length of this table.
constexpr uint32_t kReconnectLadderMs[] = {50, 1000, 3000};

// A task that runs a step of the link on the worker while the link still exists.
template <class Body>
class LinkTask : public ProtoTask {
public:
    LinkTask(const char* name, std::weak_ptr<TonelinkProxyLink> link, Body body)
        : ProtoTask(name), m_link(std::move(link)), m_body(std::move(body)) {}
    void run() override {
        // The locked pointer keeps the link alive until the step has returned.
        if (std::shared_ptr<TonelinkProxyLink> link = m_link.lock())
            m_body(*link);
    }

private:
    std::weak_ptr<TonelinkProxyLink> m_link;
    Body m_body;
};

// A repeating timer owned by the link; the worker never deletes it.
class LinkTimer : public TimerTask {
public:
    using Step = void (TonelinkProxyLink::*)();
    // The link owns its timers, so a shared pointer here would form a cycle and the link would
    // never be destroyed.
    LinkTimer(int intervalMs, const char* name, std::weak_ptr<TonelinkProxyLink> link, Step step)
        : TimerTask(intervalMs, true, name, false, false), m_link(std::move(link)), m_step(step) {}
    void run() override {
        if (std::shared_ptr<TonelinkProxyLink> link = m_link.lock())
            ((*link).*m_step)();
    }

private:
    std::weak_ptr<TonelinkProxyLink> m_link;
    Step m_step;
};

// Takes the audio that arrived since it was posted to the engine, on the worker; the audio goes
// with it when the worker drops it unrun, as a datagram's own task would.
class ArrivedAudioTask : public ProtoTask {
public:
    explicit ArrivedAudioTask(std::weak_ptr<TonelinkProxyLink> link)
        : ProtoTask("AsyncOnDataTask"), m_link(std::move(link)) {}
    ~ArrivedAudioTask() override {
        // Without this, m_arrivedPosted would stay set after a dropped task, and no later datagram
        // would post a new one.
        if (!m_ran) {
            if (std::shared_ptr<TonelinkProxyLink> link = m_link.lock())
                link->dropArrivedAudio();
        }
    }
    void run() override {
        m_ran = true;
        if (std::shared_ptr<TonelinkProxyLink> link = m_link.lock())
            link->execOnArrivedAudio();
    }

private:
    std::weak_ptr<TonelinkProxyLink> m_link;
    bool m_ran = false;
};

} // namespace

std::shared_ptr<TonelinkProxyLink> TonelinkProxyLink::create(IWorker* worker, ITonelinkLinkOwner* owner,
                                                             std::shared_ptr<TonelinkEQMgr> quality) {
    // The link must already belong to a shared pointer when init() runs, since init() calls
    // shared_from_this(); that is why this work is not done in the constructor.
    std::shared_ptr<TonelinkProxyLink> link(new TonelinkProxyLink(worker, owner, std::move(quality)));
    link->init();
    return link;
}

TonelinkProxyLink::TonelinkProxyLink(IWorker* worker, ITonelinkLinkOwner* owner,
                                     std::shared_ptr<TonelinkEQMgr> quality)
    : m_worker(worker), m_owner(owner), m_quality(std::move(quality)) {}

void TonelinkProxyLink::init() {
    m_socket.reset(new TonelinkSocket(this));
    m_lost.reset(new TonelinkLostMgr(*this));
    std::weak_ptr<TonelinkProxyLink> weak = shared_from_this();
    m_keepAliveTask.reset(new LinkTimer(kKeepAliveMs, "KeepAliveTask", weak, &TonelinkProxyLink::execKeepAlive));
    // The interval given here is only a starting value: execOnAsyncError sets one from the ladder
    // each time before it arms this timer.
    m_reconnectTask.reset(new LinkTimer(kReconnectMs, "ReconnectTask", weak, &TonelinkProxyLink::retry));
    // Paced for the members it was told of from the start: none yet.
    handleSocketDelay();
}

// Members are destroyed in reverse order of declaration, which would take the lost manager, the
// caches and the locks before the socket. Resetting the socket first ends its callbacks while
// everything they use still exists.
TonelinkProxyLink::~TonelinkProxyLink() {
    // The worker is stopped by now: only the socket thread may still call in, and it is joined.
    m_socket.reset();
}

// Queues a step for the worker. The task holds the link weakly, so a step that comes up after the
// link is gone does nothing.
template <class Body>
void TonelinkProxyLink::post(const char* name, Body body) {
    m_worker->post(new LinkTask<Body>(name, weak_from_this(), std::move(body)));
}

UserKey TonelinkProxyLink::selfKey() {
    AutoLockWrap guard(&m_keyLock);
    return m_self;
}

// Both values change under one lock, so a reader that takes them together never pairs the new
// session with the old key.
void TonelinkProxyLink::setSidAndUserKey(uint64_t sid, const UserKey& key) {
    AutoLockWrap guard(&m_keyLock);
    m_sid = sid;
    m_self = key;
}

// ---------------------------------------------------------------------------------------------
// Connection, keep-alive and reconnect

void TonelinkProxyLink::reconnect() {
    // Set before the attempt, because the error and connected steps give up when they find the
    // link unwanted.
    m_wanted = true;
    connectOnce();
}

// The timer may fire while the owner is closing the link; the flag then keeps it from opening the
// socket again.
void TonelinkProxyLink::retry() {
    if (m_wanted.load())
        connectOnce();
}

// Makes one attempt, asking the owner for the address each time so that a changed proxy is picked
// up. The attempt is counted before the socket is tried, so a failure already finds itself in the
// count when the next wait is chosen.
void TonelinkProxyLink::connectOnce() {
    uint32_t ip = 0;
    uint16_t port = 0;
    m_owner->proxyAddress(ip, port);
    const std::string text = nethelper::addr_ntoa(ip);
    xlog::logi("[%s]: tonelink reconnect, ip=%s, port=%d", "TonelinkProxyLink::reconnect", text.c_str(), port);
    ++m_reconnectCount;
    // An address that cannot be used counts as an attempt that failed before the socket was up.
    if (!m_socket->connect(text, port))
        onError();
}

void TonelinkProxyLink::onConnected() {
    xlog::logi("[%s]: TonelinkProxyLink onConnected", "TonelinkProxyLink::onConnected");
    // With the count back at 0, the next error is retried after the shortest wait.
    m_reconnectCount = 0;
    m_lastRecv = protoMonotonicTime64();
    // The timers are handled on the worker: removing a timer waits for its run to end, and a
    // reconnect run may itself be joining this thread.
    post("AsyncOnConnectedTask", [](TonelinkProxyLink& link) { link.execOnConnected(); });
}

void TonelinkProxyLink::execOnConnected() {
    // The socket is up, so a retry still armed from the last error must not fire and open it a
    // second time.
    stopReconnect();
    // Closed by the owner, or failed again, since the socket came up.
    if (!m_wanted.load() || !m_socket->running())
        return;
    // Passes once per opened link: a second connected step finds the flag set and neither arms the
    // keep-alive again nor tells the owner twice. closeLink clears it.
    if (m_upReported.exchange(true))
        return;
    xlog::logi("[%s]: TonelinkProxyLink start PublishReq, start the keep alive task", "TonelinkProxyLink::onConnected");
    // Taken afresh, so that the time this step waited for the worker does not count as silence
    // from the proxy.
    m_lastRecv = protoMonotonicTime64();
    m_worker->postDelay(m_keepAliveTask.get());
    m_owner->onMPConnected();
}

// Sends first and judges the silence afterwards. With the last datagram at 10000 ms, a run at
// 13999 is still quiet and one at 14000 reports the error. A last time of 0 switches the check off
// until data or a new connection sets it again.
void TonelinkProxyLink::execKeepAlive() {
    sendPublishReq();
    const uint64_t last = m_lastRecv.load();
    const uint64_t now = protoMonotonicTime64();
    if (last != 0 && now - last >= kSilenceMs) {
        xlog::loge("[%s]: long time not recv packet from ap. diff=%d", "TonelinkProxyLink::execKeepAlive",
                   static_cast<int>((now - last) / 1000));
        // One error per silence: the next keep-alive must not report it again.
        m_lastRecv = 0;
        // Only posts the closing step. Closing removes this very timer and removal waits for its
        // run to end, so doing it directly here would wait on itself.
        onError();
    }
}

// Builds the once-a-second request. The values come from three separately locked groups, each
// copied out before the next lock is taken, and nothing is sent under a lock.
void TonelinkProxyLink::sendPublishReq() {
    uint32_t lastRtt = 0;
    uint32_t rtt = 0;
    {
        AutoLockWrap guard(&m_rttLock);
        lastRtt = m_rtt.getLastRtt();
        rtt = m_rtt.getRtt();
    }
    PAPPublishReq req;
    {
        AutoLockWrap guard(&m_keyLock);
        req.sid = m_sid;
        req.uid = m_self.uid;
        req.dt = m_self.dt;
    }
    req.stamp = protoSystemTime64();
    // The proxy gets the newest single sample, or 50 ms while there is none; quality rating below
    // gets the value of getRtt() without that substitute.
    req.rtt = lastRtt == 0 ? kNoRttSample : lastRtt;
    {
        AutoLockWrap guard(&m_sendLock);
        req.tick = m_sequence.nextTick();
    }
    m_socket->send(packDatagram(PAPPublishReq::uri, req, selfKey().appid));
    // At one request a second this logs about once a minute.
    if (req.tick % 60 == 0) {
        xlog::logi("[%s]: TonelinkProxyLink sendPublishReq, lastrtt=%u, m_nTick=%d", "TonelinkProxyLink::sendPublishReq",
                   lastRtt, static_cast<int>(req.tick));
    }
    m_quality->addRtt(rtt);
}

void TonelinkProxyLink::onPublishRes(const PAPPublishRes& res) {
    // The unsigned difference is read as signed, so a stamp ahead of our clock turns negative:
    // 1080 - 1000 gives 80, while 990 - 1000 gives -10 and is left out below.
    const int64_t rtt = static_cast<int64_t>(protoSystemTime64() - res.stamp);
    {
        AutoLockWrap guard(&m_rttLock);
        // A stamp from the future (a broken proxy or a clock step) is no sample.
        if (rtt >= 0)
            m_rtt.addRtt(static_cast<uint32_t>(rtt));
    }
    if (res.tick % 60 == 0) {
        xlog::logi("[%s]: TonelinkProxyLink onPublishRes, rtt=%lld, to myUserKey=%llu", "TonelinkProxyLink::onPublishRes",
                   static_cast<long long>(rtt), static_cast<unsigned long long>(selfKey().uid));
    }
}

// May run on the socket thread, in a keep-alive run or inside a connection attempt. It therefore
// clears only the loss state directly and leaves closing the socket and handling the timers to the
// worker.
void TonelinkProxyLink::onError() {
    xlog::logi("[%s]: TonelinkProxyLink onError", "TonelinkProxyLink::onError");
    m_lost->resetAll();
    post("AsyncOnErrorTask", [](TonelinkProxyLink& link) { link.execOnAsyncError(); });
}

// Closes what is left of the link, then either arms the next attempt or gives up. The link is
// closed even when the owner no longer wants it.
void TonelinkProxyLink::execOnAsyncError() {
    closeLink();
    stopReconnect();
    // An error reported just before the owner closed the link starts no reconnect.
    if (!m_wanted.load())
        return;
    const uint32_t count = m_reconnectCount.load();
    // This also keeps the index into the ladder in range: only 0, 1 and 2 get past it.
    if (count >= kMaxReconnects) {
        xlog::logw("[%s]: reconnect more than 3 times, notify UI to select another policy.",
                   "TonelinkProxyLink::execOnAsyncError");
        m_owner->onMPDisconnected();
        return;
    }
    m_reconnectTask->setInterval(kReconnectLadderMs[count]);
    m_worker->postDelay(m_reconnectTask.get());
    // Said once the timer is armed, so that whoever reads it knows the interval runs from here.
    xlog::logi("[%s]: attempt %u failed, next attempt in %u ms", "TonelinkProxyLink::execOnAsyncError", count,
               kReconnectLadderMs[count]);
}

void TonelinkProxyLink::stopKeepAlive() {
    m_worker->remove(m_keepAliveTask.get());
}

void TonelinkProxyLink::stopReconnect() {
    m_worker->remove(m_reconnectTask.get());
}

void TonelinkProxyLink::close() {
    // Cleared first, so that a connected step, an error step or a timer run still under way finds
    // the link unwanted and does not revive it.
    m_wanted = false;
    stopReconnect();
    closeLink();
}

// Shared by close() and the error step. It leaves m_wanted alone, so a retry may follow, and it
// keeps the sequence numbers, which only resetSeq() starts over.
void TonelinkProxyLink::closeLink() {
    xlog::logi("[%s]: TonelinkProxyLink link, close link", "TonelinkProxyLink::close");
    xlog::logi("[%s]: tonelink stop PublishReq, stop the keep alive task", "TonelinkProxyLink::close");
    stopKeepAlive();
    m_socket->close();
    m_upReported = false;
    closeParts();
}

// Drops what belongs to the closed connection: loss state, frames kept for resending and frames
// the owner had refused. Requests for frames sent before the close find nothing afterwards.
void TonelinkProxyLink::closeParts() {
    m_lost->resetAll();
    m_sendCache.clear();
    m_dataQueue.reset();
}

// ---------------------------------------------------------------------------------------------
// Sending

void TonelinkProxyLink::sendAudio(uint64_t sid, const UserKey& key, uint64_t stamp, const char* data, int len,
                                  uint32_t flags) {
    PAPAudioStream audio;
    audio.sid = sid;
    audio.uid = key.uid;
    audio.dt = key.dt;
    audio.stamp = stamp;
    audio.flags = flags;
    audio.payload = len > 0 ? data : nullptr;
    audio.payloadLen = len > 0 ? static_cast<uint32_t>(len) : 0;
    bool reportDue = false;
    {
        AutoLockWrap guard(&m_sendLock);
        // The number and the word on a due report come from one locked step, as the engine's
        // thread may reset the sequence meanwhile.
        audio.seq = m_sequence.nextAudioSeq(reportDue);
    }
    std::string datagram;
    try {
        datagram = packDatagram(PAPAudioStream::uri, audio, key.appid);
    } catch (const sox::PackError& error) {
        xlog::loge("[%s]: frame too large, dropped, len=%d", "TonelinkProxyLink::sendAudio", len);
        // The number stays used. Nothing was cached for it, so a resend request for it is answered
        // with a log line only.
        return;
    }
    m_socket->send(datagram);
    if (audio.seq % 1000 == 0)
        xlog::logi("[%s]: TonelinkProxyLink sendAudio, seq=%u, len=%d", "TonelinkProxyLink::sendAudio", audio.seq, len);
    // The peers get the very bytes the proxy got, with the same sequence number.
    if (m_peers != nullptr && m_peers->sendsAudioToPeers(key, audio.seq))
        m_peers->sendPeer(key, datagram);
    if (reportDue)
        sendSenderReport(sid, key);
    // The cached copy is packed a second time with the resend flag, so every answer from the cache
    // is marked as a repeat and can go out unchanged.
    audio.flags |= kAudioResendFlag;
    const std::string copy = packDatagram(PAPAudioStream::uri, audio, key.appid);
    m_sendCache.put(audio.seq, stamp, copy.data(), copy.size());
}

void TonelinkProxyLink::sendSenderReport(uint64_t sid, const UserKey& key) {
    PAPSR report;
    uint32_t counter = 0;
    {
        // The counter is read under the same lock as the report is made, so a reset cannot slip
        // between them and file the report under a wrong number.
        AutoLockWrap guard(&m_sendLock);
        report = m_sequence.nextSenderReport(sid, key.uid, key.dt);
        counter = m_sequence.reportCounter();
    }
    m_socket->send(packDatagram(PAPSR::uri, report, key.appid));
    m_quality->addSenderReport(counter, protoMonotonicTime64(), report.start, report.end);
    if (counter % 10 == 0) {
        xlog::logi("[%s]: TonelinkProxyLink sendSenderReport, sid=%llu, uid=%llu, start_seq=%u, end_seq=%u",
                   "TonelinkProxyLink::sendSenderReport", static_cast<unsigned long long>(sid),
                   static_cast<unsigned long long>(key.uid), report.start, report.end);
    }
}

void TonelinkProxyLink::sendLeaveReq(uint64_t sid, uint64_t uid) {
    xlog::logi("[%s]: TonelinkProxyLink sendLeaveReq, send leave req, sid=%llu, uid=%llu",
               "TonelinkProxyLink::sendLeaveReq", static_cast<unsigned long long>(sid),
               static_cast<unsigned long long>(uid));
    // The session and uid are the caller's, while the device type and app id come from the key now
    // set.
    const UserKey self = selfKey();
    PAPLeave leave;
    leave.sid = sid;
    leave.uid = uid;
    leave.dt = self.dt;
    m_socket->send(packDatagram(PAPLeave::uri, leave, self.appid), true);
}

void TonelinkProxyLink::resetSeq() {
    xlog::logi("[%s]: TonelinkProxyLink resetSeq, reset m_uAudioSeq and m_uPublishSeq to 1", "TonelinkProxyLink::resetSeq");
    AutoLockWrap guard(&m_sendLock);
    m_sequence.reset();
}

void TonelinkProxyLink::addUser(const UserKey& key) {
    {
        AutoLockWrap guard(&m_memberLock);
        // A set, so adding a member twice does not change the count that paces the socket. The
        // lock ends before handleSocketDelay, which takes it again.
        m_members.insert(key);
    }
    handleSocketDelay();
}

void TonelinkProxyLink::removeUser(const UserKey& key) {
    {
        AutoLockWrap guard(&m_memberLock);
        m_members.erase(key);
    }
    // Forgets the gaps noted for the member, so they are not carried over should the member
    // return.
    m_lost->reset(key);
    handleSocketDelay();
}

// Derives the socket's sleep delay from the present number of members; it has to run after each
// change of the set.
void TonelinkProxyLink::handleSocketDelay() {
    std::size_t count = 0;
    {
        AutoLockWrap guard(&m_memberLock);
        count = m_members.size();
    }
    const int delay = TonelinkSocket::delayForMembers(count);
    m_socket->setSleepDelay(delay);
    xlog::logi("[%s]: TonelinkProxyLink handle Socket Delay count=%d, sleepDelay=%d", "TonelinkProxyLink::handleSocketDelay",
               static_cast<int>(count), delay);
}

uint32_t TonelinkProxyLink::getRtt() {
    AutoLockWrap guard(&m_rttLock);
    return m_rtt.getRtt();
}

// ---------------------------------------------------------------------------------------------
// Receiving

void TonelinkProxyLink::onData(const char* data, int len) {
    // The comparison is made on signed numbers, so a negative length is refused here instead of
    // becoming a huge size below. A datagram with a header alone is refused too.
    if (data == nullptr || len <= static_cast<int>(kPapHeaderSize)) {
        xlog::loge("[%s]: tonelink onData, invalid data&len, len=%d", "TonelinkProxyLink::onData", len);
        return;
    }
    // Any datagram longer than the header counts as a sign of life, before it is known whether its
    // content can be read.
    m_lastRecv = protoMonotonicTime64();
    m_reconnectCount = 0;
    dispatchPapDatagram(data, static_cast<std::size_t>(len), *this, "TonelinkProxyLink::onData");
}

void TonelinkProxyLink::onAudioStream(const PAPAudioStream& audio, const char* data, std::size_t len) {
    // Done on the socket thread before queueing, so a busy worker does not delay the request for
    // missing frames.
    checkAudioLostByNet(audio.uid, audio.dt, audio.seq);
    // The audio of one pass over the socket goes to the worker together: one task (and one wake
    // of the worker) for what arrived until the worker takes it, not one for each datagram.
    bool post = false;
    {
        AutoLockWrap guard(&m_arrivedLock);
        // Copies the whole datagram, header included, because the worker parses it again later.
        m_arrived.emplace_back(data, len);
        // If three datagrams arrive before the worker runs, the first posts the task and the other
        // two only join the list.
        post = !m_arrivedPosted;
        m_arrivedPosted = true;
    }
    if (post)
        m_worker->post(new ArrivedAudioTask(weak_from_this()));
}

void TonelinkProxyLink::execOnArrivedAudio() {
    std::vector<std::string> arrived;
    {
        AutoLockWrap guard(&m_arrivedLock);
        // The list and the flag change together. A datagram that arrives during the delivery below
        // then posts a task of its own, and the owner is called without the lock held.
        arrived.swap(m_arrived);
        m_arrivedPosted = false;
    }
    for (const std::string& datagram : arrived)
        execOnAsyncData(datagram);
}

void TonelinkProxyLink::dropArrivedAudio() {
    AutoLockWrap guard(&m_arrivedLock);
    m_arrived.clear();
    m_arrivedPosted = false;
}

// Notes the number and, when the lost manager finds a request due, asks the proxy and the sender
// itself for the missing frames with the same datagram.
void TonelinkProxyLink::checkAudioLostByNet(uint64_t uid, uint16_t dt, uint32_t seq) {
    const UserKey sender(uid, 0, dt);
    if (!m_lost->onAudioSeq(sender, seq))
        return;
    PAPResendReq req;
    m_lost->getLostSeq(sender, req.seqs);
    // A due check can still yield no numbers, and an empty request is not sent.
    if (req.seqs.empty())
        return;
    // Fetched before the block below, since selfKey() takes the same lock.
    const UserKey self = selfKey();
    {
        AutoLockWrap guard(&m_keyLock);
        req.sid = m_sid;
    }
    req.from = uid;
    req.to = self.uid;
    const std::string datagram = packDatagram(PAPResendReq::uri, req, self.appid);
    xlog::logi("[%s]: resend audio, from=%llu, to=%llu,  seq=%d", "TonelinkProxyLink::checkAudioLostByNet",
               static_cast<unsigned long long>(uid), static_cast<unsigned long long>(self.uid),
               static_cast<int>(req.seqs.front()));
    m_socket->send(datagram);
    if (m_peers != nullptr)
        m_peers->sendPeer(sender, datagram);
}

void TonelinkProxyLink::onResendReq(const PAPResendReq& req) {
    std::string datagram;
    // Each number is looked up on its own, so one missing from the cache does not stop the others
    // from being answered.
    for (uint32_t seq : TonelinkSendCache::answerOrder(req.seqs)) {
        if (m_sendCache.find(seq, datagram)) {
            xlog::logi("[%s]: TonelinkProxyLink local resend audio to server, seq=%u", "TonelinkProxyLink::onReUploadAudioBatch",
                       seq);
            m_socket->send(datagram, true);
        } else {
            xlog::logw("[%s]: TonelinkProxyLink local resend audio to server fail, seq NOT found! seq=%u, pkg.seqs.size=%d",
                       "TonelinkProxyLink::onReUploadAudioBatch", seq, static_cast<int>(req.seqs.size()));
        }
    }
}

void TonelinkProxyLink::sendP2PAudio(uint64_t sid, const UserKey& peer, const std::vector<uint32_t>& seqs) {
    if (m_peers == nullptr)
        return;
    {
        AutoLockWrap guard(&m_keyLock);
        // A request of another session names numbers that are not ours any more.
        if (sid == 0 || sid != m_sid)
            return;
    }
    std::string datagram;
    for (uint32_t seq : TonelinkSendCache::answerOrder(seqs)) {
        if (m_sendCache.find(seq, datagram)) {
            xlog::logi("[%s]: TonelinkProxyLink resend audio with P2P, seq=%u", "TonelinkProxyLink::sendP2PAudio", seq);
            m_peers->sendPeer(peer, datagram);
        } else {
            xlog::logw("[%s]: TonelinkProxyLink resend audio with P2P fail, seq NOT found! seq=%u",
                       "TonelinkProxyLink::sendP2PAudio", seq);
        }
    }
}

// Files the report under the sender report counter as it stands on arrival, the same counter under
// which sendSenderReport files its own entries.
void TonelinkProxyLink::onReceiverReport(const PAPRR& report) {
    uint32_t counter = 0;
    {
        AutoLockWrap guard(&m_sendLock);
        counter = m_sequence.reportCounter();
    }
    m_quality->addReceiverReport(counter, protoMonotonicTime64(), report.packets, report.lost, report.lsr, report.dlsr);
}

// Hands one datagram to the owner and returns whether it was taken. The uid and number are filled
// in once parsing succeeds, even if the owner then refuses the frame; after a parse error they
// keep the caller's values. Quality rating and the packet count see a frame at every try, refused
// or not.
bool TonelinkProxyLink::deliver(const std::string& datagram, uint64_t& uid, uint32_t& seq) {
    PAPAudioStream audio;
    try {
        audio = parseDatagram<PAPAudioStream>(datagram.data(), datagram.size());
    } catch (const sox::UnpackError&) {
        return false; // checked on arrival already; kept safe against a changed copy
    }
    uid = audio.uid;
    seq = audio.seq;
    // The sender's app id does not travel with the frame: the key carries this program's own.
    const UserKey from(audio.uid, ProtoMyInfo::instance()->getAppid(), audio.dt);
    m_quality->addPacket(from, protoMonotonicTime64(), protoSystemTime64(), audio.stamp, audio.seq);
    const bool taken = m_owner->onAudioFrame(audio.stamp, from, audio.seq, audio.payload,
                                             static_cast<int>(audio.payloadLen), audio.flags);
    m_owner->countStat(from, "tonelink.audio.packets");
    return taken;
}

void TonelinkProxyLink::execOnAsyncData(const std::string& datagram) {
    uint64_t uid = 0;
    uint32_t seq = 0;
    if (!deliver(datagram, uid, seq)) {
        // A uid still at 0 means the datagram could not be read, and keeping it would be
        // pointless. Otherwise the owner refused the frame, and it waits in the queue for another
        // try.
        if (uid != 0)
            m_dataQueue.push(uid, seq, datagram);
        return;
    }
    // A frame just taken shows that the owner accepts again, so the waiting ones follow. If 10 was
    // refused and 11 is taken, 10 is offered after 11.
    drainDataQueue();
}

void TonelinkProxyLink::drainDataQueue() {
    TonelinkDataQueue::Item item;
    while (m_dataQueue.front(item)) {
        uint64_t uid = 0;
        uint32_t seq = 0;
        if (!deliver(item.datagram, uid, seq)) {
            // Stops at the first refusal; the frames behind it wait for the next accepted one.
            m_dataQueue.refuseFront();
            return;
        }
        m_dataQueue.popFront();
    }
}

// ---------------------------------------------------------------------------------------------
// Loss context

uint32_t TonelinkProxyLink::smoothedRtt() {
    AutoLockWrap guard(&m_rttLock);
    return m_rtt.getSrtt();
}

void TonelinkProxyLink::resetRtt() {
    AutoLockWrap guard(&m_rttLock);
    m_rtt.reset();
}

// Runs under the lost manager's lock as well, so the owner should only count here and not call
// back into the link.
void TonelinkProxyLink::countStat(const UserKey& sender, const char* name) {
    m_owner->countStat(sender, name);
}

void TonelinkProxyLink::onLostGivenUp(const UserKey& sender, uint32_t seq) {
    m_quality->addLost(sender, seq);
}

} // namespace tonelink
