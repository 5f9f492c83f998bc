// The peer-to-peer share of the audio transport.
//
// AudioP2PMgr owns the Peerway interface of the transport's id and is its listener: it adds and
// removes members, sends datagrams to one member or to all, and hands the members' audio and
// resend requests to the worker. TonelinkSenderPolicy decides for each sent frame whether a copy
// also goes to the peers, by a percentage that follows the own uplink's status level and the
// number of members.
//
// Threads: membership calls come from the engine's thread under the manager's mutex; sending runs
// on the worker; Peerway calls the listener on its own thread, where datagrams are only checked
// and posted. The owner stops the worker before the manager goes, so no posted task outlives it.
#pragma once

#include "audio_proxy_link.h"
#include "pap_dispatch.h"

#include <peerway/peerway.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <vector>

class IWorker;

namespace tonelink {

// What the peer path hands to its manager, on the worker.
class IAudioP2POwner {
public:
    virtual ~IAudioP2POwner() = default;
    // A member's audio frame; the key carries the program's app id.
    virtual void onPeerAudioFrame(uint64_t stamp, const UserKey& from, uint32_t seq, const char* data, int len,
                                  uint32_t flags) = 0;
    // A member asks for own packets again: answered to that member from the send cache.
    virtual void onPeerResendReq(uint64_t sid, const UserKey& peer, const std::vector<uint32_t>& seqs) = 0;
};

class TonelinkSenderPolicy;

class AudioP2PMgr : public kelo::video::IP2PListener, public IAudioPeerPath {
public:
    static constexpr std::size_t kMaxMembers = 5;

    AudioP2PMgr(int id, IWorker* worker, IAudioP2POwner* owner);
    ~AudioP2PMgr() override;
    AudioP2PMgr(const AudioP2PMgr&) = delete;
    AudioP2PMgr& operator=(const AudioP2PMgr&) = delete;

    void setPolicy(TonelinkSenderPolicy* policy) { m_policy = policy; }

    void init(const UserKey& self);
    void start(const UserKey& self);
    void stop();
    void addUser(const UserKey& key);
    void removeUser(const UserKey& key);
    void sendPeer(const UserKey& key, const char* data, int len);
    // The Peerway interface's yes/no question about a key; false without an interface.
    bool askPeerway(const UserKey& key, const void* data, int len);

    // IP2PListener, on Peerway's thread.
    void onP2PReady(bool ready) override;
    void onP2PUserReady(uint64_t uid, bool ready) override;
    void onP2PData(const UserKey& from, const unsigned char* data, int len) override;

    // IAudioPeerPath, on the worker.
    bool sendsAudioToPeers(const UserKey& self, uint32_t seq) override;
    void sendPeer(const UserKey& to, const std::string& datagram) override;

    // For tests.
    std::size_t memberCount() const { return m_members.size(); }
    uint32_t receivedCount() const { return m_received.load(); }
    uint32_t sentCount() const { return m_sent.load(); }

    // One read datagram of the member `from`, on Peerway's thread.
    void onPeerAudio(const UserKey& from, const protocol::audio::PAPAudioStream& audio, const char* data,
                     std::size_t len);
    void onPeerResend(const UserKey& from, const protocol::audio::PAPResendReq& req);

private:
    void deliverAudio(const UserKey& from, const std::string& datagram);

    const int m_id;
    IWorker* const m_worker;
    IAudioP2POwner* const m_owner;
    kelo::video::IPeerway* m_peerway = nullptr;
    TonelinkSenderPolicy* m_policy = nullptr;
    std::atomic<uint64_t> m_selfUid{0};
    std::map<UserKey, UserKey> m_members; // under the manager's mutex
    std::atomic<uint32_t> m_received{0};
    std::atomic<uint32_t> m_sent{0};
};

class TonelinkSenderPolicy {
public:
    static constexpr int kInitialPercent = 5;

    // memberCount: the size of the manager's users set.
    TonelinkSenderPolicy(AudioP2PMgr* peers, std::function<std::size_t()> memberCount);

    // On every change of the own uplink level.
    void update(int level);
    // Whether a copy of the frame with that number also goes to the peers.
    bool shouldShare(const UserKey& self, uint32_t seq);
    int percent() const { return m_percent.load(); }

    // The percentage for a level and a member count.
    static int percentFor(int level, std::size_t members);

private:
    AudioP2PMgr* const m_peers;
    const std::function<std::size_t()> m_memberCount;
    std::atomic<int> m_percent{kInitialPercent};
    std::minstd_rand m_random; // on the worker only
};

} // namespace tonelink
