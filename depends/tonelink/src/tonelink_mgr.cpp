/*
 * Holds a session together: proxy link, peer path, sender policy, quality manager and counters,
 * with the caller's listener at the far end. Joins, leaves and user changes take m_mutex, while
 * connecting and sending are posted to the worker. Received audio comes in through onAudioFrame or
 * onPeerAudioFrame and goes straight to the listener. m_sid marks the current session, 0 meaning
 * none, and queued frames are checked against it before they are sent.
 */
#include "tonelink_mgr.h"

#include <journal/xlog.h>
#include <metrickit/metrickit.h>
#include <norvicore/proto_task.h>
#include <norvicore/text_util.h>
#include <norvicore/worker.h>

#include <chrono>
#include <thread>
#include <utility>

namespace tonelink {

using kelo::video::ITonelinkListener;

namespace {

const char* const kStatPackets = "tonelink.audio.packets";
// Kept for the statistics' readers; the numbers asked for again are counted as lost instead.
const char* const kStatResend = "tonelink.audio.packets.resend";

// Holds the callable by value, so what a lambda captured by value lives as long as the task does.
template <class Body>
class FunctionTask : public ProtoTask {
public:
    FunctionTask(const char* name, Body body) : ProtoTask(name), m_body(std::move(body)) {}
    void run() override { m_body(); }

private:
    Body m_body;
};

template <class Body>
void postTo(IWorker* worker, const char* name, Body body) {
    // The worker takes the task over; nothing here deletes it.
    worker->post(new FunctionTask<Body>(name, std::move(body)));
}

// Joined as uid:appid:dt, so a key of 42, 7 and 1 is logged as 42:7:1.
std::string keyText(const UserKey& key) {
    return std::to_string(key.uid) + ":" + std::to_string(key.appid) + ":" + std::to_string(key.dt);
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Statistics

TonelinkStatMgr::TonelinkStatMgr(int id) : m_name("tonelink" + std::to_string(id)) {
    m_metrickit = MetrickitFactory::createMetrickit(m_name);
    xlog::logi("[%s]: create metrickit for tonelink, m_pMetrickit=%p, this=%p, name=%s", "TonelinkStatMgr::TonelinkStatMgr",
               static_cast<void*>(m_metrickit), static_cast<void*>(this), m_name.c_str());
}

TonelinkStatMgr::~TonelinkStatMgr() {
    if (m_metrickit != nullptr)
        MetrickitFactory::releaseMetrickit(m_name);
}

void TonelinkStatMgr::addUser(const UserKey& key) {
    xlog::logi("[%s]: audio stat mgr, add user, uid=%llu, dt=%d", "TonelinkStatMgr::addUser",
               static_cast<unsigned long long>(key.uid), key.dt);
    if (m_metrickit == nullptr)
        return;
    for (const char* name : {kStatPackets, kStatLost, kStatResend, kStatResendReceive, kStatResendExpire})
        m_metrickit->addCounter(key, name);
}

// Only logs. The counters stay registered, so this class does not discard the totals of a user who
// has left.
void TonelinkStatMgr::removeUser(const UserKey& key) {
    xlog::logi("[%s]: audio stat mgr, remove user, uid=%llu, dt=%d", "TonelinkStatMgr::removeUser",
               static_cast<unsigned long long>(key.uid), key.dt);
}

void TonelinkStatMgr::count(const UserKey& key, const char* name) {
    if (m_metrickit != nullptr)
        m_metrickit->count(key, name);
}

std::string TonelinkStatMgr::toJson() {
    return m_metrickit != nullptr ? m_metrickit->toJson() : std::string();
}

uint64_t TonelinkStatMgr::total(const UserKey& key, const char* name) {
    return m_metrickit != nullptr ? m_metrickit->getTotal(key, name) : 0;
}

// ---------------------------------------------------------------------------------------------
// Manager

TonelinkMgr::TonelinkMgr(int id, ITonelinkListener* listener) : m_listener(listener) {
    xlog::logi("[%s]: TonelinkMgr constructor, this=%p", "TonelinkMgr::TonelinkMgr", static_cast<void*>(this));
    m_worker = WorkerMgr::createWorker("tonelinkmgrworker");
    m_worker->setPriority(kWorkerPriority);
    // Built in order of need: the link is given the worker and the quality manager, the peer path
    // the worker, and the policy the peer path. The two setter calls at the end close the circle,
    // once both sides exist.
    m_quality = std::make_shared<TonelinkEQMgr>(this);
    m_stats.reset(new TonelinkStatMgr(id));
    m_link = TonelinkProxyLink::create(m_worker, this, m_quality);
    m_p2p.reset(new AudioP2PMgr(id, m_worker, this));
    // The callback reads m_userCount rather than the user set, so the policy can ask for the
    // number without taking m_mutex.
    m_policy.reset(new TonelinkSenderPolicy(m_p2p.get(), [this] { return m_userCount.load(); }));
    m_p2p->setPolicy(m_policy.get());
    m_link->setPeerPath(m_p2p.get());
}

TonelinkMgr::~TonelinkMgr() {
    xlog::logi("[%s]: TonelinkMgr destructor", "TonelinkMgr::~TonelinkMgr");
    {
        AutoLockWrap guard(&m_mutex);
        m_users.clear();
    }
    // The worker first: after it, no step of the link runs and no timer fires; then the link
    // joins its socket thread, which only posts to the stopped worker.
    m_worker->stopWorker();
    m_link->close();
    // Joins the peer path's thread; its late datagrams went to the stopped worker and were dropped.
    m_link->setPeerPath(nullptr);
    m_p2p.reset();
    // The peer path was given a raw pointer to the policy, so the policy is freed only after the
    // peer path is gone.
    m_policy.reset();
    WorkerMgr::releaseWorker(m_worker);
    m_worker = nullptr;
    m_link.reset();
    m_stats.reset();
    m_quality.reset();
}

void TonelinkMgr::init(const UserKey& self) {
    AutoLockWrap guard(&m_mutex);
    m_self = self;
    m_p2p->init(self);
}

void TonelinkMgr::joinSession(uint64_t sid, const UserKey& key, uint32_t ip, uint16_t port) {
    xlog::logi("[%s]: tonelink joinSession, sid=%llu, userKey=%s,ip=%u, port=%u", "TonelinkMgr::joinSession",
               static_cast<unsigned long long>(sid), keyText(key).c_str(), ip, port);
    AutoLockWrap guard(&m_mutex);
    // Tested before a member is changed, so a refused join leaves the present session and address
    // as they were.
    if (sid == 0 || key.uid == 0) {
        xlog::logw("[%s]: TonelinkMgr join session fail! sid =%llu , userKey=%s,ip=%u, port=%u", "TonelinkMgr::joinSession",
                   static_cast<unsigned long long>(sid), keyText(key).c_str(), ip, port);
        return;
    }
    m_sid = sid;
    m_self = key;
    // Stored before the task is posted, because connect reads the address on the worker and
    // proxyAddress gives it out from the same two members.
    m_ip = ip;
    m_port = port;
    xlog::logi("[%s]: TonelinkMgr join session  sid=%llu, useKey=%s, LAN=%s:%u", "TonelinkMgr::joinSession",
               static_cast<unsigned long long>(sid), keyText(key).c_str(), nethelper::addr_ntoa(ip).c_str(), port);
    m_link->setSidAndUserKey(sid, key);
    m_p2p->start(key);
    postTo(m_worker, "TonelinkJoinTask", [this, sid, key] {
        xlog::logi("Tonelink TonelinkJoinTask::run, sid = %llu,  useKey=%s", static_cast<unsigned long long>(sid),
                   keyText(key).c_str());
        connect();
    });
}

void TonelinkMgr::connect() {
    uint32_t ip = m_ip.load();
    xlog::logi("[%s]: TonelinkMgr connect, useKey=%s, link type=%s, ip=%s port=%u", "TonelinkMgr::connect",
               std::to_string(m_sid.load()).c_str(), "UDP", nethelper::addr_ntoa(ip).c_str(), m_port.load());
    // Closing first means that a join made during a session does not reconnect on top of the old
    // connection.
    closeMProxy();
    m_link->reconnect();
}

void TonelinkMgr::closeMProxy() {
    xlog::logi("[%s]: TonelinkMgr closeMProxy, sid=%llu", "TonelinkMgr::closeMProxy",
               static_cast<unsigned long long>(m_sid.load()));
    m_link->close();
}

void TonelinkMgr::leaveSession() {
    xlog::logi("[%s]: TonelinkMgr leaveSession, sid=%llu", "TonelinkMgr::leaveSession",
               static_cast<unsigned long long>(m_sid.load()));
    {
        AutoLockWrap guard(&m_mutex);
        // Goes out first, while m_sid still names the session and the link has not been closed by
        // this leave.
        m_link->sendLeaveReq(m_sid.load(), m_self.uid);
        m_link->resetSeq();
        for (const UserKey& key : m_users)
            m_quality->removeUser(key);
        m_quality->reset();
        // Frames queued before the leave must not go out under the next session's numbers.
        m_sid = 0;
        closeMProxy();
        // The pause is taken with m_mutex held, so a join from another thread waits until the old
        // address is cleared and cannot have its own wiped by the two lines below.
        std::this_thread::sleep_for(std::chrono::milliseconds(kLeavePauseMs));
        m_ip = 0;
        m_port = 0;
    }
    // Outside the guard's scope, so a listener that joins again from this callback does not meet
    // m_mutex still held by the leave.
    m_listener->onLeaveFinished(1);
}

void TonelinkMgr::sendAudio(uint64_t stamp, const char* data, int len, uint32_t flags) {
    // Copied at once, because the worker sends after this call has returned and the caller's
    // buffer may be gone by then. A null pointer or a length of zero or less becomes an empty
    // frame, which is still posted.
    std::string frame;
    if (data != nullptr && len > 0)
        frame.assign(data, static_cast<std::size_t>(len));
    AutoLockWrap guard(&m_mutex);
    // The session is taken now: a frame given before a join or after a leave must not go out in
    // the session that is current when the worker gets to it.
    const uint64_t sid = m_sid.load();
    postTo(m_worker, "TonelinkSendTask", [this, sid, stamp, frame = std::move(frame), flags] {
        execSend(sid, stamp, frame, static_cast<int>(frame.size()), flags);
    });
}

void TonelinkMgr::execSend(uint64_t sid, uint64_t stamp, const std::string& frame, int len, uint32_t flags) {
    UserKey self;
    {
        // The lock covers only the copy of m_self, so callers are not held up while the link
        // sends.
        AutoLockWrap guard(&m_mutex);
        self = m_self;
    }
    // A frame posted in session 5 is dropped if m_sid is 0 after a leave or 6 after another join.
    // A sid of 0 means it was posted outside a session.
    if (sid == 0 || sid != m_sid.load() || self.uid == 0)
        return;
    if (len == 0)
        xlog::logi("[%s]: send empty packets, uid=%llu", "TonelinkMgr::execSend", static_cast<unsigned long long>(self.uid));
    m_link->sendAudio(sid, self, stamp, frame.data(), len, flags);
}

void TonelinkMgr::addUser(const UserKey& key) {
    xlog::logi("[%s]: TonelinkMgr addUser, sid=%llu , userKey=%s", "TonelinkMgr::addUser",
               static_cast<unsigned long long>(m_sid.load()), keyText(key).c_str());
    AutoLockWrap guard(&m_mutex);
    m_users.insert(key);
    // Must follow each change of m_users, since the policy sees this number and not the container.
    m_userCount = m_users.size();
    m_link->addUser(key);
    m_stats->addUser(key);
    m_p2p->addUser(key);
    m_quality->addUser(key);
}

void TonelinkMgr::removeUser(const UserKey& key) {
    xlog::logi("[%s]: TonelinkMgr removeUser, sid=%llu , userKey=%s", "TonelinkMgr::removeUser",
               static_cast<unsigned long long>(m_sid.load()), keyText(key).c_str());
    AutoLockWrap guard(&m_mutex);
    m_users.erase(key);
    // Taken from the container instead of being counted down, so removing an unknown key does not
    // put it off.
    m_userCount = m_users.size();
    m_link->removeUser(key);
    m_stats->removeUser(key);
    m_p2p->removeUser(key);
    m_quality->removeUser(key);
}

int TonelinkMgr::getNetStatus() {
    return m_quality->getSelfStatus();
}

int TonelinkMgr::getRtt() {
    return static_cast<int>(m_link->getRtt());
}

std::string TonelinkMgr::getStatInfo() {
    return m_stats->toJson();
}

// The worker is not started again by this class. Joining and sending depend on its tasks, so this
// is a step towards release rather than a way to begin a new session.
void TonelinkMgr::reset() {
    xlog::logi("[%s]: reset.", "TonelinkMgr::reset");
    closeMProxy();
    m_worker->stopWorker();
}

void TonelinkMgr::onMPConnected() {
    xlog::logi("[%s]: TonelinkMgr onMPConnected, sid=%llu", "TonelinkMgr::onMPConnected",
               static_cast<unsigned long long>(m_sid.load()));
    m_listener->onMPConnected();
}

void TonelinkMgr::onMPDisconnected() {
    xlog::logi("[%s]: TonelinkMgr onMPDisconnected, sid=%llu , ip=%u, port=%d", "TonelinkMgr::onMPDisconnected",
               static_cast<unsigned long long>(m_sid.load()), m_ip.load(), m_port.load());
    m_listener->onMPDisconnected();
}

bool TonelinkMgr::onAudioFrame(uint64_t stamp, const UserKey& from, uint32_t seq, const char* data, int len,
                               uint32_t flags) {
    // The listener's answer goes back to the caller, whereas onPeerAudioFrame ignores it.
    return m_listener->onAudioData(stamp, from, seq, data, len, flags);
}

void TonelinkMgr::countStat(const UserKey& sender, const char* name) {
    m_stats->count(sender, name);
}

void TonelinkMgr::proxyAddress(uint32_t& ip, uint16_t& port) {
    ip = m_ip.load();
    port = m_port.load();
}

void TonelinkMgr::onSelfStatus(int status) {
    // Told under the quality manager's lock: the engine may ask for the status from its listener.
    postTo(m_worker, "NotifyNetStatusTask", [this, status] {
        m_listener->onNetStatus(status);
        // Runs after the listener has been told, and on the worker, so the policy's update is also
        // kept out of the quality manager's lock.
        m_policy->update(status);
    });
}

void TonelinkMgr::onPeerAudioFrame(uint64_t stamp, const UserKey& from, uint32_t seq, const char* data, int len,
                                   uint32_t flags) {
    // No loss check, quality count or queueing for a member's own copy: the proxy's copy has them.
    m_listener->onAudioData(stamp, from, seq, data, len, flags);
    // Counted whatever the listener answered, so the figure stands for frames handed over, not
    // frames accepted.
    m_stats->count(from, kStatPackets);
}

// The request comes in on the peer path, but answering it is left to the link, which receives the
// session, the asking peer and the numbers unchanged.
void TonelinkMgr::onPeerResendReq(uint64_t sid, const UserKey& peer, const std::vector<uint32_t>& seqs) {
    m_link->sendP2PAudio(sid, peer, seqs);
}

} // namespace tonelink
