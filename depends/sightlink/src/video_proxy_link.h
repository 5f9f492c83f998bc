// The connection of the video transport to one video proxy.
//
// The link owns the UDP socket with its send queues, sends the keep-alive once a second and
// measures the round-trip time, watches for silence of the proxy and of each subscribed user,
// reconnects, parses every received datagram and hands it to the receive path, the FEC store,
// the loss checkers, the caches and the estimators. Its sending half (frames, re-sends, sender
// reports, subscriptions) lives in video_publisher.cpp.
//
// Lifetime: the link is held by a shared pointer. Everything it posts to "sightlinkworker"
// holds it by a weak pointer, and its socket thread is joined before its members go, so a link
// destroyed meanwhile is never touched.
#pragma once

#include "fec_codec.h"
#include "sightlink_quality.h"
#include "sightlink_socket.h"
#include "video_caches.h"
#include "video_lost_checker.h"
#include "video_packet.h"

#include <sightkit/video_stream.h>
#include <sightlink/pvp_protocol.h>
#include <sightlink/sightlink.h>

#include <norvicore/rtt_helper.h>
#include <norvicore/thread.h>

#include <atomic>
#include <functional>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

class IWorker;
class TimerTask;

namespace sightlink {

// One-shot timers armed on the worker. A worker deletes the timers it runs but not those still
// armed when it stops, so the jar keeps them and deletes the rest when it goes, which must be
// after the worker has been released.
class TimerJar {
public:
    ~TimerJar();
    // Arms a timer that runs body once after intervalMs on worker.
    void arm(IWorker* worker, int intervalMs, const char* name, std::function<void()> body);
    void forget(TimerTask* timer);

private:
    std::mutex m_lock;
    std::set<TimerTask*> m_armed;
};

// What a link shares with its manager; the manager and every link hold it by a shared pointer.
// It is destroyed only after the worker has been released (its timers go with it).
struct SightlinkContext {
    IWorker* worker = nullptr; // "sightlinkworker"
    TimerJar timers;
    std::shared_ptr<SightlinkQuality> quality;
    std::atomic<kelo::video::ISightlinkListener*> listener{nullptr};
    std::atomic<bool> subscribed{false}; // last value told through onVNetSubscribedStatus
};

class VideoProxyLink : public ISightlinkSocketHandler,
                       public IFecListener,
                       public ILossContext,
                       public std::enable_shared_from_this<VideoProxyLink> {
public:
    static constexpr uint64_t kProxySilenceMs = 3000;
    static constexpr uint64_t kUserSilenceMs = 60000;
    static constexpr int kKeepAliveMs = 1000;
    static constexpr int kRetryConnectMs = 1000;
    static constexpr size_t kPendingKeepAlives = 100;
    static constexpr uint32_t kReportEvery = 30;
    static constexpr uint32_t kMaxSubscribeRetries = 5;
    static constexpr uint32_t kRecvBufferInitial = 65536;
    static constexpr uint32_t kRecvBufferMax = 1048576;

    static std::shared_ptr<VideoProxyLink> create(std::shared_ptr<SightlinkContext> context, int channel);
    ~VideoProxyLink() override;

    void setSession(uint64_t sid, const kelo::video::UserKey& self, uint16_t dt);
    void setIPInfo(uint32_t ip, uint16_t port); // ip in network order
    uint32_t ip() const { return m_ip; }
    uint16_t port() const { return m_port; }
    bool connect();
    void close();

    void addUser(const kelo::video::UserKey& key, int type);
    void removeUser(const kelo::video::UserKey& key, int type);
    void sendFIR(uint64_t sid, uint64_t uid, uint16_t dt);
    // The smoothed round-trip time; 5000 once the estimator was reset after a measured one.
    uint32_t smoothedRtt();

    // Sending half.
    void sendFrame(uint64_t stamp, uint8_t frameType, uint16_t width, uint16_t height, const uint8_t* data,
                   uint32_t len, uint8_t layer, uint8_t channel);
    void subscribe(const std::set<kelo::video::UserKey>& hd, const std::set<kelo::video::UserKey>& ld,
                   uint64_t shareUid, bool shareWanted);

    // The keep-alive tick, normally run once a second on the worker.
    void keepAliveTick();

    // ISightlinkSocketHandler, on the socket thread.
    void onConnected() override;
    void onData(const char* data, int len) override;
    void onError() override;

    // IFecListener, on the worker.
    void fecIdentity(uint64_t& sid, uint64_t& uid, uint16_t& dt) override;
    void onFecParity(const std::string& datagram) override;
    void onFecRecovered(const char* datagram, uint32_t len) override;

    // ILossContext, under the link's lock.
    uint32_t getRto() override { return m_rtt.getRto(); }
    uint32_t getLastRtt() override { return m_rtt.getLastRtt(); }
    uint32_t getSrtt() override { return m_rtt.getSrtt(); }
    int downloadScore() override;
    uint32_t downloadStatus() override;
    void onLostGivenUp(uint64_t now) override;

    // For tests and statistics.
    bool isClosed() const { return m_closed.load(); }
    uint16_t localPort() const { return m_socket->localPort(); }
    uint32_t recoveredCount() const { return m_fec->recoveredCount(); }
    uint32_t maxPacketsPerFrame() const { return m_maxPackets.load(); }

private:
    VideoProxyLink(std::shared_ptr<SightlinkContext> context, int channel);
    void init();

    kelo::video::ISightlinkListener* listener() const { return m_context->listener.load(); }
    TaskPoster poster() const;
    void startKeepAlive();
    void stopKeepAlive() { ++m_keepAliveGeneration; }
    void onKeepAliveTask(uint32_t generation);
    void postReconnect(int delayMs);
    void reconnect();
    void failLink();
    void sendOwn(uint32_t uri, const sox::Marshallable& record); // app id 1
    void sendRecord(uint32_t uri, const sox::Marshallable& record);

    // Receive side, under m_lock.
    bool dispatch(const char* data, int len, uint32_t uri);
    void onPublishRes(const protocol::video::PVPPublishRes& res);
    void onVideoStream(const char* data, int len);
    // Whether a packet (what: "video packet" or "parity") names a stream members send; counts and
    // now and then logs the ones dropped.
    bool receivesStream(const char* what, uint64_t uid, uint8_t channel, uint8_t layer);
    void receiveVideo(const protocol::video::PVPVideoStream& packet, uint64_t wallNow, uint64_t now);
    void checkLoss(const protocol::video::PVPVideoStream& packet, uint64_t now);
    void countVideoDatagram(const protocol::video::PVPVideoStream& packet, uint64_t now);

    // Sending half, video_publisher.cpp.
    void countReportPacket();
    void onResendRequest(const protocol::video::PVPResendReq& req);
    void sendSubscribeRequest();
    void onPublishResSubscription(const protocol::video::PVPPublishRes& res);
    void onSubscribeRes(const protocol::video::PVPSubscribe2Res& res);

    std::shared_ptr<SightlinkContext> m_context;
    const int m_channel;

    std::unique_ptr<SightlinkSocket> m_socket;
    std::shared_ptr<FECCodec> m_fec;
    std::unique_ptr<VideoResendCacheMgr> m_resendCaches;
    std::unique_ptr<VideoRecvCacheMgr> m_recvCaches;

    std::atomic<uint32_t> m_ip{0};
    std::atomic<uint16_t> m_port{0};
    std::atomic<bool> m_closed{true};
    std::atomic<uint32_t> m_keepAliveGeneration{0};
    std::atomic<uint32_t> m_maxPackets{0};

    // Session identity, set by the manager.
    std::atomic<uint64_t> m_sid{0};
    std::atomic<uint64_t> m_selfUid{0};
    std::atomic<uint16_t> m_dt{0};

    // Receive side and subscription state.
    Mutex m_lock;
    RttHelper m_rtt;
    std::unique_ptr<VideoLostMgr> m_lost;
    std::map<uint32_t, uint64_t> m_pendingKeepAlives; // tick -> wall stamp
    std::map<uint64_t, uint64_t> m_lastDataPerUser;   // uid -> monotonic ms
    uint64_t m_lastRecvTime = 0;                      // monotonic ms
    uint64_t m_lastShareData = 0;                     // monotonic ms, 0 when not watched
    uint64_t m_recvBytes = 0;
    uint64_t m_recvPackets = 0;
    uint64_t m_recvSharePackets = 0;
    uint64_t m_foreignStreamPackets = 0; // video and parity of an unknown channel or layer, dropped
    uint32_t m_keepAliveTick = 1;
    uint32_t m_lastRtt = 0;
    kelo::video::VideoStreamPacket m_recvRecord;
    std::vector<uint8_t> m_recvBuffer;
    VideoPacket m_lossRecord{0};
    std::set<kelo::video::UserKey> m_cameraUsers;
    std::set<kelo::video::UserKey> m_hdUsers;
    std::set<kelo::video::UserKey> m_ldUsers;
    std::set<kelo::video::UserKey> m_allSubscribed;
    uint64_t m_shareUid = 0;
    uint16_t m_shareDt = 0;
    bool m_shareWanted = false;
    bool m_filterActive = false;
    bool m_subscribedOnce = false;
    uint32_t m_subscribeTick = 0;
    uint32_t m_subscribeTickReceived = 0;
    uint32_t m_subscribeRetries = 0;

    // Frame numbering, on the caller's thread.
    std::mutex m_sendLock;
    std::map<uint8_t, uint32_t> m_cameraFrameIds;
    std::map<uint8_t, uint32_t> m_cameraSeqs;
    std::map<uint8_t, uint32_t> m_shareFrameIds;
    std::map<uint8_t, uint32_t> m_shareSeqs;

    // Sender reports: video, parity and re-sent packets count, from three threads.
    std::mutex m_reportLock;
    uint32_t m_reportPackets = 0;
    uint32_t m_reportCounter = 0;
};

} // namespace sightlink
