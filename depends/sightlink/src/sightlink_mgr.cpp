/*
 * Keeps at most one current link to a video proxy and routes the caller's frames, user changes and
 * subscriptions to it. The constructor creates the worker and the quality estimators, and init()
 * supplies the listener and dt before joinSession() builds or reuses a link. Users are remembered
 * here as well as passed to the link, so that a join can replay those added earlier. m_lock guards
 * the link pointer and the session state; a link being dropped is swapped out under it and closed
 * after its release. Listener callbacks run as worker tasks.
 */
#include "sightlink_mgr.h"

#include "worker_poster.h"

#include <journal/xlog.h>
#include <norvicore/text_util.h>
#include <norvicore/worker.h>

#include <string>

namespace sightlink {

using kelo::video::ISightlinkListener;
using kelo::video::UserKey;

namespace {

} // namespace

SightlinkMgr::SightlinkMgr() : m_context(std::make_shared<SightlinkContext>()) {
    xlog::logi("[%s]: SightlinkMgr constructor", "SightlinkMgr::SightlinkMgr");
    // The worker is set before the notifier below exists, because the notifier posts to
    // context->worker.
    m_context->worker = WorkerMgr::createWorker("sightlinkworker");
    // The notifier holds the context weakly: the context owns the estimators that hold it.
    std::weak_ptr<SightlinkContext> weak = m_context;
    // The task holds the context strongly, which keeps it alive until the task has run. The
    // listener is read here to avoid posting for nobody, and again inside the task because init()
    // may have changed it in between.
    m_context->quality = std::make_shared<SightlinkQuality>([weak](bool upload, uint32_t status) {
        std::shared_ptr<SightlinkContext> context = weak.lock();
        if (!context || context->listener.load() == nullptr)
            return;
        workerPoster(context->worker)("notifyvnetstatustask", [context, upload, status] {
            if (ISightlinkListener* listener = context->listener.load())
                listener->onVNetStatusChanged(upload, status);
        });
    });
    VideoPacketPool::instance(); // process-wide, never freed by a manager
}

// m_lock covers the swap and the clearing of users, but not close(), which waits for the link's
// socket thread. The worker is released after it has stopped, and its pointer is cleared last.
SightlinkMgr::~SightlinkMgr() {
    xlog::logi("[%s]: SightlinkMgr destructor, enter!!!", "SightlinkMgr::~SightlinkMgr");
    std::shared_ptr<VideoProxyLink> link;
    {
        AutoLockWrap guard(&m_lock);
        link.swap(m_link);
        m_users.clear();
        m_shareUser = UserKey();
    }
    // Closed first: a keep-alive running on the worker at this moment may hold the link a little
    // longer, and a closed link arms no new one.
    if (link)
        link->close();
    link.reset();
    m_context->worker->stopWorker();
    WorkerMgr::releaseWorker(m_context->worker);
    m_context->worker = nullptr;
    xlog::logi("[%s]: SightlinkMgr destructor, exit!!!", "SightlinkMgr::~SightlinkMgr");
}

// Call it before joinSession(): dt reaches a link through setSession() at join time, so a later
// change takes effect at the next join. A null listener silences the callbacks, since each posted
// task tests for it.
void SightlinkMgr::init(uint16_t dt, ISightlinkListener* listener) {
    xlog::logi("[%s]: sightlink init, dt=%d", "SightlinkMgr::init", dt);
    m_dt = dt;
    m_context->listener = listener;
}

// Keeps the current link if it already points at the same ip and port, and replaces it otherwise.
// A zero ip, sid or uid is refused before any state changes, so a running session goes on
// untouched and the listener is not told. In both accepted cases the remembered users are handed
// to the link at the end.
void SightlinkMgr::joinSession(uint64_t sid, const UserKey& self, uint32_t ip, uint16_t port, int channel) {
    xlog::logi("[%s]: join session, sid=%llu, uid=%llu, ip=%s, port=%d, channel=%d", "SightlinkMgr::joinSession",
               static_cast<unsigned long long>(sid), static_cast<unsigned long long>(self.uid), nethelper::addr_ntoa(ip).c_str(),
               port, channel);
    if (ip == 0 || sid == 0 || self.uid == 0) {
        xlog::logw("[%s]: join session fail! ip==%s,  sid == %u, uid=%llu.", "SightlinkMgr::joinSession",
                   nethelper::addr_ntoa(ip).c_str(), static_cast<unsigned>(sid), static_cast<unsigned long long>(self.uid));
        return;
    }
    std::shared_ptr<VideoProxyLink> replaced;
    std::shared_ptr<VideoProxyLink> link;
    UserKey shareUser;
    std::set<UserKey> users;
    {
        AutoLockWrap guard(&m_lock);
        m_sid = sid;
        m_self = self;
        m_proxies[ip] = std::make_tuple(ip, port, channel);
        // The port counts too: another proxy on the same host is another proxy.
        if (m_link && m_link->ip() == ip && m_link->port() == port) {
            xlog::logi("[%s]: join session, already in video session,notify the caller and send video stream "
                       "directly. sid=%llu ip=%s",
                       "SightlinkMgr::joinSession", static_cast<unsigned long long>(sid), nethelper::addr_ntoa(ip).c_str());
            m_link->setSession(sid, self, m_dt);
        } else {
            // The old link moves into a local so that it outlives the lock. The new one gets its
            // session and address before connect(), which takes no arguments.
            replaced.swap(m_link);
            m_link = VideoProxyLink::create(m_context, channel);
            m_link->setSession(sid, self, m_dt);
            m_link->setIPInfo(ip, port);
            m_link->connect();
        }
        // These copies let the users be replayed after the lock is released. The link copy stays
        // valid even if leaveSession() swaps m_link out meanwhile.
        link = m_link;
        shareUser = m_shareUser;
        users = m_users;
        std::shared_ptr<SightlinkContext> context = m_context;
        // Posted for a reused link as well as a new one, without waiting for the outcome of
        // connect(). The listener may hear it before the users below have been replayed.
        workerPoster(m_context->worker)("joinnotifytask", [context, sid] {
            xlog::logi("[%s]: ready to notify session joined.", "JoinNotifyTask::run");
            if (ISightlinkListener* listener = context->listener.load())
                listener->onVNetJoinSession(0, sid);
        });
    }
    if (replaced) { // outside the lock: closing joins its socket thread
        replaced->close();
        replaced.reset();
    }
    if (shareUser.uid != 0)
        link->addUser(shareUser, kelo::video::kSightlinkUserTypeShare);
    // m_users keeps no type, so its users are replayed as type 1, whatever value addUser() was
    // given.
    for (const UserKey& key : users)
        link->addUser(key, 1);
}

// Keeps m_sid, m_self and the remembered users, so a later joinSession() replays them unless
// removeUser() takes them out first. Calling it without a link is fine.
void SightlinkMgr::leaveSession() {
    std::shared_ptr<VideoProxyLink> link;
    uint64_t sid;
    {
        AutoLockWrap guard(&m_lock);
        m_context->subscribed = false;
        link.swap(m_link);
        sid = m_sid;
    }
    if (link) {
        link->close();
        link.reset();
    }
    xlog::logi("[%s]: sightlink leave session exit, sid=%llu", "SightlinkMgr::leaveSession",
               static_cast<unsigned long long>(sid));
}

// A frame that arrives while there is no link is dropped, though it still counts towards the log
// line. The lock is held across sendFrame(), so leaveSession() cannot take the link away and close
// it halfway through a frame.
void SightlinkMgr::sendStream(const kelo::video::VideoStreamPacket* packet) {
    if (packet == nullptr)
        return;
    AutoLockWrap guard(&m_lock);
    if (++m_streamCount % 500 == 0) {
        xlog::logi("[%s]: sightlink send stream, sid=%llu, my_uid=%llu, m_nSendVideo=%u, channel=%d, len=%u",
                   "SightlinkMgr::sendStream", static_cast<unsigned long long>(m_sid),
                   static_cast<unsigned long long>(m_self.uid), m_streamCount, packet->channel, packet->len);
    }
    if (m_link) {
        m_link->sendFrame(packet->stamp, packet->frameType, packet->width, packet->height, packet->data, packet->len,
                          packet->layer, packet->channel);
    }
}

void SightlinkMgr::sendFIR(uint64_t uid, uint16_t dt) {
    AutoLockWrap guard(&m_lock);
    if (m_link)
        m_link->sendFIR(m_sid, uid, dt);
}

// May be called before a join: the user is then just remembered. There is one share user at a
// time, so a new one replaces the last, while repeated regular users collapse in the set.
void SightlinkMgr::addUser(const UserKey& key, int type) {
    AutoLockWrap guard(&m_lock);
    if (type == kelo::video::kSightlinkUserTypeShare)
        m_shareUser = key;
    else
        m_users.insert(key);
    if (m_link)
        m_link->addUser(key, type);
}

void SightlinkMgr::removeUser(const UserKey& key, int type) {
    AutoLockWrap guard(&m_lock);
    if (type != kelo::video::kSightlinkUserTypeShare)
        m_users.erase(key);
    else if (m_shareUser.uid == key.uid)
        m_shareUser = UserKey();
    if (m_link)
        m_link->removeUser(key, type);
}

// Needs an accepted join first, because m_self is what filters the own uid out of both lists. The
// sets also remove duplicates. Nothing is stored here, so a request made without a link is not
// repeated for a later one.
void SightlinkMgr::subscribe(const std::list<UserKey>& hd, const std::list<UserKey>& ld, uint64_t shareUid,
                             bool shareWanted) {
    xlog::logi("[%s]: sightlink subscribe enter, uid/hd_users/ld_uers/share=%llu/%d/%d/%d", "SightlinkMgr::subscribe",
               static_cast<unsigned long long>(shareUid), static_cast<int>(hd.size()), static_cast<int>(ld.size()),
               static_cast<int>(shareWanted));
    AutoLockWrap guard(&m_lock);
    if (m_sid == 0) {
        xlog::loge("[%s]: not joined session yet, app should subscribe after sessonjoined, drop subscribe request.",
                   "SightlinkMgr::subscribe");
        return;
    }
    std::set<UserKey> hdSet;
    std::set<UserKey> ldSet;
    for (const UserKey& key : hd) {
        if (key.uid != m_self.uid)
            hdSet.insert(key);
    }
    for (const UserKey& key : ld) {
        if (key.uid != m_self.uid)
            ldSet.insert(key);
    }
    if (m_link)
        m_link->subscribe(hdSet, ldSet, shareUid, shareWanted);
}

// This getter and the three below skip m_lock, as the estimators have a lock of their own.
int SightlinkMgr::getNetStatus(bool upload) {
    return static_cast<int>(m_context->quality->getNetStatus(upload));
}

int SightlinkMgr::getNetScore(bool upload) {
    return m_context->quality->getNetScore(upload);
}

int SightlinkMgr::getBitrate(bool upload) {
    return static_cast<int>(m_context->quality->getBitrate(upload));
}

int SightlinkMgr::getMaxBitrate(bool upload) {
    return static_cast<int>(m_context->quality->getMaxBitrate(upload));
}

// Does not wait: if another call holds m_lock, the result is 0, the same as without a link. The
// copied pointer keeps the link alive while it is asked after the unlock.
int SightlinkMgr::getSrtt() {
    if (!m_lock.trylock())
        return 0;
    std::shared_ptr<VideoProxyLink> link = m_link;
    m_lock.unlock();
    return link ? static_cast<int>(link->smoothedRtt()) : 0;
}

void SightlinkMgr::resetNetStatus() {
    m_context->quality->reset();
}

void SightlinkMgr::sendSharePacket(uint64_t value) {
    AutoLockWrap guard(&m_lock);
    if (++m_sharePacketCount % 5000 == 0) {
        xlog::logi("[%s]: sightlink send share packet, sid=%llu, my_uid=%llu, seq=%llu", "SightlinkMgr::sendSharePacket",
                   static_cast<unsigned long long>(m_sid), static_cast<unsigned long long>(m_self.uid),
                   static_cast<unsigned long long>(value));
    }
}

void SightlinkMgr::sendShareFrame(uint64_t value) {
    AutoLockWrap guard(&m_lock);
    if (++m_shareFrameCount % 5000 == 0) {
        xlog::logi("[%s]: sightlink send share frame, sid=%llu, my_uid=%llu, seq=%llu", "SightlinkMgr::sendShareFrame",
                   static_cast<unsigned long long>(m_sid), static_cast<unsigned long long>(m_self.uid),
                   static_cast<unsigned long long>(value));
    }
}

std::shared_ptr<VideoProxyLink> SightlinkMgr::link() {
    AutoLockWrap guard(&m_lock);
    return m_link;
}

} // namespace sightlink
