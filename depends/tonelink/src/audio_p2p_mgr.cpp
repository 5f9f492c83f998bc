/*
 * Carries audio and resend requests between members over Peerway, and decides how much of the own
 * audio is shared that way. Arriving datagrams are parsed in onP2PData, checked, and posted as
 * tasks to the worker, where the owner handles them; outgoing ones are sent only if Peerway
 * reports the member reachable. The sender policy turns the network level and member count into a
 * percentage, stored by update and read for each packet by shouldShare. Tasks hold a plain pointer
 * to the owner, so the owner must outlive every task still queued.
 */
#include "audio_p2p_mgr.h"

#include <journal/xlog.h>
#include <norvicore/clock.h>
#include <norvicore/proto_my_info.h>
#include <norvicore/proto_task.h>
#include <norvicore/worker.h>

#include <utility>

namespace tonelink {

using namespace protocol::audio;
using kelo::video::IPeerway;
using kelo::video::PeerwayFactory;

namespace {

// A member's audio datagram, delivered on the worker.
class P2PDataTask : public ProtoTask {
public:
    // Takes the raw bytes rather than the parsed record, whose payload only points into the
    // datagram it was read from. Owning the bytes keeps them alive until the worker gets to them.
    P2PDataTask(IAudioP2POwner* owner, std::string datagram)
        : ProtoTask("P2PDataTask"), m_owner(owner), m_datagram(std::move(datagram)) {}
    void run() override {
        PAPAudioStream audio;
        try {
            audio = parseDatagram<PAPAudioStream>(m_datagram.data(), m_datagram.size());
        } catch (const sox::UnpackError&) {
            return; // read on arrival already
        }
        // The program's app id, as for the proxy's copies.
        const UserKey key(audio.uid, ProtoMyInfo::instance()->getAppid(), audio.dt);
        // The payload points into m_datagram, so the owner may use it only during this call.
        m_owner->onPeerAudioFrame(audio.stamp, key, audio.seq, audio.payload, static_cast<int>(audio.payloadLen),
                                  audio.flags);
    }

private:
    IAudioP2POwner* m_owner;
    std::string m_datagram;
};

// A member's resend request, answered on the worker.
class TonelinkResendTask : public ProtoTask {
public:
    // Holds its own copy of the numbers, since the request they came from is gone by the time the
    // worker runs.
    TonelinkResendTask(IAudioP2POwner* owner, uint64_t sid, UserKey peer, std::vector<uint32_t> seqs)
        : ProtoTask("TonelinkResendTask"), m_owner(owner), m_sid(sid), m_peer(std::move(peer)),
          m_seqs(std::move(seqs)) {}
    void run() override { m_owner->onPeerResendReq(m_sid, m_peer, m_seqs); }

private:
    IAudioP2POwner* m_owner;
    uint64_t m_sid;
    UserKey m_peer;
    std::vector<uint32_t> m_seqs;
};

// Reads one datagram of a member for the manager.
class PeerDatagramHandler : public IPapHandler {
public:
    // Keeps references only, so it must not outlive the onP2PData call that creates it on the
    // stack.
    PeerDatagramHandler(AudioP2PMgr& mgr, const UserKey& from) : m_mgr(mgr), m_from(from) {}
    bool handlesAudio() const override { return true; }
    void onAudioStream(const PAPAudioStream& audio, const char* data, std::size_t len) override {
        m_mgr.onPeerAudio(m_from, audio, data, len);
    }
    bool handlesResendReq() const override { return true; }
    void onResendReq(const PAPResendReq& req) override { m_mgr.onPeerResend(m_from, req); }

private:
    AudioP2PMgr& m_mgr;
    const UserKey& m_from;
};

} // namespace

// ---------------------------------------------------------------------------------------------
// AudioP2PMgr

AudioP2PMgr::AudioP2PMgr(int id, IWorker* worker, IAudioP2POwner* owner) : m_id(id), m_worker(worker), m_owner(owner) {
    xlog::logi("[%s]: audio p2p constructor, this=%p", "AudioP2PMgr::AudioP2PMgr", static_cast<void*>(this));
    // The instance is looked up by id, and the destructor gives it back by the same id. Calls
    // elsewhere check for null, so without a Peerway the manager simply sends nothing.
    m_peerway = PeerwayFactory::CreatePeerwayInterface(id);
}

AudioP2PMgr::~AudioP2PMgr() {
    xlog::logi("[%s]: audio p2p destructor", "AudioP2PMgr::~AudioP2PMgr");
    // Joins Peerway's thread: no listener call comes after this.
    if (m_peerway != nullptr)
        PeerwayFactory::ReleasePeerwayInterface(m_id);
    m_peerway = nullptr;
}

void AudioP2PMgr::init(const UserKey& self) {
    xlog::logi("[%s]: audio p2p init", "AudioP2PMgr::init");
    // Stored here and again in start, because addUser compares against it to leave out the own
    // user.
    m_selfUid = self.uid;
    if (m_peerway != nullptr)
        m_peerway->init(self.dt, this);
}

void AudioP2PMgr::start(const UserKey& self) {
    xlog::logi("[%s]: audio p2p start", "AudioP2PMgr::start");
    m_selfUid = self.uid;
    if (m_peerway != nullptr)
        m_peerway->start(self);
}

void AudioP2PMgr::stop() {
    xlog::logi("[%s]: audio p2p stop", "AudioP2PMgr::stop");
    if (m_peerway != nullptr)
        m_peerway->stop();
}

void AudioP2PMgr::addUser(const UserKey& key) {
    xlog::logi("[%s]: audio p2p add user, uid=%llu", "AudioP2PMgr::addUser", static_cast<unsigned long long>(key.uid));
    if (key.uid == m_selfUid.load())
        return;
    if (m_members.size() > kMaxMembers) {
        xlog::logw("[%s]: audio p2p user exceed max limit, user count:%d", "AudioP2PMgr::addUser",
                   static_cast<int>(m_members.size()));
        // Past the limit the peer path is stopped for everyone, not just refused to the newcomer,
        // who is neither recorded nor passed on.
        stop();
        return;
    }
    m_members[key] = key;
    if (m_peerway != nullptr)
        m_peerway->addUser(key);
}

void AudioP2PMgr::removeUser(const UserKey& key) {
    xlog::logi("[%s]: audio p2p remove user, uid=%llu", "AudioP2PMgr::removeUser",
               static_cast<unsigned long long>(key.uid));
    // A key that was never recorded, such as the own one turned away by addUser, is not passed to
    // Peerway.
    if (m_members.erase(key) == 0)
        return;
    if (m_peerway != nullptr)
        m_peerway->removeUser(key);
}

bool AudioP2PMgr::askPeerway(const UserKey& key, const void* data, int len) {
    return m_peerway != nullptr && m_peerway->isReachable(key, data, len);
}

void AudioP2PMgr::sendPeer(const UserKey& key, const char* data, int len) {
    // Also covers a missing Peerway, for which askPeerway gives false; that is why the send below
    // needs no null check of its own.
    if (!askPeerway(key, data, len))
        return;
    m_peerway->send(key, data, len);
    // Counts only datagrams handed to Peerway, not those held back as unreachable. A line is
    // logged for every hundredth.
    const uint32_t sent = ++m_sent;
    if (sent % 100 == 0)
        xlog::logi("[%s]: audio p2p send peer, count=%d", "AudioP2PMgr::sendPeer", static_cast<int>(sent));
}

bool AudioP2PMgr::sendsAudioToPeers(const UserKey& self, uint32_t seq) {
    // Without a policy no audio is shared with peers.
    return m_policy != nullptr && m_policy->shouldShare(self, seq);
}

void AudioP2PMgr::sendPeer(const UserKey& to, const std::string& datagram) {
    sendPeer(to, datagram.data(), static_cast<int>(datagram.size()));
}

void AudioP2PMgr::onP2PReady(bool ready) {
    xlog::logi("[%s]: audio p2p ready! ready=%d", "AudioP2PMgr::onP2PReady", ready ? 1 : 0);
}

void AudioP2PMgr::onP2PUserReady(uint64_t uid, bool ready) {
    xlog::logi("[%s]: audio p2p user ready, uid=%llu, ready=%d", "AudioP2PMgr::onP2PUserReady",
               static_cast<unsigned long long>(uid), ready ? 1 : 0);
}

void AudioP2PMgr::onP2PData(const UserKey& from, const unsigned char* data, int len) {
    // The shared receive step reads the header only from a datagram longer than it, and drops
    // one whose fields run past its end.
    PeerDatagramHandler handler(*this, from);
    // A negative length becomes 0 first; converted directly to size_t it would turn into a huge
    // value and defeat the length checks.
    dispatchPapDatagram(reinterpret_cast<const char*>(data), len > 0 ? static_cast<std::size_t>(len) : 0, handler,
                        "AudioP2PMgr::onP2PData");
}

void AudioP2PMgr::onPeerAudio(const UserKey& from, const PAPAudioStream& audio, const char* data, std::size_t len) {
    // A member speaks for itself only: audio naming another sender is not taken from it.
    if (audio.uid != from.uid || audio.dt != from.dt) {
        xlog::logw("[%s]: audio p2p drop audio of another sender, from=%llu, uid=%llu", "AudioP2PMgr::onP2PData",
                   static_cast<unsigned long long>(from.uid), static_cast<unsigned long long>(audio.uid));
        return;
    }
    ++m_received;
    xlog::logi("[%s]: audio p2p audio data, sid=%llu, from=%llu, seq=%u, size=%d", "AudioP2PMgr::onP2PData",
               static_cast<unsigned long long>(audio.sid), static_cast<unsigned long long>(audio.uid), audio.seq,
               static_cast<int>(audio.payloadLen));
    // Copies the whole datagram, header included, because the task parses it again on the worker.
    m_worker->post(new P2PDataTask(m_owner, std::string(data, len)));
}

void AudioP2PMgr::onPeerResend(const UserKey& from, const PAPResendReq& req) {
    xlog::logi("[%s]: audio p2p resend req, sid=%llu, from=%llu, to=%llu, size=%d", "AudioP2PMgr::onP2PData",
               static_cast<unsigned long long>(req.sid), static_cast<unsigned long long>(req.from),
               static_cast<unsigned long long>(req.to), static_cast<int>(req.seqs.size()));
    // Answered to the member that asked, whatever the request names as asker.
    m_worker->post(new TonelinkResendTask(m_owner, req.sid, from, req.seqs));
}

// ---------------------------------------------------------------------------------------------
// TonelinkSenderPolicy

TonelinkSenderPolicy::TonelinkSenderPolicy(AudioP2PMgr* peers, std::function<std::size_t()> memberCount)
    : m_peers(peers), m_memberCount(std::move(memberCount)), m_random(protoSystemTimeInSecond()) {}

// The member count limits the share, since each extra member costs another copy sent. Level 5
// gives 100 with two members, 30 with three to five, and 0 from six on; level 2 gives 10 up to
// five members. An unknown level gives 0.
int TonelinkSenderPolicy::percentFor(int level, std::size_t members) {
    int percent = 0;
    switch (level) {
    case 3: percent = 5; break;    // best
    case 2: percent = 10; break;   // good
    case 1: percent = 15; break;   // normal
    case 4: percent = 30; break;   // bad
    case 5: percent = 100; break;  // poor
    case 6: percent = 100; break;  // broken
    default: percent = 0; break;
    }
    if (members > 5)
        return 0;
    if (members >= 3 && percent > 30)
        return 30;
    return percent;
}

void TonelinkSenderPolicy::update(int level) {
    // Without a count function the group counts as 0 members, so no cap applies. A change in
    // membership takes effect only at the next update, as shouldShare reads the stored value.
    const int next = percentFor(level, m_memberCount ? m_memberCount() : 0);
    const int old = m_percent.load();
    // Leaves early when nothing changed, so the log holds one line per change and not one per
    // update.
    if (next == old)
        return;
    xlog::logi("[%s]: tonelink sender policy, change p2p percentage, netstatus=%d, old=%d, new=%d",
               "TonelinkSenderPolicy::update", level, old, next);
    m_percent = next;
}

bool TonelinkSenderPolicy::shouldShare(const UserKey& self, uint32_t seq) {
    if (m_peers != nullptr && m_peers->askPeerway(self, nullptr, static_cast<int>(seq)))
        return false;
    // Read once into a local, so that all the checks below use the same value even if update runs
    // meanwhile.
    const int percent = m_percent.load();
    // Percentages of 0 and 100 are settled without drawing a random number.
    if (percent <= 0)
        return false;
    if (percent >= 100)
        return true;
    return static_cast<int>(m_random() % 100) <= percent;
}

} // namespace tonelink
