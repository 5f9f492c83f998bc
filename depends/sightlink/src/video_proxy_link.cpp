/*
 * Keeps a UDP connection to one video proxy alive and turns what arrives on it into listener
 * calls, cache entries and requests for lost packets. setIPInfo() has to precede connect(), which
 * reads the address; once the socket reports the connection, one-shot worker timers form a
 * keep-alive chain whose tick also looks for silence and restarts a dead connection. Datagrams
 * enter through onData, from the socket thread or from parity recovery, and dispatch sends each to
 * its handler by uri. Accepted video goes to the listener, then the loss checker, then the receive
 * cache. m_lock guards the receive and subscription state shared by these threads; closing the
 * socket joins its thread, which may be waiting for that lock, so the lock must be free then.
 */
#include "video_proxy_link.h"

#include "worker_poster.h"

#include <journal/xlog.h>
#include <norvicore/text_util.h>
#include <norvicore/clock.h>
#include <norvicore/proto_task.h>
#include <norvicore/worker.h>

#include <cstring>
#include <exception>
#include <vector>

namespace sightlink {

using namespace protocol::video;
using kelo::video::ISightlinkListener;
using kelo::video::UserKey;

namespace {

// Free packets the pool keeps once a user's receive caches went (the page of tiles changed, or the
// user left): some 400 KB, enough for the next caches' first frames.
constexpr size_t kPacketsKeptAfterRemoval = 300;

// A one-shot timer that runs a function on the worker after its interval; the worker deletes it
// after the run, so it leaves the jar first.
class DelayedTask : public TimerTask {
public:
    DelayedTask(TimerJar& jar, int intervalMs, const char* name, std::function<void()> body)
        : TimerTask(intervalMs, false, name, true, true), m_jar(jar), m_body(std::move(body)) {}
    void run() override {
        // Forgetting comes before the body because the worker deletes this object after run(): a
        // pointer left in the jar would be deleted a second time by ~TimerJar. The jar's lock is
        // already released when the body runs, so the body may arm the next timer.
        m_jar.forget(this);
        m_body();
    }

private:
    // A plain reference, so the jar has to outlive every timer that can still run.
    TimerJar& m_jar;
    std::function<void()> m_body;
};

} // namespace

// Takes no lock: by now the worker must be gone, so that no timer can run, forget itself or be
// armed while the set is walked.
TimerJar::~TimerJar() {
    for (TimerTask* timer : m_armed)
        delete timer;
}

void TimerJar::arm(IWorker* worker, int intervalMs, const char* name, std::function<void()> body) {
    TimerTask* timer = new DelayedTask(*this, intervalMs, name, std::move(body));
    {
        // Registered before it is posted. The other way round, a short timer could run and call
        // forget() before the insert, and the jar would then keep a pointer to a deleted timer.
        // The lock covers the insert only, so posting never waits on the worker while holding it.
        std::lock_guard<std::mutex> guard(m_lock);
        m_armed.insert(timer);
    }
    worker->postDelay(timer);
}

// Drops the pointer without deleting the timer; the worker owns it from here on. Forgetting an
// unknown timer does nothing.
void TimerJar::forget(TimerTask* timer) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_armed.erase(timer);
}

std::shared_ptr<VideoProxyLink> VideoProxyLink::create(std::shared_ptr<SightlinkContext> context, int channel) {
    // The constructor is private, so make_shared cannot reach it. init() is a separate step
    // because it calls shared_from_this(), which works only once a shared pointer owns the link.
    std::shared_ptr<VideoProxyLink> link(new VideoProxyLink(std::move(context), channel));
    link->init();
    return link;
}

VideoProxyLink::VideoProxyLink(std::shared_ptr<SightlinkContext> context, int channel)
    : m_context(std::move(context)), m_channel(channel), m_recvBuffer(kRecvBufferInitial) {
    xlog::logi("[%s]: create video link, channel=%d", "VideoProxyLink::VideoProxyLink", channel);
}

void VideoProxyLink::init() {
    m_socket.reset(new SightlinkSocket(*m_context->quality, this));
    // The codec gets a weak pointer to the link, so the two do not keep each other alive, and a
    // codec outliving the link finds nobody to call. It must exist before the two cache managers,
    // which are handed it.
    m_fec = FECCodec::create(std::weak_ptr<IFecListener>(shared_from_this()), poster());
    // Captures the bare this, so whatever holds this function must go before the link does; the
    // destructor resets both cache managers itself. Reading through the function gives the caches
    // the current m_maxPackets, not its value at creation.
    MaxPacketsFn maxPackets = [this] { return m_maxPackets.load(); };
    m_resendCaches.reset(new VideoResendCacheMgr(maxPackets, m_fec));
    m_recvCaches.reset(new VideoRecvCacheMgr(maxPackets, m_fec));
    m_lost.reset(new VideoLostMgr(*this));
}

VideoProxyLink::~VideoProxyLink() {
    xlog::logi("[%s]: delete video link enter, channel=%d, this=%p", "VideoProxyLink::~VideoProxyLink", m_channel,
               static_cast<void*>(this));
    close(); // joins the socket thread: nothing calls onData from here on
    m_socket.reset();
    {
        // The loss checkers call back into this link through ILossContext, so they are destroyed
        // while the link's other members still exist.
        AutoLockWrap guard(&m_lock);
        m_shareUid = 0;
        m_lost.reset();
    }
    xlog::logi("[%s]: delete loss checkers, resend caches, fec codec and receive caches",
               "VideoProxyLink::~VideoProxyLink");
    // Both cache managers were given the codec, so they go first and the link lets go of its own
    // share of it last.
    m_resendCaches.reset();
    m_recvCaches.reset();
    m_fec.reset();
    xlog::logi("[%s]: delete video link exit, channel=%d, this=%p", "VideoProxyLink::~VideoProxyLink", m_channel,
               static_cast<void*>(this));
}

TaskPoster VideoProxyLink::poster() const {
    return workerPoster(m_context->worker);
}

// Needs no lock: the three fields are atomics, read from the worker and the socket thread alike.
// Only the uid is taken from the key; dt comes from its own argument.
void VideoProxyLink::setSession(uint64_t sid, const UserKey& self, uint16_t dt) {
    m_sid = sid;
    m_selfUid = self.uid;
    m_dt = dt;
}

// Only stores the address. A connection already open stays where it is; the new address takes
// effect at the next connect() or reconnect().
void VideoProxyLink::setIPInfo(uint32_t ip, uint16_t port) {
    xlog::logi("[%s]: set ip info, ip=%s, port=%d", "VideoProxyLink::setIPInfo", nethelper::addr_ntoa(ip).c_str(), port);
    m_ip = ip;
    m_port = port;
}

bool VideoProxyLink::connect() {
    {
        // A proxy that never answers counts as silent from the start of the connection.
        AutoLockWrap guard(&m_lock);
        m_lastRecvTime = protoMonotonicTime64();
    }
    return m_socket->connect(nethelper::addr_ntoa(m_ip), m_port);
}

// The order matters. m_closed goes up first, so onData drops what still arrives during the
// shutdown; the new keep-alive generation then makes the armed tick stale; the socket is closed
// last. Must not be called with m_lock held, since the socket thread may need it to finish. The
// null check covers a link whose init() did not get as far as the socket.
void VideoProxyLink::close() {
    xlog::logi("[%s]: close link", "VideoProxyLink::close");
    m_closed = true;
    stopKeepAlive();
    if (m_socket)
        m_socket->close();
}

// There is one share slot, so a second share user replaces the first, while camera users collect
// in a set where adding the same key twice changes nothing. Being known here does not subscribe to
// anyone.
void VideoProxyLink::addUser(const UserKey& key, int type) {
    AutoLockWrap guard(&m_lock);
    if (type == kelo::video::kSightlinkUserTypeShare) {
        m_shareUid = key.uid;
        m_shareDt = key.dt;
    } else {
        m_cameraUsers.insert(key);
    }
}

void VideoProxyLink::removeUser(const UserKey& key, int type) {
    AutoLockWrap guard(&m_lock);
    if (type == kelo::video::kSightlinkUserTypeShare) {
        // The slot is cleared whatever uid the key names, so a departing sharer has to be removed
        // before the next one is added.
        m_shareUid = 0;
        m_shareDt = 0;
        m_shareWanted = false;
    } else {
        m_cameraUsers.erase(key);
    }
    m_lost->reset(key.uid, static_cast<uint8_t>(type));
    // The packets kept for the repair of his stream go with it (a member off the page on show
    // would keep a full cache for the rest of the meeting).
    if (m_recvCaches)
        m_recvCaches->remove(key.uid, type == kelo::video::kSightlinkUserTypeShare ? kelo::video::kVideoChannelShare
                                                                                  : kelo::video::kVideoChannelCamera);
    // Those packets came back to the pool all at once; it keeps only what the next caches start
    // with, not every packet of every cache that ever went.
    VideoPacketPool::instance().trim(kPacketsKeptAfterRemoval);
}

void VideoProxyLink::sendFIR(uint64_t sid, uint64_t uid, uint16_t dt) {
    xlog::logi("[%s]: sid=%llu, uid=%llu, dt=%u", "VideoProxyLink::sendFIR", static_cast<unsigned long long>(sid),
               static_cast<unsigned long long>(uid), dt);
    PVPFIR fir;
    fir.sid = sid;
    fir.uid = uid;
    fir.dt = dt;
    sendRecord(PVPFIR::uri, fir);
}

// m_lastRtt outlives a reset of m_rtt, and that tells two cases apart: 0 means nothing was ever
// measured, 5000 means there was a measurement but the estimator has since been reset, as
// keepAliveTick does when the proxy falls silent.
uint32_t VideoProxyLink::smoothedRtt() {
    AutoLockWrap guard(&m_lock);
    // The estimator starts from a default; without a sample of its own it knows nothing.
    if (m_rtt.getLastRtt() == 0)
        return m_lastRtt != 0 ? 5000 : 0;
    return m_rtt.getSrtt();
}

int VideoProxyLink::downloadScore() {
    return m_context->quality->getNetScore(false);
}

uint32_t VideoProxyLink::downloadStatus() {
    return m_context->quality->getNetStatus(false);
}

void VideoProxyLink::onLostGivenUp(uint64_t) {
    // The estimators run on the wall clock, the loss checkers on the monotonic one.
    m_context->quality->addLost(protoSystemTime64());
}

// Used for the keep-alive request, which carries the link's own app id; requests such as FIR and
// re-send go through sendRecord, which sets none here.
void VideoProxyLink::sendOwn(uint32_t uri, const sox::Marshallable& record) {
    const std::string datagram = packDatagram(uri, record, kLinkAppId);
    m_socket->sendData(datagram.data(), datagram.size());
}

void VideoProxyLink::sendRecord(uint32_t uri, const sox::Marshallable& record) {
    const std::string datagram = ProtoHelper::marshal(uri, record);
    m_socket->sendData(datagram.data(), datagram.size());
}

// ---------------------------------------------------------------------------------------------
// Connection, keep-alive and reconnect

void VideoProxyLink::onConnected() {
    xlog::logi("[%s]: connect to videoproxy success", "VideoProxyLink::onConnected");
    // onData drops everything while m_closed is set, so this opens the receive path, after the
    // first connect as well as after each reconnect.
    m_closed = false;
    startKeepAlive();
    if (ISightlinkListener* l = listener())
        l->onVNetConnected();
}

void VideoProxyLink::onError() {
    xlog::logi("[%s]: on error, try to close the old link and create a new one.", "VideoProxyLink::onError");
    failLink();
    // On the socket thread: its socket could not be made. The retry comes from the worker, a
    // little later, so a socket that keeps failing does not spin.
    postReconnect(kRetryConnectMs);
}

// Runs on the socket thread from onError and on the worker from keepAliveTick, so the listener can
// hear of the disconnection on either. m_closed stays set until onConnected clears it.
void VideoProxyLink::failLink() {
    m_closed = true;
    if (ISightlinkListener* l = listener())
        l->onVNetDisConnected();
    stopKeepAlive();
}

// reconnect() closes the socket and so joins the socket thread, which cannot join itself; going
// through the worker lets onError, which runs on that thread, ask for it.
void VideoProxyLink::postReconnect(int delayMs) {
    // Weak and possibly empty: the socket thread may report while the link is being destroyed.
    std::weak_ptr<VideoProxyLink> weak = weak_from_this();
    m_context->timers.arm(m_context->worker, delayMs, "ReconnectTask", [weak] {
        if (std::shared_ptr<VideoProxyLink> link = weak.lock())
            link->reconnect();
    });
}

// Starts over on the same link object and address. The caller has run failLink() before, so data
// is refused and no keep-alive runs until onConnected. Tick numbers and the pending keep-alives
// carry on across the restart, so a number is not reused for the new connection.
void VideoProxyLink::reconnect() {
    xlog::logi("[%s]: reconnect enter, m_ip=%s, port=%d", "VideoProxyLink::reconnect", nethelper::addr_ntoa(m_ip).c_str(),
               m_port.load());
    {
        AutoLockWrap guard(&m_lock);
        m_subscribedOnce = false;
        m_lastDataPerUser.clear();
        m_lastShareData = 0;
        // Gives the new connection the full three seconds before it can count as silent; with the
        // old time left in place the first tick could fail it at once.
        m_lastRecvTime = protoMonotonicTime64();
        m_lost->clear();
    }
    m_resendCaches->clear(kelo::video::kVideoChannelCamera);
    m_resendCaches->clear(kelo::video::kVideoChannelShare);
    // The socket thread takes the link's lock in onData, so it is stopped outside of it.
    m_socket->close();
    m_socket->connect(nethelper::addr_ntoa(m_ip), m_port);
    xlog::logi("[%s]: reconnect exit, m_ip=%s, port=%d", "VideoProxyLink::reconnect", nethelper::addr_ntoa(m_ip).c_str(),
               m_port.load());
}

void VideoProxyLink::startKeepAlive() {
    // Each start or stop takes a new generation, so at most one chain of ticks lives. Example: a
    // start makes it 1, a close makes it 2 and the next start 3; the timer still carrying 1 finds
    // 3 and returns. The first tick goes out one interval after the start, not at once.
    const uint32_t generation = ++m_keepAliveGeneration;
    // Weak and possibly empty: the socket thread may report while the link is being destroyed.
    std::weak_ptr<VideoProxyLink> weak = weak_from_this();
    m_context->timers.arm(m_context->worker, kKeepAliveMs, "PublishVInfoTask", [weak, generation] {
        if (std::shared_ptr<VideoProxyLink> link = weak.lock())
            link->onKeepAliveTask(generation);
    });
}

void VideoProxyLink::onKeepAliveTask(uint32_t generation) {
    if (generation != m_keepAliveGeneration.load())
        return; // stopped or restarted meanwhile
    // The next tick is armed before this one goes out: its interval runs from the clock at arming,
    // so ticks keep their pace however long the send and the checks take, and whoever sees this
    // keep-alive knows the next one is already timed. A tick that stops or restarts the
    // keep-alive leaves that timer to find its generation gone.
    // Weak and possibly empty: the socket thread may report while the link is being destroyed.
    std::weak_ptr<VideoProxyLink> weak = weak_from_this();
    m_context->timers.arm(m_context->worker, kKeepAliveMs, "PublishVInfoTask", [weak, generation] {
        if (std::shared_ptr<VideoProxyLink> link = weak.lock())
            link->onKeepAliveTask(generation);
    });
    keepAliveTick();
}

// Sends the request first, then looks for three kinds of silence: the proxy after 3 seconds, the
// share stream and each camera user after 60. What it finds is collected under the lock and acted
// on after it is released.
void VideoProxyLink::keepAliveTick() {
    struct SilentUser {
        uint64_t uid;
        int code;
    };
    std::vector<SilentUser> silent;
    bool proxySilent = false;
    {
        AutoLockWrap guard(&m_lock);
        const uint32_t tick = ++m_keepAliveTick;
        const uint64_t wallNow = protoSystemTime64();
        const uint64_t now = protoMonotonicTime64();
        PVPPublishReq req;
        req.sid = m_sid;
        req.uid = m_selfUid;
        req.dt = m_dt;
        req.stamp = wallNow;
        // Without a sample yet, the request reports 50 ms instead of 0.
        req.rtt = m_rtt.getLastRtt() == 0 ? 50 : m_rtt.getLastRtt();
        req.tick = tick;
        sendOwn(PVPPublishReq::uri, req);
        if (tick % 100 == 0) {
            xlog::logi("[%s]: keepalive, ip=%s, rtt=%u, tick=%u", "VideoProxyLink::keepAliveTick",
                       nethelper::addr_ntoa(m_ip).c_str(), req.rtt, tick);
        }
        // Keeps the last 100 ticks. The counter starts at 1 and is raised before use, so the first
        // tick is 2; at tick 102 the map holds 101 entries, and 102 - 100 = 2 removes the oldest.
        // An answer to a tick that has left the map gives no round-trip sample.
        m_pendingKeepAlives[tick] = wallNow;
        if (m_pendingKeepAlives.size() > kPendingKeepAlives)
            m_pendingKeepAlives.erase(tick - kPendingKeepAlives);

        if (m_lastRecvTime != 0 && static_cast<uint32_t>(now - m_lastRecvTime) > kProxySilenceMs) {
            xlog::loge("[%s]: keepalive ERROR, no data for %d seconds", "VideoProxyLink::keepAliveTick",
                       static_cast<int>((now - m_lastRecvTime) / 1000));
            // The old round-trip times describe a path that no longer answers. m_lastRtt is left
            // alone, which makes smoothedRtt() answer 5000 until a new sample arrives.
            m_rtt.reset();
            m_lastRecvTime = now; // one failure per silence, whichever tick sees it first
            proxySilent = true;
        }
        if (m_lastShareData != 0 && now - m_lastShareData > kUserSilenceMs) {
            xlog::logw("[%s]: no share data for user:%llu more than %d miliseconds. subscribeShare=%d",
                       "VideoProxyLink::keepAliveTick", static_cast<unsigned long long>(m_shareUid),
                       static_cast<int>(kUserSilenceMs), static_cast<int>(m_shareWanted));
            silent.push_back({m_shareUid, kelo::video::kVNetErrorNoShareData});
            // 0 switches the watch off, so one silence is reported once; the next share datagram
            // that countVideoDatagram samples switches it on again.
            m_lastShareData = 0;
            m_lost->reset(m_shareUid, kelo::video::kVideoChannelShare);
        }
        for (auto it = m_lastDataPerUser.begin(); it != m_lastDataPerUser.end();) {
            if (it->second == 0 || now - it->second <= kUserSilenceMs) {
                ++it;
                continue;
            }
            const uint64_t uid = it->first;
            xlog::logw("[%s]: no video data for user:%llu more than %d miliseconds, last data stamp=%llu",
                       "VideoProxyLink::keepAliveTick", static_cast<unsigned long long>(uid),
                       static_cast<int>(kUserSilenceMs), static_cast<unsigned long long>(it->second));
            silent.push_back({uid, kelo::video::kVNetErrorNoVideoData});
            // The silence map knows only the uid while the set holds whole keys, hence a search by
            // uid. The checker is reset only for a user who is still a member.
            for (const UserKey& key : m_cameraUsers) {
                if (key.uid == uid) {
                    m_lost->reset(uid, kelo::video::kVideoChannelCamera);
                    break;
                }
            }
            xlog::logi("[%s]: erase %llu from subscrbed uid list.", "VideoProxyLink::keepAliveTick",
                       static_cast<unsigned long long>(uid));
            // erase() hands back the next entry, so the loop advances without touching the removed
            // one. The user is reported once and is watched again after his next sampled datagram.
            it = m_lastDataPerUser.erase(it);
        }
    }
    // Listener calls and the reconnect run outside the lock: the reconnect joins the socket
    // thread, which may be waiting for it.
    if (ISightlinkListener* l = listener()) {
        for (const SilentUser& user : silent)
            l->onVNetError(user.code, user.uid);
    }
    if (proxySilent) {
        xlog::logi("[%s]: on error, try to close the old link and create a new one.", "VideoProxyLink::onError");
        // Order matters: failLink() retires the timer that onKeepAliveTask armed just before this
        // tick, and the onConnected that follows reconnect() starts a fresh chain. Here the
        // reconnect needs no posting, as this is not the socket thread.
        failLink();
        reconnect();
    }
}

// ---------------------------------------------------------------------------------------------
// Receive path

void VideoProxyLink::onData(const char* data, int len) {
    // Held for the whole datagram, so the listener calls made while handling it run under the
    // link's lock, and a slow listener holds up the keep-alive tick too.
    AutoLockWrap guard(&m_lock);
    if (m_closed.load()) {
        xlog::logw("[%s]: link closed, drop the recved data since it maybe caused exception.",
                   "VideoProxyLink::onData");
        return;
    }
    ++m_recvPackets;
    try {
        sox::Unpack unpack(data, static_cast<size_t>(len));
        // Read only to learn the uri. The handlers parse the datagram again from its first byte,
        // so the position of this unpacker does not matter to them. A datagram too short or
        // malformed throws, is logged and dropped, and does not count as a sign of life.
        const PvpHeader header = popPvpHeader(unpack);
        if (dispatch(data, len, header.uri))
            m_lastRecvTime = protoMonotonicTime64();
    } catch (const std::exception& e) {
        xlog::loge("[%s]: exception occured, catch it and ignore. len=%d, what=%s", "VideoProxyLink::onData", len,
                   e.what());
    }
    m_recvBytes += static_cast<uint64_t>(len);
    if (m_recvPackets % 6000 == 0) {
        xlog::logi("[%s]: recv packets, sid=%llu, packets=%llu", "VideoProxyLink::onData",
                   static_cast<unsigned long long>(m_sid.load()), static_cast<unsigned long long>(m_recvPackets));
    }
}

// Returns whether the datagram proves that the proxy is alive; onData then renews m_lastRecvTime.
// Answers and requests do so, while parity, receiver reports, FIR and unknown uris do not. Video
// returns false as well, because countVideoDatagram renews the time itself for a sample of the
// packets.
bool VideoProxyLink::dispatch(const char* data, int len, uint32_t uri) {
    const size_t size = static_cast<size_t>(len);
    switch (uri) {
    case kUriPublishRes:
        onPublishRes(parseDatagram<PVPPublishRes>(data, size));
        return true;
    case kUriVideoStream:
        onVideoStream(data, len);
        return false;
    case kUriFecStream: {
        const auto fec = parseDatagram<PVPFECStream>(data, size);
        if (!receivesStream("parity", fec.uid, fec.channel, fec.layer))
            return false;
        m_recvCaches->addFecPacket(fec.uid, fec.channel, fec.layer, fec.startSeq, fec.parityIndex,
                                   reinterpret_cast<const uint8_t*>(fec.parity), fec.parityLen);
        return false;
    }
    case kUriResendReq:
        onResendRequest(parseDatagram<PVPResendReq>(data, size));
        return true;
    case kUriSubscribe2Res:
        onSubscribeRes(parseDatagram<PVPSubscribe2Res>(data, size));
        return true;
    case kUriRR: {
        const auto rr = parseDatagram<PVPRR>(data, size);
        m_context->quality->addReceiverReport(rr.tick, protoSystemTime64(), rr.packets, rr.lost, rr.lsr, rr.dlsr);
        return false;
    }
    case kUriFIR: {
        const auto fir = parseDatagram<PVPFIR>(data, size);
        xlog::logi("[%s]: recv fir request, uid=%llu, sid=%llu, dt=%d", "VideoProxyLink::onData",
                   static_cast<unsigned long long>(fir.uid), static_cast<unsigned long long>(fir.sid), fir.dt);
        if (ISightlinkListener* l = listener())
            l->onVNetFIR();
        return false;
    }
    case kUriKickoff: {
        const auto kick = parseDatagram<PVPKickoff>(data, size);
        // Only reasons 1 and 2 reach the listener; any other is ignored, though it still counts as
        // a sign of life.
        if (kick.reason == 1 || kick.reason == 2) {
            if (ISightlinkListener* l = listener())
                l->onVNetShareKickOff(kick.reason);
        }
        return true;
    }
    default:
        xlog::logw("[%s]: onData no handler for uri = %u, m_nRecvPackets:%llu:", "VideoProxyLink::onData", uri,
                   static_cast<unsigned long long>(m_recvPackets));
        return false;
    }
}

void VideoProxyLink::onPublishRes(const PVPPublishRes& res) {
    auto pending = m_pendingKeepAlives.find(res.tick);
    if (pending == m_pendingKeepAlives.end()) {
        xlog::logw("[%s]: rtt can not calculate since the origin stamp is lost, tick=%u, cached firsttick=%u",
                   "VideoProxyLink::onPublishRes", res.tick,
                   m_pendingKeepAlives.empty() ? 0u : m_pendingKeepAlives.begin()->first);
    } else {
        // Computed from the stamp in the answer; the cached tick only proves that the request is
        // recent. Both stamps are cut to 32 bits and subtracted modulo 2^32, so a wrap between
        // them does no harm: 20 - 4294967290 gives 26 ms.
        const uint32_t rtt = static_cast<uint32_t>(protoSystemTime64()) - static_cast<uint32_t>(res.stamp);
        m_rtt.addRtt(rtt);
        m_lastRtt = rtt;
    }
    if ((res.tick >= 1 && res.tick <= 3) || res.tick % 100 == 0) {
        xlog::logi("[%s]: keepalive answered, tick=%u, rtt=%u, srtt=%u", "VideoProxyLink::onPublishRes", res.tick,
                   m_lastRtt, m_rtt.getSrtt());
    }
    // Runs for an unknown tick too: such an answer is useless for timing, but its subscription
    // part is still handled.
    onPublishResSubscription(res);
}

// The streams a member sends: camera (main and SVC layer) and share. A packet naming any other
// channel or layer belongs to no stream the link receives; it would make receive caches and loss
// checkers of its own, one per value a datagram can carry, so it is dropped (logged every
// thousandth time).
bool VideoProxyLink::receivesStream(const char* what, uint64_t uid, uint8_t channel, uint8_t layer) {
    if (kelo::video::isValidVideoChannel(channel) && layer <= kelo::video::kVideoLayerSvc)
        return true;
    // The count is raised first, so the remainder 1 logs the very first dropped packet, then the
    // 1001st, the 2001st and so on.
    if (++m_foreignStreamPackets % 1000 == 1)
        xlog::logw("[%s]: %s of no received stream dropped, uid=%llu, channel=%u, layer=%u, count=%llu",
                   "VideoProxyLink::onData", what, static_cast<unsigned long long>(uid), channel, layer,
                   static_cast<unsigned long long>(m_foreignStreamPackets));
    return false;
}

void VideoProxyLink::onVideoStream(const char* data, int len) {
    const auto packet = parseDatagram<PVPVideoStream>(data, static_cast<size_t>(len));
    if (!receivesStream("video packet", packet.uid, packet.channel, packet.layer))
        return;
    const uint64_t now = protoMonotonicTime64();
    // Sampled when the count of all received datagrams, not of video alone, is a multiple of ten.
    // It comes before the subscription check, so unsubscribed video also shows that the proxy is
    // alive.
    if (m_recvPackets % 10 == 0)
        countVideoDatagram(packet, now);
    // Applies to camera video only; share packets pass whatever the subscription. The lookup key
    // has 0 as its middle part, so the entries of m_allSubscribed must be built the same way to
    // match.
    if (packet.channel == kelo::video::kVideoChannelCamera && m_filterActive &&
        m_allSubscribed.count(UserKey(packet.uid, 0, packet.dt)) == 0) {
        if (packet.seq % 1000 == 0) {
            xlog::logi("[%s]: video invalid packet, client did not subscribe such stream, uid=%llu,dt=%d",
                       "VideoProxyLink::onData", static_cast<unsigned long long>(packet.uid), packet.dt);
        }
        return;
    }
    receiveVideo(packet, protoSystemTime64(), now);
    // The cache gets the whole datagram, header included, not just the payload: a recovered packet
    // comes back through onData, which has to parse it from the start.
    m_recvCaches->addPacket(packet.uid, packet.channel, packet.layer, packet.seq,
                            reinterpret_cast<const uint8_t*>(data), static_cast<uint32_t>(len));
}

void VideoProxyLink::countVideoDatagram(const PVPVideoStream& packet, uint64_t now) {
    m_lastRecvTime = now;
    if (packet.channel == kelo::video::kVideoChannelShare) {
        // Counts sampled packets only, so the log line below comes once per hundred samples, not
        // per hundred share packets.
        ++m_recvSharePackets;
        if (!m_shareWanted && m_recvSharePackets % 100 == 0) {
            xlog::logi("[%s]: no subcribe share,but recv share packets, sid=%llu, m_nRecvSharePackets=%llu, "
                       "shareUid=%llu",
                       "VideoProxyLink::onData", static_cast<unsigned long long>(m_sid.load()),
                       static_cast<unsigned long long>(m_recvSharePackets),
                       static_cast<unsigned long long>(m_shareUid));
        }
        m_lastShareData = now;
    } else if (packet.uid != 0) {
        m_lastDataPerUser[packet.uid] = now;
    }
}

void VideoProxyLink::receiveVideo(const PVPVideoStream& packet, uint64_t wallNow, uint64_t now) {
    // One record and one buffer serve all packets. The listener gets pointers into them that the
    // next packet overwrites, so it must copy whatever it keeps beyond the call.
    kelo::video::VideoStreamPacket& record = m_recvRecord;
    record.uid = packet.uid;
    record.dt = packet.dt;
    record.channel = packet.channel;
    record.layer = packet.layer;
    record.resend = packet.resend();
    record.frameType = packet.frameType();
    record.stamp = packet.stamp;
    record.seq = packet.seq;
    record.frameId = packet.frameId;
    record.baseSeq = packet.baseSeq;
    record.packets = packet.packets;
    record.width = packet.width;
    record.height = packet.height;

    m_context->quality->addPacket(wallNow, packet.stamp, packet.seq);
    if (packet.seq % 1000 == 0) {
        xlog::logi("[%s]: video recv, uid=%llu, seq=%u, delay=%lld, width=%u, height=%u", "VideoProxyLink::onData",
                   static_cast<unsigned long long>(packet.uid), packet.seq,
                   static_cast<long long>(wallNow - packet.stamp), packet.width, packet.height);
    }
    // Doubles until the buffer is larger than the payload: 70000 bytes turn 65536 into 131072. At
    // the limit of 1048576 the doubling stops and a payload of just that size fills the buffer
    // exactly; anything longer is dropped before the listener, and the loss checker does not see
    // it.
    if (packet.payloadLen >= m_recvBuffer.size()) {
        xlog::logi("[%s]: video recv big packet found size=%d", "VideoProxyLink::onData",
                   static_cast<int>(packet.payloadLen));
        if (packet.payloadLen > kRecvBufferMax) {
            xlog::loge("[%s]: video recv too large packet, drop packet!!!", "VideoProxyLink::onData");
            return;
        }
        size_t capacity = m_recvBuffer.size();
        while (capacity <= packet.payloadLen && capacity < kRecvBufferMax)
            capacity *= 2;
        // Replaces the old contents, which is fine because the payload is copied in only
        // afterwards. The buffer never shrinks again.
        m_recvBuffer.assign(capacity, 0);
        record.capacity = static_cast<uint32_t>(capacity);
        xlog::logi("[%s]: video recv big packet found, exntend to size=%d", "VideoProxyLink::onData",
                   static_cast<int>(capacity));
    }
    if (packet.payloadLen > 0)
        std::memcpy(m_recvBuffer.data(), packet.payload, packet.payloadLen);
    record.data = m_recvBuffer.data();
    record.len = packet.payloadLen;
    if (ISightlinkListener* l = listener())
        l->onVNetStream(&record);
    checkLoss(packet, now);
}

// Loss is looked for when a packet arrives, and only in that packet's own stream (uid, channel,
// layer). All missing numbers found go out in a single request.
void VideoProxyLink::checkLoss(const PVPVideoStream& packet, uint64_t now) {
    VideoPacket& loss = m_lossRecord;
    loss.sid = packet.sid;
    loss.uid = packet.uid;
    loss.dt = packet.dt;
    loss.seq = packet.seq;
    loss.frameId = packet.frameId;
    loss.packets = packet.packets;
    loss.baseSeq = packet.baseSeq;
    loss.frameType = packet.frameType();
    loss.channel = packet.channel;
    loss.layer = packet.layer;
    loss.width = packet.width;
    loss.height = packet.height;
    loss.stamp = packet.stamp;
    loss.recvTime = now;
    loss.resend = packet.resend();
    // The arrival is recorded before the question is asked, so this packet's own number is already
    // known when the gaps are listed.
    m_lost->update(loss);
    std::set<uint32_t> lost;
    m_lost->getLostSeqs(packet.uid, now, packet.channel, packet.layer, lost, 1);
    if (lost.empty())
        return;
    PVPResendReq req;
    req.sid = m_sid;
    // uid names the member whose stream has the gap, requester the one who wants it filled: this
    // link's own user.
    req.uid = packet.uid;
    req.requester = m_selfUid;
    req.channel = packet.channel;
    req.layer = packet.layer;
    req.seqs = std::move(lost);
    sendRecord(PVPResendReq::uri, req);
}

// ---------------------------------------------------------------------------------------------
// FEC

void VideoProxyLink::fecIdentity(uint64_t& sid, uint64_t& uid, uint16_t& dt) {
    sid = m_sid;
    uid = m_selfUid;
    dt = m_dt;
}

void VideoProxyLink::onFecParity(const std::string& datagram) {
    // Parity is sent as it comes, already a complete datagram, and then counted for the sender
    // reports like video.
    m_socket->sendData(datagram.data(), datagram.size());
    countReportPacket();
}

void VideoProxyLink::onFecRecovered(const char* datagram, uint32_t len) {
    // A rebuilt packet takes the same way as one from the socket, with the same subscription
    // check, loss update and delivery. It also adds to m_recvPackets, and is dropped if the link
    // was closed meanwhile.
    onData(datagram, static_cast<int>(len));
}

} // namespace sightlink
