// The connection of the audio transport to the audio proxy.
//
// The link owns the UDP socket with its loop thread, sends the own audio and the reports, keeps
// the link alive once a second and measures the RTT, treats 4 s of silence from the proxy as an
// error, and reconnects after 50, 1000 and 3000 ms before it gives up and tells its owner. Every
// datagram from the proxy goes through the shared dispatch step: audio through the loss check to
// the worker for delivery, receiver reports to quality rating, resend requests to the send cache.
//
// Lifetime: the link is held by a shared pointer; its timers and the tasks it posts hold it by a
// weak pointer. Its owner stops the worker before the link goes; the destructor joins the socket
// thread and never touches the worker.
#pragma once

#include "pap_dispatch.h"
#include "tonelink_data_queue.h"
#include "tonelink_lost_checker.h"
#include "tonelink_quality.h"
#include "tonelink_send_sequence.h"
#include "tonelink_socket.h"

#include <norvicore/rtt_helper.h>
#include <norvicore/thread.h>
#include <sightkit/video_stream.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

class IWorker;
class TimerTask;

namespace tonelink {

// What the link needs of its manager. Called on the worker, except countStat (any thread);
// never under a lock of the link.
class ITonelinkLinkOwner {
public:
    virtual ~ITonelinkLinkOwner() = default;
    virtual void onMPConnected() = 0;
    virtual void onMPDisconnected() = 0;
    // One frame for the engine; true when it was taken.
    virtual bool onAudioFrame(uint64_t stamp, const UserKey& from, uint32_t seq, const char* data, int len,
                              uint32_t flags) = 0;
    virtual void countStat(const UserKey& sender, const char* name) = 0;
    // ip in network order.
    virtual void proxyAddress(uint32_t& ip, uint16_t& port) = 0;
};

// Where the peer-to-peer share plugs in: without one, audio and resend requests go to the proxy
// only.
class IAudioPeerPath {
public:
    virtual ~IAudioPeerPath() = default;
    // The sender policy's word on the own frame with that number.
    virtual bool sendsAudioToPeers(const UserKey& self, uint32_t seq) = 0;
    virtual void sendPeer(const UserKey& to, const std::string& datagram) = 0;
};

class TonelinkProxyLink : public ITonelinkSocketHandler,
                          public ILossContext,
                          public IPapHandler,
                          public std::enable_shared_from_this<TonelinkProxyLink> {
public:
    static constexpr int kKeepAliveMs = 1000;
    static constexpr int kReconnectMs = 5000;
    static constexpr uint64_t kSilenceMs = 4000;
    static constexpr uint32_t kMaxReconnects = 3;
    static constexpr std::size_t kDataQueueMax = 10;
    static constexpr uint32_t kNoRttSample = 50;

    static std::shared_ptr<TonelinkProxyLink> create(IWorker* worker, ITonelinkLinkOwner* owner,
                                                     std::shared_ptr<TonelinkEQMgr> quality);
    ~TonelinkProxyLink() override;

    void setPeerPath(IAudioPeerPath* peers) { m_peers = peers; }
    void setSidAndUserKey(uint64_t sid, const UserKey& key);
    // Connects again to the owner's proxy address; counts one attempt.
    void reconnect();
    // Closes the link for good: no reconnect follows until the next reconnect().
    void close();
    void sendAudio(uint64_t sid, const UserKey& key, uint64_t stamp, const char* data, int len, uint32_t flags);
    void sendLeaveReq(uint64_t sid, uint64_t uid);
    void resetSeq();
    // Answers a member's resend request over the peer path from the send cache (worker).
    void sendP2PAudio(uint64_t sid, const UserKey& peer, const std::vector<uint32_t>& seqs);
    void addUser(const UserKey& key);
    void removeUser(const UserKey& key);
    uint32_t getRtt();

    // ITonelinkSocketHandler, on the socket thread.
    void onConnected() override;
    void onData(const char* data, int len) override;
    void onError() override;

    // ILossContext, under the lost manager's lock.
    uint32_t smoothedRtt() override;
    void resetRtt() override;
    void countStat(const UserKey& sender, const char* name) override;
    void onLostGivenUp(const UserKey& sender, uint32_t seq) override;

    // IPapHandler, on the socket thread.
    bool handlesAudio() const override { return true; }
    void onAudioStream(const protocol::audio::PAPAudioStream& audio, const char* data, std::size_t len) override;
    bool handlesPublishRes() const override { return true; }
    void onPublishRes(const protocol::audio::PAPPublishRes& res) override;
    bool handlesResendReq() const override { return true; }
    void onResendReq(const protocol::audio::PAPResendReq& req) override;
    bool handlesReceiverReport() const override { return true; }
    void onReceiverReport(const protocol::audio::PAPRR& report) override;

    // Worker steps.
    void execKeepAlive();
    void execOnAsyncError();
    void execOnAsyncData(const std::string& datagram);
    // The audio that arrived since the last call, in order of arrival.
    void execOnArrivedAudio();
    // Forgets the audio that arrived (its task was dropped unrun).
    void dropArrivedAudio();
    void execOnConnected();

    // For tests.
    uint32_t reconnectCount() const { return m_reconnectCount.load(); }
    uint16_t localPort() const { return m_socket->localPort(); }
    int socketDelay() const { return m_socket->sleepDelay(); }
    std::size_t dataQueueSize() { return m_dataQueue.size(); }

private:
    TonelinkProxyLink(IWorker* worker, ITonelinkLinkOwner* owner, std::shared_ptr<TonelinkEQMgr> quality);
    void init();

    template <class Body>
    void post(const char* name, Body body);
    void retry(); // the reconnect timer
    void connectOnce();
    void closeLink();
    void stopKeepAlive();
    void stopReconnect();
    void handleSocketDelay();
    void sendPublishReq();
    void sendSenderReport(uint64_t sid, const UserKey& key);
    void checkAudioLostByNet(uint64_t uid, uint16_t dt, uint32_t seq);
    bool deliver(const std::string& datagram, uint64_t& uid, uint32_t& seq);
    void drainDataQueue();
    void closeParts();
    UserKey selfKey();

    IWorker* m_worker;
    ITonelinkLinkOwner* m_owner;
    std::shared_ptr<TonelinkEQMgr> m_quality;
    IAudioPeerPath* m_peers = nullptr;

    std::unique_ptr<TonelinkSocket> m_socket;
    std::unique_ptr<TimerTask> m_keepAliveTask;
    std::unique_ptr<TimerTask> m_reconnectTask;
    std::unique_ptr<TonelinkLostMgr> m_lost;
    TonelinkSendCache m_sendCache;
    TonelinkDataQueue m_dataQueue{kDataQueueMax};

    Mutex m_rttLock; // the socket thread adds samples, the worker and the engine read
    RttHelper m_rtt;

    Mutex m_keyLock;
    uint64_t m_sid = 0;
    UserKey m_self;

    Mutex m_sendLock; // sequence numbers: sending on the worker, reset on the engine's thread
    TonelinkSendSequence m_sequence;

    std::atomic<uint64_t> m_lastRecv{0}; // monotonic ms, 0 = never
    std::atomic<uint32_t> m_reconnectCount{0};
    std::atomic<bool> m_wanted{false}; // the owner wants the link up
    // The owner was told the link is up, until the link is closed; a retry that fires before the
    // worker handles the socket's coming up opens it again, and that is no second connect.
    std::atomic<bool> m_upReported{false};

    Mutex m_memberLock;
    std::set<UserKey> m_members;

    // Audio datagrams the socket thread took and the worker has yet to: a task is on its way
    // while m_arrivedPosted is set.
    Mutex m_arrivedLock;
    std::vector<std::string> m_arrived;
    bool m_arrivedPosted = false;
};

} // namespace tonelink
