// The session manager behind ITonelink: owns the worker "tonelinkmgrworker", the proxy link,
// quality rating and the per-member statistics, and turns the engine's calls into work on the
// worker.
#pragma once

#include "audio_p2p_mgr.h"
#include "audio_proxy_link.h"
#include "tonelink_quality.h"

#include <tonelink/tonelink.h>

#include <norvicore/thread.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

// Pointers are all this header needs of these two types, so forward declarations do and their
// headers stay out of every includer.
class IMetrickit;
class IWorker;

namespace tonelink {

// The statistics instance "tonelink<id>" with five counters per member.
class TonelinkStatMgr {
public:
    explicit TonelinkStatMgr(int id);
    ~TonelinkStatMgr();
    void addUser(const UserKey& key);
    void removeUser(const UserKey& key);
    void count(const UserKey& key, const char* name);
    std::string toJson();
    uint64_t total(const UserKey& key, const char* name);

private:
    std::string m_name;
    IMetrickit* m_metrickit = nullptr;
};

class TonelinkMgr : public ITonelinkLinkOwner, public ISelfStatusListener, public IAudioP2POwner {
public:
    static constexpr int kWorkerPriority = 20;
    static constexpr int kLeavePauseMs = 200;

    TonelinkMgr(int id, kelo::video::ITonelinkListener* listener);
    ~TonelinkMgr() override;
    // TonelinkSelfEQ keeps its listener as a raw pointer, so a manager that listens must stay at
    // one address; a copy would not be the object it calls.
    TonelinkMgr(const TonelinkMgr&) = delete;
    TonelinkMgr& operator=(const TonelinkMgr&) = delete;

    void init(const UserKey& self);
    void joinSession(uint64_t sid, const UserKey& key, uint32_t ip, uint16_t port);
    void leaveSession();
    void sendAudio(uint64_t stamp, const char* data, int len, uint32_t flags);
    void addUser(const UserKey& key);
    void removeUser(const UserKey& key);
    int getNetStatus();
    int getRtt();
    std::string getStatInfo();
    void reset();

    // ITonelinkLinkOwner
    void onMPConnected() override;
    void onMPDisconnected() override;
    bool onAudioFrame(uint64_t stamp, const UserKey& from, uint32_t seq, const char* data, int len,
                      uint32_t flags) override;
    void countStat(const UserKey& sender, const char* name) override;
    void proxyAddress(uint32_t& ip, uint16_t& port) override;

    // ISelfStatusListener, under the quality manager's lock: only posts.
    void onSelfStatus(int status) override;

    // IAudioP2POwner, on the worker.
    void onPeerAudioFrame(uint64_t stamp, const UserKey& from, uint32_t seq, const char* data, int len,
                          uint32_t flags) override;
    void onPeerResendReq(uint64_t sid, const UserKey& peer, const std::vector<uint32_t>& seqs) override;

    // For tests.
    std::shared_ptr<TonelinkProxyLink> link() { return m_link; }
    // These three hand out references through unique_ptrs without a null check: use them only
    // while the member is set, and do not keep them longer than the manager.
    TonelinkStatMgr& stats() { return *m_stats; }
    AudioP2PMgr& peers() { return *m_p2p; }
    TonelinkSenderPolicy& senderPolicy() { return *m_policy; }

private:
    void connect();
    void closeMProxy();
    // Takes a std::string where sendAudio gets a raw pointer, so that work run later need not rely
    // on the caller's buffer.
    void execSend(uint64_t sid, uint64_t stamp, const std::string& frame, int len, uint32_t flags);

    // The pointer is fixed at construction, so reading it needs no lock.
    kelo::video::ITonelinkListener* const m_listener;
    IWorker* m_worker = nullptr;
    // Members are destroyed in reverse order of declaration: policy, peers and link go before the
    // statistics and this rating. Keep that in mind when moving a line.
    std::shared_ptr<TonelinkEQMgr> m_quality;
    std::unique_ptr<TonelinkStatMgr> m_stats;
    std::shared_ptr<TonelinkProxyLink> m_link;
    std::unique_ptr<AudioP2PMgr> m_p2p;
    std::unique_ptr<TonelinkSenderPolicy> m_policy;
    std::atomic<std::size_t> m_userCount{0};

    Mutex m_mutex;
    // Address, port and session id are atomic one by one, not as a group. Code that needs a
    // matching set must get that from a lock or from its own ordering.
    std::atomic<uint32_t> m_ip{0}; // network order
    std::atomic<uint16_t> m_port{0};
    std::atomic<uint64_t> m_sid{0};
    UserKey m_self; // under m_mutex
    // A set holds a key once, however often it is inserted.
    std::set<UserKey> m_users;
};

} // namespace tonelink
