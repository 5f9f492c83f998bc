// The transport manager behind ISightlink: owns the worker "sightlinkworker", the network
// estimators and at most one link to the video proxy of the joined session.
#pragma once

#include "video_proxy_link.h"

#include <sightlink/sightlink.h>

#include <norvicore/thread.h>

#include <atomic>
#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <set>
#include <tuple>

namespace sightlink {

// m_lock guards the link, session identity, users and counters. Quality queries go past it to the
// context.
class SightlinkMgr {
public:
    SightlinkMgr();
    ~SightlinkMgr();
    SightlinkMgr(const SightlinkMgr&) = delete;
    SightlinkMgr& operator=(const SightlinkMgr&) = delete;

    void init(uint16_t dt, kelo::video::ISightlinkListener* listener);
    void joinSession(uint64_t sid, const kelo::video::UserKey& self, uint32_t ip, uint16_t port, int channel);
    void leaveSession();
    void sendStream(const kelo::video::VideoStreamPacket* packet);
    void sendFIR(uint64_t uid, uint16_t dt);
    void addUser(const kelo::video::UserKey& key, int type);
    void removeUser(const kelo::video::UserKey& key, int type);
    void subscribe(const std::list<kelo::video::UserKey>& hd, const std::list<kelo::video::UserKey>& ld,
                   uint64_t shareUid, bool shareWanted);
    int getNetStatus(bool upload);
    int getNetScore(bool upload);
    int getBitrate(bool upload);
    int getMaxBitrate(bool upload);
    int getSrtt();
    void resetNetStatus();
    void sendSharePacket(uint64_t value);
    void sendShareFrame(uint64_t value);

    // For tests: the current link, or null.
    std::shared_ptr<VideoProxyLink> link();

private:
    // Set once in the constructor, so it is read without m_lock. Posted tasks hold copies and may
    // keep it alive longer than the manager.
    std::shared_ptr<SightlinkContext> m_context;
    Mutex m_lock;
    // Null before the first accepted join and after leaveSession().
    std::shared_ptr<VideoProxyLink> m_link;
    // 0 until a join is accepted, which is how subscribe() recognises an early call.
    uint64_t m_sid = 0;
    kelo::video::UserKey m_self;
    // Atomic because init() writes it without m_lock while joinSession() reads it.
    std::atomic<uint16_t> m_dt{0};
    uint32_t m_streamCount = 0;
    uint32_t m_sharePacketCount = 0;
    uint32_t m_shareFrameCount = 0;
    std::map<uint32_t, std::tuple<uint32_t, uint16_t, int>> m_proxies;
    // Regular users, kept across leaveSession() for replay at the next join.
    std::set<kelo::video::UserKey> m_users;
    // A uid of 0 means that nobody is sharing.
    kelo::video::UserKey m_shareUser;
};

} // namespace sightlink
